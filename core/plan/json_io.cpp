/*
 * Holds one JSON plan document in memory, ties it to a path on disk and writes it back, at once or
 * through a background thread. set_project_files or set_project_root resolve the path, read the
 * file, run the normalisers and rebind the process-wide store; until then that store has no path
 * and save() writes nothing. NestedJsonProxy works on one sub-object of the same document and
 * reports its changes to the parent's dirty flag. m_lock guards the path, content pointer and
 * flags, m_queue_lock guards the writer thread and its waiting document. Before a save the
 * normalisers run on a copy, which is then merged into the live document.
 */
#include "core/plan/json_io.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/settings/athlete_ids.h"
#include "core/base/utils.h"

#include <QFileInfo>

#include <iostream>

namespace bm {

namespace {

// read_json; `failed` tells whether a file was there that could not be read.
Json read_json_reporting(const QString& path, bool& failed)
{
    // An empty path or a missing file is no failure: the caller gets an empty object and `failed`
    // stays false.
    failed = false;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return Json::object();
    try {
        const QByteArray bytes = read_file_bytes(path);
        // Text that parses is returned whatever its type, so a file holding `[1]` yields an array
        // here; callers that need an object check for it themselves.
        return parse_json(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const std::exception& e) {
        std::cout << "Fehler beim Lesen von " << ss(path) << ": " << e.what() << std::endl;
    }
    // Reached only through the catch above, since both other ways out return earlier.
    failed = true;
    return Json::object();
}

} // namespace

// Missing and unreadable files look the same to this caller: both give an empty object. Code that
// must tell them apart uses read_json_reporting.
Json read_json(const QString& path)
{
    bool failed = false;
    return read_json_reporting(path, failed);
}

// Lets exceptions through, which save(), the writer thread and bind_plan_file rely on to notice a
// failed write; write_json is the variant that turns them into false.
void write_json_file(const QString& path, const Json& value) { atomic_write_file(path, dump_pretty(value, false)); }

bool write_json(const QString& path, const Json& value)
{
    try {
        write_json_file(path, value);
        return true;
    } catch (const std::exception& e) {
        std::cout << "Fehler beim Schreiben von " << ss(path) << ": " << e.what() << std::endl;
    }
    return false;
}

// ---- The plan document store ----------------------------------------------------------------------------

namespace {

std::string quoted_key(std::string_view key)
{
    // As a mapping reports a missing key: the key in quotes.
    return "'" + std::string(key) + "'";
}

// Brings `target` to `source` while keeping what is equal in place, so that pointers to array elements of
// the live document stay valid across a normalisation that changed only a few members.
void assign_keeping_structure(Json& target, Json&& source)
{
    // With {"a":[1,2],"b":3} as target and {"a":[1,5],"b":3} as source only a[1] is assigned. If a
    // level gains or loses a member, or an array changes length, that level is replaced as a whole
    // and pointers below it die, while its parents stay in place.
    if (target.is_object() && source.is_object() && target.size() == source.size()) {
        // All keys are compared before anything is moved, so a mismatch found late still leaves
        // `source` whole for the assignment at the end.
        auto t = target.begin();
        auto s = source.begin();
        for (; t != target.end(); ++t, ++s)
            if (t.key() != s.key())
                break;
        if (t == target.end()) {
            for (t = target.begin(), s = source.begin(); t != target.end(); ++t, ++s)
                assign_keeping_structure(t.value(), std::move(s.value()));
            return;
        }
    } else if (target.is_array() && source.is_array() && target.size() == source.size()) {
        for (std::size_t i = 0; i < target.size(); ++i)
            assign_keeping_structure(target[i], std::move(source[i]));
        return;
    }
    // Equal values are not touched; only a differing leaf or a level of different shape gets here
    // to be overwritten.
    if (target != source)
        target = std::move(source);
}

} // namespace

JsonKeyError::JsonKeyError(std::string_view key)
    : std::out_of_range(quoted_key(key))
{
}

// Every way of giving the store a document passes through as_object or an equal check, so
// m_content is never null and starts out as an object. The other methods dereference it without
// testing.
ObservableJson::ObservableJson(QString path, JsonPtr content)
    : m_path(std::move(path))
    , m_content(as_object(std::move(content)))
{
}

ObservableJson::ObservableJson(QString path, Json content)
    : ObservableJson(std::move(path), std::make_shared<Json>(std::move(content)))
{
}

// The writer thread uses `this`, and destroying a std::thread that is still joinable ends the
// program, so the thread is finished and joined first.
ObservableJson::~ObservableJson() { wait_for_queued_writes(); }

JsonPtr ObservableJson::as_object(JsonPtr content)
{
    if (!content || !content->is_object())
        return std::make_shared<Json>(Json::object());
    return content;
}

// The returned pointer shares ownership: a caller that keeps it can go on reading the former
// document after a rebind or replace.
JsonPtr ObservableJson::content() const
{
    // Taken only to copy the pointer; the content itself is read and changed without the lock.
    std::lock_guard guard(m_lock);
    return m_content;
}

QString ObservableJson::path() const
{
    std::lock_guard guard(m_lock);
    return m_path;
}

JsonPtr ObservableJson::as_dict() const { return content(); }

// Switches path and document together under one lock. Both flags are cleared, so unsaved changes
// of the former document are dropped and a pending backup is forgotten; whoever needs either flag
// for the new file must set it afterwards.
void ObservableJson::rebind(const QString& path, JsonPtr content)
{
    JsonPtr doc = as_object(std::move(content));
    JsonPtr previous;
    {
        std::lock_guard guard(m_lock);
        m_path = path;
        previous = std::exchange(m_content, std::move(doc));
        m_dirty = false;
        m_backup_due = false;
    }
    // `previous` may be the last owner of a large document: freed outside the lock.
}

void ObservableJson::rebind(const QString& path, Json content)
{
    rebind(path, std::make_shared<Json>(std::move(content)));
}

// Unlike rebind this keeps the path and a pending backup and marks the document dirty, so the new
// content goes to the same file with the next save.
void ObservableJson::replace(JsonPtr content)
{
    JsonPtr doc = as_object(std::move(content));
    JsonPtr previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_content, std::move(doc));
        m_dirty = true;
    }
}

