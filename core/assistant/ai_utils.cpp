/*
 * Takes an assistant's answer from pasted text to the saved plan. The text is cut down to its JSON
 * part and parsed, the unwrap functions lift the content out of a wrapper object, and
 * normalize_ai_plan_schema maps alternative key names and durations to the plan's own. The two
 * mergers then work on a copy of the stored document and return it, and the persist functions
 * write a stripped copy to disk. The mergers look only at the plan's own key names, so unwrapping
 * and normalising come before them. Most entry points are noexcept and fall back to an empty
 * result or to their input.
 */
#include "core/assistant/ai_utils.h"

#include "core/plan/json_io.h"
#include "core/plan/plan_records.h"
#include "core/base/utils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace bm {

namespace {

// Looks at UTF-8 bytes: the quotes in question are E2 80 followed by 98, 99, 9C, 9D or 9E. It must
// cover the same set as normalize_typographic_quotes, or the second parse attempt is skipped for a
// quote that could have been replaced.
bool has_typographic_quote(std::string_view text) noexcept
{
    for (size_t pos = text.find('\xE2'); pos != std::string_view::npos; pos = text.find('\xE2', pos + 1)) {
        if (pos + 2 < text.size() && text[pos + 1] == '\x80') {
            const auto c = static_cast<unsigned char>(text[pos + 2]);
            if (c == 0x98 || c == 0x99 || c == 0x9C || c == 0x9D || c == 0x9E)
                return true;
        }
    }
    return false;
}

bool starts_with_json_tag(std::string_view text, size_t pos) noexcept
{
    static constexpr std::string_view tag = "json";
    if (pos + tag.size() > text.size())
        return false;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "JSON" and "Json" match as
    // well.
    for (size_t i = 0; i < tag.size(); ++i)
        if (char(text[pos + i] | 0x20) != tag[i])
            return false;
    return true;
}

// Returns a view into `pasted`, so the caller keeps that text alive while it uses the result. The
// order of choice is a closed fenced block, then the longer of the object and list spans, then the
// whole stripped text.
std::string_view candidate_view(std::string_view pasted) noexcept
{
    const std::string_view text = py_strip_view(pasted);
    if (text.empty())
        return {};

    // The first fenced block decides alone, whatever it holds.
    static constexpr std::string_view fence = "```";
    if (const size_t open = text.find(fence); open != std::string_view::npos) {
        size_t body = open + fence.size();
        if (starts_with_json_tag(text, body))
            body += 4;
        // Moves `body` past the white space after the fence or its tag: the length of what is left
        // after stripping gives the new position. An empty block then finds its closing fence
        // right at `body` and yields an empty candidate. A fence that is never closed falls
        // through to the bracket search.
        body = text.size() - py_lstrip_view(text.substr(body)).size();
        if (const size_t close = text.find(fence, body); close != std::string_view::npos)
            return py_strip_view(text.substr(body, close - body));
    }

    // Reaches from the first opening to the last closing bracket without matching pairs, so prose
    // before and after the JSON is cut off. The parser decides later whether the inside is well
    // formed.
    auto span = [&](char first, char last) -> std::string_view {
        const size_t a = text.find(first);
        const size_t b = text.rfind(last);
        if (a == std::string_view::npos || b == std::string_view::npos || a >= b)
            return {};
        return text.substr(a, b - a + 1);
    };
    const std::string_view object_span = span('{', '}');
    const std::string_view array_span = span('[', ']');
    // The longer span is the outer one. In [{"a":1}] the list has 9 characters and the object 7,
    // so the list is taken; in {"a":[1]} the object has 9 and the list 3, so the object is. A tie
    // goes to the list.
    if (!array_span.empty() && (object_span.empty() || code_point_count(array_span) >= code_point_count(object_span)))
        return array_span;
    if (!object_span.empty())
        return object_span;
    // Without a bracket pair the text cannot be an object or a list, so parse_object_or_list ends
    // up refusing it.
    return text;
}

std::optional<Json> parse_object_or_list(std::string_view candidate) noexcept
{
    if (candidate.empty())
        return std::nullopt;
    std::optional<Json> doc = try_parse_json(candidate);
    // Quotes are replaced only after a plain parse has failed. A valid text such as
    // {"note":"„gut“"} keeps its typographic quotes; replacing them first would end the string
    // early and break it.
    if (!doc && has_typographic_quote(candidate)) {
        // The replacement allocates memory, and an exception leaving this noexcept function would
        // end the program.
        try {
            doc = try_parse_json(normalize_typographic_quotes(candidate));
        } catch (...) {
            return std::nullopt;
        }
    }
    // A lone number, text, boolean or null is valid JSON but no usable answer.
    if (doc && (doc->is_object() || doc->is_array()))
        return doc;
    return std::nullopt;
}

// ---- Values -------------------------------------------------------------------------------------------

QString trimmed_text(const Json* value) { return py_strip(qs(text_of(value))); }

// Ids compare as texts, so the number 3 and the text "3" match.
bool id_matches(const Json& record, const QString& id)
{
    return trimmed_text(find_member(record, "id")) == py_strip(id);
}

std::optional<QDate> date_of(const Json* value)
{
    if (is_blank_text_form(value))
        return std::nullopt;
    return parse_plan_date(qs(text_of(value)));
}

// A non-blank text member, trimmed.
std::optional<QString> non_blank_string(const Json* value)
{
    // Only real text passes. A number is refused here, unlike in trimmed_text, which takes the
    // text form of any value.
    if (!value || !value->is_string() || is_blank_text_form(*value))
        return std::nullopt;
    return py_strip(qs(value->get_ref<const std::string&>()));
}

std::string iso(const QDate& date) { return ss(date.toString(Qt::ISODate)); }

// ---- Normalisation steps ------------------------------------------------------------------------------

// `target` from the first present alias when `target` is missing and the alias holds a list.
void alias_list(Json& obj, std::string_view target, KeyOrder aliases)
{
    // A member that is present counts even when it is null or empty; the alias does not replace
    // it.
    if (!obj.is_object() || obj.contains(target))
        return;
    // Only the first alias that is not null is looked at. If `workouts` holds a text and
    // `sessions` a list, nothing is copied.
    const Json* value = first_present(obj, aliases);
    if (value && value->is_array()) {
        // `value` points into `obj`, so the copy is made before the insert, which may move the
        // other members. The alias itself stays in the object.
        Json copy = *value;
        obj[std::string(target)] = std::move(copy);
    }
}

// `target` from the first present alias when that holds non-blank text; only when `target` is missing (or,
// with `blank_counts_as_missing`, blank).
void alias_text(Json& obj, std::string_view target, KeyOrder aliases, bool blank_counts_as_missing)
{
    const Json* current = find_member(obj, target);
    if (current && !(blank_counts_as_missing && is_blank_text_form(*current)))
        return;
    if (std::optional<QString> text = non_blank_string(first_present(obj, aliases)))
        obj[std::string(target)] = ss(*text);
}

// Leaves one `duration` in minutes and removes `duration_minutes`. A positive `duration_minutes`
// wins; otherwise the unit of `duration` is judged by its size. When no positive value comes out,
// `duration` stays as it was. An entry should pass through once only: a stored 300 would be taken
// for seconds the next time and become 5.
void apply_duration_rule(Json& training)
{
    try {
        std::optional<double> minutes;
        const std::optional<double> given = member_number(training, "duration_minutes");
        if (given && *given > 0) {
            minutes = *given;
        } else if (const Json* duration = find_member(training, "duration")) {
            std::optional<double> v;
            if (duration->is_number()) {
                v = duration->get<double>();
            } else if (duration->is_string()) {
                static const QRegularExpression decimal(QStringLiteral("^[0-9]+(?:[.,][0-9]+)?$"));
                QString text = py_strip(qs(duration->get_ref<const std::string&>()));
                // A plain number in a text is treated like a JSON number, with a decimal comma
                // allowed: "7,5" becomes 7.5. Other text goes to convert_duration_str, whose
                // seconds need no guess about the unit.
                if (decimal.match(text).hasMatch()) {
                    v = text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
                } else {
                    const int seconds = convert_duration_str(*duration);
                    if (seconds > 0)
                        minutes = seconds / 60.0;
                }
            }
            if (v) {
                // From 1000 on the value is taken as seconds: 3600 gives 60 minutes. Above 240 it
                // is seconds only when it is a multiple of 60: 300 gives 5, but 250 stays 250
                // minutes. Up to 240 it is minutes, so 90 stays 90. Zero and negative values set
                // nothing.
                if (*v >= 1000)
                    minutes = *v / 60.0;
                else if (*v > 240 && std::fmod(*v, 60.0) == 0.0)
                    minutes = *v / 60.0;
                else if (*v > 0)
                    minutes = *v;
            }
        }
        if (minutes && *minutes > 0)
            training["duration"] = duration_minutes_value(*minutes);
    } catch (...) {
        // The entry stays as far as it got.
    }
    // Runs after a failure too, so the second duration member does not stay behind. The test is
    // needed because erasing by key throws on a value that is not an object.
    if (training.is_object())
        training.erase("duration_minutes");
}

void normalize_trainings_member(Json& obj)
{
    // The list is moved out, changed and moved back, which avoids a copy of all its trainings.
    if (Json* trainings = find_array(obj, "trainings"))
        *trainings = normalize_trainings_list(std::move(*trainings));
}

// The order in these tables is the order of preference, because first_present stops at the first
// hit. The two tables for trainings hold the same names but rank `sessions` and `training`
// differently. The TOP table serves the answer itself and a single `phase`, the PHASE table the
// entries of `phases`.
constexpr std::array<std::string_view, 3> TOP_TRAININGS_ALIASES = { "workouts", "sessions", "training" };
constexpr std::array<std::string_view, 3> PHASE_TRAININGS_ALIASES = { "workouts", "training", "sessions" };
constexpr std::array<std::string_view, 4> PLAN_UID_ALIASES = { "planUid", "planUID", "plan_id", "planId" };
constexpr std::array<std::string_view, 2> ATHLETE_NAME_KEYS = { "name", "athlete" };
constexpr std::array<std::string_view, 3> EVENT_START_ALIASES = { "start_date", "startDate", "planStartDate" };
constexpr std::array<std::string_view, 3> EVENT_END_ALIASES = { "end_date", "endDate", "planEndDate" };
constexpr std::array<std::string_view, 4> PHASE_START_ALIASES = { "start", "startDate", "from", "begin" };
constexpr std::array<std::string_view, 4> PHASE_END_ALIASES = { "end", "endDate", "to", "finish" };

// The trainings alias comes first, so that a list found under another name gets its durations
// normalised as well. Blank phase dates count as missing here, while a blank event date is left
// for merge_full_plan to fill from the phases.
void normalize_phase(Json& phase)
{
    try {
        alias_list(phase, "trainings", PHASE_TRAININGS_ALIASES);
        alias_text(phase, "start_date", PHASE_START_ALIASES, true);
        alias_text(phase, "end_date", PHASE_END_ALIASES, true);
        normalize_trainings_member(phase);
    } catch (...) {
        // This phase stays as far as it got; the others are still done.
    }
}

// ---- Trainings merge ----------------------------------------------------------------------------------

struct DateWindow {
    QDate first;
    QDate last;
    // Both ends belong to the window, so a single dated training gives a window of one day.
    bool contains(const QDate& d) const { return d >= first && d <= last; }
};

// The earliest and latest readable date among the trainings. Entries without one are passed over,
// and there is no window when none has one. The pointer may be null, otherwise it must point to a
// list.
std::optional<DateWindow> window_of(const Json* trainings)
{
    std::optional<DateWindow> window;
    if (!trainings)
        return window;
    for (const Json& t : *trainings) {
        if (!t.is_object())
            continue;
        const std::optional<QDate> d = date_of(find_member(t, "date"));
        if (!d)
            continue;
        // The first dated training sets both ends; later ones can only widen the window.
        if (!window)
            window = DateWindow { *d, *d };
        window->first = std::min(window->first, *d);
        window->last = std::max(window->last, *d);
    }
    return window;
}

bool outside_window(const Json& training, const DateWindow& window)
{
    const std::optional<QDate> d = date_of(find_member(training, "date"));
    // A training without a readable date counts as outside, so a merge keeps it instead of
    // dropping it.
    return !d || !window.contains(*d);
}

std::string sort_text(const Json& training, std::string_view key)
{
    const Json* value = find_member(training, key);
    // Missing and blank values become the empty text, which sorts before all others.
    return is_blank_text_form(value) ? std::string() : text_of(value);
}

// Orders by date, start time and name, compared as texts; ISO dates sort by calendar that way. The
// keys are worked out once per training rather than in each comparison.
void sort_trainings(Json& trainings)
{
    struct Keyed {
        std::string date, time, name;
        Json training;
    };
    std::vector<Keyed> rows;
    rows.reserve(trainings.size());
    // A braced list is evaluated from left to right, so the three keys are read before the
    // training is moved away. Keep the training last.
    for (Json& t : trainings)
        rows.push_back({ sort_text(t, "date"), sort_text(t, "start_time"), sort_text(t, "name"), std::move(t) });
    // The stable sort keeps trainings with equal keys in their given order, which puts stored ones
    // before the incoming ones that the merger appends.
    std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.date, a.time, a.name) < std::tie(b.date, b.time, b.name);
    });
    Json sorted = Json::array();
    for (Keyed& row : rows)
        sorted.push_back(std::move(row.training));
    trainings = std::move(sorted);
}

