// The athlete page's extras: the debounced cache write with its secret-at-rest form, the quit hook, the
// prefill, the refusals, and the server's load and store against the fake maker's server (replies, failures,
// the buttons while a job runs, a pick during a load, a quit or the page's end during a call).
#include "gui/athlete/athlete_page.h"

#include "core/athlete/athlete_extras.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/support/fake_brindlemar_server.h"
#include "tests/support/settings_fixtures.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace bm;
using namespace std::chrono_literals;

namespace {

// An upper limit, not a delay: qWaitFor returns as soon as its condition holds, so the full ten
// seconds pass only when a wait fails.
constexpr int WAIT_MS = 10000;
const char* TOKEN = "tok-extras-1";

// Malformed text throws, so a typing error in a test's JSON shows up at once and not as a wrong
// value.
Json j(const char* text) { return Json::parse(text); }

// Scripted replies and recorded requests are both looked up by this path, so both go through the
// same helper.
std::string get_path() { return test::FakeBrindlemarServer::api_path("/athlete-extras/get"); }
std::string store_path() { return test::FakeBrindlemarServer::api_path("/athlete-extras/store"); }

// Returns a copy, so it has to be called again after a reload. at() throws when the project has no
// athlete.
Json live_athlete() { return project_json().as_dict()->at("athlete"); }

// The cache entry of `id` as load_app_config hands it out (null when there is none).
Json cache_entry(const QString& id)
{
    // The entry pointer refers into this local config, so the value is copied out before the
    // function returns.
    const Json cfg = load_app_config();
    const Json* entry = find_path(cfg, { "athlete_extras_cache", "entries", ss(id) });
    return entry ? *entry : Json();
}

// The same entry as the settings file holds it.
Json stored_entry(const QString& id)
{
    // Reads the raw file, because load_app_config already hands out the readable payload. Text
    // that does not parse counts as no entry, so a wait can go on polling while there is nothing
    // to read.
    const std::optional<Json> cfg = try_parse_json(test::settings_bytes().toStdString());
    const Json* entry = cfg ? find_path(*cfg, { "athlete_extras_cache", "entries", ss(id) }) : nullptr;
    return entry ? *entry : Json();
}

// Gives each test a bound project, a fake server and a toast recorder, with the page made on
// demand. The page gets pointers to host and i18n, so TearDown deletes it while both members still
// exist.
class AthleteExtras : public ::testing::Test {
protected:
    // The language is fixed to German because the tests compare the toast texts word for word.
    AthleteExtras()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
    }
    // The server has to know the token that bind() writes into the settings, otherwise a normal
    // store has no valid login.
    void SetUp() override { fake.add_device_token(TOKEN, "dev"); }
    void TearDown() override { delete page; }

