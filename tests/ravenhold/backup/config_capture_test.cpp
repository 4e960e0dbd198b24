// Steps 1 to 6 of the backup run against a host on a temporary machine: lines, files, failures.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/core/error.h"
#include "platform/process/processes.h"
#include "ravenhold/backup/config_capture.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/support/fault_injection.h"

namespace capture_test {
namespace {

namespace fs = std::filesystem;
using namespace ravenhold;

// Paths like this one are given without the hive's name; the export commands at the end of the
// file show that the branches lie under HKEY_LOCAL_MACHINE.
constexpr const char* kInit = "Software\\Tarnwick\\Velt\\1.0\\Initialization";
constexpr const char* kEms = "SOFTWARE\\Tarnwick\\Mossvale\\Diagnostic Tools\\Event Monitoring Service";

// Runs the six steps on one run, in the order in which their lines are expected. Nothing is caught
// here, so a step has to report its failure in the log and return for the later ones to take
// place.
void captureConfiguration(RunContext& run) {
    ExportHostRegistry(run);
    ExportTelephonyBranch(run);
    CopyRoutingRules(run);
    CopySwitchFiles(run);
    CopyGreetings(run);
    CopyEventMonitoringDatabase(run);
}

// The position of a line matters. The variations below replace lines by index: 0 and 1 are the
// registry exports, 2 the routing rules, 3 to 5 the switch files, 6 the TWD files, 7 and 8 the
// greetings, 9 the event monitoring database. A line inserted here shifts those indexes, and also
// the insertion at 9 in the test of the old default greetings.
const std::vector<std::string> kFullHostLines = {
    "    Backing up registry to: D:\\Backup\\KovraReg.REG",
    "    Backing up the Halvex TSP branch to:D:\\Backup\\HalvexTSP.reg",
    "    Backing up routing rules",
    "    Backing up default active switch file:C:\\Kovra\\Switch\\Meridian1_DTMF.ini",
    "    Backing up active switch file 1 :C:\\Kovra\\Switch\\Definity_SMDI.ini",
    "    Backing up active switch file 2 :C:\\Kovra\\Switch\\Legend_Inband.ini",
    "    Backing up all TWD files",
    "    Backing up StreamFiles folder",
    "    Copying out system greetings for default objects",
    "    Copying EMS Database file out from: C:\\Kovra\\EMS\\database",
};

// Starts each test from the complete host, so a test only has to state what it changes. BareHost
// further down is the counterpart without it.
class ConfigCaptureTest : public CaptureFixture {
protected:
    void SetUp() override { layHost(); }
};

TEST_F(ConfigCaptureTest, FullHostIsCopiedWithItsLinesAndNoError) {
    // Thirty hours back, so the time expected on the copy cannot be mistaken for the moment of
    // copying.
    const auto streamTime =
        fs::last_write_time(onC("Kovra/Stream Files/1/1001.vox")) - std::chrono::hours(30);
    fs::last_write_time(onC("Kovra/Stream Files/1/1001.vox"), streamTime);

    captureConfiguration(run());

    EXPECT_EQ(stepLines(), kFullHostLines);
    EXPECT_EQ(errorCount(), 0);
    // The log line announces "KovraReg.REG" while the export command names "KovraReg.reg"; the
    // file is looked for under the command's spelling.
    for (const char* name :
         {"KovraReg.reg", "HalvexTSP.reg", "Routing.rul", "Meridian1_DTMF.ini", "Definity_SMDI.ini",
          "Legend_Inband.ini", "Meridian1.TWD", "Definity.twd", "Stream Files/1/1001.vox",
          "Stream Files/2/2001.vox", "DefaultConfig/Opening.wav", "DefaultConfig/ENU/Goodbye.wav",
          "EMSDatabase/Events.mdb", "EMSDatabase/archive/2008.mdb"}) {
        EXPECT_TRUE(fs::is_regular_file(target(name))) << name;
    }
    // 70000 bytes are more than a buffer of 65536 holds, so a copy that stopped after one such
    // block would be noticed.
    EXPECT_EQ(testing_support::readHostFile(target("Stream Files/1/1001.vox")), std::string(70000, 'g'));
    EXPECT_EQ(fs::last_write_time(target("Stream Files/1/1001.vox")), streamTime);
    // The registry editor writes the Windows registry editor's file: UTF-16LE with its mark.
    const std::string reg = testing_support::readHostFile(target("KovraReg.reg"));
    // Checked first, because the comparison below needs two bytes; a file that is too short ends
    // the test here.
    ASSERT_GE(reg.size(), 2u);
    EXPECT_EQ(reg.substr(0, 2), "\xFF\xFE");
}

// Links among the host's greetings: what a link leads to inside the folder copied is backed up (and
// listed) under the link's name, a folder on the way only once; a link out of the folder, or to
// nothing, is left out, with a line naming it, and what it leads to is never read.
TEST_F(ConfigCaptureTest, LinksInsideTheGreetingsAreCopiedAsWhatTheyLeadToAndOthersNamed) {
    const fs::path greetings = onC("Kovra/Stream Files");
    // The text serves as a marker: the walk over the target looks for it in the contents, so the
    // file is found under whatever name it may have been copied.
    write(onC("Kovra/Elsewhere/private.txt"), "not a greeting");
    // Seven links in all, with three outcomes. Two lead to something inside the folder and are
    // copied: alias.vox and second. Three are left out and named: two lead outside, one to
    // nothing. Two lead back to a folder already on the way, loop and 2/up, and are left out
    // without a line.
    fs::create_symlink("1001.vox", greetings / "1/alias.vox");
    fs::create_directory_symlink("2", greetings / "second");
    fs::create_symlink(onC("Kovra/Elsewhere/private.txt"), greetings / "private.txt");
    fs::create_directory_symlink(onC("Kovra/Elsewhere"), greetings / "elsewhere");
    fs::create_symlink("no-such.vox", greetings / "dangling.vox");
    // Followed without a check, this link would make the folder contain itself without end; 2/up
    // does the same by way of the parent.
    fs::create_directory_symlink(".", greetings / "loop");
    fs::create_directory_symlink("..", greetings / "2/up");

    RunContext& r = run();
    CopyGreetings(r);

    EXPECT_EQ(errorCount(), 0);
    EXPECT_EQ(testing_support::readHostFile(target("Stream Files/1/alias.vox")), std::string(70000, 'g'));
    EXPECT_EQ(testing_support::readHostFile(target("Stream Files/second/2001.vox")), "voice name");
    for (const auto& entry : fs::recursive_directory_iterator(target())) {
        // Copies must be real files and folders. A link carried over as a link would depend on the
        // host still being there.
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        if (entry.is_regular_file()) {
            EXPECT_NE(testing_support::readHostFile(entry.path()), "not a greeting") << entry.path();
        }
    }
    for (const char* absent : {"private.txt", "elsewhere", "dangling.vox", "loop", "2/up", "second/up"}) {
        // The status of the link itself is asked for, since a plain exists() follows links and
        // would call a copied dangling link absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target("Stream Files") / absent))) << absent;
    }
    const std::vector<std::string> lines = stepLines();
    const auto named = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // Exactly three, so the two links that lead back to a parent folder are not reported.
    EXPECT_EQ(named("    Link not backed up"), 3) << ::testing::PrintToString(lines);
    EXPECT_EQ(named("C:\\Kovra\\Stream Files\\private.txt -> C:\\Kovra\\Elsewhere\\private.txt"), 1);
    EXPECT_EQ(named("C:\\Kovra\\Stream Files\\elsewhere -> C:\\Kovra\\Elsewhere"), 1);
    // For a link to nothing, the line gives the link's own text, not a full path.
    EXPECT_EQ(named("C:\\Kovra\\Stream Files\\dangling.vox -> no-such.vox"), 1);

    std::vector<std::string> listed;
    // The manifest has to know the files under the link's name as well as under the real folder:
    // 2001.vox is expected both in "second" and in "2".
    for (const ManifestEntry& e : r.manifest().entries(machine_->files(), machine_->paths(), kTarget)) {
        listed.push_back(e.path);
    }
    for (const char* copied :
         {"Stream Files/1/alias.vox", "Stream Files/second/2001.vox", "Stream Files/2/2001.vox"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), copied), listed.end()) << copied;
    }
}

