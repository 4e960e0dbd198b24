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

#include "platform/core/text.h"
#include "platform/machine.h"
#include "platform/mail/mail_store.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/frm_restore_confirm.h"
#include "ravenhold/backup/restore/tool_commands.h"
#include "tests/ravenhold/backup/capture_fixture.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

// Every file below a host folder, by relative path, with its bytes (none when the folder is gone).
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) {
        return out;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) {
            out[fs::relative(e.path(), root).generic_string()] = testing_support::readHostFile(e.path());
        }
    }
    return out;
}

// Every row of every table of a SQLite database, as text.
std::string databaseDump(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open " + file.string();
    }
    std::vector<std::string> tables;
    sqlite3_exec(
        db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
        [](void* t, int, char** v, char**) {
            static_cast<std::vector<std::string>*>(t)->push_back(v[0]);
            return 0;
        },
        &tables, nullptr);
    for (const std::string& table : tables) {
        out += "[" + table + "]\n";
        sqlite3_exec(
            db, ("SELECT * FROM \"" + table + "\" ORDER BY 1").c_str(),
            [](void* o, int n, char** v, char**) {
                auto& text = *static_cast<std::string*>(o);
                for (int i = 0; i < n; ++i) {
                    text += (v[i] ? v[i] : "NULL");
                    text += '|';
                }
                text += '\n';
                return 0;
            },
            &out, nullptr);
    }
    sqlite3_close(db);
    return out;
}

class Restore : public CaptureFixture {
protected:
    void SetUp() override {
        machineIni_ = testing_support::readHostFile(temp_.dir() / "machine.ini");
        layHost();
        layDatabases();
        includeReports = true;
        ASSERT_EQ(wholeRun(true), kExitRunClean);
        program_.reset();
    }

    struct Result {
        int exitCode;
        std::string output;
    };
    Result restore(RestoreOptions options) {
        if (options.folder.empty()) {
            options.folder = "D:\\Backup";
        }
        std::ostringstream out;
        HostRestore restore(*machine_, out);
        const int code = restore.run(options);
        return {code, out.str()};
    }
    void setHostState(const std::string& state) {
        write(temp_.dir() / "machine.ini", machineIni_ + "\n[host]\nstate = " + state + "\n");
        machine_ =
            platform::Machine::open(temp_.dir(), temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold");
    }
    // The host as the round trip compares it.
    struct Snapshot {
        std::vector<std::string> hostBranch, telephonyBranch;
        std::map<std::string, std::string> files;
        std::string kovraDB, reportDB;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        Snapshot s;
        s.hostBranch = branchDump(machine_->registry(), "SOFTWARE\\Tarnwick\\Brayfield");
        auto velt = branchDump(machine_->registry(), "SOFTWARE\\Tarnwick\\Velt");
        auto mossvale = branchDump(machine_->registry(), "SOFTWARE\\Tarnwick\\Mossvale\\Diagnostic Tools");
        s.hostBranch.insert(s.hostBranch.end(), velt.begin(), velt.end());
        s.hostBranch.insert(s.hostBranch.end(), mossvale.begin(), mossvale.end());
        s.telephonyBranch = branchDump(machine_->registry(), "Software\\Halvex Systems, Inc.\\Halvex TSP");
        s.files = tree(onC("Kovra"));
        s.kovraDB = databaseDump(temp_.dir() / "sql" / "KovraDB.sqlite");
        s.reportDB = databaseDump(temp_.dir() / "sql" / "ReportDB.sqlite");
        return s;
    }
    std::string machineIni_;
    // Everything the backup holds, gone from the host.
    void destroyHost() {
        machine_->registry().update([](platform::Registry& r) {
            r.deleteKey("SOFTWARE\\Tarnwick\\Brayfield");
            r.deleteKey("SOFTWARE\\Tarnwick\\Velt");
            r.deleteKey("SOFTWARE\\Tarnwick\\Mossvale");
            r.deleteKey("Software\\Halvex Systems, Inc.");
        });
        fs::remove_all(onC("Kovra"));
        fs::remove(temp_.dir() / "sql" / "KovraDB.sqlite");
        fs::remove(temp_.dir() / "sql" / "ReportDB.sqlite");
    }
};

TEST_F(Restore, BringsBackADestroyedHost) {
    const Snapshot before = snapshot();
    ASSERT_FALSE(before.files.empty());
    ASSERT_NE(before.kovraDB.find("Subscriber"), std::string::npos);
    destroyHost();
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
    ASSERT_TRUE(fs::exists(log));
    const std::string text = testing_support::readHostFile(log);
    EXPECT_NE(
        text.find("copy D:\\Backup\\Stream Files\\1\\1001.vox to C:\\Kovra\\Stream Files\\1\\1001.vox\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Restore finished with 0 errors"), std::string::npos) << text;
    const auto events = machine_->eventLog().entries();
    ASSERT_GE(events.size(), 2u);
    EXPECT_NE(events.back().strings.at(0).find("Restore finished with 0 errors"), std::string::npos);
}

TEST_F(Restore, RefusesAndRestoresNothing) {
    destroyHost();
    const Snapshot destroyed = snapshot();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        RestoreOptions options;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"no backup folder", [] {}, {.folder = "D:\\Nothing", .confirmed = true}, "is not a backup folder"},
        {"host running", [&] { setHostState("running"); }, {.confirmed = true}, "The host server is running"},
        {"version differs",
         [&] {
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
        EXPECT_EQ(snapshot(), destroyed) << c.name;
    }
}

// While a restore asks for its confirmation (and through all it does after), the machine is its
// own: a backup or a verify started then is refused and learns that a restore runs.
TEST_F(Restore, HoldsTheRunLockAloneForItsWholeLength) {
    setHostState("stopped");
    using platform::RunLock;
    using platform::RunLockMode;
    std::vector<std::string> refusedBy;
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
    EXPECT_EQ(RunToolCommand(*machine_, {"/Restore", "D:\\Backup", "/SkipVerCheck"}, out, err, confirm),
              kRestoreRefused);
    EXPECT_EQ(refusedBy, (std::vector<std::string>{"restore", "restore"})) << out.str() << err.str();
    EXPECT_FALSE(RunLock::liveHolder(temp_.dir()));
}

TEST_F(Restore, DryRunListsEveryActionAndDoesNone) {
    destroyHost();
    const Snapshot destroyed = snapshot();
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
             w.cmdCancel.click();
             w.cmdRestore.click();
         },
         false},
    };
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

