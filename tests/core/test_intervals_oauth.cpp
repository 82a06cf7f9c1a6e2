/*
 * Checks the OAuth login from its small helpers up to the whole flow: PKCE values, authorize
 * address, loopback redirect server, token exchange and refresh, broker, and client credentials
 * from settings or environment. The redirect tests run the wait on the test's own thread while a
 * second thread plays the browser over real sockets. The token and broker tests script replies on
 * a fake server and then inspect the requests it recorded. Failures become plain values through
 * failure_of, and SeamClock lets waits of 180 s pass almost at once. Tests that bind
 * OAUTH_CALLBACK_PORT need that port free, so they cannot run beside another user of it.
 */
#include "core/intervals/intervals_oauth.h"

#include "core/settings/app_config.h"
#include "core/base/failure_kinds.h"
#include "core/net/http_client.h"
#include "core/settings/secret_crypto.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace bm;
using bm::test::FakeHttpServer;
using bm::test::FakeReply;
using bm::test::RecordedRequest;
using bm::test::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// An empty string fails as well, and so does base64 padding, because "=" is outside the set.
const QRegularExpression URLSAFE_ALPHABET(QStringLiteral("^[A-Za-z0-9_-]+$"));

// What a call threw: its text and kind ("invalid_argument" for std::invalid_argument).
struct Failure {
    // Holds "<no failure>" when the call returned normally.
    std::string text;
    // Empty when the call returned normally.
    std::string kind;
};

// Runs the call and turns its exception into a value, so one comparison covers success and failure
// alike. The order of the handlers matters: KindedError comes first to keep its own kind, and
// std::invalid_argument must stand before its base std::exception, or its kind would come from
// failure_kind_of instead. Something thrown that matches none of the three passes through.
Failure failure_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const KindedError& e) {
        return { e.what(), e.kind() };
    } catch (const std::invalid_argument& e) {
        return { e.what(), "invalid_argument" };
    } catch (const std::exception& e) {
        return { e.what(), failure_kind_of(e) };
    }
    return { "<no failure>", {} };
}

// A clock that the waits drive themselves: every slice of the redirect wait and every pause moves it on at once.
class SeamClock : public OAuthClock {
public:
    // Time stands still between waits, so real work such as a request to the fake server uses up
    // none of a deadline.
    std::chrono::steady_clock::time_point now() const override
    {
        return START + std::chrono::milliseconds(m_ms.load());
    }
    // Returns at once after noting the pause and moving the clock on by its full length. The
    // function is const in the interface, which is why the members it changes are mutable.
    void sleep(std::chrono::milliseconds d) const override
    {
        record(m_sleeps, d);
        m_ms += d.count();
    }
    // Counts the whole slice as passed but returns zero, so a long wait costs a number of slices
    // instead of real seconds.
    std::chrono::milliseconds socket_wait(std::chrono::milliseconds slice) const override
    {
        record(m_slices, slice);
        m_ms += slice.count();
        return 0ms;
    }
    // The count starts at zero with the object, so this is the seam time since construction.
    long long elapsed_ms() const { return m_ms.load(); }
    // Hands out a copy taken under the mutex, so the caller can walk it without holding the lock.
    std::vector<std::chrono::milliseconds> slices() const { return copy(m_slices); }
    std::vector<std::chrono::milliseconds> sleeps() const { return copy(m_sleeps); }

private:
    // The starting point is arbitrary, since the tests look at differences from it.
    static inline const std::chrono::steady_clock::time_point START {};
    void record(std::vector<std::chrono::milliseconds>& into, std::chrono::milliseconds d) const
    {
        std::lock_guard lock(m_mutex);
        into.push_back(d);
    }
    std::vector<std::chrono::milliseconds> copy(const std::vector<std::chrono::milliseconds>& v) const
    {
        std::lock_guard lock(m_mutex);
        return v;
    }
    // Atomic because now() and elapsed_ms() read it without the mutex, which guards the two lists.
    mutable std::atomic<long long> m_ms { 0 };
    mutable std::mutex m_mutex;
    mutable std::vector<std::chrono::milliseconds> m_slices;
    mutable std::vector<std::chrono::milliseconds> m_sleeps;
};

// Port 0 asks the system for a free port, and the probe gives it back when it goes out of scope.
// Where this is false, the tests leave out their IPv6 rounds.
bool system_has_ipv6_loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

// ---- PKCE and state ---------------------------------------------------------------------------------------

