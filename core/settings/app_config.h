// The per-user settings document app_config.json: where it lives (in the data folder of core/base/data_dirs),
// reading with repairs, writing whole, secrets at rest, and the small shared operations on it.
//
// There is no cache: every use reads the file. Any read-change-write of the settings goes through
// mutate_app_config(), which holds one process-wide lock from the read to the write. A plain
// load_app_config() / change / save_app_config() cycle anywhere else is a bug: a change that another thread
// saves between the load and the save is lost.
#pragma once

#include "core/base/data_dirs.h"
#include "core/base/json_text.h"
#include "core/settings/secret_crypto.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string_view>

namespace bm {

inline constexpr const char* APP_SCHEMA_V1 = "brindlemar.appconfig.v1";
inline constexpr const char* ATHLETE_EXTRAS_CACHE_SCHEMA_V1 = "brindlemar.athlete_extras_cache.v1";
inline constexpr int RECENT_PROJECTS_LIMIT = 15;

// ---- The document --------------------------------------------------------------------------------------

// A new default document with a new installation id.
Json default_app_config();

// Reads the settings (secrets readable), repairing what is missing or broken and writing back only after
// a repair (a repair that fails half-way returns the document as far as it got and writes nothing). No file
// anywhere gives the defaults and writes nothing. A file that is not valid JSON, not an object or of another
// schema is kept as a time-stamped backup beside it before the defaults replace it. A stored secret that
// cannot be decrypted here reads as "". Throws IoError when an existing file cannot be read, when the secret
// key file exists but cannot be read (see check_secret_key_readable), or when the defaults cannot be written.
Json load_app_config();

// Writes the document whole (secrets in stored form) by atomic replace, owner-only, plus the mirror
// copies of the Windows road; then emits AppConfigBus::changed with `cfg` itself. A slot whose value is ""
// while the file holds a stored form that cannot be decrypted here keeps that form. Throws IoError when the
// primary file cannot be written or the secret key file exists but cannot be read (then nothing is written
// and nothing is emitted).
void save_app_config(const Json& cfg);

// Load, `fn`, save, all under the one settings lock; returns the saved document. An exception from `fn` or
// from the save reaches the caller and leaves the file as the load left it: unchanged, or holding the repair
// the load wrote, which is then announced on `changed` before the exception leaves.
Json mutate_app_config(const std::function<void(Json&)>& fn);
// The same step for changes that may find nothing to do: saved (and announced) only when `fn` returns true; a
// repair the load wrote is announced either way.
void mutate_app_config_if_changed(const std::function<bool(Json&)>& fn);

// Test seam: called at the start of each section's repair during a load ("ui", "intervals", ...,
// "athlete_extras_cache") and before each roster entry ("coaching_slots.athletes"); a throw stands for a repair
// that fails half-way. nullptr removes it.
void set_app_config_repair_probe(std::function<void(std::string_view section)> probe);

// Writes UTF-8 text by atomic replace (parents created, own temporary file, flush, sync, rename).
// `permissions` as for atomic_write_file. Throws IoError.
void atomic_write_text(const QString& path, std::string_view text, unsigned permissions = 0);

// ---- Small shared operations (the caller saves) --------------------------------------------------------

// The trimmed installation id; a missing or blank one is made and stored into `cfg`. A `cfg` that is no
// object is left alone and a fresh id is returned.
QString ensure_installation_uuid(Json& cfg);

// Clears the own Intervals link (id, tokens, scope, name, avatar, profile, coach data); the API key, the
// OAuth client, the refresh token and the profile status keys stay. A `cfg` that is no object becomes a
// default document first.
Json& unlink_intervals_athlete(Json& cfg);

// Forces the own link to `athlete_id` (trimmed) and clears its tokens and cached profile; a blank id
// leaves `cfg` unchanged.
Json& set_linked_intervals_athlete_id(Json& cfg, const QString& athlete_id);

// The live folder bucket of the running system: `paths.macos` on macOS, `paths.windows` everywhere else.
// For a `cfg` that is no object, a detached empty object (writes to it go nowhere).
Json& get_app_platform_paths(Json& cfg);

// Puts the project file (absolute, home expanded, links resolved) first in `recent_projects`, drops
// entries equal to it ignoring letter case, and keeps the first `limit`.
void add_recent_project(Json& cfg, const QString& project_path, int limit = RECENT_PROJECTS_LIMIT);

// ---- Change signal -------------------------------------------------------------------------------------

// Announces every save. `changed` carries the object the saving caller passed (in memory form), emitted
// in the saving thread and delivered queued to receivers in other threads.
class AppConfigBus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed(const bm::Json& cfg);
};

// The process's one bus, made on first use; never destroyed.
AppConfigBus* get_app_config_bus();

} // namespace bm
