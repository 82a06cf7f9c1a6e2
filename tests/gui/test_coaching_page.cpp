/*
 * Drives the coaching page as a user would, by pressing its buttons and reading its labels, the
 * clipboard, standard output and config.json. A fetch resolves the credentials for the plan's
 * athlete, asks a fake Intervals server and puts the coach JSON on the clipboard; a failure leaves
 * the clipboard alone and shows its code in the status. The shared fixture pins today's date,
 * fills the server and the app config, and binds a plan, which a test has to do before it fetches.
 * Other tests cover the range settings, the stepper widget, language switches and rendering in
 * both themes.
 */
#include "gui/coaching/coaching_page.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/coaching/coaching_jobs.h"
#include "gui/coaching/day_stepper.h"
#include "gui/kit/app_style.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/gui/bound_plan.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace bm;

namespace {

// The smallest plan the tests bind: a date range and no phases. Its end, 30 March 2025, lies
// before the pinned today, so the fetches at that date also show that the range follows today and
// not the plan.
Json small_plan()
{
    return Json::parse(R"({"plan": {"start_date": "2025-01-06", "end_date": "2025-03-30"}, "phases": []})");
}

TEST(CoachingPage, WithoutAWorkFolderItShowsTheNoProjectLineAndTheDefaultRange)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("en"));
    CoachingPage page(nullptr, &i18n);
    EXPECT_EQ(page.property("page").toBool(), true);
    // The page is not shown in this test, so isVisible would be false for its children in any
    // case. isHidden tells whether the label itself was hidden.
    EXPECT_FALSE(page.no_project_label()->isHidden());
    EXPECT_EQ(
        page.no_project_label()->text(), QStringLiteral("No project loaded. Please create or open a project first."));
    EXPECT_EQ(page.days_past(), 14);
    EXPECT_EQ(page.days_future(), 4);
    EXPECT_FALSE(page.include_training_plan());

    // The page holds the same I18n object, and loading another language into it must change the
    // label at once, without building a new page.
    i18n.load(QStringLiteral("de"));
    EXPECT_EQ(page.no_project_label()->text(), i18n.t(QStringLiteral("toast.no_project_loaded")));
}

TEST(CoachingPage, ItReadsTheRangeOfTheWorkFoldersConfigAndKeepsItWhenTheNextHasNone)
{
    test::BoundPlan bound;
    bound.bind(small_plan());
    // 500 days lie above the upper bound and come back as 365, and the text "7" is accepted as the
    // number 7.
    ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")),
        Json::parse(
            R"({"other": 1, "coach_sync": {"days_past": 500, "days_future": "7", "include_training_plan": true}})")));
    CoachingPage page;
    EXPECT_TRUE(page.no_project_label()->isHidden());
    EXPECT_EQ(page.days_past(), 365);
    EXPECT_EQ(page.days_future(), 7);
    EXPECT_TRUE(page.include_training_plan());

    // Missing keys take their defaults; a section that is missing, or a value that is no number, changes nothing.
    ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")),
        Json::parse(R"({"coach_sync": {"days_future": 2.9}})")));
    page.load_settings();
    EXPECT_EQ(page.days_past(), 14);
    EXPECT_EQ(page.days_future(), 2);
    EXPECT_FALSE(page.include_training_plan());
    // The second config has no days_future either, yet 2 stays instead of the default 4. One
    // unreadable number thus makes the page drop the whole section, not just that key.
    for (const char* config : { R"({"other": true})", R"({"coach_sync": {"days_past": "viele"}})" }) {
        ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")), Json::parse(config)));
        page.load_settings();
        EXPECT_EQ(page.days_past(), 14) << config;
        EXPECT_EQ(page.days_future(), 2) << config;
    }

    // Empty paths take the project away. The page brings its no-project line back but keeps the
    // range it read last.
    set_project_files({}, {});
    page.load_settings();
    EXPECT_FALSE(page.no_project_label()->isHidden());
    EXPECT_EQ(page.days_future(), 2);
}

} // namespace

// ---- The page proper ------------------------------------------------------------------------------------

