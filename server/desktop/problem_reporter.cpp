/*
 * Posts problem-report documents over HTTP with libsoup and falls back to a file outbox. post
 * checks the endpoint, sends one POST under a timer that cancels it, and calls back with a failure
 * text or none. send uses it once and keeps the document in the outbox when it fails, while
 * flush_outbox takes a lock file in the outbox folder and walks its waiting files through post one
 * at a time. The shared ReporterState outlives the ProblemReporter, so callbacks still under way
 * keep their session and outbox; its alive flag only silences the callers' callbacks.
 */
#include "desktop/problem_reporter.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "desktop/glib_glue.hpp"
#include "desktop/report_outbox.hpp"
#include "desktop/small_files.hpp"

namespace korvi_server {

namespace {

// Why a post failed, or none when the service took the report.
using PostDone = std::function<void(std::optional<std::string> failure)>;

// Owned by the completion callback; the timer holds it only weakly, so the Post lives exactly as
// long as libsoup still holds that callback.
struct Post {
    GObjectPtr<SoupMessage> message;
    GObjectPtr<GCancellable> cancellable;
    TimerPtr timer;
    // Set by the timer before it cancels, so the cancellation error that follows is reported as a
    // timeout.
    bool timed_out = false;
};

// For example 10000 ms gives "10 s" and 1500 ms gives "1.5 s", since {:g} drops trailing zeros.
std::string seconds_text(std::chrono::milliseconds time) {
    return fmt::format("{:g} s", static_cast<double>(time.count()) / 1000.0);
}

// The endpoint as an address libsoup can post to, or why not.
std::variant<GUri*, std::string> endpoint_uri(const std::string& endpoint) {
    if (endpoint.empty()) return std::string("no address is set for problem reports");
    GError* raw_error = nullptr;
    GUri* uri =
        g_uri_parse(endpoint.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &raw_error);
    GErrorPtr error(raw_error);
    // On success the caller owns the GUri and must unref it; a parsed address that is not http or
    // https, or has no host, is released here and refused with the same text as one that did not
    // parse.
    if (uri != nullptr) {
        std::string scheme = g_uri_get_scheme(uri);
        const char* host = g_uri_get_host(uri);
        if ((scheme == "http" || scheme == "https") && host != nullptr && *host != '\0') {
            return uri;
        }
        g_uri_unref(uri);
    }
    return fmt::format("the problem-report address \"{}\" is not an http or https address",
                       endpoint);
}

}  // namespace

// Held by the reporter and by every pending post and flush callback; outbox is built from
// delivery.outbox, which works because delivery is declared, and so initialised, first.
struct ReporterState {
    ReportDelivery delivery;
    ReportOutbox outbox;
    GObjectPtr<SoupSession> session;
    bool alive = true;  // false once the reporter is gone: its callers are no longer answered

