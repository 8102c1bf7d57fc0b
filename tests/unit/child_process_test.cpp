/*
 * Tests ChildProcess, which starts a program from a program name, arguments, environment overrides
 * and a flag tying the child's life to the thread that started it. spawn returns a value exposing
 * ok(), error() and the handle through ->; exec failures come back as OS-style messages before
 * spawn returns. The handle's kill and wait work on the process it started, wait keeps the first
 * status it reaps, and dropping the handle neither kills nor reaps. Every test that starts a long
 * sleep kills and reaps it, so no process outlives its test. exec_candidates lists the paths tried
 * for a program name.
 */
#include "shell/child_process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <optional>
#include <thread>

#include "test_support.hpp"

namespace {

using korvi::testing::ScratchDir;
using korvi::testing::slurp;
using korvi::testing::write_file;

// Each failure must come from spawn itself, as text with the errno number, not from a handle that
// fails later.
TEST(ChildProcess, ExecFailuresAreKnownBeforeSpawnReturns) {
    ScratchDir dir;
    write_file(dir.path() / "not-executable", "#!/bin/sh\n");
    write_file(dir.path() / "garbage",
               "\x7f"
               "ELF but not really");
    // The garbage file is made executable so exec fails on its format rather than on permission.
    chmod((dir.path() / "garbage").c_str(), 0755);
    // A folder gives permission denied, and a bare name found on no PATH entry gives no such file.
    const std::pair<std::string, std::string> cases[] = {
        {(dir.path() / "missing").string(), "No such file or directory (os error 2)"},
        {(dir.path() / "not-executable").string(), "Permission denied (os error 13)"},
        {dir.path().string(), "Permission denied (os error 13)"},  // a folder
        {(dir.path() / "garbage").string(), "Exec format error (os error 8)"},
        {"korvi-no-such-program-anywhere", "No such file or directory (os error 2)"},
    };
    for (const auto& [program, expected] : cases) {
        auto child = shell::ChildProcess::spawn({program, {}, {}, true});
        ASSERT_FALSE(child.ok()) << program;
        EXPECT_EQ(child.error(), expected) << program;
    }
}

TEST(ChildProcess, EnvironmentIsInheritedWithOverridesAndBareNamesUsePath) {
    ScratchDir dir;
    setenv("KORVI_TEST_INHERITED", "yes", 1);
    setenv("KORVI_TEST_REPLACED", "old", 1);
    const auto out = dir.path() / "env.txt";
    // The overrides replace one inherited variable and add one set to empty, while the other
    // inherited variable passes through; "$0" printing "sh" shows the bare name was found on PATH
    // and passed as the child's first argument.
    auto child = shell::ChildProcess::spawn(
        {"sh",
         {"-c", "echo \"$KORVI_TEST_INHERITED|$KORVI_TEST_REPLACED|$KORVI_TEST_ADDED|$0\" > " +
                    out.string()},
         {{"KORVI_TEST_REPLACED", "new"}, {"KORVI_TEST_ADDED", ""}},
         true});
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = child->wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(slurp(out), "yes|new||sh\n");
    // The variables are removed again so they do not leak into later tests in the same process.
    unsetenv("KORVI_TEST_INHERITED");
    unsetenv("KORVI_TEST_REPLACED");
}

TEST(ChildProcess, KillThenWaitReapsAndDroppingTheHandleLeavesItRunning) {
    // The inner block drops the handle while the sleep still runs; the child is then killed and
    // reaped by hand.
    pid_t pid;
    {
        auto child = shell::ChildProcess::spawn({"sleep", {"1000"}, {}, true});
        ASSERT_TRUE(child.ok());
        pid = child->pid();
    }
    EXPECT_EQ(::kill(pid, 0), 0);  // the handle is gone, the process is not
    ::kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);

    auto child = shell::ChildProcess::spawn({"sleep", {"1000"}, {}, true});
    ASSERT_TRUE(child.ok());
    // kill reports true for a live child, and wait then returns the raw status showing death by
    // SIGKILL.
    EXPECT_TRUE(child->kill());
    auto reaped = child->wait();
    ASSERT_TRUE(reaped);
    EXPECT_TRUE(WIFSIGNALED(*reaped) && WTERMSIG(*reaped) == SIGKILL);
}

TEST(ChildProcess, DiesWhenTheThreadThatStartedItEnds) {
    // With the flag set the child must be SIGKILLed once the spawning thread ends; without it, the
    // child must still be running.
    for (bool die_with_parent : {true, false}) {
        std::optional<shell::ChildProcess> child;
        std::thread([&] {
            auto started = shell::ChildProcess::spawn({"sleep", {"1000"}, {}, die_with_parent});
            if (started) child.emplace(std::move(started.value()));
        }).join();
        ASSERT_TRUE(child);
        // Reaped within five seconds, or found still running.
        int raw = 0;
        pid_t reaped = 0;
        // Polls every 100 ms for up to 50 rounds, five seconds in all; the case without the flag
        // polls just once.
        for (int i = 0; i < 50 && reaped == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            reaped = waitpid(child->pid(), &raw, WNOHANG);
            if (!die_with_parent) break;
        }
        if (die_with_parent) {
            EXPECT_EQ(reaped, child->pid()) << "still running after its thread ended";
            if (reaped == child->pid()) {
                EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
            } else {
                child->kill();
                child->wait();
            }
        } else {
            EXPECT_EQ(reaped, 0) << "ended with its thread";
            child->kill();
            child->wait();
        }
    }
}

TEST(ChildProcess, AReapedProcessIsNotSignalledAgain) {
    auto child = shell::ChildProcess::spawn({"true", {}, {}, true});
    ASSERT_TRUE(child.ok());
    auto first = child->wait();
    ASSERT_TRUE(first && WIFEXITED(*first));
    // After a reap, kill returns false without sending a signal.
    EXPECT_FALSE(child->kill());  // its number may belong to another process by now
    // A second wait returns the status already reaped instead of waiting again.
    EXPECT_EQ(child->wait(), first);
}

TEST(ChildProcess, PathCandidates) {
    using V = std::vector<std::string>;
    // A name containing a slash is used as given; a bare name is joined to each PATH entry, an
    // empty entry counts as the current folder, so "/a::/b:" yields "./prog" twice, and no PATH at
    // all falls back to /bin then /usr/bin.
    EXPECT_EQ(shell::exec_candidates("/abs/prog", "/bin"), V{"/abs/prog"});
    EXPECT_EQ(shell::exec_candidates("rel/prog", "/bin"), V{"rel/prog"});
    EXPECT_EQ(shell::exec_candidates("prog", "/a:/b"), (V{"/a/prog", "/b/prog"}));
    EXPECT_EQ(shell::exec_candidates("prog", "/a::/b:"),
              (V{"/a/prog", "./prog", "/b/prog", "./prog"}));
    EXPECT_EQ(shell::exec_candidates("prog", nullptr), (V{"/bin/prog", "/usr/bin/prog"}));
}

}  // namespace
