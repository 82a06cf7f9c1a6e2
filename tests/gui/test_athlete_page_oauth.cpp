// The lock button's login: the broker flow against the maker's fake, the fallback to the loopback flow, the
// loopback flow on its fixed port, the steps after a login and the device registration.
#include "gui/athlete/athlete_page.h"

#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/net/http_client.h"
#include "core/settings/app_config.h"
#include "gui/intervals/intervals_oauth_dialog.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/kit_helpers.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/support/fake_brindlemar_server.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/scoped_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace bm;
using namespace std::chrono_literals;

namespace {

// Clicks the link button of a real AthletePage and follows the login through to the stored
// settings, with local servers playing the broker, the token endpoint and the Intervals service.
// The fixture replaces what would leave the process or take real time: the opening of the browser,
// dialogs, the service addresses and the login's clock. A test writes its settings and options,
// calls make_page, clicks, and spins the event loop until a toast, a finished fetch or a stored
// device token shows the outcome. The requests the servers saw and the addresses given to the
// browser hook then tell which flow ran.
constexpr int WAIT_MS = 10000;
const char* const BROKER_ATHLETE = "i77";

// A clock under which the waits and the broker's pauses pass at once.
class SeamClock : public OAuthClock {
public:
    std::chrono::steady_clock::time_point now() const override
    {
        // Time starts at the clock's epoch and moves only when sleep is called, so a five-second
        // time-out is reached after pauses adding up to 5000, however little real time has passed.
        return std::chrono::steady_clock::time_point {} + std::chrono::milliseconds(m_ms.load());
    }
    void sleep(std::chrono::milliseconds duration) const override { m_ms += duration.count(); }
    std::chrono::milliseconds socket_wait(std::chrono::milliseconds slice) const override
    {
        // Real short waits: the redirect comes from another thread and must find the server listening.
        (void)slice;
        // Waiting on the socket does not add to m_ms, so these waits alone never bring a deadline
        // nearer. The test with an unanswered loopback login therefore sets its time-out to 0.
        return 50ms;
    }

private:
    mutable std::atomic<long long> m_ms { 0 };
};

Json settings() { return load_app_config(); }

// Gives an empty string for a missing section, a missing key and a value that is not a string
// alike. A wait can poll a key before it exists, but a comparison with an empty string does not
// prove that the key was written.
std::string text_at(const Json& cfg, const char* section, const char* key)
{
    const Json* s = find_object(cfg, section);
    const Json* v = s ? find_member(*s, key) : nullptr;
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Holds the page's surroundings for one test. The settings on disk, the hooks and the service
// addresses outlive a fixture object, so SetUp puts them in a known state and TearDown takes them
// back.
class AthleteOAuth : public ::testing::Test {
protected:
    AthleteOAuth()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
    }
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        load_app_config();
        // A client id from the developer's own environment would let the loopback flow go on where
        // the fallback test expects oauth_missing_client_id.
        env.unset(OAUTH_CLIENT_ID_ENV);
        env.unset(OAUTH_CLIENT_SECRET_ENV);
        env.unset("BRINDLEMAR_BASE_URL");
        intervals.add_athlete(BROKER_ATHLETE, "", "Broker Athlete");
        set_intervals_addresses(IntervalsAddresses { intervals.base_url() });
        // Records the address in place of opening it. The browser function runs while opened_mutex
        // is held, and std::mutex is not recursive, so it must not take that lock or wait for code
        // that does.
        set_open_url_hook([this](const QUrl& url) {
            std::lock_guard lock(opened_mutex);
            opened.push_back(url);
            if (browser)
                browser(url);
            return true;
        });
        set_dialog_exec_hook([](QDialog&) { return int(QDialog::Rejected); });
        bound.bind(Json::parse(R"({"schema_version": "brindlemar.plan.v1",
            "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27"}, "athlete": {}, "phases": []})"));
        options.clock = &clock;
        options.endpoints.authorize_url = token_server.qurl("/oauth/authorize");
        options.endpoints.token_url = token_server.qurl("/api/oauth/token");
    }
    void TearDown() override
    {
        // The page goes first, while the clock, the servers and the hooks its login uses are still
        // in place.
        delete page;
        page = nullptr;
        // A std::thread destroyed while still joinable ends the program, so the clients are joined
        // here; the 5 second time-out of their requests keeps the join short.
        for (std::thread& t : clients)
            t.join();
        set_open_url_hook({});
        set_dialog_exec_hook({});
        set_intervals_addresses(std::nullopt);
        QDir(app_data_dir()).removeRecursively();
    }

    // Also writes the device token, so a call without the second argument empties a stored one. A
    // null base is stored as an empty string, which gives the fallback test its case with no
    // server address.
    void server_base(const QString& base, const char* device_token = "")
    {
        mutate_app_config([&](Json& cfg) {
            cfg["brindlemar_api"]["base_url"] = base.toStdString();
            cfg["brindlemar_api"]["device_token"] = device_token;
        });
    }
    // The broker hands out a token the Intervals fake accepts for the broker's athlete.
    void broker_with_real_token(test::FakeBrindlemarServer::OAuthBroker broker = {})
    {
        broker.tokens["access_token"] = intervals.issue_token(BROKER_ATHLETE);
        brindlemar.set_oauth_broker(broker);
    }
    // Hands the options to the page, so a test changes its time-out before this call. A test that
    // makes a second page deletes the first itself.
    void make_page()
    {
        page = new AthletePage(&host, &i18n);
        page->set_intervals_oauth_options(options);
    }
    void click_and_wait_for_toast()
    {
        // A toast of an earlier click would satisfy the wait at once. Waiting for the login's end
        // as well keeps the checks of the button and a following click from meeting a login that
        // is still winding up.
        host.calls.clear();
        page->btn_link_intervals()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !host.calls.empty() && !page->intervals_oauth_login_running(); },
            WAIT_MS));
    }
    void expect_failure_toast(const QString& text)
    {
        ASSERT_FALSE(host.calls.empty());
        EXPECT_EQ(host.calls.back().text, QStringLiteral("Intervals OAuth fehlgeschlagen: ") + text);
        EXPECT_EQ(host.calls.back().timeout_ms, 4500);
        EXPECT_EQ(host.calls.back().kind, QStringLiteral("error"));
    }
    // The browser follows the service's redirect back to the program with a code and the given state
    // (the one of the authorize address when empty).
    void browser_returns(const QString& code, const QString& state = {})
    {
        // Takes the state out of the authorize address, as the service would, unless the test gave
        // one. With code-1 and a state of abc the callback's query is code=code-1&state=abc.
        browser = [this, code, state](const QUrl& url) {
            const QUrlQuery query(url.query());
            const QString back = QStringLiteral("http://localhost:8765/oauth-callback?code=%1&state=%2")
                                     .arg(code, state.isEmpty() ? query.queryItemValue(QStringLiteral("state")) : state);
            // http_send blocks until it has an answer, so it gets a thread of its own and the hook
            // can return to the login at once.
            clients.emplace_back([back] {
                HttpRequest request;
                request.url = back;
                request.timeout = 5s;
                // An exception that leaves a thread's function ends the program. A failed request
                // is dropped here and shows up in the test as a wait that runs out or a different
                // toast.
                try {
                    http_send(request);
                } catch (...) {
                }
            });
        };
    }

    test::ScopedEnv env;
    I18n i18n;
    test::BoundPlan bound;
    test::ToastHost host;
    test::FakeIntervalsServer intervals;
    test::FakeBrindlemarServer brindlemar;
    test::FakeHttpServer token_server;
    SeamClock clock;
    LoopbackLoginOptions options;
    std::mutex opened_mutex;
    std::vector<QUrl> opened;
    std::function<void(const QUrl&)> browser;
    std::vector<std::thread> clients;
    AthletePage* page = nullptr;
};

