/*
 * Keeps the roster under `coaching_slots.athletes` in the settings document, builds pick items
 * from it and from the own `intervals` section, and refreshes stored athlete data over the
 * network. Each writer edits the list inside one settings step, finding entries by their stripped
 * id or, for a replacement, by position. Readers turn an exception into an empty result instead of
 * passing it on. The refresh copies the roster, makes its calls without an open settings step,
 * collects the new fields per athlete and merges them in one later step. Abort and stop flags are
 * handed down to the network calls, and all timestamps come from one replaceable clock.
 */
#include "core/coaching/coaching_slots.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/net/http_client.h"
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_athletes.h"
#include "core/base/utils.h"

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <mutex>

namespace bm {

namespace {

// The start node has depth 0 and a list counts as a level of its own: in {"a": [{"dob": ...}]} the
// inner object is at depth 2 and still searched.
constexpr int kSearchDepth = 3;

// The birthday keys of the dialogs' parser, and the refresh's own order of them (no `birth_day`).
constexpr std::initializer_list<const char*> kParserBirthdayKeys = { "birthday", "dob", "birthdate", "birth_date",
    "birthDate", "date_of_birth", "dateOfBirth", "dateOfBirthUtc", "birth_day", "icu_date_of_birth", "icuDateOfBirth" };
// Order decides when a profile holds several of these: with both `icu_date_of_birth` and `dob`
// filled, the refresh takes the first, while the parser's list puts `dob` ahead.
constexpr std::initializer_list<const char*> kRefreshBirthdayKeys = { "icu_date_of_birth", "icuDateOfBirth", "birthday",
    "dob", "birthdate", "birth_date", "birthDate", "date_of_birth", "dateOfBirth", "dateOfBirthUtc" };
// Used by the deep search only. That search begins at the profile itself, so a top-level
// `profileMedium` is found through it as well.
constexpr std::initializer_list<const char*> kAvatarKeys = { "profile_medium", "profileMedium" };

// These three fields form one mark and change together: a refusal sets all of them, clearing
// writes null, "" and "".
constexpr const char* kStatusKey = "last_intervals_auth_error_status";
constexpr const char* kMessageKey = "last_intervals_auth_error_message";
constexpr const char* kErrorUtcKey = "last_intervals_auth_error_utc";

// ---- Clock ------------------------------------------------------------------------------------------------

std::mutex& clock_mutex()
{
    // A function-local static is built on first use, and the language makes that first use
    // thread-safe.
    static std::mutex mutex;
    return mutex;
}

std::optional<std::function<QDateTime()>>& clock_override()
{
    // Touch this only with clock_mutex held, as roster_utc_now_iso and set_coaching_slots_clock
    // do.
    static std::optional<std::function<QDateTime()>> clock;
    return clock;
}

// ---- Small reads ------------------------------------------------------------------------------------------

// A member that is a text, as it stands; "" for anything else.
QString text_member(const Json& obj, const char* key)
{
    // No stripping and no number conversion here: a key stored as a number reads as "".
    // scalar_text is the tolerant counterpart.
    const Json* value = find_member(obj, key);
    return value && value->is_string() ? qs(value->get_ref<const std::string&>()) : QString();
}

// The text form of a text or number, stripped; "" for anything else.
QString scalar_text(const Json* value)
{
    // A null pointer is accepted, so a find_member result can be passed in directly. Booleans,
    // null, lists and objects are turned away here.
    if (!value || !(value->is_string() || value->is_number()))
        return {};
    return py_strip(qtext_of(*value));
}

// A whole number: an integer, a float without fraction, or the text of an integer; std::nullopt otherwise and
// beyond the int range.
std::optional<int> whole_int(const Json& value)
{
    // The wider type lets every branch leave its number here and share the one int range check at
    // the end.
    std::optional<long long> n;
    if (value.is_number_integer()) {
        // Tested before the conversion, because a huge unsigned value would wrap:
        // 18446744073709551615 would become -1 and pass the range check below.
        if (value.is_number_unsigned()) {
            const auto u = value.get<unsigned long long>();
            if (u <= static_cast<unsigned long long>(std::numeric_limits<int>::max()))
                n = static_cast<long long>(u);
        } else {
            n = value.get<long long>();
        }
    } else if (value.is_number_float()) {
        // 403.0 gives 403, 403.5 gives nothing. The 1e10 bound keeps the cast to long long
        // defined; the exact int limits are checked afterwards.
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e10)
            n = static_cast<long long>(d);
    } else if (value.is_string()) {
        n = parse_py_int(qs(value.get_ref<const std::string&>()));
    }
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*n);
}

