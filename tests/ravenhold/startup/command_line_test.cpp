/*
 * Checks how a switch is recognised on the command line: its text may stand anywhere in the
 * arguments, in upper or lower case, with nothing needed around it. Each row pairs arguments with
 * a switch and the answer expected of CommandLineHas.
 */
#include <gtest/gtest.h>

#include "ravenhold/startup/command_line.h"

namespace {

using ravenhold::CommandLineHas;

struct SwitchCase {
    const char* arguments;
    std::string_view switchText;
    bool present;
};

class SwitchRules : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchRules, FoundByCaseInsensitiveSubstringSearch) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(CommandLineHas(c.arguments, c.switchText), c.present) << c.arguments << " / " << c.switchText;
}

// "/Silent/SkipVerCheck" shows that switches need no space between them, and "xDIRTYBACKUPx" that
// letters on both sides do no harm. "/Silen t" fails because the text must be unbroken. "-SILENT"
// matches since that switch's text has no slash.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchRules,
    ::testing::Values(SwitchCase{"/Silent", ravenhold::kSwitchSilent, true},
                      SwitchCase{"/silent", ravenhold::kSwitchSilent, true},
                      SwitchCase{"-SILENT", ravenhold::kSwitchSilent, true},
                      // Any text holding the letters selects silent mode, even a folder name.
                      SwitchCase{"C:\\Jobs\\NightlySilentBackup", ravenhold::kSwitchSilent, true},
                      SwitchCase{"", ravenhold::kSwitchSilent, false},
                      SwitchCase{"/Silen t", ravenhold::kSwitchSilent, false},
                      // The slash belongs to the switch.
                      SwitchCase{"SkipVerCheck", ravenhold::kSwitchSkipVerCheck, false},
                      SwitchCase{"/skipvercheck", ravenhold::kSwitchSkipVerCheck, true},
                      SwitchCase{"/Silent/SkipVerCheck", ravenhold::kSwitchSkipVerCheck, true},
                      SwitchCase{"/Silent /offline", ravenhold::kSwitchOffLine, true},
                      SwitchCase{"xDIRTYBACKUPx", ravenhold::kSwitchDirtyBackup, true},
                      SwitchCase{"/SKIPVORN", ravenhold::kSwitchSkipVorn, true}));

} // namespace
