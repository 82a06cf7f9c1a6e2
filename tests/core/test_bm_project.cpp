/*
 * Exercises the life of a .bm project on real files in temporary folders: create, open, save and
 * save as, together with the path rules and time stamps they rest on. A project is a manifest file
 * plus a plan file in a work folder; opening resolves the manifest into paths, and later saves
 * write to those paths. The clock, the uid source and the live plan document are state outside the
 * project object, so the fixture sets them before a test and resets them afterwards. Failures are
 * compared as text that includes the kind of exception, because callers see both.
 */
#include "core/plan/bm_project.h"
#include "tests/support/test_files.h"

#include "core/settings/app_config.h"
#include "core/plan/json_io.h"
#include "core/base/user_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace bm;

using bm::test::file_text;
using bm::test::put_file;

namespace {

// Stands in for a random uid, so that a newly created plan can be compared byte for byte with a
// stored file.
constexpr const char* PLAN_UID = "3f0c2a9e-5b1d-4c7e-9a2f-1d2e3f4a5b6c";

std::string golden(const char* name)
{
    return test::test_data(QStringLiteral("bm_project/") + QLatin1String(name)).toStdString();
}

// Puts a value known only at run time, such as the temporary folder, into an expected text. Only
// the first occurrence is replaced, and a text without the mark comes back unchanged.
std::string replaced(std::string text, std::string_view mark, const QString& value)
{
    const auto at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), ss(value));
    return text;
}

// The trailing Z in the text makes the result a UTC time, whatever zone the test runs in.
QDateTime utc(const char* iso) { return QDateTime::fromString(QLatin1String(iso), Qt::ISODate); }

// What an operation threw, as "<kind>: <text>", or "ok".
std::string failure_of(const std::function<void()>& run)
{
    // Handlers are tried in order, so the general std::exception one has to stay last; placed
    // earlier it would label the specific kinds as "other".
    try {
        run();
    } catch (const ProjectError& e) {
        return std::string("ProjectError: ") + e.what();
    } catch (const IoError& e) {
        return std::string("IoError: ") + e.what();
    } catch (const JsonParseError& e) {
        return std::string("JsonParseError: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    // A call that unexpectedly succeeds yields this word, which then differs from the expected
    // error text and fails the comparison.
    return "ok";
}

// Builds the smallest manifest with a supported schema and lays `members` over it. The merge works
// on the top level: a given "workdir" or "layout" is taken whole, and a given "schema" would
// replace the default.
Json manifest_with(const Json& members)
{
    Json manifest = { { "schema", BM_SCHEMA_V1 }, { "project_name", "Marathon" } };
    manifest.update(members);
    return manifest;
}

// A fixed clock, plan uid and time zone, an unbound plan document and a folder of its own for every test.
class BmProject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Expected paths are built from the resolved root because the project code reports
        // resolved paths; a temporary folder reached through a link would otherwise never compare
        // equal.
        m_root = resolve_user_path(m_dir.path());
        set_now("2025-03-01T08:00:00Z");
        set_project_uuid_source([] { return QString::fromLatin1(PLAN_UID); });
        // Two empty paths unbind the live plan document. It outlives a single test, so a binding
        // left over from elsewhere could be stamped by a save in this one.
        set_project_files({}, {});
    }
    // Undoes what SetUp replaced, so that tests outside this fixture do not run with the fixed
    // clock and uid or with a document bound to a deleted folder.
    void TearDown() override
    {
        set_project_clock(std::nullopt);
        set_project_uuid_source(std::nullopt);
        set_project_files({}, {});
    }

    void set_now(const char* iso)
    {
        const QDateTime now = utc(iso);
        // The time is captured by value, since the clock is called long after this method has
        // returned. Calling set_now again simply replaces the clock, which is how the tests let
        // time pass.
        set_project_clock([now] { return now; });
    }
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    // A project file with `manifest` and, when `plan` is given, a plan file in its work folder "Work".
    QString put_project(const QString& name, const Json& manifest, std::optional<std::string_view> plan = {})
    {
        const QString bm = path(name);
        put_file(bm, dump_pretty(manifest));
        // The work folder is made even without a plan, so that opening such a project fails on the
        // missing plan file and not on the missing folder.
        QDir().mkpath(path(QStringLiteral("Work")));
        if (plan)
            put_file(path(QStringLiteral("Work/trainingsplan.json")), *plan);
        return bm;
    }
    Json work_manifest() const
    {
        return manifest_with({ { "workdir", { { "mode", "relative" }, { "path", "Work" } } } });
    }

    // Creating or saving a plan fills in the local zone name, so the expected files need a fixed
    // zone.
    test::ScopedEnv m_env { { "TZ", "Europe/Berlin" } };
    QTemporaryDir m_dir;
    QString m_root;
};

} // namespace

// ---- Round trip ---------------------------------------------------------------------------------------

