/*
 * Asks the desktop portal's FileChooser for a folder over a private connection to the given bus
 * address. The answer is either a ChooserResult or no result with a reason, the reason being what
 * lets the chooser fall back. PortalCall connects, reads the interface version and then calls
 * OpenFile with the directory option, each step started from the previous step's callback; the
 * outcome arrives as a Response signal on the request object. Every exit goes through answer or
 * close, both of which call release to cancel pending calls, drop the subscription and watch,
 * close a still-open request and then close the connection. Signal and watch callbacks hold weak
 * references; async callbacks hold shared ones.
 */
#include "desktop/portal_folder_request.hpp"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "desktop/glib_glue.hpp"

namespace korvi_server {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// The first FileChooser version with the "directory" option.
constexpr guint32 kDirectoryVersion = 3;

// A random part plus a process-wide counter keeps tokens apart between calls; the result uses only
// letters, digits and '_', so it can serve as an object path element.
std::string next_token() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("korvi{}_{}", g_random_int() % 100000, counter++);
}

// "/org/freedesktop/portal/desktop/request/SENDER/TOKEN", SENDER being the connection's unique
// name without its ':' and with '.' as '_'.
std::string request_path(const char* unique_name, const std::string& token) {
    // For example ":1.42" becomes "1_42", giving ".../request/1_42/<token>".
    std::string sender = unique_name[0] == ':' ? unique_name + 1 : unique_name;
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

class PortalCall : public FolderRequest, public std::enable_shared_from_this<PortalCall> {
  public:
    PortalCall(ChooserDialog dialog, std::chrono::milliseconds timeout,
               std::function<void(PortalAnswer)> done)
        : dialog_(std::move(dialog)), timeout_(timeout), done_(std::move(done)) {}

    void start(const std::string& address);
    void close() override;

  private:
    void ask_version();
    void open_dialog();
    void listen_for_response(const std::string& handle);
    void on_response(GVariant* parameters);
    void answer(PortalAnswer answer);
    void release();

    static void response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer self);
    static void portal_vanished(GDBusConnection*, const gchar*, gpointer self);
    // Each weak_self is a heap weak_ptr owned by GDBus and deleted through free_weak when the
    // subscription or watch goes away; from() turns it into null once the call is destroyed.
    static void free_weak(gpointer self) { delete static_cast<std::weak_ptr<PortalCall>*>(self); }
    gpointer weak_self() { return new std::weak_ptr<PortalCall>(weak_from_this()); }
    static std::shared_ptr<PortalCall> from(gpointer self) {
        return static_cast<std::weak_ptr<PortalCall>*>(self)->lock();
    }

    ChooserDialog dialog_;
    std::chrono::milliseconds timeout_;
    std::function<void(PortalAnswer)> done_;
    // Cancelled by release, so pending connect and method calls complete with an error and their
    // callbacks see over_.
    GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
    GObjectPtr<GDBusConnection> connection_;
    // Set when the response subscription is made; cleared once the request has answered or the
    // portal has vanished, so release only calls Close while the request may still be open.
    std::string handle_;  // the request object, once OpenFile was sent
    guint subscription_ = 0;
    // GDBus ids; 0 means none.
    guint watch_ = 0;
    bool over_ = false;  // answered or closed
};

void PortalCall::start(const std::string& address) {
    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(), on_async_done,
        async_closure([self = shared_from_this()](GObject*, GAsyncResult* result) {
            GError* raw_error = nullptr;
            GDBusConnection* connection =
                g_dbus_connection_new_for_address_finish(result, &raw_error);
            GErrorPtr error(raw_error);
            // When closed while connecting, release found no connection_, so the new connection is
            // closed and dropped here instead.
            if (self->over_) {
                if (connection != nullptr) {
                    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
                    g_object_unref(connection);
                }
                return;
            }
            if (connection == nullptr) {
                return self->answer(
                    {std::nullopt,
                     fmt::format("the session bus cannot be reached: {}", error->message)});
            }
            // The server, not the bus, decides when it ends.
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            self->connection_.reset(connection);
            self->ask_version();
        }));
}

