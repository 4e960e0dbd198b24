// The update check against a downloads list served by the test on 127.0.0.1: the three outcomes
// with their fixed texts, the padding of version texts, servers that fail in the ways a network
// fails, and the start-up script beside the program.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/http.h"
#include "ravenhold/common/backup_options.h"
#include "ravenhold/localisation/localisation.h"
#include "ravenhold/update/update_check.h"
#include "tests/ravenhold/program_fixture.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace ravenhold;
using namespace std::chrono_literals;
using testing_support::LocalHttpServer;
using testing_support::ScopedEnv;

// Serves both as the limit handed to the HTTP facility and as the yardstick for the elapsed times
// of the failing servers.
constexpr std::chrono::milliseconds kTimeout = 1000ms;
// The site is named by its host alone: the address given to the check has a scheme and a port, and
// neither appears in the text.
const std::string kUnable =
    "Unable to contact application home page to check for version.  You can access the home "
    "page and check for updated versions of all Halvex Kovra tools by going to 127.0.0.1";
const std::string kUpToDate = "You have the most up to date version of this tool installed";
const std::string kUpdated = "An updated version of this tool is available on 127.0.0.1.  Click OK to open "
                             "the application home page now";

// A list of two rows. The first belongs to another tool, so a lookup that took the first version
// it met would read 9.9.9 instead of `version`. The second mixes upper and lower case in title,
// path and tags, so it is found only when case is ignored.
std::string entry(const std::string& version) {
    return "<row><cell>Other tool^/Applications/Other/O.html^ifram_a</cell><cell>9.9.9</cell></row>\r\n"
           "<row><cell>DISASTER RECOVERY BACKUP (PELX) "
           "KOVRA^/applications/kovra/pelx/PELX.html^IFRAM_A</cell>"
           "<Cell>" +
           version + "</cell></row>\r\n";
}

class UpdateCheckTest : public ravenhold_test::ProgramFixture {
protected:
    UpdateCheckTest()
        : ProgramFixture("[programs]\ncmd = " RH_TOOLS_DIR "/record-program\nbrowser = " RH_TOOLS_DIR
                         "/record-program\n"),
          noProxy_("no_proxy", "127.0.0.1"), noProxyUpper_("NO_PROXY", "127.0.0.1") {}

    void SetUp() override {
        // Real HTTP takes the place of the machine's own before the program starts. The 64 KiB
        // bound is what the overlong and the endless document run into.
        machine_->replaceHttp(platform::makeCurlHttp({kTimeout, 64 * 1024, 3}));
        start();
    }

    // The check with the tools site at `site`.
    void check(const std::string& site) {
        // The address is set before the UpdateCheck is made and asked for its home page, so the
        // list request and the page to open both lead to `site`.
        program_->localisation().setToolsSiteAddress(site);
        UpdateCheck update(*program_);
        const auto begin = std::chrono::steady_clock::now();
        update.checkForUpdatedVersion_Foreground(update.homePageAddress(), std::string(kApplicationTitle));
        took_ = std::chrono::steady_clock::now() - begin;
    }

    // The version of the build under test with its major number raised by `majorAdd`. running(1)
    // is newer whatever the minor and patch numbers are, so the cases need no change when the
    // version moves on.
    static std::string running(int majorAdd = 0) {
        return std::to_string(RH_VERSION_MAJOR + majorAdd) + "." + std::to_string(RH_VERSION_MINOR) + "." +
               std::to_string(RH_VERSION_PATCH);
    }

    ScopedEnv noProxy_;
    ScopedEnv noProxyUpper_;
    std::chrono::steady_clock::duration took_{};
};

TEST_F(UpdateCheckTest, OutcomesOfThePublishedList) {
    // An error while padding shows its own box, and the check then still ends in the unable text.
    // That is why "12345" gives two boxes, while "1.2", which pads to an empty text without an
    // error, gives one.
    const std::string padError =
        "(error):5 (Invalid procedure call or argument) in procedure PadVersionString of "
        "Module modUpdateCheck";
    const struct {
        const char* name;
        std::string document;
        std::vector<std::string> boxes;
    } cases[] = {
        // The running version written with other zeros pads to the same text.
        {"equal",
         entry(std::to_string(RH_VERSION_MAJOR) + ".0" + std::to_string(RH_VERSION_MINOR) + ".00" +
               std::to_string(RH_VERSION_PATCH)),
         {kUpToDate}},
        {"older", entry("0.9.1"), {kUpToDate}},
        {"newer", entry(running(1)), {kUpdated}},
        {"title missing",
         "<row><cell>Another tool^/Applications/Kovra/PELX/PELX.html^ifram_a</cell></row>",
         {kUnable}},
        {"short version", entry("1.2"), {kUnable}},
        {"no point", entry("12345"), {padError, kUnable}},
        {"no cell after the entry",
         "Disaster Recovery Backup (Pelx) Kovra^/Applications/Kovra/PELX/PELX.html^ifram_a",
         {kUnable}},
        {"too short a document", "<a/>", {kUnable}},
        // The facility keeps 64 KiB here; the server announces the whole length.
        {"longer than the bound, the entry within it",
         entry(running(1)) + std::string(100 * 1024, ' '),
         {kUpdated}},
    };
    for (const auto& c : cases) {
        // A server for each case, so that the request count below starts at zero.
        LocalHttpServer server;
        server.setDocument(c.document);
        ui_.boxes.clear();
        check(server.address());
        EXPECT_EQ(ui_.boxTexts(), c.boxes) << c.name;
        // One request exactly: the check neither repeats the download nor fetches anything else,
        // also when the document is of no use.
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        // rfind from position 0 matches at the very start only, so this compares the whole request
        // line.
        EXPECT_EQ(server.requests()[0].rfind("GET /SiteList/AllDownloads/AllDownloads.XML HTTP/1.1\r\n", 0),
                  0u);
        EXPECT_NE(server.requests()[0].find("User-Agent: HTTP Generic\r\n"), std::string::npos);
    }
}

