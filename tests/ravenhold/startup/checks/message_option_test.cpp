// The message option after the settings are loaded: Exchange 2007 stores and Domino hosts leave it
// unchecked and disabled; otherwise it is enabled.

#include "ravenhold/startup/checks/message_option.h"

#include <utility>

#include "tests/ravenhold/startup/checks/checks_fixture.h"

namespace {

using namespace checks_test;

constexpr const char* kExchange2007 =
    "There are Exchange 2007 mailstores active in the current installation. Message backup with ExMerge is "
    "not "
    "supported by Microsoft against Exchange 2007.  Message backup options will be disabled.";

struct OptionCase {
    const char* name;
    std::int16_t backEnd;
    int exchange2007Stores;
    const char* arguments;
    int checkedBefore;
    bool enabledBefore;
    bool notice;
    int checkedAfter;
    bool enabledAfter;
};

class MessageOption : public ChecksFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(MessageOption, EndsAsTheMessageStoreAllows) {
    const OptionCase& c = GetParam();
    makeMachine(Host{}.withVersion({5, 0, 1, 18}).withExchange2007Stores(c.exchange2007Stores));
    start(c.arguments);
    program_->BackEndType = c.backEnd;
    ravenhold::ui::CheckBox& option = window().chkIncludeMessages;
    // The state the settings load left, set without the window's handling (it has run then).
    auto handling = std::exchange(option.onClick, nullptr);
    option.setValue(c.checkedBefore);
    option.setEnabled(c.enabledBefore);
    option.onClick = std::move(handling);
    // The click handling as the window has it, watched: the state it sees at each run.
    std::vector<int> clicks;
    option.onClick = [&, previous = option.onClick] {
        clicks.push_back(option.value());
        if (previous) {
            previous();
        }
    };

    EXPECT_EQ(endsWith([&] { ravenhold::Exchange2007Mailstores(*program_); }), std::nullopt);

    EXPECT_EQ(option.value(), c.checkedAfter);
    EXPECT_EQ(option.enabled(), c.enabledAfter);
    // The click handling runs once for an uncheck, and not at all when nothing changed.
    EXPECT_EQ(clicks, c.checkedBefore != c.checkedAfter ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(ui_.boxTexts(),
              c.notice ? std::vector<std::string>{kExchange2007} : std::vector<std::string>{});
    EXPECT_TRUE(events().empty());
}

// Domino keeps the option disabled, and unchecked: ExMerge cannot export its mailboxes (see
// message_option.h).
INSTANTIATE_TEST_SUITE_P(
    Stores, MessageOption,
    ::testing::Values(OptionCase{"exchange2007_checked", 1, 2, "", 1, true, true, 0, false},
                      OptionCase{"exchange2007_checked_silent", 1, 1, "/Silent", 1, true, false, 0, false},
                      OptionCase{"exchange2007_unchecked", 0, 1, "", 0, true, true, 0, false},
                      OptionCase{"exchange2000", 1, 0, "", 1, false, false, 1, true},
                      OptionCase{"exchange55", 0, 0, "/Silent", 0, false, false, 0, true},
                      OptionCase{"domino_checked", 2, 0, "", 1, false, false, 0, false},
                      OptionCase{"domino_unchecked_silent", 2, 0, "/Silent", 0, false, false, 0, false}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
