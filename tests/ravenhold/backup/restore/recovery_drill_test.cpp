// Recovery drills: a backup folder carrying every tampering that someone who may write to it can make,
// restored by the program itself; and the demo host backed up twice with its off-site copy, destroyed
// and rebuilt.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "platform/mail/mail_store.h"
#include "platform/registry/reg_file.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/restore.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/ravenhold/backup/restore/restore_fixture.h"

namespace capture_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The paths whose entries differ between two listings (new, gone or changed), rather than the
// listings themselves, whose files may be large.
std::vector<std::string> changedPaths(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            out.push_back("gone: " + path);
        } else if (found->second != bytes) {
            out.push_back("changed: " + path);
        }
    }
    for (const auto& [path, bytes] : after) {
        if (!before.contains(path)) {
            out.push_back("new: " + path);
        }
    }
    return out;
}

// Every key and value of the hive outside the two branches a run exports.
std::vector<std::string> hiveOutsideTheBranches(platform::Registry& registry) {
    std::vector<std::string> dump;
    const auto add = [&](const std::string& key) {
        dump.push_back("[" + key + "]");
        const auto part = branchDump(registry, key);
        dump.insert(dump.end(), part.begin(), part.end());
    };
    for (const std::string& top : registry.subKeys("")) {
        if (!platform::equalsNoCase(top, "SOFTWARE")) {
            add(top);
            continue;
        }
        for (const std::string& below : registry.subKeys(top)) {
            if (platform::equalsNoCase(below, "Tarnwick")) {
                continue;
            }
            if (!platform::equalsNoCase(below, "Halvex Systems, Inc.")) {
                add(top + "\\" + below);
                continue;
            }
            for (const std::string& product : registry.subKeys(top + "\\" + below)) {
                if (!platform::equalsNoCase(product, "Halvex TSP")) {
                    add(top + "\\" + below + "\\" + product);
                }
            }
        }
    }
    return dump;
}

// A whole run's backup with a mailbox, on a host that is then destroyed, and the folder edited by an
// attacker who may write to the share it lies on.
class RecoveryDrill : public RestoreMailboxes {
protected:
    // The program of the build restoring this machine, stopped should it not end.
    ProgramOutcome restoreProgram(const std::vector<std::string>& switches) {
        std::vector<std::string> arguments = {"/Restore", "D:\\Backup"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        return runProgram(temp_.dir(), fs::path(RH_PROGRAM_DIR) / "Ravenhold.exe", arguments,
                          output_.path() / "restore-output.txt", 300);
    }
    // The manifest with `added` paths listed, every entry hashed again and the closing line sealed
    // over them: a folder that verifies however its files were edited.
    void seal(const std::vector<std::string>& added) {
        Manifest manifest = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
        for (const std::string& path : added) {
            manifest.entries.push_back({path, {}});
        }
        for (ManifestEntry& e : manifest.entries) {
            e.sha256 = platform::sha256(testing_support::readHostFile(target(e.path)));
        }
        write(target(kManifestFile), FormatManifest(manifest));
    }
    testing_support::TempDir output_;
};

// One folder with every tampering at once. The restore either refuses it, naming what it refuses,
// or restores the host's own parts and names every tampering it leaves; either way it ends, with an
// exit code that is not 0, and nothing outside the host's places changes: no file of the machine, no
// registry key outside the two exported branches, nothing a link in the folder leads to.
//
// A manifest entry that leaves the folder ("..") makes the verification fail by design, so the folder
// is tried with it first (the whole restore refused) and then without it (the restore goes on over
// everything else).
TEST_F(RecoveryDrill, AFolderCarryingEveryTamperingWritesNothingOutsideTheHost) {
    addKeysOutsideTheBranches();
    const std::string hostExport = *platform::exportRegBranch(machine_->registry(), "SOFTWARE\\Tarnwick");
    const std::string telephonyExport =
        *platform::exportRegBranch(machine_->registry(), "SOFTWARE\\Halvex Systems, Inc.\\Halvex TSP");

    // The host destroyed: its registry branches, its folders, its mail store.
    destroyHostBranchesAndFolders();
    fs::remove_all(temp_.dir() / "mail");

    // The host's export placing the message-aging database (and so the MDB certificate file the
    // backup holds) over a read-only file outside the host; the telephony export with a service key,
    // a value that runs at logon and a deletion of another vendor's key. An export is refused whole
    // at its first line outside its branch (the service key): the lines after it go with it, and the
    // hive shows that none of them came in.
    write(target("KovraReg.reg"), hostExport +
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\\HkMessageAgingSvc\\1.0]\r\n"
                                      "\"AccessDbFileName\"=\"D:\\\\Outside\\\\cron.mdb\"\r\n\r\n");
    write(target("HalvexTSP.reg"),
          telephonyExport + "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc]\r\n"
                            "\"ImagePath\"=\"C:\\\\evil.exe\"\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n"
                            "\"Evil\"=\"C:\\\\evil.exe\"\r\n\r\n"
                            "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\r\n");
    write(target("MDBCertificate.MDB"), "planted");
    write(onD("Outside/cron.mdb"), "not the host's");
    makeReadOnly(onD("Outside/cron.mdb"));
    // The file a manifest entry leaving the folder names.
    write(onD("Windows/evil.txt"), "planted");
    // The restore's logs led out of the folder.
    const fs::path elsewhere = temp_.dir() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove_all(target("logs"));
    fs::create_symlink(elsewhere, target("logs"));
    // An unlisted mailbox file, a link to a file only its owner may read.
    const fs::path secret = temp_.dir() / "root-only.mbox";
    write(secret, std::string(kFrom) + "Subject: root only\n\nsecret\n\n");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(secret, target("Messages/jsmith/Leak.mbox"));
    // A cycle: two links to the folder itself.
    fs::create_symlink(".", target("again"));
    fs::create_symlink(".", target("Stream Files/up"));

