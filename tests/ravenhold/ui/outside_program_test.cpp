// Programs started for the person at a window: one that cannot be started, or that ends at once
// with an error, is named in a message box with the reason; one that opens says nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "ravenhold/common/external_program.h"
#include "ravenhold/ui/outside_program.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace ravenhold;
using namespace std::chrono_literals;
using testing_support::ScopedEnv;

// "viewer" is the stand-in that hands a target to the desktop's opener, as on a set-up machine.
class OutsideProgram : public ravenhold_test::ProgramFixture {
protected:
    OutsideProgram() : ProgramFixture("[programs]\nviewer = " RH_TOOLS_DIR "/open-windows-path\n") {}
    void SetUp() override { start(); }
};

TEST_F(OutsideProgram, FailureToOpenIsSaidInABoxNamingProgramAndReason) {
    const struct {
        const char* name;
        const char* program;
        const char* variable; // set for the case, nullptr: none
        const char* value;
        const char* reason; // nullptr: opened, no box
    } cases[] = {
        {"opens", "notepad", nullptr, nullptr, nullptr},
        {"still runs after the watch", "notepad", "RECORD_SLEEP_MS", "3000", nullptr},
        {"ends at once with an error", "notepad", "RECORD_EXIT_CODE", "4",
         "it ended at once with exit code 4"},
        {"no such program", "nosuchviewer", nullptr, nullptr,
         "it could not be started (error 53, File not found)"},
        {"the desktop's opener is missing", "viewer", "OPEN_WINDOWS_PATH_OPENER", "/nonexistent/xdg-open",
         "it ended at once with exit code 1"},
    };
    const std::string target = "https://tools.example/Applications/Kovra/PELX/PELX.html";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScopedEnv> env;
        if (c.variable != nullptr) {
            env.emplace(c.variable, c.value);
        }
        ui_.boxes.clear();
        const bool opened = ui::StartForUser(
            ui_, machine_->processes(), c.program, target, "Ravenhold",
            [&] {
                return StartProgram(machine_->processes(), std::string(c.program) + " " + target,
                                    platform::kNormalFocus);
            },
            500ms);
        EXPECT_EQ(opened, c.reason == nullptr);
        if (c.reason == nullptr) {
            EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front().text;
            continue;
        }
        ASSERT_EQ(ui_.boxes.size(), 1u);
        EXPECT_EQ(ui_.boxes[0].text, "The program " + std::string(c.program) + " could not open " + target +
                                         ": " + c.reason + ".");
        EXPECT_EQ(ui_.boxes[0].title, "Ravenhold");
        EXPECT_EQ(ui_.boxes[0].style, ui::vbOKOnly | ui::vbExclamation);
    }
}

} // namespace