// The first value of `keys` (in that order) that is not null, in `node` and then depth-first in its objects and
// lists, at most kSearchDepth levels below where the search began.
const Json* find_deep(const Json& node, std::initializer_list<const char*> keys, int depth = 0)
{
    // The returned pointer points into the searched document, so that document must outlive it.
    if (depth > kSearchDepth || !(node.is_object() || node.is_array()))
        return nullptr;
    // All keys are tried on this object before going deeper, so a late key here beats an early key
    // further down. Only null is passed over: unlike in first_filled, an empty text counts as
    // found.
    if (node.is_object())
        for (const char* key : keys)
            if (const Json* value = find_member(node, key); value && !value->is_null())
                return value;
    // Iterating an object yields its member values, so objects and lists share this loop. The
    // first child with a hit ends the search.
    for (const Json& child : node)
        if (const Json* found = find_deep(child, keys, depth + 1))
            return found;
    return nullptr;
}

// The first value of `keys` at the top of `profile` that is filled (truthy); nullptr for none.
const Json* first_filled(const Json& profile, std::initializer_list<const char*> keys)
{
    // An empty value does not block the next key: with `birthday` "" and `dob` filled, `dob` is
    // returned.
    for (const char* key : keys)
        if (const Json* value = find_member(profile, key); is_truthy(value))
            return value;
    return nullptr;
}

// ---- Reading rules ----------------------------------------------------------------------------------------

// The display name: `name`, `fullName` or `display_name`, else first and last name joined by one blank.
QString profile_name(const Json& profile)
{
    // scalar_text strips, so a name made of blanks counts as empty and the next key gets its turn.
    for (const char* key : { "name", "fullName", "display_name" }) {
        const QString name = scalar_text(find_member(profile, key));
        if (!name.isEmpty())
            return name;
    }
    // The outer strip removes the joining blank when one part is missing: only a last name
    // "Muster" gives "Muster", and no part at all gives "".
    const Json* first = first_filled(profile, { "firstname", "first_name" });
    const Json* last = first_filled(profile, { "lastname", "last_name" });
    return py_strip(scalar_text(first) + QLatin1Char(' ') + scalar_text(last));
}

// The first 10 characters of a date text of at least that length; "" otherwise.
QString date_prefix(const Json* value)
{
    if (!value || !value->is_string())
        return {};
    // "1990-05-01T00:00:00" becomes "1990-05-01"; "1990-5-1" has 8 characters and gives "".
    const QString text = py_strip(qs(value->get_ref<const std::string&>()));
    return code_point_count(text) >= 10 ? code_point_left(text, 10) : QString();
}

// A birthday value as "YYYY-MM-DD": a long text's date part, {year, month, day} padded, and for the parser
// (`date_fields`) an object's first long `date`, `value`, `iso`, `utc` or `text`; "" for anything else.
QString birthday_from(const Json& value, bool date_fields)
{
    if (value.is_string())
        return date_prefix(&value);
    if (!value.is_object())
        return {};
    const Json* year = find_member(value, "year");
    const Json* month = find_member(value, "month");
    const Json* day = find_member(value, "day");
    // Once all three parts are present they decide the result: a part that is no whole number ends
    // in "", even if the object also has a `date` field.
    if (year && month && day) {
        const auto y = whole_int(*year);
        const auto m = whole_int(*month);
        const auto d = whole_int(*day);
        if (!y || !m || !d)
            return {};
        // Year 1990, month 5 and day 1 become "1990-05-01", the same form date_prefix cuts from a
        // text.
        return QStringLiteral("%1-%2-%3")
            .arg(*y, 4, 10, QLatin1Char('0'))
            .arg(*m, 2, 10, QLatin1Char('0'))
            .arg(*d, 2, 10, QLatin1Char('0'));
    }
    // The first key whose text is long enough wins; shorter texts are passed over rather than
    // ending the search.
    if (date_fields)
        for (const char* key : { "date", "value", "iso", "utc", "text" })
            if (const QString date = date_prefix(find_member(value, key)); !date.isEmpty())
                return date;
    return {};
}

// A filled top-level key wins over anything nested; the deep search runs only when none is filled.
// One value is picked and converted, with no second try on another key if it yields no date.
QString parser_birthday(const Json& profile)
{
    const Json* value = first_filled(profile, kParserBirthdayKeys);
    if (!value)
        value = find_deep(profile, kParserBirthdayKeys);
    return value ? birthday_from(*value, true) : QString();
}

