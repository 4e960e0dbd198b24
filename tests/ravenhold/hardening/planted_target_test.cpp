// Whoever may write the backup target may plant a link, a FIFO or a dangling link under a name the
// unattended run writes there. The run must write its own files in their place and touch nothing they
// lead to, never wait on a FIFO, and leave what it writes readable by its owner alone.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/system/run_lock.h"
#include "tests/ravenhold/hardening/demo_run.h"

namespace hardening {
namespace {

namespace fs = std::filesystem;

// Names the run writes in the target and then removes or renames, so that a finished backup never
// shows them.
const char* const kPassingNames[] = {"temp.txt", "BackupManifest.sha256.new"};

struct Entry {
    ino_t inode = 0;
    timespec changed{};
    mode_t mode = 0;
};

// The inode and change time of every entry below `folder` (relative path -> entry).
std::map<std::string, Entry> entriesBelow(const fs::path& folder) {
    std::map<std::string, Entry> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0) {
            out[it->path().lexically_relative(folder).generic_string()] = {st.st_ino, st.st_ctim, st.st_mode};
        }
    }
    return out;
}

// The entries below a folder that a run made or changed, given the entries before it.
std::vector<std::string> madeOrChanged(const std::map<std::string, Entry>& before,
                                       const std::map<std::string, Entry>& after) {
    std::vector<std::string> out;
    for (const auto& [name, entry] : after) {
        const auto was = before.find(name);
        const bool untouched = was != before.end() && was->second.inode == entry.inode &&
                               was->second.changed.tv_sec == entry.changed.tv_sec &&
                               was->second.changed.tv_nsec == entry.changed.tv_nsec;
        if (!untouched) {
            out.push_back(name);
        }
    }
    return out;
}

mode_t modeOf(const fs::path& host) {
    struct stat st {};
    EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
    return st.st_mode;
}

// A clean run of the demo machine: its exit code and the files it leaves in the target.
struct CleanRun {
    std::optional<int> exitCode;
    std::vector<std::string> written; // every file the run made or rewrote in the target
};

const CleanRun& cleanRun() {
    static const CleanRun clean = [] {
        CleanRun r;
        testing_support::TempDir temp;
        DemoTemplate::get().copyTo(temp / "m");
        const fs::path target = targetFolder(temp / "m");
        const std::map<std::string, Entry> before = entriesBelow(target);
        testing_support::FaultPlan plan;
        r.exitCode = runSilent(temp / "m", plan).exitCode;
        const std::map<std::string, Entry> after = entriesBelow(target);
        for (const std::string& name : madeOrChanged(before, after)) {
            if (S_ISREG(after.at(name).mode)) {
                r.written.push_back(name);
            }
        }
        return r;
    }();
    return clean;
}

enum class Planted { LinkToFile, Fifo, DanglingLink };

class PlantedTarget : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedTarget, RunWritesItsOwnFilesAndNothingOutside) {
    const CleanRun& clean = cleanRun();
    // Among them the files of every writer: the registry editor's exports, the database backups, the
    // subscriber database, the certificates, the version file, the export program's log, the log.
    for (const char* name : {"KovraReg.reg", "HalvexTSP.reg", "KovraDBBackUp.sql", "SubscriberInfo.mdb",
                             "certBackup", "BackedUpVersionInfo.txt", "ExMerge.log", "Routing.rul",
                             "BackupManifest.sha256", "logs/Ravenhold_Log_260303_22_10_00.TXT"}) {
        EXPECT_NE(std::find(clean.written.begin(), clean.written.end(), name), clean.written.end()) << name;
    }
    std::vector<std::string> names = clean.written;
    names.insert(names.end(), std::begin(kPassingNames), std::end(kPassingNames));

    testing_support::TempDir temp;
    const fs::path machine = temp / "m";
    DemoTemplate::get().copyTo(machine);
    const fs::path target = targetFolder(machine);
    const fs::path outside = temp / "outside";
    fs::create_directories(outside);
    // Each name gets its own outside file, so that a write through any one of them shows.
    std::map<std::string, fs::path> outsideOf;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path place = target / names[i];
        const fs::path leadsTo = outside / ("file" + std::to_string(i));
        outsideOf[names[i]] = leadsTo;
        fs::create_directories(place.parent_path());
        fs::remove(place);
        switch (GetParam()) {
        case Planted::LinkToFile:
            testing_support::writeHostFile(leadsTo, "outside " + names[i]);
            fs::create_symlink(leadsTo, place);
            break;
        case Planted::Fifo:
            ASSERT_EQ(::mkfifo(place.c_str(), 0666), 0) << place;
            break;
        case Planted::DanglingLink:
            fs::create_symlink(leadsTo, place);
            break;
        }
    }

    ::alarm(600); // a run that waits on a FIFO for ever ends the test program
    testing_support::FaultPlan plan;
    const RunOutcome run = runSilent(machine, plan);
    ::alarm(0);

    EXPECT_EQ(run.escaped, "");
    EXPECT_EQ(run.exitCode, clean.exitCode) << run.logText;
    for (const auto& [name, leadsTo] : outsideOf) {
        SCOPED_TRACE(name);
        if (GetParam() == Planted::LinkToFile) {
            EXPECT_EQ(testing_support::readHostFile(leadsTo), "outside " + name);
        }
    }
    std::set<std::string> outsideNow;
    for (const auto& e : fs::directory_iterator(outside)) {
        outsideNow.insert(e.path().filename().string());
    }
    EXPECT_EQ(outsideNow.size(), GetParam() == Planted::LinkToFile ? names.size() : 0u);
    // The backup is whole again: each file the clean run leaves is a file of the run's own.
    for (const std::string& name : clean.written) {
        EXPECT_TRUE(S_ISREG(modeOf(target / name))) << name;
    }
}

std::string plantedName(const ::testing::TestParamInfo<Planted>& planted) {
    switch (planted.param) {
    case Planted::LinkToFile:
        return "LinkToAFileOutside";
    case Planted::Fifo:
        return "Fifo";
    case Planted::DanglingLink:
        return "DanglingLink";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Target, PlantedTarget,
                         ::testing::Values(Planted::LinkToFile, Planted::Fifo, Planted::DanglingLink),
                         plantedName);

// Everything the run creates or rewrites in the target, folders included, and the machine's run lock,
// give group and others no access: a backup holds the host's secrets and its subscribers' messages,
// and whoever may open the lock file may hold up every backup.
TEST(OwnerOnlyBackup, WhatTheRunWritesAndItsLockAreForTheOwnerAlone) {
    testing_support::TempDir temp;
    const fs::path machine = temp / "m";
    DemoTemplate::get().copyTo(machine);
    const fs::path target = targetFolder(machine);
    const std::map<std::string, Entry> before = entriesBelow(target);

    testing_support::FaultPlan plan;
    const RunOutcome run = runSilent(machine, plan);
    ASSERT_TRUE(run.exitCode.has_value()) << run.escaped;

    int checked = 0;
    for (const std::string& name : madeOrChanged(before, entriesBelow(target))) {
        EXPECT_EQ(modeOf(target / name) & 077, 0u) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(modeOf(platform::RunLock::file(machine)) & 077, 0u);
}

} // namespace
} // namespace hardening
