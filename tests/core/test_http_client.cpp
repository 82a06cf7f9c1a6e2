/*
 * Drives the HTTP client against real sockets on this machine and checks both what reaches the
 * peer and what comes back to the caller. Most tests script a local server, send requests built by
 * a small helper, and then read the server's recorded requests; failures are compared by their
 * kind, as text. Credentials run through many of the tests: when they may be sent, when a redirect
 * drops them, and that the log hides them. The TLS tests start an openssl process with a fresh
 * certificate, which must be accepting connections before a test body runs.
 */
#include "core/net/http_client.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include "core/base/app_logger.h"
#include "tests/support/captured_log.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::CapturedLog;
using bm::test::FakeHttpServer;
using bm::test::FakeReply;

namespace {

// The five seconds bound each call, so a peer that hangs fails a test instead of blocking the run.
// Tests that need another limit overwrite the timeout afterwards.
HttpRequest request_to(const QString& url, const char* method = "GET")
{
    HttpRequest r;
    r.method = QString::fromLatin1(method);
    r.url = url;
    r.timeout = 5s;
    return r;
}

// The kind of the transport failure the call raises; "" when it raises none.
std::string transport_kind(const HttpRequest& request)
{
    // Only transport failures are turned into text. An answer with any status, even 404, gives "",
    // and an exception of another type passes through and fails the test.
    try {
        http_send(request);
    } catch (const HttpTransportError& e) {
        return e.kind();
    }
    return {};
}

// A port on 127.0.0.1 that nothing listens on (just now).
int free_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose. getsockname then writes the chosen port back into addr, which
    // is why it must follow bind and come before close.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        // No valid port is negative, so callers can test for a value above 0.
        return -1;
    }
    ::close(fd);
    // The port is stored in network byte order. Without the conversion a little-endian machine
    // would read 8080 (0x1F90) as 36895 (0x901F).
    return ntohs(addr.sin_port);
}

} // namespace