// Keys of a week answer that describe the answer rather than the phase; writing them would move or retype
// the phase (a week's dates would shrink it to that week).
bool is_phase_identity_key(std::string_view key)
{
    return key == "id" || key == "start_date" || key == "end_date" || key == "type" || key == "event";
}

// The text of the smallest or largest non-blank member `key` among the phases, compared as texts.
std::optional<std::string> extreme_phase_text(const Json& phases, std::string_view key, bool smallest)
{
    std::optional<std::string> best;
    for (const Json& phase : phases) {
        const Json* value = find_member(phase, key);
        if (is_blank_text_form(value))
            continue;
        std::string text = ss(py_strip(qs(text_of(value))));
        // Comparing texts finds the earliest or latest date only when the dates are written in ISO
        // form. There is no result when the member is blank in all phases.
        if (!best || (smallest ? text < *best : text > *best))
            best = std::move(text);
    }
    return best;
}

// Builds a new document from the answer and carries nothing over from the stored one, which is
// returned only when `phases` is not a list. The caller has checked that `phases` exists; at()
// would throw otherwise.
Json merge_full_plan(const Json& document, const Json& answer)
{
    const Json& phases = answer.at("phases");
    if (!phases.is_array())
        return document;

    Json result = Json::object();
    result["phases"] = phases;

    // The athlete may come as a text or as an object with a name, but is stored as a text, empty
    // when neither is usable.
    std::string athlete;
    if (std::optional<QString> text = non_blank_string(find_member(answer, "athlete")))
        athlete = ss(*text);
    else if (const Json* obj = find_object(answer, "athlete"))
        if (std::optional<QString> name = non_blank_string(find_member(*obj, "name")))
            athlete = ss(*name);
    result["athlete"] = athlete;

    Json event = Json::object();
    if (const Json* given = find_object(answer, "event"))
        event = *given;
    // Blank event dates are filled from the phases. With phases from 2025-03-10 to 2025-03-30 and
    // from 2025-03-31 to 2025-04-27, the event gets 2025-03-10 and 2025-04-27.
    if (member_is_blank_text_form(event, "plan_start_date"))
        if (auto first = extreme_phase_text(phases, "start_date", true))
            event["plan_start_date"] = *first;
    if (member_is_blank_text_form(event, "plan_end_date"))
        if (auto last = extreme_phase_text(phases, "end_date", false))
            event["plan_end_date"] = *last;
    result["event"] = event;

    Json plan = Json::object();
    if (const Json* given = find_object(answer, "plan"))
        plan = *given;
    // The uid at the top of the answer wins over the one inside `plan`. The chosen one is written
    // to both places so that they agree.
    std::string uid = ss(member_trimmed(answer, "plan_uid"));
    if (uid.empty())
        uid = ss(member_trimmed(plan, "uid"));
    plan["uid"] = uid;
    // Read from the event after its gaps were filled, so the plan and the event show the same
    // dates.
    plan["start_date"] = text_of(find_member(event, "plan_start_date"));
    plan["end_date"] = text_of(find_member(event, "plan_end_date"));
    plan["event_a"] = event;
    // The event is now held under `event_a`; the other spellings would leave a second, possibly
    // different copy in the plan.
    plan.erase("event_A");
    plan.erase("event");
    result["plan"] = std::move(plan);
    result["plan_uid"] = uid;
    return result;
}

