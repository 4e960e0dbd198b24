// Host version qualification: major versions 3 (from 3.1 on) to 8 pass; the others are refused
// with the texts of each mode.

#include "ravenhold/startup/checks/version_qualification.h"

#include "tests/ravenhold/startup/checks/checks_fixture.h"

namespace {

using namespace checks_test;

// Versions 2.4 and 0.0 get this text interactively. 3.0 gets the next one, so the two tell a wrong
// major version from a wrong minor one.
constexpr const char* kBelow3 = "This utility only works with Kovra 3.0(1) and later.  Exiting...";
constexpr const char* kBelow31 = "This tool only runs on Kovra 3.1(1) or later.  Exiting";
constexpr const char* kAbove8 =
    "Local version of Kovra greater than 8.0(1) detected.  This version of Kovra is "
    "only qualified to run on versions up to 8.0(1).";
// Silent refusals make no such distinction: 2.4 and 3.0 both log this one text.
constexpr const char* kSilentBelow = "Disaster Recovery Backup Error: Version detected is less than 3.1(1).  "
                                     "Exiting backup.";
constexpr const char* kSilentAbove = "Disaster Recovery Backup Error: Version detected is greater than 4.x.  "
                                     "Exiting backup.";

struct VersionCase {
    // Becomes the last part of the test's name, so it must be unique and hold nothing but letters,
    // digits and underscores.
    const char* name;
    Version version;
    const char* arguments;
    // An interactive refusal fills box, a silent one event. A row with both null must pass.
    const char* box;   // shown, or nullptr
    const char* event; // application event-log entry, or nullptr
};

class VersionQualification : public ChecksFixture, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionQualification, PassesOrRefusesWithTheTextOfTheMode) {
    const VersionCase& c = GetParam();
    makeMachine(Host{}.withVersion(c.version));
    start(c.arguments);
    // Derived from the two texts, so a row cannot expect a refusal without also naming the message
    // that goes with it.
    const bool refused = c.box != nullptr || c.event != nullptr;

    // Gives the exit code if the check ends the program, or nullopt if it simply returns, which is
    // how a qualified host shows itself.
    const auto ended = endsWith([&] { ravenhold::HostVersionQualification(*program_); });

    EXPECT_EQ(ended, refused ? std::optional<int>(ravenhold::kExitRefused) : std::nullopt);
    EXPECT_EQ(ui_.boxTexts(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    // A passing or silent case has an empty box list, so there is no first box to look at.
    if (c.box) {
        EXPECT_EQ(ui_.boxes[0].title, "Ravenhold");
        EXPECT_EQ(ui_.boxes[0].style, ravenhold::ui::vbOKOnly);
    }
    // The whole log is compared, without its times, which differ from run to run. A passing host
    // must therefore leave no entry, and an interactive refusal must not log one either.
    EXPECT_EQ(withoutTimes(events()),
              c.event ? std::vector<Event>{programError(0, c.event)} : std::vector<Event>{});
}

// 3.0 in silent mode: refused as in an interactive start, with the text that says why (see
// version_qualification.h).
INSTANTIATE_TEST_SUITE_P(
    Hosts, VersionQualification,
    ::testing::Values(VersionCase{"v3_0_interactive", {3, 0, 5, 10}, "", kBelow31, nullptr},
                      VersionCase{"v3_0_silent", {3, 0, 5, 10}, "/Silent", nullptr, kSilentBelow},
                      VersionCase{"v3_1_interactive", {3, 1, 0, 0}, "", nullptr, nullptr},
                      VersionCase{"v3_1_silent", {3, 1, 0, 0}, "/Silent", nullptr, nullptr},
                      VersionCase{"v8_9_interactive", {8, 9, 9, 9}, "", nullptr, nullptr},
                      VersionCase{"v8_9_silent", {8, 9, 9, 9}, "/Silent", nullptr, nullptr},
                      VersionCase{"v9_0_interactive", {9, 0, 0, 0}, "", kAbove8, nullptr},
                      VersionCase{"v9_0_silent", {9, 0, 0, 0}, "/Silent", nullptr, kSilentAbove},
                      VersionCase{"v2_4_interactive", {2, 4, 0, 0}, "", kBelow3, nullptr},
                      VersionCase{"v2_4_silent", {2, 4, 0, 0}, "/Silent", nullptr, kSilentBelow},
                      // 0.0(0.0): what a machine without the version values reads.
                      VersionCase{"v0_0_interactive", {0, 0, 0, 0}, "", kBelow3, nullptr}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
