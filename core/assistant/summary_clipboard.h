// Messenger-style summaries of a plan, a phase, a week's trainings and a week's nutrition, for the clipboard.
//
// Each text is built in two steps: a payload (a compact JSON record of what will be shown, with its length caps
// applied) and then the text laid out from it. The texts follow plain-text messenger conventions: headings bold
// between asterisks, "- " list items, sports as emoji, dates in the system's short format, at most 8000
// characters (code points). The builders only read the model and keep no state; callers copy a non-blank
// result and copy nothing when a builder throws.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/json_text.h"

#include <QString>

namespace bm {

class I18n;

// The longest summary in code points; a longer one is cut to 7999, trimmed at its end and closed with "…".
inline constexpr qsizetype SUMMARY_MAX_CHARS = 8000;

// ---- Payloads --------------------------------------------------------------------------------------------

// {"plan": {name, start_date, end_date}, "athlete": {name}, "events"?: [{slot, name, date}], "phases"?: [...]}
Json build_plan_summary_payload(const PlanModel& model);
// {"phase": {id, name, start_date, end_date, description?}, "trainings"?: [compact trainings]}
Json build_phase_summary_payload(const PlanModel& model, const Json& phase);
// {"week": {label, start_date, end_date}, "trainings": [compact trainings, day by day]}
Json build_week_training_summary_payload(const PlanModel& model, const WeekRef& week);
// {"week": ..., "trainings"?: [...], "nutrition": {description?, manual?, days?: [{date, meals: [...]}]}}
Json build_week_nutrition_summary_payload(const PlanModel& model, const WeekRef& week);

// ---- Texts -----------------------------------------------------------------------------------------------
// Headings and fixed sentences come from `i18n` (the German fallbacks without one).

QString build_plan_summary_text(const PlanModel& model, const I18n* i18n = nullptr);
QString build_phase_summary_text(const PlanModel& model, const Json& phase, const I18n* i18n = nullptr);
QString build_week_training_summary_text(const PlanModel& model, const WeekRef& week, const I18n* i18n = nullptr);
QString build_week_nutrition_summary_text(const PlanModel& model, const WeekRef& week, const I18n* i18n = nullptr);

// ---- Value rules the payloads use ------------------------------------------------------------------------

// A plan date value as an ISO date text: a date-time with a zone ("Z" or an offset) becomes the local date of
// that moment; other text goes through parse_date and stays as stored when it does not read; blank gives "".
QString summary_date_text(const Json* value);

// The emoji of a sport key ("strength_training" is U+1F3CB U+FE0F, "other" 🎯); "" for a key without one.
QString summary_sport_mark(const QString& sport_key);

} // namespace bm
