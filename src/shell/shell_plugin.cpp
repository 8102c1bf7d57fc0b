/*
 * The shell facility opens addresses with the desktop's default handler, starts programs that the
 * scopes allow, kills them, and writes to their standard input. Each started program is a Child in
 * children_, keyed by pid. Each pending GLib callback also holds the Child through a heap
 * shared_ptr, so it outlives its removal from the map. Output lines and the exit status reach the
 * page as events. "Terminated" is sent only once both output streams have closed and the exit is
 * known, whichever comes last. The destructor force-exits the programs and cancels their pending
 * work.
 */
#include "shell/shell_plugin.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <deque>
#include <functional>
#include <optional>

#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/open_target.hpp"
#include "shell/spawn_scope.hpp"

namespace shell {

using nlohmann::json;

namespace {

constexpr const char* kExternalLinksScript = R"JS((function () {
  function opensExternally(anchor) {
    var address = anchor.href;
    if (typeof address !== 'string' || address === '') return false;
    var external = ['http://', 'https://', 'mailto:', 'tel:'].some(function (prefix) {
      return address.indexOf(prefix) === 0;
    });
    return external && anchor.target === '_blank';
  }
  function attach() {
    if (!document.body) return;
    document.body.addEventListener('click', function (event) {
      var element = event.target;
      while (element && !(element.tagName && element.tagName.toLowerCase() === 'a')) {
        element = element.parentElement;
      }
      if (!element || !opensExternally(element)) return;
      var pending = window.__BRIDGE_INTERNALS__.invoke('plugin:shell|open', { path: element.href });
      if (pending && typeof pending.catch === 'function') {
        pending.catch(function (error) { console.warn('plugin:shell|open failed:', error); });
      }
      event.preventDefault();
    });
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', attach);
  } else {
    attach();
  }
})();
)JS";

