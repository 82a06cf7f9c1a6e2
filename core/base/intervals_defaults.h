// The Intervals values that floors below the client need too (the legacy root configuration seeds its defaults
// from them). Includes nothing, so any floor may take them; the client's own constants build on this header.
#pragma once

namespace bm {

// The REST API base: the service's HTTPS origin plus "/api/v1", no trailing slash. Request paths begin with "/"
// and are appended unchanged. A constant, not a setting; tests hand their own base to the client.
inline constexpr const char* INTERVALS_API_BASE_URL = "https://intervals.icu/api/v1";

// The default colour of each phase type, as colour names of an event's `color` field: the phase notes use them,
// and the legacy configuration seeds its `phase_colors` from them. (Workouts have their own table.)
struct PhaseTypeColor {
    const char* type;
    const char* color;
};
inline constexpr PhaseTypeColor PHASE_NOTE_DEFAULT_COLORS[]
    = { { "base_1", "sky" }, { "base_2", "green" }, { "build_1", "yellow" }, { "build_2", "orange" }, { "peak", "red" },
          { "raceweek", "race" }, { "recovery", "gray" } };

} // namespace bm
