// The manifest of a backup: its text in sha256sum's format, and the manifest a whole run writes,
// checked with sha256sum itself.

#include "ravenhold/backup/manifest.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/core/error.h"
#include "platform/core/sha256.h"
#include "platform/system/run_lock.h"
#include "ravenhold/backup/restore/tool_commands.h"
#include "ravenhold/backup/restore/verify.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/support/fault_injection.h"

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
         {"KovraReg.reg", "Stream Files/1/1001.vox", "two\nlines", "two\rlines", "a  b", "*star", " lead"}) {
        m.entries.push_back({name, platform::sha256(name)});
    }
    const std::string text = FormatManifest(m);
    EXPECT_NE(text.find(platform::hexDigest(platform::sha256("KovraReg.reg")) + "  KovraReg.reg\n"),
              std::string::npos);
    EXPECT_NE(text.find("\\" + platform::hexDigest(platform::sha256("two\nlines")) + "  two\\nlines\n"),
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

// The closing line vouches for the missing-part and entry lines: whatever is taken away or changed
// among them, or in the closing line itself, leaves the manifest damaged.
TEST(ManifestText, AManifestThatDoesNotVouchForItselfIsDamaged) {
    Manifest m;
    m.logFile = "D:\\Backup\\logs\\Ravenhold_Log_081203_15_45_07.TXT";
    m.missingParts = {"databases", "mailboxes"};
    for (const char* name : {"KovraReg.reg", "Routing.rul", "Stream Files/1/1001.vox"}) {
        m.entries.push_back({name, platform::sha256(name)});
    }
    const std::string whole = FormatManifest(m);
    const auto without = [&](std::string_view part) {
        std::string text = whole;
        const std::size_t at = text.find(part);
        const std::size_t start = text.rfind('\n', at) + 1;
        text.erase(start, text.find('\n', at) + 1 - start);
        return text;
    };
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string closing = whole.substr(whole.rfind("# Entries: "));
    const std::string digest = closing.substr(closing.size() - 65, 64);
    const std::string otherDigest = platform::hexDigest(platform::sha256("other"));
    Manifest none;
    none.logFile = m.logFile;
    std::string crlf;
    for (char c : whole) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }

    struct Case {
        const char* name;
        std::string text;
        const char* damage; // empty: whole
        std::size_t missingParts;
    };
    const std::vector<Case> cases = {
        {"whole", whole, "", 2},
        {"CR LF line ends", crlf, "", 2},
        {"an entry line removed", without("  Routing.rul"), "its closing line counts 3 entries, it holds 2",
         2},
        {"an entry line emptied",
         replaced(whole.substr(whole.find(platform::hexDigest(m.entries[1].sha256)), 64 + 2 + 11), ""),
         "its closing line counts 3 entries, it holds 2", 2},
        {"a missing part removed", without("# Missing: mailboxes"),
         "its lines do not match the digest of its closing line", 1},
        {"a missing part renamed", replaced("# Missing: databases", "# Missing: data"),
         "its lines do not match the digest of its closing line", 2},
        {"an entry renamed", replaced("  Routing.rul", "  Routing.RUL"),
         "its lines do not match the digest of its closing line", 2},
        {"the count changed", replaced("# Entries: 3,", "# Entries: 2,"),
         "its closing line counts 2 entries, it holds 3", 2},
        {"the digest changed", replaced(digest, otherDigest),
         "its lines do not match the digest of its closing line", 2},
        {"the closing line cut short", replaced(digest, digest.substr(0, 63)),
         "its closing line cannot be read", 2},
        {"no closing line", without("# Entries: "), "it has no closing line", 2},
        {"two closing lines", whole + closing, "it has 2 closing lines", 2},
        {"an entry after the closing line", whole + platform::hexDigest(platform::sha256("x")) + "  extra\n",
         "lines follow its closing line", 2},
        {"no entry", FormatManifest(none), "it lists no file", 0},
    };
    for (const Case& c : cases) {
        std::vector<int> bad;
        const Manifest parsed = ParseManifest(c.text, &bad);
        EXPECT_EQ(parsed.damage, c.damage) << c.name << ":\n" << c.text;
        EXPECT_TRUE(bad.empty()) << c.name;
        EXPECT_EQ(parsed.missingParts.size(), c.missingParts) << c.name;
        EXPECT_EQ(parsed.logFile, m.logFile) << c.name;
    }
}