TEST_F(UpdateCheckTest, OkOpensTheHomePageAndCancelDoesNot) {
    LocalHttpServer server;
    server.setDocument(entry(running(1)));
    ui_.boxAnswers = {ui::vbCancel};
    check(server.address());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].title, "Updated version is available");
    // The lowest three bits of a box style hold the set of buttons; the mask drops the icon and
    // default-button bits.
    EXPECT_EQ(ui_.boxes[0].style & 7, ui::vbOKCancel);
    EXPECT_TRUE(recordedPrograms().empty());

    ui_.boxAnswers = {ui::vbOK};
    check(server.address());
    std::vector<std::string> records;
    // The record is written by the started process in its own time, so it is polled for: 200
    // rounds of 20 ms, about 4 seconds at most.
    for (int i = 0; i < 200 && (records = recordedPrograms()).empty(); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(records.size(), 1u);
    // The pattern runs to the closing bracket of the list, so the page address must be the
    // browser's only argument.
    EXPECT_NE(records[0].find(R"("argv":["browser",")" + server.address() +
                              "/Applications/Kovra/PELX/PELX.html\"]"),
              std::string::npos)
        << records[0];
}

TEST_F(UpdateCheckTest, ABrowserThatFailsIsNamedInABox) {
    LocalHttpServer server;
    server.setDocument(entry(running(1)));
    ScopedEnv failing("RECORD_EXIT_CODE", "1");
    ui_.boxAnswers = {ui::vbOK};
    check(server.address());
    // The first box is the offer of the new version, answered with OK; the second tells of the
    // browser.
    ASSERT_EQ(ui_.boxes.size(), 2u);
    EXPECT_EQ(ui_.boxes[1].text,
              "The program browser could not open " + server.address() +
                  "/Applications/Kovra/PELX/PELX.html: it ended at once with exit code 1.");
    EXPECT_EQ(ui_.boxes[1].style, ui::vbOKOnly | ui::vbExclamation);
}

// The menu command reads the setting at each check: a value changed or deleted while the program
// runs counts, and one that is no usable address is named before the check goes on without it.
TEST_F(UpdateCheckTest, TheMenuReadsToolsSiteAddressAtEachCheckAndNamesAnUnusableOne) {
    // The two servers publish different versions, so the box text alone tells which list was read:
    // the first leads to "up to date", the second to "updated".
    LocalHttpServer first;
    first.setDocument(entry("0.9.1"));
    LocalHttpServer second;
    second.setDocument(entry(running(1)));
    // The expected warning quotes the value as it is stored, without any repair, and names the
    // address used in its place.
    const auto unusable = [](const std::string& value) {
        return "The setting ToolsSiteAddress (HKEY_LOCAL_MACHINE\\Software\\Tarnwick\\DisasterRecovery\\"
               "Settings) holds \"" +
               value +
               "\", which is not the scheme and host of a web site (such as https://tools.example.com).  The "
               "update check uses https://tools.halvex.example instead.";
    };
    const std::string unableAtPlaceholder =
        kUnable.substr(0, kUnable.size() - std::string("127.0.0.1").size()) + "tools.halvex.example";
    // The rows build on each other and must stay in this order: the request counts are running
    // totals. In the row without a scheme, the second server stays at 1 although it listens on the
    // port named, which shows that an unusable value is not contacted.
    const struct {
        const char* name;
        std::optional<std::string> stored; // nullopt: the value is deleted
        std::vector<std::string> boxes;
        std::size_t firstRequests;
        std::size_t secondRequests;
    } cases[] = {
        {"set", first.address(), {kUpToDate}, 1, 0},
        {"changed, with a final slash", second.address() + "/", {kUpdated}, 1, 1},
        {"without a scheme",
         "127.0.0.1:" + std::to_string(second.port()),
         {unusable("127.0.0.1:" + std::to_string(second.port())), unableAtPlaceholder},
         1,
         1},
        {"set again", first.address(), {kUpToDate}, 2, 1},
        {"deleted", std::nullopt, {unableAtPlaceholder}, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            setString(kSettingsKey, "ToolsSiteAddress", *c.stored);
        } else {
            // A missing value is not an unusable one: the fallback is taken without the box that
            // names the setting.
            machine_->registry().deleteValue(kSettingsKey, "ToolsSiteAddress");
        }
        ui_.boxes.clear();
        // The click takes the way through the registry; check() would set the address directly and
        // pass the setting by.
        window().mnuCheckForUpdatedVersion.click();
        EXPECT_EQ(ui_.boxTexts(), c.boxes);
        EXPECT_EQ(first.requests().size(), c.firstRequests);
        EXPECT_EQ(second.requests().size(), c.secondRequests);
    }
}

