/*
 * Tests the removal of Intervals calendar events by date range and by plan uid, together with the
 * layering of the connection settings both use. The calls run against a fake HTTP server that
 * holds a calendar for one athlete, or answers with a scripted reply where a test sets one. A test
 * then compares up to four results: the returned count, the requests the server recorded, the
 * events left in the calendar and the progress lines. The settings directory and the project
 * document are shared by the whole process, so the fixture resets both before and after a test.
 */
#include "core/intervals/intervals_tools.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/data_dirs.h"
#include "core/intervals/intervals_constants.h"
#include "core/plan/json_io.h"
#include "tests/support/captured_log.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bm;
using bm::test::FakeHttpServer;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;

namespace {

const std::string ATHLETE = "i42";
const std::string KEY = "key-secret-4242";
// The path that `gets()` filters on and that the scripted query replies are registered under, so
// both refer to the same endpoint.
const std::string EVENTS = FakeIntervalsServer::api_path("/athlete/i42/events");

QString q(const std::string& s) { return QString::fromStdString(s); }
QDate d(int y, int m, int day) { return QDate(y, m, day); }

// Builds an event body starting at local midnight of `day`. Keys in `extra` are added or replace
// the defaults. The body has no id, so tests take the id from what `add_event` returns.
Json event_on(const char* day, Json extra = Json::object())
{
    Json e
        = { { "start_date_local", std::string(day) + "T00:00:00" }, { "category", "WORKOUT" }, { "name", "Workout" } };
    e.update(extra);
    return e;
}

// GoogleTest builds a new fixture object for each test, so the fake server, its recorded requests
// and `lines` start empty. The state outside the object is what `SetUp` and `TearDown` have to
// reset.
class IntervalsTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved settings and the open project both feed the configuration beneath the overrides.
        // Left over from another test, they could supply a token or plan dates that the running
        // test did not ask for.
        QDir(app_data_dir()).removeRecursively();
        project_json().rebind(QString(), Json::object());
        fake.add_athlete(ATHLETE, KEY);
    }
    void TearDown() override
    {
        // Repeats the reset so that tests of other suites in the same process do not inherit this
        // project document or these settings.
        project_json().rebind(QString(), Json::object());
        QDir(app_data_dir()).removeRecursively();
    }

    // The calls of the dialog: its address, the athlete and the credentials as the panel got them.
    Json overrides(const std::string& key = KEY, const std::string& token = "") const
    {
        // The token is present even when empty, because an empty token override clears a token
        // from settings or plan, whereas a missing one would leave it in force. The default call
        // therefore authenticates with the key alone.
        return { { "base_url", ss(fake.base_url()) }, { "athlete_id", ATHLETE }, { "api_key", key },
            { "oauth_access_token", token } };
    }
    ToolsLog collect()
    {
        // The returned function holds `this` and appends to `lines`, so it must not outlive the
        // fixture. Lines of several runs in one test pile up until the test clears them.
        return [this](const QString& line) { lines.push_back(line); };
    }
    // Compares whole lines, so a test using it fixes the exact wording. Use `logged_start` where
    // the tail of a line varies.
    bool logged(const QString& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    bool logged_start(const QString& prefix) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
    }
    std::set<std::string> remaining_ids() const
    {
        // Reads the calendar held by the fake after the run, which shows what was really removed
        // and not just which requests were sent. Being a set, it ignores order.
        std::set<std::string> ids;
        for (const Json& e : fake.events(ATHLETE))
            ids.insert(text_of(find_member(e, "id")));
        return ids;
    }
    std::vector<bm::test::RecordedRequest> gets() { return fake.http().requests_to("GET", EVENTS); }
    std::size_t deletes()
    {
        std::size_t n = 0;
        // The comparison yields 0 or 1, which is added to the count. DELETE requests to any path
        // count, including refused ones.
        for (const auto& r : fake.http().requests())
            n += r.method == "DELETE";
        return n;
    }
    std::string id_of(const Json& event) { return text_of(find_member(event, "id")); }

    FakeIntervalsServer fake;
    std::vector<QString> lines;
};

// Runs `call` and returns the message of its `IntervalsToolsError`. If nothing is thrown, the test
// is marked failed and goes on with an empty string. An exception of another type is not caught
// here and passes on to the caller.
std::string expect_tools_error(const std::function<void()>& call)
{
    try {
        call();
    } catch (const IntervalsToolsError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no IntervalsToolsError";
    return {};
}

} // namespace

// ---- Delete a date range --------------------------------------------------------------------------------

