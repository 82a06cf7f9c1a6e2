/*
 * Creates, opens and saves projects, each a small JSON manifest plus a work folder with the plan
 * file. Opening reads the manifest, derives the paths from it through build_paths, then loads and
 * migrates the plan. Creating and saving under a new name write a manifest and finish by opening
 * it, so the project they return has passed the same checks. Saving stamps the plan, writes it
 * first and the manifest second. The clock and the uid source are shared by the whole process
 * behind one mutex.
 */
#include "core/plan/bm_project.h"

#include "core/plan/json_io.h"
#include "core/base/user_paths.h"
#include "core/base/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace bm {

namespace {

constexpr Qt::CaseSensitivity PATH_CASE =
#ifdef _WIN32
    Qt::CaseInsensitive;
#else
    Qt::CaseSensitive;
#endif

// Replaceable sources for the time and for plan uids. An empty optional means the system's own
// source, and both are read and written only under the lock.
struct Seams {
    std::mutex lock;
    std::optional<std::function<QDateTime()>> clock;
    std::optional<std::function<QString()>> uuid_source;
};

Seams& seams()
{
    static Seams s;
    return s;
}

// The replaced source runs while the lock is held. The mutex is not recursive, so that function
// must not call utc_now_iso or the two setters, which would lock it a second time.
QString new_plan_uid()
{
    {
        Seams& s = seams();
        std::lock_guard guard(s.lock);
        if (s.uuid_source)
            return (*s.uuid_source)();
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::string shown(const QString& path) { return ss(QDir::toNativeSeparators(path)); }

// Absent, null or exactly "": a slot that an old key may fill.
bool null_or_empty(const Json* value)
{
    return !value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty());
}

// Absent, null, or empty after stripping its text form.
bool blank(const Json* value) { return !value || value->is_null() || is_blank_text(text_of(*value)); }

// The final name's suffix by the usual rule: from the last dot, unless that dot starts or ends the name.
qsizetype suffix_dot(const QString& name)
{
    // For "a.tar.gz" the last dot is at 5, so the suffix is ".gz". For ".bm" it is at 0 and for
    // "plan." at the end, so both give -1, no suffix.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

QString file_name_of(const QString& path) { return QFileInfo(path).fileName(); }

QString parent_of(const QString& path) { return QFileInfo(path).path(); }

QString join_path(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

// Folders with their parents, existing ones accepted; the platform's error for anything else.
void make_dirs(const QString& path)
{
#ifndef _WIN32
    // Tries the folder itself first and climbs to the parent only on ENOENT. For /a/b/c with only
    // /a present, c fails, the recursive call creates b, then c is tried again.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0777) == 0)
        return;
    int err = errno;
    if (err == ENOENT) {
        const QString parent = parent_of(path);
        // A root or "." is its own parent, so this test ends the recursion.
        if (parent != path) {
            make_dirs(parent);
            if (::mkdir(native.constData(), 0777) == 0)
                return;
            err = errno;
        }
    }
    if (err == EEXIST && QFileInfo(path).isDir())
        return;
    throw IoError(errno_text(err, path), err);
#else
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
        throw IoError("Ordner kann nicht angelegt werden: '" + shown(path) + "'");
#endif
}

ProjectError malformed(const QString& bm_file, const std::string& what)
{
    return ProjectError("Ungültige Projektdatei (" + what + "): " + ss(file_name_of(bm_file)));
}

// An object member of the manifest; none and null count as an empty object.
Json manifest_section(const QString& bm_file, const Json& manifest, const char* key)
{
    const Json* section = find_member(manifest, key);
    if (!section || section->is_null())
        return Json::object();
    if (!section->is_object())
        throw malformed(bm_file, std::string(key) + " muss ein Objekt sein");
    return *section;
}

// A name inside the work folder. Only plain names: the manifest is outside input and must not steer the
// plan or PDF writes out of the work folder.
bool is_plain_name(const QString& name)
{
    // An empty name passes this test; layout_name replaces an empty entry with the fallback before
    // asking.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            return false;
#ifdef _WIN32
        if (c == QLatin1Char(':'))
            return false;
#endif
    }
    return true;
}

// An absent, null or empty entry takes the fallback and a plain string is returned unchanged.
// Anything else throws with the value in the text, for example "plans/a.json" or the number 5.
QString layout_name(const QString& bm_file, const Json& layout, const char* key, const char* fallback)
{
    const Json* value = find_member(layout, key);
    if (null_or_empty(value))
        return QString::fromUtf8(fallback);
    const QString name = value->is_string() ? qtext_of(*value) : QString();
    if (!value->is_string() || !is_plain_name(name))
        throw malformed(bm_file,
            "layout." + std::string(key) + " muss ein einfacher Name ohne Ordner sein, nicht " + dump_compact(*value));
    return name;
}

// Older plans kept their plan fields under prefixed names.
void migrate_old_plan_keys(Json& doc)
{
    Json* plan = find_object(doc, "plan");
    if (!plan)
        return;
    static constexpr std::array<std::pair<const char*, const char*>, 7> OLD_KEYS = { {
        { "plan_uid", "uid" },
        { "plan_start_date", "start_date" },
        { "plan_end_date", "end_date" },
        { "plan_notes", "notes" },
        { "plan_for", "for" },
        { "plan_info", "info" },
        { "plan_goal", "goal" },
    } };
    // A current name that already holds a value wins. With uid "" and plan_uid "x1" the uid
    // becomes "x1"; with uid "y2" it stays, and "x1" goes with the old key below.
    for (const auto& [old_key, new_key] : OLD_KEYS) {
        const Json* old_value = find_member(*plan, old_key);
        if (null_or_empty(find_member(*plan, new_key)) && !null_or_empty(old_value)) {
            Json value = *old_value; // copied first: the assignment below may move the members
            (*plan)[new_key] = std::move(value);
        }
    }
    // The loop skips an empty plan_notes. This step covers that case: plan_notes "" with notes
    // absent or null gives notes "", so the member exists as text afterwards.
    if (const Json* notes = find_member(*plan, "plan_notes");
        notes && notes->is_string() && null_or_empty(find_member(*plan, "notes"))) {
        Json value = *notes;
        (*plan)["notes"] = std::move(value);
    }
    // Erasing waits until all copying is done, because the notes step above still reads
    // plan_notes.
    for (const auto& [old_key, new_key] : OLD_KEYS)
        plan->erase(old_key);
}

Json race_slot(const char* type, int priority)
{
    return Json { { "id", "" }, { "type", type }, { "name", "" }, { "date", "" }, { "goal", "" },
        { "priority", priority }, { "notes", "" } };
}

// An empty path never matches, not even another empty one, so a document without a path is not
// taken for the project's plan file.
bool same_resolved_file(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && resolve_user_path(a).compare(resolve_user_path(b), PATH_CASE) == 0;
}

} // namespace

// ---- BrindlemarProject ---------------------------------------------------------------------------------

BrindlemarProject::BrindlemarProject(Json manifest_, ProjectPaths paths_, Json trainingsplan_)
    : manifest(std::move(manifest_))
    , paths(std::move(paths_))
    , trainingsplan(std::move(trainingsplan_))
{
}

// Returns a reference into either m_athlete or trainingsplan, so do not hold it across set_athlete
// or a replacement of the plan.
Json& BrindlemarProject::athlete()
{
    if (m_athlete)
        return *m_athlete;
    return ensure_object(trainingsplan, "athlete");
}

const Json& BrindlemarProject::athlete() const
{
    if (m_athlete)
        return *m_athlete;
    static const Json empty = Json::object();
    const Json* own = find_object(trainingsplan, "athlete");
    return own ? *own : empty;
}

// From here on both athlete() overloads ignore the plan's athlete, and no method switches back.
// The two may differ until save_bm_project copies this one into the plan.
void BrindlemarProject::set_athlete(Json athlete) { m_athlete = std::move(athlete); }

// ---- Paths ---------------------------------------------------------------------------------------------

bool has_bm_suffix(const QString& path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = suffix_dot(name);
    return dot >= 0 && name.mid(dot).compare(QLatin1String(BM_SUFFIX), Qt::CaseInsensitive) == 0;
}

QString force_bm_suffix(const QString& path)
{
    if (has_bm_suffix(path))
        return path;
    const QString name = file_name_of(path);
    const qsizetype dot = suffix_dot(name);
    // The cut is counted from the end of the whole path, which keeps the folder part. For
    // "/a.b/run.txt" the dot is at 3 of 7 characters, so 4 are cut and the result is
    // "/a.b/run.bm". Without a suffix nothing is cut: "run" gives "run.bm".
    const qsizetype cut = dot >= 0 ? name.size() - dot : 0;
    return path.left(path.size() - cut) + QLatin1String(BM_SUFFIX);
}

QString file_stem(const QString& path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = suffix_dot(name);
    return dot >= 0 ? name.left(dot) : name;
}

// For /p/Run.bm an empty or absent path means Run.work, which lands at /p/Run.work unless the mode
// is "absolute". The mode is compared in lower case, and an unknown one is treated as relative.
QString workdir_from_manifest(const QString& bm_file, const Json& manifest)
{
    const Json workdir = manifest_section(bm_file, manifest, "workdir");
    const QString mode = member_qtext(workdir, "mode").toLower();
    const Json* path_value = find_member(workdir, "path");
    QString path;
    if (null_or_empty(path_value))
        path = file_stem(bm_file) + QLatin1String(".work");
    else if (path_value->is_string())
        path = qtext_of(*path_value);
    else
        throw malformed(bm_file, "workdir.path muss ein Text sein");
    if (mode == QLatin1String("absolute"))
        return resolve_user_path(path);
    // Joined to the project file's folder; an absolute path stays as it is.
    return resolve_user_path(join_path(parent_of(bm_file), path));
}

ProjectPaths build_paths(const QString& bm_file, const Json& manifest)
{
    if (!manifest.is_object())
        throw malformed(bm_file, "kein JSON-Objekt");
    const QString workdir = workdir_from_manifest(bm_file, manifest);
    const Json layout = manifest_section(bm_file, manifest, "layout");
    const QString plan_name = layout_name(bm_file, layout, "trainingsplan", TRAININGSPLAN_FILENAME);
    const QString pdf_name = layout_name(bm_file, layout, "nutrition_pdf_dir", FALLBACK_NUTRITION_PDF_DIRNAME);
    // The initialisers follow the member order of ProjectPaths. All four members are QStrings, so
    // a swapped pair would still compile.
    ProjectPaths paths { resolve_user_path(bm_file), workdir, resolve_user_path(join_path(workdir, plan_name)),
        resolve_user_path(join_path(workdir, pdf_name)) };
    // Work folder "." with a plan file named like the project file: every save would write the plan into the
    // project file and the manifest over the plan.
    if (paths.trainingsplan_json.compare(paths.bm_file, PATH_CASE) == 0)
        throw malformed(bm_file, "der Trainingsplan wäre die Projektdatei selbst");
    return paths;
}

Json encode_workdir(const QString& workdir, const QString& bm_file)
{
    const QString folder = resolve_user_path(workdir);
    const QString base = resolve_user_path(parent_of(resolve_user_path(bm_file)));
    // The closing slash keeps a sibling from passing as a subfolder: with base /p/run, the folder
    // /p/run2 does not start with "/p/run/". A root already ends in a slash and gets no second
    // one.
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (folder.compare(base, PATH_CASE) == 0)
        return Json { { "mode", "relative" }, { "path", "." } };
    if (folder.startsWith(prefix, PATH_CASE))
        return Json { { "mode", "relative" }, { "path", shown(folder.mid(prefix.size())) } };
    return Json { { "mode", "absolute" }, { "path", shown(folder) } };
}

void ensure_workdir_structure(const ProjectPaths& paths, bool create_missing_files)
{
    make_dirs(paths.workdir);
    make_dirs(paths.nutrition_pdf_dir);
    if (create_missing_files && !QFileInfo::exists(paths.trainingsplan_json))
        save_json_atomic(paths.trainingsplan_json, default_trainingsplan());
}

// ---- Documents -----------------------------------------------------------------------------------------

Json default_nutrition()
{
    return Json {
        { "meat_per_week", 0 },
        { "fish_per_week", 0 },
        { "primary_goal", "" },
        { "secondary_performance", false },
        { "secondary_muscle", false },
        { "secondary_health", false },
        { "dislikes", "" },
        { "preferences", "" },
        { "include_training_program", false },
        { "meals_per_day", 0 },
        { "meals_text", "" },
        { "remarks", "" },
        { "diet_type", "" },
        { "style", "" },
        { "character_hearty", false },
        { "character_light", false },
        { "character_rustic", false },
        { "character_modern", false },
        { "character_quick", false },
        { "character_elaborate", false },
        { "character_mealprep", false },
        { "gluten_free", false },
        { "lactose_free", false },
        { "low_fodmap", false },
        { "low_histamine", false },
        { "low_carb", false },
        { "high_protein", false },
        { "calorie_reduced", false },
        { "heart_healthy", false },
    };
}

Json default_athlete()
{
    return Json { { "level", "" }, { "notes", "" }, { "training_days", "" }, { "profession", "" },
        { "profession_activity", "" }, { "nutrition", default_nutrition() }, { "intervals", Json::object() } };
}

Json default_trainingsplan()
{
    const std::string now = ss(utc_now_iso());
    Json plan = Json::object();
    plan["uid"] = ss(new_plan_uid());
    plan["start_date"] = "";
    plan["end_date"] = "";
    plan["for"] = "";
    plan["info"] = "";
    plan["goal"] = "";
    plan["phase_colors"] = Json::object();
    plan["event_a"] = race_slot("A", 1);
    plan["event_b"] = race_slot("B", 2);
    plan["event_c"] = race_slot("C", 3);
    Json doc = Json::object();
    doc["schema_version"] = PLAN_SCHEMA_V1;
    doc["timezone"] = ss(local_timezone_name());
    doc["created_at"] = now;
    doc["updated_at"] = now;
    doc["plan"] = std::move(plan);
    doc["athlete"] = default_athlete();
    doc["phases"] = Json::array();
    return doc;
}

Json new_manifest(const QString& project_name, const Json& workdir, const QString& now_iso)
{
    Json manifest = Json::object();
    manifest["schema"] = BM_SCHEMA_V1;
    manifest["project_name"] = ss(project_name);
    manifest["created_utc"] = ss(now_iso);
    manifest["last_opened_utc"] = ss(now_iso);
    manifest["workdir"] = workdir;
    // The layout names are written out, so a later change of NUTRITION_PDF_DIRNAME affects new
    // manifests only; existing ones keep the names they carry.
    manifest["layout"]
        = Json { { "trainingsplan", TRAININGSPLAN_FILENAME }, { "nutrition_pdf_dir", NUTRITION_PDF_DIRNAME } };
    return manifest;
}

// The text is complete before the file is touched, so a value that cannot be serialised throws
// while the old file is still intact.
void save_json_atomic(const QString& path, const Json& value) { atomic_write_file(path, dump_pretty(value, true)); }

// ---- Operations ----------------------------------------------------------------------------------------

BrindlemarProject create_bm_project_v1(const QString& bm_path, const CreateProjectOptions& options)
{
    // Without a work folder the plan would land in whatever folder the process runs in.
    if (is_blank_text(options.workdir))
        throw ProjectError("Kein Arbeitsverzeichnis für das neue Projekt angegeben.");
    const QString bm_file = force_bm_suffix(resolve_user_path(bm_path));
    if (QFileInfo::exists(bm_file) && !options.overwrite_bm)
        throw IoError("BM file already exists: " + shown(bm_file), EEXIST);
    const QString workdir = resolve_user_path(options.workdir);
    QString name = py_strip(options.project_name);
    if (name.isEmpty())
        name = file_stem(bm_file);
    const Json manifest = new_manifest(name, encode_workdir(workdir, bm_file), utc_now_iso());
    save_json_atomic(bm_file, manifest);
    if (options.create_workdir)
        ensure_workdir_structure(build_paths(bm_file, manifest), options.create_missing_files);
    // Without create_workdir the work folder must already exist, and without create_missing_files
    // the plan must too, since opening adds a default plan only when the folder itself is missing.
    return open_bm_project(bm_file, { .create_workdir_if_missing = options.create_workdir });
}

BrindlemarProject open_bm_project(const QString& bm_path, const OpenProjectOptions& options)
{
    const QString bm_file = resolve_user_path(bm_path);
    const QFileInfo info(bm_file);
    if (info.isDir())
        throw ProjectError("Bitte eine .bm Datei auswählen, keinen Ordner.");
    if (!info.exists())
        throw IoError(shown(bm_file), ENOENT);
    if (!has_bm_suffix(bm_file))
        throw ProjectError("Ungültige Projektdatei (muss .bm sein): " + ss(info.fileName()));

    const QByteArray bytes = read_file_bytes(bm_file);
    Json manifest = parse_json(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!manifest.is_object())
        throw malformed(bm_file, "kein JSON-Objekt");
    if (const Json* schema = find_member(manifest, "schema");
        !(schema && schema->is_string() && *schema == BM_SCHEMA_V1))
        throw ProjectError("Unsupported bm schema: " + member_text(manifest, "schema"));

    const ProjectPaths paths = build_paths(bm_file, manifest);
    // A default plan is written only along with a missing folder. An existing folder without a
    // plan file goes on to the read below, so a misplaced plan is not silently replaced by an
    // empty one.
    if (!QFileInfo::exists(paths.workdir)) {
        if (!options.create_workdir_if_missing)
            throw ProjectError("Arbeitsverzeichnis existiert nicht: " + shown(paths.workdir)
                + "\nDu kannst es erzeugen lassen (create_workdir_if_missing=True).");
        ensure_workdir_structure(paths, true);
    }

    Json plan;
    // Each std::exception of this step becomes a ProjectError about the plan, while a manifest
    // that fails to parse lets its own exception through.
    try {
        const QByteArray plan_bytes = read_file_bytes(paths.trainingsplan_json);
        plan = parse_json(std::string_view(plan_bytes.constData(), size_t(plan_bytes.size())));
    } catch (const std::exception& e) {
        throw ProjectError(std::string("Kann trainingsplan.json nicht lesen: ") + e.what());
    }
    try {
        migrate_old_plan_keys(plan);
    } catch (...) {
    }
    // Valid JSON of another type, such as a list, becomes an empty plan in memory, because the
    // athlete access and the stamping work on an object. The file itself is not changed here.
    if (!plan.is_object())
        plan = Json::object();
    ensure_object(plan, "athlete");

    // Set after the checks above, so a refused project file keeps its old stamp.
    manifest["last_opened_utc"] = ss(utc_now_iso());
    if (options.save_manifest_on_open)
        save_json_atomic(paths.bm_file, manifest);
    return BrindlemarProject(std::move(manifest), paths, std::move(plan));
}

void save_bm_project(BrindlemarProject& project, const SaveProjectOptions& options)
{
    const std::string now = ss(utc_now_iso());
    // This refers to the project's own document, so the stamps and the changes made below stay in
    // memory after the save, also when a write throws.
    Json& plan = project.trainingsplan;
    if (plan.is_object()) {
        if (!project.athlete_is_plan_own()) {
            // Here athlete() returns the object held apart from the plan, so assigning into the
            // plan cannot disturb the source of the copy. Anything but an object is saved as {}.
            const Json& athlete = project.athlete();
            plan["athlete"] = athlete.is_object() ? athlete : Json::object();
        }
        // Collected apart from the plan because the same set may go to the live document too. For
        // a plan of PLAN_SCHEMA_V1 with created_at filled and timezone blank it holds updated_at
        // and timezone; for another schema just updated_utc.
        Json stamps = Json::object();
        const Json* schema = find_member(plan, "schema_version");
        if (schema && schema->is_string() && *schema == PLAN_SCHEMA_V1) {
            if (blank(find_member(plan, "created_at")))
                stamps["created_at"] = now;
            stamps["updated_at"] = now;
            if (blank(find_member(plan, "timezone")))
                stamps["timezone"] = ss(local_timezone_name());
        } else {
            stamps["updated_utc"] = now;
        }
        for (auto it = stamps.begin(); it != stamps.end(); ++it)
            plan[it.key()] = it.value();
        // Both steps run after the athlete copy, so an athlete set apart passes through them too,
        // as its copy within the plan. Each has its own try: a failure in one neither skips the
        // other nor stops the save.
        try {
            migrate_trainingsplan_sensitive_fields_to_app_config(plan);
        } catch (...) {
        }
        try {
            normalize_trainingsplan_athlete_minimal_fields(plan);
        } catch (...) {
        }
        // The live document is written again right after this save; it must carry the same stamps.
        ObservableJson& live = project_json();
        if (same_resolved_file(live.path(), project.paths.trainingsplan_json))
            for (auto it = stamps.begin(); it != stamps.end(); ++it)
                live.set(it.key(), it.value());
    }
    // A plan file the program could not use when it was bound is kept beside itself before it is replaced.
    back_up_plan_file_before_write(project.paths.trainingsplan_json);
    // The plan is written before the manifest; if this throws, the manifest file stays as it was.
    save_json_atomic(project.paths.trainingsplan_json, plan);
    if (options.save_manifest)
        save_json_atomic(project.paths.bm_file, project.manifest);
}

BrindlemarProject save_bm_project_as(
    const BrindlemarProject& project, const QString& new_bm_path, const SaveProjectAsOptions& options)
{
    const QString bm_file = force_bm_suffix(resolve_user_path(new_bm_path));
    // Tested ahead of the existence check, so overwrite_bm cannot get past it. It can match only
    // when the layout gives the plan a name ending in ".bm", as bm_file always ends that way.
    if (bm_file.compare(project.paths.trainingsplan_json, PATH_CASE) == 0)
        throw ProjectError("Die Projektdatei darf nicht der Trainingsplan selbst sein: " + shown(bm_file));
    if (QFileInfo::exists(bm_file) && !options.overwrite_bm)
        throw IoError("BM file already exists: " + shown(bm_file), EEXIST);
    Json manifest = project.manifest.is_object() ? project.manifest : Json::object();
    if (const Json* schema = find_member(manifest, "schema");
        !(schema && schema->is_string() && *schema == BM_SCHEMA_V1))
        manifest["schema"] = BM_SCHEMA_V1;
    // Encoded afresh because a relative path depends on the new file's folder. For the work folder
    // /p/run.work, a new /p/b.bm gets "run.work" as relative, while /q/b.bm gets the absolute
    // path.
    manifest["workdir"] = encode_workdir(project.paths.workdir, bm_file);
    save_json_atomic(bm_file, manifest);
    // The plan is read from disk, so changes held only in project.trainingsplan are missing from
    // the result; save first to carry them over. A work folder that has vanished is created again
    // with a default plan.
    return open_bm_project(bm_file, { .create_workdir_if_missing = true });
}

// ---- Times ---------------------------------------------------------------------------------------------

QString utc_now_iso()
{
    QDateTime now;
    {
        Seams& s = seams();
        std::lock_guard guard(s.lock);
        now = s.clock ? (*s.clock)() : QDateTime::currentDateTimeUtc();
    }
    // Converts whatever zone the clock delivers and drops fractions of a second: 09:00:00.900 at
    // UTC+1 is written as 08:00:00Z.
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString local_timezone_name()
{
    if (QString id = py_strip(QString::fromUtf8(QTimeZone::systemTimeZoneId())); !id.isEmpty())
        return id;
    if (QString now_name = py_strip(QDateTime::currentDateTime().timeZoneAbbreviation()); !now_name.isEmpty())
        return now_name;
    const QString standard
        = py_strip(QTimeZone::systemTimeZone().displayName(QTimeZone::StandardTime, QTimeZone::ShortName));
    if (!standard.isEmpty())
        return standard;
    return QStringLiteral("UTC");
}

// An optional holding an empty std::function counts as set, and calling it throws
// std::bad_function_call, so pass std::nullopt to reset. The same holds for the uid source.
void set_project_clock(std::optional<std::function<QDateTime()>> clock)
{
    Seams& s = seams();
    std::lock_guard guard(s.lock);
    s.clock = std::move(clock);
}

void set_project_uuid_source(std::optional<std::function<QString()>> source)
{
    Seams& s = seams();
    std::lock_guard guard(s.lock);
    s.uuid_source = std::move(source);
}

} // namespace bm
