/*
 * Builds the clipboard texts for a plan, a phase, a week's trainings and a week's nutrition in two
 * stages. A payload builder first copies what can be shown out of the model into a small JSON
 * record, turning dates into ISO text and cutting long texts. The matching text builder then lays
 * out that record instead of reading the model again, collects its lines in a QStringList and
 * hands them to join_summary, which trims them and applies the overall limit. Dates stay ISO
 * inside the record, so they can be sorted and compared, and take the system's format during
 * layout.
 */
#include "core/assistant/summary_clipboard.h"

#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/plan/plan_records.h"
#include "core/plan/sport_mapping.h"
#include "core/base/utils.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace bm {

namespace {

// Caps of the payloads (what a summary can show at most) and of the texts laid out from them.
constexpr qsizetype TRAINING_DESCRIPTION_CAP = 700;
// Counts the steps kept, not the steps looked at: compact_training skips blank and non-text
// entries without using up a place.
constexpr int TRAINING_STEPS_MAX = 14;
// Applied during layout; the payload keeps the step texts at full length.
constexpr qsizetype STEP_CAP = 250;
constexpr qsizetype NOTES_CAP = 900;
constexpr qsizetype MEAL_NAME_PAYLOAD_CAP = 120;
constexpr qsizetype MEAL_NAME_TEXT_CAP = 140;
constexpr qsizetype EVENT_NAME_CAP = 140;
// Tighter than NOTES_CAP, which the payload applies to the same description: the plan text lists
// many phases, the phase text shows one.
constexpr qsizetype PLAN_PHASE_DESCRIPTION_CAP = 350;
// This cap and the next one cut further what TRAINING_DESCRIPTION_CAP has left, so raising them
// above 700 has no effect by itself.
constexpr qsizetype PHASE_TRAINING_DESCRIPTION_CAP = 400;
constexpr qsizetype WEEK_TRAINING_DESCRIPTION_CAP = 500;

// Stands in for a missing name, label or date range. athlete_name also compares against it, so a
// cached name that is just this dash counts as no name.
const QString DASH = QStringLiteral("\u2014");

// The first of two members that is not blank, or nullptr.
const Json* first_present(const Json& obj, const char* key, const char* fallback_key)
{
    // The fallback member is handed back unchecked, so the result can be null or a blank value.
    // Callers test it with is_blank or pass it to a function that does.
    const Json* value = find_member(obj, key);
    return is_blank(value) ? find_member(obj, fallback_key) : value;
}

// The date of a moment written with a zone, in the computer's local time zone; none for other texts.
std::optional<QDate> zoned_local_date(const QString& text)
{
    // ISODateWithMs also reads texts without milliseconds.
    const QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A text without "Z" or an offset parses as local time. It is refused here so that its written
    // date is used as it stands, with no shift between zones.
    if (!moment.isValid() || moment.timeSpec() == Qt::LocalTime)
        return std::nullopt;
    return moment.toLocalTime().date();
}

// Meal energy: the whole part of a number or numeric text, cut towards zero; none for anything else.
std::optional<long long> whole_number(const Json* value)
{
    // Null counts as blank too, which is what allows the dereferences below.
    if (is_blank(value))
        return std::nullopt;
    // Unsigned values are integers as well, but one above LLONG_MAX would turn negative in a plain
    // conversion. They are held at LLONG_MAX instead.
    if (value->is_number_integer())
        return value->is_number_unsigned() ? static_cast<long long>(std::min<unsigned long long>(
                   value->get<unsigned long long>(), static_cast<unsigned long long>(LLONG_MAX)))
                                           : value->get<long long>();
    // Stays empty for booleans, arrays and objects, which then give no number.
    std::optional<double> number;
    if (value->is_number_float())
        number = value->get<double>();
    else if (value->is_string())
        number = parse_py_float(qtext_of(*value));
    // The largest long long is about 9.223e18, and casting a double beyond it is undefined. The
    // bound of 9.2e18 stays just below, and NaN and infinities are refused before it.
    if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.2e18)
        return std::nullopt;
    // Cuts towards zero: 649.9 gives 649, and -0.5 gives 0, which callers drop because they ask
    // for more than 0.
    return static_cast<long long>(std::trunc(*number));
}