TEST(OAuthPkce, ChallengeOfTheRfc7636AppendixBVerifier)
{
    // A known answer from the standard pins the hash and the unpadded encoding together. Comparing
    // the function with itself would not notice a mistake in either.
    EXPECT_EQ(pkce_challenge_s256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // Characters outside ASCII do not count.
    EXPECT_EQ(pkce_challenge_s256(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXkä€")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(OAuthPkce, VerifierChallengeAndStateHaveTheirLengthsInTheUrlSafeAlphabet)
{
    QStringList verifiers;
    for (int i = 0; i < 20; ++i) {
        const QString verifier = generate_pkce_verifier();
        const QString challenge = pkce_challenge_s256(verifier);
        const QString state = generate_oauth_state();
        // The lengths are those of unpadded base64: 64 bytes are 512 bits, which at 6 bits a
        // character round up to 86. A SHA-256 digest of 32 bytes gives 43, and 24 bytes give
        // exactly 32.
        EXPECT_EQ(verifier.size(), 86);
        EXPECT_EQ(challenge.size(), 43);
        EXPECT_EQ(state.size(), 32);
        for (const QString& v : { verifier, challenge, state })
            EXPECT_TRUE(URLSAFE_ALPHABET.match(v).hasMatch()) << v.toStdString();
        verifiers << verifier;
    }
    // A verifier that came up twice would shrink the list below 20.
    verifiers.removeDuplicates();
    EXPECT_EQ(verifiers.size(), 20);
}

// ---- Authorize address ------------------------------------------------------------------------------------

// Python's urllib.parse.urlencode of the pairs, from Debian's own interpreter.
std::string python_urlencode(const QList<QPair<QString, QString>>& pairs)
{
    // An array of pairs, not an object, keeps the order of the parameters, on which the comparison
    // of whole addresses depends.
    Json list = Json::array();
    for (const auto& [k, v] : pairs)
        list.push_back(Json::array({ k.toStdString(), v.toStdString() }));
    QProcess python;
    // The script is passed as an argument without a shell and the data goes through standard
    // input, so no character in the pairs needs quoting.
    python.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral(
                "import sys, json, urllib.parse; "
                "sys.stdout.write(urllib.parse.urlencode([tuple(p) for p in json.loads(sys.stdin.read())]))") });
    // Trouble is returned as text instead of thrown: it cannot equal the expected address, so the
    // test fails and shows the reason.
    if (!python.waitForStarted(10000))
        return "<python3 did not start>";
    python.write(QByteArray::fromStdString(dump_compact(list)));
    // Python reads until its input ends. Without closing the channel it would go on reading and
    // the wait below would run out.
    python.closeWriteChannel();
    python.waitForFinished(10000);
    const std::string out = python.readAllStandardOutput().toStdString();
    // No output means that the script failed, so its error text takes the place of the result.
    return out.empty() ? "<python3: " + python.readAllStandardError().toStdString() + ">" : out;
}

TEST(OAuthAuthorizeUrl, QueryEqualsPythonsUrlencodeOfTheSamePairs)
{
    OAuthEndpoints endpoints;
    const QString redirect = QStringLiteral("http://localhost:8765/oauth-callback");
    const QString scope = QString::fromLatin1(OAUTH_SCOPE_LOGIN_DIALOG);
    const QString state = QStringLiteral("st-_8~x");
    const QString challenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

    // The blanks around the client id must go while the inner one stays: " client 1 " is sent as
    // client+1.
    const QString full = build_authorize_url(QStringLiteral(" client 1 "), redirect, scope, state, challenge);
    const QList<QPair<QString, QString>> pairs { { "response_type", "code" }, { "client_id", "client 1" },
        { "redirect_uri", redirect }, { "scope", scope }, { "state", state }, { "code_challenge", challenge },
        { "code_challenge_method", "S256" } };
    EXPECT_EQ(full.toStdString(), "https://intervals.icu/oauth/authorize?" + python_urlencode(pairs));
    // The scope's commas and colons are encoded.
    EXPECT_TRUE(
        full.contains(QStringLiteral("scope=ACTIVITY%3AREAD%2CWELLNESS%3AREAD%2CSETTINGS%3AREAD%2CCALENDAR%3AWRITE")));

    // Without state and challenge the query ends after the scope.
    const QString bare = build_authorize_url(QStringLiteral("c"), redirect, scope);
    // With no challenge the method is absent too, although S256 would be its value elsewhere.
    EXPECT_EQ(bare.toStdString(),
        "https://intervals.icu/oauth/authorize?"
            + python_urlencode({ { "response_type", "code" }, { "client_id", "c" }, { "redirect_uri", redirect },
                { "scope", scope } }));
    EXPECT_TRUE(bare.endsWith(QStringLiteral("CALENDAR%3AWRITE")));

    // Bytes beyond ASCII, reserved characters and blanks.
    const QString odd = QStringLiteral("ä é/€ a+b&c=d?*'()!");
    // Changes just the authorize address, so the result also shows that the given endpoints are
    // used instead of the built-in ones.
    endpoints.authorize_url = QStringLiteral("http://127.0.0.1:9/authorize");
    // S256 is passed here but missing from the expected pairs, because an empty challenge drops
    // the method with it. The text mixes the encoding rules: a blank becomes "+", a real plus sign
    // becomes %2B, and the UTF-8 bytes of the letters beyond ASCII are encoded one by one.
    EXPECT_EQ(build_authorize_url(odd, redirect, odd, odd, {}, QStringLiteral("S256"), endpoints).toStdString(),
        "http://127.0.0.1:9/authorize?"
            + python_urlencode({ { "response_type", "code" }, { "client_id", odd.trimmed() },
                { "redirect_uri", redirect }, { "scope", odd.trimmed() }, { "state", odd } }));
}

// ---- The redirect server on its fixed port, driven by a real HTTP client ----------------------------------

struct Answer {
    // Stays 0 when no answer came; the reason is then in failure.
    int status = 0;
    QString content_type;
    QString body;
    std::string failure; // the client's failure when no answer came
};

// Sends one request and reports a failure in the result instead of throwing. That matters because
// it runs on client threads, where an escaping exception would end the whole process.
Answer call(const QString& method, const QString& url)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    // Bounds how long a client thread can hang on a server that does not answer, and so how long
    // joining it takes.
    request.timeout = 5s;
    // The tests want the status of this very answer, not of a page it might lead to.
    request.follow_redirects = false;
    // A body goes along with POST alone; the other requests carry their data in the address.
    if (method == u"POST")
        request.body = HttpRawBody { "code=x", QStringLiteral("application/x-www-form-urlencoded") };
    try {
        const HttpResponse r = http_send(request);
        return { r.status, r.content_type(), r.text(), {} };
    } catch (const std::exception& e) {
        return { 0, {}, {}, e.what() };
    }
}

struct WaitOutcome {
    // Stays empty when the wait fails.
    QString code;
    Failure failure;
    // In sending order. The client thread fills it, so it may be read once that thread is joined.
    std::vector<Answer> answers;
};

// Runs the wait here while a client thread sends the requests one after the other; the last one must end it.
WaitOutcome drive(
    LocalCallbackServer& callback, const std::vector<std::pair<QString, QString>>& requests, double timeout_s = 15)
{
    WaitOutcome out;
    // The server is already listening when it is handed in, so a request sent before the wait
    // begins is queued by the system and not lost.
    std::thread client([&] {
        for (const auto& [method, url] : requests)
            out.answers.push_back(call(method, url));
    });
    // The wait must have this thread to itself while the client sends. If no request ends it, it
    // runs for the full timeout_s.
    out.failure = failure_of([&] { out.code = wait_for_oauth_code(*callback.server, callback.state, timeout_s); });
    // The wait can return while the client is still reading the last answer, and the client writes
    // into out by reference. Returning without the join would hand back an unfinished list.
    client.join();
    return out;
}

struct CallbackCase {
    const char* name;
    // The placeholder is needed because the state is known only after the server for the case has
    // started.
    const char* query; // "{state}" stands for the expected state
    const char* code; // the wait's code, or nullptr when it fails
    const char* failure; // the wait's failure text
};

// The rows also fix the order of the checks. A wrong state beats an error, so error=access_denied
// with a forged state gives invalid_state, and an error beats a code. A value of "+" decodes to a
// blank and counts as an error without a name, giving unknown_error, while an empty error= counts
// as no error at all and leads on to missing_code.
const CallbackCase CALLBACK_CASES[] = {
    { "CodeWithTheRightState", "code=abc-123&state={state}", "abc-123", "<no failure>" },
    { "CodeIsTrimmed", "code=%20abc%20&state={state}", "abc", "<no failure>" },
    { "ErrorWithTheRightState", "error=access_denied&state={state}", nullptr, "access_denied" },
    { "ErrorWinsOverCode", "error=access_denied&code=abc&state={state}", nullptr, "access_denied" },
    { "BlankErrorIsUnknown", "error=+&state={state}", nullptr, "unknown_error" },
    { "ErrorWithAWrongState", "error=access_denied&state=forged", nullptr, "invalid_state" },
    { "CodeWithAWrongState", "code=abc&state=forged", nullptr, "invalid_state" },
    { "CodeWithoutState", "code=abc", nullptr, "invalid_state" },
    { "NoCodeAndNoError", "state={state}", nullptr, "missing_code" },
    { "EmptyValuesCountAsAbsent", "code=&error=&state={state}", nullptr, "missing_code" },
};

// The host part of each address family this machine offers.
std::vector<QString> loopback_hosts()
{
    // The name localhost is tried besides the numeric address because the redirect address uses it
    // and it may resolve to either family.
    std::vector<QString> hosts { QStringLiteral("127.0.0.1"), QStringLiteral("localhost") };
    if (system_has_ipv6_loopback())
        hosts.push_back(QStringLiteral("[::1]"));
    return hosts;
}

QString callback_url(const QString& host, const QString& path, const QString& query)
{
    // Path and query go in through a single arg call, so a percent sequence within them, such as
    // %20, is not taken for a place marker.
    return QStringLiteral("http://%1:%2%3?%4").arg(host).arg(OAUTH_CALLBACK_PORT).arg(path, query);
}

TEST(OAuthRedirectPort8765, EachRedirectEndsTheWaitAsItsStateAndParametersSay)
{
    // Each host gets all ten cases, and each case its own server with its own state, because one
    // valid redirect ends a wait. The server leaves scope at the end of the round, which must free
    // the fixed port before the next round binds it.
    for (const QString& host : loopback_hosts()) {
        for (const CallbackCase& c : CALLBACK_CASES) {
            SCOPED_TRACE(host.toStdString() + " " + c.name);
            LocalCallbackServer callback
                = start_local_callback_server(QStringLiteral("127.0.0.1"), OAUTH_CALLBACK_PORT);
            // The address says localhost although the server was started for 127.0.0.1. A browser
            // may turn that name into ::1, which is why the next check wants the IPv6 side
            // listening wherever the machine has one.
            EXPECT_EQ(callback.redirect_uri, QStringLiteral("http://localhost:8765/oauth-callback"));
            EXPECT_EQ(callback.server->listens_on_ipv6(), system_has_ipv6_loopback());
            // Built after the start, since the expected state belongs to this one server.
            const QString query
                = QString::fromLatin1(c.query).replace(QStringLiteral("{state}"), callback.state.expected_state);
            const WaitOutcome out
                = drive(callback, { { QStringLiteral("GET"), callback_url(host, OAUTH_CALLBACK_PATH, query) } });
            // Stops here when the answer is missing, because the lines below index into the list.
            ASSERT_EQ(out.answers.size(), 1U);
            const Answer& a = out.answers[0];
            // A failed login is still answered with 200; the difference shows in the page text and
            // in the failure of the wait.
            EXPECT_EQ(a.status, 200) << a.failure;
            EXPECT_EQ(a.content_type, QStringLiteral("text/html; charset=utf-8"));
            EXPECT_EQ(out.failure.text, c.failure);
            if (c.code) {
                EXPECT_EQ(out.code, QString::fromLatin1(c.code));
                EXPECT_TRUE(a.body.contains(QStringLiteral("<h3>Login erfolgreich</h3>")));
                EXPECT_TRUE(a.body.contains(
                    QStringLiteral("<p>Du kannst dieses Fenster jetzt schließen und zur App zurückkehren.</p>")));
            } else {
                // A failure page must not carry the word for success either, so a page with both
                // texts would not pass.
                EXPECT_FALSE(a.body.contains(QStringLiteral("erfolgreich")));
                EXPECT_TRUE(a.body.contains(QStringLiteral("Login fehlgeschlagen")));
            }
        }
    }
}

TEST(OAuthRedirectPort8765, OtherPathsAndMethodsAreRefusedAndTheWaitGoesOn)
{
    for (const QString& host : loopback_hosts()) {
        SCOPED_TRACE(host.toStdString());
        LocalCallbackServer callback = start_local_callback_server(QStringLiteral("127.0.0.1"), OAUTH_CALLBACK_PORT);
        // The same valid parameters go to the wrong paths and to the wrong method, so a refusal
        // there can come only from the path or the method.
        const QString good = QStringLiteral("code=the-code&state=") + callback.state.expected_state;
        // The order counts: the four refused requests come first and the one that ends the wait
        // comes last. Had an earlier one ended it, the later requests would find no one to answer
        // them.
        const WaitOutcome out = drive(callback,
            { { QStringLiteral("GET"), callback_url(host, QStringLiteral("/favicon.ico"), good) },
                { QStringLiteral("GET"), callback_url(host, QStringLiteral("/"), QStringLiteral("error=x")) },
                { QStringLiteral("GET"), callback_url(host, QStringLiteral("/oauth-callback/x"), good) },
                { QStringLiteral("POST"), callback_url(host, OAUTH_CALLBACK_PATH, good) },
                { QStringLiteral("GET"), callback_url(host, OAUTH_CALLBACK_PATH, good) } });
        ASSERT_EQ(out.answers.size(), 5U);
        EXPECT_EQ(out.answers[0].status, 404) << out.answers[0].failure;
        EXPECT_EQ(out.answers[1].status, 404);
        EXPECT_EQ(out.answers[2].status, 404);
        // The path and the state are right here, so the method alone causes the refusal, and with
        // a different status than a wrong path.
        EXPECT_EQ(out.answers[3].status, 501) << out.answers[3].failure;
        EXPECT_EQ(out.answers[4].status, 200);
        EXPECT_EQ(out.code, QStringLiteral("the-code"));
        EXPECT_EQ(out.failure.text, "<no failure>");
    }
}

TEST(OAuthRedirectPort8765, FailurePagesEchoNoParameterUnescaped)
{
    LocalCallbackServer callback = start_local_callback_server(QStringLiteral("127.0.0.1"), OAUTH_CALLBACK_PORT);
    // Decodes to <script>alert('x')</script> followed by a double quote, which covers angle
    // brackets and both kinds of quotes in one value.
    const QString query
        = QStringLiteral("error=%3Cscript%3Ealert(%27x%27)%3C%2Fscript%3E%22&state=") + callback.state.expected_state;
    const WaitOutcome out = drive(
        callback, { { QStringLiteral("GET"), callback_url(QStringLiteral("127.0.0.1"), OAUTH_CALLBACK_PATH, query) } });
    ASSERT_EQ(out.answers.size(), 1U);
    // The failure text keeps the decoded value as it came; escaping happens for the page alone.
    EXPECT_EQ(out.failure.text, "<script>alert('x')</script>\"");
    const QString& body = out.answers[0].body;
    EXPECT_FALSE(body.contains(QStringLiteral("<script")));
    EXPECT_FALSE(body.contains(QStringLiteral("alert('x')")));
    // The positive check matters too: a page that simply dropped the value would pass the two
    // checks above.
    EXPECT_TRUE(body.contains(QStringLiteral("&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;&quot;")));
}

TEST(OAuthRedirectPort8765, ABusyPortOnEitherLoopbackIsThePortInUseFailure)
{
    // Takes each loopback address in turn, so the start must fail even if just one of the two is
    // occupied.
    std::vector<QHostAddress> blockers { QHostAddress(QHostAddress::LocalHost) };
    if (system_has_ipv6_loopback())
        blockers.push_back(QHostAddress(QHostAddress::LocalHostIPv6));
    for (const QHostAddress& address : blockers) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer other;
        // Stays open through both attempts below, the bare start and the whole login.
        ASSERT_TRUE(other.listen(address, OAUTH_CALLBACK_PORT));
        const Failure bind
            = failure_of([] { start_local_callback_server(QStringLiteral("127.0.0.1"), OAUTH_CALLBACK_PORT); });
        // This is Qt's own error text, so the comparison relies on it being untranslated.
        EXPECT_EQ(bind.text, "The bound address is already in use");
        int opened = 0;
        const Failure login = failure_of([&] {
            run_loopback_oauth_login(QStringLiteral("client"), std::nullopt,
                QString::fromLatin1(OAUTH_SCOPE_LOGIN_DIALOG), [&](const QString&) { ++opened; });
        });
        // The login puts its own code before the text of the failed start, separated by a colon.
        EXPECT_EQ(login.text, "oauth_callback_port_in_use:The bound address is already in use");
        // The port is bound before the browser is opened, so a busy port never sends the user to a
        // login that could not return.
        EXPECT_EQ(opened, 0);
        // The blocker must go first: in the IPv4 round it would itself keep the listener below
        // from binding.
        other.close();
        // Neither address stays bound by the failed attempt.
        QTcpServer v4;
        // In the IPv6 round this shows that the failed start has not kept the IPv4 address, which
        // was free all along.
        EXPECT_TRUE(v4.listen(QHostAddress::LocalHost, OAUTH_CALLBACK_PORT));
    }
}

