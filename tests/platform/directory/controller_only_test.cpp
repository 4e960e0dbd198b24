// The account's credentials go to the domain controller only: a path or binding that names another
// server is refused before anything is sent to it. No controller is needed to show it: the one
// configured here does not answer, and the other servers are listeners that note every connection.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/directory/directory.h"
#include "tests/support/connection_recorder.h"
#include "tests/support/temp_machine.h"

namespace {

using namespace platform::directory;
using testing_support::ConnectionRecorder;
using testing_support::TempDir;

constexpr const char* kSecret = "Secret-for-the-controller-only-7";

class DirectoryControllerOnly : public ::testing::Test {
protected:
    DirectoryControllerOnly() {
        testing_support::writeHostFile(secretDir_ / "secret", std::string(kSecret) + "\n");
        ::chmod((secretDir_ / "secret").c_str(), 0600);
    }

    // A directory whose controller is configured as 127.0.0.1:9, where nothing listens.
    std::unique_ptr<Directory> directory() const {
        DirectorySettings settings;
        settings.serverHost = "127.0.0.1";
        settings.serverPort = 9;
        settings.dnsDomain = "corp.example";
        settings.account = "vornsvc";
        settings.secretFile = secretDir_ / "secret";
        settings.timeoutSeconds = 2;
        return makeDirectory(settings);
    }

    TempDir secretDir_;
};

TEST_F(DirectoryControllerOnly, PathsNamingAnotherServerAreRefusedUnsent) {
    ConnectionRecorder other;
    const std::string otherServer = other.host() + ":" + std::to_string(other.port());
    struct Case {
        std::string path;
        HRESULT expected;
    };
    const Case cases[] = {
        {"LDAP://" + otherServer + "/CN=x,DC=corp,DC=example", E_WRONG_TARGET_NAME},
        {"LDAP://" + otherServer + "/<GUID=0123456789abcdef0123456789abcdef>", E_WRONG_TARGET_NAME},
        {"LDAP://" + otherServer + "/rootDSE", E_WRONG_TARGET_NAME},
        // The controller's own address with another port is another server too.
        {"LDAP://127.0.0.1:" + std::to_string(other.port()) + "/CN=x,DC=corp,DC=example",
         E_WRONG_TARGET_NAME},
        // The controller itself, with its port or none: tried, and found not answering.
        {"LDAP://127.0.0.1:9/CN=x,DC=corp,DC=example", E_DS_SERVER_DOWN},
        {"LDAP://127.0.0.1/CN=x,DC=corp,DC=example", E_DS_SERVER_DOWN},
    };
    for (const Case& c : cases) {
        auto dir = directory();
        AdsObjectPtr object;
        EXPECT_EQ(dir->getObject(c.path, object), c.expected) << c.path;
        EXPECT_EQ(object, nullptr) << c.path;
    }
    EXPECT_EQ(other.connections(), 0) << "sent: " << other.received();
}

TEST_F(DirectoryControllerOnly, ServersWithoutAPortAndBindingsByNameAreRefusedUnsent) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "listening on port 389 needs root";
    }
    ConnectionRecorder other(389);
    auto dir = directory();
    AdsObjectPtr object;
    EXPECT_EQ(dir->getObject("LDAP://" + other.host() + "/CN=x,DC=corp,DC=example", object),
              E_WRONG_TARGET_NAME);
    for (const std::string& name : {other.host(), "\\\\" + other.host()}) {
        std::unique_ptr<DsBinding> binding;
        EXPECT_EQ(dir->dsBind(name, "", binding), ERROR_WRONG_TARGET_NAME) << name;
        EXPECT_EQ(binding, nullptr);
    }
    EXPECT_EQ(other.connections(), 0) << "sent: " << other.received();
}

} // namespace
