// The Windows command line: C runtime splitting, CreateProcess's program candidates, quoting.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/processes.h"

namespace {

using platform::CommandLine::arguments;
using platform::CommandLine::programCandidates;
using platform::CommandLine::quote;
using platform::CommandLine::split;
using Args = std::vector<std::string>;

// A row holds a raw command line and the words split must return. The program name is the first of
// them, and a blank line gives an empty list, not one empty word.
struct SplitCase {
    const char* line;
    Args expected;
};

// The rows turn on how many backslashes stand before a quote: 2n give n backslashes and the quote
// opens or closes a quoted part, 2n+1 give n backslashes and a literal quote. So a\\\"b has three
// and becomes a\"b, while a\\\\"b c" has four and becomes a\\b c. A doubled quote inside a quoted
// part gives one quote and the part goes on, which is why a"b"" c d stays a single argument.
TEST(CommandLineSplit, FollowsTheCRuntimeRules) {
    const SplitCase cases[] = {
        // The classic table of the C runtime's documentation, after a program name.
        {R"(p.exe "a b c" d e)", {"p.exe", "a b c", "d", "e"}},
        {R"(p.exe "ab\"c" "\\" d)", {"p.exe", "ab\"c", "\\", "d"}},
        {R"(p.exe a\\\b d"e f"g h)", {"p.exe", R"(a\\\b)", "de fg", "h"}},
        {R"(p.exe a\\\"b c d)", {"p.exe", R"(a\"b)", "c", "d"}},
        {R"(p.exe a\\\\"b c" d e)", {"p.exe", R"(a\\b c)", "d", "e"}},
        {R"(p.exe a"b"" c d)", {"p.exe", R"(ab" c d)"}},
        // The program name: quotes dropped, backslashes plain, an unquoted blank ends it.
        {R"("C:\Program Files\x.exe" /i:in.txt)", {R"(C:\Program Files\x.exe)", "/i:in.txt"}},
        {R"(C:\Program Files\x.exe a b)", {R"(C:\Program)", R"(Files\x.exe)", "a", "b"}},
        {R"("C:\dir\"x.exe y)", {R"(C:\dir\x.exe)", "y"}},
        {R"(C:\VORN.EXE /i:MailstoreInput.txt)", {R"(C:\VORN.EXE)", "/i:MailstoreInput.txt"}},
        // Blanks, tabs and empty arguments.
        {"  p.exe\t a  \t b  ", {"p.exe", "a", "b"}},
        {R"(p.exe "" x)", {"p.exe", "", "x"}},
        {R"(p.exe dir\ "dir\\")", {"p.exe", "dir\\", "dir\\"}},
        {R"(p.exe "unterminated arg)", {"p.exe", "unterminated arg"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.line), c.expected) << c.line;
    }
}

TEST(CommandLineCandidates, QuotedPathIsTheOnlyCandidate) {
    EXPECT_EQ(programCandidates(R"("C:\Program Files\R\ExMerge.exe" -B -D)"),
              Args{R"(C:\Program Files\R\ExMerge.exe)"});
    // Leading blanks are skipped, and a path whose closing quote is absent runs to the end of the
    // line.
    EXPECT_EQ(programCandidates(R"(  "C:\x y.exe)"), Args{R"(C:\x y.exe)"});
}

TEST(CommandLineCandidates, UnquotedLineIsTriedAtEachBlankFromTheLeft) {
    // The order is part of the contract: resolveProgram takes the leftmost candidate that exists,
    // so the shortest prefix must come first and the whole line last.
    EXPECT_EQ(programCandidates(R"(C:\Program Files\sub dir\program name)"),
              (Args{R"(C:\Program)", R"(C:\Program Files\sub)", R"(C:\Program Files\sub dir\program)",
                    R"(C:\Program Files\sub dir\program name)"}));
    // A run of blanks is one place to cut, and trailing blanks are dropped, so there is no
    // candidate "notepad " and no second copy of the whole line. Blanks inside a longer candidate
    // stay as they were.
    EXPECT_EQ(programCandidates("notepad  a.txt  "), (Args{"notepad", "notepad  a.txt"}));
    EXPECT_EQ(programCandidates("regedit"), Args{"regedit"});
    EXPECT_TRUE(programCandidates("  ").empty());
}

TEST(CommandLineQuote, SplitGivesEveryArgumentBack) {
    const std::string samples[] = {"plain",         "",        "two words",           "tab\there",
                                   "quote\"inside", "\"",      "trailing\\",          "D:\\Backup Dir\\",
                                   "back\\\\\"mix", "a\\b\\c", "\\\\server\\share x", "x\"\"y"};
    for (const auto& s : samples) {
        // The sample must not stand first on the line, because split reads the first word by the
        // program name's rules, where backslashes are plain.
        auto parts = split("p.exe " + quote(s));
        // An assertion that stops the test, since parts[1] is read next.
        ASSERT_EQ(parts.size(), 2u) << s;
        EXPECT_EQ(parts[1], s);
    }
    EXPECT_EQ(quote("plain"), "plain");
    // The blank calls for quotes, and the final backslash is then doubled; a single one would turn
    // the closing quote into a literal quote.
    EXPECT_EQ(quote("D:\\Backup Dir\\"), "\"D:\\Backup Dir\\\\\"");
}

// The result is the raw rest of the line: blanks between the program name and the first argument
// go, while later blanks, trailing ones included, are kept.
TEST(CommandLineArguments, IsTheTextAfterTheProgramName) {
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {R"("C:\Program Files\Tarnwick\Ravenhold\Ravenhold.exe" /Silent)", "/Silent"},
        {R"(C:\VORN.EXE /i:MailstoreInput.txt)", "/i:MailstoreInput.txt"},
        {"Ravenhold.exe", ""},
        {"Ravenhold.exe \t OffLine  DirtyBackup ", "OffLine  DirtyBackup "},
        {R"("C:\a b\x.exe"/F)", ""}, // the program name runs on after its closing quote
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arguments(c.line), c.expected) << c.line;
    }
}

TEST(CommandLineCurrent, PrefersTheLineTheParentHandedOver) {
    char program[] = "/opt/x/prog";
    char a1[] = "a b";
    char a2[] = "c";
    // Laid out as main receives it, with a null pointer after the last argument that the count of
    // 3 leaves out.
    char* argv[] = {program, a1, a2, nullptr};

    ::setenv("RAVENHOLD_COMMAND_LINE", R"(C:\VORN.EXE /i:MailstoreInput.txt)", 1);
    EXPECT_EQ(platform::CommandLine::current(3, argv), R"(C:\VORN.EXE /i:MailstoreInput.txt)");

    ::unsetenv("RAVENHOLD_COMMAND_LINE");
    std::string rebuilt = platform::CommandLine::current(3, argv);
    auto parts = split(rebuilt);
    ASSERT_EQ(parts.size(), 3u) << rebuilt;
    EXPECT_EQ(parts[1], "a b");
    EXPECT_EQ(parts[2], "c");
    // Only the argument with a blank gains quotes when the line is rebuilt from argv.
    EXPECT_EQ(arguments(rebuilt), "\"a b\" c");
}

} // namespace
