// The HTTP client and the update check against scripted servers on 127.0.0.1. The tables run
// their rows at once, each on a thread of its own, so that their waits overlap.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "httpsocket.h"
#include "tests/http/test_server.h"
#include "update_check.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The bytes the heap holds, now and at their peak.
std::atomic<size_t> live{0}, peak{0};

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// How much longer than its limit a wait that the limit ends may last.
constexpr double kLatestEnd = 1.3;

// A wait that a limit ends lasts the limit, and at most kLatestEnd times it; one that no limit
// ends (limit 0) lasts under a second.
void ExpectLasted(int64_t ms, int64_t limitMs) {
    EXPECT_GE(ms, limitMs - 20);
    EXPECT_LE(ms, limitMs == 0 ? 1000 : limitMs * kLatestEnd);
}

template <class Row, class Job>
auto RunAll(const std::vector<Row>& rows, Job job) {
    std::vector<std::future<decltype(job(rows[0]))>> running;
    for (const Row& row : rows) running.push_back(std::async(std::launch::async, job, row));
    std::vector<decltype(job(rows[0]))> results;
    for (auto& r : running) results.push_back(r.get());
    return results;
}

struct Outcome {
    int32_t status;
    std::string headers;
    std::string body;
    int32_t error;
    int64_t ms;
};

// A blocking GET with a 1-second inactivity limit, the update check's body bound and an overall
// bound that no row reaches, from a server that sends the reply and then plays the steps.
Outcome Fetch(const std::string& reply, Script then) {
    then.insert(then.begin(), Step::Send(reply));
    TestServer server(then);
    HTTPSocket client;
    client.MaxBodyBytes = 64 * 1024;
    client.OverallTimeoutMilliseconds = 3000;
    const auto start = Clock::now();
    // Cut short, so that a body over its bound makes a failure of a readable size.
    const std::string body = client.Get(server.URL(), 1).substr(0, 70000);
    const auto headers = client.PageHeaders();
    return {client.HTTPStatusCode(), headers ? headers->FormatHTTPHeaders() : "", body,
            client.ErrorCode(), MillisecondsSince(start)};
}

// A header block of exactly that length: thousands of repeats of one header, then padding.
std::string HeaderBlock(size_t length) {
    std::string block = "HTTP/1.0 200 OK";
    while (block.size() + 20 < length) block += "\r\nX: 1";
    block += "\r\nPad: ";
    return block + std::string(length - block.size(), 'p');
}

// Signs in whenever a server asks for credentials.
class SigningIn : public HTTPSocket {
    bool AuthenticationRequired(const fw::Ref<InternetHeaders>&, std::string& name,
                                std::string& password) override {
        name = "quill";
        password = "open sesame";
        return true;
    }
};

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";
const std::string kUpToDate = "Your version of Quillet is up to date.\nCurrent version: 1.4.2";

const std::string kNoAccess =
    "Could not access the version file on updates.example to check for the latest version (";

std::string Check(const std::string& baseURL) {
    UpdateSite site;
    site.baseURL = baseURL;
    site.hostName = "updates.example";
    return UpdateCheckMessage("Quillet", "1.4.2", site);
}

}  // namespace

// Only the plain forms, which every string uses, are tracked; the array forms keep their pair.
void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    peak = std::max(peak.load(), live += malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    live -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    ::operator delete(p);
}