TEST_F(AthleteOAuth, TheBrokerLoginLinksRegistersTheDeviceAndFetchesTheProfile)
{
    server_base(brindlemar.base_url(), "old-device-token");
    broker_with_real_token();
    const std::string access_token = intervals.issue_token(BROKER_ATHLETE);
    test::FakeBrindlemarServer::OAuthBroker broker;
    broker.tokens["access_token"] = access_token;
    brindlemar.set_oauth_broker(broker);
    make_page();
    QSignalSpy fetched(page, &AthletePage::intervals_fetch_finished);
    testing::internal::CaptureStdout();
    QPushButton* button = page->btn_link_intervals();
    ASSERT_TRUE(button->isEnabled());
    button->click();
    EXPECT_TRUE(page->intervals_oauth_login_running());
    // A second click while the login runs starts nothing, also once a refresh enabled the button again.
    page->refresh_intervals_link_button();
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.count() > 0; }, WAIT_MS));
    // The registration has its own wait because the end of the fetch does not imply it. rfind with
    // position 0 tests for a prefix: old-device-token contains device-token but does not start
    // with device-token-, so the old value cannot end the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text_at(settings(), "brindlemar_api", "device_token")
                                              .rfind("device-token-", 0) == 0; },
        WAIT_MS));
    EXPECT_EQ(brindlemar.http().requests_to("POST", test::FakeBrindlemarServer::api_path("/intervals/oauth/begin")).size(), 1u);
    EXPECT_EQ(brindlemar.oauth_finish_polls(), 3);
    {
        std::lock_guard lock(opened_mutex);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].host(), QStringLiteral("intervals.example"));
    }
    const Json cfg = settings();
    const Json& s = cfg["intervals"];
    EXPECT_TRUE(s.value("linked", false));
    EXPECT_EQ(text_at(cfg, "intervals", "athlete_id"), BROKER_ATHLETE);
    EXPECT_EQ(text_at(cfg, "intervals", "athlete_name"), "Broker Athlete");
    EXPECT_EQ(text_at(cfg, "intervals", "api_key"), "");
    EXPECT_FALSE(text_at(cfg, "intervals", "oauth_access_token").empty());
    // The registration's write left the profile the fetch stored.
    EXPECT_TRUE(s.contains("athlete_profile")) << s.dump();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(page->lbl_intervals_bound_athlete_id()->text().endsWith(QStringLiteral("i77 (Broker Athlete)")));
    EXPECT_TRUE(host.calls.empty() || host.calls.back().kind != QStringLiteral("error"));
    // The diagnostics name neither a token nor the whole state.
    const std::string out = testing::internal::GetCapturedStdout();
    for (const std::string& secret : { access_token, std::string("broker-refresh-token"),
             text_at(cfg, "brindlemar_api", "device_token"), broker.state })
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    // The state appears cut to its first part and an ellipsis. Finding this also shows that
    // diagnostics were printed, so the searches above did not pass on empty output.
    EXPECT_NE(out.find("state=broker\u2026"), std::string::npos);
}

