/*
 * Drives the login dialog through whole OAuth logins, with the browser and the modal run replaced
 * by hooks and a local server answering the token request. A click on Login leads to an opened
 * URL, which the fixture records; a scripted browser may then send code and state back to the
 * callback port, and the token answer ends up in the dialog's result. The cases wait by running
 * Qt's event loop, since the dialog is updated while they wait. Settings, environment and hooks
 * belong to the whole process, so the fixture sets them up and clears them around each case.
 */
#include "gui/intervals/intervals_oauth_dialog.h"

#include "core/settings/app_config.h"
#include "core/net/http_client.h"
#include "core/base/i18n.h"
#include "core/settings/secret_crypto.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scoped_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace bm;
using bm::test::FakeHttpServer;
using bm::test::FakeReply;
using bm::test::ScopedEnv;
using namespace std::chrono_literals;

namespace {

// These values come back in the login's result, where the nested athlete object supplies the ID
// i42 and the name Erika.
const Json TOKEN_ANSWER = { { "access_token", "tok-1" }, { "refresh_token", "ref-1" }, { "expires_in", 3600 },
    { "token_type", "Bearer" }, { "scope", "ACTIVITY:READ" }, { "athlete", { { "id", "i42" }, { "name", "Erika" } } } };

// A clock under which the 180 s wait passes at once.
class SeamClock : public OAuthClock {
public:
    std::chrono::steady_clock::time_point now() const override
    {
        return std::chrono::steady_clock::time_point {} + std::chrono::milliseconds(m_ms.load());
    }
    std::chrono::milliseconds socket_wait(std::chrono::milliseconds slice) const override
    {
        // Moves the time on by the requested slice and returns a wait of zero, so the login's loop
        // turns without sleeping. With slices of 200 ms, for example, 900 calls make up the 180 s.
        m_ms += slice.count();
        return 0ms;
    }

private:
    // Mutable because both overridden methods are const, atomic so that the time may be read and
    // moved on from different threads.
    mutable std::atomic<long long> m_ms { 0 };
};

bool port_8765_free()
{
    QTcpServer probe;
    // Listening succeeds only while nobody else holds the port. The probe closes when the function
    // returns, so asking does not itself keep the port busy.
    return probe.listen(QHostAddress::LocalHost, OAUTH_CALLBACK_PORT);
}

// The settings file as stored, its `intervals` section.
Json stored_intervals()
{
    // Reads the file directly instead of through load_app_config, so the secret is seen in the
    // form in which it is stored. A file without the section gives an empty object.
    const QByteArray bytes = read_file_bytes(QDir(app_data_dir()).filePath(QString::fromLatin1(APP_CONFIG_FILENAME)));
    const Json cfg = parse_json(bytes.toStdString());
    const Json* section = find_object(cfg, "intervals");
    return section ? *section : Json::object();
}

class LoginDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        // Loaded once before the counter is connected, so whatever the first load writes is not
        // taken for a write of the dialog.
        load_app_config();
        QObject::connect(get_app_config_bus(), &AppConfigBus::changed, &m_context, [this](const Json&) { ++m_writes; });
        m_writes = 0;
        // A client set in the machine's own environment would otherwise be picked up, and the
        // cases without a client would start a login.
        m_env.unset(OAUTH_CLIENT_ID_ENV);
        m_env.unset(OAUTH_CLIENT_SECRET_ENV);
        m_options.endpoints.authorize_url = m_token_server.qurl("/oauth/authorize");
        m_options.endpoints.token_url = m_token_server.qurl("/api/oauth/token");
        m_token_server.script("POST", "/api/oauth/token", FakeReply::json(TOKEN_ANSWER));
        // Keeps a real browser from opening. The URL is recorded before the scripted browser runs,
        // and true tells the login that the page was opened.
        set_open_url_hook([this](const QUrl& url) {
            m_opened.push_back(url);
            if (m_browser)
                m_browser(url);
            return true;
        });
    }
    void TearDown() override
    {
        set_dialog_exec_hook({});
        set_open_url_hook({});
        // Logins are ended before the threads are joined, so a client still talking to the
        // callback port is not left waiting for one. The join itself is needed because destroying
        // a thread that is still joinable ends the program.
        stop_oauth_logins();
        for (std::thread& t : m_clients)
            t.join();
        EXPECT_EQ(running_oauth_logins(), 0);
        QDir(app_data_dir()).removeRecursively();
    }

    static void store_client(const QString& id, const QString& secret)
    {
        // Counts as a write of its own in m_writes; a case that checks the counter afterwards must
        // reset it first.
        mutate_app_config([&](Json& cfg) {
            cfg["intervals"]["oauth_client_id"] = id.toStdString();
            cfg["intervals"]["oauth_client_secret"] = secret.toStdString();
        });
    }

    // The browser follows the service's redirect back to the program with the given code and the right state.
    void browser_returns(const QString& code)
    {
        // The state is taken from the URL just opened, as it is new for the login at hand. The
        // function only installs this behaviour; nothing is sent until a login opens its page.
        m_browser = [this, code](const QUrl& url) {
            const QUrlQuery q(url.query());
            const QString back = QStringLiteral("http://localhost:8765/oauth-callback?code=%1&state=%2")
                                     .arg(code, q.queryItemValue(QStringLiteral("state")));
            // The request runs on its own thread so that the hook returns at once and the login
            // can go on to answer it. Called directly, it could wait for a reply from the very
            // login it holds up.
            m_clients.emplace_back([back] {
                HttpRequest request;
                request.url = back;
                request.timeout = 5s;
                // An exception leaving a thread's function would end the program. A failed request
                // is not lost: the login then does not finish, and the case notices that.
                try {
                    http_send(request);
                } catch (...) {
                }
            });
        };
    }

    static bool wait_for(const std::function<bool()>& condition, int ms = 10000)
    {
        // Processes Qt events while waiting, so results handed to the dialog through the event
        // loop arrive. Returns false when the time runs out, 10 s unless told otherwise.
        return QTest::qWaitFor(condition, ms);
    }

    QObject m_context;
    int m_writes = 0;
    ScopedEnv m_env;
    FakeHttpServer m_token_server;
    LoopbackLoginOptions m_options;
    std::vector<QUrl> m_opened;
    // Left empty, the page counts as opened but nobody returns, so the login keeps waiting. The
    // timeout and cancel cases rely on this.
    std::function<void(const QUrl&)> m_browser;
    std::vector<std::thread> m_clients;
};

