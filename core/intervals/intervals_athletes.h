// The own Intervals link and the credentials of any athlete: who reaches an athlete with which key or token,
// the cached profiles of the own athlete and of the coach's roster, the profile fetch with the coach data of
// the last and next days, storing and invalidating the own link, and the avatar as Base64 text.
//
// The own link lives in the settings section `intervals`, the roster in `coaching_slots.athletes`. Every
// read-change-write of the settings is one mutate_app_config step, so a start-up refresh thread and the GUI
// can write the section at the same time without losing each other's change; no settings lock is held across
// a network call. Reads never fail. `access_token` and `oauth_refresh_token` are kept in stored form in the
// document that load_app_config returns; whoever uses them decrypts per use. No log line holds a key or token.
#pragma once

#include "core/settings/athlete_ids.h"
#include "core/intervals/intervals_constants.h"
#include "core/plan/json_io.h"
#include "core/base/json_text.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace bm {

// The two profile fields the service hands out that must never be stored: the athlete's own API key and the
// friend-invite token.
inline constexpr const char* PROFILE_SECRET_KEYS[] = { "icu_api_key", "icu_friend_invite_token" };

// The coach range of a profile fetch when the project sets none.
inline constexpr int COACH_SYNC_DEFAULT_DAYS_PAST = 14;
inline constexpr int COACH_SYNC_DEFAULT_DAYS_FUTURE = 4;
// Either side of the coach range holds at most this many days.
inline constexpr long long COACH_SYNC_MAX_DAYS = 365;
// The avatar download: no authentication, this time-out, and the HTTP module's download cap.
inline constexpr int PROFILE_MEDIUM_DOWNLOAD_TIMEOUT_MS = 10000;

// The reads of the own id and the roster (athlete_id_text, stored_own_athlete_id, linked_own_athlete_id,
// roster_entries, find_roster_entry, is_managed_athlete_id) live in core/settings/athlete_ids.

// ---- Credentials and cached profiles --------------------------------------------------------------------

struct IntervalsCredentials {
    QString api_key;
    QString oauth_access_token; // always empty for a managed athlete
    bool operator==(const IntervalsCredentials&) const = default;
};

// The key and token to reach `athlete_id`: the linked own athlete's `api_key` and `oauth_access_token` (as
// read, decrypted, untrimmed; the own athlete wins over a roster entry of the same id), else the first roster
// entry's `api_key` with an empty token, else both empty. Never fails.
IntervalsCredentials resolve_intervals_credentials_for_athlete_id(const QString& athlete_id) noexcept;
IntervalsCredentials resolve_intervals_credentials_for_athlete_id(const Json& cfg, const QString& athlete_id) noexcept;

// A copy of the cached profile of the linked own athlete, else of the first roster entry with the id (later
// entries are not consulted, even when that one holds no profile); null when there is none or it is no
// object. Never fails.
Json get_cached_intervals_athlete_profile(const QString& athlete_id) noexcept;
Json get_cached_intervals_athlete_profile(const Json& cfg, const QString& athlete_id) noexcept;

// ---- Profiles -------------------------------------------------------------------------------------------

// A copy of the object without PROFILE_SECRET_KEYS; anything that is no object comes back as it is.
Json profile_without_secrets(const Json& profile);
// The profile sanitiser of the roster writes: std::nullopt for anything that is no object or an empty object;
// else the copy without PROFILE_SECRET_KEYS (which may be empty).
std::optional<Json> sanitize_intervals_athlete_profile(const Json& value);

// ---- Roster cache writes --------------------------------------------------------------------------------

// Updates the cached fields of every roster entry with the id (it makes no entry): `name`, `birthday` and
// `profile_medium_b64` take the trimmed new value when it is given, not blank and differs from the stored one
// (trimmed); `athlete_profile` takes the sanitised profile when that is not empty and differs. Writes only on
// a change. A blank id throws RosterError("athlete_id_missing"); a failing settings read or write
// (IoError) reaches the caller.
void upsert_managed_athlete_cache_fields_to_app_config(const QString& athlete_id,
    const std::optional<QString>& name = std::nullopt, const std::optional<QString>& birthday = std::nullopt,
    const std::optional<QString>& profile_medium_b64 = std::nullopt, const Json& athlete_profile = nullptr);
// The same for the profile alone; a profile that the sanitiser rejects changes nothing.
void upsert_managed_intervals_athlete_profile_to_app_config(const QString& athlete_id, const Json& profile);

// ---- Profile and coach fetch ----------------------------------------------------------------------------

// Blocking: the athlete's profile (the token, when there is one, wins over the key and asks for the token's
// own athlete) and the coach data from today - days_past to today + days_future, the range taken from
// `coach_sync` of the project folder's config.json (`project_root`, else the bound project's folder).
// Returns {raw, profile, safe_preview, coach_payload}; `coach_payload` is null when any step of it failed.
// The profile fetch's failure is raised unchanged (HttpStatusError, HttpTransportError, JsonParseError);
// before that, a 401 or 403 to a request with a token invalidates the own link ("intervals_invalid_token_" +
// the status). `abort` stops a running call.
Json fetch_athlete_profile_and_coach_payload(const QString& api_key, const QString& access_token,
    const QString& athlete_id, const QString& base_url = QString::fromLatin1(INTERVALS_API_BASE_URL),
    const QString& athlete_name_hint = {}, const std::optional<QString>& project_root = std::nullopt,
    const std::atomic<bool>* abort = nullptr);

