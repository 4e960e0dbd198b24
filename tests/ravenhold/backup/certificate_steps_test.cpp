// Steps 10 and 11 of the run: the host server's certificates exported from the store into
// "certBackup" (opened again with openssl) and listed in the log, and the MDB certificate file.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/error.h"
#include "ravenhold/backup/certificate_steps.h"
#include "ravenhold/backup/mainwindow/frm_main.h"
#include "ravenhold/backup/step_table.h"
#include "ravenhold/certificates/cert_stuff.h"
#include "ravenhold/startup/host_version.h"
#include "tests/ravenhold/backup/capture_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_certificates.h"

namespace {

namespace fs = std::filesystem;
using namespace ravenhold;
using capture_test::CaptureFixture;
using testing_support::TestCertificates;

using Lines = std::vector<std::string>;

// Both names are matched as text inside a certificate's friendly name, with letter case counting;
// the tests below build longer, shorter and re-cased names from them.
constexpr const char* kConfidential = "Halvex Kovra Confidential Messaging Certificate";
constexpr const char* kInterop = "Kovra Connection Interop Certificate";
// The password the exported file opens with when the configuration names no password file.
// CertificatePasswordFileTest also checks that it does not open a file made under a password of
// its own.
constexpr const char* kPassword = "KMw617254pQZh";

// The detail block of a certificate issued by the test root, as the log shows it.
Lines detailBlock(const std::string& title, const std::string& commonName, const std::string& serial,
                  bool valid = true, bool archived = false,
                  const std::string& issuer = "CN=Tarnwick Test Root, O=Tarnwick Test, C=US") {
    // Ten lines, blank ones included. Two tests rest on this shape: one replaces element 7, the
    // IsValid line, by its index, and one expects 11 lines as one error line plus this block.
    // Adding or moving a line here means changing both.
    return {title,
            "",
            "      Simple name = CN=" + commonName + ", O=Tarnwick, C=US",
            "      Issuer Name: " + issuer,
            "      Serial Number: " + serial,
            "      Not Before: 1/1/2005 12:00:00 PM",
            "      Not After: 1/1/2035 12:00:00 PM",
            std::string("      IsValid: ") + (valid ? "True" : "False"),
            std::string("      Archived: ") + (archived ? "True" : "False"),
            ""};
}

// Joins the parts in the order given, so a test can set single lines and whole detail blocks side
// by side and compare the log with one flat list.
Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The members put TZ in place before SetUp runs, and the base class has its temporary machine
// ready before certificates_ is built from it. A test adds certificates, exports, then compares
// three things: the step's log lines, the error count and the file as openssl reads it.
class CertificateExportTest : public CaptureFixture {
protected:
    // The text is extra configuration for the temporary machine. It has to come through the
    // constructor because certificates_ is built from that configuration.
    explicit CertificateExportTest(const std::string& ini = "") : CaptureFixture(ini) {}

    // The variable alone is not enough: tzset makes the C library take the zone from TZ, which the
    // tz_ member has set by now.
    void SetUp() override { ::tzset(); }
    // The override has to end before tzset is called. The other way round, the library would read
    // the overridden zone once more and keep it for the tests that follow.
    void TearDown() override {
        tz_.reset();
        ::tzset();
    }

    // May be called several times in one test. stepLines() and errorCount() then speak of the
    // latest call only, which is why the tests below never subtract earlier lines.
    void exportCertificates() { ExportCertificates(run()); }
    fs::path backupFile() const { return target("certBackup"); }
    // Reads the file back with openssl instead of the program's own code, so a file that only the
    // program could read would fail the tests.
    testing_support::Pkcs12Contents opened(const std::string& password = kPassword) const {
        return testing_support::pkcs12Info(backupFile(), password);
    }