void PortalCall::ask_version() {
    // A bus without a portal fails at this Get, which produces a no-result answer and so the
    // fallback.
    g_dbus_connection_call(
        connection_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kFileChooser, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout_.count()), cancellable_.get(),
        on_async_done,
        async_closure([self = shared_from_this()](GObject* source, GAsyncResult* result) {
            GError* raw_error = nullptr;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            GErrorPtr error(raw_error);
            if (self->over_) return;
            if (!reply) {
                // Stripping the remote error prefix leaves a readable message.
                g_dbus_error_strip_remote_error(error.get());
                return self->answer(
                    {std::nullopt,
                     fmt::format("no desktop portal offers a file chooser ({})", error->message)});
            }
            GVariant* boxed = nullptr;
            g_variant_get(reply.get(), "(v)", &boxed);
            GVariantPtr value(boxed);
            // A value that is not a uint32 counts as version 0, which is too old.
            guint32 version = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)
                                  ? g_variant_get_uint32(value.get())
                                  : 0;
            if (version < kDirectoryVersion) {
                return self->answer(
                    {std::nullopt,
                     fmt::format("the desktop portal's file chooser (version {}) cannot choose "
                                 "folders",
                                 version)});
            }
            self->open_dialog();
        }));
}

void PortalCall::open_dialog() {
    // The same token goes into the handle_token option and into the predicted request path.
    const std::string token = next_token();
    // Listen before asking, so a quick answer is not missed.
    listen_for_response(request_path(g_dbus_connection_get_unique_name(connection_.get()), token));

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    // The dialog is asked to be modal.
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (!dialog_.start_folder.empty()) {
        // The portal takes current_folder as a NUL-terminated byte array, hence a bytestring.
        g_variant_builder_add(&options, "{sv}", "current_folder",
                              g_variant_new_bytestring(dialog_.start_folder.c_str()));
    }
    // The empty first argument is the parent window identifier: there is no parent window.
    g_dbus_connection_call(
        connection_.get(), kPortalName, kPortalPath, kFileChooser, "OpenFile",
        g_variant_new("(ssa{sv})", "", dialog_.title.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout_.count()), cancellable_.get(),
        on_async_done,
        async_closure([self = shared_from_this()](GObject* source, GAsyncResult* result) {
            GError* raw_error = nullptr;
            GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
            GErrorPtr error(raw_error);
            if (self->over_) return;
            if (!reply) {
                g_dbus_error_strip_remote_error(error.get());
                return self->answer(
                    {std::nullopt, fmt::format("the desktop portal could not open its file "
                                               "chooser ({})",
                                               error->message)});
            }
            const char* handle = nullptr;
            // &o borrows the string from reply, which lives to the end of this closure;
            // listen_for_response copies it. The name watch starts only once OpenFile has been
            // answered.
            g_variant_get(reply.get(), "(&o)", &handle);
            // Portals older than the handle_token convention pick their own request path.
            if (self->handle_ != handle) self->listen_for_response(handle);
            // A portal that goes away answers nothing any more.
            self->watch_ = g_bus_watch_name_on_connection(
                self->connection_.get(), kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                portal_vanished, self->weak_self(), free_weak);
        }));
}

void PortalCall::listen_for_response(const std::string& handle) {
    // Resubscribing replaces the earlier subscription, and its weak pointer is freed by free_weak.
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    handle_ = handle;
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kPortalName, kRequest, "Response", handle_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, response_signal, weak_self(), free_weak);
}

void PortalCall::response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant* parameters, gpointer self) {
    if (auto call = from(self)) call->on_response(parameters);
}

void PortalCall::portal_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto call = from(self);
    if (!call || call->over_) return;
    // Clearing handle_ keeps release from calling Close on a portal that is no longer there.
    call->handle_.clear();
    call->answer({ChooserUnavailable{"the desktop portal stopped while its dialog was open"}, {}});
}