// ---- Look and texts ---------------------------------------------------------------------------------------

TEST_F(LoginDialog, BuildsTheCardWithHeadingHintStatusAndButtons)
{
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    IntervalsOAuthDialog dialog(nullptr, &de);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Intervals Login"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.property("page").toBool());
    const auto* card = dialog.findChild<QFrame*>(QStringLiteral("Card"));
    ASSERT_NE(card, nullptr);
    const QList<QLabel*> labels = card->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Intervals Login"));
    EXPECT_EQ(labels[0]->property("typo").toString(), QString(TYPO_H2));
    EXPECT_EQ(labels[1]->text(),
        QStringLiteral("Du meldest dich per OAuth bei Intervals an. Es öffnet sich ein Browserfenster."));
    EXPECT_EQ(labels[1]->property("typo").toString(), QString(TYPO_SMALL));
    EXPECT_EQ(labels[2], dialog.status_label());
    EXPECT_TRUE(dialog.status_label()->text().isEmpty());
    // Plain text keeps Qt from reading markup into the status, which also shows error texts.
    EXPECT_EQ(dialog.status_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.cancel_button()->objectName(), QStringLiteral("secondaryButton"));
    EXPECT_EQ(dialog.cancel_button()->text(), QStringLiteral("Abbrechen"));
    EXPECT_EQ(dialog.login_button()->objectName(), QStringLiteral("Primary"));
    EXPECT_TRUE(dialog.login_button()->isEnabled());

    // Without a translation object the built-in texts stand.
    IntervalsOAuthDialog plain(nullptr, nullptr);
    EXPECT_EQ(plain.cancel_button()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(plain.login_button()->text(), QStringLiteral("Login"));
}

class LoginDialogPictures : public LoginDialog, public ::testing::WithParamInterface<const char*> { };

TEST_P(LoginDialogPictures, RendersWaitingInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    IntervalsOAuthDialog dialog(nullptr, &de);
    // The waiting state is set by hand, so the picture needs no login, port or client.
    dialog.status_label()->setText(QStringLiteral("Warte auf OAuth Login…"));
    dialog.login_button()->setEnabled(false);
    dialog.show();
    QCoreApplication::processEvents();
    const QImage picture = dialog.grab().toImage();
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/intervals_oauth_dialog_%1.png").arg(theme)));
    // The pixel lies close to the corner, in the margin around the card, and so shows the page's
    // background. QColor::name() gives lower-case hex digits, hence toLower() on the token.
    EXPECT_EQ(picture.pixelColor(3, 3).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());

    // The box of a missing OAuth client.
    QImage box_picture;
    // No client is configured in this case, so the click below opens the message box instead of
    // starting a login. The hook shows the box just long enough to take its picture.
    set_dialog_exec_hook([&](QDialog& box) {
        box.show();
        QCoreApplication::processEvents();
        box_picture = box.grab().toImage();
        return int(QMessageBox::Ok);
    });
    IntervalsOAuthDialog without_client(nullptr, &de);
    without_client.login_button()->click();
    ASSERT_FALSE(box_picture.isNull());
    EXPECT_EQ(box_picture.pixelColor(3, 3).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());
    EXPECT_TRUE(box_picture.save(dir + QStringLiteral("/intervals_oauth_missing_client_%1.png").arg(theme)));
    // The style belongs to the application, so the dark run must not leave it to the cases after
    // it.
    install_app_style(qApp, QStringLiteral("light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, LoginDialogPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

// ---- Without an OAuth client ------------------------------------------------------------------------------

TEST_F(LoginDialog, ASecretAloneShowsTheMissingClientBoxAndStartsNothing)
{
    m_env.set(OAUTH_CLIENT_SECRET_ENV, "env-secret");
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    QString box_title, box_text;
    bool dialog_open_with_login = false;
    QString status_after;
    // Entered twice, one call inside the other: first for the login dialog, whose click opens the
    // message box, which then comes in here as well. Only after the box is answered does the outer
    // call go on and look at the dialog's state.
    set_dialog_exec_hook([&](QDialog& d) {
        if (auto* box = qobject_cast<QMessageBox*>(&d)) {
            box_title = box->windowTitle();
            box_text = box->text();
            return int(QMessageBox::Ok);
        }
        auto& dialog = static_cast<IntervalsOAuthDialog&>(d);
        dialog.login_button()->click();
        // A result of 0 together with an enabled button means the dialog neither closed nor began
        // to wait after the box.
        dialog_open_with_login = dialog.login_button()->isEnabled() && !dialog.login_running() && d.result() == 0;
        status_after = dialog.status_label()->text();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(open_intervals_oauth_dialog(nullptr, &de, m_options).has_value());
    EXPECT_EQ(box_title, QStringLiteral("Fehlende Angaben"));
    EXPECT_EQ(box_text,
        QStringLiteral("OAuth Client ID fehlt. Bitte über die Software bereitstellen (Env oder Konfiguration)."));
    EXPECT_TRUE(dialog_open_with_login);
    EXPECT_TRUE(status_after.isEmpty());
    EXPECT_EQ(m_writes, 0);
    EXPECT_EQ(running_oauth_logins(), 0);
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(LoginDialog, ALoginThatWaitsOutReportsTheTimeoutAndMayBeTriedAgain)
{
    store_client(QStringLiteral("cid"), QString());
    SeamClock clock;
    m_options.clock = &clock;
    // Port 0 lets the system choose a free port, so this case does not depend on 8765 being
    // available.
    m_options.port = 0;
    IntervalsOAuthDialog dialog(nullptr, nullptr, m_options);
    dialog.login_button()->click();
    EXPECT_FALSE(dialog.login_button()->isEnabled());
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("Warte auf OAuth Login…"));
    // The button is enabled again only when the login has ended, so it serves as the sign that the
    // timeout has been reported.
    ASSERT_TRUE(wait_for([&] { return dialog.login_button()->isEnabled(); }));
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("OAuth fehlgeschlagen: oauth_timeout"));
    EXPECT_FALSE(dialog.login_running());
    EXPECT_FALSE(dialog.oauth_result().has_value());
    EXPECT_EQ(m_opened.size(), 1U);
}

// ---- Logins on the fixed port -----------------------------------------------------------------------------

class LoginDialogPort8765 : public LoginDialog { };

TEST_F(LoginDialogPort8765, EnvironmentClientIsUsedAndStoredOnceAndTheLoginReturnsItsResult)
{
    ASSERT_TRUE(port_8765_free());
    // The blanks must be trimmed: the URL, the token request and the settings are all checked for
    // the plain "env-id".
    m_env.set(OAUTH_CLIENT_ID_ENV, " env-id ");
    m_env.set(OAUTH_CLIENT_SECRET_ENV, "env-secret");
    browser_returns(QStringLiteral("c0de"));
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    QStringList statuses;
    set_dialog_exec_hook([&](QDialog& d) {
        auto& dialog = static_cast<IntervalsOAuthDialog&>(d);
        dialog.login_button()->click();
        // Read directly after the click, before the event loop runs again, so it catches the
        // waiting text. The second reading follows once the dialog has been accepted.
        statuses << dialog.status_label()->text();
        wait_for([&] { return d.result() == QDialog::Accepted; });
        statuses << dialog.status_label()->text();
        return d.result();
    });
    const std::optional<OAuthResult> result = open_intervals_oauth_dialog(nullptr, &de, m_options);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (OAuthResult { "tok-1", "ref-1", 3600, "Bearer", "ACTIVITY:READ", "i42", "Erika" }));
    EXPECT_EQ(
        statuses, QStringList({ QStringLiteral("Warte auf OAuth Login…"), QStringLiteral("Login erfolgreich.") }));

    ASSERT_EQ(m_opened.size(), 1U);
    const QUrlQuery q(m_opened[0].query());
    EXPECT_EQ(q.queryItemValue(QStringLiteral("client_id")), QStringLiteral("env-id"));
    // Reserved characters may stand percent-encoded in the query, such as %3A for the colon.
    // FullyDecoded turns them back, so the value can be compared as ordinary text.
    EXPECT_EQ(q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
        QStringLiteral("http://localhost:8765/oauth-callback"));
    EXPECT_EQ(q.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
        QStringLiteral("ACTIVITY:READ,WELLNESS:READ,SETTINGS:READ,CALENDAR:WRITE"));
    const auto token = m_token_server.last_request();
    EXPECT_EQ(token.form.find("client_id")->second, "env-id");
    EXPECT_EQ(token.form.find("client_secret")->second, "env-secret");
    EXPECT_EQ(token.form.find("code")->second, "c0de");

    // The environment's client now sits in the settings, the secret in stored form; written once.
    EXPECT_EQ(m_writes, 1);
    const Json section = stored_intervals();
    EXPECT_EQ(section["oauth_client_id"], "env-id");
    // Must be recognisable as encrypted and decrypt to the original, so the secret from the
    // environment does not lie in the file as plain text.
    const QString stored = QString::fromStdString(section["oauth_client_secret"].get<std::string>());
    EXPECT_TRUE(is_encrypted_secret(stored));
    EXPECT_EQ(decrypt_secret(stored), QStringLiteral("env-secret"));
    // Nothing of the login itself is stored by the dialog.
    EXPECT_EQ(section["oauth_access_token"], "");

    // A second login finds the client in the settings and writes nothing.
    browser_returns(QStringLiteral("c0de-2"));
    // The first login may still be letting go of the port when its dialog has returned. Starting
    // at once could fail with a busy port.
    ASSERT_TRUE(wait_for(port_8765_free));
    EXPECT_TRUE(open_intervals_oauth_dialog(nullptr, &de, m_options).has_value());
    EXPECT_EQ(m_writes, 1);
}

TEST_F(LoginDialogPort8765, AClientIdWithoutSecretSendsNoSecret)
{
    ASSERT_TRUE(port_8765_free());
    store_client(QStringLiteral("set-id"), QString());
    // store_client has just written once; from here on the counter shows only what the login
    // writes.
    m_writes = 0;
    browser_returns(QStringLiteral("abc"));
    set_dialog_exec_hook([&](QDialog& d) {
        static_cast<IntervalsOAuthDialog&>(d).login_button()->click();
        wait_for([&] { return d.result() == QDialog::Accepted; });
        return d.result();
    });
    ASSERT_TRUE(open_intervals_oauth_dialog(nullptr, nullptr, m_options).has_value());
    // The field must be absent altogether, not sent with an empty value.
    EXPECT_EQ(m_token_server.last_request().form.count("client_secret"), 0U);
    EXPECT_EQ(m_writes, 0);
}

TEST_F(LoginDialogPort8765, ABusyPortIsReportedAndLoginMayBePressedAgain)
{
    store_client(QStringLiteral("cid"), QStringLiteral("sec"));
    // Holds the port until the case ends, so each of the three dialogs meets it busy.
    QTcpServer other_login;
    ASSERT_TRUE(other_login.listen(QHostAddress::LocalHost, OAUTH_CALLBACK_PORT));
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    I18n en(I18n::default_base_dir(), QStringLiteral("en"));
    // The part after the error code is Qt's own text and stays English in each row; only the words
    // in front follow the language. Without a translation object they are German.
    const std::vector<std::pair<const I18n*, QString>> rows {
        { &de, QStringLiteral("OAuth fehlgeschlagen: oauth_callback_port_in_use:The bound address is already in use") },
        { &en, QStringLiteral("OAuth failed: oauth_callback_port_in_use:The bound address is already in use") },
        { nullptr,
            QStringLiteral("OAuth fehlgeschlagen: oauth_callback_port_in_use:The bound address is already in use") },
    };
    for (const auto& [i18n, expected] : rows) {
        IntervalsOAuthDialog dialog(nullptr, i18n, m_options);
        dialog.login_button()->click();
        ASSERT_TRUE(wait_for([&] { return dialog.login_button()->isEnabled(); }));
        EXPECT_EQ(dialog.status_label()->text(), expected);
        EXPECT_FALSE(dialog.login_running());
    }
    // No page may be opened when the port cannot be had, since the browser would have nowhere to
    // return to.
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(LoginDialogPort8765, CancelWhileWaitingClosesAtOnceAndQuitEndsTheLoginWithinASecond)
{
    ASSERT_TRUE(port_8765_free());
    store_client(QStringLiteral("cid"), QString());
    // Stays at -1 if the hook never reaches the cancel click, which the check for at least 0 below
    // then reveals.
    qint64 closed_after_ms = -1;
    set_dialog_exec_hook([&](QDialog& d) {
        auto& dialog = static_cast<IntervalsOAuthDialog&>(d);
        dialog.login_button()->click();
        // Once the page has been opened, the login is really under way, so Cancel meets a waiting
        // login and not one that is just starting.
        wait_for([&] { return !m_opened.empty(); });
        QElapsedTimer clock;
        clock.start();
        dialog.cancel_button()->click();
        closed_after_ms = clock.elapsed();
        return d.result();
    });
    QElapsedTimer whole;
    whole.start();
    EXPECT_FALSE(open_intervals_oauth_dialog(nullptr, nullptr, m_options).has_value());
    EXPECT_LT(whole.elapsed(), 5000);
    EXPECT_GE(closed_after_ms, 0);
    // The tight limit shows that closing does not wait for the login, which may go on for up to
    // 180 s.
    EXPECT_LT(closed_after_ms, 100);

    // The dialog is gone; its login still waits and holds the port.
    EXPECT_EQ(running_oauth_logins(), 1);
    EXPECT_FALSE(port_8765_free());

    QElapsedTimer quit;
    quit.start();
    // Ends the login left behind by the closed dialog and returns only when it is gone: the count
    // is zero and the port free directly afterwards, with no further waiting.
    stop_oauth_logins();
    EXPECT_LT(quit.elapsed(), 1000);
    EXPECT_EQ(running_oauth_logins(), 0);
    EXPECT_TRUE(port_8765_free());
    // No code ever came back, so there was nothing to exchange for a token.
    EXPECT_EQ(m_token_server.request_count(), 0U);
}

} // namespace
