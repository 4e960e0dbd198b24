// The export program's reading of exmerge.ini, of the names it makes files of, and of the mail
// folders an export folder holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_machine.h"
#include "tools/exmerge/settings.h"

namespace {

TEST(ExmergeSettings, ReadsTheKeysOfItsSectionAsTheWindowsReaderDoes) {
    struct Case {
        const char* what;
        std::string text;
        const char* key;
        const char* expected; // nullptr: not found
    };
    const Case cases[] = {
        {"names without case, blanks dropped", "[exmerge]\r\n  datadirectoryname =  D:\\x  \r\n",
         "DataDirectoryName", "D:\\x"},
        {"the first of two", "[EXMERGE]\nk=1\nk=2\n", "K", "1"},
        {"a comment line is no key", "[EXMERGE]\n;k=1\n", "k", nullptr},
        {"another section's key", "[Other]\nk=1\n[EXMERGE]\n", "k", nullptr},
        {"a header without its bracket neither starts nor ends a section",
         "[EXMERGE]\n[Other\nk=1\n[EXMERGE\nj=2\n", "k", "1"},
        {"a header without its bracket does not start its section", "[EXMERGE\nk=1\n", "k", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const exmerge::Section keys = exmerge::readSection(c.text, "EXMERGE");
        const auto found = keys.find(c.key);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, keys.end());
        } else {
            ASSERT_NE(found, keys.end());
            EXPECT_EQ(found->second, c.expected);
        }
    }
}

TEST(ExmergeSettings, FilesOfMailFoldersStayInTheirMailboxFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"Inbox", "box/Inbox.mbox"},
        {"Inbox/Projects", "box/Inbox.sbd/Projects.mbox"},
        {"../..", "box/_...sbd/_...mbox"},
        {"/", "box/_.sbd/_.mbox"},
    };
    for (const auto& [folder, file] : cases) {
        EXPECT_EQ(exmerge::folderFile("box", folder), file) << folder;
    }
}

// What the export wrote, the import reads back under the same folder names; other files and
// folders of the export folder are no mail folders.
TEST(ExmergeSettings, ExportedFoldersAreReadBackByTheirNames) {
    testing_support::TempDir dir;
    const std::filesystem::path box = dir.path() / "jsmith";
    for (const char* folder : {"Inbox", "Sent Items", "Inbox/Projects", "Inbox/Projects/2008", "Entwürfe"}) {
        testing_support::writeHostFile(exmerge::folderFile(box, folder), "");
    }
    testing_support::writeHostFile(box / "notes.txt", "");
    testing_support::writeHostFile(box / "other" / "Stray.mbox", "");
    std::vector<std::string> names;
    for (const exmerge::ExportedFolder& folder : exmerge::exportedFolders(box)) {
        names.push_back(folder.name);
        EXPECT_EQ(folder.file, exmerge::folderFile(box, folder.name)) << folder.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Entwürfe", "Inbox", "Inbox/Projects", "Inbox/Projects/2008",
                                               "Sent Items"}));
    EXPECT_THROW(exmerge::exportedFolders(dir.path() / "nobody"), std::filesystem::filesystem_error);
}

} // namespace
