// Project files: the `.bm` manifest that names a work folder, and the work folder with its plan file.
//
// A project on disk is a small JSON manifest ("brindlemar.bm.v1") plus its work folder, which holds
// trainingsplan.json, the history file, the nutrition PDFs and the coaching settings. Creating writes the
// manifest and a default plan; opening checks the file and reads both into a BrindlemarProject; saving
// stamps and writes the plan and, when asked, the manifest; saving under a new name writes only a new
// manifest naming the same work folder.
//
// Where files go is decided once, at open: ProjectPaths holds absolute, resolved paths and every later write
// uses them, never the manifest's text again. The manifest's layout entries must be plain names (no folder
// part, no ".."), so a project file cannot point the plan or PDF writes anywhere but into its work folder;
// the work folder itself may lie anywhere (absolute mode).
//
// Failures throw: ProjectError with the text shown to the user, IoError (json_io) for missing files, an
// existing file on create and every failed write or folder creation, JsonParseError for a manifest that is
// not valid JSON.
#pragma once

#include "core/base/json_text.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace bm {

inline constexpr const char* BM_SCHEMA_V1 = "brindlemar.bm.v1";
inline constexpr const char* PLAN_SCHEMA_V1 = "brindlemar.plan.v1";
inline constexpr const char* BM_SUFFIX = ".bm";
// The PDF folder named in new manifests, and the one a manifest without that entry resolves to.
inline constexpr const char* NUTRITION_PDF_DIRNAME = "Ernährungspläne PDFs";
inline constexpr const char* FALLBACK_NUTRITION_PDF_DIRNAME = "nutrition_pdfs";

// A project-file operation that failed; `what()` is the text shown to the user.
class ProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The absolute, resolved paths of a project.
struct ProjectPaths {
    QString bm_file;
    QString workdir;
    QString trainingsplan_json;
    QString nutrition_pdf_dir;

    bool operator==(const ProjectPaths&) const = default;
};

// The open project. `athlete()` is the plan's own `athlete` object until `set_athlete` gives the project one
// of its own (the main window hands it copies of the live document before a save); a save then puts a copy
// of that object into the plan.
class BrindlemarProject {
public:
    BrindlemarProject(Json manifest, ProjectPaths paths, Json trainingsplan);

    Json manifest;
    ProjectPaths paths;
    Json trainingsplan;

    Json& athlete();
    const Json& athlete() const;
    void set_athlete(Json athlete);
    // Whether `athlete()` is the plan's own object rather than one set apart from it.
    bool athlete_is_plan_own() const noexcept { return !m_athlete.has_value(); }

private:
    std::optional<Json> m_athlete;
};

struct CreateProjectOptions {
    QString workdir = {}; // required: the work folder (home expanded, made absolute against the current folder)
    QString project_name = {}; // trimmed; the file's stem when blank
    bool overwrite_bm = false;
    bool create_workdir = true;
    bool create_missing_files = true;
};

struct OpenProjectOptions {
    bool create_workdir_if_missing = false;
    bool save_manifest_on_open = false;
};

struct SaveProjectOptions {
    bool save_manifest = false;
};

struct SaveProjectAsOptions {
    bool overwrite_bm = false;
};

// Writes the manifest (the ".bm" suffix forced) and, as asked, the work folder with a default plan (an
// existing plan stays untouched, also when the project file is overwritten); returns the project opened
// from the new file. A blank `workdir`: ProjectError. An existing file without `overwrite_bm`: IoError
// "BM file already exists: {bm_file}".
BrindlemarProject create_bm_project_v1(const QString& bm_path, const CreateProjectOptions& options);

// Opens a project file. Checks in order: a folder, a missing file (IoError, text = the resolved path), a
// suffix other than ".bm", the manifest's JSON, its schema, its work folder (missing: ProjectError naming it,
// unless it is to be created with a default plan), the plan file. Old plan keys (plan_uid, ...) move to
// their current names. `last_opened_utc` is set in memory and written only with `save_manifest_on_open`.
BrindlemarProject open_bm_project(const QString& bm_path, const OpenProjectOptions& options = {});

// Stamps the plan (`updated_at`, and `created_at` and `timezone` when blank; `updated_utc` for plans of
// another schema), moves credentials out of it and cuts its athlete as the document store does, sets the
// same stamps on project_json() when that is bound to this plan file, and writes the plan file (kept beside
// itself first when the store could not use it; back_up_plan_file_before_write) and, with
// `save_manifest`, the manifest.
void save_bm_project(BrindlemarProject& project, const SaveProjectOptions& options = {});

// Writes a copy of the manifest under a new name (the ".bm" suffix forced) naming the project's work folder,
// relative to the new file's folder when it lies inside it, else absolute. The plan file and the old project
// file are not written; a new name that is the plan file itself is refused (ProjectError). Returns the project
// opened from the new file.
BrindlemarProject save_bm_project_as(
    const BrindlemarProject& project, const QString& new_bm_path, const SaveProjectAsOptions& options = {});

// ---- Paths ---------------------------------------------------------------------------------------------
// Paths given by the user or a manifest go through resolve_user_path (core/base/user_paths.h).

// Whether the file name's suffix is ".bm" in any letter case.
bool has_bm_suffix(const QString& path);
// The path with its last suffix replaced by ".bm" (added when there is none); a ".bm" suffix in any case
// stays. "Mara.thon" gives "Mara.bm"; a leading dot does not start a suffix.
QString force_bm_suffix(const QString& path);
// The file name without its last suffix.
QString file_stem(const QString& path);

// The work folder a manifest names: `workdir.mode` "absolute" takes `workdir.path` as it stands (home
// expanded); any other mode joins it to the project file's folder; a missing path is "<stem>.work".
QString workdir_from_manifest(const QString& bm_file, const Json& manifest);
// All paths of a project. Throws ProjectError for a malformed manifest, for layout entries that are no
// plain names and for a plan file that would be the project file itself.
ProjectPaths build_paths(const QString& bm_file, const Json& manifest);
// The manifest's `workdir` object: "relative" with the path from the project file's folder ("." for that
// folder itself) when the work folder lies inside it, else "absolute" with the resolved path.
Json encode_workdir(const QString& workdir, const QString& bm_file);

// Creates the work folder and the PDF folder; with `create_missing_files`, writes the default plan when the
// plan file does not exist. Throws IoError.
void ensure_workdir_structure(const ProjectPaths& paths, bool create_missing_files = true);

// ---- Documents -----------------------------------------------------------------------------------------

// The default plan of a new project (stamped now, a new plan uid, the local time zone).
Json default_trainingsplan();
// The default athlete and its nutrition preferences (29 keys).
Json default_athlete();
Json default_nutrition();
// A new manifest; `workdir` is the object of encode_workdir.
Json new_manifest(const QString& project_name, const Json& workdir, const QString& now_iso);

// Writes `value` as UTF-8 JSON, two-space indent, non-ASCII raw, one final newline, by atomic replace
// (parents created). Throws IoError.
void save_json_atomic(const QString& path, const Json& value);

// ---- Times ---------------------------------------------------------------------------------------------

// The current UTC time to the second, "2025-03-01T08:00:00Z".
QString utc_now_iso();
// The IANA name of the system's time zone; else the zone's name for now as the system gives it; else the
// standard-time name; else "UTC".
QString local_timezone_name();

// Test seams: the clock behind utc_now_iso and the source of new plan uids; std::nullopt restores the
// system's own.
void set_project_clock(std::optional<std::function<QDateTime()>> clock);
void set_project_uuid_source(std::optional<std::function<QString()>> source);

} // namespace bm
