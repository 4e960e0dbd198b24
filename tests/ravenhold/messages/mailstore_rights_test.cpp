// The rights pre-check: the stores listed for the rights tool, the tool run in the root of drive
// C, and its records read back. The tool is a stand-in here that records how it was started and
// answers the records a test lays out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ravenhold/localisation/localisation.h"
#include "ravenhold/log/backup_log.h"
#include "ravenhold/messages/mailstore_rights.h"
#include "tests/ravenhold/messages/messages_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_machine.h"

namespace messages_test {
namespace {

namespace fs = std::filesystem;
using testing_support::readHostFile;
using testing_support::writeHostFile;

const std::string kStore1 =
    "CN=Mailbox Store (SRV1),CN=First Storage Group,CN=InformationStore,CN=SRV1,DC=corp";
const std::string kStore2 =
    "CN=Mailbox Store (SRV2),CN=First Storage Group,CN=InformationStore,CN=SRV2,DC=corp";
const std::string kGuid1 = "8F2C6D14-3A5B-4E7C-9D21-6B0F1E2A3C45";
const std::string kGuid2 = "D31B7A09-6C4E-4F25-A8B7-0E9D2C4F6A13";

class RightsTest : public MessagesFixture {
protected:
    RightsTest() {
        // The tool beside the program; it answers with `answer` when that file exists.
        writeHostFile(programFile("vorn.exe"),
                      "#!/bin/sh\n"
                      "printf '%s|%s|%s\\n' \"$RAVENHOLD_COMMAND_LINE\" \"$RAVENHOLD_CURRENT_DIRECTORY\" "
                      "\"$(pwd)\" > '" +
                          (temp_.dir() / "vorn-started.txt").string() +
                          "'\n"
                          "cp MailStoreInput.txt '" +
                          (temp_.dir() / "vorn-input.txt").string() +
                          "'\n"
                          "if [ -f '" +
                          answer().string() + "' ]; then cp '" + answer().string() + "' VORN.OUT; fi\n");
        chmod(programFile("vorn.exe").c_str(), 0755);
    }
    fs::path answer() const { return temp_.dir() / "vorn-answer.txt"; }
    void answerWith(const std::string& records) { writeHostFile(answer(), records); }
    void twoStores() {
        hostDatabase(
            {{"jsmith", "{01}", "x", 1, "{S1}"},
             {"mjones", "{02}", "x", 1, "{S1}"},
             {"abrown", "{03}", "x", 1, "{S2}"}},
            {{"{S1}", kGuid1, kStore1}, {"{S2}", kGuid2, kStore2}, {"{S3}", "unused", "CN=No subscribers"}});
    }
    bool check() { return ravenhold::bAccountHasMailstoreRights(*program_); }
    std::string input() const { return readHostFile(temp_.dir() / "vorn-input.txt"); }
    std::string started() const { return readHostFile(temp_.dir() / "vorn-started.txt"); }
    bool toolLeftOnC() const { return fs::exists(temp_.driveC() / "vorn.exe"); }
};

TEST_F(RightsTest, TwoStoresWithRights) {
    twoStores();
    answerWith("\"" + kStore1 + "\",\"1\"\r\n\"" + kStore2 + "\",\"1\"\r\n\"\",\"0\"\r\n");
    startWithLog();
    EXPECT_TRUE(check());
    EXPECT_EQ(input(), kStore1 + "\r\n" + kStore2 + "\r\n\r\n");
    EXPECT_EQ(started(), "C:\\VORN.EXE /i:MailstoreInput.txt|C:\\|" + temp_.driveC().string() + "\n");
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(toolLeftOnC());
    EXPECT_EQ(machine_->paths().currentDrive(), 'C');
}

TEST_F(RightsTest, StoreWithoutRightsIsNamedAndFails) {
    twoStores();
    answerWith("\"" + kStore1 + "\",\"1\"\r\n\"" + kStore2 + "\",\"0\"\r\n\"\",\"0\"\r\n");
    startWithLog();
    EXPECT_FALSE(check());
    ASSERT_EQ(ui_.boxes.size(), 2u);
    EXPECT_EQ(ui_.boxes[0].text,
              program_->localisation().mymyLoadString(101) + "\r\n\r\n\"" + kStore2 + "\"\r\n\r\n");
    EXPECT_EQ(ui_.boxes[1].text, program_->localisation().mymyLoadString(102));
    EXPECT_FALSE(toolLeftOnC());
}

// Silent runs say it in the backup log instead.
TEST_F(RightsTest, SilentRunLogsTheStoresWithoutRights) {
    twoStores();
    answerWith("\"" + kStore1 + "\",\"0\"\r\n\"" + kStore2 + "\",\"0\"\r\n\"\",\"0\"\r\n");
    startWithLog(true);
    EXPECT_FALSE(check());
    EXPECT_TRUE(ui_.boxes.empty());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "(error) The account Pelx is running under does not have 'Send as' and 'Recieve as' rights "
              "on one or more message stores that Kovra subscribers are associated with.  The following "
              "mailstores failed the check against this account: \r\n\r\n\"" +
                  kStore1 + "\"\r\n\r\n\"" + kStore2 + "\"\r\n\r\n");
    EXPECT_EQ(lines[1].substr(0, 52), "    Backup of the message store will fail with this ");
}

// A silent run that fails the check has its message backup dropped before its log is open, with
// nobody to read a box: the reason is one error event, and error lines that the run's log takes
// once it opens, where they count.
struct SilentDropCase {
    const char* name;
    const char* answer;    // the tool's records; nullptr: it writes no result file
    bool unreadableResult; // reading C:\VORN.OUT fails
    std::vector<std::string> lines;
};

class SilentDrop : public RightsTest, public ::testing::WithParamInterface<SilentDropCase> {};

TEST_P(SilentDrop, IsAnErrorEventAndErrorLinesOfTheRunsLog) {
    const SilentDropCase& c = GetParam();
    twoStores();
    if (c.answer != nullptr) {
        answerWith(c.answer);
    }
    start("/Silent");
    program_->SilentMode = true;
    window().txtTargetPath.setText(kTarget);
    testing_support::FaultPlan plan;
    plan.fail({.operation = "open", .path = "*VORN.OUT", .number = platform::kDeviceIOError});
    std::optional<testing_support::ScopedFaults> faults;
    if (c.unreadableResult) {
        faults.emplace(*machine_, plan, testing_support::ScopedFaults::Files);
    }
    EXPECT_FALSE(check());
    faults.reset();

    EXPECT_TRUE(ui_.boxes.empty());
    std::string joined;
    std::string logged;
    for (const std::string& line : c.lines) {
        joined += (joined.empty() ? "" : "\r\n") + line;
        logged += "12/3/2008 3:45:07 PM: " + line + "\r\n";
    }
    const auto entries = events();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::EventType::Error);
    EXPECT_EQ(entries[0].strings, std::vector<std::string>{joined});