void ObservableJson::replace(Json content) { replace(std::make_shared<Json>(std::move(content))); }

// Changes the existing document instead of swapping the pointer, so holders of an earlier
// content() see the new values.
void ObservableJson::assign(Json content)
{
    if (!content.is_object())
        content = Json::object();
    std::lock_guard guard(m_lock);
    assign_keeping_structure(*m_content, std::move(content));
    m_dirty = true;
}

void ObservableJson::mark_dirty()
{
    std::lock_guard guard(m_lock);
    m_dirty = true;
}

bool ObservableJson::is_dirty() const
{
    std::lock_guard guard(m_lock);
    return m_dirty;
}

// Writes on the calling thread and rethrows a failure. The flag is cleared only after the write
// has returned, so a failed save can be tried again.
void ObservableJson::save()
{
    std::lock_guard guard(m_lock);
    // Without a path there is nowhere to write; the document counts as saved.
    if (m_path.isEmpty()) {
        m_dirty = false;
        return;
    }
    if (!m_dirty)
        return;
    // An older queued document must land first, or it would overwrite this newer one. The backup
    // comes before the write because the write replaces the file that is to be kept. Waiting here
    // holds m_lock, so an outcome callback must not call back into methods that take it.
    try {
        wait_for_queued_writes();
        back_up_if_due_locked();
        write_json_file(m_path, *m_content);
    } catch (const std::exception& e) {
        // The caller learns of it; the document stays dirty so nothing looks saved that is not.
        std::cout << "Fehler beim Schreiben von " << ss(m_path) << ": " << e.what() << std::endl;
        throw;
    }
    m_dirty = false;
}

// To be called after rebind, which clears the flag and sets the path tested here.
void ObservableJson::keep_backup_before_next_write()
{
    std::lock_guard guard(m_lock);
    m_backup_due = !m_path.isEmpty();
}

bool ObservableJson::backup_due() const
{
    std::lock_guard guard(m_lock);
    return m_backup_due;
}

// Queued writes are awaited before m_lock is taken, so the backup does not run alongside a writer
// still busy with the file.
void ObservableJson::back_up_if_due()
{
    wait_for_queued_writes();
    std::lock_guard guard(m_lock);
    back_up_if_due_locked();
}

// Writes the document passed in, not m_content, and leaves the dirty flag alone. Without a path
// nothing is queued and `outcome` is not called.
void ObservableJson::queue_write(Json document, WriteOutcome outcome)
{
    QString path;
    {
        std::lock_guard guard(m_lock);
        if (m_path.isEmpty())
            return;
        back_up_if_due_locked();
        path = m_path;
    }
    std::thread finished;
    {
        // At most one document waits. If A is being written, B waits and C arrives, C takes B's
        // place and the outcomes of B and C both report C's write; A keeps its own.
        std::lock_guard queue(m_queue_lock);
        // The newer document holds what the waiting one held: their callers learn the one outcome.
        std::vector<WriteOutcome> outcomes = m_queued ? std::move(m_queued->outcomes) : std::vector<WriteOutcome> {};
        if (outcome)
            outcomes.push_back(std::move(outcome));
        m_queued = QueuedWrite { std::move(path), std::move(document), std::move(outcomes) };
        // A running writer looks at m_queued again under this same lock before it stops, so it
        // will pick the document up and no second thread is needed.
        if (m_writer_running)
            return;
        // The old handle is moved out because assigning to a std::thread that is still joinable
        // ends the program. It is joined below, after the lock is released.
        finished = std::move(m_writer);
        m_writer_running = true;
        m_writer = std::thread([this] { run_queued_writes(); });
    }
    // The previous writer has ended (it cleared the flag last); joining it costs nothing.
    if (finished.joinable())
        finished.join();
}

// Body of the writer thread: takes the waiting document, writes it without holding a lock, reports
// the result and repeats until nothing waits.
void ObservableJson::run_queued_writes()
{
    while (true) {
        std::optional<QueuedWrite> next;
        {
            std::lock_guard queue(m_queue_lock);
            // The check and the clearing of the flag share one lock. A concurrent queue_write
            // therefore either sees a running writer that will still find its document, or sees
            // none and starts a new one.
            if (!m_queued) {
                m_writer_running = false;
                m_queue_idle.notify_all();
                return;
            }
            // Leaves the slot empty, so a document queued during the write below is kept for the
            // next round.
            next = std::exchange(m_queued, std::nullopt);
        }
        // Handed to the outcomes as it is: an empty text means that the write succeeded.
        QString error;
        try {
            write_json_file(next->path, next->document);
        } catch (const std::exception& e) {
            error = qs(e.what());
        } catch (...) {
            error = QStringLiteral("unknown failure");
        }
        if (!error.isEmpty())
            log_message(QStringLiteral("[store] writing %1 failed: %2").arg(next->path, error), LogLevel::Warning);
        // The callbacks run on the writer thread. An exception leaving the thread function would
        // end the program, so each is caught on its own and the remaining callbacks still run.
        for (const WriteOutcome& outcome : next->outcomes) {
            try {
                outcome(error);
            } catch (...) {
            }
        }
    }
}

