// Fixed addresses, limits and colour names of the training platform Intervals. Includes nothing, so every floor of
// core/ (the legacy root configuration too) can take its values without pulling in the client.
#pragma once

namespace bm {

// The REST API base: the service's HTTPS origin plus "/api/v1", no trailing slash. Request paths begin with "/"
// and are appended unchanged. A constant, not a setting; tests hand their own base to the client.
inline constexpr const char* INTERVALS_API_BASE_URL = "https://intervals.icu/api/v1";

// Per-request time-out of every REST call.
inline constexpr int INTERVALS_TIMEOUT_MS = 30000;

// The user name of HTTP Basic authentication with an API key; the key is the password.
inline constexpr const char* INTERVALS_BASIC_USER = "API_KEY";

// The athlete id that means "the owner of this OAuth token".
inline constexpr const char* INTERVALS_SELF_ATHLETE_ID = "0";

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
