#include "watch/folder_watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "watch/tree_scan.hpp"
#include "watch/watch_table.hpp"

namespace korvi_server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

// How long a rename's first half (IN_MOVED_FROM) that ended a read waits for its second half.
// Longer, and a move out of the folder is reported later; the halves are written together, so
// they are nearly always read together.
constexpr std::chrono::milliseconds kPairWait{50};

std::string join(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

std::string poll_note(std::chrono::milliseconds interval) {
    return fmt::format("checking the notes folder for changes every {:g} s",
                       static_cast<double>(interval.count()) / 1000.0);
}

}  // namespace

// The watcher's paths must not depend on the working folder, which may change.
std::filesystem::path absolute_or_as_given(const std::filesystem::path& root) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(root, error);
    return error ? root : absolute;
}

std::string_view mode_name(WatchMode mode) {
    return mode == WatchMode::Inotify ? "inotify" : "polling";
}

struct FolderWatcher::State {
    // Whether watching a folder tree went through; Exhausted means inotify has to be given up.
    enum class Setup { Done, Exhausted };

    struct PendingMove {
        std::uint32_t cookie = 0;
        std::string from;
        bool folder = false;
        Clock::time_point deadline;
    };

    std::filesystem::path root;
    Callback on_batch;
    WatchOptions options;
    ChangeBatcher batcher;

    int stop_fd = -1;
    int inotify_fd = -1;
    std::uint64_t generation = 0;  // bumped whenever inotify_fd is closed or replaced
    WatchTable table;
    std::optional<PendingMove> pending;
    // The notes folder is missing (or was at the last scan, when polling): it is looked for
    // every poll interval.
    bool root_lost = false;
    Clock::time_point next_check{};

    TreeScan last_scan;  // polling only

    std::atomic<WatchMode> mode{WatchMode::Inotify};
    std::atomic<std::size_t> watched{0};
    mutable std::mutex reason_mutex;
    std::string reason;
    std::thread thread;

    State(std::filesystem::path folder, Callback callback, WatchOptions chosen)
        : root(std::move(folder)),
          on_batch(std::move(callback)),
          options(std::move(chosen)),
          batcher(options.timing) {}

    ~State() {
        close_inotify();
        if (stop_fd >= 0) ::close(stop_fd);
    }

    // --- Setting up -----------------------------------------------------------------------

    void start() {
        int fd = options.calls.init(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            poll_instead(fmt::format("inotify cannot be used ({}); {}", std::strerror(errno),
                                     poll_note(options.poll_interval)),
                         false);
            return;
        }
        inotify_fd = fd;
        watch_everything(false);
    }