void PortalCall::on_response(GVariant* parameters) {
    // A Response of the wrong shape is ignored, and the call keeps waiting.
    if (over_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    handle_.clear();  // an answered request is gone: nothing to close
    guint32 response = 0;
    GVariant* raw_results = nullptr;
    // @a{sv} yields a new reference, which results owns.
    g_variant_get(parameters, "(u@a{sv})", &response, &raw_results);
    GVariantPtr results(raw_results);
    // 1 is Cancel; 2, "ended some other way", is what a dialog closed with Escape or its
    // window's close button answers. Either way the person chose nothing.
    if (response != 0) return answer({ChooserCancelled{}, {}});
    const gchar** uris = nullptr;
    // ^a&s allocates only the array, and its strings belong to results, so g_free frees just the
    // array; only the first URI is used.
    if (!g_variant_lookup(results.get(), "uris", "^a&s", &uris) || uris == nullptr ||
        uris[0] == nullptr) {
        g_free(uris);
        return answer({ChooserUnavailable{"the desktop portal answered without a folder"}, {}});
    }
    std::string uri = uris[0];
    g_free(uris);
    // Only local file URIs convert; any other scheme gives null.
    GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    if (!path) {
        return answer({ChooserUnavailable{fmt::format(
                           "the chosen folder {} is not a folder on this computer", uri)},
                       {}});
    }
    answer({FolderChosen{path.get()}, {}});
}

void PortalCall::answer(PortalAnswer result) {
    if (over_) return;
    // release sets over_ first, so a close reached from inside done, for example by dropping the
    // handle, finds the call already over.
    release();
    auto done = std::move(done_);
    done(std::move(result));
}

// Stops listening and lets go of the bus. A request that is still open is closed first: the
// portal takes its dialog away.
void PortalCall::release() {
    over_ = true;
    // This cancels whichever of connect, Get or OpenFile is still pending.
    g_cancellable_cancel(cancellable_.get());
    if (!connection_) return;
    GDBusConnection* connection = connection_.get();
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection, subscription_);
    subscription_ = 0;
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    watch_ = 0;
    // The connection moves into a shared_ptr captured by the Close callback, which keeps it alive
    // until the reply and closes it then; the reference is dropped when that closure is freed.
    std::shared_ptr<GDBusConnection> held(connection_.release(), GObjectUnref{});
    auto close_connection = [held](GObject*, GAsyncResult*) {
        g_dbus_connection_close(held.get(), nullptr, nullptr, nullptr);
    };
    // With no request open, the connection is closed at once.
    if (handle_.empty()) {
        close_connection(nullptr, nullptr);
        return;
    }
    // Close on the request object takes the portal's dialog away; it passes no cancellable,
    // because cancellable_ is already cancelled, and waits up to 5000 ms.
    g_dbus_connection_call(connection, kPortalName, handle_.c_str(), kRequest, "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_async_done,
                           async_closure(std::move(close_connection)));
}

void PortalCall::close() {
    if (over_) return;
    release();
    // With done_ cleared, a closed call never answers.
    done_ = nullptr;
}

}  // namespace

std::unique_ptr<FolderRequest> request_folder_from_portal(const std::string& bus_address,
                                                          const ChooserDialog& dialog,
                                                          std::chrono::milliseconds portal_timeout,
                                                          std::function<void(PortalAnswer)> done) {
    auto call = std::make_shared<PortalCall>(dialog, portal_timeout, std::move(done));
    call->start(bus_address);
    // The request handed out shares the call; the call lives on while GIO still calls it back.
    struct Handle : FolderRequest {
        std::shared_ptr<PortalCall> call;
        void close() override { call->close(); }
        // Closing on destruction takes the dialog down when the request is dropped; the PortalCall
        // itself lives on while GIO closures still hold it.
        ~Handle() override { call->close(); }
    };
    auto handle = std::make_unique<Handle>();
    handle->call = std::move(call);
    return handle;
}

}  // namespace korvi_server