TEST(OAuthRedirect, ASilentSpareConnectionDoesNotHoldUpTheRedirect)
{
    LocalCallbackServer callback = start_local_callback_server();
    // Asked from the running server, so the test does not depend on which port it got.
    const int port = callback.server->port();
    const QString url = QStringLiteral("http://127.0.0.1:%1/oauth-callback?code=c&state=%2")
                            .arg(port)
                            .arg(callback.state.expected_state);
    std::thread browser([&] {
        // Created inside the thread that uses it, as Qt sockets require. It connects and sends
        // nothing, like a connection a browser opens in advance.
        QTcpSocket spare;
        spare.connectToHost(QHostAddress::LocalHost, quint16(port));
        spare.waitForConnected(2000);
        // Gives the wait time to pick up the silent connection first; otherwise the real request
        // might simply overtake it.
        std::this_thread::sleep_for(100ms);
        call(QStringLiteral("GET"), url);
        // Closed only after the answer, so the silent connection is open during the whole
        // redirect.
        spare.abort();
    });
    const auto started = std::chrono::steady_clock::now();
    QString code;
    const Failure f = failure_of([&] { code = wait_for_oauth_code(*callback.server, callback.state, 15); });
    browser.join();
    EXPECT_EQ(f.text, "<no failure>");
    EXPECT_EQ(code, QStringLiteral("c"));
    // Measured in real time. A server that waited for the silent connection to speak would exceed
    // these 2 s, far below the 15 s of the wait itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// ---- The wait on the seam clock ---------------------------------------------------------------------------

TEST(OAuthWait, NoRedirectTimesOutAfter180sServedInSlicesOfAtMostOneSecond)
{
    LocalCallbackServer callback = start_local_callback_server();
    SeamClock clock;
    const auto started = std::chrono::steady_clock::now();
    // No client thread runs here, so nothing but the deadline can end the wait.
    const Failure f = failure_of([&] { wait_for_oauth_code(*callback.server, callback.state, 180, clock); });
    EXPECT_EQ(f.text, "oauth_timeout");
    EXPECT_EQ(f.kind, failure_kind::TIMEOUT);
    // Real time, as opposed to the seam time below: it shows that the wait goes through the given
    // clock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // The deadline must be reached, but the last slice may carry the clock a little past it, so
    // the end is checked as a range one second wide.
    EXPECT_GE(clock.elapsed_ms(), 180000);
    EXPECT_LT(clock.elapsed_ms(), 181000);
    const auto slices = clock.slices();
    // Follows from the upper limit of a slice: 180000 ms in steps of at most 1000 ms take at least
    // 180 steps.
    EXPECT_GE(slices.size(), 180U);
    for (const auto slice : slices) {
        // The lower limit keeps the wait from spinning through tiny slices as the deadline comes
        // near.
        EXPECT_GE(slice, 200ms);
        EXPECT_LE(slice, 1000ms);
    }
}

TEST(OAuthWait, AStopRequestEndsTheWaitBetweenSlices)
{
    LocalCallbackServer callback = start_local_callback_server();
    // Written by one thread and read by the wait on another, hence atomic. It also has to outlive
    // the wait, which gets its address.
    std::atomic<bool> stop { false };
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    // Uses the system clock, because the stop arrives after 300 ms of real time and the seam clock
    // would have run through the 180 s by then.
    const Failure f
        = failure_of([&] { wait_for_oauth_code(*callback.server, callback.state, 180, system_oauth_clock(), &stop); });
    stopper.join();
    EXPECT_EQ(f.text, "oauth_cancelled");
    EXPECT_EQ(f.kind, failure_kind::ABORTED);
    // Leaves about 700 ms after the flag is set for the wait to notice it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
}

// ---- Code exchange and refresh ----------------------------------------------------------------------------

class TokenEndpoint : public ::testing::Test {
protected:
    // Sends both addresses to the fake server. They are built anew at each call from the server's
    // current address.
    OAuthEndpoints endpoints() const
    {
        OAuthEndpoints e;
        e.authorize_url = m_server.qurl("/oauth/authorize");
        e.token_url = m_server.qurl("/api/oauth/token");
        return e;
    }
    // The id and the code carry blanks on purpose, so the recorded body shows whether they were
    // trimmed.
    OAuthResult exchange(const std::optional<QString>& secret = std::nullopt)
    {
        return exchange_code_for_token(QStringLiteral(" cid "), QStringLiteral(" the code "),
            QStringLiteral("http://localhost:8765/oauth-callback"), QStringLiteral("verifier"), secret, endpoints());
    }
    // One scripted reply serves repeated posts too; the test with three kinds of missing secret
    // relies on that.
    void answer(const FakeReply& reply) { m_server.script("POST", "/api/oauth/token", reply); }

    FakeHttpServer m_server;
};

// The blanks around the token, the athlete's id and the name must be gone from the result. The
// other tests copy this answer and change one thing in it.
const Json GOOD_ANSWER
    = { { "access_token", " tok " }, { "refresh_token", "ref" }, { "expires_in", 3600 }, { "token_type", "Bearer" },
          { "scope", "ACTIVITY:READ" }, { "athlete", { { "id", " i42 " }, { "name", " Erika " } } } };

TEST_F(TokenEndpoint, ExchangePostsTheFormFieldsInOrderAndReadsTheAnswer)
{
    answer(FakeReply::json(GOOD_ANSWER));
    const OAuthResult r = exchange(QStringLiteral(" s3cret "));
    EXPECT_EQ(r, (OAuthResult { "tok", "ref", 3600, "Bearer", "ACTIVITY:READ", "i42", "Erika" }));
    const RecordedRequest req = m_server.last_request();
    EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
    // The secret travels as a form field, not in a header.
    EXPECT_FALSE(req.has_header("Authorization"));
    // The comparison is on the raw text, so order and encoding count: the blank inside the code
    // becomes "+", the one around it is gone, and the secret comes last.
    EXPECT_EQ(req.body,
        "grant_type=authorization_code&client_id=cid&code=the+code&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2F"
        "oauth-callback&code_verifier=verifier&client_secret=s3cret");
}

TEST_F(TokenEndpoint, AnEmptyOrMissingSecretSendsNoSecretField)
{
    answer(FakeReply::json(GOOD_ANSWER));
    // Three ways of having no secret: no value, a null string, and blanks alone, which count as
    // empty after trimming.
    for (const std::optional<QString>& secret :
        { std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("  ")) }) {
        exchange(secret);
        EXPECT_EQ(m_server.last_request().body.find("client_secret"), std::string::npos);
    }
}

