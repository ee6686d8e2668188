// The HTTP client against real servers on 127.0.0.1: requests on the wire, replies, waits,
// failures, downloads and events.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/doevents.h"
#include "core/text.h"
#include "http_test_support.h"
#include "httpsocket.h"
#include "poll_until.h"
#include "temp_folder.h"
#include "test_server.h"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nok";

std::string RequestText(const std::string& line, const std::string& host) {
    return line + "\r\nAccept: */*\r\nAccept-Language: en\r\nHost: " + host + "\r\n\r\n";
}

std::string FileContents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// --- Requests on the wire ---------------------------------------------------------------

TEST(HttpRequest, UrlFormsGiveTheRequestLineHostAndPort) {
    // The usual alternative port when it is free; any port shows the same rule.
    TestServer server(Serve(kOk), 8080);
    const std::string hp = server.HostPort();
    struct Case {
        std::string url;
        int32_t defaultPort;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"http://" + hp, 80, RequestText("GET / HTTP/1.0", hp)},
        {hp, 80, RequestText("GET / HTTP/1.0", hp)},
        {"http://" + hp + "/dir/f.txt?q=a b#top", 80,
         RequestText("GET /dir/f.txt?q=a b#top HTTP/1.0", hp)},
        {hp + "/dir/f.txt?q=a b#top", 80, RequestText("GET /dir/f.txt?q=a b#top HTTP/1.0", hp)},
        {"ftp://" + hp + "/x", 80, RequestText("GET /x HTTP/1.0", hp)},
        // A port that is not a number, or none, means the default port.
        {"http://127.0.0.1:web/x", server.Port(), RequestText("GET /x HTTP/1.0", "127.0.0.1:web")},
        {"http://127.0.0.1/x", server.Port(), RequestText("GET /x HTTP/1.0", "127.0.0.1")},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        HTTPSocket client;
        client.DefaultPort = cases[i].defaultPort;
        EXPECT_EQ(client.Get(cases[i].url, 5), "ok");
        EXPECT_EQ(client.HTTPStatusCode(), 200);
        ASSERT_EQ(server.Requests().size(), i + 1);
        EXPECT_EQ(server.Requests()[i], cases[i].expected);
    }
}

TEST(HttpRequest, RequestHeadersCanBeSetDeletedAndCleared) {
    TestServer server(Serve(kOk));
    HTTPSocket client;
    client.SetRequestHeader("X-Trace", "1");
    client.SetRequestHeader("Accept-Language", "");
    client.SetRequestHeader("Accept", "text/plain");
    EXPECT_EQ(client.Get(server.URL("/a"), 5), "ok");
    client.ClearRequestHeaders();
    EXPECT_EQ(client.Get(server.URL("/b"), 5), "ok");

    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0],
              "GET /a HTTP/1.0\r\nAccept: text/plain\r\nX-Trace: 1\r\nHost: " + server.HostPort() +
                  "\r\n\r\n");
    EXPECT_EQ(server.Requests()[1], "GET /b HTTP/1.0\r\nHost: " + server.HostPort() + "\r\n\r\n");
}

TEST(HttpRequest, PostSendsItsContentAndALaterGetDropsIt) {
    TestServer server(Serve(kOk));
    HTTPSocket client;
    client.SetPostContent("{\"a\":1}", "application/json");
    EXPECT_EQ(client.Post(server.URL("/api"), 5), "ok");
    EXPECT_EQ(client.Get(server.URL("/api"), 5), "ok");
    EXPECT_EQ(client.Post(server.URL("/api"), 5), "ok");

    const std::string h = "Accept: */*\r\nAccept-Language: en\r\nHost: " + server.HostPort();
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Requests()[0],
              "POST /api HTTP/1.0\r\n" + h +
                  "\r\nContent-type: application/json\r\nContent-length: 7\r\n\r\n{\"a\":1}");
    EXPECT_EQ(server.Requests()[1], "GET /api HTTP/1.0\r\n" + h + "\r\n\r\n");
    EXPECT_EQ(server.Requests()[2],
              "POST /api HTTP/1.0\r\n" + h + "\r\nContent-type: \r\nContent-length: 0\r\n\r\n");
}

