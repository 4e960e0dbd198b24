// The checks in their places in a whole start-up (Form_Load): what they leave in the hive, the
// application event log and the stored settings, and how they meet the settings load.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "tests/support/fault_injection.h"

#include "tests/ravenhold/startup/checks/checks_fixture.h"

namespace {

using namespace checks_test;
using ravenhold::kSettingsKey;

constexpr const char* kNotRunningEvent = "Kovra is not up and running, backup aborted.";
constexpr const char* kSilentBelow = "Disaster Recovery Backup Error: Version detected is less than 3.1(1).  "
                                     "Exiting backup.";
constexpr const char* kTallyscope =
    "NOTE: Before doing a backup, be sure you run Tallyscope 3.0.20 or later on "
    "the system and take care of any reported errors.";
constexpr const char* kExchange2007 =
    "There are Exchange 2007 mailstores active in the current installation. Message backup with ExMerge is "
    "not "
    "supported by Microsoft against Exchange 2007.  Message backup options will be disabled.";

const Host kDomino = Host{}.withConnector("TWDsDomino.TwIDCDomino.1");
const Host kExchange2007Host = Host{}.withVersion({5, 0, 1, 18}).withExchange2007Stores(1);

class StartUpChecks : public ChecksFixture {
protected:
    // Options saved by an earlier interactive use, every one different from the window's initial
    // state. The target folder is gone since, so an unattended run that gets past start-up stops
    // at its first check of the target.
    void saveOptions(int includeMessages) {
        setString(kSettingsKey, "BackupTargetPath", "D:\\Backup\\");
        setDword(kSettingsKey, "IncludeMessages", includeMessages);
        setDword(kSettingsKey, "BackupInbox", 0);
        setDword(kSettingsKey, "BackupSentItems", 1);
        setDword(kSettingsKey, "BackupDeletedItems", 1);
        setDword(kSettingsKey, "BackupEntireMailbox", 0);
        setDword(kSettingsKey, "IncludeReportsData", 1);
        setDword(kSettingsKey, "IncludeCertificates", 1);
        setDword(kSettingsKey, "UseTwoHopMethod", 1);
        setString(kSettingsKey, "LocalBackupPath", "C:\\SqlHop\\");
    }
    std::optional<int> formLoad() {
        return endsWith([&] { window().Form_Load(); });
    }
};

struct RefusalCase {
    const char* name;
    Host host;
    const char* arguments;
};

class Refusals : public StartUpChecks, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, LeaveTheStoredSettingsAsTheyWere) {
    makeMachine(GetParam().host);
    saveOptions(1);
    const auto before = values(kSettingsKey);
    start(GetParam().arguments);

    EXPECT_EQ(formLoad(), ravenhold::kExitRefused);

