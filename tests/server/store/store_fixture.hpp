// What the store's tests share: a notes folder in a scratch folder, a clock the test moves, and
// running a check as an unprivileged user (these tests run as root, which reads everything).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/note_store.hpp"
#include "store/version_tag.hpp"
#include "test_support.hpp"

namespace korvi_server::testing {

namespace fs = std::filesystem;
using korvi::testing::slurp;
using korvi::testing::write_file;

// 2026-01-31 09:05:07.000 UTC.
inline constexpr std::int64_t kStartMs = 1769850307000;
inline constexpr std::int64_t kMinuteMs = 60 * 1000;
inline constexpr std::int64_t kDayMs = 24 * 60 * kMinuteMs;

struct TestClock {
    std::shared_ptr<std::atomic<std::int64_t>> ms =
        std::make_shared<std::atomic<std::int64_t>>(kStartMs);
    std::function<std::int64_t()> function() const {
        auto shared = ms;
        return [shared] { return shared->load(); };
    }
    void advance(std::int64_t by) { *ms += by; }
};

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() : notes_(scratch_.path() / "Notes") { fs::create_directories(notes_); }

    const fs::path& notes() const { return notes_; }
    NoteStore& store() {
        if (!store_) store_ = open_store();
        return *store_;
    }
    std::unique_ptr<NoteStore> open_store() {
        return std::make_unique<NoteStore>(StoreOptions{notes_.string(), clock_.function()});
    }
    void put(const std::string& path, const std::string& text) {
        fs::create_directories((notes_ / path).parent_path());
        write_file(notes_ / path, text);
    }
    std::string text_of(const std::string& path) const { return slurp(notes_ / path); }
    bool there(const std::string& path) const {
        return fs::exists(fs::symlink_status(notes_ / path));
    }
    std::string tag_of(const std::string& path) {
        auto note = store().read(path);
        EXPECT_TRUE(note.ok()) << note.failure().message;
        return note ? note->tag : std::string();
    }

    korvi::testing::ScratchDir scratch_;
    fs::path notes_;
    TestClock clock_;
    std::unique_ptr<NoteStore> store_;
};

// Runs `check` in a child process as the user nobody, and answers its exit status (0: passed).
// The scratch folder is opened to others first, as a person's own folder would be to its owner.
inline int run_as_nobody(const fs::path& scratch, const std::function<int()>& check) {
    chmod(scratch.c_str(), 0755);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(90);
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace korvi_server::testing
