/*
 * Runs a private Dovecot IMAP server out of one folder. The constructor writes the accounts and
 * the configuration there, starts the server and returns only once its port accepts connections,
 * so connectAs and append can be used at once. Both enter any listed mailbox through one master
 * login. The destructor ends the server; the folder stays.
 */
#include "tests/support/dovecot_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads. The socket
// is closed again so that Dovecot can take the port.
int freeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        throw std::runtime_error("no free loopback port");
    }
    ::close(s);
    return ntohs(address.sin_port);
}

// Tells only that a TCP connection is accepted; no IMAP is spoken and the connection is dropped at
// once.
bool listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

} // namespace

bool DovecotServer::available() {
    return ::access(kDovecot, X_OK) == 0;
}

DovecotServer::DovecotServer(const fs::path& folder, const std::vector<std::string>& mailboxes)
    : folder_(folder), port_(freeLoopbackPort()) {
    // The mail files' owner: never root (Dovecot refuses it).
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    // Only root needs another owner; any other user runs the server and owns the mail under its
    // own ids.
    if (uid == 0) {
        const passwd* account = ::getpwnam("dovecot");
        if (account == nullptr) {
            throw std::runtime_error("no unprivileged account \"dovecot\" for the mail files");
        }
        uid = account->pw_uid;
        gid = account->pw_gid;
    }
    fs::create_directories(folder_ / "mail");
    // Dovecot's own processes run unprivileged: they must reach the folder (the test's temporary
    // folder above it included) and read its files.
    for (const fs::path& dir : {folder_.parent_path(), folder_}) {
        // Only the right to pass through is added, not the right to list the folder.
        fs::permissions(dir, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    }
    // A failure counts only for root: any other user has just made the folder and owns it already.
    if (::chown((folder_ / "mail").c_str(), uid, gid) != 0 && ::getuid() == 0) {
        throw std::runtime_error("cannot hand the mail folder to the mail user");
    }
    std::string users;
    for (const std::string& mailbox : mailboxes) {
        // These passwords are not used by connectAs. The entries are needed all the same: after
        // the master login succeeds, "result_success = continue" makes Dovecot look the mailbox up
        // in this file.
        users += mailbox + ":{PLAIN}not-used-" + mailbox + "\n";
    }
    write(folder_ / "users", users);
    write(folder_ / "masters", std::string(kMaster) + ":{PLAIN}" + kMasterSecret + "\n");
    const std::string f = folder_.string();
    // Everything the server writes goes below the folder, and it listens on loopback only. The low
    // first_valid_uid admits a system account as mail owner, port 0 turns the imaps listener off,
    // and the open mode of stats-writer lets processes of the mail user reach it.
    std::ostringstream conf;
    conf << "base_dir = " << f << "/run\nstate_dir = " << f << "/state\nlog_path = " << f
         << "/dovecot.log\nprotocols = imap\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\nauth_master_user_separator = *\nauth_failure_delay = 0\n"
         << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
         << "mail_location = maildir:" << f << "/mail/%u\nfirst_valid_uid = 1\n"
         << "namespace inbox {\n  inbox = yes\n  separator = /\n}\n"
         << "passdb {\n  driver = passwd-file\n  args = " << f << "/masters\n  master = yes\n"
         << "  result_success = continue\n}\n"
         << "passdb {\n  driver = passwd-file\n  args = " << f << "/users\n}\n"
         << "userdb {\n  driver = static\n  args = uid=" << uid << " gid=" << gid << " home=" << f
         << "/mail/%u\n}\n"
         << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << port_
         << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
         << "service stats {\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n";
    write(folder_ / "dovecot.conf", conf.str());

    // Made before the fork, so the child has nothing left to do but call prctl and exec.
    const std::string config = (folder_ / "dovecot.conf").string();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The death signal ends the server if the test dies without running the destructor. With -F
    // Dovecot stays in the foreground, so pid_ remains the server's own number. _exit leaves
    // without running the exit handlers copied from the test.
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execl(kDovecot, kDovecot, "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Up to 200 tries 50 ms apart, about 10 seconds. A failed exec is noticed here too, as a port
    // that never answers.
    for (int i = 0; i < 200; ++i) {
        if (listening(port_)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(folder_ / "dovecot.log");
    std::stringstream text;
    text << log.rdbuf();
    // Needed before the throw: no destructor runs for an object whose constructor fails, so the
    // child would be left behind.
    stop();
    throw std::runtime_error("dovecot did not listen on port " + std::to_string(port_) + ":\n" + text.str());
}

DovecotServer::~DovecotServer() {
    stop();
}

void DovecotServer::stop() {
    stopChild(pid_);
    // stopChild ignores -1, so a second stop() does nothing and cannot signal a process that has
    // since been given the old number.
    pid_ = -1;
}

std::shared_ptr<vmime::net::store> DovecotServer::connectAs(const std::string& mailbox) const {
    std::shared_ptr<vmime::net::session> session = vmime::net::session::create();
    // The mailbox comes first, then the "*" set as separator in the configuration, then the master
    // user, whose password is the one checked.
    session->getProperties()["store.imap.auth.username"] = mailbox + "*" + kMaster;
    session->getProperties()["store.imap.auth.password"] = std::string(kMasterSecret);
    session->getProperties()["store.imap.connection.tls"] = false;
    // Without SASL the client logs in with the plain IMAP LOGIN command.
    session->getProperties()["store.imap.options.sasl"] = false;
    std::shared_ptr<vmime::net::store> store = session->getStore(vmime::utility::url("imap://" + address()));
    // The store is handed out connected; ending the connection is left to the caller, as append
    // does.
    store->connect();
    return store;
}

void DovecotServer::append(const std::string& mailbox, const std::string& folder,
                           const std::vector<std::string>& messages) const {
    namespace net = vmime::net;
    std::shared_ptr<net::store> store = connectAs(mailbox);
    net::folder::path path;
    // Splits the path at its slashes. For "A/B" the first round takes "A" and moves to 2; the
    // second finds no slash, so the end (3) stands in for it, takes "B" and moves to 4, past the
    // end. An empty path gives one empty component.
    for (std::size_t at = 0; at <= folder.size();) {
        const std::size_t slash = std::min(folder.find('/', at), folder.size());
        path /= net::folder::path::component(folder.substr(at, slash - at), vmime::charsets::UTF_8);
        at = slash + 1;
    }
    std::shared_ptr<net::folder> target = store->getFolder(path);
    // Created on first use, so later calls add to the same folder.
    if (!target->exists()) {
        net::folderAttributes attributes;
        attributes.setType(net::folderAttributes::TYPE_CONTAINS_MESSAGES);
        target->create(attributes);
    }
    target->open(net::folder::MODE_READ_WRITE);
    for (const std::string& message : messages) {
        vmime::utility::inputStreamStringAdapter in(message);
        target->addMessage(in, message.size());
    }
    // false: closing does not expunge messages marked as deleted.
    target->close(false);
    store->disconnect();
}

} // namespace testing_support