TEST_F(IntervalsTools, RangeFetchesOneDayEitherSideAndDeletesOnlyTheDaysAsked)
{
    // Five consecutive days, of which the middle three are asked for. The first and last fall
    // inside the widened query window, so they survive only if events are filtered again by day
    // after the fetch.
    std::vector<std::string> ids;
    for (const char* day : { "2025-03-09", "2025-03-10", "2025-03-11", "2025-03-12", "2025-03-13" })
        ids.push_back(id_of(fake.add_event(ATHLETE, event_on(day))));

    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides(), collect()), 3);

    ASSERT_EQ(gets().size(), 1u);
    // The query is one day wider at each end: 2025-03-10 becomes 2025-03-09, and 2025-03-12
    // becomes 2025-03-13.
    EXPECT_EQ(gets()[0].param("oldest"), "2025-03-09");
    EXPECT_EQ(gets()[0].param("newest"), "2025-03-13");
    EXPECT_EQ(remaining_ids(), (std::set<std::string> { ids[0], ids[4] }));
    const QString events = fake.base_url() + QStringLiteral("/athlete/i42/events");
    // The first five lines are fixed in order as well as wording. The later ones are looked up
    // anywhere in the log, apart from the closing line.
    const std::vector<QString> head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head,
        (std::vector<QString> { "Clearing calendar events between 2025-03-10 and 2025-03-12 ...",
            "Fetching events window 2025-03-09 .. 2025-03-13 to ensure coverage", "Requesting events GET " + events,
            "  params={'oldest': '2025-03-09', 'newest': '2025-03-13'}", "  auth=('API_KEY', '<masked>')" }));
    // Here the params part is the full request URL with its query string, unlike the dictionary
    // form in the line logged before the request.
    EXPECT_TRUE(logged("Fetched events (2025-03-09..2025-03-13): 5 items from " + events + " with params=" + events
        + "?oldest=2025-03-09&newest=2025-03-13"));
    EXPECT_TRUE(logged("  response status: 200"));
    EXPECT_TRUE(logged("Found 3 unique event(s) to delete in requested range"));
    EXPECT_TRUE(logged("Deleted event " + q(ids[1])));
    EXPECT_EQ(lines.back(), "Cleared 3 event(s) between 2025-03-10 and 2025-03-12.");
}

TEST_F(IntervalsTools, RangeDatesEachEventByItsFirstUsableFieldAndDeletesEachIdOnceInFirstSeenOrder)
{
    // The three events are really stored so that their deletions succeed, while the scripted
    // answer below decides what the query returns. They are listed as the 11th, 10th and 12th, so
    // deleting in date order would fail the order check.
    const Json a = fake.add_event(ATHLETE, event_on("2025-03-11"));
    const Json b = fake.add_event(ATHLETE, event_on("2025-03-10"));
    const Json c = fake.add_event(ATHLETE, event_on("2025-03-12"));
    Json answer = Json::array({
        a,
        // a short local date: the full `start_date` decides
        { { "id", b.at("id") }, { "start_date_local", "2025-03" }, { "start_date", "2025-03-10T06:00:00Z" } },
        a, // listed twice
        // a local date outside the range wins over a `start_date_utc` inside it
        { { "id", 9001 }, { "start_date_local", "2025-03-13T00:30:00" }, { "start_date_utc", "2025-03-12T23:30:00" } },
        { { "id", c.at("id") }, { "start_date_utc", "2025-03-12T10:00:00Z" } },
        { { "id", 9002 }, { "start_date_local", "nonsense text" } }, // no date: skipped
        { { "id", "" }, { "start_date_local", "2025-03-11" } }, // no id: skipped
        { { "id", nullptr }, { "start_date_local", "2025-03-11" } },
        "not an event",
    });
    // A script without a count keeps answering until it is cleared; one with a count of 1 is used
    // up by a single request.
    fake.http().script("GET", EVENTS, FakeReply::json(answer));

    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides(), collect()), 3);

    // The last path segment is the event id. Collecting the ids in request order checks both the
    // sequence and that the event listed twice is deleted once.
    std::vector<std::string> deleted;
    for (const auto& r : fake.http().requests())
        if (r.method == "DELETE")
            deleted.push_back(r.path.substr(r.path.rfind('/') + 1));
    EXPECT_EQ(deleted, (std::vector<std::string> { id_of(a), id_of(b), id_of(c) }));
    EXPECT_TRUE(logged("Found 3 unique event(s) to delete in requested range"));
}

