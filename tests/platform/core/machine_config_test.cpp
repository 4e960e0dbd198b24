/*
 * Checks how a machine folder's ini text becomes a MachineConfig. TempMachine takes the text and
 * its config() gives the parsed result, while load is called directly on a folder. The tests cover
 * defaults, the form in which keys and values are stored, comments, and the MachineError messages
 * for bad input.
 */
#include <gtest/gtest.h>

#include "platform/core/machine_config.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using testing_support::TempDir;
using testing_support::TempMachine;

TEST(MachineConfig, EmptyIniGivesDefaults) {
    TempDir dir;
    auto c = MachineConfig::load(dir.path());
    EXPECT_EQ(c.drives.at('C'), dir.path() / "drive_c");
    // Z is the host's root, so a host path outside the other drives still has a Windows name.
    EXPECT_EQ(c.drives.at('Z'), "/");
    EXPECT_EQ(c.ansiCodePage, 1252);
    EXPECT_EQ(c.shortDatePattern, "M/d/yyyy");
    EXPECT_EQ(c.longTimePattern, "h:mm:ss tt");
    EXPECT_EQ(c.domain, "WORKGROUP");
    EXPECT_FALSE(c.fixedClock.has_value());
    EXPECT_TRUE(c.programs.empty()); // the stand-ins beside the program serve every bare name
}

// Keys are stored in one form whatever their spelling: "d:" becomes D, the share name turns to
// lower case and regedit.exe loses its extension. Relative folders are taken from the machine's
// folder; absolute ones stay as they are.
TEST(MachineConfig, ReadsEverySection) {
    TempMachine m("[drives]\nC=drive_c\nd:=/srv/backup\n"
                  "[shares]\n\\\\SRV\\Backup=shares/backup\n"
                  "[programs]\nregedit.exe=/opt/regedit\n"
                  "[system]\nansi_code_page=1250\ncomputer_name=KOVRA1\ndomain=CORP\nuser_name=svc\n"
                  "remote_session=yes\nuser_default_language=1031\n"
                  "[clock]\nfixed = 2008-03-15 14:05:09\n");
    auto c = m.config();
    EXPECT_EQ(c.drives.at('D'), "/srv/backup");
    EXPECT_EQ(c.shares.at("\\\\srv\\backup"), m.dir() / "shares/backup");
    EXPECT_EQ(c.programs.at("regedit"), "/opt/regedit");
    EXPECT_EQ(c.ansiCodePage, 1250);
    EXPECT_EQ(c.computerName, "KOVRA1");
    EXPECT_EQ(c.domain, "CORP");
    EXPECT_EQ(c.userName, "svc");
    EXPECT_TRUE(c.remoteSession);
    EXPECT_EQ(c.userDefaultLanguage, 1031);
    ASSERT_TRUE(c.fixedClock.has_value());
    EXPECT_EQ(*c.fixedClock, (LocalDateTime{2008, 3, 15, 14, 5, 9}));
}

// The semicolon in A;B belongs to the value, while one after blanks starts a comment. Quotes
// around a value are removed.
TEST(MachineConfig, CommentsAfterValues) {
    TempMachine m("[system]   ; the machine itself\ndomain = CORP   ; the NT domain\ncomputer_name=A;B\n"
                  "[clock]# the clock\nfixed = \"2008-12-03 15:45:07\" ; stands still\n");
    auto c = m.config();
    EXPECT_EQ(c.domain, "CORP");
    EXPECT_EQ(c.computerName, "A;B");
    EXPECT_EQ(*c.fixedClock, (LocalDateTime{2008, 12, 3, 15, 45, 7}));
}

// Each expected text is only a part of the message. Broken lines are named by file and line,
// counted from 1, so the bad second line gives machine.ini:2; bad values are named by their key or
// the reason.
TEST(MachineConfig, ErrorsNameTheFile) {
    struct Case {
        const char* ini;
        const char* expected;
    };
    const Case cases[] = {
        {"[system]\nthis line is wrong\n", "machine.ini:2"}, {"[system\n", "machine.ini:1"},
        {"[clock]\nfixed=yesterday\n", "[clock] fixed"},     {"[drives]\nCC=x\n", "not a drive letter"},
        {"[system]\nansi_code_page=abc\n", "not a number"},  {"[system] x\n", "machine.ini:1"},
    };
    for (const auto& c : cases) {
        TempMachine m(c.ini);
        try {
            m.config();
            ADD_FAILURE() << "no error for " << c.ini;
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
}

TEST(MachineConfig, MissingDirectoryIsAClearError) {
    TempDir dir;
    try {
        MachineConfig::load(dir / "nowhere");
        FAIL();
    } catch (const MachineError& e) {
        // The message must hold the full path that was asked for, not just its last part.
        EXPECT_NE(std::string(e.what()).find((dir / "nowhere").string()), std::string::npos);
    }
}