// Looks at the top level only and ignores date fields inside objects. What it cannot read becomes
// "", which the refresh skips, so the stored birthday stays.
QString refresh_birthday(const Json& profile)
{
    const Json* value = first_filled(profile, kRefreshBirthdayKeys);
    return value ? birthday_from(*value, false) : QString();
}

// The parser's avatar step: the profile as a whole, then the address it holds (top level first) once more.
QString parser_avatar(const Json& profile, const std::atomic<bool>* abort)
{
    // May wait for the network, hence the abort flag.
    QString b64 = profile_medium_to_base64(profile, abort);
    if (!b64.isEmpty())
        return b64;
    const Json* value = find_member(profile, "profile_medium");
    if (!is_truthy(value))
        value = find_deep(profile, kAvatarKeys);
    if (!is_truthy(value))
        return {};
    // The value is wrapped as the only member of a new object, so the helper meets it as a
    // top-level `profile_medium` whatever its key or depth was.
    return profile_medium_to_base64(Json { { "profile_medium", *value } }, abort);
}

// The parser's avatar without any download: only what the profile holds itself (a data address, Base64 text).
QString inline_avatar(const Json& profile)
{
    const Json* value = find_member(profile, "profile_medium");
    if (!is_truthy(value))
        value = find_deep(profile, kAvatarKeys);
    if (!is_truthy(value))
        return {};
    // An object contributes its `url`; a value that is neither text nor object leaves the text
    // empty.
    QString text = value->is_string() ? qs(value->get_ref<const std::string&>())
        : value->is_object()          ? text_member(*value, "url")
                                      : QString();
    text = py_strip(text);
    // Web addresses must stop here, since the helper called below would download them, and this
    // path has no abort flag to cut that short.
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return {};
    return profile_medium_to_base64(Json { { "profile_medium", ss(text) } });
}

// The top-level `profile_medium`: a text or an object's `url`, stripped.
QString top_level_avatar_address(const Json& profile)
{
    // Reads exactly this key at the top level; `profileMedium` and nested addresses are left to
    // the parser's functions.
    const Json* value = find_member(profile, "profile_medium");
    if (!value)
        return {};
    if (value->is_object())
        return py_strip(text_member(*value, "url"));
    return value->is_string() ? py_strip(qs(value->get_ref<const std::string&>())) : QString();
}

