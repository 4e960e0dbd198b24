// The restore of a host server from a backup folder written by a whole run: its refusals, the dry
// run, the confirmation, and a restore onto a destroyed host that brings back what was backed up.

#include "ravenhold/backup/restore/restore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/core/sha256.h"
#include "platform/core/text.h"
#include "platform/machine.h"
#include "platform/mail/mail_store.h"
#include "platform/registry/reg_file.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/frm_restore_confirm.h"
#include "ravenhold/backup/restore/tool_commands.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/ravenhold/backup/restore/restore_fixture.h"
#include "tests/support/fault_injection.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

// The round trip of the restore: a snapshot is taken, the host destroyed, the restore run, and
// each part of a second snapshot compared with the first. The parts are compared one by one so
// that a failure names the part that did not come back.
TEST_F(Restore, BringsBackADestroyedHost) {
    const Snapshot before = snapshot();
    // These checks keep the later comparisons from passing on nothing: two empty snapshots would
    // be equal even if the restore had copied no file and loaded no database.
    ASSERT_FALSE(before.files.empty());
    ASSERT_NE(before.kovraDB.find("Subscriber"), std::string::npos);
    destroyHost();
    // Proves that the destruction changed something. Without it a restore that does nothing would
    // pass as well.
    ASSERT_NE(snapshot(), before);

    const Result r = restore({.confirmed = true});
    EXPECT_EQ(r.exitCode, kRestoreDone) << r.output;
    const Snapshot after = snapshot();
    EXPECT_EQ(after.hostBranch, before.hostBranch);
    EXPECT_EQ(after.telephonyBranch, before.telephonyBranch);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.kovraDB, before.kovraDB);
    EXPECT_EQ(after.reportDB, before.reportDB);

    // The restore log beside the backup logs, and the event log.
    const fs::path log = target("logs/Ravenhold_Restore_081203_15_45_07.TXT");
    // An assertion, not an expectation, because the text of this file is read next. The stamp in
    // the name, 081203_15_45_07, is a fixed one, so the test relies on the machine's time being
    // set and not on the real clock.
    ASSERT_TRUE(fs::exists(log));
    const std::string text = testing_support::readHostFile(log);
    // The log file ends its lines with a carriage return and a line feed, while the output checked
    // in the other tests ends them with a line feed alone. The search text has to follow the file.
    EXPECT_NE(
        text.find("copy D:\\Backup\\Stream Files\\1\\1001.vox to C:\\Kovra\\Stream Files\\1\\1001.vox\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Restore finished with 0 errors"), std::string::npos) << text;
    const auto events = machine_->eventLog().entries();
    // Guards the call of back() below, which is undefined on an empty list. The closing line of
    // the restore has to be the last event written.
    ASSERT_GE(events.size(), 2u);
    EXPECT_NE(events.back().strings.at(0).find("Restore finished with 0 errors"), std::string::npos);
}

// The cases run in order on one destroyed host, and what a case arranges stays in place for those
// after it. Moving or removing a case can therefore change which refusal the next ones meet.
TEST_F(Restore, RefusesAndRestoresNothing) {
    destroyHost();
    const Snapshot destroyed = snapshot();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        RestoreOptions options;
        // A part of the output that tells this refusal from the others. The exit code cannot do
        // that, since it is the same in each case.
        const char* says;
    };
    const std::vector<Case> cases = {
        {"no backup folder", [] {}, {.folder = "D:\\Nothing", .confirmed = true}, "is not a backup folder"},
        {"host running", [&] { setHostState("running"); }, {.confirmed = true}, "The host server is running"},
        {"version differs",
         [&] {
             // The host has to be stopped first, or the refusal of the case before, a running
             // host, would come up again in place of the version. The value 0x00050000 holds 5 in
             // its high word and 0 in its low word, which the message shows as 5.0.
             setHostState("stopped");
             machine_->registry().update([](platform::Registry& r) {
                 r.setValue("Software\\Tarnwick", platform::RegValue::dword("Version Number", 0x00050000));
             });
         },
         {.confirmed = true},
         "this host server is version 5.0(4.291)"},
        {"damaged folder",
         [&] { write(target("Routing.rul"), "changed"); },
         {.confirmed = true, .skipVersionCheck = true},
         "The backup folder is damaged"},
        {"not confirmed",
         [&] { std::ofstream(target("Routing.rul"), std::ios::binary) << "[Rules]\r\n"; },
         {.skipVersionCheck = true},
         "Nothing was restored: confirm with /Yes"},
        {"confirmation declined",
         [] {},
         {.skipVersionCheck = true, .confirm = [](const std::vector<std::string>&) { return false; }},
         "Nothing was restored"},
    };
    for (const Case& c : cases) {
        c.arrange();
        const Result r = restore(c.options);
        EXPECT_EQ(r.exitCode, kRestoreRefused) << c.name;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ":\n" << r.output;
        // Checked after each case, so a refusal that had already written something is reported
        // under the name of its own case.
        EXPECT_EQ(snapshot(), destroyed) << c.name;
    }
}

