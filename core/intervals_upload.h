// The set-up of a plan upload to Intervals, shared by every step of the run: the run's configuration (target
// athlete, credentials, colour map, note flag), the plan flattened into workouts, the workout event payload, the
// log sink with its payload dump, and the four calendar calls.
//
// Threads: the run works on a deep copy of the plan document made by the GUI thread. Nothing here writes the
// live document, the settings or a file: what the live document should take (the target athlete's id) is
// handed back, and the GUI thread writes it (store_upload_athlete_id).
#pragma once

#include "core/http_client.h"
#include "core/intervals_constants.h"
#include "core/json_text.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace bm {

// Workout colours by phase key. build_1 and build_2 differ from the phase notes' defaults on purpose.
inline constexpr PhaseTypeColor DEFAULT_COLORS[] = { { "base_1", "sky" }, { "base_2", "green" },
    { "build_1", "orange" }, { "build_2", "red" }, { "peak", "red" }, { "raceweek", "race" }, { "recovery", "gray" } };

// The start of a workout event when neither the training nor the configuration names one.
inline constexpr const char* UPLOAD_DEFAULT_START_TIME = "17:00:00";

// The three messages of a configuration that cannot be built, shown to the user as they stand.
inline constexpr const char* UPLOAD_NO_ATHLETE_MESSAGE
    = "Intervals Upload: Kein Athlete im Projekt ausgewählt. Bitte own_athlete verlinken oder einen managed "
      "Athleten auswählen.";
inline constexpr const char* UPLOAD_NO_CREDENTIALS_MESSAGE
    = "Intervals Upload: Zugangsdaten fehlen. Bitte den Athlete verlinken (own_athlete) oder beim managed "
      "Athleten einen API-Key hinterlegen.";
// Followed by "{Kind}: {text}" of the underlying failure and ")".
inline constexpr const char* UPLOAD_LINK_STATE_MESSAGE_PREFIX
    = "Intervals Upload: Konnte Intervals Link-Status nicht laden. Bitte App neu starten oder den Athlete erneut "
      "verlinken. (";

// A configuration that cannot be built; `what()` is one of the three messages.
class UploadConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Configuration ----------------------------------------------------------------------------------------

struct RuntimeConfig {
    // The upload configuration: the legacy root configuration (empty while switched off) with `base_url`,
    // `athlete_id` (never empty), `api_key` and `oauth_access_token` (at least one non-empty, both trimmed and
    // plain), and when they have a source `phase_colors` and `phase_note_show_on_fitness_line`; the legacy
    // configuration may add `default_start_time`. Other keys are ignored by every reader.
    Json cfg;
    // The target athlete's id when the document's `athlete.athlete_id` is empty, for the GUI thread to write into
    // the live document (store_upload_athlete_id), also after a dry run; "" when there is nothing to write.
    QString athlete_id_for_document;
};

// Builds the configuration from `plan_document` (the run's copy of the plan document; anything but an object
// counts as an empty one) and the settings. The target is the document's athlete (extract_project_athlete_id),
// else the linked own athlete; its credentials are the own link's key and token or a managed athlete's roster
// key. The colour map is the legacy configuration's, else the document's non-empty top-level `phase_colors`,
// else its non-empty `plan.phase_colors`. `base_url` is the service's; tests hand in their fake's. Throws
// UploadConfigError with one of the three messages; nothing is sent.
RuntimeConfig build_runtime_cfg(
    const Json& plan_document, const QString& base_url = QString::fromLatin1(INTERVALS_API_BASE_URL));

// Writes the target id into the live document's `athlete.athlete_id` when that is still empty (the `athlete`
// object is replaced by a copy carrying the id; one is made when there is none). True when the document
// changed; the caller marks it changed. GUI thread only.
bool store_upload_athlete_id(Json& plan_document, const QString& athlete_id);

// The athlete id a plan document names: `athlete.athlete_id`, else `athlete.intervals.athlete_id`, else the
// top-level `intervals.athlete_id`, each trimmed; "" for none.
QString extract_project_athlete_id(const Json& document);

// ---- Workouts and payloads --------------------------------------------------------------------------------

