// Step 8: the mailbox export through the export program. A stand-in that records how it was
// started checks the step's own work (directory, settings, command line); the project's exmerge.exe
// on a Maildir store checks a whole export.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ravenhold/backup/mailbox_export.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/localisation/localisation.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/support/program_harness.h"
#include "tests/support/temp_machine.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using ravenhold::BackupOptions;
using testing_support::readHostFile;
using testing_support::writeHostFile;

// Each name after "Inbox" brings its own leading semicolon, so a list without the inbox starts
// with one: deleted and sent give ";Deleted Items;Sent Items". Choosing the entire mailbox
// overrides the single folders and leaves the list empty.
TEST(ExportFolderList, FoldersAreJoinedAsAppended) {
    const auto list = [](bool inbox, bool deleted, bool sent, bool entire) {
        BackupOptions o;
        o.BackupInbox = inbox;
        o.BackupDeletedItems = deleted;
        o.BackupSentItems = sent;
        o.BackupEntireMailbox = entire;
        return ravenhold::ExportFolderList(o);
    };
    EXPECT_EQ(list(true, true, true, true), "");
    // Nothing chosen gives the same empty text as the entire mailbox, so the list by itself cannot
    // tell the two apart.
    EXPECT_EQ(list(false, false, false, false), "");
    EXPECT_EQ(list(false, true, true, false), ";Deleted Items;Sent Items");
    EXPECT_EQ(list(true, false, true, false), "Inbox;Sent Items");
    EXPECT_EQ(list(true, true, true, false), "Inbox;Deleted Items;Sent Items");
}

// The match is on the full language id, not on the primary language: 1031 (0x0407) and 2055
// (0x0807) are both German, yet 2055 gets the plain template, as 1033 does.
TEST(ExportTemplateName, ByLanguage) {
    EXPECT_EQ(ravenhold::ExportTemplateName(1031), "exmerge.ini_DEU");
    EXPECT_EQ(ravenhold::ExportTemplateName(2055), "exmerge.ini"); // German (Switzerland)
    EXPECT_EQ(ravenhold::ExportTemplateName(1036), "exmerge.ini_FRA");
    EXPECT_EQ(ravenhold::ExportTemplateName(1041), "exmerge.ini_JPN");
    EXPECT_EQ(ravenhold::ExportTemplateName(1033), "exmerge.ini");
}

// The counts 2 and 1 come back in the step's own result lines. The text is pasted into a
// single-quoted printf format of a shell script, so it must hold no quote, percent sign or
// backslash.
constexpr const char* kSummary = "[10:00:00] 2 mailboxes successfully processed. 1 mailboxes not processed.";

class MailboxExportTest : public CaptureFixture {
protected:
    // The store section maps server SRV1 to mail/SRV1 under the temporary folder. The Maildir test
    // delivers its messages there, and the server name set at the end of this constructor has to
    // stay the same as the one in this text.
    MailboxExportTest() : CaptureFixture("[mailstore SRV1]\nmaildir = mail/SRV1\n") {
        layDatabases();
        makeTemplate(programFile("EmptyDB.mdb"));
        for (const char* name : {"exmerge.ini", "exmerge.ini_DEU", "exmerge.ini_FRA", "exmerge.ini_JPN"}) {
            // Every template carries its own file name as the LogLanguage value, so a test can
            // tell from the finished settings which template was taken. The leading ";" line
            // stands before the section and is therefore not among the collected keys.
            write(programFile(name),
                  std::string("; template ") + name + "\r\n[EXMERGE]\r\nLogLanguage=" + name + "\r\n");
        }
        // The export program's stand-in: records its command line and the folder it ran from, and
        // writes a log with a summary.
        write(programFile("exmerge.exe"),
              "#!/bin/sh\n"
              "printf '%s|%s\\n' \"$RAVENHOLD_COMMAND_LINE\" \"$(dirname \"$0\")\" >> '" +
                  record().string() +
                  "'\n"
                  "printf '" +
                  std::string(kSummary) + "\\r\\n[10:00:00] Process ended.\\r\\n' > '" +
                  target("ExMerge.log").string() + "'\n");
        ::chmod(programFile("exmerge.exe").c_str(), 0755);
        setString("SOFTWARE\\Tarnwick\\Pim\\1.00", "Mail Server Name", "SRV1");
    }