// Returns once the queue is empty and the outcomes of the last write have run. It must not be
// called from an outcome callback, since the running flag cannot clear until that callback
// returns.
void ObservableJson::wait_for_queued_writes()
{
    std::thread finished;
    {
        std::unique_lock queue(m_queue_lock);
        m_queue_idle.wait(queue, [this] { return !m_writer_running; });
        // Taking the handle under the lock lets exactly one caller join the thread; others get an
        // empty handle.
        finished = std::move(m_writer);
    }
    if (finished.joinable())
        finished.join();
}

// The caller holds m_lock. The flag is cleared last, so if keeping the backup throws, it stays due
// and the write that was to follow does not happen.
void ObservableJson::back_up_if_due_locked()
{
    if (!m_backup_due)
        return;
    const QFileInfo info(m_path);
    // exists() follows links and is false for a link whose target is gone; isSymLink() catches
    // that case.
    if (info.exists() || info.isSymLink()) {
        const QString backup = keep_backup_beside(m_path);
        log_message(QStringLiteral("[store] %1 could not be read when it was opened; it is kept as %2 before it is "
                                   "replaced")
                        .arg(m_path, backup),
            LogLevel::Warning);
    }
    m_backup_due = false;
}

// The reference points into the bound document: rebind or replace may free it, and a change made
// through it does not set the dirty flag, so the caller adds mark_dirty().
Json& ObservableJson::at(std::string_view key)
{
    Json* value = find_member(*content(), key);
    if (!value)
        throw JsonKeyError(key);
    return *value;
}

const Json& ObservableJson::at(std::string_view key) const
{
    const Json* value = find_member(std::as_const(*content()), key);
    if (!value)
        throw JsonKeyError(key);
    return *value;
}

bool ObservableJson::contains(std::string_view key) const { return find_member(*content(), key) != nullptr; }

std::size_t ObservableJson::size() const { return content()->size(); }

std::vector<std::string> ObservableJson::keys() const
{
    const JsonPtr doc = content();
    std::vector<std::string> out;
    out.reserve(doc->size());
    for (auto it = doc->begin(); it != doc->end(); ++it)
        out.push_back(it.key());
    return out;
}

// Returns a copy, so the result outlives later changes; a key that is present with null yields
// null, not the fallback.
Json ObservableJson::get(std::string_view key, Json fallback) const
{
    const Json* value = find_member(*content(), key);
    return value ? *value : std::move(fallback);
}

void ObservableJson::set(std::string_view key, Json value)
{
    std::lock_guard guard(m_lock);
    (*m_content)[std::string(key)] = std::move(value);
    m_dirty = true;
}

// A missing key throws before anything changes, so the dirty flag stays as it was.
void ObservableJson::remove(std::string_view key)
{
    std::lock_guard guard(m_lock);
    auto it = m_content->find(key);
    if (it == m_content->end())
        throw JsonKeyError(key);
    m_content->erase(it);
    m_dirty = true;
}

NestedJsonProxy::NestedJsonProxy(ObservableJson& parent, std::string key)
    : m_parent(parent)
    , m_key(std::move(key))
{
}

QString NestedJsonProxy::path() const { return m_parent.path(); }

// Looks the sub-object up afresh on each call, so the view follows a rebind of the parent. When
// there is none it is created through set(), which marks the document dirty: even contains(),
// size() or get() on a missing sub-object can do that.
Json& NestedJsonProxy::as_dict()
{
    Json* value = find_object(*m_parent.as_dict(), m_key);
    if (value)
        return *value;
    m_parent.set(m_key, Json::object());
    return m_parent.at(m_key);
}

Json& NestedJsonProxy::at(std::string_view key)
{
    Json* value = find_member(as_dict(), key);
    if (!value)
        throw JsonKeyError(key);
    return *value;
}

bool NestedJsonProxy::contains(std::string_view key) { return find_member(as_dict(), key) != nullptr; }

std::size_t NestedJsonProxy::size() { return as_dict().size(); }

std::vector<std::string> NestedJsonProxy::keys()
{
    const Json& obj = as_dict();
    std::vector<std::string> out;
    out.reserve(obj.size());
    for (auto it = obj.begin(); it != obj.end(); ++it)
        out.push_back(it.key());
    return out;
}

Json NestedJsonProxy::get(std::string_view key, Json fallback)
{
    const Json* value = find_member(as_dict(), key);
    return value ? *value : std::move(fallback);
}

// The member is changed without the parent's lock; only the flag is set under it, and after the
// change.
void NestedJsonProxy::set(std::string_view key, Json value)
{
    as_dict()[std::string(key)] = std::move(value);
    m_parent.mark_dirty();
}

void NestedJsonProxy::remove(std::string_view key)
{
    Json& obj = as_dict();
    auto it = obj.find(key);
    if (it == obj.end())
        throw JsonKeyError(key);
    obj.erase(it);
    m_parent.mark_dirty();
}

// Content that is not an object becomes an empty one. References to members of the former
// sub-object are invalid afterwards.
void NestedJsonProxy::replace(Json content)
{
    m_parent.set(m_key, content.is_object() ? std::move(content) : Json::object());
}

