// WritePrivateProfileString: what it creates, what it replaces, and that every other byte stays.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "platform/core/paths.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readHostFile;
using testing_support::TempMachine;
using testing_support::writeHostFile;

// Each test gets a fresh fixture, and with it its own temporary machine, so a file left by one
// test cannot change the result of another.
class ProfileWriterTest : public ::testing::Test {
protected:
    // Code page 1252 is the one the byte strings below are written in: \xE9 there is é, and \x80
    // is the euro sign.
    ProfileWriterTest()
        : config_(machine_.config()), paths_(config_, machine_.driveC()), codePage_(1252),
          writer_(platform::makeProfileWriter(paths_, codePage_)) {}

    // Gives the host's path of a file on drive C, so that a test can look past the writer:
    // host("x.ini") is the file the writer is given as C:\x.ini.
    fs::path host(const char* relative) const { return machine_.driveC() / relative; }

    // The order of these members is part of the setup. Members are built in the order they are
    // declared, and each one below is made from those above it: the configuration from the
    // machine, the paths from both, the writer from the paths and the code page.
    TempMachine machine_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    platform::CodePage codePage_;
    std::unique_ptr<platform::ProfileWriter> writer_;
};

// Both before and after hold the whole file, so the line ends, and a missing one on the last line,
// are part of what is compared.
struct EditCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST_F(ProfileWriterTest, EditsTheFileAndKeepsEveryOtherByte) {
    // Three rules are easy to miss here. Added lines end in CRLF, and a last line without an end
    // gets one first, or [B] would run on behind x=1. A new key goes after the last filled line of
    // its section, so z=3 stands before the blank line and not after it. A replaced value leaves
    // the rest of its line alone: asked for mergeaction, the writer turns "MergeAction = 1" into
    // "MergeAction = 0" and keeps the spelling, the spaces and the bare line feed further down.
    const EditCase cases[] = {
        {"new section at the end", "[A]\r\nx=1\r\n", "EXMERGE", "MergeAction", "0",
         "[A]\r\nx=1\r\n[EXMERGE]\r\nMergeAction=0\r\n"},
        {"new section after a last line without line end", "[A]\r\nx=1", "B", "k", "v",
         "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"new key after the last filled line of its section", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z",
         "3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
        {"new key in an empty last section without line end", "; head\n[A]", "a", "k", "v",
         "; head\n[A]\r\nk=v\r\n"},
        {"a header without its bracket heads no section", "[A\r\nk=1\r\n", "A", "k", "2",
         "[A\r\nk=1\r\n[A]\r\nk=2\r\n"},
        {"value replaced in place, names compared without case",
         "; comment\r\n[ExMerge] ; trailing\r\nMergeAction = 1\r\nother=2\nLast=x", "EXMERGE", "mergeaction",
         "0", "; comment\r\n[ExMerge] ; trailing\r\nMergeAction = 0\r\nother=2\nLast=x"},
        {"only the key of the named section", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n", "b", "K", "new",
         "[A]\r\nk=1\r\n[B]\r\nk=new\r\n"},
        {"first of duplicate keys, longer value", "[A]\r\nk=1\r\nk=2\r\n", "A", "k", "a longer value",
         "[A]\r\nk=a longer value\r\nk=2\r\n"},
        {"empty value written", "[A]\r\nListOfFolders=Inbox;Sent Items\r\n", "A", "ListOfFolders", "",
         "[A]\r\nListOfFolders=\r\n"},
        {"commented-out key is not the key", "[A]\r\n;k=old\r\n", "A", "k", "v", "[A]\r\n;k=old\r\nk=v\r\n"},
        {"indented section header", "  [A]\r\n  k = 1\r\n", "A", "k", "2", "  [A]\r\n  k = 2\r\n"},
    };
    for (const auto& c : cases) {
        // Each case puts its own text into the same file first, so the cases do not build on each
        // other.
        writeHostFile(host("exmerge.ini"), c.before);
        EXPECT_TRUE(writer_->writeString(c.section, c.key, c.value, R"(C:\exmerge.ini)")) << c.name;
        EXPECT_EQ(readHostFile(host("exmerge.ini")), c.after) << c.name;
    }
}

TEST_F(ProfileWriterTest, CreatesTheFileAndWritesKeysInOrder) {
    fs::create_directories(host("Program Files/Exchsrvr/bin"));
    const char* file = R"(c:\program files\exchsrvr\BIN\exmerge.ini)"; // existing folders in any case
    EXPECT_TRUE(writer_->writeString("EXMERGE", "MergeAction", "0", file));
    EXPECT_TRUE(writer_->writeString("EXMERGE", "SourceServerName", "SRV1", file));
    // The key exists by now, so its value changes where it stands: MergeAction stays ahead of
    // SourceServerName in the result.
    EXPECT_TRUE(writer_->writeString("EXMERGE", "MergeAction", "1", file));
    // Reading through the folder's own spelling shows that the file went into the existing folder,
    // not into a second one named BIN.
    EXPECT_EQ(readHostFile(host("Program Files/Exchsrvr/bin/exmerge.ini")),
              "[EXMERGE]\r\nMergeAction=1\r\nSourceServerName=SRV1\r\n");
}

TEST_F(ProfileWriterTest, TextIsInTheAnsiCodePage) {
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break the "e" of "es" would become part of \xE9.
    writeHostFile(host("x.ini"), "[Donn\xE9"
                                 "es]\r\nCl\xE9=1\r\n");
    // The arguments are UTF-8 while the file is in 1252, so É (C3 89) has to match the byte \xE9
    // of é: names are compared without case beyond ASCII too.
    EXPECT_TRUE(writer_->writeString("DONN\xC3\x89"
                                     "ES",
                                     "CL\xC3\x89", "Caf\xC3\xA9", R"(C:\x.ini)"));
    EXPECT_TRUE(writer_->writeString("Section \xC3\xA9t\xC3\xA9", "k", "\xE2\x82\xAC", R"(C:\x.ini)"));
    // The old header and key keep their lower-case é, since only the value was replaced. The euro
    // sign, three bytes in UTF-8, is the single byte \x80 here.
    EXPECT_EQ(readHostFile(host("x.ini")), "[Donn\xE9"
                                           "es]\r\nCl\xE9=Caf\xE9\r\n[Section \xE9t\xE9]\r\nk=\x80\r\n");
}

TEST_F(ProfileWriterTest, FailuresAnswerFalseAndChangeNothing) {
    writeHostFile(host("ro.ini"), "[A]\r\nk=1\r\n");
    // Root can open a file that has no write bits, so a failed open is not enough to refuse it:
    // the answer has to depend on the permission bits themselves.
    fs::permissions(host("ro.ini"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(writer_->writeString("A", "k", "2", R"(C:\ro.ini)")); // read-only, even for root
    EXPECT_EQ(readHostFile(host("ro.ini")), "[A]\r\nk=1\r\n");

    EXPECT_FALSE(writer_->writeString("A", "k", "2", R"(C:\NoSuchFolder\x.ini)"));
    // A missing folder is a failure, and it is not made on the way.
    EXPECT_FALSE(fs::exists(host("NoSuchFolder")));

    fs::create_directories(host("adir"));
    EXPECT_FALSE(writer_->writeString("A", "k", "2", R"(C:\adir)"));
    EXPECT_FALSE(writer_->writeString("A", "k", "2", R"(Q:\x.ini)"));    // drive not mapped
    EXPECT_FALSE(writer_->writeString("A", "k", "2", R"(C:\bad|name)")); // invalid name
    // Nothing but the read-only file was left behind (no temporary files).
    std::size_t files = 0;
    // The iterator does not go into subfolders and the folder adir is not a regular file, so
    // ro.ini alone makes up the count of one.
    for (const auto& e : fs::directory_iterator(machine_.driveC())) {
        files += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
}

// A text that would not stay on its line (a value with a line break would add a key of its own) is
// refused like any other failure, the file unchanged.
TEST_F(ProfileWriterTest, TextsThatLeaveTheirLineAreRefused) {
    const std::string before = "[EXMERGE]\r\nDataDirectoryName=D:\\old\r\n";
    // Each text would read back as something else if it were written. The first value would end
    // its line and add a LogFileName key, "Key=Other" would become the key Key, " [Key" would pass
    // for an indented section header and ";Key" for a comment.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"EXMERGE", "DataDirectoryName", "D:\\x\r\nLogFileName=C:\\other.log"},
        {"EXMERGE", "DataDirectoryName", "D:\\x\n"},
        {"EXMERGE", "Data\rDirectoryName", "D:\\x"},
        {"EXMERGE", "Key=Other", "D:\\x"},
        {"EXMERGE]\r\n[Other", "Key", "x"},
        {"EX]MERGE", "Key", "x"},
        {"EXMERGE", " [Key", "x"},
        {"EXMERGE", ";Key", "x"},
    };
    for (const auto& [section, key, value] : cases) {
        SCOPED_TRACE(std::string(section) + "/" + key + "/" + value);
        writeHostFile(host("exmerge.ini"), before);
        EXPECT_FALSE(writer_->writeString(section, key, value, R"(C:\exmerge.ini)"));
        EXPECT_EQ(readHostFile(host("exmerge.ini")), before);
    }
}

// A name with a character the code page lacks is written with its stand-in ("?"); writing it again
// finds the key so written instead of adding another.
TEST_F(ProfileWriterTest, ANameOutsideTheCodePageIsFoundAgain) {
    // The first key has a letter that 1252 lacks, the second a byte that is not valid UTF-8 at
    // all.
    for (const char* key : {"Schl\xC5\x82ssel", "bad \x9D byte"}) {
        SCOPED_TRACE(key);
        writeHostFile(host("names.ini"), "");
        ASSERT_TRUE(writer_->writeString("S\xC5\x82", key, "1", R"(C:\names.ini)"));
        const std::string once = readHostFile(host("names.ini"));
        ASSERT_TRUE(writer_->writeString("S\xC5\x82", key, "1", R"(C:\names.ini)"));
        // Comparing the whole file catches a second section as well as a second key, either of
        // which would appear if the name were looked up in a form other than the one written.
        EXPECT_EQ(readHostFile(host("names.ini")), once);
    }
}

TEST_F(ProfileWriterTest, ReplacingKeepsThePermissions) {
    writeHostFile(host("p.ini"), "[A]\r\nk=1\r\n");
    // The group's read bit is the one that tells: a file the writer makes anew is open to its
    // owner alone, so the bit survives only if the old file's permissions are carried over.
    fs::permissions(host("p.ini"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(writer_->writeString("A", "k", "2", R"(C:\p.ini)"));
    EXPECT_EQ(fs::status(host("p.ini")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ProfileWriterTest, BareFileNameIsInTheWindowsDirectory) {
    // The folder has to be there first, since the writer refuses a path whose folder is missing.
    fs::create_directories(host("WINDOWS"));
    EXPECT_TRUE(writer_->writeString("A", "k", "v", "win.ini"));
    EXPECT_EQ(readHostFile(host("WINDOWS/win.ini")), "[A]\r\nk=v\r\n");
}

} // namespace
