// Downloads over libcurl: one easy handle per download, with the limits set on it (time-out,
// redirects, protocols, certificate checks) and a write callback that stops at the byte bound.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/http/http.h"

namespace platform {

namespace {

// curl_global_init is not thread-safe: once per process, before the first handle.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by download and the write callback for one transfer. The body pointer leads to the
// result's own string, so the bytes that arrived stay in the result when the transfer fails later.
struct Sink {
    std::string* body;
    std::size_t maxBytes;
    bool overflowed = false;
};

// libcurl calls this with each piece of the body. Returning the full byte count accepts the piece;
// the smaller count returned on overflow makes libcurl abort.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // The body never grows past maxBytes, so this subtraction cannot wrap. With a bound of 10 and
    // 8 bytes held, room is 2: a piece of 5 adds its first 2 bytes and ends the transfer, while a
    // piece of 2 fits exactly and is no overflow.
    const std::size_t room = sink->maxBytes - sink->body->size();
    if (bytes > room) {
        sink->body->append(data, room);
        sink->overflowed = true;
        return 0; // ends the transfer (CURLE_WRITE_ERROR)
    }
    sink->body->append(data, bytes);
    return bytes;
}

Error failure(long number, std::string_view address, const std::string& cause) {
    return Error(number).withContext(std::string(address) + ": " + cause);
}

class CurlHttp : public Http {
public:
    // Initialising here means that libcurl's global set-up has been run before any download asks
    // for a handle.
    explicit CurlHttp(HttpLimits limits) : limits_(limits) { initialiseCurl(); }

    HttpDownload download(std::string_view address, std::string_view agent) override {
        HttpDownload result;
        if (!isHttpAddress(address)) {
            result.failure = failure(kInvalidProcedureCall, address, "not an http or https address");
            return result;
        }
        // The handle belongs to this one download, and the deleter releases it on every return
        // path below.
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
        if (!curl) {
            result.failure = failure(kDeviceIOError, address, "libcurl could not start a download");
            return result;
        }
        // A string_view need not end in a null character, which libcurl's string options rely on,
        // so both texts are copied first.
        const std::string url(address);
        const std::string userAgent(agent);
        Sink sink{&result.body, limits_.maxBytes};
        char message[CURL_ERROR_SIZE] = {};
        CURL* h = curl.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // The first address was checked above, but a redirect's target is chosen by the server, so
        // libcurl has to hold it to the same two schemes.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(limits_.maxRedirects));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 makes libcurl require that the certificate names the host being contacted,
        // besides the check of its chain above.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.timeout.count()));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.timeout.count()));
        // Keeps libcurl from using signals for its time-outs, which would affect the whole process
        // when other threads are running.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // No CURLOPT_MAXFILESIZE: it refuses a body whose announced length is over the bound before
        // reading a byte, where the contract keeps the bytes up to the bound; the sink cuts there.
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &writeBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);

        const CURLcode rc = curl_easy_perform(h);
        // libcurl does not fill the buffer for every error, so the general text for the code
        // stands in when it is empty.
        const std::string cause = message[0] != '\0' ? std::string(message) : curl_easy_strerror(rc);
        // Tested before the result code: the cut shows up there only as a write error, which the
        // default case would report without mentioning the bound.
        if (sink.overflowed) {
            result.failure =
                failure(kDeviceIOError, address,
                        "the document is longer than " + std::to_string(limits_.maxBytes) + " bytes");
            return result;
        }
        switch (rc) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            result.failure = failure(kFileNotFound, address, cause);
            return result;
        // Time-outs, TLS failures, too many redirects and broken connections end here, with the
        // part of the body received so far still in the result.
        default:
            result.failure = failure(kDeviceIOError, address, cause);
            return result;
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // An HTTP error is a completed transfer to libcurl, so the status has to be examined
        // separately. A 404 drops the error page and reports a failure; a 204 passes with an empty
        // body.
        if (status >= 400) {
            result.body.clear();
            result.failure = failure(kDeviceIOError, address, "HTTP status " + std::to_string(status));
        }
        return result;
    }

private:
    static bool isHttpAddress(std::string_view address) {
        const auto lower = [](std::string_view s) {
            std::string out(s);
            for (char& c : out) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
            return out;
        };
        const std::string start = lower(address.substr(0, 8));
        return start.rfind("http://", 0) == 0 || start.rfind("https://", 0) == 0;
    }

    HttpLimits limits_;
};

} // namespace

std::unique_ptr<Http> makeCurlHttp(HttpLimits limits) {
    return std::make_unique<CurlHttp>(limits);
}

} // namespace platform
