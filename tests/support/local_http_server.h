#pragma once
// A small HTTP server for the tests, on 127.0.0.1 and a free port, answering every request in one
// of a few ways: a document, silence (the request is read and never answered), a body without end,
// or a redirect. It serves on a thread of its own until it is destroyed; every wait in it is bounded
// so that destroying it never hangs.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LocalHttpServer {
public:
    enum class Mode {
        Document, // status and body as set
        Silent,   // reads the request, never answers
        Endless,  // a 200 answer whose body never ends
        Redirect, // 302 to the location set
    };

    explicit LocalHttpServer(Mode mode = Mode::Document);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void setDocument(std::string body, int status = 200);
    void setRedirect(std::string location);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string address() const;
    // The request lines and headers received, one entry per request.
    std::vector<std::string> requests();

private:
    void serve();
    void answer(int client);

    Mode mode_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string body_;
    int status_ = 200;
    std::string location_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int unusedLoopbackPort();

} // namespace testing_support