// Reduces a stored training to the fields the texts use. "date" and "name" are set in any case;
// sport, duration, description and steps appear just when they hold something, so the layout can
// test for presence.
Json compact_training(const Json& training)
{
    Json out = Json::object();
    out["date"] = ss(summary_date_text(find_member(training, "date")));
    const Json* name = find_member(training, "name");
    out["name"] = is_blank(name) ? std::string("Training") : ss(member_trimmed(training, "name"));
    const Json* sport = find_member(training, "sport");
    if (!is_blank(sport)) {
        // The key must be in normalised form here, because summary_sport_mark later compares it
        // exactly.
        const QString key = normalize_sport(sport);
        if (!key.isEmpty())
            out["sport"] = ss(key);
    }
    // The value is copied with its JSON type, since duration_token treats a number as minutes and
    // a text as ready to show.
    if (const Json* duration = first_present(training, "duration", "duration_min"); !is_blank(duration))
        out["duration"] = *duration;
    if (const Json* description = find_member(training, "description"); !is_blank(description))
        out["description"] = ss(clamp_text(description, TRAINING_DESCRIPTION_CAP));
    if (const Json* steps = find_array(training, "steps")) {
        Json kept = Json::array();
        for (const Json& step : *steps) {
            // Tested before adding, so the list stops at 14 kept steps however many are stored.
            if (int(kept.size()) >= TRAINING_STEPS_MAX)
                break;
            if (step.is_string() && !is_blank(step))
                kept.push_back(step);
        }
        if (!kept.empty())
            out["steps"] = std::move(kept);
    }
    return out;
}

// Dates that are not valid become empty texts, which date_range later leaves out.
Json week_record(const WeekRef& week)
{
    Json out = Json::object();
    out["label"] = is_blank_text(week.label) ? ss(DASH) : ss(py_strip(week.label));
    out["start_date"] = ss(week.start.toString(Qt::ISODate));
    out["end_date"] = ss(week.end.toString(Qt::ISODate));
    return out;
}

// Walks the week day by day, both ends included, so the trainings come out in calendar order;
// within a day they keep the model's order. A start after the end gives an empty array.
Json week_trainings(const PlanModel& model, const WeekRef& week)
{
    Json out = Json::array();
    // An invalid start would compare below a valid end, and addDays leaves it invalid, so without
    // this check the loop would not end.
    if (!week.start.isValid() || !week.end.isValid())
        return out;
    for (QDate day = week.start; day <= week.end; day = day.addDays(1))
        for (const Json* training : model.trainings_on(day))
            if (training && training->is_object())
                out.push_back(compact_training(*training));
    return out;
}

// Expects a meal object with a non-blank name; nutrition_record filters out the others beforehand.
Json meal_record(const Json& meal)
{
    Json out = Json::object();
    out["name"] = ss(clamp_text(find_member(meal, "name"), MEAL_NAME_PAYLOAD_CAP));
    if (!member_is_blank(meal, "type"))
        out["type"] = ss(member_trimmed(meal, "type"));
    // Zero, negative and unreadable energy values are left out, so a stored "0" does not show up
    // as "(0 kcal)".
    if (const auto kcal = whole_number(find_member(meal, "kcal")); kcal && *kcal > 0)
        out["kcal"] = *kcal;
    return out;
}

// Collects the notes, the manual text and the days of one nutrition week. An absent key means
// nothing to show for that part, and an empty object is a valid result.
Json nutrition_record(const Json& week)
{
    Json out = Json::object();
    if (const Json* description = first_present(week, "description", "notes"); !is_blank(description))
        out["description"] = ss(clamp_text(description, NOTES_CAP));
    if (const Json* infos = find_object(week, "manual_infos"); infos && !member_is_blank(*infos, "text"))
        out["manual"] = ss(clamp_text(find_member(*infos, "text"), NOTES_CAP));
    Json days = Json::array();
    if (const Json* stored = find_array(week, "days")) {
        for (const Json& day : *stored) {
            if (!day.is_object())
                continue;
            Json meals = Json::array();
            for (const Json* meal : day_meals(day))
                if (meal && meal->is_object() && !member_is_blank(*meal, "name"))
                    meals.push_back(meal_record(*meal));
            // The date goes through the same rule as the training dates. That lets the nutrition
            // text place meals and trainings of one day under one heading by comparing their
            // dates.
            const QString date = summary_date_text(first_present(day, "date", "day"));
            // A day with a date but no meals is kept, and the text then lists it as having no
            // entries.
            if (date.isEmpty() && meals.empty())
                continue;
            days.push_back(Json { { "date", ss(date) }, { "meals", std::move(meals) } });
        }
    }
    if (!days.empty())
        out["days"] = std::move(days);
    return out;
}

// Prefers the name cached in the model, then tries the places in the raw document in the order
// listed; the first non-blank one wins. With neither, the result is the dash and not an empty
// text.
QString athlete_name(const PlanModel& model)
{
    const QString cached = py_strip(model.athlete);
    if (!cached.isEmpty() && cached != DASH)
        return cached;
    if (!model.raw)
        return DASH;
    const Json& doc = *model.raw;
    const Json* candidates[] = {
        find_path(doc, { "intervals", "athlete_profile", "name" }),
        find_path(doc, { "plan", "for" }),
        find_path(doc, { "athlete", "name" }),
        find_path(doc, { "athlete", "full_name" }),
    };
    for (const Json* candidate : candidates)
        if (!is_blank(candidate))
            return py_strip(qtext_of(*candidate));
    return DASH;
}

