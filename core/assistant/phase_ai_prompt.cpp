/*
 * Gathers stored athlete, plan and settings data into maps of text values and turns them into the
 * four prompts for a plan structure, a phase, a training week and a week's nutrition. The loaders
 * normalise names, dates, heights and weights first, and the builders then only pair those texts
 * with translated labels and join the lines. Athlete fields keep the first non-empty value they
 * receive, so the order in which sources run is their precedence. Each source runs on its own and
 * may fail, which leaves blanks in the prompt instead of stopping it. The only state shared
 * between calls is the replaceable clock behind its mutex, used for the athlete's age.
 */
#include "core/assistant/phase_ai_prompt.h"

#include "core/settings/app_config.h"
#include "core/settings/athlete_ids.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_athletes.h"
#include "core/plan/json_io.h"
#include "core/base/utils.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

namespace bm {

namespace {

// ---- The clock ------------------------------------------------------------------------------------------------

std::mutex g_clock_lock;
// Empty means the system date is used. Read and written only under g_clock_lock.
std::optional<std::function<QDate()>> g_today;

QDate today()
{
    // The function is copied under the lock and called after the lock is released. Calling it
    // inside would deadlock a clock that itself calls set_prompt_clock, because std::mutex is not
    // recursive.
    std::optional<std::function<QDate()>> clock;
    {
        std::lock_guard guard(g_clock_lock);
        clock = g_today;
    }
    return clock ? (*clock)() : QDate::currentDate();
}

// ---- Values ---------------------------------------------------------------------------------------------------

const Json NULL_JSON = nullptr;

// A value's text form, trimmed; "" for null and absent.
QString s(const Json* value) { return value ? py_strip(qtext_of(*value)) : QString(); }
QString s(const Json& value) { return s(&value); }

// The first of the keys whose value is set (not null, empty text, 0 or false), or nullptr.
const Json* first_set(const Json& obj, std::initializer_list<std::string_view> keys)
{
    // The order of the keys is their precedence, and an unset value does not end the search. With
    // { "goal", "notes" }, an empty goal and a filled notes give the notes; a weight of 0 likewise
    // passes on to the next key.
    for (std::string_view key : keys)
        if (const Json* value = find_member(obj, key); is_truthy(value))
            return value;
    return nullptr;
}

QString first_set_text(const Json& obj, std::initializer_list<std::string_view> keys)
{
    return s(first_set(obj, keys));
}

// The text of the first set value among members of several objects.
QString first_set_text(std::initializer_list<const Json*> values)
{
    for (const Json* value : values)
        if (is_truthy(value))
            return s(value);
    return {};
}

// A number, or a text that reads as one; booleans and non-finite values are none.
std::optional<double> number_value(const Json& value)
{
    // Json booleans are neither is_number nor is_string, so they leave n empty. The finite check
    // at the end applies to both branches, because a text can also read as infinity or
    // not-a-number and would otherwise reach the rounding code.
    std::optional<double> n;
    if (value.is_number())
        n = number_of(value);
    else if (value.is_string())
        n = parse_py_float(qtext_of(value));
    if (n && !std::isfinite(*n))
        return std::nullopt;
    return n;
}

// A whole double as digits ("-0" never appears).
QString whole_text(double whole) { return QString::number(whole == 0 ? 0.0 : whole, 'f', 0); }

// The weight rule on a number: whole when within 0.05 of a whole number, else one decimal.
QString weight_text(double n)
{
    // 69.96 and 70.04 both lie 0.04 from 70 and give "70", while 70.26 lies 0.26 away and gives
    // "70.3". The zero check further down keeps a minus sign off a rounded zero.
    const double whole = round_half_even(n);
    if (std::fabs(n - whole) < 0.05)
        return whole_text(whole);
    const double tenths = py_round(n, 1);
    return QString::number(tenths == 0 ? 0.0 : tenths, 'f', 1);
}

// A count read as a whole number: integers as they are, fractions cut towards zero, whole-number text; 0 for
// anything else.
long long whole_count(const Json* value)
{
    if (!value)
        return 0;
    // This test must come before is_number_integer, which is also true for unsigned values.
    // Reading a large unsigned value as long long would turn it negative, so it is capped at the
    // largest long long instead.
    if (value->is_number_unsigned())
        return static_cast<long long>(std::min<std::uint64_t>(
            value->get<std::uint64_t>(), static_cast<std::uint64_t>(std::numeric_limits<long long>::max())));
    if (value->is_number_integer())
        return value->get<long long>();
    if (value->is_number_float()) {
        const double n = value->get<double>();
        // Converting a double outside the range of long long is undefined behaviour, so the limit
        // sits just below 2^63, which is about 9.223e18. Values beyond it count as 0; 2.9 becomes
        // 2 and -2.9 becomes -2.
        return std::isfinite(n) && std::fabs(n) < 9.2e18 ? static_cast<long long>(std::trunc(n)) : 0;
    }
    if (value->is_string())
        return parse_py_int(qtext_of(*value)).value_or(0);
    return 0;
}

// ---- The athlete context ----------------------------------------------------------------------------------------

void fill(PromptContext& ctx, const char* key, const QString& value)
{
    // The first non-empty value stays and later calls for the same key change nothing. An empty
    // value leaves the field open for the next source, so callers can pass a missing member's text
    // without testing it. Moving a call therefore changes which source wins.
    QString& field = ctx[QLatin1String(key)];
    if (field.isEmpty())
        field = value;
}

// Reading through value() treats a missing key like a blank one and, unlike operator[], does not
// insert it.
bool is_empty(const PromptContext& ctx, const char* key) { return ctx.value(QLatin1String(key)).isEmpty(); }

QString profile_name(const Json& profile)
{
    // A profile without a full name falls back to its two name parts. Stripping the joined text
    // removes the separating space when one part is missing, and gives "" when both are, so the
    // name stays open for a later source.
    const QString name = s(find_member(profile, "name"));
    if (!name.isEmpty())
        return name;
    return py_strip(s(find_member(profile, "firstname")) + u' ' + s(find_member(profile, "lastname")));
}

// The FTP of a cached profile: the first sport setting whose `ftp` is not null decides; a value that is no number
// ends the search without one.
QString profile_ftp(const Json& profile)
{
    // Entries that are no objects or have a null ftp are passed over. Settings with ftp null,
    // 250.5 and 300 give "250": the second entry decides, and halves round to the even neighbour.
    // The third is not looked at.
    const Json* settings = find_array(profile, "sportSettings");
    if (!settings)
        return {};
    for (const Json& entry : *settings) {
        const Json* ftp = entry.is_object() ? find_member(entry, "ftp") : nullptr;
        if (!ftp || ftp->is_null())
            continue;
        const std::optional<double> n = number_value(*ftp);
        return n ? whole_text(round_half_even(*n)) : QString();
    }
    return {};
}

// Selects the parts of a profile that differ by source; the other fields are applied for each of
// them. By default the name is taken and the FTP is not. The cached profile switches the FTP on,
// and the roster profile switches the name off.
struct ProfileParts {
    bool name = true;
    bool ftp = false;
};

// The profile rules, shared by the cached, project, own and roster profiles. Fields are filled one by one, so a
// failure part-way keeps what was filled.
void apply_profile(PromptContext& ctx, const Json& profile, ProfileParts parts)
{
    if (!profile.is_object())
        return;
    // Each value goes through fill, so a profile only closes gaps left by the sources before it.
    // Missing members are passed as NULL_JSON, for which the formatters return "", and that keeps
    // the field open.
    if (parts.name)
        fill(ctx, "name", profile_name(profile));
    fill(ctx, "gender", first_set_text(profile, { "sex", "gender" }));
    const Json* birthday = first_set(profile, { "icu_date_of_birth", "date_of_birth", "birthday", "birthdate" });
    fill(ctx, "birthday", format_birthdate_de(birthday ? *birthday : NULL_JSON));
    const Json* height = find_member(profile, "height");
    const Json* units = find_member(profile, "height_units");
    fill(ctx, "height_cm", format_height_with_unit(height ? *height : NULL_JSON, units ? *units : NULL_JSON));
    const Json* weight = first_set(profile, { "icu_weight", "weight", "icuWeight" });
    // The stored weight is read as kilograms in both cases, and the preference flag only picks the
    // unit shown. The field holds finished text with its unit, so in spite of its key it can
    // contain "154.3 lb" for a weight of 70.
    fill(ctx, "weight_kg",
        format_weight_with_unit(weight ? *weight : NULL_JSON, is_truthy(find_member(profile, "weight_pref_lb"))));
    if (parts.ftp)
        fill(ctx, "ftp_w", profile_ftp(profile));
}

// An empty object counts as no profile. Without this, an empty cached profile would shut out the
// one kept in the plan.
bool has_content(const Json& profile) { return profile.is_object() && !profile.empty(); }

// Whole years from a birthday written "YYYY-MM-DD..." or "DD.MM.YYYY" to `on`; "" for any other text.
QString age_years(const QString& birthday, const QDate& on)
{
    // The lengths are tested before the characters are indexed, so a short text cannot be read
    // past its end. A text in the right shape that names no real day gives an invalid QDate and so
    // an empty age.
    QDate born;
    if (birthday.size() >= 10 && birthday[4] == u'-' && birthday[7] == u'-')
        born = QDate::fromString(birthday.left(10), QStringLiteral("yyyy-MM-dd"));
    else if (birthday.size() == 10 && birthday[2] == u'.' && birthday[5] == u'.')
        born = QDate::fromString(birthday, QStringLiteral("dd.MM.yyyy"));
    if (!born.isValid() || !on.isValid())
        return {};
    int age = on.year() - born.year();
    // Month and day are compared as a pair, month first. From 1990 to 2024 the difference is 34,
    // but (6, 14) < (6, 15) means the birthday is still to come and the age is 33. A birthday in
    // the future gives 0, not a negative age.
    if (std::pair(on.month(), on.day()) < std::pair(born.month(), born.day()))
        --age;
    return QString::number(std::max(age, 0));
}

// Runs one source; a source that fails contributes what it filled before failing.
template <typename Fn> void guarded(Fn&& fn) noexcept
{
    // Swallowing the exception here is what lets the context loaders be noexcept. The callers'
    // lambdas capture by reference, so whatever they assigned before the throw stays in place and
    // the next source starts from there.
    try {
        fn();
    } catch (...) {
    }
}

// ---- The plan context -------------------------------------------------------------------------------------------

struct RaceSlot {
    const char* key;
    const char* label;
    bool may_be_inactive; // B and C slots: skipped by the race list when `active` is false
};

// The order here is the order of the lines in the prompt. Both spellings are listed separately, so
// a plan that holds event_a and event_A gets two lines; slot_object, in contrast, picks just one
// of them. A slots are listed even when marked inactive.
constexpr RaceSlot RACE_LIST_SLOTS[] = {
    { "event_a", "A-Rennen", false },
    { "event_b", "B-Rennen", true },
    { "event_c", "C-Rennen", true },
    { "event_A", "A-Rennen (legacy)", false },
    { "event_B", "B-Rennen (legacy)", true },
    { "event_C", "C-Rennen (legacy)", true },
};

// A race slot of the plan: its key, its older upper-case key and the prefix of its context keys.
struct RaceKeys {
    const char* key;
    const char* legacy;
    // Ends in an underscore, so a field name can be appended directly: "event_a_" and "name" give
    // the context key "event_a_name".
    const char* prefix;
};

// The lower-case slot wins whenever it is an object, even an empty one. The older key is consulted
// only when it is not, and the result is nullptr when neither exists.
const Json* slot_object(const Json& plan, const char* key, const char* legacy_key)
{
    const Json* slot = find_object(plan, key);
    return slot ? slot : find_object(plan, legacy_key);
}

// One line per race of the plan that has a name, a date or a goal; "" when there is none.
QString events_text(const Json& plan)
{
    QStringList lines;
    for (const RaceSlot& slot : RACE_LIST_SLOTS) {
        const Json* race = find_object(plan, slot.key);
        if (!race)
            continue;
        if (slot.may_be_inactive) {
            const Json* active = find_member(*race, "active");
            // Only an explicit boolean false hides the race; a missing or differently typed value
            // keeps it in the list. The flags event_b_active and event_c_active set by
            // load_plan_context work the other way round and need a set value. A B race without
            // `active` therefore appears here but not in the structure prompt.
            if (active && active->is_boolean() && !active->get<bool>())
                continue;
        }
        const QString name = s(find_member(*race, "name"));
        const QString date = s(find_member(*race, "date"));
        const QString goal = first_set_text(*race, { "goal", "notes" });
        if (name.isEmpty() && date.isEmpty() && goal.isEmpty())
            continue;
        // Without a name the text would end in a space after the colon, and the date or goal added
        // below brings its own leading space. Trimming first avoids a double one.
        QString line = py_rstrip(QStringLiteral("- ") + QLatin1String(slot.label) + QStringLiteral(": ") + name);
        if (!date.isEmpty())
            line += QStringLiteral(" (") + date + u')';
        if (!goal.isEmpty())
            line += QStringLiteral(" \u2014 ") + goal;
        lines.append(line);
    }
    return lines.join(u'\n');
}

// ---- Prompt lines -----------------------------------------------------------------------------------------------

QStringList bulletize_multiline(const QString& value)
{
    // Built once and reused by later calls. Blank lines are dropped after the split, so "a", an
    // empty line and "b" give the two bullets "- a" and "- b".
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList bullets;
    for (const QString& line : py_strip(value).split(breaks)) {
        const QString text = py_strip(line);
        if (!text.isEmpty())
            bullets.append(QStringLiteral("- ") + text);
    }
    return bullets;
}

// "label: value", or the empty entry when the value is empty.
QString athlete_line(const QString& label, const QString& value)
{
    // An empty value returns an empty entry, which is not the same as no line: compact turns it
    // into a blank line when text stands before and after it. Several missing fields in a row
    // still leave only one.
    const QString v = py_strip(value);
    return v.isEmpty() ? QString() : label + QStringLiteral(": ") + v;
}

// "label: value", printed also with an empty value.
QString always_line(const QString& label, const QString& value) { return label + QStringLiteral(": ") + value; }

// A value of several lines becomes "label:" and its bullets; one line "label: value"; an empty value nothing.
void append_label_value(QStringList& lines, const QString& label, const QString& value)
{
    // The line test runs on the trimmed value, so a single line with a trailing break is still
    // printed beside its label. A value with "x" and "y" on two lines becomes three entries:
    // "label:", "- x" and "- y".
    const QString v = py_strip(value);
    if (v.isEmpty())
        return;
    if (v.contains(u'\n')) {
        lines.append(label + u':');
        lines.append(bulletize_multiline(v));
    } else {
        lines.append(label + QStringLiteral(": ") + v);
    }
}

void append_heading_bullets(QStringList& lines, const QString& heading, const QString& value)
{
    // The heading depends on the value, so a blank text does not leave a heading with nothing
    // under it.
    if (py_strip(value).isEmpty())
        return;
    lines.append(heading);
    lines.append(bulletize_multiline(value));
}

// The compact clean-up: an empty entry becomes one empty line only after a non-empty line, white-space entries
// go, everything else stays as it is; the whole text is trimmed.
QString compact(const QStringList& entries)
{
    // The entries "A", "", "", "B", " " give "A", one blank line and "B": the second empty entry
    // finds an empty one before it, and the last is only white space. Empty entries at the start
    // are dropped as well, because nothing has been taken yet. An entry with several lines is
    // judged as a whole, so its inner lines stay as they are.
    QStringList taken;
    for (const QString& entry : entries) {
        if (entry.isEmpty()) {
            if (!taken.isEmpty() && !taken.last().isEmpty())
                taken.append(QString());
        } else if (!is_blank_text(entry)) {
            taken.append(entry);
        }
    }
    return py_strip(taken.join(u'\n'));
}

// Pairs a label that is already translated with the athlete context key whose value follows it.
struct Labelled {
    QString label;
    const char* field;
};

// The athlete block shared by the four prompts (the nutrition prompt uses its first eight lines).
std::array<Labelled, 10> athlete_block(const I18n* i18n)
{
    // The order is the order in the prompts. The nutrition prompt takes the first eight entries by
    // index, so inserting or moving an entry also changes which fields that prompt shows.
    return { {
        { t(i18n, "ai.prompt.field.name", "Name"), "name" },
        { t(i18n, "ai.prompt.field.gender", "Geschlecht"), "gender" },
        { t(i18n, "ai.prompt.field.birthdate", "Geburtstdatum"), "birthday" },
        { t(i18n, "ai.prompt.field.age", "Alter"), "age_years" },
        { t(i18n, "ai.prompt.field.height", QStringLiteral("Größe")), "height_cm" },
        { t(i18n, "ai.prompt.field.weight", "Gewicht"), "weight_kg" },
        { t(i18n, "ai.prompt.field.profession", "Beruf"), "profession" },
        { t(i18n, "ai.prompt.field.activity_level", QStringLiteral("Aktivitätslevel")), "activity_level" },
        { t(i18n, "ai.prompt.field.ftp", "FTP"), "ftp_w" },
        { t(i18n, "ai.prompt.field.experience", "Erfahrung in der Sportart"), "level" },
    } };
}

// Filled by position in plan_labels. All members have the same type, so a changed order here would
// still compile and put labels on the wrong values.
struct PlanLabels {
    QString plan_name;
    QString plan_uid;
    QString event_name;
    QString event_date_a;
    QString plan_start_date;
    QString plan_end_date;
};

PlanLabels plan_labels(const I18n* i18n)
{
    return {
        t(i18n, "ai.prompt.field.plan_name", "Planname"),
        t(i18n, "ai.prompt.field.plan_uid", "Plan UID"),
        t(i18n, "ai.prompt.field.event_name", "Event Name"),
        t(i18n, "ai.prompt.field.event_date_a", "Event Datum (A-Rennen)"),
        t(i18n, "ai.prompt.field.plan_start_date", "Plan Start Datum"),
        t(i18n, "ai.prompt.field.plan_end_date", "Plan End Datum"),
    };
}

QString ctx_value(const PromptContext& ctx, const char* key) { return ctx.value(QLatin1String(key)); }

// Decides which of the two contexts an override belongs to; keys that are not found here go to the
// plan context.
bool is_athlete_key(const QString& key)
{
    for (const char* k : ATHLETE_CONTEXT_KEYS)
        if (key == QLatin1String(k))
            return true;
    return false;
}

QString dotted(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

// The week's dates: ISO start and end, and the range of two DD.MM.YYYY dates; all "" without both dates.
struct WeekDates {
    QString start;
    QString end;
    QString range;
};

WeekDates week_dates(const WeekRef& week)
{
    if (!week.start.isValid() || !week.end.isValid())
        return {};
    return { week.start.toString(Qt::ISODate), week.end.toString(Qt::ISODate),
        dotted(week.start) + QStringLiteral(" \u2013 ") + dotted(week.end) };
}

// The labels of the set flags of a nutrition map, in table order, joined by ", ".
QString flag_labels(const Json& nutrition, const std::initializer_list<std::pair<const char*, QString>>& flags)
{
    QStringList labels;
    for (const auto& [flag, label] : flags)
        if (is_truthy(find_member(nutrition, flag)))
            labels.append(label);
    return labels.join(QStringLiteral(", "));
}

// A stored choice word shown as its translation, the word itself as fallback ("" stays "").
QString choice_label(const I18n* i18n, const QString& prefix, const QString& word)
{
    // An empty word returns early, because otherwise the bare prefix would be looked up as a
    // translation key. A word "vegan" under the prefix "athlete.nutrition.diet_type." is looked up
    // with both joined, and shown as "vegan" if there is no translation.
    return word.isEmpty() ? QString() : t(i18n, prefix + word, word);
}

} // namespace

// ---- Value formats ----------------------------------------------------------------------------------------------

QString format_birthdate_de(const Json& value)
{
    // Only the positions of the two hyphens are checked, not whether the parts form a real day.
    // Anything after the tenth character, such as a time, is cut off. Other texts pass unchanged,
    // so a date already written with dots stays as it is.
    const QString text = s(value);
    if (text.size() < 10 || text[4] != u'-' || text[7] != u'-')
        return text;
    const QStringList parts = text.left(10).split(u'-');
    // Fires when the ten characters contain a further hyphen besides the two that were tested. The
    // text is then returned unchanged.
    if (parts.size() != 3)
        return text;
    return parts[2] + u'.' + parts[1] + u'.' + parts[0];
}

QString format_height_cm(const Json& value, const Json& unit)
{
    if (value.is_null())
        return {};
    // A missing or null unit gives "" here and is read as centimetres.
    const QString u = s(unit).toUpper();
    const bool centimetres = u.isEmpty() || u == QLatin1String("CM");
    const bool metres = u == QLatin1String("M") || u == QLatin1String("METER") || u == QLatin1String("METERS");
    const std::optional<double> n = number_value(value);
    // Text that is no number is passed through when the unit is centimetres or metres. With inches
    // or feet it would need converting, so the result is empty and another source can supply the
    // height.
    if (!n)
        return centimetres || metres ? s(value) : QString();
    double cm = 0;
    // A small positive value without a unit, or marked as centimetres, is read as metres: 1.82
    // becomes 182. From 3.5 upwards the number is kept. By unit, 71.5 inches give 181.61 and so
    // "182", and 6 feet give 182.88 and so "183". An unknown unit gives no height.
    if (centimetres)
        cm = *n > 0 && *n < 3.5 ? *n * 100 : *n;
    else if (metres)
        cm = *n * 100;
    else if (u == QLatin1String("IN") || u == QLatin1String("INCH") || u == QLatin1String("INCHES"))
        cm = *n * 2.54;
    else if (u == QLatin1String("FT") || u == QLatin1String("FEET"))
        cm = *n * 30.48;
    else
        return {};
    return whole_text(round_half_even(cm));
}

QString format_weight_kg(const Json& value)
{
    if (value.is_null())
        return {};
    // Text that is no number is kept as written, so an entry such as "about 70" is not lost.
    const std::optional<double> n = number_value(value);
    return n ? weight_text(*n) : s(value);
}

QString format_height_with_unit(const Json& value, const Json& unit)
{
    const QString cm = format_height_cm(value, unit);
    return cm.isEmpty() ? QString() : cm + QStringLiteral(" cm");
}

QString format_weight_with_unit(const Json& kilograms, bool pounds)
{
    // For 70.04 kg the text is "70", and 70 times the factor gives "154.3 lb"; converting 70.04
    // itself would give 154.4. If the kilogram text is no number, no conversion is possible and it
    // is returned with " kg" even when pounds are preferred.
    const QString kg = format_weight_kg(kilograms);
    if (kg.isEmpty())
        return {};
    if (pounds) {
        // From the kilogram text as shown, so the two units never disagree by a rounding.
        if (const std::optional<double> n = parse_py_float(kg); n && std::isfinite(*n))
            return weight_text(*n * 2.2046226218) + QStringLiteral(" lb");
    }
    return kg + QStringLiteral(" kg");
}

// Replaces the date source for the whole process; nullopt brings back the system date. It takes
// effect the next time an athlete context is loaded, and contexts already built keep their age.
void set_prompt_clock(std::optional<std::function<QDate()>> clock)
{
    std::lock_guard guard(g_clock_lock);
    g_today = std::move(clock);
}

// ---- The contexts -----------------------------------------------------------------------------------------------

PromptContext load_athlete_context() noexcept
{
    // All keys are inserted blank before any source runs, so the result holds the full set of keys
    // even when each source fails.
    PromptContext ctx;
    try {
        for (const char* key : ATHLETE_CONTEXT_KEYS)
            ctx.insert(QLatin1String(key), QString());
    } catch (...) {
        return ctx;
    }

    // Both are set by the first step and read by the later ones, so that step has to stay in
    // front. The profile is a copy because the document it comes from is released when the step
    // ends.
    QString athlete_id;
    Json project_profile = nullptr;
    // 1. The plan's athlete.
    guarded([&] {
        const JsonPtr doc = project_json().as_dict();
        const Json* athlete = doc ? find_object(*doc, "athlete") : nullptr;
        if (!athlete)
            return;
        const Json* intervals = find_object(*athlete, "intervals");
        if (intervals)
            athlete_id = s(find_member(*intervals, "athlete_id"));
        // The id beside the intervals data wins, and the one directly on the athlete is only a
        // fallback. The chosen id drives the own-link test, the roster search and the cache lookup
        // below.
        if (athlete_id.isEmpty())
            athlete_id = s(find_member(*athlete, "athlete_id"));
        if (intervals)
            if (const Json* profile = find_object(*intervals, "athlete_profile"))
                project_profile = *profile;
        fill(ctx, "profession", s(find_member(*athlete, "profession")));
        fill(ctx, "level", s(find_member(*athlete, "level")));
        fill(ctx, "sport_days", s(find_member(*athlete, "training_days")));
        fill(ctx, "activity_level", first_set_text(*athlete, { "profession_activity", "activity_level" }));
    });

    // One read of the settings serves the cached profile, the own link and the roster.
    Json cfg = nullptr;
    // If loading fails, cfg stays null and the later steps that depend on it find nothing to do.
    guarded([&] { cfg = load_app_config(); });

    // Who speaks for the plan's athlete besides the profiles: the own link while linked, when the plan follows the
    // own athlete (no id, or the own id); else the coach's roster entry of the id.
    bool own_applies = false;
    // Found through cfg and used until the last profile step, so cfg must not be reassigned or
    // changed after the search.
    const Json* entry = nullptr;
    guarded([&] {
        if (cfg.is_null())
            return;
        const Json* intervals = find_object(cfg, "intervals");
        // The roster is searched only when the own link does not apply and there is an id. At most
        // one of own_applies and entry is therefore set, and steps 4 and 5 cannot both contribute
        // to one context.
        own_applies = intervals && member_bool(*intervals, "linked", false)
            && (athlete_id.isEmpty() || athlete_id == stored_own_athlete_id(cfg));
        if (!own_applies && !athlete_id.isEmpty())
            entry = find_roster_entry(cfg, athlete_id);
    });

    // The coach's own record of a managed athlete: its name and birthday beat any profile of that athlete, the
    // cached one included (which is the entry's own profile).
    guarded([&] {
        // Has to run before the cached profile, since fill keeps the first value. A null birthday
        // formats to "" and leaves the field to the profiles.
        if (!entry)
            return;
        fill(ctx, "name", s(find_member(*entry, "name")));
        if (const Json* birthday = find_member(*entry, "birthday"))
            fill(ctx, "birthday", format_birthdate_de(*birthday));
    });

    // 2. The cached profile of the plan's athlete.
    bool cached = false;
    guarded([&] {
        if (athlete_id.isEmpty() || cfg.is_null())
            return;
        const Json profile = get_cached_intervals_athlete_profile(cfg, athlete_id);
        if (!has_content(profile))
            return;
        // Set before the profile is applied, so a failure halfway still counts as a cached profile
        // and step 3 does not mix in the plan's copy. This is also the only source that supplies
        // an FTP.
        cached = true;
        apply_profile(ctx, profile, { .ftp = true });
    });

    // 3. The profile the athlete page keeps in the plan.
    guarded([&] {
        if (!cached && has_content(project_profile))
            apply_profile(ctx, project_profile, {});
    });

    // 4. The own link: its name, then its profile.
    guarded([&] {
        if (!own_applies)
            return;
        // Used without a null test because own_applies is true only if this same object was found
        // in cfg, which has not changed since.
        const Json* intervals = find_object(cfg, "intervals");
        fill(ctx, "name", s(find_member(*intervals, "athlete_name")));
        if (const Json* profile = find_object(*intervals, "athlete_profile"); profile && !profile->empty())
            apply_profile(ctx, *profile, {});
    });

    // 5. The roster entry's profile (its name is not used).
    guarded([&] {
        if (!entry)
            return;
        // The entry's own name was offered before any profile, so the name inside its profile is
        // left out here.
        if (const Json* profile = find_object(*entry, "athlete_profile"))
            apply_profile(ctx, *profile, { .name = false });
    });

    // Comes last because the age needs the birthday that won among all sources, and the activity
    // level may borrow `level` only after each source has had its chance to fill it.
    guarded([&] {
        fill(ctx, "age_years", age_years(ctx_value(ctx, "birthday"), today()));
        if (is_empty(ctx, "activity_level"))
            ctx[QStringLiteral("activity_level")] = ctx_value(ctx, "level");
    });
    return ctx;
}

PromptContext load_plan_context() noexcept
{
    PromptContext ctx;
    try {
        for (const char* key : PLAN_CONTEXT_KEYS)
            ctx.insert(QLatin1String(key), QString());
    } catch (...) {
        return ctx;
    }
    JsonPtr doc;
    guarded([&] { doc = project_json().as_dict(); });
    // Without a document the blank keys are returned, so the builders still find each of them.
    if (!doc)
        return ctx;
    // Stands in for a missing object, so the lookups below find nothing and give "" without a null
    // test at each one. The references bound to it require that it outlives both steps.
    const Json empty = Json::object();

    guarded([&] {
        const Json* plan_obj = find_object(*doc, "plan");
        const Json& plan = plan_obj ? *plan_obj : empty;
        const Json* athlete_obj = find_object(*doc, "athlete");
        const Json& athlete = athlete_obj ? *athlete_obj : empty;
        // Overwrites, unlike fill: here each value has one place where it is written, and
        // precedence is settled in the list of candidates passed in.
        auto set = [&ctx](const char* key, const QString& value) { ctx[QLatin1String(key)] = value; };

        set("plan_uid", s(find_member(plan, "uid")));
        set("training_days",
            first_set_text({ find_member(plan, "training_days"), find_member(athlete, "training_days") }));

        const RaceKeys race_keys[] = { { "event_a", "event_A", "event_a_" }, { "event_b", "event_B", "event_b_" },
            { "event_c", "event_C", "event_c_" } };
        // For each race the lower-case slot is used if present, else the older one. A missing race
        // writes blank values. Only the B and C slots get an active key, holding "1" or "",
        // because the structure prompt prints the A race regardless.
        for (const RaceKeys& slot : race_keys) {
            const Json* race = slot_object(plan, slot.key, slot.legacy);
            const Json& r = race ? *race : empty;
            const QString prefix = QLatin1String(slot.prefix);
            ctx[prefix + QStringLiteral("name")] = s(find_member(r, "name"));
            ctx[prefix + QStringLiteral("date")] = s(find_member(r, "date"));
            ctx[prefix + QStringLiteral("goal")] = first_set_text(r, { "goal", "notes" });
            if (std::string_view(slot.key) != "event_a")
                ctx[prefix + QStringLiteral("active")]
                    = is_truthy(find_member(r, "active")) ? QStringLiteral("1") : QString();
        }

        // The main race: the A slot in either spelling, else the older single `event` of the plan or the document.
        const Json* main = nullptr;
        // The first candidate that is an object wins, even if it has no members. An empty event_a
        // therefore keeps the older `event` from being used.
        for (const Json* candidate : std::initializer_list<const Json*> { find_member(plan, "event_a"),
                 find_member(plan, "event_A"), find_member(plan, "event"), find_member(*doc, "event") })
            if (!main && candidate && candidate->is_object())
                main = candidate;
        // The race's name is also the first choice for plan_name; the plan's own name is used only
        // when the race has none.
        const Json& race = main ? *main : empty;
        set("plan_name", first_set_text({ find_member(race, "name"), find_member(plan, "name") }));
        set("event_name", s(find_member(race, "name")));
        set("event_date", s(find_member(race, "date")));

        // For the start date the search goes through plan.start_date, then plan_start_date in the
        // plan, in the main race and in the document. The shorter name wins if the plan has both.
        // The end date follows the same order.
        for (const auto& [key, older] :
            { std::pair("plan_start_date", "start_date"), std::pair("plan_end_date", "end_date") })
            set(key,
                first_set_text({ find_member(plan, older), find_member(plan, key), find_member(race, key),
                    find_member(*doc, key) }));
        set("plan_notes", first_set_text({ find_member(plan, "notes"), find_member(*doc, "notes") }));
    });
    // Runs apart from the step above, so the race list is still built when that one stops early.
    guarded([&] {
        const Json* plan = find_object(*doc, "plan");
        ctx[QStringLiteral("events_text")] = plan ? events_text(*plan) : QString();
    });
    return ctx;
}

// ---- The builders -----------------------------------------------------------------------------------------------

QString build_structure_copy_for_ai_prompt(const PromptContext& overrides, const I18n* i18n)
{
    PromptContext athlete = load_athlete_context();
    PromptContext plan = load_plan_context();
    // Overrides replace loaded values, and a blank one clears the field. They are applied after
    // loading, so overriding the birthday does not recalculate age_years; that needs its own
    // override. plan_info and plan_goal get no text from load_plan_context and so depend on being
    // passed in here.
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        (is_athlete_key(it.key()) ? athlete : plan)[it.key()] = py_strip(it.value());

    const PlanLabels labels = plan_labels(i18n);
    QStringList e;
    e << t(i18n, "ai.prompt.structure.header",
        "Erstelle eine Trainingsplan-Struktur basierend auf den folgenden Informationen:");
    for (const Labelled& line : athlete_block(i18n))
        e << athlete_line(line.label, ctx_value(athlete, line.field));
    e << QString();
    e << athlete_line(labels.plan_name, ctx_value(plan, "plan_name"));
    e << athlete_line(labels.plan_uid, ctx_value(plan, "plan_uid"));
    e << athlete_line(labels.plan_start_date, ctx_value(plan, "plan_start_date"));
    e << athlete_line(labels.plan_end_date, ctx_value(plan, "plan_end_date"));
    append_label_value(e, t(i18n, "ai.prompt.field.training_days_sports", "Trainingstage der Sportarten"),
        ctx_value(plan, "training_days"));
    append_label_value(
        e, t(i18n, "ai.prompt.field.training_plan_info", "Trainingsplan Infos"), ctx_value(plan, "plan_info"));
    append_label_value(
        e, t(i18n, "ai.prompt.field.training_plan_goal", "Trainingsplan Ziel"), ctx_value(plan, "plan_goal"));
    // The heading and the three A lines are printed even when the values are blank. The B and C
    // blocks below depend on their active flag.
    e << t(i18n, "ai.prompt.events.title", "Events:");
    e << t(i18n, "ai.prompt.events.a.name_fmt", "- A-Rennen Name: {value}",
        { { "value", ctx_value(plan, "event_a_name") } });
    e << t(i18n, "ai.prompt.events.a.date_fmt", "- A-Rennen Datum: {value}",
        { { "value", ctx_value(plan, "event_a_date") } });
    e << t(i18n, "ai.prompt.events.a.goal_fmt", "- A-Rennen Ziel: {value}",
        { { "value", ctx_value(plan, "event_a_goal") } });
    // Tests for any text, not for "1": an override with any non-blank value switches the block on,
    // and a blank one switches it off.
    if (!ctx_value(plan, "event_b_active").isEmpty()) {
        e << t(i18n, "ai.prompt.events.b.name_fmt", "- B-Rennen Name: {value}",
            { { "value", ctx_value(plan, "event_b_name") } });
        e << t(i18n, "ai.prompt.events.b.date_fmt", "- B-Rennen Datum: {value}",
            { { "value", ctx_value(plan, "event_b_date") } });
        e << t(i18n, "ai.prompt.events.b.goal_fmt", "- B-Rennen Ziel: {value}",
            { { "value", ctx_value(plan, "event_b_goal") } });
    }
    if (!ctx_value(plan, "event_c_active").isEmpty()) {
        e << t(i18n, "ai.prompt.events.c.name_fmt", "- C-Rennen Name: {value}",
            { { "value", ctx_value(plan, "event_c_name") } });
        e << t(i18n, "ai.prompt.events.c.date_fmt", "- C-Rennen Datum: {value}",
            { { "value", ctx_value(plan, "event_c_date") } });
        e << t(i18n, "ai.prompt.events.c.goal_fmt", "- C-Rennen Ziel: {value}",
            { { "value", ctx_value(plan, "event_c_goal") } });
    }
    append_heading_bullets(
        e, t(i18n, "ai.prompt.plan_period.title", "Informationen im Planzeitraum:"), ctx_value(plan, "plan_notes"));
    e << QString();
    return compact(e);
}

QString build_phase_copy_for_ai_prompt(
    const PlanModel& /*model*/, const Json& phase_value, const I18n* i18n, bool include_instruction_line)
{
    const PromptContext athlete = load_athlete_context();
    const PromptContext plan = load_plan_context();
    const Json empty = Json::object();
    // A phase value that is no object is treated as an empty one. The bullets then disappear, but
    // the athlete and plan lines and the heading of the selected phase are still printed.
    const Json& phase = phase_value.is_object() ? phase_value : empty;
    const QString id = s(find_member(phase, "id"));
    // Falls back from the display names to the type and finally the id, so a phase with only an id
    // still gets a name bullet.
    const QString label = first_set_text(phase, { "name", "title", "display_name", "type", "id" });
    const QString type = s(find_member(phase, "type"));
    const QString start = s(find_member(phase, "start_date"));
    const QString end = s(find_member(phase, "end_date"));
    const QString description = first_set_text(phase, { "description", "notes" });

    const PlanLabels labels = plan_labels(i18n);
    QStringList e;
    // Without the instruction line an empty entry takes its place, which compact drops because
    // nothing stands before it. The text then starts with the athlete block.
    e << (include_instruction_line ? py_rstrip(t(i18n, "ai.prompt.phase.header_fmt",
              QStringLiteral("Erstelle die Trainings für die Trainingsphase {type}:"), { { "type", type } }))
                                   : QString());
    for (const Labelled& line : athlete_block(i18n))
        e << athlete_line(line.label, ctx_value(athlete, line.field));
    e << QString();
    e << athlete_line(labels.plan_name, ctx_value(plan, "plan_name"));
    e << athlete_line(labels.plan_uid, ctx_value(plan, "plan_uid"));
    e << athlete_line(labels.event_name, ctx_value(plan, "event_name"));
    e << athlete_line(labels.event_date_a, ctx_value(plan, "event_date"));
    e << athlete_line(labels.plan_start_date, ctx_value(plan, "plan_start_date"));
    e << athlete_line(labels.plan_end_date, ctx_value(plan, "plan_end_date"));
    // Takes the training days from the athlete context, whereas the structure prompt uses
    // training_days of the plan context. The two can differ when the plan has its own value.
    append_label_value(e, t(i18n, "ai.prompt.field.training_days", "Trainingstage"), ctx_value(athlete, "sport_days"));
    if (const QString races = ctx_value(plan, "events_text"); !races.isEmpty()) {
        e << t(i18n, "ai.prompt.events.title", "Events:");
        // Added as one entry with inner line breaks, so compact keeps or drops the list as a
        // whole.
        e << races;
    }
    append_heading_bullets(
        e, t(i18n, "ai.prompt.plan_period.title", "Informationen im Planzeitraum:"), ctx_value(plan, "plan_notes"));
    e << QString();
    e << t(i18n, "ai.prompt.phase.selected.title", QStringLiteral("Ausgewählte Phase:"));
    // The names are the field names of the phase data and are not translated. An empty value gives
    // an empty entry, which follows the same blank-line rule as the other lines.
    auto bullet = [](const char* name, const QString& value) {
        return value.isEmpty() ? QString() : QStringLiteral("- ") + QLatin1String(name) + QStringLiteral(": ") + value;
    };
    e << bullet("id", id) << bullet("name", label) << bullet("type", type) << bullet("start_date", start)
      << bullet("end_date", end) << bullet("description", description);
    e << QString();
    return compact(e);
}

QString build_week_copy_for_ai_prompt(const PlanModel& model, const WeekRef& week, const I18n* i18n)
{
    const PromptContext athlete = load_athlete_context();
    const PromptContext plan = load_plan_context();
    WeekDates dates;
    QString week_label;
    QString phase_label;
    const QString phase_id = week.phase_id;
    guarded([&] {
        dates = week_dates(week);
        week_label = py_strip(week.label);
    });
    guarded([&] {
        // The first phase with the week's id is used. If none matches, or reading the phases
        // fails, phase_label stays empty and its line is left out further down.
        for (const Json& phase : model.phases()) {
            if (phase.is_object() && member_qtext(phase, "id") == week.phase_id) {
                phase_label = first_set_text(phase, { "name", "title", "display_name", "type", "id" });
                break;
            }
        }
    });

    const PlanLabels labels = plan_labels(i18n);
    QStringList e;
    e << t(i18n, "ai.prompt.week.training.header_fmt",
        "Erstelle mir den ganzen Trainingsplan von {start} bis {end} basierend auf den Informationen:",
        { { "start", dates.start }, { "end", dates.end } });
    // Uses always_line, so all ten fields appear here even when blank, unlike in the structure and
    // phase prompts.
    for (const Labelled& line : athlete_block(i18n))
        e << always_line(line.label, ctx_value(athlete, line.field));
    e << QString();
    e << always_line(labels.plan_name, ctx_value(plan, "plan_name"));
    e << always_line(labels.event_name, ctx_value(plan, "event_name"));
    e << always_line(labels.event_date_a, ctx_value(plan, "event_date"));
    e << always_line(labels.plan_start_date, ctx_value(plan, "plan_start_date"));
    e << always_line(labels.plan_end_date, ctx_value(plan, "plan_end_date"));
    e << always_line(t(i18n, "ai.prompt.field.training_days", "Trainingstage"), ctx_value(athlete, "sport_days"));
    e << QString();
    // Stripping removes the space after the colon when the week has no label.
    e << py_strip(always_line(t(i18n, "ai.prompt.field.week", "Woche"), week_label));
    // The text arrives already formatted, and the value only decides whether it is shown. A week
    // lacking either date loses its start, end and range lines together, since week_dates then
    // returns all three empty.
    auto dated_line = [&](const QString& text, const QString& value) { return value.isEmpty() ? QString() : text; };
    e << dated_line(
        t(i18n, "ai.prompt.field.week_start_date_fmt", "Woche Start Datum: {value}", { { "value", dates.start } }),
        dates.start);
    e << dated_line(
        t(i18n, "ai.prompt.field.week_end_date_fmt", "Woche End Datum: {value}", { { "value", dates.end } }),
        dates.end);
    e << dated_line(
        t(i18n, "ai.prompt.field.week_range_fmt", "Woche Range: {value}", { { "value", dates.range } }), dates.range);
    e << dated_line(t(i18n, "ai.prompt.field.phase_fmt", "Phase: {value}", { { "value", phase_label } }), phase_label);
    e << dated_line(t(i18n, "ai.prompt.field.phase_id_fmt", "Phase ID: {value}", { { "value", phase_id } }), phase_id);
    e << QString();
    return compact(e);
}

QString build_week_nutrition_copy_for_ai_prompt(const PlanModel& model, const WeekRef& week, const I18n* i18n)
{
    const PromptContext athlete = load_athlete_context();

    QString calendar_week;
    guarded([&] {
        const WeekDates dates = week_dates(week);
        // With both dates the range follows the label in brackets. Without a label the strip
        // removes the leading space, leaving only the bracketed range.
        calendar_week = dates.range.isEmpty() ? py_strip(week.label)
                                              : py_strip(week.label + QStringLiteral(" (") + dates.range + u')');
    });

    // A copy: the live object may move when the document changes.
    Json nutrition = Json::object();
    guarded([&] {
        if (const Json* stored = find_object(athlete_json().as_dict(), "nutrition"))
            nutrition = *stored;
    });
    QString diet_type, style, primary_goal, prep_style, secondary_goal, dislikes, preferences, remarks_of_athlete;
    // Stays 0 when the count is missing or cannot be read, and the prompt then shows "0x".
    long long meat = 0;
    long long fish = 0;
    // The fields are read in this order within one step, so a failure leaves the later ones blank.
    // The two counts have steps of their own below and are not affected by it.
    guarded([&] {
        diet_type = choice_label(
            i18n, QStringLiteral("athlete.nutrition.diet_type."), s(find_member(nutrition, "diet_type")));
        style = choice_label(i18n, QStringLiteral("athlete.nutrition.style."), s(find_member(nutrition, "style")));
        primary_goal = choice_label(
            i18n, QStringLiteral("athlete.nutrition.primary_goal."), s(find_member(nutrition, "primary_goal")));
        prep_style = flag_labels(nutrition,
            {
                { "character_hearty", t(i18n, "athlete.nutrition.character.hearty", "deftig") },
                { "character_light", t(i18n, "athlete.nutrition.character.light", "leicht") },
                { "character_rustic", t(i18n, "athlete.nutrition.character.rustic", "rustikal") },
                { "character_modern", t(i18n, "athlete.nutrition.character.modern", "modern") },
                { "character_quick", t(i18n, "athlete.nutrition.character.quick", "schnell") },
                { "character_elaborate",
                    t(i18n, "athlete.nutrition.character.elaborate", QStringLiteral("aufwändig")) },
                { "character_mealprep", t(i18n, "athlete.nutrition.character.mealprep", "meal-prep-tauglich") },
            });
        secondary_goal = flag_labels(nutrition,
            {
                { "secondary_performance", t(i18n, "athlete.nutrition.secondary_goal.performance", "Leistungsaufbau") },
                { "secondary_muscle", t(i18n, "athlete.nutrition.secondary_goal.muscle", "Muskelaufbau") },
                { "secondary_health", t(i18n, "athlete.nutrition.secondary_goal.health", "Gesund bleiben") },
            });
        dislikes = s(find_member(nutrition, "dislikes"));
        preferences = s(find_member(nutrition, "preferences"));
        remarks_of_athlete = s(find_member(nutrition, "remarks"));
    });
    guarded([&] { meat = whole_count(find_member(nutrition, "meat_per_week")); });
    guarded([&] { fish = whole_count(find_member(nutrition, "fish_per_week")); });

    QString training;
    guarded([&] {
        // If building the text with translations fails, it is tried once more without them. Should
        // that fail too, the surrounding guard leaves the training line empty.
        try {
            training = model.training_text_for_week(week, i18n);
        } catch (...) {
            training = model.training_text_for_week(week);
        }
        training = py_strip(training);
    });

    // The note stored for the week comes first and the athlete's general remarks follow. Either
    // can be missing, and only texts that exist are added, so the join creates no stray breaks.
    QStringList remarks;
    guarded([&] {
        if (const Json* week_nutrition = model.nutrition_for_week(week))
            if (const Json* infos = find_object(*week_nutrition, "manual_infos"))
                if (const QString text = s(find_member(*infos, "text")); !text.isEmpty())
                    remarks.append(text);
    });
    if (!remarks_of_athlete.isEmpty())
        remarks.append(remarks_of_athlete);

    QStringList lines;
    lines << t(i18n, "ai.prompt.week.nutrition.header",
        QStringLiteral(
            "Erstelle mir einen Ernährungsplan für die ganze Woche basierend auf den folgenden Informationen:"));
    const std::array<Labelled, 10> block = athlete_block(i18n);
    // Eight entries end with the activity level and leave out the FTP and the sport experience.
    for (std::size_t i = 0; i < 8; ++i)
        lines << always_line(block[i].label, ctx_value(athlete, block[i].field));
    lines << always_line(t(i18n, "ai.prompt.field.calendar_week", "Kalenderwoche"), calendar_week);
    lines << always_line(t(i18n, "ai.prompt.field.diet_type", QStringLiteral("Ernährungstyp")), diet_type);
    lines << always_line(t(i18n, "ai.prompt.field.style", "Stilrichtung"), style);
    lines << always_line(t(i18n, "ai.prompt.field.prep_style", "Zubereitungsstil"), prep_style);
    lines << always_line(t(i18n, "ai.prompt.field.dislikes", "Abneigungen"), dislikes);
    lines << always_line(t(i18n, "ai.prompt.field.meat_per_week", "Fleisch pro Woche"), QString::number(meat) + u'x');
    lines << always_line(t(i18n, "ai.prompt.field.fish_per_week", "Fisch pro Woche"), QString::number(fish) + u'x');
    lines << always_line(
        t(i18n, "ai.prompt.field.primary_nutrition_goal", QStringLiteral("Primäres Ernährungsziel")), primary_goal);
    lines << always_line(
        t(i18n, "ai.prompt.field.secondary_nutrition_goal", QStringLiteral("Sekundäres Ernährungsziel")),
        secondary_goal);
    lines << always_line(t(i18n, "ai.prompt.field.preferences", "Vorlieben"), preferences);
    lines << always_line(t(i18n, "ai.prompt.field.training", "Training"), training);
    lines << QString();
    lines << remarks.join(u'\n');
    // Joined directly, without compact, so lines with empty values and the separating blank line
    // stay. Trimming the end removes that blank line again when there are no remarks.
    return py_rstrip(lines.join(u'\n'));
}

} // namespace bm