void NestedJsonProxy::mark_dirty() { m_parent.mark_dirty(); }

bool NestedJsonProxy::is_dirty() const { return m_parent.is_dirty(); }

void NestedJsonProxy::save() { m_parent.save(); }

// ---- Process-wide binding ---------------------------------------------------------------------------------

namespace {

struct StoreState {
    // Guards both strings below. It is not recursive, so get_project_root and
    // get_trainingsplan_path must not be called while it is held.
    std::mutex lock;
    QString project_root;
    QString plan_path_override;
};

StoreState& store_state()
{
    static StoreState state;
    return state;
}

// Avoids a doubled separator: "p/" and "x" give "p/x", as do "p" and "x". An empty folder would
// give "/x", which is why the caller below rules out an empty root first.
QString join_path(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Precedence is the override, then an existing file directly in the root, then an existing one in
// the subfolder. If neither exists the direct path is returned, so a new plan is created in the
// root.
QString resolve_trainingsplan_path(const QString& root, const QString& override_path)
{
    if (!override_path.isEmpty())
        return override_path;
    if (root.isEmpty())
        return {};
    const QString direct = join_path(root, QString::fromLatin1(TRAININGSPLAN_FILENAME));
    if (QFileInfo::exists(direct))
        return direct;
    const QString nested
        = join_path(join_path(root, QStringLiteral("Trainingsplan")), QString::fromLatin1(TRAININGSPLAN_FILENAME));
    if (QFileInfo::exists(nested))
        return nested;
    return direct;
}

using Normaliser = bool (*)(Json&);

// `run` changes the document in place and tells whether it did; `name` serves the log message when
// a normaliser throws.
struct NamedNormaliser {
    const char* name;
    Normaliser run;
};

// The lists that use these entries depend on order. EVENT_KEYS precedes AI_COMMENTS, which creates
// empty lower-case slots: run the other way round, an existing "event_A" would meet the new empty
// "event_a" and be dropped. CREDENTIALS and TRAINING_DAYS read the athlete before ATHLETE_CUT
// reduces it to its allowed keys.
constexpr NamedNormaliser EVENT_KEYS { "event_keys_to_lower", normalize_trainingsplan_event_keys_to_lower };
constexpr NamedNormaliser AI_COMMENTS { "ai_comment_fields", normalize_trainingsplan_ai_comment_fields };
constexpr NamedNormaliser CREDENTIALS { "sensitive_fields", migrate_trainingsplan_sensitive_fields_to_app_config };
constexpr NamedNormaliser NOTES_TO_GOAL { "event_notes_to_goal", normalize_trainingsplan_event_notes_to_goal };
constexpr NamedNormaliser TRAINING_DAYS { "training_days_to_plan", normalize_trainingsplan_training_days_to_plan };
constexpr NamedNormaliser PLAN_FIELDS { "remove_plan_fields", normalize_trainingsplan_remove_plan_fields };
constexpr NamedNormaliser ATHLETE_CUT { "athlete_minimal_fields", normalize_trainingsplan_athlete_minimal_fields };
constexpr NamedNormaliser DIET_TAGS { "diet_tags", normalize_trainingsplan_diet_tags };

// Declared ahead because bind_plan_file asks it both before and after the normalisers run.
bool holds_intervals_data(const Json& doc);

// Reads the plan file, brings it into shape (each normaliser on its own: one that fails is skipped) and
// binds it. A file that carried Intervals credentials is rewritten at once without them, so that none stays
// on disk until the next change happens to be saved; when that write fails the document stays dirty.
void bind_plan_file(const QString& plan_path, std::initializer_list<NamedNormaliser> normalisers)
{
    // A write still queued for the file must land before the file is read.
    project_json().wait_for_queued_writes();
    bool unreadable = false;
    auto doc = std::make_shared<Json>(read_json_reporting(plan_path, unreadable));
    // Valid JSON of another type, such as an array, is treated like an unreadable file: the plan
    // starts empty and the file gets a backup.
    if (!doc->is_object()) {
        *doc = Json::object();
        unreadable = true;
    }
    // An athlete of another type, null included, becomes an empty object; an absent one stays
    // absent here.
    if (Json* athlete = find_member(*doc, "athlete"); athlete && !athlete->is_object())
        *athlete = Json::object();
    // Has to be asked before the normalisers, which take this data out.
    const bool file_held_credentials = holds_intervals_data(*doc);
    for (const NamedNormaliser& n : normalisers) {
        try {
            n.run(*doc);
        } catch (const std::exception& e) {
            log_message(QStringLiteral("[store] normaliser %1 skipped: %2").arg(QLatin1String(n.name), qs(e.what())),
                LogLevel::Warning);
        }
    }
    bool rewrite_failed = false;
    // Only this case writes the file while binding; other normaliser changes stay in memory until
    // a later save finds the document dirty. An unreadable file has given an empty document, so it
    // never gets here and is not overwritten.
    if (file_held_credentials && !plan_path.isEmpty() && !holds_intervals_data(*doc)) {
        try {
            write_json_file(plan_path, *doc);
            log_message(QStringLiteral("[store] Intervals credentials removed from %1").arg(plan_path));
        } catch (const std::exception& e) {
            rewrite_failed = true;
            log_message(QStringLiteral("[store] plan file still holds Intervals credentials: %1").arg(qs(e.what())),
                LogLevel::Warning);
        }
    }
    // Comes before the two flag calls below, because rebind clears both flags.
    project_json().rebind(plan_path, std::move(doc));
    if (unreadable) {
        // What the file holds is not in the document: it must not vanish under the first save.
        project_json().keep_backup_before_next_write();
        log_message(QStringLiteral("[store] %1 cannot be read; the plan starts empty and the file is kept as a "
                                   "backup before the first save")
                        .arg(plan_path),
            LogLevel::Warning);
    }
    if (rewrite_failed)
        project_json().mark_dirty();
}

} // namespace

// Built on first use and shared by the whole process; its destructor at exit waits for queued
// writes.
ObservableJson& project_json()
{
    static ObservableJson doc;
    return doc;
}

// project_json() is evaluated while the view is being built, so the store is complete first and
// destroyed after the view that refers to it.
NestedJsonProxy& athlete_json()
{
    static NestedJsonProxy view(project_json(), "athlete");
    return view;
}

QString get_project_root()
{
    StoreState& state = store_state();
    std::lock_guard guard(state.lock);
    return state.project_root;
}

QString get_trainingsplan_path()
{
    StoreState& state = store_state();
    std::lock_guard guard(state.lock);
    return resolve_trainingsplan_path(state.project_root, state.plan_path_override);
}

// For code that writes the plan file without going through the store: if `path` is the bound file,
// a pending backup is made now. Other paths are ignored.
void back_up_plan_file_before_write(const QString& path)
{
    ObservableJson& live = project_json();
    const QString bound = live.path();
    if (bound.isEmpty() || path.isEmpty())
        return;
    const QFileInfo a(bound);
    const QFileInfo b(path);
    // Canonical paths resolve links, so a link and its target count as the same file. They are
    // empty for files that do not exist, hence the two tests: otherwise two different missing
    // files would compare equal.
    const bool same = a.absoluteFilePath() == b.absoluteFilePath()
        || (a.exists() && b.exists() && a.canonicalFilePath() == b.canonicalFilePath());
    if (same)
        live.back_up_if_due();
}

void set_project_files(const QString& project_root, const QString& trainingsplan_path)
{
    {
        StoreState& state = store_state();
        std::lock_guard guard(state.lock);
        state.project_root = py_strip(project_root);
        state.plan_path_override = py_strip(trainingsplan_path);
    }
    bind_plan_file(
        get_trainingsplan_path(), { EVENT_KEYS, AI_COMMENTS, CREDENTIALS, NOTES_TO_GOAL, TRAINING_DAYS, ATHLETE_CUT });
}

// Leaves an override from set_project_files in force, so with one set the plan path does not
// change with the root.
void set_project_root(const QString& project_root)
{
    {
        StoreState& state = store_state();
        std::lock_guard guard(state.lock);
        state.project_root = py_strip(project_root);
    }
    bind_plan_file(get_trainingsplan_path(),
        { EVENT_KEYS, AI_COMMENTS, CREDENTIALS, NOTES_TO_GOAL, TRAINING_DAYS, PLAN_FIELDS, ATHLETE_CUT });
}

// Works in place and can throw halfway, so callers that need the original intact pass a copy.
bool normalize_plan_for_save(Json& doc)
{
    bool changed = false;
    // The call stands left of `||`, so every normaliser runs even once `changed` is true.
    for (const NamedNormaliser& n :
        { DIET_TAGS, EVENT_KEYS, AI_COMMENTS, NOTES_TO_GOAL, TRAINING_DAYS, PLAN_FIELDS, CREDENTIALS, ATHLETE_CUT })
        changed = n.run(doc) || changed;
    return changed;
}

// `doc` itself is untouched, and when a normaliser throws it is returned as it stands rather than
// a half-normalised copy. The credentials step may still write to the settings.
Json normalized_plan_copy(const Json& doc)
{
    Json copy = doc;
    try {
        normalize_plan_for_save(copy);
        return copy;
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[store] normalising a copy abandoned: %1").arg(qs(e.what())), LogLevel::Warning);
    }
    return doc;
}

void save_all_json_models()
{
    ObservableJson& doc = project_json();
    try {
        // Normalising a copy means that a throw leaves the live document as it was; it is then
        // saved without normalisation. A failure of the save itself reaches the caller.
        Json copy = *doc.as_dict();
        // In place, so that the read model's document stays the live one.
        if (normalize_plan_for_save(copy))
            doc.assign(std::move(copy));
    } catch (const std::exception& e) {
        log_message(
            QStringLiteral("[store] normalising before save abandoned: %1").arg(qs(e.what())), LogLevel::Warning);
    }
    doc.save();
}

// ---- Normalisers ------------------------------------------------------------------------------------------

namespace {

// Blank in the plan normalisers' sense: absent, null, or text form empty after stripping.
bool blank(const Json* value) { return !value || value->is_null() || is_blank_text(text_of(*value)); }

QString trimmed_text(const Json* value) { return value ? py_strip(qtext_of(*value)) : QString(); }

// Null, "" or nothing: a slot that a value may fill.
bool null_or_empty(const Json* value)
{
    // Stricter than blank(): a string of spaces counts as filled here. The type is tested first
    // because get_ref throws on a value that is not a string.
    return !value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

// Whether two objects hold the same members, whatever their order.
bool same_members(const Json& a, const Json& b)
{
    // With equal sizes, finding every member of `a` in `b` is enough; `b` cannot hold an extra
    // one.
    if (!a.is_object() || !b.is_object() || a.size() != b.size())
        return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const Json* other = find_member(b, it.key());
        if (!other || *other != it.value())
            return false;
    }
    return true;
}

// A value of another type, such as null or a number, is replaced by "" and not converted.
bool ensure_text_member(Json& obj, const char* key)
{
    Json* value = find_member(obj, key);
    if (value && value->is_string())
        return false;
    obj[key] = "";
    return true;
}

constexpr std::array<std::pair<const char*, const char*>, 3> EVENT_SLOT_PAIRS
    = { { { "event_A", "event_a" }, { "event_B", "event_b" }, { "event_C", "event_c" } } };

// What a plan's top-level `intervals` loses: the keys the credential move reads, and every secret the
// settings keep for the own link.
constexpr std::array<const char*, 8> TOP_LEVEL_INTERVALS_CUT = { "api_key", "oauth_access_token", "athlete_profile",
    "athlete_id", "phase_note_show_on_fitness_line", "access_token", "oauth_refresh_token", "oauth_client_secret" };

// Whether the plan holds anything that binding and saving take out of it: an `intervals` object on the
// athlete, or credential keys of a top-level `intervals`.
bool holds_intervals_data(const Json& doc)
{
    if (const Json* athlete = find_object(doc, "athlete"); athlete && athlete->contains("intervals"))
        return true;
    if (const Json* top = find_object(doc, "intervals"))
        for (const char* key : TOP_LEVEL_INTERVALS_CUT)
            if (top->contains(key))
                return true;
    return false;
}

// {"api_key":"k","x":1} becomes {"x":1}. When nothing is left the object itself goes too, also if
// it was empty from the start.
bool cut_top_level_intervals(Json& doc)
{
    Json* top = find_object(doc, "intervals");
    if (!top)
        return false;
    bool changed = false;
    for (const char* key : TOP_LEVEL_INTERVALS_CUT)
        changed = top->erase(key) > 0 || changed;
    if (top->empty()) {
        doc.erase("intervals");
        changed = true;
    }
    return changed;
}

// Compares only the letters a to z, digits and underscores of the lower-cased text, so "
// Vege-tarisch " is read as "vegetarisch" and gives "vegetarian". A combined text such as "Fisch,
// Fleisch" becomes "fischfleisch", matches nothing and gives nullopt.
std::optional<std::string> canonicalize_diet_tag(const Json& value)
{
    std::string key;
    for (QChar c : py_strip(qtext_of(value)).toLower()) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_')
            key.push_back(char(u));
    }
    if (key == "meat" || key == "fleisch")
        return "meat";
    if (key == "fish" || key == "fisch")
        return "fish";
    if (key == "vegetarian" || key == "vegetarisch" || key == "veggie" || key == "veg")
        return "vegetarian";
    if (key == "vegan")
        return "vegan";
    return std::nullopt;
}

bool normalize_meal_diet_tag(Json& meal)
{
    bool changed = false;
    if (Json* tag = find_member(meal, "diet_tag")) {
        // An unknown tag stays as it is, and one already in canonical form does not count as a
        // change.
        if (auto canonical = canonicalize_diet_tag(*tag); canonical && !(tag->is_string() && *tag == *canonical)) {
            *tag = *canonical;
            changed = true;
        }
    }
    // The older list only fills a blank `diet_tag`, and only its first entry counts:
    // {"diet_tags":["Fisch","vegan"]} becomes {"diet_tag":"fish"}.
    if (const Json* tags = find_member(meal, "diet_tags")) {
        if (blank(find_member(meal, "diet_tag"))) {
            const Json* first = nullptr;
            if (tags->is_array() && !tags->empty())
                first = &tags->front();
            else if (tags->is_string() && !blank(tags))
                first = tags;
            if (first) {
                if (auto canonical = canonicalize_diet_tag(*first))
                    meal["diet_tag"] = *canonical;
            }
        }
        meal.erase("diet_tags");
        changed = true;
    }
    return changed;
}

} // namespace