// Collects the A, B and C events. An A event needs no flag, while B and C count just when switched
// on. The lower-case keys are read first, and the output keeps that order.
Json plan_events(const Json& doc)
{
    Json out = Json::array();
    const Json* plan = find_object(doc, "plan");
    if (!plan)
        return out;
    for (const char* key : { "event_a", "event_b", "event_c", "event_A", "event_B", "event_C" }) {
        const Json* slot = find_object(*plan, key);
        if (!slot)
            continue;
        // Index 6 is the character right after "event_", so "event_b" yields "b" and then the slot
        // "B". A new key in the list has to keep this shape.
        const QString letter = QString(QChar::fromLatin1(key[6])).toUpper();
        const Json* active = find_member(*slot, "active");
        // Requires a real JSON true: a missing flag, the number 1 or the text "true" leaves a B or
        // C event out.
        if (letter != u"A" && !(active && active->is_boolean() && active->get<bool>()))
            continue;
        const Json* name = first_present(*slot, "name", "title");
        const QString name_text = is_blank(name) ? QString() : clamp_text(name, EVENT_NAME_CAP);
        const QString date = summary_date_text(first_present(*slot, "date", "event_date"));
        // Either a name or a date is enough to list the event; the text builder copes with one of
        // them missing.
        if (name_text.isEmpty() && date.isEmpty())
            continue;
        out.push_back(Json { { "slot", ss(letter) }, { "name", ss(name_text) }, { "date", ss(date) } });
    }
    return out;
}

// ---- Pieces of text ------------------------------------------------------------------------------------

QString payload_text(const Json& obj, const char* key) { return qs(member_text(obj, key)); }

// Trims first so that the asterisks touch the text, as messengers require for bold. Blank input
// gives an empty text instead of two bare asterisks.
QString bold(const QString& text)
{
    const QString trimmed = py_strip(text);
    return trimmed.isEmpty() ? QString() : QStringLiteral("*") + trimmed + QStringLiteral("*");
}

// A text that does not read as a date comes back unchanged, so what the user stored stays visible.
QString date_token(const QString& text)
{
    if (const auto d = parse_plan_date(text))
        return format_date_local(*d);
    return text;
}

// Joins both ends with an en dash. With one end missing the other stands alone, and with both
// missing the dash is returned, so the result can be put into a title without further checks.
QString date_range(const QString& a, const QString& b)
{
    const QString first = date_token(a);
    const QString second = date_token(b);
    const bool has_first = !is_blank_text(first);
    const bool has_second = !is_blank_text(second);
    if (has_first && has_second)
        return first + QStringLiteral("\u2013") + second;
    if (has_first)
        return first;
    if (has_second)
        return second;
    return DASH;
}

// Takes Qt's day numbers, where 1 is Monday and 7 is Sunday; Sunday is the default branch. The
// fallbacks are English, unlike the German ones of the summary headings.
QString weekday_long(const I18n* i18n, int day_of_week)
{
    switch (day_of_week) {
    case 1:
        return t(i18n, QStringLiteral("week.weekday_long.monday"), QStringLiteral("Monday"));
    case 2:
        return t(i18n, QStringLiteral("week.weekday_long.tuesday"), QStringLiteral("Tuesday"));
    case 3:
        return t(i18n, QStringLiteral("week.weekday_long.wednesday"), QStringLiteral("Wednesday"));
    case 4:
        return t(i18n, QStringLiteral("week.weekday_long.thursday"), QStringLiteral("Thursday"));
    case 5:
        return t(i18n, QStringLiteral("week.weekday_long.friday"), QStringLiteral("Friday"));
    case 6:
        return t(i18n, QStringLiteral("week.weekday_long.saturday"), QStringLiteral("Saturday"));
    default:
        return t(i18n, QStringLiteral("week.weekday_long.sunday"), QStringLiteral("Sunday"));
    }
}

// The system's short date with a four-digit year: every run of year letters becomes "yyyy", or " yyyy" is
// appended to a pattern without any; day.month.year when the locale gives no pattern.
QString date_with_full_year(const QDate& d, const ScopedSystemDateLocale::Format& format)
{
    const QString fallback = d.toString(QStringLiteral("dd.MM.yyyy"));
    if (format.short_pattern.isEmpty())
        return fallback;
    // For example "dd.MM.yy" becomes "dd.MM.yyyy", "M/d/yy" becomes "M/d/yyyy", and "d/M" without
    // a year becomes "d/M yyyy".
    QString pattern;
    bool had_year = false;
    // The index moves inside the body, because a run of year letters is consumed as a whole: "yy"
    // must give one "yyyy", not two.
    for (qsizetype i = 0; i < format.short_pattern.size();) {
        const QChar c = format.short_pattern.at(i);
        if (c == u'y' || c == u'Y') {
            while (i < format.short_pattern.size()
                && (format.short_pattern.at(i) == u'y' || format.short_pattern.at(i) == u'Y'))
                ++i;
            pattern += QStringLiteral("yyyy");
            had_year = true;
        } else {
            pattern += c;
            ++i;
        }
    }
    if (!had_year)
        pattern += QStringLiteral(" yyyy");
    const QString text = format.locale.toString(d, pattern);
    return text.isEmpty() ? fallback : text;
}