// The demo machine as README's demo command makes it, backed up by the program itself, its host
// destroyed (registry branches, files, databases, the exported certificate, the mail store) and
// rebuilt by the program from the backup folder: the host comes back as it was before the backup.
class DemoRoundTrip : public ::testing::Test {
protected:
    struct Outcome {
        int exitCode = -1;
        std::string output;
    };
    Outcome ravenhold(const std::vector<std::string>& arguments) {
        std::string command = "RAVENHOLD_MACHINE='" + machine_.string() + "' '" +
                              (machine_ / "drive_c/Program Files/Tarnwick/Ravenhold/Ravenhold.exe").string() +
                              "'";
        for (const std::string& a : arguments) {
            command += " '" + a + "'";
        }
        command += " > '" + (dir_.path() / "out.txt").string() + "' 2>&1 < /dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                testing_support::readHostFile(dir_.path() / "out.txt")};
    }
    std::unique_ptr<platform::Machine> open() {
        return platform::Machine::open(machine_, machine_ / "drive_c/Program Files/Tarnwick/Ravenhold");
    }
    struct Snapshot {
        std::vector<std::string> tarnwick, telephony;
        std::map<std::string, std::string> files;
        std::string kovraDB, reportDB;
        std::string certificate, key, friendlyName;
        // "mailbox/folder": its messages, of the folders the demo's options back up.
        std::map<std::string, std::vector<std::string>> mailboxes;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        Snapshot s;
        auto m = open();
        const auto store = platform::openMaildirStore((machine_ / "mail/EXCH1").string());
        for (const char* mailbox : {"abrown", "jsmith", "kmueller", "mjones", "obrien", "pwilliams"}) {
            for (const char* folder : {"Inbox", "Sent Items"}) {
                try {
                    store->readMessages(mailbox, folder, [&](std::string_view message) {
                        s.mailboxes[std::string(mailbox) + "/" + folder].emplace_back(message);
                    });
                } catch (const platform::MailStoreError&) {
                    s.mailboxes[std::string(mailbox) + "/" + folder] = {"(missing)"};
                }
            }
        }
        s.tarnwick = branchDump(m->registry(), "SOFTWARE\\Tarnwick");
        s.telephony = branchDump(m->registry(), "Software\\Halvex Systems, Inc.");
        // The host's files that a backup holds (the service's programs and other files are installed,
        // not backed up).
        for (auto& [path, bytes] : tree(machine_ / "drive_c/Kovra")) {
            const bool held =
                path == "Support/Routing.rul" || path == "Data/MessageAging.mdb" ||
                path.starts_with("Stream Files/") || path.starts_with("Localize/DefaultConfiguration/") ||
                path.starts_with("EMS/database/") ||
                (path.starts_with("Switch/") && (path.ends_with(".ini") || path.ends_with(".TWD")));
            if (held) {
                s.files[path] = std::move(bytes);
            }
        }
        s.kovraDB = databaseDump(machine_ / "sql/KovraDB.sqlite");
        s.reportDB = databaseDump(machine_ / "sql/ReportDB.sqlite");
        // The host's exported certificate, wherever the store keeps it.
        for (const auto& e : fs::directory_iterator(machine_ / "certificates/My")) {
            if (fs::exists(e.path() / "friendly-name.txt") &&
                testing_support::readHostFile(e.path() / "friendly-name.txt").starts_with("Halvex Kovra")) {
                s.certificate = testing_support::readHostFile(e.path() / "certificate.pem");
                s.key = testing_support::readHostFile(e.path() / "key.pem");
                s.friendlyName = testing_support::readHostFile(e.path() / "friendly-name.txt");
            }
        }
        return s;
    }
    void destroyHost() {
        std::string ini = testing_support::readHostFile(machine_ / "machine.ini");
        ini.replace(ini.find("state=running"), 13, "state=stopped");
        testing_support::writeHostFile(machine_ / "machine.ini", ini);
        open()->registry().update([](platform::Registry& r) {
            r.deleteKey("SOFTWARE\\Tarnwick");
            r.deleteKey("Software\\Halvex Systems, Inc.");
        });
        fs::remove_all(machine_ / "drive_c/Kovra");
        fs::remove(machine_ / "sql/KovraDB.sqlite");
        fs::remove(machine_ / "sql/ReportDB.sqlite");
        fs::remove_all(machine_ / "certificates/My/kovra-confidential");
        fs::remove_all(machine_ / "mail/EXCH1");
    }