// ---- Nutrition merge ----------------------------------------------------------------------------------

struct Range {
    QDate start;
    QDate end;
};

// Both ends must be readable. Their order is not checked, because shared_days gives 0 for a range
// that runs backwards.
std::optional<Range> parsed_range(const QString& start, const QString& end)
{
    const std::optional<QDate> a = parse_plan_date(start);
    const std::optional<QDate> b = parse_plan_date(end);
    if (!a || !b)
        return std::nullopt;
    return Range { *a, *b };
}

qint64 shared_days(const Range& a, const Range& b)
{
    const QDate first = std::max(a.start, b.start);
    const QDate last = std::min(a.end, b.end);
    // Both ends count. 10 to 16 March and 14 to 20 March share the 14th to the 16th, which is 2 +
    // 1 = 3 days.
    return last < first ? 0 : first.daysTo(last) + 1;
}

bool day_has_date(const Json& day)
{
    // Asks only for non-blank text and does not read it as a date, so a weekday name is enough for
    // a day to count as content.
    return !member_is_blank_text_form(day, "day") || !member_is_blank_text_form(day, "date");
}

bool week_has_days(const Json& week)
{
    const Json* days = find_array(week, "days");
    if (!days)
        return false;
    return std::any_of(days->begin(), days->end(), [](const Json& d) { return d.is_object() && day_has_date(d); });
}

