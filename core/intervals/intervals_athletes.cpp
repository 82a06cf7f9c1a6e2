/*
 * Finds the key or token that reaches an athlete, fetches the profile and coach data with it, and
 * caches the results in the settings or the live plan document.
 * fetch_athlete_profile_and_coach_payload only returns a result object; storing it is a separate
 * call to one of the persist or upsert functions. Settings writes run as lambdas inside
 * mutate_app_config steps, while network calls happen outside them. A refused token is the one
 * case in which the fetch itself writes settings, by clearing the own link. A picture goes from
 * profile_medium_to_base64 through storable_avatar_b64 into the settings. The shrink function used
 * there is shared process state behind a mutex and should be installed before the first picture is
 * stored.
 */
#include "core/intervals/intervals_athletes.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/intervals/coach_data.h"
#include "core/net/http_client.h"
#include "core/intervals/intervals_api.h"
#include "core/settings/secret_crypto.h"
#include "core/base/utils.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace bm {

namespace {

// A member that is a text, as it stands; "" for anything else.
QString text_member(const Json& obj, const char* key)
{
    const Json* value = find_member(obj, key);
    return value && value->is_string() ? qs(value->get_ref<const std::string&>()) : QString();
}

// Local wall-clock time to the second, without an offset, so the stored text alone does not tell
// which zone it was taken in.
QString local_now_iso() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

// Steps 3 and 4 of the roster cache update on the document of one settings step; true when it changed.
bool update_roster_cache(Json& cfg, const QString& id, const std::optional<QString>& name,
    const std::optional<QString>& birthday, const std::optional<QString>& profile_medium_b64,
    const std::optional<Json>& profile)
{
    // A missing section or list means nothing to update: false keeps the settings file from being
    // written, and no empty section is created.
    Json* coaching = find_object(cfg, "coaching_slots");
    Json* athletes = coaching ? find_array(*coaching, "athletes") : nullptr;
    if (!athletes)
        return false;
    // The pairs hold pointers to the caller's optionals, so the table is valid only during this
    // call. Each key is also the member name in the entry.
    const std::pair<const char*, const std::optional<QString>*> fields[] = {
        { "name", &name },
        { "birthday", &birthday },
        { "profile_medium_b64", &profile_medium_b64 },
    };
    bool changed = false;
    // The loop does not stop at the first match, so duplicates of an id are updated alike,
    // although the credential and profile reads consult only the first one.
    for (Json& entry : *athletes) {
        if (!entry.is_object() || athlete_id_text(entry) != id)
            continue;
        bool entry_changed = false;
        for (const auto& [key, value] : fields) {
            if (!*value)
                continue;
            // Both sides are compared trimmed: a stored " Ann " and a new "Ann" count as equal, so
            // the entry keeps its spaces and no write follows. A blank new value never empties a
            // stored one.
            const QString fresh = py_strip(**value);
            if (fresh.isEmpty() || fresh == py_strip(text_member(entry, key)))
                continue;
            entry[key] = ss(fresh);
            entry_changed = true;
        }
        // The sanitised profile can be empty when the service's object held nothing but secret
        // members; such a profile must not replace a stored one.
        if (profile && !profile->empty()) {
            const Json* stored = find_member(entry, "athlete_profile");
            // An absent, empty or non-object value counts as not stored. The flag also guards the
            // comparison below, which dereferences `stored`.
            const bool stored_filled = stored && stored->is_object() && !stored->empty();
            if (!stored_filled || *stored != *profile) {
                entry["athlete_profile"] = *profile;
                entry_changed = true;
            }
        }
        // An entry that is written anyway takes its stored picture down to the stored size.
        if (entry_changed)
            shrink_stored_avatar(entry);
        changed = changed || entry_changed;
    }
    // Elements that are no objects are dropped only along with a real change; finding one does not
    // cause a write by itself. The entries are moved into a new array, so no reference to an old
    // entry may be used after this.
    if (changed) {
        Json kept = Json::array();
        for (Json& entry : *athletes)
            if (entry.is_object())
                kept.push_back(std::move(entry));
        *athletes = std::move(kept);
    }
    return changed;
}

// The first value that is neither absent nor empty among `keys`; null when none is.
Json first_filled(const Json& profile, std::initializer_list<const char*> keys)
{
    // The order of the keys is their priority: with "gender" absent and "sex" set to "F", the
    // preview gets "F".
    for (const char* key : keys) {
        const Json* value = find_member(profile, key);
        if (is_truthy(value))
            return *value;
    }
    return nullptr;
}

Json member_or_null(const Json& obj, const char* key)
{
    const Json* value = find_member(obj, key);
    return value ? *value : Json(nullptr);
}

// A small view of a profile for diagnostics: no key, no token.
Json safe_preview_of(const Json& profile)
{
    Json preview = Json::object();
    // Absent members are entered as null, so the preview has the same keys for every profile.
    for (const char* key : { "id", "name", "firstname", "lastname", "country", "timezone", "locale", "profile_medium" })
        preview[key] = member_or_null(profile, key);
    preview["gender"] = first_filled(profile, { "gender", "sex" });
    preview["birthday"] = first_filled(profile,
        { "birthday", "dob", "birthdate", "birth_date", "birthDate", "date_of_birth", "dateOfBirth",
            "icu_date_of_birth", "icuDateOfBirth" });
    Json birthday_keys = Json::array();
    for (auto it = profile.begin(); it != profile.end(); ++it) {
        // Only key names are collected, so that a spelling the list above does not know still
        // shows up in diagnostics. The match is a substring in lower case: "athleteBirthDay" is
        // listed, but so would be an unrelated "adobe_id".
        const QString lower = qs(it.key()).toLower();
        if (lower.contains(QLatin1String("birth")) || lower.contains(QLatin1String("dob")))
            birthday_keys.push_back(it.key());
    }
    preview["birthday_keys_present"] = std::move(birthday_keys);
    preview["height"] = first_filled(profile, { "height", "height_cm", "heightCm" });
    preview["weight"] = first_filled(profile, { "weight", "weight_kg", "weightKg" });
    preview["email"] = member_or_null(profile, "email");
    return preview;
}

// A whole number as Python's int() reads a configured value: integers, floats cut towards zero, integer text.
std::optional<long long> whole_number(const Json& value)
{
    if (value.is_number_integer()) {
        // is_number_integer is true for unsigned values too, so they are told apart here. One
        // above the signed maximum would turn negative in the cast and is rejected instead.
        if (value.is_number_unsigned()) {
            const auto u = value.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
                return std::nullopt;
            return static_cast<long long>(u);
        }
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // Truncation comes first: 7.9 gives 7 and -0.5 gives 0. The bound 9.2e18 lies just below
        // 2^63 (about 9.223e18), beyond which the cast to long long is undefined; NaN and infinity
        // fail the isfinite test.
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        return static_cast<long long>(d);
    }
    if (value.is_string())
        return parse_py_int(qs(value.get_ref<const std::string&>()));
    // Booleans, null, lists and objects end here, so a JSON true is not read as 1.
    return std::nullopt;
}

// The coach payload of the fetched athlete; null on any failure (the profile stands without it).
Json coach_payload_for(IntervalsClient& client, const std::optional<QString>& project_root) noexcept
{
    // The function is noexcept, so whatever the steps below throw must be caught here. That
    // includes an abort during the coach fetch: the caller then gets the profile with a null
    // payload, not an exception.
    try {
        // An absent project folder becomes a blank text, which coach_sync_days replaces with the
        // bound project's folder.
        const QString root = project_root ? *project_root : QString();
        const auto [days_past, days_future] = coach_sync_days(root);
        // Today is read once, so both ends refer to the same day even around midnight. With the
        // defaults 14 and 4 the range spans 19 calendar dates, both ends counted.
        const QDate today = QDate::currentDate();
        const QDate start = today.addDays(-days_past);
        const QDate end = today.addDays(days_future);
        Json days = fetch_coach_data_range(client, start, end);
        Json payload = Json::object();
        payload["range"] = Json {
            { "days_past", days_past },
            { "days_future", days_future },
            { "start", ss(start.toString(Qt::ISODate)) },
            { "end", ss(end.toString(Qt::ISODate)) },
        };
        payload["fetched_local"] = ss(local_now_iso());
        payload["days"] = std::move(days);
        return payload;
    } catch (const std::exception& e) {
        log_message(
            QStringLiteral("[intervals] coach data not fetched: %1").arg(qs(failure_line(e))), LogLevel::Warning);
    } catch (...) {
        log_message(QStringLiteral("[intervals] coach data not fetched"), LogLevel::Warning);
    }
    return nullptr;
}

// ---- Avatar --------------------------------------------------------------------------------------------

constexpr int kAvatarSearchDepth = 3;

// The picture value below `node` (which sits `depth` levels below the given map): the value itself (null
// included) of a map holding the key; else the first non-null result of the children; nullptr for none.
const Json* find_picture(const Json& node, int depth)
{
    // The given map has depth 0 and objects at depth 3 are still searched. In
    // {"a":{"b":{"c":{"profile_medium":...}}}} the innermost object has depth 3 and its picture is
    // found; one more level would hide it.
    if (depth > kAvatarSearchDepth)
        return nullptr;
    if (node.is_object()) {
        // A node's own key is looked up before its children, and `profile_medium` wins over
        // `profileMedium` even when it is null. A null found in a child only makes the parent go
        // on to the next child; in the given map it is the final result.
        for (const char* key : { "profile_medium", "profileMedium" })
            if (const Json* value = find_member(node, key))
                return value;
        for (const Json& child : node) {
            const Json* found = find_picture(child, depth + 1);
            if (found && !found->is_null())
                return found;
        }
        return nullptr;
    }
    if (node.is_array()) {
        for (const Json& child : node) {
            const Json* found = find_picture(child, depth + 1);
            if (found && !found->is_null())
                return found;
        }
    }
    return nullptr;
}

bool is_base64_text(const QString& text)
{
    // This tests the alphabet only: "=" may stand anywhere and the length is not checked. White
    // space passes because Base64 is often wrapped into lines; without_white_space removes it
    // afterwards. An empty text would pass, so the caller tests the length first.
    for (const char32_t cp : text.toUcs4()) {
        const bool base64 = (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')
            || cp == U'+' || cp == U'/' || cp == U'=';
        if (!base64 && !is_py_space(cp))
            return false;
    }
    return true;
}

QString without_white_space(const QString& text)
{
    QString out;
    for (const char32_t cp : text.toUcs4())
        if (!is_py_space(cp))
            out.append(QString::fromUcs4(&cp, 1));
    return out;
}

QString downloaded_base64(const QString& url, const std::atomic<bool>* abort)
{
    // The request carries an address, limits and the abort flag but no credentials, since the
    // picture may lie on another host. Exceptions from http_fetch pass through to
    // profile_medium_to_base64, which turns them into an empty result.
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(PROFILE_MEDIUM_DOWNLOAD_TIMEOUT_MS);
    request.max_body_bytes = HTTP_DOWNLOAD_MAX_BODY_BYTES;
    request.abort = abort;
    const HttpResponse response = http_fetch(request);
    return QString::fromLatin1(response.body.toBase64());
}

} // namespace

// ---- Credentials and cached profiles --------------------------------------------------------------------

IntervalsCredentials resolve_intervals_credentials_for_athlete_id(const Json& cfg, const QString& athlete_id) noexcept
{
    try {
        const QString id = py_strip(athlete_id);
        if (id.isEmpty())
            return {};
        const QString own = linked_own_athlete_id(cfg);
        if (!own.isEmpty() && own == id) {
            // The dereference without a null check relies on linked_own_athlete_id giving an id
            // only when `intervals` is an object.
            const Json& intervals = *find_object(cfg, "intervals");
            return { text_member(intervals, "api_key"), text_member(intervals, "oauth_access_token") };
        }
        if (const Json* entry = find_roster_entry(cfg, id))
            return { text_member(*entry, "api_key"), QString() };
    } catch (...) {
    }
    return {};
}

IntervalsCredentials resolve_intervals_credentials_for_athlete_id(const QString& athlete_id) noexcept
{
    try {
        // A blank id is answered before the settings are read at all. When loading them throws,
        // the caller gets two empty texts, the same as for an unknown athlete.
        if (py_strip(athlete_id).isEmpty())
            return {};
        return resolve_intervals_credentials_for_athlete_id(load_app_config(), athlete_id);
    } catch (...) {
        return {};
    }
}

Json get_cached_intervals_athlete_profile(const Json& cfg, const QString& athlete_id) noexcept
{
    try {
        const QString id = py_strip(athlete_id);
        if (id.isEmpty())
            return nullptr;
        const QString own = linked_own_athlete_id(cfg);
        const Json* profile = nullptr;
        // The own link decides alone once the id matches: if it holds no profile, a roster entry
        // with the same id is not consulted and the result is null.
        if (!own.isEmpty() && own == id)
            profile = find_member(*find_object(cfg, "intervals"), "athlete_profile");
        else if (const Json* entry = find_roster_entry(cfg, id))
            profile = find_member(*entry, "athlete_profile");
        if (profile && profile->is_object())
            return *profile;
    } catch (...) {
    }
    return nullptr;
}

Json get_cached_intervals_athlete_profile(const QString& athlete_id) noexcept
{
    try {
        if (py_strip(athlete_id).isEmpty())
            return nullptr;
        return get_cached_intervals_athlete_profile(load_app_config(), athlete_id);
    } catch (...) {
        return nullptr;
    }
}

// ---- Profiles -------------------------------------------------------------------------------------------

Json profile_without_secrets(const Json& profile)
{
    Json copy = profile;
    // Erasing by key throws on anything that is no object, hence the test.
    if (copy.is_object())
        for (const char* key : PROFILE_SECRET_KEYS)
            copy.erase(key);
    return copy;
}

std::optional<Json> sanitize_intervals_athlete_profile(const Json& value)
{
    if (!value.is_object() || value.empty())
        return std::nullopt;
    return profile_without_secrets(value);
}

// ---- Roster cache writes --------------------------------------------------------------------------------

void upsert_managed_athlete_cache_fields_to_app_config(const QString& athlete_id, const std::optional<QString>& name,
    const std::optional<QString>& birthday, const std::optional<QString>& profile_medium_b64,
    const Json& athlete_profile)
{
    // A blank id throws here, before the picture is processed or the settings are touched.
    const QString id = required_athlete_id(athlete_id);
    const std::optional<Json> profile = sanitize_intervals_athlete_profile(athlete_profile);
    std::optional<QString> picture = profile_medium_b64;
    // The picture is decoded and shrunk before the settings step, so the step stays short. A
    // picture refused for its size comes back as "", which update_roster_cache skips as blank,
    // leaving the stored one in place.
    if (picture)
        picture = storable_avatar_b64(*picture);
    mutate_app_config_if_changed(
        [&](Json& cfg) { return update_roster_cache(cfg, id, name, birthday, picture, profile); });
}

void upsert_managed_intervals_athlete_profile_to_app_config(const QString& athlete_id, const Json& profile)
{
    const QString id = required_athlete_id(athlete_id);
    const std::optional<Json> sanitised = sanitize_intervals_athlete_profile(profile);
    if (!sanitised)
        return;
    mutate_app_config_if_changed(
        [&](Json& cfg) { return update_roster_cache(cfg, id, std::nullopt, std::nullopt, std::nullopt, sanitised); });
}

// ---- Profile and coach fetch ----------------------------------------------------------------------------

std::pair<long long, long long> coach_sync_days(const QString& project_root)
{
    long long days_past = COACH_SYNC_DEFAULT_DAYS_PAST;
    long long days_future = COACH_SYNC_DEFAULT_DAYS_FUTURE;
    QString root = py_strip(project_root);
    if (root.isEmpty())
        root = py_strip(get_project_root());
    if (root.isEmpty())
        return { days_past, days_future };
    const QString path = QDir(root).filePath(QStringLiteral("config.json"));
    if (!QFileInfo(path).isFile())
        return { days_past, days_future };
    // An exception from reading the file is not caught here; on the fetch path coach_payload_for
    // catches it and gives a null payload.
    const Json config = read_json(path);
    const Json* sync = find_object(config, "coach_sync");
    if (!sync)
        return { days_past, days_future };
    // Each day is one record of the fetch: a value outside 0 to 365 is clamped, as the coaching page shows it.
    const auto clamped = [&path](const char* key, long long n) {
        // For example, 400 becomes 365 and -3 becomes 0, each with a warning; a value within the
        // range passes silently.
        const long long bounded = std::clamp(n, 0LL, COACH_SYNC_MAX_DAYS);
        if (bounded != n)
            log_message(QStringLiteral("[intervals] %1: coach_sync.%2 %3 is outside 0 to %4, using %5")
                            .arg(path, QLatin1String(key))
                            .arg(n)
                            .arg(COACH_SYNC_MAX_DAYS)
                            .arg(bounded),
                LogLevel::Warning);
        return bounded;
    };
    // Read in order; the first value that is no whole number ends the reading.
    if (const Json* value = find_member(*sync, "days_past")) {
        // The order matters for broken values: a days_past of "x" with a days_future of 9 gives
        // the defaults 14 and 4, because days_future is never reached. A days_past of 30 with a
        // days_future of "x" gives 30 and 4.
        const auto n = whole_number(*value);
        if (!n)
            return { days_past, days_future };
        days_past = clamped("days_past", *n);
    }
    if (const Json* value = find_member(*sync, "days_future")) {
        if (const auto n = whole_number(*value))
            days_future = clamped("days_future", *n);
    }
    return { days_past, days_future };
}

Json fetch_athlete_profile_and_coach_payload(const QString& api_key, const QString& access_token,
    const QString& athlete_id, const QString& base_url, const QString& athlete_name_hint,
    const std::optional<QString>& project_root, const std::atomic<bool>* abort)
{
    IntervalsConfig config;
    config.api_key = api_key;
    config.access_token = access_token;
    config.athlete_id = athlete_id;
    // A blank address keeps the default base from IntervalsConfig.
    if (!is_blank_text(base_url))
        config.base_url = py_strip(base_url);
    IntervalsClient client(config);
    // The client keeps the bare pointer, so the flag must stay alive until this function returns.
    client.set_abort_flag(abort);

    Json raw;
    try {
        raw = client.fetch_athlete();
    } catch (const HttpStatusError& e) {
        const int status = e.status();
        // Only a call that carried a token clears the link; a refused API key leaves the settings
        // as they are. Other statuses, such as 500, say nothing about the token and clear nothing
        // either.
        if (!is_blank_text(access_token) && (status == 401 || status == 403)) {
            // A failure while clearing the link is swallowed, so that it cannot take the place of
            // the service's answer. The `throw` below then raises the original HttpStatusError
            // again.
            try {
                invalidate_global_intervals_link(QStringLiteral("intervals_invalid_token_%1").arg(status));
                log_message(QStringLiteral("[intervals] the service refused the own link's token (status %1); "
                                           "the link was cleared")
                                .arg(status),
                    LogLevel::Warning);
            } catch (...) {
            }
        }
        throw;
    }

    Json result = Json::object();
    if (raw.is_object()) {
        // `raw` is moved into the result further down, so the profile has to be copied from it
        // first. The `raw` member keeps the answer as received, including the members in
        // PROFILE_SECRET_KEYS; whoever stores it must strip them, as
        // persist_project_global_intervals_athlete_profile does.
        Json profile = profile_without_secrets(raw);
        const QString hint = py_strip(athlete_name_hint);
        // The hint fills only a blank name and never overrides the service's. It reaches `profile`
        // and, because the preview is built from that, `safe_preview`, but not `raw`.
        if (member_is_blank(profile, "name") && !hint.isEmpty())
            profile["name"] = ss(hint);
        result["raw"] = std::move(raw);
        result["safe_preview"] = safe_preview_of(profile);
        result["profile"] = std::move(profile);
    } else {
        result["raw"] = nullptr;
        result["profile"] = nullptr;
        result["safe_preview"] = nullptr;
    }
    // This runs only after the profile request succeeded, also when its answer was no object. It
    // uses the same client, so the same credentials and abort flag apply.
    result["coach_payload"] = coach_payload_for(client, project_root);
    return result;
}

// ---- The own link ---------------------------------------------------------------------------------------

void persist_global_intervals_link(const GlobalIntervalsLink& link)
{
    const bool profile_filled = link.profile.is_object() && !link.profile.empty();
    // Encrypted once, so both token members below receive the same stored text.
    const std::string token = ss(encrypt_secret(link.access_token));
    mutate_app_config([&](Json& cfg) {
        Json& intervals = ensure_object(cfg, "intervals");
        // Key and token exclude each other: with a token the key is emptied, and credential
        // lookups for the own athlete then return the token alone.
        intervals["api_key"] = link.access_token.isEmpty() ? ss(encrypt_secret(link.api_key)) : std::string();
        intervals["oauth_access_token"] = token;
        intervals["access_token"] = token;
        intervals["oauth_scope"] = ss(link.oauth_scope);
        intervals["athlete_name"] = ss(link.athlete_name);
        intervals["athlete_id"] = ss(link.athlete_id);
        intervals["linked"] = true;
        // An earlier `last_profile_fetch_error` is cleared only when a filled profile arrives;
        // without one, the old reason stays readable.
        if (profile_filled) {
            intervals["profile_loaded"] = true;
            intervals["profile_loaded_at"] = ss(local_now_iso());
            intervals["last_profile_fetch_error"] = "";
        } else {
            intervals["profile_loaded"] = false;
            intervals["profile_loaded_at"] = "";
        }
        if (link.refresh_token && !py_strip(*link.refresh_token).isEmpty())
            intervals["oauth_refresh_token"] = ss(encrypt_secret(*link.refresh_token));
        if (link.expires_in)
            intervals["oauth_expires_in"] = *link.expires_in;
    });

    // The profile and the coach data in a step of their own, on the section as it is now: a change another
    // thread made in between stays.
    try {
        // A profile that is no object is stored as null, whereas invalidate_global_intervals_link
        // erases the member. get_cached_intervals_athlete_profile answers null in both cases.
        Json profile = link.profile.is_object() ? profile_without_secrets(link.profile) : Json(nullptr);
        mutate_app_config([&](Json& cfg) {
            Json& intervals = ensure_object(cfg, "intervals");
            intervals["athlete_profile"] = profile;
            intervals["coach_data"] = link.coach_payload;
        });
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[intervals] the own athlete's profile was not stored: %1").arg(qs(e.what())),
            LogLevel::Warning);
    } catch (...) {
    }
}

