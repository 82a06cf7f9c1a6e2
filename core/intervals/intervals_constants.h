// Fixed addresses, limits and colour names of the training platform Intervals. Includes only the ground floor's
// defaults, so the client's modules take their values without pulling in the client.
#pragma once

#include "core/base/intervals_defaults.h"

namespace bm {

// The service's web domain, as texts name it ("Link this athlete to ...").
inline constexpr const char* INTERVALS_WEB_DOMAIN = "intervals.icu";

// Per-request time-out of every REST call.
inline constexpr int INTERVALS_TIMEOUT_MS = 30000;

// The user name of HTTP Basic authentication with an API key; the key is the password.
inline constexpr const char* INTERVALS_BASIC_USER = "API_KEY";

// The athlete id that means "the owner of this OAuth token".
inline constexpr const char* INTERVALS_SELF_ATHLETE_ID = "0";

} // namespace bm