TEST_F(BmProject, CreateOpenSaveAndSaveAsWriteTheHandCheckedFiles)
{
    const QString bm = path(QStringLiteral("Plans/Marathon.bm"));
    const QString workdir = path(QStringLiteral("Plans/Marathon"));
    const QString plan = workdir + QStringLiteral("/trainingsplan.json");

    // The path is given without a suffix and the project must still end up as Marathon.bm. The
    // work folder beside it has the same name as the file without its suffix.
    const BrindlemarProject created
        = create_bm_project_v1(path(QStringLiteral("Plans/Marathon")), { .workdir = workdir });
    EXPECT_EQ(created.paths, (ProjectPaths { bm, workdir, plan, workdir + QStringLiteral("/Ernährungspläne PDFs") }));
    EXPECT_TRUE(QFileInfo(created.paths.nutrition_pdf_dir).isDir());
    // The files are compared as bytes, so key order, indentation and line ends count as well as
    // the values.
    EXPECT_EQ(file_text(bm), golden("created.bm"));
    EXPECT_EQ(file_text(plan), golden("default_trainingsplan.json"));
    // The plan in memory must equal the one just written; otherwise the first save after creating
    // would change the file without any edit.
    EXPECT_EQ(created.trainingsplan, parse_json(golden("default_trainingsplan.json")));
    EXPECT_EQ(created.athlete(), created.trainingsplan.at("athlete"));

    // A later open changes the manifest in memory only; the save writes it with that time.
    set_now("2025-03-02T09:30:00Z");
    BrindlemarProject project = open_bm_project(bm);
    // Still the text from creation: opening has set last_opened_utc in memory, but the file has
    // not been touched.
    EXPECT_EQ(file_text(bm), golden("created.bm"));
    EXPECT_EQ(project.manifest.at("last_opened_utc"), "2025-03-02T09:30:00Z");
    // The manifest is written here because save_manifest asks for it; the plan file is written by
    // the same call.
    save_bm_project(project, { .save_manifest = true });
    EXPECT_EQ(file_text(bm), golden("saved.bm"));
    EXPECT_EQ(file_text(plan), golden("saved_trainingsplan.json"));

    // Into a folder that does not hold the work folder: absolute, and only the new manifest is written.
    const BrindlemarProject copy = save_bm_project_as(project, path(QStringLiteral("Elsewhere/Copy.txt")));
    // The .txt ending is replaced, not extended, so the copy is Copy.bm.
    EXPECT_EQ(copy.paths.bm_file, path(QStringLiteral("Elsewhere/Copy.bm")));
    EXPECT_EQ(copy.paths.workdir, workdir);
    // The absolute work folder differs on each run, so the stored text carries a mark in its
    // place.
    EXPECT_EQ(file_text(copy.paths.bm_file), replaced(golden("saved_as.bm"), "@WORKDIR@", workdir));
    // Save as leaves the old project file and the shared plan as they were; from here on two
    // manifests point to one plan.
    EXPECT_EQ(file_text(bm), golden("saved.bm"));
    EXPECT_EQ(file_text(plan), golden("saved_trainingsplan.json"));
}

TEST_F(BmProject, OverwritingAProjectFileKeepsThePlanOfItsWorkFolderAndTrimsTheName)
{
    const QString bm = path(QStringLiteral("Plan.bm"));
    const QString workdir = path(QStringLiteral("Plan"));
    create_bm_project_v1(bm, { .workdir = workdir });
    const QString plan = workdir + QStringLiteral("/trainingsplan.json");
    // This short plan differs from what creating would write, so a plan replaced by the default
    // one would show up below.
    put_file(plan, R"({"schema_version":"brindlemar.plan.v1","phases":[{"id":"P1"}]})");

    set_now("2025-04-01T10:00:00Z");
    // overwrite_bm covers the project file alone. A plan already in the work folder is loaded and
    // kept, so recreating a manifest does not cost the user the training plan.
    const BrindlemarProject again = create_bm_project_v1(
        bm, { .workdir = workdir, .project_name = QStringLiteral("  Frühjahr 🚴 "), .overwrite_bm = true });
    EXPECT_EQ(file_text(plan), R"({"schema_version":"brindlemar.plan.v1","phases":[{"id":"P1"}]})");
    EXPECT_EQ(again.trainingsplan.at("phases"), parse_json(R"([{"id":"P1"}])"));
    const Json manifest = parse_json(file_text(bm));
    EXPECT_EQ(manifest.at("project_name"), "Frühjahr 🚴");
    // The new manifest starts afresh with the time of the second call and carries nothing over
    // from the one it replaces.
    EXPECT_EQ(manifest.at("created_utc"), "2025-04-01T10:00:00Z");
    EXPECT_EQ(manifest.at("workdir"), parse_json(R"({"mode":"relative","path":"Plan"})"));
}

TEST_F(BmProject, CreateAndSaveAsRefuseAnExistingFileUnlessAllowed)
{
    const QString bm = path(QStringLiteral("Taken.bm"));
    // The content is no valid manifest, so the refusal has to come from the file's existence,
    // before anything tries to read it.
    put_file(bm, "keep me");
    const std::string exists = "IoError: BM file already exists: " + ss(bm);

    // Taken.json is first turned into Taken.bm, so the check applies to the file that would really
    // be written and not to the name as typed.
    EXPECT_EQ(failure_of([&] { create_bm_project_v1(path(QStringLiteral("Taken.json")), { .workdir = path("W") }); }),
        exists);
    // failure_of keeps only the text, so the error number is read from the exception here.
    try {
        create_bm_project_v1(bm, { .workdir = path(QStringLiteral("W")) });
    } catch (const IoError& e) {
        EXPECT_EQ(e.error_number(), EEXIST);
    }
    BrindlemarProject project = create_bm_project_v1(path(QStringLiteral("Other")), { .workdir = path("W") });
    EXPECT_EQ(failure_of([&] { save_bm_project_as(project, path(QStringLiteral("Taken"))); }), exists);
    EXPECT_EQ(file_text(bm), "keep me");
    // The project file belongs at the chosen path and not in the work folder.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("W/Taken.bm"))));

    // With permission the same target is replaced. Its folder contains W, so the work folder is
    // stored as the relative "W".
    const BrindlemarProject over = save_bm_project_as(project, bm, { .overwrite_bm = true });
    EXPECT_EQ(over.paths.workdir, path(QStringLiteral("W")));
    EXPECT_EQ(parse_json(file_text(bm)).at("workdir"), parse_json(R"({"mode":"relative","path":"W"})"));
}

