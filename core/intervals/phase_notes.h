// The calendar events an upload sends besides the workouts: one note per phase, spanning the phase's days and
// marked with the plan's uid and the phase's key, and one all-day event per filled race slot (A, B, C). This
// module builds their payloads and keeps their stored ids (`intervals_event_id` on a phase and on a race slot
// object); the calls that send them are the upload run's.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace bm {

inline constexpr const char* PHASE_NOTE_CATEGORY = "NOTE";

// ---- Phase notes --------------------------------------------------------------------------------------------

// The key a phase's note is known by: its `id`, else its `type`; "" for none (the phase gets no note).
QString phase_note_key(const Json& phase);

// The phase type a key stands for: the first of PHASE_TYPES the key begins with, else the key itself.
QString phase_type_of_key(const QString& key);

// A phase's first or last day: the first of the keys that is not blank, as a strict ISO date
// ("YYYY-MM-DD"); std::nullopt when none reads.
std::optional<QDate> phase_note_day(const Json& phase, bool last);

// The note's description, lines joined by "\n": "Plan: <name>" (with a plan name), "Dauer: <first> bis
// <last>", "[plan_uid: <uid>]" (with a uid), "[id: <key>]", each ending in a hard break; then, when the
// trimmed phase text is not empty, an empty line and that text.
QString phase_note_description(const QString& phase_key, const QDate& first_day, const QDate& last_day,
    const QString& phase_description, const QString& plan_uid, const QString& plan_name);

// The note's payload: `category` "NOTE", `name` (the phase's name, else the key's label and " Phase"),
// `description`, `start_date_local` (the first day at midnight), `end_date_local` (midnight after the last
// day: the end is exclusive), `color` when one resolves (the colour map, else the note defaults, by the key's
// phase type), `show_on_ctl_line` true only when the configuration's `phase_note_show_on_fitness_line` is,
// and `external_id` (the uid, trimmed) when there is a uid.
Json build_phase_note_payload(const Json& cfg, const QString& phase_key, const QDate& first_day, const QDate& last_day,
    const QString& phase_description, const QString& plan_uid, const QString& plan_name, const QString& phase_name);

// The plan's phase list as the notes read it: a non-empty `phases`, else a non-empty older
// `training_phases`; nullptr for neither.
const Json* phase_note_list(const Json& plan);
Json* phase_note_list(Json& plan);

// Sets `event_id` on every phase of the list whose key is `phase_key`; true when one changed.
bool set_phase_event_id(Json& plan, const QString& phase_key, const Json& event_id);
// Removes the id from every phase of that key that still holds `stale_id` (compared by text form); true when
// one changed.
bool remove_stale_phase_event_id(Json& plan, const QString& phase_key, const Json& stale_id);

// ---- Race events --------------------------------------------------------------------------------------------

// The plan's race slots in the order A, B, C: `plan.event_a` (else the older `event_A`), `event_b`/`event_B`,
// `event_c`/`event_C`, each with the key it was found under; only slots that hold an object.
std::vector<std::pair<QString, const Json*>> extract_plan_race_events(const Json& top);

// A slot is sent when its date (`date`, else `event_date`) and its `name` are both non-empty after trimming.
bool race_event_is_configured(const Json& event);

// "A-Rennen", "B-Rennen", "C-Rennen" by the slot's letter; any other key is its own label, an empty one
// "Rennen".
QString event_slot_label(const QString& slot);

// "RACE_B" and "RACE_C" for the B and C slots, "RACE_A" for any other key.
QString race_category(const QString& slot);

// `category`, `external_id` (the uid, trimmed), `name` (trimmed), `type` "Ride", `start_date_local` (the
// date text and "T00:00:00") and `end_date_local` (the next day when the date is an ISO date, else the same
// text as the start).
Json build_race_event_payload(const QString& slot, const Json& event, const QString& plan_uid);

// Sets the slot object's `intervals_event_id` unless it holds exactly that id; true when it changed.
// Nothing when the plan has no such slot object.
bool persist_race_event_id(Json& top, const QString& slot, const Json& event_id);
// Removes the slot's id when it still holds `stale_id` (compared by text form); true when it changed.
bool remove_stale_race_event_id(Json& top, const QString& slot, const Json& stale_id);

} // namespace bm
