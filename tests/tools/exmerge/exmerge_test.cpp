// The export program on Maildir stores: an unchanged mailbox exports to the same bytes, every
// message comes back from its export with its flags and time, the import takes only the files it
// is given and never reads through a link, and the settings may come from any file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/mail/mail_store.h"
#include "platform/mail/mbox.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::MailMessage;
using testing_support::readHostFile;
using testing_support::writeHostFile;

constexpr const char* kMachine = "[drives]\nC = drive_c\nD = drive_d\n[mailstore SRC]\nmaildir = mail/SRC\n"
                                 "[mailstore DST]\nmaildir = mail/DST\n[clock]\nfixed = ";

class ExmergeTest : public ::testing::Test {
protected:
    ExmergeTest() {
        setClock("2008-12-03 15:45:07");
        fs::create_directories(program());
        fs::create_directories(temp_.driveD() / "Backup");
        fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", program() / "exmerge.exe");
        writeHostFile(program() / "Mailboxes.txt", "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith\r\nmjones\r\n");
    }
    void setClock(const std::string& time) { temp_.writeFile("machine.ini", kMachine + time + "\n"); }
    fs::path program() const { return temp_.driveC() / "Exchange"; }
    fs::path messages() const { return temp_.driveD() / "Backup" / "Messages"; }
    fs::path log() const { return temp_.driveD() / "Backup" / "ExMerge.log"; }
    std::unique_ptr<platform::MailStore> store(const char* name) const {
        return platform::openMailStore(temp_.config(), name);
    }
    // Runs the program with its settings in exmerge.ini beside it, or in the file `settingsFile`
    // (a Windows path on drive D) named by "-F".
    int run(const std::string& keys, const std::string& settingsFile = "") const {
        const std::string text = "[EXMERGE]\r\nDataDirectoryName=D:\\Backup\\Messages\r\n"
                                 "LogFileName=D:\\Backup\\ExMerge.log\r\n"
                                 "FileContainingListOfMailboxes=C:\\Exchange\\Mailboxes.txt\r\n" +
                                 keys;
        std::vector<std::string> command{(program() / "exmerge.exe").string(), "-B"};
        if (settingsFile.empty()) {
            writeHostFile(program() / "exmerge.ini", text);
        } else {
            std::string onD = settingsFile.substr(3);
            std::replace(onD.begin(), onD.end(), '\\', '/');
            writeHostFile(temp_.driveD() / onD, text);
            command.insert(command.end(), {"-F", settingsFile});
        }
        return testing_support::runChild(command, testing_support::onMachine(temp_.dir()));
    }
    int exportFrom(const char* server) const {
        return run(std::string("MergeAction=0\r\nSourceServerName=") + server + "\r\n");
    }
    int importTo(const char* server, const std::string& more = "") const {
        return run(std::string("MergeAction=1\r\nDataImportMethod=1\r\nDestServerName=") + server + "\r\n" +
                   more);
    }
    static std::vector<MailMessage> read(platform::MailStore& store, const char* mailbox,
                                         const char* folder) {
        std::vector<MailMessage> found;
        store.readMessages(mailbox, folder, [&](const MailMessage& m) { found.push_back(m); });
        return found;
    }
    // Every file below the export folder with its bytes.
    std::map<std::string, std::string> exported() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(messages())) {
            if (e.is_regular_file()) {
                files[fs::relative(e.path(), messages()).string()] = readHostFile(e.path());
            }
        }
        return files;
    }
    void fill(const char* server, const char* mailbox, const char* folder,
              std::vector<MailMessage> messages) {
        std::size_t at = 0;
        store(server)->addMessages(mailbox, folder, [&](MailMessage& m) {
            if (at == messages.size()) {
                return false;
            }
            m = messages[at++];
            return true;
        });
    }

    testing_support::TempMachine temp_{"[drives]\nC = drive_c\nD = drive_d\n"};
};

// Exported again at another time, an unchanged mailbox gives the same bytes: each "From " line
// carries the message's own delivery time, not the time of the export.
TEST_F(ExmergeTest, UnchangedMailboxExportsToTheSameBytes) {
    fill("SRC", "jsmith", "Inbox",
         {{"Subject: one\n\nFrom the caller\n", platform::kFlagOld | platform::kFlagSeen, 1205398800},
          {"Subject: two\r\n\r\nx\r\n", 0, 1205402400}});
    fill("SRC", "mjones", "Sent Items", {{"Subject: sent\n\n", platform::kFlagOld, 1205398800}});
    ASSERT_EQ(exportFrom("SRC"), 0) << readHostFile(log());
    const auto first = exported();
    EXPECT_EQ(first.at("jsmith/Inbox.mbox"),
              "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\nSubject: one\nStatus: RO\n\n>From the caller\n\n"
              "From MAILER-DAEMON Thu Mar 13 10:00:00 2008\nSubject: two\r\n\r\nx\r\n\n");
    setClock("2008-12-04 02:00:00");
    ASSERT_EQ(exportFrom("SRC"), 0) << readHostFile(log());
    EXPECT_EQ(exported(), first);
}

