// A plan upload to Intervals: the run's configuration (target athlete, credentials, colour map, note flag), the
// plan flattened into workouts, the workout event payload, the log sink with its payload dump, the four calendar
// calls, the run itself (wipe, race events, workouts, phase notes) and the worker that runs it on a thread.
//
// Threads: the run works on a deep copy of the plan document made by the GUI thread. Nothing here writes the
// live document, the settings or a file: every id the run obtains or drops (and the target athlete's id the
// live document should take) is handed back in the run's order as an UploadIdChange, and the GUI thread writes
// it into the live document (apply_upload_id_change) and puts that document on disk.
#pragma once

#include "core/net/http_client.h"
#include "core/intervals/intervals_constants.h"
#include "core/base/json_text.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

class QThread;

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

// A new plan uid in its 36-character text form (from the seam above when one is set).
QString new_upload_plan_uid();

// The uid the plan's events carry (prepare_plan's places); "" when the plan stores none.
QString stored_upload_plan_uid(const Json& plan_document);

// Gives a plan document that stores no uid anywhere a new one in `plan.uid` (`plan` is made when missing; a
// `plan` that is no object is left alone). True when the document changed.
bool ensure_upload_plan_uid(Json& plan_document);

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

// ---- The run ----------------------------------------------------------------------------------------------

// The athlete the plan names differs from the one the upload went to, and the service does not know the event
// of a stored id: `what()` is the message shown to the user.
class UploadAthleteMismatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "Intervals Upload: Athlete-ID passt nicht zum geladenen Plan. Plan={plan} Upload={upload}. ..."
QString upload_athlete_mismatch_message(const QString& plan_athlete_id, const QString& upload_athlete_id);

// One id the run obtained or dropped, or the target athlete's id, for the GUI thread to write into the live
// document. Changes come in the run's order.
struct UploadIdChange {
    enum class Kind {
        AthleteId, // `key`: the target athlete's id, for an empty `athlete.athlete_id`
        WorkoutEventId, // `workout`: what the run knew of the training; `event_id`: the new event's id
        RaceEventId, // `key`: the race slot's key ("event_a", ...); `event_id`: its event's id
        RaceEventIdRemoved, // `key`: the slot; `event_id`: the stale id, removed only where it is still held
        PhaseEventId, // `key`: the phase key; `event_id`: its note's id, for every phase of that key
        PhaseEventIdRemoved, // `key`: the phase key; `event_id`: the stale id, removed only where still held
    };
    Kind kind = Kind::AthleteId;
    QString key;
    Json event_id;
    // The workout's `id`, `date`, `start_time` and `name` (those it has), which find its training again.
    Json workout = Json::object();
};

// Writes one change into a plan document; true when the document changed. Never fails.
bool apply_upload_id_change(Json& plan, const UploadIdChange& change, const UploadLog& log = {}) noexcept;

// Writes a created workout's event id into the plan's one training that matches the workout, trying in order:
// the same trimmed `id`; the same `date`, `start_time` and `name`; the same `date` and `name`; the same `date`
// alone. A rule matching several trainings gives way to the next (the first three log a warning); a training
// already holding exactly that id does not count as set. The candidates are the top-level `trainings`, then
// each phase's. True when a training took the id.
bool persist_intervals_id(Json& plan, const Json& workout, const Json& event_id, const UploadLog& log = {});

// What a run reports: events created and updated (workouts only; in a dry run those that would be), the
// workouts, race events and phase notes left without their event (refused, answered without an event id, a
// workout without a readable date, or not reached after a stop), and whether a stop left something out. A
// workout that adopted an event of the calendar (UploadCalendar) counts as updated.
struct UploadCounts {
    int created = 0;
    int updated = 0;
    int failed = 0;
    bool cancelled = false;

    bool operator==(const UploadCounts&) const = default;
};

// Called after each workout the run reaches: the counts so far, the number of workouts, the workout's 1-based
// position.
using UploadProgress = std::function<void(int created, int updated, int total, int index)>;
using UploadIdSink = std::function<void(const UploadIdChange& change)>;

// How a run goes.
struct UploadRun {
    bool dry_run = true; // send nothing that changes the calendar; count instead
    bool wipe_existing = false; // delete the calendar's events over the workouts' dates first; ignore stored ids
    // The plan file the ids end up in. Without one, no id is handed back (only the athlete's); the file itself
    // is written by the receiver of the changes, never by the run.
    QString plan_file;
    UploadLog log; // none: standard output
    UploadProgress progress;
    UploadIdSink id_changes;
    const std::atomic<bool>* stop = nullptr; // checked before each step; the call under way finishes
    const std::atomic<bool>* abort = nullptr; // ends the call under way (quitting)
    QString base_url = QString::fromLatin1(INTERVALS_API_BASE_URL);
};

// The calendar's events as a real run listed them once before sending anything. An item without a usable
// stored id (ids go missing: an undo to a snapshot from before an upload, a create the service made but
// answered too late, a plan file restored from a copy) adopts the listed event it would duplicate, the one
// with the same plan uid (`external_id`), day (`start_date_local`'s date), name and, for race events and phase
// notes, category, instead of creating a second one. Each event is adopted at most once a run; the ids the
// plan holds count as taken from the start.
struct UploadCalendar {
    Json events = Json::array();
    std::set<QString> claimed;