TEST(HttpCredentialRule, CredentialsGoOnlyOverHttpsOrToThisMachine)
{
    const struct {
        const char* url;
        bool allowed;
    } rows[] = {
        { "https://intervals.icu/api/v1", true },
        { "HTTPS://example.org/", true },
        { "http://127.0.0.1:8080/x", true },
        { "http://127.8.9.10/", true },
        { "http://localhost:1/", true },
        { "http://LOCALHOST/", true },
        { "http://[::1]:99/", true },
        { "http://[0:0:0:0:0:0:0:1]/", true },
        { "http://[::ffff:127.0.0.1]/", true },
        { "http://127.1/", true },
        { "http://2130706433/", true },
        { "http://192.0.2.1/", false },
        { "http://[::ffff:192.0.2.1]/", false },
        { "http://[::127.0.0.1]/", false },
        { "http://intervals.icu/api/v1", false },
        { "http://localhost.example.org/", false },
        { "http://127.0.0.1.example.org/", false },
        { "http://[::2]/", false },
        { "ftp://127.0.0.1/", false },
        { "not an address", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(may_send_credentials(QString::fromLatin1(row.url)), row.allowed) << row.url;
}

TEST(HttpCredentialRule, CredentialsTowardsPlainHttpAreRefusedBeforeAnyConnection)
{
    const QString target = QStringLiteral("http://192.0.2.1/");
    HttpRequest basic = request_to(target);
    // A user name with an empty password still counts as a credential.
    basic.auth = HttpBasicAuth { QStringLiteral("API_KEY"), QString() };
    HttpRequest bearer = request_to(target);
    bearer.auth = HttpBearerAuth { QStringLiteral("t0ken") };
    HttpRequest header = request_to(target);
    // The lower-case name shows that header names are matched without regard to case, so a
    // hand-written header cannot slip past the rule.
    header.headers = { { QStringLiteral("authorization"), QStringLiteral("Basic eDp5") } };
    HttpRequest cookie = request_to(target);
    cookie.headers = { { QStringLiteral("Cookie"), QStringLiteral("sid=1") } };
    // Here the credentials sit in the address itself, with neither auth nor a header set.
    HttpRequest userinfo = request_to(QStringLiteral("http://user:pw@192.0.2.1/"));
    for (HttpRequest* r : { &basic, &bearer, &header, &cookie, &userinfo }) {
        r->timeout = 200ms; // were anything sent, the unroutable peer would surface as a time-out
        EXPECT_TRUE(request_has_credentials(*r)) << r->url.toStdString();
        EXPECT_EQ(transport_kind(*r), failure_kind::INSECURE_CREDENTIALS) << r->url.toStdString();
    }
    // An empty bearer token is no credential.
    HttpRequest empty_bearer = request_to(target);
    // Only the classification is checked here; this request is not sent.
    empty_bearer.auth = HttpBearerAuth {};
    EXPECT_FALSE(request_has_credentials(empty_bearer));
}

TEST(HttpClient, SendsMethodsQueryHeadersAndEachBodyKind)
{
    FakeHttpServer server;
    QTemporaryDir dir;
    // A real file on disk, because the multipart body below names a path and the client has to
    // read the content from it.
    const QString file = dir.filePath(QStringLiteral("week.pdf"));
    bm::test::write_file(file, "%PDF-1.4 fake");

    HttpRequest get = request_to(server.qurl("/q?fixed=1"));
    // The address already has a query, so these pairs must be appended with & and not with a
    // second question mark. The value holds a non-ASCII letter, a space, & and =, each of which
    // would be damaged or split the query if it went out unescaped.
    get.query = { { QStringLiteral("oldest"), QStringLiteral("2025-04-01") },
        { QStringLiteral("name"), QStringLiteral("Hügel & Tal=1") } };
    get.headers = { { QStringLiteral("Accept"), QStringLiteral("application/json") } };
    // The method is given in lower case; the server must still see POST.
    HttpRequest json = request_to(server.qurl("/json"), "post");
    json.body = HttpJsonBody { parse_json(R"({"name":"Ausfahrt","n":45,"f":45.0})") };
    HttpRequest form = request_to(server.qurl("/form"), "POST");
    // In a form body a space may be written as +, so a literal + has to be escaped or "a b+c"
    // would arrive as "a b c".
    form.body = HttpFormBody { { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("code"), QStringLiteral("a b+c") } } };
    HttpRequest multipart = request_to(server.qurl("/multi"), "PUT");
    // The names are out of alphabetical order to show that parts keep the order given. The second
    // part has a path but no file name and must take week.pdf from the path; the third has its
    // content in memory and a file name of its own.
    multipart.body = HttpMultipartBody { { { QStringLiteral("zeta"), "first", {}, {}, {} },
        { QStringLiteral("file"), {}, file, {}, QStringLiteral("application/pdf") },
        { QStringLiteral("alpha"), "{}", {}, QStringLiteral("meta.json"), QStringLiteral("application/json") } } };
    HttpRequest raw = request_to(server.qurl("/raw"), "PATCH");
    raw.body = HttpRawBody { "plain text", QStringLiteral("text/plain") };
    HttpRequest del = request_to(server.qurl("/item/7"), "DELETE");

    // Unscripted paths answer 404 but are still recorded, which is all this test needs.
    for (const HttpRequest* r : { &get, &json, &form, &multipart, &raw, &del })
        EXPECT_EQ(http_send(*r).status, 404) << r->url.toStdString(); // nothing scripted

    const auto recorded = server.requests();
    // Must stop the test on a mismatch, since the indexing below relies on six entries in sending
    // order.
    ASSERT_EQ(recorded.size(), 6u);
    EXPECT_EQ(recorded[0].method, "GET");
    // Compared without regard to case because the hex digits of an escape may be written either
    // way, %C3 or %c3.
    EXPECT_EQ(QString::fromStdString(recorded[0].target)
                  .compare(QStringLiteral("/q?fixed=1&oldest=2025-04-01&name=H%C3%BCgel%20%26%20Tal%3D1"),
                      Qt::CaseInsensitive),
        0)
        << recorded[0].target;
    EXPECT_EQ(recorded[0].param("name"), "Hügel & Tal=1");
    EXPECT_EQ(recorded[0].header("accept"), "application/json");
    EXPECT_EQ(recorded[0].body, "");

    EXPECT_EQ(recorded[1].method, "POST");
    EXPECT_EQ(recorded[1].header("Content-Type"), "application/json");
    // Compared as text, not as parsed JSON: the members keep their order, and 45.0 is not
    // shortened to 45.
    EXPECT_EQ(recorded[1].body, R"({"name":"Ausfahrt","n":45,"f":45.0})");

    EXPECT_EQ(recorded[2].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(recorded[2].form.find("code")->second, "a b+c");
    EXPECT_EQ(recorded[2].form.find("grant_type")->second, "authorization_code");

    EXPECT_EQ(recorded[3].method, "PUT");
    ASSERT_EQ(recorded[3].parts.size(), 3u);
    EXPECT_EQ(recorded[3].parts[0].name, "zeta");
    EXPECT_EQ(recorded[3].parts[0].content, "first");
    // A plain field must not gain a file name, or a receiver would treat it as an upload.
    EXPECT_EQ(recorded[3].parts[0].filename, "");
    EXPECT_EQ(recorded[3].parts[1].name, "file");
    EXPECT_EQ(recorded[3].parts[1].filename, "week.pdf");
    EXPECT_EQ(recorded[3].parts[1].content_type, "application/pdf");
    EXPECT_EQ(recorded[3].parts[1].content, "%PDF-1.4 fake");
    EXPECT_EQ(recorded[3].parts[2].filename, "meta.json");
    EXPECT_EQ(recorded[3].parts[2].content, "{}");

    EXPECT_EQ(recorded[4].method, "PATCH");
    EXPECT_EQ(recorded[4].header("Content-Type"), "text/plain");
    EXPECT_EQ(recorded[4].body, "plain text");
    EXPECT_EQ(recorded[5].method, "DELETE");
}

TEST(HttpClient, BasicAndBearerFollowTheirRfcs)
{
    FakeHttpServer server;
    // An empty password still needs the colon after the user name, so the encoded text is
    // "API_KEY:".
    HttpRequest empty_key = request_to(server.qurl("/a"));
    empty_key.auth = HttpBasicAuth { QStringLiteral("API_KEY"), QString() };
    HttpRequest key = request_to(server.qurl("/a"));
    key.auth = HttpBasicAuth { QStringLiteral("API_KEY"), QStringLiteral("schlüssel") };
    HttpRequest bearer = request_to(server.qurl("/a"));
    bearer.auth = HttpBearerAuth { QStringLiteral("abc.DEF-123_~+/=") };
    for (const HttpRequest* r : { &empty_key, &key, &bearer })
        http_send(*r);
    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].header("Authorization"), "Basic QVBJX0tFWTo="); // "API_KEY:"
    // Encodes the UTF-8 bytes, so the ü counts as two bytes, C3 BC, where Latin-1 would give the
    // single byte FC and another result.
    EXPECT_EQ(recorded[1].header("Authorization"), "Basic " + QByteArray("API_KEY:schlüssel").toBase64().toStdString());
    // The token holds the punctuation that bearer tokens allow and must go out unchanged, neither
    // escaped nor encoded again.
    EXPECT_EQ(recorded[2].header("Authorization"), "Bearer abc.DEF-123_~+/=");
}