// Runs in the child before exec: the program dies with the shell.
void die_with_parent(gpointer) {
    // Runs after fork and before exec. PR_SET_PDEATHSIG delivers SIGKILL to the child when the
    // thread that started it exits.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Takes ownership of the GError and frees it, so a caller must not use the error afterwards.
std::string error_text(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

bool cancelled(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// The state of one started program. It is shared between children_ and the GLib callbacks that are
// still pending.
struct ShellPlugin::Child {
    struct Write {
        std::vector<std::uint8_t> bytes;
        Invocation invocation;
    };

    GSubprocess* process = nullptr;
    // One cancellable per child, shared by its reads, its wait and its writes, so a single cancel
    // stops all of them.
    GCancellable* cancellable = g_cancellable_new();
    pid_t pid = 0;
    std::function<void(const json&)> deliver;  // to the page that started it, if it asked
    std::function<void()> exited;              // forgets the pid
    // Counts stdout and stderr, and goes down by one as each stream ends.
    int open_streams = 2;
    // The exit information, held until both streams have drained.
    std::optional<json> termination;
    std::deque<Write> writes;
    // Only one write_all is in flight at a time, so the queued bytes reach standard input in
    // request order.
    bool writing = false;

    ~Child() {
        g_object_unref(cancellable);
        if (process != nullptr) g_object_unref(process);
    }

    void send(std::string_view event, json payload) {
        if (deliver) deliver(json{{"event", event}, {"payload", std::move(payload)}});
    }
    // Called both from the exit watcher and from the end of each stream. The reset stops a second
    // "Terminated" being sent.
    void finish_if_done() {
        if (termination && open_streams == 0) {
            send("Terminated", *termination);
            termination.reset();
        }
    }
};

namespace {

using Child = ShellPlugin::Child;

// Holds the Child alive between reads and owns the reference on the data stream.
struct ReadOp {
    std::shared_ptr<Child> child;
    GDataInputStream* stream;
    const char* event;
};

// The ReadOp is released into GLib's user data and taken back inside the callback. Each line that
// arrives queues the next read, so exactly one read is pending per stream.
void read_next(std::unique_ptr<ReadOp> op) {
    GDataInputStream* stream = op->stream;
    GCancellable* cancellable = op->child->cancellable;
    g_data_input_stream_read_line_async(
        stream, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<ReadOp> op(static_cast<ReadOp*>(data));
            gsize length = 0;
            GError* error = nullptr;
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                              &length, &error);
            if (line != nullptr) {
                std::string text(line, length);
                g_free(line);
                // The newline type is LF only, so a CRLF line leaves a '\r', which is removed
                // here.
                if (!text.empty() && text.back() == '\r') text.pop_back();
                op->child->send(op->event, text);
                read_next(std::move(op));
                return;
            }
            // Cancellation, which comes from the destructor, is not reported to the page.
            if (error != nullptr && !cancelled(error)) {
                op->child->send(
                    "Error", fmt::format("cannot read the program's output: {}", error->message));
            }
            if (error != nullptr) g_error_free(error);
            // Releases the data stream that watch_stream created, once its reads are finished.
            g_object_unref(op->stream);
            op->child->open_streams -= 1;
            op->child->finish_if_done();
        },
        op.release());
}

void watch_stream(const std::shared_ptr<Child>& child, GInputStream* pipe, const char* event) {
    GDataInputStream* stream = g_data_input_stream_new(pipe);
    g_data_input_stream_set_newline_type(stream, G_DATA_STREAM_NEWLINE_TYPE_LF);
    read_next(std::make_unique<ReadOp>(ReadOp{child, stream, event}));
}

void watch_exit(const std::shared_ptr<Child>& child) {
    // The heap shared_ptr passed as user data keeps the Child alive until the wait completes.
    g_subprocess_wait_async(
        child->process, child->cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Child>> held(
                static_cast<std::shared_ptr<Child>*>(data));
            Child& child = **held;
            GError* error = nullptr;
            // A failed wait sends nothing and leaves termination unset.
            if (!g_subprocess_wait_finish(child.process, result, &error)) {
                g_error_free(error);  // cancelled: the facility is going away
                return;
            }
            // Exactly one of code and signal is set, and the other stays null. An exit with status
            // 3 gives {"code":3,"signal":null}, and a process killed by SIGKILL gives
            // {"code":null,"signal":9}.
            json code = nullptr;
            json signal = nullptr;
            if (g_subprocess_get_if_exited(child.process)) {
                code = g_subprocess_get_exit_status(child.process);
            } else if (g_subprocess_get_if_signaled(child.process)) {
                signal = g_subprocess_get_term_sig(child.process);
            }
            child.termination = json{{"code", code}, {"signal", signal}};
            // Removes the pid from children_ first. The held shared_ptr still keeps this Child
            // alive for finish_if_done.
            if (child.exited) child.exited();
            child.finish_if_done();
        },
        new std::shared_ptr<Child>(child));
}

void write_next(const std::shared_ptr<Child>& child) {
    if (child->writing || child->writes.empty()) return;
    child->writing = true;
    // A reference into the deque's front stays valid while other writes are pushed behind it,
    // because push_back does not invalidate references to existing elements. The front is popped
    // only in the callback.
    const auto& bytes = child->writes.front().bytes;
    g_output_stream_write_all_async(
        g_subprocess_get_stdin_pipe(child->process), bytes.data(), bytes.size(), G_PRIORITY_DEFAULT,
        child->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Child>> held(
                static_cast<std::shared_ptr<Child>*>(data));
            std::shared_ptr<Child> child = *held;
            GError* error = nullptr;
            const bool written =
                g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
            // The front is the write that just completed, since only one write is ever in flight.
            Child::Write done = std::move(child->writes.front());
            child->writes.pop_front();
            child->writing = false;
            if (written) {
                done.invocation.resolve(nullptr);
            } else {
                done.invocation.reject(
                    fmt::format("cannot write to the standard input of process {}: {}", child->pid,
                                error_text(error)));
            }
            // Starts the next queued write, if there is one.
            write_next(child);
        },
        new std::shared_ptr<Child>(child));
}

// The command scope values of the grants that admitted the call, and the facility's global ones.
void scope_values(const App& app, const Invocation& invocation, std::vector<json>& allowed,
                  std::vector<json>& denied) {
    // Collects the command scopes of each admitting grant, then the facility's global "shell"
    // scope. All values are appended, and duplicates are kept.
    const CapabilityTable& table = app.context().capabilities;
    auto add = [&](const ScopeValues& values) {
        allowed.insert(allowed.end(), values.allowed.begin(), values.allowed.end());
        denied.insert(denied.end(), values.denied.begin(), values.denied.end());
    };
    for (const auto& grant : invocation.grants) {
        if (!grant.scope) continue;
        if (auto found = table.command_scopes.find(*grant.scope);
            found != table.command_scopes.end()) {
            add(found->second);
        }
    }
    if (auto global = table.global_scopes.find("shell"); global != table.global_scopes.end()) {
        add(global->second);
    }
}

Result<pid_t> pid_argument(const CommandArgs& args) {
    auto pid = args.integer("pid");
    if (!pid) return Error{pid.error()};
    // Values of 0 or below, and values above INT32_MAX, are refused before narrowing to pid_t.
    if (*pid <= 0 || *pid > INT32_MAX) return args.invalid("pid", "expected a process id");
    return static_cast<pid_t>(*pid);
}