// Each combination of flags, exported and imported into an empty store, comes back with the same
// bytes, flags and time; the status headers are found in the mbox file only.
TEST_F(ExmergeTest, FlagsAndTimesComeBackThroughTheExport) {
    std::vector<MailMessage> all;
    for (unsigned flags = 0; flags <= platform::kAllMessageFlags; ++flags) {
        all.push_back({"Subject: " + std::to_string(flags) + "\r\n\r\nbody\r\n", flags, 1205398800 + flags});
    }
    fill("SRC", "jsmith", "Inbox", all);
    fill("SRC", "mjones", "Inbox",
         {{"Subject: x\n\n", platform::kFlagOld | platform::kFlagDraft, 1205398800}});
    ASSERT_EQ(exportFrom("SRC"), 0) << readHostFile(log());
    const std::string mbox = readHostFile(messages() / "jsmith" / "Inbox.mbox");
    EXPECT_NE(mbox.find("\r\nStatus: RO\r\nX-Status: AFTD\r\n\r\n"), std::string::npos) << mbox;
    ASSERT_EQ(importTo("DST"), 0) << readHostFile(log());
    for (const char* mailbox : {"jsmith", "mjones"}) {
        const auto before = read(*store("SRC"), mailbox, "Inbox");
        const auto after = read(*store("DST"), mailbox, "Inbox");
        ASSERT_EQ(after.size(), before.size()) << mailbox;
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].bytes, before[i].bytes) << mailbox << i;
            EXPECT_EQ(after[i].flags, before[i].flags) << mailbox << i;
            EXPECT_EQ(after[i].delivered, before[i].delivered) << mailbox << i;
        }
    }
}

