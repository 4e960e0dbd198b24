// The command line: switches by their first letter, the input and output names without their first
// two characters, "/F" anywhere, and the trace entries written for each switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MailStoreRights/Vorn/Vorn.h"
#include "tests/vorn/vorn_fixture.h"

namespace {

using vorn_test::EntryText;
using vorn_test::VornMachine;

struct Case {
    const char* commandLine;
    const char* input;
    const char* output;
    bool force;
    std::vector<std::string> entries;
};

TEST(VornCommandLine, SwitchTable) {
    const Case cases[] = {
        {"C:\\VORN.EXE /i:MailstoreInput.txt",
         "MailstoreInput.txt",
         "Vorn.out",
         false,
         {"Setting input file to MailstoreInput.txt"}},
        {"C:\\VORN.EXE /iMailstoreInput.txt",
         "ailstoreInput.txt",
         "Vorn.out",
         false,
         {"Setting input file to ailstoreInput.txt"}},
        {"C:\\VORN.EXE -I:in.txt /O:out.txt",
         "in.txt",
         "out.txt",
         false,
         {"Setting input file to in.txt", "Setting output file to out.txt"}},
        {"C:\\VORN.EXE /i:in.txt /o:",
         "in.txt",
         "",
         false,
         {"Setting input file to in.txt", "Setting output file to "}},
        {"C:\\VORN.EXE /i:a.txt /F",
         "a.txt",
         "Vorn.out",
         true,
         {"Setting input file to a.txt", "/F parameter forcing Vorn to FIX rights"}},
        {"C:\\VORN.EXE -force /i:a.txt",
         "a.txt",
         "Vorn.out",
         true,
         {"/F parameter forcing Vorn to FIX rights", "Setting input file to a.txt"}},
        {"C:\\VORN.EXE /f", "", "Vorn.out", true, {"/F parameter forcing Vorn to FIX rights"}},
        // A later switch of a kind overrides an earlier one; other arguments are ignored.
        {"C:\\VORN.EXE /i:first /i:second F i:x /x:y /",
         "second",
         "Vorn.out",
         false,
         {"Setting input file to first", "Setting input file to second"}},
        // Quoted parts stay one argument.
        {"C:\\VORN.EXE \"/i:C:\\My Stores\\in.txt\"",
         "C:\\My Stores\\in.txt",
         "Vorn.out",
         false,
         {"Setting input file to C:\\My Stores\\in.txt"}},
        {"C:\\VORN.EXE /i", "", "Vorn.out", false, {"Setting input file to "}},
        {"C:\\VORN.EXE", "", "Vorn.out", false, {}},
    };
    for (const Case& c : cases) {
        VornMachine m;
        m.openTrace();
        vorn::CVornCommandLineInfo info;
        vorn::ParseVornCommandLine(c.commandLine, info);
        EXPECT_EQ(info.inputFile, c.input) << c.commandLine;
        EXPECT_EQ(info.outputFile, c.output) << c.commandLine;
        EXPECT_EQ(info.force, c.force) << c.commandLine;
        std::vector<std::string> entries;
        for (const std::string& line : m.traceLines()) {
            entries.push_back(EntryText(line));
            EXPECT_NE(line.find("MailStoreRights\\Vorn\\Vorn.cpp:line("), std::string::npos) << line;
        }
        EXPECT_EQ(entries, c.entries) << c.commandLine;
    }
}

} // namespace