bool normalize_trainingsplan_event_keys_to_lower(Json& doc)
{
    Json* plan = find_object(doc, "plan");
    if (!plan)
        return false;
    bool changed = false;
    for (const auto& [upper, lower] : EVENT_SLOT_PAIRS) {
        auto it = plan->find(upper);
        if (it == plan->end())
            continue;
        // When both spellings exist the lower-case one wins and the other is dropped; otherwise
        // the value moves over unchanged.
        if (plan->contains(lower)) {
            plan->erase(it);
        } else {
            Json value = std::move(*it);
            plan->erase(upper);
            (*plan)[lower] = std::move(value);
        }
        changed = true;
    }
    return changed;
}

// Makes sure that the plan, its three lower-case event slots and the athlete exist and carry a
// text comment field. Values that are neither objects nor null are left alone.
bool normalize_trainingsplan_ai_comment_fields(Json& doc)
{
    if (!doc.is_object())
        return false;
    bool changed = false;
    Json* plan = find_member(doc, "plan");
    if (!plan || plan->is_null()) {
        doc["plan"] = Json::object();
        changed = true;
        plan = find_member(doc, "plan");
    }
    if (plan->is_object()) {
        changed = ensure_text_member(*plan, "ai_comment") || changed;
        // `create` is true for the lower-case slots, which are added when missing, and false for
        // the upper-case ones, which are only completed if present. The pointer is looked up again
        // after the insertion because it was null or may have moved.
        auto slot = [&](const char* key, bool create) {
            Json* event = find_member(*plan, key);
            if (!event && !create)
                return;
            if (!event || event->is_null()) {
                (*plan)[key] = Json::object();
                changed = true;
                event = find_member(*plan, key);
            }
            if (event->is_object())
                changed = ensure_text_member(*event, "ai_comment") || changed;
        };
        for (const auto& [upper, lower] : EVENT_SLOT_PAIRS)
            slot(lower, true);
        for (const auto& [upper, lower] : EVENT_SLOT_PAIRS)
            slot(upper, false);
    }
    Json* athlete = find_member(doc, "athlete");
    if (!athlete || athlete->is_null()) {
        doc["athlete"] = Json::object();
        changed = true;
        athlete = find_member(doc, "athlete");
    }
    if (athlete->is_object())
        changed = ensure_text_member(*athlete, "ai_comments") || changed;
    return changed;
}

