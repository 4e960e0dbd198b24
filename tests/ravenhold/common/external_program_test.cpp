/*
 * Checks that starting a missing program raises an error, and that a started one can be waited for
 * once, after which its process id is no longer accepted.
 */
#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "ravenhold/common/external_program.h"
#include "tests/ravenhold/program_fixture.h"

namespace {

using namespace ravenhold;

class ExternalProgram : public ravenhold_test::ProgramFixture {};

TEST_F(ExternalProgram, MissingProgramRaises53AndNothingIsWaitedFor) {
    try {
        StartProgram(machine_->processes(), "C:\\Nowhere\\missing.exe /x", platform::kNormalFocus);
        FAIL() << "started";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 53);
        EXPECT_EQ(e.description(), "File not found");
    }
}

TEST_F(ExternalProgram, WaitEndsWithTheProgramAndFailsForOneThatHasGone) {
    const std::uint32_t pid =
        StartProgram(machine_->processes(), "notepad C:\\x.txt", platform::kNormalFocus);
    EXPECT_TRUE(WaitForProgramExit(machine_->processes(), pid, -1));
    // The process has ended and been waited for: it can no longer be opened.
    EXPECT_FALSE(WaitForProgramExit(machine_->processes(), pid, -1));
    EXPECT_FALSE(WaitForProgramExit(machine_->processes(), 999999, -1));
    ASSERT_EQ(recordedPrograms().size(), 1u);
    // The record is JSON, which doubles backslashes, and the C++ literal doubles them again: four
    // here stand for the single one in C:\x.txt.
    EXPECT_NE(recordedPrograms()[0].find("\"commandLine\":\"notepad C:\\\\x.txt\""), std::string::npos);
}

} // namespace
