/*
 * Checks how three lists served by a local fake server, activities, wellness and events, are
 * folded into one record per calendar day. Most tests script the answers first, then build a
 * client with the registered key, run fetch_coach_data_range() over a fixed range and pick single
 * days out of the result. Because the server lives in the fixture, scripts must stand before the
 * fetch, and a loop over cases has to clear them between rounds. One test stores records in the
 * fake instead of scripting answers, and one feeds the activity record builder directly without
 * any server.
 */
#include "core/intervals/coach_data.h"
#include "tests/support/fake_intervals_server.h"

#include <gtest/gtest.h>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;

namespace {

const std::string ATHLETE = "i1001";

// The range runs from 1 to 19 April with both ends included, so a full fetch is expected to give
// 19 days.
struct CoachFixture : ::testing::Test {
    FakeIntervalsServer fake;
    const QDate start { 2025, 4, 1 };
    const QDate end { 2025, 4, 19 };

    CoachFixture() { fake.add_athlete(ATHLETE, "key-1001"); }

    // Key and athlete id repeat what the constructor registered with the fake. The base URL is
    // read from the running server, so the client reaches this fixture's instance.
    IntervalsClient client()
    {
        IntervalsConfig cfg;
        cfg.api_key = QStringLiteral("key-1001");
        cfg.athlete_id = QString::fromStdString(ATHLETE);
        cfg.base_url = fake.base_url();
        return IntervalsClient(cfg, 5s);
    }
    // The service answers exactly these lists, whatever the range asked.
    void answer(const char* what, const char* json)
    {
        fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/" + what),
            FakeReply::json(parse_json(json)));
    }
};

// Returns the keys in iteration order. Json keeps insertion order, so comparing with a vector
// checks the sequence of the fields as well as their presence.
std::vector<std::string> keys_of(const Json& obj)
{
    std::vector<std::string> keys;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Returns a reference into the array passed in, which must outlive its use. A missing date records
// a test failure but does not stop the test; the static null exists so that there is still
// something to refer to.
const Json& day(const Json& days, const char* date)
{
    for (const Json& d : days)
        if (d["date"] == date)
            return d;
    static const Json none;
    ADD_FAILURE() << "no day " << date;
    return none;
}

} // namespace