void invalidate_global_intervals_link(const QString& reason)
{
    const std::string why = ss(py_strip(reason));
    mutate_app_config([&](Json& cfg) {
        Json& intervals = ensure_object(cfg, "intervals");
        intervals["linked"] = false;
        intervals["athlete_id"] = "";
        intervals["profile_loaded"] = false;
        intervals["profile_loaded_at"] = "";
        intervals["last_profile_fetch_error"] = why;
        // These members are emptied rather than erased, so they remain texts. Erasing the two
        // members below does nothing when they are absent.
        for (const char* key :
            { "api_key", "oauth_access_token", "access_token", "oauth_refresh_token", "profile_medium_b64" })
            intervals[key] = "";
        intervals.erase("athlete_profile");
        intervals.erase("coach_data");
    });
}

void persist_profile_medium_b64_to_app_config(const QString& b64)
{
    const QString storable = storable_avatar_b64(b64);
    // An empty result has two meanings. For an empty input it is a request to clear the stored
    // picture and is written; for a filled input it means the picture was refused, and the stored
    // one stays.
    if (storable.isEmpty() && !b64.isEmpty())
        return;
    mutate_app_config([&](Json& cfg) { ensure_object(cfg, "intervals")["profile_medium_b64"] = ss(storable); });
}

void persist_project_global_intervals_athlete_profile(
    ObservableJson& project_json, const Json& profile, const Json& raw)
{
    // The thread test needs an application object; without one there is no GUI thread to compare
    // with, and the call goes ahead.
    if (const QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
        throw std::logic_error("the live plan document is changed on the GUI thread only");
    // An empty object still counts as a profile, so `raw` is consulted only when `profile` is no
    // object at all.
    Json value = profile.is_object() ? profile_without_secrets(profile)
        : raw.is_object()            ? profile_without_secrets(raw)
                                     : Json(nullptr);
    const JsonPtr doc = project_json.as_dict();
    // An equal value returns early, so a refresh that brings nothing new does not mark the plan as
    // changed. A missing member is not equal to null: the first call with neither object writes
    // null and marks the document.
    if (const Json* current = find_path(*doc, { "athlete", "intervals", "athlete_profile" });
        current && *current == value)
        return;
    Json& athlete = ensure_object(*doc, "athlete");
    ensure_object(athlete, "intervals")["athlete_profile"] = std::move(value);
    project_json.mark_dirty();
}

// ---- Avatar -----------------------------------------------------------------------------------------------

QString profile_medium_to_base64(const Json& data, const std::atomic<bool>* abort) noexcept
{
    try {
        if (!data.is_object())
            return {};
        const Json* picture = find_picture(data, 0);
        if (!picture)
            return {};
        QString text;
        // A null, a number or a list as picture leaves the text empty and ends in "".
        if (picture->is_string())
            text = py_strip(qs(picture->get_ref<const std::string&>()));
        else if (picture->is_object())
            text = py_strip(text_member(*picture, "url"));
        if (text.isEmpty())
            return {};
        // "data:image/png;base64,AAAA" gives "AAAA"; the part after the comma is not checked
        // further. Without a comma the text matches none of the later forms, since ":" is outside
        // the Base64 alphabet, and the result is "".
        if (text.startsWith(QLatin1String("data:"))) {
            const qsizetype comma = text.indexOf(QLatin1Char(','));
            if (comma >= 0)
                return py_strip(text.mid(comma + 1));
        }
        // Short words such as "none" consist of Base64 letters too; the length test keeps them
        // from being taken for a picture. A web address cannot match here because of its ":".
        if (code_point_count(text) > 64 && is_base64_text(text))
            return without_white_space(text);
        if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
            try {
                return downloaded_base64(text, abort);
            } catch (const std::exception& e) {
                log_message(QStringLiteral("[intervals] avatar %1 not downloaded: %2")
                                .arg(redact_url(text), qs(failure_line(e))),
                    LogLevel::Warning);
            }
        }
    } catch (...) {
    }
    return {};
}

