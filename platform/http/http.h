#pragma once
// Downloading a document over HTTP or HTTPS (WinINet's InternetOpenUrl and InternetReadFile as the
// programs use them). Every download is bounded: it ends within a time-out, reads at most a number
// of bytes, follows at most a number of redirects, and verifies the server's TLS certificate and
// host name against the system's trusted authorities. Only http and https addresses are fetched,
// redirects included.
//
// The POSIX realisation is libcurl; the proxy is the system's configured one (the usual
// http_proxy, https_proxy and no_proxy variables). Threads: one download at a time per Http.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace platform {

struct HttpLimits {
    // The whole download, connection included.
    std::chrono::milliseconds timeout{5000};
    // The most bytes of the body that are kept; a longer body is cut there, whether or not the
    // server announced its length.
    std::size_t maxBytes = 2 * 1024 * 1024;
    int maxRedirects = 5;
};

struct HttpDownload {
    // The bytes of the body that arrived (at most maxBytes), even when the download failed part way.
    std::string body;
    // Why the download ended early, nullopt when the whole body arrived: 5 for an address that is
    // not http or https, 53 for a host that cannot be found or a server that refuses the connection,
    // 57 for a time-out, a body longer than the bound, too many redirects, a failed TLS check or an
    // HTTP error status (400 and above, whose body is not kept). The context names the address and
    // the cause.
    std::optional<Error> failure;
};

class Http {
public:
    virtual ~Http() = default;
    // Downloads `address` with the agent name `agent`. Never raises: the failure is in the result.
    virtual HttpDownload download(std::string_view address, std::string_view agent) = 0;
};

std::unique_ptr<Http> makeCurlHttp(HttpLimits limits = {});

} // namespace platform