// The main window follows the folder copies: after the greetings, the last copy is that of the
// default greetings with its two files.
TEST_F(ConfigCaptureTest, MainWindowFollowsTheFolderCopies) {
    CopyGreetings(run());
    const RunMonitor::Copy& copy = window().runMonitor.copy();
    // The count begins anew with each folder copy. Added up over both, it would also include the
    // files of "Stream Files".
    EXPECT_EQ(copy.filesCopied, 2u);
    // The path is that of the source. The folder in the target is called DefaultConfig, which
    // would not match this longer name.
    EXPECT_NE(copy.currentFile.find("DefaultConfiguration"), std::string::npos) << copy.currentFile;
}

// The exports, imported by the registry editor into a machine whose hive is empty, give the same
// branches back.
TEST_F(ConfigCaptureTest, ExportsImportedIntoAnEmptyHiveEqualTheSourceBranches) {
    machine_->registry().update([](platform::Registry& r) {
        // The key's name holds quotes, an equals sign and brackets, which have a meaning in a
        // registry file, as well as letters outside ASCII.
        const std::string k = "Software\\Tarnwick\\Odd \"Names\" = [x]\\Grüße";
        r.createKey(k);
        // An empty name stands for the key's default value, which a registry file writes in a form
        // of its own.
        r.setValue(k, platform::RegValue::string("", "default"));
        // The data ends with a backslash. If it were written without escaping, that backslash
        // would swallow the closing quote.
        r.setValue(k, platform::RegValue::string("Quote\"And\\Back", "C:\\Path \"q\"\\"));
        r.setValue(k, platform::RegValue::string("Expand", "%SystemRoot%\\x", platform::RegType::ExpandSz));
        r.setValue(k, platform::RegValue::string("Multi", "one\ntwo\nÄ", platform::RegType::MultiSz));
        r.setValue(k, platform::RegValue::binary("Bytes", {0, 1, 0xFE, 0xFF}));
        // Binary data of no bytes has to come back as a value that exists and is empty, not as a
        // missing one.
        r.setValue(k, platform::RegValue::binary("Empty", {}));
        r.setValue(k, platform::RegValue::dword("Dword", 0xFFFFFFFF));
        // A key without values or subkeys: it survives only if the export writes keys for their
        // own sake.
        r.createKey("Software\\Tarnwick\\Empty Key");
    });

    captureConfiguration(run());
    // An export that failed would make the comparison below meaningless, so the test ends here.
    ASSERT_EQ(errorCount(), 0);

    // A second machine, independent of the first. Its configuration only says where the registry
    // editor is, so the branches found there afterwards come from the import.
    testing_support::TempMachine empty("[programs]\nregedit = " RH_TOOLS_DIR "/regedit\n");
    fs::copy_file(target("KovraReg.reg"), empty.driveC() / "KovraReg.reg");
    fs::copy_file(target("HalvexTSP.reg"), empty.driveC() / "HalvexTSP.reg");
    auto other = platform::Machine::open(empty.dir(), empty.driveC());
    // One call of the editor imports both files; /s keeps it from asking for confirmation.
    const std::uint32_t pid =
        other->processes().start("regedit /s C:\\KovraReg.reg C:\\HalvexTSP.reg", platform::kNormalFocus);
    // The exit code is read only once the process has ended; the limit is 60000 milliseconds, so a
    // hanging editor fails the test instead of blocking it.
    ASSERT_EQ(other->processes().wait(pid, 60000), platform::WaitResult::Ended);
    ASSERT_EQ(other->processes().exitCode(pid), 0);

    for (const char* branch : {"SOFTWARE\\Tarnwick", "SOFTWARE\\Halvex Systems, Inc.\\Halvex TSP"}) {
        const auto source = branchDump(machine_->registry(), branch);
        // Without this, two empty dumps would be equal and the comparison would pass with nothing
        // imported.
        ASSERT_FALSE(source.empty()) << branch;
        EXPECT_EQ(branchDump(other->registry(), branch), source) << branch;
    }
    // Nothing else came along: the second export holds only its branch.
    EXPECT_EQ(other->registry().subKeys("SOFTWARE\\Halvex Systems, Inc."),
              std::vector<std::string>{"Halvex TSP"});
}