TEST(HttpClient, AnswersCarryStatusHeadersAndBodyAndFailuresCarryTheAnswer)
{
    FakeHttpServer server;
    FakeReply created = FakeReply::json(parse_json(R"({"id": 5})"), 201);
    // Set with capitals and read back below in lower case, since header names ignore case.
    created.headers = { { "X-Request-Id", "r-1" } };
    server.script("POST", "/made", created);
    server.script("GET", "/gone", FakeReply::text("no such thing", 410));

    // http_fetch accepts 201 as well as 200; it raises for the 410 further down, where http_send
    // just returns it.
    const HttpResponse ok = http_fetch(request_to(server.qurl("/made"), "POST"));
    EXPECT_EQ(ok.status, 201);
    EXPECT_EQ(ok.header(u"x-request-id"), QStringLiteral("r-1"));
    EXPECT_EQ(ok.content_type(), QStringLiteral("application/json"));
    EXPECT_EQ(ok.json(), parse_json(R"({"id": 5})"));

    EXPECT_EQ(http_send(request_to(server.qurl("/gone"))).status, 410); // send itself never judges the status
    try {
        // The query is there only for the check on what() below: the message must not repeat it,
        // as messages end up in logs and dialogs. The path still matches the script for /gone.
        http_fetch(request_to(server.qurl("/gone?token=x")));
        FAIL() << "no status failure";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 410);
        // The answer's body and headers travel with the exception, so a caller can still show what
        // the service said.
        EXPECT_EQ(e.body(), "no such thing");
        EXPECT_EQ(e.response().header(u"Content-Type"), QStringLiteral("text/plain"));
        EXPECT_EQ(failure_kind_of(e), failure_kind::HTTP_STATUS);
        EXPECT_EQ(std::string(e.what()).find("token"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, TransportFailuresNameTheirKind)
{
    FakeHttpServer server;
    // Three seconds against a time-out of 300 ms leaves a wide margin on a slow machine.
    server.script("GET", "/slow", FakeReply::delayed(3s));
    server.script("GET", "/drop", FakeReply::dropped());
    // Redirects to itself, so only the client's limit on redirects ends the call.
    server.script("GET", "/loop", FakeReply::redirect("/loop"));
    HttpRequest slow = request_to(server.qurl("/slow"));
    slow.timeout = 300ms;

    EXPECT_EQ(transport_kind(slow), failure_kind::TIMEOUT);
    EXPECT_EQ(transport_kind(request_to(server.qurl("/drop"))), failure_kind::CONNECTION);
    EXPECT_EQ(transport_kind(request_to(server.qurl("/loop"))), failure_kind::TOO_MANY_REDIRECTS);
    // A refused connection has the same kind as one that is dropped after the request, so callers
    // cannot tell the two apart by kind.
    EXPECT_EQ(
        transport_kind(request_to(QStringLiteral("http://127.0.0.1:%1/").arg(free_port()))), failure_kind::CONNECTION);
    // An address that parses but has an unsupported scheme shares its kind with text that is no
    // address at all.
    EXPECT_EQ(transport_kind(request_to(QStringLiteral("ftp://127.0.0.1/x"))), failure_kind::INVALID_URL);
    EXPECT_EQ(transport_kind(request_to(QStringLiteral("no address"))), failure_kind::INVALID_URL);
    HttpRequest injected = request_to(server.qurl("/x"));
    // Sent as it stands, the line break would end X-Name and start a second header, so the client
    // must refuse the whole request.
    injected.headers = { { QStringLiteral("X-Name"), QStringLiteral("a\r\nX-Evil: 1") } };
    EXPECT_EQ(transport_kind(injected), failure_kind::REQUEST);

    try {
        http_send(slow);
    } catch (const HttpTransportError& e) {
        // rfind with position 0 tests for a prefix; the rest of the line is left open.
        EXPECT_EQ(failure_line(e).rfind("TimeoutError: ", 0), 0u) << failure_line(e);
    }
}

TEST(HttpClient, BodyStopsAtItsCapAnnouncedOrNot)
{
    FakeHttpServer server;
    server.script("GET", "/big", FakeReply::text(std::string(10000, 'x')));
    // Serves /chunked, which has no script. Chunked encoding announces no total length, so the
    // client can notice the excess only by counting what arrives.
    server.set_handler([](const bm::test::RecordedRequest&, httplib::Response& res) {
        res.status = 200;
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            // Ten calls each write 1000 bytes, at offsets 0 to 9000; the next call comes with
            // offset 10000 and ends the body.
            if (offset >= 10000) {
                sink.done();
                return true;
            }
            const std::string chunk(1000, 'y');
            sink.write(chunk.data(), chunk.size());
            return true;
        });
    });
    for (const char* path : { "/big", "/chunked" }) {
        HttpRequest r = request_to(server.qurl(path));
        // Four chunks make 4000 bytes and still fit; the fifth passes the cap.
        r.max_body_bytes = 4096;
        EXPECT_EQ(transport_kind(r), failure_kind::BODY_TOO_LARGE) << path;
        // The cap is inclusive: a body of exactly 10000 bytes is accepted whole.
        r.max_body_bytes = 10000;
        EXPECT_EQ(http_send(r).body.size(), 10000) << path;
    }
}

