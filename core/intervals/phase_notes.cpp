/*
 * Turns phases and race slots of a plan's JSON into event payloads, and writes or clears the event
 * ids stored beside them. The payload builders only read their input; the id functions edit the
 * plan in place and return whether anything changed. Phases are found again by their note key,
 * races by the slot key, so the key used for building must also be used for storing. Setting
 * compares ids as exact JSON values, while removal compares their text forms.
 */
#include "core/intervals/phase_notes.h"

#include "core/intervals/event_payloads.h"
#include "core/plan/plan_records.h"

#include <QRegularExpression>

#include <array>
#include <string_view>
#include <vector>

namespace bm {

namespace {

constexpr std::array<std::string_view, 2> PHASE_KEY_KEYS = { "id", "type" };
constexpr std::array<std::string_view, 2> RACE_DATE_KEYS = { "date", "event_date" };

// The three found with their older spellings, in the order they are sent.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> RACE_SLOTS
    = { { { "event_a", "event_A" }, { "event_b", "event_B" }, { "event_c", "event_C" } } };

// Two trailing blanks are a Markdown line break; without them the joined lines would flow into one
// paragraph.
const QString HARD_BREAK = QStringLiteral("  ");

// The pattern settles the shape and isValid the calendar: 2025-02-30 passes the first test but
// still gives nullopt.
std::optional<QDate> strict_iso_date(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

QString with_hard_break(const QString& line) { return line.endsWith(HARD_BREAK) ? line : line + HARD_BREAK; }

QString midnight(const QDate& day) { return day.toString(Qt::ISODate) + QStringLiteral("T00:00:00"); }

// Comparing text forms lets ids of different JSON types match. A missing or null held id matches
// nothing.
bool same_id(const Json* held, const Json& id) { return held && !held->is_null() && text_of(*held) == text_of(id); }

// Looks only under the exact spelling given, so callers need the key that extract_plan_race_events
// returned: "event_a" does not reach an object stored as "event_A".
Json* slot_object(Json& top, const QString& slot)
{
    Json* plan = find_object(top, "plan");
    return plan ? find_object(*plan, ss(slot)) : nullptr;
}

} // namespace

// ---- Phase notes --------------------------------------------------------------------------------------------

QString phase_note_key(const Json& phase) { return first_non_blank_text(phase, PHASE_KEY_KEYS); }

QString phase_type_of_key(const QString& key)
{
    // The first match wins, so the order of PHASE_TYPES matters whenever one type is the beginning
    // of another.
    for (std::string_view type : PHASE_TYPES)
        if (key.startsWith(qs(type)))
            return qs(type);
    return key;
}

std::optional<QDate> phase_note_day(const Json& phase, bool last)
{
    const QString text = last ? first_non_blank_text(phase, PHASE_END_KEYS_PHASE_NOTE)
                              : first_non_blank_text(phase, PHASE_START_KEYS_PHASE_NOTE);
    // The text is chosen before it is parsed: a filled but malformed first key gives nullopt, and
    // later keys are not tried.
    return strict_iso_date(text);
}

QString phase_note_description(const QString& phase_key, const QDate& first_day, const QDate& last_day,
    const QString& phase_description, const QString& plan_uid, const QString& plan_name)
{
    QStringList lines;
    if (!plan_name.isEmpty())
        lines << with_hard_break(QStringLiteral("Plan: ") + plan_name);
    lines << with_hard_break(
        QStringLiteral("Dauer: %1 bis %2").arg(first_day.toString(Qt::ISODate), last_day.toString(Qt::ISODate)));
    if (!plan_uid.isEmpty())
        lines << with_hard_break(QStringLiteral("[plan_uid: ") + plan_uid + QLatin1Char(']'));
    lines << with_hard_break(QStringLiteral("[id: ") + phase_key + QLatin1Char(']'));
    const QString text = py_strip(phase_description);
    // The empty entry becomes a blank line, which starts a new Markdown paragraph for the free
    // text.
    if (!text.isEmpty())
        lines << QString() << text;
    return lines.join(QLatin1Char('\n'));
}

Json build_phase_note_payload(const Json& cfg, const QString& phase_key, const QDate& first_day, const QDate& last_day,
    const QString& phase_description, const QString& plan_uid, const QString& plan_name, const QString& phase_name)
{
    Json payload = Json::object();
    payload["category"] = PHASE_NOTE_CATEGORY;
    QString name = py_strip(phase_name);
    // The label is looked up by the whole key, not by its phase type; a key "x1" without a label
    // gives "x1 Phase".
    if (name.isEmpty())
        name = phase_label(phase_key).value_or(phase_key) + QStringLiteral(" Phase");
    payload["name"] = ss(name);
    payload["description"]
        = ss(phase_note_description(phase_key, first_day, last_day, phase_description, plan_uid, plan_name));
    payload["start_date_local"] = ss(midnight(first_day));
    // A phase from 2025-03-03 to 2025-03-09 ends at 2025-03-10T00:00:00; without the added day the
    // exclusive end would drop its last day.
    payload["end_date_local"] = ss(midnight(last_day.addDays(1)));
    if (const std::optional<QString> color = color_for_phase_type(cfg, phase_type_of_key(phase_key));
        color && !color->isEmpty())
        payload["color"] = ss(*color);
    // When the setting is off the member is left out, not sent as false.
    if (member_truthy(cfg, "phase_note_show_on_fitness_line"))
        payload["show_on_ctl_line"] = true;
    if (const QString uid = py_strip(plan_uid); !uid.isEmpty())
        payload["external_id"] = ss(uid);
    return payload;
}

const Json* phase_note_list(const Json& plan)
{
    for (const char* key : { "phases", "training_phases" })
        if (const Json* list = find_array(plan, key); list && !list->empty())
            return list;
    return nullptr;
}

// Casting const away is allowed here because the plan came in as non-const; both overloads thus
// share one choice of list.
Json* phase_note_list(Json& plan) { return const_cast<Json*>(phase_note_list(std::as_const(plan))); }

namespace {

// The phase objects whose note key is `phase_key`; none for a blank key. Valid until the phase list changes.
std::vector<Json*> phases_with_note_key(Json& plan, const QString& phase_key)
{
    std::vector<Json*> found;
    Json* phases = phase_note_list(plan);
    if (!phases || phase_key.isEmpty())
        return found;
    for (Json& phase : *phases)
        if (phase.is_object() && phase_note_key(phase) == phase_key)
            found.push_back(&phase);
    return found;
}

} // namespace

bool set_phase_event_id(Json& plan, const QString& phase_key, const Json& event_id)
{
    bool changed = false;
    // Several phases can share a key, for example two without an id but with the same type, and
    // each gets the event id. The loop edits members of the phases, never the list, so the
    // collected pointers stay valid.
    for (Json* found : phases_with_note_key(plan, phase_key)) {
        Json& phase = *found;
        const Json* held = find_member(phase, "intervals_event_id");
        // Exact comparison: a stored string "42" is replaced by the number 42 and counts as a
        // change.
        if (held && *held == event_id)
            continue;
        phase["intervals_event_id"] = event_id;
        changed = true;
    }
    return changed;
}

bool remove_stale_phase_event_id(Json& plan, const QString& phase_key, const Json& stale_id)
{
    bool changed = false;
    for (Json* phase : phases_with_note_key(plan, phase_key)) {
        // An id that differs from the stale one stays, so a newer id stored since is not lost.
        if (same_id(find_member(*phase, "intervals_event_id"), stale_id)) {
            phase->erase("intervals_event_id");
            changed = true;
        }
    }
    return changed;
}

// ---- Race events --------------------------------------------------------------------------------------------

std::vector<std::pair<QString, const Json*>> extract_plan_race_events(const Json& top)
{
    std::vector<std::pair<QString, const Json*>> found;
    const Json* plan = find_object(top, "plan");
    if (!plan)
        return found;
    for (const auto& [current, older] : RACE_SLOTS) {
        // The current spelling is tried first and the break stops at the first object, so a slot
        // filled under both spellings yields one entry. The returned pointers refer into `top` and
        // last only as long as that object stays in place.
        for (std::string_view key : { current, older }) {
            if (const Json* event = find_object(*plan, key)) {
                found.emplace_back(qs(key), event);
                break;
            }
        }
    }
    return found;
}

bool race_event_is_configured(const Json& event)
{
    return !first_non_blank_text(event, RACE_DATE_KEYS).isEmpty() && !member_trimmed(event, "name").isEmpty();
}

QString event_slot_label(const QString& slot)
{
    for (const QChar letter : { QLatin1Char('A'), QLatin1Char('B'), QLatin1Char('C') }) {
        const QString lower = QStringLiteral("event_") + letter.toLower();
        // Accepts "event_a", "event_A" and "A"; a lone lower-case "a" falls through and is its own
        // label.
        if (slot == lower || slot == QStringLiteral("event_") + letter || slot == QString(letter))
            return QString(letter) + QStringLiteral("-Rennen");
    }
    return slot.isEmpty() ? QStringLiteral("Rennen") : slot;
}

QString race_category(const QString& slot)
{
    if (slot == u"event_b" || slot == u"event_B" || slot == u"B")
        return QStringLiteral("RACE_B");
    if (slot == u"event_c" || slot == u"event_C" || slot == u"C")
        return QStringLiteral("RACE_C");
    return QStringLiteral("RACE_A");
}

Json build_race_event_payload(const QString& slot, const Json& event, const QString& plan_uid)
{
    const QString date = first_non_blank_text(event, RACE_DATE_KEYS);
    const QString start = date + QStringLiteral("T00:00:00");
    Json payload = Json::object();
    payload["category"] = ss(race_category(slot));
    payload["external_id"] = ss(py_strip(plan_uid));
    payload["name"] = ss(member_trimmed(event, "name"));
    payload["type"] = "Ride";
    payload["start_date_local"] = ss(start);
    // 2025-12-31 ends at 2026-01-01T00:00:00. A date text that is not strict ISO can get here,
    // since race_event_is_configured only asks for non-blank text; no next day can be worked out
    // then.
    const std::optional<QDate> day = strict_iso_date(date);
    payload["end_date_local"] = ss(day ? midnight(day->addDays(1)) : start);
    return payload;
}

bool persist_race_event_id(Json& top, const QString& slot, const Json& event_id)
{
    Json* event = slot_object(top, slot);
    if (!event)
        return false;
    // An equal id returns false, which tells the caller that the plan is unchanged.
    if (const Json* held = find_member(*event, "intervals_event_id"); held && *held == event_id)
        return false;
    (*event)["intervals_event_id"] = event_id;
    return true;
}

bool remove_stale_race_event_id(Json& top, const QString& slot, const Json& stale_id)
{
    Json* event = slot_object(top, slot);
    // Removal needs the slot object and a matching id; a missing slot, a missing id or a different
    // id leaves the plan untouched.
    if (!event || !same_id(find_member(*event, "intervals_event_id"), stale_id))
        return false;
    event->erase("intervals_event_id");
    return true;
}

} // namespace bm