bool is_web_address(const QString& url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// Scheme, host and port of `url` equal those of `base` (default ports by scheme).
bool same_origin(const QString& url, const QString& base)
{
    // Strict mode makes a malformed address invalid instead of letting QUrl repair it into
    // something that might match.
    const QUrl a(url, QUrl::StrictMode);
    const QUrl b(base, QUrl::StrictMode);
    // Checking one host for emptiness is enough, because the comparison below requires both hosts
    // to be equal.
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    // Lets an https address without a port match one that names 443, and an http address without a
    // port match one that names 80.
    const auto default_port = [](const QUrl& u) { return u.scheme().toLower() == QLatin1String("https") ? 443 : 80; };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(default_port(a)) == b.port(default_port(b));
}

// The service's site address: the API base cut before its "/api/", without a trailing "/".
QString intervals_site(const QString& base)
{
    QString site = base;
    // A base ending in "host/api/v1" is cut to "host"; without "/api/" only trailing slashes go.
    if (const qsizetype cut = site.indexOf(QLatin1String("/api/")); cut >= 0)
        site.truncate(cut);
    // Callers append a path that begins with "/", so a slash left here would double it.
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site;
}

// The download of an avatar with the athlete's key, which goes only to the service itself: an address at the
// origin of the API base, over https or to this machine. "" for any other address and on any failure.
QString authenticated_avatar(
    const QString& url, const QString& api_key, const QString& base, const std::atomic<bool>* abort) noexcept
{
    // The function is noexcept, so an exception escaping it would end the program; both handlers
    // below end in the empty result.
    try {
        // These tests come before the request exists, so for an address that fails one of them no
        // request with the key is ever built.
        if (!is_web_address(url) || !same_origin(url, base) || !may_send_credentials(url))
            return {};
        HttpRequest request;
        request.url = url;
        // The key is stripped here because it arrives as stored, possibly with blanks around it.
        request.auth = HttpBasicAuth { QString::fromLatin1(INTERVALS_BASIC_USER), py_strip(api_key) };
        request.timeout = std::chrono::milliseconds(ROSTER_AVATAR_AUTH_TIMEOUT_MS);
        request.max_body_bytes = HTTP_DOWNLOAD_MAX_BODY_BYTES;
        request.abort = abort;
        // Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
        return QString::fromLatin1(http_fetch(request).body.toBase64());
    } catch (const std::exception& e) {
        // The address goes through redact_url first, so the log does not get it in raw form.
        log_message(
            QStringLiteral("[coaching_slots] avatar %1 not downloaded: %2").arg(redact_url(url), qs(failure_line(e))),
            LogLevel::Warning);
    } catch (...) {
    }
    return {};
}

// The refresh's avatar: the profile's own, else the top-level address (a site path completed) with the key.
QString refresh_avatar(const Json& profile, const QString& api_key, const QString& base, const std::atomic<bool>* abort)
{
    // The attempt without the key comes first; the key is used only if that yields nothing.
    const QString b64 = profile_medium_to_base64(profile, abort);
    if (!b64.isEmpty())
        return b64;
    QString url = top_level_avatar_address(profile);
    // "/pics/a.png" gets the site put in front. A text starting with "//" names a host of its own,
    // so it stays as it is and is then turned down as no web address.
    if (url.startsWith(QLatin1Char('/')) && !url.startsWith(QLatin1String("//")))
        url = intervals_site(base) + url;
    return authenticated_avatar(url, api_key, base, abort);
}

// ---- Writes -----------------------------------------------------------------------------------------------

// The roster list of a settings step: `coaching_slots.athletes` made a list when it is none, its non-object
// entries dropped (the settings store keeps only objects anyway).
Json& roster_list(Json& cfg)
{
    // Both helpers hand back references into `cfg`, so callers edit the settings document in place
    // through the returned list.
    Json& athletes = ensure_array(ensure_object(cfg, "coaching_slots"), "athletes");
    // The index given to replace_coaching_athlete_at_index_in_app_config counts positions after
    // this filter.
    Json kept = Json::array();
    for (Json& entry : athletes)
        if (entry.is_object())
            kept.push_back(std::move(entry));
    athletes = std::move(kept);
    return athletes;
}

// A profile the sanitizer gives nothing for becomes JSON null, so a new record always has the
// `athlete_profile` key.
Json profile_or_null(const Json& athlete_profile)
{
    const std::optional<Json> profile = sanitize_intervals_athlete_profile(athlete_profile);
    return profile ? *profile : Json(nullptr);
}

// Builds a complete record with a new creation time and without authentication marks. Used as a
// replacement, it therefore drops the old entry's mark, creation time and refresh time.
Json new_record(const QString& id, const QString& api_key, const QString& name, const QString& birthday,
    const QString& profile_medium_b64, const Json& athlete_profile)
{
    Json record = Json::object();
    record["athlete_id"] = ss(id);
    record["api_key"] = ss(api_key);
    record["name"] = ss(name);
    record["birthday"] = ss(birthday);
    record["profile_medium_b64"] = ss(storable_avatar_b64(profile_medium_b64));
    record["athlete_profile"] = profile_or_null(athlete_profile);
    record["created_utc"] = ss(roster_utc_now_iso());
    return record;
}

// Returns nothing for an entry that cannot be offered: one without an id, or one whose stored
// status is neither null nor a whole number. Callers skip such entries and keep the rest.
std::optional<ManagedAthletePickItem> pick_item_of(const Json& entry)
{
    ManagedAthletePickItem item;
    item.athlete_id = athlete_id_text(entry);
    if (item.athlete_id.isEmpty())
        return std::nullopt;
    // A missing or null status means no mark and leaves the field empty; the text "403" is read as
    // 403.
    if (const Json* status = find_member(entry, kStatusKey); status && !status->is_null()) {
        item.last_intervals_auth_error_status = whole_int(*status);
        if (!item.last_intervals_auth_error_status)
            return std::nullopt;
    }
    // The key is taken as it stands, while the other texts are stripped and may also be stored as
    // numbers.
    item.api_key = text_member(entry, "api_key");
    item.name = scalar_text(find_member(entry, "name"));
    item.birthday = scalar_text(find_member(entry, "birthday"));
    item.profile_medium_b64 = scalar_text(find_member(entry, "profile_medium_b64"));
    item.created_utc = scalar_text(find_member(entry, "created_utc"));
    item.last_intervals_auth_error_message = scalar_text(find_member(entry, kMessageKey));
    item.last_intervals_auth_error_utc = scalar_text(find_member(entry, kErrorUtcKey));
    return item;
}

// What the refresh sets on one visited entry; applied to the fresh entries with the same id and key.
struct RefreshResult {
    QString athlete_id;
    // Kept exactly as stored, since the merge compares it with the key then in the settings.
    QString api_key;
    // Uses the member names of a roster entry, so the merge can copy it without knowing the
    // fields.
    Json fields = Json::object();
};

// The refresh compares this text with the stored message, so a changed wording makes every entry
// still being refused count as changed once more.
QString refusal_message(int status)
{
    return QStringLiteral("Ungültige Athleten-ID oder API-Key (Status %1).").arg(status);
}

// Statuses in this list mark the athlete in the roster; any other error status is only logged and
// leaves the entry as it was.
bool is_refusal(int status)
{
    return std::find(std::begin(ROSTER_AUTH_ERROR_STATUSES), std::end(ROSTER_AUTH_ERROR_STATUSES), status)
        != std::end(ROSTER_AUTH_ERROR_STATUSES);
}

} // namespace