namespace {

// What the plan holds for the own Intervals link, read before the plan loses it.
struct LegacyIntervalsValues {
    struct Value {
        Json value;
        QString owner_id; // the athlete the value belongs to ("" when the plan does not say)
    };
    // The keys are string literals, so the stored pointers stay valid.
    std::vector<std::pair<const char*, Value>> values;
    std::optional<Value> profile;
    QString profile_name;
};

// A credential or profile fills the own link's slot only when it may be the own athlete's: a key that the
// athlete page put into the plan for a managed athlete must not become the own link's key.
bool may_fill_own_link(const Json& cfg, const QString& owner_id) { return !is_managed_athlete_id(cfg, owner_id); }

// Fills empty slots of the settings' `intervals` from `legacy`; whether anything was taken.
bool take_legacy_intervals_values(Json& cfg, const LegacyIntervalsValues& legacy)
{
    bool taken = false;
    Json& intervals = ensure_object(cfg, "intervals");
    for (const auto& [key, v] : legacy.values) {
        // The phase-note switch is a preference, not an identity: it fills an empty slot whoever set it.
        const bool allowed
            = std::string_view(key) == "phase_note_show_on_fitness_line" || may_fill_own_link(cfg, v.owner_id);
        if (allowed && null_or_empty(find_member(intervals, key))) {
            intervals[key] = v.value;
            taken = true;
        }
    }
    if (legacy.profile && may_fill_own_link(cfg, legacy.profile->owner_id)) {
        const Json* stored = find_member(intervals, "athlete_profile");
        // A stored profile is kept only if it is an object with members; an empty object or
        // another type is overwritten.
        if (!(stored && stored->is_object() && !stored->empty())) {
            intervals["athlete_profile"] = legacy.profile->value;
            taken = true;
        }
        // The name has its own test, so it can be filled even where the stored profile is kept.
        if (!legacy.profile_name.isEmpty() && blank(find_member(intervals, "athlete_name"))) {
            intervals["athlete_name"] = ss(legacy.profile_name);
            taken = true;
        }
    }
    return taken;
}

} // namespace

