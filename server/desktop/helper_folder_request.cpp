/*
 * Runs an external chooser program as a subprocess and turns its exit status and output into a
 * ChooserResult. HelperCall::start checks that the program is executable and spawns it with piped
 * stdout and stderr and a child setup that ties its life to this process. It then collects both
 * pipes with communicate_async, after which finish waits for the exit status and maps it. answer
 * delivers at most one result, and close drops the callback and sends SIGTERM. The async closures
 * hold shared references, so the call lives until GIO has called back, whatever the returned
 * Handle does.
 */
#include "desktop/helper_folder_request.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/glib_glue.hpp"

namespace korvi_server {

namespace {

// Runs in the child between fork and exec: the dialog must not outlive the server that asked
// for it (the desktop shell kills servers with SIGKILL, which leaves no time to clean up).
void die_with_parent(gpointer parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the server died between fork and prctl, the death signal would never come, so the child
    // compares its parent with the pid passed in and exits at once.
    if (::getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent))) ::_exit(127);
}

std::string text_of(GBytes* bytes) {
    if (bytes == nullptr) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data, size);
}

// Trailing line ends are dropped first, so "a\nb\n" gives "b" rather than an empty line.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    auto end = text.rfind('\n');
    return end == std::string::npos ? text : text.substr(end + 1);
}

class HelperCall : public FolderRequest, public std::enable_shared_from_this<HelperCall> {
  public:
    explicit HelperCall(std::function<void(ChooserResult)> done) : done_(std::move(done)) {}

    void start(const std::filesystem::path& helper, const ChooserDialog& dialog);
    void close() override;

  private:
    void finish(GBytes* out, GBytes* err, GError* error);
    void answer(ChooserResult result) {
        if (over_) return;
        over_ = true;
        // Moving done_ out leaves the member empty while the callback runs, and the callback is
        // freed when answer returns.
        auto done = std::move(done_);
        done(std::move(result));
    }

    std::function<void(ChooserResult)> done_;
    // Null until a spawn succeeds; close signals it only then.
    GObjectPtr<GSubprocess> process_;
    bool over_ = false;
};

void HelperCall::start(const std::filesystem::path& helper, const ChooserDialog& dialog) {
    // A missing or non-executable program is reported without spawning; run_soon keeps the answer
    // from arriving before request_folder_from_helper returns.
    if (::access(helper.c_str(), X_OK) != 0) {
        run_soon([self = shared_from_this(), helper] {
            self->answer(ChooserUnavailable{
                fmt::format("the folder chooser program {} is missing", helper.string())});
        });
        return;
    }
    GObjectPtr<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    // The server's pid is handed to the child setup as its data so that die_with_parent can
    // compare getppid against it.
    g_subprocess_launcher_set_child_setup(launcher.get(), die_with_parent,
                                          GINT_TO_POINTER(::getpid()), nullptr);
    std::vector<const char*> argv = {helper.c_str()};
    // The start folder is the program's only argument, and it is passed only when set.
    if (!dialog.start_folder.empty()) argv.push_back(dialog.start_folder.c_str());
    argv.push_back(nullptr);
    GError* raw_error = nullptr;
    process_.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &raw_error));
    GErrorPtr error(raw_error);
    if (!process_) {
        // The message is copied into a string because the GError is freed when start returns.
        run_soon([self = shared_from_this(), reason = std::string(error->message)] {
            self->answer(ChooserUnavailable{
                fmt::format("the folder chooser program could not start: {}", reason)});
        });
        return;
    }
    // No cancellable is passed: close ends the call by signalling the program, whose exit closes
    // the pipes, so communicate still completes.
    g_subprocess_communicate_async(
        process_.get(), nullptr, nullptr, on_async_done,
        async_closure([self = shared_from_this()](GObject* source, GAsyncResult* result) {
            GBytes* out = nullptr;
            GBytes* err = nullptr;
            GError* raw = nullptr;
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, &err, &raw);
            GErrorPtr error(raw);
            // finish runs before the GBytes are unreferenced; text_of copies their contents into
            // strings.
            self->finish(out, err, error.get());
            if (out != nullptr) g_bytes_unref(out);
            if (err != nullptr) g_bytes_unref(err);
        }));
}

void HelperCall::finish(GBytes* out, GBytes* err, GError* error) {
    // After close, over_ is set and the program's output is ignored.
    if (over_) return;
    if (error != nullptr) {
        return answer(ChooserUnavailable{
            fmt::format("the folder chooser program could not be read: {}", error->message)});
    }
    // communicate() returns once the pipes close; the exit status may come a moment later.
    g_subprocess_wait_async(
        process_.get(), nullptr, on_async_done,
        async_closure([self = shared_from_this(), out = text_of(out), err = text_of(err)](
                          GObject*, GAsyncResult*) {
            // out and err were copied into strings when this closure was made, because the GBytes
            // are released as soon as finish returns.
            GSubprocess* process = self->process_.get();
            // This includes the SIGTERM sent by close, but over_ is already set then, so answer
            // drops it.
            if (!g_subprocess_get_if_exited(process)) {
                return self->answer(
                    ChooserUnavailable{fmt::format("the folder chooser program ended by signal {}",
                                                   g_subprocess_get_term_sig(process))});
            }
            int status = g_subprocess_get_exit_status(process);
            // Status 1 means cancelled, whatever the program printed.
            if (status == 1) return self->answer(ChooserCancelled{});
            std::string chosen = out;
            // One trailing newline is removed, and the rest must be absolute and a single line:
            // "/home/a/Notes\n" becomes "/home/a/Notes", while "Notes\n" or two lines fall through
            // to a failure.
            if (!chosen.empty() && chosen.back() == '\n') chosen.pop_back();
            if (status == 0 && !chosen.empty() && chosen.front() == '/' &&
                chosen.find('\n') == std::string::npos) {
                return self->answer(FolderChosen{chosen});
            }
            // The last line of stderr becomes the reason; an empty stderr gives the status
            // instead.
            std::string why = last_line(err);
            self->answer(ChooserUnavailable{
                why.empty() ? fmt::format("the folder chooser program failed (status {})", status)
                            : fmt::format("the folder chooser program failed: {}", why)});
        }));
}

void HelperCall::close() {
    if (over_) return;
    over_ = true;
    // done_ is dropped so nothing is called, even though the program's exit still completes the
    // pending wait.
    done_ = nullptr;
    if (process_) g_subprocess_send_signal(process_.get(), SIGTERM);
}

}  // namespace

std::unique_ptr<FolderRequest> request_folder_from_helper(const std::filesystem::path& helper,
                                                          const ChooserDialog& dialog,
                                                          std::function<void(ChooserResult)> done) {
    auto call = std::make_shared<HelperCall>(std::move(done));
    call->start(helper, dialog);
    // Closing on destruction means that dropping the returned request takes the dialog down; the
    // HelperCall itself stays alive through its pending closures.
    struct Handle : FolderRequest {
        std::shared_ptr<HelperCall> call;
        void close() override { call->close(); }
        ~Handle() override { call->close(); }
    };
    auto handle = std::make_unique<Handle>();
    handle->call = std::move(call);
    return handle;
}

}  // namespace korvi_server