TEST_F(TokenEndpoint, AnswersAreReadAsTheLoginNeedsThem)
{
    struct Row {
        const char* name;
        FakeReply reply;
        std::string failure; // "" when the exchange succeeds
        long long expires_in = 0;
    };
    // Each copy differs from the good answer in a single field, so a failing row points to that
    // field.
    Json text_expiry = GOOD_ANSWER;
    text_expiry["expires_in"] = "3600";
    Json bad_expiry = GOOD_ANSWER;
    bad_expiry["expires_in"] = "soon";
    Json no_expiry = GOOD_ANSWER;
    no_expiry.erase("expires_in");
    Json no_athlete = GOOD_ANSWER;
    no_athlete.erase("athlete");
    Json athlete_list = GOOD_ANSWER;
    athlete_list["athlete"] = Json::array({ 1 });
    Json numeric_id = GOOD_ANSWER;
    // Replaces the whole athlete, so this row also has no name. A missing name is accepted,
    // whereas a missing id is not.
    numeric_id["athlete"] = { { "id", 42 } };
    Json no_token = GOOD_ANSWER;
    no_token["access_token"] = "  ";
    // An expiry that is absent or not a number is no failure and gives 0, while a blank token or a
    // missing athlete stops the login. An empty body with status 200 counts as an incomplete
    // answer. For other statuses the number goes into the text, so 400 gives
    // oauth_token_failed:400.
    const std::vector<Row> rows {
        { "expiry as text", FakeReply::json(text_expiry), "", 3600 },
        { "expiry not a number", FakeReply::json(bad_expiry), "", 0 },
        { "expiry absent", FakeReply::json(no_expiry), "", 0 },
        { "numeric athlete id", FakeReply::json(numeric_id), "", 3600 },
        { "no athlete", FakeReply::json(no_athlete), "oauth_token_response_incomplete" },
        { "athlete no object", FakeReply::json(athlete_list), "oauth_token_response_incomplete" },
        { "blank token", FakeReply::json(no_token), "oauth_token_response_incomplete" },
        { "empty body", FakeReply::text("", 200), "oauth_token_response_incomplete" },
        { "a list", FakeReply::json(Json::array({ GOOD_ANSWER })), "oauth_token_response_incomplete" },
        { "refused", FakeReply::json({ { "error", "invalid_grant" } }, 400), "oauth_token_failed:400" },
        { "server error", FakeReply::text("boom", 503), "oauth_token_failed:503" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the reply of the previous row would still be scripted ahead of the new one.
        m_server.clear_scripts();
        answer(row.reply);
        OAuthResult r;
        const Failure f = failure_of([&] { r = exchange(); });
        if (row.failure.empty()) {
            EXPECT_EQ(f.text, "<no failure>");
            EXPECT_EQ(r.expires_in, row.expires_in);
        } else {
            EXPECT_EQ(f.text, row.failure);
        }
    }
    m_server.clear_scripts();
    // Stands outside the table because it is compared by kind, not by text. Broken JSON is a
    // decoding failure here, unlike the empty body above.
    answer(FakeReply::text("{not json", 200, "application/json"));
    EXPECT_EQ(failure_of([&] { exchange(); }).kind, failure_kind::JSON_DECODE);
}

TEST_F(TokenEndpoint, MissingArgumentsAndTransportFailures)
{
    const QString r = QStringLiteral("http://localhost:8765/oauth-callback");
    const QString x = QStringLiteral("x");
    struct Args {
        QString id, code, redirect, verifier;
    };
    // Each row blanks one of the four arguments and keeps the other three valid, so each check is
    // shown to work alone.
    for (const Args& a : std::vector<Args> { { " ", x, r, x }, { x, "", r, x }, { x, x, " ", x }, { x, x, r, "" } }) {
        const Failure f
            = failure_of([&] { exchange_code_for_token(a.id, a.code, a.redirect, a.verifier, {}, endpoints()); });
        EXPECT_EQ(f.text, "oauth_missing_client_or_code");
        EXPECT_EQ(f.kind, "invalid_argument");
    }
    // The arguments are checked before anything is sent.
    EXPECT_EQ(m_server.request_count(), 0U);

    // Taken while the server still runs, so the address points to a port where nothing listens
    // after the stop.
    OAuthEndpoints gone = endpoints();
    m_server.stop();
    const Failure f = failure_of([&] { exchange_code_for_token(x, x, r, x, {}, gone); });
    EXPECT_EQ(f.kind, failure_kind::CONNECTION);
    EXPECT_NE(f.text.find("127.0.0.1"), std::string::npos) << f.text;
}

TEST_F(TokenEndpoint, RefreshKeepsTheSentRefreshTokenWhenNoneComesBack)
{
    // Leaves out the refresh token and the athlete, which a refresh accepts, and gives the expiry
    // as text.
    answer(FakeReply::json({ { "access_token", "new" }, { "expires_in", "60" } }));
    const OAuthResult r
        = refresh_access_token(QStringLiteral("cid"), QStringLiteral(" old-ref "), QString(), endpoints());
    // The sent token comes back trimmed, so the caller can store the result as it is and does not
    // lose its refresh token. Fields the answer lacks stay empty.
    EXPECT_EQ(r, (OAuthResult { "new", "old-ref", 60, "", "", "", "" }));
    EXPECT_EQ(m_server.last_request().body, "grant_type=refresh_token&client_id=cid&refresh_token=old-ref");

    m_server.clear_scripts();
    answer(FakeReply::json({ { "token_type", "Bearer" } }));
    EXPECT_EQ(failure_of([&] { refresh_access_token("cid", "r", {}, endpoints()); }).text,
        "oauth_refresh_response_incomplete");
    m_server.clear_scripts();
    answer(FakeReply::empty(401));
    EXPECT_EQ(failure_of([&] { refresh_access_token("cid", "r", {}, endpoints()); }).text, "oauth_refresh_failed:401");
    // The server would still answer 401 here, so the different text shows that the blank token is
    // caught before the request.
    EXPECT_EQ(failure_of([&] { refresh_access_token("cid", " ", {}, endpoints()); }).text, "oauth_missing_refresh");
}

// ---- The whole loopback login -----------------------------------------------------------------------------

TEST_F(TokenEndpoint, LoopbackLoginFromAuthorizeAddressToTokensClosesItsServer)
{
    answer(FakeReply::json(GOOD_ANSWER));
    LoopbackLoginOptions options;
    options.endpoints = endpoints();
    // Lets the system pick the port, so this test does not compete for the fixed one.
    options.port = 0;
    QString opened;
    // Declared outside the callback so that it can be joined after the login has returned.
    std::thread browser;
    const OAuthResult r = run_loopback_oauth_login(
        QStringLiteral("cid"), QString(), QStringLiteral("ACTIVITY:READ"),
        [&](const QString& url) {
            opened = url;
            // The browser follows the service's redirect back to the program.
            const QUrlQuery q(QUrl(url).query());
            // The redirect address is itself encoded inside the query, so it has to be decoded
            // fully before it can be parsed.
            const QUrl redirect(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            const QString back = QStringLiteral("http://127.0.0.1:%1%2?code=c0de&state=%3")
                                     .arg(redirect.port())
                                     .arg(redirect.path(), q.queryItemValue(QStringLiteral("state")));
            // The request needs its own thread: the login starts serving redirects only after this
            // callback returns, so sending from here would block until the client gave up. The
            // address is copied into the thread because the local string ends with the callback.
            browser = std::thread([back] { call(QStringLiteral("GET"), back); });
        },
        options);
    browser.join();
    EXPECT_EQ(r.access_token, QStringLiteral("tok"));

    const QUrl url(opened);
    const QUrlQuery q(url.query());
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), m_server.qurl("/oauth/authorize"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("state")).size(), 32);
    const RecordedRequest token = m_server.last_request();
    // The code that came through the redirect is the one handed to the token endpoint.
    EXPECT_EQ(token.form.find("code")->second, "c0de");
    // OAuth requires the same redirect address in both steps, so the one in the token request must
    // match the authorize address exactly.
    EXPECT_EQ(QString::fromStdString(token.form.find("redirect_uri")->second),
        q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    EXPECT_TRUE(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("http://localhost:")));
    // Ties the two halves together: hashing the verifier sent at the end must give the challenge
    // sent at the start.
    EXPECT_EQ(pkce_challenge_s256(QString::fromStdString(token.form.find("code_verifier")->second)),
        q.queryItemValue(QStringLiteral("code_challenge")));
    EXPECT_EQ(token.form.count("client_secret"), 0U);

    // The redirect server is gone: its port takes a new listener at once.
    const int port = QUrl(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port();
    // A redirect server left open would still hold the port, and this listener could not bind it.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, quint16(port)));
}

TEST_F(TokenEndpoint, LoopbackLoginWaitsOnWhenTheBrowserCannotBeOpenedAndFailsWithTheWaitsText)
{
    LoopbackLoginOptions options;
    options.endpoints = endpoints();
    options.port = 0;
    SeamClock clock;
    // Passed as a pointer, so the clock must outlive the login.
    options.clock = &clock;
    int port = 0;
    const Failure f = failure_of([&] {
        run_loopback_oauth_login(
            QStringLiteral("cid"), std::nullopt, QStringLiteral("s"),
            [&](const QString& url) {
                const QUrlQuery q(QUrl(url).query());
                // Noted before the throw, so the port can be checked at the end. It also shows
                // that the server was set up before the browser was asked for.
                port = QUrl(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port();
                // This text must not come out of the login: the failure to open is passed over and
                // the wait goes on until its own deadline.
                throw std::runtime_error("no browser");
            },
            options);
    });
    EXPECT_EQ(f.text, "oauth_timeout");
    EXPECT_GE(clock.elapsed_ms(), 180000);
    // Without a code there is nothing to exchange, so the token endpoint is not contacted.
    EXPECT_EQ(m_server.request_count(), 0U);
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, quint16(port)));

    // The id is blank and the opener is an empty function, so the check of the id must come before
    // the browser step.
    EXPECT_EQ(failure_of([&] {
        run_loopback_oauth_login(QStringLiteral(" "), std::nullopt, QStringLiteral("s"), {}, options);
    }).text,
        "oauth_missing_client_id");
}