TEST_F(CoachFixture, NineteenDaysFromTheServicesAnswers)
{
    // Three of these seven survive. a1 starts on 2 April local time although its UTC start is 1
    // April, a2 shares that day, and a6 has only a UTC start. a3 lies one day past the end, a4 has
    // no date, a5 has month 13, and the last element is no object.
    answer("activities", R"([
        {"id": "a1", "name": "Frühlauf", "type": "Run", "start_date_local": "2025-04-02T06:30:00",
         "start_date": "2025-04-01T22:30:00Z", "elapsed_time": 3700, "moving_time": 3600, "distance": 10000.0,
         "icu_rpe": 6, "session_rpe": null, "feel": 2, "description": "easy", "trainer": false, "source": "GARMIN_CONNECT"},
        {"id": "a2", "name": "Kraft", "type": "WeightTraining", "start_date_local": "2025-04-02T18:00:00"},
        {"id": "a3", "name": "After the range", "start_date_local": "2025-04-20T07:00:00"},
        {"id": "a4", "name": "No date"},
        {"id": "a5", "name": "Bad date", "start_date_local": "2025-13-40T07:00:00"},
        {"id": "a6", "name": "UTC only", "start_date": "2025-04-05T10:00:00Z"},
        "not an activity"
    ])");
    // Covers two entries for one day, zero and absent sleep seconds, an empty id, an id that is no
    // date, and a day just before the start. The unusable ones must neither fail the fetch nor
    // create days.
    answer("wellness", R"([
        {"id": "2025-04-03", "ctl": 40.5, "sleepSecs": 20000, "restingHR": 50},
        {"id": "2025-04-03", "ctl": 41.5, "sleepSecs": 27000, "restingHR": 49, "hrvSDNN": 61.2},
        {"id": "2025-04-04", "sleepSecs": 0},
        {"id": "2025-04-05"},
        {"id": ""},
        {"id": "yesterday"},
        {"id": "2025-03-31", "ctl": 1}
    ])");
    // Ids 11 and 15 are notes written in different case, 16 starts after the range and 42 is no
    // object. That leaves 12, 13 and 14, the three planned workouts counted at the end.
    answer("events", R"([
        {"id": 11, "category": "note", "name": "Phase note", "start_date_local": "2025-04-06T00:00:00"},
        {"id": 12, "category": "WORKOUT", "name": "Intervals", "type": "Ride", "start_date_local": "2025-04-06T00:00:00",
         "moving_time": 3600, "external_id": "plan-1", "description": "- 10m Z2"},
        {"id": 13, "category": "RACE_A", "name": "Race", "start_date_local": "2025-04-19T00:00:00"},
        {"id": 14, "name": "Uncategorised", "start_date_local": "2025-04-06T00:00:00"},
        {"id": 15, "category": "Note", "start_date_local": "2025-04-07T00:00:00"},
        {"id": 16, "category": "WORKOUT", "start_date_local": "2025-04-25T00:00:00"},
        42
    ])");

    IntervalsClient c = client();
    const Json days = fetch_coach_data_range(c, start, end);
    // Fatal on a wrong size, because the checks below index into the array.
    ASSERT_EQ(days.size(), 19u);
    for (size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i]["date"], ss(start.addDays(qint64(i)).toString(Qt::ISODate)));
        // A day without any data still carries all four keys in this order, so a reader of the
        // document need not test for their presence.
        EXPECT_EQ(
            keys_of(days[i]), (std::vector<std::string> { "date", "wellness", "activities", "planned_workouts" }));
    }
    // One request per list for the whole range, not one per day.
    EXPECT_EQ(fake.http().request_count(), 3u);

    // Local start wins over the UTC one; two of a day keep the service's order.
    const Json& apr2 = day(days, "2025-04-02");
    ASSERT_EQ(apr2["activities"].size(), 2u);
    EXPECT_EQ(apr2["activities"][0]["id"], "a1");
    EXPECT_EQ(apr2["activities"][1]["id"], "a2");
    EXPECT_TRUE(day(days, "2025-04-01")["activities"].empty());
    EXPECT_EQ(day(days, "2025-04-05")["activities"][0]["id"], "a6");
    // The totals over all days catch a dropped entry that was filed under some other day instead
    // of being left out.
    size_t activities = 0, planned = 0;
    for (const Json& d : days) {
        activities += d["activities"].size();
        planned += d["planned_workouts"].size();
    }
    EXPECT_EQ(activities, 3u);

    const Json& run = apr2["activities"][0];
    // The full key list is expected although the service sent only some of the values; a field
    // without a source is null, not missing.
    EXPECT_EQ(keys_of(run),
        (std::vector<std::string> { "date", "id", "name", "type", "duration_s", "moving_s", "distance_m",
            "elevation_gain_m", "training_load", "np_est", "avg_power", "intensity_index", "strain_score", "avg_hr",
            "max_hr", "session_rpe", "feeling", "notes", "trainer", "commute", "race", "device_name", "source" }));
    EXPECT_EQ(run["date"], "2025-04-02");
    EXPECT_EQ(run["duration_s"], 3700);
    EXPECT_EQ(run["distance_m"], 10000.0);
    // session_rpe came as null, so the 6 is taken from icu_rpe.
    EXPECT_EQ(run["session_rpe"], 6);
    EXPECT_EQ(run["feeling"], 2);
    EXPECT_EQ(run["notes"], "easy");
    // A false from the service stays false, while commute, which was not sent, is null. The two
    // cases remain distinguishable.
    EXPECT_EQ(run["trainer"], false);
    EXPECT_TRUE(run["commute"].is_null());

    // The later wellness entry of a day wins; hours only for non-zero seconds.
    const Json& w3 = day(days, "2025-04-03")["wellness"];
    EXPECT_EQ(keys_of(w3),
        (std::vector<std::string> { "ctl", "atl", "rampRate", "ctlLoad", "atlLoad", "weight", "resting_hr", "hrv",
            "hrv_sdnn", "kcal_consumed", "sleep_secs", "sleep_hours", "sleep_score", "sleep_quality", "avg_sleeping_hr",
            "steps", "updated" }));
    EXPECT_EQ(w3["ctl"], 41.5);
    EXPECT_EQ(w3["resting_hr"], 49);
    EXPECT_EQ(w3["hrv_sdnn"], 61.2);
    // 27000 s / 3600 = 7.5 h, from the second entry of the day; the first would have given about
    // 5.6.
    EXPECT_EQ(w3["sleep_hours"], 7.5);
    EXPECT_TRUE(day(days, "2025-04-04")["wellness"]["sleep_hours"].is_null());
    EXPECT_TRUE(day(days, "2025-04-05")["wellness"]["sleep_hours"].is_null());
    // Without an entry the whole wellness value is null, unlike 5 April, where an entry with only
    // an id still gives an object.
    EXPECT_TRUE(day(days, "2025-04-01")["wellness"].is_null());
    EXPECT_TRUE(day(days, "2025-04-02")["wellness"].is_null());

    // Notes in any case are no planned workouts; uncategorised events are.
    const Json& apr6 = day(days, "2025-04-06")["planned_workouts"];
    ASSERT_EQ(apr6.size(), 2u);
    EXPECT_EQ(apr6[0]["id"], 12);
    EXPECT_EQ(apr6[1]["id"], 14);
    EXPECT_EQ(keys_of(apr6[0]),
        (std::vector<std::string> {
            "date", "id", "name", "type", "category", "moving_s", "distance_m", "external_id", "notes", "steps" }));
    EXPECT_EQ(apr6[0]["external_id"], "plan-1");
    EXPECT_EQ(apr6[0]["notes"], "- 10m Z2");
    // The description reads like a workout step, yet it is only passed on as notes and not parsed
    // into steps.
    EXPECT_TRUE(apr6[0]["steps"].is_null());
    EXPECT_TRUE(day(days, "2025-04-07")["planned_workouts"].empty());
    // An event on the last day of the range still counts.
    EXPECT_EQ(day(days, "2025-04-19")["planned_workouts"][0]["category"], "RACE_A");
    EXPECT_EQ(planned, 3u);
}

