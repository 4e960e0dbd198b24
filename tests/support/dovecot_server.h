#pragma once
// A Dovecot IMAP server for tests: its own configuration in a test folder, plain IMAP on a free
// loopback port, mailboxes as Maildir below the folder, one user per listed mailbox and the master
// user "backupadmin" that may log in to each as "<mailbox>*backupadmin". Mail files belong to an
// unprivileged user (the "dovecot" account when the tests run as root). The server ends with the
// object, and with the test program should that die first.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vmime/vmime.hpp>

namespace testing_support {

class DovecotServer {
public:
    static constexpr const char* kMaster = "backupadmin";
    static constexpr const char* kMasterSecret = "test-master-secret";

    // Whether the server can be started here (dovecot installed).
    static bool available();

    // Starts the server; throws std::runtime_error with its log when it does not listen in time.
    DovecotServer(const std::filesystem::path& folder, const std::vector<std::string>& mailboxes);
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The server's store as VMime reaches it, connected as the master user for `mailbox` (plain
    // IMAP, no SASL), to fill and read mailboxes the way a mail client would.
    std::shared_ptr<vmime::net::store> connectAs(const std::string& mailbox) const;

    // Appends messages to a folder of a mailbox over IMAP ("INBOX" or any other, made when missing;
    // "INBOX/Projects" a sub-folder of the Inbox), as a mail client delivers them. IMAP hands
    // messages on with CRLF line ends: give them so to have them back byte for byte.
    void append(const std::string& mailbox, const std::string& folder,
                const std::vector<std::string>& messages) const;

private:
    void stop();

    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace testing_support