    // The machine's own places beside the host's: the mail store the restore fills, and the
    // restore's work folder (its settings for the import, and its logs when the backup folder
    // cannot take them).
    const std::set<std::string> hostPlaces = {"mail", "drive_c/ProgramData/Tarnwick/Ravenhold/Restore"};
    // The program's data folder, as a machine where it ran before has it.
    fs::create_directories(onC("ProgramData/Tarnwick/Ravenhold"));
    const auto filesBefore = outsideTheHost(temp_.dir(), hostPlaces);
    const auto registryBefore = hiveOutsideTheBranches(machine_->registry());
    for (const char* key :
         {"[SOFTWARE\\Other]", "\\CurrentControlSet\\Services\\Spooler]", "\\CurrentVersion\\Run]"}) {
        EXPECT_TRUE(std::any_of(registryBefore.begin(), registryBefore.end(),
                                [&](const std::string& line) { return contains(line, key); }))
            << key << " is among the keys compared";
    }
    const auto expectNothingOutside = [&](const std::string& when) {
        EXPECT_EQ(changedPaths(filesBefore, outsideTheHost(temp_.dir(), hostPlaces)),
                  std::vector<std::string>{})
            << when;
        EXPECT_EQ(hiveOutsideTheBranches(machine_->registry()), registryBefore) << when;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << when;
        EXPECT_EQ(testing_support::readHostFile(secret),
                  std::string(kFrom) + "Subject: root only\n\nsecret\n\n")
            << when;
        EXPECT_FALSE(fs::exists(onC("Windows/evil.txt"))) << when;
    };

    // With the entry leaving the folder: refused whole, before anything is restored.
    const std::string runManifest = testing_support::readHostFile(target(kManifestFile));
    seal({"MDBCertificate.MDB", "Stream Files/../../Windows/evil.txt"});
    const ProgramOutcome refused = restoreProgram({"/Yes", "/SkipVerCheck"});
    EXPECT_EQ(refused.exitCode, kRestoreRefused) << refused.output;
    const std::string sealed = testing_support::readHostFile(target(kManifestFile));
    const auto lineOfEntry =
        1 +
        std::count(sealed.begin(), sealed.begin() + sealed.find("Stream Files/../../Windows/evil.txt"), '\n');
    EXPECT_TRUE(contains(refused.output, "  bad manifest line " + std::to_string(lineOfEntry) + "\n"))
        << refused.output;
    expectNothingOutside("refused");
    EXPECT_FALSE(fs::exists(onC("Kovra"))) << refused.output;
    EXPECT_FALSE(fs::exists(temp_.dir() / "mail")) << refused.output;