// ---- Paths --------------------------------------------------------------------------------------------

TEST(BmProjectPaths, ForcingTheSuffixReplacesOnlyTheLastOne)
{
    struct Row {
        const char* path;
        const char* forced;
        bool is_bm;
    };
    // An existing suffix counts in any case and keeps its spelling, so Plan.BM is not renamed to a
    // different file. Otherwise the part after the last dot is replaced, which turns
    // archive.tar.gz into archive.tar.bm and Plan.bm.txt into Plan.bm.bm.
    for (const Row& row : std::initializer_list<Row> {
             { "/p/Marathon", "/p/Marathon.bm", false },
             { "/p/Marathon.txt", "/p/Marathon.bm", false },
             { "/p/Mara.thon", "/p/Mara.bm", false },
             { "/p/archive.tar.gz", "/p/archive.tar.bm", false },
             { "/p/Plan.bm", "/p/Plan.bm", true },
             { "/p/Plan.BM", "/p/Plan.BM", true },
             { "/p/Plan.Bm", "/p/Plan.Bm", true },
             { "/p/.bm", "/p/.bm.bm", false }, // a leading dot starts no suffix
             { "/p.d/Plan", "/p.d/Plan.bm", false }, // a dot in a folder is no suffix
             { "/p/Plan.bm.txt", "/p/Plan.bm.bm", false },
         }) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(force_bm_suffix(QLatin1String(row.path)), QLatin1String(row.forced));
        EXPECT_EQ(has_bm_suffix(QLatin1String(row.path)), row.is_bm);
    }
    // The stem loses just the last suffix; the inner dot stays.
    EXPECT_EQ(file_stem(QStringLiteral("/p/Mara.thon.bm")), QStringLiteral("Mara.thon"));
}

TEST(BmProjectPaths, TheWorkFolderIsStoredRelativeOnlyInsideTheProjectFolder)
{
    QTemporaryDir dir;
    const QString root = resolve_user_path(dir.path());
    const QString bm = root + QStringLiteral("/Plans/Marathon.bm");
    struct Row {
        const char* name;
        QString workdir;
        Json expected;
    };
    // A relative path lets the project folder be moved as a whole, which works only while the work
    // folder lies inside it. Plans2 starts with the letters of Plans but is a different folder, so
    // comparing bare text prefixes would be wrong. The path is cleaned before it is compared:
    // x/../a/b/ is stored as a/b.
    for (const Row& row : std::initializer_list<Row> {
             { "the project file's own folder", root + "/Plans", { { "mode", "relative" }, { "path", "." } } },
             { "beside the file, named like it", root + "/Plans/Marathon",
                 { { "mode", "relative" }, { "path", "Marathon" } } },
             { "nested and uncleaned", root + "/Plans/x/../a/b/", { { "mode", "relative" }, { "path", "a/b" } } },
             { "a sibling whose name starts like the folder", root + "/Plans2/Marathon",
                 { { "mode", "absolute" }, { "path", ss(root + "/Plans2/Marathon") } } },
             { "the parent folder", root, { { "mode", "absolute" }, { "path", ss(root) } } },
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(encode_workdir(row.workdir, bm), row.expected);
    }
}

TEST(BmProjectPaths, ManifestPathsResolveWithTheirFallbacks)
{
    QTemporaryDir dir;
    const QString root = resolve_user_path(dir.path());
    const QString bm = root + QStringLiteral("/Plans/Marathon.bm");
    // The expected home folder is resolved as well, since it may itself be reached through a link.
    const QString home = resolve_user_path(QDir::homePath());
    struct Row {
        const char* name;
        Json members;
        QString workdir;
        const char* plan;
        const char* pdfs;
    };
    // A missing, null or empty work folder path falls back to "<stem>.work" beside the project
    // file. A relative path starts from the project file's folder, so ../Shared/Work leaves Plans
    // and ends in the root. The fallback PDF folder is nutrition_pdfs, unlike the name a newly
    // created project gets.
    for (const Row& row : std::initializer_list<Row> {
             { "no workdir at all", Json::object(), root + "/Plans/Marathon.work", "trainingsplan.json",
                 "nutrition_pdfs" },
             { "null sections", { { "workdir", nullptr }, { "layout", nullptr } }, root + "/Plans/Marathon.work",
                 "trainingsplan.json", "nutrition_pdfs" },
             { "empty path", { { "workdir", { { "mode", "relative" }, { "path", "" } } } },
                 root + "/Plans/Marathon.work", "trainingsplan.json", "nutrition_pdfs" },
             { "no mode is relative", { { "workdir", { { "path", "../Shared/Work" } } } }, root + "/Shared/Work",
                 "trainingsplan.json", "nutrition_pdfs" },
             { "mode in any case", { { "workdir", { { "mode", "ABSOLUTE" }, { "path", ss(root + "/Far") } } } },
                 root + "/Far", "trainingsplan.json", "nutrition_pdfs" },
             { "absolute expands the home folder", { { "workdir", { { "mode", "absolute" }, { "path", "~/Train" } } } },
                 home + "/Train", "trainingsplan.json", "nutrition_pdfs" },
             { "layout names", { { "layout", { { "trainingsplan", "plan.json" }, { "nutrition_pdf_dir", "PDFs" } } } },
                 root + "/Plans/Marathon.work", "plan.json", "PDFs" },
         }) {
        SCOPED_TRACE(row.name);
        // Nothing but the root exists on disk here, so the paths have to be worked out without the
        // files or folders being there.
        const ProjectPaths paths = build_paths(bm, manifest_with(row.members));
        EXPECT_EQ(paths.bm_file, bm);
        EXPECT_EQ(paths.workdir, row.workdir);
        EXPECT_EQ(paths.trainingsplan_json, row.workdir + QLatin1Char('/') + QString::fromUtf8(row.plan));
        EXPECT_EQ(paths.nutrition_pdf_dir, row.workdir + QLatin1Char('/') + QString::fromUtf8(row.pdfs));
    }
}

TEST(BmProjectPaths, LayoutEntriesArePlainNamesOnly)
{
    const QString bm = QStringLiteral("/p/Marathon.bm");
    // One message is compared in full, to pin down that it names the key, the refused value and
    // the file without its folder.
    EXPECT_EQ(failure_of([&] {
        build_paths(bm, manifest_with({ { "layout", { { "trainingsplan", "../evil.json" } } } }));
    }),
        "ProjectError: Ungültige Projektdatei (layout.trainingsplan muss ein einfacher Name ohne Ordner sein, nicht "
        "\"../evil.json\"): Marathon.bm");
    // Besides folders and dot names, the list holds a backslash, which is an ordinary character in
    // file names on some platforms but is refused everywhere, and values that are not text at all.
    for (const Json& bad : { Json("sub/plan.json"), Json("/etc/plan.json"), Json(".."), Json("."),
             Json("sub\\plan.json"), Json(7), Json::object() }) {
        SCOPED_TRACE(dump_compact(bad));
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The rest of the message varies with the bad value and is left open.
        for (const char* key : { "trainingsplan", "nutrition_pdf_dir" })
            EXPECT_EQ(failure_of([&] {
                build_paths(bm, manifest_with({ { "layout", { { key, bad } } } }));
            }).rfind("ProjectError: Ungültige Projektdatei (layout." + std::string(key), 0),
                0u);
    }
    // Two leading dots alone are harmless: the rule is about whole names and separators, so
    // ..plan.json stays allowed.
    EXPECT_EQ(
        build_paths(bm, manifest_with({ { "layout", { { "trainingsplan", "..plan.json" } } } })).trainingsplan_json,
        QStringLiteral("/p/Marathon.work/..plan.json"));
}

TEST_F(BmProject, AManifestPointingOutsideItsWorkFolderCreatesNothing)
{
    const QString bm = path(QStringLiteral("Evil.bm"));
    // From New, the plan name climbs two levels, to the parent of the test's root, which is where
    // the last check looks.
    put_file(bm,
        dump_pretty(manifest_with(
            { { "workdir", { { "path", "New" } } }, { "layout", { { "trainingsplan", "../../escaped.json" } } } })));
    // Creating is allowed here, so the layout has to be checked before the first folder is made;
    // otherwise New would be left behind after the error.
    EXPECT_EQ(
        failure_of([&] { open_bm_project(bm, { .create_workdir_if_missing = true }); }).rfind("ProjectError: ", 0), 0u);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("New"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("../escaped.json"))));
}

