// The host-running check with the switches "OffLine" and "DirtyBackup" in both modes.

#include "ravenhold/startup/checks/host_running.h"

#include "tests/ravenhold/startup/checks/checks_fixture.h"

namespace {

using namespace checks_test;

// Runs the host-running check alone while the recorded state and the command line vary, and looks
// at what it can leave behind: an ended program, a message box or an event-log entry. Each case
// sets up the machine, starts the program with its arguments, then runs the check inside endsWith,
// which gives the exit code, or nothing when the check simply returns.
constexpr const char* kNotRunningEvent = "Kovra is not up and running, backup aborted.";
constexpr const char* kMustBeRunning =
    "Kovra must be up and running properly for a backup to take place.  Please start Kovra and try again.";
constexpr const char* kDirtyBackup =
    "Doing a 'dirty backup' of local system.  NOTE - this is not supported "
    "without KSR supervision and can result in a non functioning system when "
    "restoring later.";

struct RunningCase {
    const char* name;
    const char* state;
    const char* arguments;
    const char* box; // shown, or nullptr
    bool event3;     // event 3 with message 78
    bool ends;
};

class HostRunningCheck : public ChecksFixture, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(HostRunningCheck, RefusesAStoppedHostUnlessTheCommandLineAllowsIt) {
    const RunningCase& c = GetParam();
    makeMachine(Host{}.withState(c.state));
    start(c.arguments);

    // An empty result means the check returned and start-up may go on.
    const auto ended = endsWith([&] { ravenhold::HostRunningCheck(*program_); });

    EXPECT_EQ(ended, c.ends ? std::optional<int>(ravenhold::kExitRefused) : std::nullopt);
    EXPECT_EQ(ui_.boxTexts(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    EXPECT_EQ(withoutTimes(events()),
              c.event3 ? std::vector<Event>{programError(3, kNotRunningEvent)} : std::vector<Event>{});
}

// With a stopped host, OffLine passes without a word in both modes, and "offline" works without
// the slash and in lower case. DirtyBackup passes only interactively, after its box; together with
// /Silent it still ends the program with event 3, just as /Silent alone does.
INSTANTIATE_TEST_SUITE_P(
    States, HostRunningCheck,
    ::testing::Values(RunningCase{"running", "running", "", nullptr, false, false},
                      RunningCase{"running_silent", "running", "/Silent", nullptr, false, false},
                      RunningCase{"silent_offline", "stopped", "/Silent /OffLine", nullptr, false, false},
                      RunningCase{"silent_dirty", "stopped", "/Silent /DirtyBackup", nullptr, true, true},
                      RunningCase{"silent", "stopped", "/Silent", nullptr, true, true},
                      RunningCase{"interactive_dirty", "stopped", "/DirtyBackup", kDirtyBackup, false, false},
                      RunningCase{"interactive_offline", "stopped", "offline", nullptr, false, false},
                      RunningCase{"interactive", "stopped", "", kMustBeRunning, false, true},
                      // No state recorded: no host server runs on this machine.
                      RunningCase{"not_recorded", "", "", kMustBeRunning, false, true}),
    [](const auto& c) { return std::string(c.param.name); });

// The state is read even when "OffLine" is given: an unreadable state is a failure of the step.
TEST_F(ChecksFixture, TheStateIsReadEvenOffLine) {
    // Neither running nor stopped, so reading it throws. A check that looked at OffLine first and
    // returned would not throw, and this test would fail.
    makeMachine(Host{}.withState("sleeping"));
    start("/OffLine");
    EXPECT_THROW(ravenhold::HostRunningCheck(*program_), platform::Error);
}

} // namespace
