/*
 * Turns the settings file into a JSON document with its secrets in plain text, and turns that
 * document back into a file with the secrets encrypted. A load picks the primary file or the first
 * existing fallback, parses it, checks the schema, then repairs and decrypts it in memory. A save
 * goes the other way: it collects from the primary the encrypted forms that cannot be read here,
 * builds the stored form, and writes the primary before its mirrors. Loads, saves and
 * load-change-save steps share one recursive lock, and the secret key is checked before an
 * existing file is read or any file is written. The top-level calls send the `changed` signal
 * after releasing their own hold on that lock.
 */
#include "core/settings/app_config.h"

#include "core/base/app_logger.h"
#include "core/base/user_paths.h"
#include "core/base/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QUuid>

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bm {

namespace {

constexpr const char* kWindowsKey = "windows";
constexpr const char* kMacosKey = "macos";
// Octal 0600 lets the owner read and write and gives group and others nothing; settings, mirrors
// and backups are all written with it.
constexpr unsigned kPrivateFile = 0600;

// ---- Folders -------------------------------------------------------------------------------------------

QString join(const QString& dir, const QString& name) { return QDir::cleanPath(dir + QLatin1Char('/') + name); }

// canonicalFilePath() is empty for a file that does not exist, so the cleaned absolute path stands
// in. This lets a primary that has not been written yet still be compared with other paths.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Compares resolved paths, so a symbolic link and its target count as one file. Callers rely on
// this to avoid writing one file twice and to recognise the working-folder file.
bool same_file(const QString& a, const QString& b)
{
#ifdef _WIN32
    return resolved(a).compare(resolved(b), Qt::CaseInsensitive) == 0;
#else
    return resolved(a) == resolved(b);
#endif
}

QString primary_config_file() { return join(app_data_dir(), QLatin1String(APP_CONFIG_FILENAME)); }

// ---- Document ------------------------------------------------------------------------------------------

QString new_installation_id() { return QUuid::createUuid().toString(QUuid::Id128); }

// Serves both as a section of the default document and as the list of members that a repair fills
// in, so a key added here also appears when an older file is loaded.
Json default_intervals()
{
    return Json {
        { "linked", false },
        { "athlete_id", "" },
        { "api_key", "" },
        { "oauth_client_id", "" },
        { "oauth_client_secret", "" },
        { "oauth_access_token", "" },
        { "oauth_scope", "" },
        { "athlete_name", "" },
        { "profile_medium_b64", "" },
        { "athlete_profile", nullptr },
        { "coach_data", nullptr },
        { "phase_note_show_on_fitness_line", false },
    };
}

// Only the presence of the key counts: a stored null or a value of another type stays as it is.
// Callers that need a certain type must check it themselves.
void add_missing(Json& obj, const char* key, const Json& value)
{
    if (obj.find(key) == obj.end())
        obj[key] = value;
}

std::string decrypted(const Json* value) { return ss(decrypt_secret(qs(text_of(value)))); }
std::string encrypted(const Json* value) { return ss(encrypt_secret(qs(text_of(value)))); }
std::string encrypted(std::string_view text) { return ss(encrypt_secret(qs(text))); }

// The section `key` as an object; a missing or non-object one is made (and asks for a write back).
Json& repaired_section(Json& cfg, const char* key, bool& write_back)
{
    if (Json* section = find_object(cfg, key))
        return *section;
    // The flag is only raised here, never lowered, so a repair found in an earlier section is not
    // forgotten when a later one turns out to be whole.
    write_back = true;
    return ensure_object(cfg, key);
}

std::mutex g_probe_mutex;
std::function<void(std::string_view)> g_repair_probe;

// The probe is copied under the mutex and called without it, so it may itself call
// set_app_config_repair_probe, which takes the same non-recursive mutex. What a probe throws ends
// the repair, and load_locked then writes nothing back.
void probe_repair(std::string_view section)
{
    std::function<void(std::string_view)> probe;
    {
        std::lock_guard lock(g_probe_mutex);
        probe = g_repair_probe;
    }
    if (probe)
        probe(section);
}

// Load step "repair and decrypt". Each block finishes with its section before the next one changes `cfg`:
// references into an ordered object do not survive an insertion. Lists and maps are rebuilt aside and
// assigned whole, so a failure half-way leaves each section either repaired or as it was read.
void repair_and_decrypt(Json& cfg, bool& write_back)
{
    probe_repair("ui");
    {
        Json& ui = repaired_section(cfg, "ui", write_back);
        add_missing(ui, "show_splash", true);
        add_missing(ui, "theme", "light");
        // Anything but "dark", after trimming and lower-casing, becomes "light": " Dark " gives
        // "dark", "blue" gives "light". The correction alone asks for no write back; it reaches
        // the file with the next save.
        const bool dark = py_strip(member_qtext(ui, "theme")).toLower() == QLatin1String("dark");
        ui["theme"] = dark ? "dark" : "light";
    }
    {
        const Json* id = find_member(cfg, "installation_uuid");
        // A new id must be written back, otherwise each load of the same file would make up
        // another one.
        if (!id || !id->is_string() || is_blank_text(id->get_ref<const std::string&>())) {
            cfg["installation_uuid"] = ss(new_installation_id());
            write_back = true;
        }
    }
    probe_repair("intervals");
    {
        Json& intervals = repaired_section(cfg, "intervals", write_back);
        const Json defaults = default_intervals();
        for (auto it = defaults.begin(); it != defaults.end(); ++it)
            add_missing(intervals, it.key().c_str(), it.value());
        // From here on the document holds these three as plain text; stored_form encrypts them
        // again on the way to disk.
        for (const char* key : { "api_key", "oauth_client_secret", "oauth_access_token" })
            intervals[key] = decrypted(find_member(intervals, key));
    }
    if (cfg.erase("athlete") > 0)
        write_back = true;
    probe_repair("brindlemar_api");
    {
        Json& api = repaired_section(cfg, "brindlemar_api", write_back);
        for (const char* key : { "base_url", "device_token", "api_key", "weeks_put_url_template" })
            add_missing(api, key, "");
        api["device_token"] = decrypted(find_member(api, "device_token"));
        // This section's `api_key` is always emptied in memory. It is decrypted only to learn
        // whether the file still holds a readable value, in which case a write back removes it
        // from there too.
        const std::string api_key = decrypted(find_member(api, "api_key"));
        api["api_key"] = "";
        if (!is_blank_text(api_key))
            write_back = true;
    }
    probe_repair("smtp");
    {
        Json& smtp = repaired_section(cfg, "smtp", write_back);
        add_missing(smtp, "host", "");
        add_missing(smtp, "port", 587);
        add_missing(smtp, "user", "");
        add_missing(smtp, "password", "");
        add_missing(smtp, "use_tls", true);
        smtp["password"] = decrypted(find_member(smtp, "password"));
    }
    {
        Json& paths = repaired_section(cfg, "paths", write_back);
        for (const char* system : { kWindowsKey, kMacosKey }) {
            // The check has to come before ensure_object, which creates the missing object and so
            // hides that anything was missing. The lists and maps further down follow the same
            // order.
            if (!find_object(paths, system))
                write_back = true;
            add_missing(ensure_object(paths, system), "last_bm_dir", "");
        }
    }
    if (!find_array(cfg, "recent_projects")) {
        cfg["recent_projects"] = Json::array();
        write_back = true;
    }
    probe_repair("coaching_slots");
    {
        Json& coaching = repaired_section(cfg, "coaching_slots", write_back);
        if (!find_array(coaching, "athletes"))
            write_back = true;
        Json& athletes = ensure_array(coaching, "athletes");
        Json kept = Json::array();
        for (const Json& stored : athletes) {
            probe_repair("coaching_slots.athletes");
            // Entries that are not objects are left out without asking for a write back, so they
            // stay in the file until something else causes a save.
            if (!stored.is_object())
                continue;
            Json entry = stored;
            add_missing(entry, "api_key", "");
            entry["api_key"] = decrypted(find_member(entry, "api_key"));
            kept.push_back(std::move(entry));
        }
        athletes = std::move(kept);
    }
    probe_repair("athlete_extras_cache");
    {
        Json& cache = repaired_section(cfg, "athlete_extras_cache", write_back);
        add_missing(cache, "schema", ATHLETE_EXTRAS_CACHE_SCHEMA_V1);
        if (!find_object(cache, "entries"))
            write_back = true;
        Json& entries = ensure_object(cache, "entries");
        Json kept = Json::object();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            // Keys are trimmed and blank ones dropped. If two keys become equal, the later entry
            // wins: with " 42" followed by "42", only the value of the second remains.
            const std::string key = py_strip(std::string_view(it.key()));
            if (key.empty())
                continue;
            Json entry = it.value();
            if (!entry.is_object()) {
                entry = Json::object();
                write_back = true;
            }
            const Json* enc = find_member(entry, "payload_enc");
            // The encrypted payload is used only when the entry has no plain one; a plain payload
            // already present takes precedence.
            if (!find_member(entry, "payload") && enc && enc->is_string()) {
                const std::string text = decrypted(enc);
                // An empty decryption result counts as an empty payload, not as an error. The text
                // is taken before the erase below, because `enc` points into `entry`.
                std::optional<Json> payload = text.empty() ? std::optional<Json>(Json::object()) : try_parse_json(text);
                entry.erase("payload_enc");
                if (payload) {
                    entry["payload"] = payload->is_object() ? std::move(*payload) : Json::object();
                } else {
                    // Text that is not JSON leaves the entry without a payload. The write back
                    // then finds neither `payload` nor `payload_enc` and stores an encrypted "{}"
                    // in its place.
                    entry.erase("payload");
                    write_back = true;
                }
            }
            for (const char* stamp : { "updated_utc", "cached_utc" }) {
                if (!find_member(entry, stamp)) {
                    entry[stamp] = "";
                    write_back = true;
                }
            }
            if (const Json* payload = find_member(entry, "payload"); payload && !payload->is_object()) {
                entry["payload"] = Json::object();
                write_back = true;
            }
            kept[key] = std::move(entry);
        }
        entries = std::move(kept);
    }
}

// ---- Stored forms that cannot be read here ----------------------------------------------------------------

// Stored forms on disk that cannot be decrypted here (made under another key, or by another system). They read
// as "", and a save that was given no new value for their slot writes them back as they were: neither a
// repair write-back nor an unrelated change erases a secret that its own key or system can still read.
struct KeptForms {
    std::map<std::string, std::string> sections; // "section/key" -> stored form
    std::map<std::string, std::string> roster; // trimmed athlete id (unique in the file) -> stored form
};

// This list drives only the search for unreadable forms on disk. A new secret also needs its
// decryption in repair_and_decrypt and its encryption in stored_form. The roster keys are missing
// here because they are found by athlete id, not by a fixed path.
constexpr std::pair<const char*, const char*> SECRET_SLOTS[]
    = { { "intervals", "api_key" }, { "intervals", "oauth_client_secret" }, { "intervals", "oauth_access_token" },
          { "brindlemar_api", "device_token" }, { "smtp", "password" } };

// Reader and writer both build the map key here, for example "intervals/api_key", so that a kept
// form is found again under the same name.
std::string slot_name(const char* section, const char* key) { return std::string(section) + '/' + key; }

// Gives a form only when the text is marked as encrypted and yields nothing when decrypted. Plain
// text, readable secrets and values that are not text give nullopt, since the document in memory
// already carries what is needed.
std::optional<std::string> undecryptable_form(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = qs(value->get_ref<const std::string&>());
    if (!is_encrypted_secret(text) || !decrypt_secret(text).isEmpty())
        return std::nullopt;
    return value->get<std::string>();
}

// Reads the file again for each save, because the document in memory has only "" for these slots
// and cannot tell an unreadable secret from an absent one. On a failure it returns what was
// collected up to then.
KeptForms kept_forms_on_disk(const QString& file)
{
    KeptForms kept;
    try {
        if (!QFileInfo(file).isFile())
            return kept;
        const QByteArray bytes = read_file_bytes(file);
        const std::optional<Json> doc = try_parse_json(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!doc || !doc->is_object())
            return kept;
        for (const auto& [section, key] : SECRET_SLOTS)
            if (auto form = undecryptable_form(find_path(*doc, { section, key })))
                kept.sections[slot_name(section, key)] = std::move(*form);
        if (const Json* athletes = find_path(*doc, { "coaching_slots", "athletes" });
            athletes && athletes->is_array()) {
            // Ids are counted in a first pass so that ambiguous ones can be skipped. If "i7"
            // occurs twice, its count is 2 and neither form is kept, as it could not be told which
            // entry it belongs to.
            std::map<std::string, int> seen;
            for (const Json& entry : *athletes)
                if (entry.is_object())
                    ++seen[ss(member_trimmed(entry, "athlete_id"))];
            for (const Json& entry : *athletes) {
                const std::string id = ss(member_trimmed(entry, "athlete_id"));
                if (!entry.is_object() || id.empty() || seen[id] != 1)
                    continue;
                if (auto form = undecryptable_form(find_member(entry, "api_key")))
                    kept.roster[id] = std::move(*form);
            }
        }
    } catch (...) {
        // Nothing readable on disk: nothing to keep.
    }
    return kept;
}

// A secret as written: a new value in stored form; no value, where the file holds a form that cannot be read
// here, that form again.
std::string secret_for_disk(const Json* value, const std::map<std::string, std::string>& kept, const std::string& slot)
{
    // With an unreadable form on disk, an empty value in memory writes that form back unchanged,
    // while "abc" in memory replaces it with the encrypted "abc". An empty value with no kept form
    // goes through the normal encryption.
    if (text_of(value).empty()) {
        if (const auto it = kept.find(slot); it != kept.end())
            return it->second;
    }
    return encrypted(value);
}

// The document as written: secrets in stored form, the extras payloads as `payload_enc`.
Json stored_form(const Json& cfg, const KeptForms& kept)
{
    // Works on a copy, so the caller's document keeps its plain secrets and can be sent with the
    // signal afterwards. A document that is not an object is written as an empty one with the two
    // sections ensured below.
    Json doc = cfg.is_object() ? cfg : Json::object();
    {
        Json& intervals = ensure_object(doc, "intervals");
        for (const char* key : { "api_key", "oauth_client_secret", "oauth_access_token" })
            intervals[key] = secret_for_disk(find_member(intervals, key), kept.sections, slot_name("intervals", key));
    }
    {
        Json& api = ensure_object(doc, "brindlemar_api");
        api["device_token"] = secret_for_disk(
            find_member(api, "device_token"), kept.sections, slot_name("brindlemar_api", "device_token"));
        api["api_key"] = "";
    }
    if (Json* smtp = find_object(doc, "smtp"))
        (*smtp)["password"]
            = secret_for_disk(find_member(*smtp, "password"), kept.sections, slot_name("smtp", "password"));
    if (Json* coaching = find_object(doc, "coaching_slots")) {
        if (Json* athletes = find_array(*coaching, "athletes")) {
            Json written = Json::array();
            for (const Json& entry : *athletes) {
                if (!entry.is_object())
                    continue;
                Json copy = entry;
                // The id is trimmed exactly as in kept_forms_on_disk; otherwise a kept form would
                // not be found again.
                copy["api_key"] = secret_for_disk(
                    find_member(entry, "api_key"), kept.roster, ss(member_trimmed(entry, "athlete_id")));
                written.push_back(std::move(copy));
            }
            *athletes = std::move(written);
        }
    }
    if (Json* cache = find_object(doc, "athlete_extras_cache")) {
        if (Json* entries = find_object(*cache, "entries")) {
            Json written = Json::object();
            for (auto it = entries->begin(); it != entries->end(); ++it) {
                const std::string key = py_strip(std::string_view(it.key()));
                if (key.empty() || !it.value().is_object())
                    continue;
                Json entry = it.value();
                const Json* payload = find_member(entry, "payload");
                const Json* enc = find_member(entry, "payload_enc");
                // An entry that has only an encrypted payload passes through untouched. This
                // happens when load_locked moves a fallback file to the primary before anything is
                // decrypted. In the other cases the payload is encrypted afresh, and one that is
                // not an object becomes "{}".
                if (payload || !enc || !enc->is_string()) {
                    // The text is finished before `entry` changes, because `payload` points into
                    // it and an insertion or erase may move its members.
                    const std::string stored
                        = encrypted(payload && payload->is_object() ? dump_compact(*payload) : std::string("{}"));
                    entry["payload_enc"] = stored;
                    entry.erase("payload");
                }
                add_missing(entry, "updated_utc", "");
                add_missing(entry, "cached_utc", "");
                written[key] = std::move(entry);
            }
            *entries = std::move(written);
        }
        add_missing(*cache, "schema", ATHLETE_EXTRAS_CACHE_SCHEMA_V1);
    }
    return doc;
}

// ---- Files ---------------------------------------------------------------------------------------------

// One lock for every load, save and load-change-save of this process. Recursive, so that a mutation
// function may itself call the plain operations.
std::recursive_mutex& config_mutex()
{
    static std::recursive_mutex m;
    return m;
}

// Fails (logged, the reason only) while the key file exists but cannot be read.
void require_readable_key(const char* what)
{
    try {
        // Only IoError is logged here, and it is passed on, so the caller stops before it reads or
        // writes any settings.
        check_secret_key_readable();
    } catch (const IoError& e) {
        log_message(QStringLiteral("[settings] the secret key cannot be read, so the settings are not %1: %2")
                        .arg(QLatin1String(what), QString::fromUtf8(e.what())),
            LogLevel::Error);
        throw;
    }
}

// Save steps 1 to 5: primary (failure reaches the caller), then the mirrors (failures skipped). With
// `keep_unreadable_secrets`, stored forms this system cannot read stay where no new value replaces them; the
// defaults that replace an unusable file keep nothing of it.
void write_config_files(const Json& cfg, bool keep_unreadable_secrets = true)
{
    require_readable_key("saved");
    const QString primary = primary_config_file();
    // Must run before the write below, which replaces the very file these forms are read from.
    const KeptForms kept = keep_unreadable_secrets ? kept_forms_on_disk(primary) : KeptForms {};
    const std::string text = dump_pretty(stored_form(cfg, kept), true);
    atomic_write_text(primary, text, kPrivateFile);
    const QString working = working_folder_app_config_file();
    for (const QString& mirror : app_config_file_candidates()) {
        // The candidate list may name the primary, which is already written, or the working-folder
        // file, which must never be written. Both are skipped.
        if (same_file(mirror, primary) || same_file(mirror, working))
            continue;
        try {
            atomic_write_text(mirror, text, kPrivateFile);
        } catch (...) {
        }
    }
}

// The file is already written when this runs, so an exception from a receiver must not make a
// finished save look like a failed one.
void emit_changed(const Json& cfg) noexcept
{
    try {
        Q_EMIT get_app_config_bus()->changed(cfg);
    } catch (...) {
    }
}

// Keeps an unusable settings file beside itself before the defaults replace it. Earlier backups stay.
// When the save would overwrite `source` and no backup can be written, IoError reaches the caller and the
// file stays as it is; a working-folder file is never written, so there a failed backup is only logged.
void keep_backup(const QString& source, const QByteArray& bytes, const QString& reason)
{
    const bool overwritten = !same_file(source, working_folder_app_config_file());
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString backup = source + QStringLiteral(".bak-") + stamp;
    // Two backups within one second would share a name, so the second ends in "-2", the third in
    // "-3", and so on until a free name is found.
    for (int n = 2; QFileInfo::exists(backup); ++n)
        backup = source + QStringLiteral(".bak-") + stamp + QLatin1Char('-') + QString::number(n);
    try {
        atomic_write_file(backup, bytes, kPrivateFile);
    } catch (const IoError& e) {
        log_message(QStringLiteral("[settings] %1 is %2 and could not be backed up: %3")
                        .arg(source, reason, QString::fromUtf8(e.what())),
            LogLevel::Error);
        // The exception leaves load_locked before the defaults are written, which is what keeps
        // the only copy of the content on disk.
        if (overwritten)
            throw;
        return;
    }
    log_message(QStringLiteral("[settings] %1 is %2; the defaults replace it, its content is kept in %3")
                    .arg(source, reason, backup),
        LogLevel::Warning);
}

// The load under the lock; `saved` tells whether it wrote the file (then `changed` is due).
Json load_locked(bool& saved)
{
    // The caller must hold config_mutex and pass `saved` as false, since it is only ever set to
    // true here.
    const QString primary = primary_config_file();
    QString source;
    if (QFileInfo::exists(primary)) {
        source = primary;
    } else {
        for (const QString& candidate : app_config_file_candidates()) {
            if (QFileInfo::exists(candidate)) {
                source = candidate;
                break;
            }
        }
    }
    // With no file anywhere the defaults are returned but not written. Their installation id is
    // new on each such load until the first save fixes it.
    if (source.isEmpty())
        return default_app_config();

    // Without the key every secret would read as "", and the next save would write "" over all of them.
    require_readable_key("loaded");
    const QByteArray bytes = read_file_bytes(source);
    std::optional<Json> parsed = try_parse_json(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object()) {
        keep_backup(source, bytes, parsed ? QStringLiteral("not a JSON object") : QStringLiteral("not valid JSON"));
        Json defaults = default_app_config();
        write_config_files(defaults, false);
        saved = true;
        return defaults;
    }
    Json cfg = std::move(*parsed);

    // A file found in a fallback location moves to the primary (stored forms and all).
    if (!same_file(source, primary)) {
        // A failed move is ignored: the settings still come from the fallback file, and the next
        // load tries again.
        try {
            write_config_files(cfg);
            saved = true;
        } catch (...) {
        }
    }

    // A missing schema, one that is not text and one with another value are treated alike: the
    // file is backed up, then replaced by the defaults.
    const Json* schema = find_member(cfg, "schema");
    if (!schema || !schema->is_string() || schema->get_ref<const std::string&>() != APP_SCHEMA_V1) {
        keep_backup(source, bytes, QStringLiteral("of another schema"));
        cfg = default_app_config();
        write_config_files(cfg, false);
        saved = true;
    }

    bool write_back = false;
    try {
        repair_and_decrypt(cfg, write_back);
    } catch (const std::exception& e) {
        // Returned as far as it was repaired, but never written so.
        write_back = false;
        log_message(QStringLiteral("[settings] repair stopped half-way, nothing written back: %1").arg(qs(e.what())),
            LogLevel::Warning);
    } catch (...) {
        write_back = false;
    }
    if (write_back) {
        // A failed write back does not fail the load. The document in memory is repaired all the
        // same, and the next load repeats the repair.
        try {
            write_config_files(cfg);
            saved = true;
        } catch (...) {
        }
    }
    return cfg;
}

} // namespace