// Collects the Intervals values from athlete.intervals and the top-level `intervals`, offers them
// to the settings, then removes them from the plan. The athlete's object has precedence for each
// value.
bool migrate_trainingsplan_sensitive_fields_to_app_config(Json& doc)
{
    if (!doc.is_object())
        return false;
    bool changed = false;
    if (!find_object(doc, "athlete"))
        doc["athlete"] = Json::object();
    auto object_or_empty = [](const Json* value) { return value && value->is_object() ? *value : Json::object(); };
    // Copies, because the athlete is changed below and the collected values must not depend on the
    // plan keeping them.
    const Json athlete_intervals = object_or_empty(find_member(*find_object(doc, "athlete"), "intervals"));
    const Json top_intervals = object_or_empty(find_member(doc, "intervals"));
    const QString athlete_iv_id = trimmed_text(find_member(athlete_intervals, "athlete_id"));
    const QString top_iv_id = trimmed_text(find_member(top_intervals, "athlete_id"));

    Json& athlete = *find_object(doc, "athlete");
    if (blank(find_member(athlete, "athlete_id"))) {
        const QString id = !athlete_iv_id.isEmpty() ? athlete_iv_id : top_iv_id;
        if (!id.isEmpty()) {
            athlete["athlete_id"] = ss(id);
            changed = true;
        }
    }
    // Read after the id may have been filled in above, so it can serve as owner for values whose
    // source names none.
    const QString plan_athlete_id = trimmed_text(find_member(athlete, "athlete_id"));

    LegacyIntervalsValues legacy;
    // The owner follows the source: with an empty athlete.intervals.api_key and "k" at the top
    // level, "k" is taken with the top-level athlete_id, or the plan's athlete id if that is
    // empty.
    for (const char* key : { "api_key", "oauth_access_token", "phase_note_show_on_fitness_line" }) {
        const Json* value = find_member(athlete_intervals, key);
        QString owner = athlete_iv_id;
        if (null_or_empty(value)) {
            value = find_member(top_intervals, key);
            owner = top_iv_id;
        }
        if (!null_or_empty(value))
            legacy.values.push_back({ key, { *value, owner.isEmpty() ? plan_athlete_id : owner } });
    }
    const Json* profile = find_object(athlete_intervals, "athlete_profile");
    QString profile_owner = athlete_iv_id;
    if (!profile) {
        profile = find_object(top_intervals, "athlete_profile");
        profile_owner = top_iv_id;
    }
    if (profile && !profile->empty()) {
        // The profile goes to the settings without these two members; the plan's own copy is
        // removed as a whole further down.
        Json cleaned = *profile;
        cleaned.erase("icu_api_key");
        cleaned.erase("icu_friend_invite_token");
        legacy.profile = LegacyIntervalsValues::Value { std::move(cleaned),
            profile_owner.isEmpty() ? plan_athlete_id : profile_owner };
        legacy.profile_name = trimmed_text(find_member(*profile, "name"));
    }

    if (!legacy.values.empty() || legacy.profile) {
        // Read first, so that a plan without anything new for the settings writes nothing; the change itself
        // goes through the settings lock against the settings as they stand then.
        try {
            Json preview = load_app_config();
            if (take_legacy_intervals_values(preview, legacy))
                mutate_app_config([&legacy](Json& cfg) { take_legacy_intervals_values(cfg, legacy); });
        } catch (const std::exception& e) {
            log_message(QStringLiteral("[store] Intervals values of the plan not moved into the settings: %1")
                            .arg(qs(e.what())),
                LogLevel::Warning);
        }
    }

    // The plan keeps no credential, also when the settings could not take them.
    if (athlete.erase("intervals") > 0)
        changed = true;
    return cut_top_level_intervals(doc) || changed;
}