// ---- Clock ------------------------------------------------------------------------------------------------

QString roster_utc_now_iso()
{
    QDateTime now;
    {
        // The clock function runs while the lock is held and the mutex is not recursive, so an
        // installed clock must not call back into this function or the setter.
        const std::lock_guard lock(clock_mutex());
        now = clock_override() ? (*clock_override())() : QDateTime::currentDateTimeUtc();
    }
    // The fixed "+00:00" is true only because of toUTC: a clock returning 14:00:05 at two hours
    // ahead of UTC gives "T12:00:05+00:00". Fractions of a second are dropped.
    return now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}

// std::nullopt brings the system clock back. A given function must be callable, as it is invoked
// without a check.
void set_coaching_slots_clock(std::optional<std::function<QDateTime()>> clock)
{
    const std::lock_guard lock(clock_mutex());
    clock_override() = std::move(clock);
}

// ---- Store ----------------------------------------------------------------------------------------------

std::vector<Json> load_coaching_athletes_from_app_config() noexcept
{
    try {
        const Json cfg = load_app_config();
        std::vector<Json> athletes;
        // The pointers lead into the local `cfg`, so the entries are copied before it goes out of
        // scope.
        for (const Json* entry : roster_entries(cfg))
            athletes.push_back(*entry);
        return athletes;
    } catch (...) {
        // A failed read looks the same to the caller as an empty roster.
        return {};
    }
}

void save_coaching_athletes_to_app_config(const std::vector<Json>& athletes)
{
    Json list = Json::array();
    for (const Json& entry : athletes)
        list.push_back(entry);
    // Replaces the whole list without merging, so an entry missing from the argument is gone
    // afterwards. Other members of `coaching_slots` stay.
    mutate_app_config([&](Json& cfg) { ensure_object(cfg, "coaching_slots")["athletes"] = list; });
}

void upsert_coaching_athlete_to_app_config(const QString& athlete_id, const QString& api_key, const QString& name,
    const QString& birthday, const QString& profile_medium_b64, const Json& athlete_profile)
{
    // Done before the settings step, so an exception from here leaves the settings untouched.
    const QString id = required_athlete_id(athlete_id);
    const std::optional<Json> profile = sanitize_intervals_athlete_profile(athlete_profile);
    const QString picture = storable_avatar_b64(profile_medium_b64);
    mutate_app_config([&](Json& cfg) {
        Json& athletes = roster_list(cfg);
        bool found = false;
        // The loop does not stop at the first match, so duplicates of the id are all brought to
        // the same values.
        for (Json& entry : athletes) {
            if (athlete_id_text(entry) != id)
                continue;
            found = true;
            entry["athlete_id"] = ss(id);
            // The key is overwritten even by an empty one, unlike the texts below, where an empty
            // argument means keep what is stored.
            entry["api_key"] = ss(api_key);
            const std::pair<const char*, const QString*> texts[]
                = { { "name", &name }, { "birthday", &birthday }, { "profile_medium_b64", &picture } };
            for (const auto& [key, value] : texts)
                if (!value->isEmpty())
                    entry[key] = ss(*value);
            // Without a usable new profile the stored one stays; it is not reset to null.
            if (profile)
                entry["athlete_profile"] = *profile;
            // Runs even when no new picture was passed, so a picture stored earlier is covered as
            // well.
            shrink_stored_avatar(entry);
            // An update keeps the original creation time; it is filled in only where it is
            // missing.
            if (!is_truthy(find_member(entry, "created_utc")))
                entry["created_utc"] = ss(roster_utc_now_iso());
        }
        if (!found)
            athletes.push_back(new_record(id, api_key, name, birthday, profile_medium_b64, athlete_profile));
    });
}

