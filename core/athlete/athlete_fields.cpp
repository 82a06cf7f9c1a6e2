/*
 * Turns loosely typed athlete JSON into the AthleteModel of the form and back, and moves values
 * from older layouts to their current places. The readers accept several spellings of a number,
 * word or date and report failure by an empty result or 0, and athlete_record_from_json builds on
 * them, choosing its sources by whether the athlete is managed or the user's own.
 * build_athlete_json_payload makes the way back on a copy of the current object and drops what is
 * kept elsewhere. The migrations edit their arguments in place and return whether something
 * changed; they should run before the payload is built, because building it discards the old
 * nutrition_info text.
 */
#include "core/athlete/athlete_fields.h"

#include "core/base/utils.h"
#include "core/intervals/intervals_athletes.h"
#include "core/settings/athlete_ids.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bm {

namespace {

// Older nutrition key names and the current ones, in the order they are tried. The two equal pairs copy a
// top-level value of that name into the nutrition object.
constexpr std::pair<std::string_view, std::string_view> NUTRITION_LEGACY_KEYS[] = {
    { "nutrition_primary_goal", "primary_goal" },
    { "nutrition_include_training_program", "include_training_program" },
    { "nutrition_remarks", "remarks" },
    { "character_deftig", "character_hearty" },
    { "character_leicht", "character_light" },
    { "character_rustikal", "character_rustic" },
    { "character_modern", "character_modern" },
    { "character_schnell", "character_quick" },
    { "character_aufwaendig", "character_elaborate" },
    { "character_mealprep", "character_mealprep" },
    { "glutenfrei", "gluten_free" },
    { "laktosefrei", "lactose_free" },
    { "histaminarm", "low_histamine" },
    { "kalorienreduziert", "calorie_reduced" },
    { "herzgesund", "heart_healthy" },
};

// The left words must be in the form lookup_form gives, lower case with single blanks, because
// map_word compares them exactly. Pairs that map a word to itself are needed too: they turn a
// stored " Vegan " into "vegan".
constexpr std::pair<std::string_view, std::string_view> DIET_WORDS[] = {
    { "mixed", "mixed" },
    { "omnivore", "mixed" },
    { "mischkost", "mixed" },
    { "mixed diet", "mixed" },
    { "vegetarian", "vegetarian" },
    { "vegetarisch", "vegetarian" },
    { "vegan", "vegan" },
};

// The right side is the stored value, so both "Home  Cooking" and "Hausmannskost" end as
// "hausmannskost".
constexpr std::pair<std::string_view, std::string_view> STYLE_WORDS[] = {
    { "hausmannskost", "hausmannskost" },
    { "home cooking", "hausmannskost" },
    { "home-cooking", "hausmannskost" },
    { "mediterranean", "mediterranean" },
    { "mediterran", "mediterranean" },
    { "italian", "italian" },
    { "italienisch", "italian" },
    { "asian", "asian" },
    { "asiatisch", "asian" },
    { "oriental", "oriental" },
    { "orientalisch", "oriental" },
    { "mexican", "mexican" },
    { "mexikanisch", "mexican" },
};

// Removed from an athlete's `intervals` both by migrate_athlete_intervals and when the payload is
// built. athlete_id is not in the list, so the link to the chosen athlete survives the migration.
constexpr std::string_view INTERVALS_LINK_KEYS[] = { "base_url", "linked", "linked_utc", "coach_data" };

// Trimmed, lower case, runs of white space as one blank: the form a word is looked up in.
QString lookup_form(const QString& text) { return py_strip(text).toLower().simplified(); }

// Replaces the text under `key` by the stored word of the first matching table row. An unknown
// word stays exactly as it was, blanks and case included, and a value that is no text is not
// touched. The table is taken by reference so that its length N is deduced.
template <std::size_t N>
void map_word(Json& nutrition, std::string_view key, const std::pair<std::string_view, std::string_view> (&table)[N])
{
    Json* value = find_member(nutrition, key);
    if (!value || !value->is_string())
        return;
    const std::string probe = ss(lookup_form(qs(value->get_ref<const std::string&>())));
    for (const auto& [word, stored] : table) {
        if (probe == word) {
            *value = std::string(stored);
            return;
        }
    }
}

// The member when it is a text, else std::nullopt.
std::optional<QString> text_member(const Json& obj, std::string_view key)
{
    const Json* value = find_member(obj, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return qs(value->get_ref<const std::string&>());
}

QString trimmed_text_member(const Json& obj, std::string_view key)
{
    const std::optional<QString> text = text_member(obj, key);
    return text ? py_strip(*text) : QString();
}

// 0.0 stands for "not set" in the model: a missing value, one outside the inclusive limits and a
// NaN, for which both comparisons are false, all end there. build_athlete_json_payload then leaves
// the key out.
double in_range(std::optional<double> value, double low, double high)
{
    return value && *value >= low && *value <= high ? *value : 0.0;
}

// Name, gender, height, weight and birthday from an Intervals profile, each falling back to `legacy`'s.
void read_profile_body(AthleteModel& model, const Json& profile, const Json& legacy, const QString& name_fallback)
{
    // Each field has its own try block, so a failure in one leaves the others to be read. For the
    // name the order is profile, name_fallback, legacy.
    try {
        model.name = trimmed_text_member(profile, "name");
        if (model.name.isEmpty())
            model.name = name_fallback;
        if (model.name.isEmpty())
            model.name = trimmed_text_member(legacy, "name");
    } catch (...) {
    }
    try {
        model.gender = read_gender_word(find_member(profile, "sex"));
        if (model.gender.isEmpty())
            model.gender = read_gender_word(find_member(legacy, "gender"));
    } catch (...) {
    }
    try {
        // 1.75 becomes 175, while 175 is above 3 and stays. The scaling also applies to a height
        // taken from legacy. Legacy is asked only when the profile gives no number at all; a
        // profile height of 0 counts as a number and ends as 0.
        std::optional<double> height = read_athlete_number(find_member(profile, "height"));
        if (!height)
            height = read_athlete_number(find_member(legacy, "height_cm"));
        // The service gives metres.
        if (height && *height > 0.0 && *height <= 3.0)
            *height *= 100.0;
        model.height_cm = in_range(height, 50.0, HEIGHT_MAX_CM);
    } catch (...) {
    }
    try {
        // 20 is the lower limit here, inclusive; anything below it reads as not set.
        std::optional<double> weight = read_athlete_number(find_member(profile, "icu_weight"));
        if (!weight)
            weight = read_athlete_number(find_member(legacy, "weight_kg"));
        model.weight_kg = in_range(weight, 20.0, WEIGHT_MAX_KG);
    } catch (...) {
    }
    try {
        std::optional<QDate> birthday = read_athlete_date(find_member(profile, "icu_date_of_birth"));
        if (!birthday)
            birthday = read_athlete_date(find_member(legacy, "birthday"));
        // The model has no optional date, so a placeholder stands for "unknown"; the payload
        // builder compares against the same constant and does not write it.
        model.birthday = birthday.value_or(ATHLETE_BLANK_BIRTHDAY);
    } catch (...) {
    }
}

// The e-mail of the first roster entry for `athlete_id` whose cached profile holds one.
QString roster_email(const Json& cfg, const QString& athlete_id)
{
    // Without this test an empty id would match roster entries for which no id can be found.
    if (athlete_id.isEmpty())
        return {};
    for (const Json* entry : roster_entries(cfg)) {
        const Json* profile = find_object(*entry, "athlete_profile");
        // The id is looked for in the entry itself, then under its "id", and last in its cached
        // profile.
        QString id = athlete_id_text(*entry);
        if (id.isEmpty())
            id = athlete_id_text(*entry, "id");
        if (id.isEmpty() && profile)
            id = athlete_id_text(*profile, "id");
        // A matching entry without a profile does not end the search, since a later entry with the
        // same id may still hold an address.
        if (id != athlete_id || !profile)
            continue;
        const QString email = trimmed_text_member(*profile, "email");
        if (!email.isEmpty())
            return email;
    }
    return {};
}

// Keeps "unset" out of the document: no value removes the key instead of storing null or an empty
// text. `obj` must be an object, because erasing by key throws on other kinds of JSON.
void set_or_erase(Json& obj, std::string_view key, std::optional<Json> value)
{
    if (value)
        obj[std::string(key)] = std::move(*value);
    else
        obj.erase(std::string(key));
}

} // namespace

// ---- Readers -------------------------------------------------------------------------------------------

std::optional<double> read_athlete_number(const Json* value) noexcept
{
    // The function is noexcept, so an exception leaving it would end the program; it is turned
    // into "no number" instead.
    try {
        if (!value)
            return std::nullopt;
        // Booleans count as numbers: true reads as 1.0 and false as 0.0, not as missing.
        if (value->is_boolean())
            return value->get<bool>() ? 1.0 : 0.0;
        if (value->is_number())
            return value->get<double>();
        if (value->is_string()) {
            QString text = py_strip(qs(value->get_ref<const std::string&>()));
            // Accepts a decimal comma: "72,5" is parsed as "72.5".
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            if (text.isEmpty())
                return std::nullopt;
            return parse_py_float(text);
        }
    } catch (...) {
    }
    return std::nullopt;
}

QString read_gender_word(const Json* value) noexcept
{
    try {
        if (!value || !value->is_string())
            return {};
        // The whole word must match, apart from case and outer blanks. The three results are
        // themselves accepted as input, so a gender that was written to the athlete reads back
        // unchanged.
        const QString word = py_strip(qs(value->get_ref<const std::string&>())).toLower();
        static const QStringList male { "m", "male", "man", "mann" };
        static const QStringList female { "f", "female", "woman", "frau" };
        static const QStringList diverse { "d", "diverse", "divers", "other", "x" };
        if (male.contains(word))
            return QStringLiteral("Mann");
        if (female.contains(word))
            return QStringLiteral("Frau");
        if (diverse.contains(word))
            return QStringLiteral("Divers");
    } catch (...) {
    }
    return {};
}

std::optional<QDate> read_athlete_date(const Json* value) noexcept
{
    try {
        if (!value)
            return std::nullopt;
        if (value->is_string()) {
            const QString text = py_strip(qs(value->get_ref<const std::string&>()));
            // Only the first ten characters are examined, so a timestamp such as
            // "1990-05-17T08:00:00" gives 17 May 1990. The forms further down need the whole text
            // to match.
            if (text.size() >= 10) {
                static const QRegularExpression iso(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
                const QString head = text.left(10);
                if (iso.match(head).hasMatch()) {
                    const QDate date = QDate::fromString(head, QStringLiteral("yyyy-MM-dd"));
                    // The pattern checks the shape only; "2023-02-30" passes it and is rejected
                    // here.
                    if (date.isValid())
                        return date;
                }
            }
            // The whole text, two-digit day and month, four-digit year.
            static const QRegularExpression dotted(QStringLiteral(R"(^\d{2}\.\d{2}\.\d{4}$)"));
            static const QRegularExpression slashed(QStringLiteral(R"(^\d{2}/\d{2}/\d{4}$)"));
            static const QRegularExpression year_first(QStringLiteral(R"(^\d{4}/\d{2}/\d{2}$)"));
            // The order decides ambiguous dates: "03/04/2020" reads as 3 April because day first
            // is tried before month first. "04/25/2020" has no valid month 25, so it falls through
            // to the next form and gives 25 April.
            const std::pair<const QRegularExpression*, const char*> forms[] = { { &dotted, "dd.MM.yyyy" },
                { &slashed, "dd/MM/yyyy" }, { &slashed, "MM/dd/yyyy" }, { &year_first, "yyyy/MM/dd" } };
            for (const auto& [shape, format] : forms) {
                if (!shape->match(text).hasMatch())
                    continue;
                const QDate date = QDate::fromString(text, QLatin1String(format));
                if (date.isValid())
                    return date;
            }
            return std::nullopt;
        }
        if (value->is_object()) {
            const Json* year = find_member(*value, "year");
            const Json* month = find_member(*value, "month");
            const Json* day = find_member(*value, "day");
            if (!year || !month || !day)
                return std::nullopt;
            // A part that cannot be read comes back as 0, and QDate accepts no year, month or day
            // 0, so such an object gives no date.
            const QDate date(read_whole_number(year), read_whole_number(month), read_whole_number(day));
            return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Squeezes any JSON value into an int without overflow. Failure gives 0, which a caller cannot
// tell from a real 0.
int read_whole_number(const Json* value) noexcept
{
    try {
        if (!value)
            return 0;
        if (value->is_boolean())
            return value->get<bool>() ? 1 : 0;
        if (value->is_number_integer()) {
            // Unsigned values are capped before the cast to signed, because one above the long
            // long range would turn negative. 18446744073709551615 therefore gives 2147483647.
            const long long n = value->is_number_unsigned()
                ? static_cast<long long>(std::min<unsigned long long>(
                    value->get<unsigned long long>(), static_cast<unsigned long long>(std::numeric_limits<int>::max())))
                : value->get<long long>();
            return int(std::clamp<long long>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        }
        if (value->is_number()) {
            // Cuts towards zero, without rounding: 249.9 gives 249 and -1.5 gives -1.
            const double d = std::trunc(value->get<double>());
            // Infinity and NaN have to go before the conversion: clamp would let a NaN through,
            // and casting that to int is undefined.
            if (!std::isfinite(d))
                return 0;
            // Clamped while still a double, since casting a value outside the int range is
            // undefined.
            return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
        }
        if (value->is_string()) {
            const std::optional<long long> n = parse_py_int(qs(value->get_ref<const std::string&>()));
            if (!n)
                return 0;
            return int(std::clamp<long long>(*n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        }
    } catch (...) {
    }
    return 0;
}

// Gives a nutrition object with the current key names and stored words; both arguments stay
// unchanged. The older keys are copied, not moved, so they remain in the result beside the new
// ones.
Json normalize_nutrition(const Json& nutrition, const Json& athlete)
{
    Json result = nutrition.is_object() ? nutrition : Json::object();
    // A current key that exists is not overwritten. This pass runs before the one over the
    // athlete, so an older key inside nutrition wins: with glutenfrei true there and false at the
    // top level, gluten_free becomes true.
    for (const auto& [old_key, new_key] : NUTRITION_LEGACY_KEYS)
        if (!find_member(result, new_key))
            if (const Json* old_value = find_member(result, old_key))
                result[std::string(new_key)] = *old_value;
    // Fills what is still missing from the top level of the athlete. The equal pairs have an
    // effect only here, where source and target are different objects.
    for (const auto& [old_key, new_key] : NUTRITION_LEGACY_KEYS)
        if (!find_member(result, new_key))
            if (const Json* old_value = find_member(athlete, old_key))
                result[std::string(new_key)] = *old_value;
    map_word(result, "diet_type", DIET_WORDS);
    map_word(result, "style", STYLE_WORDS);
    return result;
}

// ---- The own athlete and the selected one --------------------------------------------------------------

QString own_intervals_athlete_name(const Json& cfg)
{
    const Json* intervals = find_object(cfg, "intervals");
    if (!intervals)
        return {};
    // The name stored directly in the settings wins over the one in the cached profile, which is
    // used when the first is missing, blank or no text.
    const QString name = trimmed_text_member(*intervals, "athlete_name");
    if (!name.isEmpty())
        return name;
    const Json* profile = find_object(*intervals, "athlete_profile");
    return profile ? trimmed_text_member(*profile, "name") : QString();
}

bool is_selected_own_athlete(const Json& cfg, const QString& plan_athlete_id, const QString& hidden_id) noexcept
{
    // The plan's id decides when it is not blank, else the hidden one. The own athlete is
    // recognised by exclusion: an id that is not managed counts as the own one.
    const QString chosen = py_strip(plan_athlete_id);
    return !is_managed_athlete_id(cfg, chosen.isEmpty() ? hidden_id : chosen);
}

QString loaded_athlete_id(const Json& athlete)
{
    // The id on the athlete itself goes before the one in its `intervals`; the result is empty
    // when neither gives one.
    QString id = athlete_id_text(athlete);
    if (id.isEmpty())
        if (const Json* intervals = find_object(athlete, "intervals"))
            id = athlete_id_text(*intervals);
    return id;
}

// ---- Migrations ----------------------------------------------------------------------------------------

bool migrate_athlete_intervals(Json& athlete)
{
    Json* intervals = find_object(athlete, "intervals");
    if (!intervals || !intervals->is_object())
        return false;
    bool changed = false;
    for (std::string_view key : INTERVALS_LINK_KEYS)
        changed = intervals->erase(std::string(key)) > 0 || changed;
    return changed;
}

// Moves plan_info and plan_goal from the athlete to info and goal of the plan. The flags are
// returned separately because an old key can be dropped from the athlete without the plan
// changing.
std::pair<bool, bool> migrate_athlete_plan_texts(Json& athlete, Json& plan)
{
    bool athlete_changed = false;
    bool plan_changed = false;
    if (!athlete.is_object())
        return { false, false };
    for (const auto& [old_key, new_key] : { std::pair { "plan_info", "info" }, std::pair { "plan_goal", "goal" } }) {
        const Json* old_value = find_member(athlete, old_key);
        if (!old_value)
            continue;
        const bool old_set = old_value->is_string() && !is_blank_text(old_value->get_ref<const std::string&>());
        const Json* current = plan.is_object() ? find_member(plan, new_key) : nullptr;
        const bool new_set = current && current->is_string() && !is_blank_text(current->get_ref<const std::string&>());
        // A non-blank text in the plan wins. With plan_goal "Marathon", a blank goal becomes
        // "Marathon", while a goal "10 km" stays; the old key goes in both cases.
        if (!new_set && old_set) {
            // Done only when there is a text to move, so a plan that is no object is not replaced
            // for nothing.
            if (!plan.is_object())
                plan = Json::object();
            plan[new_key] = *old_value;
            plan_changed = true;
        }
        // Must come after the copy into the plan, because old_value points into the athlete and
        // dangles once the key is erased.
        athlete.erase(old_key);
        athlete_changed = true;
    }
    return { athlete_changed, plan_changed };
}

bool migrate_nutrition_info(Json& athlete)
{
    // With a nutrition object present, nutrition_info is neither merged nor removed here.
    if (find_object(athlete, "nutrition"))
        return false;
    const Json* info = find_member(athlete, "nutrition_info");
    if (!info || !info->is_string() || is_blank_text(info->get_ref<const std::string&>()))
        return false;
    // The text is copied into the new object before the erase below, which invalidates `info`. A
    // nutrition value of another kind is replaced.
    athlete["nutrition"] = Json { { "remarks", *info } };
    athlete.erase("nutrition_info");
    return true;
}

bool drop_athlete_body_keys(Json& athlete)
{
    if (!athlete.is_object())
        return false;
    bool changed = false;
    // As in migrate_athlete_intervals, the erase comes first in the "or" so that it runs for each
    // key.
    for (std::string_view key : ATHLETE_BODY_KEYS)
        changed = athlete.erase(std::string(key)) > 0 || changed;
    return changed;
}

// ---- The form record -----------------------------------------------------------------------------------

AthleteModel athlete_record_from_json(const Json& athlete, const Json& legacy, const Json& cfg, bool managed)
{
    // Fields are read in separate try blocks, so a damaged value costs only its own field and the
    // form still gets the rest.
    AthleteModel model;
    const QString selected = loaded_athlete_id(athlete);
    if (managed) {
        // One body key in the athlete or in legacy is enough to make those two the only source.
        // The cached profile is used only when there is none, so stored and downloaded body values
        // are not mixed.
        bool has_body = false;
        for (std::string_view key : ATHLETE_BODY_KEYS)
            has_body = has_body || find_member(athlete, key) || find_member(legacy, key);
        if (!has_body) {
            const Json profile = get_cached_intervals_athlete_profile(cfg, selected);
            const Json* entry = find_roster_entry(cfg, selected);
            // Legacy is passed as an empty object, as it has just been found to hold no body keys.
            // The name in the roster entry stands in when the profile has none.
            read_profile_body(model, profile.is_object() ? profile : Json::object(), Json::object(),
                entry ? trimmed_text_member(*entry, "name") : QString());
        } else {
            try {
                model.name = trimmed_text_member(athlete, "name");
                if (model.name.isEmpty())
                    model.name = trimmed_text_member(legacy, "name");
            } catch (...) {
            }
            try {
                model.gender = read_gender_word(find_member(athlete, "gender"));
                if (model.gender.isEmpty())
                    model.gender = read_gender_word(find_member(legacy, "gender"));
            } catch (...) {
            }
            try {
                // Stored heights are taken as centimetres, without the scaling read_profile_body
                // does: 1.75 lies below 50 and reads as not set.
                std::optional<double> height = read_athlete_number(find_member(athlete, "height_cm"));
                if (!height)
                    height = read_athlete_number(find_member(legacy, "height_cm"));
                model.height_cm = in_range(height, 50.0, HEIGHT_MAX_CM);
            } catch (...) {
            }
            try {
                std::optional<double> weight = read_athlete_number(find_member(athlete, "weight_kg"));
                if (!weight)
                    weight = read_athlete_number(find_member(legacy, "weight_kg"));
                model.weight_kg = in_range(weight, 20.0, WEIGHT_MAX_KG);
            } catch (...) {
            }
            try {
                std::optional<QDate> birthday = read_athlete_date(find_member(athlete, "birthday"));
                if (!birthday)
                    birthday = read_athlete_date(find_member(legacy, "birthday"));
                model.birthday = birthday.value_or(ATHLETE_BLANK_BIRTHDAY);
            } catch (...) {
            }
        }
        try {
            model.email = roster_email(cfg, athlete_id_text(athlete));
        } catch (...) {
        }
    } else {
        // The own athlete's body values come from the profile in the settings, then from legacy,
        // but not from `athlete`. This fits build_athlete_json_payload, which drops the body keys
        // for the own athlete.
        const Json* intervals = find_object(cfg, "intervals");
        const Json* profile = intervals ? find_object(*intervals, "athlete_profile") : nullptr;
        const Json own_profile = profile ? *profile : Json::object();
        read_profile_body(model, own_profile, legacy, own_intervals_athlete_name(cfg));
        try {
            model.email = trimmed_text_member(own_profile, "email");
        } catch (...) {
        }
    }

    try {
        model.profession = text_member(athlete, "profession").value_or(QString());
        // work_activity is the fallback only when profession_activity is missing or no text. An
        // empty profession_activity counts as present and stays empty.
        model.profession_activity = text_member(athlete, "profession_activity")
                                        .value_or(text_member(athlete, "work_activity").value_or(QString()));
    } catch (...) {
    }
    try {
        const Json* ftp = find_member(athlete, "ftp_w");
        // Null and a missing key both give 0, and a fraction is cut off: 249.9 gives 249.
        model.ftp_w = ftp && !ftp->is_null() ? read_whole_number(ftp) : 0;
    } catch (...) {
    }
    try {
        model.level = text_member(athlete, "level").value_or(QString());
    } catch (...) {
    }
    try {
        const Json* intervals = find_object(athlete, "intervals");
        model.intervals_athlete_id = intervals ? athlete_id_text(*intervals) : QString();
        // A reopened project holds no `intervals` (binding drops it): a managed athlete is still the one chosen.
        if (model.intervals_athlete_id.isEmpty() && managed)
            model.intervals_athlete_id = selected;
        // The key is taken from the roster entry in the settings and not from the athlete, whose
        // payload is written without it. This needs the id settled above.
        if (const Json* entry = find_roster_entry(cfg, model.intervals_athlete_id)) {
            const Json* key = find_member(*entry, "api_key");
            model.intervals_api_key = key && key->is_string() ? qs(key->get_ref<const std::string&>()) : QString();
        }
    } catch (...) {
    }
    try {
        model.training_days = text_member(athlete, "training_days").value_or(QString());
    } catch (...) {
    }
    try {
        const Json* nutrition = find_object(athlete, "nutrition");
        // The athlete goes in as well, because older projects may hold the nutrition keys at its
        // top level.
        model.nutrition = normalize_nutrition(nutrition ? *nutrition : Json::object(), athlete);
    } catch (...) {
        model.nutrition = Json::object();
    }
    return model;
}

// ---- What the page writes ------------------------------------------------------------------------------

Json build_athlete_json_payload(const Json& current, const AthleteModel& model, bool own)
{
    // Starts from a copy of the current object, so keys the form does not know survive a save.
    Json athlete = current.is_object() ? current : Json::object();
    if (own) {
        drop_athlete_body_keys(athlete);
    } else {
        const QString name = py_strip(model.name);
        set_or_erase(athlete, "name", name.isEmpty() ? std::nullopt : std::optional<Json>(ss(name)));
        set_or_erase(athlete, "gender", model.gender.isEmpty() ? std::nullopt : std::optional<Json>(ss(model.gender)));
        // The placeholder is itself a valid date, so validity alone would not keep it out of the
        // document.
        const bool has_birthday = model.birthday.isValid() && model.birthday != ATHLETE_BLANK_BIRTHDAY;
        set_or_erase(athlete, "birthday",
            has_birthday ? std::optional<Json>(ss(model.birthday.toString(QStringLiteral("yyyy-MM-dd"))))
                         : std::nullopt);
        // 0 is the model's "not set", so the key is removed and not written as 0.
        set_or_erase(athlete, "height_cm", model.height_cm > 0.0 ? std::optional<Json>(model.height_cm) : std::nullopt);
        set_or_erase(athlete, "weight_kg", model.weight_kg > 0.0 ? std::optional<Json>(model.weight_kg) : std::nullopt);
    }
    // Unlike the body values above, these are written even when empty or 0, so clearing a field in
    // the form also clears it in the document.
    athlete["profession"] = ss(py_strip(model.profession));
    athlete["profession_activity"] = ss(py_strip(model.profession_activity));
    athlete["ftp_w"] = model.ftp_w;
    athlete["level"] = ss(py_strip(model.level));
    athlete["nutrition"] = model.nutrition.is_object() ? model.nutrition : Json::object();

    const Json* present = find_object(athlete, "intervals");
    // Edited as a copy and put back below, so members of `intervals` that are not named here are
    // kept.
    Json intervals = present ? *present : Json::object();
    const QString hidden_id = py_strip(model.intervals_athlete_id);
    set_or_erase(intervals, "athlete_id", hidden_id.isEmpty() ? std::nullopt : std::optional<Json>(ss(hidden_id)));
    intervals.erase("api_key");
    if (own)
        intervals.erase("profile_medium_b64");
    // Also cleans objects that have not gone through migrate_athlete_intervals.
    for (std::string_view key : INTERVALS_LINK_KEYS)
        intervals.erase(std::string(key));
    // An `intervals` left empty is removed altogether. The emptiness test is evaluated before the
    // move, so it still sees the full object.
    set_or_erase(athlete, "intervals", intervals.empty() ? std::nullopt : std::optional<Json>(std::move(intervals)));

    // nutrition is an object by now, so migrate_nutrition_info would no longer pick this text up.
    // A text that has to be kept must be migrated before this call.
    athlete.erase("nutrition_info");
    return athlete;
}

Json plan_without_legacy_keys(const Json& plan)
{
    // A plan that is no object goes back as it came, since erasing a key from it would throw.
    if (!plan.is_object())
        return plan;
    // The caller's plan keeps its old keys; only the returned copy lacks them.
    Json copy = plan;
    for (std::string_view key : PLAN_LEGACY_KEYS)
        copy.erase(std::string(key));
    return copy;
}

} // namespace bm