TEST_F(AthleteOAuth, AFailedRegistrationKeepsTheLinkAndTheOldDeviceToken)
{
    server_base(brindlemar.base_url(), "old-device-token");
    broker_with_real_token();
    brindlemar.http().script("POST", test::FakeBrindlemarServer::api_path("/device/register"),
        test::FakeReply::json(Json { { "ok", false }, { "error", "boom" } }, 500));
    make_page();
    QSignalSpy fetched(page, &AthletePage::intervals_fetch_finished);
    page->btn_link_intervals()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.count() > 0; }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return brindlemar.http().requests_to("POST",
                                                 test::FakeBrindlemarServer::api_path("/device/register")).size() == 1; },
        WAIT_MS));
    // That the request was received does not mean its answer has been dealt with, so the settings
    // are read after the page's work has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->has_running_intervals_work(); }, WAIT_MS));
    const Json cfg = settings();
    EXPECT_TRUE(cfg["intervals"].value("linked", false));
    EXPECT_EQ(text_at(cfg, "brindlemar_api", "device_token"), "old-device-token");
}

// Every failure of the broker's begin step runs the loopback flow, which without an OAuth client ends at once.
TEST_F(AthleteOAuth, BrokerFailuresFallBackToTheLoopbackFlow)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases {
        { "no server address", [this] { server_base(QString()); } },
        { "http off loopback", [this] { server_base(QStringLiteral("http://brindlemar.example")); } },
        { "server error",
            [this] {
                server_base(brindlemar.base_url());
                brindlemar.http().script("POST", test::FakeBrindlemarServer::api_path("/intervals/oauth/begin"),
                    test::FakeReply::json(Json::object(), 500), 1);
            } },
        { "file: authorize address",
            [this] {
                server_base(brindlemar.base_url());
                test::FakeBrindlemarServer::OAuthBroker broker;
                broker.authorize_url = "file:///etc/passwd";
                brindlemar.set_oauth_broker(broker);
            } },
        { "custom scheme",
            [this] {
                server_base(brindlemar.base_url());
                test::FakeBrindlemarServer::OAuthBroker broker;
                broker.authorize_url = "bm-evil://run";
                brindlemar.set_oauth_broker(broker);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        make_page();
        click_and_wait_for_toast();
        // This text comes from the loopback flow, so it proves that the fallback ran after the
        // broker's failure. Neither the environment nor the settings hold a client id, which ends
        // that flow before a browser is opened.
        expect_failure_toast(QStringLiteral("oauth_missing_client_id"));
        EXPECT_TRUE(page->btn_link_intervals()->isEnabled());
        // With no poll and no opened address, the login has left the broker before its address
        // could reach the desktop, which is the point of the file: and custom scheme cases.
        EXPECT_EQ(brindlemar.oauth_finish_polls(), 0);
        {
            std::lock_guard lock(opened_mutex);
            EXPECT_TRUE(opened.empty());
        }
        delete page;
        page = nullptr;
    }
}

TEST_F(AthleteOAuth, ABrokerThatNeverFinishesEndsInItsTimeOut)
{
    server_base(brindlemar.base_url());
    test::FakeBrindlemarServer::OAuthBroker broker;
    // More pending answers than the polls within five seconds of clock time can use up, so the
    // time-out has to end the login.
    broker.pending = 1000000;
    brindlemar.set_oauth_broker(broker);
    options.timeout_s = 5; // the seam clock lets the polls' pauses pass at once
    make_page();
    click_and_wait_for_toast();
    expect_failure_toast(QStringLiteral("brindlemar_oauth_timeout"));
    EXPECT_GT(brindlemar.oauth_finish_polls(), 1);
    EXPECT_FALSE(settings()["intervals"].value("linked", false));
    EXPECT_TRUE(page->btn_link_intervals()->isEnabled());
}

TEST_F(AthleteOAuth, ADialogLoginTakesTheSameStepsAndRegisters)
{
    server_base(brindlemar.base_url());
    make_page();
    // The dialog's login is stood in for by its result.
    QSignalSpy fetched(page, &AthletePage::intervals_fetch_finished);
    OAuthResult result;
    result.access_token = QString::fromStdString(intervals.issue_token(BROKER_ATHLETE));
    result.athlete_id = QString::fromLatin1(BROKER_ATHLETE);
    result.athlete_name = QStringLiteral("Dialog Athlete");
    result.scope = QStringLiteral("ACTIVITY:READ");
    result.expires_in = 3600;
    // Enters where a finished login hands over its result, so neither a browser nor the broker's
    // begin and finish requests take part.
    page->on_intervals_oauth_finished(result);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.count() > 0; }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text_at(settings(), "brindlemar_api", "device_token").rfind("device-token-", 0) == 0; }, WAIT_MS));
    EXPECT_TRUE(settings()["intervals"].value("linked", false));
}