// These members of a stored week belong to the plan, and an answer does not overwrite them.
// merged_week uses the list in both of its branches.
constexpr std::array<std::string_view, 5> KEPT_WEEK_KEYS
    = { "week_index", "start_date", "end_date", "athlete", "manual_infos" };

bool is_kept_week_key(std::string_view key)
{
    return std::find(KEPT_WEEK_KEYS.begin(), KEPT_WEEK_KEYS.end(), key) != KEPT_WEEK_KEYS.end();
}

// The payload range: the week's own dates, else the span of its days, else the selected week.
std::pair<std::string, std::string> payload_range(const Json& week, const QString& sel_start, const QString& sel_end)
{
    const Json* start = find_member(week, "start_date");
    const Json* end = find_member(week, "end_date");
    if (start && end && start->is_string() && end->is_string() && !is_blank_text_form(*start)
        && !is_blank_text_form(*end)) {
        const std::optional<QDate> a = parse_plan_date(qs(start->get_ref<const std::string&>()));
        const std::optional<QDate> b = parse_plan_date(qs(end->get_ref<const std::string&>()));
        // Both dates must be readable, or the days decide. The result is in ISO form, whatever
        // readable form the answer used.
        if (a && b)
            return { iso(*a), iso(*b) };
    }
    std::optional<QDate> first, last;
    if (const Json* days = find_array(week, "days")) {
        for (const Json& day : *days) {
            if (!day.is_object())
                continue;
            // `day` is preferred and `date` stands in when it is blank. Days without a readable
            // date do not count towards the span.
            const Json* value = find_member(day, "day");
            if (is_blank_text_form(value))
                value = find_member(day, "date");
            const std::optional<QDate> d = date_of(value);
            if (!d)
                continue;
            first = first ? std::min(*first, *d) : *d;
            last = last ? std::max(*last, *d) : *d;
        }
    }
    // `first` and `last` are set together, so testing one covers both.
    if (first)
        return { iso(*first), iso(*last) };
    return { ss(sel_start), ss(sel_end) };
}