    // The dates of the log are local: the machine's zone is UTC here.
    std::unique_ptr<testing_support::ScopedEnv> tz_ =
        std::make_unique<testing_support::ScopedEnv>("TZ", "UTC");
    // It can go on adding after a test has removed the folder "certificates/My", as the loop over
    // the cases further down does.
    TestCertificates certificates_{temp_.config()};
};

TEST_F(CertificateExportTest, NoneOfTheHostServersCertificatesGivesOneWarningAndNoFile) {
    certificates_.add("other", "Web Server Certificate");
    // A certificate may have no friendly name at all. It has to count as not selected, without an
    // error line.
    certificates_.add("unnamed", std::nullopt);
    exportCertificates();
    EXPECT_EQ(stepLines(), Lines{"(warning) no certificates found on the local system for backup"});
    EXPECT_FALSE(fs::exists(backupFile()));
    // A warning is a line in the log but not an error of the run.
    EXPECT_EQ(errorCount(), 0);
}

// Two of the three certificates are selected by name. The numbering "1 of 2" and "2 of 2" counts
// those selected, not those written, so the interop certificate has its block although its key
// cannot leave the store. The unrelated one appears nowhere.
TEST_F(CertificateExportTest, ANonExportableKeyGivesOneErrorLineAFileWithTheOtherAndBothDetailBlocks) {
    certificates_.add("a-confidential", kConfidential, true, "KOVRA1 secure", 0x1001);
    certificates_.add("b-interop", kInterop, false, "KOVRA1 interop", 0x1002);
    certificates_.add("c-unrelated", "Web Server Certificate", true, "www", 0x1003);
    exportCertificates();

    EXPECT_EQ(stepLines(),
              concat({{"(error) one or more certificates were marked as non exportable - those "
                       "certificates will not be included in the backup"},
                      detailBlock("=== Export Certificate Data 1 of 2 ===", "KOVRA1 secure", "1001"),
                      detailBlock("=== Export Certificate Data 2 of 2 ===", "KOVRA1 interop", "1002")}));
    EXPECT_EQ(errorCount(), 1);
    const auto info = opened();
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 1);
    EXPECT_EQ(info.keys, 1);
    // One name belongs to the certificate and one to its key, so a single exported pair gives the
    // same friendly name twice.
    EXPECT_EQ(info.friendlyNames, (Lines{kConfidential, kConfidential}));
    // openssl prints the subject with blanks around the equals sign, unlike the log's "CN=" form,
    // so the search text differs from that of the detail block.
    EXPECT_NE(info.output.find("CN = KOVRA1 secure"), std::string::npos);
    // Shows that the password matters: without this check, a file that opens under whatever
    // password is given would pass as well.
    EXPECT_FALSE(opened("another password").opened);
}

TEST_F(CertificateExportTest, EveryExportableSelectedCertificateGoesInWithItsKey) {
    // Text both before and after the wanted name: "Server ... (2008)" still contains it, so this
    // certificate is selected.
    certificates_.add("a", "Server " + std::string(kInterop) + " (2008)", true, "KOVRA1 interop", 0x21);
    certificates_.add("b", std::string(kConfidential) + " and " + kInterop, true, "KOVRA1 both", 0x22);
    certificates_.add("c", "kovra connection interop certificate", true, "lower", 0x23);
    certificates_.add("d", "HALVEX KOVRA CONFIDENTIAL MESSAGING CERTIFICATE", true, "upper", 0x24);
    // The friendly name is only the beginning of the wanted one. The whole wanted name has to be
    // inside the friendly name, not the reverse, so this one stays out and two of the five remain.
    certificates_.add("e", "Kovra Connection Interop", true, "short", 0x25);
    exportCertificates();

    // A name inside a longer name counts; other letter case does not; a certificate holding both
    // names is one certificate.
    EXPECT_EQ(stepLines(),
              concat({detailBlock("=== Export Certificate Data 1 of 2 ===", "KOVRA1 interop", "21"),
                      detailBlock("=== Export Certificate Data 2 of 2 ===", "KOVRA1 both", "22")}));
    const auto info = opened();
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 2);
    EXPECT_EQ(info.keys, 2);
}

// The store as the program opens it does not list archived certificates: they are neither in the
// file nor in the log.
TEST_F(CertificateExportTest, TheDetailsSayWhetherTheChainIsTrustedAndArchivedCertificatesAreLeftOut) {
    // The sixth argument makes the certificate its own issuer, outside the test root. IsValid
    // becomes False, yet it is exported all the same: trust is reported, not required.
    certificates_.add("a", kInterop, true, "stranger", 0x31, true);
    certificates_.add("b", kConfidential, true, "retired", 0x32, false, true);
    exportCertificates();
    // "1 of 1" shows that the archived certificate is missing from the count too, not just from
    // the blocks.
    EXPECT_EQ(stepLines(), detailBlock("=== Export Certificate Data 1 of 1 ===", "stranger", "31", false,
                                       false, "CN=stranger, O=Tarnwick, C=US"));
    const auto info = opened();
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 1);
    EXPECT_EQ(info.output.find("retired"), std::string::npos) << info.output;
}