TEST_F(IntervalsTools, ARefusedDeletionIsLoggedSkippedAndNotCounted)
{
    // This event is stored in the fake and can be deleted, despite the variable's name. Event 777
    // exists only in the scripted answer, and its deletion is scripted to fail with 500, so the
    // run goes through one success and one refusal.
    const Json kept = fake.add_event(ATHLETE, event_on("2025-03-10"));
    Json answer = Json::array({ kept, { { "id", 777 }, { "start_date_local", "2025-03-11T00:00:00" } } });
    fake.http().script("GET", EVENTS, FakeReply::json(answer));
    fake.http().script("DELETE", FakeIntervalsServer::api_path("/athlete/i42/events/777"),
        FakeReply::text(std::string(1500, 'x'), 500));

    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 11), overrides(), collect()), 1);

    // Event 777 was never stored, so an empty calendar means that the other event was removed.
    EXPECT_TRUE(fake.events(ATHLETE).empty());
    // The 1500-character reply is cut to its first 1000 characters before the truncation marker is
    // added.
    EXPECT_TRUE(logged("Failed to delete event 777: 500 " + QString(1000, 'x') + "... (truncated)"));
    EXPECT_EQ(lines.back(), "Cleared 1 event(s) between 2025-03-10 and 2025-03-11.");
}

TEST_F(IntervalsTools, NothingInTheRangeSendsNoDeletion)
{
    // 2025-03-09 lies in the fetched window, which runs from 2025-03-09 to 2025-03-11, but outside
    // the single day asked for. The day filter has to drop it.
    fake.add_event(ATHLETE, event_on("2025-03-09"));
    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 10), overrides(), collect()), 0);
    EXPECT_EQ(deletes(), 0u);
    EXPECT_EQ(lines.back(), "No events found in the given range.");
}

TEST_F(IntervalsTools, RangeDeletionsWriteTheirAddressToTheProgramLogAndThePlanRunDoesNot)
{
    QStringList log;
    Json first, second;
    {
        // Capturing is limited to this block, and the text is copied out before the capture object
        // is destroyed. Both runs are made without a progress function, so the lines checked come
        // from the program log.
        const test::CapturedLog captured;
        first = fake.add_event(ATHLETE, event_on("2025-03-10"));
        second = fake.add_event(ATHLETE, event_on("2025-03-11", { { "external_id", "plan-1" } }));
        // The range covers the 10th only and removes `first`. The event of the 11th is left for
        // the plan run, which finds it by its external id.
        clear_calendar_range(d(2025, 3, 10), d(2025, 3, 10), overrides());
        clear_plan_by_uid(QStringLiteral("plan-1"), overrides());
        log = QString::fromStdString(captured.text()).split(QLatin1Char('\n'));
    }
    // The HTTP module logs every request too; this is the line of its own, the address and nothing after it.
    const auto has_own_line = [&](const Json& event) {
        // Matching the end of the line tolerates whatever the logger writes in front, yet rejects
        // a request line that carries more text after the address.
        const QString tail = QStringLiteral("DEBUG [Brindlemar] HTTP DELETE ") + fake.base_url()
            + QStringLiteral("/athlete/i42/events/") + q(id_of(event));
        return std::any_of(log.begin(), log.end(), [&](const QString& line) { return line.endsWith(tail); });
    };
    EXPECT_TRUE(has_own_line(first)) << log.join('\n').toStdString();
    EXPECT_FALSE(has_own_line(second));
    // Both events are gone, so the missing line for `second` means its deletion was not logged
    // that way, not that it never took place.
    EXPECT_TRUE(fake.events(ATHLETE).empty());
}

// ---- Delete a plan's events -----------------------------------------------------------------------------

TEST_F(IntervalsTools, PlanRunDeletesTheUidAndItsLegacyFormOnly)
{
    const char* uid = "7c7b8a9a-4a5a";
    // `external_id` is a `Json` value so that the table can also hold a number and a null, neither
    // of which may match.
    struct Row {
        Json external_id;
        bool deleted;
    };
    // The plain uid must match exactly, while the legacy form matches by prefix: `icu_sync:plan:`
    // plus the uid, with anything after it. That is why the row ending in `:w3:t2` is deleted as
    // well.
    const std::vector<Row> rows = {
        { "7c7b8a9a-4a5a", true },
        { "icu_sync:plan:7c7b8a9a-4a5a", true },
        { "icu_sync:plan:7c7b8a9a-4a5a:w3:t2", true },
        { "7c7b8a9a-4a5a ", false }, // the uid followed by a blank is not trimmed into a match
        { " 7c7b8a9a-4a5a", false },
        { "icu_sync:plan:other", false },
        { "other-plan", false },
        { 42, false },
        { nullptr, false },
    };
    std::set<std::string> expected_left;
    std::vector<std::string> expected_deleted;
    // Ids are sorted into the two expectations as the events are created, so `expected_deleted`
    // keeps row order. Its index 1, used below, is the legacy form without a suffix.
    for (const Row& row : rows) {
        const Json e = fake.add_event(ATHLETE, event_on("2025-04-01", { { "external_id", row.external_id } }));
        (row.deleted ? expected_deleted.push_back(id_of(e)) : void(expected_left.insert(id_of(e))));
    }
    fake.add_event(ATHLETE, event_on("2025-04-02")); // no external id at all
    expected_left.insert(id_of(fake.events(ATHLETE).back()));

    // Blanks around the uid argument are trimmed before matching, but blanks in an event's
    // external id are not. The closing line still shows the argument as it was passed, blanks
    // included.
    EXPECT_EQ(clear_plan_by_uid(QStringLiteral("  7c7b8a9a-4a5a "), overrides(), collect()), 3);

    EXPECT_EQ(remaining_ids(), expected_left);
    EXPECT_EQ(lines.front(),
        "Clearing events for plan_uid via external_id match (new='7c7b8a9a-4a5a' OR legacy startswith "
        "'icu_sync:plan:7c7b8a9a-4a5a') ...");
    EXPECT_TRUE(logged("Deleted event " + q(expected_deleted[1]) + " (external_id=icu_sync:plan:" + uid + ")"));
    EXPECT_EQ(lines.back(), "Deleted 3 event(s) for plan_uid=  7c7b8a9a-4a5a ");
}

