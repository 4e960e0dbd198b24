#pragma once
// An OpenSSH server for tests, serving SFTP on a free loopback port: its own configuration, host key
// and client key in a test folder, the client key its only authorized key, logins by the running
// user (as root: root, by key only). The server ends with the object, and with the test program
// should that die first. sshCommand() is the client command line that reaches it without asking
// anything (restic's sftp.command).

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

class SftpServer {
public:
    // Whether the server can be started here (openssh-server and the client installed).
    static bool available();

    // Starts the server; throws std::runtime_error with its output when it does not listen in time.
    explicit SftpServer(const std::filesystem::path& folder);
    ~SftpServer();
    SftpServer(const SftpServer&) = delete;
    SftpServer& operator=(const SftpServer&) = delete;

    int port() const { return port_; }
    const std::string& user() const { return user_; }
    // "ssh ... user@127.0.0.1 -s sftp" with the test's key and known hosts, no configuration of
    // the user's; no blank inside an argument.
    std::string sshCommand() const;
    // A restic repository on the server at an absolute path.
    std::string resticRepository(const std::filesystem::path& path) const;

private:
    void stop();

    std::filesystem::path folder_;
    std::string user_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A TCP port on the loopback address that accepts connections (the kernel completes them) but never
// says a word: a server that is not answering. Closed with the object.
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

} // namespace testing_support