// ---- Broker -----------------------------------------------------------------------------------------------

class Broker : public ::testing::Test {
protected:
    QString base(const std::string& trailing = {}) const { return m_server.qurl(trailing); }
    FakeHttpServer m_server;
};

TEST_F(Broker, BeginPostsScopeAndChallengeAsJsonToTheSameEndpointWithOrWithoutTrailingSlashes)
{
    m_server.script("POST", OAUTH_BROKER_BEGIN_PATH,
        FakeReply::json(
            { { "state", " st " }, { "authorize_url", "https://x/a" }, { "redirect_uri", "https://x/r" } }));
    // All three forms must lead to the same path without a doubled slash. The last one has blanks
    // after its slashes, so the blanks have to go before the slashes can be removed.
    for (const QString& b : { base(), base("/"), base("///") + QStringLiteral("  ") }) {
        const BrokerBegin begun = broker_begin(b, QStringLiteral(" SCOPE "), QStringLiteral("chal"));
        EXPECT_EQ(begun.state, QStringLiteral("st"));
        EXPECT_EQ(begun.authorize_url, QStringLiteral("https://x/a"));
        EXPECT_EQ(begun.redirect_uri, QStringLiteral("https://x/r"));
    }
    const auto requests = m_server.requests_to("POST", OAUTH_BROKER_BEGIN_PATH);
    // Counts requests to the exact path, so a base joined wrongly would be missing here.
    ASSERT_EQ(requests.size(), 3U);
    const RecordedRequest& req = requests.back();
    // Compared as raw text, so the order of the keys counts as well as the trimmed scope.
    EXPECT_EQ(req.body, R"({"scope":"SCOPE","code_challenge":"chal","code_challenge_method":"S256"})");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_FALSE(req.has_header("Authorization"));

    m_server.clear_scripts();
    // This answer has no redirect address and is still accepted; state and authorize address are
    // the required fields.
    m_server.script("POST", OAUTH_BROKER_BEGIN_PATH, FakeReply::json({ { "state", "s" }, { "authorize_url", "u" } }));
    broker_begin(base(), QStringLiteral("S"));
    // Without a challenge both challenge fields are left out, not sent empty.
    EXPECT_EQ(m_server.last_request().body, R"({"scope":"S"})");
}

