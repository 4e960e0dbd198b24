// The shipped help files say what the programs really do: the topic on rights places Vorn's trace
// log where Vorn writes it for the command the topic gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "MailStoreRights/Vorn/VornLog.h"
#include "platform/help/chm_file.h"

namespace {

namespace fs = std::filesystem;

TEST(HelpContent, RightsTopicPlacesVornsTraceLogWhereVornWritesIt) {
    struct Case {
        const char* file;
        const char* currentFolder; // how the page names the current folder
        const char* beside;        // the claim that the log lies beside VORN.OUT
    };
    const Case cases[] = {
        {"Pelx_ENU.chm", "current folder", "VORNLOG.TXT beside"},
        {"Pelx_DEU.chm", "aktuellen Ordner", "VORNLOG.TXT daneben"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto help = platform::ChmFile::open(fs::path(RH_PROGRAM_DIR) / c.file);
        ASSERT_NE(help, nullptr);
        std::optional<std::string> page = help->read("/rights.html");
        ASSERT_TRUE(page.has_value());
        std::replace(page->begin(), page->end(), '\n', ' '); // a phrase may span two source lines
        const std::size_t start = page->find("<pre>");
        const std::size_t end = page->find("</pre>");
        ASSERT_TRUE(start != std::string::npos && end != std::string::npos);
        const std::string command = page->substr(start + 5, end - start - 5);
        // The command names no folder of vorn.exe: Vorn writes its log into the current folder.
        EXPECT_EQ(vorn::TraceFileNameFromCommandLine(command), "VORNLOG.TXT") << command;
        EXPECT_NE(page->find(c.currentFolder), std::string::npos);
        EXPECT_EQ(page->find(c.beside), std::string::npos);
    }
}

} // namespace
