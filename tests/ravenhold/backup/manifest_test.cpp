// The manifest of a backup: its text in sha256sum's format, and the manifest a whole run writes,
// checked with sha256sum itself.

#include "ravenhold/backup/manifest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/core/sha256.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/restore/verify.h"
#include "tests/ravenhold/backup/capture_fixture.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

TEST(ManifestText, NamesOfEveryKindComeBackAsTheyWent) {
    Manifest m;
    m.logFile = "D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT";
    m.writtenAt = "12/3/2008 3:45:07 PM";
    m.failedOperations = 2;
    for (const char* name :
         {"KovraReg.reg", "Stream Files/1/1001.vox", "odd\\name", "two\nlines", "a  b", "*star", " lead"}) {
        m.entries.push_back({name, platform::sha256(name)});
    }
    const std::string text = FormatManifest(m);
    EXPECT_NE(text.find(platform::hexDigest(platform::sha256("KovraReg.reg")) + "  KovraReg.reg\n"),
              std::string::npos);
    EXPECT_NE(text.find("\\" + platform::hexDigest(platform::sha256("odd\\name")) + "  odd\\\\name\n"),
              std::string::npos);

    std::vector<int> bad;
    const Manifest back = ParseManifest(text, &bad);
    EXPECT_TRUE(bad.empty());
    EXPECT_EQ(back.logFile, m.logFile);
    EXPECT_EQ(back.writtenAt, m.writtenAt);
    EXPECT_EQ(back.failedOperations, 2);
    ASSERT_EQ(back.entries.size(), m.entries.size());
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
        EXPECT_EQ(back.entries[i].path, m.entries[i].path);
        EXPECT_EQ(back.entries[i].sha256, m.entries[i].sha256);
    }
}

TEST(ManifestText, LinesThatAreNoManifestLinesAreNamed) {
    const std::string hex = platform::hexDigest(platform::sha256("x"));
    const std::string text = "# comment\n" + hex + "  good\r\n\n" + hex + " one-blank\n" + hex.substr(1) +
                             "  short\n" + hex + "  \n" + "\\" + hex + "  bad\\escape\n" + hex + " *binary\n";
    std::vector<int> bad;
    const Manifest m = ParseManifest(text, &bad);
    EXPECT_EQ(bad, (std::vector<int>{4, 5, 6, 7}));
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].path, "good");
    EXPECT_EQ(m.entries[1].path, "binary");
}

class ManifestRun : public CaptureFixture {
protected:
    void SetUp() override {
        layHost();
        layDatabases();
    }
    // sha256sum -c of the manifest, run in the target: its exit code.
    int sha256sumCheck() const {
        const std::string command =
            "cd '" + target().string() + "' && sha256sum --quiet -c " + kManifestFile + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::set<std::string> listed() const {
        std::set<std::string> paths;
        for (const ManifestEntry& e :
             ParseManifest(testing_support::readHostFile(target(kManifestFile))).entries) {
            paths.insert(e.path);
        }
        return paths;
    }
};

TEST_F(ManifestRun, ListsWhatTheRunWroteAndSha256sumAcceptsIt) {
    // Left by an earlier run: not written by this one, so not listed.
    deleteKey("Software\\Halvex Systems, Inc.\\Halvex TSP");
    write(target("HalvexTSP.reg"), "an old export");
    write(target("logs/older.TXT"), "an older log");

    EXPECT_EQ(wholeRun(true), kExitRunClean);

    const std::set<std::string> expected = {
        "BackedUpVersionInfo.txt",
        "KovraReg.reg",
        "Routing.rul",
        "Meridian1_DTMF.ini",
        "Definity_SMDI.ini",
        "Legend_Inband.ini",
        "Meridian1.TWD",
        "Definity.twd",
        "Stream Files/1/1001.vox",
        "Stream Files/2/2001.vox",
        "DefaultConfig/Opening.wav",
        "DefaultConfig/ENU/Goodbye.wav",
        "EMSDatabase/Events.mdb",
        "EMSDatabase/archive/2008.mdb",
        "KovraDBBackUp.sql",
    };
    EXPECT_EQ(listed(), expected);
    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    EXPECT_EQ(m.logFile, "D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT");
    EXPECT_EQ(m.writtenAt, "12/3/2008 3:45:07 PM");
    EXPECT_EQ(m.failedOperations, 0);
    EXPECT_FALSE(fs::exists(target(std::string(kManifestFile) + ".new")));

    EXPECT_EQ(sha256sumCheck(), 0);
    write(target("Stream Files/2/2001.vox"), "another voice name");
    EXPECT_NE(sha256sumCheck(), 0);
}

TEST_F(ManifestRun, FilesThatFailedAreNotListedAndCounted) {
    // A read-only old copy in DefaultConfig stops its deletion and its copy: two failures.
    write(target("DefaultConfig/Opening.wav"), "old opening");
    makeReadOnly(target("DefaultConfig/Opening.wav"));
    // A switch file named in the registry but missing: an error line of the step.
    fs::remove(onC("Kovra/Switch/Legend_Inband.ini"));

    EXPECT_EQ(wholeRun(true), kExitRunWithErrors);

    const std::set<std::string> paths = listed();
    EXPECT_FALSE(paths.contains("DefaultConfig/Opening.wav"));
    EXPECT_FALSE(paths.contains("Legend_Inband.ini"));
    EXPECT_TRUE(paths.contains("Stream Files/1/1001.vox"));
    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    EXPECT_EQ(m.failedOperations, errorCount());
    EXPECT_GE(m.failedOperations, 2);
    EXPECT_EQ(sha256sumCheck(), 0);
}

// Links planted in the target, two of them to the target itself and one to a folder outside: the run's
// manifest walk and the verification end, neither enters nor reads through a link, the links are
// named by the verification and listed by neither, and the run gives the machine back when it ends.
TEST_F(ManifestRun, LinksInTheTargetAreNeitherEnteredNorListedAndTheRunEnds) {
    write(onC("Outside/private.txt"), "not the backup's");
    fs::create_directories(target("Old"));
    fs::create_directory_symlink(".", target("again"));
    fs::create_directory_symlink("..", target("Old/up"));
    fs::create_directory_symlink(onC("Outside"), target("outside"));

    EXPECT_EQ(wholeRun(true), kExitRunClean);

    for (const std::string& path : listed()) {
        EXPECT_FALSE(path.starts_with("again/") || path.starts_with("Old/") || path.starts_with("outside/"))
            << path;
    }
    EXPECT_EQ(sha256sumCheck(), 0);

    std::vector<std::string> lines;
    const VerifyOutcome outcome = VerifyBackupFolder(machine_->files(), "D:\\Backup",
                                                     [&](const std::string& line) { lines.push_back(line); });
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"link: Old/up", "link: again", "link: outside"}));
    EXPECT_EQ(outcome.exitCode, kVerifyWhole);

    platform::RunLockHolder holder;
    EXPECT_NE(platform::RunLock::tryTake(temp_.dir(), "12/3/2008 3:50:00 PM", holder), nullptr);
}

} // namespace
} // namespace capture_test
