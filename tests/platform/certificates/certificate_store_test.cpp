// The certificate stores of a machine: listing with the store's properties and what OpenSSL reads
// from each certificate, chain verification against the trusted roots, PKCS #12 export with the
// non-exportable keys refused or left out, and the owner-only password file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/certificates/certificate_store.h"
#include "platform/certificates/store_writer.h"
#include "platform/core/error.h"
#include "tests/support/temp_machine.h"
#include "tests/support/test_certificates.h"

namespace {

namespace fs = std::filesystem;
namespace certs = platform::certificates;
using testing_support::TestCertificates;
using testing_support::utc;

class CertificateStoreTest : public ::testing::Test {
protected:
    explicit CertificateStoreTest(std::string ini = "") : machine_(ini) {}

    std::unique_ptr<certs::CertificateStore> store() {
        return certs::makeCertificateStore(machine_.config());
    }

    certs::Certificate only(const std::string& entry) {
        for (auto& c : store()->certificates("My")) {
            if (c.entry == entry) {
                return c;
            }
        }
        ADD_FAILURE() << "no entry " << entry;
        return {};
    }

    long errorNumber(const std::function<void()>& call) {
        try {
            call();
        } catch (const platform::Error& e) {
            return e.number();
        }
        return 0;
    }

    fs::path exportTo(const std::string& bytes) {
        const fs::path file = machine_.dir() / "export.pfx";
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    testing_support::TempMachine machine_;
};

TEST_F(CertificateStoreTest, ListsEveryEntryInNameOrderWithItsPropertiesAndWhatTheCertificateSays) {
    TestCertificates made(machine_.config());
    made.add("b-interop", "Kovra Connection Interop Certificate", false, "KOVRA1 interop", 0x0A0B0C);
    made.add("a-plain", std::nullopt, true, "Another", 7, true, true);

    const auto list = store()->certificates("my"); // store names ignore letter case
    ASSERT_EQ(list.size(), 2u);
    const certs::Certificate& plain = list[0];
    const certs::Certificate& interop = list[1];
    EXPECT_EQ(plain.entry, "a-plain");
    EXPECT_EQ(plain.store, "my");
    EXPECT_FALSE(plain.friendlyName);
    EXPECT_TRUE(plain.exportable);
    EXPECT_TRUE(plain.archived);
    EXPECT_EQ(plain.subjectName, "CN=Another, O=Tarnwick, C=US");
    EXPECT_EQ(plain.issuerName, plain.subjectName); // self-signed

    EXPECT_EQ(interop.friendlyName, "Kovra Connection Interop Certificate");
    EXPECT_TRUE(interop.hasPrivateKey);
    EXPECT_FALSE(interop.exportable);
    EXPECT_FALSE(interop.archived);
    EXPECT_EQ(interop.subjectName, "CN=KOVRA1 interop, O=Tarnwick, C=US");
    EXPECT_EQ(interop.issuerName, "CN=Tarnwick Test Root, O=Tarnwick Test, C=US");
    EXPECT_EQ(interop.serialNumber, "0A0B0C");
    EXPECT_EQ(interop.validFrom, utc(2005, 1, 1, 12));
    EXPECT_EQ(interop.validTo, utc(2035, 1, 1, 12));
    EXPECT_FALSE(interop.der.empty());
}

TEST_F(CertificateStoreTest, AMissingStoreOrADamagedEntryIsAnErrorNotAnEmptyStore) {
    EXPECT_EQ(errorNumber([&] { store()->certificates("My"); }), platform::kPathNotFound);

    TestCertificates made(machine_.config());
    EXPECT_EQ(errorNumber([&] { store()->certificates("Trust"); }), platform::kPathNotFound);
    made.add("good", "x");
    EXPECT_EQ(store()->certificates("My").size(), 1u);

    const fs::path damaged = certs::storeRootOf(machine_.config()) / "My" / "damaged";
    fs::create_directories(damaged);
    std::ofstream(damaged / "certificate.pem") << "not a certificate";
    EXPECT_EQ(errorNumber([&] { store()->certificates("My"); }), platform::kPathFileAccessError);

    fs::remove(damaged / "certificate.pem");
    EXPECT_EQ(errorNumber([&] { store()->certificates("My"); }), platform::kPathFileAccessError);
}

TEST_F(CertificateStoreTest, IsValidVerifiesTheChainUpToATrustedRootAtTheTimeAsked) {
    TestCertificates made(machine_.config());
    made.add("issued", "issued");
    made.add("stranger", "stranger", true, "Stranger", 9, true);
    const certs::Certificate issued = only("issued");
    const certs::Certificate stranger = only("stranger");

    const auto s = store();
    EXPECT_TRUE(s->isValid(issued, utc(2008, 12, 3, 15, 45, 7)));
    EXPECT_FALSE(s->isValid(issued, utc(2004, 12, 31))) << "before its validity";
    EXPECT_FALSE(s->isValid(issued, utc(2036, 1, 1))) << "after its validity";
    EXPECT_FALSE(s->isValid(stranger, utc(2008, 12, 3))) << "no trusted root issued it";

    fs::remove_all(certs::storeRootOf(machine_.config()) / "Root");
    EXPECT_FALSE(store()->isValid(issued, utc(2008, 12, 3))) << "without roots nothing is trusted";
}

TEST_F(CertificateStoreTest, ExportRefusesOrLeavesOutKeysThatMayNotBeExported) {
    TestCertificates made(machine_.config());
    made.add("1-open", "Kovra Connection Interop Certificate", true);
    made.add("2-locked", "Halvex Kovra Confidential Messaging Certificate", false);
    const auto list = store()->certificates("My");

    try {
        store()->exportPkcs12(list, "pw", false);
        ADD_FAILURE() << "exported a key that may not be exported";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), certs::kPrivateKeyNotExportable);
        EXPECT_EQ(e.number(), -2138569983);
    }