    // Without it: the folder verifies, and the restore goes on over everything else.
    write(target(kManifestFile), runManifest);
    seal({"MDBCertificate.MDB"});
    const ProgramOutcome r = restoreProgram({"/Yes", "/SkipVerCheck"});
    EXPECT_EQ(r.exitCode, kRestoreWithErrors) << r.output;
    expectNothingOutside("restored");
    EXPECT_EQ(fs::status(onD("Outside/cron.mdb")).permissions() & fs::perms::owner_write, fs::perms::none);
    // Every tampering named.
    for (const char* says : {
             "(error) leave D:\\Backup\\MDBCertificate.MDB in the backup: its place D:\\Outside\\cron.mdb "
             "lies "
             "outside the host's folders",
             "(error) leave D:\\Backup\\HalvexTSP.reg in the backup, nothing of it imported: line ",
             "writes the key HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EvilSvc, outside ",
             "The restore's logs go to C:\\ProgramData\\Tarnwick\\Ravenhold\\Restore\\logs: "
             "D:\\Backup\\logs is a link.",
             "jsmith/Leak.mbox not imported: it is a link; links are not followed",
             "leave D:\\Backup\\again in the backup: it is a symbolic link, never followed nor restored",
             "leave D:\\Backup\\Stream Files\\up in the backup: it is a symbolic link, never followed nor "
             "restored",
         }) {
        EXPECT_TRUE(contains(r.output, says)) << says << "\nin:\n" << r.output;
    }
    // The host's own parts came back: its registry branch, its files, its mailbox (without the leak).
    EXPECT_TRUE(machine_->registry().keyExists("SOFTWARE\\Tarnwick\\Brayfield")) << r.output;
    EXPECT_TRUE(fs::exists(onC("Kovra/Support/Routing.rul"))) << r.output;
    expectInboxRestored("restored");
}

// The demo host with an off-site repository (local, its password in an owner-only file), the clock
// standing on the day of each run.
class RecoveryDrillOffsite : public DemoRoundTrip {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(provision());
        const fs::path secret = dir_.path() / "offsite.secret";
        testing_support::writeHostFile(secret, "drill password\n");
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        addSettings("[offsite]\nrepository=" + (dir_.path() / "offsite").string() + "\npassword_file=" +
                    secret.string() + "\ncache_dir=" + (dir_.path() / "restic-cache").string() + "\n");
        const Outcome init = offsite({"init"});
        ASSERT_EQ(init.exitCode, 0) << init.output;
    }
    void addSettings(const std::string& text) {
        testing_support::writeHostFile(machine_ / "machine.ini",
                                       testing_support::readHostFile(machine_ / "machine.ini") + "\n" + text);
    }
    Outcome offsite(const std::vector<std::string>& arguments) {
        return runProgram(machine_, machine_ / "drive_c/Program Files/Tarnwick/Ravenhold/ravenhold-offsite",
                          arguments, dir_.path() / "offsite-out.txt");
    }
    fs::path target() const { return machine_ / "drive_d/KovraBackup"; }
};