    // A project whose athlete is the managed athlete i77; the server settings point to the fake.
    void bind(const Json& athlete = j(R"({"athlete_id": "i77", "profession": "Lehrer", "level": "Experte"})"),
        bool with_token = true, bool with_base = true)
    {
        bound.bind(j(R"({"schema_version": "brindlemar.plan.v1",
            "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27"}, "athlete": {}, "phases": []})"));
        project_json().set("athlete", athlete);
        // Both values are written on each bind, so a case does not inherit the address or token of
        // the one before it.
        mutate_app_config([&](Json& cfg) {
            cfg["brindlemar_api"]["base_url"] = with_base ? ss(fake.base_url()) : "";
            cfg["brindlemar_api"]["device_token"] = with_token ? TOKEN : "";
        });
        // Made last, because the page fills its form from the project when it is constructed;
        // tests read or type into the fields without a reload.
        make_page();
    }
    void make_page()
    {
        // Overwrites the pointer without deleting, so a test that wants a second page has to
        // delete the first one itself.
        page = new AthletePage(&host, &i18n);
        host.resize(1000, 800);
    }
    // The extras the fake hands out for i77.
    void serve(const Json& data, const char* updated = "2026-01-02T03:04:05Z")
    {
        // Wraps the record as the server does, with the time beside `data`. Replies of other
        // shapes go through reply_load.
        fake.http().script("POST", get_path(),
            test::FakeReply::json(Json { { "ok", true }, { "extras", { { "updated_utc", updated }, { "data", data } } } }),
            1);
    }
    void reply_load(const Json& reply, int status = 200)
    {
        fake.http().script("POST", get_path(), test::FakeReply::json(reply, status), 1);
    }
    // Clicks and waits for the toast after the progress toast.
    test::ToastCall click_and_wait(QPushButton* button)
    {
        // Drops older toasts, so entry 0 is the progress message and a second entry means the job
        // has reported its result.
        host.calls.clear();
        button->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return host.calls.size() >= 2; }, WAIT_MS));
        // The toast alone does not show that the job is over; waiting for the count to reach 0
        // lets the next click start from rest.
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->athlete_extras_running_jobs() == 0; }, WAIT_MS));
        // After a failed wait the list may be empty; an empty call then fails the comparison
        // instead of crashing in back().
        return host.calls.empty() ? test::ToastCall {} : host.calls.back();
    }
    test::ToastCall load() { return click_and_wait(page->btn_extras_load_from_server()); }
    test::ToastCall store() { return click_and_wait(page->btn_extras_write_to_server()); }

    test::BoundPlan bound;
    test::FakeBrindlemarServer fake;
    I18n i18n;
    test::ToastHost host;
    AthletePage* page = nullptr;
};

void expect_toast(const test::ToastCall& call, const QString& text, int timeout_ms, const char* kind)
{
    // All three are EXPECT, so one wrong toast reports its text, time and kind together.
    EXPECT_EQ(call.text, text);
    EXPECT_EQ(call.timeout_ms, timeout_ms);
    EXPECT_EQ(call.kind, QLatin1String(kind));
}

// ---- The local cache -------------------------------------------------------------------------------------

TEST_F(AthleteExtras, TypingWritesTheEncryptedCacheEntryAfterTheQuietTime)
{
    bind();
    // The field already holds "Lehrer" from bind(), and the typed letters go to its end, giving
    // "Lehrerin".
    QTest::keyClicks(page->ed_profession(), QStringLiteral("in"));
    // The form's flush queues the record; the settings are written only once the timer has fired.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->athlete_extras_store_pending().has_value(); }, WAIT_MS));
    EXPECT_TRUE(cache_entry(QStringLiteral("i77")).is_null());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stored_entry(QStringLiteral("i77")).is_null(); }, WAIT_MS));

    const Json stored = stored_entry(QStringLiteral("i77"));
    // On disk the record may appear only in its encrypted form: no plain `payload` key, and the
    // typed word nowhere in `payload_enc`.
    EXPECT_FALSE(stored.contains("payload"));
    EXPECT_TRUE(stored["payload_enc"].is_string());
    EXPECT_FALSE(QString::fromStdString(stored["payload_enc"].get<std::string>()).contains(QStringLiteral("Lehrerin")));
    EXPECT_TRUE(QString::fromStdString(stored["cached_utc"].get<std::string>()).endsWith(QLatin1Char('Z')));
    EXPECT_TRUE(QString::fromStdString(stored["updated_utc"].get<std::string>()).endsWith(QLatin1Char('Z')));
    // The same entry read through load_app_config has its readable payload back, which shows that
    // the encrypted form can be opened again.
    const Json entry = cache_entry(QStringLiteral("i77"));
    EXPECT_EQ(entry["payload"]["profession"], "Lehrerin");
    EXPECT_EQ(entry["payload"]["level"], "Experte");
    // The bound athlete has no nutrition object, so the full set of keys comes from the page and
    // not from the test's input.
    EXPECT_EQ(entry["payload"]["nutrition"].size(), 29u);
    // Writing the record also clears the pending one, so a later quit has nothing left to write.
    EXPECT_FALSE(page->athlete_extras_store_pending().has_value());
}