TEST(HttpRequest, FormDataThroughAProxyWithBasicAuthenticationAfterA401) {
    TestServer proxy([](ServerConnection& c) {
        c.ReadRequest();
        if (c.Index() == 0) {
            c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"q\"\r\n\r\nno");
        } else {
            c.Send("HTTP/1.0 200 OK\r\n\r\nwelcome");
        }
    });
    RecordingClient client;
    client.user = "quill";
    client.password = "open sesame";
    client.HTTPProxyAddress = "127.0.0.1";
    client.HTTPProxyPort = proxy.Port();
    auto form = fw::New<fw::Dictionary>();
    form->SetValue("name", "Quillet 1.0");
    form->SetValue("q", "a&b+c");
    client.SetFormData(form);

    EXPECT_EQ(client.Post("http://www.brindlewood.example/form?x=1", 5), "welcome");
    EXPECT_EQ(client.HTTPStatusCode(), 200);
    EXPECT_EQ(client.ErrorCode(), 0);
    EXPECT_EQ(client.authenticationRequests, 1);

    const std::string head =
        "POST http://www.brindlewood.example/form?x=1 HTTP/1.0\r\n"
        "Accept: */*\r\n"
        "Accept-Language: en\r\n"
        "Host: www.brindlewood.example\r\n"
        "Content-type: application/x-www-form-urlencoded\r\n"
        "Content-length: 28\r\n";
    const std::string body = "name=Quillet+1.0&q=a%26b%2Bc";
    ASSERT_EQ(proxy.Requests().size(), 2u);
    EXPECT_EQ(proxy.Requests()[0], head + "\r\n" + body);
    EXPECT_EQ(proxy.Requests()[1],
              head + "Authorization: Basic cXVpbGw6b3BlbiBzZXNhbWU=\r\n\r\n" + body);

    // The credentials went with that one request only.
    client.HTTPProxyAddress.clear();
    client.DefaultPort = proxy.Port();
    client.Get("http://127.0.0.1/again", 5);
    ASSERT_EQ(proxy.Requests().size(), 3u);
    EXPECT_EQ(proxy.Requests()[2].find("Authorization"), std::string::npos);
}

TEST(HttpRequest, A401WithoutCredentialsIsReadLikeAnyOtherReply) {
    TestServer server(Serve("HTTP/1.0 401 Unauthorized\r\n\r\nlogin first"));
    RecordingClient client;
    EXPECT_EQ(client.Get(server.URL("/private"), 5), "login first");
    EXPECT_EQ(client.HTTPStatusCode(), 401);
    EXPECT_EQ(client.ErrorCode(), 0);
    EXPECT_EQ(client.authenticationRequests, 1);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(HttpRequest, FormEncodingEscapesTheListedCharactersOnly) {
    fw::Dictionary form;
    form.SetValue("a b", "x&y+z");
    form.SetValue("k", "%=,/\\][{}`~-_()*^$#!\r\n.9\xC3\xA9");
    EXPECT_EQ(HTTPSocket::EncodeFormData(form),
              "a+b=x%26y%2Bz&k=%25%3D%2C%2F%5C%5D%5B%7B%7D%60%7E%2D%5F%28%29%2A%5E%24%23%21%0D%0A"
              ".9\xC3\xA9");
    EXPECT_EQ(HTTPSocket::EncodeFormData(fw::Dictionary()), "");
}

// --- Replies ----------------------------------------------------------------------------

TEST(HttpReply, EveryLineEndStyleParsesAlike) {
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(eol == "\r\n" ? "CR LF" : eol == "\n" ? "LF" : "CR");
        TestServer server(Serve("HTTP/1.0 200 OK" + eol + "Content-length: 12" + eol +
                                "X-Test: yes" + eol + eol + "line1\r\nline2"));
        RecordingClient client;
        EXPECT_EQ(client.Get(server.URL(), 5), "line1\r\nline2");
        EXPECT_EQ(client.HTTPStatusCode(), 200);
        EXPECT_EQ(client.ErrorCode(), 0);
        EXPECT_EQ(client.TotalLength(), 12);
        ASSERT_FALSE(client.PageHeaders().IsNil());
        EXPECT_EQ(client.PageHeaders()->Value("x-test"), "yes");
        EXPECT_EQ(client.PageHeaders()->Count(), 2);
    }
}

TEST(HttpReply, FoldedHeaderLinesContinueThePreviousHeader) {
    TestServer server(
        Serve("HTTP/1.0 200 OK\r\nX-Folded: one\r\n two\r\n\tthree\r\nX-Next: n\r\n\r\nbody"));
    HTTPSocket client;
    EXPECT_EQ(client.Get(server.URL(), 5), "body");
    auto headers = client.PageHeaders();
    ASSERT_FALSE(headers.IsNil());
    EXPECT_EQ(headers->Value("X-Folded"), "one two three");
    EXPECT_EQ(headers->Value("X-Next"), "n");
    EXPECT_EQ(headers->Count(), 2);
}

