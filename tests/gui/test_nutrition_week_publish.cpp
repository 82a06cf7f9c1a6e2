// Publishing the shown nutrition week against the fake of the maker's server: the consent first (declined,
// failing, stored alone), the plan UID, the server's failures and success, a slow server that leaves the window
// responsive and a quit that ends the send, the toast reaching the window after the panel is gone; and the
// week page's address as the browser gets it.
#include "gui/nutrition/nutrition_week_publish.h"

#include "core/base/i18n.h"
#include "core/settings/app_config.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/nutrition/nutrition_send_runner.h"
#include "gui/plan/preview_panel.h"
#include "gui/settings/disclaimer_dialog.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_brindlemar_server.h"
#include "tests/support/scoped_env.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeBrindlemarServer;
using bm::test::FakeReply;
using bm::test::ToastHost;

namespace {

// Has the form of a UUID because the upload and the week page both refuse other values, as the
// plan named "plan-eins" shows.
const char* const UID = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Repeats the characters of UID in a second literal, so change both together; otherwise the
// scripted replies would wait on a path that the plan's upload does not use.
const std::string PUT_PATH = FakeBrindlemarServer::api_path("/plans/0f8fad5b-d9cb-469f-a165-70867728950e");

// A plan with a UUID: "p1" 2025-03-03 .. 09 and "ny" 2025-12-29 .. 2026-01-04, a nutrition week each.
Json plan_doc(const char* uid = UID)
{
    // The uid stays blank in the text and is filled in below, so one document serves the tests
    // with a UUID and the one without.
    Json doc = parse_json(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"uid": "", "start_date": "2025-03-03", "end_date": "2026-01-04"},
        "athlete": {},
        "phases": [
            {"id": "p1", "type": "base_1", "name": "Grundlage", "start_date": "2025-03-03", "end_date": "2025-03-09",
             "trainings": [], "nutrition": [{"start_date": "2025-03-03", "end_date": "2025-03-09", "week_index": 1,
                "days": [{"day": "2025-03-03", "meals": [{"name": "Haferbrei", "kcal": 450}]}],
                "shopping_list": ["Hafer"]}]},
            {"id": "ny", "type": "build_1", "name": "Neujahr", "start_date": "2025-12-29", "end_date": "2026-01-04",
             "trainings": [], "nutrition": [{"start_date": "2025-12-29", "end_date": "2026-01-04", "days": []}]}
        ]})");
    doc["plan"]["uid"] = uid;
    return doc;
}

// What is kept of a shown consent dialog. The title is copied while the hook runs, so it can be
// checked after the dialog has closed.
struct Consent {
    QString title;
};

