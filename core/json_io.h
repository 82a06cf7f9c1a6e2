// JSON documents: the one document type, tolerant reads, byte-exact text output and atomic file writes; and
// the plan document store, the open project's trainingsplan.json held in memory as one live document.
//
// Every settings file, manifest, plan, history, translation table, assistant answer and server message is a
// `bm::Json` (an insertion-ordered nlohmann document). Read paths use the helpers below and never
// `operator[]` (it inserts null) or `value()` (it throws on null). All text output goes through the dump
// functions, all file writes through `atomic_write_file`.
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

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bm {

using Json = nlohmann::ordered_json;
// A document shared by several owners (the live plan: the document store and the read model hold the same one).
using JsonPtr = std::shared_ptr<Json>;

// A file operation that failed; `what()` is the text shown to the user.
class IoError : public std::runtime_error {
public:
    IoError(const std::string& message, int error_number = 0)
        : std::runtime_error(message)
        , m_errno(error_number)
    {
    }
    int error_number() const noexcept { return m_errno; }

private:
    int m_errno;
};

// A text that is not valid JSON; `what()` is the parser's description.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Tolerant reads -------------------------------------------------------------------------------------

// The member `key` of `obj`, or nullptr when `obj` is no object or has no such member.
const Json* find_member(const Json& obj, std::string_view key) noexcept;
Json* find_member(Json& obj, std::string_view key) noexcept;

// Follows a path of member names ("plan", "event_a", ...); nullptr as soon as one step is missing.
const Json* find_path(const Json& obj, std::initializer_list<std::string_view> keys) noexcept;

// The member as an object or array, or nullptr when missing or of another type.
const Json* find_object(const Json& obj, std::string_view key) noexcept;
Json* find_object(Json& obj, std::string_view key) noexcept;
const Json* find_array(const Json& obj, std::string_view key) noexcept;
Json* find_array(Json& obj, std::string_view key) noexcept;

// "Blank": absent, null, false, the number 0, an empty container, or text that is empty after stripping.
bool is_blank(const Json* value) noexcept;
bool is_blank(const Json& value) noexcept;
bool member_is_blank(const Json& obj, std::string_view key) noexcept;

// Text form of a value: text as it stands, integers "3", floats in shortest round-trip form with a fraction
// ("3.0"), booleans "True"/"False", null and absent as "" (containers as compact JSON).
std::string text_of(const Json* value);
std::string text_of(const Json& value);
QString qtext_of(const Json& value);

// Text form of a member (`fallback` when absent or null).
std::string member_text(const Json& obj, std::string_view key, std::string_view fallback = {});
QString member_qtext(const Json& obj, std::string_view key, const QString& fallback = {});
// Text form of a member with surrounding white space removed.
QString member_trimmed(const Json& obj, std::string_view key);

// A JSON number as double; text is not converted. std::nullopt for anything else (booleans included).
std::optional<double> number_of(const Json& value) noexcept;
std::optional<double> member_number(const Json& obj, std::string_view key) noexcept;

// A member that is a JSON boolean, else `fallback`.
bool member_bool(const Json& obj, std::string_view key, bool fallback) noexcept;

// Python truthiness of a member: absent, null, false, 0, "" and empty containers are
// false; any other value, including the text " ", is true.
bool is_truthy(const Json* value) noexcept;
bool member_truthy(const Json& obj, std::string_view key) noexcept;

// The object member `key`, created (or replaced when it is no object) so that writes go into `obj`.
Json& ensure_object(Json& obj, std::string_view key);
Json& ensure_array(Json& obj, std::string_view key);

// ---- Parse ---------------------------------------------------------------------------------------------

// Strict JSON (RFC 8259). A leading UTF-8 byte-order mark is *not* accepted. Throws JsonParseError.
Json parse_json(std::string_view text);
std::optional<Json> try_parse_json(std::string_view text) noexcept;
bool has_utf8_bom(std::string_view bytes) noexcept;

// ---- Text output ---------------------------------------------------------------------------------------

// Two-space indent, non-ASCII written raw, keys in document order, with or without one final "\n".
std::string dump_pretty(const Json& doc, bool final_newline = true);
// Separators "," and ":", no white space.
std::string dump_compact(const Json& doc);
// Like dump_pretty, with every object's keys sorted by code point.
std::string dump_sorted_pretty(const Json& doc, bool final_newline = true);
// A copy with every object's keys sorted by code point.
Json sorted_keys(const Json& doc);
// The bytes of dump_compact on a copy of `doc` from which every object member that `drop` picks, at any
// depth, was erased; without copying the document (only the parts above a dropped member are split up).
std::string dump_compact_without(
    const Json& doc, const std::function<bool(const std::string& key, const Json& value)>& drop);

// ---- Files ---------------------------------------------------------------------------------------------

// The whole file as bytes. Throws IoError with the platform's text.
QByteArray read_file_bytes(const QString& path);

// Replaces `path` atomically: parents are created, the bytes go to a temporary file of this call's own in the
// same folder, which is flushed, synced and renamed over the target. On failure the old file is intact and
// IoError reaches the caller. `permissions` (e.g. 0600) applies to the new file; 0 keeps the process default.
void atomic_write_file(const QString& path, const QByteArray& bytes, unsigned permissions = 0);
void atomic_write_file(const QString& path, std::string_view bytes, unsigned permissions = 0);

// UTF-8 bytes <-> QString without surprises.
inline QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
inline std::string ss(const QString& text) { return text.toStdString(); }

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
    void save();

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

    mutable std::mutex m_lock;
    QString m_path;
    JsonPtr m_content;
    bool m_dirty = false;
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

// Binds `project_json()` to a project: the work folder and the plan file named explicitly (each trimmed;
// empty names nothing). The plan file is read, brought into shape and bound clean; with both empty the
// document is unbound and holds the empty plan skeleton. The previous content is discarded unsaved.
void set_project_files(const QString& project_root, const QString& trainingsplan_path);
// Binds by work folder only; the explicitly named plan file stays as it was.
void set_project_root(const QString& project_root);
// Normalises the in-memory document and writes it when it is bound and changed. A failed write throws
// IoError and leaves the document dirty.
void save_all_json_models();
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