// The export folder may have been changed by anyone: a file that is not listed, a listed one that
// is a link to a file outside, a mail folder or a mailbox's folder that is a link. None of them is
// imported and each is named; the mailbox is then not processed. Without a list, every mbox file
// is taken, but never one through a link.
TEST_F(ExmergeTest, ImportTakesOnlyListedFilesAndFollowsNoLink) {
    const auto message = [](const std::string& subject) {
        return "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\nSubject: " + subject + "\n\nx\n\n";
    };
    writeHostFile(messages() / "jsmith" / "Inbox.mbox", message("inbox"));
    writeHostFile(messages() / "jsmith" / "Leak.mbox", message("unlisted"));
    const fs::path outside = temp_.dir() / "outside";
    writeHostFile(outside / "secret.mbox", message("root only"));
    ::chmod((outside / "secret.mbox").c_str(), 0600);
    writeHostFile(outside / "mjones" / "Inbox.mbox", message("other mailbox"));
    writeHostFile(outside / "Archive" / "2008.mbox", message("archive"));
    fs::create_symlink(outside / "secret.mbox", messages() / "jsmith" / "Sent Items.mbox");
    fs::create_symlink(outside / "Archive", messages() / "jsmith" / "Archive.sbd");
    fs::create_symlink(outside / "mjones", messages() / "mjones");
    writeHostFile(program() / "Files.txt",
                  "jsmith\\Inbox.mbox\r\njsmith/Sent "
                  "Items.mbox\r\nmjones\\Inbox.mbox\r\njsmith\\Archive.sbd\\2008.mbox\r\n");

    struct Case {
        const char* name;
        std::string listKey;
        std::vector<std::string> folders; // what jsmith then has
        std::vector<std::string> named;   // the log's lines for what was left
    };
    const std::vector<Case> cases = {
        {"listed files",
         "FileContainingListOfFiles=C:\\Exchange\\Files.txt\r\n",
         {"Inbox"},
         {"jsmith/Leak.mbox not imported: it is not among the files to import",
          "jsmith/Sent Items.mbox not imported: it is a link",
          "jsmith/Archive.sbd not imported: it is a link",
          "mailbox 'mjones' not processed: its export folder mjones is a link"}},
        {"every file",
         "",
         {"Inbox", "Leak"},
         {"jsmith/Sent Items.mbox not imported: it is a link",
          "jsmith/Archive.sbd not imported: it is a link",
          "mailbox 'mjones' not processed: its export folder mjones is a link"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(temp_.dir() / "mail" / "DST");
        EXPECT_EQ(importTo("DST", c.listKey), 1) << c.name;
        const std::string text = readHostFile(log());
        for (const std::string& line : c.named) {
            EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << line << "\n" << text;
        }
        EXPECT_NE(text.find("0 mailboxes successfully processed. 2 mailboxes not processed."),
                  std::string::npos)
            << c.name << "\n"
            << text;
        EXPECT_EQ(store("DST")->folders("jsmith"), c.folders) << c.name;
        EXPECT_EQ(read(*store("DST"), "jsmith", "Inbox").at(0).bytes, "Subject: inbox\n\nx\n") << c.name;
        EXPECT_THROW(store("DST")->folders("mjones"), platform::MailboxNotFound) << c.name;
    }
}

// A mailbox whose alias Windows cannot hold as a folder name is not processed and nothing is
// written for it, as for a name that is no mailbox name at all; the mailboxes beside it are
// exported. Each refused mailbox is named in the log.
TEST_F(ExmergeTest, AliasesWindowsCannotHoldAreNotExported) {
    const std::vector<std::string> refused = {"star*x", "a:b",    "why?", "say\"x\"", "a<b", "a>b", "a|b",
                                              "dot.",   "blank ", "CON",  "lpt1.txt", "Nul", "COM9"};
    const std::vector<std::string> exported = {"jsmith", "console", "COM10", "a.b"};
    std::string list;
    for (const std::vector<std::string>* names : {&refused, &exported}) {
        for (const std::string& alias : *names) {
            fill("SRC", alias.c_str(), "Inbox", {{"Subject: " + alias + "\n\n", 0, 1205398800}});
            list += "/o=ORG/ou=SITE/cn=Recipients/cn=\"" + alias + "\"\r\n"; // quoted: blanks kept
        }
    }
    writeHostFile(program() / "Mailboxes.txt", list);
    EXPECT_EQ(exportFrom("SRC"), 1);
    const std::string text = readHostFile(log());
    for (const std::string& alias : refused) {
        EXPECT_NE(text.find("Error: mailbox '/o=ORG/ou=SITE/cn=Recipients/cn=\"" + alias +
                            "\"' not processed: its name " + alias + " cannot name a folder on Windows"),
                  std::string::npos)
            << alias << "\n"
            << text;
        EXPECT_FALSE(fs::exists(messages() / alias)) << alias;
    }
    for (const std::string& alias : exported) {
        EXPECT_EQ(platform::mboxMessages(readHostFile(messages() / alias / "Inbox.mbox")),
                  std::vector<std::string>{"Subject: " + alias + "\n\n"})
            << alias;
    }
    EXPECT_NE(text.find("] 4 mailboxes successfully processed. 13 mailboxes not processed.\r\n"),
              std::string::npos)
        << text;
}

// Two aliases that differ only in letter case name one folder on Windows (and one mailbox in a
// store that ignores case): the first is exported, the second is not processed and does not
// overwrite it.
TEST_F(ExmergeTest, AliasesDifferingOnlyInLetterCaseAreExportedOnce) {
    fill("SRC", "upper", "Inbox", {{"Subject: one\n\n", 0, 1205398800}});
    writeHostFile(program() / "Mailboxes.txt", "/o=ORG/cn=Upper\r\n/o=ORG/cn=upper\r\n/o=ORG/cn=Upper\r\n");
    EXPECT_EQ(exportFrom("SRC"), 1);
    const std::string text = readHostFile(log());
    EXPECT_NE(text.find("Mailbox '/o=ORG/cn=Upper' processed: 1 messages in 1 folders exported to Upper."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Error: mailbox '/o=ORG/cn=upper' not processed: its export folder upper is that "
                        "of mailbox Upper"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] 2 mailboxes successfully processed. 1 mailboxes not processed.\r\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(messages() / "Upper" / "Inbox.mbox"));
    EXPECT_FALSE(fs::exists(messages() / "upper"));
}

// "-F" names the settings, so that nothing need be written beside the program; a log that is a
// link is replaced by the log, never written through, and what it points to stays as it was.
TEST_F(ExmergeTest, SettingsFromTheSwitchAndNoLogThroughALink) {
    fill("SRC", "jsmith", "Inbox", {{"Subject: one\n\n", 0, 1205398800}});
    EXPECT_EQ(run("MergeAction=0\r\nSourceServerName=SRC\r\n", "D:\\Work\\restore.ini"), 1);
    EXPECT_FALSE(fs::exists(program() / "exmerge.ini"));
    EXPECT_TRUE(fs::exists(messages() / "jsmith" / "Inbox.mbox"));
    EXPECT_NE(readHostFile(log()).find("with the settings of D:\\Work\\restore.ini"), std::string::npos);

    const fs::path victim = temp_.dir() / "victim.txt";
    writeHostFile(victim, "keep");
    fs::remove(log());
    fs::create_symlink(victim, log());
    EXPECT_EQ(exportFrom("SRC"), 1); // as the run above
    EXPECT_FALSE(fs::is_symlink(log()));
    EXPECT_NE(readHostFile(log()).find("jsmith"), std::string::npos);
    EXPECT_EQ(readHostFile(victim), "keep");
}

} // namespace