// Gives a bold "weekday, date" line. A text that does not read as a date is the heading itself,
// which is how undated days are titled.
QString day_heading(const QString& date_text, const I18n* i18n)
{
    const auto d = parse_plan_date(date_text);
    if (!d)
        return bold(date_text);
    const auto format = system_date_format();
    // With translations the weekday follows the app's language, otherwise the system locale. The
    // date next to it uses the system's pattern in both cases.
    QString weekday = i18n ? weekday_long(i18n, d->dayOfWeek()) : format.locale.dayName(d->dayOfWeek());
    if (weekday.isEmpty())
        weekday = weekday_long(nullptr, d->dayOfWeek());
    return bold(weekday + QStringLiteral(", ") + date_with_full_year(*d, format));
}

// Numbers are whole minutes, texts are shown as written, and other types give an empty text so
// that the training line ends without a duration.
QString duration_token(const Json* value)
{
    if (!value)
        return {};
    if (value->is_number()) {
        const double minutes = value->get<double>();
        // The cut comes before the comparison: 45.9 shows as "45 min", while 0.9 becomes 0 and is
        // dropped.
        if (!std::isfinite(minutes) || std::trunc(minutes) <= 0)
            return {};
        return QString::number(static_cast<long long>(std::min(std::trunc(minutes), 9.2e18))) + QStringLiteral(" min");
    }
    if (value->is_string())
        return py_strip(qtext_of(*value));
    return {};
}

// White-space runs as single blanks, nothing at the ends.
QString collapse_white_space(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pending_blank = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (is_py_space(c.unicode())) {
            // A blank is just noted here and written when the next visible character arrives. With
            // nothing written yet it is not even noted, and at the end of the text it is never
            // written: "  a \n b " becomes "a b".
            pending_blank = !out.isEmpty();
            continue;
        }
        if (pending_blank)
            out += u' ';
        pending_blank = false;
        out += c;
    }
    return out;
}