// The index in `weeks` of the stored week the answer lands on, or -1.
qsizetype find_target_week(const Json& weeks, const QString& sel_start, const QString& sel_end,
    const QString& pay_start, const QString& pay_end)
{
    const std::optional<Range> selected = parsed_range(sel_start, sel_end);
    const std::optional<Range> payload = parsed_range(pay_start, pay_end);
    // The ranking below an exact match with the selected week, which ends the search at once. A
    // week equal to the answer's range beats any overlap, and the best overlap is the last resort.
    enum class Tier { None, Overlap, PayloadEqual };
    Tier tier = Tier::None;
    qsizetype target = -1;
    qint64 best_shared = 0;
    qint64 best_distance = 0;

    for (qsizetype i = 0; i < qsizetype(weeks.size()); ++i) {
        const Json& week = weeks[size_t(i)];
        if (!week.is_object())
            continue;
        const Json* start_value = find_member(week, "start_date");
        const Json* end_value = find_member(week, "end_date");
        if (!start_value || !end_value || !start_value->is_string() || !end_value->is_string())
            continue;
        const QString start = py_strip(qs(start_value->get_ref<const std::string&>()));
        const QString end = py_strip(qs(end_value->get_ref<const std::string&>()));
        if (start.isEmpty() || end.isEmpty())
            continue;
        // Compared as trimmed texts and before any parsing, so the selected week is found even
        // when its dates cannot be read.
        if (start == sel_start && end == sel_end)
            return i;
        if (start == pay_start && end == pay_end) {
            tier = Tier::PayloadEqual;
            target = i;
            // The search goes on, because a later week may still equal the selection. If several
            // weeks equal the answer's range, the last one is taken.
            continue;
        }
        if (tier == Tier::PayloadEqual)
            continue;
        const std::optional<Range> range = parsed_range(start, end);
        if (!range)
            continue;
        const qint64 with_payload = payload ? shared_days(*range, *payload) : 0;
        const qint64 with_selected = selected ? shared_days(*range, *selected) : 0;
        if (with_payload == 0 && with_selected == 0)
            continue;
        const qint64 distance
            = payload ? std::abs(range->start.daysTo(payload->start)) + std::abs(range->end.daysTo(payload->end)) : 0;
        // More days shared with the answer win, then the smaller distance between the ends. For an
        // answer from 11 to 15 March, the weeks 10 to 16 and 10 to 23 both share 5 days, but the
        // distances are 1 + 1 = 2 and 1 + 8 = 9, so the first is taken. A full tie keeps the
        // earlier entry.
        if (tier == Tier::None || with_payload > best_shared
            || (with_payload == best_shared && distance < best_distance)) {
            tier = Tier::Overlap;
            target = i;
            best_shared = with_payload;
            best_distance = distance;
        }
    }
    return target;
}

Json merged_week(const Json& stored, Json answer_week)
{
    if (week_has_days(answer_week)) {
        // The assistant's week replaces the content; the stored range, index, athlete and notes stay.
        Json entry = std::move(answer_week);
        // Only members that the stored week has are put back. An `athlete` from the answer
        // therefore stays when the stored week has none.
        for (std::string_view key : KEPT_WEEK_KEYS) {
            if (const Json* kept = find_member(stored, key))
                entry[std::string(key)] = *kept;
        }
        // `manual_infos` is the exception: it comes from the stored week or not at all, so an
        // answer cannot introduce it.
        if (!stored.contains("manual_infos"))
            entry.erase("manual_infos");
        return entry;
    }
    // No days: the stored days stay (an empty or undated `days` list of the answer is not written over
    // them) and the answer's other fields update the week.
    Json entry = stored;
    for (auto it = answer_week.begin(); it != answer_week.end(); ++it) {
        if (!is_kept_week_key(it.key()) && it.key() != "days")
            entry[it.key()] = std::move(it.value());
    }
    return entry;
}

// ---- Unwrapping ---------------------------------------------------------------------------------------

Json unwrap_by(Json answer, std::initializer_list<std::string_view> content_keys)
{
    if (!answer.is_object())
        return answer;
    // Goes one level deep and takes the first wrapper whose object holds one of the content keys
    // with a value other than null. Members beside the wrapper are dropped. An answer without such
    // a wrapper comes back unchanged.
    for (std::string_view wrapper : AI_WRAPPER_KEYS) {
        Json* inner = find_object(answer, wrapper);
        if (!inner)
            continue;
        for (std::string_view key : content_keys) {
            const Json* value = find_member(*inner, key);
            if (value && !value->is_null()) {
                // `inner` points into `answer`, so the content is moved to a value of its own
                // before `answer` goes away.
                Json unwrapped = std::move(*inner);
                return unwrapped;
            }
        }
    }
    return answer;
}

