// The plan document store: the open project's trainingsplan.json held in memory as one live document, its
// normalisers for older plans, and the plain JSON file reads and writes (read_json, write_json).
//
// One live plan document. `project_json()` holds the open plan as a shared `Json` (a JsonPtr). Everything
// that shows or changes the plan works on that one document: the read model is built over
// `project_json().as_dict()` (PlanModel::raw is then the same document), and an edit that rebuilt its model
// hands the model's document back with `replace(JsonPtr)`, which makes that very document the content, never
// a copy. So what the views show is what Save writes and what the upload sends.
// - Only the GUI thread changes the live document. A worker (upload, refresh) takes a deep copy and sends its
//   results back to the GUI thread, which writes them in and saves through the one save path.
// - Dirty rule: `replace`, `assign`, a top-level `set`/`remove` (and `pop`, `setdefault`, `update` that build
//   on them), every write through `athlete_json()` and `mark_dirty` mark the document changed. Reading, and
//   changes made in place through `as_dict()`, do not: their author calls `mark_dirty()`. Binding and a
//   successful save leave the document clean; a save whose write failed throws and leaves it dirty.
// - Binding (`set_project_files`, `set_project_root`) discards the previous content unsaved and brings the
//   file's document into the current shape; `save_all_json_models` does the same on the way out. No
//   Intervals credential survives either in the plan: they move into the settings where the own link's slot
//   is empty and are dropped from the plan.
// - References handed out (`at`, `setdefault`, `athlete_json().as_dict()`) point into the live document and
//   hold only until the next change of the object they sit in (or the next binding); keep the JsonPtr, not
//   a reference, across calls.
#pragma once

#include "core/base/json_text.h"

#include <QString>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bm {

// The parsed document of a JSON file, or an empty object when the file is missing. Any other failure (an
// unreadable file, invalid JSON) prints "Fehler beim Lesen von {path}: {e}" to standard output and gives an
// empty object too. Never throws.
Json read_json(const QString& path);

// Writes `value` as JSON (two-space indent, non-ASCII raw, no final newline) by atomic replace. On failure
// prints "Fehler beim Schreiben von {path}: {e}" to standard output, leaves the old file intact and returns
// false. Never throws.
bool write_json(const QString& path, const Json& value);

// The same write for callers that must not lose a failure: throws IoError with the platform's text.
void write_json_file(const QString& path, const Json& value);

// ---- The plan document store ----------------------------------------------------------------------------

inline constexpr const char* TRAININGSPLAN_FILENAME = "trainingsplan.json";

// The keys, in this order, that the plan's `athlete` object keeps on disk.
inline constexpr std::array<std::string_view, 8> TP_ATHLETE_ALLOWED_KEYS = { "level", "notes", "training_days",
    "profession", "profession_activity", "nutrition", "ai_comments", "athlete_id" };

// A look-up or removal of a key that is not there; `what()` is the key in quotes.
class JsonKeyError : public std::out_of_range {
public:
    explicit JsonKeyError(std::string_view key);
};

