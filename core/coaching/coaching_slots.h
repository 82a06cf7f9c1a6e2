// The coach's roster of managed athletes: the records in the settings section `coaching_slots.athletes`, the
// store operations of the roster dialogs, the pick items the athlete picker hands to the athlete page, the
// reading of name, birthday and avatar out of an Intervals profile, and the start-up refresh of every managed
// athlete's cached profile fields.
//
// A roster record holds, in this order, `athlete_id` (stripped), `api_key` (as typed; encrypted at rest by the
// settings store), `name`, `birthday` ("YYYY-MM-DD" or ""), `profile_medium_b64` (plain Base64), `athlete_profile`
// (object or null, never with the profile's secrets), `created_utc`; the start-up refresh adds
// `last_intervals_auth_error_status`, `last_intervals_auth_error_message`, `last_intervals_auth_error_utc` and
// `profile_refreshed_utc`. Times are UTC to the second written with "+00:00". Other keys of an entry and of the
// section stay untouched.
//
// Every write is one mutate_app_config step on the roster as read in that step: a failed read writes nothing,
// and what other threads wrote before stays. Arguments are checked before anything is read.
#pragma once

#include "core/settings/athlete_ids.h"
#include "core/intervals/intervals_constants.h"
#include "core/base/json_text.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace bm {

// The Intervals refusals that mark an entry: the id or the key is wrong.
inline constexpr int ROSTER_AUTH_ERROR_STATUSES[] = { 401, 403, 404 };
// The authenticated avatar download: Basic "API_KEY" and the athlete's key, this time-out, the download cap.
inline constexpr int ROSTER_AVATAR_AUTH_TIMEOUT_MS = 15000;

// One roster entry, or the own athlete, as the athlete picker hands it to the athlete page.
struct ManagedAthletePickItem {
    QString athlete_id;
    QString api_key;
    QString name;
    QString birthday;
    QString profile_medium_b64;
    QString created_utc;
    std::optional<int> last_intervals_auth_error_status;
    QString last_intervals_auth_error_message;
    QString last_intervals_auth_error_utc;

    bool operator==(const ManagedAthletePickItem&) const = default;
};

// ---- Store ----------------------------------------------------------------------------------------------

// Copies of the roster's object entries in list order; empty on any failure.
std::vector<Json> load_coaching_athletes_from_app_config() noexcept;

// Sets `coaching_slots.athletes` to `athletes` (the section's other keys stay) in one settings step. A failing
// read or write reaches the caller (IoError).
void save_coaching_athletes_to_app_config(const std::vector<Json>& athletes);

// Updates every entry whose id is `athlete_id` (stripped): `athlete_id` and `api_key` are set, `name`,
// `birthday` and `profile_medium_b64` only from non-empty values, `athlete_profile` only from a non-empty object
// (without its secrets), `created_utc` only when it is empty; the marks and `profile_refreshed_utc` stay. Without
// such an entry a new seven-key record is appended. Throws RosterError("athlete_id_missing") for a blank id;
// IoError from the settings store.
void upsert_coaching_athlete_to_app_config(const QString& athlete_id, const QString& api_key, const QString& name = {},
    const QString& birthday = {}, const QString& profile_medium_b64 = {}, const Json& athlete_profile = nullptr);

// Replaces the entry at stored position `index` of `coaching_slots.athletes` with a new seven-key record, so the
// marks and `profile_refreshed_utc` of the old entry go. The stored position is not a position of
// list_managed_athletes_from_app_config, which leaves entries out. Throws RosterError("athlete_id_missing") for a
// blank id, then RosterError("index_out_of_range") (nothing written); IoError from the settings store.
void replace_coaching_athlete_at_index_in_app_config(int index, const QString& athlete_id, const QString& api_key,
    const QString& name = {}, const QString& birthday = {}, const QString& profile_medium_b64 = {},
    const Json& athlete_profile = nullptr);

// Removes every entry with the id and saves (also when none matched); a blank id does nothing. IoError reaches
// the caller.
void delete_coaching_athlete_from_app_config(const QString& athlete_id);

// Clears the three authentication-error fields of every entry with the id and saves; a blank id does nothing.
// Never fails.
void clear_managed_athlete_intervals_auth_error_in_app_config(const QString& athlete_id) noexcept;

// ---- Pick items -----------------------------------------------------------------------------------------

// The roster as pick items in list order: entries without an id are left out, and so are entries whose status
// is no whole number. `api_key` as stored, the other texts stripped. Empty on any failure.
std::vector<ManagedAthletePickItem> list_managed_athletes_from_app_config() noexcept;
std::vector<ManagedAthletePickItem> list_managed_athletes_from_app_config(const Json& cfg) noexcept;