    void close_inotify() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        inotify_fd = -1;
        ++generation;
        table.clear();
        pending.reset();
        watched = 0;
    }

    // Watches the notes folder and every folder below it from scratch. `again` when this follows
    // a loss of events, which calls for a resync.
    void watch_everything(bool again) {
        if (inotify_fd < 0) {
            int fd = options.calls.init(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0) {
                poll_instead(fmt::format("inotify cannot be used any more ({}); {}",
                                         std::strerror(errno), poll_note(options.poll_interval)),
                             true);
                return;
            }
            inotify_fd = fd;
        }
        int wd = options.calls.add_watch(inotify_fd, root.c_str(), kFolderEvents);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) return watch_limit_reached(again);
            // Missing, not a folder, unreadable: wait for it to come back.
            close_inotify();
            root_lost = true;
            next_check = Clock::now() + options.poll_interval;
            return;
        }
        table.add(wd, "");
        root_lost = false;
        if (watch_below("", false) == Setup::Exhausted) return watch_limit_reached(again);
        watched = table.size();
    }

    // Adds a watch to every folder below `folder` (which holds one already), reporting what it
    // finds when `report`: files made in a new folder before its watch existed are seen this way.
    Setup watch_below(const std::string& folder, bool report) {
        DIR* listing = ::opendir((root / folder).c_str());
        if (listing == nullptr) return Setup::Done;  // gone again, or unreadable
        Setup result = Setup::Done;
        while (const dirent* item = ::readdir(listing)) {
            std::string_view name = item->d_name;
            if (is_hidden_name(name)) continue;
            std::string path = join(folder, name);
            if (report) batcher.touched(path, Clock::now());
            bool is_folder = item->d_type == DT_DIR;
            if (item->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_folder =
                    ::fstatat(::dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(info.st_mode);
            }
            if (!is_folder) continue;
            if (watch_folder(path, report) == Setup::Exhausted) {
                result = Setup::Exhausted;
                break;
            }
        }
        ::closedir(listing);
        return result;
    }

    Setup watch_folder(const std::string& path, bool report) {
        int wd = options.calls.add_watch(inotify_fd, (root / path).c_str(),
                                         kFolderEvents | IN_DONT_FOLLOW);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) return Setup::Exhausted;
            return Setup::Done;  // gone again, replaced by a file, or unreadable
        }
        table.add(wd, path);
        return watch_below(path, report);
    }

    void watch_limit_reached(bool resync) {
        poll_instead(fmt::format("the inotify watch limit is reached (raise "
                                 "fs.inotify.max_user_watches to watch every folder); {}",
                                 poll_note(options.poll_interval)),
                     resync);
    }

    void poll_instead(std::string why, bool resync) {
        close_inotify();
        root_lost = false;
        {
            std::lock_guard lock(reason_mutex);
            reason = why;
        }
        mode = WatchMode::Polling;
        if (!scan_tree(root, last_scan)) root_lost = true;
        next_check = Clock::now() + options.poll_interval;
        if (resync) batcher.resync(why, Clock::now());
    }

    // --- Running ---------------------------------------------------------------------------

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            auto now = Clock::now();
            std::optional<Clock::time_point> wake = batcher.due();
            auto sooner = [&wake](Clock::time_point when) {
                if (!wake || when < *wake) wake = when;
            };
            if (pending) sooner(pending->deadline);
            if (mode == WatchMode::Polling || root_lost) sooner(next_check);
            int timeout = -1;
            if (wake) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            }

            pollfd fds[2] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) read_events(buffer, sizeof buffer);

            now = Clock::now();
            if (pending && now >= pending->deadline) settle_pending(now);
            if ((mode == WatchMode::Polling || root_lost) && now >= next_check) check(now);
            if (auto batch = batcher.take(Clock::now())) on_batch(std::move(*batch));
        }
    }

    void read_events(char* buffer, std::size_t size) {
        const std::uint64_t started = generation;
        while (generation == started) {
            ssize_t got = ::read(inotify_fd, buffer, size);
            if (got <= 0) return;  // EAGAIN: all read
            auto now = Clock::now();
            for (char* at = buffer; at < buffer + got && generation == started;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                handle(*event, now);
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    void handle(const inotify_event& event, Clock::time_point now) {
        if (event.mask & IN_Q_OVERFLOW) {
            close_inotify();
            watch_everything(true);
            if (mode == WatchMode::Inotify) {
                batcher.resync("too many changes at once: the kernel's change queue overflowed",
                               now);
            }
            return;
        }
        auto folder = table.path_of(event.wd);
        if (!folder) return;  // a watch already let go of
        std::string_view name = event.len > 0 ? std::string_view(event.name) : std::string_view();
        if (name.empty()) return handle_self(event, *folder, now);

        const bool is_folder = (event.mask & IN_ISDIR) != 0;
        if ((event.mask & IN_MOVED_TO) && pending && pending->cookie == event.cookie) {
            PendingMove move = std::move(*pending);
            pending.reset();
            if (is_hidden_name(name)) return gone_away(move.from, move.folder, now);
            const std::string to = join(*folder, name);
            if (move.folder) table.rename(move.from, to);
            batcher.renamed(move.from, to, now);
            return;
        }
        if (is_hidden_name(name)) return;
        if (pending) {
            // Anything else in between: its partner is not coming. Settling it may let go of
            // this event's folder (it was moved out), so the folder is looked up again.
            settle_pending(now);
            folder = table.path_of(event.wd);
            if (!folder) return;
        }

        const std::string path = join(*folder, name);
        if (event.mask & IN_MOVED_FROM) {
            pending = PendingMove{event.cookie, path, is_folder, now + kPairWait};
        } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            batcher.touched(path, now);
            if (is_folder) appeared(path);
        } else if (event.mask & IN_DELETE) {
            gone_away(path, is_folder, now);
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
            batcher.touched(path, now);
        }
    }

    // An event about a watched folder itself.
    void handle_self(const inotify_event& event, const std::string& folder, Clock::time_point now) {
        if (folder.empty() && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
            close_inotify();
            root_lost = true;
            next_check = now + options.poll_interval;
            batcher.resync("the notes folder was deleted or moved away", now);
        } else if (event.mask & IN_UNMOUNT) {
            close_inotify();
            watch_everything(true);
            if (mode == WatchMode::Inotify) {
                batcher.resync("a file system inside the notes folder was unmounted", now);
            }
        } else if (event.mask & IN_IGNORED) {
            table.forget(event.wd);
            watched = table.size();
        } else if (folder.empty() && (event.mask & IN_ATTRIB)) {
            batcher.touched("", now);  // the notes folder's permissions may have changed
        }
        // Any other folder's own changes are reported by its parent's watch.
    }

    void appeared(const std::string& folder) {
        int wd = options.calls.add_watch(inotify_fd, (root / folder).c_str(),
                                         kFolderEvents | IN_DONT_FOLLOW);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) watch_limit_reached(true);
            return;
        }
        table.add(wd, folder);
        if (watch_below(folder, true) == Setup::Exhausted) return watch_limit_reached(true);
        watched = table.size();
    }

    void gone_away(const std::string& path, bool is_folder, Clock::time_point now) {
        batcher.touched(path, now);
        if (!is_folder) return;
        for (int wd : table.remove_tree(path)) ::inotify_rm_watch(inotify_fd, wd);
        watched = table.size();
    }

    // A rename's first half whose partner did not come: moved out of the notes folder (or into
    // a hidden folder), which is a deletion.
    void settle_pending(Clock::time_point now) {
        PendingMove move = std::move(*pending);
        pending.reset();
        gone_away(move.from, move.folder, now);
    }

    void check(Clock::time_point now) {
        next_check = now + options.poll_interval;
        if (mode == WatchMode::Inotify) {
            // Waiting for the notes folder to come back.
            std::error_code error;
            if (!std::filesystem::is_directory(root, error)) return;
            watch_everything(true);
            if (!root_lost && mode == WatchMode::Inotify) {
                batcher.resync("the notes folder is back", now);
            }
            return;
        }
        TreeScan scan;
        bool found = scan_tree(root, scan);
        if (!found) {
            if (!root_lost) batcher.resync("the notes folder was deleted or moved away", now);
            root_lost = true;
        } else if (root_lost) {
            root_lost = false;
            batcher.resync("the notes folder is back", now);
        } else {
            ScanChanges changes = compare_scans(last_scan, scan);
            for (const auto& rename : changes.renames) batcher.renamed(rename.from, rename.to, now);
            for (const auto& path : changes.touched) batcher.touched(path, now);
        }
        last_scan = std::move(scan);
    }
};

FolderWatcher::FolderWatcher(std::filesystem::path root, Callback on_batch, WatchOptions options)
    : state_(std::make_unique<State>(absolute_or_as_given(root), std::move(on_batch),
                                     std::move(options))) {
    state_->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->stop_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd for the folder watcher");
    }
    state_->start();
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

FolderWatcher::~FolderWatcher() {
    std::uint64_t one = 1;
    if (::write(state_->stop_fd, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing else can go wrong here.
    }
    state_->thread.join();
}

WatchMode FolderWatcher::mode() const {
    return state_->mode;
}

std::string FolderWatcher::reason() const {
    std::lock_guard lock(state_->reason_mutex);
    return state_->reason;
}

std::size_t FolderWatcher::watched_folders() const {
    return state_->watched;
}

}  // namespace korvi_server