// Joins a plan, a preview panel in a toast-recording window, and the fake server. Two process-wide
// hooks write into the members: dialogs are answered from accept_consent and consent_fails, and
// addresses for the browser land in opened. Tests set the switches first, then click.
class NutritionPublish : public ::testing::Test {
protected:
    NutritionPublish()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        // Values inherited from the shell are removed for the test, so the outcome rests on the
        // settings written next.
        for (const char* name : { "BRINDLEMAR_BASE_URL", "BRINDLEMAR_DEVICE_TOKEN", "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE",
                 "BRINDLEMAR_NUTRITION_MAIL_POST_URL" })
            env.unset(name);
        // Starts without consent; tests that are about the upload itself write the settings again
        // with true.
        set_settings(fake.base_url(), false);
        // Answers dialogs without a user. The consent is noted before its outcome is chosen, so
        // declined and failing dialogs count in consents too, while other dialogs are rejected
        // without a trace.
        set_dialog_exec_hook([this](QDialog& dialog) {
            auto* consent = qobject_cast<ConsentDialog*>(&dialog);
            if (!consent)
                return int(QDialog::Rejected);
            consents.push_back({ consent->windowTitle() });
            if (consent_fails)
                throw std::runtime_error("kein Bildschirm");
            if (!accept_consent)
                return int(QDialog::Rejected);
            // The box is ticked before Accepted is returned, as a user would have to do it.
            consent->checkbox()->setChecked(true);
            return int(QDialog::Accepted);
        });
        // No browser starts: the address is noted and open_ok is reported back as the result of
        // opening it.
        set_open_url_hook([this](const QUrl& url) {
            opened.push_back(url);
            return open_ok;
        });
    }
    // The order matters: sends end while the window and the fake server still exist, then the
    // window goes along with its deferred deletes. The hooks capture this object, so they must be
    // gone before it is.
    ~NutritionPublish() override
    {
        stop_nutrition_sends();
        host.reset();
        test::flush_deferred_deletes();
        set_dialog_exec_hook({});
        set_open_url_hook({});
    }

    // Builds the whole configuration from the defaults and overwrites what was stored. A second
    // call therefore also resets the consent flag to the value passed.
    static void set_settings(const QString& base_url, bool consented)
    {
        Json cfg = default_app_config();
        cfg["brindlemar_api"]["base_url"] = base_url.toStdString();
        cfg["disclaimers"]["nutrition_upload_disclaimer_accepted"] = consented;
        cfg["mail"]["provider"] = "brindlemar";
        save_app_config(cfg);
    }
    // Loads the configuration again, so a test sees what the code under test has stored, not what
    // the fixture wrote earlier.
    static Json settings() { return load_app_config(); }

    // Binds the document first, because the model is made over the project's own document. Toasts
    // count from zero again afterwards, which the loop over the failures relies on when it opens
    // once per row.
    void open(const Json& doc = plan_doc())
    {
        bound.bind(doc);
        model = std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
        panel = test::show_preview_panel(host, model, &i18n);
    }
    void show_week(const char* phase, QDate start, QDate end)
    {
        panel->set_week(make_week_ref(QString::fromUtf8(phase), start, end));
    }
    void show_first_week() { show_week("p1", QDate(2025, 3, 3), QDate(2025, 3, 9)); }
    void upload() { panel->nutrition_upload_button()->click(); }

    // Runs the event loop in slices until enough toasts have come. With 3000 rounds and a 2 ms
    // sleep in each it gives up after 6 seconds at the earliest, and it returns at once when the
    // toasts are already there.
    bool wait_for_toast(std::size_t count = 1)
    {
        for (int i = 0; i < 3000 && host->calls.size() < count; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        return host->calls.size() >= count;
    }
    void expect_toast(std::size_t i, const char* text, int timeout_ms, const char* kind)
    {
        // A fatal failure here leaves this helper but not the calling test; it keeps the lines
        // below from reading past the end of calls.
        ASSERT_GT(host->calls.size(), i);
        EXPECT_EQ(host->calls[i].text, QString::fromUtf8(text));
        EXPECT_EQ(host->calls[i].timeout_ms, timeout_ms);
        EXPECT_EQ(host->calls[i].kind, QString::fromUtf8(kind));
    }

    test::BoundPlan bound;
    test::ScopedEnv env;
    FakeBrindlemarServer fake;
    I18n i18n;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    // A plain pointer: a test that deletes the panel has to set it to null.
    PreviewPanel* panel = nullptr;
    std::vector<Consent> consents;
    bool accept_consent = true;
    bool consent_fails = false;
    std::vector<QUrl> opened;
    bool open_ok = true;
};

} // namespace

// ---- The consent ----------------------------------------------------------------------------------------

TEST_F(NutritionPublish, ADeclinedConsentSendsNothingAndLeavesTheFlagFalse)
{
    open();
    show_first_week();
    // The hook now rejects the consent. The refusal's toast comes within the click, so no wait is
    // needed below.
    accept_consent = false;
    upload();
    ASSERT_EQ(consents.size(), 1u);
    EXPECT_EQ(consents[0].title, QStringLiteral("Disclaimer"));
    expect_toast(0, "Upload abgebrochen.", 1800, "error");
    EXPECT_FALSE(settings()["disclaimers"]["nutrition_upload_disclaimer_accepted"].get<bool>());
    EXPECT_EQ(running_nutrition_sends(), 0);
    EXPECT_EQ(fake.http().request_count(), 0u);
}