TEST_F(AthleteExtras, TheQuitHookWritesThePendingRecord)
{
    bind();
    page->ed_profession()->setText(QStringLiteral("Pilotin"));
    // Queues the record without waiting for the form's own delay; the next lines check it before
    // any event is processed.
    page->flush_to_memory(true);
    ASSERT_TRUE(page->athlete_extras_store_pending().has_value());
    EXPECT_TRUE(page->athlete_extras_store_timer()->isActive());
    // Called directly in place of a real quit. The entry has to be in the settings when it
    // returns, since no event loop will run the timer after that.
    page->on_athlete_extras_about_to_quit();
    EXPECT_EQ(cache_entry(QStringLiteral("i77"))["payload"]["profession"], "Pilotin");
    EXPECT_FALSE(page->athlete_extras_store_pending().has_value());
}

TEST_F(AthleteExtras, ThePrefillFillsOnlyBlanksAndMissingNutritionKeysOncePerAthlete)
{
    bound.bind(j(R"({"schema_version": "brindlemar.plan.v1", "plan": {}, "athlete": {}, "phases": []})"));
    // Puts the entry in the settings before the page exists, as if an earlier session had cached
    // it.
    mutate_app_config([](Json& cfg) {
        put_athlete_extras_cache_entry(cfg, QStringLiteral("i77"),
            j(R"({"profession": "Bäcker", "profession_activity": "stehend", "level": "Experte",
                  "nutrition": {"low_carb": true, "dislikes": "Pilze"}})"),
            QStringLiteral("2026-01-01T00:00:00Z"), QStringLiteral("2026-01-01T00:00:00Z"));
    });
    // The page starts on another athlete, so the switch to i77 below counts as a new id and may be
    // prefilled.
    project_json().set("athlete", j(R"({"athlete_id": "i88"})"));
    make_page();
    // No texts and no nutrition object: the only athlete object the prefill fills.
    project_json().set("athlete", j(R"({"athlete_id": "i77", "profession": "  ", "level": ""})"));
    QSignalSpy changed(page, &AthletePage::changed);
    // The profession of two spaces counts as blank, so the cached "Bäcker" replaces it, in the
    // project as well as in the form.
    page->reload_from_project();
    EXPECT_EQ(live_athlete()["profession"], "Bäcker");
    EXPECT_EQ(live_athlete()["nutrition"]["dislikes"], "Pilze");
    EXPECT_EQ(page->ed_profession()->text(), QStringLiteral("Bäcker"));
    EXPECT_GE(changed.count(), 1);

    // An object with extras keeps its values and refreshes the cache instead.
    project_json().set("athlete", j(R"({"athlete_id": "i77", "profession": "Maurer", "nutrition": {"low_carb": false}})"));
    page->reload_from_project();
    EXPECT_EQ(live_athlete()["profession"], "Maurer");
    EXPECT_EQ(live_athlete()["nutrition"]["low_carb"], false);
    // The project's own values win and are queued for the cache, so the older "Bäcker" entry will
    // be replaced by "Maurer".
    ASSERT_TRUE(page->athlete_extras_store_pending().has_value());
    EXPECT_EQ(page->athlete_extras_store_pending()->extras["profession"], "Maurer");

    // Once per id in a row: the same athlete without extras again is not prefilled.
    page->athlete_extras_store_timer()->stop();
    project_json().set("athlete", j(R"({"athlete_id": "i77"})"));
    page->reload_from_project();
    // "Pilze" exists only in the cache, so a `dislikes` key here would mean that the prefill ran a
    // second time. The first test guards the lookup in the second.
    EXPECT_FALSE(live_athlete().contains("nutrition") && live_athlete()["nutrition"].contains("dislikes"));
}