// ---- Public --------------------------------------------------------------------------------------------

Json default_app_config()
{
    // Each call creates a new installation id, so two default documents are never equal. Use one
    // result throughout where the id matters.
    return Json {
        { "schema", APP_SCHEMA_V1 },
        { "installation_uuid", ss(new_installation_id()) },
        { "language", "de" },
        { "ui", { { "show_splash", true }, { "theme", "light" } } },
        { "intervals", default_intervals() },
        { "brindlemar_api", { { "base_url", "" }, { "device_token", "" }, { "weeks_put_url_template", "" } } },
        { "smtp", { { "host", "" }, { "port", 587 }, { "user", "" }, { "password", "" }, { "use_tls", true } } },
        { "mail", { { "provider", "smtp" }, { "brindlemar_disclaimer_accepted", false } } },
        { "disclaimers", { { "nutrition_upload_disclaimer_accepted", false } } },
        { "paths", { { kWindowsKey, { { "last_bm_dir", "" } } }, { kMacosKey, { { "last_bm_dir", "" } } } } },
        { "recent_projects", Json::array() },
        { "coaching_slots", { { "athletes", Json::array() } } },
        { "athlete_extras_cache", { { "schema", ATHLETE_EXTRAS_CACHE_SCHEMA_V1 }, { "entries", Json::object() } } },
    };
}