// ---- Persistence --------------------------------------------------------------------------------------

// The plan file of the other folder layout: one folder up from a "Trainingsplan" folder, else inside one.
QString other_layout_plan_path(const QString& plan_path)
{
    const QFileInfo info(plan_path);
    const QDir folder = info.absoluteDir();
    // The name of the given file plays no part. A file in /x/Trainingsplan leads to
    // /x/trainingsplan.json, and one in /x to /x/Trainingsplan/trainingsplan.json.
    if (folder.dirName().compare(QStringLiteral("Trainingsplan"), Qt::CaseInsensitive) == 0)
        return QFileInfo(folder.absolutePath()).absolutePath() + QStringLiteral("/trainingsplan.json");
    return folder.absoluteFilePath(QStringLiteral("Trainingsplan/trainingsplan.json"));
}

} // namespace

// ---- Reading the pasted text ---------------------------------------------------------------------------

std::string normalize_typographic_quotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Each quote takes three bytes and becomes one, so the reserved size is enough. All other
        // bytes are copied singly, which leaves the rest of the UTF-8 text intact.
        if (text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80') {
            const auto c = static_cast<unsigned char>(text[i + 2]);
            if (c == 0x9C || c == 0x9D || c == 0x9E) {
                out.push_back('"');
                // Skips the second and third byte; the loop steps over the first.
                i += 2;
                continue;
            }
            if (c == 0x98 || c == 0x99) {
                out.push_back('\'');
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

QString normalize_typographic_quotes(const QString& text)
{
    return qs(normalize_typographic_quotes(std::string_view(text.toStdString())));
}

std::string extract_json_candidate(std::string_view text) { return std::string(candidate_view(text)); }

QString extract_json_candidate(const QString& text)
{
    // Needs a name of its own: the view returned by candidate_view points into it.
    const std::string utf8 = text.toStdString();
    return qs(candidate_view(utf8));
}

std::optional<Json> parse_ai_json_any_from_clipboard_text(std::string_view text) noexcept
{
    return parse_object_or_list(candidate_view(text));
}

std::optional<Json> parse_ai_json_any_from_clipboard_text(const QString& text) noexcept
{
    // Converting the text can run out of memory, and this function must not throw.
    try {
        const std::string utf8 = text.toStdString();
        return parse_ai_json_any_from_clipboard_text(std::string_view(utf8));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Json> parse_ai_json_from_clipboard_text(std::string_view text) noexcept
{
    // Reads like the "any" variant but refuses a list, for callers that need an object.
    std::optional<Json> doc = parse_ai_json_any_from_clipboard_text(text);
    if (doc && !doc->is_object())
        return std::nullopt;
    return doc;
}

std::optional<Json> parse_ai_json_from_clipboard_text(const QString& text) noexcept
{
    std::optional<Json> doc = parse_ai_json_any_from_clipboard_text(text);
    if (doc && !doc->is_object())
        return std::nullopt;
    return doc;
}

// ---- Unwrapping and the full-plan test ----------------------------------------------------------------

Json unwrap_ai_payload(Json answer)
{
    return unwrap_by(std::move(answer), { "phases", "phase", "trainings", "workouts" });
}

Json unwrap_ai_nutrition_payload(Json answer)
{
    // Accepts the plan's content keys as well, so a wrapped plan answer is still unwrapped when a
    // nutrition answer was expected.
    return unwrap_by(std::move(answer), { "phases", "phase", "trainings", "workouts", "days", "nutrition" });
}

bool looks_like_full_plan_payload(const Json* answer) noexcept
{
    // Only asks whether the key is there; even a null or a text under `phases` counts.
    // validate_full_plan_payload makes the stricter test.
    return answer && answer->is_object() && answer->contains("phases");
}

bool looks_like_full_plan_payload(const Json& answer) noexcept { return looks_like_full_plan_payload(&answer); }

bool validate_full_plan_payload(const Json& answer) noexcept
{
    const Json* phases = find_array(answer, "phases");
    if (!phases || phases->empty())
        return false;
    // One incomplete phase fails the whole plan. The dates need only be non-blank; whether they
    // can be read is not tested.
    return std::all_of(phases->begin(), phases->end(), [](const Json& phase) {
        return phase.is_object() && !member_is_blank_text_form(phase, "id")
            && !member_is_blank_text_form(phase, "start_date") && !member_is_blank_text_form(phase, "end_date");
    });
}

// ---- Normalisation -------------------------------------------------------------------------------------

const Json* first_present(const Json& obj, KeyOrder keys) noexcept
{
    for (std::string_view key : keys) {
        const Json* value = find_member(obj, key);
        // A null counts as absent, so a later key can still supply the value. The result points
        // into `obj` and is valid only until that changes.
        if (value && !value->is_null())
            return value;
    }
    return nullptr;
}

Json normalize_trainings_list(Json trainings) noexcept
{
    if (!trainings.is_array())
        return trainings;
    for (Json& entry : trainings) {
        if (entry.is_object())
            apply_duration_rule(entry);
    }
    return trainings;
}

// Changes the answer in place, step by step. If a step throws, the earlier ones are kept and the
// answer is still returned. Aliases are resolved before durations, because the duration rule looks
// only at `trainings`.
Json normalize_ai_plan_schema(Json answer) noexcept
{
    if (!answer.is_object())
        return answer;
    try {
        alias_list(answer, "trainings", TOP_TRAININGS_ALIASES);
        alias_text(answer, "plan_uid", PLAN_UID_ALIASES, false);

        if (const Json* athlete = find_object(answer, "athlete")) {
            const Json* name = first_present(*athlete, ATHLETE_NAME_KEYS);
            if (non_blank_string(name)) {
                // The name lies inside the object that the next line overwrites, so it is copied
                // out first.
                Json text = *name; // the name as the assistant wrote it
                answer["athlete"] = std::move(text);
            }
        }

        // The answer ends up with an `event` object in any case; a value of another type is
        // replaced by an empty one.
        Json event = Json::object();
        if (Json* given = find_object(answer, "event"))
            event = std::move(*given);
        alias_text(event, "plan_start_date", EVENT_START_ALIASES, false);
        alias_text(event, "plan_end_date", EVENT_END_ALIASES, false);
        answer["event"] = std::move(event);

        // A single `phase` gets its trainings treated but no date aliases: the merger does not
        // write a phase's dates into the stored phase.
        if (Json* phase = find_object(answer, "phase")) {
            alias_list(*phase, "trainings", TOP_TRAININGS_ALIASES);
            normalize_trainings_member(*phase);
        }

        if (Json* phases = find_array(answer, "phases")) {
            Json kept = Json::array();
            for (Json& phase : *phases) {
                // Entries that are not objects are dropped, so later steps meet only real phases.
                if (!phase.is_object())
                    continue;
                normalize_phase(phase);
                kept.push_back(std::move(phase));
            }
            *phases = std::move(kept);
        }

        normalize_trainings_member(answer);
    } catch (...) {
        // What was done stays; nothing here is worth losing the answer for.
    }
    return answer;
}

// ---- Mergers -------------------------------------------------------------------------------------------

Json merge_ai_response_into_trainingsplan(
    const Json& document, const Json& answer, const QString& target_phase_id) noexcept
{
    try {
        // A null `phases` does not count as a full plan and goes on to the merge into one phase.
        if (const Json* phases = find_member(answer, "phases"); phases && !phases->is_null())
            return merge_full_plan(document, answer);

        Json result = document;
        Json* phases = find_array(result, "phases");
        if (is_blank_text(target_phase_id) || !phases || phases->empty())
            return result;

        const Json* payload = find_object(answer, "phase");
        // The phase's content may also stand directly at the top of the answer.
        if (!payload)
            payload = &answer;
        const Json* incoming = find_array(*payload, "trainings");
        const std::optional<DateWindow> window = window_of(incoming);

        // Clears the window in all phases, not only in the target, so no other phase keeps a
        // training for those days. With incoming trainings on 10 and 16 March, a stored one on the
        // 12th goes and one on the 17th stays.
        if (window) {
            for (Json& phase : *phases) {
                Json* trainings = find_array(phase, "trainings");
                if (!trainings || trainings->empty())
                    continue;
                Json kept = Json::array();
                for (Json& t : *trainings)
                    if (t.is_object() && outside_window(t, *window))
                        kept.push_back(std::move(t));
                *trainings = std::move(kept);
            }
        }

        for (Json& phase : *phases) {
            if (!phase.is_object() || !id_matches(phase, target_phase_id))
                continue;
            // Collected before the answer's members are written, because `trainings` is among them
            // and would overwrite the stored list. Without a window, meaning no incoming training
            // has a readable date, the incoming list replaces the phase's whole list.
            Json merged = Json::array();
            if (window) {
                if (const Json* remaining = find_array(phase, "trainings"))
                    for (const Json& t : *remaining)
                        if (t.is_object())
                            merged.push_back(t);
            }
            if (payload->is_object()) {
                // Skipping `event` matters when the answer itself is the payload, since
                // normalize_ai_plan_schema puts an `event` into it.
                for (auto it = payload->begin(); it != payload->end(); ++it)
                    if (!is_phase_identity_key(it.key()))
                        phase[it.key()] = it.value();
            }
            if (!incoming)
                continue;
            for (const Json& t : *incoming)
                if (t.is_object())
                    merged.push_back(t);
            sort_trainings(merged);
            phase["trainings"] = std::move(merged);
        }
        return result;
    } catch (...) {
        // `result` was a copy, so a merge that broke off half-way leaves no trace.
        return document;
    }
}

Json merge_ai_response_into_nutrition_week(const Json& document, const Json& answer, const QString& phase_id,
    const QString& week_start_iso, const QString& week_end_iso) noexcept
{
    try {
        Json result = document;
        Json* phases = find_array(result, "phases");
        if (!phases || phases->empty())
            return result;

        Json week;
        if (const Json* nutrition = find_object(answer, "nutrition"))
            week = *nutrition;
        else if (answer.is_object())
            week = answer;
        else
            return result;

        if (Json* days = find_array(week, "days")) {
            for (Json& day : *days) {
                const Json* date = find_member(day, "date");
                // Copies `date` to `day` when there is no `day` at all, so the stored days share
                // one key. A `day` that is present but blank is left alone.
                if (day.is_object() && !day.contains("day") && date && date->is_string()) {
                    Json text = *date;
                    day["day"] = std::move(text);
                }
            }
        }

        const QString sel_start = py_strip(week_start_iso);
        const QString sel_end = py_strip(week_end_iso);
        // Written into the week before the search, so a week that is appended has its dates.
        const auto [range_start, range_end] = payload_range(week, sel_start, sel_end);
        week["start_date"] = range_start;
        week["end_date"] = range_end;
        if (!week.contains("week_index")) {
            // Qt counts ISO weeks: a week starting on 2025-03-10 gets 11. An index given by the
            // answer is kept.
            if (const std::optional<QDate> start = parse_plan_date(qs(range_start)))
                week["week_index"] = start->weekNumber();
        }

        for (Json& phase : *phases) {
            if (!phase.is_object() || !id_matches(phase, phase_id))
                continue;
            Json weeks = Json::array();
            // Works on a copy of the stored weeks; a phase without a nutrition list starts a new
            // one.
            if (const Json* stored = find_array(phase, "nutrition"))
                weeks = *stored;
            const qsizetype target = find_target_week(weeks, sel_start, sel_end, qs(range_start), qs(range_end));
            // No stored week fits, so the answer becomes a new week at the end of the list.
            if (target < 0)
                weeks.push_back(week);
            else
                weeks[size_t(target)] = merged_week(weeks[size_t(target)], week);
            phase["nutrition"] = std::move(weeks);
        }
        return result;
    } catch (...) {
        return document;
    }
}

// ---- Persistence ---------------------------------------------------------------------------------------

Json strip_ai_transients_for_persist(const Json& document)
{
    // Only the copy loses the answers; the caller's document keeps them.
    Json copy = document;
    if (!copy.is_object())
        return copy;
    copy.erase("ai_answers");
    if (Json* phases = find_array(copy, "phases"))
        for (Json& phase : *phases)
            if (phase.is_object())
                phase.erase("ai_answer");
    return copy;
}

// The order is strip, normalise, serialise, before_write, write, mirror, rebind. Serialising comes
// before the hook, so a document that cannot be turned into text does not trigger it. An exception
// from the hook or the main write ends the run before rebind. The caller is not told about
// failures.
void persist_trainingsplan_best_effort(
    const QString& plan_path, const Json& document, const PlanPersistHooks& hooks) noexcept
{
    try {
        if (is_blank_text(plan_path))
            return;
        Json out = strip_ai_transients_for_persist(document);
        try {
            for (const auto& normalise : hooks.normalisers)
                if (normalise)
                    normalise(out);
        } catch (...) {
            // A failing normaliser skips the rest; the document is still written.
        }
        const std::string bytes = dump_pretty(out);
        if (hooks.before_write)
            hooks.before_write();
        atomic_write_file(plan_path, bytes);
        try {
            const QString other = other_layout_plan_path(plan_path);
            // The second file is brought up to date only when it exists and is not created here.
            // Its failure is swallowed separately, so rebind still runs for the main file.
            if (QFileInfo(other).isFile())
                atomic_write_file(other, bytes);
        } catch (...) {
        }
        // Only a document that reached the disk may count as saved.
        if (hooks.rebind)
            hooks.rebind(plan_path, out);
    } catch (...) {
    }
}

PlanPersistHooks plan_store_persist_hooks()
{
    PlanPersistHooks hooks;
    // They run in this order, each on the result of the one before, and change the stripped copy
    // that is written and passed to rebind.
    hooks.normalisers = {
        [](Json& d) { normalize_trainingsplan_diet_tags(d); },
        [](Json& d) { normalize_trainingsplan_ai_comment_fields(d); },
        [](Json& d) { normalize_trainingsplan_event_keys_to_lower(d); },
        [](Json& d) { normalize_trainingsplan_event_notes_to_goal(d); },
        [](Json& d) { normalize_trainingsplan_remove_plan_fields(d); },
        [](Json& d) { migrate_trainingsplan_sensitive_fields_to_app_config(d); },
        [](Json& d) { normalize_trainingsplan_athlete_minimal_fields(d); },
    };
    hooks.rebind = [](const QString& path, const Json& written) { project_json().rebind(path, written); };
    // Called while the previous plan file is still in place.
    hooks.before_write = [] { project_json().back_up_if_due(); };
    return hooks;
}

void persist_trainingsplan_best_effort(const Json& document) noexcept
{
    // Getting the path and building the hooks can throw before the inner function's own guard
    // takes effect.
    try {
        persist_trainingsplan_best_effort(project_json().path(), document, plan_store_persist_hooks());
    } catch (...) {
    }
}

} // namespace bm