    static void makeTemplate(const fs::path& file);
    // Host path of a file in the program folder. With an empty name the path ends in a separator,
    // so parent_path() of it gives the folder itself.
    fs::path programFile(const std::string& name) const {
        return onC("Program Files/Tarnwick/Ravenhold/" + name);
    }
    fs::path record() const { return temp_.dir() / "exmerge-started.txt"; }
    std::vector<std::string> started() const {
        std::vector<std::string> out;
        const std::string text = readHostFile(record());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }
    // The keys of the section EXMERGE in file order, "key=value".
    static std::vector<std::string> exportKeys(const fs::path& ini) {
        std::vector<std::string> keys;
        const std::string text = readHostFile(ini);
        // Starts out false, so lines before the first section header are ignored.
        bool inside = false;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find("\r\n", at);
            // A last line without a line end runs to the end of the text; the step of two below
            // then passes the size and ends the loop.
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(at, end - at);
            at = end + 2;
            if (!line.empty() && line[0] == '[') {
                // Any other section header switches collecting off again. The comparison is exact,
                // so case and spaces in the header count.
                inside = line == "[EXMERGE]";
            } else if (inside && !line.empty()) {
                keys.push_back(line);
            }
        }
        return keys;
    }
    // Compares whole lines, so the indentation and the double space after "(error)" must match. It
    // says nothing about where the line stands; tests that care about order index stepLines()
    // themselves.
    bool hasLine(const std::string& line) const {
        const std::vector<std::string> all = stepLines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // Sets the four check boxes of the window, which the tests do after run() and before the
    // export. The argument order is the same as that of the lambda in the folder list test.
    void chooseFolders(bool inbox, bool deleted, bool sent, bool entire) {
        window().chkGetInbox.setValue(inbox ? 1 : 0);
        window().chkGetDeletedItems.setValue(deleted ? 1 : 0);
        window().chkGetSentItems.setValue(sent ? 1 : 0);
        window().chkGetAllBox.setValue(entire ? 1 : 0);
    }
};