// A listed roster item and its stored position in `coaching_slots.athletes` (counting object entries only, as
// load_coaching_athletes_from_app_config and replace_coaching_athlete_at_index_in_app_config do).
struct ListedRosterAthlete {
    int stored_index = 0;
    ManagedAthletePickItem item;
};
// list_managed_athletes_from_app_config with each item's stored position: the same items, the same order.
std::vector<ListedRosterAthlete> list_managed_athletes_with_positions(const Json& cfg) noexcept;

// The own athlete of the settings section `intervals` (linked or not), or std::nullopt when it names none or on
// any failure: the stored key, `athlete_name` and `profile_medium_b64`, the birthday from the cached profile and
// from there also a missing name or avatar; a name still empty becomes the id. The profile's avatar address is
// downloaded only while the section holds no avatar. `abort` stops such a download.
std::optional<ManagedAthletePickItem> own_athlete_pick_item_from_app_config(
    const std::atomic<bool>* abort = nullptr) noexcept;
std::optional<ManagedAthletePickItem> own_athlete_pick_item_from_app_config(
    const Json& cfg, const std::atomic<bool>* abort = nullptr) noexcept;
// The same item without any download: the stored avatar, else one the profile holds inline (a data address or
// Base64 text), else none. For showing the own athlete at once while the full item is fetched elsewhere.
std::optional<ManagedAthletePickItem> own_athlete_pick_item_without_download(const Json& cfg) noexcept;
// Whether own_athlete_pick_item_from_app_config may download for this document: it names an own athlete, holds
// no own avatar and has a cached profile object.
bool own_athlete_pick_item_may_download(const Json& cfg) noexcept;

// ---- Profiles -------------------------------------------------------------------------------------------

struct ProfileNameBirthdayAvatar {
    QString name;
    QString birthday;
    QString profile_medium_b64;

    bool operator==(const ProfileNameBirthdayAvatar&) const = default;
};

// Name, birthday and avatar of an Intervals profile for the roster dialogs; all empty for anything but an
// object. Name: `name`, `fullName` or `display_name`, else first and last name joined. Birthday: the first
// filled birthday-like key at the top, else the first non-null one found depth-first three levels down; a text
// gives its first 10 characters, {year, month, day} a padded date, another object its first long `date`,
// `value`, `iso`, `utc` or `text`. Avatar: profile_medium_to_base64 of the profile, and once more of the found
// address alone when that gave nothing (both may download; `abort` stops them). Never fails.
ProfileNameBirthdayAvatar extract_name_birthdate_and_b64(
    const Json& profile, const std::atomic<bool>* abort = nullptr) noexcept;

// The avatar of the profile's top-level `profile_medium` (a text or an object's `url`): first without
// authentication (profile_medium_to_base64), then, only for an address at the origin of `intervals_base_url`
// (scheme, host and port) over https or to this machine, with Basic "API_KEY" and `api_key`. Any other address
// never sees the key. "" when nothing came. Never fails.
QString profile_medium_to_base64_with_auth(const Json& profile, const QString& api_key,
    const QString& intervals_base_url = QString::fromLatin1(INTERVALS_API_BASE_URL),
    const std::atomic<bool>* abort = nullptr) noexcept;

// ---- Start-up refresh -----------------------------------------------------------------------------------

// Fetches every managed athlete's profile (at most `max_entries` positions when that is above 0, skipped ones
// counted) from `intervals_base_url` and updates the cached name, birthday and avatar, marks entries whose id
// or key the service refuses (401, 403, 404) and clears the mark of one it accepts. All network work comes
// first; then one settings step applies only these fields to the entries that still have the same id and key
// (entries added meanwhile stay, removed ones stay removed). Writes nothing when nothing changed. Returns the
// number of entries whose mark or fields changed (a cleared mark alone writes but does not count). `stop` is
// checked between athletes and stops a running call; once it is set nothing is written (0 is returned: a quit
// may have left the thread behind, and the program that asked no longer waits for its result). A failing
// settings read or write reaches the caller (IoError).
int refresh_managed_athlete_profiles_in_app_config(std::optional<int> max_entries = std::nullopt,
    const QString& intervals_base_url = QString::fromLatin1(INTERVALS_API_BASE_URL),
    const std::atomic<bool>* stop = nullptr);

// ---- Clock ----------------------------------------------------------------------------------------------

// Now in the roster's form: UTC to the second, "YYYY-MM-DDTHH:MM:SS+00:00".
QString roster_utc_now_iso();
// Test seam: the clock behind roster_utc_now_iso; std::nullopt restores the system clock.
void set_coaching_slots_clock(std::optional<std::function<QDateTime()>> clock);

} // namespace bm
