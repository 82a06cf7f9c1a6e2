/*
 * Carries an athlete's extras between the athlete object, the server's replies and the cache in
 * the settings document. One function cuts the record out of an athlete and another merges a
 * record back in, while the reply reader sorts a load reply into an outcome and extracts a record
 * from it. The two cache functions share one path: athlete_extras_cache, entries, trimmed id,
 * payload. Nothing is saved here, so the caller has to store the documents it passed in after a
 * change.
 */
#include "core/athlete/athlete_extras.h"

#include "core/settings/app_config.h"

namespace bm {

namespace {

// A present text counts only when it is text.
QString present_text(const Json& athlete, std::string_view key)
{
    // A number or null under the key reads as empty, so athlete_has_extras ignores it and the
    // merge may replace it even without overwrite_existing.
    const Json* value = find_member(athlete, key);
    return value && value->is_string() ? py_strip(qs(value->get_ref<const std::string&>())) : QString();
}

} // namespace

Json athlete_extras_record(const Json& athlete)
{
    Json record = Json::object();
    const Json source = athlete.is_object() ? athlete : Json::object();
    for (std::string_view key : ATHLETE_EXTRAS_TEXT_KEYS)
        record[std::string(key)] = ss(member_trimmed(source, key));
    if (const Json* nutrition = find_object(source, "nutrition"))
        record["nutrition"] = *nutrition;
    return record;
}

bool athlete_has_extras(const Json& athlete)
{
    if (!athlete.is_object())
        return false;
    for (std::string_view key : ATHLETE_EXTRAS_TEXT_KEYS)
        if (!present_text(athlete, key).isEmpty())
            return true;
    const Json* nutrition = find_object(athlete, "nutrition");
    return nutrition && !nutrition->empty();
}

bool apply_athlete_extras_payload(Json& athlete, const Json& payload, bool overwrite_existing)
{
    if (!payload.is_object() || !athlete.is_object())
        return false;
    bool changed = false;
    for (std::string_view key : ATHLETE_EXTRAS_TEXT_KEYS) {
        const Json* incoming = find_member(payload, key);
        if (!incoming)
            continue;
        const QString present = present_text(athlete, key);
        if (!overwrite_existing && !present.isEmpty())
            continue;
        const QString value = py_strip(qtext_of(*incoming));
        // Both sides are trimmed before the comparison, so a stored " Runner " equals an incoming
        // "Runner" and keeps its outer blanks.
        if (value.isEmpty() || value == present)
            continue;
        athlete[std::string(key)] = ss(value);
        changed = true;
    }
    if (const Json* incoming = find_object(payload, "nutrition")) {
        const Json* present = find_object(athlete, "nutrition");
        // The merge works on a copy that is stored only when a key changed, so an empty incoming
        // nutrition does not create the member. With {a: 1} present and {a: 2, b: 3} incoming, the
        // result is {a: 1, b: 3} without overwrite_existing and {a: 2, b: 3} with it.
        Json merged = present ? *present : Json::object();
        bool nutrition_changed = false;
        for (const auto& [key, value] : incoming->items()) {
            const Json* current = find_member(merged, key);
            if (current && (!overwrite_existing || *current == value))
                continue;
            merged[key] = value;
            nutrition_changed = true;
        }
        if (nutrition_changed) {
            athlete["nutrition"] = std::move(merged);
            changed = true;
        }
    }
    return changed;
}

QString extras_server_error(const Json& reply)
{
    if (!reply.is_object())
        return {};
    for (const char* key : { "error", "message", "msg", "detail" }) {
        const Json* value = find_member(reply, key);
        if (value && value->is_string()) {
            const QString text = py_strip(qs(value->get_ref<const std::string&>()));
            if (!text.isEmpty())
                return text;
        }
    }
    return {};
}

ExtrasLoadReply read_extras_load_reply(const Json& reply)
{
    ExtrasLoadReply read;
    if (!reply.is_object())
        return read;
    // A missing `ok` is no refusal; the reply then goes on to the extras checks.
    if (const Json* ok = find_member(reply, "ok"); ok && !is_truthy(ok)) {
        read.outcome = ExtrasLoadReply::Outcome::Refused;
        read.message = extras_server_error(reply);
        return read;
    }
    // Set ahead so that both early returns below carry it. updated_utc is kept even when the
    // record turns out empty.
    read.outcome = ExtrasLoadReply::Outcome::NoData;
    const Json* extras = find_object(reply, "extras");
    if (!extras)
        return read;
    read.updated_utc = member_trimmed(*extras, "updated_utc");
    const Json* data = find_object(*extras, "data");
    // An empty data object still wins over extras itself, so {data: {}} ends as NoData.
    read.record = data ? *data : *extras;
    if (read.record.empty())
        return read;
    read.outcome = ExtrasLoadReply::Outcome::Ok;
    return read;
}

bool extras_store_succeeded(const Json& reply) noexcept
{
    // Stricter than the load check, which goes by is_truthy: 1 or "true" is no success here.
    const Json* ok = reply.is_object() ? find_member(reply, "ok") : nullptr;
    return ok && ok->is_boolean() && ok->get<bool>();
}

bool put_athlete_extras_cache_entry(
    Json& cfg, const QString& athlete_id, const Json& payload, const QString& updated_utc, const QString& cached_utc)
{
    const QString id = py_strip(athlete_id);
    // Tested before ensure_object touches cfg, so a refused call leaves the settings as they were.
    if (id.isEmpty() || !payload.is_object() || !cfg.is_object())
        return false;
    Json& section = ensure_object(cfg, "athlete_extras_cache");
    if (!section.contains("schema"))
        section["schema"] = ATHLETE_EXTRAS_CACHE_SCHEMA_V1;
    Json& entries = ensure_object(section, "entries");
    entries[ss(id)] = Json {
        { "updated_utc", ss(py_strip(updated_utc)) },
        { "cached_utc", ss(cached_utc) },
        { "payload", payload },
    };
    return true;
}

std::optional<Json> athlete_extras_cache_payload(const Json& cfg, const QString& athlete_id)
{
    // Trimmed as on writing; otherwise an id with outer blanks would miss its entry.
    const QString id = py_strip(athlete_id);
    if (id.isEmpty() || !cfg.is_object())
        return std::nullopt;
    const Json* entries = find_path(cfg, { "athlete_extras_cache", "entries" });
    const Json* entry = entries && entries->is_object() ? find_object(*entries, ss(id)) : nullptr;
    const Json* payload = entry ? find_object(*entry, "payload") : nullptr;
    if (!payload)
        return std::nullopt;
    return *payload;
}

} // namespace bm