namespace {

using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::MANAGED;
using bm::test::MANAGED_KEY;
using bm::test::OWN;
using bm::test::OWN_KEY;
using bm::test::q;
using namespace std::chrono_literals;

// The fixed day from which expected ranges are counted; a test that needs another day sets m_today
// instead.
const QDate TODAY(2025, 4, 10);
// Upper limit in milliseconds for waiting on a fetch. The waits return as soon as the fetch ends,
// so a generous value costs time only when a test is failing.
constexpr int WAIT_MS = 15000;

QString config_file(const test::BoundPlan& bound) { return QDir(bound.root()).filePath(QStringLiteral("config.json")); }

// A file that cannot be opened gives an empty array, which cannot match the non-empty contents the
// caller compares with.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns the keys in the order of iteration. The expected lists are not alphabetical, so
// comparing with them also pins the order in which the coach JSON is written.
std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST(DayStepper, ItClampsIgnoresTheSameValueAndDisablesEachButtonAtItsBound)
{
    // Start value 1 in the range 0 to 2: one press in either direction reaches a bound.
    DayStepper stepper(QStringLiteral("Past"), 1, 0, 2);
    EXPECT_EQ(stepper.objectName(), QStringLiteral("Stepper"));
    EXPECT_EQ(stepper.minus_button()->text(), QStringLiteral("\u2013"));
    EXPECT_EQ(stepper.minus_button()->objectName(), QStringLiteral("StepperBtn"));
    EXPECT_EQ(stepper.plus_button()->text(), QStringLiteral("+"));
    EXPECT_EQ(stepper.value_label()->objectName(), QStringLiteral("StepperValue"));
    EXPECT_EQ(stepper.plus_button()->cursor().shape(), Qt::PointingHandCursor);
    stepper.minus_button()->click();
    EXPECT_EQ(stepper.value(), 0);
    EXPECT_FALSE(stepper.minus_button()->isEnabled());
    EXPECT_TRUE(stepper.plus_button()->isEnabled());
    stepper.setValue(99);
    EXPECT_EQ(stepper.value(), 2);
    EXPECT_EQ(stepper.value_label()->text(), QStringLiteral("2"));
    EXPECT_FALSE(stepper.plus_button()->isEnabled());
    // The marker "x" shows whether the label is written again. It survives only if setValue(2)
    // returns early because the value is already 2.
    stepper.value_label()->setText(QStringLiteral("x"));
    stepper.setValue(2); // unchanged: nothing happens
    EXPECT_EQ(stepper.value_label()->text(), QStringLiteral("x"));
    stepper.setValue(-5);
    EXPECT_EQ(stepper.value(), 0);
}

// The coaching page bound to a plan, against the fake Intervals (own athlete with a token, a managed one in the
// roster), today pinned to 2025-04-10.
class CoachingFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads m_today at each call, so a test can move the date between two fetches
        // of the same page. It also holds this fixture's address, which is why TearDown has to
        // take it out again.
        set_coach_clock([this] { return m_today; });
        load_app_config();
        m_fake.add_athlete(OWN, OWN_KEY, "Olaf Eigen");
        // The token must be issued before link_own(true) below, which writes it into the app
        // config.
        m_token = m_fake.issue_token(OWN);
        m_fake.add_athlete(MANAGED, MANAGED_KEY, "Mara Weiss");
        // Both athletes get the same data, so a test can tell them apart only by profile and
        // credentials. The workout on 12 April is two days ahead: outside a range of 0 future
        // days, inside one of 4.
        for (const std::string& id : { OWN, MANAGED }) {
            m_fake.add_activity(id, parse_json(R"({"id": "a1", "type": "Ride", "name": "Runde",
                "start_date_local": "2025-04-10T09:00:00", "icu_training_load": 80})"));
            m_fake.add_wellness(id, parse_json(R"({"id": "2025-04-10", "weight": 71.2})"));
            m_fake.add_event(id, parse_json(R"({"category": "WORKOUT", "name": "Tempo",
                "start_date_local": "2025-04-12T00:00:00"})"));
        }
        link_own(true);
        // The roster name differs from the server's "Mara Weiss", so a result shows which of the
        // two sources the name came from.
        mutate_app_config([](Json& cfg) {
            cfg["coaching_slots"]["athletes"] = Json::array(
                { Json { { "athlete_id", MANAGED }, { "api_key", MANAGED_KEY }, { "name", "Mara aus dem Roster" } } });
        });
    }
    // Runs after each test, also after a failed ASSERT, so neither the pinned date nor a running
    // worker is carried into the next test.
    void TearDown() override
    {
        set_coach_clock(std::nullopt);
        EXPECT_EQ(stop_coaching_jobs(), 0);
    }

    // Fills exactly one of the two credentials and empties the other. With a token the profile is
    // asked for as athlete 0, with a key under the athlete's own id, and the tests below rely on
    // that difference in the path.
    void link_own(bool with_token)
    {
        mutate_app_config([&](Json& cfg) {
            cfg["intervals"]["linked"] = true;
            cfg["intervals"]["athlete_id"] = OWN;
            cfg["intervals"]["api_key"] = with_token ? "" : OWN_KEY;
            cfg["intervals"]["oauth_access_token"] = with_token ? m_token : "";
            cfg["intervals"]["athlete_name"] = "Olaf";
        });
    }
    // Binds a fresh plan for the given athlete; an empty id means the own one. Keys in extra
    // replace those of the small plan, so passing "phases" swaps out the empty list.
    void bind(const QString& athlete_id = {}, Json extra = Json::object())
    {
        Json plan = small_plan();
        plan["athlete"] = { { "athlete_id", athlete_id.toStdString() } };
        for (auto it = extra.begin(); it != extra.end(); ++it)
            plan[it.key()] = it.value();
        m_bound.bind(plan);
    }
    // Presses the fetch button and waits for the page to report the end.
    static bool fetch(CoachingPage& page)
    {
        // The spy has to exist before the click. A fetch that cannot start reports its end inside
        // click(), and a spy made afterwards would miss it and wait until the timeout.
        QSignalSpy finished(&page, &CoachingPage::fetch_finished);
        page.fetch_button()->click();
        return !finished.isEmpty() || finished.wait(WAIT_MS); // a fetch that cannot start ends at once
    }
    static Json clipboard_json() { return parse_json(QApplication::clipboard()->text().toStdString()); }
    // Counts profile requests made under the athlete's id. A fetch with the own token does not
    // show up here, as it goes to /athlete/0.
    std::vector<test::RecordedRequest> profile_requests(const std::string& id)
    {
        return m_fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/" + id));
    }

    test::BoundPlan m_bound;
    FakeIntervalsServer m_fake;
    std::string m_token;
    QDate m_today = TODAY;
};

