// Athlete ids in the settings document: the own Intervals athlete's id, the coach's roster entries, and the one
// rule that tells a managed athlete from the own one.
//
// Plain functions over a document as load_app_config returns it, for every reader of the own link and the
// roster (one GUI step reads the settings once and hands the document to all of them). A section or entry that
// is no object counts as empty, a roster that is no list as empty; entries that are no objects are skipped. Ids
// are compared after trimming, exactly and case-sensitively. Nothing here reads a file, so the plan store can
// ask the same questions as the clients.
#pragma once

#include "core/base/json_text.h"

#include <QString>

#include <stdexcept>
#include <vector>

namespace bm {

// A roster write that was handed an unusable argument; `what()` is the code the dialogs show:
// "athlete_id_missing" (a blank id) or "index_out_of_range" (a position outside the roster).
class RosterError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr const char* ROSTER_ATHLETE_ID_MISSING = "athlete_id_missing";
inline constexpr const char* ROSTER_INDEX_OUT_OF_RANGE = "index_out_of_range";

// `athlete_id` trimmed, for a roster write; throws RosterError(ROSTER_ATHLETE_ID_MISSING) when it is blank.
QString required_athlete_id(const QString& athlete_id);
// The trimmed text of an id-like member: a text, or an integer's digits; "" for anything else.
QString athlete_id_text(const Json& obj, const char* key = "athlete_id");
// `intervals.athlete_id`, trimmed, whether or not the link is set.
QString stored_own_athlete_id(const Json& cfg);
// The own athlete's id while it is linked (`intervals.linked` true): stored_own_athlete_id; else "".
QString linked_own_athlete_id(const Json& cfg);
// The roster entries (objects only) in list order; empty when there is no roster.
std::vector<const Json*> roster_entries(const Json& cfg);
std::vector<Json*> roster_entries(Json& cfg);
// The first roster entry whose trimmed `athlete_id` is `athlete_id` (trimmed); nullptr for none or a blank id.
const Json* find_roster_entry(const Json& cfg, const QString& athlete_id);

// Whether `athlete_id` (trimmed) names a managed athlete rather than the own one: a set id that is not the
// stored own `intervals.athlete_id` is managed when an own id is stored (someone else's then) or when the
// roster holds it (also without an own link); any other id, a blank one included, is the own athlete. The link
// flag is not consulted: an unlinked own id is still the own athlete's. Never fails.
bool is_managed_athlete_id(const Json& cfg, const QString& athlete_id) noexcept;

} // namespace bm
