// The profile test of the roster dialogs: one fetch of a managed athlete's Intervals profile with the id and the
// API key the coach typed, and the name, birthday and avatar read from it. Blocking, so the dialogs run it on a
// worker with a stop flag; it touches no settings and no widgets.
#pragma once

#include "core/base/json_text.h"
#include "core/coaching/coaching_slots.h"

#include <QString>

#include <atomic>
#include <optional>

namespace bm {

struct RosterProfileTest {
    // A 2xx answer came.
    bool succeeded = false;
    // The status of the answer (also of a failed one); std::nullopt when none came or no call was made.
    std::optional<int> status;
    // The address asked: the client's last_url once an answer came, else the address the call was for.
    QString url;
    // The failure: its kind name (core/base/failure_kinds) and its text; both "" on success.
    QString error_kind;
    QString error_text;
    // The answer when it is an object, without PROFILE_SECRET_KEYS; std::nullopt otherwise.
    std::optional<Json> profile;
    // Read from `profile` (extract_name_birthdate_and_b64, then profile_medium_to_base64_with_auth for the avatar).
    ProfileNameBirthdayAvatar fields;

    // Intervals refused the id or the key: a failed call with status 401, 403 or 404.
    bool refused() const noexcept;
    // "{Kind}: {text}", or "" on success.
    QString failure_line() const;
};

// 401, 403 or 404: the statuses with which Intervals refuses an athlete id or an API key.
bool is_roster_refusal_status(const std::optional<int>& status) noexcept;

// The failure text of a test that was not made because the id or the key is blank.
inline constexpr const char* ROSTER_PROFILE_TEST_MISSING = "missing";

// GET /athlete/{id} below `base_url` with Basic "API_KEY" and `api_key` (30 s), then the avatar downloads. A blank
// id or key makes no call and fails with the text "missing" and no kind. `stop` ends a running call (the test then
// fails as aborted). With `print_diagnostics` it writes the "[coaching_slots] Intervals fetch ..." lines to
// standard output: key names and sizes, never key values, birthdays or avatar addresses. Never fails.
RosterProfileTest run_roster_profile_test(const QString& athlete_id, const QString& api_key, const QString& base_url,
    const std::atomic<bool>* stop = nullptr, bool print_diagnostics = false) noexcept;

} // namespace bm