TEST_F(Broker, BeginFailures)
{
    struct Row {
        FakeReply reply;
        std::string failure;
    };
    // An answer that is not a JSON object counts as invalid, whereas an empty body with status 200
    // is treated like an object without fields and gives the text for missing fields.
    const std::vector<Row> rows {
        { FakeReply::json({ { "error", "x" } }, 400), "brindlemar_oauth_begin_failed:400" },
        { FakeReply::json(Json::array()), "brindlemar_oauth_begin_invalid_response" },
        { FakeReply::text("<html>", 200, "text/html"), "brindlemar_oauth_begin_invalid_response" },
        { FakeReply::text("", 200), "brindlemar_oauth_begin_missing_fields" },
        { FakeReply::json({ { "state", "s" } }), "brindlemar_oauth_begin_missing_fields" },
        { FakeReply::json({ { "authorize_url", "u" } }), "brindlemar_oauth_begin_missing_fields" },
    };
    for (const Row& row : rows) {
        m_server.clear_scripts();
        m_server.script("POST", OAUTH_BROKER_BEGIN_PATH, row.reply);
        EXPECT_EQ(failure_of([&] { broker_begin(base(), QStringLiteral("S")); }).text, row.failure);
        // Preparing passes on the failure of the begin step unchanged.
        EXPECT_EQ(failure_of([&] { broker_prepare_via_brindlemar(base(), QStringLiteral("S")); }).text, row.failure);
    }
    // Nothing is left of " / " once blanks and slashes are removed, so it counts as no address at
    // all.
    const Failure none = failure_of([] { broker_begin(QStringLiteral(" / "), QStringLiteral("S")); });
    EXPECT_EQ(none.text, "brindlemar_api_not_configured");
    EXPECT_EQ(none.kind, "invalid_argument");
}