    explicit ReporterState(ReportDelivery d)
        : delivery(std::move(d)),
          outbox(delivery.outbox),
          session(soup_session_new_with_options("user-agent", "korvi-desktop/" KORVI_VERSION,
                                                nullptr)) {}
};

ProblemReporter::ProblemReporter(ReportDelivery delivery)
    : state_(std::make_shared<ReporterState>(std::move(delivery))) {}

// Only clears alive: pending posts keep the state and run to the end, and send still keeps a
// failed document, but no callback reaches the gone reporter's callers.
ProblemReporter::~ProblemReporter() {
    state_->alive = false;
}

namespace {

void post(const std::shared_ptr<ReporterState>& state, const std::string& document, PostDone done) {
    auto uri = endpoint_uri(state->delivery.endpoint);
    if (auto* reason = std::get_if<std::string>(&uri)) {
        // A bad address is still answered through run_soon, so done never runs before post
        // returns.
        run_soon([done, reason = *reason] { done(reason); });
        return;
    }
    GUri* address = std::get<GUri*>(uri);
    auto sending = std::make_shared<Post>();
    sending->message.reset(soup_message_new_from_uri(SOUP_METHOD_POST, address));
    g_uri_unref(address);
    // A redirected POST turns into a GET without the report; a redirect is a failure instead.
    soup_message_add_flags(sending->message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GBytes* body = g_bytes_new(document.data(), document.size());
    soup_message_set_request_body_from_bytes(sending->message.get(), "application/json", body);
    g_bytes_unref(body);
    sending->cancellable.reset(g_cancellable_new());
    // Fires after delivery.timeout and cancels the request; once the post has finished and its
    // Post is gone, the lock fails and nothing happens.
    sending->timer = run_after(state->delivery.timeout, [weak = std::weak_ptr<Post>(sending)] {
        if (auto waiting = weak.lock()) {
            waiting->timed_out = true;
            g_cancellable_cancel(waiting->cancellable.get());
        }
    });
    const auto timeout = state->delivery.timeout;
    soup_session_send_and_read_async(
        state->session.get(), sending->message.get(), G_PRIORITY_DEFAULT,
        sending->cancellable.get(), on_async_done,
        async_closure([sending, timeout, done](GObject* source, GAsyncResult* result) {
            // Stops the timer first, so it cannot cancel anything after the answer is in.
            sending->timer.reset();
            GError* raw_error = nullptr;
            GBytes* answer =
                soup_session_send_and_read_finish(SOUP_SESSION(source), result, &raw_error);
            GErrorPtr error(raw_error);
            // Only the status matters, so the answer's body is released unread.
            if (answer != nullptr) g_bytes_unref(answer);
            // Checked before the error because a timeout arrives as a cancellation error.
            if (sending->timed_out) {
                return done(fmt::format("the problem-report service did not answer within {}",
                                        seconds_text(timeout)));
            }
            if (error) {
                return done(fmt::format("the problem-report service could not be reached: {}",
                                        error->message));
            }
            guint status = soup_message_get_status(sending->message.get());
            // Only 2xx counts as delivered; a 3xx, with redirects not followed, becomes a failure
            // text like any other status.
            if (status >= 200 && status < 300) return done(std::nullopt);
            const char* phrase = soup_message_get_reason_phrase(sending->message.get());
            // Uses the server's reason phrase when it sent a non-empty one, else libsoup's
            // standard phrase for the status.
            done(fmt::format(
                "the problem-report service answered {} {}", status,
                phrase != nullptr && *phrase != '\0' ? phrase : soup_status_get_phrase(status)));
        }));
}

// One flush of the outbox: the reports it found, sent one after another.
struct Flush {
    std::shared_ptr<ReporterState> state;
    // Descriptor of the outbox lock file, -1 when none is held; the destructor closes it if finish
    // never ran.
    int lock = -1;
    std::vector<std::filesystem::path> queue;
    // Index of the file now being sent; queue.size() - next is how many remain, this one included.
    std::size_t next = 0;
    FlushResult result;
    ProblemReporter::FlushDone done;

    ~Flush() {
        if (lock >= 0) ::close(lock);
    }
};

// Releases the lock before answering, so a flush started from done can take it; done runs only
// while the reporter lives.
void finish(const std::shared_ptr<Flush>& flush) {
    if (flush->lock >= 0) {
        ::close(flush->lock);
        flush->lock = -1;
    }
    if (flush->state->alive && flush->done) flush->done(flush->result);
}

void flush_next(const std::shared_ptr<Flush>& flush) {
    const ReportOutbox& outbox = flush->state->outbox;
    while (flush->next < flush->queue.size()) {
        const std::filesystem::path& file = flush->queue[flush->next];
        auto text = read_small_file(file);
        // A read failure and a file that no longer exists are both skipped without being counted
        // as kept.
        if (!text || !*text) {  // gone meanwhile, or unreadable: nothing to send
            ++flush->next;
            continue;
        }
        // A file that is not JSON would fail every flush, so it is set aside and skipped instead
        // of posted.
        if (nlohmann::json::parse(**text, nullptr, false).is_discarded()) {
            (void)outbox.set_aside(file);
            ++flush->next;
            continue;
        }
        // Each file waits for the answer to the one before; the callback keeps the Flush alive and
        // calls flush_next again, so sending is strictly one at a time.
        post(flush->state, **text, [flush, file](std::optional<std::string> failure) {
            if (failure) {
                flush->result.reason = *failure;
                // Counts the failed file and all after it: with five queued and the third failing,
                // next is 2 and kept is 3.
                flush->result.kept = flush->queue.size() - flush->next;
                return finish(flush);
            }
            // sent counts only reports whose file was removed; when removal fails the flush still
            // moves on and the file waits for a later flush.
            if (flush->state->outbox.remove(file)) {
                ++flush->result.sent;
            }
            ++flush->next;
            flush_next(flush);
        });
        return;
    }
    finish(flush);
}

}  // namespace

void ProblemReporter::send(const ProblemReport& report, const ReportContext& context,
                           SendDone done) {
    // The replace error handler swaps invalid UTF-8 for U+FFFD instead of throwing while dumping.
    std::string document = report_document(report, context)
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The callback holds the state and its own copy of the document, so it can still keep the
    // report after the reporter is gone.
    post(state_, document, [state = state_, document, done](std::optional<std::string> failure) {
        if (!failure) {
            if (state->alive && done) done(ReportResult{true, {}});
            return;
        }
        // Keeps before looking at alive, so a failed report is saved whether or not anyone still
        // waits for the answer.
        auto kept = state->outbox.keep(document);
        if (!state->alive || !done) return;
        // Only when keeping fails too does send answer with a failure, carrying both reasons.
        if (!kept) {
            Failure why = kept.failure();
            why.message =
                fmt::format("The report could not be sent ({}) nor kept to send later: {}",
                            *failure, why.message);
            return done(why);
        }
        done(ReportResult{false, *failure});
    });
}

// Every outcome is answered through run_soon or a post callback, so done never runs before this
// returns.
void ProblemReporter::flush_outbox(FlushDone done) {
    auto flush = std::make_shared<Flush>();
    flush->state = state_;
    flush->done = std::move(done);
    const std::filesystem::path& folder = state_->outbox.folder();
    std::error_code error;
    // A missing outbox folder, or one that cannot be checked, means nothing to send: finish with
    // zero sent and zero kept.
    if (!std::filesystem::is_directory(folder, error)) {
        run_soon([flush] { finish(flush); });
        return;
    }
    std::string lock_file = (folder / ".lock").string();
    flush->lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes a second flush give up at once instead of waiting; the flock lock goes with
    // the descriptor, closed in finish or ~Flush.
    if (flush->lock < 0 || ::flock(flush->lock, LOCK_EX | LOCK_NB) != 0) {
        flush->result.reason =
            flush->lock < 0 ? fmt::format("the outbox cannot be locked: {}", std::strerror(errno))
                            : "another flush of the outbox is under way";
        run_soon([flush] {
            // Counts the waiting reports only to tell how many are kept; a listing failure reports
            // zero.
            auto waiting = flush->state->outbox.waiting();
            flush->result.kept = waiting ? waiting->size() : 0;
            finish(flush);
        });
        return;
    }
    auto waiting = state_->outbox.waiting();
    if (!waiting) {
        flush->result.reason = waiting.failure().message;
        run_soon([flush] { finish(flush); });
        return;
    }
    flush->queue = std::move(*waiting);
    // Even with a ready queue, sending starts from run_soon, keeping done later than the call.
    run_soon([flush] { flush_next(flush); });
}

// A queued answer carries the reason the send failed; a report that could be neither sent nor kept
// never comes here.
nlohmann::json report_answer(const ReportResult& result) {
    if (result.sent) return {{"status", "sent"}};
    return {{"status", "queued"}, {"reason", result.reason}};
}

}  // namespace korvi_server