// An entry left half-written (an empty folder) beside the host server's certificates: one error
// line naming it, counted as an error of the run, and the readable certificates are exported.
TEST_F(CertificateExportTest, AnEntryThatCannotBeReadIsAnErrorLineNamingItAndTheOthersAreExported) {
    certificates_.add("a", kInterop, true, "KOVRA1", 0x35);
    fs::create_directories(temp_.dir() / "certificates" / "My" / "zz-halfwritten");
    exportCertificates();
    // The unreadable entry gets its error line ahead of the blocks and is not counted in them: the
    // title says "1 of 1", not "1 of 2".
    EXPECT_EQ(
        stepLines(),
        concat({{"(error):75 (Certificate store entry My\\zz-halfwritten: certificate.pem is missing) in "
                 "procedure DoExportCommand of Module modCertificateStuff"},
                detailBlock("=== Export Certificate Data 1 of 1 ===", "KOVRA1", "35")}));
    EXPECT_EQ(errorCount(), 1);
    const auto info = opened();
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 1);
    EXPECT_EQ(info.keys, 1);
}

TEST_F(CertificateExportTest, AnExistingFileIsReplacedAndAReadOnlyOneIsAnErrorOfTheExport) {
    certificates_.add("a", kInterop, true, "KOVRA1", 0x41);
    write(backupFile(), "old");
    exportCertificates();
    // The text written beforehand is no PKCS#12 file, so opening it can succeed only if the export
    // has replaced the contents.
    EXPECT_TRUE(opened().opened);

    // The file of the first export is now the obstacle. The second export must report it, and not
    // clear the read-only mark and overwrite.
    makeReadOnly(backupFile());
    exportCertificates();
    const Lines lines = stepLines();
    // Stops the test here on an empty list, since the next lines take the first element and the
    // range after it.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "(error):75 (Path/File access error) in procedure DoExportCommand of Module "
                        "modCertificateStuff");
    // The rest must be exactly one block: the listing does not depend on the file having been
    // written, and no second error follows.
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
              detailBlock("=== Export Certificate Data 1 of 1 ===", "KOVRA1", "41"));
}

TEST_F(CertificateExportTest, FailuresOfTheStoreAreLinesOfTheirOwnAndTheListingGoesOn) {
    certificates_.add("a", kInterop, true, "KOVRA1", 0x51);
    certificates_.add("b", kConfidential, false, "KOVRA2", 0x52);
    testing_support::FaultPlan plan;
    // The first call reaches the real store and the second one fails with a full disk. The
    // expected lines therefore hold the notice about the non-exportable key first and error 61
    // after it.
    plan.fail({.operation = "exportPkcs12", .number = platform::kDiskFull, .fromCall = 2});
    // Limited to the entry "a", so the validity of "b" is still read and its block stays whole.
    plan.fail({.operation = "isValid", .path = "a", .number = platform::kOutOfMemory});
    {
        testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Certificates);
        exportCertificates();
        // The run and the program were made while the faults were in place. As members of the
        // fixture they would outlive the local faults object, so they are dropped before it goes,
        // the run ahead of the program.
        run_.reset();
        program_.reset();
    }
    Lines block = detailBlock("=== Export Certificate Data 1 of 2 ===", "KOVRA1", "51");
    // The index 7 is the place of the IsValid line in the block; the 7 in the text is the error
    // number of "Out of memory". A failed check costs that single line, and the Archived line
    // after it is still written.
    block[7] = "(error):7 (Out of memory) in procedure DisplayCertificate of Module modCertificateStuff";
    EXPECT_EQ(stepLines(),
              concat({{"(error) one or more certificates were marked as non exportable - those certificates "
                       "will not be included in the backup",
                       "(error):61 (Disk full) in procedure DoExportCommand of Module modCertificateStuff"},
                      block,
                      detailBlock("=== Export Certificate Data 2 of 2 ===", "KOVRA2", "52")}));
    EXPECT_FALSE(fs::exists(backupFile()));
}