TEST_F(Broker, PrepareMakesAPkcePairAndHandsOnTheServersAddressAndState)
{
    m_server.script("POST", OAUTH_BROKER_BEGIN_PATH,
        FakeReply::json({ { "state", "st" }, { "authorize_url", "https://x/a" }, { "redirect_uri", "r" } }));
    const BrokerPrepared p = broker_prepare_via_brindlemar(base(), QStringLiteral("S"));
    EXPECT_EQ(p.authorize_url, QStringLiteral("https://x/a"));
    EXPECT_EQ(p.state, QStringLiteral("st"));
    EXPECT_EQ(p.code_verifier.size(), 86);
    // The challenge sent must belong to the verifier handed back. The caller has to keep that
    // verifier, because the later finish request sends it.
    EXPECT_EQ(m_server.last_request().json()["code_challenge"], pkce_challenge_s256(p.code_verifier).toStdString());
}

TEST_F(Broker, WaitPollsUntilTheTokensComeAndReadsThemAsTheExchangeDoes)
{
    // The count of 2 makes the first two polls pending; the third gets the reply scripted next.
    m_server.script("POST", OAUTH_BROKER_FINISH_PATH, FakeReply::json({ { "status", "pending" } }, 202), 2);
    m_server.script("POST", OAUTH_BROKER_FINISH_PATH, FakeReply::json(GOOD_ANSWER));
    SeamClock clock;
    const OAuthResult r = broker_wait_for_token(base("/"), QStringLiteral(" st "), QStringLiteral("ver"), 180, clock);
    EXPECT_EQ(r, (OAuthResult { "tok", "ref", 3600, "Bearer", "ACTIVITY:READ", "i42", "Erika" }));
    const auto polls = m_server.requests_to("POST", OAUTH_BROKER_FINISH_PATH);
    ASSERT_EQ(polls.size(), 3U);
    EXPECT_EQ(polls[0].body, R"({"state":"st","code_verifier":"ver"})");
    // Pauses lie between polls: three polls need two, with none before the first or after the
    // successful one.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds> { 700ms, 700ms }));
}

TEST_F(Broker, WaitEndsOnTheDeadlineAnIncompleteAnswerOrAFailingPoll)
{
    {
        // An empty body with status 202 counts as pending too, so the status decides and not the
        // content.
        m_server.script("POST", OAUTH_BROKER_FINISH_PATH, FakeReply::empty(202));
        SeamClock clock;
        const Failure f = failure_of([&] { broker_wait_for_token(base(), "st", "v", 180, clock); });
        EXPECT_EQ(f.text, "brindlemar_oauth_timeout");
        EXPECT_EQ(f.kind, failure_kind::TIMEOUT);
        const auto sleeps = clock.sleeps();
        // Polls fall at 0 s, 0.7 s and so on; the 258th comes at 257 * 0.7 = 179.9 s, still before
        // the deadline, and the pause after it ends the wait. That makes as many pauses as polls.
        EXPECT_EQ(sleeps.size(), 258U); // 180 s / 0.7 s, the first poll at once
        EXPECT_EQ(m_server.requests_to("POST", OAUTH_BROKER_FINISH_PATH).size(), 258U);
    }
    // These answers are final and must not be polled again. Text that is not JSON counts as
    // incomplete here, while the direct exchange reports it as a decoding failure.
    for (const auto& row : std::vector<std::pair<FakeReply, std::string>> {
             { FakeReply::text("", 200), "brindlemar_oauth_token_response_incomplete" },
             { FakeReply::text("not json", 200), "brindlemar_oauth_token_response_incomplete" },
             { FakeReply::json({ { "access_token", "t" } }), "brindlemar_oauth_token_response_incomplete" },
             { FakeReply::text("boom", 500), "brindlemar_oauth_finish_failed:500" } }) {
        m_server.clear_scripts();
        // The 258 polls from the block above would otherwise be in the count below.
        m_server.clear_requests();
        m_server.script("POST", OAUTH_BROKER_FINISH_PATH, row.first);
        SeamClock clock;
        EXPECT_EQ(failure_of([&] { broker_wait_for_token(base(), "st", "v", 180, clock); }).text, row.second);
        EXPECT_EQ(m_server.request_count(), 1U);
        EXPECT_TRUE(clock.sleeps().empty());
    }
    EXPECT_EQ(failure_of([&] { broker_finish(base(), QStringLiteral(" ")); }).text, "brindlemar_oauth_missing_state");
    // A missing base address gives the same text as a missing state.
    EXPECT_EQ(
        failure_of([&] { broker_finish(QString(), QStringLiteral("st")); }).text, "brindlemar_oauth_missing_state");
}