TEST(AthleteExtrasRules, ApplyFillsBlanksOrOverwritesWithoutClearingTexts)
{
    // The pair covers each case: a text blank on one side, a text differing on both, and nutrition
    // keys that differ, are empty or are missing.
    const Json present = j(R"({"profession": "Lehrer", "profession_activity": "", "level": "Experte",
        "nutrition": {"low_carb": true, "dislikes": "Pilze"}})");
    const Json incoming = j(R"({"profession": "", "profession_activity": "sitzend", "level": "Einsteiger",
        "nutrition": {"low_carb": false, "dislikes": "", "remarks": "neu"}})");
    Json merged = present;
    // With false, only gaps are filled: the activity was empty and `remarks` was missing, so both
    // are taken, while "Lehrer", "Experte" and the existing nutrition values stay.
    EXPECT_TRUE(apply_athlete_extras_payload(merged, incoming, false));
    EXPECT_EQ(merged, j(R"({"profession": "Lehrer", "profession_activity": "sitzend", "level": "Experte",
        "nutrition": {"low_carb": true, "dislikes": "Pilze", "remarks": "neu"}})"));
    merged = present;
    // With true, incoming values win, except that an empty top-level text does not clear one:
    // "Lehrer" stays. Inside nutrition an empty text does overwrite, so "Pilze" becomes "".
    EXPECT_TRUE(apply_athlete_extras_payload(merged, incoming, true));
    EXPECT_EQ(merged, j(R"({"profession": "Lehrer", "profession_activity": "sitzend", "level": "Einsteiger",
        "nutrition": {"low_carb": false, "dislikes": "", "remarks": "neu"}})"));
    // The result tells whether anything changed, so applying the same data again gives false, as
    // does a payload that is not an object.
    EXPECT_FALSE(apply_athlete_extras_payload(merged, incoming, true));
    EXPECT_FALSE(apply_athlete_extras_payload(merged, j("[1]"), true));
}

// ---- Refusals --------------------------------------------------------------------------------------------

TEST_F(AthleteExtras, RefusalsSendNothingAndLeaveTheButtonsEnabled)
{
    struct Row {
        const char* what;
        std::function<void()> arrange;
        QString text;
    };
    // The missing address is reported with the same text as the missing token. The refusal for a
    // missing project comes before anything else is needed, so that row only makes the page.
    const std::vector<Row> rows = {
        { "no project",
            [&] {
                make_page();
            },
            QStringLiteral("Kein Projekt geladen. Bitte zuerst ein Projekt erstellen oder öffnen.") },
        { "no athlete", [&] { bind(j(R"({"athlete_id": ""})")); }, QStringLiteral("Kein Athlet ausgewählt.") },
        { "no token", [&] { bind(j(R"({"athlete_id": "i77"})"), false); },
            QStringLiteral("Kein Brindlemar Server-Token konfiguriert.") },
        { "no server address", [&] { bind(j(R"({"athlete_id": "i77"})"), true, false); },
            QStringLiteral("Kein Brindlemar Server-Token konfiguriert.") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The old page goes before the project is replaced, and arrange() then makes a new one for
        // the row's state.
        delete page;
        page = nullptr;
        // Drops the project bound by the row before, so each row starts with none loaded.
        set_project_files({}, {});
        row.arrange();
        for (QPushButton* button : { page->btn_extras_load_from_server(), page->btn_extras_write_to_server() }) {
            host.calls.clear();
            ASSERT_TRUE(button->isEnabled());
            button->click();
            // Checked right after the click with no event processing: a refusal shows its one
            // toast at once and no progress message.
            ASSERT_EQ(host.calls.size(), 1u);
            expect_toast(host.calls[0], row.text, 4500, "error");
            EXPECT_TRUE(button->isEnabled());
            EXPECT_EQ(page->athlete_extras_running_jobs(), 0);
        }
        // Checked after both buttons, so neither a load nor a store has reached the server, and
        // nothing was cached for i77.
        EXPECT_TRUE(fake.http().requests().empty());
        EXPECT_TRUE(cache_entry(QStringLiteral("i77")).is_null());
    }
}

// ---- Loading -----------------------------------------------------------------------------------------------

TEST_F(AthleteExtras, ALoadWithOtherValuesReloadsTheFormAndCachesTheServersTime)
{
    bind();
    serve(j(R"({"profession": "Ärztin", "level": "Experte", "nutrition": {"low_carb": true}})"));
    QSignalSpy changed(page, &AthletePage::changed);
    host.calls.clear();
    page->btn_extras_load_from_server()->click();
    ASSERT_FALSE(host.calls.empty());
    expect_toast(host.calls[0], QStringLiteral("Lade vom Server …"), 1600, "info");
    // Both buttons are locked before click() returns, so a second click cannot start another job
    // next to this one.
    EXPECT_FALSE(page->btn_extras_load_from_server()->isEnabled());
    EXPECT_FALSE(page->btn_extras_write_to_server()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.size() >= 2; }, WAIT_MS));
    expect_toast(host.calls[1], QStringLiteral("Vom Server geladen."), 2600, "success");
    EXPECT_TRUE(page->btn_extras_load_from_server()->isEnabled());
    EXPECT_EQ(page->ed_profession()->text(), QStringLiteral("Ärztin"));
    EXPECT_EQ(live_athlete()["profession"], "Ärztin");
    // The tick shows that the nested nutrition values reach the form too, not just the text
    // fields.
    EXPECT_TRUE(page->chk_low_carb()->isChecked());
    EXPECT_GE(changed.count(), 1);
    const Json entry = cache_entry(QStringLiteral("i77"));
    // The cache keeps the time from the server's reply, not the local time of the load.
    EXPECT_EQ(entry["updated_utc"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(entry["payload"]["profession"], "Ärztin");
    const auto sent = fake.http().requests_to("POST", get_path());
    // One click has to send exactly one request, carrying the athlete's id and the token from the
    // settings.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["athlete_id"], "i77");
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + TOKEN);
}