// ---- Stored avatars ---------------------------------------------------------------------------------------

namespace {

// The lock covers only reading and replacing the pointer. Callers run their own shared copy
// outside it, so a slow shrink blocks nobody and the function stays alive even if it is replaced
// meanwhile.
std::mutex g_shrink_lock;
std::shared_ptr<const AvatarShrinkFunction> g_shrink;

std::shared_ptr<const AvatarShrinkFunction> shrink_function()
{
    std::lock_guard lock(g_shrink_lock);
    return g_shrink;
}

} // namespace

void set_avatar_shrink_function(AvatarShrinkFunction shrink)
{
    std::lock_guard lock(g_shrink_lock);
    // An empty function is kept as a null pointer, so has_avatar_shrink_function need only test
    // the pointer and storable_avatar_b64 can call what it gets.
    g_shrink = shrink ? std::make_shared<const AvatarShrinkFunction>(std::move(shrink)) : nullptr;
}

bool has_avatar_shrink_function() noexcept { return shrink_function() != nullptr; }

QString storable_avatar_b64(const QString& b64) noexcept
{
    try {
        const QString text = py_strip(b64);
        if (text.isEmpty())
            return b64;
        // Decoding is strict: a foreign character, including white space inside the text, makes it
        // fail, and the text comes back as given. Characters outside Latin-1 become "?" in the
        // conversion and fail as well.
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return b64;
        if (const std::shared_ptr<const AvatarShrinkFunction> shrink = shrink_function()) {
            // std::nullopt means the bytes could not be read as a picture; the size limit below
            // then decides, as it does with no function installed.
            if (const std::optional<QByteArray> fit = (*shrink)(decoded.decoded)) {
                // Unchanged bytes return the original text rather than a new encoding, so
                // shrink_stored_avatar, which compares texts, sees no change.
                if (*fit == decoded.decoded)
                    return b64;
                return QString::fromLatin1(fit->toBase64());
            }
        }
        // The limit applies to decoded bytes: 262144 still pass, which is 349528 characters of
        // Base64, and one byte more is refused.
        if (decoded.decoded.size() <= AVATAR_UNSHRUNK_MAX_BYTES)
            return b64;
        log_message(QStringLiteral("[intervals] avatar of %1 KiB not stored: over %2 KiB and it cannot be shrunk here")
                        .arg(decoded.decoded.size() / 1024)
                        .arg(AVATAR_UNSHRUNK_MAX_BYTES / 1024),
            LogLevel::Warning);
    } catch (...) {
    }
    return {};
}

bool shrink_stored_avatar(Json& holder) noexcept
{
    try {
        // Without a shrink function nothing could get smaller, so the decoding is spared.
        if (!has_avatar_shrink_function() || !holder.is_object())
            return false;
        const Json* stored = find_member(holder, "profile_medium_b64");
        if (!stored || !stored->is_string() || stored->get_ref<const std::string&>().empty())
            return false;
        const QString before = qs(stored->get_ref<const std::string&>());
        const QString after = storable_avatar_b64(before);
        // An empty result here means the stored picture is over the limit and could not be shrunk,
        // or that processing failed. The stored text is then kept rather than lost.
        if (after == before || after.isEmpty())
            return false;
        holder["profile_medium_b64"] = ss(after);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace bm
