// The export program's reading of exmerge.ini and of the names it makes files of.

#include <gtest/gtest.h>

#include <string>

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

} // namespace