// A suite of its own for the tests around the fixed callback port. Two of them cannot run at the
// same time on one machine, and the suite name lets a test filter pick them out.
class AthleteOAuthPort8765 : public AthleteOAuth { };

// Binds the port to find out whether it is free; the probe's destructor closes it again on return,
// so the answer holds for that moment alone. browser_returns spells the port out as 8765, so a
// change of OAUTH_CALLBACK_PORT has to reach that text too.
bool port_8765_free()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, OAUTH_CALLBACK_PORT);
}

TEST_F(AthleteOAuthPort8765, TheLoopbackLoginCompletesWithoutAServerAddress)
{
    ASSERT_TRUE(port_8765_free());
    mutate_app_config([](Json& cfg) { cfg["intervals"]["oauth_client_id"] = "client-1"; });
    Json answer = { { "access_token", intervals.issue_token(BROKER_ATHLETE) }, { "refresh_token", "ref-1" },
        { "expires_in", 3600 }, { "scope", "ACTIVITY:READ" },
        { "athlete", { { "id", BROKER_ATHLETE }, { "name", "Loop Athlete" } } } };
    token_server.script("POST", "/api/oauth/token", test::FakeReply::json(answer));
    browser_returns(QStringLiteral("code-1"));
    make_page();
    QSignalSpy fetched(page, &AthletePage::intervals_fetch_finished);
    page->btn_link_intervals()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.count() > 0; }, WAIT_MS));
    const Json cfg = settings();
    EXPECT_TRUE(cfg["intervals"].value("linked", false));
    EXPECT_EQ(text_at(cfg, "intervals", "athlete_id"), BROKER_ATHLETE);
    EXPECT_EQ(text_at(cfg, "intervals", "api_key"), "");
    const auto token_calls = token_server.requests_to("POST", "/api/oauth/token");
    ASSERT_EQ(token_calls.size(), 1u);
    EXPECT_NE(token_calls[0].body.find("code=code-1"), std::string::npos);
    std::lock_guard lock(opened_mutex);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(QUrlQuery(opened[0].query()).queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
        QString::fromLatin1(OAUTH_SCOPE_ATHLETE_PAGE));
}

TEST_F(AthleteOAuthPort8765, AWrongStateAndATakenPortGiveTheirToasts)
{
    ASSERT_TRUE(port_8765_free());
    mutate_app_config([](Json& cfg) { cfg["intervals"]["oauth_client_id"] = "client-1"; });
    // The callback brings a code, but with a state the login did not send, so it must be refused
    // and nothing linked.
    browser_returns(QStringLiteral("code-1"), QStringLiteral("not-the-state"));
    make_page();
    click_and_wait_for_toast();
    expect_failure_toast(QStringLiteral("invalid_state"));
    EXPECT_FALSE(settings()["intervals"].value("linked", false));

    // Listening succeeds only if the failed login has released the port, and it then keeps the
    // port from the second click's login.
    QTcpServer taker;
    ASSERT_TRUE(taker.listen(QHostAddress::LocalHost, OAUTH_CALLBACK_PORT));
    browser = {};
    click_and_wait_for_toast();
    ASSERT_FALSE(host.calls.empty());
    EXPECT_TRUE(host.calls.back().text.startsWith(QStringLiteral("Intervals OAuth fehlgeschlagen: oauth_callback_port_in_use:")))
        << host.calls.back().text.toStdString();
}