// The coach range a project folder asks for: (days_past, days_future) as configured, each clamped to 0 to
// COACH_SYNC_MAX_DAYS (with a warning line naming the file and the value), the defaults where its config.json has
// no readable `coach_sync` value (a days_past read before a failing days_future stays).
std::pair<long long, long long> coach_sync_days(const QString& project_root);

// ---- The own link ---------------------------------------------------------------------------------------

// What a login (or the start-up refresh) stores as the own link.
struct GlobalIntervalsLink {
    QString api_key;
    QString access_token; // plain or stored form
    QString oauth_scope;
    QString athlete_name;
    QString athlete_id;
    std::optional<QString> refresh_token; // kept as stored when absent or blank
    std::optional<long long> expires_in; // kept as stored when absent
    Json profile = nullptr; // the cached profile (null clears it)
    Json coach_payload = nullptr; // the coach data (null clears it)
};

// Stores the own link in two steps: first the link itself (`api_key` "" with a token, the token under
// `oauth_access_token` and `access_token`, the refresh token, all in stored form), then the profile without
// its secrets and the coach payload. A failure of the first step is raised (IoError); the second never fails
// to the caller.
void persist_global_intervals_link(const GlobalIntervalsLink& link);

// Clears the own link after the service refused its token: every key and token and the avatar emptied, the
// cached profile and coach data removed, `reason` (trimmed) kept in `last_profile_fetch_error`. The scope, the
// name, the lifetime and the OAuth client stay. Throws IoError when the settings cannot be read or written.
void invalidate_global_intervals_link(const QString& reason);

// Stores `intervals.profile_medium_b64` as given (also ""), made storable first (storable_avatar_b64); a picture
// that may not be stored leaves the stored one as it is. Throws IoError.
void persist_profile_medium_b64_to_app_config(const QString& b64);

// The own athlete's profile into the live plan document at `athlete.intervals.athlete_profile`: a copy of
// `profile` when it is an object, else of `raw` when that is one (both without their secrets), else null.
// Written in place into the live document (the read model keeps the same object); the document is marked
// changed only when the value changed. GUI thread only: called from another thread it throws std::logic_error.
void persist_project_global_intervals_athlete_profile(
    ObservableJson& project_json, const Json& profile, const Json& raw = nullptr);

// ---- Avatar -----------------------------------------------------------------------------------------------

// The avatar of a profile as plain Base64: the `profile_medium` (else `profileMedium`) value found depth-first
// in the object and up to three levels of objects and lists below it (a null value in the given object ends the
// search); a text or an object's `url`. A "data:" address gives the part after its first comma, a Base64 text
// of more than 64 characters itself without white space, an http(s) address the Base64 of its download (no
// authentication, 10 s, at most HTTP_DOWNLOAD_MAX_BODY_BYTES). "" for anything else and on every failure.
// Never fails; `abort` stops a running download.
QString profile_medium_to_base64(const Json& data, const std::atomic<bool>* abort = nullptr) noexcept;

// ---- Stored avatars -------------------------------------------------------------------------------------
// Every avatar lives as Base64 in the settings file (the own link and each roster entry), which is read and
// written whole: a picture goes in at most AVATAR_STORED_MAX_SIDE pixels on each side.

inline constexpr int AVATAR_STORED_MAX_SIDE = 256;
// Without a shrink function, a larger picture is not stored at all.
inline constexpr qsizetype AVATAR_UNSHRUNK_MAX_BYTES = 256 * 1024;

// Gets the picture's bytes and returns them fit for the settings: scaled to at most AVATAR_STORED_MAX_SIDE on
// each side (aspect kept, never enlarged), the given bytes when it already fits; std::nullopt when they are no
// picture it can read. Core links no image library: the GUI start installs one (gui/kit/athlete_avatar).
using AvatarShrinkFunction = std::function<std::optional<QByteArray>(const QByteArray& picture)>;

// Installs the shrink function for the whole process (before any refresh thread starts); empty removes it.
void set_avatar_shrink_function(AvatarShrinkFunction shrink);
bool has_avatar_shrink_function() noexcept;

// The Base64 avatar as it may go into the settings: shrunk by the installed function; without one (or for bytes
// it cannot read), the text as given up to AVATAR_UNSHRUNK_MAX_BYTES decoded, "" above (with a log line: the
// placeholder shows). "" and text that is no Base64 stay as they are. Never fails.
QString storable_avatar_b64(const QString& b64) noexcept;

// With a shrink function installed: the `profile_medium_b64` already stored in `holder` (a roster entry or the
// `intervals` section) shrunk in place; true when it changed. Without one it is left as it stands.
bool shrink_stored_avatar(Json& holder) noexcept;

} // namespace bm