TEST(CoachRecords, SessionRpeTakesTheFirstRatingThatIsSet)
{
    // The keys are tried as session_rpe, icu_rpe, perceived_exertion, and null, 0 and empty text
    // are passed over. If nothing is set, the last key's own value remains: a perceived_exertion
    // of 0 gives 0, a missing one gives null.
    const struct {
        const char* activity;
        Json expected;
    } rows[] = {
        { R"({"session_rpe": null, "icu_rpe": 6})", 6 },
        { R"({"session_rpe": 0, "icu_rpe": 6, "perceived_exertion": 3})", 6 },
        { R"({"session_rpe": 8, "icu_rpe": 6})", 8 },
        { R"({"session_rpe": "", "icu_rpe": 0, "perceived_exertion": 5.5})", 5.5 },
        { R"({})", nullptr },
        { R"({"perceived_exertion": 0})", 0 },
        { R"({"session_rpe": 0, "icu_rpe": null})", nullptr },
    };
    for (const auto& row : rows)
        EXPECT_EQ(coach_activity_record(parse_json(row.activity), QDate(2025, 4, 1))["session_rpe"], row.expected)
            << row.activity;
}

TEST_F(CoachFixture, AnEndBeforeTheStartGivesNoDaysAfterThreeCalls)
{
    IntervalsClient c = client();
    // The two dates are swapped on purpose. There is no early return for an empty range: the
    // service is still asked for each list, in the order checked below.
    EXPECT_EQ(fetch_coach_data_range(c, end, start), Json::array());
    const auto r = fake.http().requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].path, FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/activities"));
    EXPECT_EQ(r[1].path, FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/wellness"));
    EXPECT_EQ(r[2].path, FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/events"));
}

TEST_F(CoachFixture, AnyFailedCallFailsTheWhole)
{
    // Three kinds of failure, one per list: an error status, a 200 whose body is not JSON, and a
    // connection that breaks off. A partial result would look like days without data, so each must
    // throw.
    const struct {
        const char* what;
        FakeReply reply;
    } rows[] = {
        { "activities", FakeReply::json(Json::object(), 500) },
        { "wellness", FakeReply::text("<html>", 200, "text/html") },
        { "events", FakeReply::dropped() },
    };
    for (const auto& row : rows) {
        // Without this the failing script of an earlier row would stay active and throw before the
        // list under test is reached.
        fake.http().clear_scripts();
        fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/" + row.what), row.reply);
        IntervalsClient c = client();
        EXPECT_ANY_THROW(fetch_coach_data_range(c, start, end)) << row.what;
    }
}

TEST_F(CoachFixture, ReadsTheFakesCalendarEndToEnd)
{
    // Nothing is scripted here, so the records pass through the fake's own store, and
    // icu_training_load must come out as training_load.
    fake.add_activity(ATHLETE, parse_json(R"({"id": "r1", "type": "Ride", "start_date_local": "2025-04-10T09:00:00",
        "icu_training_load": 80})"));
    fake.add_wellness(ATHLETE, parse_json(R"({"id": "2025-04-10", "weight": 71.2})"));
    fake.add_event(
        ATHLETE, parse_json(R"({"category": "WORKOUT", "name": "Tempo", "start_date_local": "2025-04-12T00:00:00"})"));
    IntervalsClient c = client();
    const Json days = fetch_coach_data_range(c, start, end);
    ASSERT_EQ(days.size(), 19u);
    EXPECT_EQ(day(days, "2025-04-10")["activities"][0]["training_load"], 80);
    EXPECT_EQ(day(days, "2025-04-10")["wellness"]["weight"], 71.2);
    EXPECT_EQ(day(days, "2025-04-12")["planned_workouts"][0]["name"], "Tempo");
}
