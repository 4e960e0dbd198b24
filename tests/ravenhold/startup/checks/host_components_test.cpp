// The host server's status object and event-source registrar on a machine.

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/hostserver/event_source_registrar.h"
#include "platform/hostserver/host_server_status.h"
#include "platform/registry/registry.h"
#include "tests/support/fault_injection.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::RegType;
using platform::RegValue;

// Checks two parts of the host server support on a temporary machine: the numeric state read from
// machine.ini, and the registry values an event source gets. The state tests build a machine from
// ini text and ask the status object through its config. The registrar tests work on an in-memory
// registry, or on a hive registry where the saved file matters; there a second registry made from
// the same config reads the result back.
struct StateCase {
    const char* machineIni;
    std::int32_t state;
};

class HostServerStatusTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(HostServerStatusTest, ReadsTheStateRecordedForTheHost) {
    testing_support::TempMachine machine(GetParam().machineIni);
    const platform::MachineConfig config = machine.config();
    EXPECT_EQ(platform::HostServerStatus(config).state(), GetParam().state);
}

// Letter case does not matter: "running" and "Running" both give 32. "stopped", an empty file and
// a section without a state all give 0, so a caller of state() cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(States, HostServerStatusTest,
                         ::testing::Values(StateCase{"[host]\nstate = running\n", 32},
                                           StateCase{"[host]\nstate = Running\n", 32},
                                           StateCase{"[host]\nstate = stopped\n", 0},
                                           // Nothing recorded: no host server runs here.
                                           StateCase{"", 0}, StateCase{"[host]\n", 0}));

TEST(HostServerStatus, AMistypedStateIsAnErrorNamingTheSetting) {
    testing_support::TempMachine machine("[host]\nstate = runing\n");
    const platform::MachineConfig config = machine.config();
    // Catching the error by hand lets the test check its number and text, which EXPECT_THROW alone
    // would not.
    try {
        platform::HostServerStatus(config).state();
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::kInvalidProcedureCall);
        // The message quotes the value as it was written, so the misspelling can be found in the
        // file.
        EXPECT_EQ(e.description(), "machine.ini [host] state must be running or stopped, not \"runing\"");
    }
}

// The last key must equal the source name in pelx(); otherwise the tests would look in a key the
// registrar does not write.
constexpr const char* kPelxKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Pelx";

// Filled by position, so the order matters: the 1 ends up as CategoryCount and the 5 as
// TypesSupported.
platform::EventSourceSettings pelx() {
    return {"Pelx", "C:\\P\\EVT.dll", "C:\\P\\CAT.dll", 1, "C:\\P\\PARAM.dll", 5};
}

TEST(EventSourceRegistrar, RegistersTheSourceWhereWindowsKeepsEventSources) {
    testing_support::TempMachine machine;
    auto hive = platform::makeHiveRegistry(machine.config());
    platform::EventSourceRegistrar(*hive).registerSource(pelx());

    // Read back from the hive file, as another process would see it.
    auto reread = platform::makeHiveRegistry(machine.config());
    // Compared by index below, so the order of this list counts as well as its contents.
    const std::vector<RegValue> expected = {
        RegValue::string("EventMessageFile", "C:\\P\\EVT.dll", RegType::ExpandSz),
        RegValue::string("CategoryMessageFile", "C:\\P\\CAT.dll", RegType::ExpandSz),
        RegValue::dword("CategoryCount", 1),
        RegValue::string("ParameterMessageFile", "C:\\P\\PARAM.dll", RegType::ExpandSz),
        RegValue::dword("TypesSupported", 5),
    };
    const auto values = reread->values(kPelxKey);
    // Stops the test on a different size, since the loop would otherwise index past the end of the
    // shorter expected list.
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i].name, expected[i].name);
        EXPECT_EQ(values[i].type, expected[i].type) << values[i].name;
        EXPECT_EQ(values[i].data, expected[i].data) << values[i].name;
    }
}

TEST(EventSourceRegistrar, RegisteringAgainReplacesItsValuesAndKeepsOthers) {
    auto registry = platform::makeMemoryRegistry();
    registry->createKey(kPelxKey);
    registry->setValue(kPelxKey, RegValue::dword("CustomSource", 1));
    // Starts at 1, becomes 5 with the first registration and 7 with the second.
    registry->setValue(kPelxKey, RegValue::dword("TypesSupported", 1));
    platform::EventSourceRegistrar registrar(*registry);
    registrar.registerSource(pelx());
    auto again = pelx();
    again.typesSupported = 7;
    registrar.registerSource(again);
    EXPECT_EQ(registry->value(kPelxKey, "TypesSupported")->dwordValue(), 7u);
    EXPECT_EQ(registry->value(kPelxKey, "CustomSource")->dwordValue(), 1u);
    // The five values of a registration plus CustomSource; a second registration must add none.
    EXPECT_EQ(registry->values(kPelxKey).size(), 6u);
}

TEST(EventSourceRegistrar, ANameThatIsNoSingleKeyIsRefusedAndNothingWritten) {
    for (const char* name : {"", "Pelx\\Sub", "..\\System"}) {
        auto registry = platform::makeMemoryRegistry();
        auto settings = pelx();
        settings.sourceName = name;
        try {
            platform::EventSourceRegistrar(*registry).registerSource(settings);
            // Unlike FAIL(), this does not leave the test, so the remaining names are still tried.
            ADD_FAILURE() << "no error for \"" << name << "\"";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::kInvalidProcedureCall) << name;
        }
        // The registry is new for each name, so a missing top key shows that the name was refused
        // before any part of the path was created.
        EXPECT_FALSE(registry->keyExists("SYSTEM")) << name;
    }
}

// A hive that fails in the middle of the registration keeps nothing of it.
TEST(EventSourceRegistrar, AFailedRegistrationLeavesTheHiveAsItWas) {
    testing_support::TempMachine machine;
    auto hive = platform::makeHiveRegistry(machine.config());
    testing_support::FaultPlan plan;
    // The reference stays tied to the plan's own entry, so its hit count can be read after the
    // run.
    const testing_support::Fault& types =
        plan.fail({.operation = "setValue", .path = "*\\TypesSupported", .number = platform::kDeviceIOError});
    testing_support::FaultyRegistry failing(*hive, plan);
    EXPECT_THROW(platform::EventSourceRegistrar(failing).registerSource(pelx()), platform::Error);
    // One hit proves that the error came from the planned fault and not from an earlier step.
    EXPECT_EQ(types.hits, 1);
    // Read through a new registry on the same config: the key itself must be gone, not just its
    // values.
    EXPECT_FALSE(platform::makeHiveRegistry(machine.config())->keyExists(kPelxKey));
}

} // namespace