TEST_F(AthleteExtras, LoadRepliesAreCheckedInTheirOrder)
{
    struct Row {
        const char* what;
        Json reply;
        int status;
        QString text;
        int timeout_ms;
        const char* kind;
        const char* profession_after; // the project's profession afterwards
        bool cached;
    };
    // A reply without `ok` is accepted, but false or 0 is refused, with the server's own error
    // text if it gives one. The record may sit under `data` or directly in `extras`. Equal values
    // still count as loaded and are cached. An empty profession does not clear "Lehrer", while the
    // changed level makes that row a normal load.
    const std::vector<Row> rows = {
        { "equal values", j(R"({"ok": true, "extras": {"data": {"profession": "Lehrer", "level": "Experte"}}})"), 200,
            QStringLiteral("Vom Server geladen (keine Änderungen)."), 2200, "success", "Lehrer", true },
        { "ok false with error", j(R"({"ok": false, "error": "athlete unknown"})"), 200,
            QStringLiteral("athlete unknown"), 4500, "error", "Lehrer", false },
        { "ok 0 without message", j(R"({"ok": 0})"), 200, QStringLiteral("Konnte nicht vom Server laden."), 4500,
            "error", "Lehrer", false },
        { "no ok is accepted", j(R"({"extras": {"profession": "Koch"}})"), 200, QStringLiteral("Vom Server geladen."),
            2600, "success", "Koch", true },
        { "a list", j(R"([1, 2])"), 200, QStringLiteral("Server-Antwort ungültig."), 4500, "error", "Lehrer", false },
        { "no extras", j(R"({"ok": true, "extras": null})"), 200, QStringLiteral("Keine Daten am Server gefunden."),
            4500, "error", "Lehrer", false },
        { "an empty record", j(R"({"ok": true, "extras": {"data": {}}})"), 200,
            QStringLiteral("Keine Daten am Server gefunden."), 4500, "error", "Lehrer", false },
        { "empty profession kept", j(R"({"ok": true, "extras": {"data": {"profession": "", "level": "Einsteiger"}}})"),
            200, QStringLiteral("Vom Server geladen."), 2600, "success", "Lehrer", true },
        { "HTTP 500", j(R"({"detail": "kaputt"})"), 500, QStringLiteral("HTTP 500: {\"detail\":\"kaputt\"}"), 4500,
            "error", "Lehrer", false },
    };
    bind();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        project_json().set("athlete", j(R"({"athlete_id": "i77", "profession": "Lehrer", "level": "Experte"})"));
        page->reload_from_project();
        // The reload has queued the athlete's extras for the cache. Unless the timer is stopped,
        // it could write an entry during the load and spoil the rows that expect none.
        page->athlete_extras_store_timer()->stop();
        // Removes what the row before may have cached, so the check below sees this load's effect
        // alone.
        mutate_app_config([](Json& cfg) { cfg.erase("athlete_extras_cache"); });
        reply_load(row.reply, row.status);
        expect_toast(load(), row.text, row.timeout_ms, row.kind);
        EXPECT_EQ(live_athlete()["profession"], row.profession_after);
        // Refused and failed loads must leave the cache without an entry.
        EXPECT_EQ(!cache_entry(QStringLiteral("i77")).is_null(), row.cached);
        EXPECT_TRUE(page->btn_extras_load_from_server()->isEnabled());
        EXPECT_TRUE(page->btn_extras_write_to_server()->isEnabled());
    }
}