// A backup whose run could not back up the databases (the database service was stopped) lacks a
// part: the restore refuses it, the dry run names the part, and with /Incomplete the rest comes
// back while the missing part counts as an error.
TEST_F(Restore, ABackupLackingAPartIsRestoredOnlyWhenAskedAndCountsItAsAnError) {
    // Taken while the databases still work. The later comparisons need the host as it was before
    // both the incomplete backup and the destruction.
    const Snapshot before = snapshot();
    setMachineIni("[sql]\nstate = stopped\n");
    // The run ends with errors but still writes a backup folder. That folder, with the databases
    // named as missing in its manifest, is what the rest of the test restores.
    ASSERT_EQ(wholeRun(true), kExitRunWithErrors);
    program_.reset();
    setHostState("stopped"); // the database service runs again
    destroyHost();
    const Snapshot destroyed = snapshot();

    // The confirmation alone is not enough: agreeing to the restore does not agree to a backup
    // that lacks a part. The output has to name both the part and the switch that allows it.
    const Result refused = restore({.confirmed = true});
    EXPECT_EQ(refused.exitCode, kRestoreRefused) << refused.output;
    EXPECT_NE(refused.output.find("  missing part: databases\n"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("/Incomplete"), std::string::npos) << refused.output;
    EXPECT_EQ(snapshot(), destroyed);

    // A dry run needs neither the confirmation nor /Incomplete, since it changes nothing. The
    // missing part still counts, so it ends with errors and not as done.
    const Result dry = restore({.dryRun = true});
    EXPECT_EQ(dry.exitCode, kRestoreWithErrors) << dry.output;
    EXPECT_NE(dry.output.find("  (error) missing part: databases: "), std::string::npos) << dry.output;
    EXPECT_NE(dry.output.find("  copy D:\\Backup\\Routing.rul to C:\\Kovra\\Support\\Routing.rul\n"),
              std::string::npos)
        << dry.output;
    // With no database backup in the folder no database action may be listed. The missing part
    // shows up as its error line only.
    EXPECT_EQ(dry.output.find("restore database"), std::string::npos) << dry.output;
    EXPECT_EQ(snapshot(), destroyed);

    std::ostringstream out;
    std::ostringstream err;
    // Goes through the command line and not through the fixture's restore, so that the reading of
    // /Yes and /Incomplete is tested too.
    EXPECT_EQ(RunToolCommand(*machine_, {"/Restore", "D:\\Backup", "/Yes", "/Incomplete"}, out, err),
              kRestoreWithErrors)
        << out.str() << err.str();
    EXPECT_NE(out.str().find("(error) missing part: databases: "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Restore finished with 1 errors"), std::string::npos) << out.str();
    const Snapshot after = snapshot();
    EXPECT_EQ(after.hostBranch, before.hostBranch);
    EXPECT_EQ(after.telephonyBranch, before.telephonyBranch);
    EXPECT_EQ(after.files, before.files);
    // Compared with the destroyed state and not with the one before it: the backup holds no copy
    // of this database, so the restore has to leave it as it found it.
    EXPECT_EQ(after.kovraDB, destroyed.kovraDB);
}

// A backup folder edited by someone who may write to it, its manifest hashed again so that it
// verifies: the restore writes nothing outside the host's places and no registry key outside the two
// branches a run exports, and it says what it refused.
TEST_F(Restore, TamperedFolderWritesNothingOutsideTheHost) {
    addKeysOutsideTheBranches();
    // Exported while the branch is still whole, because the loop below destroys it before each
    // case. The cases build their changed export files from this text.
    const std::string hostExport = *platform::exportRegBranch(machine_->registry(), "SOFTWARE\\Tarnwick");
    testing_support::TempDir saved;
    // The loop empties and refills the backup folder for each case, so the untouched copy is kept
    // in a temporary folder of its own.
    const fs::path pristine = saved.path() / "backup";
    fs::copy(target(), pristine, fs::copy_options::recursive);
    // Dumps the watched branches into one list. The name of a branch goes in before its entries,
    // so that an entry which moved from one branch to another still makes the lists differ.
    const auto registryOutside = [&] {
        std::vector<std::string> dump;
        for (const char* branch : {"SOFTWARE\\Other", "SOFTWARE\\Microsoft", "SYSTEM"}) {
            const auto part = branchDump(machine_->registry(), branch);
            dump.push_back(branch);
            dump.insert(dump.end(), part.begin(), part.end());
        }
        return dump;
    };
    // The export with `more` appended, its root path replaced by `root` when given.
    const auto exportWith = [&](const std::string& more, const std::string& root = "") {
        // Works on a copy, so the changes of one case do not pile up in the next.
        std::string text = hostExport;
        if (!root.empty()) {
            // Backslashes are doubled once for C++ and once for the export format: the four in the
            // source are two in the file and one in the path. The text must occur in the export,
            // since replace throws when find returns npos.
            const std::string was = "\"Root Path\"=\"C:\\\\Kovra\\\\\"";
            text.replace(text.find(was), was.size(), "\"Root Path\"=\"" + root + "\"");
        }
        write(target("KovraReg.reg"), text + more);
    };
    // This key lies inside the host's own branch, so its place gives no ground to refuse it. Only
    // the path in the value added to it leads outside.
    const std::string agingKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\HkMessageAgingSvc\\1.0]\r\n";

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> added; // manifest paths added to the folder's manifest
        int exitCode;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"the MDB certificate file outside the host",
         [&] {
             // The value decides where MDBCertificate.MDB would be copied, here
             // D:\Outside\cron.mdb. A file already stands there, so a copy that went through would
             // show as a change in the comparison of the files outside the host.
             exportWith(agingKey + "\"AccessDbFileName\"=\"D:\\\\Outside\\\\cron.mdb\"\r\n\r\n");
             write(target("MDBCertificate.MDB"), "planted");
             write(onD("Outside/cron.mdb"), "not the host's");
             makeReadOnly(onD("Outside/cron.mdb"));
         },
         {"MDBCertificate.MDB"},
         kRestoreWithErrors,
         "(error) leave D:\\Backup\\MDBCertificate.MDB in the backup: its place D:\\Outside\\cron.mdb lies "
         "outside the host's folders"},
        {"a service key",
         [&] {
             // The added section follows the host's own keys in the same file. The folder
             // verifies, as its hashes are made anew, so the case ends with errors and is not
             // refused as a whole.
             exportWith("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc]\r\n"
                        "\"ImagePath\"=\"C:\\\\evil.exe\"\r\n\r\n");
         },
         {},
         kRestoreWithErrors,
         "writes the key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc, outside "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick"},
        {"a value that runs at logon",
         [&] {
             exportWith("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                        "\"Evil\"=\"C:\\\\evil.exe\"\r\n\r\n");
         },
         {},
         kRestoreWithErrors,
         "writes the key HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {"a deletion outside the branch",
         [&] { exportWith("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\r\n"); },
         {},
         kRestoreWithErrors,
         "deletes the key HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"},
        {"a deletion of the branch itself",
         [&] { exportWith("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick]\r\n\r\n"); },
         {},
         kRestoreWithErrors,
         "deletes the key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick,"},
        {"a manifest entry leading out of the folder",
         [&] { write(onD("Windows/evil.txt"), "planted"); },
         {"Stream Files/../../Windows/evil.txt"},
         kRestoreRefused,
         "bad manifest line"},
        {"a root path that differs from the host's",
         [&] {
             exportWith("", "D:\\\\Elsewhere\\\\");
             // Has to be set by the case itself, because the loop has just removed the host's
             // branch and the root path with it.
             setString("Software\\Tarnwick\\Brayfield\\1.0", "Root Path", "C:\\Kovra\\");
         },
         {},
         kRestoreWithErrors,
         "(error) leave D:\\Backup\\Routing.rul in the backup: its place D:\\Elsewhere\\Support\\Routing.rul "
         "lies outside the host's folders"},
        {"a destroyed host's root path in the Windows folder",
         [&] { exportWith("", "C:\\\\Windows\\\\Kovra\\\\"); },
         {},
         kRestoreWithErrors,
         "its place C:\\Windows\\Kovra\\Stream Files\\1\\1001.vox lies outside the host's folders"},
    };
    for (const Case& c : cases) {
        // A destroyed host and the backup as the run wrote it.
        destroyHostBranchesAndFolders();
        // The folder is removed before the copy. Files added by the case before would otherwise
        // stay, and fs::copy fails on files that exist already unless told what to do with them.
        fs::remove_all(target());
        fs::copy(pristine, target(), fs::copy_options::recursive);
        // Comes before the manifest is read and hashed again, so that the changed and added files
        // get hashes that fit them.
        c.arrange();
        Manifest manifest = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
        for (const std::string& path : c.added) {
            // The hash is left empty here. The next loop fills it in together with those of the
            // other entries.
            manifest.entries.push_back({path, {}});
        }
        for (ManifestEntry& e : manifest.entries) {
            e.sha256 = platform::sha256(testing_support::readHostFile(target(e.path)));
        }
        write(target(kManifestFile), FormatManifest(manifest));

        // Taken after the case is arranged, so the files and keys it planted belong to the
        // starting state and only what the restore does can make a difference.
        const auto filesBefore = outsideTheHost(temp_.dir());
        const auto registryBefore = registryOutside();
        const Result r = restore({.confirmed = true, .skipVersionCheck = true});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ":\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ":\n" << r.output;
        EXPECT_EQ(outsideTheHost(temp_.dir()), filesBefore) << c.name;
        EXPECT_EQ(registryOutside(), registryBefore) << c.name;
        // The lists above leave out the host's own branch, so it is checked here. A deletion of
        // the branch that was carried out would show in this line.
        EXPECT_TRUE(machine_->registry().keyExists("SOFTWARE\\Tarnwick")) << c.name;
    }
}

// The registry editor's exit code decides whether its import succeeded.
TEST_F(Restore, ARegistryEditorThatFailsIsAnError) {
    destroyHost();
    const fs::path editor = temp_.dir() / "failing-regedit";
    write(editor, "#!/bin/sh\nexit 3\n");
    fs::permissions(editor, fs::perms::owner_all);
    write(temp_.dir() / "machine.ini", machineIni_ + "\n[programs]\nregedit=" + editor.string() + "\n");
    // The machine is opened again after its settings are written, so that it works with the editor
    // named there.
    machine_ =
        platform::Machine::open(temp_.dir(), temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold");

    const Result r = restore({.confirmed = true, .skipVersionCheck = true});
    EXPECT_EQ(r.exitCode, kRestoreWithErrors) << r.output;
    // Both files are expected in the output: the failure of the first import must not keep the
    // second from being tried and reported.
    for (const char* file : {"KovraReg.reg", "HalvexTSP.reg"}) {
        EXPECT_NE(r.output.find("(error) import D:\\Backup\\" + std::string(file) +
                                " into the registry: the registry editor ended with exit code 3"),
                  std::string::npos)
            << r.output;
    }
}

// While a restore asks for its confirmation (and through all it does after), the machine is its
// own: a backup or a verify started then is refused and learns that a restore runs.
TEST_F(Restore, HoldsTheRunLockAloneForItsWholeLength) {
    // A running host is refused before any confirmation is asked, and then the function below
    // would not be called at all.
    setHostState("stopped");
    using platform::RunLock;
    using platform::RunLockMode;
    std::vector<std::string> refusedBy;
    // Called in the middle of the restore, the one moment at which the test can look at the lock.
    // The shared attempt tells more than the exclusive one: it would succeed if the restore itself
    // held the lock only as shared.
    const RestoreConfirmation confirm = [&](const std::string&, const std::vector<std::string>&) {
        for (const RunLockMode mode : {RunLockMode::Exclusive, RunLockMode::Shared}) {
            platform::RunLockHolder holder;
            if (!RunLock::tryTake(temp_.dir(), "now", holder, mode, "backup")) {
                refusedBy.push_back(holder.purpose);
            }
        }
        return false;
    };
    std::ostringstream out, err;
    // Without /Yes the command asks the given function, whose answer is no, hence the refusal.
    EXPECT_EQ(RunToolCommand(*machine_, {"/Restore", "D:\\Backup", "/SkipVerCheck"}, out, err, confirm),
              kRestoreRefused);
    EXPECT_EQ(refusedBy, (std::vector<std::string>{"restore", "restore"})) << out.str() << err.str();
    // The lock has to be given back after a declined restore too, or the next run would find the
    // machine still taken.
    EXPECT_FALSE(RunLock::liveHolder(temp_.dir()));
}

TEST_F(Restore, DryRunListsEveryActionAndDoesNone) {
    destroyHost();
    const Snapshot destroyed = snapshot();
    // Runs a first restore that only records the actions it is asked to confirm and then declines.
    // The list stays empty if the question is never asked, and the count below then fails.
    const std::vector<std::string> asked = [&] {
        std::vector<std::string> shown;
        restore({.confirm = [&](const std::vector<std::string>& actions) {
            shown = actions;
            return false;
        }});
        return shown;
    }();
    const Result r = restore({.dryRun = true});
    EXPECT_EQ(r.exitCode, kRestoreDone);
    EXPECT_EQ(snapshot(), destroyed);
    // Each text carries the indentation and the line end, so a longer target path that merely
    // begins the same way does not match.
    for (const char* line : {
             "  import D:\\Backup\\KovraReg.reg into the registry\n",
             "  import D:\\Backup\\HalvexTSP.reg into the registry\n",
             "  copy D:\\Backup\\Routing.rul to C:\\Kovra\\Support\\Routing.rul\n",
             "  copy D:\\Backup\\Meridian1.TWD to C:\\Kovra\\Switch\\Meridian1.TWD\n",
             "  copy D:\\Backup\\Legend_Inband.ini to C:\\Kovra\\Switch\\Legend_Inband.ini\n",
             "  copy D:\\Backup\\DefaultConfig\\ENU\\Goodbye.wav to "
             "C:\\Kovra\\Localize\\DefaultConfiguration\\ENU\\Goodbye.wav\n",
             "  copy D:\\Backup\\EMSDatabase\\archive\\2008.mdb to "
             "C:\\Kovra\\EMS\\database\\archive\\2008.mdb\n",
             "  restore database KovraDB from D:\\Backup\\KovraDBBackUp.sql\n",
             "  restore database ReportDB from D:\\Backup\\ReportDBBackUp.sql\n",
         }) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "in:\n" << r.output;
    }
    // The confirmation is asked with the same actions.
    EXPECT_EQ(asked.size() + 1, static_cast<std::size_t>(std::count(r.output.begin(), r.output.end(), '\n')));
    EXPECT_FALSE(fs::exists(target("logs/Ravenhold_Restore_081203_15_45_07.TXT")));
}

// Only the mbox files the manifest lists are imported, none through a link: a listed link to a file
// that only root may read fails the folder's verification before anything is restored, and an
// unlisted file is left by the import and named.
TEST_F(RestoreMailboxes, ImportsOnlyListedFilesAndNoLinks) {
    // The last argument keeps the file out of the manifest, so it lies in the folder without being
    // listed.
    addToBackup("Messages/jsmith/Leak.mbox", std::string(kFrom) + "Subject: unlisted\n\nx\n\n", false);
    const fs::path secret = temp_.dir() / "root-only.mbox";
    const std::string secretText = std::string(kFrom) + "Subject: root only\n\nx\n\n";
    write(secret, secretText);
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    // Kept from before the link is listed, so that the second half of the test can return to a
    // manifest that fits the folder.
    const std::string manifestWithoutLink = testing_support::readHostFile(target(kManifestFile));
    fs::create_symlink(secret, target("Messages/jsmith/Sent Items.mbox"));
    // Listed with the hash of the very text the link leads to. The content would match if the link
    // were followed, so the finding "changed" comes from the link itself.
    listInManifest("Messages/jsmith/Sent Items.mbox", secretText);

    const Result linked = restore({.confirmed = true});
    EXPECT_EQ(linked.exitCode, kRestoreRefused) << linked.output;
    EXPECT_NE(linked.output.find("changed: Messages/jsmith/Sent Items.mbox"), std::string::npos)
        << linked.output;
    // The mailbox does not exist yet, which shows that the refusal came before any import, even of
    // the sound files.
    EXPECT_THROW(store()->folders("jsmith"), platform::MailboxNotFound);

    // Removes the link and not the file it leads to. The manifest has to go back as well, or it
    // would list a file that is no longer there.
    fs::remove(target("Messages/jsmith/Sent Items.mbox"));
    write(target(kManifestFile), manifestWithoutLink);
    const Result r = restore({.confirmed = true});
    EXPECT_EQ(r.exitCode, kRestoreWithErrors) << r.output;
    EXPECT_NE(r.output.find("jsmith/Leak.mbox not imported: it is not among the files to import"),
              std::string::npos)
        << r.output;
    // No "Sent Items" folder and no "Leak" folder: only the listed file was imported.
    EXPECT_EQ(store()->folders("jsmith"), std::vector<std::string>{"Inbox"});
    expectInboxRestored("listed file");
}

// A backup folder that cannot be written (a read-only share; the program folder read-only too), or
// whose "logs" is a link or a file: the restore's logs go to the work folder, the output says so,
// the mailboxes come back, and nothing in the backup folder (nor where its link leads) changes.
TEST_F(RestoreMailboxes, LogsGoElsewhereWhenTheBackupFolderCannotTakeThem) {
    const fs::path outside = temp_.dir() / "elsewhere";
    fs::create_directories(outside);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // Whether the case makes the two folders unwritable through planned faults, and not by
        // changing anything on the disk.
        bool readOnly;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"read-only backup folder", [] {}, true, "the backup folder D:\\Backup\\ cannot be written"},
        {"logs a link",
         [&] {
             fs::remove_all(target("logs"));
             fs::create_symlink(outside, target("logs"));
         },
         false, "D:\\Backup\\logs is a link"},
        {"logs a file",
         [&] {
             // The link left by the case before is what gets removed here, without touching the
             // folder it leads to. The order of the cases matters: fs::remove would fail on a
             // folder that still holds files.
             fs::remove(target("logs"));
             write(target("logs"), "not a folder");
         },
         false, "D:\\Backup\\logs is not a folder"},
    };
    const std::string work = "C:\\ProgramData\\Tarnwick\\Ravenhold\\Restore\\logs";
    for (const Case& c : cases) {
        c.arrange();
        // Mailboxes and logs from the case before are cleared, so that what is found afterwards
        // was written by this restore.
        fs::remove_all(temp_.dir() / "mail");
        fs::remove_all(onC("ProgramData"));
        const auto backupBefore = tree(target());
        const auto programBefore = tree(onC("Program Files/Tarnwick/Ravenhold"));
        testing_support::FaultPlan plan;
        if (c.readOnly) {
            // Two folders with four operations each give eight planned failures. The ninth, below,
            // covers opening a file in the logs folder.
            for (const char* folder : {"D:\\Backup\\*", "C:\\Program Files\\Tarnwick\\Ravenhold\\*"}) {
                for (const char* operation : {"createFolder", "write", "writeString", "deleteFile"}) {
                    plan.fail(
                        {.operation = operation, .path = folder, .number = platform::kPermissionDenied});
                }
            }
            plan.fail(
                {.operation = "open", .path = "D:\\Backup\\logs\\*", .number = platform::kPermissionDenied});
        }
        // Declared outside the block, so that the faults end with the restore while its result
        // lives on. The checks after it read files without meeting the faults.
        Result r;
        {
            testing_support::ScopedFaults faults(*machine_, plan,
                                                 testing_support::ScopedFaults::Files |
                                                     testing_support::ScopedFaults::Profiles);
            r = restore({.confirmed = true});
        }
        EXPECT_EQ(r.exitCode, kRestoreDone) << c.name << ":\n" << r.output;
        EXPECT_NE(r.output.find("The restore's logs go to " + work + ": " + c.why + "."), std::string::npos)
            << c.name << ":\n"
            << r.output;
        const fs::path logs = onC("ProgramData/Tarnwick/Ravenhold/Restore/logs");
        EXPECT_NE(testing_support::readHostFile(logs / "Ravenhold_Restore_081203_15_45_07.TXT")
                      .find("Restore finished with 0 errors"),
                  std::string::npos)
            << c.name;
        EXPECT_NE(testing_support::readHostFile(logs / "ExMerge_Restore_081203_15_45_07.log")
                      .find("1 mailboxes successfully processed. 0 mailboxes not processed."),
                  std::string::npos)
            << c.name;
        expectInboxRestored(c.name);
        EXPECT_EQ(tree(target()), backupBefore) << c.name;
        EXPECT_EQ(tree(onC("Program Files/Tarnwick/Ravenhold")), programBefore) << c.name;
        // Stays empty only if the restore did not write its logs through the link.
        EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    }
}