TEST(HttpClient, AbortFlagStopsARunningCallAndOneSetBeforeSendsNothing)
{
    FakeHttpServer server;
    server.script("GET", "/wait", FakeReply::delayed(20s));
    // Starts out set, so the first call must end before it connects; the request count of 0 proves
    // that.
    std::atomic<bool> abort { true };
    HttpRequest r = request_to(server.qurl("/wait"));
    // Both the 20 s delay of the answer and this time-out lie far beyond the 200 ms of the stopper
    // thread, so neither can end the second call first.
    r.timeout = 30s;
    r.abort = &abort;
    EXPECT_EQ(transport_kind(r), failure_kind::ABORTED);
    EXPECT_EQ(server.request_count(), 0u);

    // Must be cleared before the second call, which would otherwise stop at once like the first.
    abort = false;
    std::thread stopper([&abort] {
        std::this_thread::sleep_for(200ms);
        abort = true;
    });
    // EXPECT and not ASSERT: leaving the function here would destroy a thread that has not been
    // joined and end the whole program.
    EXPECT_EQ(transport_kind(r), failure_kind::ABORTED);
    // The thread writes to a local variable, so it has to finish before the function returns.
    stopper.join();
}

TEST(HttpClient, CredentialsAreDroppedWhenARedirectLeavesTheHost)
{
    FakeHttpServer first;
    FakeHttpServer second;
    first.script("GET", "/same", FakeReply::redirect("/landing"));
    first.script("GET", "/away", FakeReply::redirect("http://localhost:" + std::to_string(second.port()) + "/landing"));
    for (const char* path : { "/same", "/away" }) {
        HttpRequest r = request_to(first.qurl(path));
        r.auth = HttpBasicAuth { QStringLiteral("API_KEY"), QStringLiteral("k") };
        // The redirects themselves are no 404. This status can come only from /landing, which
        // neither server has scripted, so it shows that the redirect was followed.
        EXPECT_EQ(http_send(r).status, 404) << path;
    }
    // Exactly one visit, from /same; the one from /away must have gone to the second server.
    ASSERT_EQ(first.requests_to("GET", "/landing").size(), 1u);
    EXPECT_TRUE(first.requests_to("GET", "/landing")[0].basic_credentials().has_value());
    ASSERT_EQ(second.requests_to("GET", "/landing").size(), 1u);
    EXPECT_FALSE(second.requests_to("GET", "/landing")[0].has_header("Authorization"));
}