    testing_support::TempDir dir_;
    fs::path machine_ = dir_.path() / "demo";
};

TEST_F(DemoRoundTrip, BackUpDestroyRestore) {
    const std::string provision = std::string(PROVISION_TOOL) + " '" + machine_.string() +
                                  "' --program-dir '" + RH_PROGRAM_DIR + "' > /dev/null";
    ASSERT_EQ(std::system(provision.c_str()), 0);
    const Snapshot before = snapshot();
    ASSERT_FALSE(before.certificate.empty());
    ASSERT_FALSE(before.mailboxes.at("jsmith/Inbox").empty());

    // The demo's backup ends with its two error lines (a missing mailbox, a key that may not leave).
    Outcome backup = ravenhold({"/Silent", "skipvorn"});
    ASSERT_EQ(backup.exitCode, 1) << backup.output;
    Outcome verify = ravenhold({"/Verify"});
    ASSERT_EQ(verify.exitCode, 0) << verify.output;
    EXPECT_NE(verify.output.find("D:\\KovraBackup\\: whole"), std::string::npos) << verify.output;

    destroyHost();
    ASSERT_NE(snapshot(), before);
    Outcome dryRun = ravenhold({"/Restore", "D:\\KovraBackup", "/DryRun", "/SkipVerCheck"});
    EXPECT_EQ(dryRun.exitCode, 0) << dryRun.output;
    EXPECT_NE(
        dryRun.output.find("import the mailboxes abrown, jsmith, kmueller, mjones, obrien, pwilliams of "
                           "D:\\KovraBackup\\Messages into the mail server EXCH1"),
        std::string::npos)
        << dryRun.output;
    // The host's registry is gone with its version: the version check is skipped.
    Outcome refused = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes"});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    Outcome restored = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes", "/SkipVerCheck"});
    ASSERT_EQ(restored.exitCode, 0) << restored.output;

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
    // Restoring again merges: no message comes back twice.
    Outcome again = ravenhold({"/Restore", "D:\\KovraBackup", "/Yes"});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(snapshot().mailboxes, before.mailboxes);
}

} // namespace
} // namespace capture_test
