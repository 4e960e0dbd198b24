/*
 * Runs a private sshd as a child process and gives out the command line and repository name that
 * reach it. The constructor works in a fixed order: keys first, then a port, then the known_hosts
 * and sshd_config files that contain that port, then the fork, and last a wait until the server
 * sends its banner. Clients find the keys and known hosts in the same folder, so it must outlast
 * the object. SilentPort is the counterpart that listens without ever replying.
 */
#include "tests/support/sftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Full paths are needed: execv and execl do not search PATH, and sshd insists on being started by
// an absolute path.
constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
constexpr const char* kSsh = "/usr/bin/ssh";

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A bound loopback socket on a port the kernel chose; the port in `port`.
int boundSocket(int& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0) {
            ::close(s);
        }
        throw std::runtime_error("no free loopback port");
    }
    port = ntohs(address.sin_port);
    return s;
}

// The server says its banner first: a connection that reads one is a listening sshd.
bool answering(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // Bounds the wait for a banner, so that a listener that stays quiet cannot hang the start.
        timeval wait{2, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char banner[4] = {};
        ok = ::recv(s, banner, sizeof banner, 0) == 4 && std::string(banner, 4) == "SSH-";
    }
    ::close(s);
    return ok;
}

void run(const std::vector<std::string>& args) {
    // The pointers lead into `args`, which outlives the call. The array is built before the fork
    // so that the child has nothing to do but exec.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // The child exits with 127 when execv fails, so a program that is missing and one that reports
    // failure both end in this exception.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("failed: " + args[0]);
    }
}

std::string readAll(const fs::path& file) {
    // A file that cannot be opened gives an empty string, so the failure message in the
    // constructor works even if sshd wrote no log.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& file, const std::string& text, fs::perms perms) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the permissions change.
    std::ofstream(file, std::ios::trunc) << text;
    fs::permissions(file, perms);
}

} // namespace

bool SftpServer::available() {
    return ::access(kSshd, X_OK) == 0 && ::access(kSsh, X_OK) == 0 && ::access(kSshKeygen, X_OK) == 0;
}

SftpServer::SftpServer(const fs::path& folder) : folder_(folder) {
    const passwd* account = ::getpwuid(::geteuid());
    if (account == nullptr) {
        throw std::runtime_error("the running user has no account");
    }
    // getpwuid returns storage that a later call may overwrite, hence the copy.
    user_ = account->pw_name;
    fs::create_directories(folder_);
    // sshd refuses keys in folders that others may write to.
    fs::permissions(folder_, fs::perms::owner_all);
    const fs::path hostKey = folder_ / "host_key";
    const fs::path clientKey = folder_ / "client_key";
    // ssh-keygen writes the private key under this name and the public one beside it with ".pub".
    // It asks before overwriting, so the folder should hold no keys from an earlier run.
    run({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-f", hostKey.string()});
    run({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-f", clientKey.string()});
    write(folder_ / "authorized_keys", readAll(clientKey.string() + ".pub"),
          fs::perms::owner_read | fs::perms::owner_write);
    if (::geteuid() == 0) {
        // The privilege-separation folder the packaged service would create.
        fs::create_directories("/run/sshd");
        fs::permissions("/run/sshd", fs::perms::owner_all);
    }

    // The port must be known before the files below are written. The socket is released first
    // because sshd has to bind the same port itself.
    const int reserved = boundSocket(port_);
    ::close(reserved);
    write(folder_ / "known_hosts",
          "[127.0.0.1]:" + std::to_string(port_) + " " + readAll(hostKey.string() + ".pub"),
          fs::perms::owner_read | fs::perms::owner_write);
    std::ostringstream conf;
    // internal-sftp serves the files from within sshd, so no separate sftp-server program has to
    // be located.
    conf << "ListenAddress 127.0.0.1:" << port_ << "\n"
         << "HostKey " << hostKey.string() << "\n"
         << "PidFile none\n"
         << "AuthorizedKeysFile " << (folder_ / "authorized_keys").string() << "\n"
         << "AllowUsers " << user_ << "\n"
         << "PermitRootLogin prohibit-password\n"
         << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
         << "Subsystem sftp internal-sftp\n";
    write(folder_ / "sshd_config", conf.str(), fs::perms::owner_read | fs::perms::owner_write);

    const std::string config = (folder_ / "sshd_config").string();
    const std::string log = (folder_ / "sshd.log").string();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The death signal survives the exec and is tied to the thread that forked, so that thread
    // must outlive the server. "-D" keeps sshd in the foreground; otherwise it would detach and
    // pid_ would no longer name it.
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl(kSshd, kSshd, "-D", "-f", config.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // 200 tries 50 ms apart give about 10 seconds when connections are refused at once; a try that
    // waits for a banner adds up to 2 seconds.
    for (int i = 0; i < 200; ++i) {
        if (answering(port_)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The destructor does not run for a constructor that throws, so the child is stopped here.
    stop();
    throw std::runtime_error("sshd did not listen on port " + std::to_string(port_) + ":\n" + readAll(log));
}

SftpServer::~SftpServer() {
    stop();
}

void SftpServer::stop() {
    stopChild(pid_);
    pid_ = -1;
}

std::string SftpServer::sshCommand() const {
    // "-F /dev/null" shuts out ssh configuration files, and BatchMode makes ssh fail rather than
    // prompt. "-s sftp" asks for the subsystem named in sshd_config.
    return std::string(kSsh) + " -F /dev/null -i " + (folder_ / "client_key").string() + " -p " +
           std::to_string(port_) + " -o UserKnownHostsFile=" + (folder_ / "known_hosts").string() +
           " -o StrictHostKeyChecking=yes -o BatchMode=yes -o IdentitiesOnly=yes -o ConnectTimeout=10 " +
           user_ + "@127.0.0.1 -s sftp";
}

std::string SftpServer::resticRepository(const fs::path& path) const {
    return "sftp:" + user_ + "@127.0.0.1:" + path.string();
}

SilentPort::SilentPort() {
    socket_ = boundSocket(port_);
    // No accept ever follows: connections complete in the backlog, and a client then waits for
    // bytes that do not come.
    if (::listen(socket_, 16) != 0) {
        ::close(socket_);
        throw std::runtime_error("cannot listen on a loopback port");
    }
}

SilentPort::~SilentPort() {
    ::close(socket_);
}

} // namespace testing_support
