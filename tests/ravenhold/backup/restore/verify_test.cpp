// Verifying a backup folder written by a whole run: each kind of damage is found, reported in one line
// and decides the exit code; a folder without a manifest is no backup.

#include "ravenhold/backup/restore/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/core/sha256.h"
#include "platform/sql/backup_format.h"
#include "ravenhold/backup/manifest.h"
#include "tests/ravenhold/backup/capture_fixture.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

// Makes a complete backup before each test, so a test starts from a folder and manifest that the
// run itself wrote and then damages them.
class VerifyFolder : public CaptureFixture {
protected:
    void SetUp() override {
        layHost();
        layDatabases();
        ASSERT_EQ(wholeRun(true), kExitRunClean);
    }

    struct Result {
        int exitCode;
        std::vector<std::string> lines;
    };
    // Lines arrive through the callback while the folder is checked; the exit code comes with the
    // returned result. The lines keep their order of reporting, so tests that compare them sort
    // them first.
    Result verify(const std::string& folder = "D:\\Backup") {
        Result r;
        r.exitCode = VerifyBackupFolder(machine_->files(), folder, [&](const std::string& line) {
                         r.lines.push_back(line);
                     }).exitCode;
        return r;
    }
    // Rewrites the manifest's line of `path` with the hash of the file as it is now.
    void relist(const std::string& path) {
        // Formatting the parsed manifest again also renews its closing line, so the altered entry
        // does not break the manifest's own digest. A path that is not listed leaves the entries
        // as they were.
        Manifest m = ParseManifest(testing_support::readHostFile(target(kManifestFile)));
        for (ManifestEntry& e : m.entries) {
            if (e.path == path) {
                e.sha256 = platform::sha256(testing_support::readHostFile(target(path)));
            }
        }
        write(target(kManifestFile), FormatManifest(m));
    }
};

TEST_F(VerifyFolder, EachDamageIsOneLineAndDecidesTheExitCode) {
    const fs::path pristine = onD("Pristine");
    // The copy lies outside the checked folder: every case is rebuilt from it, and link cases
    // point into it.
    fs::copy(target(), pristine, fs::copy_options::recursive);

    struct Case {
        const char* name;
        std::function<void()> damage;
        // Must be written in sorted order, because the reported lines are sorted before the
        // comparison.
        std::vector<std::string> lines;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"whole", [] {}, {}, kVerifyWhole},
        {"a file missing",
         [&] { fs::remove(target("Routing.rul")); },
         {"missing: Routing.rul"},
         kVerifyDamaged},
        {"a file changed",
         [&] { write(target("Stream Files/2/2001.vox"), "voice nam3"); },
         {"changed: Stream Files/2/2001.vox"},
         kVerifyDamaged},
        {"a file cut short",
         [&] { fs::resize_file(target("Stream Files/1/1001.vox"), 100); },
         {"changed: Stream Files/1/1001.vox"},
         kVerifyDamaged},
        {"a file the manifest does not name",
         [&] { write(target("DefaultConfig/extra.wav"), "x"); },
         {"unlisted: DefaultConfig/extra.wav"},
         kVerifyWhole},
        {"another log",
         [&] { write(target("logs/Ravenhold_Log_081204_01_00_00.TXT"), "log"); },
         {},
         kVerifyWhole},
        {"a database backup damaged before it was listed",
         [&] {
             const auto sets = platform::sql::listBackupSets(target("KovraDBBackUp.sql"), false);
             // Opening for reading and writing keeps the contents; writing alone would truncate
             // the file.
             std::fstream f(target("KovraDBBackUp.sql"), std::ios::in | std::ios::out | std::ios::binary);
             // The byte lies past the set's header, so the set can still be listed and named while
             // its data no longer fits its checksum.
             f.seekp(static_cast<std::streamoff>(sets[0].header.headerLength + 3000));
             f.put('\x5a');
             // The byte must reach the file before it is hashed again. With the new hash listed,
             // the file counts as unchanged and the checksum inside the backup set is what reveals
             // the damage.
             f.close();
             relist("KovraDBBackUp.sql");
         },
         {"damaged: KovraDBBackUp.sql: backup set 1 (KovraDB) does not match its checksum"},
         kVerifyDamaged},
        {"a line of the manifest spoilt",
         [&] { std::ofstream(target(kManifestFile), std::ios::app) << "not a manifest line\n"; },
         {"bad manifest line 22"},
         kVerifyDamaged},
        // A link is never read through, even to the very bytes listed: it is not the file the run wrote.
        {"a listed file replaced by a link to a copy of it",
         [&] {
             fs::remove(target("Routing.rul"));
             fs::create_symlink(pristine / "Routing.rul", target("Routing.rul"));
         },
         {"changed: Routing.rul"},
         kVerifyDamaged},
        {"a listed file's folder replaced by a link to a copy of it",
         [&] {
             // The file under the link counts as changed although its bytes are equal, and the
             // link gets a line of its own. A listed file that is itself a link, as in the case
             // above, gets the changed line alone.
             fs::remove_all(target("Stream Files/2"));
             fs::create_directory_symlink(pristine / "Stream Files/2", target("Stream Files/2"));
         },
         {"changed: Stream Files/2/2001.vox", "link: Stream Files/2"},
         kVerifyDamaged},
        {"unlisted links, one to the folder itself",
         [&] {
             // The ".." is taken from DefaultConfig, so this link leads back to the backup folder
             // and following it would walk the same tree again. One line for the link and none for
             // what lies beneath it is expected.
             fs::create_directory_symlink("..", target("DefaultConfig/up"));
             fs::create_symlink(pristine / "KovraReg.reg", target("extra.reg"));
         },
         {"link: DefaultConfig/up", "link: extra.reg"},
         kVerifyWhole},
        {"two at once",
         [&] {
             fs::remove(target("EMSDatabase/archive/2008.mdb"));
             write(target("KovraReg.reg"), "REGEDIT4\r\n");
         },
         {"changed: KovraReg.reg", "missing: EMSDatabase/archive/2008.mdb"},
         kVerifyDamaged},
    };
    for (const Case& c : cases) {
        // Removal does not follow links, so the pristine copy survives the link cases. Without it,
        // the copy below would fail on files that already exist.
        fs::remove_all(target());
        fs::copy(pristine, target(), fs::copy_options::recursive);
        c.damage();
        Result r = verify();
        std::sort(r.lines.begin(), r.lines.end());
        EXPECT_EQ(r.lines, c.lines) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    }
}