TEST(HttpClient, LogShowsRequestsButNoKeyTokenOrCookie)
{
    // Created before the first request so that no log line escapes it.
    CapturedLog log;
    FakeHttpServer server;
    server.script("GET", "/who", FakeReply::json(Json::object()));
    // The query, the key, the cookie, the token and the header each carry a text of their own, so
    // a failed check below names the place that leaked.
    HttpRequest basic = request_to(server.qurl("/who?api_key=q-secret-000"));
    basic.auth = HttpBasicAuth { QStringLiteral("API_KEY"), QStringLiteral("k-secret-123") };
    basic.headers = { { QStringLiteral("Cookie"), QStringLiteral("sid=cookie-secret-789") } };
    HttpRequest bearer = request_to(server.qurl("/who"));
    bearer.auth = HttpBearerAuth { QStringLiteral("tok-secret-456") };
    HttpRequest header = request_to(server.qurl("/who"));
    header.headers = { { QStringLiteral("Authorization"), QStringLiteral("Bearer hdr-secret-abcdef") } };
    // Refused before any connection is made, yet it must leave a log line with the kind of failure
    // and without the token.
    HttpRequest refused = request_to(QStringLiteral("http://192.0.2.1/who"));
    refused.auth = HttpBearerAuth { QStringLiteral("tok-secret-456") };
    for (const HttpRequest* r : { &basic, &bearer, &header, &refused }) {
        // The refused request raises. Catching it lets the test go on, as only the log matters
        // here.
        try {
            http_send(*r);
        } catch (const HttpError&) {
        }
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("HTTP GET http://127.0.0.1:" + std::to_string(server.port()) + "/who"), std::string::npos)
        << text;
    EXPECT_NE(text.find("-> 200"), std::string::npos) << text;
    EXPECT_NE(text.find(failure_kind::INSECURE_CREDENTIALS), std::string::npos) << text;
    // Without this check a log that left the headers out altogether would also pass the search for
    // secrets.
    EXPECT_NE(text.find("<masked>"), std::string::npos) << text;
    for (const char* secret :
        { "k-secret-123", "tok-secret-456", "cookie-secret-789", "hdr-secret-abcdef", "q-secret-000" })
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    // Basic sends user and key in Base64, a form that the plain search above would miss.
    EXPECT_EQ(text.find(QByteArray("API_KEY:k-secret-123").toBase64().toStdString()), std::string::npos);
}