TEST_F(CoachingFetch, ThePressInTheMainWindowCopiesTheCoachJsonOfTheOwnAthlete)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    MainWindow window(nullptr, &i18n, Json::object());
    bind();
    // The window was built before the plan was bound, so its pages have to be told to look again;
    // otherwise the fetch button might not be enabled.
    window.reload_project_bound_pages();
    CoachingPage& page = *window.coaching_page();
    page.set_intervals_base_url(m_fake.base_url());
    ASSERT_TRUE(page.fetch_button()->isEnabled());

    // No days before or after today: the range is the single day 2025-04-10, which keeps the
    // expected JSON and log short.
    page.set_params(0, 0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fetch(page));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(page.status_label()->text(),
        QStringLiteral("Abruf erfolgreich (2025-04-10 bis 2025-04-10) \u2013 in Zwischenablage kopiert."));
    const QString text = QApplication::clipboard()->text();
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    Json doc = clipboard_json();
    EXPECT_EQ(keys_of(doc), (std::vector<std::string> { "athlete", "range", "days" }));
    EXPECT_EQ(keys_of(doc["athlete"]),
        (std::vector<std::string> { "id", "name", "age", "weight", "height", "ftp", "gender" }));
    // Compared as compact text and not as a JSON value, so the key order counts too.
    EXPECT_EQ(dump_compact(doc["range"]), R"({"days_past":0,"days_future":0,"start":"2025-04-10","end":"2025-04-10"})");
    ASSERT_EQ(doc["days"].size(), 1u);
    EXPECT_EQ(
        keys_of(doc["days"][0]), (std::vector<std::string> { "date", "wellness", "activities", "planned_workouts" }));
    EXPECT_EQ(doc["days"][0]["activities"].size(), 1u);
    EXPECT_EQ(doc["athlete"]["id"], OWN);
    EXPECT_EQ(doc["athlete"]["name"], "Olaf Eigen");

    // The own link's token: Bearer, the token owner's profile.
    const auto own_profile = m_fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/0"));
    ASSERT_EQ(own_profile.size(), 1u);
    EXPECT_EQ(own_profile[0].bearer_token(), m_token);

    const std::string base = m_fake.base_url().toStdString();
    const std::string events = base + "/athlete/" + OWN + "/events";
    // The whole output is compared, so one extra line would fail. The chars figure counts Unicode
    // code points, hence toUcs4: QString::size counts UTF-16 units and would give a character
    // outside the basic plane twice.
    EXPECT_EQ(out,
        "[coaching] Intervals fetch start: source=own athlete_id=" + OWN
            + " range=2025-04-10..2025-04-10\n"
              "[coaching] Intervals athlete profile fetched: status=200 url="
            + base
            + "/athlete/0 name=Olaf Eigen\n"
              "[coaching] Intervals fetch done: status=200 url="
            + events + " days=1 chars=" + std::to_string(text.toUcs4().size())
            + "\n"
              "[coaching] Clipboard updated with coach JSON\n");

    // 14 past days, today and 4 future days make 19 entries. Counting 14 back from 10 April gives
    // 27 March, and 4 forward gives 14 April.
    page.set_params(14, 4);
    ASSERT_TRUE(fetch(page));
    doc = clipboard_json();
    EXPECT_EQ(doc["days"].size(), 19u);
    EXPECT_EQ(doc["range"]["start"], "2025-03-27");
    EXPECT_EQ(doc["range"]["end"], "2025-04-14");
}