// The line breaks of str.splitlines.
bool is_line_break(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// A final break adds no empty line ("a\n" gives one line), while empty lines between texts are
// kept ("a\n\nb" gives three).
QStringList split_lines(const QString& text)
{
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!is_line_break(c)) {
            current += c;
            continue;
        }
        // Skips the second half of "\r\n", which would otherwise count as another break and add an
        // empty line.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        lines << current;
        current.clear();
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// The text trimmed and capped, one output line per non-blank line, each after `prefix`.
void add_wrapped_block(QStringList& lines, const QString& text, const QString& prefix, qsizetype cap)
{
    // The cap applies to the whole text before it is split, so the prefixes do not count towards
    // it.
    for (const QString& line : split_lines(clamp_text(text, cap))) {
        // Just the right end is trimmed, which keeps the indentation of nested lists inside a
        // description.
        const QString kept = py_rstrip(line);
        if (!is_blank_text(kept))
            lines << prefix + kept;
    }
}

// The last step of the text builders, including their early returns. Trims the right end of the
// lines, joins them and removes blank lines at the outer ends.
QString join_summary(const QStringList& lines)
{
    QStringList trimmed;
    trimmed.reserve(lines.size());
    for (const QString& line : lines)
        trimmed << py_rstrip(line);
    QString text = py_strip(trimmed.join(u'\n'));
    // Counts code points rather than UTF-16 units, so an emoji counts as one and is not cut in
    // half. One place is reserved for the ellipsis: 7999 plus 1 makes 8000.
    if (code_point_count(text) > SUMMARY_MAX_CHARS)
        text = py_rstrip(code_point_left(text, SUMMARY_MAX_CHARS - 1)) + QStringLiteral("\u2026");
    return text;
}

// "- [date: ][mark ]name[ – duration]", then the description and the steps indented below it.
void add_training_lines(QStringList& lines, const Json& training, qsizetype description_cap)
{
    const QString sport = payload_text(training, "sport");
    // A sport without an emoji is shown by its key in capitals; without a sport the name stands
    // alone.
    QString mark = summary_sport_mark(sport);
    if (mark.isEmpty())
        mark = sport.toUpper();
    const QString name = payload_text(training, "name");
    QString head = mark.isEmpty() ? name : mark + u' ' + name;
    if (const QString date = date_token(payload_text(training, "date")); !is_blank_text(date))
        head = date + QStringLiteral(": ") + head;
    if (const QString duration = duration_token(find_member(training, "duration")); !duration.isEmpty())
        head += QStringLiteral(" \u2013 ") + duration;
    lines << QStringLiteral("- ") + head;
    if (!member_is_blank(training, "description"))
        add_wrapped_block(lines, payload_text(training, "description"), QStringLiteral("  "), description_cap);
    if (const Json* steps = find_array(training, "steps")) {
        int shown = 0;
        for (const Json& step : *steps) {
            // The counter is compared before it goes up, so the values 0 to 13 pass and at most 14
            // steps are shown.
            if (shown++ >= TRAINING_STEPS_MAX)
                break;
            // White space is collapsed first, so a step stored over several lines stays one list
            // item and the cap is not spent on blanks.
            lines << QStringLiteral("  - ") + clamp_text(collapse_white_space(qtext_of(step)), STEP_CAP);
        }
    }
}

// Code point order, as the stored texts compare.
bool text_less(const QString& a, const QString& b) { return a.toStdString() < b.toStdString(); }

// Reads the "week" record that both week payloads carry, so the two texts share one title.
QString week_title(const Json& payload, const I18n* i18n)
{
    const Json* week = find_object(payload, "week");
    // Needs a name of its own: the reference below may bind to it and must stay valid until the
    // end of the function.
    const Json empty = Json::object();
    const Json& w = week ? *week : empty;
    QString label = payload_text(w, "label");
    if (is_blank_text(label))
        label = DASH;
    return bold(t(i18n, QStringLiteral("summary.week.title_fmt"), QStringLiteral("Woche {label} ({range})"),
        { { QStringLiteral("label"), label },
            { QStringLiteral("range"), date_range(payload_text(w, "start_date"), payload_text(w, "end_date")) } }));
}

// Lets callers loop over an optional list without a null check. The reference points into `obj` or
// to the static array, so `obj` has to outlive its use; passing a temporary would leave it
// dangling.
const Json& array_or_empty(const Json& obj, const char* key)
{
    static const Json empty = Json::array();
    const Json* found = find_array(obj, key);
    return found ? *found : empty;
}

} // namespace

// ---- Value rules ---------------------------------------------------------------------------------------

QString summary_date_text(const Json* value)
{
    if (is_blank(value))
        return {};
    const QString text = qtext_of(*value);
    // The zone check works on the trimmed text, while the untrimmed one is kept for the fallback
    // at the end, which returns the value exactly as stored.
    const QString trimmed = py_strip(text);
    // With the computer at UTC+2, "2024-05-01T23:30:00Z" is 01:30 on the next day and gives
    // "2024-05-02". A date-time without a zone falls through to parse_plan_date.
    if (trimmed.contains(u'T'))
        if (const auto local = zoned_local_date(trimmed))
            return local->toString(Qt::ISODate);
    if (const auto d = parse_plan_date(text))
        return d->toString(Qt::ISODate);
    return text;
}

// Matches exactly and in lower case, so callers pass the normalised key. Callers choose their own
// substitute for an empty result: the training list shows the key in capitals, the nutrition text
// shows no mark.
QString summary_sport_mark(const QString& sport_key)
{
    if (sport_key == u"ride")
        return QStringLiteral("\U0001F6B4");
    if (sport_key == u"run")
        return QStringLiteral("\U0001F3C3");
    if (sport_key == u"swim")
        return QStringLiteral("\U0001F3CA");
    // U+FE0F asks for the coloured emoji form; without it this symbol may appear as a plain text
    // glyph.
    if (sport_key == u"strength_training")
        return QStringLiteral("\U0001F3CB\uFE0F");
    if (sport_key == u"row")
        return QStringLiteral("\U0001F6A3");
    if (sport_key == u"hike")
        return QStringLiteral("\U0001F97E");
    if (sport_key == u"other")
        return QStringLiteral("\U0001F3AF");
    return {};
}

// ---- Payloads ------------------------------------------------------------------------------------------

Json build_plan_summary_payload(const PlanModel& model)
{
    // "plan" and "athlete" are set in any case because the text builder reads them with at(),
    // which throws on a missing key. Events and phases appear just when there are some.
    Json out = Json::object();
    const QString name = py_strip(model.plan_name);
    out["plan"] = Json { { "name", name.isEmpty() ? std::string("Trainingsplan") : ss(name) },
        { "start_date", ss(model.start.toString(Qt::ISODate)) }, { "end_date", ss(model.end.toString(Qt::ISODate)) } };
    out["athlete"] = Json { { "name", ss(athlete_name(model)) } };
    if (model.raw) {
        Json events = plan_events(*model.raw);
        if (!events.empty())
            out["events"] = std::move(events);
    }
    Json phases = Json::array();
    // Each entry is a complete phase payload with its trainings, although the plan text lays out
    // just the name, period and description.
    for (const Json& phase : model.phases())
        if (phase.is_object())
            phases.push_back(build_phase_summary_payload(model, phase));
    if (!phases.empty())
        out["phases"] = std::move(phases);
    return out;
}

