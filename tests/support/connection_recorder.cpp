/*
 * Keeps a listening socket on which the kernel completes connections by itself. Nothing is
 * accepted until a test asks for a count or the bytes; then takePending empties the queue and adds
 * to running totals, so each question covers everything since construction.
 */
#include "tests/support/connection_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

ConnectionRecorder::ConnectionRecorder(int port) {
    // Test programs that run at once each find an address of their own.
    const int start = static_cast<int>(getpid() % 250);
    for (int i = 0; i < 250 && listener_ < 0; ++i) {
        std::string candidate = "127.0.1." + std::to_string(2 + (start + i) % 250);
        // Non-blocking, so that accept4 in takePending fails on an empty queue instead of waiting.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, candidate.c_str(), &addr.sin_addr);
        socklen_t length = sizeof addr;
        // getsockname overwrites `addr` with the bound address, which turns a requested port 0
        // into the real one.
        if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(s, 16) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            listener_ = s;
            host_ = candidate;
            port_ = ntohs(addr.sin_port);
        } else if (s >= 0) {
            close(s);
        }
    }
    if (listener_ < 0) {
        throw std::runtime_error("no loopback address to listen on port " + std::to_string(port));
    }
}

ConnectionRecorder::~ConnectionRecorder() {
    close(listener_);
}

void ConnectionRecorder::takePending() {
    for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        ++connections_;
        // What the client sent before it gave up waiting; a short wait for data still under way.
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts up to 100 ms; a client that has closed ends the loop sooner, with a read
        // of 0.
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    }
}

int ConnectionRecorder::connections() {
    takePending();
    return connections_;
}

const std::string& ConnectionRecorder::received() {
    takePending();
    return received_;
}

} // namespace testing_support