TEST(HttpRequest, PostThroughAProxyAsksAgainWithCredentialsAfterA401) {
    TestServer proxy({Step::Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n")},
                     {Step::Send(kOk + "welcome")});
    SigningIn client;
    client.HTTPProxyAddress = "127.0.0.1";
    client.HTTPProxyPort = proxy.Port();
    client.SetPostContent("{\"a\":1}", "application/json");
    EXPECT_EQ(client.Post("http://www.brindlewood.example/form?x=1", 1), "welcome");
    // Straight to the server, at the default port of a URL without one.
    client.HTTPProxyAddress.clear();
    client.DefaultPort = proxy.Port();
    EXPECT_EQ(client.Get("http://127.0.0.1/v", 1), "welcome");

    const std::string head =
        "POST http://www.brindlewood.example/form?x=1 HTTP/1.0\r\nAccept: */*\r\n"
        "Accept-Language: en\r\nHost: www.brindlewood.example\r\n"
        "Content-type: application/json\r\nContent-length: 7\r\n";
    // The credentials and the content go with the POST only.
    EXPECT_EQ(
        proxy.Requests(),
        (std::vector<std::string>{
            head + "\r\n{\"a\":1}",
            head + "Authorization: Basic cXVpbGw6b3BlbiBzZXNhbWU=\r\n\r\n{\"a\":1}",
            "GET /v HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\nHost: 127.0.0.1\r\n\r\n"}));
}

TEST(HttpReply, StatusHeadersBodyAndErrorOfEveryKindOfReply) {
    struct Row {
        std::string reply;
        int32_t status;
        std::string headers;
        std::string body;
        int32_t error = 0;
        int64_t lastsMs = 0;
        Script then = {};
    };
    const std::string body = "line1\r\nline2";
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-length: 4\r\n\r\n" + body;
    const std::string header = HeaderBlock(64 * 1024);
    const std::vector<Row> rows = {
        {"HTTP/1.0 200 OK\r\nContent-length: 3\r\nX-A: b\r\n\r\n" + body, 200,
         "Content-length: 3\r\nX-A: b", body},
        {"HTTP/1.0 200 OK\nContent-length: 3\nX-A: b\n\n" + body, 200,
         "Content-length: 3\r\nX-A: b", body},
        {"HTTP/1.0 200 OK\rContent-length: 3\rX-A: b\r\r" + body, 200,
         "Content-length: 3\r\nX-A: b", body},
        // The first blank line ends the header block, whatever its style.
        {"HTTP/1.0 200 OK\nA: b\n\nbody\r\n\r\nmore", 200, "A: b", "body\r\n\r\nmore"},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n\n\n\r\r", 200, "A: b", "\n\n\r\r"},
        {"HTTP/1.0 200 OK\r\nF: one\r\n two\r\n\tthree\r\nN: n\r\n\r\n", 200,
         "F: one two three\r\nN: n", ""},
        {"HTTP/1.0 200 OK\r\nC: a=1\r\nV: p\r\nC: b=2\r\nc: c=3\r\n\r\n", 200,
         "C: a=1\r\nV: p\r\nC: b=2\r\nc: c=3", ""},
        {"HTTP/1.0 200 OK\r\nX-Nul: a\0b\r\nX-Cr: c\rd\r\n\0Odd: e\r\n\r\nbody"s, 200,
         "X-Nul: a\0b\r\nX-Cr: c\rd\r\n\0Odd: e"s, "body"},
        {"HTTP/1.0 404 Not Found\r\n\r\n<h1>Not here</h1>", 404, "", "<h1>Not here</h1>"},
        {"GARBAGE\r\n\r\nbody", 0, "", "body"},
        {"\x01\xff \xfe\0 x\r\n\r\nbody"s, 0, "", "body"},
        {"HTTP/1.0\r\n\r\nbody", 0, "", "body"},
        {"HTTP/1.0  200 Two spaces\r\n\r\nbody", 0, "", "body"},
        {"HTTP/1.0 -5 Negative\r\n\r\nbody", -5, "", "body"},
        {"HTTP/1.0 99999999999 Big\r\nContent-length: 99999999999\r\n\r\nbody", 2147483647,
         "Content-length: 99999999999", "body"},
        {"", 0, "", ""},
        // A header block that never ends is no reply, even when the server closes.
        {"HTTP/1.0 200 OK\r\nX-Half: yes\r\n", 0, "", "", HTTPSocket::kErrorTimedOut, 1000},
        // The announced length ends nothing: the end of the connection does, or the time-out
        // (before a byte that the server sends only after the latest end).
        {reply, 200, "Content-length: 4", body, HTTPSocket::kErrorTimedOut, 1000,
         Script{Step::Drip("!", 2500ms)}},
        {reply, 200, "Content-length: 4", body, fw::TCPSocket::kErrorConnectionReset, 0,
         Script{Step::Reset()}},
        // The bounds against hostile servers.
        {header + "\r\n\r\nbody", 200, header.substr(17), "body"},
        {header + "p\r\n\r\nbody", 0, "", "", HTTPSocket::kErrorHeaderTooLarge},
        {"HTTP/1.0 200 OK\r\n", 0, "", "", HTTPSocket::kErrorHeaderTooLarge, 0,
         Script{Step::SendForever(HeaderBlock(4096).substr(17))}},
        {kOk, 200, "", std::string(64 * 1024, 'z'), HTTPSocket::kErrorBodyTooLarge, 0,
         Script{Step::SendForever(std::string(4096, 'z'))}},
        // Header bytes are no progress: only the body's growth restarts the inactivity limit.
        {"", 0, "", "", HTTPSocket::kErrorTimedOut, 1000, Script{Step::Drip(kOk + "1.0", 300ms)}},
    };
    const auto outcomes = RunAll(rows, [](const Row& row) { return Fetch(row.reply, row.then); });
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].reply.substr(0, 60));
        EXPECT_EQ(outcomes[i].status, rows[i].status);
        EXPECT_EQ(outcomes[i].headers, rows[i].headers);
        EXPECT_EQ(outcomes[i].body, rows[i].body);
        EXPECT_EQ(outcomes[i].error, rows[i].error);
        ExpectLasted(outcomes[i].ms, rows[i].lastsMs);
    }
}