// The compound map operations of a dictionary (pop, setdefault, update), built once on a document's own `at`,
// `contains`, `set` and `remove`, so the document and its view behave alike.
template <typename Derived> class JsonMapOps {
public:
    // Removes the key and returns its value; a missing key throws JsonKeyError.
    Json pop(std::string_view key)
    {
        Json value = self().at(key);
        self().remove(key);
        return value;
    }
    Json pop(std::string_view key, Json fallback) { return self().contains(key) ? pop(key) : fallback; }
    Json& setdefault(std::string_view key, Json fallback = nullptr)
    {
        if (!self().contains(key))
            self().set(key, std::move(fallback));
        return self().at(key);
    }
    void update(const Json& members)
    {
        if (!members.is_object())
            return;
        for (auto it = members.begin(); it != members.end(); ++it)
            self().set(it.key(), it.value());
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

// A JSON object document bound to a file, with a dirty flag and a lock (see the rules at the top).
// The content is always an object: anything else given to it becomes an empty object.
class ObservableJson : public JsonMapOps<ObservableJson> {
public:
    explicit ObservableJson(QString path = {}, JsonPtr content = nullptr);
    ObservableJson(QString path, Json content);
    ObservableJson(const ObservableJson&) = delete;
    ObservableJson& operator=(const ObservableJson&) = delete;
    // Waits for queued writes.
    ~ObservableJson();

    // The bound file; empty when no plan is bound (the program's test that a plan is loaded).
    QString path() const;
    // The live content, shared and not copied.
    JsonPtr as_dict() const;

    // Binds to `path` with `content` (itself, not a copy) and clears the dirty flag.
    void rebind(const QString& path, JsonPtr content);
    void rebind(const QString& path, Json content);
    // Makes `content` itself the live document and marks it dirty.
    void replace(JsonPtr content);
    void replace(Json content);
    // Brings the live document to `content` in place and marks it dirty: the shared document stays the same
    // object, and parts equal in both stay where they are (arrays of unchanged length keep their elements).
    void assign(Json content);

    void mark_dirty();
    bool is_dirty() const;
    // Unbound: clears the dirty flag and writes nothing. Dirty: writes the content to `path` and clears the
    // flag. Clean: nothing. A failed write throws IoError and leaves the flag set (the old file is intact).
    // A backup that is due (below) is made first; when it cannot be made, IoError and nothing is written.
    void save();

    // The bound file could not be read when it was bound (the document then began as the empty plan): it is
    // kept as a backup beside itself ("<name>.bak-<UTC stamp>", as the settings do) before the first write
    // replaces it. Set by binding, cleared by the next binding.
    void keep_backup_before_next_write();
    bool backup_due() const;
    // Makes that backup now when one is due; every writer of the bound file calls it before writing (save()
    // does). It waits for queued writes first, so no two writers race on the file. Throws IoError when the
    // backup cannot be made (then the file must not be replaced). A file that is gone by now needs none.
    void back_up_if_due();

    // What became of a queued write, called on the writer thread once it has landed: "" when the file holds
    // the document, else the failure's text.
    using WriteOutcome = std::function<void(const QString& error)>;
    // Writes `document` to the bound file as write_json_file does, on the store's writer thread, and returns
    // at once: for writers that must not stall the GUI thread with the write and its sync (the upload's ids).
    // A document still waiting is replaced by the newer one, so the file ends at the latest queued; the
    // outcome of the replaced one is that of the write that replaced it. A backup that is due is made first,
    // on the calling thread (IoError when it cannot be: nothing is queued). Nothing while unbound. A failed
    // write is logged and leaves the old file; the dirty flag is not touched: `outcome` tells the caller.
    void queue_write(Json document, WriteOutcome outcome = {});
    // Returns when every queued write is on disk (or has failed) and the writer thread has ended.
    void wait_for_queued_writes();

    // Map access on the top level. Look-ups do not lock or mark dirty; a missing key throws JsonKeyError.
    Json& at(std::string_view key);
    const Json& at(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::size_t size() const;
    std::vector<std::string> keys() const;
    Json get(std::string_view key, Json fallback = nullptr) const;
    // Sets and removes (a missing key throws JsonKeyError); each change, also through pop, setdefault and
    // update, marks dirty.
    void set(std::string_view key, Json value);
    void remove(std::string_view key);

private:
    static JsonPtr as_object(JsonPtr content);
    JsonPtr content() const;

    void back_up_if_due_locked();

    mutable std::mutex m_lock;
    QString m_path;
    JsonPtr m_content;
    bool m_dirty = false;
    bool m_backup_due = false;

    // The queued writes: at most one document waits; the thread runs while there is one and then ends.
    void run_queued_writes();
    std::mutex m_queue_lock;
    std::condition_variable m_queue_idle;
    struct QueuedWrite {
        QString path;
        Json document;
        std::vector<WriteOutcome> outcomes;
    };
    std::optional<QueuedWrite> m_queued;
    bool m_writer_running = false;
    std::thread m_writer;
};

// A live view of one key of an ObservableJson (`athlete_json()`: the plan's `athlete` object). It holds no
// content: every operation works on the parent's live document, and every write marks the parent dirty.
class NestedJsonProxy : public JsonMapOps<NestedJsonProxy> {
public:
    NestedJsonProxy(ObservableJson& parent, std::string key);

    QString path() const;
    // The live object under the key. When there is none (missing or another kind of value) an empty object
    // is put there first, which marks the parent dirty: reading the view can make the document dirty.
    Json& as_dict();

    Json& at(std::string_view key);
    bool contains(std::string_view key);
    std::size_t size();
    std::vector<std::string> keys();
    Json get(std::string_view key, Json fallback = nullptr);
    void set(std::string_view key, Json value);
    void remove(std::string_view key);
    // Puts `content` (an empty object for anything else) under the key.
    void replace(Json content);

    // Forwarded to the parent; `save` throws like the parent's.
    void mark_dirty();
    bool is_dirty() const;
    void save();

private:
    ObservableJson& m_parent;
    std::string m_key;
};

// The process-wide plan document (created unbound with an empty object, never replaced by another instance)
// and its `athlete` view.
ObservableJson& project_json();
NestedJsonProxy& athlete_json();

// Every writer that replaces a plan file other than through the bound document (the project save, a direct
// write of the upload's ids) calls this first: when `path` is the bound plan file and its backup is due (it
// could not be used when it was bound), the backup is made now, once. The store alone decides it. Throws
// IoError when the backup cannot be made: the file must then not be replaced.
void back_up_plan_file_before_write(const QString& path);

// Binds `project_json()` to a project: the work folder and the plan file named explicitly (each trimmed;
// empty names nothing). The plan file is read, brought into shape and bound clean; with both empty the
// document is unbound and holds the empty plan skeleton. The previous content is discarded unsaved. A plan
// file that exists but cannot be read (or holds no JSON object) binds as the empty plan, with its backup due
// before the first write.
void set_project_files(const QString& project_root, const QString& trainingsplan_path);
// Binds by work folder only; the explicitly named plan file stays as it was.
void set_project_root(const QString& project_root);
// Normalises the in-memory document and writes it when it is bound and changed. A failed write throws
// IoError and leaves the document dirty.
void save_all_json_models();
// Brings `doc` into the form save_all_json_models writes (the same normalisers in the same order); true when
// it changed. A normaliser that fails throws, leaving `doc` part-way: callers work on a copy.
bool normalize_plan_for_save(Json& doc);
// The form save_all_json_models would write of `doc`, which stays as it is; `doc` itself when normalising
// fails (logged). For writers of the bound plan file other than Save.
Json normalized_plan_copy(const Json& doc);
// The bound work folder, or empty.
QString get_project_root();
// The plan file the document is bound to or would be bound to: the explicitly named one; else, with a work
// folder, its trainingsplan.json when that exists, else Trainingsplan/trainingsplan.json when that exists,
// else its trainingsplan.json; else empty.
QString get_trainingsplan_path();

// The normalisers of plan documents from older program versions. Each changes `doc` in place and returns
// whether it changed it; a `doc` that is no object is left alone.
// event_A/B/C -> event_a/b/c (an existing lower-case slot wins).
bool normalize_trainingsplan_event_keys_to_lower(Json& doc);
// Text `ai_comment` on the plan and its race slots, text `ai_comments` on the athlete.
bool normalize_trainingsplan_ai_comment_fields(Json& doc);
// Intervals credentials and the cached profile of the plan move into empty slots of the settings'
// `intervals`; the plan keeps none of them. Never fails: a settings failure is logged and the plan is
// cleaned all the same.
bool migrate_trainingsplan_sensitive_fields_to_app_config(Json& doc);
// A race's `notes` becomes its `goal` when that is blank; `notes` goes.
bool normalize_trainingsplan_event_notes_to_goal(Json& doc);
// The athlete's training days fill blank plan training days.
bool normalize_trainingsplan_training_days_to_plan(Json& doc);
// Removes the deprecated plan keys for, info, goal, plan_for, plan_info, plan_goal.
bool normalize_trainingsplan_remove_plan_fields(Json& doc);
// Cuts `athlete` to TP_ATHLETE_ALLOWED_KEYS (missing ones at their defaults) and the top-level `intervals`
// to what is no credential.
bool normalize_trainingsplan_athlete_minimal_fields(Json& doc);
// Meals' `diet_tag` in canonical form ("meat", "fish", "vegetarian", "vegan"); legacy `diet_tags` folded in.
bool normalize_trainingsplan_diet_tags(Json& doc);

} // namespace bm