// Also supplies the entries of the plan payload, so a change to this record reaches both texts.
// "phase" is present in any case, and its "id" is carried along without appearing in a text.
Json build_phase_summary_payload(const PlanModel&, const Json& phase)
{
    Json head = Json::object();
    head["id"] = text_of(find_member(phase, "id"));
    head["name"] = ss(first_non_blank_text(phase, PHASE_LABEL_KEYS_SUMMARY));
    head["start_date"] = ss(summary_date_text(find_member(phase, "start_date")));
    head["end_date"] = ss(summary_date_text(find_member(phase, "end_date")));
    if (const Json* description = first_present(phase, "description", "notes"); !is_blank(description))
        head["description"] = ss(clamp_text(description, NOTES_CAP));
    Json out = Json::object();
    out["phase"] = std::move(head);
    Json trainings = Json::array();
    if (const Json* stored = find_array(phase, "trainings"))
        for (const Json& training : *stored)
            if (training.is_object())
                trainings.push_back(compact_training(training));
    // Trainings keep their stored order; unlike the week text, the phase text does not sort them.
    if (!trainings.empty())
        out["trainings"] = std::move(trainings);
    return out;
}

// "trainings" is present even when empty, unlike in the nutrition payload. The outer braces make a
// JSON object because the inner lists are pairs that start with a text.
Json build_week_training_summary_payload(const PlanModel& model, const WeekRef& week)
{
    return Json { { "week", week_record(week) }, { "trainings", week_trainings(model, week) } };
}

// Carries the week's trainings as well, since the nutrition text shows them next to the meals of
// the same day.
Json build_week_nutrition_summary_payload(const PlanModel& model, const WeekRef& week)
{
    Json out = Json::object();
    out["week"] = week_record(week);
    Json trainings = week_trainings(model, week);
    if (!trainings.empty())
        out["trainings"] = std::move(trainings);
    const Json* nutrition_week = model.nutrition_for_week(week);
    // Stays an empty object when the week has no nutrition record, so that at("nutrition") in the
    // text builder finds it.
    out["nutrition"]
        = nutrition_week && nutrition_week->is_object() ? nutrition_record(*nutrition_week) : Json::object();
    return out;
}

// ---- Texts ---------------------------------------------------------------------------------------------

QString build_plan_summary_text(const PlanModel& model, const I18n* i18n)
{
    // Has to stay a named local: the references taken below point into it.
    const Json payload = build_plan_summary_payload(model);
    const Json& plan = payload.at("plan");
    QString athlete = payload_text(payload.at("athlete"), "name");
    if (is_blank_text(athlete))
        athlete = DASH;
    QStringList lines;
    lines << bold(t(i18n, QStringLiteral("summary.plan.title_fmt"), QStringLiteral("Trainingsplan: {name}"),
        { { QStringLiteral("name"), payload_text(plan, "name") } }));
    lines << t(i18n, QStringLiteral("summary.plan.athlete_fmt"), QStringLiteral("Athlet: {name}"),
        { { QStringLiteral("name"), athlete } });
    lines << t(i18n, QStringLiteral("summary.plan.period_fmt"), QStringLiteral("Zeitraum: {range}"),
        { { QStringLiteral("range"), date_range(payload_text(plan, "start_date"), payload_text(plan, "end_date")) } });

    const Json& events = array_or_empty(payload, "events");
    if (!events.empty()) {
        // The empty string gives a blank line before the section; the other sections are set apart
        // in the same way.
        lines << QString() << bold(t(i18n, QStringLiteral("summary.plan.events_title"), QStringLiteral("Wettkämpfe:")));
        for (const Json& event : events) {
            const QString slot = payload_text(event, "slot");
            const QString name = py_strip(payload_text(event, "name"));
            const QString date = date_token(payload_text(event, "date"));
            // A full entry reads "- A: name (date)". With one part missing the other stands
            // without brackets.
            QString body;
            if (!name.isEmpty() && !is_blank_text(date))
                body = name + QStringLiteral(" (") + date + u')';
            else if (!name.isEmpty())
                body = name;
            else if (!is_blank_text(date))
                body = date;
            else
                continue;
            lines << QStringLiteral("- ") + (slot.isEmpty() ? QString() : slot + QStringLiteral(": ")) + body;
        }
    }

    const Json& phases = array_or_empty(payload, "phases");
    if (!phases.empty()) {
        lines << QString() << bold(t(i18n, QStringLiteral("summary.plan.phases_title"), QStringLiteral("Phasen:")));
        for (const Json& entry : phases) {
            const Json& phase = entry.at("phase");
            QString name = py_strip(payload_text(phase, "name"));
            if (name.isEmpty())
                name = DASH;
            lines << QStringLiteral("- ") + name + QStringLiteral(" (")
                    + date_range(payload_text(phase, "start_date"), payload_text(phase, "end_date")) + u')';
            if (!member_is_blank(phase, "description"))
                add_wrapped_block(
                    lines, payload_text(phase, "description"), QStringLiteral("  "), PLAN_PHASE_DESCRIPTION_CAP);
        }
    }
    return join_summary(lines);
}