TEST_F(CoachingFetch, AManagedAthleteGoesWithItsRosterKeyAlsoWithoutOwnLink)
{
    // The day before the birthday counts as reached: someone born on 2000-02-29 is still 22 on
    // 2023-02-28 and turns 23 on 1 March, as 2023 has no 29 February.
    m_today = QDate(2023, 2, 28);
    // With every name field blank the roster name has to step in, and an ftp of 0 counts as not
    // set, so icu_ftp supplies the 250.
    m_fake.with_athlete(MANAGED, [](auto& a) {
        a.profile["name"] = "";
        a.profile["firstname"] = "";
        a.profile["lastname"] = "";
        a.profile["ftp"] = 0;
        a.profile["icu_ftp"] = 250;
        a.profile["icu_date_of_birth"] = "2000-02-29";
    });
    bind(q(MANAGED));
    CoachingPage page;
    page.set_intervals_base_url(m_fake.base_url());
    ASSERT_TRUE(fetch(page));
    Json doc = clipboard_json();
    EXPECT_EQ(dump_compact(doc["athlete"]),
        R"({"id":"i77","name":"Mara aus dem Roster","age":22,"weight":null,"height":null,"ftp":250,"gender":"M"})");
    auto requests = profile_requests(MANAGED);
    ASSERT_EQ(requests.size(), 1u);
    // A key goes out as HTTP Basic credentials with the fixed user name API_KEY and the key as
    // password, without a Bearer header beside it.
    EXPECT_EQ(requests[0].basic_credentials(), std::make_pair(std::string("API_KEY"), MANAGED_KEY));
    EXPECT_FALSE(requests[0].bearer_token().has_value());

    // One day later the leap-day birthday has come.
    m_today = QDate(2023, 3, 1);
    mutate_app_config([](Json& cfg) {
        cfg["intervals"]["linked"] = false;
        cfg["intervals"]["athlete_id"] = "";
    });
    // Drops the request of the first fetch, so the count of 1 below belongs to the second.
    m_fake.http().clear_requests();
    ASSERT_TRUE(fetch(page));
    EXPECT_EQ(clipboard_json()["athlete"]["age"], 23);
    EXPECT_EQ(profile_requests(MANAGED).size(), 1u) << "the roster decides without an own link";
}

