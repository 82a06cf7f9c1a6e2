/*
 * Checks the small readers that plan import rests on: durations to seconds, sport names to event
 * types, and the span of dates in a plan. They differ in how they treat input they cannot use. A
 * duration gives 0, a sport falls back to Ride, and the date range skips bad entries but throws
 * when none is left. Callers therefore cannot tell an unreadable duration from a real zero.
 */
#include "core/base/utils.h"

#include <gtest/gtest.h>

#include <climits>

using namespace bm;

namespace {

struct DurationRow {
    const char* rule;
    const char* text;
    int seconds;
};

} // namespace

TEST(DurationText, EachFormReadsAsItsRuleSays)
{
    const DurationRow rows[] = {
        { "colon pair is minutes and seconds, not hours and minutes", "1:30", 90 },
        { "colon triple is hours, minutes, seconds", "1:30:00", 5400 },
        { "colon triple cuts fractional seconds", "0:01:05.9", 65 },
        { "bare number up to 1000 is minutes", "90", 5400 },
        { "bare 1000 is still minutes", "1000", 60000 },
        { "bare number above 1000 is seconds", "1001", 1001 },
        { "bare seconds are cut towards zero", "1500.9", 1500 },
        { "bare decimal minutes", "45.5", 2730 },
        { "minutes suffix", "45m", 2700 },
        { "upper-case suffix after a blank", "10 M", 600 },
        { "point and two digits up to 59 is minutes and seconds", "2.30m", 150 },
        { "point and two digits", "1.05m", 65 },
        { "point and two digits without whole minutes", ".30m", 30 },
        { "two digits above 59 are decimal minutes", "1.60m", 96 },
        { "one digit after the point is decimal", "1.5m", 90 },
        { "decimal minutes round half to even, down", "0.025m", 2 },
        { "decimal minutes round half to even, up", "0.075m", 4 },
        { "seconds suffix", "90s", 90 },
        { "seconds suffix cuts towards zero", "1.9s", 1 },
        { "upper-case seconds suffix", "30 S", 30 },
        { "surrounding white space", "  45m\t", 2700 },
        { "hour suffix is unreadable", "1h", 0 },
        { "a word after the number is unreadable", "45 min", 0 },
        { "letters are unreadable", "lang", 0 },
        { "an unreadable minutes part falls through to the other rules", "a.30m", 0 },
        { "four colon parts are unreadable", "1:2:3:4", 0 },
        { "empty text", "", 0 },
        { "blank text", "   ", 0 },
        { "infinity is unreadable", "inf", 0 },
        { "huge values saturate", "1e300", INT_MAX },
    };
    for (const auto& row : rows)
        EXPECT_EQ(convert_duration_str(row.text), row.seconds) << row.rule << ": \"" << row.text << '"';
}

// A number follows the same rules as its text, including the limit of 1000: 45 is read as minutes,
// 3600 as seconds. 45.0 must give the same as 45.
TEST(DurationText, NumbersReadThroughTheirPlainTextForm)
{
    EXPECT_EQ(convert_duration_str(Json(45)), 2700);
    EXPECT_EQ(convert_duration_str(Json(45.5)), 2730);
    EXPECT_EQ(convert_duration_str(Json(45.0)), 2700);
    EXPECT_EQ(convert_duration_str(Json(3600)), 3600);
    EXPECT_EQ(convert_duration_str(Json("1:30:00")), 5400);
    // Absent, null, booleans and containers give 0.
    EXPECT_EQ(convert_duration_str(static_cast<const Json*>(nullptr)), 0);
    // A default-constructed Json is null, which is a different case from the null pointer above.
    EXPECT_EQ(convert_duration_str(Json()), 0);
    EXPECT_EQ(convert_duration_str(Json(true)), 0);
    EXPECT_EQ(convert_duration_str(Json::array({ 45 })), 0);
    EXPECT_EQ(convert_duration_str(Json::object({ { "m", 45 } })), 0);
    EXPECT_EQ(convert_duration_str(QStringLiteral("45m")), 2700);
}

// The search ignores case and takes the first row whose word occurs anywhere in the name, so
// reordering the table changes results for names that match two rows. A name without a match
// becomes Ride.
TEST(SportEventType, SubstringTableInItsOrder)
{
    const std::pair<const char*, const char*> rows[] = {
        { "Trail running", "Run" },
        { "Nordic Walking", "Walk" },
        { "Hike and bike", "Hike" }, // the hike row comes before the ride row
        { "Wandern", "Hike" },
        { "Trekking", "Hike" },
        { "Spaziergang", "Walk" },
        { "Stretching", "Other" },
        { "Yoga", "Other" },
        { "strength_training", "WeightTraining" },
        { "Krafttraining", "WeightTraining" },
        { "Gym", "WeightTraining" },
        { "Mountainbike", "Ride" },
        { "Cycle", "Ride" },
        { "SWIMMING", "Swim" },
        // Its own vocabulary: German words for running, cycling, swimming and every rowing word fall through.
        { "Rowing", "Ride" },
        { "Laufen", "Ride" },
        { "Radfahren", "Ride" },
        { "Schwimmen", "Ride" },
        { "", "Ride" },
    };
    for (const auto& [sport, type] : rows)
        EXPECT_EQ(map_sport_to_event_type(QString::fromUtf8(sport)), QLatin1String(type)) << sport;
    EXPECT_EQ(map_sport_to_event_type(static_cast<const Json*>(nullptr)), QStringLiteral("Ride"));
}

// The dates are deliberately unsorted: the earliest stands near the end of the list, so taking the
// first and last entries would fail. A timestamp counts with its date part.
TEST(PlanDateRange, SpansTheReadableDatesAndSkipsTheRest)
{
    const Json items = parse_json(R"([
        {"date": "2024-03-05"}, {"date": "not a date"}, {"name": "no date"}, "no object",
        {"date": "2024-01-31T10:00:00Z"}, {"date": null}, {"date": "2024-04-01"}
    ])");
    const auto [first, last] = get_date_range_from_plan(items);
    EXPECT_EQ(first, QDate(2024, 1, 31));
    EXPECT_EQ(last, QDate(2024, 4, 1));
}

// Three ways to have no date: an empty list, a list of unreadable dates and a value that is no
// list.
TEST(PlanDateRange, FailsWhenNoDateIsLeft)
{
    for (const Json& items : { Json::array(), parse_json(R"([{"date": ""}, {"date": "x"}])"), Json::object() }) {
        // A normal return has to be reported by hand, since nothing else would fail the test. An
        // exception of another type leaves the loop and is reported by gtest.
        try {
            get_date_range_from_plan(items);
            ADD_FAILURE() << items.dump();
        } catch (const DateRangeError& e) {
            EXPECT_STREQ(e.what(), "No valid 'date' fields in plan.");
        }
    }
}