TEST_F(IntervalsTools, PlanRunWithAnEmptyCalendarSaysSo)
{
    // An empty calendar is a normal result of 0 with its own closing line. A query that fails
    // throws instead.
    EXPECT_EQ(clear_plan_by_uid(QStringLiteral("plan-1"), overrides(), collect()), 0);
    EXPECT_EQ(lines.back(), "No events returned by API in wide scan; nothing to delete.");
}

TEST_F(IntervalsTools, PlanScanNarrowsToTheOpenPlansDatesOnlyForItsOwnUid)
{
    // The plan dates are widened by two days at each end: 2025-03-03 gives an `oldest` of
    // 2025-03-01, and 2025-06-29 gives a `newest` of 2025-07-01.
    const Json top_event = { { "plan_start_date", "2025-03-03" }, { "plan_end_date", "2025-06-29" } };
    // Each row opens a project document and names the uid to delete and the window the query must
    // use. The span from 1970-01-01 to 2100-12-31 is the fallback when the uid is not the open
    // plan's or no usable pair of dates is found. A race slot with content takes precedence over
    // the top-level event even if it lacks such dates. For slot A with 2025-01-06T00:00 and
    // 2025-02-02, the time is dropped and the window is 2025-01-04 to 2025-02-04.
    const struct {
        const char* name;
        Json doc;
        const char* uid;
        const char* oldest;
        const char* newest;
    } rows[] = {
        { "no plan open", Json::object(), "open-uid", "1970-01-01", "2100-12-31" },
        { "top-level event of the own plan", { { "plan", { { "uid", "open-uid" } } }, { "event", top_event } },
            "open-uid", "2025-03-01", "2025-07-01" },
        { "older plan_uid of the own plan", { { "plan", { { "plan_uid", "open-uid" } } }, { "event", top_event } },
            "open-uid", "2025-03-01", "2025-07-01" },
        { "another plan's uid scans everything", { { "plan", { { "uid", "open-uid" } } }, { "event", top_event } },
            "other-uid", "1970-01-01", "2100-12-31" },
        { "race slot A with only date and name hides the top-level event",
            { { "plan", { { "uid", "open-uid" }, { "event_a", { { "date", "2025-06-29" }, { "name", "Race" } } } } },
                { "event", top_event } },
            "open-uid", "1970-01-01", "2100-12-31" },
        { "an empty slot A falls back to the top-level event",
            { { "plan", { { "uid", "open-uid" }, { "event_a", Json::object() } } }, { "event", top_event } },
            "open-uid", "2025-03-01", "2025-07-01" },
        { "slot A's start_date and end_date",
            { { "plan",
                { { "uid", "open-uid" },
                    { "event_A", { { "start_date", "2025-01-06T00:00" }, { "end_date", "2025-02-02" } } } } } },
            "open-uid", "2025-01-04", "2025-02-04" },
        { "an unreadable end scans everything",
            { { "plan", { { "uid", "open-uid" } } },
                { "event", { { "plan_start_date", "2025-03-03" }, { "plan_end_date", "soon" } } } },
            "open-uid", "1970-01-01", "2100-12-31" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        project_json().rebind(QString(), row.doc);
        // Without this, `gets()` would still hold the queries of earlier rows, and index 0 would
        // belong to the first row.
        fake.http().clear_requests();
        clear_plan_by_uid(QString::fromLatin1(row.uid), overrides());
        ASSERT_EQ(gets().size(), 1u);
        EXPECT_EQ(gets()[0].param("oldest"), row.oldest);
        EXPECT_EQ(gets()[0].param("newest"), row.newest);
    }
}

// ---- The event query ------------------------------------------------------------------------------------

TEST_F(IntervalsTools, TheAnswerIsAListOrTheFirstListUnderEventsItemsOrData)
{
    // The bodies are raw text, so each answer shape reaches the parser exactly as written. When
    // `events` holds an object, the search moves on to `items`. Valid JSON without a list under a
    // known key counts as no events and returns 0 instead of failing.
    const struct {
        const char* name;
        const char* body;
        int deleted;
    } rows[] = {
        { "list", R"([{"id": 5, "start_date_local": "2025-03-10"}])", 1 },
        { "events", R"({"events": [{"id": 5, "start_date_local": "2025-03-10"}]})", 1 },
        { "items", R"({"items": [{"id": 5, "start_date_local": "2025-03-10"}]})", 1 },
        { "data", R"({"data": [{"id": 5, "start_date_local": "2025-03-10"}]})", 1 },
        { "first key holding a list",
            R"({"events": {"id": 1}, "items": [{"id": 5, "start_date_local": "2025-03-10"}]})", 1 },
        { "object without a list", R"({"result": [{"id": 5, "start_date_local": "2025-03-10"}]})", 0 },
        { "a bare number", "42", 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The scripts below have no count, so the previous row's reply would otherwise still be
        // registered.
        fake.http().clear_scripts();
        fake.http().script("GET", EVENTS, FakeReply::text(row.body, 200, "application/json"));
        // Event 5 is not in the fake's calendar, so its deletion needs a scripted success to be
        // counted.
        fake.http().script("DELETE", FakeIntervalsServer::api_path("/athlete/i42/events/5"), FakeReply::empty(200));
        EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 10), overrides()), row.deleted);
    }
}

