// The message store back end: BackEndType from the host's connector, and a Domino host's message
// option, directory component and refusal.

#include "ravenhold/startup/checks/message_store.h"

#include "tests/ravenhold/startup/checks/checks_fixture.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace checks_test;

// Runs the message store check while the host's connector and version vary, and follows what comes
// of it: the back end type, the message option, the start of the directory component's
// registration, and the refusal of an old Domino host. The connector picks the back end; among the
// Domino cases the version then decides between refusing, registering and doing neither. Process
// starts are recorded by a fault plan that holds no faults, put in place after the machine is made
// and before the check runs.
constexpr const char* kDominoRefusal =
    "This tool only works with Exchange 5.5 or Exchange 2000/2003 as the Kovra "
    "message store for versions prior to Kovra 4.0(4).";
// The path contains spaces, so the command line needs the quotes; they are gone from the argument
// the started program receives.
constexpr const char* kRegistration =
    "regsvr32 \"C:\\Program Files\\Tarnwick\\Ravenhold\\PelxDOMSvr.DLL\" /s";

struct BackEndCase {
    const char* name;
    // No value means that the host has no connector recorded, which is a case of its own.
    std::optional<std::string> connector;
    Version version;
    const char* arguments;
    std::int16_t backEnd;
    // Expected after the check, also in the cases where it ends the program.
    bool optionEnabled;
    bool registers;    // the Domino directory component
    const char* box;   // shown, or nullptr
    const char* event; // application event-log entry, or nullptr
    bool ends;
};

class MessageStoreBackEnd : public ChecksFixture, public ::testing::WithParamInterface<BackEndCase> {
protected:
    // Ends the recording before the fixture is destroyed, while the machine and the plan it was
    // built on still exist.
    void TearDown() override { faults_.reset(); }
    // Notes what the checks start, then starts it.
    const testing_support::FaultPlan& recordStarts() {
        // Needs machine_, so makeMachine must have run. The plan has no fail() entry: starts are
        // counted and still go through.
        faults_.emplace(*machine_, plan_, testing_support::ScopedFaults::Processes);
        return plan_;
    }
    // Declared before faults_, so that it is destroyed after the object that uses it.
    testing_support::FaultPlan plan_;
    std::optional<testing_support::ScopedFaults> faults_;
};

TEST_P(MessageStoreBackEnd, FollowsTheConnector) {
    const BackEndCase& c = GetParam();
    Host host = Host{}.withVersion(c.version);
    // Set directly because a case may carry no connector at all.
    host.connector = c.connector;
    makeMachine(host);
    const testing_support::FaultPlan& starts = recordStarts();
    start(c.arguments);
    // 7 is none of the expected types 0, 1 and 2, so a check that left the field untouched would
    // fail in each case.
    program_->BackEndType = 7; // every case sets it

    const auto ended = endsWith([&] { ravenhold::MessageStoreBackEnd(*program_); });

    EXPECT_EQ(ended, c.ends ? std::optional<int>(ravenhold::kExitRefused) : std::nullopt);
    EXPECT_EQ(program_->BackEndType, c.backEnd);
    EXPECT_EQ(window().chkIncludeMessages.enabled(), c.optionEnabled);
    EXPECT_EQ(ui_.boxTexts(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    EXPECT_EQ(withoutTimes(events()),
              c.event ? std::vector<Event>{programError(0, c.event)} : std::vector<Event>{});
    // The remaining expectations concern the registration, so a case without one ends here, once
    // it is shown that nothing was started.
    if (!c.registers) {
        EXPECT_EQ(starts.count("start"), 0u);
        return;
    }
    // Minimised, through the machine's program table, and not waited for.
    EXPECT_EQ(starts.calls("start"),
              (std::vector<testing_support::Call>{
                  {"start", kRegistration, std::to_string(platform::kMinimizedFocus)}}));
    const auto recorded = recordedPrograms(1);
    // Stops here if the program left no record, since recorded[0] would not exist.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].commandLine, kRegistration);
    EXPECT_EQ(recorded[0].argv,
              (std::vector<std::string>{"C:\\Program Files\\Tarnwick\\Ravenhold\\PelxDOMSvr.DLL", "/s"}));
    EXPECT_EQ(recorded[0].windowStyle, "2");
}

INSTANTIATE_TEST_SUITE_P(
    Connectors, MessageStoreBackEnd,
    ::testing::Values(
        BackEndCase{"missing", std::nullopt, {4, 0, 4, 291}, "", 0, true, false, nullptr, nullptr, false},
        BackEndCase{"other", "Kovra.Unknown.1", {4, 0, 4, 291}, "", 0, true, false, nullptr, nullptr, false},
        BackEndCase{"active_directory",
                    "TwIDCADSvr.TwIDCAD.1",
                    {4, 0, 4, 291},
                    "",
                    1,
                    true,
                    false,
                    nullptr,
                    nullptr,
                    false},
        BackEndCase{"active_directory_upper",
                    "TWIDCADSVR.TWIDCAD.1",
                    {5, 0, 1, 18},
                    "",
                    1,
                    true,
                    false,
                    nullptr,
                    nullptr,
                    false},
        BackEndCase{"domino_lower_4_0_3_69",
                    "twdsdomino.twidcdomino.1",
                    {4, 0, 3, 69},
                    "",
                    2,
                    false,
                    true,
                    nullptr,
                    nullptr,
                    false},
        BackEndCase{"domino_4_0_3_70",
                    "TWDsDomino.TwIDCDomino.1",
                    {4, 0, 3, 70},
                    "",
                    2,
                    false,
                    false,
                    nullptr,
                    nullptr,
                    false},
        BackEndCase{"domino_4_0_3_0",
                    "TWDsDomino.TwIDCDomino.1",
                    {4, 0, 3, 0},
                    "",
                    2,
                    false,
                    true,
                    nullptr,
                    nullptr,
                    false},
        BackEndCase{"domino_4_0_2_0",
                    "TWDsDomino.TwIDCDomino.1",
                    {4, 0, 2, 0},
                    "",
                    2,
                    true,
                    false,
                    kDominoRefusal,
                    nullptr,
                    true},
        // Unattended: the refusal goes to the application event log; nobody is asked.
        BackEndCase{"domino_4_0_2_0_silent",
                    "TWDsDomino.TwIDCDomino.1",
                    {4, 0, 2, 0},
                    "/Silent",
                    2,
                    true,
                    false,
                    nullptr,
                    kDominoRefusal,
                    true}),
    [](const auto& c) { return std::string(c.param.name); });

// The registration is started and left alone: a regsvr32 that cannot be started stops nothing.
TEST_F(ChecksFixture, ARegistrationThatCannotStartIsNotNoticed) {
    makeMachine(Host{}
                    .withVersion({4, 0, 3, 69})
                    .withConnector("TWDsDomino.TwIDCDomino.1")
                    .withRegsvr32("/nonexistent/regsvr32"));
    start("/Silent");
    // No exit code: the failed start neither ends the program nor throws out of the check.
    EXPECT_EQ(endsWith([&] { ravenhold::MessageStoreBackEnd(*program_); }), std::nullopt);
    EXPECT_EQ(program_->BackEndType, 2);
    // In a silent start a refusal is written to the event log, so an empty log shows that the
    // failure went unreported.
    EXPECT_TRUE(events().empty());
}

} // namespace
