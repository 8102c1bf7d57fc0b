/*
 * Answers a deferred Reply with a file, using a heap-allocated Sending that deletes itself and
 * drives a chain of GIO async calls. send_file opens the file; opened queries its size, type,
 * modification time and inode; described builds the ETag and either answers 304 or 404 through the
 * Reply, or takes the message, sets the headers and Content-Length, and starts reading. Each read
 * appends one piece and unpauses the message, and libsoup's "wrote-chunk" calls read_next, so at
 * most one read is in flight. busy marks an outstanding operation and gone a disconnected client:
 * the disconnect handler deletes at once only when nothing is in flight, and otherwise the pending
 * callback sees gone and deletes.
 */
#include "http/file_sender.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>

#include "http/http_server.hpp"

namespace korvi_server {

namespace {

// Reads ask for min(kPiece, remaining): a 150,000-byte file is read as 65,536, 65,536 and 18,928
// bytes.
constexpr gsize kPiece = 64 * 1024;

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One file on its way out. It lives until the last piece is handed to libsoup or the client has
// gone, and never while an operation of its own is still in flight.
struct Sending {
    HttpServer& server;
    Reply reply;
    FileRequest request;
    std::filesystem::path path;
    FileOptions options;
    GCancellable* cancellable = g_cancellable_new();
    GFileInputStream* stream = nullptr;
    SoupServerMessage* message = nullptr;  // once the answer has started
    // Bytes still to send; zero for HEAD, so no read starts.
    std::uint64_t remaining = 0;
    // Set while a GIO operation holds `this` as its callback data, so nothing may delete the
    // object then.
    bool busy = false;
    bool gone = false;

    // Handlers are disconnected before the unref, so neither signal can reach a freed Sending.
    ~Sending() {
        if (message != nullptr) {
            g_signal_handlers_disconnect_by_data(message, this);
            g_object_unref(message);
        }
        if (stream != nullptr) g_object_unref(stream);
        g_object_unref(cancellable);
    }

    // Returns true when this was deleted.
    bool finish_if_gone() {
        // Callers must return at once when this returns true.
        if (!gone) return false;
        delete this;
        return true;
    }

    void opened(GObject* file, GAsyncResult* result) {
        busy = false;
        // The error is discarded; any failure to open becomes a 404.
        stream = g_file_read_finish(G_FILE(file), result, nullptr);
        if (finish_if_gone()) return;
        // A Reply that is no longer pending means the client has gone, and send then does nothing,
        // so this path only frees the object.
        if (stream == nullptr || !reply.pending()) {
            reply.send(Response::error(404, "not-found", "There is no such file."));
            delete this;
            return;
        }
        busy = true;
        g_file_input_stream_query_info_async(
            stream,
            G_FILE_ATTRIBUTE_STANDARD_SIZE
            "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_TIME_MODIFIED
            "," G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC "," G_FILE_ATTRIBUTE_UNIX_INODE,
            G_PRIORITY_DEFAULT, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                static_cast<Sending*>(data)->described(source, result);
            },
            this);
    }

    void described(GObject* source, GAsyncResult* result) {
        busy = false;
        GFileInfo* info =
            g_file_input_stream_query_info_finish(G_FILE_INPUT_STREAM(source), result, nullptr);
        if (finish_if_gone()) {
            if (info != nullptr) g_object_unref(info);
            return;
        }
        // Directories and other non-regular files are answered as not found.
        if (info == nullptr || g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) {
            if (info != nullptr) g_object_unref(info);
            reply.send(Response::error(404, "not-found", "There is no such file."));
            delete this;
            return;
        }
        const auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
        // In microseconds: 10 seconds with 250 usec gives 10,000,250.
        const std::int64_t modified =
            static_cast<std::int64_t>(
                g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED)) *
                1'000'000 +
            g_file_info_get_attribute_uint32(info, G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC);
        // Quoted, the form in which clients echo it back in If-None-Match.
        const std::string etag =
            "\"" +
            file_etag(size, modified,
                      g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_UNIX_INODE)) +
            "\"";
        g_object_unref(info);

