// Downloads through libcurl against a server of the test on 127.0.0.1: every download ends within
// its time-out, keeps at most its byte bound and follows a bounded number of redirects.

#include <gtest/gtest.h>

#include <chrono>

#include "platform/http/http.h"
#include "tests/support/local_http_server.h"
#include "tests/support/scoped_env.h"

namespace {

using testing_support::LocalHttpServer;
using namespace std::chrono_literals;

// The proxy exceptions are members, so they are in place for the whole of each test. Without them,
// a proxy set in the environment could receive the requests meant for the loopback server. Both
// spellings are set because libcurl reads either.
class HttpTest : public ::testing::Test {
protected:
    HttpTest() : noProxy_("no_proxy", "127.0.0.1"), noProxyUpper_("NO_PROXY", "127.0.0.1") {}

    // The small defaults keep a failing test short; a test passes its own values where a limit is
    // what it checks.
    static std::unique_ptr<platform::Http> http(std::chrono::milliseconds timeout = 2000ms,
                                                std::size_t maxBytes = 64 * 1024, int maxRedirects = 3) {
        return platform::makeCurlHttp({timeout, maxBytes, maxRedirects});
    }

    testing_support::ScopedEnv noProxy_;
    testing_support::ScopedEnv noProxyUpper_;
};

TEST_F(HttpTest, DownloadsTheDocumentWithTheAgentName) {
    LocalHttpServer server;
    server.setDocument("<list>versions</list>");
    const platform::HttpDownload d = http()->download(server.address() + "/SiteList/All.XML", "HTTP Generic");
    // The text after << is evaluated only when the check fails, which is when failure holds a
    // value to read.
    EXPECT_FALSE(d.failure.has_value()) << d.failure->what();
    EXPECT_EQ(d.body, "<list>versions</list>");
    ASSERT_EQ(server.requests().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // request begins with the line.
    EXPECT_EQ(server.requests()[0].rfind("GET /SiteList/All.XML HTTP/1.1\r\n", 0), 0u)
        << server.requests()[0];
    EXPECT_NE(server.requests()[0].find("User-Agent: HTTP Generic\r\n"), std::string::npos);
}

// Three kinds of failure carry different numbers: an error status from a server that answered, a
// connection that was refused, and an address that is not HTTP.
TEST_F(HttpTest, FailuresSayWhyAndKeepNoErrorPage) {
    {
        LocalHttpServer server;
        server.setDocument("<html>not here</html>", 404);
        const platform::HttpDownload d = http()->download(server.address() + "/x", "a");
        ASSERT_TRUE(d.failure.has_value());
        EXPECT_EQ(d.failure->number(), platform::kDeviceIOError);
        // The server did send a page with its 404, but it must not be taken for the document.
        EXPECT_EQ(d.body, "");
    }
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()) + "/x";
    const platform::HttpDownload refused = http()->download(closed, "a");
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.failure->number(), platform::kFileNotFound);

    // Addresses of other protocols, a plain Windows path and an empty address are refused as a bad
    // argument, and nothing is read from them.
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/x", "C:\\list.xml", ""}) {
        const platform::HttpDownload d = http()->download(address, "a");
        ASSERT_TRUE(d.failure.has_value()) << address;
        EXPECT_EQ(d.failure->number(), platform::kInvalidProcedureCall) << address;
        EXPECT_EQ(d.body, "");
    }
}

TEST_F(HttpTest, ServerThatNeverAnswersEndsWithinTheTimeout) {
    LocalHttpServer server(LocalHttpServer::Mode::Silent);
    const auto start = std::chrono::steady_clock::now();
    const platform::HttpDownload d = http(500ms)->download(server.address() + "/x", "a");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(d.failure.has_value());
    EXPECT_EQ(d.failure->number(), platform::kDeviceIOError);
    // The lower bound shows that the download really waited and did not fail at once for another
    // reason; it lies 100 ms under the time-out to allow for timer differences. The upper bound
    // leaves room for a slow machine.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 3000ms);
}

TEST_F(HttpTest, LongBodyIsKeptUpToTheBoundWithOrWithoutItsLength) {
    // A body that announces its length over the bound is read up to the bound like one that never
    // ends: what arrived is kept, and the failure says the document was longer.
    const std::size_t bound = 100000;
    const struct {
        const char* name;
        LocalHttpServer::Mode mode;
    } cases[] = {
        {"no length, endless body", LocalHttpServer::Mode::Endless},
        {"Content-Length over the bound", LocalHttpServer::Mode::Document},
    };
    for (const auto& c : cases) {
        LocalHttpServer server(c.mode);
        // Three times the bound, 300000 bytes, so the announced length is clearly over it.
        server.setDocument(std::string(3 * bound, 'x'));
        const platform::HttpDownload d = http(5000ms, bound)->download(server.address() + "/x", "a");
        ASSERT_TRUE(d.failure.has_value()) << c.name;
        EXPECT_EQ(d.failure->number(), platform::kDeviceIOError) << c.name;
        EXPECT_NE(std::string(d.failure->what()).find("longer than 100000 bytes"), std::string::npos)
            << c.name << ": " << d.failure->what();
        // Exactly the bound, not merely at most: the piece that crosses the limit is cut and its
        // first part kept, not dropped whole.
        EXPECT_EQ(d.body.size(), bound) << c.name;
        EXPECT_EQ(d.body.find_first_not_of('x'), std::string::npos) << c.name;
    }
    // A body exactly at the bound is whole.
    LocalHttpServer exact;
    // The edge of the rule: 100000 bytes against a bound of 100000 is no failure; only a longer
    // body is.
    exact.setDocument(std::string(bound, 'y'));
    const platform::HttpDownload whole = http(5000ms, bound)->download(exact.address() + "/x", "a");
    EXPECT_FALSE(whole.failure.has_value()) << whole.failure->what();
    EXPECT_EQ(whole.body.size(), bound);
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTheLimit) {
    LocalHttpServer target;
    target.setDocument("moved here");
    LocalHttpServer hop(LocalHttpServer::Mode::Redirect);
    hop.setRedirect(target.address() + "/list");
    const platform::HttpDownload followed = http()->download(hop.address() + "/old", "a");
    EXPECT_FALSE(followed.failure.has_value());
    EXPECT_EQ(followed.body, "moved here");

    // A redirect to itself goes round until the limit.
    LocalHttpServer loop(LocalHttpServer::Mode::Redirect);
    // The server's own address is known only once it runs, so the redirect to itself is set
    // afterwards.
    loop.setRedirect(loop.address() + "/again");
    const platform::HttpDownload looped = http(2000ms, 1024, 3)->download(loop.address() + "/start", "a");
    ASSERT_TRUE(looped.failure.has_value());
    EXPECT_EQ(looped.failure->number(), platform::kDeviceIOError);
    EXPECT_EQ(loop.requests().size(), 4u); // the first request and three redirects

    // Never to another protocol.
    LocalHttpServer toFile(LocalHttpServer::Mode::Redirect);
    // The starting address is valid HTTP, so the check on the address given by the caller does not
    // catch this; the protocol has to be restricted for redirects as well. The empty body shows
    // that no local file was read.
    toFile.setRedirect("file:///etc/passwd");
    const platform::HttpDownload refused = http()->download(toFile.address() + "/x", "a");
    ASSERT_TRUE(refused.failure.has_value());
    EXPECT_EQ(refused.body, "");
}

} // namespace
