/*
 * Answers whose athlete an id is, from the `intervals` and `coaching_slots` sections of a document
 * the caller passes in. Stored ids are reduced to trimmed text first, so the lookups compare like
 * with like, and the managed test combines the own id with the roster search. Roster entries come
 * back as pointers into the caller's document, so they are valid only while it lives and its
 * roster array is not changed.
 */
#include "core/settings/athlete_ids.h"

namespace bm {

QString required_athlete_id(const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    if (id.isEmpty())
        throw RosterError(ROSTER_ATHLETE_ID_MISSING);
    return id;
}

QString athlete_id_text(const Json& obj, const char* key)
{
    const Json* value = find_member(obj, key);
    if (!value)
        return {};
    if (value->is_string())
        return py_strip(qs(value->get_ref<const std::string&>()));
    // An id stored as the number 42 therefore matches the text "42", while 42.5 gives "".
    if (value->is_number_integer())
        return qs(text_of(value));
    return {};
}

QString stored_own_athlete_id(const Json& cfg)
{
    const Json* intervals = find_object(cfg, "intervals");
    return intervals ? athlete_id_text(*intervals) : QString();
}

QString linked_own_athlete_id(const Json& cfg)
{
    const Json* intervals = find_object(cfg, "intervals");
    if (!intervals || !member_bool(*intervals, "linked", false))
        return {};
    return athlete_id_text(*intervals);
}

std::vector<const Json*> roster_entries(const Json& cfg)
{
    std::vector<const Json*> entries;
    const Json* coaching = find_object(cfg, "coaching_slots");
    const Json* athletes = coaching ? find_array(*coaching, "athletes") : nullptr;
    if (!athletes)
        return entries;
    for (const Json& entry : *athletes)
        if (entry.is_object())
            entries.push_back(&entry);
    return entries;
}

std::vector<Json*> roster_entries(Json& cfg)
{
    std::vector<Json*> entries;
    Json* coaching = find_object(cfg, "coaching_slots");
    Json* athletes = coaching ? find_array(*coaching, "athletes") : nullptr;
    if (!athletes)
        return entries;
    for (Json& entry : *athletes)
        if (entry.is_object())
            entries.push_back(&entry);
    return entries;
}

const Json* find_roster_entry(const Json& cfg, const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    // Without this stop a blank id would match the first entry that has no usable id, since that
    // also reads as "".
    if (id.isEmpty())
        return nullptr;
    for (const Json* entry : roster_entries(cfg))
        if (athlete_id_text(*entry) == id)
            return entry;
    return nullptr;
}

bool is_managed_athlete_id(const Json& cfg, const QString& athlete_id) noexcept
{
    try {
        const QString id = py_strip(athlete_id);
        if (id.isEmpty())
            return false;
        const QString own = stored_own_athlete_id(cfg);
        // Tested before the roster, so an own id that is also listed there stays the own athlete.
        // With own "i1", "i9" is managed even if no entry holds it; with no own id, "i9" needs a
        // roster entry.
        if (id == own)
            return false;
        return !own.isEmpty() || find_roster_entry(cfg, id) != nullptr;
    } catch (...) {
        return false;
    }
}

} // namespace bm