TEST(HttpReply, RepeatedHeadersAreAllKeptAndCanBeDeletedWithRenumbering) {
    TestServer server(
        Serve("HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nVia: proxy\r\n"
              "Set-Cookie: b=2\r\nset-cookie: c=3\r\n\r\n"));
    HTTPSocket client;
    client.Get(server.URL(), 5);
    auto headers = client.PageHeaders();
    ASSERT_FALSE(headers.IsNil());
    EXPECT_EQ(headers->Value("Set-Cookie"), "a=1");
    EXPECT_EQ(headers->Value("Set-Cookie", 1), "b=2");
    EXPECT_EQ(headers->Value("Set-Cookie", 2), "c=3");
    EXPECT_EQ(headers->NameCount("Set-Cookie"), 3);
    EXPECT_EQ(headers->CommaSeparatedValues("Set-Cookie"), "a=1, b=2, c=3");
    EXPECT_EQ(headers->Source(),
              "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\nVia: proxy\r\n"
              "Set-Cookie: b=2\r\nset-cookie: c=3");

    headers->Delete("Set-Cookie", 1);
    EXPECT_EQ(headers->NameCount("Set-Cookie"), 2);
    EXPECT_EQ(headers->Value("Set-Cookie", 1), "c=3");
    EXPECT_EQ(headers->Value("Set-Cookie", 2), "");
    EXPECT_EQ(headers->CommaSeparatedValues("Set-Cookie"), "a=1, c=3");
}

TEST(HttpReply, A404ReturnsItsBodyWithErrorZero) {
    TestServer server(
        Serve("HTTP/1.0 404 Not Found\r\nContent-type: text/html\r\n\r\n"
              "<h1>Not here</h1>"));
    HTTPSocket client;
    EXPECT_EQ(client.Get(server.URL("/missing"), 5), "<h1>Not here</h1>");
    EXPECT_EQ(client.HTTPStatusCode(), 404);
    EXPECT_EQ(client.ErrorCode(), 0);
}

TEST(HttpReply, TheAnnouncedLengthDoesNotEndTheBody) {
    TestServer server(Serve("HTTP/1.0 200 OK\r\nContent-length: 3\r\n\r\n0123456789"));
    RecordingClient client;
    EXPECT_EQ(client.Get(server.URL(), 5), "0123456789");
    EXPECT_EQ(client.TotalLength(), 3);
    EXPECT_EQ(client.CurrentLength(), 10);
}

TEST(HttpReply, AStatusLineWithoutASecondFieldGivesStatusZero) {
    TestServer server(Serve("HTTP/1.0\r\nX: y\r\n\r\nbody"));
    HTTPSocket client;
    EXPECT_EQ(client.Get(server.URL(), 5), "body");
    EXPECT_EQ(client.HTTPStatusCode(), 0);
}

TEST(HttpReply, HeadReturnsTheHeadersAndDropsAnyBody) {
    TestServer server(Serve("HTTP/1.0 200 OK\r\nContent-length: 4\r\n\r\nbody"));
    RecordingClient client;
    auto headers = client.GetHeaders(server.URL("/h"), 5);
    ASSERT_FALSE(headers.IsNil());
    EXPECT_EQ(headers->Value("Content-length"), "4");
    EXPECT_EQ(client.PageBuffer(), "");
    EXPECT_EQ(client.ErrorCode(), 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], RequestText("HEAD /h HTTP/1.0", server.HostPort()));
}

// --- The blocking wait ------------------------------------------------------------------

TEST(HttpWait, AServerThatKeepsTheConnectionOpenEndsByTheTimeOutWithTheWholeBody) {
    TestServer server(ServeAndHold("HTTP/1.0 200 OK\r\n\r\nthe whole body"));
    HTTPSocket client;
    Stopwatch watch;
    EXPECT_EQ(client.Get(server.URL(), 1), "the whole body");
    EXPECT_GE(watch.ElapsedMs(), 950);
    EXPECT_LT(watch.ElapsedMs(), 2500);
    EXPECT_EQ(client.ErrorCode(), HTTPSocket::kErrorTimedOut);
    EXPECT_EQ(client.HTTPStatusCode(), 200);
    EXPECT_TRUE(server.WaitForHandled(1));
}

TEST(HttpWait, ATimeOutOfZeroOrLessSetsNoLimit) {
    // The server pauses longer than a one-second limit would allow, then ends the reply.
    TestServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 200 OK\r\n\r\nbefore ");
        c.WaitForClientClose(1200);
        c.Send("after");
    });
    for (int32_t timeout : {0, -1}) {
        SCOPED_TRACE(timeout);
        HTTPSocket client;
        Stopwatch watch;
        EXPECT_EQ(client.Get(server.URL(), timeout), "before after");
        EXPECT_GE(watch.ElapsedMs(), 1150);
        EXPECT_EQ(client.ErrorCode(), 0);
    }
}

