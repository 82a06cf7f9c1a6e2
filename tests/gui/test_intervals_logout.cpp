/*
 * Runs logout_and_unlink against the settings in the app data directory and checks what is erased,
 * what is kept and who is told. The cases first store a linked account, then log out through a
 * widget, and compare the reloaded settings and the toasts recorded by ToastWindow. The fixture
 * empties the data directory around each case and counts change signals of the settings. That
 * counter runs on from case to case, so only differences in it mean anything.
 */
#include "gui/intervals/intervals_logout.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_athletes.h"
#include "core/settings/secret_crypto.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace bm;

namespace {

struct ToastCall {
    QString text;
    int timeout_ms;
    QString kind;
};

// A stand-in for the main window: it offers the toast service and records each call.
class ToastWindow : public QWidget {
    Q_OBJECT
public:
    std::vector<ToastCall> calls;
    // The class is known only here, so code elsewhere can reach this method only by name through
    // Qt's meta-object. Q_INVOKABLE registers it there; a changed name or parameter list would
    // break the lookup.
    Q_INVOKABLE void show_toast(const QString& text, int timeout_ms, const QString& kind)
    {
        calls.push_back({ text, timeout_ms, kind });
    }
};

int settings_writes = 0;

class Logout : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(app_data_dir()).removeRecursively();
        QObject::connect(
            get_app_config_bus(), &AppConfigBus::changed, &m_context, [](const Json&) { ++settings_writes; });
    }
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    // A full token link with refresh token, key, profile and avatar, and an OAuth client.
    static void link()
    {
        GlobalIntervalsLink own;
        own.access_token = QStringLiteral("access-tok-1");
        own.athlete_id = QStringLiteral("i42");
        own.athlete_name = QStringLiteral("Erika");
        own.oauth_scope = QStringLiteral("ACTIVITY:READ");
        own.refresh_token = QStringLiteral("refresh-tok-1");
        own.expires_in = 3600;
        own.profile = Json { { "name", "Erika" } };
        persist_global_intervals_link(own);
        persist_profile_medium_b64_to_app_config(QStringLiteral("QUJD"));
        mutate_app_config([](Json& cfg) {
            cfg["intervals"]["api_key"] = "own-key-1";
            cfg["intervals"]["oauth_client_id"] = "client";
        });
    }

    // Context of the counting connection. It dies with the case and takes the connection along;
    // otherwise each later case would count a write several times.
    QObject m_context;
};

} // namespace

TEST_F(Logout, ClearsTokensAndRefreshTokenKeepsTheKeyAndToastsOnTheParentsWindow)
{
    link();
    ToastWindow window;
    QWidget page(&window);
    QWidget button(&page);
    I18n i18n(I18n::default_base_dir(), QStringLiteral("en"));

    // The widget sits two levels below the window, so the toast must find its way up to it. The
    // blanks around the ID must not keep the logout from working.
    logout_and_unlink(&button, &i18n, QStringLiteral(" i42 "));

    const Json intervals = load_app_config()["intervals"];
    EXPECT_EQ(intervals["linked"], false);
    EXPECT_EQ(intervals["athlete_id"], "");
    for (const char* key : { "access_token", "oauth_access_token", "oauth_refresh_token", "oauth_scope", "athlete_name",
             "profile_medium_b64" })
        EXPECT_EQ(intervals[key], "") << key;
    EXPECT_TRUE(intervals["athlete_profile"].is_null());
    EXPECT_TRUE(intervals["coach_data"].is_null());
    EXPECT_EQ(intervals["api_key"], "own-key-1") << "the API key is a setting of its own";
    EXPECT_EQ(intervals["oauth_client_id"], "client");
    EXPECT_EQ(intervals["oauth_expires_in"], 3600);
    // The API key is still stored, yet it must no longer be handed out for i42.
    EXPECT_EQ(resolve_intervals_credentials_for_athlete_id(QStringLiteral("i42")), (IntervalsCredentials {}));

    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].text, QLatin1String("Logged out successfully"));
    EXPECT_EQ(window.calls[0].timeout_ms, 3200);
    EXPECT_EQ(window.calls[0].kind, QLatin1String("success"));

    ToastWindow german;
    logout_and_unlink(&german, nullptr, QStringLiteral("i42"));
    ASSERT_EQ(german.calls.size(), 1u);
    EXPECT_EQ(german.calls[0].text, QLatin1String("Erfolgreich ausgeloggt")) << "without I18n the fallback";
}

TEST_F(Logout, ABlankBoundIdWritesAndShowsNothing)
{
    link();
    QFile file(app_data_dir() + QStringLiteral("/app_config.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // Taken after link(), whose own writes have already been counted. The counter catches a write
    // that leaves the content unchanged, the byte comparison one that sends no signal.
    const int writes = settings_writes;

    ToastWindow window;
    logout_and_unlink(&window, nullptr, QStringLiteral("  "));
    logout_and_unlink(&window, nullptr, QString());

    EXPECT_EQ(settings_writes, writes);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(Logout, AWindowWithoutTheServiceGetsNoToastAndNoOtherWindowDoes)
{
    link();
    // An active window that does offer the service stands ready, so a toast wrongly sent to the
    // active window would be recorded here. The second logout has no parent at all.
    ToastWindow active;
    active.show();
    active.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&active));

    QWidget plain;
    QWidget child(&plain);
    logout_and_unlink(&child, nullptr, QStringLiteral("i42"));
    logout_and_unlink(nullptr, nullptr, QStringLiteral("i42"));

    EXPECT_TRUE(active.calls.empty()) << "the logout's toast goes to the parent's window only";
    EXPECT_EQ(load_app_config()["intervals"]["linked"], false) << "the logout itself happened";
}

#include "test_intervals_logout.moc"