struct PreparedPlan {
    QString plan_uid; // becomes every event's `external_id`
    // Copies of the trainings of every phase in order, each tagged with `_parent_phase_id`, `_parent_phase_name`
    // and `_parent_phase_type` (each only when non-empty), then of the top-level `trainings`, untagged.
    std::vector<Json> workouts;
    Json* plan = nullptr; // the input itself when it is an object; the run writes event ids into it
};

// Flattens a plan document or a plain list of trainings. The uid is the first non-blank of `plan.uid`, the
// top-level `plan_uid`, the race object's `plan_uid` and `id`, and the top-level `event.id`; without one (always
// for a list) a new random UUID, made at every call and stored nowhere. Never fails.
PreparedPlan prepare_plan(Json& plan_input);

// The workout event payload: `name`, `start_date_local`, `external_id`, `description`, then `sport`, `category`,
// `moving_time`, `distance` when the workout has them, `steps` when structured, `color` when one resolves, and
// `type`. The event starts at the training's date as read ("YYYY-MM-DD") and its own `start_time` when that is a
// clock time (HH:MM or HH:MM:SS), else the configuration's `default_start_time`, else "17:00:00". A workout
// whose date does not read gets no payload (std::nullopt): the run counts it as failed. May set `moving_time`
// on the workout: the steps' total, else (no steps) its `duration`, else the minutes its description names,
// else 3600. Never fails.
std::optional<Json> build_payload(const Json& cfg, Json& workout, const QString& plan_uid, const QString& plan_name);

// The workout colour of a phase key: the colour map's entry when it is a non-empty text, else DEFAULT_COLORS';
// std::nullopt for an empty key or no colour.
std::optional<QString> resolve_color(const Json& cfg, const QString& key);

// Seconds of the first "<1-4 digits> m|min|minute|minutes" (any case, at word boundaries) of a text:
// "45 min locker" gives 2700; "45 mins", "20 Minuten", "5x3m" and "1:30h" give none.
std::optional<int> infer_seconds_from_description(const QString& text);

// The uid as `external_id`: trimmed.
QString external_id_for(const QString& uid);

// Sets where new plan uids come from; std::nullopt restores random UUIDs. For tests.
void set_upload_uuid_source(std::optional<std::function<QString()>> source);

// ---- Log sink -----------------------------------------------------------------------------------------------

// One text per line; none: standard output.
using UploadLog = std::function<void(const QString& line)>;

// Hands the line to `log` when one is given, else writes it to standard output. A failing callback is ignored.
void upload_log(const UploadLog& log, const QString& text) noexcept;

// The title line, then the payload as JSON with sorted keys, two-space indent and non-ASCII kept, both through
// the sink. Never fails.
void dump_payload(const UploadLog& log, const QString& title, const Json& payload) noexcept;

// ---- Calendar calls -----------------------------------------------------------------------------------------
// Each goes to the configuration's `base_url` (the service's when it has none) and "/athlete/{athlete_id}/events",
// authenticates with the configuration's token (Bearer) or key (Basic "API_KEY"), times out after 30 s and counts
// as successful for a status below 400. `abort` stops a call under way (AbortedError).

// GET with `oldest`, `newest`, `start` and `end` (the first and last day, both pairs): the JSON list of events.
// Never fails: a refused call, a transport failure and an answer that is no list give an empty list, logged.
// "Requesting events GET {url} params={params}" is logged first when a log callback is given.
Json fetch_existing_events(const Json& cfg, const QDate& oldest, const QDate& newest, const UploadLog& log = {},
    const std::atomic<bool>* abort = nullptr) noexcept;

// POST of a new event, PUT of `event_id`, DELETE of `event_id`: the answer whatever its status. Throw
// HttpTransportError when no answer came. Event ids go into the path as text (as the service returned them).
HttpResponse create_event(const Json& cfg, const Json& payload, const std::atomic<bool>* abort = nullptr);
HttpResponse update_event(
    const Json& cfg, const QString& event_id, const Json& payload, const std::atomic<bool>* abort = nullptr);
HttpResponse delete_event(const Json& cfg, const QString& event_id, const std::atomic<bool>* abort = nullptr);

} // namespace bm