std::string not_ours(pid_t pid) {
    return fmt::format("no running process with pid {} was started by the shell facility", pid);
}

}  // namespace

ShellPlugin::~ShellPlugin() {
    // Each child is force-exited and its work cancelled. Clearing deliver and exited makes the
    // cancelled callbacks that still run send nothing to a page and touch no plugin state.
    for (auto& [pid, child] : children_) {
        g_subprocess_force_exit(child->process);
        g_cancellable_cancel(child->cancellable);
        child->deliver = nullptr;
        child->exited = nullptr;
    }
}

Status ShellPlugin::initialize(App& app) {
    app_ = &app;
    // The open switch is read once, here.
    open_enabled_ = app.config().shell.open;
    return success();
}

std::string ShellPlugin::page_script() const {
    return kExternalLinksScript;
}

std::vector<pid_t> ShellPlugin::running() const {
    std::vector<pid_t> pids;
    for (const auto& [pid, child] : children_) pids.push_back(pid);
    return pids;
}

bool ShellPlugin::handle(Invocation& invocation) {
    const std::string& command = invocation.command;
    if (command == "open") {
        open(invocation);
    } else if (command == "spawn") {
        spawn(invocation);
    } else if (command == "kill") {
        kill(invocation);
    } else if (command == "stdin_write") {
        stdin_write(invocation);
    } else {
        return false;
    }
    return true;
}

// The checks run in order: arguments, the enabled switch, "path", a refused "with", then target
// validation.
void ShellPlugin::open(Invocation& invocation) {
    auto args = CommandArgs::of(invocation);
    if (!args) return invocation.reject(args.error());
    if (!open_enabled_) return invocation.reject("the shell facility's open operation is disabled");
    auto target = args->string("path");
    if (!target) return invocation.reject(target.error());
    if (args->has("with")) {
        return invocation.reject(
            args->invalid("with", "targets open with the desktop's default handler only").message);
    }
    if (auto valid = validate_open_target(*target); !valid) {
        return invocation.reject(valid.error());
    }
    struct OpenOp {
        Invocation invocation;
        std::string target;
        GAppLaunchContext* context;
    };
    GAppLaunchContext* context = nullptr;
    // The launch context comes from the default GDK display when there is one, and the callback
    // releases it.
    if (GdkDisplay* display = gdk_display_get_default()) {
        context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    g_app_info_launch_default_for_uri_async(
        target->c_str(), context, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<OpenOp> op(static_cast<OpenOp*>(data));
            if (op->context != nullptr) g_object_unref(op->context);
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) {
                op->invocation.resolve(nullptr);
            } else {
                op->invocation.reject(
                    fmt::format("failed to open {}: {}", op->target, error_text(error)));
            }
        },
        new OpenOp{invocation, *target, context});
}