TEST_F(NutritionPublish, TheConsentComesBeforeTheWeekCheckAndOnlyItsFlagIsWritten)
{
    open();
    // Taken before the click, while the flag is still false, to compare the whole configuration
    // later.
    const Json before = settings();
    upload(); // no week shown yet
    ASSERT_EQ(consents.size(), 1u);
    expect_toast(0, "Bitte wähle zuerst eine Woche aus.", 2200, "error");
    Json after = settings();
    EXPECT_TRUE(after["disclaimers"]["nutrition_upload_disclaimer_accepted"].get<bool>());
    // Puts the one expected change back: the flag went from false to true, and with false again
    // the two configurations must be equal.
    after["disclaimers"]["nutrition_upload_disclaimer_accepted"] = false;
    EXPECT_EQ(after, before) << "nothing else changed";

    // The first attempt ended at the missing week, but the consent given there was stored, so no
    // second dialog appears.
    upload();
    EXPECT_EQ(consents.size(), 1u) << "asked once";
    EXPECT_EQ(fake.http().request_count(), 0u);
}

TEST_F(NutritionPublish, AConsentDialogThatFailsIsLoggedByKindAndEndsTheUpload)
{
    test::CapturedLog log;
    open();
    show_first_week();
    // The hook throws instead of returning a result. The exception must end in a toast and a log
    // line, and must not count as consent.
    consent_fails = true;
    upload();
    expect_toast(0, "Disclaimer konnte nicht angezeigt werden. Upload abgebrochen.", 3400, "error");
    EXPECT_NE(log.text().find("[nutrition_upload_disclaimer] ERROR: Error: kein Bildschirm"), std::string::npos)
        << log.text();
    EXPECT_FALSE(settings()["disclaimers"]["nutrition_upload_disclaimer_accepted"].get<bool>());
    EXPECT_EQ(fake.http().request_count(), 0u);
}

// ---- The upload -----------------------------------------------------------------------------------------

TEST_F(NutritionPublish, TheWeekAsStoredReachesTheServerAndTheWindowSaysSo)
{
    // With the consent already stored the click goes straight to the send.
    set_settings(fake.base_url(), true);
    open();
    show_first_week();
    upload();
    EXPECT_TRUE(consents.empty());
    // The send goes on after the click returns, so its toast has to be waited for.
    ASSERT_TRUE(wait_for_toast());
    expect_toast(0, "Woche hochgeladen", 2200, "success");
    // No reply is scripted, so the fake server handles the PUT itself, and weeks_of shows what
    // arrived there.
    const std::vector<Json> weeks = fake.weeks_of(UID);
    ASSERT_EQ(weeks.size(), 1u);
    EXPECT_EQ(weeks[0]["start_date"], "2025-03-03");
    EXPECT_EQ(weeks[0]["days"][0]["meals"][0]["name"], "Haferbrei");
    EXPECT_EQ(weeks[0]["shopping_list"], Json::array({ "Hafer" }));
}