// Lays out title, period, description and trainings in that order; the last two sections appear
// just when they have content. Here the description's lines become list items, whereas the plan
// text indents them below the phase.
QString build_phase_summary_text(const PlanModel& model, const Json& phase_object, const I18n* i18n)
{
    const Json payload = build_phase_summary_payload(model, phase_object);
    const Json& phase = payload.at("phase");
    QString name = py_strip(payload_text(phase, "name"));
    if (name.isEmpty())
        name = t(i18n, QStringLiteral("summary.phase.default_name"), QStringLiteral("Phase"));
    QStringList lines;
    lines << bold(t(i18n, QStringLiteral("summary.phase.title_fmt"), QStringLiteral("Phase: {name}"),
        { { QStringLiteral("name"), name } }));
    lines << t(i18n, QStringLiteral("summary.phase.period_fmt"), QStringLiteral("Zeitraum: {range}"),
        { { QStringLiteral("range"),
            date_range(payload_text(phase, "start_date"), payload_text(phase, "end_date")) } });
    if (!member_is_blank(phase, "description")) {
        lines << QString()
              << bold(t(i18n, QStringLiteral("summary.phase.description_title"), QStringLiteral("Beschreibung:")));
        add_wrapped_block(lines, payload_text(phase, "description"), QStringLiteral("- "), NOTES_CAP);
    }
    const Json& trainings = array_or_empty(payload, "trainings");
    if (!trainings.empty()) {
        lines << QString()
              << bold(t(i18n, QStringLiteral("summary.phase.trainings_title"), QStringLiteral("Trainings:")));
        for (const Json& training : trainings)
            add_training_lines(lines, training, PHASE_TRAINING_DESCRIPTION_CAP);
    }
    return join_summary(lines);
}

// Sorts by date and then by name, and returns early with a fixed sentence when the week has no
// trainings.
QString build_week_training_summary_text(const PlanModel& model, const WeekRef& week, const I18n* i18n)
{
    const Json payload = build_week_training_summary_payload(model, week);
    QStringList lines;
    lines << week_title(payload, i18n);
    const Json& trainings = array_or_empty(payload, "trainings");
    if (trainings.empty()) {
        lines << QString()
              << t(i18n, QStringLiteral("summary.week.no_trainings"), QStringLiteral("Keine Trainings hinterlegt."));
        return join_summary(lines);
    }
    // Sorts pointers instead of copying JSON records. They point into `payload`, which is const
    // and lives until the function returns.
    std::vector<const Json*> sorted;
    for (const Json& training : trainings)
        sorted.push_back(&training);
    // ISO dates sort correctly as text, since year, month and day come in that order with fixed
    // widths. Trainings equal in date and name keep the order they came in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
        const QString date_a = payload_text(*a, "date");
        const QString date_b = payload_text(*b, "date");
        if (date_a != date_b)
            return text_less(date_a, date_b);
        return text_less(payload_text(*a, "name"), payload_text(*b, "name"));
    });
    lines << QString() << bold(t(i18n, QStringLiteral("summary.week.trainings_title"), QStringLiteral("Trainings:")));
    for (const Json* training : sorted)
        add_training_lines(lines, *training, WEEK_TRAINING_DESCRIPTION_CAP);
    return join_summary(lines);
}