// ---- Open ---------------------------------------------------------------------------------------------

TEST_F(BmProject, OpenReportsEachFailureWithItsText)
{
    const std::string valid = dump_pretty(work_manifest());
    // The content is a valid manifest, so the file name is the one thing that can be refused.
    put_file(path(QStringLiteral("plan.json")), valid);
    put_file(path(QStringLiteral("broken.bm")), "{\"schema\": ");
    // A valid manifest follows the byte order mark, so the error must come from the mark itself.
    put_file(path(QStringLiteral("bom.bm")), "\xEF\xBB\xBF" + valid);
    put_file(path(QStringLiteral("list.bm")), "[]");
    put_file(path(QStringLiteral("old.bm")), R"({"schema":"brindlemar.bm.v0"})");
    put_file(path(QStringLiteral("none.bm")), R"({"project_name":"x"})");
    put_file(path(QStringLiteral("text_workdir.bm")), R"({"schema":"brindlemar.bm.v1","workdir":"Work"})");
    put_file(path(QStringLiteral("list_layout.bm")), R"({"schema":"brindlemar.bm.v1","layout":[]})");
    put_file(path(QStringLiteral("number_path.bm")), R"({"schema":"brindlemar.bm.v1","workdir":{"path":5}})");
    put_file(path(QStringLiteral("missing_workdir.bm")),
        dump_pretty(manifest_with({ { "workdir", { { "path", "Gone" } } } })));
    const QString no_plan = put_project(QStringLiteral("no_plan.bm"), work_manifest());
    const std::string open_failed = "ProjectError: Kann trainingsplan.json nicht lesen: ";

    // Opens a file of the test folder by name with default options, so no folder is created on the
    // way.
    auto open = [&](const char* name) { return failure_of([&] { open_bm_project(path(QLatin1String(name))); }); };
    EXPECT_EQ(
        failure_of([&] { open_bm_project(m_root); }), "ProjectError: Bitte eine .bm Datei auswählen, keinen Ordner.");
    EXPECT_EQ(open("absent.bm"), "IoError: " + ss(path(QStringLiteral("absent.bm"))));
    EXPECT_EQ(open("plan.json"), "ProjectError: Ungültige Projektdatei (muss .bm sein): plan.json");
    // Only the start is compared, because the rest of the text is worded by the JSON library.
    EXPECT_EQ(open("broken.bm").rfind("JsonParseError: [json.exception.parse_error", 0), 0u);
    EXPECT_EQ(
        open("bom.bm"), "JsonParseError: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    EXPECT_EQ(open("list.bm"), "ProjectError: Ungültige Projektdatei (kein JSON-Objekt): list.bm");
    EXPECT_EQ(open("old.bm"), "ProjectError: Unsupported bm schema: brindlemar.bm.v0");
    // A missing schema is treated like an unknown one and shows as empty text after the colon.
    EXPECT_EQ(open("none.bm"), "ProjectError: Unsupported bm schema: ");
    EXPECT_EQ(open("text_workdir.bm"),
        "ProjectError: Ungültige Projektdatei (workdir muss ein Objekt sein): text_workdir.bm");
    EXPECT_EQ(
        open("list_layout.bm"), "ProjectError: Ungültige Projektdatei (layout muss ein Objekt sein): list_layout.bm");
    EXPECT_EQ(open("number_path.bm"),
        "ProjectError: Ungültige Projektdatei (workdir.path muss ein Text sein): number_path.bm");
    // The message carries the resolved folder and names the option that would create it.
    EXPECT_EQ(open("missing_workdir.bm"),
        "ProjectError: Arbeitsverzeichnis existiert nicht: " + ss(path(QStringLiteral("Gone")))
            + "\nDu kannst es erzeugen lassen (create_workdir_if_missing=True).");
    // A manifest that cannot be found is an IoError, but a plan that cannot be found becomes a
    // ProjectError with the system's text inside, so the user learns which of the two files is at
    // fault.
    EXPECT_EQ(failure_of([&] { open_bm_project(no_plan); }),
        open_failed + "[Errno 2] No such file or directory: '" + ss(path(QStringLiteral("Work/trainingsplan.json")))
            + "'");
    // The same project now has a plan that is there but cannot be parsed; the parse error is
    // wrapped in the same way.
    put_file(path(QStringLiteral("Work/trainingsplan.json")), "{nope");
    EXPECT_EQ(failure_of([&] { open_bm_project(no_plan); }).rfind(open_failed + "[json.exception.parse_error", 0), 0u);
}

TEST_F(BmProject, OpenRefusesOutsideFilesThatCannotBeDocuments)
{
    const std::string open_failed = "ProjectError: Kann trainingsplan.json nicht lesen: ";
    // A plan "file" that never ends: refused without reading from it.
    const QString device = put_project(QStringLiteral("device.bm"),
        manifest_with({ { "workdir", { { "mode", "absolute" }, { "path", "/dev" } } },
            { "layout", { { "trainingsplan", "zero" } } } }));
    // The check has to look at the kind of file first: /dev/zero delivers bytes without end, so
    // reading it to the end would never return.
    EXPECT_EQ(failure_of([&] { open_bm_project(device); }), open_failed + "Not a regular file: '/dev/zero'");

    // Plan and manifest nested far deeper than any document: the reader's usual error, no crash.
    const std::string deep = std::string(100000, '{') + std::string(100000, '}');
    const QString deep_plan = put_project(QStringLiteral("deep_plan.bm"), work_manifest(), deep);
    // The 513th opening brace is the first beyond the limit of 512. A second brace is already no
    // valid JSON at column 2, so the expected column shows that the depth is checked before the
    // grammar.
    EXPECT_EQ(failure_of([&] { open_bm_project(deep_plan); }),
        open_failed
            + "[json.exception.parse_error.101] parse error at line 1, column 513: nesting deeper than 512 levels");
    put_file(path(QStringLiteral("deep.bm")), deep);
    // The manifest has the same limit, but its parse error reaches the caller unwrapped, unlike
    // that of the plan.
    EXPECT_EQ(failure_of([&] { open_bm_project(path(QStringLiteral("deep.bm"))); }).rfind("JsonParseError: ", 0), 0u);
}

TEST_F(BmProject, APlanFileThatIsTheProjectFileItselfIsRefused)
{
    // Work folder "." and a plan file named like the project file: a save would write one over the other.
    const QString bm = path(QStringLiteral("Self.bm"));
    const Json manifest = manifest_with({ { "workdir", { { "mode", "relative" }, { "path", "." } } },
        { "layout", { { "trainingsplan", "Self.bm" } } } });
    put_file(bm, dump_pretty(manifest));
    // Kept for the comparison after both attempts, since a refused open must leave the only file
    // as it was.
    const std::string before = file_text(bm);
    EXPECT_EQ(failure_of([&] { open_bm_project(bm); }),
        "ProjectError: Ungültige Projektdatei (der Trainingsplan wäre die Projektdatei selbst): Self.bm");
    // Permission to create missing things must not turn the refusal into a newly written plan.
    EXPECT_EQ(
        failure_of([&] { open_bm_project(bm, { .create_workdir_if_missing = true }); }).rfind("ProjectError", 0), 0u);
    EXPECT_EQ(file_text(bm), before);

    // Save As onto the plan file of an open project.
    const QString other = put_project(QStringLiteral("Other.bm"),
        manifest_with({ { "workdir", { { "path", "Work" } } }, { "layout", { { "trainingsplan", "plan.bm" } } } }));
    // The layout of this project names its plan plan.bm, so the suffix check alone cannot tell the
    // plan from a project file.
    put_file(path(QStringLiteral("Work/plan.bm")), R"({"plan": {"uid": "keep"}})");
    const BrindlemarProject project = open_bm_project(other);
    // overwrite_bm permits replacing an existing project file, yet the plan of the open project
    // stays protected from being overwritten by the manifest.
    EXPECT_EQ(failure_of(
                  [&] { save_bm_project_as(project, path(QStringLiteral("Work/plan.bm")), { .overwrite_bm = true }); }),
        "ProjectError: Die Projektdatei darf nicht der Trainingsplan selbst sein: "
            + ss(path(QStringLiteral("Work/plan.bm"))));
    EXPECT_EQ(file_text(path(QStringLiteral("Work/plan.bm"))), R"({"plan": {"uid": "keep"}})");
}

TEST_F(BmProject, CreatingWithoutAWorkFolderWritesNothing)
{
    const QString cwd = QDir::currentPath();
    // An empty folder name could resolve to the current folder. Moving there makes a plan written
    // by mistake land in the test folder, where the last check finds it.
    ASSERT_TRUE(QDir::setCurrent(m_root));
    // Text made of blanks counts as no folder, just like an empty string.
    for (const QString& workdir : { QString(), QStringLiteral("  ") }) {
        EXPECT_EQ(failure_of([&] { create_bm_project_v1(path(QStringLiteral("New.bm")), { .workdir = workdir }); }),
            "ProjectError: Kein Arbeitsverzeichnis für das neue Projekt angegeben.");
    }
    // The current folder belongs to the whole process, so it is put back before other tests run
    // and before the temporary folder is removed.
    QDir::setCurrent(cwd);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("New.bm"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("trainingsplan.json"))));
}