// Debian's own TLS server on 127.0.0.1 with a certificate that nobody signed.
class SelfSignedPeer : public ::testing::Test {
protected:
    // Makes the certificate, writes a reply, picks a port and starts the server, in that order, as
    // each later step needs the earlier ones. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QProcess req;
        req.setWorkingDirectory(dir.path());
        req.start(QStringLiteral("openssl"),
            { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
                QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost") });
        ASSERT_TRUE(req.waitForFinished(30000));
        ASSERT_EQ(req.exitCode(), 0) << req.readAllStandardError().toStdString();

        // With -HTTP the server answers "GET /name" with the file "name" as the whole response.
        write_reply(QStringLiteral("ok"), "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");

        // Chosen in advance because openssl takes the port as an argument and the tests need it
        // for their addresses.
        port = free_port();
        ASSERT_GT(port, 0);
        server.setWorkingDirectory(dir.path());
        server.start(QStringLiteral("openssl"),
            { QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                QStringLiteral("-cert"), QStringLiteral("cert.pem"), QStringLiteral("-key"), QStringLiteral("key.pem"),
                QStringLiteral("-HTTP"), QStringLiteral("-quiet") });
        ASSERT_TRUE(server.waitForStarted(10000));
        // A started process is not yet a listening one, so the port is probed. Each of the 100
        // attempts waits at most 100 ms to connect and then pauses 50 ms, which bounds the wait at
        // about 15 seconds.
        bool listening = false;
        for (int i = 0; i < 100 && !listening; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            listening = probe.waitForConnected(100);
            if (!listening)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(listening) << "openssl s_server did not start";
    }
    // The bytes are the complete response, so status line, headers and blank line must all be in
    // them. A failed ASSERT leaves only this helper, not its caller.
    void write_reply(const QString& name, const QByteArray& response)
    {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(response);
    }
    // The server runs until it is stopped. Waiting after the kill lets the process end before its
    // QProcess is destroyed.
    void TearDown() override
    {
        server.kill();
        server.waitForFinished(5000);
    }

    // Declared before server and so destroyed after it: the folder with the certificate and key
    // outlives the process that uses it.
    QTemporaryDir dir;
    QProcess server;
    int port = 0;
};

TEST_F(SelfSignedPeer, IsRejectedUnlessItsCertificateIsTrustedExplicitly)
{
    HttpRequest r = request_to(QStringLiteral("https://127.0.0.1:%1/ok").arg(port));
    r.auth = HttpBearerAuth { QStringLiteral("tok") }; // https: credentials may go, the peer is still checked
    EXPECT_EQ(transport_kind(r), failure_kind::TLS);

    // A self-signed certificate is its own issuer, so naming it as the CA completes the chain.
    // Nothing else changes between the two calls.
    r.ca_file = dir.filePath(QStringLiteral("cert.pem"));
    EXPECT_EQ(http_send(r).status, 200);
}

TEST_F(SelfSignedPeer, ARedirectFromHttpsToPlainHttpIsNotFollowed)
{
    FakeHttpServer plain;
    plain.script("GET", "/landing", FakeReply::json(Json::object()));
    // Written in the test and not in SetUp because the Location needs the port of the plain
    // server.
    write_reply(QStringLiteral("hop"),
        "HTTP/1.0 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" + QByteArray::number(plain.port())
            + "/landing\r\nContent-Length: 0\r\n\r\n");

    HttpRequest r = request_to(QStringLiteral("https://127.0.0.1:%1/hop").arg(port));
    // Trusts the peer, so the failure below cannot come from the certificate and must come from
    // the redirect.
    r.ca_file = dir.filePath(QStringLiteral("cert.pem"));
    // Any kind of failure will do. What counts is the next check, that the plain server received
    // nothing.
    EXPECT_FALSE(transport_kind(r).empty());
    EXPECT_EQ(plain.request_count(), 0u);
}