// Brings two lists together by day: nutrition days with their meals and the week's trainings.
// Notes and manual text come first, then one block per day, so a training day without meals still
// gets its heading.
QString build_week_nutrition_summary_text(const PlanModel& model, const WeekRef& week, const I18n* i18n)
{
    const Json payload = build_week_nutrition_summary_payload(model, week);
    const Json& nutrition = payload.at("nutrition");
    QStringList lines;
    lines << week_title(payload, i18n);
    if (!member_is_blank(nutrition, "description")) {
        lines << QString()
              << bold(t(i18n, QStringLiteral("summary.nutrition.notes_title"), QStringLiteral("Hinweise:")));
        add_wrapped_block(lines, payload_text(nutrition, "description"), QStringLiteral("- "), NOTES_CAP);
    }
    if (!member_is_blank(nutrition, "manual")) {
        lines << QString()
              << bold(t(i18n, QStringLiteral("summary.nutrition.manual_title"), QStringLiteral("Manuell:")));
        add_wrapped_block(lines, payload_text(nutrition, "manual"), QStringLiteral("- "), NOTES_CAP);
    }

    // The days to show: nutrition days (the later of two with one date counts) and training days, in calendar
    // order; days whose date does not read follow in stored order, headed by their text as stored.
    struct Day {
        // Points into `payload` like the trainings below, and stays null for a day that has
        // trainings alone.
        const Json* nutrition_day = nullptr;
        std::vector<const Json*> trainings;
    };
    // The map's key order supplies the calendar order, so no separate sort is needed.
    std::map<QDate, Day> dated;
    std::vector<std::pair<QString, Day>> undated;
    // Finds or creates the entry for a date text. Use the returned pointer at once: a later call
    // can grow `undated` and move its entries, which leaves older pointers into it dangling.
    auto slot_for = [&](const QString& date) -> Day* {
        // A blank date gets no slot, so its entry does not appear in the day list.
        if (is_blank_text(date))
            return nullptr;
        if (const auto d = parse_plan_date(date))
            return &dated[*d];
        // Days without a readable date are matched by their exact text, so two entries with the
        // same text share one heading.
        for (auto& [text, day] : undated)
            if (text == date)
                return &day;
        undated.emplace_back(date, Day {});
        return &undated.back().second;
    };
    // Assigning replaces an earlier nutrition day with the same date, while trainings are
    // appended, so several on one day are all listed.
    for (const Json& day : array_or_empty(nutrition, "days"))
        if (Day* slot = slot_for(payload_text(day, "date")))
            slot->nutrition_day = &day;
    for (const Json& training : array_or_empty(payload, "trainings"))
        if (Day* slot = slot_for(payload_text(training, "date")))
            slot->trainings.push_back(&training);

    // Looks at the days alone: notes printed above do not suppress this sentence.
    if (dated.empty() && undated.empty()) {
        lines << QString()
              << t(i18n, QStringLiteral("summary.nutrition.none"), QStringLiteral("Keine Ernährungsdaten hinterlegt."));
        return join_summary(lines);
    }
    lines << QString() << bold(t(i18n, QStringLiteral("summary.nutrition.title"), QStringLiteral("Ernährung:")));

    const QString training_word = t(i18n, QStringLiteral("timeline.training_default"), QStringLiteral("Training"));
    // Writes one day: heading, then trainings, then meals. `any` records whether an item was
    // written, so an empty day gets the "no entries" line instead of a bare heading.
    auto add_day = [&](const QString& heading_date, const Day& day) {
        lines << QString() << day_heading(heading_date, i18n);
        bool any = false;
        for (const Json* training : day.trainings) {
            const QString mark = summary_sport_mark(payload_text(*training, "sport"));
            // The training is shown by its description after a general word; its name does not
            // appear in this text.
            const QString description = member_is_blank(*training, "description")
                ? t(i18n, QStringLiteral("summary.training.no_description"), QStringLiteral("(keine Beschreibung)"))
                : clamp_text(payload_text(*training, "description"), NOTES_CAP);
            lines << QStringLiteral("- ") + (mark.isEmpty() ? QString() : mark + u' ') + training_word
                    + QStringLiteral(": ") + description;
            any = true;
        }
        if (day.nutrition_day) {
            for (const Json& meal : array_or_empty(*day.nutrition_day, "meals")) {
                const QString type = payload_text(meal, "type");
                QString line = QStringLiteral("- ") + (is_blank_text(type) ? QString() : type + QStringLiteral(": "))
                    + clamp_text(payload_text(meal, "name"), MEAL_NAME_TEXT_CAP);
                // Reads the number back through whole_number, the rule that put it into the
                // payload. A meal without energy ends after its name.
                if (const auto kcal = whole_number(find_member(meal, "kcal")); kcal && *kcal > 0)
                    line += QStringLiteral(" (") + QString::number(*kcal) + QStringLiteral(" kcal)");
                lines << line;
                any = true;
            }
        }
        if (!any)
            lines << QStringLiteral("- ")
                    + t(i18n, QStringLiteral("summary.nutrition.no_entries"), QStringLiteral("(keine Einträge)"));
    };
    // Goes back to ISO text because day_heading parses its argument; it then formats the date for
    // display.
    for (const auto& [date, day] : dated)
        add_day(date.toString(Qt::ISODate), day);
    for (const auto& [text, day] : undated)
        add_day(text, day);
    return join_summary(lines);
}

} // namespace bm
