// What a nutrition mail says and to whom: the recipient rule, the athlete record the mail reads (the plan's
// athlete filled from the cached extras), the 61 template values, the web links to the week's pages on the
// maker's server, and the HTML-escaped form of the values for the HTML body.
#pragma once

#include "core/base/json_text.h"
#include "core/base/utils.h"
#include "core/plan/brindlemar_model.h"

#include <QDate>
#include <QString>

#include <array>

namespace bm {

class I18n;

// The 61 keys every mail fills, in the templates' vocabulary.
extern const std::array<const char*, 61> NUTRITION_MAIL_VALUE_KEYS;

// The value whose text is ready-made HTML (built from escaped labels and encoded addresses).
inline constexpr const char* WEB_LINKS_HTML_KEY = "web_links_html";

// ---- The athlete and the recipient ------------------------------------------------------------------------

// The athlete's id of a plan's athlete object: its `athlete_id`, else its legacy `intervals.athlete_id`,
// trimmed.
QString mail_athlete_id(const Json& athlete);

// A copy of the plan's athlete object (no object: an empty one) in which the cached extras of `athlete_id`
// (`athlete_extras_cache.entries.<id>.payload` of `cfg`) fill what is missing, null, "", [] or {}: every payload
// key but `nutrition` and `email` at the top, then every key of the payload's `nutrition` inside the copy's
// `nutrition`. The plan's object is not touched.
Json athlete_record_with_extras(const Json& plan_athlete, const Json& cfg, const QString& athlete_id);

// The address the mail goes to: the own athlete's (`intervals.athlete_id`, else `intervals.athlete_profile.id`)
// `intervals.athlete_profile.email` when the ids match, else that of the first roster entry with the id
// (`athlete_id`, else `id`, else `athlete_profile.id`) and a non-blank `athlete_profile.email`; trimmed. "" for
// a blank id or no match.
QString nutrition_mail_recipient(const Json& cfg, const QString& athlete_id);

// ---- Value rules ------------------------------------------------------------------------------------------

// A date in the system's short date format; any other value as its stripped text ("" for none).
QString format_dmy(const QDate& date);
QString format_dmy(const Json* value);

// The interface language as the templates get it: cut before "_", then before "-", lower-cased; "de" when empty.
QString mail_language(const QString& lang);

// The height in cm: the athlete's `height_cm` when present (a number rounded, halves to even; a text without a
// trailing "cm"), else the profile's `height` by its `height_units`; "" without one.
QString mail_height_cm(const Json& athlete, const Json& profile);
// The weight in kg: the athlete's `weight_kg` when present (a text without a trailing "kg"), else the profile's
// first of `icu_weight`, `weight`, `icuWeight`; a whole number within 1e-6, else one decimal; "" without one.
QString mail_weight_kg(const Json& athlete, const Json& profile);

// ---- The values -------------------------------------------------------------------------------------------

struct NutritionMailInput {
    const PlanModel* model = nullptr; // its raw plan, plan name, trainings and nutrition weeks
    WeekRef week;
    Json athlete = Json::object(); // the record of athlete_record_with_extras
    Json profile; // the cached Intervals profile of the athlete, or null
    const I18n* i18n = nullptr; // the translated texts; without one their fallbacks
    QString server_base; // the maker's server base address ("" when none is configured)
    QString plan_uid; // "" when the plan has none
};

// All 61 values, raw (for the subject and the text body).
NamedValues nutrition_mail_values(const NutritionMailInput& input);

// The same values for the HTML body: every one escaped but the ready-made web links.
NamedValues html_escaped_mail_values(const NamedValues& values);

// The web links of the week under the full base: "/weeks/{uid}/{week key}/" and "index.html",
// "bring-first.html", "bring-second.html"; both forms empty without a UID or a base.
struct NutritionWebLinks {
    QString html;
    QString text;
};
NutritionWebLinks nutrition_web_links(
    const QString& server_base, const QString& plan_uid, const QDate& week_start, const I18n* i18n);

} // namespace bm