TEST_F(UpdateCheckTest, FailingServersEndInTheUnableMessageWithinTheTimeout) {
    {
        // Nothing listens on this port, so the connection is refused at once and the check must
        // end before the timeout.
        const std::string closed =
            "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
        check(closed);
        EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{kUnable});
        EXPECT_LT(took_, kTimeout);
    }
    {
        ui_.boxes.clear();
        LocalHttpServer silent(LocalHttpServer::Mode::Silent);
        check(silent.address());
        EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{kUnable});
        // Here the timeout has to run out first; the extra 1.5 seconds leave room for a slow
        // machine.
        EXPECT_LT(took_, kTimeout + 1500ms);
    }
    {
        // A body without end stops at the bound; what arrived holds no entry.
        ui_.boxes.clear();
        LocalHttpServer endless(LocalHttpServer::Mode::Endless);
        check(endless.address());
        EXPECT_EQ(ui_.boxTexts(), std::vector<std::string>{kUnable});
        EXPECT_LT(took_, kTimeout + 1500ms);
    }
}

// In these rows a part first loses its leading zeros, then gets one zero in front if one or two
// digits remain: 1 becomes 01, while 16 and 0016 both become 016. A part of zeros only becomes 0,
// and 3000 and 12345 stay as they are. Texts of up to three characters without three parts give an
// empty result silently; the longer ones with a part missing also show an error box.
TEST_F(UpdateCheckTest, PadVersionString) {
    UpdateCheck update(*program_);
    const struct {
        const char* text;
        const char* padded;
        bool errorBox;
    } cases[] = {
        {"1.1.16", "01.01.016", false},
        {"1.01.0016", "01.01.016", false},
        {"10.20.3000", "010.020.3000", false},
        {"1.0.12345", "01.0.12345", false},
        {"0.00.000", "0.0.0", false},
        {"1.2", "", false},
        {"", "", false},
        {"12345", "", true},
        {"1..2", "", true},
        {"1.2.", "", true},
    };
    for (const auto& c : cases) {
        ui_.boxes.clear();
        EXPECT_EQ(update.PadVersionString(c.text), c.padded) << c.text;
        EXPECT_EQ(ui_.boxes.size(), c.errorBox ? 1u : 0u) << c.text;
    }
}

TEST_F(UpdateCheckTest, VersionScriptRunsThroughTheInterpreterWithoutWaiting) {
    UpdateCheck update(*program_);
    // No script: nothing is started and nothing shown.
    update.LaunchVersionScript("http://tools.example/Applications/Kovra/PELX/PELX.html", "Disaster Recovery");
    EXPECT_TRUE(recordedPrograms().empty());
    EXPECT_TRUE(ui_.boxes.empty());

    // The presence of this file beside the program is all that separates the calls below from the
    // one above.
    testing_support::writeHostFile(programHost_ / "test.bat", "@echo off\r\n");
    ScopedEnv slow("RECORD_SLEEP_MS", "3000");
    const auto begin = std::chrono::steady_clock::now();
    update.LaunchVersionScript("http://tools.example/Applications/Kovra/PELX/PELX.html",
                               "Disaster Recovery Backup (Pelx) Kovra");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2000ms);
    update.LaunchVersionScript("http://tools.example/x.html", "K");
    std::vector<std::string> records;
    for (int i = 0; i < 200 && (records = recordedPrograms()).size() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(records.size(), 2u);
    // The path as it stands in the JSON record, where quotes and backslashes are escaped. It is
    // quoted in the command because it contains spaces.
    const std::string script = R"(\"C:\\Program Files\\Tarnwick\\Ravenhold\\test.bat\")";
    // The two programs run side by side and may be recorded in either order, so both command lines
    // are searched for in the joined text.
    const std::string lines = records[0] + records[1];
    // Both patterns end with the closing quote of the JSON text, so nothing may follow the title
    // in the first command or the address in the second.
    EXPECT_NE(
        lines.find(
            R"("commandLine":"cmd /c )" + script + " " + UpdateCheck::RunningVersion() +
            R"( http://tools.example/Applications/Kovra/PELX/PELX.html \"Disaster Recovery Backup (Pelx) Kovra\"")"),
        std::string::npos)
        << lines;
    // A title of one character is left out.
    EXPECT_NE(lines.find(R"("commandLine":"cmd /c )" + script + " " + UpdateCheck::RunningVersion() +
                         R"( http://tools.example/x.html")"),
              std::string::npos)
        << lines;
    EXPECT_NE(records[0].find(R"("windowStyle":"2")"), std::string::npos) << records[0];
}

} // namespace
