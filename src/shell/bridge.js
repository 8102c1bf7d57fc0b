// The page side of the bridge. The shell places it in every top-level page before the page's own
// scripts and calls it with { key, window, webview }: the run's invoke key and the labels of the
// page's window and web view.
//
// A call goes to ipc://localhost/<command> as a POST (the scheme form). Once that request itself
// fails in this page (network error, blocked scheme, content-security rule) every later call of the
// page goes as a JSON text to the "ipc" script message channel (the message form), whose answer
// arrives as an evaluated runCallback script.
(function installBridge(config) {
    'use strict';

    // Taken before the page's own scripts run, so that a page cannot see calls through them.
    const fetchNative = window.fetch.bind(window);
    const HeadersNative = window.Headers;
    const stringify = JSON.stringify;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.ipc;
    const postNative = channel ? channel.postMessage.bind(channel) : null;
    const CHANNEL_FETCH = 'plugin:__BRIDGE_CHANNEL__|fetch';

    function define(target, name, value) {
        Object.defineProperty(target, name, {
            value: value,
            writable: false,
            configurable: false,
            enumerable: true,
        });
    }

    define(window, 'isBridge', true);
    if (!window.__BRIDGE_INTERNALS__) define(window, '__BRIDGE_INTERNALS__', { plugins: {} });
    const internals = window.__BRIDGE_INTERNALS__;
    if (!window.ipc && postNative) {
        define(window, 'ipc', Object.freeze({ postMessage: (text) => postNative(text) }));
    }

    define(internals, 'metadata', Object.freeze({
        currentWindow: Object.freeze({ label: config.window }),
        currentWebview: Object.freeze({ label: config.webview }),
    }));

    // Callbacks, under random unsigned 32-bit identifiers.
    const callbacks = new Map();
    const draw = new Uint32Array(1);

    function newIdentifier() {
        do {
            window.crypto.getRandomValues(draw);
        } while (callbacks.has(draw[0]));
        return draw[0];
    }

    function transformCallback(handler, once) {
        const identifier = newIdentifier();
        callbacks.set(identifier, { handler: handler, once: !!once });
        return identifier;
    }

    function unregisterCallback(identifier) {
        callbacks.delete(identifier);
    }

    function runCallback(identifier, data) {
        const entry = callbacks.get(identifier);
        if (!entry) {
            console.warn(`[bridge] no callback is registered under ${identifier}; ` +
                         'the page may have been reloaded');
            return;
        }
        if (entry.once) callbacks.delete(identifier);
        if (typeof entry.handler === 'function') entry.handler(data);
    }

    function convertFileSrc(path, scheme) {
        return `${scheme || 'asset'}://localhost/${encodeURIComponent(path)}`;
    }

    // Arguments: raw bytes for buffers, typed arrays and plain arrays; JSON for everything else,
    // with Maps as objects, byte arrays as arrays of numbers and objects with a toIPC() hook
    // replaced by its result.
    function isBytes(value) {
        return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
    }

    function bytesOf(value) {
        if (value instanceof ArrayBuffer) return new Uint8Array(value);
        if (ArrayBuffer.isView(value)) {
            return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
        }
        return Uint8Array.from(value);
    }

    function replacer(key, value) {
        if (value instanceof Map) return Object.fromEntries(value);
        if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
            return Array.from(bytesOf(value));
        }
        if (value !== null && typeof value === 'object' && typeof value.toIPC === 'function') {
            return value.toIPC();
        }
        return value;
    }

    // Header values as text, as fetch makes them, in both forms.
    function headerObject(headers) {
        if (!headers) return {};
        if (headers instanceof HeadersNative) return Object.fromEntries(headers.entries());
        const text = {};
        for (const name of Object.keys(headers)) text[name] = String(headers[name]);
        return text;
    }

    let schemeFailed = false;

    function decode(response) {
        const type = (response.headers.get('Content-Type') || '').split(';')[0].trim();
        if (type === 'application/json') return response.json();
        if (type === 'text/plain') return response.text();
        return response.arrayBuffer();
    }

    function sendScheme(message, onRequestFailure) {
        // A plain object, not a Headers instance, so that no method a page can replace
        // sees the invoke key.
        const headers = {};
        let body;
        try {
            if (isBytes(message.payload)) {
                body = bytesOf(message.payload);
                headers['Content-Type'] = 'application/octet-stream';
            } else {
                body = stringify(message.payload, replacer);
                headers['Content-Type'] = 'application/json';
            }
            headers['Bridge-Callback'] = String(message.callback);
            headers['Bridge-Error'] = String(message.error);
            headers['Bridge-Invoke-Key'] = config.key;
            const extra = headerObject(message.options && message.options.headers);
            for (const name of Object.keys(extra)) {
                for (const own of Object.keys(headers)) {
                    if (own.toLowerCase() === name.toLowerCase()) delete headers[own];
                }
                headers[name] = extra[name];
            }
        } catch (failure) {
            // Arguments that cannot be sent (a cyclic object, a throwing toIPC) fail this call
            // only: no request was made.
            runCallback(message.error, String(failure));
            return;
        }
        let request;
        try {
            request = fetchNative(convertFileSrc(message.cmd, 'ipc'),
                                  { method: 'POST', body: body, headers: headers });
        } catch (failure) {
            request = Promise.reject(failure);
        }
        request.then((response) => {
            const ok = response.headers.get('Bridge-Response') === 'ok';
            return decode(response).then(
                (data) => runCallback(ok ? message.callback : message.error, data),
                (failure) => runCallback(message.error, String(failure)));
        }, onRequestFailure);
    }

    function sendMessage(message) {
        if (!postNative) {
            runCallback(message.error, 'the ipc message channel is not available');
            return;
        }
        let payload = message.payload;
        if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
            payload = Array.from(bytesOf(payload));
        }
        const options = message.options || {};
        let text;
        try {
            text = stringify({
                cmd: message.cmd,
                callback: message.callback,
                error: message.error,
                payload: payload,
                options: {
                    headers: headerObject(options.headers),
                    customProtocolIpcBlocked: schemeFailed,
                },
                __BRIDGE_INVOKE_KEY__: config.key,
            }, replacer);
        } catch (failure) {
            runCallback(message.error, String(failure));
            return;
        }
        postNative(text);
    }

    function postMessage(message) {
        if (message.cmd === CHANNEL_FETCH) {
            // Held values come over the scheme even once it has failed for calls; where the
            // scheme is blocked, the shell writes them into the answer script instead.
            sendScheme(message, () => sendMessage(message));
        } else if (!schemeFailed) {
            sendScheme(message, (failure) => {
                console.warn('[bridge] the ipc scheme request failed; this page uses the ' +
                             'message channel from now on', failure);
                schemeFailed = true;
                sendMessage(message);
            });
        } else {
            sendMessage(message);
        }
    }

    function ipc(message) {
        postMessage(message);
    }

    function send(message) {
        if (typeof internals.ipc === 'function') {
            internals.ipc(message);
        } else {
            setTimeout(() => send(message), 50);
        }
    }

    function invoke(cmd, args = {}, options = {}) {
        return new Promise((resolve, reject) => {
            const callback = transformCallback((value) => {
                unregisterCallback(error);
                resolve(value);
            }, true);
            const error = transformCallback((failure) => {
                unregisterCallback(callback);
                reject(failure);
            }, true);
            send({ cmd: cmd, callback: callback, error: error, payload: args, options: options });
        });
    }

    define(internals, 'invoke', invoke);
    define(internals, 'transformCallback', transformCallback);
    define(internals, 'unregisterCallback', unregisterCallback);
    define(internals, 'runCallback', runCallback);
    define(internals, 'convertFileSrc', convertFileSrc);
    define(internals, 'postMessage', postMessage);
    define(internals, 'ipc', ipc);
})