// The template database as it ships: one table of three columns.
void MailboxExportTest::makeTemplate(const fs::path& file) {
    // This is a void function of its own because a failing ASSERT returns from the function it
    // stands in, which does not compile in a constructor.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // EXPECT rather than ASSERT, so that a failure still reaches the close below.
    EXPECT_EQ(
        sqlite3_exec(db, "CREATE TABLE Subscribers (Alias TEXT, OldMailboxDN TEXT, SubscriberObjectID TEXT)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
}

// No Exchange on the machine: the export program runs from the program's own folder, whose shipped
// "exmerge.ini" receives the ten keys in their order.
TEST_F(MailboxExportTest, WithoutExchangeTheProgramFolderIsUsed) {
    layHost();
    run();
    // With the inbox left out, the folder list written to the settings begins with a semicolon.
    chooseFolders(false, true, true, false);
    ravenhold::ExportMailboxes(*run_);

    const std::string folder = "C:\\Program Files\\Tarnwick\\Ravenhold";
    // Eleven entries: the template's own LogLanguage line stays first and the ten keys follow it.
    // The Exchange test below relies on the same positions, 3 for the port and 10 for the folder
    // list.
    EXPECT_EQ(exportKeys(programFile("exmerge.ini")),
              (std::vector<std::string>{"LogLanguage=exmerge.ini", "MergeAction=0", "SourceServerName=SRV1",
                                        "SrcServerLDAP-Port=389", "DataDirectoryName=D:\\Backup\\Messages",
                                        "LogFileName=D:\\Backup\\ExMerge.log", "FoldersProcessed=1",
                                        "ApplyActionToSubFolders=0",
                                        "FileContainingListOfMailboxes=" + folder + "\\Mailboxes.txt",
                                        "DataImportMethod=1", "ListOfFolders=;Deleted Items;Sent Items"}));
    // Must be an ASSERT, as the next check indexes the first entry.
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0],
              "\"" + folder + "\\ExMerge.exe\" -B -D|" + programFile("").parent_path().string());
    const std::vector<std::string> lines = stepLines();
    // The order matters for the opening three lines, so they are compared as a block; the lines
    // below are looked up one by one.
    const std::vector<std::string> head(lines.begin(), lines.begin() + 3);
    EXPECT_EQ(head, (std::vector<std::string>{"    Subscriber messages selected for backup",
                                              "    Building subscriber table of MailboxDNs",
                                              "        Attempting to connect to Access using connection "
                                              "string:Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" +
                                                  folder + "\\SubscriberInfo.mdb"}));
    for (const std::string& line :
         {std::string("    No Exchange 55 DirConnector found, pulling LDAP port from Brayfield Setup."),
          std::string("    LDAP port=389"),
          std::string(
              "    Defaulting to local app path for ExMerge path since no local Exchange install was found."),
          "    strExMergePath=" + folder + "\\", std::string("    strExchangeServerName=SRV1"),
          std::string("    Kicking off exMerge process at:12/3/2008 3:45:07 PM"),
          std::string("    Finished exMerge process at:12/3/2008 3:45:07 PM"),
          std::string("     2 mailboxes backed up successfully"),
          std::string(
              "(error)  1 mailboxes not backed up properly.  Check the exMerge.log file at: D:\\Backup\\ for "
              "more details")}) {
        EXPECT_TRUE(hasLine(line)) << line;
    }
    // The first line is 38 characters of mailbox name plus CR LF, 40 in all, so this checks the
    // first entry and its line end but not the rest of the list.
    EXPECT_EQ(readHostFile(programFile("Mailboxes.txt")).substr(0, 40),
              "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith\r\n");
}

// An Exchange installation whose "AdminDest" is too short and without "ExchangeServerAdmin": its
// default folder receives the program and the German template; silent runs leave out "-D".
TEST_F(MailboxExportTest, ShortAdminDestUsesTheDefaultExchangeFolderAndTheLanguagesTemplate) {
    layHost();
    setString("SOFTWARE\\Microsoft\\Exchange\\Setup", "AdminDest", "C:\\");
    // A number in the registry; it must arrive in the settings as the decimal text 1389.
    testing_support::setValue(*machine_, "SOFTWARE\\Tarnwick\\Directory Connectors\\Garvell55\\1.00\\Server",
                              platform::RegValue::dword("LDAP Port", 1389));
    fs::create_directories(onC("program files/exchsrvr/bin"));
    // An older settings file in the target folder. It has to be replaced, not extended: a
    // surviving "Old=1" would make twelve keys instead of eleven.
    write(onC("program files/exchsrvr/bin/exmerge.ini"), "[EXMERGE]\r\nOld=1\r\n");
    run();
    program().SilentMode = true;
    // 1031 selects "exmerge.ini_DEU", which is then expected under the plain name "exmerge.ini" in
    // the Exchange folder.
    program().localisation().setCurrentLanguageId(1031);
    // The entire mailbox wins over the three single folders that are also ticked, hence the empty
    // ListOfFolders below.
    chooseFolders(true, true, true, true);
    ravenhold::ExportMailboxes(*run_);

    const fs::path bin = onC("program files/exchsrvr/bin");
    // The program is copied next to its settings, and the recorded folder further down shows that
    // the copy was started, not the one in the program folder.
    EXPECT_EQ(readHostFile(bin / "exmerge.exe"), readHostFile(programFile("exmerge.exe")));
    const std::vector<std::string> keys = exportKeys(bin / "exmerge.ini");
    ASSERT_EQ(keys.size(), 11u);
    EXPECT_EQ(keys[0], "LogLanguage=exmerge.ini_DEU");
    EXPECT_EQ(keys[3], "SrcServerLDAP-Port=1389");
    EXPECT_EQ(keys[10], "ListOfFolders=");
    ASSERT_EQ(started().size(), 1u);
    EXPECT_EQ(started()[0], "\"c:\\program files\\exchsrvr\\bin\\ExMerge.exe\" -B|" + bin.string());
    EXPECT_TRUE(
        hasLine("    Exchange 55 directory connector found, pulling LDAP from Garvell55 registry key"));
    EXPECT_TRUE(hasLine("    strExMergePath=c:\\program files\\exchsrvr\\bin\\"));
    // The program folder's own template is untouched.
    EXPECT_EQ(exportKeys(programFile("exmerge.ini")), std::vector<std::string>{"LogLanguage=exmerge.ini"});
}