TEST_F(IntervalsTools, AccessDeniedOnThePrimaryQueryFailsWithTheBodyOnlyWhenItHasOne)
{
    const std::string denied
        = "Access denied (Intervals). Bitte API Key/Athlete-ID prüfen oder den Athlete erneut verlinken.";
    // The body is trimmed before it is appended after `Antwort: `. A body of nothing but
    // whitespace counts as empty and leaves the bare message.
    const struct {
        int status;
        const char* body;
        std::string expected;
    } rows[] = {
        { 401, "  {\"error\": \"bad key\"}\n", denied + "\nAntwort: {\"error\": \"bad key\"}" },
        { 401, "", denied },
        { 403, " \n ", denied },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        fake.http().clear_scripts();
        fake.http().clear_requests();
        fake.http().script("GET", EVENTS, FakeReply::text(row.body, row.status));
        EXPECT_EQ(expect_tools_error([&] { clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides()); }),
            row.expected);
        EXPECT_EQ(expect_tools_error([&] { clear_plan_by_uid(QStringLiteral("p"), overrides()); }), row.expected);
        // The two actions send one query each. A retry with the fallback parameters would bring
        // the count to 4.
        EXPECT_EQ(fake.http().request_count(), 2u) << "no fallback query, no deletion";
    }
}

TEST_F(IntervalsTools, ARefusedPrimaryQueryIsAskedOnceMoreWithStartAndEnd)
{
    // Each reply serves one request, in the order registered: the first query gets the 500 and the
    // second gets the list.
    fake.http().script("GET", EVENTS, FakeReply::text("boom", 500), 1);
    fake.http().script("GET", EVENTS,
        FakeReply::json(Json::array({ { { "id", 5 }, { "start_date_local", "2025-03-10T00:00:00" } } })), 1);
    fake.http().script("DELETE", FakeIntervalsServer::api_path("/athlete/i42/events/5"), FakeReply::empty(200));

    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides(), collect()), 1);

    ASSERT_EQ(gets().size(), 2u);
    EXPECT_EQ(gets()[1].param("start"), "2025-03-09");
    EXPECT_EQ(gets()[1].param("end"), "2025-03-13");
    EXPECT_FALSE(gets()[1].has_param("oldest"));
    EXPECT_TRUE(
        logged("Primary fetch failed (500); retrying with params={'start': '2025-03-09', 'end': '2025-03-13'}"));
    // The summary line has to show the address of the query that succeeded, so it ends in `start`
    // and `end`, not in `oldest` and `newest`.
    const auto fetched = std::find_if(lines.begin(), lines.end(),
        [](const QString& l) { return l.startsWith("Fetched events (2025-03-09..2025-03-13): 1 items"); });
    ASSERT_NE(fetched, lines.end());
    EXPECT_TRUE(fetched->endsWith("/events?start=2025-03-09&end=2025-03-13")) << fetched->toStdString();
}

