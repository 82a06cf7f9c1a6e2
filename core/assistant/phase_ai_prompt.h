// The assistant prompts: what is known of the athlete and of the plan, gathered anew at every build, and the four
// prompt builders (plan structure, one phase, one week's trainings, one week's nutrition).
//
// Plain functions without state. Every build reads the live plan document (`project_json()`) and the settings
// (`load_app_config`, once per athlete context) afresh and writes nothing; only the nutrition prompt's read of
// `athlete_json()` may put an empty `athlete` object into a document that has none. Nothing here fails: missing
// or malformed data gives empty texts. Headers and labels come from the translation table (`t(i18n, ...)`), with
// the German texts as fallbacks.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/json_text.h"

#include <QDate>
#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace bm {

class I18n;

// A flat map of trimmed texts: the athlete context or the plan context.
using PromptContext = QMap<QString, QString>;

// The athlete context has exactly these keys ("" where no source gives a value).
inline constexpr std::array<const char*, 11> ATHLETE_CONTEXT_KEYS = { "name", "gender", "birthday", "age_years",
    "height_cm", "weight_kg", "profession", "activity_level", "ftp_w", "level", "sport_days" };

// The plan context has these keys; `plan_info` and `plan_goal` only the structure prompt's overrides fill.
inline constexpr std::array<const char*, 22> PLAN_CONTEXT_KEYS = { "plan_uid", "plan_name", "event_name", "event_date",
    "plan_start_date", "plan_end_date", "training_days", "event_a_name", "event_a_date", "event_a_goal", "event_b_name",
    "event_b_date", "event_b_goal", "event_b_active", "event_c_name", "event_c_date", "event_c_goal", "event_c_active",
    "plan_info", "plan_goal", "plan_notes", "events_text" };

// ---- The four builders --------------------------------------------------------------------------------------
// Each returns the prompt text (lines joined by line feeds, none at the end) and does nothing else.

// The plan's phase structure. `overrides`: a key of the athlete context replaces that athlete field, any other key
// sets (or adds) that plan context field (the new-plan wizard passes `plan_info` and `plan_goal`).
QString build_structure_copy_for_ai_prompt(const PromptContext& overrides = {}, const I18n* i18n = nullptr);

// The trainings of one phase; a `phase` that is no object counts as an empty phase. Without the instruction line
// the header is left out (the phase card's Edit puts the phase JSON after it). The text depends only on the phase
// and the two contexts; `model` is taken as the week builders take it.
QString build_phase_copy_for_ai_prompt(
    const PlanModel& model, const Json& phase, const I18n* i18n = nullptr, bool include_instruction_line = true);

// The trainings of one week; the week's phase is looked up in `model`'s phases by id.
QString build_week_copy_for_ai_prompt(const PlanModel& model, const WeekRef& week, const I18n* i18n = nullptr);

// The nutrition plan of one week: the athlete block, the athlete's nutrition choices, the week's trainings and the
// remarks of the week and of the athlete.
QString build_week_nutrition_copy_for_ai_prompt(
    const PlanModel& model, const WeekRef& week, const I18n* i18n = nullptr);

// ---- The contexts ---------------------------------------------------------------------------------------------

// The athlete context from five sources in order, each filling only fields still empty: the plan's athlete, the
// cached profile of its athlete id, the profile the athlete page keeps in the plan, the own link (while linked and
// the plan's athlete id is empty or the own one), the roster entry of that id (otherwise). Never fails.
PromptContext load_athlete_context() noexcept;

// The plan context from the live plan document, dates as stored. Never fails.
PromptContext load_plan_context() noexcept;

// ---- Value formats of the athlete context -----------------------------------------------------------------------
// Each takes any value (null and absent as null) and never fails.

// "1988-04-09..." as "09.04.1988"; any other value trimmed and unchanged; null as "".
QString format_birthdate_de(const Json& value);
// Whole centimetres without unit, halves to even: with unit "CM" or "" a number in (0, 3.5) is metres, any other
// centimetres; "M", "METER", "METERS" are metres; "IN", "INCH", "INCHES" inches; "FT", "FEET" feet. Any other unit
// gives "" (a foreign number is never passed on as centimetres). A value that is no number stays as written under
// the centimetre and metre units and gives "" under the others.
QString format_height_cm(const Json& value, const Json& unit);
// A whole number when within 0.05 of one, else one decimal (halves to even); a value that is no number stays as
// written (trimmed).
QString format_weight_kg(const Json& value);
// The height followed by " cm"; "" when the height is "".
QString format_height_with_unit(const Json& value, const Json& unit);
// The weight followed by " kg"; with `pounds` the kilogram text converted and followed by " lb" (a kilogram text
// that is no number keeps " kg"); "" when the weight is "".
QString format_weight_with_unit(const Json& kilograms, bool pounds);

// Test seam: the day the age is counted on (the local calendar date); std::nullopt restores the system clock.
void set_prompt_clock(std::optional<std::function<QDate()>> today);

} // namespace bm