TEST_F(CoachingFetch, TheTrainingPlanIsReadFromDiskFromTheStartOnAndCleaned)
{
    // The entry of 1 March falls before the range start of 27 March and is dropped. The one from
    // 2026 stays, since the plan has no upper limit, and moves behind April 2025 because the
    // result is sorted by date. Both kept dates lie after the end of their phase, so the
    // training's own date decides.
    const Json trainings = parse_json(R"([
        {"date": "2025-03-01", "name": "vorher"},
        {"date": "2026-04-20T07:00:00", "name": "ein Jahr später", "api_key": "k"},
        {"date": "2025-04-11", "name": "morgen", "Nutrition_Plan": {"kcal": 1},
            "steps": [{"meta": {"DietTags": ["vegan"], "keep": 1}}]}
    ])");
    bind({},
        Json { { "phases",
            Json::array({ Json { { "id", "p" }, { "type", "base_1" }, { "name", "p" }, { "start_date", "2025-01-06" },
                { "end_date", "2025-03-30" }, { "trainings", trainings } } }) } });
    CoachingPage page;
    page.set_intervals_base_url(m_fake.base_url());
    // The box starts unchecked, so one click turns the training plan on.
    page.include_plan_box()->click();
    ASSERT_TRUE(fetch(page));
    const Json plan = clipboard_json()["training_plan"];
    EXPECT_EQ(keys_of(plan), (std::vector<std::string> { "path", "start", "trainings" }));
    EXPECT_EQ(plan["path"], get_trainingsplan_path().toStdString());
    EXPECT_EQ(plan["start"], "2025-03-27");
    ASSERT_EQ(plan["trainings"].size(), 2u);
    EXPECT_EQ(plan["trainings"][0]["name"], "morgen");
    // Cleaning reaches into nested objects: DietTags disappears from meta inside a step while its
    // neighbour "keep" remains. Here too the text form pins the key order.
    EXPECT_EQ(
        dump_compact(plan["trainings"][0]), R"({"date":"2025-04-11","name":"morgen","steps":[{"meta":{"keep":1}}]})");
    EXPECT_EQ(dump_compact(plan["trainings"][1]), R"({"date":"2026-04-20T07:00:00","name":"ein Jahr später"})");

    // A plan file that cannot be read: the coach JSON is still copied, with the failure.
    QFile broken(get_trainingsplan_path());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{kaputt");
    broken.close();
    // Without this the JSON of the first fetch would still be on the clipboard and could be
    // mistaken for the result of the second.
    QApplication::clipboard()->clear();
    ASSERT_TRUE(fetch(page));
    const Json doc = clipboard_json();
    EXPECT_EQ(doc["days"].size(), 19u);
    EXPECT_EQ(keys_of(doc["training_plan"]), std::vector<std::string> { "error" });
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(doc["training_plan"]["error"].get<std::string>().rfind("JsonDecodeError: ", 0), 0u);
}

TEST_F(CoachingFetch, FailuresShowTheirCodeAndCopyNothing)
{
    bind();
    CoachingPage page;
    page.set_intervals_base_url(m_fake.base_url());
    // A marker that must outlast all the failures below; it is read back once at the end.
    QApplication::clipboard()->setText(QStringLiteral("vorher"));

    // Links by key first and then blanks the key, so neither credential is left. Two spaces count
    // as no key.
    link_own(false);
    mutate_app_config([](Json& cfg) { cfg["intervals"]["api_key"] = "  "; });
    ASSERT_TRUE(fetch(page));
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Abruf fehlgeschlagen: Error: own_credentials_missing"));

    testing::internal::CaptureStdout();
    // i999 is neither the own athlete nor in the roster, so no credentials can be found for it.
    // The dashes in the expected log stand where a status and URL would be, as no request was
    // answered.
    bind(QStringLiteral("i999"));
    ASSERT_TRUE(fetch(page));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "[coaching] Intervals fetch failed: status=- url=- err=Error: project_credentials_missing\n");
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Abruf fehlgeschlagen: Error: project_credentials_missing"));

    // i999 is still bound, so this also shows that an empty own id is reported ahead of the
    // missing project credentials.
    mutate_app_config([](Json& cfg) { cfg["intervals"]["athlete_id"] = ""; });
    ASSERT_TRUE(fetch(page));
    EXPECT_EQ(page.status_label()->text(), QStringLiteral("Abruf fehlgeschlagen: Error: own_athlete_id_missing"));

    // Intervals refuses: the client's failure text.
    link_own(false);
    // With a key the profile is requested under the athlete's id, so the 403 has to be scripted
    // for that path and not for /athlete/0.
    m_fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + OWN), FakeReply::json({ { "e", 1 } }, 403));
    bind();
    ASSERT_TRUE(fetch(page));
    EXPECT_TRUE(page.status_label()->text().startsWith(QStringLiteral("Abruf fehlgeschlagen: HttpStatusError: 403")))
        << page.status_label()->text().toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
    // The profile comes first, and its failure ends the fetch: the activities are not requested at
    // all.
    EXPECT_EQ(
        m_fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/" + OWN + "/activities")).size(), 0u);

    // Without a project: the no-project line in the status, and the button is off.
    set_project_files({}, {});
    page.update_project_state_ui();
    EXPECT_FALSE(page.fetch_button()->isEnabled());
}