    ravenhold::BackupLog& log = program_->log();
    log.StartLog(log.GenerateNewLogFileName());
    log.WriteHeldLines();
    log.CloseLog();
    const std::string text = readHostFile(target("logs/Ravenhold_Log_081203_15_45_07.TXT"));
    EXPECT_TRUE(text.ends_with("=\r\n\r\n" + logged)) << text;
    EXPECT_EQ(log.LogErrorCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SilentDrop,
    ::testing::Values(
        SilentDropCase{
            "stores_without_rights",
            "\"CN=Mailbox Store (SRV1),CN=First Storage Group,CN=InformationStore,CN=SRV1,DC=corp\","
            "\"0\"\r\n\"\",\"0\"\r\n",
            false,
            {"(error) The account Pelx is running under does not have 'Send as' and 'Recieve as' "
             "rights on one or more message stores that Kovra subscribers are associated with.  The "
             "following mailstores failed the check against this account: \r\n\r\n\"CN=Mailbox "
             "Store (SRV1),CN=First Storage Group,CN=InformationStore,CN=SRV1,DC=corp\"\r\n\r\n",
             "    Backup of the message store will fail with this account - please review the help "
             "file for more details on how to properly grant these rights before backing up the "
             "message data for subscribers."}},
        SilentDropCase{"no_result_file",
                       nullptr,
                       false,
                       {"(error) Error - C:\\VORN.OUT file not created - message store checks could not be "
                        "made"}},
        SilentDropCase{"unreadable_result_file",
                       "\"\",\"0\"\r\n",
                       true,
                       {"(error):57 (Device I/O error) in procedure bAccountHasMailstoreRights of Form "
                        "frmMain"}}),
    [](const auto& c) { return std::string(c.param.name); });

// Japanese: the stores go by their GUID texts, and so are they named when they fail.
TEST_F(RightsTest, JapaneseListsGuidTexts) {
    twoStores();
    answerWith("\"" + kGuid1 + "\",\"0\"\r\n\"" + kGuid2 + "\",\"1\"\r\n\"\",\"0\"\r\n");
    startWithLog();
    program_->localisation().setCurrentLanguageId(1041);
    EXPECT_FALSE(check());
    EXPECT_EQ(input(), kGuid1 + "\r\n" + kGuid2 + "\r\n\r\n");
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_NE(ui_.boxes[0].text.find("\r\n\r\n\"" + kGuid1 + "\"\r\n\r\n"), std::string::npos);
    EXPECT_EQ(ui_.boxes[0].text.find(kGuid2), std::string::npos);
}

TEST_F(RightsTest, NoStoreAtAll) {
    hostDatabase({{"operator", "{01}", "x", 0, std::nullopt}}, {{"{S1}", kGuid1, kStore1}});
    answerWith("\"\",\"0\"\r\n");
    startWithLog();
    EXPECT_TRUE(check());
    EXPECT_EQ(input(), "\r\n");
    EXPECT_TRUE(ui_.boxes.empty());
}

// No result file: the checks were not made. The copy of the tool stays on drive C.
TEST_F(RightsTest, MissingResultFile) {
    twoStores();
    // A result of an earlier check does not count for this one.
    writeHostFile(temp_.driveC() / "VORN.OUT", "\"" + kStore1 + "\",\"1\"\r\n");
    startWithLog();
    EXPECT_FALSE(check());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].text,
              "Error - C:\\VORN.OUT file not created - message store checks could not be made");
    EXPECT_TRUE(toolLeftOnC());
}