// "ExchangeServerAdmin" names the folder above the program's BIN folder.
TEST_F(MailboxExportTest, ExchangeServerAdminNamesTheFolder) {
    layHost();
    // The value has neither "BIN" nor a closing backslash; the step adds "\BIN\" itself.
    setString("SOFTWARE\\Microsoft\\Exchange\\Setup", "ExchangeServerAdmin", "D:\\Exchsrvr");
    fs::create_directories(onD("Exchsrvr/BIN"));
    run();
    ravenhold::ExportMailboxes(*run_);
    EXPECT_TRUE(hasLine("    strExMergePath=D:\\Exchsrvr\\BIN\\"));
    EXPECT_TRUE(fs::exists(onD("Exchsrvr/BIN/exmerge.exe")));
}

// The export's old log and data go first, also when the mailbox list cannot be built; then the
// step ends without running the export program.
TEST_F(MailboxExportTest, OldOutputIsRemovedEvenWhenTheListCannotBeBuilt) {
    layHost();
    // Without the template database the mailbox list cannot be built, which is what ends the step
    // early here.
    fs::remove(programFile("EmptyDB.mdb"));
    // Spelled in capitals on purpose to the check: the host file system may tell cases apart, but
    // the removal must find the log under this spelling too.
    write(target("EXMERGE.LOG"), "old");
    write(target("Messages/jsmith/Inbox.mbox"), "old");
    // A read-only file inside the tree must not stop the removal of the whole folder.
    makeReadOnly(target("Messages/jsmith/Inbox.mbox"));
    run();
    ravenhold::ExportMailboxes(*run_);
    EXPECT_FALSE(fs::exists(target("EXMERGE.LOG")));
    EXPECT_FALSE(fs::exists(target("Messages")));
    EXPECT_FALSE(fs::exists(record()));
    // Being the last line shows that nothing was logged after the step gave up.
    EXPECT_EQ(stepLines().back(),
              "(error) could not find 'Emptydb.mdb' file in the installation directory.  Skipping "
              "message backup sequence.");
}

// An export program that cannot be started: its failure line, the end line at once, and the
// missing log.
TEST_F(MailboxExportTest, MissingExportProgramIsReportedThroughTheMissingLog) {
    layHost();
    fs::remove(programFile("exmerge.exe"));
    run();
    ravenhold::ExportMailboxes(*run_);
    const std::vector<std::string> lines = stepLines();
    // Guards the indexing from the end of the list in the checks below.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], "    Kicking off exMerge process at:12/3/2008 3:45:07 PM");
    // A failed start does not end the step: the end line and the check for the log still follow
    // it.
    EXPECT_EQ(lines[lines.size() - 3], failureLine("File not found", 53));
    EXPECT_EQ(lines[lines.size() - 2], "    Finished exMerge process at:12/3/2008 3:45:07 PM");
    EXPECT_EQ(lines.back(),
              "(error) no ExMerge.log file generated.  ExMerge did not run properly and mailboxes were "
              "not backed up.");
}

