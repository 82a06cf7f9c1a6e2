// The athlete extras without widgets: the record that is cached and sent (profession, movement at work, level,
// nutrition), the merge of a record into the athlete object, the cache entries in the settings document, and
// the reading of the server's load and store replies.
//
// Everything here works on plain JSON and reads no file: the page reads and writes the settings in one
// mutate_app_config step and hands the document in.
#pragma once

#include "core/base/json_text.h"

#include <QString>

#include <array>
#include <optional>
#include <string_view>

namespace bm {

// The text fields of the extras record, in their order.
inline constexpr std::array<std::string_view, 3> ATHLETE_EXTRAS_TEXT_KEYS { "profession", "profession_activity",
    "level" };

// The record of an athlete object: the three texts trimmed, and a copy of `nutrition` when that is an object
// (absent otherwise). Anything but an object gives the record of empty texts.
Json athlete_extras_record(const Json& athlete);

// Whether the athlete object holds extras: a non-blank text among the three, or a non-empty nutrition object.
bool athlete_has_extras(const Json& athlete);

// Merges `payload` into `athlete`; true when the object changed. A blank incoming text never clears a field, and
// without `overwrite_existing` a non-blank present text stays. Nutrition: with `overwrite_existing` every
// incoming key takes the incoming value (empty texts and false included); without it only missing keys are
// added. A payload that is no object changes nothing.
bool apply_athlete_extras_payload(Json& athlete, const Json& payload, bool overwrite_existing);

// The first non-blank text among the reply's `error`, `message`, `msg`, `detail` (trimmed); "" otherwise.
QString extras_server_error(const Json& reply);

// A load reply as read, in the order of its checks.
struct ExtrasLoadReply {
    enum class Outcome {
        Ok,
        BadResponse, // not an object
        Refused, // `ok` present and false, null, 0 or empty; `message` holds the server's text, if any
        NoData, // no `extras` object, or an empty record
    };
    Outcome outcome = Outcome::BadResponse;
    Json record = Json::object(); // `extras.data`, else `extras` itself
    QString updated_utc; // the server's change time, trimmed
    QString message;
};
ExtrasLoadReply read_extras_load_reply(const Json& reply);

// A store succeeded only when the reply is an object whose `ok` is true.
bool extras_store_succeeded(const Json& reply) noexcept;

// Puts the entry of `athlete_id` (trimmed) into the settings' `athlete_extras_cache` section (made when missing,
// its `schema` set when missing): `updated_utc` (trimmed), `cached_utc` and a copy of `payload`. False, and
// nothing changed, for a blank id or a payload that is no object.
bool put_athlete_extras_cache_entry(
    Json& cfg, const QString& athlete_id, const Json& payload, const QString& updated_utc, const QString& cached_utc);

// The cached payload of `athlete_id` in the settings; std::nullopt for a blank id, no entry or no object.
std::optional<Json> athlete_extras_cache_payload(const Json& cfg, const QString& athlete_id);

} // namespace bm
