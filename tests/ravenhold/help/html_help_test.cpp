// The help module: which help file the current language gets, opening it from the main window's
// Help command, and closing the help window when the program ends.

#include <gtest/gtest.h>

#include <chrono>

#include "ravenhold/help/html_help.h"
#include "ravenhold/localisation/localisation.h"
#include "tests/ravenhold/program_fixture.h"

namespace {

using namespace ravenhold;
using ravenhold_test::ProgramFixture;
using namespace std::chrono_literals;

// A help viewer that notes what it is asked; its windows stay open until closed.
class RecordingViewer : public HelpViewer {
public:
    // The handle is the number of windows shown so far, so the first call returns 1 and the second
    // 2. That keeps 0 free for "no window", and a handle's state lies at index handle - 1.
    std::intptr_t showHelpFile(const std::string& helpFile, const std::string& topic) override {
        shown.push_back(helpFile);
        topics.push_back(topic);
        open.push_back(true);
        return static_cast<std::intptr_t>(open.size());
    }
    // The range is tested before the index is used, so 0, negative numbers and handles not yet
    // given out all answer false.
    bool isWindow(std::intptr_t window) const override {
        return window > 0 && static_cast<std::size_t>(window) <= open.size() &&
               open[static_cast<std::size_t>(window) - 1];
    }
    // Expects a handle that showHelpFile returned.
    void closeWindow(std::intptr_t window) override {
        closed.push_back(window);
        open[static_cast<std::size_t>(window) - 1] = false;
    }
    std::vector<std::string> shown;
    std::vector<std::string> topics;
    // A test can set an entry to false to play the user closing that window; closed then stays
    // empty, as closeWindow was not called.
    std::vector<bool> open;
    std::vector<std::intptr_t> closed;
};

class Help : public ProgramFixture {
protected:
    void SetUp() override {
        start();
        program_->localisation().setCurrentLanguageId(1031); // German
        help().setViewer(&viewer_);
        // Records each wait instead of sleeping.
        help().sleep = [this](std::chrono::milliseconds wait) { waits_.push_back(wait); };
    }
    HtmlHelp& help() { return window().htmlHelp(); }
    // The content is a dummy; these tests depend on the file's presence only.
    void place(const char* name) { testing_support::writeHostFile(programHost_ / name, "help"); }

    RecordingViewer viewer_;
    std::vector<std::chrono::milliseconds> waits_;
};

// Adds files step by step. With none there the last resort is named, then English is found, then
// German wins for 1031, and French drops back to English.
TEST_F(Help, FileOfTheLanguageThenEnglishThenTheLastResort) {
    const std::string folder = std::string(testing_support::kProgramFolder) + "\\";
    EXPECT_EQ(help().getHelpFileName(), folder + "Pelx.chm"); // not tested for existence
    place("Pelx_ENU.chm");
    EXPECT_EQ(help().getHelpFileName(), folder + "Pelx_ENU.chm");
    place("pelx_deu.CHM"); // file names are matched without regard to letter case
    // The result carries the module's own spelling of the name, not the one found in the folder.
    EXPECT_EQ(help().getHelpFileName(), folder + "Pelx_DEU.chm");
    program_->localisation().setCurrentLanguageId(1036); // French: no file of its own
    EXPECT_EQ(help().getHelpFileName(), folder + "Pelx_ENU.chm");
}

TEST_F(Help, HelpCommandOpensTheFileAndExitClosesItThenWaits) {
    place("Pelx_DEU.chm");
    window().Help.click();
    ASSERT_EQ(viewer_.shown.size(), 1u);
    EXPECT_EQ(viewer_.shown[0], std::string(testing_support::kProgramFolder) + "\\Pelx_DEU.chm");
    // The first handle the recording viewer gives out.
    EXPECT_EQ(help().HelpWindow, 1);
    EXPECT_TRUE(ui_.boxTexts().empty());

    EXPECT_TRUE(endsWith([&] { window().ExitProgram(); }).has_value());
    EXPECT_EQ(viewer_.closed, std::vector<std::intptr_t>{1});
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(Help, HelpForAWindowOpensItsTopicOrTheDefaultOne) {
    place("Pelx_DEU.chm");
    const struct {
        const char* window;
        const char* topic;
    } cases[] = {
        {"frmSchedule", "schedule.html"},
        {"TaskProperties", "schedule.html"},
        {"frmRestoreConfirm", "restore.html"},
        {"frmMain", ""},
        {"frmAbout", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        window().HelpForWindow(c.window);
        ASSERT_FALSE(viewer_.topics.empty());
        // Windows without a topic of their own, and an empty name, pass an empty topic, just as
        // the Help command does.
        EXPECT_EQ(viewer_.topics.back(), c.topic) << c.window;
        EXPECT_EQ(viewer_.shown.back(), std::string(testing_support::kProgramFolder) + "\\Pelx_DEU.chm");
    }
    // The Help command: the default topic.
    window().Help.click();
    EXPECT_EQ(viewer_.topics.back(), "");
}

TEST_F(Help, ExitWithoutAnOpenHelpWindowStillWaits) {
    // Opened and closed by the user before the end.
    place("Pelx_ENU.chm");
    window().Help.click();
    // Exit asks isWindow first, so a window already closed is not closed again, yet the 500 ms
    // wait still happens.
    viewer_.open[0] = false;
    EXPECT_TRUE(endsWith([&] { window().ExitProgram(); }).has_value());
    EXPECT_TRUE(viewer_.closed.empty());
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(Help, WithoutAViewerNothingIsShownAndTheWaitIsReal) {
    help().setViewer(nullptr);
    // Takes the default sleep from a fresh HtmlHelp, undoing the recorder set in SetUp.
    help().sleep = HtmlHelp(*program_).sleep;
    window().Help.click();
    EXPECT_EQ(help().HelpWindow, 0);
    const auto start = std::chrono::steady_clock::now();
    help().CloseCHMHelp();
    // The bound is 10 ms under the 500 ms wait to leave some slack in the timing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 490ms);
}

} // namespace
