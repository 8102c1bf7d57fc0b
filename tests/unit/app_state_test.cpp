/*
 * Exercises AppState's registry of windows. Each window is recorded with an optional owned
 * ChildProcess and a port. Releasing an owner hands its process to another window on the same
 * port, or kills it when no window is left on that port. Discarding kills the window's own process
 * without handing it over. The tests use real `sleep` and `true` children, probe them with
 * kill(pid, 0), and read the INFO lines collected by LogCapture.
 */
#include "korvi/app_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "log_capture.hpp"

namespace {

using korvi::AppState;
using korvi::testing::LogCapture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A thousand-second sleep outlives any test, so only the registry can end it; a failed spawn
// throws, and the test errors out instead of moving an empty value.
shell::ChildProcess start_sleeper() {
    auto child = shell::ChildProcess::spawn({"sleep", {"1000"}, {}, true});
    if (!child) throw std::runtime_error(child.error());
    return std::move(child.value());
}

// Running, or at least not yet reaped.
bool exists(pid_t pid) {
    // Signal 0 sends nothing and only checks the pid. ESRCH means the process is gone and reaped,
    // a zombie still answers 0, and any other error, such as EPERM, counts as existing.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST(Registry, ReleasingUnknownOrSharingEntriesChangesNothingAndLogsNothing) {
    LogCapture log;
    AppState state;
    auto owner = start_sleeper();
    const pid_t pid = owner.pid();
    // "main" owns the process and "korvi-2" only shares its port, so releasing "korvi-2" must
    // neither kill nor log anything.
    state.record("main", std::move(owner), 13042);
    state.record("korvi-2", std::nullopt, 13042);

    state.release("never-recorded");
    state.release("korvi-2");
    // A second release finds no entry and does nothing.
    state.release("korvi-2");  // twice

    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(exists(pid));
    EXPECT_EQ(state.port_of("main"), 13042);
    // A released entry has no port any more, while the owner's entry is untouched.
    EXPECT_EQ(state.port_of("korvi-2"), std::nullopt);
    // No window is left on port 13042, so this release kills the sleeper.
    state.release("main");
    EXPECT_FALSE(exists(pid));
}

TEST(Registry, ServerIsHandedAlongTheSharingWindowsAndKilledWithTheLast) {
    LogCapture log;
    AppState state;
    auto owner = start_sleeper();
    const pid_t pid = owner.pid();
    state.record("A", std::move(owner), 13042);
    state.record("B", std::nullopt, 13042);
    state.record("C", std::nullopt, 13042);
    // ports_in_use gives one value per window, so a shared port appears once for each sharer.
    EXPECT_THAT(state.ports_in_use(), UnorderedElementsAre(13042, 13042, 13042));

    state.release("A");
    EXPECT_THAT(
        log.text(),
        HasSubstr("[korvi_desktop][INFO] Transferring server on port 13042 from window A\n"));
    EXPECT_TRUE(exists(pid));
    // Whichever of B and C took it hands it to the other, which kills it.
    const bool b_owns = state.with_registry(
        [](const AppState::Registry& r) { return r.at("B").process.has_value(); });
    const std::string heir = b_owns ? "B" : "C", last = b_owns ? "C" : "B";
    state.release(heir);
    EXPECT_THAT(log.text(),
                HasSubstr("Transferring server on port 13042 from window " + heir + "\n"));
    EXPECT_TRUE(exists(pid));
    state.release(last);
    EXPECT_THAT(
        log.text(),
        HasSubstr("[korvi_desktop][INFO] Killing server on port 13042 for window " + last + "\n"));
    // Since a zombie would still answer kill(pid, 0), a false result shows the child was also
    // waited for.
    EXPECT_FALSE(exists(pid));  // killed and reaped: not even a zombie is left
    EXPECT_TRUE(state.ports_in_use().empty());
}

TEST(Registry, OwnersOnDifferentPortsAreIndependent) {
    LogCapture log;
    AppState state;
    auto first = start_sleeper(), second = start_sleeper();
    const pid_t first_pid = first.pid(), second_pid = second.pid();
    state.record("main", std::move(first), 13042);
    state.record("korvi-1", std::move(second), 13043);
    state.release("main");
    EXPECT_FALSE(exists(first_pid));
    EXPECT_TRUE(exists(second_pid));
    // Separate ports share nothing, so each owner is killed on its own release and no transfer is
    // logged.
    EXPECT_THAT(log.text(), Not(HasSubstr("Transferring")));
    state.release("korvi-1");
    EXPECT_FALSE(exists(second_pid));
}

TEST(Registry, RecordingOverALiveEntryLeavesTheOldProcessRunningUntracked) {
    LogCapture log;
    AppState state;
    auto old_server = start_sleeper(), new_server = start_sleeper();
    const pid_t old_pid = old_server.pid(), new_pid = new_server.pid();
    state.record("main", std::move(old_server), 13042);
    // Recording under an existing name replaces the entry, so the registry forgets the first
    // sleeper without stopping it.
    state.record("main", std::move(new_server), 13043);
    EXPECT_EQ(state.port_of("main"), 13043);
    state.release("main");
    EXPECT_FALSE(exists(new_pid));
    EXPECT_TRUE(exists(old_pid));
    EXPECT_THAT(log.text(), HasSubstr("Killing server on port 13043 for window main"));
    ::kill(old_pid, SIGKILL);
    // The test kills and reaps the untracked sleeper itself so it does not outlive the test run.
    int status;
    waitpid(old_pid, &status, 0);
}

TEST(Registry, AServerThatAlreadyDiedIsReapedQuietly) {
    LogCapture log;
    AppState state;
    // `true` exits at once, and the 200 ms pause below lets it die before the release, which still
    // logs the kill and reaps it without error.
    auto child = shell::ChildProcess::spawn({"true", {}, {}, true});
    ASSERT_TRUE(child.ok());
    const pid_t pid = child->pid();
    state.record("main", std::move(child.value()), 13042);
    usleep(200'000);
    state.release("main");
    EXPECT_FALSE(exists(pid));
    EXPECT_THAT(log.text(), HasSubstr("Killing server on port 13042 for window main"));
}

}  // namespace

namespace {

TEST(Registry, DiscardingAnEntryStopsItsOwnServerAndHandsNothingOver) {
    LogCapture log;
    AppState state;
    auto owner = start_sleeper();
    const pid_t pid = owner.pid();
    state.record("korvi-1", std::move(owner), 13043);
    state.record("korvi-2", std::nullopt, 13043);  // would inherit it on release
    state.record("korvi-3", std::nullopt, 13042);

    state.discard("korvi-3");
    EXPECT_EQ(log.text(), "");
    // Discarding the owner kills its process even though "korvi-2" shares the port, and "korvi-2"
    // stays recorded on 13043 without it.
    state.discard("korvi-1");
    EXPECT_FALSE(exists(pid));
    EXPECT_THAT(log.text(), HasSubstr("Killing server on port 13043 for window korvi-1"));
    EXPECT_THAT(log.text(), Not(HasSubstr("Transferring")));
    EXPECT_THAT(state.ports_in_use(), UnorderedElementsAre(13043));
    // Discarding an unknown name is a no-op.
    state.discard("never-recorded");
}

}  // namespace