TEST_F(CoachingFetch, ASlowServiceLeavesTheWindowResponsiveAndQuittingEndsTheWorkerSoon)
{
    bind();
    CoachingPage page;
    page.set_intervals_base_url(m_fake.base_url());
    // Three seconds are far longer than the checks below need, so the fetch is sure to be still
    // waiting when they run.
    m_fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"), FakeReply::delayed(3s));
    page.fetch_button()->click();
    EXPECT_TRUE(page.fetch_running());
    EXPECT_TRUE(page.fetch_button()->isEnabled()) << "the button stays enabled";

    // A timer fires only while the event loop turns. Its signal arriving with the fetch still
    // running shows that the request does not block the GUI thread.
    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(50);
    ASSERT_TRUE(fired.wait(2000));
    EXPECT_TRUE(page.fetch_running());

    QSignalSpy finished(&page, &CoachingPage::fetch_finished);
    QElapsedTimer clock;
    clock.start();
    // Raises the quit signal without ending the test program. A direct connection runs the
    // connected slots within this call, so the clock measures how long stopping the worker takes:
    // under one second, though the reply needs three.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(running_coaching_jobs(), 0);
    // Gives a result that was already queued the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0) << "a stopped fetch applies nothing";
    EXPECT_TRUE(page.status_label()->text().isEmpty());
}

TEST_F(CoachingFetch, APressDuringAFetchRunsTheNextOneWhenItEnds)
{
    bind();
    CoachingPage page;
    page.set_intervals_base_url(m_fake.base_url());
    // The delay keeps the first fetch running while the next two presses come in.
    m_fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/0"),
        FakeReply::delayed(300ms, FakeReply::json({ { "name", "Langsam" } })), 1);
    QSignalSpy finished(&page, &CoachingPage::fetch_finished);
    page.fetch_button()->click();
    page.fetch_button()->click();
    page.fetch_button()->click(); // at most one waits
    // Two ends alone would not be enough: the page must be idle as well, or a third fetch could
    // still be on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() >= 2 && !page.fetch_running(); }, WAIT_MS));
    QCoreApplication::processEvents();
    // Three presses give two fetches: the first runs, the second is remembered, and the third adds
    // nothing to it.
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(m_fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/0")).size(), 2u);
}

// ---- Settings -------------------------------------------------------------------------------------------

TEST_F(CoachingFetch, StepperPressesAndTheBoxWriteCoachSyncAndKeepTheOtherKeys)
{
    bind();
    // "other" and "extra" are keys the page does not use. They are here to show that a save
    // changes its own keys and carries the rest over.
    ASSERT_TRUE(write_json(config_file(m_bound), parse_json(R"({"other": {"x": 1}, "coach_sync": {"days_past": 2,
        "days_future": 3, "extra": true}})")));
    CoachingPage page;
    EXPECT_EQ(page.days_past(), 2);
    page.past_stepper()->plus_button()->click();
    page.future_stepper()->minus_button()->click();
    // Each press saves at once: 2 + 1 = 3 past days and 3 - 1 = 2 future days. The plan flag was
    // absent from the file and is now written with its default, false.
    EXPECT_EQ(read_json(config_file(m_bound)),
        parse_json(R"({"other": {"x": 1}, "coach_sync": {"days_past": 3, "days_future": 2, "extra": true,
            "include_training_plan": false}})"));
    page.include_plan_box()->click();
    EXPECT_EQ(read_json(config_file(m_bound))["coach_sync"]["include_training_plan"], true);

    // A new page reads it all back.
    CoachingPage again;
    EXPECT_EQ(again.days_past(), 3);
    EXPECT_EQ(again.days_future(), 2);
    EXPECT_TRUE(again.include_training_plan());

    // A missing file starts from nothing; at the bound the button is off.
    QFile::remove(config_file(m_bound));
    again.set_params(0, 365);
    EXPECT_FALSE(again.past_stepper()->minus_button()->isEnabled());
    EXPECT_FALSE(again.future_stepper()->plus_button()->isEnabled());
    // The save creates the file again from what the page holds: 0 + 1 = 1 past day, 365 future
    // days and the flag still on.
    again.past_stepper()->plus_button()->click();
    EXPECT_EQ(read_json(config_file(m_bound)),
        parse_json(R"({"coach_sync": {"days_past": 1, "days_future": 365, "include_training_plan": true}})"));
}

