#pragma once
// What the restore's tests share: a host's files, databases and the machine outside the host's
// places as comparable values, a whole run's backup folder of a host on a temporary machine (with and
// without mailboxes), and the demo machine driven by the program folder's own executables.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "platform/machine.h"
#include "platform/mail/mail_store.h"
#include "ravenhold/backup/manifest.h"
#include "ravenhold/backup/restore/restore.h"
#include "tests/ravenhold/backup/capture_fixture.h"

namespace capture_test {

namespace fs = std::filesystem;
using namespace ravenhold;

// Every file below a host folder, by relative path, with its bytes (none when the folder is gone).
inline std::map<std::string, std::string> tree(const fs::path& root) {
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
inline std::string databaseText(const std::filesystem::path& file) {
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
    explicit Restore(const std::string& extraIni = "") : CaptureFixture(extraIni) {}
    // Keys outside the two branches a run exports, which no restore may touch.
    void addKeysOutsideTheBranches() {
        machine_->registry().update([](platform::Registry& r) {
            r.createKey("SOFTWARE\\Other");
            r.setValue("SOFTWARE\\Other", platform::RegValue::string("Kept", "yes"));
            r.createKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
            r.setValue("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                       platform::RegValue::string("Agent", "a"));
            r.createKey("SYSTEM\\CurrentControlSet\\Services\\Spooler");
        });
    }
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
    // The machine with the fixture's settings and `extra` after them, opened afresh.
    void setMachineIni(const std::string& extra) {
        write(temp_.dir() / "machine.ini", machineIni_ + "\n" + extra);
        machine_ =
            platform::Machine::open(temp_.dir(), temp_.driveC() / "Program Files" / "Tarnwick" / "Ravenhold");
    }
    void setHostState(const std::string& state) { setMachineIni("[host]\nstate = " + state + "\n"); }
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
        s.kovraDB = databaseText(temp_.dir() / "sql" / "KovraDB.sqlite");
        s.reportDB = databaseText(temp_.dir() / "sql" / "ReportDB.sqlite");
        return s;
    }
    std::string machineIni_;
    // Everything the backup holds, gone from the host.
    // The host's registry branches (those that are there) and its folders gone; its databases stay.
    void destroyHostBranchesAndFolders() {
        machine_->registry().update([](platform::Registry& r) {
            for (const char* key :
                 {"SOFTWARE\\Tarnwick\\Brayfield", "SOFTWARE\\Tarnwick\\Velt", "SOFTWARE\\Tarnwick\\Mossvale",
                  "SOFTWARE\\Tarnwick\\HkMessageAgingSvc", "Software\\Halvex Systems, Inc."}) {
                if (r.keyExists(key)) {
                    r.deleteKey(key);
                }
            }
        });
        fs::remove_all(onC("Kovra"));
    }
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

// Everything of the machine that is none of the host's places: the files outside the host's
// folders, the backup folder and the machine's own stores, by path with their bytes; a folder and a
// symbolic link (as what it names) count too, so that one made outside shows. `alsoPlaces` are
// further places of the host, relative to the machine folder.
inline std::map<std::string, std::string> outsideTheHost(const fs::path& machine,
                                                         const std::set<std::string>& alsoPlaces = {}) {
    const std::set<std::string> places = {"drive_c/Kovra", "drive_d/Backup", "registry",
                                          "sql",           "eventlog",       "certificates"};
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(machine); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = fs::relative(it->path(), machine).generic_string();
        if (places.contains(path) || alsoPlaces.contains(path)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            out[path] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            out[path] = "folder";
        } else if (it->is_regular_file() && path != "run.lock") {
            out[path] = testing_support::readHostFile(it->path());
        }
    }
    return out;
}

struct ProgramOutcome {
    int exitCode = -1;
    std::string output;
};
// A run of `program` over the machine folder `machine`, its standard output and error together
// (kept in `outputFile`). A run that has not ended after `limitSeconds` is stopped: exit code 124.
inline ProgramOutcome runProgram(const fs::path& machine, const fs::path& program,
                                 const std::vector<std::string>& arguments, const fs::path& outputFile,
                                 int limitSeconds = 600) {
    std::string command = "RAVENHOLD_MACHINE='" + machine.string() + "' timeout -k 10 " +
                          std::to_string(limitSeconds) + " '" + program.string() + "'";
    for (const std::string& a : arguments) {
        command += " '" + a + "'";
    }
    command += " > '" + outputFile.string() + "' 2>&1 < /dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing_support::readHostFile(outputFile)};
}

// A backup that also holds mailboxes of the mail server SRV1 (a Maildir store): mbox files put into
// the backup folder after the run, listed in its manifest as a run lists them or left unlisted.
class RestoreMailboxes : public Restore {
protected:
    RestoreMailboxes() : Restore("[mailstore SRV1]\nmaildir = mail/SRV1\n") {}
    void SetUp() override {
        setString("SOFTWARE\\Tarnwick\\Pim\\1.00", "Mail Server Name", "SRV1");
        Restore::SetUp();
        fs::copy_file(fs::path(RH_PROGRAM_DIR) / "exmerge.exe",
                      onC("Program Files/Tarnwick/Ravenhold/exmerge.exe"),
                      fs::copy_options::overwrite_existing);
        addToBackup("Messages/jsmith/Inbox.mbox",
                    std::string(kFrom) + "Subject: inbox\nStatus: RO\nX-Status: F\n\nx\n\n");
    }
    static constexpr const char* kFrom = "From MAILER-DAEMON Thu Mar 13 09:00:00 2008\n";
    // A file in the backup folder; listed in the manifest unless `listed` is false.
    void addToBackup(const std::string& path, const std::string& bytes, bool listed = true) {
        write(target(path), bytes);
        if (listed) {
            listInManifest(path, bytes);
        }
    }
    void listInManifest(const std::string& path, const std::string& bytes) {
        Manifest manifest = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
        manifest.entries.push_back({path, platform::sha256(bytes)});
        write(target(kManifestFile), FormatManifest(manifest));
    }
    std::unique_ptr<platform::MailStore> store() const {
        return platform::openMaildirStore((temp_.dir() / "mail" / "SRV1").string());
    }
    // The restored Inbox of jsmith has the backup's message with its flags and time.
    void expectInboxRestored(const std::string& name) {
        std::vector<platform::MailMessage> inbox;
        store()->readMessages("jsmith", "Inbox", [&](const platform::MailMessage& m) { inbox.push_back(m); });
        ASSERT_EQ(inbox.size(), 1u) << name;
        EXPECT_EQ(inbox[0].bytes, "Subject: inbox\n\nx\n") << name;
        EXPECT_EQ(inbox[0].flags, unsigned{platform::kFlagSeen | platform::kFlagOld | platform::kFlagFlagged})
            << name;
        EXPECT_EQ(inbox[0].delivered, 1205398800) << name;
    }
};

// The demo machine as README's demo command makes it, backed up by the program itself, its host
// destroyed (registry branches, files, databases, the exported certificate, the mail store) and
// rebuilt by the program from the backup folder: the host comes back as it was before the backup.
class DemoRoundTrip : public ::testing::Test {
protected:
    using Outcome = ProgramOutcome;
    Outcome ravenhold(const std::vector<std::string>& arguments) {
        return runProgram(machine_, machine_ / "drive_c/Program Files/Tarnwick/Ravenhold/Ravenhold.exe",
                          arguments, dir_.path() / "out.txt");
    }
    // The demo machine as the demo command makes it, its program folder from the build.
    void provision() {
        const std::string command = std::string(PROVISION_TOOL) + " '" + machine_.string() +
                                    "' --program-dir '" + RH_PROGRAM_DIR + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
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
                    store->readMessages(mailbox, folder, [&](const platform::MailMessage& message) {
                        // Each message with its flags: a restore brings back whether it was read.
                        s.mailboxes[std::string(mailbox) + "/" + folder].push_back(
                            "flags " + std::to_string(message.flags) + "\n" + message.bytes);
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
        s.kovraDB = databaseText(machine_ / "sql/KovraDB.sqlite");
        s.reportDB = databaseText(machine_ / "sql/ReportDB.sqlite");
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

} // namespace capture_test