// An export program that ends part-way (killed, crashed) leaves the mailbox it was writing half
// written and its log without that mailbox's line. The backup keeps, and its manifest lists, only
// the folders of the mailboxes the log reports processed; anything else in the export folder is
// removed, each one an error of the run naming it and, in a silent run, an error event.
TEST_F(MailboxExportTest, ExportsTheLogDoesNotReportProcessedAreRemoved) {
    layHost();
    const std::string jsmith = "/o=ORG/ou=SITE/cn=Recipients/cn=jsmith";
    const std::string mjones = "/o=ORG/ou=SITE/cn=Recipients/cn=mjones";
    const std::string head = "[10:00:00] Mailbox export: exporting with the settings of x\r\n";
    // Builds the log's line for one finished mailbox. It names both the mailbox and its folder,
    // and the third case shows that a folder is kept only when the line names that folder.
    const auto processed = [](const std::string& dn, const std::string& folder) {
        return "[10:00:01] Mailbox '" + dn + "' processed: 1 messages in 1 folders exported to " + folder +
               ".\r\n";
    };
    // The third case uses this summary although one of its folders must go, and the first keeps a
    // folder without any summary. The mailbox lines decide, not the totals.
    const std::string summary = "[10:00:02] 2 mailboxes successfully processed. 0 mailboxes not "
                                "processed.\r\n[10:00:02] Process ended.\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> log; // nullopt: the program wrote none
        std::vector<std::string> kept;
        std::vector<std::string> removed;
    };
    const std::vector<Case> cases = {
        {"killed while writing the second mailbox",
         head + processed(jsmith, "jsmith"),
         {"jsmith"},
         {"mjones"}},
        {"killed before its log", std::nullopt, {}, {"jsmith", "mjones"}},
        {"a mailbox reported under another folder",
         head + processed(jsmith, "jsmith") + processed(mjones, "other") + summary,
         {"jsmith"},
         {"mjones"}},
        {"every mailbox processed",
         head + processed(jsmith, "jsmith") + processed(mjones, "mjones") + summary,
         {"jsmith", "mjones"},
         {}},
    };
    // The exports wait outside the backup target, because the step clears old output before it
    // starts the program. The script copies them in while it runs, as a real export would write
    // them.
    const fs::path prepared = temp_.dir() / "prepared";
    write(prepared / "jsmith.mbox", "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\nSubject: whole\n\nx\n\n");
    // Cut off in the middle of a header. The same file is used in the last case, where it is kept,
    // so the decision rests on the log and not on what the mailbox file holds.
    write(prepared / "mjones.mbox", "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\nSubject: ha");
    const fs::path messages = target("Messages");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share this folder, so a log of the case before must not reach the one that has
        // none.
        fs::remove(prepared / "ExMerge.log");
        if (c.log) {
            write(prepared / "ExMerge.log", *c.log);
        }
        std::string script = "#!/bin/sh\n";
        for (const char* alias : {"jsmith", "mjones"}) {
            script += "mkdir -p '" + (messages / alias).string() + "' && cp '" +
                      (prepared / (std::string(alias) + ".mbox")).string() + "' '" +
                      (messages / alias / "Inbox.mbox").string() + "'\n";
        }
        // Without the final "exit 0" the script would end with the failed file test's status when
        // there is no log, and the case would then also differ in its exit code.
        script += "[ -f '" + (prepared / "ExMerge.log").string() + "' ] && cp '" +
                  (prepared / "ExMerge.log").string() + "' '" + target("ExMerge.log").string() +
                  "'\nexit 0\n";
        write(programFile("exmerge.exe"), script);
        ::chmod(programFile("exmerge.exe").c_str(), 0755);
        // The event log grows across the cases; the count taken here lets the check below look at
        // this case's entries alone.
        const std::size_t eventsBefore = machine_->eventLog().entries().size();
        fs::remove_all(target("logs")); // each case's lines alone
        run();
        program().SilentMode = true;
        ravenhold::ExportMailboxes(*run_);

        std::vector<std::string> listed;
        for (const auto& e : run_->manifest().entries(machine_->files(), machine_->paths(), kTarget)) {
            listed.push_back(e.path);
        }
        // A kept export must be both on disk and in the manifest.
        for (const std::string& alias : c.kept) {
            EXPECT_TRUE(fs::exists(messages / alias / "Inbox.mbox")) << alias;
            EXPECT_NE(std::find(listed.begin(), listed.end(), "Messages/" + alias + "/Inbox.mbox"),
                      listed.end())
                << alias;
        }
        const auto all = machine_->eventLog().entries();
        const std::vector<platform::EventEntry> events(
            all.begin() + static_cast<std::ptrdiff_t>(eventsBefore), all.end());
        for (const std::string& alias : c.removed) {
            EXPECT_FALSE(fs::exists(messages / alias)) << alias;
            const std::string description = "The export D:\\Backup\\Messages\\" + alias +
                                            " is not reported complete in D:\\Backup\\exMerge.log; it was "
                                            "removed from the backup";
            EXPECT_TRUE(hasLine(failureLine(description, platform::kPathFileAccessError))) << alias;
            // The description must be one of the event's strings, word for word the same text as
            // in the step's failure line.
            EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const platform::EventEntry& e) {
                return e.type == platform::EventType::Error && e.event == 3 &&
                       std::find(e.strings.begin(), e.strings.end(), description) != e.strings.end();
            })) << alias;
        }
        // The closing slash in the prefix keeps an alias from matching a longer one that begins
        // with it.
        for (const std::string& path : listed) {
            EXPECT_TRUE(std::none_of(c.removed.begin(), c.removed.end(), [&](const std::string& alias) {
                return path.starts_with("Messages/" + alias + "/");
            })) << path;
        }
        // One failure per removed folder and no more: 1, 2, 1 and 0 over the four cases. In the
        // case without a log, the missing log itself therefore adds none to the two removals.
        EXPECT_EQ(run_->failures(), static_cast<int>(c.removed.size()));
    }
}