TEST_F(Broker, AnHttpBaseOffThisMachineIsRefusedBeforeSending)
{
    // The fake's port under a name that is not this machine: nothing may reach it.
    const QString outside = QStringLiteral("http://brindlemar.example:%1/").arg(m_server.port());
    // Goes through the four broker functions that take a base address. Each must refuse by itself,
    // since a caller may enter the flow at any of them. The loop variable hides the request helper
    // of the same name.
    for (const auto& call :
        std::vector<std::function<void()>> { [&] { broker_begin(outside, QStringLiteral("S"), QStringLiteral("c")); },
            [&] { broker_prepare_via_brindlemar(outside, QStringLiteral("S")); },
            [&] { broker_finish(outside, QStringLiteral("st"), QStringLiteral("v")); },
            [&] { broker_wait_for_token(outside, QStringLiteral("st"), QStringLiteral("v")); } }) {
        const Failure f = failure_of(call);
        EXPECT_EQ(f.text, "brindlemar.insecure_url");
        EXPECT_EQ(f.kind, failure_kind::INSECURE_CREDENTIALS);
    }
    // Shows that the refusal comes before any connection; a request that got through would have
    // been counted here.
    EXPECT_EQ(m_server.request_count(), 0U);
}

// ---- The OAuth client from the settings and the environment -----------------------------------------------

class OAuthClient : public ::testing::Test {
protected:
    // Deletes the whole folder that app_data_dir() names, before and after each test, so a run
    // must have it pointing away from data worth keeping. With it gone, each test starts without
    // stored settings.
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        QObject::connect(get_app_config_bus(), &AppConfigBus::changed, &m_context, [this](const Json&) { ++m_writes; });
    }
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    // Writes through the normal settings path, so it raises m_writes as well. Tests that count
    // writes therefore set the counter back to 0 after it.
    static void store(const QString& id, const QString& secret)
    {
        mutate_app_config([&](Json& cfg) {
            cfg["intervals"]["oauth_client_id"] = id.toStdString();
            cfg["intervals"]["oauth_client_secret"] = secret.toStdString();
        });
    }
    // Reads the file itself, so the tests see what was really stored and in what form.
    static Json stored_section()
    {
        const QByteArray bytes
            = read_file_bytes(QDir(app_data_dir()).filePath(QString::fromLatin1(APP_CONFIG_FILENAME)));
        return parse_json(bytes.toStdString())["intervals"];
    }

    // The connection to the bus is bound to this object and ends with it. Otherwise the bus could
    // later call into a fixture that no longer exists.
    QObject m_context;
    // Counts the change signals of the settings, which stand for writes.
    int m_writes = 0;
};

TEST_F(OAuthClient, TheSettingsWinAndAreNotWritten)
{
    store(QStringLiteral("set-id"), QStringLiteral("set-secret"));
    m_writes = 0;
    ScopedEnv env { { OAUTH_CLIENT_ID_ENV, "env-id" }, { OAUTH_CLIENT_SECRET_ENV, "env-secret" } };
    const OAuthClientCredentials c = resolve_oauth_client_credentials();
    EXPECT_EQ(c.client_id, QStringLiteral("set-id"));
    EXPECT_EQ(c.client_secret, QStringLiteral("set-secret"));
    // With both values present there is no gap to fill, so nothing is written back.
    EXPECT_EQ(m_writes, 0);
}

TEST_F(OAuthClient, GapsAreFilledFromTheEnvironmentAndStoredOnce)
{
    ScopedEnv env { { OAUTH_CLIENT_ID_ENV, " env-id " }, { OAUTH_CLIENT_SECRET_ENV, " env-secret " } };
    const OAuthClientCredentials c = resolve_oauth_client_credentials();
    EXPECT_EQ(c.client_id, QStringLiteral("env-id"));
    EXPECT_EQ(c.client_secret, QStringLiteral("env-secret"));
    // Both gaps are filled in one write, not one for each value.
    EXPECT_EQ(m_writes, 1);
    const Json section = stored_section();
    EXPECT_EQ(section["oauth_client_id"], "env-id");
    const QString stored = QString::fromStdString(section["oauth_client_secret"].get<std::string>());
    // The secret is stored encrypted while the id is plain text, so the test decrypts it before
    // comparing.
    EXPECT_TRUE(is_encrypted_secret(stored)) << stored.toStdString();
    EXPECT_EQ(decrypt_secret(stored), QStringLiteral("env-secret"));
    // The next login finds both in the settings.
    resolve_oauth_client_credentials();
    // The count has not moved, so the second call found both values stored and did not write
    // again.
    EXPECT_EQ(m_writes, 1);
}

TEST_F(OAuthClient, AnIdWithoutSecretTakesTheEnvironmentsSecret)
{
    store(QStringLiteral("set-id"), QString());
    m_writes = 0;
    ScopedEnv env { { OAUTH_CLIENT_ID_ENV, "env-id" }, { OAUTH_CLIENT_SECRET_ENV, "env-secret" } };
    const OAuthClientCredentials c = resolve_oauth_client_credentials();
    // The values are chosen one by one: the stored id stays although the environment offers its
    // own, and just the missing secret comes from there.
    EXPECT_EQ(c.client_id, QStringLiteral("set-id"));
    EXPECT_EQ(c.client_secret, QStringLiteral("env-secret"));
    EXPECT_EQ(m_writes, 1);
    // Filling the gap must leave the stored id untouched in the file.
    EXPECT_EQ(stored_section()["oauth_client_id"], "set-id");
    EXPECT_EQ(decrypt_secret(QString::fromStdString(stored_section()["oauth_client_secret"].get<std::string>())),
        QStringLiteral("env-secret"));
}

TEST_F(OAuthClient, ASecretAloneGivesNoIdAndWritesNothing)
{
    // An id of blanks counts as absent, so the environment offers a secret alone.
    ScopedEnv env { { OAUTH_CLIENT_ID_ENV, "  " }, { OAUTH_CLIENT_SECRET_ENV, "env-secret" } };
    const OAuthClientCredentials c = resolve_oauth_client_credentials();
    EXPECT_EQ(c.client_id, QString());
    // A secret without an id is of no use for a login, so it is not stored either.
    EXPECT_EQ(m_writes, 0);
}

} // namespace