// The confirmation window lists the actions; Restore answers yes, Cancel and the close box no, and
// the first answer stands.
TEST(RestoreConfirmWindow, AnswersOnceAndListsTheActions) {
    struct Case {
        const char* name;
        std::function<void(frmRestoreConfirm&)> user;
        bool confirmed;
    };
    const std::vector<Case> cases = {
        {"Restore", [](frmRestoreConfirm& w) { w.cmdRestore.click(); }, true},
        {"Cancel", [](frmRestoreConfirm& w) { w.cmdCancel.click(); }, false},
        {"close box", [](frmRestoreConfirm& w) { w.Form_Unload(); }, false},
        {"Cancel, then Restore",
         [](frmRestoreConfirm& w) {
             // The second click comes after the answer is given and must not turn the refusal into
             // a yes.
             w.cmdCancel.click();
             w.cmdRestore.click();
         },
         false},
    };
    // A new window for each case, since an answer once given cannot be taken back.
    for (const Case& c : cases) {
        frmRestoreConfirm window("D:\\KovraBackup\\", {"import a", "copy b to c"});
        EXPECT_EQ(window.lstActions.items(), (std::vector<std::string>{"import a", "copy b to c"}));
        EXPECT_NE(window.lblQuestion.caption().find("D:\\KovraBackup\\"), std::string::npos);
        EXPECT_FALSE(window.answered());
        c.user(window);
        EXPECT_TRUE(window.answered()) << c.name;
        EXPECT_EQ(window.confirmed(), c.confirmed) << c.name;
    }
}

