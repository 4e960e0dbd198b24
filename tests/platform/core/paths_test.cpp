/*
 * Checks the handling of Windows path text and its translation to and from host paths. The static
 * functions look at text alone. The rest use a fixture with a fresh temporary machine, since their
 * answers depend on its drives and share, on what the disk holds and on the current drive and
 * folders kept in the Paths object. Refusals arrive as an Error whose number tells the cause: 52
 * for a bad name, 68 for a drive that cannot be selected, 76 for a path not found.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/paths.h"
#include "tests/support/temp_machine.h"

using namespace platform;
using testing_support::TempMachine;
namespace fs = std::filesystem;

TEST(PathText, ParentFolderName) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\A\\B\\file.exe", "C:\\A\\B"},
        {"C:\\A\\B\\", "C:\\A"},
        {"C:\\A", "C:\\"},
        {"C:\\", ""},
        {"%Brayfield%\\A\\B\\file.exe", "%Brayfield%\\A\\B"},
        {"%Brayfield%\\A", "%Brayfield%"},
        {"file.exe", ""},
        {"\\\\srv\\share\\x", "\\\\srv\\share"},
        {"\\\\srv\\share", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Paths::parentFolderName(c.in), c.out) << c.in;
    }
}

// The whole name must match, without regard to case, and ? stands for exactly one character. By
// the old DOS rule *.* also matches a name without a dot. hasWildcard looks at the last component
// only, so a star in a folder name does not count.
TEST(PathText, Wildcards) {
    EXPECT_TRUE(Paths::matchesWildcard("switch.TWD", "*.TWD"));
    EXPECT_TRUE(Paths::matchesWildcard("SWITCH.twd", "*.TWD"));
    EXPECT_FALSE(Paths::matchesWildcard("switch.TWDX", "*.TWD"));
    EXPECT_TRUE(Paths::matchesWildcard("a1.txt", "a?.txt"));
    EXPECT_FALSE(Paths::matchesWildcard("a12.txt", "a?.txt"));
    EXPECT_TRUE(Paths::matchesWildcard("noext", "*.*"));
    EXPECT_TRUE(Paths::hasWildcard("C:\\x\\*.TWD"));
    EXPECT_FALSE(Paths::hasWildcard("C:\\x*y\\a.txt"));
}

// Names Windows cannot hold as a file or folder name: its forbidden characters, a final dot or
// blank, and the device names, alone or before an extension; and names beside them that it can.
TEST(PathText, FileNamesWindowsCanHold) {
    // A device name is looked for in front of the first dot, with blanks at its end ignored: "Com1
    // .log" counts as Com1 and NUL.tar.gz as NUL.
    for (const char* bad : {"",     "star*x", "a:b",  "why?",      "say\"x\"",   "a<b",       "a>b",
                            "a|b",  "a/b",    "a\\b", "tab\tname", "trail.",     "trail ",    ".",
                            "..",   "CON",    "con",  "Prn",       "AUX",        "nul",       "COM1",
                            "com9", "LPT1",   "lpt9", "con.txt",   "NUL.tar.gz", "Com1 .log", "aux "}) {
        EXPECT_FALSE(Paths::isFileName(bad)) << bad;
    }
    // Near misses: only the digits 1 to 9 make COM and LPT device names, so COM0 and COM10 are
    // ordinary, as is a name that merely contains or starts with a device name.
    for (const char* good : {"jsmith", "Sent Items", ".hidden", "a.b", "console", "com", "COM0", "COM10",
                             "lpt", "LPT0", "xcon", "con_1", "łukasz", "R&D", "O'Brien"}) {
        EXPECT_TRUE(Paths::isFileName(good)) << good;
    }
}

class PathsTest : public ::testing::Test {
protected:
    // The order of these members matters, as they are initialised from top to bottom: the config
    // is read from the machine, and the paths are built from the config.
    TempMachine m{"[shares]\n\\\\srv\\backup=share\n"};
    MachineConfig config = m.config();
    Paths paths{config, m.driveC() / "Program Files" / "Ravenhold"};
};

// Resolved as text, with no need for the folders to exist. The drive letter turns to upper case
// and other parts keep their spelling; ".." stops at the root, so C:\..\.. is C:\.
TEST_F(PathsTest, FullPath) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"C:\\A\\B", "C:\\A\\B"},           {"c:/a/b/", "C:\\a\\b"},
        {"C:\\A\\.\\B\\..\\C", "C:\\A\\C"}, {"C:\\..\\..", "C:\\"},
        {"D:\\Backup\\", "D:\\Backup"},     {"\\\\srv\\backup\\x\\..\\y", "\\\\srv\\backup\\y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths.fullPath(c.in), c.out) << c.in;
    }
}

TEST_F(PathsTest, BadNames) {
    for (const char* bad : {"", "C:\\a<b", "C:\\a|b", "C:\\a\"b", "C:\\x*\\y", "C:\\a:b"}) {
        try {
            paths.fullPath(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 52) << bad;
        }
    }
    // With true as second argument, a wildcard in the last component is accepted.
    EXPECT_EQ(paths.fullPath("C:\\x\\*.TWD", true), "C:\\x\\*.TWD");
}

TEST_F(PathsTest, ToHostMatchesExistingComponentsWithoutCase) {
    fs::create_directories(m.driveC() / "Kovra" / "Support");
    testing_support::writeHostFile(m.driveC() / "Kovra" / "Support" / "Routing.rul", "x");
    // Each component is looked up without regard to case and replaced by the spelling on disk,
    // which a case-sensitive host needs to open the file.
    EXPECT_EQ(paths.toHost("c:\\KOVRA\\support\\ROUTING.RUL"),
              m.driveC() / "Kovra" / "Support" / "Routing.rul");
    // New components are kept as spelt below the last existing one.
    EXPECT_EQ(paths.toHost("C:\\kovra\\New\\File.TXT"), m.driveC() / "Kovra" / "New" / "File.TXT");
    EXPECT_EQ(paths.toHost("D:\\"), m.driveD());
    EXPECT_EQ(paths.toHost("\\\\SRV\\Backup\\a"), m.dir() / "share" / "a");
}

// Runs `change` in a child process and waits for it: the folder changes behind this process's back.
void inAnotherProcess(const std::function<void()>& change) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child must never return into its copy of the test runner. An exception becomes exit
        // code 1, and _exit skips the exit handlers and output buffers inherited from the parent.
        try {
            change();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A folder once searched for a spelling is answered from what it holds at each call: names that
// another process creates, renames or removes between two calls, and a folder put in its place.
TEST_F(PathsTest, ToHostSeesEveryChangeToAFolderBetweenCalls) {
    const fs::path box = m.driveC() / "Box";
    fs::create_directories(box);
    testing_support::writeHostFile(box / "Greeting.wav", "x");
    testing_support::writeHostFile(box / "a.txt", "x");
    // Stands beside a.txt as a second file, which needs a host file system that tells case apart.
    testing_support::writeHostFile(box / "A.TXT", "x");
    struct Step {
        const char* name;
        std::function<void()> change; // in another process; none: no change
        const char* path;
        // More than one entry where either answer is right: A.txt fits both a.txt and A.TXT and is
        // neither.
        std::vector<fs::path> expected; // any of these
    };
    // The order is fixed, as each step starts from the folder the one before left. C:\Box\new.wav
    // is first absent and kept as spelt, then found as NEW.WAV, then absent again after the
    // rename. One Paths object serves all steps, so an answer remembered from an earlier listing
    // would show up here.
    const std::vector<Step> steps = {
        {"another spelling", nullptr, "c:\\box\\GREETING.WAV", {box / "Greeting.wav"}},
        {"a new name is kept as spelt", nullptr, "C:\\Box\\new.wav", {box / "new.wav"}},
        {"created by another process",
         [&] { testing_support::writeHostFile(box / "NEW.WAV", "x"); },
         "C:\\Box\\new.wav",
         {box / "NEW.WAV"}},
        {"renamed away by another process",
         [&] { fs::rename(box / "NEW.WAV", box / "Other.Wav"); },
         "C:\\Box\\new.wav",
         {box / "new.wav"}},
        {"renamed into", nullptr, "C:\\BOX\\other.wav", {box / "Other.Wav"}},
        {"respelt by another process",
         [&] { fs::rename(box / "Greeting.wav", box / "greeting.WAV"); },
         "C:\\Box\\Greeting.Wav",
         {box / "greeting.WAV"}},
        {"two names differing in case, each as spelt", nullptr, "C:\\Box\\A.TXT", {box / "A.TXT"}},
        {"two names differing in case, a third spelling",
         nullptr,
         "C:\\Box\\A.txt",
         {box / "a.txt", box / "A.TXT"}},
        {"one of the two removed by another process",
         [&] { fs::remove(box / "a.txt"); },
         "C:\\Box\\a.Txt",
         {box / "A.TXT"}},
        {"the folder replaced by another process",
         [&] {
             fs::remove_all(box);
             fs::create_directories(box / "Inner");
             testing_support::writeHostFile(box / "Inner" / "Fresh.txt", "x");
         },
         "C:\\BOX\\inner\\FRESH.TXT",
         {box / "Inner" / "Fresh.txt"}},
        {"a new folder below",
         nullptr,
         "C:\\Box\\inner\\Sub\\File.TXT",
         {box / "Inner" / "Sub" / "File.TXT"}},
    };
    for (const Step& step : steps) {
        if (step.change) {
            inAnotherProcess(step.change);
        }
        const fs::path host = paths.toHost(step.path);
        EXPECT_NE(std::find(step.expected.begin(), step.expected.end(), host), step.expected.end())
            << step.name << ": " << host;
    }
}

TEST_F(PathsTest, UnmappedDriveOrShareIsPathNotFound) {
    for (const char* p : {"Q:\\x", "\\\\other\\share\\x"}) {
        try {
            paths.toHost(p);
            ADD_FAILURE() << p;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 76);
        }
    }
}

// Z covers the whole host, so a file below drive C's folder fits both Z and C; the longer prefix
// has to win. /usr/bin fits Z alone.
TEST_F(PathsTest, ToWindowsUsesLongestMappedPrefix) {
    EXPECT_EQ(paths.toWindows(m.driveC() / "Kovra" / "x.txt"), "C:\\Kovra\\x.txt");
    EXPECT_EQ(paths.toWindows(m.driveD()), "D:\\");
    EXPECT_EQ(paths.toWindows(m.dir() / "share" / "b"), "\\\\srv\\backup\\b");
    EXPECT_EQ(paths.toWindows("/usr/bin"), "Z:\\usr\\bin");
    EXPECT_EQ(paths.programFolder(), "C:\\Program Files\\Ravenhold");
}

TEST_F(PathsTest, OverlapResolvesCaseDotsDrivesSharesAndLinks) {
    fs::create_directories(m.driveC() / "Kovra" / "Stream Files");
    fs::create_directories(m.dir() / "share");
    // These links give the Kovra folder on C two more names, one on drive D and one through the
    // share, which comparing text could not discover.
    fs::create_directory_symlink(m.driveC() / "Kovra", m.driveD() / "Live");
    fs::create_directory_symlink(m.driveC() / "Kovra", m.dir() / "share" / "kovra");
    using O = Paths::Overlap;
    struct Case {
        const char* a;
        const char* b;
        O expected;
    };
    // The result describes a as seen from b. Whole components are compared, so Stream is apart
    // from Stream Files although the text begins alike. New\Deeper is not on disk and still counts
    // as inside, below the part that exists.
    const Case cases[] = {
        {"C:\\Kovra\\", "c:\\KOVRA", O::Same},
        {"C:\\Kovra\\Support\\..", "C:\\Kovra", O::Same},
        {"D:\\Live\\Stream Files", "C:\\Kovra\\Stream Files", O::Same},
        {"\\\\srv\\backup\\kovra", "C:\\Kovra", O::Same},
        {"C:\\Kovra\\Stream Files\\New\\Deeper", "D:\\live", O::Inside},
        {"C:\\", "C:\\Kovra\\Stream Files", O::Contains},
        {"C:\\Kovra\\Stream", "C:\\Kovra\\Stream Files", O::Apart},
        {"D:\\Backup\\", "C:\\Kovra\\", O::Apart},
        {"Q:\\Kovra", "Q:\\Kovra", O::Apart}, // an unmapped drive reaches nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths.overlap(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

TEST_F(PathsTest, CurrentDirectoryPerDrive) {
    fs::create_directories(m.driveD() / "Jobs");
    // Sets the folder of drive D without making D the current drive; changeDrive does that below.
    // The folder keeps the spelling given here, jobs, although the disk has Jobs.
    paths.changeDirectory("D:\\jobs");
    EXPECT_EQ(paths.currentDirectory('D'), "D:\\jobs");
    paths.changeDrive('d');
    EXPECT_EQ(paths.currentDirectory(), "D:\\jobs");
    EXPECT_EQ(paths.fullPath("x.txt"), "D:\\jobs\\x.txt");
    // A drive letter without a backslash starts from that drive's own folder, still the root on C.
    // A leading backslash alone starts from the root of the current drive, D.
    EXPECT_EQ(paths.fullPath("C:y.txt"), "C:\\y.txt");
    EXPECT_EQ(paths.fullPath("\\z.txt"), "D:\\z.txt");
    try {
        // Selecting an unmapped drive gives 68, whereas toHost answers 76 for a path on one.
        paths.changeDrive('Q');
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 68);
    }
    try {
        paths.changeDirectory("D:\\missing");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 76);
    }
}
