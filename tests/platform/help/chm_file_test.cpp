// Reading the program's compiled help files through chmlib: default topic, table of contents and
// topics; the sitemap form of a table of contents; files that are missing or no help file.

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/help/chm_file.h"
#include "tests/support/temp_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::ChmFile;

const fs::path kEnglishHelp = fs::path(RH_PROGRAM_DIR) / "Pelx_ENU.chm";
const fs::path kGermanHelp = fs::path(RH_PROGRAM_DIR) / "Pelx_DEU.chm";

// The number of the error that opening raises, or 0 when the file opens. Exceptions of other types
// pass through and fail the test.
long errorNumberOf(const fs::path& file) {
    try {
        ChmFile::open(file);
    } catch (const platform::Error& e) {
        return e.number();
    }
    return 0;
}

TEST(ChmFile, EnglishHelpHasItsTopicsAndContents) {
    const auto file = ChmFile::open(kEnglishHelp);
    EXPECT_EQ(file->defaultTopic(), "/overview.html");
    EXPECT_EQ(file->title(), "Kovra Disaster Recovery Backup Help");
    std::vector<std::pair<std::string, int>> toc;
    // Each entry's topic must be readable by the path the table itself gives, so an entry that
    // leads nowhere fails even when its name and level are right.
    for (const auto& entry : file->tableOfContents()) {
        toc.emplace_back(entry.name, entry.level);
        EXPECT_TRUE(file->read(entry.local).has_value()) << entry.local;
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"Kovra Disaster Recovery Backup", 0}, {"What the backup contains", 1},
        {"Scheduling regular backups", 1},     {"Granting mail-store rights with Vorn", 1},
        {"Restoring from a backup folder", 1},
    };
    EXPECT_EQ(toc, expected);
    // What an administrator needs: the backup's contents, the schedule, the rights, the restore.
    const auto rights = file->read("rights.html");
    ASSERT_TRUE(rights.has_value());
    EXPECT_NE(rights->find("/F"), std::string::npos);
    EXPECT_NE(file->read("/schedule.html")->find("/Silent"), std::string::npos);
    EXPECT_FALSE(file->read("/missing.html").has_value());
}

TEST(ChmFile, GermanHelpNamesItsTopicsInGerman) {
    const auto file = ChmFile::open(kGermanHelp);
    // Stops the test before the index below could run past the end of a shorter table.
    ASSERT_EQ(file->tableOfContents().size(), 5u);
    EXPECT_EQ(file->tableOfContents()[2].name, "Regelmäßige Sicherungen planen");
    EXPECT_NE(file->read(file->defaultTopic())->find("Notfallsicherung"), std::string::npos);
}

// Three ways to fail: a path where nothing exists and a path that is a folder both count as not
// found, while a file that exists but holds something else is a device error.
TEST(ChmFile, MissingFileOrNoHelpFileIsAnError) {
    testing_support::TempDir dir;
    testing_support::writeHostFile(dir / "Pelx_ENU.chm", "this is no compiled help file at all");
    EXPECT_EQ(errorNumberOf(dir / "Pelx.chm"), platform::kFileNotFound);
    EXPECT_EQ(errorNumberOf(dir.path()), platform::kFileNotFound);
    EXPECT_EQ(errorNumberOf(dir / "Pelx_ENU.chm"), platform::kDeviceIOError);
}

// The level is the number of enclosing lists less one: "Top" is in one list and gets 0, "Deep" is
// in three and gets 2, and the last book is back at 0 after two lists close. The input also mixes
// upper and lower case, and double, single and no quotes.
TEST(Sitemap, NestedListsGiveLevelsAndReferencesAreDecoded) {
    const std::string sitemap = R"(<HTML><BODY><UL>
<LI><OBJECT type="text/sitemap"><param name="Name" value="Top"><param name="Local" value="a.html"></OBJECT>
<UL><LI><OBJECT type="text/sitemap"><PARAM NAME="name" VALUE="F&uuml;r &amp; gegen &#8364;"><param name="Local" value="/b.html"></OBJECT>
<UL><LI><object type='text/sitemap'><param name=Name value=Deep><param name="Local" value="c.html"></object></UL>
</UL>
<LI><OBJECT type="text/site properties"><param name="Name" value="not an entry"></OBJECT>
<LI><OBJECT type="text/sitemap"><param name="Name" value="Book without topic"></OBJECT>
</UL></BODY></HTML>)";
    const auto entries = platform::parseSitemap(sitemap);
    // Five objects are in the text, but the one of type "text/site properties" is no entry.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "Top");
    // A relative reference gains a leading slash and one that has it is not given a second; an
    // entry without a reference keeps an empty one.
    EXPECT_EQ(entries[0].local, "/a.html");
    EXPECT_EQ(entries[0].level, 0);
    EXPECT_EQ(entries[1].name, "Für & gegen €");
    EXPECT_EQ(entries[1].local, "/b.html");
    EXPECT_EQ(entries[1].level, 1);
    EXPECT_EQ(entries[2].name, "Deep");
    EXPECT_EQ(entries[2].level, 2);
    EXPECT_EQ(entries[3].name, "Book without topic");
    EXPECT_EQ(entries[3].local, "");
    EXPECT_EQ(entries[3].level, 0);
}

} // namespace
