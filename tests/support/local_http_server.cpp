/*
 * Answers HTTP over raw sockets, one connection at a time. The constructor binds and listens
 * before it starts the thread, so a client can connect as soon as the object exists. The thread
 * runs serve(), which accepts a connection, lets answer() read the request and reply according to
 * the mode, and then closes it. The test and the serving thread share the document, the redirect
 * target and the recorded requests under mutex_, while the atomic stop_ tells the loops to end.
 */
#include "tests/support/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so test runs side by side do not collide;
    // getsockname below reads back the choice.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits up to `ms` for `fd` to become readable (or writable); false on time-out or when stopping.
bool ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    // A hang-up or error counts as ready even when not asked for, and the recv or send that
    // follows then reports it. An interrupted poll returns -1 and reads as a time-out.
    return ::poll(&p, 1, ms) > 0;
}

// Sends everything unless the peer has gone or the server stops (sends time out now and then so
// that the stop is seen).
bool sendAll(int fd, const std::string& bytes, const std::atomic<bool>& stop) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop) {
            return false;
        }
        // Without MSG_NOSIGNAL, sending to a client that has closed would raise SIGPIPE, which by
        // default ends the whole test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // EAGAIN is how the send time-out set in serve() shows up here; going round again looks at
        // `stop`.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // send may take only part: if 10000 of 16384 bytes go out, the next round sends the
        // remaining 6384.
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

LocalHttpServer::LocalHttpServer(Mode mode) : mode_(mode) {
    listener_ = listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
    // The order matters: the thread polls listener_ until it has been joined, so the socket is
    // closed only after that.
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

void LocalHttpServer::setDocument(std::string body, int status) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
}

void LocalHttpServer::setRedirect(std::string location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

std::string LocalHttpServer::address() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LocalHttpServer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpServer::serve() {
    while (!stop_) {
        if (!ready(listener_, POLLIN, 50)) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        timeval sendTimeout{0, 100000};
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        // A silent or endless answer keeps the thread here until its client leaves or the server
        // stops; further clients wait in the listen backlog meanwhile.
        answer(client);
        ::close(client);
    }
}

void LocalHttpServer::answer(int client) {
    // The request, up to the blank line that ends its headers (bounded in time and size).
    std::string request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The whole text is searched each time, so a blank line split between two reads is still
    // found.
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
           std::chrono::steady_clock::now() < deadline) {
        if (!ready(client, POLLIN, 50)) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        // A client that closes before its headers are complete leaves no entry in requests_.
        if (n <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string body;
    int status = 200;
    std::string location;
    {
        // Copies are taken so that sending runs without the lock; a slow client would otherwise
        // block setDocument() and requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        body = body_;
        status = status_;
        location = location_;
    }
    switch (mode_) {
    case Mode::Document:
        sendAll(client,
                "HTTP/1.1 " + std::to_string(status) +
                    " Answer\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body,
                stop_);
        return;
    case Mode::Redirect:
        sendAll(client,
                "HTTP/1.1 302 Found\r\nLocation: " + location +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                stop_);
        return;
    case Mode::Silent:
        // The client gives up first; the connection is held until then or until the end.
        while (!stop_) {
            char buffer[256];
            if (ready(client, POLLIN, 50) && ::recv(client, buffer, sizeof buffer, 0) <= 0) {
                return;
            }
        }
        return;
    case Mode::Endless: {
        // With no Content-Length, the body lasts until the connection closes, so the client cannot
        // tell how much is still to come.
        if (!sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n",
                     stop_)) {
            return;
        }
        const std::string chunk(16384, 'x');
        while (!stop_) {
            if (ready(client, POLLOUT, 50) && !sendAll(client, chunk, stop_)) {
                return; // the client stopped reading and closed
            }
        }
        return;
    }
    }
}

int unusedLoopbackPort() {
    int port = 0;
    const int fd = listenOnLoopback(port);
    ::close(fd);
    return port;
}

} // namespace testing_support