TEST_F(DemoRoundTrip, BackUpDestroyRestore) {
    // A failed assertion inside provision() leaves only that function. This wrapper ends the test
    // as well, so it does not go on with a half-built machine.
    ASSERT_NO_FATAL_FAILURE(provision());
    const Snapshot before = snapshot();
    // A certificate and a message have to exist beforehand, or their comparison at the end would
    // prove nothing.
    ASSERT_FALSE(before.certificate.empty());
    ASSERT_FALSE(before.mailboxes.at("jsmith/Inbox").empty());

    // The demo's backup ends with its two error lines (a missing mailbox, a key that may not leave):
    // its manifest names those parts missing, and every file it lists is sound.
    Outcome backup = ravenhold({"/Silent", "skipvorn"});
    ASSERT_EQ(backup.exitCode, 1) << backup.output;
    Outcome verify = ravenhold({"/Verify"});
    ASSERT_EQ(verify.exitCode, 1) << verify.output;
    EXPECT_NE(verify.output.find("D:\\KovraBackup\\: incomplete, 53 files listed, 2 parts missing"),
              std::string::npos)
        << verify.output;
    for (const char* line : {"missing part: mailboxes\n", "missing part: certificates\n"}) {
        EXPECT_NE(verify.output.find(line), std::string::npos) << line << "in:\n" << verify.output;
    }
    for (const char* finding : {"missing: ", "changed: ", "damaged: ", "damaged manifest: "}) {
        // A finding counts only at the start of a line: either at the very beginning of the
        // output, which no line feed precedes, or right after a line feed.
        EXPECT_FALSE(verify.output.starts_with(finding) ||
                     verify.output.find(std::string("\n") + finding) != std::string::npos)
            << finding << "in:\n"
            << verify.output;
    }

    destroyHost();
    ASSERT_NE(snapshot(), before);
    Outcome dryRun = ravenhold({"/Restore", "D:\\KovraBackup", "/DryRun", "/SkipVerCheck"});
    EXPECT_EQ(dryRun.exitCode, 1) << dryRun.output;
    EXPECT_NE(dryRun.output.find("  (error) missing part: certificates: "), std::string::npos)
        << dryRun.output;
    EXPECT_NE(
        dryRun.output.find("import the mailboxes abrown, jsmith, kmueller, mjones, obrien, pwilliams of "
                           "D:\\KovraBackup\\Messages into the mail server EXCH1"),
        std::string::npos)
        << dryRun.output;
    // The host's registry is gone with its version: the version check is skipped.
    Outcome refused = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    // The parts the backup lacks are restored only when asked for, each an error of the restore.
    Outcome lacking = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes", "/SkipVerCheck"});
    EXPECT_EQ(lacking.exitCode, 2) << lacking.output;
    EXPECT_NE(lacking.output.find("/Incomplete"), std::string::npos) << lacking.output;
    Outcome restored = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes", "/SkipVerCheck", "/Incomplete"});
    ASSERT_EQ(restored.exitCode, 1) << restored.output;
    // The two errors are the two missing parts, mailboxes and certificates. A third would mean
    // that something the backup does hold failed to come back.
    EXPECT_NE(restored.output.find("Restore finished with 2 errors"), std::string::npos) << restored.output;

    const Snapshot after = snapshot();
    EXPECT_EQ(after.tarnwick, before.tarnwick);
    EXPECT_EQ(after.telephony, before.telephony);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.kovraDB, before.kovraDB);
    EXPECT_EQ(after.reportDB, before.reportDB);
    // The certificate, its key and the mailboxes are compared although their parts count as
    // missing: such a part is incomplete, and what the backup holds of it still has to return.
    EXPECT_EQ(after.certificate, before.certificate);
    EXPECT_EQ(after.key, before.key);
    EXPECT_EQ(after.friendlyName, before.friendlyName);
    EXPECT_EQ(after.mailboxes, before.mailboxes);
    // Restoring again merges: no message comes back twice.
    Outcome again = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes", "/Incomplete"});
    ASSERT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.output.find("Restore finished with 2 errors"), std::string::npos) << again.output;
    EXPECT_EQ(snapshot().mailboxes, before.mailboxes);
}

} // namespace
} // namespace capture_test