namespace {

// Receives the rest of the reply and the server's close while its reply handling is still
// running, from inside HeadersReceived.
class ReenteringClient : public RecordingClient {
public:
    using HTTPSocket::WaitForPage;
    Latch inHeaders;
    Latch serverClosed;
    bool nestedDone = false;

protected:
    void HeadersReceived(const fw::Ref<InternetHeaders>& h, int32_t status) override {
        RecordingClient::HeadersReceived(h, status);
        inHeaders.Set();
        if (serverClosed.Wait(5000)) PollUntil(*this, [this] { return !IsConnected(); });
        nestedDone = true;
    }
};

}  // namespace

TEST(HttpWait, BytesUnreadWhenThePeerClosesAreReadButDoNotCompleteThePage) {
    ReenteringClient client;
    TestServer server([&](ServerConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 200 OK\r\n\r\nfirst");
        client.inHeaders.Wait(5000);
        c.Send("-rest");
        c.Close();
        client.serverClosed.Set();
    });
    client.Get(server.URL());
    ASSERT_TRUE(PollUntil(client, [&] { return client.nestedDone && !client.IsConnected(); }));

    EXPECT_EQ(client.progressData, "first-rest");
    EXPECT_EQ(client.PageBuffer(), "first-rest");
    EXPECT_FALSE(client.PageComplete());
    EXPECT_FALSE(client.Saw("PageReceived"));
    EXPECT_EQ(client.ErrorCode(), 0);

    // A blocking wait on such a page ends only by its time-out, with the whole body.
    client.timeoutSeconds = 1;
    Stopwatch watch;
    client.WaitForPage();
    EXPECT_GE(watch.ElapsedMs(), 950);
    EXPECT_EQ(client.ErrorCode(), HTTPSocket::kErrorTimedOut);
    EXPECT_EQ(client.PageBuffer(), "first-rest");
    EXPECT_EQ(client.events.back(), "Error -1");
}

TEST(HttpWait, YieldLetsTheWaitRunTheApplicationsEventLoop) {
    TestServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 200 OK\r\n\r\n");
        c.WaitForClientClose(100);
        c.Send("late");
    });
    int loops = 0;
    fw::SetDoEventsHandler([&](int32_t) { ++loops; });
    HTTPSocket client;
    EXPECT_EQ(client.Get(server.URL(), 5), "late");
    EXPECT_EQ(loops, 0);
    client.Yield = true;
    EXPECT_EQ(client.Get(server.URL(), 5), "late");
    EXPECT_GT(loops, 1);
    fw::SetDoEventsHandler(nullptr);
}

// --- Connections that are not made ------------------------------------------------------

TEST(HttpConnect, ARefusedConnectionGivesStatusZeroAndTheSocketsError) {
    RefusingPort refusing;
    HTTPSocket client;
    Stopwatch watch;
    EXPECT_EQ(client.Get("http://127.0.0.1:" + fw::Str(int32_t{refusing.Port()}) + "/", 3), "");
    EXPECT_LT(watch.ElapsedMs(), 1000);
    EXPECT_EQ(client.HTTPStatusCode(), 0);
    EXPECT_EQ(client.ErrorCode(), fw::TCPSocket::kErrorConnectionRefused);
    EXPECT_TRUE(client.PageHeaders().IsNil());
}

TEST(HttpConnect, AnUnresolvableNameGivesStatusZeroWithinTheTimeOut) {
    HTTPSocket client;
    Stopwatch watch;
    EXPECT_EQ(client.Get("http://nonexistent.invalid/QuilletVersion.txt", 2), "");
    EXPECT_LT(watch.ElapsedMs(), 2600);
    EXPECT_EQ(client.HTTPStatusCode(), 0);
    // Whether the resolver answers first or the time-out strikes depends on the network.
    EXPECT_TRUE(client.ErrorCode() == fw::TCPSocket::kErrorNameNotResolved ||
                client.ErrorCode() == HTTPSocket::kErrorTimedOut)
        << client.ErrorCode();
}

TEST(HttpConnect, AReusedClientWhoseNewConnectionFailsKeepsTheEarlierReply) {
    TestServer server(Serve("HTTP/1.0 203 Cached\r\n\r\nearlier"));
    RefusingPort refusing;
    HTTPSocket client;
    EXPECT_EQ(client.Get(server.URL(), 5), "earlier");
    EXPECT_EQ(client.Get("http://127.0.0.1:" + fw::Str(int32_t{refusing.Port()}) + "/", 3),
              "earlier");
    EXPECT_EQ(client.HTTPStatusCode(), 203);
    EXPECT_EQ(client.ErrorCode(), fw::TCPSocket::kErrorConnectionRefused);
}