// The host database out of reach: the error in the common form, and the tool still checks what it
// is given (nothing).
TEST_F(RightsTest, UnreachableHostDatabaseIsShownInTheCommonErrorForm) {
    answerWith("\"\",\"0\"\r\n");
    startWithLog();
    check();
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes[0].text.rfind("(error):-2147467259 (", 0), 0u) << ui_.boxes[0].text;
    EXPECT_NE(ui_.boxes[0].text.find(") in procedure bAccountHasMailstoreRights of Form frmMain"),
              std::string::npos);
}

// Ticking the message option on a host with the Active Directory connector runs the check, and a
// store without rights clears the option again.
TEST_F(RightsTest, TickingTheOptionRunsTheCheck) {
    twoStores();
    answerWith("\"" + kStore1 + "\",\"0\"\r\n\"\",\"0\"\r\n");
    startWithLog();
    setString("SOFTWARE\\Tarnwick\\SystemParameters\\1.0", "IDCProgID", "TwIDCADSvr.TwIDCAD.1");
    window().chkIncludeMessages.setValue(1);
    EXPECT_EQ(window().chkIncludeMessages.value(), 0);
    EXPECT_TRUE(fs::exists(temp_.dir() / "vorn-started.txt"));

    fs::remove(temp_.dir() / "vorn-started.txt");
    start("skipvorn");
    window().chkIncludeMessages.setValue(1);
    EXPECT_EQ(window().chkIncludeMessages.value(), 1);
    EXPECT_FALSE(fs::exists(temp_.dir() / "vorn-started.txt"));
}

} // namespace
} // namespace messages_test