        // ETag, Cache-Control and the option headers go on a 304 too; Content-Type only on a 200.
        Response head = Response::empty(200);
        head.header("ETag", etag).header("Cache-Control", options.cache_control);
        for (const auto& [name, value] : options.headers) head.header(name, value);
        if (request.if_none_match && etag_matches(*request.if_none_match, etag)) {
            head.status = 304;
            reply.send(std::move(head));
            delete this;
            return;
        }
        head.header("Content-Type", options.content_type);
        // take ends the Reply; from here the message is written directly, and null means the
        // client has gone.
        message = reply.take();
        if (message == nullptr) {
            delete this;
            return;
        }
        // Its own reference, released in the destructor along with the handlers.
        g_object_ref(message);
        apply_response(message, std::move(head));
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        // Set after apply_response, which adds no body because head has no content_type, so the
        // length is the file's size even for HEAD.
        soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
        remaining = request.head ? 0 : size;
        if (remaining == 0) {
            // HEAD or an empty file: the headers alone finish the answer.
            soup_server_message_unpause(message);
            delete this;
            return;
        }
        // Written pieces are freed instead of kept, so memory stays near one piece.
        soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
        // Each written chunk asks for the next read, so reading keeps pace with the client.
        g_signal_connect(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                             static_cast<Sending*>(d)->read_next();
                         }),
                         this);
        // The cancel makes any outstanding read finish; if one is in flight, its callback sees
        // gone and deletes.
        g_signal_connect(message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                             auto* self = static_cast<Sending*>(d);
                             self->gone = true;
                             g_cancellable_cancel(self->cancellable);
                             if (!self->busy) delete self;
                         }),
                         this);
        read_next();
    }

    void read_next() {
        // wrote-chunk can fire while a read is still outstanding, and the busy guard keeps that to
        // one read.
        if (busy || remaining == 0) return;
        busy = true;
        g_input_stream_read_bytes_async(
            G_INPUT_STREAM(stream), static_cast<gsize>(std::min<std::uint64_t>(kPiece, remaining)),
            G_PRIORITY_DEFAULT, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                static_cast<Sending*>(data)->got(source, result);
            },
            this);
    }

    void got(GObject* source, GAsyncResult* result) {
        busy = false;
        GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        if (finish_if_gone()) {
            if (piece != nullptr) g_bytes_unref(piece);
            return;
        }
        // An empty piece is end of file before the promised length.
        if (piece == nullptr || g_bytes_get_size(piece) == 0) {
            // Unreadable, or shorter than the length already promised: end the connection.
            if (piece != nullptr) g_bytes_unref(piece);
            std::fprintf(stderr, "korvi-server: %s changed or failed while it was sent\n",
                         path.c_str());
            busy = true;  // the disconnection this causes must not delete this under us
            server.connections().drop(message);
            delete this;
            return;
        }
        // A read may return fewer bytes than asked; remaining drops by the actual size and reading
        // goes on.
        remaining -= g_bytes_get_size(piece);
        soup_message_body_append_bytes(soup_server_message_get_response_body(message), piece);
        g_bytes_unref(piece);
        soup_server_message_unpause(message);
        // Once the last piece is appended the object is freed; the destructor disconnects
        // "wrote-chunk", so later writes do not reach it.
        if (remaining == 0) delete this;
    }
};

}  // namespace

FileRequest FileRequest::of(const Request& request) {
    FileRequest out;
    // The method is compared exactly, so only "HEAD" drops the body.
    out.head = request.method() == "HEAD";
    if (auto value = request.header("If-None-Match")) out.if_none_match = std::string(*value);
    return out;
}

std::string file_etag(std::uint64_t size, std::int64_t modified_usec, std::uint64_t inode) {
    // FNV-1a over the three numbers.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Each value is fed as 8 bytes, lowest byte first, 24 bytes in all.
    for (std::uint64_t value : {size, static_cast<std::uint64_t>(modified_usec), inode}) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (i * 8)) & 0xFF;
            hash *= 0x100000001b3ULL;
        }
    }
    char text[17];
    // %016llx zero-pads to 16 hex digits, filling all but the terminator of text: hash 0xab gives
    // "00000000000000ab".
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    // A bare "*" matches any tag.
    if (trim(if_none_match) == "*") return true;
    std::size_t start = 0;
    // `<=` lets the item after the last comma be checked; empty items are skipped. For `"a",
    // W/"b"` and etag `"b"` the candidates are `"a"` then `"b"`, which matches.
    while (start <= if_none_match.size()) {
        std::size_t end = if_none_match.find(',', start);
        if (end == std::string_view::npos) end = if_none_match.size();
        std::string_view candidate = trim(if_none_match.substr(start, end - start));
        // W/ is stripped from both sides, so a weak and a strong form of the same tag compare
        // equal.
        if (candidate.starts_with("W/")) candidate.remove_prefix(2);
        std::string_view tag = etag.starts_with("W/") ? etag.substr(2) : etag;
        if (!candidate.empty() && candidate == tag) return true;
        start = end + 1;
    }
    return false;
}

void send_file(HttpServer& server, Reply reply, FileRequest request, std::filesystem::path file,
               FileOptions options) {
    // The Sending owns itself from here and is freed along one of its callback paths.
    auto* sending = new Sending{server, std::move(reply), std::move(request), std::move(file),
                                std::move(options)};
    GFile* gfile = g_file_new_for_path(sending->path.c_str());
    // busy covers the open, the first operation that holds `sending` as callback data.
    sending->busy = true;
    g_file_read_async(
        gfile, G_PRIORITY_DEFAULT, sending->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            static_cast<Sending*>(data)->opened(source, result);
        },
        sending);
    // The pending read keeps its own reference to the GFile, so this one can go at once.
    g_object_unref(gfile);
}

}  // namespace korvi_server
