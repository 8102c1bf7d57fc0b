/*
 * Routes each record through one process-wide dispatcher. emit checks the level against an atomic
 * threshold, then writes the formatted line to the rotating file and afterwards to standard
 * output, each under its own mutex. A failing output is reported on the error descriptor and the
 * other output is still written. activate creates the folder and opens the file before installing
 * a dispatcher and raising the threshold. page_text escapes page text before it reaches a record.
 */
#include "shell/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "shell/os_error.hpp"

namespace shell::log {

namespace {

// Levels start at 1, so a value of 0 fails every check in enabled().
std::atomic<int> threshold{0};       // nothing passes until the log is activated
std::shared_ptr<Dispatcher> active;  // read with the atomic shared_ptr helpers

// Loops because write may accept only part of the text. An interrupted call is retried, and any
// other failure returns its description; an empty string means success.
std::string write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

}  // namespace

Dispatcher::Dispatcher(std::unique_ptr<RotatingFile> file, int second_fd, int error_fd)
    : file_(std::move(file)), second_fd_(second_fd), error_fd_(error_fd) {}

void Dispatcher::write(Level level, std::string_view target, std::string_view message) {
    // Formatting happens once, outside the locks, so the file and standard output receive
    // identical text.
    const std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
    {
        std::lock_guard guard(file_lock_);
        if (auto written = file_->write_line(line); !written) {
            report_failure(message, line, written.error());
        }
    }
    // The rotating file adds its own line feed, while the raw descriptor needs it appended here.
    std::string with_newline = line + '\n';
    std::string error;
    {
        std::lock_guard guard(second_lock_);
        error = write_all(second_fd_, with_newline);
    }
    // The standard-output failure is reported after its lock has been released.
    if (!error.empty()) report_failure(message, line, "cannot write standard output: " + error);
}

void Dispatcher::report_failure(std::string_view message, std::string_view line,
                                std::string_view error) {
    std::string report =
        fmt::format("Error performing logging.\n    message: {}\n    record: {}\n    error: {}\n",
                    message, line, error);
    std::lock_guard guard(error_lock_);
    (void)write_all(error_fd_, report);
}

Status activate(const Settings& settings) {
    std::error_code error;
    std::filesystem::create_directories(settings.folder, error);
    if (error) {
        return Error{fmt::format("cannot create log folder {}: {}", settings.folder.string(),
                                 os_error_text(error.value()))};
    }
    auto file = std::make_unique<RotatingFile>(settings.folder / (settings.file_stem + ".log"),
                                               settings.cap);
    if (auto opened = file->open(); !opened) return opened;
    install_for_tests(std::make_shared<Dispatcher>(std::move(file), STDOUT_FILENO, STDERR_FILENO),
                      settings.level);
    return success();
}

void install_for_tests(std::shared_ptr<Dispatcher> dispatcher, Level level) {
    // The dispatcher is stored before the threshold is raised, so a record that passes the new
    // threshold finds it in place; emit still tolerates a null dispatcher.
    std::atomic_store(&active, std::move(dispatcher));
    threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}

bool enabled(Level level) {
    return static_cast<int>(level) <= threshold.load(std::memory_order_relaxed);
}

void emit(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) return;
    if (auto dispatcher = std::atomic_load(&active)) dispatcher->write(level, target, message);
}

std::string page_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' || byte == '\n') {
            // A CR LF pair counts as one break: "a\r\nb" becomes "a", one continuation, then "b".
            // Bytes from 0x80 upward pass unchanged, so UTF-8 text survives.
            if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += kPageContinuation;
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += text[i];
        }
    }
    return out;
}

void emit_page_record(Level level, const std::optional<std::string>& location,
                      std::string_view message) {
    // Checked here as well, so the escaping and string building are skipped for records that would
    // be dropped.
    if (!enabled(level)) return;
    emit(level, location ? "webview:" + page_text(*location) : std::string("webview"),
         page_text(message));
}

}  // namespace shell::log