TEST_F(AthleteOAuthPort8765, QuittingDuringTheCodeWaitEndsTheLoginAndFreesThePort)
{
    ASSERT_TRUE(port_8765_free());
    mutate_app_config([](Json& cfg) { cfg["intervals"]["oauth_client_id"] = "client-1"; });
    make_page();
    page->btn_link_intervals()->click();
    // The browser is sent once the listener runs. Polling the port with a probe instead would race the login's
    // own bind and could make it fail with "port in use".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(opened_mutex);
            return !opened.empty();
        },
        WAIT_MS));
    EXPECT_TRUE(host.calls.empty());
    // The probe cannot race the login here: the address has been opened, so the listener is
    // already bound.
    EXPECT_FALSE(port_8765_free());
    QElapsedTimer timer;
    timer.start();
    // Invoking the signal by name runs its directly connected slots in this thread without ending
    // the application. The login must be over when the call returns, so the timer measures the
    // whole shutdown.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(page->has_running_intervals_work());
    EXPECT_TRUE(port_8765_free());
}

// The client id from the environment is written through by the page's login; nobody returns from the browser.
TEST_F(AthleteOAuthPort8765, AnUnansweredLoopbackLoginEndsInItsTimeOutAndKeepsTheEnvironmentClient)
{
    ASSERT_TRUE(port_8765_free());
    env.set(OAUTH_CLIENT_ID_ENV, "env-client");
    // The deadline has passed as soon as it is checked, yet the address has been opened once by
    // then, as the count below shows.
    options.timeout_s = 0;
    make_page();
    click_and_wait_for_toast();
    expect_failure_toast(QStringLiteral("oauth_timeout"));
    EXPECT_EQ(text_at(settings(), "intervals", "oauth_client_id"), "env-client");
    {
        std::lock_guard lock(opened_mutex);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(QUrlQuery(opened[0].query()).queryItemValue(QStringLiteral("client_id")), QStringLiteral("env-client"));
    }
    EXPECT_TRUE(port_8765_free());
}

// The login dialog, run through: its loopback login's result takes the page's steps and registers the device.
TEST_F(AthleteOAuthPort8765, TheLoginDialogsLoginLinksAndRegisters)
{
    ASSERT_TRUE(port_8765_free());
    server_base(brindlemar.base_url());
    mutate_app_config([](Json& cfg) { cfg["intervals"]["oauth_client_id"] = "client-1"; });
    Json answer = { { "access_token", intervals.issue_token(BROKER_ATHLETE) }, { "refresh_token", "ref-1" },
        { "expires_in", 3600 }, { "scope", "ACTIVITY:READ" },
        { "athlete", { { "id", BROKER_ATHLETE }, { "name", "Dialog Athlete" } } } };
    token_server.script("POST", "/api/oauth/token", test::FakeReply::json(answer));
    browser_returns(QStringLiteral("code-d"));
    // Takes the place of SetUp's hook, which rejects dialogs. It clicks the login button and runs
    // the event loop until the dialog accepts itself, then returns the result as exec would, so
    // the page goes on as after a real dialog.
    set_dialog_exec_hook([](QDialog& d) {
        auto* dialog = qobject_cast<IntervalsOAuthDialog*>(&d);
        if (!dialog)
            return int(QDialog::Rejected);
        dialog->login_button()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.result() == QDialog::Accepted; }, WAIT_MS));
        return d.result();
    });
    make_page();
    QSignalSpy fetched(page, &AthletePage::intervals_fetch_finished);
    page->open_intervals_link_dialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetched.count() > 0; }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text_at(settings(), "brindlemar_api", "device_token").rfind("device-token-", 0) == 0; }, WAIT_MS));
    const Json cfg = settings();
    EXPECT_TRUE(cfg["intervals"].value("linked", false));
    EXPECT_EQ(text_at(cfg, "intervals", "athlete_id"), BROKER_ATHLETE);
    EXPECT_EQ(brindlemar.oauth_finish_polls(), 0) << "the dialog logs in without the broker";
}

} // namespace