// A name holding a backslash is written as sha256sum writes it; read back it is no path of a backup
// (a Windows name holds no backslash), as is every path that could lead out of the backup folder.
TEST(ManifestText, PathsThatLeadOutOfTheFolderAreBadLines) {
    Manifest odd;
    odd.entries.push_back({"odd\\name", platform::sha256("odd\\name")});
    EXPECT_NE(FormatManifest(odd).find("\\" + platform::hexDigest(odd.entries[0].sha256) + "  odd\\\\name\n"),
              std::string::npos);

    const std::vector<std::string> unsafe = {
        "..",
        ".",
        "Stream Files/../../Windows/evil.txt",
        "Stream Files/./1001.vox",
        "Stream Files//1001.vox",
        "Stream Files/",
        "/etc/passwd",
        "//server/share/x",
        "C:",
        "C:/Windows/evil.txt",
        "Stream Files/a:stream",
        "odd\\name",
        "..\\..\\Windows\\evil.txt",
    };
    // Each as sha256sum would write it, on the line after the title.
    std::string text = "# Ravenhold backup manifest\n";
    for (const std::string& path : unsafe) {
        EXPECT_FALSE(IsSafeManifestPath(path)) << path;
        std::string escaped;
        for (char c : path) {
            escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        }
        const std::string hex = platform::hexDigest(platform::sha256(path));
        text += (escaped != path ? "\\" + hex + "  " + escaped : hex + "  " + path) + "\n";
    }
    for (const char* safe : {"Routing.rul", "Stream Files/1/1001.vox", "..hidden", "a..b/c.", " lead"}) {
        EXPECT_TRUE(IsSafeManifestPath(safe)) << safe;
    }
    std::vector<int> bad;
    EXPECT_TRUE(ParseManifest(text, &bad).entries.empty());
    for (std::size_t i = 0; i < unsafe.size(); ++i) {
        EXPECT_NE(std::find(bad.begin(), bad.end(), static_cast<int>(i) + 2), bad.end()) << unsafe[i];
    }
}

