/*
 * Exercises the user interface that works without a screen: a box is answered from its style
 * alone, and its text goes to an event log that the first test reads back. The second test puts in
 * a log that throws on each report, to hold that an answer does not depend on the logging.
 */
#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/system/system.h"
#include "ravenhold/ui/headless_ui.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace ravenhold::ui;

TEST(HeadlessUi, WritesBoxesToTheEventLogAndTakesTheDefaultAnswer) {
    testing_support::TempMachine temp;
    const platform::MachineConfig config = temp.config();
    auto eventLog =
        platform::makeEventLog(config, [] { return platform::LocalDateTime{2008, 12, 3, 15, 45, 7}; });
    HeadlessUi ui(*eventLog, "Ravenhold");

    EXPECT_EQ(ui.messageBox("plain", vbOKOnly, "Ravenhold"), vbOK);
    // vbDefaultButton2 moves the default to the second button, No; the boxes without it get their
    // first button.
    EXPECT_EQ(ui.messageBox("question", vbYesNo | vbDefaultButton2 | vbCritical, "Ravenhold"), vbNo);
    EXPECT_EQ(ui.messageBox("note", vbOKCancel | vbInformation, "Ravenhold"), vbOK);
    EXPECT_EQ(ui.selectFolder(false), "");
    EXPECT_EQ(ui.inputBox("Type the task name", "t", "Nightly"), "Nightly");

    const auto entries = eventLog->entries();
    // Five calls leave three entries: the folder choice and the input box are not logged.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].source, "Ravenhold");
    EXPECT_EQ(entries[0].strings, std::vector<std::string>{"plain"});
    // A style without an icon is logged as a warning; the two others follow their icon.
    EXPECT_EQ(entries[0].type, platform::EventType::Warning);
    EXPECT_EQ(entries[1].type, platform::EventType::Error);
    EXPECT_EQ(entries[2].type, platform::EventType::Information);
}

TEST(HeadlessUi, AnUnwritableLogStillAnswers) {
    class Broken : public platform::EventLog {
    public:
        void report(std::string_view, platform::EventType, std::uint32_t,
                    const std::vector<std::string>&) override {
            throw platform::Error(57);
        }
        std::vector<platform::EventEntry> entries() const override { return {}; }
    } broken;
    HeadlessUi ui(broken, "Ravenhold");
    EXPECT_EQ(ui.messageBox("text", vbYesNoCancel, "t"), vbYes);
}

} // namespace