TEST_F(CertificateExportTest, AMissingStoreHoldsNoCertificatesAndOneThatCannotBeReadIsAnErrorLine) {
    // Removes the store's folder itself. A machine without the store is treated like one with an
    // empty store: the same warning and no error.
    fs::remove_all(temp_.dir() / "certificates" / "My");
    exportCertificates();
    EXPECT_EQ(stepLines(), Lines{"(warning) no certificates found on the local system for backup"});
    EXPECT_EQ(errorCount(), 0);

    testing_support::FaultPlan plan;
    plan.fail({.operation = "certificates", .number = platform::kPermissionDenied});
    {
        testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Certificates);
        exportCertificates();
        run_.reset();
        program_.reset();
    }
    // A store that cannot be read yields no certificates either, so the warning follows the error
    // line.
    EXPECT_EQ(
        stepLines(),
        (Lines{"(error):70 (Permission denied) in procedure DoExportCommand of Module modCertificateStuff",
               "(warning) no certificates found on the local system for backup"}));
}

// Whatever kept this run from writing "certBackup", the previous run's file is not left under its
// name, nor listed in the manifest as this run's.
TEST_F(CertificateExportTest, ARunThatWritesNoFileLeavesNoEarlierOneAndListsNone) {
    using testing_support::Fault;
    // The expected outcome, written, is stated by itself, so that the file, its contents and the
    // manifest can all be checked against it.
    struct Case {
        const char* name;
        bool hostCertificate;
        Fault fault;
        bool written;
    };
    // One case that succeeds and three ways to end without a file: nothing selected, no password,
    // a failing export. The first shows that the checks can tell a new file from the planted one.
    const std::vector<Case> cases = {
        {"written", true, testing_support::noFault(), true},
        {"no certificate of the host server", false, testing_support::noFault(), false},
        {"the password refused",
         true,
         {.operation = "backupPassword", .number = platform::kPermissionDenied},
         false},
        {"the export failed", true, {.operation = "exportPkcs12", .number = platform::kDiskFull}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp_.dir() / "certificates" / "My");
        certificates_.add("a", c.hostCertificate ? kInterop : "Web Server Certificate", true, "KOVRA1", 0x71);
        // Put back for each case, because a case that passes either replaces or removes it.
        write(backupFile(), "the previous run's certificates");
        testing_support::FaultPlan plan;
        // Called for the cases without a failure too; noFault() fills the place, so the loop needs
        // no branch.
        plan.fail(c.fault);
        std::vector<ManifestEntry> listed;
        {
            testing_support::ScopedFaults faults(*machine_, plan,
                                                 testing_support::ScopedFaults::Certificates);
            RunContext& context = run();
            ExportCertificates(context);
            // Taken while the run still exists: the context is a reference into it and ends with
            // the reset below, whereas listed is a copy that outlives the block.
            listed = context.manifest().entries(machine_->files(), machine_->paths(), capture_test::kTarget);
            run_.reset();
            program_.reset();
        }
        EXPECT_EQ(fs::exists(backupFile()), c.written);
        // The first operand keeps openssl from being called on a file that is not there. In the
        // written case, opening proves that the planted text is gone.
        EXPECT_EQ(c.written && opened().opened, c.written);
        EXPECT_EQ(listed.size(), c.written ? 1u : 0u);
        if (!listed.empty()) {
            EXPECT_EQ(listed[0].path, "certBackup");
        }
    }
}

// The setting holds a relative name. The tests create the file in the temporary machine's own
// folder, and the error lines show the full path there.
class CertificatePasswordFileTest : public CertificateExportTest {
protected:
    CertificatePasswordFileTest()
        : CertificateExportTest("[certificates]\nbackup_password_file = backup.secret\n") {}
};