TEST(HttpReply, ABlockingGetThatReachesTheBodyBoundHoldsTheBodyOnce) {
    TestServer server({Step::Send(kOk), Step::SendForever(std::string(4096, 'z'))});
    HTTPSocket client;
    client.MaxBodyBytes = 4 << 20;
    const size_t before = peak = live.load();
    const std::string body = client.Get(server.URL(), 5);
    EXPECT_LT(peak - before, 1.6 * (4 << 20));  // growing holds up to 1.5 times the bound
    EXPECT_EQ(body, std::string(4 << 20, 'z'));
}

TEST(UpdateCheck, AsksForTheVersionFileByTheSitesName) {
    TestServer server({Step::Send(kOk + "1.4.2")});
    const std::string host = "localhost:" + std::to_string(server.Port());
    EXPECT_EQ(Check("http://" + host + "/"), kUpToDate);
    const std::string request = "GET /QuilletVersion.txt HTTP/1.0\r\nAccept: */*\r\n";
    EXPECT_EQ(
        server.Requests(),
        std::vector<std::string>{request + "Accept-Language: en\r\nHost: " + host + "\r\n\r\n"});
}

TEST(UpdateCheck, ShowsThePublishedVersionOnlyFromAWholeReply) {
    struct Row {
        std::string reply;
        std::string message;
        int64_t lastsMs = 0;
        Script then = {};
    };
    const std::string newer =
        "A newer version of Quillet is available. Please go to updates.example to download the "
        "latest version: 1.5.0";
    const std::vector<Row> rows = {
        {kOk + "\t1.4.2 \r\n", kUpToDate},
        {kOk + "1.5.0\n", newer},
        {"HTTP/1.0 404 Not Found\r\n\r\n1.4.2", kNoAccess + "404)."},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n1.4.2", kNoAccess + "401)."},
        {kOk + " \r\n", kNoAccess + "200)."},
        // The 3-second inactivity limit ends a reply that the server keeps open.
        {kOk + "1.4.2\n", kUpToDate, 3000, Script{Step::Drip("x", 7500ms)}},
        // A reply cut by a reset or by the 64 KiB body bound shows no version.
        {kOk + "1.4", kNoAccess + "200).", 0, Script{Step::Reset()}},
        {kOk, kNoAccess + "200).", 0, Script{Step::SendForever("1.4.2 ")}},
        // Each byte restarts the inactivity limit; the 10-second overall bound cuts off what
        // would end after 13 seconds.
        {kOk, kNoAccess + "200).", 10000, Script{Step::Drip("1.5.0.0.0.0.0", 1s)}},
    };
    const auto outcomes = RunAll(rows, [](Row row) {
        row.then.insert(row.then.begin(), Step::Send(row.reply));
        TestServer server(row.then);
        const auto start = Clock::now();
        std::string message = Check(server.URL());
        return std::make_pair(message, MillisecondsSince(start));
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].reply);
        EXPECT_EQ(outcomes[i].first, rows[i].message);
        ExpectLasted(outcomes[i].second, rows[i].lastsMs);
    }
}

TEST(UpdateCheck, AnUnreachableServerGivesStatusZero) {
    // Nothing listens on the port of a server that is gone: the connection is refused. The
    // ".invalid" name never resolves.
    const std::string url = TestServer({}).URL();
    EXPECT_EQ(Check(url), kNoAccess + "0).");
    EXPECT_EQ(Check("http://nonexistent.invalid/"), kNoAccess + "0).");
}
