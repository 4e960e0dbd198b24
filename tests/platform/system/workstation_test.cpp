// Workstation facts from machine.ini and the remote-session metric.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system/system.h"
#include "tests/support/temp_machine.h"

namespace {

using testing_support::TempMachine;

// Removes the SSH variables for a test and puts them back afterwards.
class WithoutSsh {
public:
    WithoutSsh() {
        for (std::size_t i = 0; i < 3; ++i) {
            if (const char* v = std::getenv(kNames[i])) {
                // The value is copied into a string, because the pointer getenv returns may no
                // longer be good once the environment changes.
                saved_[i] = v;
            }
            ::unsetenv(kNames[i]);
        }
    }
    ~WithoutSsh() {
        // A variable that was not set before is removed again, so values a test has set in the
        // meantime do not outlive it.
        for (std::size_t i = 0; i < 3; ++i) {
            if (saved_[i]) {
                ::setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kNames[i]);
            }
        }
    }
    static constexpr const char* kNames[3] = {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"};

private:
    // Entries match kNames by index. An empty optional means the variable was not set, which is
    // kept apart from one set to empty text.
    std::optional<std::string> saved_[3];
};

TEST(Workstation, NamesComeFromTheMachine) {
    TempMachine machine("[system]\ncomputer_name = KOVRA01\ndomain = TARNWICK\nuser_name = backupadmin\n");
    auto info = platform::makeWorkstation(machine.config())->info();
    EXPECT_EQ(info.platformId, 500u);
    EXPECT_EQ(info.computerName, "KOVRA01");
    EXPECT_EQ(info.langroup, "TARNWICK");
    EXPECT_EQ(info.userName, "backupadmin");
    // The text above names no logon domain or server: they fall back to the domain and the
    // computer name.
    EXPECT_EQ(info.logonDomain, "TARNWICK");
    EXPECT_EQ(info.logonServer, "KOVRA01");
    EXPECT_EQ(info.verMajor, 5u);
    EXPECT_EQ(info.verMinor, 2u);
}

TEST(Workstation, DefaultsAndLogonOverrides) {
    TempMachine plain;
    auto config = plain.config();
    auto info = platform::makeWorkstation(config)->info();
    EXPECT_EQ(info.langroup, "WORKGROUP");
    // Without settings the names may depend on the host, so they are compared with the
    // configuration and not with fixed text.
    EXPECT_EQ(info.computerName, config.computerName);
    EXPECT_FALSE(info.computerName.empty());
    EXPECT_EQ(info.userName, config.userName);

    TempMachine domain("[system]\ndomain = TARNWICK\nlogon_domain = CORP\nlogon_server = DC01\n");
    info = platform::makeWorkstation(domain.config())->info();
    // The logon settings replace only the fallbacks: langroup still follows domain.
    EXPECT_EQ(info.langroup, "TARNWICK");
    EXPECT_EQ(info.logonDomain, "CORP");
    EXPECT_EQ(info.logonServer, "DC01");
}

TEST(Workstation, RemoteSessionFromTheMachineOrSsh) {
    // This has to come first: when the tests themselves run in an SSH session, the local machine
    // would otherwise count as remote.
    WithoutSsh clean;
    TempMachine local;
    TempMachine remote("[system]\nremote_session = yes\n");
    auto localStation = platform::makeWorkstation(local.config());
    EXPECT_FALSE(localStation->remoteSession());
    EXPECT_TRUE(platform::makeWorkstation(remote.config())->remoteSession());
    for (const char* name : WithoutSsh::kNames) {
        ::setenv(name, "127.0.0.1 50000 127.0.0.1 22", 1);
        // The station was made before the variable was set, so the environment is looked at on
        // each call. One of the three variables is enough.
        EXPECT_TRUE(localStation->remoteSession()) << name;
        ::setenv(name, "", 1); // set but empty does not count
        EXPECT_FALSE(localStation->remoteSession()) << name;
        ::unsetenv(name);
    }
}

} // namespace