class ManifestRun : public CaptureFixture {
protected:
    explicit ManifestRun(const std::string& extraIni = "") : CaptureFixture(extraIni) {}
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

// A failure met while a step runs names that step's part missing, and no other part.
TEST_F(ManifestRun, AStepThatFailsNamesItsPartMissing) {
    using testing_support::Fault;
    struct Case {
        const char* name;
        Fault fault;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {"nothing fails", testing_support::noFault(), {}},
        {"the registry export", {.operation = "start", .path = "*KovraReg.reg*"}, {"registry"}},
        {"the telephony export", {.operation = "start", .path = "*HalvexTSP.reg*"}, {"telephony registry"}},
        {"the routing rules", {.operation = "copyFile", .path = "*\\Routing.rul"}, {"routing rules"}},
        {"a switch file", {.operation = "copyFile", .path = "*\\Definity_SMDI.ini"}, {"switch files"}},
        {"the greetings", {.operation = "copyFolder", .path = "*\\Stream Files"}, {"greetings"}},
        {"the database backup", {.operation = "backupDatabase"}, {"databases"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(target());
        fs::create_directories(target());
        testing_support::FaultPlan plan;
        const Fault& fault = plan.fail(c.fault);
        {
            testing_support::ScopedFaults faults(*machine_, plan,
                                                 testing_support::ScopedFaults::Files |
                                                     testing_support::ScopedFaults::Processes |
                                                     testing_support::ScopedFaults::Sql);
            wholeRun(true);
        }
        EXPECT_EQ(fault.hits > 0, !c.missing.empty()) << c.name;
        const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
        EXPECT_EQ(m.missingParts, c.missing) << c.name;
        EXPECT_EQ(m.damage, "") << c.name;
    }
}

// A run whose manifest cannot be written leaves no manifest at all: the previous run's would vouch
// for files this run has replaced. The error line names the manifest.
TEST_F(ManifestRun, AManifestThatCannotBeWrittenLeavesNoneAndItsLineNamesIt) {
    ASSERT_EQ(wholeRun(true), kExitRunClean);
    ASSERT_TRUE(fs::exists(target(kManifestFile)));

    testing_support::FaultPlan plan;
    const testing_support::Fault& full = plan.fail({.operation = "write",
                                                    .path = "*\\" + std::string(kManifestFile) + ".new",
                                                    .number = platform::kDiskFull});
    std::optional<int> exitCode;
    {
        testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
        exitCode = wholeRun(true);
    }
    EXPECT_EQ(full.hits, 1);
    EXPECT_EQ(exitCode, kExitRunWithErrors);
    EXPECT_FALSE(fs::exists(target(kManifestFile)));
    EXPECT_FALSE(fs::exists(target(std::string(kManifestFile) + ".new")));

    std::istringstream log(
        testing_support::readHostFile(onD("Backup/logs/Ravenhold_Log_081203_15_45_07.TXT")));
    int named = 0;
    for (std::string line; std::getline(log, line);) {
        named += line.find("(error)") != std::string::npos &&
                         line.find("D:\\Backup\\" + std::string(kManifestFile)) != std::string::npos &&
                         line.find("Disk full") != std::string::npos
                     ? 1
                     : 0;
    }
    EXPECT_EQ(named, 1);
}

class StoppedSqlRun : public ManifestRun {
protected:
    StoppedSqlRun() : ManifestRun("[sql]\nstate = stopped\n") {}
};

// The database service is stopped: the run writes no database backup, and its manifest says so,
// so that the folder never verifies as whole; sha256sum still checks the files there are.
TEST_F(StoppedSqlRun, TheManifestNamesTheDatabasesMissingAndVerifySaysSo) {
    EXPECT_EQ(wholeRun(true), kExitRunWithErrors);

    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    EXPECT_EQ(m.missingParts, std::vector<std::string>{"databases"});
    EXPECT_EQ(m.damage, "");
    EXPECT_FALSE(listed().contains("KovraDBBackUp.sql"));
    EXPECT_TRUE(listed().contains("Stream Files/1/1001.vox"));
    EXPECT_EQ(sha256sumCheck(), 0);

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunToolCommand(*machine_, {"/Verify", "D:\\Backup"}, out, err), kVerifyDamaged);
    EXPECT_NE(out.str().find("missing part: databases\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(": incomplete, "), std::string::npos) << out.str();
}

// A registry editor that ends without writing its export (its result is not examined).
class SilentEditorRun : public ManifestRun {
protected:
    SilentEditorRun() : ManifestRun("[programs]\nregedit = true\n") {}
};

// The registry exports failed: the previous run's exports are not left under their names for the
// manifest to vouch for as this run's; the parts are named missing.
TEST_F(SilentEditorRun, ThePreviousRunsExportsAreNeitherLeftNorListed) {
    write(target("KovraReg.reg"), "the previous run's export");
    write(target("HalvexTSP.reg"), "the previous run's export");
    wholeRun(true);

    EXPECT_FALSE(fs::exists(target("KovraReg.reg")));
    EXPECT_FALSE(fs::exists(target("HalvexTSP.reg")));
    EXPECT_FALSE(listed().contains("KovraReg.reg"));
    EXPECT_FALSE(listed().contains("HalvexTSP.reg"));
    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    EXPECT_EQ(m.missingParts, (std::vector<std::string>{"registry", "telephony registry"}));
    EXPECT_TRUE(listed().contains("Routing.rul"));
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

// A file the run wrote whose manifest line cannot be made (a name Windows cannot hold, in its own
// name or on its way; a file that cannot be read) is an error for that file alone, naming it: the
// others are listed, the manifest is written and counts it among the failed operations. Files the
// run did not write are passed over whatever their names.
TEST_F(ManifestRun, AFileThatCannotBeListedCostsOnlyItsOwnLine) {
    write(target("Messages/jsmith/Inbox.mbox"), "good");
    write(target("Messages/star*x/Inbox.mbox"), "a folder Windows cannot name");
    write(target("Messages/mjones/a|b.mbox"), "a file Windows cannot name");
    write(target("Messages/mjones/Inbox.mbox"), "good too");
    write(target("Messages/locked/Inbox.mbox"), "unreadable");
    write(target("left*over.txt"), "not written by the run");
    write(target("old?folder/x.txt"), "not written by the run");
    fs::permissions(target("Messages/locked/Inbox.mbox"), fs::perms::none);
    const bool lockedIsUnreadable = ::access(target("Messages/locked/Inbox.mbox").c_str(), R_OK) != 0;

    ManifestRecorder recorder;
    recorder.wrote("D:\\Backup\\Messages");
    std::vector<platform::Error> unlisted;
    recorder.write(machine_->files(), machine_->paths(), kTarget, "D:\\Backup\\logs\\x.TXT", "now", 1,
                   [&](const platform::Error& e) { unlisted.push_back(e); });
    fs::permissions(target("Messages/locked/Inbox.mbox"), fs::perms::owner_all);

    std::vector<std::pair<std::string, long>> expected = {
        {"The backup file D:\\Backup\\Messages\\mjones\\a|b.mbox could not be listed in the manifest: Bad "
         "file name or number",
         platform::kBadFileNameOrNumber},
        {"The backup folder D:\\Backup\\Messages\\star*x could not be listed in the manifest: Bad file name "
         "or number",
         platform::kBadFileNameOrNumber},
    };
    if (lockedIsUnreadable) {
        expected.insert(
            expected.begin(),
            {"The backup file D:\\Backup\\Messages\\locked\\Inbox.mbox could not be listed in the "
             "manifest: Permission denied",
             platform::kPermissionDenied});
    }
    std::vector<std::pair<std::string, long>> reported;
    for (const platform::Error& e : unlisted) {
        reported.emplace_back(e.description(), e.number());
    }
    std::sort(reported.begin(), reported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reported, expected);

    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    EXPECT_EQ(m.damage, "");
    EXPECT_EQ(m.failedOperations, 1 + static_cast<int>(expected.size()));
    std::set<std::string> paths;
    for (const ManifestEntry& e : m.entries) {
        paths.insert(e.path);
    }
    std::set<std::string> good = {"Messages/jsmith/Inbox.mbox", "Messages/mjones/Inbox.mbox"};
    if (!lockedIsUnreadable) {
        good.insert("Messages/locked/Inbox.mbox");
    }
    EXPECT_EQ(paths, good);

    // Asked for the entries alone, without a place for such errors, the first one is raised.
    EXPECT_THROW(recorder.entries(machine_->files(), machine_->paths(), kTarget), platform::Error);
}

// A whole run beside files of names Windows cannot hold, left in the target by something else:
// the run's manifest is written and lists what the run wrote.
TEST_F(ManifestRun, NamesWindowsCannotHoldLeftInTheTargetDoNotCostTheManifest) {
    write(target("left*over.txt"), "old");
    write(target("old|folder/x.txt"), "old");
    EXPECT_EQ(wholeRun(true), kExitRunClean);
    const Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
    EXPECT_EQ(m.damage, "");
    EXPECT_TRUE(listed().contains("Routing.rul"));
    EXPECT_EQ(sha256sumCheck(), 0);
}

} // namespace
} // namespace capture_test