void replace_coaching_athlete_at_index_in_app_config(int index, const QString& athlete_id, const QString& api_key,
    const QString& name, const QString& birthday, const QString& profile_medium_b64, const Json& athlete_profile)
{
    const QString id = required_athlete_id(athlete_id);
    mutate_app_config([&](Json& cfg) {
        Json& athletes = roster_list(cfg);
        // Checked inside the step against the list as it is now, which may be shorter than the one
        // the caller's index came from.
        if (index < 0 || static_cast<std::size_t>(index) >= athletes.size())
            throw RosterError(ROSTER_INDEX_OUT_OF_RANGE);
        athletes[static_cast<std::size_t>(index)]
            = new_record(id, api_key, name, birthday, profile_medium_b64, athlete_profile);
    });
}

void delete_coaching_athlete_from_app_config(const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    // Without this, a blank id would equal the empty id text of entries that have none and delete
    // those.
    if (id.isEmpty())
        return;
    mutate_app_config([&](Json& cfg) {
        Json& athletes = roster_list(cfg);
        Json kept = Json::array();
        // Every entry with the id goes, duplicates included; an unknown id removes nothing.
        for (Json& entry : athletes)
            if (athlete_id_text(entry) != id)
                kept.push_back(std::move(entry));
        athletes = std::move(kept);
    });
}

void clear_managed_athlete_intervals_auth_error_in_app_config(const QString& athlete_id) noexcept
{
    try {
        const QString id = py_strip(athlete_id);
        // As in the deletion, a blank id would otherwise match entries without an id.
        if (id.isEmpty())
            return;
        mutate_app_config([&](Json& cfg) {
            for (Json& entry : roster_list(cfg)) {
                if (athlete_id_text(entry) != id)
                    continue;
                // The same cleared state the refresh writes after a successful fetch.
                entry[kStatusKey] = nullptr;
                entry[kMessageKey] = "";
                entry[kErrorUtcKey] = "";
            }
        });
    } catch (const std::exception& e) {
        // The caller gets no sign of a failure; this log line is the only trace.
        log_message(QStringLiteral("[coaching_slots] authentication mark not cleared: %1").arg(qs(e.what())),
            LogLevel::Warning);
    } catch (...) {
    }
}

// ---- Pick items -----------------------------------------------------------------------------------------

std::vector<ListedRosterAthlete> list_managed_athletes_with_positions(const Json& cfg) noexcept
{
    try {
        std::vector<ListedRosterAthlete> listed;
        int index = 0;
        for (const Json* entry : roster_entries(cfg)) {
            if (auto item = pick_item_of(*entry))
                listed.push_back({ index, std::move(*item) });
            // Counts rejected entries too, so positions stay those of the roster: of three entries
            // with the second lacking an id, the items carry 0 and 2.
            ++index;
        }
        return listed;
    } catch (...) {
        return {};
    }
}

std::vector<ManagedAthletePickItem> list_managed_athletes_from_app_config(const Json& cfg) noexcept
{
    try {
        std::vector<ManagedAthletePickItem> items;
        // Takes over the same selection and order and drops the positions.
        for (ListedRosterAthlete& listed : list_managed_athletes_with_positions(cfg))
            items.push_back(std::move(listed.item));
        return items;
    } catch (...) {
        return {};
    }
}

std::vector<ManagedAthletePickItem> list_managed_athletes_from_app_config() noexcept
{
    try {
        return list_managed_athletes_from_app_config(load_app_config());
    } catch (...) {
        return {};
    }
}