// The project's export program on a Maildir store: one folder per mailbox, one mbox file per
// folder with the messages as stored; a listed mailbox the store lacks is not processed.
TEST_F(MailboxExportTest, ExportProgramExportsMaildirMailboxes) {
    layHost();
    fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe", programFile("exmerge.exe"),
                  fs::copy_options::overwrite_existing);
    const fs::path store = temp_.dir() / "mail" / "SRV1";
    // An empty folder name means the inbox, which is the mailbox's root directory. Other folders
    // are directories beside cur, new and tmp with a leading dot, so "Inbox.Projects" is stored as
    // ".Inbox.Projects" and nested by its inner dot.
    const auto deliver = [&](const std::string& mailbox, const std::string& folder, const std::string& name,
                             const std::string& message) {
        const fs::path dir = folder.empty() ? store / mailbox : store / mailbox / ("." + folder);
        for (const char* sub : {"cur", "new", "tmp"}) {
            fs::create_directories(dir / sub);
        }
        // Marks the directory as a folder within a mailbox, not a mailbox of its own, as is usual
        // for Maildir folders.
        if (!folder.empty()) {
            write(dir / "maildirfolder", "");
        }
        write(dir / "cur" / name, message);
        // Delivered on the day before the export: the "From " line carries this time.
        fs::last_write_time(dir / "cur" / name, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                                    std::chrono::seconds(1228235107))));
    };
    // Body lines that start with "From ", with or without ">" before them, would be taken for the
    // start of a message in an mbox file. The export is expected to put one more ">" before each.
    const std::string first =
        "From: caller@example.com\nSubject: Voice message\n\nFrom the caller\n>From quoted\n";
    // Uses CR LF line ends, to check that they are kept and that the added Status line gets the
    // same.
    const std::string second = "Subject: second\r\n\r\nbody\r\n";
    const std::string sent = "Subject: sent\n\nx\n";
    const std::string sub = "Subject: sub\n\ny\n";
    // Every listed demo subscriber has a mailbox but tgarcia.
    for (const char* mailbox : {"mjones", "pwilliams", "abrown", "kmueller", "obrien"}) {
        // These five and jsmith are the 6 mailboxes processed; tgarcia is the 1 that is not.
        deliver(mailbox, "", "1000.M1.host:2,S", "Subject: hello\n\nhi\n");
    }
    // The letters after ":2," are the message's flags. "S" (seen) becomes "Status: RO"; the next
    // message has no flag and becomes "Status: O".
    deliver("jsmith", "", "1000.M1.host:2,S", first);
    deliver("jsmith", "", "1001.M2.host:2,", second);
    deliver("jsmith", "Sent Items", "1002.M3.host:2,S", sent);
    deliver("jsmith", "Inbox.Projects", "1003.M4.host:2,S", sub);
    run();
    chooseFolders(false, false, false, true);
    ravenhold::ExportMailboxes(*run_);

    const fs::path messages = target("Messages");
    // The file time 1228235107 is 16:25:07 UTC on 2 December 2008, the time in each "From " line.
    // The Status line goes in as the last header, and a blank line closes each message.
    EXPECT_EQ(
        readHostFile(messages / "jsmith" / "Inbox.mbox"),
        "From MAILER-DAEMON Tue Dec  2 16:25:07 2008\nFrom: caller@example.com\nSubject: Voice message\n"
        "Status: RO\n\n>From the caller\n>>From quoted\n\n"
        "From MAILER-DAEMON Tue Dec  2 16:25:07 2008\nSubject: second\r\nStatus: O\r\n\r\nbody\r\n\n");
    EXPECT_EQ(readHostFile(messages / "jsmith" / "Sent Items.mbox"),
              "From MAILER-DAEMON Tue Dec  2 16:25:07 2008\nSubject: sent\nStatus: RO\n\nx\n\n");
    EXPECT_EQ(readHostFile(messages / "jsmith" / "Inbox.sbd" / "Projects.mbox"),
              "From MAILER-DAEMON Tue Dec  2 16:25:07 2008\nSubject: sub\nStatus: RO\n\ny\n\n");
    EXPECT_TRUE(fs::exists(messages / "mjones" / "Inbox.mbox"));
    EXPECT_FALSE(fs::exists(messages / "tgarcia"));
    const std::string log = readHostFile(target("ExMerge.log"));
    // The "] " before the number ends the time stamp, so a count such as 16 would not pass for 6.
    EXPECT_NE(log.find("] 6 mailboxes successfully processed. 1 mailboxes not processed.\r\n"),
              std::string::npos)
        << log;
    // Ends at the colon, as the reason that follows is not checked.
    EXPECT_NE(log.find("Error: mailbox '/o=ORG/ou=SITE/cn=Recipients/cn=tgarcia' not processed: "),
              std::string::npos)
        << log;
    EXPECT_TRUE(hasLine("     6 mailboxes backed up successfully"));
    EXPECT_TRUE(
        hasLine("(error)  1 mailboxes not backed up properly.  Check the exMerge.log file at: D:\\Backup\\ "
                "for more details"));

    // Only the chosen folders, without their sub-folders.
    run();
    // The second export goes to the same target. The files of the first must be gone for the
    // checks below to hold, so they cover the removal of old output as well as the narrower
    // choice.
    chooseFolders(true, false, false, false);
    ravenhold::ExportMailboxes(*run_);
    EXPECT_TRUE(fs::exists(messages / "jsmith" / "Inbox.mbox"));
    EXPECT_FALSE(fs::exists(messages / "jsmith" / "Sent Items.mbox"));
    EXPECT_FALSE(fs::exists(messages / "jsmith" / "Inbox.sbd"));
}

} // namespace
} // namespace capture_test