// --- Downloads --------------------------------------------------------------------------

TEST(HttpDownload, TheBodyGoesToTheFileNotToMemory) {
    const std::string body("binary\0\r\n\xff data", 15);
    TestServer server(Serve("HTTP/1.0 200 OK\r\n\r\n" + body));
    TempFolder temp;
    auto file = fw::New<fw::FolderItem>(temp.Path("page.bin"));
    RecordingClient client;
    EXPECT_TRUE(client.Get(server.URL("/file"), file, 5));
    EXPECT_EQ(FileContents(file->NativePath()), body);
    EXPECT_EQ(client.PageBuffer(), "");
    EXPECT_EQ(client.CurrentLength(), 15);
    EXPECT_EQ(client.HTTPStatusCode(), 200);
}

TEST(HttpDownload, AFolderAsTargetFailsWithErrorOneAndSendsNothing) {
    TestServer server(Serve(kOk));
    TempFolder temp;
    auto folder = fw::New<fw::FolderItem>(temp.Path("dir"));
    ASSERT_TRUE(folder->CreateAsFolder());
    HTTPSocket client;
    EXPECT_FALSE(client.Get(server.URL(), folder, 5));
    EXPECT_EQ(client.ErrorCode(), HTTPSocket::kErrorDownloadFile);
    EXPECT_FALSE(client.Post(server.URL(), fw::New<fw::FolderItem>(temp.Path("no/such")), 5));
    EXPECT_EQ(client.ErrorCode(), HTTPSocket::kErrorDownloadFile);

    // Had either call connected, the server would still be waiting on that connection's
    // request and this one would not be answered first.
    EXPECT_EQ(client.Get(server.URL("/after"), 5), "ok");
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(server.Requests()[0], RequestText("GET /after HTTP/1.0", server.HostPort()));
}

TEST(HttpDownload, ANonBlockingDownloadEndsWithDownloadComplete) {
    TestServer server(Serve("HTTP/1.0 200 OK\r\n\r\nfile body"));
    TempFolder temp;
    auto file = fw::New<fw::FolderItem>(temp.Path("f.txt"));
    RecordingClient client;
    client.Get(server.URL("/f.txt"), file);
    ASSERT_TRUE(PollUntil(client, [&] { return client.Saw("DownloadComplete"); }));
    EXPECT_EQ(client.downloadedFile, file);
    EXPECT_EQ(client.eventStatus, 200);
    EXPECT_EQ(FileContents(file->NativePath()), "file body");
    EXPECT_FALSE(client.Saw("PageReceived"));
}

// --- Events -----------------------------------------------------------------------------

TEST(HttpEvents, ANonBlockingGetRaisesItsEventsInOrder) {
    TestServer server(Serve("HTTP/1.0 200 OK\r\nX-Id: 7\r\n\r\nevent body"));
    RecordingClient client;
    const std::string url = server.URL("/e");
    client.Get(url);
    EXPECT_FALSE(client.synchronous);
    ASSERT_TRUE(PollUntil(client, [&] { return client.Saw("PageReceived"); }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"Connected", "HeadersReceived 200",
                                                       "ReceiveProgress", "PageReceived"}));
    EXPECT_EQ(client.pageReceivedURL, url);
    EXPECT_EQ(client.eventStatus, 200);
    EXPECT_EQ(client.pageReceivedBody, "event body");
    ASSERT_FALSE(client.pageReceivedHeaders.IsNil());
    EXPECT_EQ(client.pageReceivedHeaders->Value("X-Id"), "7");
}

TEST(HttpEvents, ANonBlockingFailureRaisesErrorWithTheSocketsCode) {
    RefusingPort refusing;
    RecordingClient client;
    client.Get("http://127.0.0.1:" + fw::Str(int32_t{refusing.Port()}) + "/");
    ASSERT_TRUE(PollUntil(client, [&] { return !client.events.empty(); }));
    EXPECT_EQ(client.events, std::vector<std::string>{"Error 105"});
    EXPECT_EQ(client.ErrorCode(), fw::TCPSocket::kErrorConnectionRefused);
}

TEST(HttpEvents, ABlockingCallRaisesNoEvents) {
    TestServer server(Serve(kOk));
    RecordingClient client;
    EXPECT_EQ(client.Get(server.URL(), 5), "ok");
    EXPECT_TRUE(client.synchronous);
    EXPECT_TRUE(client.events.empty());
}