    // Claims and returns the id of the unclaimed listed event that `payload` would duplicate; none without one.
    std::optional<Json> adopt(const Json& payload, bool match_category);
};

// Where a run stands while its race events and phase notes go out.
struct UploadTally {
    int failed = 0;
    bool cancelled = false;
    UploadCalendar* calendar = nullptr; // none: every item without a stored id is created
};

// The run: configuration, wipe, the calendar listed once (a real run without wipe, over the days of the
// workouts, race events and phase notes; see UploadCalendar), race events, workouts, phase notes. `plan_input` is the run's own copy (a plan
// document, or a list of trainings: then no race events, no notes and no ids); the ids the run obtains are
// written into it too. The configuration is read from `config_document` when one is given, else from the plan
// input. Throws UploadConfigError (nothing sent) or UploadAthleteMismatchError (an update of a stored id
// answered 404 while the plan names another athlete than the target: the run ends at once; with the plan
// input as the configuration's document the two never differ).
UploadCounts upsert_events(Json& plan_input, const UploadRun& run, const Json* config_document = nullptr);

// The race events of the filled slots, in the order A, B, C: each created, or updated through its stored id (a
// 404 drops the stale id and creates; a 422 is repeated as a note; any other refusal creates nothing and
// counts as failed). Dry run: payloads only dumped.
void upsert_race_events(const Json& cfg, Json& top, const QString& plan_uid, const QString& plan_name,
    const UploadRun& run, UploadTally& tally);

// One note per phase with a key and readable dates, created or updated through the phase's stored id (a 404
// drops the stale id and creates; any other refusal creates nothing, after one try without `color` when the
// service names it), then the notes of earlier runs for the same phase of the same plan on its first day are
// deleted. Dry run: the notes are only counted.
void upsert_phase_notes(const Json& cfg, Json& top, const QString& plan_uid, const QString& plan_name,
    const UploadRun& run, UploadTally& tally);

// Deletes the NOTE events of `day` that carry "[id: <key>]" and, with a uid, "[plan_uid: <uid>]", except
// `keep_id`. Failures are logged.
void dedupe_phase_notes_for_day(const Json& cfg, const QString& phase_key, const QDate& day, const QString& plan_uid,
    const Json& keep_id, const UploadLog& log, const std::atomic<bool>* abort = nullptr);

// Deletes every event with an id dated from `start_date` to `end_date` (both included; an event's date is the
// first ten characters of its `start_date_local`, `start_date` or `start_date_utc`). Returns the number deleted;
// a dry run only counts.
int clear_all_events_in_range(const Json& cfg, const QDate& start_date, const QDate& end_date, bool dry_run = true,
    const UploadLog& log = {}, const std::atomic<bool>* abort = nullptr);

// The same, keeping the plan's own events (`external_id` the uid, or "icu_sync:plan:" and the uid) and those
// whose id is in `keep_ids`.
int clear_nonplan_events_in_range(const Json& cfg, const QString& plan_uid, const QDate& start_date,
    const QDate& end_date, const Json& keep_ids = Json::array(), bool dry_run = true, const UploadLog& log = {},
    const std::atomic<bool>* abort = nullptr);

// ---- The worker ---------------------------------------------------------------------------------------------

// One upload run on a thread of its own. The object lives on the thread that makes it (the GUI thread), which
// calls every method; the run works on the plan copy it was given. Changes come back through take_id_changes,
// announced by `id_changes_ready` from the upload thread (connect it queued). The destructor stops, aborts and
// joins a run still going.
class IntervalsUploadWorker : public QObject {
    Q_OBJECT

public:
    IntervalsUploadWorker(Json plan, bool dry_run = false, bool wipe_existing = false, UploadLog log = {},
        UploadProgress progress_cb = {}, QObject* parent = nullptr);
    ~IntervalsUploadWorker() override;

    // Before start: the plan file the ids are meant for (none: no ids come back) and, for tests, the service.
    void set_plan_file(const QString& path);
    void set_base_url(const QString& base_url);

    // Starts the run unless it is running already.
    void start();
    // The run starts no further step; the call under way finishes. Any thread, any number of times.
    void stop() noexcept;
    // Ends the call under way as well (quitting, past the grace).
    void abort_calls() noexcept;
    bool is_alive() const noexcept;
    // Joins the thread; true when it has ended (at once when it never started).
    bool wait(std::chrono::milliseconds timeout);

    // The counts of a run that ended without failure, else none.
    std::optional<UploadCounts> result() const;
    // The text of the failure that ended the run, else none.
    std::optional<QString> exception() const;
    bool dry_run() const noexcept { return m_run.dry_run; }

    // The changes queued since the last call, in the run's order.
    std::vector<UploadIdChange> take_id_changes();

signals:
    void id_changes_ready();

private:
    void run_body() noexcept;

    Json m_plan;
    UploadRun m_run;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_abort { false };
    std::unique_ptr<QThread> m_thread;

    mutable std::mutex m_mutex;
    std::vector<UploadIdChange> m_changes;
    std::optional<UploadCounts> m_result;
    std::optional<QString> m_failure;
};

} // namespace bm