TEST_F(AthleteExtras, AnOverwritingLoadSetsFalseOverTrue)
{
    bind(j(R"({"athlete_id": "i77", "profession": "Lehrer", "nutrition": {"low_carb": true}})"));
    ASSERT_TRUE(page->chk_low_carb()->isChecked());
    // The false has to replace the stored true; a merge that only filled gaps would keep the tick.
    serve(j(R"({"nutrition": {"low_carb": false}})"));
    expect_toast(load(), QStringLiteral("Vom Server geladen."), 2600, "success");
    EXPECT_EQ(live_athlete()["nutrition"]["low_carb"], false);
    EXPECT_FALSE(page->chk_low_carb()->isChecked());
}

TEST_F(AthleteExtras, TheButtonsStayDisabledWhileTheServerDelays)
{
    bind();
    fake.http().script("POST", get_path(),
        test::FakeReply::delayed(800ms, test::FakeReply::json(j(R"({"ok": true, "extras": {"profession": "X"}})"))));
    page->btn_extras_load_from_server()->click();
    // The count goes up inside click(), so a job is known to be running before its thread has got
    // any reply.
    EXPECT_EQ(page->athlete_extras_running_jobs(), 1);
    EXPECT_FALSE(page->btn_extras_load_from_server()->isEnabled());
    EXPECT_FALSE(page->btn_extras_write_to_server()->isEnabled());
    // The delay of 800 ms is well below WAIT_MS, so the wait ends by the reply arriving.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->btn_extras_write_to_server()->isEnabled(); }, WAIT_MS));
    EXPECT_TRUE(page->btn_extras_load_from_server()->isEnabled());
}

TEST_F(AthleteExtras, APickDuringASlowLoadLeavesTheNewAthleteUntouched)
{
    bind();
    // The 600 ms leave time to switch the athlete while the reply for i77 is still on its way.
    fake.http().script("POST", get_path(),
        test::FakeReply::delayed(600ms,
            test::FakeReply::json(j(R"({"ok": true, "extras": {"updated_utc": "2026-02-02T00:00:00Z",
                "data": {"profession": "Ärztin"}}})"))));
    host.calls.clear();
    page->btn_extras_load_from_server()->click();
    // Another athlete is chosen while the call runs.
    project_json().set("athlete", j(R"({"athlete_id": "i88", "profession": "Koch"})"));
    page->reload_from_project();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.size() >= 2; }, WAIT_MS));
    // The load still reports success, since its data was valid and went to the cache of the
    // athlete it was asked for.
    expect_toast(host.calls.back(), QStringLiteral("Vom Server geladen."), 2600, "success");
    // Compares the whole object, so a single key from the late reply would be noticed.
    EXPECT_EQ(live_athlete(), j(R"({"athlete_id": "i88", "profession": "Koch"})"));
    EXPECT_EQ(page->ed_profession()->text(), QStringLiteral("Koch"));
    // The result is filed under the id sent with the request, not under the athlete now on the
    // page.
    EXPECT_EQ(cache_entry(QStringLiteral("i77"))["payload"]["profession"], "Ärztin");
}