TEST_F(IntervalsTools, NoUsableAnswerToEitherQueryFailsBothActionsWithTheLoggedCause)
{
    // `replies` are used up in order, and `queries` is how many GET requests must result. An HTTP
    // refusal such as 500 leads to the second query, while a dropped connection or an unreadable
    // body fails at once. If the second query fails too, the message keeps the status of the
    // first: 500 followed by 502 reports 500.
    const struct {
        const char* name;
        std::vector<FakeReply> replies;
        const char* cause;
        std::size_t queries;
    } rows[] = {
        { "both refused", { FakeReply::text("first", 500), FakeReply::text("second", 502) },
            "Failed to fetch events (2025-03-09 to 2025-03-13): 500", 2 },
        { "refused, then no answer", { FakeReply::text("first", 500), FakeReply::dropped() },
            "Failed to fetch events (2025-03-09 to 2025-03-13): 500", 2 },
        { "no answer", { FakeReply::dropped() },
            "Exception fetching events (2025-03-09 to 2025-03-13) with params={'oldest': '2025-03-09', 'newest': "
            "'2025-03-13'}: ",
            1 },
        { "unreadable body", { FakeReply::text("<html>", 200, "text/html") },
            "Failed parsing events JSON (2025-03-09..2025-03-13): ", 1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.http().clear_scripts();
        fake.http().clear_requests();
        lines.clear();
        for (const FakeReply& reply : row.replies)
            fake.http().script("GET", EVENTS, reply, 1);
        const std::string error
            = expect_tools_error([&] { clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides(), collect()); });
        // `rfind` with position 0 tests for a prefix. The parse and connection messages end in
        // details that the table does not fix.
        EXPECT_EQ(error.rfind(row.cause, 0), 0u) << error;
        EXPECT_TRUE(logged(q(error))) << "the cause is the logged line";
        EXPECT_EQ(gets().size(), row.queries);
        EXPECT_EQ(deletes(), 0u);
        EXPECT_FALSE(logged_start("Cleared"));
        // Two rows expect a single query, so the flag on the reply is needed to pick the dropped
        // connection and leave out the unreadable body.
        if (row.queries == 1 && row.replies[0].drop_connection) {
            EXPECT_NE(error.find("Error: "), std::string::npos) << "the failure names its kind";
        }
    }

    // The script has no count, so it refuses both queries of the plan run. No project is open,
    // which is why the message names the full scan window.
    fake.http().clear_scripts();
    fake.http().script("GET", EVENTS, FakeReply::text("first", 500));
    EXPECT_EQ(expect_tools_error([&] { clear_plan_by_uid(QStringLiteral("p"), overrides()); }),
        "Failed to fetch events (1970-01-01 to 2100-12-31): 500");
}

TEST_F(IntervalsTools, BothFailedQueriesLogThePrimaryAnswer)
{
    // The first reply gets a header and a body that the second lacks, so the logged lines show
    // which answer they came from. Its 1200 characters are also long enough to be cut at 1000.
    FakeReply first = FakeReply::text(std::string(1200, 'b'), 500);
    first.headers.emplace("X-Trace", "t-1");
    fake.http().script("GET", EVENTS, first, 1);
    fake.http().script("GET", EVENTS, FakeReply::text("second", 500), 1);
    expect_tools_error([&] { clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides(), collect()); });
    EXPECT_TRUE(logged_start("  response headers: {"));
    EXPECT_TRUE(
        std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains("'X-Trace': 't-1'"); }));
    EXPECT_TRUE(logged("  response body (truncated): " + QString(1000, 'b') + "... (truncated)"));
}

// ---- Checks before anything is sent ---------------------------------------------------------------------

TEST_F(IntervalsTools, InputsAndCredentialsAreCheckedBeforeAnyRequest)
{
    // The end date is fixed at 2025-03-12 and the default start is valid, so a case reaches the
    // later checks unless it passes a start of its own.
    const auto range = [&](const Json& o, QDate start = QDate(2025, 3, 10)) {
        return expect_tools_error([&] { clear_calendar_range(start, d(2025, 3, 12), o); });
    };
    Json no_athlete = overrides();
    no_athlete["athlete_id"] = "  ";
    // Key and token are blank but not empty, so they must be trimmed before being judged missing.
    // The athlete id stays valid.
    Json nothing = overrides("  ", " ");

    // Dates and credentials are both wrong here, and the date message must win. This fixes the
    // order of those two checks.
    EXPECT_EQ(range(nothing, d(2025, 3, 13)), "Enddatum darf nicht vor dem Startdatum liegen");
    EXPECT_EQ(range(no_athlete), "Intervals Tools: athlete_id fehlt (Intervals Verbindung)");
    EXPECT_EQ(range(nothing), "Intervals Tools: Zugangsdaten fehlen (OAuth Login oder API Key)");
    EXPECT_EQ(expect_tools_error([&] { clear_plan_by_uid(QString(), overrides()); }), "plan_uid must be provided");
    EXPECT_EQ(expect_tools_error([&] { clear_plan_by_uid(QStringLiteral("p"), nothing); }),
        "Intervals Tools: Zugangsdaten fehlen (OAuth Login oder API Key)");
    // Checked once at the end, so it covers all the calls above.
    EXPECT_EQ(fake.http().request_count(), 0u);
}

