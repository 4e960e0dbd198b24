// The certificate stores of a machine: listing with the store's properties and what OpenSSL reads
// from each certificate, chain verification against the trusted roots, PKCS #12 export with the
// non-exportable keys refused or left out, keys never read with a pass phrase, entries that cannot
// be read, and the owner-only password file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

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

    // The listing of a store whose entries can all be read.
    std::vector<certs::Certificate> list(std::string_view name = "My") {
        std::vector<platform::Error> unreadable;
        auto listed = store()->certificates(name, unreadable);
        for (const platform::Error& e : unreadable) {
            ADD_FAILURE() << "unreadable entry: " << e.what();
        }
        return listed;
    }

    certs::Certificate only(const std::string& entry) {
        for (auto& c : list()) {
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
    made.add("a-plain", std::nullopt, true, "Another", 7, true);

    const auto listed = list("my"); // store names ignore letter case
    ASSERT_EQ(listed.size(), 2u);
    const certs::Certificate& plain = listed[0];
    const certs::Certificate& interop = listed[1];
    EXPECT_EQ(plain.entry, "a-plain");
    EXPECT_EQ(plain.store, "my");
    EXPECT_FALSE(plain.friendlyName);
    EXPECT_TRUE(plain.exportable);
    EXPECT_FALSE(plain.archived);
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

// The store as the program opens it does not list archived certificates, whatever else their
// entry holds.
TEST_F(CertificateStoreTest, ArchivedCertificatesAreNotListed) {
    TestCertificates made(machine_.config());
    made.add("a-archived", "Kovra Connection Interop Certificate", true, "old", 1, false, true);
    made.add("b-current", "Kovra Connection Interop Certificate", true, "new", 2);
    made.add("c-archived-damaged", "x", true, "older", 3, false, true);
    std::ofstream(certs::storeRootOf(machine_.config()) / "My" / "c-archived-damaged" / "certificate.pem")
        << "not a certificate";

    const auto listed = list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].entry, "b-current");
}

// One entry that cannot be read costs that entry alone: the others are listed, and its error names
// the entry and what is wrong with it, never the host's path.
TEST_F(CertificateStoreTest, AnEntryThatCannotBeReadIsNamedAndTheOthersAreListed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& entry)> lay;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"an empty folder", [](const fs::path&) {}, "certificate.pem is missing"},
        {"no certificate",
         [](const fs::path& e) { std::ofstream(e / "certificate.pem") << "not a certificate"; },
         "certificate.pem is not a PEM certificate"},
        {"damaged properties",
         [](const fs::path& e) {
             std::ofstream(e / "certificate.pem") << "irrelevant";
             std::ofstream(e / "properties.ini") << "[properties\nexportable=yes\n";
         },
         "properties.ini cannot be read (line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempMachine machine;
        TestCertificates made(machine.config());
        made.add("a-good", "first");
        made.add("zz-good", "last");
        const fs::path bad = certs::storeRootOf(machine.config()) / "My" / "m-halfwritten";
        fs::create_directories(bad);
        c.lay(bad);

        std::vector<platform::Error> unreadable;
        const auto listed = certs::makeCertificateStore(machine.config())->certificates("My", unreadable);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].entry, "a-good");
        EXPECT_EQ(listed[1].entry, "zz-good");
        ASSERT_EQ(unreadable.size(), 1u);
        EXPECT_EQ(unreadable[0].number(), platform::kPathFileAccessError);
        const std::string& description = unreadable[0].description();
        EXPECT_NE(description.find("My\\m-halfwritten"), std::string::npos) << description;
        EXPECT_NE(description.find(c.reason), std::string::npos) << description;
        EXPECT_EQ(description.find(machine.dir().string()), std::string::npos) << description;
    }
}

// A machine without the stores, or without the store asked for, has no certificates; a store whose
// place holds something else than a folder is damaged, and an error.
TEST_F(CertificateStoreTest, AStoreThatIsNotThereHoldsNothingAndOneThatIsNoFolderIsAnError) {
    const fs::path root = certs::storeRootOf(machine_.config());
    std::vector<platform::Error> unreadable;
    EXPECT_TRUE(store()->certificates("My", unreadable).empty()) << "no folder of the stores";

    TestCertificates made(machine_.config());
    EXPECT_TRUE(store()->certificates("Trust", unreadable).empty()) << "no store of that name";
    EXPECT_TRUE(store()->certificates("My", unreadable).empty()) << "only the trusted roots";
    EXPECT_TRUE(unreadable.empty());
    made.add("good", "x");
    EXPECT_EQ(list().size(), 1u);

    std::ofstream(root / "Trust") << "a file";
    EXPECT_EQ(errorNumber([&] { store()->certificates("trust", unreadable); }),
              platform::kPathFileAccessError);

    fs::remove_all(root);
    std::ofstream(root) << "a file";
    EXPECT_EQ(errorNumber([&] { store()->certificates("My", unreadable); }), platform::kPathFileAccessError);
    EXPECT_TRUE(unreadable.empty());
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
    const auto listed = list();

    try {
        store()->exportPkcs12(listed, "pw", false);
        ADD_FAILURE() << "exported a key that may not be exported";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), certs::kPrivateKeyNotExportable);
        EXPECT_EQ(e.number(), -2138569983);
    }

    const auto info =
        testing_support::pkcs12Info(exportTo(store()->exportPkcs12(listed, "p@ss word", true)), "p@ss word");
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
        testing_support::pkcs12Info(exportTo(store()->exportPkcs12(listed, "right", true)), "wrong").opened);
}