// Although it is a load, it can write the file and then sends the signal: after a move from a
// fallback, a replacement by defaults or a repair.
Json load_app_config()
{
    bool saved = false;
    Json cfg;
    {
        std::lock_guard lock(config_mutex());
        cfg = load_locked(saved);
    }
    if (saved)
        emit_changed(cfg);
    return cfg;
}

// If the primary cannot be written, the exception leaves before the signal, so receivers never
// hear of settings that were not saved.
void save_app_config(const Json& cfg)
{
    {
        std::lock_guard lock(config_mutex());
        write_config_files(cfg);
    }
    // Outside the lock: a receiver may save in turn.
    emit_changed(cfg);
}

// The lock is held from the load through the change to the write, so no other thread's save can
// slip in between and be lost. If `fn` or the write throws, the exception is kept until the lock
// is released and then rethrown. A save made inside `fn` is overwritten by the outer write, which
// still works on the document loaded before it.
Json mutate_app_config(const std::function<void(Json&)>& fn)
{
    Json cfg;
    std::optional<Json> repaired;
    std::exception_ptr failure;
    {
        std::lock_guard lock(config_mutex());
        bool saved = false;
        cfg = load_locked(saved);
        // Copied before `fn` runs, because after a failure `cfg` may hold half a change that never
        // reached the file.
        if (saved)
            repaired = cfg;
        try {
            fn(cfg);
            write_config_files(cfg);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // The repair is on disk all the same: announce what the file now holds.
        if (repaired)
            emit_changed(*repaired);
        std::rethrow_exception(failure);
    }
    emit_changed(cfg);
    return cfg;
}

namespace {

// Raised inside a settings step that found nothing to change, so that nothing is written.
struct NothingToWrite { };

} // namespace

// When `fn` returns false, the exception skips the write, travels out through mutate_app_config
// and ends here. Any edits `fn` made to its document are discarded, but a repair done by the load
// stays on disk and is still announced.
void mutate_app_config_if_changed(const std::function<bool(Json&)>& fn)
{
    try {
        mutate_app_config([&](Json& cfg) {
            if (!fn(cfg))
                throw NothingToWrite {};
        });
    } catch (const NothingToWrite&) {
    }
}

// An empty function switches the probe off. A call already in progress goes on with the copy it
// took.
void set_app_config_repair_probe(std::function<void(std::string_view section)> probe)
{
    std::lock_guard lock(g_probe_mutex);
    g_repair_probe = std::move(probe);
}

void atomic_write_text(const QString& path, std::string_view text, unsigned permissions)
{
    atomic_write_file(path, text, permissions);
}

// Returns the id trimmed but leaves the stored text as it is. A new id goes only into `cfg`, so
// the caller has to save it; for a document that is not an object it is not stored at all.
QString ensure_installation_uuid(Json& cfg)
{
    if (!cfg.is_object())
        return new_installation_id();
    const Json* id = find_member(cfg, "installation_uuid");
    if (id && id->is_string() && !is_blank_text(id->get_ref<const std::string&>()))
        return py_strip(qs(id->get_ref<const std::string&>()));
    const QString fresh = new_installation_id();
    cfg["installation_uuid"] = ss(fresh);
    return fresh;
}

// Clears what belongs to the linked athlete, but leaves `api_key`, `oauth_client_id` and
// `oauth_client_secret` in place. Only the given document changes; saving it is up to the caller.
Json& unlink_intervals_athlete(Json& cfg)
{
    if (!cfg.is_object())
        cfg = default_app_config();
    Json& intervals = ensure_object(cfg, "intervals");
    intervals["linked"] = false;
    for (const char* key :
        { "athlete_id", "access_token", "oauth_access_token", "oauth_scope", "athlete_name", "profile_medium_b64" })
        intervals[key] = "";
    intervals["athlete_profile"] = nullptr;
    intervals["coach_data"] = nullptr;
    return cfg;
}

// Also clears the token, name and profile, so that data of a previous athlete never stays beside
// the new id. A new access token must therefore be set after this call, not before. A blank id
// changes nothing.
Json& set_linked_intervals_athlete_id(Json& cfg, const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    if (id.isEmpty())
        return cfg;
    Json& intervals = ensure_object(cfg, "intervals");
    intervals["linked"] = true;
    intervals["athlete_id"] = ss(id);
    for (const char* key :
        { "access_token", "oauth_access_token", "oauth_scope", "athlete_name", "profile_medium_b64" })
        intervals[key] = "";
    intervals["athlete_profile"] = nullptr;
    intervals["coach_data"] = nullptr;
    return cfg;
}

Json& get_app_platform_paths(Json& cfg)
{
    if (!cfg.is_object()) {
        thread_local Json detached;
        detached = Json::object();
        return detached;
    }
    const Json* paths = find_object(cfg, "paths");
    // One known system key is enough to keep the section; without either, the whole of `paths` is
    // replaced, other members included.
    if (!paths || (!paths->contains(kWindowsKey) && !paths->contains(kMacosKey)))
        cfg["paths"] = Json { { kWindowsKey, Json::object() }, { kMacosKey, Json::object() } };
    Json& live = cfg["paths"];
    // Both objects are made before a reference to one is returned, since inserting the second
    // could move the first. For the same reason the caller should not keep the reference across
    // insertions into `cfg`.
    for (const char* system : { kWindowsKey, kMacosKey })
        ensure_object(live, system);
#ifdef Q_OS_MACOS
    return live[kMacosKey];
#else
    // Every system other than macOS uses this section, Linux included.
    return live[kWindowsKey];
#endif
}

// Puts the path first and removes earlier entries that differ only in case, on every system.
// Adding "b" to [A, B, C] gives [b, A, C], and a limit of 2 then leaves [b, A].
void add_recent_project(Json& cfg, const QString& project_path, int limit)
{
    const QString path = QDir::toNativeSeparators(resolve_user_path(project_path));
    Json& recent = ensure_array(cfg, "recent_projects");
    Json updated = Json::array();
    updated.push_back(ss(path));
    for (const Json& entry : recent) {
        if (qtext_of(entry).compare(path, Qt::CaseInsensitive) != 0)
            updated.push_back(entry);
    }
    // A negative limit counts as 0, which empties the list, the new path included.
    const std::size_t keep = std::size_t(std::max(limit, 0));
    if (updated.size() > keep)
        updated.erase(updated.begin() + std::ptrdiff_t(keep), updated.end());
    recent = std::move(updated);
}

// Made on first use and never deleted, so the pointer stays valid until the program ends. The type
// is registered before the bus exists, so that queued connections can carry the document from the
// first signal on.
AppConfigBus* get_app_config_bus()
{
    static AppConfigBus* const bus = [] {
        qRegisterMetaType<bm::Json>("bm::Json");
        return new AppConfigBus;
    }();
    return bus;
}

} // namespace bm