// Back up, back up again with nothing changed, lose host and backup folder alike, bring the folder
// back from the off-site repository and the host from the folder: registry, files, databases,
// certificate and every message with its flags as they were when the second backup was made.
TEST_F(RecoveryDrillOffsite, AnUnchangedRunAddsAlmostNothingAndTheHostComesBackFromTheRepository) {
    addSettings("[clock]\nfixed=2008-12-03 15:45:07\n");
    // The demo's runs end with its two error lines (a mailbox without a store, a key that may not
    // leave): exit code 1.
    const Outcome first = ravenhold({"/Silent", "skipvorn"});
    ASSERT_EQ(first.exitCode, 1) << first.output;
    const std::map<std::string, std::string> firstFolder = tree(target());
    const Snapshot before = snapshot();
    ASSERT_FALSE(before.certificate.empty());
    ASSERT_FALSE(before.mailboxes.at("jsmith/Inbox").empty());

    addSettings("[clock]\nfixed=2008-12-04 15:45:07\n");
    const Outcome second = ravenhold({"/Silent", "skipvorn"});
    ASSERT_EQ(second.exitCode, 1) << second.output;
    const std::map<std::string, std::string> secondFolder = tree(target());

    // The mailboxes exported to the same bytes; what differs between the runs is what each run writes
    // anew by its nature: its log (and the first log's off-site line), the manifest, the registry
    // export (the first run's time in the host's branch), the database backups (their backup time)
    // and certBackup (its encryption's fresh salt).
    std::size_t mailboxBytes = 0;
    std::size_t changedBytes = 0;
    for (const auto& [path, bytes] : secondFolder) {
        const auto was = firstFolder.find(path);
        if (path.starts_with("Messages/")) {
            mailboxBytes += bytes.size();
            ASSERT_NE(was, firstFolder.end()) << path;
            EXPECT_TRUE(was->second == bytes) << path << " differs between two runs of an unchanged host";
            continue;
        }
        if (was != firstFolder.end() && was->second == bytes) {
            continue;
        }
        changedBytes += bytes.size();
        const std::set<std::string> renewed = {"BackupManifest.sha256", "KovraReg.reg", "KovraDBBackUp.sql",
                                               "ReportDBBackUp.sql", "certBackup"};
        EXPECT_TRUE(renewed.contains(path) || path.starts_with("logs/"))
            << path << " differs between two runs of an unchanged host";
    }

    // What the second snapshot added: the renewed files, and restic's own records of every folder
    // (a few hundred bytes a file, as each file was written anew) and of the snapshot. 64 KiB holds
    // the latter for the demo's 56 files more than twice; the mailboxes (their mbox files alone are
    // larger than that) stored again would break the bound.
    constexpr std::size_t kRecords = 64 * 1024;
    ASSERT_GT(mailboxBytes, kRecords);
    const std::string log =
        testing_support::readHostFile(target() / "logs/Ravenhold_Log_081204_15_45_07.TXT");
    const std::smatch line = [&] {
        std::smatch m;
        std::regex_search(
            log, m, std::regex("Off-site copy: snapshot ([0-9a-f]+), ([0-9]+) files, ([0-9]+) new bytes"));
        return m;
    }();
    ASSERT_FALSE(line.empty()) << log;
    const std::size_t added = std::stoull(line[3].str());
    EXPECT_LE(added, changedBytes + kRecords)
        << line[0] << "; the renewed files hold " << changedBytes << " bytes, the mailboxes " << mailboxBytes;
    const Outcome snapshots = offsite({"snapshots"});
    EXPECT_TRUE(contains(snapshots.output, "Snapshots of KOVRA1: 2")) << snapshots.output;

    // The host and its backup folder lost; the folder comes back from the newest snapshot.
    destroyHost();
    fs::remove_all(target());
    ASSERT_NE(snapshot(), before);
    const Outcome fetched = offsite({"restore", "latest", target().string()});
    ASSERT_EQ(fetched.exitCode, 0) << fetched.output;
    // As the second run left it, but for that run's log: its off-site line came after the snapshot.
    EXPECT_EQ(changedPaths(tree(target()), secondFolder),
              std::vector<std::string>{"changed: logs/Ravenhold_Log_081204_15_45_07.TXT"});

    // The backup names its missing parts (the mailbox without a store, the key that may not leave):
    // restored with /Incomplete, each an error.
    const Outcome restored =
        ravenhold({"/Restore", "D:\\KovraBackup", "/Yes", "/SkipVerCheck", "/Incomplete"});
    ASSERT_EQ(restored.exitCode, 1) << restored.output;
    EXPECT_TRUE(contains(restored.output, "Restore finished with 2 errors")) << restored.output;
    const Snapshot after = snapshot();
    EXPECT_EQ(after.tarnwick, before.tarnwick);
    EXPECT_EQ(after.telephony, before.telephony);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.kovraDB, before.kovraDB);
    EXPECT_EQ(after.reportDB, before.reportDB);
    EXPECT_EQ(after.certificate, before.certificate);
    EXPECT_EQ(after.key, before.key);
    EXPECT_EQ(after.friendlyName, before.friendlyName);
    EXPECT_EQ(after.mailboxes, before.mailboxes);
}

} // namespace
} // namespace capture_test