TEST_F(CertificateStoreTest, ExportOfEveryCertificateWithItsKeyAndOfNone) {
    TestCertificates made(machine_.config());
    made.add("a", "first");
    made.add("b", "second");
    made.add("c", "third");
    // A certificate without its key goes in alone.
    fs::remove(certs::storeRootOf(machine_.config()) / "My" / "c" / "key.pem");
    auto listed = list();
    EXPECT_FALSE(listed[2].hasPrivateKey);

    auto info = testing_support::pkcs12Info(exportTo(store()->exportPkcs12(listed, "pw", false)), "pw");
    ASSERT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 3);
    EXPECT_EQ(info.keys, 2);

    // Every key locked: the file holds nothing, and still opens.
    made.add("a", "first", false);
    made.add("b", "second", false);
    fs::remove_all(certs::storeRootOf(machine_.config()) / "My" / "c");
    info = testing_support::pkcs12Info(exportTo(store()->exportPkcs12(list(), "pw", true)), "pw");
    EXPECT_TRUE(info.opened) << info.output;
    EXPECT_EQ(info.certificates, 0);
    EXPECT_EQ(info.keys, 0);
}

TEST_F(CertificateStoreTest, AKeyThatIsNotTheCertificatesOwnIsNotExported) {
    TestCertificates made(machine_.config());
    made.add("a", "first");
    const auto other = made.add("b", "second");
    std::ofstream(certs::storeRootOf(machine_.config()) / "My" / "a" / "key.pem") << other.keyPem;
    EXPECT_EQ(errorNumber([&] { store()->exportPkcs12(list(), "pw", false); }),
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

// A refused file is named with what to mend, in the description that log lines and boxes show: the
// standard text alone ("Permission denied") would suggest granting more access, the opposite mend.
TEST_F(CertificatePasswordTest, ARefusedFileIsNamedWithItsReason) {
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        ::mode_t mode;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", nullptr, 0600, "cannot be opened"},
        {"readable by others", "Sup3r secret\n", 0644, "readable by other users than its owner"},
        {"empty", "", 0600, "is empty"},
        {"empty first line", "\nSup3r secret\n", 0600, "is empty"},
    };
    const fs::path file = machine_.dir() / "secret" / "backup";
    fs::create_directories(file.parent_path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.content != nullptr) {
            std::ofstream(file) << c.content;
            ::chmod(file.c_str(), c.mode);
        }
        try {
            store()->backupPassword();
            ADD_FAILURE() << "the file was accepted";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.number(), platform::kPermissionDenied);
            EXPECT_NE(e.description().find(file.string()), std::string::npos) << e.description();
            EXPECT_NE(e.description().find(c.reason), std::string::npos) << e.description();
            EXPECT_EQ(e.description().find("Sup3r"), std::string::npos) << e.description();
        }
    }
}

// A key protected by a pass phrase is refused, naming why, and the pass phrase is never asked for:
// the export runs with a terminal of its own on which the test answers any question about a pass
// phrase with the right one, as a person at the console would.
TEST_F(CertificateStoreTest, AKeyProtectedByAPassPhraseIsRefusedWithoutAskingForIt) {
    TestCertificates made(machine_.config());
    made.add("a", "Kovra Connection Interop Certificate");
    const fs::path key = certs::storeRootOf(machine_.config()) / "My" / "a" / "key.pem";
    const std::string encrypt = "openssl pkey -in '" + key.string() +
                                "' -aes256 -passout pass:phrase42 -out '" + key.string() + ".new' && mv '" +
                                key.string() + ".new' '" + key.string() + "'";
    ASSERT_EQ(std::system(encrypt.c_str()), 0);
    const auto listed = list();
    ASSERT_EQ(listed.size(), 1u);

    const int console = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(console, 0);
    ASSERT_EQ(::grantpt(console), 0);
    ASSERT_EQ(::unlockpt(console), 0);
    const std::string terminal = ::ptsname(console);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The terminal becomes the export's controlling terminal; an export left waiting for a
        // person ends by the alarm instead of holding the test up.
        ::setsid();
        const int own = ::open(terminal.c_str(), O_RDWR);
        ::dup2(own, STDIN_FILENO);
        ::alarm(60);
        int outcome = 3;
        try {
            store()->exportPkcs12(listed, "pw", false);
            outcome = 0;
        } catch (const platform::Error& e) {
            const std::string& d = e.description();
            outcome = e.number() == platform::kPathFileAccessError &&
                              d.find("My\\a: key.pem") != std::string::npos &&
                              d.find("pass phrase") != std::string::npos
                          ? 1
                          : 2;
        } catch (...) {
        }
        ::_exit(outcome);
    }
    std::string shown;
    bool answered = false;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        pollfd ready{console, POLLIN, 0};
        char text[256];
        const ssize_t n = ::poll(&ready, 1, 100) > 0 ? ::read(console, text, sizeof text) : 0;
        if (n <= 0) {
            ::usleep(10000);
            continue;
        }
        shown.append(text, static_cast<std::size_t>(n));
        if (!answered && shown.find("pass phrase") != std::string::npos) {
            const std::string phrase = "phrase42\n";
            answered = ::write(console, phrase.data(), phrase.size()) == static_cast<ssize_t>(phrase.size());
        }
    }
    ::close(console);
    EXPECT_FALSE(answered) << "the export asked for a pass phrase on its terminal: " << shown;
    ASSERT_TRUE(WIFEXITED(status)) << "the export was ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 0) << "the key was read with the pass phrase given on the terminal";
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the key was refused without naming it and why";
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