// ---- Configuration and authentication -------------------------------------------------------------------

TEST_F(IntervalsTools, ConfigurationLayersSettingsThenPlanThenOverrides)
{
    Json settings = default_app_config();
    settings["intervals"]["api_key"] = "settings-key";
    settings["intervals"]["oauth_access_token"] = "settings-token";
    settings["intervals"]["athlete_id"] = "i1";
    settings["intervals"]["base_url"] = "http://127.0.0.1:9/api/v1";
    save_app_config(settings);
    // Later sources win, but empty and null values are passed over. The key goes from
    // `settings-key` past the empty athlete entry to `plan-key`, the token stays `settings-token`
    // because the plan has null, and the athlete id goes from `i1` to `i2`. The addresses in
    // settings and plan are both ignored.
    project_json().rebind(QString(),
        Json { { "athlete", { { "intervals", { { "athlete_id", "i2" }, { "api_key", "" }, { "base_url", "x" } } } } },
            { "intervals", { { "api_key", "plan-key" }, { "oauth_access_token", nullptr } } } });

    // An empty text means different things by field: for the token it clears the value, for the
    // key, the athlete id and the address it leaves the lower layer in place. Null leaves the
    // lower layer for the token too.
    const struct {
        const char* name;
        Json overrides;
        Json expected;
    } rows[] = {
        { "sources only; no address but the service's", Json::object(),
            { { "api_key", "plan-key" }, { "oauth_access_token", "settings-token" }, { "athlete_id", "i2" },
                { "base_url", INTERVALS_API_BASE_URL } } },
        { "an empty token override clears the token; blank others leave theirs",
            { { "oauth_access_token", "" }, { "api_key", "  " }, { "athlete_id", "" }, { "base_url", " " } },
            { { "api_key", "plan-key" }, { "oauth_access_token", "" }, { "athlete_id", "i2" },
                { "base_url", INTERVALS_API_BASE_URL } } },
        { "null overrides leave everything",
            { { "oauth_access_token", nullptr }, { "api_key", nullptr }, { "base_url", nullptr } },
            { { "api_key", "plan-key" }, { "oauth_access_token", "settings-token" }, { "athlete_id", "i2" },
                { "base_url", INTERVALS_API_BASE_URL } } },
        { "text overrides are trimmed",
            { { "oauth_access_token", " tok " }, { "api_key", " k " }, { "athlete_id", " i9 " },
                { "base_url", " http://127.0.0.1:1/api/v1 " } },
            { { "api_key", "k" }, { "oauth_access_token", "tok" }, { "athlete_id", "i9" },
                { "base_url", "http://127.0.0.1:1/api/v1" } } },
        { "a number stays a number", { { "athlete_id", 77 } },
            { { "api_key", "plan-key" }, { "oauth_access_token", "settings-token" }, { "athlete_id", 77 },
                { "base_url", INTERVALS_API_BASE_URL } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json cfg = build_intervals_cfg(row.overrides);
        // Compares the whole object, so an additional key or a number turned into text would fail
        // the row as well.
        EXPECT_EQ(cfg, row.expected) << cfg.dump();
    }
    EXPECT_FALSE(project_json().is_dirty()) << "reading the plan's credentials changes nothing";
}

TEST_F(IntervalsTools, AnAddressInTheSettingsOrThePlanIsNeverAsked)
{
    // A second server that should receive nothing. Its address is placed in the settings and in
    // both plan sections that can hold credentials, while the overrides point to the fake.
    FakeHttpServer elsewhere;
    const std::string other = elsewhere.url("/api/v1");
    Json settings = default_app_config();
    settings["intervals"]["base_url"] = other;
    save_app_config(settings);
    project_json().rebind(QString(),
        Json { { "plan", { { "uid", "plan-1" } } }, { "athlete", { { "intervals", { { "base_url", other } } } } },
            { "intervals", { { "base_url", other } } } });
    fake.add_event(ATHLETE, event_on("2025-03-10", { { "external_id", "plan-1" } }));
    fake.add_event(ATHLETE, event_on("2025-03-11"));

    // The plan run removes the event of the 10th, so the range run afterwards finds just the one
    // of the 11th and also returns 1.
    EXPECT_EQ(clear_plan_by_uid(QStringLiteral("plan-1"), overrides()), 1);
    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 12), overrides()), 1);
    EXPECT_EQ(elsewhere.request_count(), 0u);

    // With no address override the result must be the service constant, not the other server. This
    // builds the configuration without sending a request.
    Json without_base = overrides();
    without_base.erase("base_url");
    EXPECT_EQ(build_intervals_cfg(without_base).at("base_url"), INTERVALS_API_BASE_URL);
}