TEST_F(CertificatePasswordFileTest, TheFileIsProtectedByThePasswordOfTheSettingAndWithoutItNoFileIsWritten) {
    certificates_.add("a", kInterop, true, "KOVRA1", 0x61);
    const fs::path secret = temp_.dir() / "backup.secret";
    // The secret file does not exist yet at this point; a setting that names a missing file must
    // not fall back to the default password.
    exportCertificates();
    Lines lines = stepLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "(error):70 (The certificate backup password is refused. The secret file " +
                            secret.string() +
                            " cannot be opened: No such file or directory) in procedure DoExportCommand of "
                            "Module modCertificateStuff");
    EXPECT_FALSE(fs::exists(backupFile()));

    write(secret, "Own password 1\n");
    // Needed for the export to go ahead: a file that others can read is refused, as the next test
    // shows.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    exportCertificates();
    EXPECT_EQ(stepLines(), detailBlock("=== Export Certificate Data 1 of 1 ===", "KOVRA1", "61"));
    // The file ends with a line break but the password opens without one, so the line end is not
    // part of the password.
    EXPECT_TRUE(opened("Own password 1").opened);
    EXPECT_FALSE(opened(kPassword).opened);
    // The password is nowhere in the log.
    EXPECT_EQ(
        testing_support::readHostFile(target("logs/Ravenhold_Log_081203_15_45_07.TXT")).find("Own password"),
        std::string::npos);
}

// A refused password file is one error line that names the file and what to mend, and no file is
// written: an empty password would protect the keys with nothing.
TEST_F(CertificatePasswordFileTest, ARefusedFileIsOneLineNamingItAndWhy) {
    struct Case {
        const char* name;
        const char* content;
        fs::perms perms;
        const char* reason;
    };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const Case cases[] = {
        {"empty", "", ownerOnly, " is empty "},
        {"readable by others", "Own password 1\n", ownerOnly | fs::perms::others_read,
         " is readable by other users than its owner; allow its owner only (chmod 600)"},
    };
    certificates_.add("a", kInterop, true, "KOVRA1", 0x62);
    const fs::path secret = temp_.dir() / "backup.secret";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the permissions are set, so that the mode under test is the one in force
        // when the export reads the file.
        write(secret, c.content);
        fs::permissions(secret, c.perms);
        exportCertificates();
        const Lines lines = stepLines();
        // One error line and the ten lines of a detail block: the refusal stops the file, not the
        // listing. The assertion also guards the use of lines[0].
        ASSERT_EQ(lines.size(), 11u);
        EXPECT_TRUE(
            lines[0].starts_with("(error):70 (The certificate backup password is refused. The secret file " +
                                 secret.string() + c.reason))
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with(") in procedure DoExportCommand of Module modCertificateStuff"))
            << lines[0];
        EXPECT_EQ(errorCount(), 1);
        EXPECT_FALSE(fs::exists(backupFile()));
    }
}

// --- The MDB certificate file -------------------------------------------------------------------

class MdbCertificateTest : public CaptureFixture {
protected:
    // The version is set on the program after the run is obtained and before the step is called,
    // as the step decides by it whether to do anything.
    void backupAt(std::uint32_t version, std::uint32_t build) {
        RunContext& context = run();
        program().LocalHostVersion = DecodeHostVersion(version, build);
        BackupMDBCertificates(context);
    }
    // Version 0x00050000 with build 1 is the 5.0(1) of the header line, so the other tests run at
    // the lowest version that line speaks of.
    void backup() { backupAt(0x00050000, 0x00000001); }
    const std::string header = "Backing up MDB certificate file for Kovra 5.0(1) or later systems";
};

TEST_F(MdbCertificateTest, BelowFivePointZeroNothingIsWrittenAtAll) {
    // The registry value and the file are both in place, so nothing but the version can be what
    // holds the copy back.
    setString(kMessageAgingKey, kMessageAgingDbValue, "C:\\Kovra\\Data\\MessageAging.mdb");
    write(onC("Kovra/Data/MessageAging.mdb"), "mdb");
    backupAt(0x00040000, 0x00040123);
    // Not even the header line is written for an older host.
    EXPECT_EQ(stepLines(), Lines{});
    EXPECT_FALSE(fs::exists(target("MDBCertificate.MDB")));
}