namespace {

// The own athlete's item; `download` false keeps the profile's avatar address from being fetched.
std::optional<ManagedAthletePickItem> own_item(const Json& cfg, const std::atomic<bool>* abort, bool download) noexcept
{
    try {
        // Without an `intervals` object or an id in it there is no own athlete to offer.
        const Json* intervals = find_object(cfg, "intervals");
        if (!intervals)
            return std::nullopt;
        ManagedAthletePickItem item;
        item.athlete_id = athlete_id_text(*intervals);
        if (item.athlete_id.isEmpty())
            return std::nullopt;
        item.api_key = text_member(*intervals, "api_key");
        item.name = scalar_text(find_member(*intervals, "athlete_name"));
        item.profile_medium_b64 = scalar_text(find_member(*intervals, "profile_medium_b64"));
        const Json* profile = find_member(*intervals, "athlete_profile");
        if (profile && profile->is_object()) {
            // The own birthday comes from the stored profile alone, so it stays empty without one.
            item.birthday = parser_birthday(*profile);
            if (item.name.isEmpty())
                item.name = profile_name(*profile);
            // A stored avatar wins, so the profile's address is not downloaded for nothing.
            if (item.profile_medium_b64.isEmpty())
                item.profile_medium_b64 = download ? parser_avatar(*profile, abort) : inline_avatar(*profile);
        }
        // Last step of the name chain: stored `athlete_name`, then the profile's name, then the
        // id. The item's name is therefore never empty.
        if (item.name.isEmpty())
            item.name = item.athlete_id;
        return item;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

std::optional<ManagedAthletePickItem> own_athlete_pick_item_from_app_config(
    const Json& cfg, const std::atomic<bool>* abort) noexcept
{
    return own_item(cfg, abort, true);
}

std::optional<ManagedAthletePickItem> own_athlete_pick_item_without_download(const Json& cfg) noexcept
{
    // No abort flag is needed, as this path does not wait for the network.
    return own_item(cfg, nullptr, false);
}

bool own_athlete_pick_item_may_download(const Json& cfg) noexcept
{
    try {
        const Json* intervals = find_object(cfg, "intervals");
        if (!intervals || athlete_id_text(*intervals).isEmpty())
            return false;
        const Json* profile = find_member(*intervals, "athlete_profile");
        // Mirrors the conditions under which own_item reaches parser_avatar, so the two must
        // change together. True means a download is possible, not certain: the profile may hold
        // the picture itself or none at all.
        return scalar_text(find_member(*intervals, "profile_medium_b64")).isEmpty() && profile && profile->is_object();
    } catch (...) {
        return false;
    }
}

std::optional<ManagedAthletePickItem> own_athlete_pick_item_from_app_config(const std::atomic<bool>* abort) noexcept
{
    try {
        return own_athlete_pick_item_from_app_config(load_app_config(), abort);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Profiles -------------------------------------------------------------------------------------------

ProfileNameBirthdayAvatar extract_name_birthdate_and_b64(const Json& profile, const std::atomic<bool>* abort) noexcept
{
    try {
        if (!profile.is_object())
            return {};
        // The avatar comes last and is the only part that may wait for the network.
        return { profile_name(profile), parser_birthday(profile), parser_avatar(profile, abort) };
    } catch (...) {
        return {};
    }
}

QString profile_medium_to_base64_with_auth(const Json& profile, const QString& api_key,
    const QString& intervals_base_url, const std::atomic<bool>* abort) noexcept
{
    try {
        const QString url = top_level_avatar_address(profile);
        if (url.isEmpty())
            return {};
        // Tries without the key first. Unlike refresh_avatar, a path starting with "/" is not
        // completed with the site here, so the attempt with the key turns it down.
        const QString b64 = profile_medium_to_base64(Json { { "profile_medium", ss(url) } }, abort);
        if (!b64.isEmpty())
            return b64;
        return authenticated_avatar(url, api_key, intervals_base_url, abort);
    } catch (...) {
        return {};
    }
}

// ---- Start-up refresh -----------------------------------------------------------------------------------

int refresh_managed_athlete_profiles_in_app_config(
    std::optional<int> max_entries, const QString& intervals_base_url, const std::atomic<bool>* stop)
{
    std::vector<Json> entries;
    {
        // The settings document lives only in this block; the slow calls below work on copies, and
        // the merge later reads the roster afresh.
        const Json cfg = load_app_config();
        for (const Json* entry : roster_entries(cfg))
            entries.push_back(*entry);
    }
    if (entries.empty())
        return 0;
    // One timestamp for the whole run, shared by all entries it touches.
    const std::string now = ss(roster_utc_now_iso());
    // Missing, zero or negative means all entries. The limit counts visited positions, not
    // fetches: with 2 and a first entry without a key, only one athlete is fetched.
    const std::size_t limit = max_entries && *max_entries > 0 ? static_cast<std::size_t>(*max_entries) : entries.size();

    int count = 0;
    bool cleared = false;
    std::vector<RefreshResult> results;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        if (stop && stop->load())
            break;
        const Json& entry = entries[i];
        RefreshResult result { athlete_id_text(entry), text_member(entry, "api_key") };
        // Without both an id and a key there is nothing to fetch with; the entry stays as it is.
        if (result.athlete_id.isEmpty() || is_blank_text(result.api_key))
            continue;

        Json profile;
        try {
            IntervalsConfig config;
            config.api_key = result.api_key;
            config.athlete_id = result.athlete_id;
            config.base_url = intervals_base_url;
            IntervalsClient client(config);
            client.set_abort_flag(stop);
            profile = client.fetch_athlete();
        } catch (const HttpStatusError& e) {
            // An error that arrives after a stop says nothing reliable about the athlete, so it
            // leaves no mark.
            if (stop && stop->load())
                break;
            const int status = e.status();
            if (!is_refusal(status)) {
                log_message(QStringLiteral("[coaching_slots] %1: profile not refreshed (status %2)")
                                .arg(result.athlete_id)
                                .arg(status),
                    LogLevel::Warning);
                continue;
            }
            const QString message = refusal_message(status);
            const Json* stored_status = find_member(entry, kStatusKey);
            const std::optional<int> before = stored_status ? whole_int(*stored_status) : std::nullopt;
            // Only a new or different mark counts as a change. For a stored 403 with the same
            // message, the new time is collected, but it is written only if something else in this
            // run calls for a write.
            if (before != status || text_member(entry, kMessageKey) != message)
                ++count;
            result.fields[kStatusKey] = status;
            result.fields[kMessageKey] = ss(message);
            result.fields[kErrorUtcKey] = now;
            results.push_back(std::move(result));
            continue;
        } catch (const std::exception& e) {
            // A call cut short by the stop flag is no failure of the athlete.
            if (stop && stop->load())
                break;
            log_message(QStringLiteral("[coaching_slots] %1: profile not refreshed: %2")
                            .arg(result.athlete_id, qs(failure_line(e))),
                LogLevel::Warning);
            continue;
        }
        if (!profile.is_object())
            continue;
        // Happens before any value is taken from the profile. The profile itself is not stored by
        // the refresh, only the fields derived from it.
        profile = profile_without_secrets(profile);

        const Json* stored_status = find_member(entry, kStatusKey);
        // A leftover message alone is enough to clear the mark. `cleared` forces the write at the
        // end without raising the count.
        if ((stored_status && !stored_status->is_null()) || !text_member(entry, kMessageKey).isEmpty()) {
            result.fields[kStatusKey] = nullptr;
            result.fields[kMessageKey] = "";
            result.fields[kErrorUtcKey] = "";
            cleared = true;
        }
        // All three values are computed up front, so the avatar may be downloaded even if neither
        // name nor birthday changed.
        const std::pair<const char*, QString> fresh[] = {
            { "name", profile_name(profile) },
            { "birthday", refresh_birthday(profile) },
            { "profile_medium_b64",
                storable_avatar_b64(refresh_avatar(profile, result.api_key, intervals_base_url, stop)) },
        };
        bool updated = false;
        for (const auto& [key, value] : fresh) {
            // Empty means the profile gave nothing usable, so the stored value is kept instead of
            // being wiped.
            if (value.isEmpty() || value == py_strip(text_member(entry, key)))
                continue;
            result.fields[key] = ss(value);
            updated = true;
        }
        if (updated) {
            // Moves only when one of the three values changed, so it does not tell when the last
            // successful fetch was.
            result.fields["profile_refreshed_utc"] = now;
            ++count;
        }
        if (!result.fields.empty())
            results.push_back(std::move(result));
    }
    // After a stop the results already collected are dropped too; a run is merged as a whole or
    // not at all.
    if ((count == 0 && !cleared) || (stop && stop->load()))
        return 0;

    // One short step on the roster as it is now: only the refreshed fields, only where id and key still match.
    // A stop asked for meanwhile writes nothing.
    mutate_app_config_if_changed([&](Json& cfg) {
        if (stop && stop->load())
            return false;
        bool changed = false;
        for (Json* fresh : roster_entries(cfg)) {
            const QString id = athlete_id_text(*fresh);
            const QString key = text_member(*fresh, "api_key");
            for (const RefreshResult& result : results) {
                // The user may have edited the roster during the calls. If the key was changed or
                // the athlete deleted, nothing matches and the result is dropped.
                if (result.athlete_id != id || result.api_key != key)
                    continue;
                bool entry_changed = false;
                for (auto it = result.fields.begin(); it != result.fields.end(); ++it) {
                    // Equal values are not written again, so an entry that is already up to date
                    // does not count as changed.
                    const Json* current = find_member(*fresh, it.key());
                    if (current && *current == it.value())
                        continue;
                    (*fresh)[it.key()] = it.value();
                    entry_changed = true;
                }
                // A new picture may just have been copied in, so the entry is shrunk again before
                // it is stored.
                if (entry_changed)
                    shrink_stored_avatar(*fresh);
                changed = changed || entry_changed;
            }
        }
        return changed;
    });
    // Counted while fetching, not while merging: athletes with new values plus those with a new or
    // different refusal. Clearing a mark alone adds nothing.
    return count;
}

} // namespace bm