TEST_F(BmProject, OpeningCreatesAMissingWorkFolderOnlyWhenAskedAndWritesTheManifestOnlyWhenAsked)
{
    // No workdir path: "<stem>.work" beside the project file; an upper-case suffix counts.
    const QString bm = path(QStringLiteral("Winter.BM"));
    const std::string stored = dump_pretty(manifest_with({ { "last_opened_utc", "2024-01-01T00:00:00Z" } }));
    put_file(bm, stored);

    set_now("2025-03-02T09:30:00Z");
    // This one call makes the work folder, the PDF folder and a default plan, but leaves the
    // manifest file alone because it was not asked to write it.
    const BrindlemarProject project = open_bm_project(bm, { .create_workdir_if_missing = true });
    const QString workdir = path(QStringLiteral("Winter.work"));
    EXPECT_EQ(project.paths.workdir, workdir);
    EXPECT_TRUE(QFileInfo(workdir + QStringLiteral("/nutrition_pdfs")).isDir());
    // The uid from the fixed source shows that the plan was created by this open.
    EXPECT_EQ(parse_json(file_text(workdir + QStringLiteral("/trainingsplan.json"))).at("plan").at("uid"), PLAN_UID);
    EXPECT_EQ(project.manifest.at("last_opened_utc"), "2025-03-02T09:30:00Z");
    EXPECT_EQ(file_text(bm), stored);

    // The folder exists by now, so this open needs no permission to create; it writes the
    // manifest, and with it the time of opening.
    open_bm_project(bm, { .save_manifest_on_open = true });
    EXPECT_EQ(parse_json(file_text(bm)).at("last_opened_utc"), "2025-03-02T09:30:00Z");
}

