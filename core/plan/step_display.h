// How the week timeline reads a training for display: its step lines (and the step objects of older plans)
// become bar segments with a duration, a zone, a height and a tooltip; its `duration` becomes the minutes shown
// beside the bar. Nothing here writes to the plan.
//
// Step lines are read as the plan stores them (the assistant's lines, canonical lines, any letter case, a blank
// after the leading "-", a decimal comma). A repeat header ("4x Sprints", without "-") repeats the lines below
// it up to the next header or the end of the list; there is no closing line and blocks never nest.
//
// Two limits keep a pasted text from building millions of segments: a header's count has at most three digits
// (as the upload's step-line normaliser reads headers; a longer count makes a plain step line), and one training
// never gives more than MAX_TRAINING_SEGMENTS segments (the rest is dropped and logged once).
#pragma once

#include "core/base/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace bm {

inline constexpr int MAX_TRAINING_SEGMENTS = 10000;
inline constexpr int MAX_REPEAT_COUNT_DIGITS = 3;

// One step of a training as the timeline draws it.
struct StepSegment {
    // Whole seconds (at least 0) from a step line; as stored (number or text) from a step object. Read it with
    // parse_duration_seconds.
    Json duration = 0;
    QString zone; // "" for none, "Z" and digits in upper case as written, or "SS"
    QString intensity; // lower case from a line; "rest" draws the segment translucent
    QString tooltip;
    std::optional<double> height_factor; // from the percentage of FTP; none lets the zone decide

    bool operator==(const StepSegment&) const = default;
};

// ---- Tokens and targets -----------------------------------------------------------------------------------

// Whether the trimmed token is a duration token: an optional repetition ("3x"), a number with an optional
// decimal part after "." or ",", a unit "ms", "s", "m" or "h"; any letter case, nothing around it.
bool looks_like_duration_token(const QString& token);

// A duration token's seconds: the value cut to whole seconds, then times the repetition ("3x5m" 900, "500ms" 0,
// "90.5s" 90); 0 for anything that is no duration token.
qint64 parse_step_duration_seconds(const QString& token);

// The first percentage range of FTP anywhere in the text ("90-95%", "90 – 95 %", "90 to 95%"), else the first
// single percentage, as fractions (low <= high); none without either. "60%-70%" is the single 60 %.
std::optional<std::pair<double, double>> parse_percent_range_from_text(const QString& text);

// The zone of a fraction of FTP: "" at 0 or less, "Z1" below 55 %, then Z2 from 55, Z3 from 76, Z4 from 91,
// Z5 from 106, Z6 from 121, Z7 from 151 %.
QString zone_from_percent(double fraction);

// "180–190 W", or "238 W" when both ends round to the same watts (halves to even); "" when both are 0 or less.
QString format_watt_range_from_percent(qint64 ftp, double low, double high);

// ---- Lines ------------------------------------------------------------------------------------------------

// One step line: the first word (after one leading "-") is the duration, the percentage comes from anywhere in
// the line, later words set the zone ("Z3", "SS"/"SST"/"SWEETSPOT"/"SWEET-SPOT") and "intensity=...". A zone
// word beats the percentage's zone; the height still comes from the percentage (0.15 to 1.0). With an FTP the
// tooltip (the trimmed line) gets the watts, with a repeat context it is prefixed "context · ". None for a
// line that is blank, or nothing but "-".
std::optional<StepSegment> parse_step_line(
    const QString& line, std::optional<qint64> ftp = std::nullopt, const QString& repeat_context = {});

// A list of lines with repeat blocks expanded (fresh copies per round). A header's count of 0 or 1 repeats
// nothing but still prefixes the tooltips below it. A line without "-" whose label starts with a duration
// ("3x 10m Z2") is read as "-3x10m Z2": one segment of the whole length.
std::vector<StepSegment> parse_steps_lines(const QStringList& lines, std::optional<qint64> ftp = std::nullopt);

// ---- A training -------------------------------------------------------------------------------------------

// The segments of a training record: its step objects when `steps` holds any (the text entries are then
// ignored; a missing tooltip is made of duration, zone and "intensity=..." or else `step_fallback`), otherwise
// its non-blank step lines. Anything but a list gives none.
std::vector<StepSegment> training_segments(
    const Json& training, std::optional<qint64> ftp, const QString& step_fallback);

// The minutes shown for a training: its `duration`, else its `duration_min` (rounded), else the sum of its
// segments' seconds in minutes (rounded); 0 shows no duration.
qint64 training_minutes(const Json& training, const std::vector<StepSegment>& segments);

// A training's `training_load` read as a number (or numeric text) and cut to a whole number; 0 when missing or
// unreadable.
qint64 training_load_of(const Json& training);

// ---- Durations --------------------------------------------------------------------------------------------

// A segment's duration in whole seconds, at least 0: a number cut to whole seconds; a text with the ending
// "ms", "s", "m" or "h", or a bare number of seconds. No repetition and no decimal comma; unreadable gives 0.
qint64 parse_duration_seconds(const Json& value);
qint64 parse_duration_seconds(const QString& text);

// A training's `duration` (kept in minutes) in whole minutes, at least 0, halves to even. A number of at least
// 1000, or a whole multiple of 60 above 240, counts as seconds of an older plan (300 -> 5, 1000 -> 17, 240 stays
// 240); texts "1,5h", "45m", "90s", "1:30:00" or a bare number.
qint64 parse_workout_duration_minutes(const Json& duration);

// "45 min" up to 60 minutes, "1 h 1 min" and "4 h" above; "" for 0 or less.
QString format_duration_minutes(qint64 minutes);

// ---- Zones ------------------------------------------------------------------------------------------------

// The colour text of a zone ("z3", "Z03" and "3" are zone 3; the sweet-spot words share zone 3's colour);
// "#CBD5E1" for none, 0, 8 and above or unreadable.
QString zone_color(const QString& zone);
// A segment's height as a fraction of the bar when it has no height factor of its own (0.55 for none).
double zone_height_factor(const QString& zone);

} // namespace bm