void ShellPlugin::spawn(Invocation& invocation) {
    auto args = CommandArgs::of(invocation);
    if (!args) return invocation.reject(args.error());
    auto program = args->string("program");
    if (!program) return invocation.reject(program.error());
    std::vector<std::string> arguments;
    if (args->has("args")) {
        auto list = args->strings("args");
        if (!list) return invocation.reject(list.error());
        arguments = std::move(*list);
    }
    auto on_event = args->optional_integer("onEvent");
    if (!on_event) return invocation.reject(on_event.error());

    std::optional<std::string> cwd;
    if (const json* options = args->find("options")) {
        if (!options->is_object())
            return invocation.reject(args->invalid("options", "expected an object").message);
        CommandArgs option_args(*options, "spawn");
        auto folder = option_args.optional_string("cwd");
        if (!folder) return invocation.reject(folder.error());
        cwd = std::move(*folder);
        // An absent, null or empty "env" passes, and any other value is refused.
        if (const json* env = option_args.find("env"); env != nullptr && !env->empty()) {
            return invocation.reject(
                option_args
                    .invalid("env", "a page may not set the environment of a program it starts")
                    .message);
        }
        auto encoding = option_args.optional_string("encoding");
        if (!encoding) return invocation.reject(encoding.error());
        // Only "utf-8" and "utf8" are accepted, and an absent "encoding" also passes.
        if (*encoding && **encoding != "utf-8" && **encoding != "utf8") {
            return invocation.reject(
                option_args.invalid("encoding", "output is delivered as UTF-8 text only").message);
        }
    }

    std::vector<json> allowed;
    std::vector<json> denied;
    scope_values(*app_, invocation, allowed, denied);
    std::filesystem::path resources;
    if (auto folder = app_->resource_folder()) resources = *folder;
    // The program and arguments actually started are those in the decision, not the page's raw
    // values.
    auto decision = decide_spawn(*program, arguments, allowed, denied, resources);
    if (!decision) return invocation.reject(decision.error());
    // A relative program cannot be located when there is no resource folder.
    if (resources.empty() && decision->program.is_relative()) {
        return invocation.reject(
            fmt::format("cannot start `{}`: the resource folder was not found", *program));
    }

    // All three pipes are opened: stdin for stdin_write, and stdout and stderr for the output
    // events.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
        G_SUBPROCESS_FLAGS_STDERR_PIPE));
    if (cwd) g_subprocess_launcher_set_cwd(launcher, cwd->c_str());
    g_subprocess_launcher_set_child_setup(launcher, die_with_parent, nullptr, nullptr);
    std::vector<const char*> argv{decision->program.c_str()};
    for (const auto& argument : decision->args) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (process == nullptr) {
        return invocation.reject(
            fmt::format("failed to start `{}`: {}", decision->program.string(), error_text(error)));
    }

    auto child = std::make_shared<Child>();
    child->process = process;
    // On Unix, GLib's identifier is the pid written in decimal.
    child->pid = static_cast<pid_t>(std::stoi(g_subprocess_get_identifier(process)));
    const pid_t pid = child->pid;
    // Callbacks capture only a weak reference, so work that finishes after the plugin is gone does
    // nothing. weak_from_this needs the plugin to be owned by a shared_ptr.
    std::weak_ptr<ShellPlugin> self = weak_from_this();
    child->exited = [self, pid] {
        if (auto plugin = self.lock()) plugin->children_.erase(pid);
    };
    // Events are delivered only when the page gave an onEvent callback and the call came from a
    // window. The window is looked up by label on each message, so events for a closed window are
    // dropped.
    if (*on_event && invocation.window) {
        child->deliver = [self, label = invocation.window->label(),
                          callback = **on_event](const json& message) {
            auto plugin = self.lock();
            if (!plugin) return;
            auto window = plugin->app_->window(label);
            if (!window || !window->alive()) return;
            window->evaluate_script(fmt::format(
                "(function () {{ var b = window.__BRIDGE_INTERNALS__; if (b) b.runCallback({}, "
                "{}); }})();",
                callback, script_literal(message)));
        };
    }
    // The child is registered before the watchers start, so the exit callback always finds its
    // entry to erase.
    children_.emplace(pid, child);
    watch_stream(child, g_subprocess_get_stdout_pipe(process), "Stdout");
    watch_stream(child, g_subprocess_get_stderr_pipe(process), "Stderr");
    watch_exit(child);
    // The page receives the pid straight away. Output and "Terminated" follow later through the
    // callback.
    invocation.resolve(pid);
}

void ShellPlugin::kill(Invocation& invocation) {
    auto args = CommandArgs::of(invocation);
    if (!args) return invocation.reject(args.error());
    auto pid = pid_argument(*args);
    if (!pid) return invocation.reject(pid.error());
    auto found = children_.find(*pid);
    if (found == children_.end()) return invocation.reject(not_ours(*pid));
    // Only the kill is requested here. The exit is reported later through watch_exit.
    g_subprocess_force_exit(found->second->process);
    invocation.resolve(nullptr);
}

void ShellPlugin::stdin_write(Invocation& invocation) {
    auto args = CommandArgs::of(invocation);
    if (!args) return invocation.reject(args.error());
    auto pid = pid_argument(*args);
    if (!pid) return invocation.reject(pid.error());
    std::vector<std::uint8_t> bytes;
    const json* buffer = args->find("buffer");
    // Text is written as the bytes of its UTF-8 string, and anything else must be a list of bytes.
    if (buffer != nullptr && buffer->is_string()) {
        const auto& text = buffer->get_ref<const std::string&>();
        bytes.assign(text.begin(), text.end());
    } else {
        auto list = args->bytes("buffer");
        if (!list)
            return invocation.reject(
                args->invalid("buffer", "expected text or a list of bytes").message);
        bytes = std::move(*list);
    }
    auto found = children_.find(*pid);
    // The buffer is validated before the pid is looked up, so a bad buffer is reported even for an
    // unknown pid.
    if (found == children_.end()) return invocation.reject(not_ours(*pid));
    // The invocation is answered only when this write completes, in write_next's callback.
    found->second->writes.push_back({std::move(bytes), invocation});
    write_next(found->second);
}

}  // namespace shell
