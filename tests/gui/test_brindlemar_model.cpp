/*
 * Checks how parse_date and try_parse_date turn text into a QDate, running tables of accepted and
 * rejected input through both, so the throwing and the optional form must agree. Text whose first
 * ten characters have the form YYYY-MM-DD takes a lenient prefix rule that ignores the rest and
 * clamps the day to the month. Other text must match an ISO 8601 form as a whole, and there an
 * impossible day is an error. The last test covers absent, blank and numeric JSON values.
 */
#include "gui/brindlemar_model.h"

#include <gtest/gtest.h>

using namespace bm;

namespace {

struct DateRow {
    const char* form;
    const char* text;
    QDate date;
};

} // namespace

TEST(ParseDate, ReadsThePrefixRuleAndFullIso8601)
{
    // The ordinal rows can be checked by hand: January and February 2024 have 31 + 29 = 60 days,
    // so day 065 is 5 March. A time or offset does not move the day: 23:30 at -05:00 is already 6
    // March in UTC, yet that row expects the 5th.
    const DateRow rows[] = {
        { "plain ISO date", "2024-03-05", QDate(2024, 3, 5) },
        { "surrounding white space", " 2024-03-05\n", QDate(2024, 3, 5) },
        { "date-time in UTC keeps the written day", "2024-03-05T23:30:00Z", QDate(2024, 3, 5) },
        { "anything after the first ten characters is ignored", "2024-03-05 garbage", QDate(2024, 3, 5) },
        { "day 00 clamps to the 1st", "2024-03-00", QDate(2024, 3, 1) },
        { "day past a leap February clamps to the 29th", "2024-02-30", QDate(2024, 2, 29) },
        { "day past a common February clamps to the 28th", "2023-02-29", QDate(2023, 2, 28) },
        { "day 31 of a 30-day month", "2024-04-31", QDate(2024, 4, 30) },
        { "basic calendar date", "20240305", QDate(2024, 3, 5) },
        { "basic date-time with offset", "20240305T233000+0100", QDate(2024, 3, 5) },
        { "basic date, extended time, negative offset", "20240305T23:30-05:00", QDate(2024, 3, 5) },
        { "basic date with fractional seconds", "20240305T233000,5Z", QDate(2024, 3, 5) },
        { "basic date with a blank before the time", "20240305 08:15", QDate(2024, 3, 5) },
        { "week date", "2024-W10-2", QDate(2024, 3, 5) },
        { "week date without weekday is its Monday", "2024-W10", QDate(2024, 3, 4) },
        { "basic week date", "2024W102", QDate(2024, 3, 5) },
        { "week 1 may start in the year before", "2025-W01-1", QDate(2024, 12, 30) },
        { "week 53 of a long year", "2020-W53-5", QDate(2021, 1, 1) },
        { "week date with a time", "2024-W10-2T10:00Z", QDate(2024, 3, 5) },
        { "ordinal date", "2024-065", QDate(2024, 3, 5) },
        { "basic ordinal date", "2024065", QDate(2024, 3, 5) },
        { "ordinal day 366 of a leap year", "2024-366", QDate(2024, 12, 31) },
        { "end of day 24:00", "20240305T24:00", QDate(2024, 3, 5) },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_date(QString::fromUtf8(row.text)), row.date) << row.form << ": " << row.text;
        EXPECT_EQ(try_parse_date(QString::fromUtf8(row.text)), row.date) << row.form;
    }
}

TEST(ParseDate, RejectsWhatIsNoDate)
{
    // The reason comes first in each pair and is printed on failure. 20240230 is refused here
    // although 2024-02-30 passes in the table above, because clamping belongs to the dashed form.
    const std::pair<const char*, const char*> rows[] = {
        { "month 13 under the prefix rule", "2024-13-01" },
        { "month 00 under the prefix rule", "2024-00-10" },
        { "year 0000", "0000-01-01" },
        { "basic form with an impossible day is not clamped", "20240230" },
        { "week 53 of a short year", "2021-W53-1" },
        { "weekday 8", "2024-W10-8" },
        { "ordinal day 366 of a common year", "2023-366" },
        { "a month alone", "2024-03" },
        { "a year alone", "2024" },
        { "hour 25", "20240305T25:00" },
        { "24:00 with minutes", "20240305T24:01" },
        { "a time without a date", "10:30" },
        { "a time separator without a time", "20240305T" },
        { "local date order", "05.03.2024" },
        { "words", "tomorrow" },
        { "an offset without a time", "20240305Z" },
    };
    for (const auto& [why, text] : rows) {
        EXPECT_THROW(parse_date(QString::fromUtf8(text)), DateParseError) << why << ": " << text;
        EXPECT_EQ(try_parse_date(QString::fromUtf8(text)), std::nullopt) << why;
    }
}

TEST(ParseDate, BlankOrAbsentFailsWithEmptyDate)
{
    const Json null_value;
    const Json blank_text("  ");
    // The cast gives the braced list a single element type, const Json*, which a bare nullptr
    // would prevent.
    for (const Json* value : { static_cast<const Json*>(nullptr), &null_value, &blank_text }) {
        try {
            parse_date(value);
            // A call that returns normally would skip the catch block and its check, so it has to
            // fail here.
            ADD_FAILURE() << "no error";
        } catch (const DateParseError& e) {
            EXPECT_STREQ(e.what(), "empty date");
        }
    }
    EXPECT_THROW(parse_date(QString()), DateParseError);
    EXPECT_EQ(try_parse_date(QString()), std::nullopt);
    // A number reads through its text form.
    const Json basic(20240305);
    EXPECT_EQ(parse_date(&basic), QDate(2024, 3, 5));
}
