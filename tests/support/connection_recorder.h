#pragma once
// A host that must never be contacted: a plain TCP listener on a loopback address of its own
// (127.0.1.N, apart from the addresses the test domain controllers take) that accepts nothing by
// itself and notes, when asked, every connection made to it and the bytes sent on it. A client that
// connects finds its connection accepted by the kernel and its request unanswered, so whatever it
// sends before waiting for an answer -- an LDAP bind with a password, say -- is seen here.

#include <string>

namespace testing_support {

class ConnectionRecorder {
public:
    // Listens on `port` (0: a free one). Raises std::runtime_error when no address can be had.
    explicit ConnectionRecorder(int port = 0);
    ~ConnectionRecorder();
    ConnectionRecorder(const ConnectionRecorder&) = delete;
    ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

    const std::string& host() const { return host_; } // "127.0.1.N"
    int port() const { return port_; }
    // The connections made so far, and everything sent on them.
    int connections();
    const std::string& received();

private:
    void takePending();

    std::string host_;
    int port_ = 0;
    int listener_ = -1;
    int connections_ = 0;
    std::string received_;
};

} // namespace testing_support
