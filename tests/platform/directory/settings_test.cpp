/*
 * Checks how the [directory] section of a machine's ini text becomes DirectorySettings, and how
 * the object from makeDirectory answers when those settings are unusable, absent or name a port
 * that refuses. A bad value is recorded as text in the settings' error, and later calls turn it
 * into their own status codes. The last tests cover readSecret and the file modes it accepts, then
 * join both halves by binding with a secret file that others can read. No test needs a running
 * directory server.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/directory/directory.h"
#include "platform/directory/settings.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace platform::directory;
using testing_support::TempDir;
using testing_support::TempMachine;

TEST(DirectorySettingsLoad, ReadsTheDirectorySection) {
    // The port, start_tls and local_administrator differ from what an empty machine yields (389,
    // false, unset), so a key that load ignored would fail here.
    TempMachine m("[directory]\nserver = dc1.example.test:3389\ndns_domain = example.test\n"
                  "netbios_domain = EXAMPLE\naccount = vornsvc\nsecret_file = vorn.secret\n"
                  "start_tls = yes\ntimeout = 4\nlocal_administrator = no\n");
    DirectorySettings s = DirectorySettings::load(m.config());
    EXPECT_EQ(s.error, "");
    // The server value is split at the colon: dc1.example.test:3389 gives this host and port 3389.
    EXPECT_EQ(s.serverHost, "dc1.example.test");
    EXPECT_EQ(s.serverPort, 3389);
    EXPECT_EQ(s.dnsDomain, "example.test");
    EXPECT_EQ(s.netbiosDomain, "EXAMPLE");
    EXPECT_EQ(s.account, "vornsvc");
    EXPECT_EQ(s.secretFile, m.dir() / "vorn.secret") << "relative to the machine directory";
    EXPECT_TRUE(s.startTls);
    EXPECT_EQ(s.timeoutSeconds, 4);
    // An explicit "no" must stay distinct from an absent key, which leaves the optional empty.
    EXPECT_EQ(s.localAdministrator, std::optional<bool>(false));
}

TEST(DirectorySettingsLoad, DefaultsForAnEmptyMachine) {
    TempMachine m;
    DirectorySettings s = DirectorySettings::load(m.config());
    EXPECT_EQ(s.error, "");
    // A missing server is not a load error; it shows only when a call needs a controller.
    EXPECT_EQ(s.serverHost, "");
    EXPECT_EQ(s.serverPort, 389);
    EXPECT_FALSE(s.startTls);
    EXPECT_FALSE(s.localAdministrator.has_value()) << "auto: decided by the effective user";
}

TEST(DirectorySettingsLoad, RecordsUnusableSettings) {
    // Each row has one unusable setting or half of a pair, and the key its error must name. Port
    // 99999 is above 65535, the highest TCP port; an account without a secret_file names the
    // missing key, and the reverse.
    struct {
        const char* ini;
        const char* mentions;
    } cases[] = {
        {"[directory]\nserver = dc1:99999\n", "server"},
        {"[directory]\nserver = dc1:abc\n", "server"},
        {"[directory]\ntimeout = soon\n", "timeout"},
        {"[directory]\nstart_tls = perhaps\n", "start_tls"},
        {"[directory]\nlocal_administrator = sometimes\n", "local_administrator"},
        {"[directory]\naccount = vornsvc\n", "secret_file"},
        {"[directory]\nsecret_file = x\n", "account"},
        {"[directory]\nsasl = GSSAPI\naccount = a\nsecret_file = x\n", "sasl"},
    };
    for (const auto& c : cases) {
        TempMachine m(c.ini);
        DirectorySettings s = DirectorySettings::load(m.config());
        // An empty error also gives npos, so a bad value accepted in silence fails here too.
        EXPECT_NE(s.error.find(c.mentions), std::string::npos) << c.ini << " -> " << s.error;
    }
}

TEST(DirectorySettingsLoad, UnusableSettingsFailEveryOperation) {
    TempMachine m("[directory]\nserver = dc1:abc\n");
    // Construction still succeeds with bad settings; the failure surfaces at each call.
    auto directory = makeDirectory(m.config());
    AdsObjectPtr object;
    EXPECT_EQ(directory->getObject("LDAP://rootDSE", object), E_BAD_CONFIGURATION);
    EXPECT_EQ(object, nullptr);
    DomainControllerInfo info;
    EXPECT_EQ(directory->dsGetDcName(info), ERROR_BAD_CONFIGURATION);
    std::unique_ptr<DsBinding> binding;
    EXPECT_EQ(directory->dsBind("", "", binding), ERROR_BAD_CONFIGURATION);
    EXPECT_NE(directory->configurationError().find("server"), std::string::npos);
}

TEST(DirectorySettingsLoad, NoControllerIsNoSuchDomain) {
    // Nothing configured and no DNS domain to look up: no controller, and a bind finds no server.
    TempMachine m;
    auto directory = makeDirectory(m.config());
    DomainControllerInfo info;
    // A marker value: a failed lookup must leave the caller's structure as it was.
    info.domainName = "untouched";
    EXPECT_EQ(directory->dsGetDcName(info), ERROR_NO_SUCH_DOMAIN);
    EXPECT_EQ(info.domainName, "untouched");
    AdsObjectPtr object;
    EXPECT_EQ(directory->getObject("LDAP://rootDSE", object), E_DS_SERVER_DOWN);
}

TEST(DirectorySettingsLoad, AControllerThatDoesNotAnswer) {
    // Port 1 on loopback refuses at once.
    TempMachine m("[directory]\nserver = 127.0.0.1:1\ntimeout = 2\n");
    auto directory = makeDirectory(m.config());
    DomainControllerInfo info;
    // A configured controller that refuses gives the same code as none at all, while the calls
    // below report the server as down.
    EXPECT_EQ(directory->dsGetDcName(info), ERROR_NO_SUCH_DOMAIN);
    AdsObjectPtr object;
    EXPECT_EQ(directory->getObject("LDAP://CN=x,DC=y", object), E_DS_SERVER_DOWN);
    std::unique_ptr<DsBinding> binding;
    EXPECT_EQ(directory->dsBind("", "", binding), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(binding, nullptr);
    platform::security::SecurityDescriptor sd;
    EXPECT_EQ(directory->getNamedSecurityInfo("CN=x,DC=y", 7, sd), ERROR_DS_SERVER_DOWN);
    // An empty object name is refused as a bad argument even though the server is down, so that
    // answer takes precedence.
    EXPECT_EQ(directory->getNamedSecurityInfo("", 7, sd), platform::security::ERROR_INVALID_PARAMETER);
    platform::security::Token token;
    EXPECT_EQ(directory->runningAccountToken(token), E_DS_SERVER_DOWN);
}

class SecretFile : public ::testing::Test {
protected:
    void write(mode_t mode, const std::string& content) {
        testing_support::writeHostFile(file_, content);
        // Set explicitly because the umask can clear bits from the mode a new file gets.
        ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
    }
    // Must stay above file_: members are initialised in declaration order, and file_ is built from
    // dir_.
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "vorn.secret";
};

TEST_F(SecretFile, ReadsTheFirstLineOfAnOwnerOnlyFile) {
    // With a newline, without one, and with CRLF plus a second line: all three must yield the same
    // secret, without the carriage return.
    for (const char* content : {"S3cret-pass\n", "S3cret-pass", "S3cret-pass\r\nsecond line\n"}) {
        write(0600, content);
        std::string secret, error;
        ASSERT_TRUE(readSecret(file_, secret, error)) << error;
        EXPECT_EQ(secret, "S3cret-pass");
    }
    // Owner write permission is not required.
    write(0400, "S3cret-pass\n");
    std::string secret, error;
    EXPECT_TRUE(readSecret(file_, secret, error)) << error;
}

TEST_F(SecretFile, RefusesAFileOthersCanRead) {
    // Each mode lets someone besides the owner read: 0640 and 0660 the group, 0604 others, 0644
    // both.
    for (mode_t mode : {0640, 0604, 0644, 0660}) {
        write(mode, "S3cret-pass\n");
        std::string secret = "untouched", error;
        EXPECT_FALSE(readSecret(file_, secret, error)) << std::oct << mode;
        EXPECT_EQ(secret, "untouched");
        EXPECT_NE(error.find(file_.string()), std::string::npos) << error;
        EXPECT_NE(error.find("owner"), std::string::npos) << error;
        EXPECT_EQ(error.find("S3cret-pass"), std::string::npos) << "the secret never appears in an error";
    }
}

TEST_F(SecretFile, RefusesMissingFilesAndFolders) {
    std::string secret, error;
    EXPECT_FALSE(readSecret(dir_ / "missing", secret, error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    EXPECT_FALSE(readSecret(dir_.path(), secret, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}

TEST_F(SecretFile, AReadableSecretFileRefusesTheBindWithAClearError) {
    // The secret is read before anything goes to the server, so the refusal needs no controller.
    write(0644, "S3cret-pass\n");
    TempMachine m("[directory]\nserver = 127.0.0.1:1\naccount = vornsvc\nsecret_file = " + file_.string() +
                  "\ntimeout = 2\n");
    auto directory = makeDirectory(m.config());
    AdsObjectPtr object;
    // Port 1 would give E_DS_SERVER_DOWN if the server were contacted first, so this code proves
    // the order.
    EXPECT_EQ(directory->getObject("LDAP://rootDSE", object), E_BAD_CONFIGURATION);
    EXPECT_NE(directory->configurationError().find(file_.string()), std::string::npos)
        << directory->configurationError();
    EXPECT_EQ(directory->configurationError().find("S3cret-pass"), std::string::npos);
    std::unique_ptr<DsBinding> binding;
    EXPECT_EQ(directory->dsBind("", "", binding), ERROR_BAD_CONFIGURATION);
}

} // namespace
