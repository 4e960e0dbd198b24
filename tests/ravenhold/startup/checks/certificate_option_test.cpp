// The certificate option after the settings are loaded: offered from host 4.0(4.54) on when the
// store holds one of the host server's certificates; a machine without a store has none; a store
// that cannot be opened is reported, an entry of it that cannot be read is not;
// an old host, or a silent run whose option was saved unchecked, never opens the store.

#include "ravenhold/startup/checks/certificate_option.h"

#include <filesystem>

#include "tests/ravenhold/startup/checks/checks_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_certificates.h"

namespace {

using namespace checks_test;

constexpr const char* kStoreFailure =
    "(error):75 (The folder of the certificate stores is not a folder) in procedure InfoSetup of Module "
    "modCertificateStuff.  Failed to determine "
    "if any Kovra certificates are found in the local certificate store.  Check CAPICOM functionality on "
    "this sytem - the option to include security certificates in the backup will not be enabled.";

// Missing: the machine has no store; NoFolder: a file stands where the stores' folder belongs;
// HalfWritten: the host server's certificate beside an entry left half-written (an empty folder).
enum class Store { Missing, NoFolder, Unrelated, HostServers, HalfWritten };

struct OptionCase {
    const char* name;
    Version version;
    const char* arguments;
    Store store;
    int checkedBefore;
    bool opened; // the store was read
    int checkedAfter;
    bool enabledAfter;
    bool reported; // the store failure: a box, or in a silent run an event
};

class CertificateOption : public ChecksFixture, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CertificateOption, IsOfferedOnlyWhenTheHostServersCertificatesAreThere) {
    const OptionCase& c = GetParam();
    makeMachine(Host{}.withVersion(c.version));
    if (c.store == Store::NoFolder) {
        testing_support::writeHostFile(temp_->dir() / "certificates", "not a folder");
    } else if (c.store != Store::Missing) {
        testing_support::TestCertificates certificates(temp_->config());
        certificates.add("unrelated", "Web Server Certificate");
        if (c.store == Store::HostServers || c.store == Store::HalfWritten) {
            certificates.add("host", "Halvex Kovra Confidential Messaging Certificate (KOVRA1)", false);
        }
        if (c.store == Store::HalfWritten) {
            std::filesystem::create_directories(temp_->dir() / "certificates" / "My" / "zz-halfwritten");
        }
    }
    start(c.arguments);
    ravenhold::ui::CheckBox& option = window().chkIncludeCertificates;
    option.setValue(c.checkedBefore); // as loaded; the window starts with it disabled
    ASSERT_FALSE(option.enabled());

    testing_support::FaultPlan plan;
    {
        testing_support::ScopedFaults watched(*machine_, plan, testing_support::ScopedFaults::Certificates);
        EXPECT_EQ(endsWith([&] { ravenhold::CertificateOption(*program_); }), std::nullopt);
    }

    EXPECT_EQ(plan.count("certificates") > 0, c.opened);
    EXPECT_EQ(option.value(), c.checkedAfter);
    EXPECT_EQ(option.enabled(), c.enabledAfter);
    const bool silent = std::string(c.arguments) == "/Silent";
    EXPECT_EQ(ui_.boxTexts(),
              c.reported && !silent ? std::vector<std::string>{kStoreFailure} : std::vector<std::string>{});
    EXPECT_EQ(withoutTimes(events()), c.reported && silent
                                          ? std::vector<Event>{programError(0, kStoreFailure)}
                                          : std::vector<Event>{});
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, CertificateOption,
    ::testing::Values(
        OptionCase{"below_4_0_4_54", {4, 0, 4, 53}, "", Store::HostServers, 1, false, 0, false, false},
        OptionCase{
            "below_4_0_4_54_silent", {4, 0, 4, 53}, "/Silent", Store::HostServers, 1, false, 0, false, false},
        OptionCase{"present_checked", {4, 0, 4, 54}, "", Store::HostServers, 1, true, 1, true, false},
        OptionCase{"present_unchecked", {5, 0, 1, 18}, "", Store::HostServers, 0, true, 0, true, false},
        OptionCase{"absent", {5, 0, 1, 18}, "", Store::Unrelated, 1, true, 0, false, false},
        OptionCase{"silent_saved_unchecked",
                   {5, 0, 1, 18},
                   "/Silent",
                   Store::HostServers,
                   0,
                   false,
                   0,
                   false,
                   false},
        OptionCase{"silent_saved_unchecked_missing_store",
                   {5, 0, 1, 18},
                   "/Silent",
                   Store::Missing,
                   0,
                   false,
                   0,
                   false,
                   false},
        OptionCase{
            "silent_saved_checked", {5, 0, 1, 18}, "/Silent", Store::HostServers, 1, true, 1, true, false},
        // A machine without a store has no certificates: nothing to report.
        OptionCase{"missing_store", {5, 0, 1, 18}, "", Store::Missing, 1, true, 0, false, false},
        OptionCase{
            "missing_store_silent", {5, 0, 1, 18}, "/Silent", Store::Missing, 1, true, 0, false, false},
        OptionCase{"damaged_store", {5, 0, 1, 18}, "", Store::NoFolder, 1, true, 0, false, true},
        OptionCase{
            "damaged_store_silent", {5, 0, 1, 18}, "/Silent", Store::NoFolder, 1, true, 0, false, true},
        // An entry that cannot be read keeps neither the store from opening nor the option away.
        OptionCase{"half_written_entry", {5, 0, 1, 18}, "", Store::HalfWritten, 1, true, 1, true, false}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