TEST_F(AthleteExtras, AQuitOrThePagesEndDuringACallStopsAndJoinsTheThread)
{
    bind();
    for (const bool quit : { true, false }) {
        SCOPED_TRACE(quit ? "quit" : "page destroyed");
        delete page;
        make_page();
        // The 20 s delay is longer than WAIT_MS, so the thread can finish in time only if the call
        // is broken off.
        fake.http().script("POST", get_path(), test::FakeReply::delayed(20s), 1);
        host.calls.clear();
        page->btn_extras_load_from_server()->click();
        ASSERT_EQ(page->athlete_extras_running_jobs(), 1);
        // Waits until the request is with the server, so that the stop hits a call in progress and
        // not a thread about to start.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.http().requests_to("POST", get_path()).empty(); }, WAIT_MS));
        // QPointer turns null when the thread object is deleted, so it can still be tested after
        // the page is gone.
        const QPointer<QThread> thread = page->findChild<QThread*>();
        ASSERT_TRUE(thread);
        if (quit) {
            page->on_athlete_extras_about_to_quit();
            EXPECT_EQ(page->athlete_extras_running_jobs(), 0);
            // Either state is fine: the thread object is already deleted, or its thread has ended
            // and deletion is still to come.
            EXPECT_TRUE(!thread || thread->isFinished());
        } else {
            delete page;
            // Without this, TearDown would delete the page a second time.
            page = nullptr;
        }
        // Processes events as well, so a deletion that was put off can take place.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !thread; }, WAIT_MS));
        // The dropped result shows nothing.
        EXPECT_EQ(host.calls.size(), 1u);
        fake.http().clear_scripts();
    }
}

// ---- Storing -----------------------------------------------------------------------------------------------

TEST_F(AthleteExtras, AStoreSendsTheFormWritesTheCacheAndNeedsOkTrue)
{
    bind();
    page->ed_profession()->setText(QStringLiteral("Försterin"));
    // No flush comes first: the store has to take the text from the form itself. No reply is
    // scripted either, so the fake handles the request and keeps the record that is read back
    // below.
    const test::ToastCall done = store();
    ASSERT_GE(host.calls.size(), 2u);
    expect_toast(host.calls[0], QStringLiteral("Sende zum Server …"), 1600, "info");
    expect_toast(done, QStringLiteral("Zum Server geschrieben."), 2600, "success");
    EXPECT_EQ(fake.extras_of("i77")["data"]["profession"], "Försterin");
    EXPECT_EQ(cache_entry(QStringLiteral("i77"))["payload"]["profession"], "Försterin");
    // Kept pending, so the timer or the quit writes it once more.
    EXPECT_TRUE(page->athlete_extras_store_pending().has_value());

    struct Row {
        const char* what;
        test::FakeReply reply;
        QString text;
    };
    // A store is stricter than a load: a reply without `ok` counts as a failure here, because
    // nothing confirms that the data was saved.
    const std::vector<Row> rows = {
        { "no ok", test::FakeReply::json(j(R"({"stored": true})")), QStringLiteral("Konnte nicht zum Server schreiben.") },
        { "ok false with message", test::FakeReply::json(j(R"({"ok": false, "message": "voll"})")),
            QStringLiteral("voll") },
        { "HTTP 500", test::FakeReply::text("boom", 500), QStringLiteral("HTTP 500: boom") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake.http().script("POST", store_path(), row.reply, 1);
        expect_toast(store(), row.text, 4500, "error");
        // A failed store must unlock the button so that the user can try again; the next row
        // relies on it too.
        EXPECT_TRUE(page->btn_extras_write_to_server()->isEnabled());
    }
}

} // namespace