TEST_F(NutritionPublish, FailuresShowTheMessageAsItComes)
{
    const struct {
        const char* name;
        bool with_base;
        const char* toast;
    } rows[] = {
        { "a 500 with a text body", true, "Upload fehlgeschlagen: HTTP 500: Wartung bis 12 Uhr" },
        { "no server base: no request", false, "Upload fehlgeschlagen: brindlemar.weeks_put_url_missing" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::CapturedLog log;
        // Drops the requests of the row before, so that the count below belongs to this row alone.
        fake.http().clear_requests();
        // Scripted for both rows, though the row without a server base sends nothing and leaves it
        // unused. The body ends in a line break that the expected toast does not have.
        fake.http().script("PUT", PUT_PATH, FakeReply::text("Wartung bis 12 Uhr\n", 500), 1);
        set_settings(row.with_base ? fake.base_url() : QString(), true);
        open();
        show_first_week();
        upload();
        ASSERT_TRUE(wait_for_toast());
        expect_toast(0, row.toast, 4200, "error");
        EXPECT_EQ(fake.http().request_count(), row.with_base ? 1u : 0u);
        // The log carries the same message without the toast's prefix: "Upload fehlgeschlagen: "
        // has 23 characters, so mid(23) leaves "HTTP 500: Wartung bis 12 Uhr" for the first row.
        const std::string line
            = "Nutrition upload failed: " + QString::fromUtf8(row.toast).mid(23).toStdString() + " | plan_uid=" + UID;
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
        // Removes the reply that the row without a request has not used up.
        fake.http().clear_scripts();
    }
    EXPECT_TRUE(fake.weeks_of(UID).empty());
}

TEST_F(NutritionPublish, APlanWithoutAUuidGivesItsToastInBothActionsAndSendsAndOpensNothing)
{
    set_settings(fake.base_url(), true);
    // A uid that is present but is no UUID gets the same answer as a missing one.
    open(plan_doc("plan-eins"));
    show_first_week();
    upload();
    panel->nutrition_week_menu_button()->click();
    // Both actions show the same text and differ in the time it stays: 3400 ms after the upload,
    // 3200 ms after the week page.
    expect_toast(0, "Kein plan_uid im trainingsplan.json gefunden.", 3400, "error");
    expect_toast(1, "Kein plan_uid im trainingsplan.json gefunden.", 3200, "error");
    EXPECT_EQ(running_nutrition_sends(), 0);
    EXPECT_EQ(fake.http().request_count(), 0u);
    EXPECT_TRUE(opened.empty());
}

TEST_F(NutritionPublish, ASlowServerLeavesTheWindowResponsiveAndQuittingEndsTheSendWithinASecond)
{
    // Three seconds are longer than the limits checked below, so waiting for the reply anywhere
    // would show up as a failure.
    fake.http().script("PUT", PUT_PATH, FakeReply::delayed(3s, FakeReply::json({ { "ok", true } })), 1);
    set_settings(fake.base_url(), true);
    open();
    show_first_week();
    QElapsedTimer clock;
    clock.start();
    upload();
    EXPECT_LT(clock.elapsed(), 1000) << "the click does not wait for the server";
    bool ticked = false;
    // This timer fires only if the event loop keeps running while the request is open.
    QTimer::singleShot(50, host.get(), [&] { ticked = true; });
    // The request must have arrived before the send is stopped; otherwise the test would stop one
    // that never got to the server.
    QTRY_VERIFY_WITH_TIMEOUT(ticked && fake.http().request_count() == 1, 2500);
    EXPECT_EQ(running_nutrition_sends(), 1);

    // Restarted so that only the stop is measured, not the wait before it.
    clock.restart();
    EXPECT_TRUE(stop_nutrition_sends().isEmpty());
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(running_nutrition_sends(), 0);
    // Gives events that are still queued a chance to run, so a late toast would be caught by the
    // next check.
    QTest::qWait(50);
    EXPECT_TRUE(host->calls.empty()) << "a stopped send says nothing";
}

TEST_F(NutritionPublish, TheToastReachesTheWindowWhenThePanelIsGone)
{
    // The delay keeps the reply away until the panel has been deleted, which happens right after
    // the click.
    fake.http().script("PUT", PUT_PATH, FakeReply::delayed(300ms, FakeReply::json({ { "ok", true } })), 1);
    set_settings(fake.base_url(), true);
    open();
    show_first_week();
    upload();
    delete panel; // as an undo replaces the panels
    // The fixture's pointer would otherwise dangle.
    panel = nullptr;
    ASSERT_TRUE(wait_for_toast());
    expect_toast(0, "Woche hochgeladen", 2200, "success");
}

// ---- The week page --------------------------------------------------------------------------------------

TEST_F(NutritionPublish, TheWeekPageOpensAtTheServersRootUnderTheIsoWeekKey)
{
    // The first base has a folder path, which must not appear in the page's address. The second
    // row starts on 2025-12-29, the Monday of ISO week 1 of 2026, so its key carries 2026 although
    // the start date lies in 2025.
    const struct {
        const char* base;
        const char* phase;
        QDate start;
        QDate end;
        const char* page;
    } rows[] = {
        { "https://bm.example.org/unter/ordner/", "p1", QDate(2025, 3, 3), QDate(2025, 3, 9),
            "https://bm.example.org/plans/0f8fad5b-d9cb-469f-a165-70867728950e/nutritions/2025-KW10/index.html" },
        { "http://127.0.0.1:8088", "ny", QDate(2025, 12, 29), QDate(2026, 1, 4),
            "http://127.0.0.1:8088/plans/0f8fad5b-d9cb-469f-a165-70867728950e/nutritions/2026-KW01/index.html" },
    };
    open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        opened.clear();
        // Written after the panel was made, so the click has to read the server's address afresh.
        set_settings(QString::fromUtf8(row.base), false);
        show_week(row.phase, row.start, row.end);
        panel->nutrition_week_menu_button()->click();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), QString::fromUtf8(row.page));
    }
    EXPECT_TRUE(consents.empty()) << "the page needs no consent";
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(fake.http().request_count(), 0u);
}