TEST_F(BmProject, OpeningMovesOldPlanKeysToTheirCurrentNames)
{
    struct Row {
        const char* name;
        const char* plan;
        const char* expected;
    };
    // An old key fills its new one if that is missing, null or empty, and is removed in either
    // case. Old values that are null or empty are normally not carried over, but an empty
    // plan_notes still yields notes. False counts as a real value, so the test for emptiness must
    // not be one for truth.
    for (const Row& row : std::initializer_list<Row> {
             { "an empty new key takes the old value", R"({"uid":"","plan_uid":"x"})", R"({"uid":"x"})" },
             { "a set new key wins", R"({"uid":"y","plan_uid":"x"})", R"({"uid":"y"})" },
             { "null or empty old values are dropped", R"({"plan_start_date":null,"plan_end_date":"","end_date":null})",
                 R"({"end_date":null})" },
             { "a false old value is a value", R"({"plan_goal":false})", R"({"goal":false})" },
             { "all seven move",
                 R"({"plan_uid":"u","plan_start_date":"2025-01-06","plan_end_date":"2025-06-29",)"
                 R"("plan_notes":"Basis","plan_for":"Anna","plan_info":"i","plan_goal":"sub 3"})",
                 R"({"uid":"u","start_date":"2025-01-06","end_date":"2025-06-29","notes":"Basis","for":"Anna",)"
                 R"("info":"i","goal":"sub 3"})" },
             { "empty old notes still fill missing notes", R"({"plan_notes":""})", R"({"notes":""})" },
             { "null notes are filled in place", R"({"notes":null,"start_date":"s","plan_notes":"B"})",
                 R"({"notes":"B","start_date":"s"})" },
         }) {
        SCOPED_TRACE(row.name);
        const QString bm = put_project(QStringLiteral("Old.bm"), work_manifest(),
            R"({"schema_version":"brindlemar.plan.v1","plan":)" + std::string(row.plan) + "}");
        const BrindlemarProject project = open_bm_project(bm);
        // Comparing the compact text checks the key order too: a key filled in place keeps its
        // position, as notes does before start_date.
        EXPECT_EQ(dump_compact(project.trainingsplan.at("plan")), row.expected);
    }
}