TEST_F(IntervalsTools, ATokenCarriesEveryCallAsBearerAKeyAloneAsBasic)
{
    const std::string token = fake.issue_token(ATHLETE);
    // Both rows pass the key, so the first one shows that a token takes precedence when both are
    // present.
    const struct {
        const char* name;
        Json overrides;
        const char* auth_line;
    } rows[] = {
        { "own athlete: token (and key)", overrides(KEY, token), "  auth=Bearer <masked>" },
        { "managed athlete: key alone", overrides(KEY, ""), "  auth=('API_KEY', '<masked>')" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.http().clear_requests();
        lines.clear();
        // Added again for each row, because the previous row's run deleted its event. Each run
        // then makes two requests, one query and one deletion.
        fake.add_event(ATHLETE, event_on("2025-03-10"));
        EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 10), row.overrides, collect()), 1);
        ASSERT_EQ(fake.http().request_count(), 2u);
        for (const auto& request : fake.http().requests()) {
            if (row.overrides.at("oauth_access_token") != "") {
                EXPECT_EQ(request.bearer_token(), token) << request.method;
            } else {
                // The credentials are optional, so this stops the test before the dereference
                // below. With Basic authentication the user name is the literal `API_KEY` and the
                // password is the key.
                ASSERT_TRUE(request.basic_credentials()) << request.method;
                EXPECT_EQ(*request.basic_credentials(), std::pair(std::string("API_KEY"), KEY));
            }
        }
        EXPECT_TRUE(logged(row.auth_line));
    }
}

TEST_F(IntervalsTools, NoProgressLineHoldsAKeyATokenOrACookieAndLongBodiesAreCut)
{
    const std::string token = fake.issue_token(ATHLETE);
    Json answer = Json::array();
    // Forty entries push the body well past 1000 characters, yet they share the id 5 and therefore
    // lead to a single deletion.
    for (int i = 0; i < 40; ++i)
        answer.push_back({ { "id", 5 }, { "start_date_local", "2025-03-10T00:00:00" },
            { "description", "a long description to make the body longer than a thousand characters" } });
    FakeReply reply = FakeReply::json(answer);
    reply.headers.emplace("Set-Cookie", "session=cookie-secret-99; HttpOnly");
    fake.http().script("GET", EVENTS, reply);
    // The refusal echoes the token and the key. Its body goes into the failure line, so the
    // secrets must be masked there too and not just in the authentication line.
    fake.http().script("DELETE", FakeIntervalsServer::api_path("/athlete/i42/events/5"),
        FakeReply::text("echo Bearer " + token + " " + KEY, 500));

    // A log function that fails does not stop the run.
    const ToolsLog failing = [this](const QString& line) {
        lines.push_back(line);
        throw std::runtime_error("log full");
    };
    // Returns 0 because the only deletion is refused, not because the failing log function ended
    // the run. The failure line checked at the end shows that the deletion was attempted.
    EXPECT_EQ(clear_calendar_range(d(2025, 3, 10), d(2025, 3, 10), overrides(KEY, token), failing), 0);
    ASSERT_FALSE(lines.empty());
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(q(KEY))) << line.toStdString();
        EXPECT_FALSE(line.contains(q(token))) << line.toStdString();
        EXPECT_FALSE(line.contains("cookie-secret")) << line.toStdString();
    }
    // The header name stays visible and its value is replaced.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.startsWith("  response headers: ") && l.contains("'Set-Cookie': '<masked>'");
    }));
    const auto body = std::find_if(
        lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("  response body (truncated): "); });
    ASSERT_NE(body, lines.end());
    // The expected length is the prefix, exactly 1000 characters of body and the truncation
    // marker.
    EXPECT_EQ(body->size(), QString("  response body (truncated): ").size() + 1000 + QString("... (truncated)").size());
    EXPECT_TRUE(logged_start("Failed to delete event 5: 500 "));
}