TEST_F(NutritionPublish, TheWeekPageSaysWhyItCannotOpen)
{
    open();
    panel->nutrition_week_menu_button()->click(); // no week: nothing
    show_first_week();
    // An empty base leaves no address to build, so the open hook must not be reached.
    set_settings(QString(), false);
    panel->nutrition_week_menu_button()->click();
    EXPECT_TRUE(opened.empty()) << "no server, no address";
    set_settings(QStringLiteral("https://bm.example.org"), false);
    // The address is still handed over and noted, but the hook reports failure, which gives the
    // second toast.
    open_ok = false;
    panel->nutrition_week_menu_button()->click();
    EXPECT_EQ(opened.size(), 1u);
    // Two toasts for three clicks: the one without a week stays silent.
    ASSERT_EQ(host->calls.size(), 2u);
    expect_toast(0, "Kein Brindlemar-Server konfiguriert.", 2600, "error");
    expect_toast(1, "Konnte Browser nicht öffnen.", 2600, "error");
}

// ---- Pictures -------------------------------------------------------------------------------------------

class NutritionDeliveryPictures : public ::testing::TestWithParam<const char*> {
protected:
    // The application object is shared by the tests in this program, so the light theme and empty
    // hooks are put back for those that follow.
    void TearDown() override
    {
        stop_nutrition_sends();
        set_dialog_exec_hook({});
        set_open_url_hook({});
        install_app_style(qApp, QStringLiteral("light"));
    }
    test::BoundPlan bound;
    // The week page click in the test must find no server, so this variable is given no value.
    test::ScopedEnv env { { "BRINDLEMAR_BASE_URL", nullptr } };
};

TEST_P(NutritionDeliveryPictures, TheNutritionTabsButtonsTheConsentTheExportBoxAndTheToastsRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    save_app_config(default_app_config());
    Json doc = plan_doc();
    // Text where a number belongs makes the PDF drawing fail, which brings up the error box to be
    // pictured.
    doc["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["macros"] = Json { { "fat_g", "viel" } };
    bound.bind(doc);
    MainWindow w(std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())), &i18n, Json::object());
    w.resize(1400, 900);
    // The window is laid out and can be grabbed without appearing on the screen.
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    PreviewPanel* panel = w.right();
    ASSERT_TRUE(panel);
    panel->set_week(make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 3), QDate(2025, 3, 9)));
    panel->tabs()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    // Only the top 60 pixels are kept, the strip with the buttons.
    EXPECT_TRUE(panel->nutrition_box()
                    ->grab(QRect(0, 0, panel->nutrition_box()->width(), 60))
                    .save(dir + QStringLiteral("/nutrition_delivery_buttons_%1.png").arg(theme)));

    int shots = 0;
    // The dialog is not run, so the hook shows it and lets events pass before taking the picture.
    // Each saved picture adds one to shots, so a failed save shows in the count. Rejecting the
    // consent keeps the upload from sending.
    set_dialog_exec_hook([&](QDialog& dialog) {
        dialog.show();
        QCoreApplication::processEvents();
        const QString name = qobject_cast<ConsentDialog*>(&dialog) ? QStringLiteral("nutrition_upload_consent")
                                                                   : QStringLiteral("nutrition_pdf_write_failed");
        shots += dialog.grab().save(dir + QStringLiteral("/%1_%2.png").arg(name, theme));
        return int(QDialog::Rejected);
    });
    panel->nutrition_pdf_button()->click(); // the drawing fails: the box, then the toast
    panel->nutrition_upload_button()->click(); // the consent, declined: a toast
    panel->nutrition_week_menu_button()->click(); // no server: a toast
    EXPECT_EQ(shots, 2);
    // Grabbing at once would catch the toasts still moving.
    QTest::qWait(600); // the toasts settle into their stack
    EXPECT_TRUE(w.grab().save(dir + QStringLiteral("/nutrition_delivery_toasts_%1.png").arg(theme)));
}

// Runs the test once per theme; the theme is part of the picture names, so the runs do not
// overwrite each other.
INSTANTIATE_TEST_SUITE_P(Themes, NutritionDeliveryPictures, ::testing::Values("light", "dark"));