TEST_F(BmProject, OpeningGivesEveryPlanAnAthleteObjectThatIsThePlansOwn)
{
    // A plan that is no object, like [1,2], is replaced by an object, and an athlete that is no
    // object by an empty one. Other members keep their content, even a "plan" that is only text.
    for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, const char*>> {
             { "[1,2]", R"({"athlete":{}})" },
             { R"({"athlete":"Anna","phases":[]})", R"({"athlete":{},"phases":[]})" },
             { R"({"plan":"text"})", R"({"plan":"text","athlete":{}})" },
         }) {
        SCOPED_TRACE(text);
        BrindlemarProject project = open_bm_project(put_project(QStringLiteral("A.bm"), work_manifest(), text));
        EXPECT_EQ(dump_compact(project.trainingsplan), expected);
        EXPECT_TRUE(project.athlete_is_plan_own());
        // The write goes through athlete() and is then read from the plan. A detached copy would
        // accept the change too, but saving the plan would lose it.
        project.athlete()["level"] = "Experte";
        EXPECT_EQ(project.trainingsplan.at("athlete").at("level"), "Experte");
    }
}

// ---- Save ---------------------------------------------------------------------------------------------

TEST_F(BmProject, SaveStampsTheLiveDocumentBoundToTheSamePlanFileSoItsRewriteKeepsTheStamps)
{
    BrindlemarProject project = create_bm_project_v1(path(QStringLiteral("Live")), { .workdir = path("Live") });
    // Bound through a differently spelled path to the same file.
    set_project_files(project.paths.workdir, path(QStringLiteral("Live/./trainingsplan.json")));
    // This edit exists only in the live document; it reaches the file through the copy made below
    // and the store's own write.
    project_json().set("phases", parse_json(R"([{"id":"P1","name":"Basis"}])"));

    // What the main window's save does: copies of the live document, save, then the store's write.
    project.trainingsplan = *project_json().as_dict();
    project.set_athlete(athlete_json().as_dict());
    set_now("2025-03-02T09:30:00Z");
    // Writes the project's copy to disk and also puts the new time into the live document, since
    // both stand for the same file. The binding was spelled with "/./", so the two paths must be
    // compared as files and not as text.
    save_bm_project(project, { .save_manifest = true });
    EXPECT_EQ(project_json().get("updated_at"), "2025-03-02T09:30:00Z");
    // The creation time still comes from the fixture's first clock setting; a save moves only the
    // update time.
    EXPECT_EQ(project_json().get("created_at"), "2025-03-01T08:00:00Z");
    // The save does not clear the unsaved mark, so the store still writes its document afterwards.
    EXPECT_TRUE(project_json().is_dirty());
    // This write replaces the file the save has just produced. Without the stamps in the live
    // document it would put the old update time back.
    save_all_json_models();
    const Json on_disk = parse_json(file_text(project.paths.trainingsplan_json));
    EXPECT_EQ(on_disk.at("updated_at"), "2025-03-02T09:30:00Z");
    EXPECT_EQ(on_disk.at("phases").at(0).at("name"), "Basis");
}

TEST_F(BmProject, SaveLeavesALiveDocumentOfAnotherPlanFileAlone)
{
    BrindlemarProject project = create_bm_project_v1(path(QStringLiteral("Mine")), { .workdir = path("Mine") });
    put_file(path(QStringLiteral("Other/trainingsplan.json")), R"({"updated_at":"old"})");
    // The live document now belongs to another plan, while the project still saves to its own.
    set_project_files(path(QStringLiteral("Other")), path(QStringLiteral("Other/trainingsplan.json")));
    set_now("2025-03-02T09:30:00Z");
    save_bm_project(project);
    // Neither the time nor the unsaved mark of the other document may change; a stamp here would
    // alter a plan the user did not save.
    EXPECT_EQ(project_json().get("updated_at"), "old");
    EXPECT_FALSE(project_json().is_dirty());
    EXPECT_EQ(parse_json(file_text(project.paths.trainingsplan_json)).at("updated_at"), "2025-03-02T09:30:00Z");
}

TEST_F(BmProject, SaveStampsByTheSchemaOfThePlan)
{
    struct Row {
        const char* name;
        const char* plan;
        const char* expected_stamps; // the plan's top level without `athlete`
    };
    // The first plan has no schema version, so its own created_at and updated_at are left alone
    // and updated_utc is added. With the known schema, updated_at is always renewed, while
    // created_at and timezone are filled only when null or blank, so a plan made in Asia/Tokyo
    // keeps its zone.
    for (const Row& row : std::initializer_list<Row> {
             { "another schema gets only updated_utc", R"({"created_at":"c","updated_at":"u","plan":{}})",
                 R"({"created_at":"c","updated_at":"u","plan":{},"updated_utc":"2025-03-02T09:30:00Z"})" },
             { "blank creation time and zone are filled",
                 R"({"schema_version":"brindlemar.plan.v1","timezone":" ","created_at":null})",
                 R"({"schema_version":"brindlemar.plan.v1","timezone":"Europe/Berlin",)"
                 R"("created_at":"2025-03-02T09:30:00Z","updated_at":"2025-03-02T09:30:00Z"})" },
             { "stored creation time and zone stay",
                 R"({"schema_version":"brindlemar.plan.v1","timezone":"Asia/Tokyo","created_at":"c","updated_at":"u"})",
                 R"({"schema_version":"brindlemar.plan.v1","timezone":"Asia/Tokyo","created_at":"c",)"
                 R"("updated_at":"2025-03-02T09:30:00Z"})" },
         }) {
        SCOPED_TRACE(row.name);
        BrindlemarProject project = open_bm_project(put_project(QStringLiteral("S.bm"), work_manifest(), row.plan));
        set_now("2025-03-02T09:30:00Z");
        save_bm_project(project);
        Json on_disk = parse_json(file_text(project.paths.trainingsplan_json));
        // Opening adds an athlete object to the plan, and it would only clutter the expected
        // texts.
        on_disk.erase("athlete");
        EXPECT_EQ(dump_compact(on_disk), row.expected_stamps);
        // Puts the clock back for the next row, so that its open and its save again happen at
        // different times and a stamp taken too early would show.
        set_now("2025-03-01T08:00:00Z");
    }
}