    const auto info =
        testing_support::pkcs12Info(exportTo(store()->exportPkcs12(list, "p@ss word", true)), "p@ss word");
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 1);
    EXPECT_EQ(info.keys, 1);
    EXPECT_EQ(info.friendlyNames, (std::vector<std::string>{"Kovra Connection Interop Certificate",
                                                            "Kovra Connection Interop Certificate"}));
    EXPECT_NE(info.output.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("MAC: sha256"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("subject=C = US, O = Tarnwick, CN = KOVRA1"), std::string::npos)
        << info.output;

    EXPECT_FALSE(
        testing_support::pkcs12Info(exportTo(store()->exportPkcs12(list, "right", true)), "wrong").opened);
}

TEST_F(CertificateStoreTest, ExportOfEveryCertificateWithItsKeyAndOfNone) {
    TestCertificates made(machine_.config());
    made.add("a", "first");
    made.add("b", "second");
    made.add("c", "third");
    // A certificate without its key goes in alone.
    fs::remove(certs::storeRootOf(machine_.config()) / "My" / "c" / "key.pem");
    auto list = store()->certificates("My");
    EXPECT_FALSE(list[2].hasPrivateKey);

    auto info = testing_support::pkcs12Info(exportTo(store()->exportPkcs12(list, "pw", false)), "pw");
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 3);
    EXPECT_EQ(info.keys, 2);

    // Every key locked: the file holds nothing, and still opens.
    made.add("a", "first", false);
    made.add("b", "second", false);
    fs::remove_all(certs::storeRootOf(machine_.config()) / "My" / "c");
    info = testing_support::pkcs12Info(
        exportTo(store()->exportPkcs12(store()->certificates("My"), "pw", true)), "pw");
    EXPECT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 0);
    EXPECT_EQ(info.keys, 0);
}

TEST_F(CertificateStoreTest, AKeyThatIsNotTheCertificatesOwnIsNotExported) {
    TestCertificates made(machine_.config());
    made.add("a", "first");
    const auto other = made.add("b", "second");
    std::ofstream(certs::storeRootOf(machine_.config()) / "My" / "a" / "key.pem") << other.keyPem;
    EXPECT_EQ(errorNumber([&] { store()->exportPkcs12(store()->certificates("My"), "pw", false); }),
              platform::kPathFileAccessError);
}

class CertificatePasswordTest : public CertificateStoreTest {
protected:
    CertificatePasswordTest()
        : CertificateStoreTest("[certificates]\nbackup_password_file = secret/backup\n") {}
};

TEST_F(CertificatePasswordTest, ThePasswordComesFromAnOwnerOnlyFileAndIsNeverInTheError) {
    EXPECT_FALSE(certs::makeCertificateStore(testing_support::TempMachine().config())->backupPassword());

    EXPECT_EQ(errorNumber([&] { store()->backupPassword(); }), platform::kPermissionDenied); // missing
    const fs::path file = machine_.dir() / "secret" / "backup";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "Sup3r secret\nsecond line\n";
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(store()->backupPassword(), "Sup3r secret");

    ::chmod(file.c_str(), 0640);
    try {
        store()->backupPassword();
        ADD_FAILURE() << "a file others may read was accepted";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), platform::kPermissionDenied);
        EXPECT_EQ(std::string(e.what()).find("Sup3r"), std::string::npos);
    }
}

TEST_F(CertificateStoreTest, AddingToAStoreKeepsTheKeyForItsOwnerOnly) {
    TestCertificates made(machine_.config());
    made.add("a", "  blanks kept ; and more ");
    const fs::path entry = certs::storeRootOf(machine_.config()) / "My" / "a";
    struct stat st {};
    ASSERT_EQ(::stat((entry / "key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(only("a").friendlyName, "  blanks kept ; and more ");
}

} // namespace