TEST_F(CoachingFetch, ABrokenConfigFileIsLeftAsItIs)
{
    bind();
    CoachingPage page;
    // Two ways to be unusable: text that is not JSON, and valid JSON that is a list and so has no
    // place for a coach_sync key. In both cases the press reports the failure on standard output
    // and must not overwrite what the user has in the file.
    for (const QByteArray& content : { QByteArray("{\"other\": 1, kaputt"), QByteArray("[1, 2]") }) {
        QFile file(config_file(m_bound));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        testing::internal::CaptureStdout();
        page.past_stepper()->plus_button()->click();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(file_bytes(config_file(m_bound)), content);
        EXPECT_EQ(out.rfind("Fehler beim Speichern der Coaching-Einstellungen: ", 0), 0u) << out;
    }
}

// ---- Texts and pictures ---------------------------------------------------------------------------------

TEST_F(CoachingFetch, ALanguageSwitchChangesEveryTextButTheStatus)
{
    bind();
    // Without an own athlete id the fetch fails at once, which puts a text into the status without
    // involving the server.
    mutate_app_config([](Json& cfg) { cfg["intervals"]["athlete_id"] = ""; });
    I18n i18n(I18n::default_base_dir(), QStringLiteral("en"));
    CoachingPage page(nullptr, &i18n);
    ASSERT_TRUE(fetch(page));
    const QString status = page.status_label()->text();
    EXPECT_EQ(status, QStringLiteral("Fetch failed: Error: own_athlete_id_missing"));
    // Reads the widgets anew on each call, so the same list can be taken before and after the
    // switch. Index 6 is the fetch button.
    auto texts = [&] {
        return QStringList { page.no_project_label()->text(), page.title_label()->text(), page.subtitle_label()->text(),
            page.range_label()->text(), page.past_stepper()->label()->text(), page.future_stepper()->label()->text(),
            page.fetch_button()->text(), page.include_plan_box()->text() };
    };
    const QStringList english = texts();
    EXPECT_EQ(english[6], QStringLiteral("Fetch around today"));
    i18n.load(QStringLiteral("cs"));
    const QStringList czech = texts();
    for (int i = 0; i < english.size(); ++i)
        EXPECT_NE(czech[i], english[i]) << i;
    // The status reports something that has already happened and keeps the language in which it
    // was written.
    EXPECT_EQ(page.status_label()->text(), status);

    // Without a translation object the fallbacks stand.
    CoachingPage plain;
    EXPECT_EQ(plain.include_plan_box()->text(), QStringLiteral("inkl. Trainingsplan"));
    EXPECT_EQ(plain.range_label()->text(), QStringLiteral("Range around today:"));
}

// Takes the theme name as parameter and inherits the whole fixture, so each picture shows a page
// after a real fetch.
class CoachingPagePictures : public CoachingFetch, public ::testing::WithParamInterface<const char*> { };

TEST_P(CoachingPagePictures, ThePageRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    bind();
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    CoachingPage page(nullptr, &de);
    page.set_intervals_base_url(m_fake.base_url());
    page.resize(900, 360);
    page.show();
    // Fetching before the picture is taken gets the status line into it as well.
    ASSERT_TRUE(fetch(page));
    QCoreApplication::processEvents();
    const QImage picture = page.grab().toImage();
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/coaching_page_%1.png").arg(theme)));
    // A spot 3 pixels in from the bottom right corner holds no widget, so it must show the page
    // background of the theme. QColor::name returns lower-case hex, hence toLower on the token.
    EXPECT_EQ(picture.pixelColor(picture.width() - 3, picture.height() - 3).name(),
        theme_token(QStringLiteral("PAGE_BG")).toLower());
    // The style belongs to the application object that the tests share, so the light theme is put
    // back for those that follow.
    install_app_style(qApp, QStringLiteral("light"));
}

// Names the cases after the theme, so a report reads "light" or "dark" instead of 0 or 1.
INSTANTIATE_TEST_SUITE_P(Themes, CoachingPagePictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
