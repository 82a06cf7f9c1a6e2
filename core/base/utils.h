// Text rules used everywhere: number text, rounding, code points, placeholders, regex; and the plan vocabulary
// of dates, durations and sports.
//
// The stored files and the texts users see follow Python's conventions (its round, int(), float() and
// str.format with named fields). Each rule lives here once; white space, blank text and the float repr sit one
// step lower, in core/base/json_text, because reading JSON needs them.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace bm {

// ---- Numbers -------------------------------------------------------------------------------------------

// Rounding of halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value) noexcept;
// Python's round(value, ndigits): correctly rounded decimal, exact ties to even.
double py_round(double value, int ndigits) noexcept;
// Whole seconds of a duration in minutes (halves to even); std::nullopt for a duration that is negative, not
// finite or too long for a 64-bit count, so that outside numbers never overflow a conversion.
std::optional<long long> seconds_from_minutes(double minutes) noexcept;

// int() and float() of text: surrounding white space allowed, an optional sign, "_" between digits;
// float also takes exponents, "inf", "infinity" and "nan" in any case. std::nullopt when the text is not one.
std::optional<long long> parse_py_int(const QString& text) noexcept;
std::optional<double> parse_py_float(const QString& text) noexcept;

// ---- Code points ---------------------------------------------------------------------------------------

// Lengths and cuts count code points, never UTF-16 units: an emoji is one character and is never split.
qsizetype code_point_count(const QString& text) noexcept;
// The same on UTF-8 bytes (a byte that starts no valid sequence counts as one).
std::size_t code_point_count(std::string_view utf8) noexcept;
QString code_point_left(const QString& text, qsizetype count);
QString code_point_mid(const QString& text, qsizetype start, qsizetype count = -1);

// ---- Markup --------------------------------------------------------------------------------------------

// `text` with &, <, >, " and ' as entities, for outside text in rich text and tooltips (toHtmlEscaped leaves
// the apostrophe as it is).
QString html_escape(const QString& text);

// ---- Placeholders --------------------------------------------------------------------------------------

using NamedValues = QHash<QString, QString>;

// str.format with named fields only: "{name}" is replaced by its value, "{{" and "}}" are literal braces.
// std::nullopt on any failure (a stray brace, an unknown name, a positional, indexed or formatted field).
std::optional<QString> format_named(const QString& text, const NamedValues& values);
// The formatted text, or the text unformatted when formatting fails.
QString format_named_or_raw(const QString& text, const NamedValues& values);

// ---- Regular expressions -------------------------------------------------------------------------------

// \w, \d, \s and \b match Unicode letters and digits ("Hügel"), as user text needs.
QRegularExpression unicode_regex(
    const QString& pattern, QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// ---- Plan vocabulary: dates, durations, sports -----------------------------------------------------------
//
// Trainings carry their date, length and sport as free text written by the assistant; these readers turn
// that text into values. They hold no state and touch no file.

// The plan date reader (no exceptions; the model's `parse_date` is the throwing form):
// - text beginning with "YYYY-MM-DD" (at least 10 characters) is that date and the rest is ignored; a day
//   that does not exist in the month is clamped into it (00 gives the 1st, 2024-02-30 gives 2024-02-29), a
//   month outside 01..12 is no date;
// - otherwise the whole text must be an ISO 8601 date or date-time: extended or basic calendar date
//   (2024-03-05, 20240305), week date (2024-W10-2, 2024W102, 2024-W10), ordinal date (2024-065, 2024065),
//   optionally followed by "T" or a blank, a time of day and an offset ("Z", +01, +01:00, +0100). The calendar
//   date is taken as written, never moved by the offset.
// Surrounding white space is ignored; blank text is no date.
std::optional<QDate> parse_plan_date(const QString& text) noexcept;

// A duration given as text or as a number, in whole seconds; 0 for absent, null, blank or unreadable values.
// The first rule that applies wins:
//   "45m" minutes ("1.30m" is 1 min 30 s when exactly two digits <= 59 follow the point, else decimal
//   minutes, rounded to the second with halves to even), "90s" seconds (cut towards zero), "1:30:00" hours,
//   minutes, seconds, "1:30" minutes and seconds, a bare number above 1000 seconds, else minutes.
// Hours ("1h") and words ("45 min") are unreadable. Results beyond the int range saturate.
int convert_duration_str(const QString& text) noexcept;
int convert_duration_str(const Json& value) noexcept;
int convert_duration_str(const Json* value) noexcept;
int convert_duration_str(const char* utf8) noexcept; // keeps literals unambiguous

// The Intervals event type for a free sport text, by substring: "Hike", "Walk", "Run", "Ride", "Swim",
// "WeightTraining" or "Other"; "Ride" for an absent, empty or unmatched value. This is a vocabulary of its
// own: "laufen" or "rowing" give "Ride".
QString map_sport_to_event_type(const QString& raw_sport);
QString map_sport_to_event_type(const Json* raw_sport);

// No object of a list has a readable `date`.
class DateRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The earliest and latest `date` of a list of objects; entries that are no object, have no `date` or an
// unreadable one are skipped. Throws DateRangeError "No valid 'date' fields in plan." when none is left.
std::pair<QDate, QDate> get_date_range_from_plan(const Json& items);

} // namespace bm