    EXPECT_FALSE(window().optionsLoaded());
    EXPECT_FALSE(program_->startupComplete());
    const auto after = values(kSettingsKey);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].type, before[i].type) << after[i].name;
        EXPECT_EQ(after[i].data, before[i].data) << after[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, Refusals,
    ::testing::Values(RefusalCase{"v3_0", Host{}.withVersion({3, 0, 5, 10}), ""},
                      RefusalCase{"v3_0_silent", Host{}.withVersion({3, 0, 5, 10}), "/Silent"},
                      RefusalCase{"v9_0", Host{}.withVersion({9, 0, 0, 0}), ""},
                      RefusalCase{"v9_0_silent", Host{}.withVersion({9, 0, 0, 0}), "/Silent"},
                      RefusalCase{"domino_4_0_2_0", kDomino.withVersion({4, 0, 2, 0}), ""},
                      RefusalCase{"domino_4_0_2_0_silent", kDomino.withVersion({4, 0, 2, 0}), "/Silent"},
                      RefusalCase{"stopped", Host{}.withState("stopped"), ""},
                      RefusalCase{"stopped_silent_dirty", Host{}.withState("stopped"),
                                  "/Silent /DirtyBackup"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(StartUpChecks, ASilentStartOfAStoppedHostReportsOneEvent) {
    makeMachine(Host{}.withState("stopped"));
    saveOptions(0);
    start("/Silent");
    EXPECT_EQ(formLoad(), ravenhold::kExitRefused);
    EXPECT_EQ(withoutTimes(events()), std::vector<Event>{programError(3, kNotRunningEvent)});
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(temp_->driveD() / "Backup" / "BackedUpVersionInfo.txt"));
}

TEST_F(StartUpChecks, SkipVerCheckGoesOnToTheFailoverWarning) {
    makeMachine(Host{}.withVersion({2, 4, 0, 0}).primary());
    start("/SkipVerCheck");
    EXPECT_EQ(formLoad(), std::nullopt);
    ASSERT_EQ(ui_.boxTexts().size(), 2u);
    EXPECT_TRUE(ui_.boxTexts()[0].starts_with("Warning: the local system appears to be the primary"));
    EXPECT_EQ(ui_.boxTexts()[1], kTallyscope);
    EXPECT_TRUE(program_->startupComplete());

    // Unattended: no version refusal; start-up reaches the backup run (which has no target here).
    start("/Silent /SkipVerCheck");
    formLoad();
    EXPECT_TRUE(program_->startupComplete());
    for (const auto& e : events()) {
        EXPECT_NE(e.strings, std::vector<std::string>{kSilentBelow});
    }
}

TEST_F(StartUpChecks, RegistersBothEventSourcesInTheMachinesHive) {
    makeMachine(Host{});
    start("");
    EXPECT_EQ(formLoad(), std::nullopt);

    auto hive = platform::makeHiveRegistry(temp_->config()); // as another process reads it
    const std::string sources = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
    const std::string folder = std::string(kProgramFolder) + "\\";
    for (auto [source, categories, types] : {std::tuple{"Pelx", 1u, 5u}, std::tuple{"Ravenhold", 2u, 7u}}) {
        const std::string key = sources + source;
        ASSERT_TRUE(hive->keyExists(key)) << key;
        EXPECT_EQ(hive->value(key, "EventMessageFile")->text(), folder + "EVT_DisasterRecoveryBackup.dll");
        EXPECT_EQ(hive->value(key, "CategoryMessageFile")->text(), folder + "CAT_DisasterRecoveryBackup.dll");
        EXPECT_EQ(hive->value(key, "ParameterMessageFile")->text(),
                  folder + "PARAM_DisasterRecoveryBackup.dll");
        EXPECT_EQ(hive->value(key, "CategoryCount")->dwordValue(), categories) << source;
        EXPECT_EQ(hive->value(key, "TypesSupported")->dwordValue(), types) << source;
    }
}

// A state the status object cannot read is a failure of the step, handled as start-up handles
// failures: an interactive start goes on, an unattended one is abandoned with one entry.
TEST_F(StartUpChecks, AnUnreadableHostStateFollowsTheStartUpErrorPolicy) {
    makeMachine(Host{}.withState("sleeping"));
    saveOptions(0);
    start("");
    EXPECT_EQ(formLoad(), std::nullopt);
    EXPECT_TRUE(program_->startupComplete());

    start("/Silent");
    EXPECT_EQ(formLoad(), ravenhold::kExitRefused);
    EXPECT_EQ(
        withoutTimes(events()),
        std::vector<Event>{programError(0, "Disaster Recovery Backup Error in form load routine: machine.ini "
                                           "[host] state must be running or stopped, not \"sleeping\" "
                                           "number=5")});
    EXPECT_FALSE(window().optionsLoaded());
}

struct OptionCase {
    const char* name;
    Host host;
    const char* arguments;
    bool notice;
    int checked;
    bool enabled;
};

class MessageOptionAfterStartUp : public StartUpChecks, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(MessageOptionAfterStartUp, SavedCheckedEndsAsTheMessageStoreAllows) {
    const OptionCase& c = GetParam();
    makeMachine(c.host);
    saveOptions(1);
    start(c.arguments);
    ravenhold::ui::CheckBox& option = window().chkIncludeMessages;
    std::vector<int> clicks; // the state the click handling sees at each run
    option.onClick = [&, previous = option.onClick] {
        clicks.push_back(option.value());
        if (previous) {
            previous();
        }
    };
    // A silent start goes on into the backup run, which ends the program at its first check.
    formLoad();

    EXPECT_TRUE(program_->startupComplete());
    EXPECT_EQ(option.value(), c.checked);
    EXPECT_EQ(option.enabled(), c.enabled);
    // Once checked by the settings load, and once unchecked again when the store rules it out.
    EXPECT_EQ(clicks, c.checked == 1 ? std::vector<int>{1} : (std::vector<int>{1, 0}));
    const auto boxes = ui_.boxTexts();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kExchange2007), c.notice ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, MessageOptionAfterStartUp,
    ::testing::Values(OptionCase{"exchange2007", kExchange2007Host, "", true, 0, false},
                      OptionCase{"exchange2007_silent", kExchange2007Host, "/Silent", false, 0, false},
                      OptionCase{"domino", kDomino.withVersion({4, 0, 3, 70}), "", false, 0, false},
                      OptionCase{"exchange55", Host{}.withVersion({5, 0, 1, 18}), "", false, 1, true}),
    [](const auto& c) { return std::string(c.param.name); });

// The end of an unattended run saves the options as the run holds them: its target with the final
// backslash the run added, each value as the loading rules read it. A value it could not read, and an
// option a start-up check cleared for this run alone, stay as stored: saving them would change every
// later scheduled run. An interactive end saves what the window shows, cleared options included.
struct SaveCase {
    const char* name;
    Host host;
    const char* arguments;
    std::vector<platform::RegValue> stored; // replacing values of saveOptions(1)
    std::optional<std::string> missing;     // a value of saveOptions(1) taken out
    std::optional<testing_support::Fault> unreadable;
    std::vector<platform::RegValue> saved; // the values the end changes
    // What the run held instead of a value that stays stored (the default of a read that failed, an
    // option cleared), so that saving it would show; nullptr: nothing.
    bool (*heldOtherwise)(const ravenhold::frmMain&) = nullptr;
};

class SavedAtTheEnd : public StartUpChecks, public ::testing::WithParamInterface<SaveCase> {
protected:
    using Stored = std::map<std::string, std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
    Stored stored() {
        Stored out;
        for (const platform::RegValue& v : values(kSettingsKey)) {
            out[v.name] = {v.type, v.data};
        }
        return out;
    }
};

TEST_P(SavedAtTheEnd, SavesAsTheRunHoldsThemButWhatItCouldNotReadOrClearedForItself) {
    const SaveCase& c = GetParam();
    makeMachine(c.host);
    saveOptions(1);
    for (const platform::RegValue& v : c.stored) {
        machine_->registry().setValue(kSettingsKey, v);
    }
    if (c.missing) {
        machine_->registry().deleteValue(kSettingsKey, *c.missing);
    }
    auto expected = stored();
    for (const platform::RegValue& v : c.saved) {
        expected[v.name] = {v.type, v.data};
    }

    {
        testing_support::FaultPlan plan;
        std::optional<testing_support::ScopedFaults> faults;
        if (c.unreadable) {
            plan.fail(*c.unreadable);
            faults.emplace(*machine_, plan, testing_support::ScopedFaults::Registry);
        }
        start(c.arguments); // the program reads the machine's registry as it is now
        // An unattended start goes on into the run, which ends the program at the target that is gone.
        formLoad();
    }
    if (!program_->SilentMode) {
        endsWith([&] { window().ExitProgram(); });
    }
    if (c.heldOtherwise != nullptr) {
        EXPECT_TRUE(c.heldOtherwise(window()));
    }
    EXPECT_EQ(stored(), expected);
}

using platform::RegValue;

INSTANTIATE_TEST_SUITE_P(
    Ends, SavedAtTheEnd,
    ::testing::Values(
        // The empty certificate store clears the certificate option for this run: it stays saved.
        SaveCase{"unattended",
                 Host{},
                 "/Silent",
                 {},
                 {},
                 {},
                 {},
                 [](const ravenhold::frmMain& w) { return w.chkIncludeCertificates.value() == 0; }},
        SaveCase{"target_without_final_backslash",
                 Host{},
                 "/Silent",
                 {RegValue::string("BackupTargetPath", "D:\\Backup")},
                 {},
                 {},
                 {RegValue::string("BackupTargetPath", "D:\\Backup\\")}},
        SaveCase{"numbers_read_as_unchecked",
                 Host{},
                 "/Silent",
                 {RegValue::dword("BackupSentItems", 2), RegValue::dword("UseTwoHopMethod", 0xFFFFFFFF)},
                 {},
                 {},
                 {RegValue::dword("BackupSentItems", 0), RegValue::dword("UseTwoHopMethod", 0)}},
        SaveCase{"missing_value",
                 Host{},
                 "/Silent",
                 {},
                 "BackupDeletedItems",
                 {},
                 {RegValue::dword("BackupDeletedItems", 0)}},
        SaveCase{"unreadable_value",
                 Host{},
                 "/Silent",
                 {RegValue::string("BackupTargetPath", "D:\\Backup")},
                 {},
                 testing_support::Fault{.operation = "value", .path = "*\\Settings\\IncludeReportsData"},
                 {RegValue::string("BackupTargetPath", "D:\\Backup\\")},
                 [](const ravenhold::frmMain& w) { return w.chkBackupReportData.value() == 0; }},
        SaveCase{"unreadable_key",
                 Host{},
                 "/Silent",
                 {},
                 {},
                 testing_support::Fault{
                     .operation = "keyExists", .path = "*\\DisasterRecovery\\Settings", .once = true},
                 {},
                 [](const ravenhold::frmMain& w) { return w.txtTargetPath.text().empty(); }},
        SaveCase{"exchange2007_clears_messages",
                 kExchange2007Host,
                 "/Silent",
                 {},
                 {},
                 {},
                 {},
                 [](const ravenhold::frmMain& w) { return w.chkIncludeMessages.value() == 0; }},
        SaveCase{"rights_check_clears_messages",
                 Host{}.withConnector("TwIDCADSvr.TwIDCAD.1"),
                 "/Silent",
                 {},
                 {},
                 {},
                 {},
                 [](const ravenhold::frmMain& w) { return w.chkIncludeMessages.value() == 0; }},
        SaveCase{"interactive_end",
                 kExchange2007Host,
                 "",
                 {},
                 {},
                 {},
                 {RegValue::dword("IncludeMessages", 0), RegValue::dword("IncludeCertificates", 0)}}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
