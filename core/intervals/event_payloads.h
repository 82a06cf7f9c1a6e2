// What calendar events of a plan share: the moving time that a workout's steps give, the phase types with their
// labels and colours, lookups of events by their description markers, and the older workout payload builder.
#pragma once

#include "core/base/json_text.h"
#include "core/plan/plan_records.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace bm {

// The German label of each phase type, in PHASE_TYPES order.
struct PhaseTypeLabel {
    std::string_view type;
    std::string_view label;
};
inline constexpr std::array<PhaseTypeLabel, 7> PHASE_LABELS
    = { { { "base_1", "Basis Aufbau 1" }, { "base_2", "Basis Aufbau 2" }, { "build_1", "Aufbau 1" },
        { "build_2", "Aufbau 2" }, { "peak", "Peak" }, { "raceweek", "Raceweek" }, { "recovery", "Regeneration" } } };

// The label of a phase type; std::nullopt for a type the table lacks.
std::optional<QString> phase_label(const QString& phase_type);

// Seconds the steps add up to, std::nullopt for none (not a non-empty list, or a total of 0).
// Step objects: the sum of their non-blank `duration` values. Step texts: each line's leading whole minutes or
// seconds ("-10m", "- 5 m", "90s"); decimal minutes, hours, counted repeats ("-3x10m"), milliseconds and combined
// tokens ("-10m30s") add nothing, and a repeat header does not multiply the steps below it.
std::optional<long long> infer_moving_time_from_steps(const Json& steps);

// A non-empty list whose first entry that is not null is an object (the older step format).
bool steps_are_structured(const Json& steps);

// The first phase type, in PHASE_TYPES order, that `plan_id` begins with ("base_10" gives "base_1");
// std::nullopt for an empty text or when none fits.
std::optional<QString> extract_phase_type_from_plan_id(const QString& plan_id);

// The colour name of a phase type. The colour map is `cfg.phase_colors` when that is a non-empty object, else
// `cfg.plan.phase_colors`; its entry for the type, else for the type's part before the first "_", decides (an
// empty entry means no colour). Without an entry: the phase notes' defaults by the type, then by that part.
std::optional<QString> color_for_phase_type(const Json& cfg, const QString& phase_type);

// Events by the plan id of their "[PLAN-ID:...]" marker; a later event with the same id replaces an earlier one.
Json index_events_by_plan_id(const Json& events);

// Notes (category null or "NOTE" in any case) by the key of their "[id:...]" marker, else their "[PHASE:...]"
// marker; a later note with the same key replaces an earlier one.
Json index_phase_notes_by_type(const Json& events);

// The workout event of the older upload: start at the workout's date and `cfg.default_start_time` ("17:00:00"),
// category (default "WORKOUT"), moving time, description with the workout's `plan_id` marker and the phase
// type's label, structured steps, event type, phase colour and the external id "icu_sync:plan:<plan_uid>"
// (without a uid "icu_sync:<plan_id>"), the form the plan-delete tool still matches.
Json build_event_payload(const Json& cfg, const Json& workout, const QString& plan_uid, const QString& plan_name,
    const QString& parent_phase_type);

} // namespace bm