// Turns {"notes":" 10 km "} into {"goal":"10 km"} for each event object of the plan. A goal that
// is already set stays, and the notes are removed all the same.
bool normalize_trainingsplan_event_notes_to_goal(Json& doc)
{
    Json* plan = find_object(doc, "plan");
    if (!plan)
        return false;
    bool changed = false;
    for (auto it = plan->begin(); it != plan->end(); ++it) {
        const std::string& key = it.key();
        if (!(key.starts_with("event_") || key == "event") || !it->is_object())
            continue;
        Json& event = it.value();
        const Json* notes = find_member(event, "notes");
        if (!notes || notes->is_null())
            continue;
        if (blank(find_member(event, "goal")) && !blank(notes))
            event["goal"] = ss(trimmed_text(notes));
        // Erases from the event, not from the plan that `it` walks, so the loop goes on
        // undisturbed.
        event.erase("notes");
        changed = true;
    }
    return changed;
}

// Copies the athlete's training days to the plan only if the plan has none. The athlete's own
// field is left here; ATHLETE_CUT decides later what stays.
bool normalize_trainingsplan_training_days_to_plan(Json& doc)
{
    if (!doc.is_object())
        return false;
    const Json* plan = find_member(doc, "plan");
    const Json* athlete = find_object(doc, "athlete");
    const Json* athlete_days = athlete ? find_member(*athlete, "training_days") : nullptr;
    if (!blank(plan && plan->is_object() ? find_member(*plan, "training_days") : nullptr) || blank(athlete_days))
        return false;
    // Taken as text before doc["plan"] is accessed, because that may insert a member and move what
    // athlete_days points to.
    const std::string days = ss(trimmed_text(athlete_days));
    Json& target = doc["plan"];
    if (!target.is_object())
        target = Json::object();
    target["training_days"] = days;
    return true;
}

// Removes direct members of the plan only; the `goal` inside an event, filled by the notes step,
// is not affected.
bool normalize_trainingsplan_remove_plan_fields(Json& doc)
{
    Json* plan = find_object(doc, "plan");
    if (!plan)
        return false;
    bool changed = false;
    for (const char* key : { "for", "info", "goal", "plan_for", "plan_info", "plan_goal" })
        changed = plan->erase(key) > 0 || changed;
    return changed;
}

// Rebuilds the athlete from TP_ATHLETE_ALLOWED_KEYS on a copy and puts it back only if the members
// differ. Allowed keys that are missing are added as "", or as an empty object for `nutrition`.
bool normalize_trainingsplan_athlete_minimal_fields(Json& doc)
{
    if (!doc.is_object())
        return false;
    const Json* current = find_object(doc, "athlete");
    Json athlete = current ? *current : Json::object();
    // The id is rescued from the athlete's `intervals` before the cut, so it is not lost with that
    // object when the credentials step was skipped.
    if (blank(find_member(athlete, "athlete_id"))) {
        const Json* intervals = find_object(athlete, "intervals");
        const QString id = trimmed_text(intervals ? find_member(*intervals, "athlete_id") : nullptr);
        if (!id.isEmpty())
            athlete["athlete_id"] = ss(id);
    }
    Json cut = Json::object();
    for (std::string_view key : TP_ATHLETE_ALLOWED_KEYS)
        if (const Json* value = find_member(athlete, key))
            cut[std::string(key)] = *value;
    for (std::string_view key : TP_ATHLETE_ALLOWED_KEYS)
        if (!cut.contains(key))
            cut[std::string(key)] = key == "nutrition" ? Json::object() : Json("");
    bool changed = false;
    // A different order of members alone is no change. `current` points into the document and is
    // not used after the assignment.
    if (!current || !same_members(cut, *current)) {
        doc["athlete"] = std::move(cut);
        changed = true;
    }
    return cut_top_level_intervals(doc) || changed;
}

// Walks phases, nutrition weeks, days and meals; where a level lacks its array that branch is
// skipped and the others go on.
bool normalize_trainingsplan_diet_tags(Json& doc)
{
    Json* phases = find_array(doc, "phases");
    if (!phases)
        return false;
    bool changed = false;
    for (Json& phase : *phases) {
        Json* weeks = find_array(phase, "nutrition");
        if (!weeks)
            continue;
        for (Json& week : *weeks) {
            Json* days = find_array(week, "days");
            if (!days)
                continue;
            for (Json& day : *days) {
                Json* meals = find_array(day, "meals");
                if (!meals)
                    continue;
                for (Json& meal : *meals)
                    if (meal.is_object())
                        changed = normalize_meal_diet_tag(meal) || changed;
            }
        }
    }
    return changed;
}

} // namespace bm