// The manifest vouches for itself and for the parts it names missing: lines taken away, a count or
// digest changed, no closing line or no entry make the folder damaged, though every file it still
// lists is sound (the files it no longer lists are reported unlisted besides).
TEST_F(VerifyFolder, AManifestThatDoesNotVouchForItselfOrLacksAPartIsDamaged) {
    const std::string whole = testing_support::readHostFile(target(kManifestFile));
    const Manifest pristine = ParseManifest(whole);
    const std::string n = std::to_string(pristine.entries.size());
    const std::string n1 = std::to_string(pristine.entries.size() - 1);
    // Cuts out one whole line, from just after the previous newline through its own. The 3 covers
    // the two spaces and the newline: a 64-digit hash before "Routing.rul" gives 64 + 11 + 3 = 78
    // characters.
    const auto entryLine = [&](const std::string& path) {
        const std::size_t at = whole.find("  " + path + "\n");
        const std::size_t start = whole.rfind('\n', at) + 1;
        return whole.substr(start, at + path.size() + 3 - start);
    };
    // Changes the first occurrence. If the text is not found, replace throws, so a case cannot
    // pass on an unedited manifest.
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    Manifest lacking = pristine;
    lacking.missingParts = {"databases"};
    const std::string lackingText = FormatManifest(lacking);
    Manifest empty = pristine;
    empty.entries.clear();
    const std::string closing = whole.substr(whole.rfind("# Entries: "));
    // The closing line ends in 64 hex digits and a newline, hence 65 characters back and 64 taken.
    const std::string digest = closing.substr(closing.size() - 65, 64);

    struct Case {
        const char* name;
        std::string manifest;
        std::vector<std::string> lines; // "unlisted:" lines left out
        int exitCode;
    };
    const std::string counts = "damaged manifest: its closing line counts " + n + " entries, it holds " + n1;
    const std::string digestFails = "damaged manifest: its lines do not match the digest of its closing line";
    // An entry taken away upsets both the count and the digest, yet the count line alone is
    // expected: a wrong count is reported in place of the digest. An emptied line is no entry, but
    // no bad line either.
    const std::vector<Case> cases = {
        {"whole", whole, {}, kVerifyWhole},
        {"an entry line removed", edited(entryLine("Routing.rul"), ""), {counts}, kVerifyDamaged},
        {"an entry line emptied", edited(entryLine("Routing.rul"), "\n"), {counts}, kVerifyDamaged},
        {"every entry line removed",
         whole.substr(0, whole.find(entryLine(pristine.entries[0].path))) + closing,
         {"damaged manifest: its closing line counts " + n + " entries, it holds 0"},
         kVerifyDamaged},
        {"the count changed",
         edited("# Entries: " + n + ",", "# Entries: " + n1 + ","),
         {"damaged manifest: its closing line counts " + n1 + " entries, it holds " + n},
         kVerifyDamaged},
        {"the digest changed",
         edited(digest, platform::hexDigest(platform::sha256("another"))),
         {digestFails},
         kVerifyDamaged},
        {"no closing line",
         edited(closing, ""),
         {"damaged manifest: it has no closing line"},
         kVerifyDamaged},
        {"no entry", FormatManifest(empty), {"damaged manifest: it lists no file"}, kVerifyDamaged},
        {"a part missing", lackingText, {"missing part: databases"}, kVerifyDamaged},
        {"the missing part's line removed",
         [&] {
             std::string text = lackingText;
             // The entries and their count stay right here, so the digest is what gives the
             // removal away.
             text.erase(text.find("# Missing: databases\n"), std::string("# Missing: databases\n").size());
             return text;
         }(),
         {digestFails},
         kVerifyDamaged},
    };
    for (const Case& c : cases) {
        // Just the manifest is rewritten; the backed up files stay whole, so nothing has to be
        // restored between cases.
        write(target(kManifestFile), c.manifest);
        Result r = verify();
        std::erase_if(r.lines, [](const std::string& line) { return line.starts_with("unlisted: "); });
        std::sort(r.lines.begin(), r.lines.end());
        EXPECT_EQ(r.lines, c.lines) << c.name;
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
    }
}

TEST_F(VerifyFolder, AFolderWithoutManifestIsNoBackup) {
    EXPECT_EQ(verify("D:\\Backup\\").exitCode, kVerifyWhole);
    EXPECT_EQ(verify("D:\\NoSuchFolder").exitCode, kVerifyNotABackup);
    fs::remove(target(kManifestFile));
    const Result r = verify();
    EXPECT_EQ(r.exitCode, kVerifyNotABackup);
    // The exit code alone tells that the folder is no backup; its files are not reported as
    // unlisted.
    EXPECT_TRUE(r.lines.empty());
}

} // namespace
} // namespace capture_test
