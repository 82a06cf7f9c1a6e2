/*
 * Turns a workout into the payload of a calendar event and finds existing events again by the
 * markers in their descriptions. The payload builder takes the moving time from the steps where it
 * can, then from the workout's own fields, and has the description, label and colour worked out by
 * the helpers. Both indexes share one loop and differ only in how they find an event's key. The
 * phase tables are checked against each other at compile time, and their order matters.
 */
#include "core/intervals/event_payloads.h"

#include "core/intervals/description.h"
#include "core/intervals/intervals_constants.h"
#include "core/base/utils.h"

#include <cmath>
#include <functional>
#include <optional>

namespace bm {

namespace {

// Compares the tables position by position, so changing the order of one without the other stops
// the build at the assertion below.
constexpr bool labels_follow_phase_types()
{
    for (size_t i = 0; i < PHASE_TYPES.size(); ++i)
        if (PHASE_LABELS[i].type != PHASE_TYPES[i])
            return false;
    return true;
}
static_assert(labels_follow_phase_types());

constexpr bool note_colors_follow_phase_types()
{
    // The sizes are compared first, so that the loop cannot index past the end of the colour
    // table.
    if (std::size(PHASE_NOTE_DEFAULT_COLORS) != PHASE_TYPES.size())
        return false;
    for (size_t i = 0; i < PHASE_TYPES.size(); ++i)
        if (std::string_view(PHASE_NOTE_DEFAULT_COLORS[i].type) != PHASE_TYPES[i])
            return false;
    return true;
}
static_assert(note_colors_follow_phase_types());

std::optional<QString> note_default_color(const QString& type)
{
    for (const PhaseTypeColor& row : PHASE_NOTE_DEFAULT_COLORS)
        if (type == QLatin1String(row.type))
            return QString::fromLatin1(row.color);
    return std::nullopt;
}

// The colour map's entry for `key`: std::nullopt when it has none; an empty text when the entry is empty.
std::optional<QString> map_entry(const Json* colors, const QString& key)
{
    // A missing map behaves like a map without the key, which lets the caller go on to the
    // defaults.
    if (!colors)
        return std::nullopt;
    const Json* value = find_member(*colors, ss(key));
    if (!value)
        return std::nullopt;
    return py_strip(qtext_of(*value));
}

// Turns an entry that is present but empty into "no colour". The caller applies it only after an
// entry was found, so an empty one ends the search instead of falling back.
std::optional<QString> non_empty(std::optional<QString> text)
{
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

// The leading "-<digits><m|s>" of a step text, in seconds; 0 when the line has none.
int leading_step_seconds(const QString& line)
{
    // The unit must directly follow the digits or blanks and end at a word boundary. "-10m Z1"
    // matches, while "-1.5m" stops at the point and "-10m30s" has no boundary after the "m".
    static const QRegularExpression leading = unicode_regex(
        QStringLiteral(R"(^\s*-?\s*([0-9]{1,4})\s*([ms])\b)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = leading.match(line);
    if (!match.hasMatch())
        return 0;
    // Number and unit are joined without the blanks between them, so "5 m" is converted as "5m".
    return convert_duration_str(match.captured(1) + match.captured(2));
}

} // namespace

std::optional<QString> phase_label(const QString& phase_type)
{
    for (const PhaseTypeLabel& row : PHASE_LABELS)
        if (phase_type == qs(row.type))
            return qs(row.label);
    return std::nullopt;
}

std::optional<long long> infer_moving_time_from_steps(const Json& steps)
{
    if (!steps.is_array() || steps.empty())
        return std::nullopt;
    long long total = 0;
    // One decision covers the whole list, and entries of the other kind are skipped. As texts, "3x
    // Hügel", "-10m Z1" and "-90s" give 0 + 600 + 90 = 690.
    if (steps_are_structured(steps)) {
        for (const Json& step : steps)
            if (step.is_object())
                if (const Json* duration = find_member(step, "duration"); duration && !is_blank(duration))
                    total += convert_duration_str(duration);
    } else {
        for (const Json& step : steps)
            if (step.is_string() && !step.get_ref<const std::string&>().empty())
                total += leading_step_seconds(qs(step.get_ref<const std::string&>()));
    }
    // A total of 0 is reported as no result, so that build_event_payload can try the workout's
    // other fields.
    if (total == 0)
        return std::nullopt;
    return total;
}

bool steps_are_structured(const Json& steps)
{
    if (!steps.is_array())
        return false;
    // Leading nulls are passed over; a list of nothing but nulls is not structured.
    for (const Json& entry : steps)
        if (!entry.is_null())
            return entry.is_object();
    return false;
}

std::optional<QString> extract_phase_type_from_plan_id(const QString& plan_id)
{
    if (plan_id.isEmpty())
        return std::nullopt;
    // The first match in table order wins, not the longest, so a type that is the beginning of
    // another would hide it if listed earlier.
    for (std::string_view type : PHASE_TYPES)
        if (plan_id.startsWith(qs(type)))
            return qs(type);
    return std::nullopt;
}

std::optional<QString> color_for_phase_type(const Json& cfg, const QString& phase_type)
{
    if (phase_type.isEmpty())
        return std::nullopt;
    const Json* colors = find_member(cfg, "phase_colors");
    // An empty object at the top level does not hide the map under `plan`. A nested value that is
    // not an object is dropped, leaving only the defaults.
    if (!colors || !colors->is_object() || colors->empty()) {
        colors = find_path(cfg, { "plan", "phase_colors" });
        if (colors && !colors->is_object())
            colors = nullptr;
    }
    // "build_2" has the family "build"; "peak" has none, and the family lookups below are then
    // skipped.
    const qsizetype underscore = phase_type.indexOf(QLatin1Char('_'));
    const QString family = underscore >= 0 ? phase_type.left(underscore) : QString();

    // The configured map is searched for the type and then its family before a default is
    // considered, so a configured "build" beats the default of "build_2".
    if (auto entry = map_entry(colors, phase_type))
        return non_empty(entry);
    if (!family.isEmpty())
        if (auto entry = map_entry(colors, family))
            return non_empty(entry);
    if (auto color = note_default_color(phase_type))
        return color;
    if (!family.isEmpty())
        return note_default_color(family);
    return std::nullopt;
}

namespace {

// The event objects of a list by the key `key_of` finds in each (events without one are left out); a later
// event with the same key replaces the earlier.
Json index_events(const Json& events, const std::function<std::optional<QString>(const Json&)>& key_of)
{
    // The result is an object even when the input is not a list, so a caller can look up keys
    // without checking first.
    Json index = Json::object();
    if (!events.is_array())
        return index;
    for (const Json& event : events) {
        if (!event.is_object())
            continue;
        // The index holds a full copy of each event and does not depend on the list afterwards.
        if (const std::optional<QString> key = key_of(event))
            index[ss(*key)] = event;
    }
    return index;
}

} // namespace

Json index_events_by_plan_id(const Json& events)
{
    return index_events(
        events, [](const Json& event) { return extract_plan_id_from_description(member_qtext(event, "description")); });
}

Json index_phase_notes_by_type(const Json& events)
{
    return index_events(events, [](const Json& event) -> std::optional<QString> {
        const Json* category = find_member(event, "category");
        // A missing category counts as a note, but one that is neither null nor a text does not.
        const bool note = !category || category->is_null()
            || (category->is_string()
                && qs(category->get_ref<const std::string&>()).toUpper() == QLatin1String("NOTE"));
        if (!note)
            return std::nullopt;
        const QString description = member_qtext(event, "description");
        QString key = marker_value(description, QStringLiteral("[id:"));
        // An empty "[id:]" is treated like a missing one, so the phase marker still gets its turn.
        if (key.isEmpty())
            key = marker_value(description, QLatin1String(PHASE_MARKER_OPEN));
        if (key.isEmpty())
            return std::nullopt;
        return key;
    });
}

Json build_event_payload(const Json& cfg, const Json& workout, const QString& plan_uid, const QString& plan_name,
    const QString& parent_phase_type)
{
    static const Json no_steps = Json::array();
    const Json* steps_member = find_member(workout, "steps");
    const Json& steps = steps_member && !steps_member->is_null() ? *steps_member : no_steps;

    const QString default_start = member_trimmed(cfg, "default_start_time");
    const QString start_time = default_start.isEmpty() ? QStringLiteral("17:00:00") : default_start;
    const QString category = member_trimmed(workout, "category");
    const QString plan_id = member_trimmed(workout, "plan_id");

    Json payload = Json::object();
    payload["start_date_local"] = ss(member_qtext(workout, "date") + QLatin1Char('T') + start_time);
    payload["category"] = category.isEmpty() ? std::string("WORKOUT") : ss(category);

    // The sources are tried in order and the first usable one wins. `duration` counts only when
    // there are no steps: steps that exist but add up to nothing lead on to `moving_time` and then
    // `duration_minutes`. If none fits, the key is left out.
    if (auto from_steps = infer_moving_time_from_steps(steps)) {
        payload["moving_time"] = *from_steps;
    } else if (const Json* duration = find_member(workout, "duration");
               !is_truthy(&steps) && duration && !is_blank(duration) && convert_duration_str(duration) > 0) {
        payload["moving_time"] = convert_duration_str(duration);
    } else if (const Json* moving = find_member(workout, "moving_time"); moving && !is_blank(moving)) {
        payload["moving_time"] = *moving;
    } else if (auto minutes = member_number(workout, "duration_minutes")) {
        // A duration that is negative or does not fit gives no moving time, as a missing one does.
        if (const std::optional<long long> seconds = seconds_from_minutes(*minutes))
            payload["moving_time"] = *seconds;
    }

    // A phase type without a label becomes an empty text, which makes the description omit its
    // "Phase: " line.
    payload["description"] = ss(build_description_with_steps(plan_id, member_qtext(workout, "description"), steps,
        plan_name, phase_label(parent_phase_type).value_or(QString())));
    // Text steps travel only inside the description; step objects are sent there and also in their
    // raw form.
    if (steps_are_structured(steps))
        payload["steps"] = steps;
    payload["type"] = ss(map_sport_to_event_type(member_qtext(workout, "sport")));
    // Without a colour the key is absent rather than empty.
    if (auto color = color_for_phase_type(cfg, parent_phase_type))
        payload["color"] = ss(*color);
    const QString uid = py_strip(plan_uid);
    // With a plan uid the id depends on the uid alone, so workouts built with the same uid share
    // it; without one it follows the workout's `plan_id`.
    payload["external_id"]
        = ss(uid.isEmpty() ? QStringLiteral("icu_sync:") + plan_id : QStringLiteral("icu_sync:plan:") + uid);
    return payload;
}

} // namespace bm