// --- The host's variations, each against the full host's lines -----------------------------------

struct HostCase {
    // Becomes part of the test's name, so it has to be a single word of letters and digits.
    const char* name;
    // Changes the laid-out host before the steps run. It receives the base class, and the small
    // helper functions below cast it back to reach the members that are not public there.
    std::function<void(CaptureFixture&)> change;
    // The full host's lines with these replaced (by index) or removed (empty text).
    std::vector<std::pair<std::size_t, std::vector<std::string>>> lines;
    // Given separately from the lines, because a failure may leave no line and a missing item may
    // be no error at all.
    int errors;
    std::vector<const char*> present;
    std::vector<const char*> absent;
};

class HostVariations : public ConfigCaptureTest, public ::testing::WithParamInterface<HostCase> {
public:
    // Exposes the fixture's helpers to the cases.
    using CaptureFixture::deleteKey;
    using CaptureFixture::onC;
    using CaptureFixture::setString;
    using CaptureFixture::write;
};

// Each line first becomes a group of its own, so the indexes keep their meaning while groups turn
// into none or several lines. With {2, {}} the routing line vanishes and nine lines remain; with
// {7, {line, error}} one line becomes two and the later ones move down only when the groups are
// joined.
std::vector<std::string> expectedLines(const HostCase& c) {
    std::vector<std::vector<std::string>> at;
    for (const auto& line : kFullHostLines) {
        at.push_back({line});
    }
    for (const auto& [index, replacement] : c.lines) {
        // The index is not checked, so a case must stay below the number of full host lines, which
        // is ten.
        at[index] = replacement;
    }
    std::vector<std::string> out;
    for (const auto& group : at) {
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

TEST_P(HostVariations, LinesErrorsAndFiles) {
    const HostCase& c = GetParam();
    // The change comes before the run is asked for, so the steps find the host already altered.
    c.change(*this);

    captureConfiguration(run());

    EXPECT_EQ(stepLines(), expectedLines(c));
    EXPECT_EQ(errorCount(), c.errors);
    for (const char* name : c.present) {
        // exists() accepts folders too, which the cases use for "EMSDatabase".
        EXPECT_TRUE(fs::exists(target(name))) << name;
    }
    for (const char* name : c.absent) {
        EXPECT_FALSE(fs::exists(target(name))) << name;
    }
}

void setRoot(CaptureFixture& f, const std::string& root) {
    // The cast holds because the test body passes itself, a HostVariations, as the argument. A
    // fixture of another class must not be handed to these helpers.
    static_cast<HostVariations&>(f).setString("Software\\Tarnwick\\Brayfield\\1.0", "Root Path", root);
}
void removeKey(CaptureFixture& f, const std::string& key) {
    static_cast<HostVariations&>(f).deleteKey(key);
}
void setEmsPath(CaptureFixture& f, const std::string& path) {
    static_cast<HostVariations&>(f).setString(kEms, "Path", path);
}
void removeHostFile(CaptureFixture& f, const std::string& relative) {
    // remove_all takes files and whole folders alike, and one case removes the complete database
    // folder with it.
    fs::remove_all(static_cast<HostVariations&>(f).onC(relative));
}

// The error lines the steps write for these two failures. Error 53 appears again where the
// registry editor cannot be started.
const std::string kNotFound = failureLine("File not found", 53);
const std::string kPathNotFound = failureLine("Path not found", 76);

// Three kinds of outcome meet here. Something not installed or not listed drops its line without
// an error; something announced and then missing keeps its line and gains an error line; the event
// monitoring copy fails without a trace beyond its usual line. With an empty root path, the
// placeholder gives way to nothing and the line shows "EMS\database", while both greetings copies
// fail: two errors.
INSTANTIATE_TEST_SUITE_P(
    Capture, HostVariations,
    ::testing::Values(
        HostCase{"NoTelephonyBranch",
                 [](CaptureFixture& f) { removeKey(f, "Software\\Halvex Systems, Inc.\\Halvex TSP"); },
                 {{1, {"    No Halvex TSP branch detected, skipping..."}}},
                 0,
                 {"KovraReg.reg"},
                 {"HalvexTSP.reg"}},
        // "Support\Routing.rul" and the folder names are glued to "Kovra": no routing rules (and no
        // line), both greetings copies fail; the event-monitoring folder is glued too and its copy
        // fails without a line.
        HostCase{"RootPathWithoutBackslash",
                 [](CaptureFixture& f) { setRoot(f, "C:\\Kovra"); },
                 {{2, {}},
                  {7, {"    Backing up StreamFiles folder", kPathNotFound}},
                  {8, {"    Copying out system greetings for default objects", kPathNotFound}},
                  {9, {"    Copying EMS Database file out from: C:\\KovraEMS\\database"}}},
                 2,
                 {},
                 {"Routing.rul", "Stream Files", "DefaultConfig", "EMSDatabase/Events.mdb"}},
        HostCase{"EmptyRootPath",
                 [](CaptureFixture& f) { setRoot(f, ""); },
                 {{2, {}},
                  {7, {"    Backing up StreamFiles folder", kPathNotFound}},
                  {8, {"    Copying out system greetings for default objects", kPathNotFound}},
                  {9, {"    Copying EMS Database file out from: EMS\\database"}}},
                 2,
                 {},
                 {"Routing.rul", "Stream Files", "DefaultConfig"}},
        HostCase{"NoRoutingRules",
                 [](CaptureFixture& f) { removeHostFile(f, "Kovra/Support/Routing.rul"); },
                 {{2, {}}},
                 0,
                 {},
                 {"Routing.rul"}},
        HostCase{"OnlySwitchZero",
                 [](CaptureFixture& f) { removeKey(f, std::string(kInit) + "\\Integrations"); },
                 {{4, {}}, {5, {}}},
                 0,
                 {"Meridian1_DTMF.ini"},
                 {"Definity_SMDI.ini", "Legend_Inband.ini"}},
        HostCase{"NoSwitchZeroButIntegrations",
                 [](CaptureFixture& f) { removeKey(f, std::string(kInit) + "\\Switch 0"); },
                 {{3, {}}},
                 0,
                 {"Definity_SMDI.ini", "Legend_Inband.ini"},
                 {"Meridian1_DTMF.ini"}},
        HostCase{
            "SwitchFilesMissingOnDisk",
            [](CaptureFixture& f) {
                // The registry still lists the three files, so each one is announced and then
                // reported missing, which makes three errors. The TWD copy afterwards is not held
                // up by that.
                for (const char* name : {"Meridian1_DTMF.ini", "Definity_SMDI.ini", "Legend_Inband.ini"}) {
                    removeHostFile(f, std::string("Kovra/Switch/") + name);
                }
            },
            {{3,
              {"    Backing up default active switch file:C:\\Kovra\\Switch\\Meridian1_DTMF.ini",
               "(error) switch file not found on hard drive"}},
             {4,
              {"    Backing up active switch file 1 :C:\\Kovra\\Switch\\Definity_SMDI.ini",
               "(error) switch file not found on hard drive"}},
             {5,
              {"    Backing up active switch file 2 :C:\\Kovra\\Switch\\Legend_Inband.ini",
               "(error) swtich file not found on hard drive"}}},
            3,
            {"Meridian1.TWD"},
            {"Meridian1_DTMF.ini"}},
        HostCase{"NoTwdFile",
                 [](CaptureFixture& f) {
                     // The two files differ in the letter case of their extension and both are
                     // matched by the copy, so both have to go before it reports that nothing was
                     // found.
                     removeHostFile(f, "Kovra/Switch/Meridian1.TWD");
                     removeHostFile(f, "Kovra/Switch/Definity.twd");
                 },
                 {{6, {"    Backing up all TWD files", kNotFound}}},
                 1,
                 {"Meridian1_DTMF.ini"},
                 {}},
        HostCase{"EventMonitoringPathWithoutPlaceholder",
                 [](CaptureFixture& f) {
                     // Without the placeholder, the path stands as it is and the root is not used.
                     // Dropping "bin\EmsService.exe" and adding "database" gives
                     // C:\Diag\EMS\database, so Own.mdb is copied and the Events.mdb under the
                     // root is not.
                     setEmsPath(f, "C:\\Diag\\EMS\\bin\\EmsService.exe");
                     HostVariations::write(static_cast<HostVariations&>(f).onC("Diag/EMS/database/Own.mdb"));
                 },
                 {{9, {"    Copying EMS Database file out from: C:\\Diag\\EMS\\database"}}},
                 0,
                 {"EMSDatabase/Own.mdb"},
                 {"EMSDatabase/Events.mdb"}},
        HostCase{"EventMonitoringPlaceholderInAnyCase",
                 [](CaptureFixture& f) { setEmsPath(f, "%BRAYFIELD%\\EMS\\bin\\EmsService.exe"); },
                 {},
                 0,
                 {"EMSDatabase/Events.mdb"},
                 {}},
        HostCase{"EventMonitoringNotInstalled",
                 [](CaptureFixture& f) { removeKey(f, kEms); },
                 {{9, {}}},
                 0,
                 {},
                 {"EMSDatabase"}},
        HostCase{"EventMonitoringPathEmpty",
                 [](CaptureFixture& f) { setEmsPath(f, ""); },
                 {{9, {}}},
                 0,
                 {},
                 {"EMSDatabase"}},
        // Creating and filling the folder fail silently; the line is written all the same.
        HostCase{"EventMonitoringDatabaseMissing",
                 [](CaptureFixture& f) { removeHostFile(f, "Kovra/EMS/database"); },
                 {},
                 0,
                 {"EMSDatabase"},
                 {"EMSDatabase/Events.mdb"}}),
    [](const ::testing::TestParamInfo<HostCase>& c) { return std::string(c.param.name); });

// The placeholder with its backslash is taken out, the root is put in front, the last two parts of
// the path are dropped and "database" is added. "%Brayfield%\A\B\file.exe" becomes
// C:\Srv\A\B\file.exe and then C:\Srv\A\database. In the third case both placeholders go, in
// whatever letter case, and the folder C is dropped with the file.
TEST(EventMonitoringDatabaseFolder, DerivedFromTheServicePath) {
    // The last case shows the edge at the drive's root: dropping "A\file.exe" leaves "D:\", and
    // adding "\database" gives two backslashes in a row. Its empty root has no effect, as the path
    // holds no placeholder.
    struct Case {
        const char* path;
        const char* root;
        const char* folder;
    } cases[] = {
        {"%Brayfield%\\A\\B\\file.exe", "C:\\Srv\\", "C:\\Srv\\A\\database"},
        {"D:\\A\\B\\file.exe", "C:\\Srv\\", "D:\\A\\database"},
        {"%brayfield%\\A\\%BrayField%\\B\\C\\file.exe", "C:\\Srv\\", "C:\\Srv\\A\\B\\database"},
        // Only "%Brayfield%\" is removed; the root goes in front whenever the name is there.
        {"X\\%Brayfield%A\\B\\file.exe", "C:\\Srv\\", "C:\\Srv\\X\\%Brayfield%A\\database"},
        {"D:\\A\\file.exe", "", "D:\\\\database"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventMonitoringDatabaseFolder(c.path, c.root), c.folder) << c.path;
    }
}

// --- Old copies in the target --------------------------------------------------------------------

TEST_F(ConfigCaptureTest, OldStreamFilesAndEmsDatabaseWithReadOnlyFilesAreReplacedWithoutError) {
    // Two names that the host does not have and two that the copy brings again. The first pair
    // shows that old files go away, the second that read-only files do not block the new ones.
    for (const char* old : {"Stream Files/old.vox", "Stream Files/1/1001.vox", "EMSDatabase/stale.mdb",
                            "EMSDatabase/Events.mdb"}) {
        write(target(old), "old");
        makeReadOnly(target(old));
    }

    captureConfiguration(run());

    EXPECT_EQ(stepLines(), kFullHostLines);
    EXPECT_EQ(errorCount(), 0);
    // Gone, although the host has no file of that name: the old folder is removed as a whole, not
    // copied over.
    EXPECT_FALSE(fs::exists(target("Stream Files/old.vox")));
    EXPECT_FALSE(fs::exists(target("EMSDatabase/stale.mdb")));
    EXPECT_EQ(testing_support::readHostFile(target("Stream Files/1/1001.vox")), std::string(70000, 'g'));
    EXPECT_EQ(testing_support::readHostFile(target("EMSDatabase/Events.mdb")), "events");
}

TEST_F(ConfigCaptureTest, OldDefaultConfigWithAReadOnlyFileIsNotForced) {
    // The read-only file has the name of a greeting that the copy brings again.
    write(target("DefaultConfig/Opening.wav"), "old");
    // The same obstacle as in the test above, but here it is respected: this folder's old copy is
    // not cleared by force.
    makeReadOnly(target("DefaultConfig/Opening.wav"));
    write(target("DefaultConfig/stale.wav"), "old");

    captureConfiguration(run());

    const std::string denied = failureLine("Permission denied", 70);
    auto lines = kFullHostLines;
    // Both lines stand between the greetings line at index 8 and the event monitoring line, which
    // moves from index 9 to 11. The step after the failure still runs.
    lines.insert(lines.begin() + 9, {denied, denied});
    EXPECT_EQ(stepLines(), lines);
    EXPECT_EQ(errorCount(), 2);
    EXPECT_EQ(testing_support::readHostFile(target("DefaultConfig/Opening.wav")), "old");
}

// --- Copies that would land on their own source ---------------------------------------------------

// The folder copies delete their old copy first. Where the old copy is the live folder itself
// (reached through a link, another spelling or a root path pointing into the target), or holds it,
// the step refuses with one error line and leaves both places as they were.
// Where the host's folders and the target are, for arranging a case.
struct HostPlaces {
    fs::path c;      // drive C
    fs::path target; // the target D:\\Backup\\ on the host
    // The fixture's helper, passed on as a function so that a case can change the registry without
    // knowing the fixture's class.
    std::function<void(const std::string& key, const std::string& name, const std::string& value)> setString;
};

// The number of refused copies is also the expected error count, so a case has to name each
// refusal and may not leave one out.
struct OverlapCase {
    const char* name;
    std::function<void(const HostPlaces&)> arrange;
    std::vector<std::string> refusedCopies; // the destinations named in the error lines, in order
};

class OverlappingCopies : public ConfigCaptureTest, public ::testing::WithParamInterface<OverlapCase> {};

// One entry per file or folder, as path, equals sign and contents, with nothing after the sign for
// a folder. Comparing two such lists shows what was removed, added or changed. They are sorted
// because the order of a directory walk is not fixed.
std::vector<std::string> liveTree(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(e.path().string() + "=" +
                      (e.is_regular_file() ? testing_support::readHostFile(e.path()) : std::string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_P(OverlappingCopies, AreRefusedAndLeaveTheLiveFoldersAlone) {
    const OverlapCase& c = GetParam();
    c.arrange(HostPlaces{onC(""), target(""),
                         [this](const std::string& key, const std::string& name, const std::string& value) {
                             setString(key, name, value);
                         }});
    // Taken after the arranging, so that only what the steps do can make a difference.
    const auto before = liveTree(onC("Kovra"));

    RunContext& r = run();
    // Only these two steps are run, since they are the ones that remove a whole folder before
    // copying.
    CopyGreetings(r);
    CopyEventMonitoringDatabase(r);

    EXPECT_EQ(liveTree(onC("Kovra")), before);
    std::vector<std::string> errors;
    for (const std::string& line : stepLines()) {
        if (line.find("(error)") != std::string::npos) {
            errors.push_back(line);
        }
    }
    // Ends the test when the numbers differ, as the loop below uses the same index for both lists.
    ASSERT_EQ(errors.size(), c.refusedCopies.size()) << ::testing::PrintToString(errors);
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // The blank after the name keeps a longer path that merely begins with the expected one
        // from matching.
        EXPECT_NE(errors[i].find("the copy " + c.refusedCopies[i] + " "), std::string::npos) << errors[i];
        EXPECT_NE(errors[i].find(" number=70"), std::string::npos) << errors[i];
    }
    EXPECT_EQ(errorCount(), static_cast<int>(c.refusedCopies.size()));
}

// Takes the link first and its destination second, the reverse of the library call. The parent
// folders are created, but nothing may exist yet under the link's own name.
void linkFolder(const fs::path& link, const fs::path& to) {
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(to, link);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, OverlappingCopies,
    ::testing::Values(OverlapCase{"OldCopyIsALinkToTheLiveFolder",
                                  [](const HostPlaces& h) {
                                      // Removing the old copy through this link would empty the
                                      // very greetings that are to be backed up.
                                      linkFolder(h.target / "Stream Files", h.c / "Kovra/Stream Files");
                                  },
                                  {"D:\\Backup\\Stream Files"}},
                      OverlapCase{"RootPathIsTheTargetInOtherLetters",
                                  [](const HostPlaces& h) {
                                      // Source and destination now differ only in letter case, so
                                      // comparing the two paths as plain text would miss that they
                                      // are one folder.
                                      h.setString("Software\\Tarnwick\\Brayfield\\1.0", "Root Path",
                                                  "d:\\BACKUP\\");
                                      // These two links let the target serve as a root path. The
                                      // default greetings then have a source that is separate from
                                      // their destination, so only the copy of "Stream Files" is
                                      // refused.
                                      linkFolder(h.target / "Stream Files", h.c / "Kovra/Stream Files");
                                      linkFolder(h.target / "Localize", h.c / "Kovra/Localize");
                                  },
                                  {"D:\\Backup\\Stream Files"}},
                      OverlapCase{"OldCopyHoldsTheLiveFolder",
                                  [](const HostPlaces& h) {
                                      // The link goes to the parent of the live default greetings.
                                      // The two folders are not the same, but clearing the old
                                      // copy would take the source along.
                                      linkFolder(h.target / "DefaultConfig", h.c / "Kovra/Localize");
                                  },
                                  {"D:\\Backup\\DefaultConfig"}},
                      OverlapCase{"MonitoringDatabaseReachedThroughDots",
                                  [](const HostPlaces& h) {
                                      // Dropping "bin\Ems.exe" and adding "database" gives
                                      // D:\Backup\x\..\EMSDatabase\database. With the dots
                                      // resolved, that lies in D:\Backup\EMSDatabase, which the
                                      // link below makes the live EMS folder, so the destination
                                      // holds the source.
                                      h.setString(kEms, "Path",
                                                  "D:\\Backup\\x\\..\\EMSDatabase\\bin\\Ems.exe");
                                      linkFolder(h.target / "EMSDatabase", h.c / "Kovra/EMS");
                                  },
                                  {"D:\\Backup\\EMSDatabase"}}),
    [](const ::testing::TestParamInfo<OverlapCase>& c) { return std::string(c.param.name); });

// The editor's own result is not looked at: a branch it cannot export leaves no file and no line.
class BareHost : public CaptureFixture {};

// The host is not laid out here, so the branch to export does not exist. The step still writes its
// announcing line before it calls the editor.
TEST_F(BareHost, FailedExportLeavesNoLine) {
    ExportHostRegistry(run());
    EXPECT_EQ(stepLines(), std::vector<std::string>{kFullHostLines[0]});
    EXPECT_EQ(errorCount(), 0);
    EXPECT_FALSE(fs::exists(target("KovraReg.reg")));
}

// --- The registry editor --------------------------------------------------------------------------

// Starting the registry editor fails: one line per export, no wait, the other steps go on.
TEST_F(ConfigCaptureTest, RegistryEditorThatCannotStartIsReportedAndNotWaitedFor) {
    testing_support::FaultPlan plan;
    // Both exports meet this failure. Error 53 is the "File not found" expected after each
    // announcing line.
    plan.fail({.operation = "start", .number = 53});
    // Prepared so that a wait would not go unnoticed; the count further down shows that none was
    // attempted.
    plan.fail({.operation = "wait", .effect = testing_support::Effect::Refuse});
    testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Processes);

    RunContext& r = run();
    ExportHostRegistry(r);
    ExportTelephonyBranch(r);

    // The plan records the complete command lines. The file and the branch are each in quotes,
    // because the second branch has blanks and a comma in its name. Two entries show that the
    // first failure does not keep the second export from being tried.
    EXPECT_EQ(plan.paths("start"),
              (std::vector<std::string>{
                  "regedit /e \"D:\\Backup\\KovraReg.reg\" \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarnwick\"",
                  "regedit /e \"D:\\Backup\\HalvexTSP.reg\" \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvex Systems, "
                  "Inc.\\Halvex TSP\""}));
    EXPECT_EQ(plan.count("wait"), 0u);
    EXPECT_EQ(stepLines(),
              (std::vector<std::string>{kFullHostLines[0], kNotFound, kFullHostLines[1], kNotFound}));
    EXPECT_EQ(errorCount(), 2);
    // The faults object is local to the test body and goes before the fixture's members do.
    // Without these two lines, the run and the program would outlive the faults they were made
    // with.
    run_.reset();
    program_.reset();
}

} // namespace
} // namespace capture_test