// The stages build on one another and cannot be reordered: no key, a key without the value, an
// empty value, then a value naming a file that does not exist. A missing key and a missing value
// have different texts; an empty value counts as a missing one.
TEST_F(MdbCertificateTest, WhatTheRegistryAndTheFileSay) {
    backup();
    EXPECT_EQ(stepLines(), (Lines{header, "    No MDB certificate file found."}));

    machine_->registry().createKey(kMessageAgingKey);
    backup();
    EXPECT_EQ(stepLines(), (Lines{header, "    No MDB certificate listed in registry"}));

    setString(kMessageAgingKey, kMessageAgingDbValue, "");
    backup();
    EXPECT_EQ(stepLines(), (Lines{header, "    No MDB certificate listed in registry"}));

    setString(kMessageAgingKey, kMessageAgingDbValue, "C:\\Kovra\\Data\\MessageAging.mdb");
    backup();
    EXPECT_EQ(stepLines(),
              (Lines{header, "    MDB certificate listed in registry, however file is not found: "
                             "C:\\Kovra\\Data\\MessageAging.mdb"}));
    EXPECT_EQ(errorCount(), 0);
}

TEST_F(MdbCertificateTest, TheCopyReplacesAnOldOneAndARefusedCopyIsOneErrorLine) {
    setString(kMessageAgingKey, kMessageAgingDbValue, "C:\\Kovra\\Data\\MessageAging.mdb");
    write(onC("Kovra/Data/MessageAging.mdb"), "new certificate data");
    write(target("MDBCertificate.MDB"), "old");
    backup();
    EXPECT_EQ(stepLines(), (Lines{header, "    Certificate file copied to: D:\\Backup\\MDBCertificate.MDB"}));
    EXPECT_EQ(testing_support::readHostFile(target("MDBCertificate.MDB")), "new certificate data");

    testing_support::FaultPlan plan;
    plan.fail({.operation = "copyFile", .number = platform::kPermissionDenied});
    {
        testing_support::ScopedFaults faults(*machine_, plan, testing_support::ScopedFaults::Files);
        backup();
        run_.reset();
        program_.reset();
    }
    // The failure takes the place of the "copied to" line. Its form differs from the export's:
    // "(error) 70" with a blank and "of Form frmMain", against "(error):70" and "of Module
    // modCertificateStuff".
    EXPECT_EQ(
        stepLines(),
        (Lines{header, "(error) 70 (Permission denied) in procedure BackupMDBCertificates of Form frmMain"}));
}

// The run deletes the old copy before the step; a host that keeps its file in the target under the
// copy's name keeps it, and the copy onto itself is refused.
TEST_F(MdbCertificateTest, AFileTheHostKeepsInTheTargetUnderTheCopysNameIsNotDeleted) {
    // Goes through the step table instead of calling BackupMDBCertificates, so that what the
    // table's action does ahead of the step takes part in the test.
    CaptureSteps capture;
    InstallCertificateSteps(capture);
    const std::vector<BackupStep> steps = BuildStepTable(capture);
    // Numbers start at 1 and indexes at 0, so step 11 sits at index 10. The assertion stops the
    // test if the table has been rearranged, before another step is run by mistake.
    ASSERT_EQ(steps[10].number, 11);
    const auto step11 = [&] {
        RunContext& context = run();
        program().LocalHostVersion = DecodeHostVersion(0x00050000, 0x00000001);
        steps[10].action(context);
    };

    // Spelled in other letter case than the copy's name on purpose: the two must still be
    // recognised as one file.
    setString(kMessageAgingKey, kMessageAgingDbValue, "D:\\backup\\mdbcertificate.mdb");
    write(target("MDBCertificate.MDB"), "live data");
    step11();
    // The contents survive both dangers: the removal of the old copy, and a copy that would open
    // its own source for writing.
    EXPECT_EQ(testing_support::readHostFile(target("MDBCertificate.MDB")), "live data");
    EXPECT_EQ(
        stepLines(),
        (Lines{header, "(error) 70 (Permission denied) in procedure BackupMDBCertificates of Form frmMain"}));

    // Any other file named there: the old copy goes, the new one comes.
    setString(kMessageAgingKey, kMessageAgingDbValue, "C:\\Kovra\\Data\\MessageAging.mdb");
    write(onC("Kovra/Data/MessageAging.mdb"), "host data");
    step11();
    EXPECT_EQ(testing_support::readHostFile(target("MDBCertificate.MDB")), "host data");
}

} // namespace
