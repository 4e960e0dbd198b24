// The failover warning and the notices of an interactive start.

#include "ravenhold/startup/checks/notices.h"

#include "tests/ravenhold/startup/checks/checks_fixture.h"

namespace {

using namespace checks_test;

// Runs the failover warning and then the start-up notices, as one step, on hosts that differ in
// being a failover primary and in being used through a remote session. The message boxes are
// compared as a whole list, so their order and number count too. Whatever the case, neither call
// may end the program or write an event.
constexpr const char* kFailover =
    "Warning: the local system appears to be the primary in a failover pair.  It's best practice to backup "
    "the "
    "secondary server in a failover pair unless there's a problem with the secondary.  You can do a backup "
    "but "
    "be aware restores of this backup will require additional steps to complete properly.  See the help file "
    "for more details on this.";
constexpr const char* kRemote =
    "CAUTION!  You are running in a WTS session, please note that paths to the backup "
    "files should be entered in full UNC format - do not try to use mapped drive "
    "letters.";
constexpr const char* kTallyscope =
    "NOTE: Before doing a backup, be sure you run Tallyscope 3.0.20 or later on "
    "the system and take care of any reported errors.";

struct NoticeCase {
    const char* name;
    bool primary;
    bool remote;
    const char* arguments;
    // In the order shown; an empty list means that no box may appear.
    std::vector<std::string> boxes;
};

class Notices : public ChecksFixture, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(Notices, InformInteractiveStartsOnly) {
    const NoticeCase& c = GetParam();
    Host host = c.remote ? Host{}.remote() : Host{};
    makeMachine(c.primary ? host.primary() : host);
    start(c.arguments);
    // Both calls share one endsWith, so an end of the program in either would show as an exit
    // code.
    EXPECT_EQ(endsWith([&] {
                  ravenhold::FailoverWarning(*program_);
                  ravenhold::StartupNotices(*program_);
              }),
              std::nullopt);
    EXPECT_EQ(ui_.boxTexts(), c.boxes);
    EXPECT_TRUE(events().empty());
}

// The Tallyscope note comes last in each interactive case; /Silent drops all three boxes even on a
// remote primary.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Notices,
    ::testing::Values(NoticeCase{"local", false, false, "", {kTallyscope}},
                      NoticeCase{"remote", false, true, "", {kRemote, kTallyscope}},
                      NoticeCase{"primary_remote", true, true, "", {kFailover, kRemote, kTallyscope}},
                      NoticeCase{"primary_remote_silent", true, true, "/Silent", {}}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