TEST_F(BmProject, SaveWritesTheProjectsOwnAthleteCutAndWithoutCredentials)
{
    BrindlemarProject project = create_bm_project_v1(path(QStringLiteral("Cut")), { .workdir = path("Cut") });
    // Holds fields the plan keeps, fields it drops, such as name and ftp_w, and a credential
    // inside "intervals".
    project.set_athlete(parse_json(R"({"name":"Anna","level":"Experte","ftp_w":250,)"
                                   R"("intervals":{"athlete_id":"i42","api_key":"secret-key"}})"));
    save_bm_project(project);
    const std::string text = file_text(project.paths.trainingsplan_json);
    // Searches the raw text and not one key, so the credential is found wherever in the plan it
    // might have ended up.
    EXPECT_EQ(text.find("secret-key"), std::string::npos);
    // The kept fields are joined by empty defaults for the missing ones, and athlete_id moves from
    // "intervals" to the top level of the athlete.
    EXPECT_EQ(dump_compact(parse_json(text).at("athlete")),
        R"({"level":"Experte","athlete_id":"i42","notes":"","training_days":"","profession":"",)"
        R"("profession_activity":"","nutrition":{},"ai_comments":""})");
    // The credential is moved rather than lost: saving the project stores it in the application's
    // settings.
    EXPECT_EQ(load_app_config().at("intervals").at("api_key"), "secret-key");
}

TEST_F(BmProject, TheResolvedWorkFolderIsWhatLaterWritesUse)
{
    // An absolute work folder outside the project folder, reached through a link that is repointed after
    // the open: the save still goes where the open resolved it.
    put_file(path(QStringLiteral("Real/trainingsplan.json")), R"({"schema_version":"brindlemar.plan.v1"})");
    QDir().mkpath(path(QStringLiteral("Decoy")));
    // The manifest names the link, not the folder behind it, so opening has to follow it once to
    // find the plan.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Real")), path(QStringLiteral("Link"))));
    const QString bm = path(QStringLiteral("Projects/Far.bm"));
    put_file(
        bm, dump_pretty(manifest_with({ { "workdir", { { "mode", "absolute" }, { "path", ss(path("Link")) } } } })));

    BrindlemarProject project = open_bm_project(bm);
    // The link has been replaced by its target, so the paths held by the project no longer depend
    // on it.
    EXPECT_EQ(project.paths.workdir, path(QStringLiteral("Real")));
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Link"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Decoy")), path(QStringLiteral("Link"))));
    // The manifest in memory is pointed to the decoy as well. A save that worked out its paths
    // again, from either the link or the manifest, would write to the wrong folder.
    project.manifest["workdir"]["path"] = ss(path(QStringLiteral("Decoy")));
    save_bm_project(project);
    // The plan was put down without updated_at, so its presence proves that the save wrote to this
    // file.
    EXPECT_TRUE(parse_json(file_text(path(QStringLiteral("Real/trainingsplan.json")))).contains("updated_at"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Decoy/trainingsplan.json"))));
}

TEST_F(BmProject, AWorkFolderThatCannotBeMadeReportsThePlatformsError)
{
    put_file(path(QStringLiteral("blocker")), "a file");
    // A parent of the wanted folder is a plain file, which the system reports as error 20, and the
    // message names the whole requested path.
    EXPECT_EQ(failure_of([&] { create_bm_project_v1(path(QStringLiteral("P")), { .workdir = path("blocker/work") }); }),
        "IoError: [Errno 20] Not a directory: '" + ss(path(QStringLiteral("blocker/work"))) + "'");
    put_file(path(QStringLiteral("blocker2")), "a file");
    // Here the wanted folder is itself a plain file, so the error is 17; an existing path is
    // accepted only when it is a folder.
    EXPECT_EQ(failure_of([&] { create_bm_project_v1(path(QStringLiteral("Q")), { .workdir = path("blocker2") }); }),
        "IoError: [Errno 17] File exists: '" + ss(path(QStringLiteral("blocker2"))) + "'");
}

// ---- Times --------------------------------------------------------------------------------------------

TEST(BmProjectTimes, UtcNowIsWholeSecondsWithZ)
{
    // 09:00:00.750 at one hour east of UTC has to become 08:00:00Z. The fraction is cut off, since
    // rounding would give 08:00:01.
    const QDateTime offset(QDate(2025, 3, 1), QTime(9, 0, 0, 750), QTimeZone(3600));
    set_project_clock([offset] { return offset; });
    EXPECT_EQ(utc_now_iso(), QStringLiteral("2025-03-01T08:00:00Z"));
    // Without a fixed clock the value cannot be predicted, so only its form is checked. The reset
    // also keeps the fixed time out of later tests.
    set_project_clock(std::nullopt);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(utc_now_iso())
                    .hasMatch());
}

TEST(BmProjectTimes, LocalTimeZoneIsTheSystemsIanaName)
{
    for (const char* zone : { "Europe/Berlin", "America/New_York" }) {
        // The setting is made anew in each pass, so the second zone is seen only if the name is
        // looked up on every call and not remembered from the first.
        test::ScopedEnv env { { "TZ", zone } };
        EXPECT_EQ(local_timezone_name(), QLatin1String(zone));
    }
}
