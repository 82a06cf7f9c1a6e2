// The description text of a workout event on Intervals: a short header, the training's own text and its steps
// as canonical step lines, with Markdown hard breaks so that the calendar shows one line per step.
//
// Step lines stay in the plan as the assistant wrote them; only the uploaded copy is canonical. A canonical step
// is "-" right before its duration token ("-10m Z1"); a repeat header ("3x Hügel") has no "-"; an empty entry is
// an empty line, except at the end, where empty entries go. Besides the start of the line only a leading decimal
// minute token is rewritten ("-1.5m" becomes "-90s"); every other token passes as written.
#pragma once

#include "core/base/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace bm {

// Markers inside event descriptions: "[PLAN-ID:<id>]" names a plan; "[PHASE:<key>]" is an older phase marker.
inline constexpr const char* PLAN_ID_MARKER_OPEN = "[PLAN-ID:";
inline constexpr const char* PHASE_MARKER_OPEN = "[PHASE:";
inline constexpr const char* MARKER_CLOSE = "]";

// The description, lines joined by "\n" without a final one:
//   "Plan: <event_name>" and "Phase: <phase_name>" when given, then an empty line after them;
//   "[PLAN-ID:<plan_id>]" when a plan id is given;
//   an empty line and the trimmed `user_description` when that is not blank;
//   an empty line and the canonical step lines when the steps give any.
// The header lines and every non-empty step line end in a hard break (two blanks); the text and the marker do not.
QString build_description_with_steps(const QString& plan_id, const QString& user_description, const Json& steps,
    const QString& event_name, const QString& phase_name);

// One canonical line per entry of a steps list: texts (and other plain values, by their text form) through the
// line rule, objects of the older step format as timed or named steps. Empty lines at the end are dropped.
// Anything but a list gives no lines.
QStringList normalize_step_lines(const Json& steps);

// The line rule for one step text: trimmed; a repeat header without "-"; otherwise "-" right before the rest,
// whose leading decimal minute token goes through normalize_duration_token.
QString normalize_step_line(const QString& text);

// "1.30m" -> "90s" (two digits up to 59 after the point are seconds), "1.5m" -> "90s", "2.00m" -> "2m"; a token
// without a decimal point, of another unit or that does not read stays as written.
QString normalize_duration_token(const QString& token);

// A count of 1 to 3 digits, optional blanks, "x", "X" or "×", at least one blank and a label.
bool is_repeat_header(const QString& text);

// The trimmed text between the first "[PLAN-ID:" and the next "]"; std::nullopt when a marker is missing or the
// id is empty.
std::optional<QString> extract_plan_id_from_description(const QString& description);

// The trimmed text between the first `open` and the next "]" after it; "" when there is none.
QString marker_value(const QString& text, const QString& open);

} // namespace bm
