/*
 * Tests the plan document on its way from file to memory and back: JSON reading and writing, the
 * observable document with its dirty flag and athlete view, the normalisers that bring older plans
 * into the current shape, and the move of credentials into the settings. The usual path is to put
 * a file into a temporary folder, bind it, change the document, save, and compare the file. The
 * bound document and the settings are shared by the whole process, so the PlanStore fixture resets
 * them before each of its tests. Many checks compare exact text, which makes key order part of the
 * expectation.
 */
#include "core/assistant/ai_utils.h"
#include "core/settings/app_config.h"
#include "core/plan/json_io.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"
#include "tests/support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>

using namespace bm;

using bm::test::file_text;
using bm::test::put_file;

namespace {

// Lets writes of regular files fail past `bytes` while it lives: a write failure that root sees too.
class FileSizeLimit {
public:
    // The limit holds for the whole process, not just for the code under test, so the object
    // belongs in a small scope around the one write that has to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default this signal ends the process when a write passes the limit. With the signal
        // ignored, the write call returns an error that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        rlimit small = m_old;
        small.rlim_cur = bytes;
        // Tests assert active() first, since without the limit the write would succeed and the
        // test would fail for a misleading reason.
        m_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }
    bool active() const { return m_active; }

private:
    rlimit m_old {};
    bool m_active = false;
};

// Keeps the key order of the bound document, so a comparison with SKELETON checks the order as
// well as the values.
std::string compact_content() { return dump_compact(*project_json().as_dict()); }

// What an empty or unreadable plan binds as.
constexpr const char* SKELETON = R"({"plan":{"ai_comment":"","event_a":{"ai_comment":""},"event_b":{"ai_comment":""},)"
                                 R"("event_c":{"ai_comment":""}},"athlete":{"ai_comments":"","level":"","notes":"",)"
                                 R"("training_days":"","profession":"","profession_activity":"","nutrition":{},)"
                                 R"("athlete_id":""}})";

// Loads the settings anew on each call, so a test sees what the last bind or save left there. The
// result is a copy because the loaded object ends with this function; without an "intervals"
// object it is empty, and at() on it then throws.
Json settings_intervals()
{
    const Json cfg = load_app_config();
    const Json* intervals = find_object(cfg, "intervals");
    return intervals ? *intervals : Json::object();
}

// Merges into the stored object: keys that are not named keep their values, and a null is stored
// as null rather than removing the key.
void set_settings_intervals(const Json& members)
{
    mutate_app_config([&](Json& cfg) { ensure_object(cfg, "intervals").update(members); });
}

// Fresh settings and an unbound document for every test, so that tests do not depend on their order.
class PlanStore : public ::testing::Test {
protected:
    // Order matters here: the counter is connected last, so the save of the default settings is
    // not counted and each test starts from zero.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        save_app_config(default_app_config());
        set_project_files({}, {});
        // m_context is the receiver, so the connection ends with the fixture. Without it the bus,
        // which outlives the test, would call a lambda that holds a dangling pointer to the
        // fixture.
        QObject::connect(get_app_config_bus(), &AppConfigBus::changed, &m_context, [this] { ++m_settings_saves; });
    }
    // Runs before m_dir deletes its folder, so the shared document does not stay bound to a path
    // that is about to vanish.
    void TearDown() override { set_project_files({}, {}); }

    QString root() const { return m_dir.path(); }
    QString plan_path() const { return m_dir.filePath(QStringLiteral("trainingsplan.json")); }
    // The file has to be there before the bind, because binding is what reads it. Only the folder
    // is passed, so the plan file is found by the look-up rule and not by name.
    void bind_plan(std::string_view text)
    {
        put_file(plan_path(), text);
        set_project_files(root(), {});
    }

    QTemporaryDir m_dir;
    QObject m_context;
    // Change signals since SetUp. A test that changes the settings itself sets this back to zero
    // before the step it wants to measure.
    int m_settings_saves = 0;
};

} // namespace

// ---- Files --------------------------------------------------------------------------------------------

TEST(PlanStoreFiles, WriteJsonWritesTwoSpaceRawUtf8WithoutFinalNewlineAndReadJsonReadsItBack)
{
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so write_json has to create it.
    const QString path = dir.filePath(QStringLiteral("sub/plan.json"));
    // Covers what a careless writer would change: the emoji must stay raw UTF-8, 45 and 45.0 must
    // stay an integer and a float, and the empty object must stay on one line inside an indented
    // list.
    const Json doc = parse_json(R"({"name":"Ernährung 🍝","n":45,"f":45.0,"list":[1,{}]})");
    ASSERT_TRUE(write_json(path, doc));
    EXPECT_EQ(file_text(path),
        "{\n  \"name\": \"Ernährung 🍝\",\n  \"n\": 45,\n  \"f\": 45.0,\n  \"list\": [\n    1,\n    {}\n  ]\n}");
    EXPECT_EQ(read_json(path), doc);
}

TEST(PlanStoreFiles, ReadJsonGivesAnEmptyObjectAndReportsEveryFailureButAMissingFile)
{
    QTemporaryDir dir;
    struct Row {
        const char* name;
        // Builds the case and returns its path. It runs inside the loop, just before the read, so
        // no row's file exists earlier than needed.
        std::function<QString()> make;
        bool reported;
    };
    const Row rows[] = {
        { "missing file", [&] { return dir.filePath(QStringLiteral("none.json")); }, false },
        { "empty path", [] { return QString(); }, false },
        { "invalid JSON",
            [&] {
                put_file(dir.filePath(QStringLiteral("bad.json")), "{\"a\": ");
                return dir.filePath(QStringLiteral("bad.json"));
            },
            true },
        { "byte-order mark",
            [&] {
                // The text after the three mark bytes is valid JSON, so it is the mark alone that
                // makes this a reported failure.
                put_file(dir.filePath(QStringLiteral("bom.json")), "\xEF\xBB\xBF{}");
                return dir.filePath(QStringLiteral("bom.json"));
            },
            true },
        { "a folder",
            [&] {
                // The path exists but cannot be read as a file, which sets it apart from the
                // missing file that stays silent.
                QDir().mkpath(dir.filePath(QStringLiteral("folder.json")));
                return dir.filePath(QStringLiteral("folder.json"));
            },
            true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = row.make();
        // Starts after make(), so that only the output of read_json is judged.
        testing::internal::CaptureStdout();
        const Json doc = read_json(path);
        const std::string out = testing::internal::GetCapturedStdout();
        // The returned value is the same for a missing file and a broken one. The printed line is
        // the only difference a caller's user can notice.
        EXPECT_EQ(doc, Json::object());
        if (row.reported)
            EXPECT_EQ(out.rfind("Fehler beim Lesen von " + ss(path) + ": ", 0), 0u) << out;
        else
            EXPECT_EQ(out, "");
    }
}

TEST(PlanStoreFiles, WriteJsonReportsAFailedWriteAndReturnsNormally)
{
    QTemporaryDir dir;
    // A regular file stands where the path needs a folder. Nothing can be created below it, not
    // even by root, so the failure does not depend on who runs the tests.
    put_file(dir.filePath(QStringLiteral("file")), "x");
    const QString path = dir.filePath(QStringLiteral("file/plan.json"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(write_json(path, Json::object()));
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 is a prefix test. The error number after the bracket is left open.
    EXPECT_EQ(out.rfind("Fehler beim Schreiben von " + ss(path) + ": [Errno ", 0), 0u) << out;
    EXPECT_EQ(file_text(dir.filePath(QStringLiteral("file"))), "x");
}

// ---- The document and its view ------------------------------------------------------------------------

TEST(ObservableJsonRules, DirtyFlagFollowsTheDocumentsOwnOperationsOnly)
{
    struct Row {
        const char* name;
        std::function<void(ObservableJson&)> op;
        bool dirty;
    };
    // A change through a reference that the document handed out goes unnoticed, so code that edits
    // in place has to call mark_dirty itself. In the row for setdefault of a missing key it is the
    // insertion of 3 that sets the flag, not the assignment of 4 that follows.
    const Row rows[] = {
        { "look-ups and iteration",
            [](ObservableJson& d) {
                (void)d.at("a");
                (void)d.get("zz", 1);
                (void)d.keys();
                (void)d.size();
                (void)d.contains("a");
            },
            false },
        { "a change in place through as_dict", [](ObservableJson& d) { (*d.as_dict())["a"]["x"] = 2; }, false },
        { "a change in place through at", [](ObservableJson& d) { d.at("a")["x"] = 2; }, false },
        { "pop of a missing key with a default", [](ObservableJson& d) { EXPECT_EQ(d.pop("zz", 7), 7); }, false },
        { "setdefault of a present key", [](ObservableJson& d) { EXPECT_EQ(d.setdefault("a"), Json::object()); },
            false },
        { "rebind", [](ObservableJson& d) { d.rebind(QStringLiteral("/x/p.json"), Json::object()); }, false },
        { "set", [](ObservableJson& d) { d.set("b", 1); }, true },
        { "remove", [](ObservableJson& d) { d.remove("a"); }, true },
        { "pop", [](ObservableJson& d) { EXPECT_EQ(d.pop("a"), Json::object()); }, true },
        { "setdefault of a missing key", [](ObservableJson& d) { d.setdefault("b", 3) = 4; }, true },
        { "update",
            [](ObservableJson& d) {
                d.update({ { "b", 1 } });
            },
            true },
        { "replace", [](ObservableJson& d) { d.replace(Json::object()); }, true },
        { "mark_dirty", [](ObservableJson& d) { d.mark_dirty(); }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new document for each row, because a flag set by one operation would hide whether the
        // next one sets it.
        ObservableJson doc(QString(), parse_json(R"({"a":{}})"));
        ASSERT_FALSE(doc.is_dirty());
        row.op(doc);
        EXPECT_EQ(doc.is_dirty(), row.dirty);
    }
}

TEST(ObservableJsonRules, ReplaceMakesTheGivenDocumentTheContentAndNonObjectsEmptyObjects)
{
    ObservableJson doc(QStringLiteral("/p.json"), parse_json(R"({"a":1})"));
    auto mine = std::make_shared<Json>(parse_json(R"({"plan":{}})"));
    // The pointer is taken over, not its content copied: the key added through "mine" below shows
    // up in the document at once.
    doc.replace(mine);
    EXPECT_EQ(doc.as_dict(), mine);
    (*mine)["phases"] = Json::array();
    EXPECT_TRUE(doc.contains("phases"));

    // Whatever is passed in, the content ends up as an object. Callers of as_dict can rely on that
    // and index it by key without checking its kind.
    for (Json other : { Json::array({ 1, 2 }), Json("text"), Json(nullptr) }) {
        doc.replace(other);
        EXPECT_EQ(*doc.as_dict(), Json::object());
    }
    // A null pointer is covered by the same rule, so as_dict does not hand out null afterwards.
    doc.replace(JsonPtr());
    EXPECT_EQ(*doc.as_dict(), Json::object());
    EXPECT_EQ(*ObservableJson(QString(), Json::array()).as_dict(), Json::object());
}

TEST(ObservableJsonRules, MissingKeysAreErrorsForLookUpRemoveAndPop)
{
    ObservableJson doc;
    EXPECT_THROW((void)doc.at("athlete"), JsonKeyError);
    EXPECT_THROW(doc.remove("athlete"), JsonKeyError);
    EXPECT_THROW((void)doc.pop("athlete"), JsonKeyError);
    // The three failed calls must not leave a change behind, or the next save would write a
    // document nobody altered.
    EXPECT_FALSE(doc.is_dirty());
    try {
        // Called again to look at the text, which is only the key in single quotes. The
        // EXPECT_THROW above already proves that it throws.
        doc.remove("athlete");
    } catch (const JsonKeyError& e) {
        EXPECT_STREQ(e.what(), "'athlete'");
    }
}

TEST(ObservableJsonRules, AthleteViewMakesTheAthleteObjectWhenReadAndMarksEveryWrite)
{
    // Here "athlete" holds a text, which the view cannot work on as an object.
    ObservableJson doc(QStringLiteral("/p.json"), parse_json(R"({"plan":{},"athlete":"legacy text"})"));
    NestedJsonProxy view(doc, "athlete");
    EXPECT_EQ(view.path(), QStringLiteral("/p.json"));

    EXPECT_EQ(view.size(), 0u); // reading replaces the text by an object ...
    EXPECT_TRUE(doc.is_dirty()); // ... and that is a change of the document
    EXPECT_EQ(dump_compact(*doc.as_dict()), R"({"plan":{},"athlete":{}})");

    // rebind clears the flag and swaps the content. The view looks its key up again on each use,
    // so the one made above goes on working with the new document.
    doc.rebind(doc.path(), parse_json(R"({"athlete":{"level":"Experte"}})"));
    EXPECT_EQ(view.at("level"), "Experte");
    EXPECT_FALSE(doc.is_dirty()); // an existing object is only read

    // Goes past the view in the same way as an in-place edit goes past the document. Only set and
    // the view's other own operations report the change.
    view.as_dict()["notes"] = "in place";
    EXPECT_FALSE(view.is_dirty());
    view.set("notes", "through the view");
    EXPECT_TRUE(view.is_dirty());

    doc.rebind(doc.path(), Json::object()); // no athlete at all
    // Even a yes-or-no question creates the missing object, so a mere look through the view can
    // make a clean document dirty.
    EXPECT_FALSE(view.contains("level"));
    EXPECT_TRUE(doc.is_dirty());
    EXPECT_EQ(dump_compact(*doc.as_dict()), R"({"athlete":{}})");
}

TEST(ObservableJsonRules, AthleteViewReplaceAndRemoveWorkOnTheParent)
{
    ObservableJson doc(QString(), parse_json(R"({"athlete":{"level":"Experte","notes":"n"}})"));
    NestedJsonProxy view(doc, "athlete");
    // The flag is still clear after the failed remove, and the successful one below sets it on the
    // parent.
    EXPECT_THROW(view.remove("missing"), JsonKeyError);
    EXPECT_FALSE(doc.is_dirty());
    view.remove("notes");
    EXPECT_TRUE(doc.is_dirty());
    // A value that is no object becomes an empty object, as in the document's own replace. The
    // parent keeps its "athlete" key.
    view.replace(Json::array());
    EXPECT_EQ(dump_compact(*doc.as_dict()), R"({"athlete":{}})");
    view.replace(parse_json(R"({"level":"Einsteiger"})"));
    EXPECT_EQ(doc.at("athlete").at("level"), "Einsteiger");
}

// ---- Binding and saving -------------------------------------------------------------------------------

TEST_F(PlanStore, PlanFileIsTheNamedOneElseTheWorkFoldersElseTheTrainingsplanFolders)
{
    const QString direct = plan_path();
    const QString nested = m_dir.filePath(QStringLiteral("Trainingsplan/trainingsplan.json"));

    // The spaces around the folder are trimmed before it is stored.
    set_project_files(QStringLiteral("  ") + root() + QStringLiteral(" "), {});
    EXPECT_EQ(get_project_root(), root());
    EXPECT_EQ(get_trainingsplan_path(), direct); // neither exists yet: where a new one goes

    // With only the nested file present, that one is used. As soon as the direct file exists as
    // well, it wins, although the nested one is still there.
    put_file(nested, "{}");
    EXPECT_EQ(get_trainingsplan_path(), nested);
    put_file(direct, "{}");
    EXPECT_EQ(get_trainingsplan_path(), direct);

    // A named file is taken as given, without a check that it exists, and goes before both files
    // in the folder.
    set_project_files(root(), QStringLiteral("/elsewhere/plan.json"));
    EXPECT_EQ(get_trainingsplan_path(), QStringLiteral("/elsewhere/plan.json"));
    set_project_root(root()); // keeps the named file
    EXPECT_EQ(get_trainingsplan_path(), QStringLiteral("/elsewhere/plan.json"));

    set_project_files({}, {});
    EXPECT_EQ(get_project_root(), QString());
    EXPECT_EQ(get_trainingsplan_path(), QString());
}

TEST_F(PlanStore, EmptyMissingOrBrokenPlansBindAsTheSkeleton)
{
    set_project_files({}, {});
    EXPECT_EQ(project_json().path(), QString());
    EXPECT_EQ(compact_content(), SKELETON);
    EXPECT_FALSE(project_json().is_dirty());
    save_all_json_models(); // unbound: nothing to write to, and nothing is pending
    EXPECT_FALSE(project_json().is_dirty());

    // "<missing>" is a marker for no file at all. The last text is a valid object whose members
    // have the wrong kind, so it is repaired member by member and not thrown away as a whole.
    for (const char* text : { "<missing>", "not json", "[1, 2]", R"({"plan": null, "athlete": "text"})" }) {
        SCOPED_TRACE(text);
        // Removes what the previous round wrote, otherwise the "<missing>" round could find a
        // file.
        QFile::remove(plan_path());
        if (std::string_view(text) != "<missing>")
            put_file(plan_path(), text);
        // Keeps the expected error lines out of the test log.
        testing::internal::CaptureStdout();
        set_project_files(root(), {});
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(project_json().path(), plan_path());
        EXPECT_EQ(compact_content(), SKELETON);
        // Filling in the skeleton does not count as a change, so merely opening a folder leaves
        // nothing to save.
        EXPECT_FALSE(project_json().is_dirty());
    }
}

namespace {

// Finds the files beside the given one that carry its name followed by ".bak-" and anything after
// it. entryList gives bare names, so each is joined to the folder again before a caller can open
// it.
QStringList backups_of(const QString& file)
{
    const QFileInfo info(file);
    QStringList names = info.dir().entryList({ info.fileName() + QStringLiteral(".bak-*") }, QDir::Files);
    for (QString& name : names)
        name = info.dir().filePath(name);
    return names;
}

} // namespace

TEST_F(PlanStore, APlanFileThatCannotBeReadIsKeptBeforeTheFirstSaveReplacesIt)
{
    // The brackets match, so the syntax is valid and only the depth of 100000 levels makes it
    // unreadable.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Row {
        const char* name;
        std::string text;
        bool persist; // written by the answer reader's persist instead of the save
    };
    const Row rows[] = {
        { "not valid JSON", "{\"phases\": [ {\"id\": \"P1\"", false },
        { "nested deeper than any document", deep, false },
        { "no JSON object", "[1, 2]", false },
        { "not valid JSON, persisted", "{\"phases\": [", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without backups, so the count of one below belongs to this row alone.
        for (const QString& old : backups_of(plan_path()))
            QFile::remove(old);
        put_file(plan_path(), row.text);
        testing::internal::CaptureStdout();
        set_project_files(root(), {});
        (void)testing::internal::GetCapturedStdout();
        EXPECT_EQ(compact_content(), SKELETON);
        // Binding only notes that a copy is owed. The file itself is not touched until something
        // is about to replace it.
        EXPECT_TRUE(project_json().backup_due());

        // Both ways of writing the plan have to keep the unreadable file first. If one skipped
        // that step, the user's text would be lost to the near-empty skeleton.
        if (row.persist) {
            persist_trainingsplan_best_effort(parse_json(R"({"phases": []})"));
        } else {
            project_json().set("phases", Json::array());
            save_all_json_models();
        }
        const QStringList backups = backups_of(plan_path());
        ASSERT_EQ(backups.size(), 1);
        // The backup holds the old bytes unchanged, while the plan file already has the new
        // content.
        EXPECT_EQ(file_text(backups.first()), row.text);
        EXPECT_EQ(read_json(plan_path()).at("phases"), Json::array());

        // Once kept, later saves replace the file as usual.
        project_json().set("phases", parse_json(R"([{"id": "P2"}])"));
        save_all_json_models();
        // Still one: the file on disk is now one the program wrote itself, so there is nothing
        // left to rescue.
        EXPECT_EQ(backups_of(plan_path()).size(), 1);
    }
    // A plan file that is simply not there yet needs no backup.
    QFile::remove(plan_path());
    set_project_files(root(), {});
    EXPECT_FALSE(project_json().backup_due());
}

TEST_F(PlanStore, APlanFileWithoutReadPermissionIsKeptBeforeTheFirstSave)
{
    // Root may read a file whatever its permission bits say, and then the case below would not
    // arise.
    BM_TEST_AS_UNPRIVILEGED_USER();
    put_file(plan_path(), R"({"phases": [{"id": "mine"}]})");
    // The owner may write the file but not read it. A save could replace it, yet its content
    // cannot be loaded or copied by reading.
    ASSERT_TRUE(QFile::setPermissions(plan_path(), QFileDevice::WriteOwner));
    testing::internal::CaptureStdout();
    set_project_files(root(), {});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Errno 13] Permission denied"), std::string::npos) << out;
    EXPECT_EQ(compact_content(), SKELETON);

    project_json().set("phases", Json::array());
    save_all_json_models();
    const QStringList backups = backups_of(plan_path());
    ASSERT_EQ(backups.size(), 1);
    // Read permission is granted here so that the test can compare the content of the kept file.
    QFile::setPermissions(backups.first(), QFileDevice::ReadOwner);
    EXPECT_EQ(file_text(backups.first()), R"({"phases": [{"id": "mine"}]})");
    EXPECT_EQ(read_json(plan_path()).at("phases"), Json::array());
}

TEST_F(PlanStore, ALegacyPlanBindsAndSavesInTheCurrentShapeByteForByte)
{
    bind_plan(test::test_data(QStringLiteral("plan_store/legacy_plan.json")).toStdString());
    EXPECT_FALSE(project_json().is_dirty());
    const Json& plan = project_json().at("plan");
    EXPECT_EQ(plan.at("goal"), "Sub 3"); // binding by files keeps the deprecated keys
    EXPECT_EQ(plan.at("event_a").at("goal"), "Unter 3 Stunden");
    EXPECT_EQ(project_json().at("athlete").at("athlete_id"), "i4711");
    // The key has moved, not been copied: it is gone from the document and present in the
    // settings.
    EXPECT_FALSE(project_json().at("intervals").contains("api_key"));
    EXPECT_EQ(settings_intervals().at("api_key"), "plan-secret-key");
    // The file loses its credentials at once, not only when a later change is saved.
    EXPECT_EQ(file_text(plan_path()), dump_pretty(*project_json().as_dict(), false));

    // The document is clean, yet saving still brings it into the current shape. The result is
    // compared with a stored file byte for byte, so a change in key order or number format fails
    // here too.
    save_all_json_models();
    EXPECT_FALSE(project_json().is_dirty());
    const std::string saved = file_text(plan_path());
    EXPECT_EQ(saved, test::test_data(QStringLiteral("plan_store/legacy_plan_saved.json")).toStdString());
    for (const char* secret : { "plan-secret-key", "top-secret", "refresh-secret" })
        EXPECT_EQ(saved.find(secret), std::string::npos) << secret;

    // A normalised, clean document is not written again.
    QFile::remove(plan_path());
    save_all_json_models();
    EXPECT_FALSE(QFile::exists(plan_path()));
}

TEST_F(PlanStore, BindingByFolderAlsoDropsTheDeprecatedPlanKeys)
{
    put_file(plan_path(), R"({"plan":{"goal":"g","plan_for":"x","info":"i","start_date":"2025-01-06"}})");
    set_project_files(root(), {});
    // The first bind keeps the key, and only set_project_root on the same folder removes it. The
    // removal is not counted as a change, as the flag at the end shows.
    EXPECT_TRUE(project_json().at("plan").contains("goal"));
    set_project_root(root());
    const Json& plan = project_json().at("plan");
    for (const char* key : { "goal", "plan_for", "info" })
        EXPECT_FALSE(plan.contains(key)) << key;
    EXPECT_EQ(plan.at("start_date"), "2025-01-06");
    EXPECT_FALSE(project_json().is_dirty());
}

TEST_F(PlanStore, SaveNormalisesTheLiveDocumentInPlace)
{
    bind_plan(R"({"plan":{},"phases":[{"id":"p","nutrition":[{"days":[{"meals":[{"diet_tag":"Fisch"}]}]}]}]})");
    // Holds the shared document, and "meal" points right into it. Both stay usable only if the
    // save edits the values where they are and does not build a new document.
    const JsonPtr live = project_json().as_dict();
    Json* meal = &(*live)["phases"][0]["nutrition"][0]["days"][0]["meals"][0];
    ASSERT_EQ(meal->at("diet_tag"), "Fisch"); // binding leaves diet tags alone

    save_all_json_models();
    // Compares the pointers, not the contents. A replaced document would leave other holders of
    // the old pointer reading stale values.
    EXPECT_EQ(project_json().as_dict(), live); // the read model's document is still the live one
    EXPECT_EQ(meal->at("diet_tag"), "fish"); // and what it points into has the new value
    EXPECT_EQ(read_json(plan_path()), *live);
}

TEST_F(PlanStore, QueuedWritesLandInOrderBeforeAnyOtherWriterAndTheSavedFormComesAsACopy)
{
    bind_plan(
        R"({"plan":{"goal":"g"},"phases":[{"id":"p","nutrition":[{"days":[{"meals":[{"diet_tag":"Fisch"}]}]}]}]})");
    // A deep copy, taken to prove afterwards that normalized_plan_copy did not touch its source.
    const Json live = *project_json().as_dict();
    const Json saved_form = normalized_plan_copy(live);
    EXPECT_EQ(*project_json().as_dict(), live) << "the copy's source stays as it is";
    // The copy has been through the same clean-up as a saved plan: the tag is canonical and the
    // deprecated goal is gone.
    EXPECT_EQ(saved_form["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["diet_tag"], "fish");
    EXPECT_FALSE(saved_form["plan"].contains("goal"));

    for (int i = 0; i < 20; ++i) {
        // queue_write takes its document over, so each round needs a copy of its own.
        Json doc = saved_form;
        doc["n"] = i;
        project_json().queue_write(std::move(doc));
    }
    // The file must not be read before this call, as the queued writes may still be under way.
    project_json().wait_for_queued_writes();
    EXPECT_EQ(read_json(plan_path()).at("n"), 19) << "the latest queued document is the file";
    EXPECT_FALSE(project_json().is_dirty()) << "queued writes leave the flag alone";

    // Save waits for a queued write, so the user's save is never overwritten by an older document.
    project_json().queue_write(Json { { "n", "queued" } });
    // set marks the document dirty, without which the save would have no reason to write over the
    // queued version.
    project_json().set("n", "saved");
    save_all_json_models();
    EXPECT_EQ(read_json(plan_path()).at("n"), "saved");
    // Waits once more, to show that no queued write arrives late and puts "queued" back into the
    // file.
    project_json().wait_for_queued_writes();
    EXPECT_EQ(read_json(plan_path()).at("n"), "saved");

    set_project_files({}, {});
    project_json().queue_write(Json { { "n", "nowhere" } }); // unbound: nothing
    project_json().wait_for_queued_writes();
    EXPECT_EQ(read_json(plan_path()).at("n"), "saved");
}

TEST_F(PlanStore, AReplacedDocumentIsWhatSaveWrites)
{
    bind_plan("{}");
    // Works on a copy and hands it over as a whole, so the live document never shows a
    // half-finished edit.
    auto edited = std::make_shared<Json>(*project_json().as_dict());
    (*edited)["phases"] = parse_json(R"([{"id":"p1","name":"Aufbau"}])");
    project_json().replace(edited);
    EXPECT_TRUE(project_json().is_dirty());
    save_all_json_models();
    EXPECT_FALSE(project_json().is_dirty());
    // "edited" is now the document's own content. Whatever the save normalised shows up in it too,
    // so the two sides can be compared directly.
    EXPECT_EQ(file_text(plan_path()), dump_pretty(*edited, false));
}

TEST_F(PlanStore, AFailedSaveThrowsThePlatformsTextAndKeepsTheDocumentDirty)
{
    put_file(m_dir.filePath(QStringLiteral("blocker")), "x");
    const QString path = m_dir.filePath(QStringLiteral("blocker/trainingsplan.json"));
    // Names the file explicitly, since the folder look-up would never pick a path below a regular
    // file.
    set_project_files(root(), path);
    // Makes the document dirty, so that the save has something to write.
    project_json().set("phases", Json::array());

    testing::internal::CaptureStdout();
    // Catches the error by hand because its text is checked as well. Getting past the save without
    // an exception counts as a failure.
    try {
        save_all_json_models();
        ADD_FAILURE() << "a failed write must reach the caller";
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("[Errno ", 0), 0u) << e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The failure is told twice: as a line on the console that names the path, and as the
    // exception for the caller.
    EXPECT_EQ(out.rfind("Fehler beim Schreiben von " + ss(path) + ": [Errno ", 0), 0u) << out;
    // The flag has to survive the failure, otherwise the next save would take the document for
    // stored and the change would be lost on exit.
    EXPECT_TRUE(project_json().is_dirty());
    testing::internal::CaptureStdout();
    EXPECT_THROW(athlete_json().save(), IoError); // the view does not swallow it either
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(athlete_json().is_dirty());
}

TEST_F(PlanStore, ASaveThatFailsHalfwayLeavesTheOldFileIntact)
{
    bind_plan(R"({"plan":{}})");
    save_all_json_models();
    const std::string before = file_text(plan_path());
    // The sizes have to lie on both sides of the 8 KiB limit: the old file is under 1 KiB, the new
    // content over 64 KiB. The write then starts normally and breaks off partway.
    ASSERT_LT(before.size(), 1024u);
    project_json().set("notes", std::string(64 * 1024, 'x'));
    {
        // The inner block ends the limit before the second save, which has to succeed.
        FileSizeLimit limit(8 * 1024);
        ASSERT_TRUE(limit.active());
        testing::internal::CaptureStdout();
        EXPECT_THROW(project_json().save(), IoError);
        (void)testing::internal::GetCapturedStdout();
    }
    // The old text is complete. Writing straight into the plan file would have left the first 8
    // KiB of the new one in its place.
    EXPECT_EQ(file_text(plan_path()), before);
    EXPECT_TRUE(project_json().is_dirty());
    // Hidden files are listed too, so a temporary file left over from the failed attempt would
    // show up here.
    EXPECT_EQ(QDir(root()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("trainingsplan.json") });
    project_json().save(); // the next save writes it
    EXPECT_FALSE(project_json().is_dirty());
    EXPECT_EQ(read_json(plan_path()).at("notes").get_ref<const std::string&>().size(), 64u * 1024u);
}

TEST_F(PlanStore, BindingRewritesOnlyAPlanFileThatCarriedCredentials)
{
    const std::string plain = R"({"plan":{},"intervals":{"note":"no secret"}})";
    bind_plan(plain);
    // The document in memory has gained the skeleton fields, but the file keeps its bytes, because
    // there was no credential to remove from it.
    EXPECT_EQ(file_text(plan_path()), plain);

    // The long note makes the plan larger than the 8 KiB limit, so rewriting it without the key
    // has to fail.
    const std::string with_key
        = R"({"plan":{},"intervals":{"api_key":"k1"},"notes":")" + std::string(16 * 1024, 'n') + R"("})";
    put_file(plan_path(), with_key);
    {
        FileSizeLimit limit(8 * 1024); // the rewrite fails: the file stays, the document waits for a save
        ASSERT_TRUE(limit.active());
        set_project_files(root(), {});
    }
    // Compared inside EXPECT_TRUE, so that a failure does not print 16 KiB of text twice.
    EXPECT_TRUE(file_text(plan_path()) == with_key);
    // In memory the key is gone already, on disk it is not. The set flag makes the next save
    // finish the job.
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_FALSE(project_json().contains("intervals"));

    // The same plan without the limit: this time the rewrite succeeds at once, and nothing is left
    // to save.
    bind_plan(with_key);
    EXPECT_FALSE(project_json().is_dirty());
    EXPECT_TRUE(file_text(plan_path()) == dump_pretty(*project_json().as_dict(), false));
}

// ---- Normalisers --------------------------------------------------------------------------------------

namespace {

struct NormaliserRow {
    const char* name;
    const char* before;
    const char* after; // compact; nullptr: unchanged and reported as such
};

// A normaliser has to change the document as expected and also report truthfully whether it
// changed anything, since a wrong report would cause a needless save or a missed one. Both are
// checked for each row.
void check_rows(bool (*normaliser)(Json&), std::initializer_list<NormaliserRow> rows)
{
    for (const NormaliserRow& row : rows) {
        SCOPED_TRACE(row.name);
        Json doc = parse_json(row.before);
        // Taken from the parsed document and not from the row's text, so spacing in the literal
        // does not matter when nothing should change.
        const std::string before = dump_compact(doc);
        const bool changed = normaliser(doc);
        EXPECT_EQ(changed, row.after != nullptr);
        EXPECT_EQ(dump_compact(doc), row.after ? row.after : before);
    }
}

} // namespace

TEST(PlanNormalisers, RaceSlotKeysBecomeLowerCaseAndAnExistingLowerCaseSlotWins)
{
    // A renamed key goes to the end of the plan: {"event_A", "x"} becomes {"x", "event_a"}. If
    // both spellings exist, the lower-case slot keeps its place and its value.
    check_rows(normalize_trainingsplan_event_keys_to_lower,
        {
            { "upper only moves, last", R"({"plan":{"event_A":{"name":"M"},"x":1}})",
                R"({"plan":{"x":1,"event_a":{"name":"M"}}})" },
            { "both: upper dropped", R"({"plan":{"event_a":{"name":"new"},"event_A":{"name":"old"}}})",
                R"({"plan":{"event_a":{"name":"new"}}})" },
            { "lower only", R"({"plan":{"event_b":{}}})", nullptr },
            { "plan not an object", R"({"plan":[{"event_A":1}]})", nullptr },
        });
}

TEST(PlanNormalisers, AiCommentFieldsBecomeTextWithoutOverwritingTexts)
{
    // Only texts survive as comments: the number 3 and null both become "". A race slot that is
    // null turns into an object to hold the comment, while a slot holding the text "race" is left,
    // since turning it into an object would lose that text.
    check_rows(normalize_trainingsplan_ai_comment_fields,
        {
            { "kinds and nulls become text, texts stay",
                R"({"plan":{"ai_comment":3,"event_a":null,"event_b":{"ai_comment":"keep"},"event_c":"race","event_A":null},"athlete":{"ai_comments":null}})",
                R"({"plan":{"ai_comment":"","event_a":{"ai_comment":""},"event_b":{"ai_comment":"keep"},"event_c":"race","event_A":{"ai_comment":""}},"athlete":{"ai_comments":""}})" },
            { "a plan of another kind skips the plan steps only", R"({"plan":[1],"athlete":[2]})", nullptr },
            { "an athlete of another kind is left, a missing one made", R"({"plan":[1]})",
                R"({"plan":[1],"athlete":{"ai_comments":""}})" },
        });
}

TEST(PlanNormalisers, RaceNotesBecomeTheGoalOnlyWhenTheGoalIsBlank)
{
    // Once a goal exists the notes are dropped even if they say something else, so "locker"
    // disappears beside "PB". The slot must be "event" itself or start with "event_"; "events" is
    // neither. Null notes are no text and stay where they are.
    check_rows(normalize_trainingsplan_event_notes_to_goal,
        {
            { "notes fill a missing goal", R"({"plan":{"event_b":{"name":"HM","notes":"  sub 1:30 "}}})",
                R"({"plan":{"event_b":{"name":"HM","goal":"sub 1:30"}}})" },
            { "an existing goal stays, the notes go", R"({"plan":{"event_b":{"goal":"PB","notes":"locker"}}})",
                R"({"plan":{"event_b":{"goal":"PB"}}})" },
            { "a blank goal is filled", R"({"plan":{"event_x1":{"goal":" ","notes":"n"}}})",
                R"({"plan":{"event_x1":{"goal":"n"}}})" },
            { "blank notes only go", R"({"plan":{"event_a":{"notes":"  "}}})", R"({"plan":{"event_a":{}}})" },
            { "the legacy race object too", R"({"plan":{"event":{"notes":"n"}}})",
                R"({"plan":{"event":{"goal":"n"}}})" },
            { "null notes stay", R"({"plan":{"event_a":{"notes":null}}})", nullptr },
            { "other keys and kinds are left", R"({"plan":{"events":{"notes":"n"},"event_c":"text"}})", nullptr },
        });
}

TEST(PlanNormalisers, AthleteTrainingDaysFillBlankPlanTrainingDays)
{
    // The athlete's own value keeps its spaces; only the copy in the plan is trimmed. Blank
    // athlete days do nothing, so the plan does not gain an empty key.
    check_rows(normalize_trainingsplan_training_days_to_plan,
        {
            { "trimmed into the plan, the athlete keeps its copy",
                R"({"plan":{"training_days":" "},"athlete":{"training_days":" Mo, Do "}})",
                R"({"plan":{"training_days":"Mo, Do"},"athlete":{"training_days":" Mo, Do "}})" },
            { "a plan that is no object becomes one", R"({"plan":"x","athlete":{"training_days":"Sa"}})",
                R"({"plan":{"training_days":"Sa"},"athlete":{"training_days":"Sa"}})" },
            { "plan days win", R"({"plan":{"training_days":"Di"},"athlete":{"training_days":"Sa"}})", nullptr },
            { "blank athlete days", R"({"plan":{},"athlete":{"training_days":"  "}})", nullptr },
        });
}

TEST(PlanNormalisers, DeprecatedPlanKeysAreRemoved)
{
    // Only keys inside "plan" go. A "goal" at the top level of the document is left alone.
    check_rows(normalize_trainingsplan_remove_plan_fields,
        {
            { "all six", R"({"plan":{"for":1,"info":2,"goal":3,"plan_for":4,"plan_info":5,"plan_goal":6,"notes":"n"}})",
                R"({"plan":{"notes":"n"}})" },
            { "none there", R"({"plan":{"notes":"n"},"goal":1})", nullptr },
        });
}

TEST(PlanNormalisers, TheAthleteKeepsTheAllowedKeysInOrderWithDefaults)
{
    // Allowed keys that are present keep their order, then comes athlete_id, then the missing ones
    // with their defaults. In the second row athlete_id stood first and ends up behind
    // "nutrition". If the eight keys are there and no others, nothing moves, so a settled plan is
    // not reordered on each save.
    check_rows(normalize_trainingsplan_athlete_minimal_fields,
        {
            { "extra keys go, missing ones follow the present ones",
                R"({"athlete":{"name":"Jana","ftp_w":240,"notes":"n","intervals":{"athlete_id":" i42 ","api_key":"k"}}})",
                R"({"athlete":{"notes":"n","athlete_id":"i42","level":"","training_days":"","profession":"",)"
                R"("profession_activity":"","nutrition":{},"ai_comments":""}})" },
            { "values are kept whatever their kind", R"({"athlete":{"athlete_id":"i1","level":7,"nutrition":"x"}})",
                R"({"athlete":{"level":7,"nutrition":"x","athlete_id":"i1","notes":"","training_days":"",)"
                R"("profession":"","profession_activity":"","ai_comments":""}})" },
            { "the eight keys in another order are left as they are",
                R"({"athlete":{"athlete_id":"","ai_comments":"","nutrition":{},"profession_activity":"","profession":"",)"
                R"("training_days":"","notes":"","level":""}})",
                nullptr },
            { "a top-level intervals keeps only what is no credential",
                R"({"athlete":{"level":"","notes":"","training_days":"","profession":"","profession_activity":"",)"
                R"("nutrition":{},"ai_comments":"","athlete_id":""},"intervals":{"api_key":"k","access_token":"t","x":1}})",
                R"({"athlete":{"level":"","notes":"","training_days":"","profession":"","profession_activity":"",)"
                R"("nutrition":{},"ai_comments":"","athlete_id":""},"intervals":{"x":1}})" },
        });
}

TEST(PlanNormalisers, DietTagsBecomeCanonical)
{
    struct Row {
        const char* meal;
        const char* after;
    };
    // A filled diet_tag goes before diet_tags, and from a list the first entry is taken, so
    // ["Vegetarisch","fish"] gives "vegetarian". Spaces, case and the exclamation mark do not
    // matter. A word without a canonical form, such as "Paleo", leaves the meal with no tag at
    // all.
    const Row rows[] = {
        { R"({"diet_tags":["Vegetarisch","fish"]})", R"({"diet_tag":"vegetarian"})" },
        { R"({"diet_tag":"Fleisch"})", R"({"diet_tag":"meat"})" },
        { R"({"diet_tag":" Veggie! "})", R"({"diet_tag":"vegetarian"})" },
        { R"({"diet_tag":"pescetarian"})", R"({"diet_tag":"pescetarian"})" },
        { R"({"diet_tag":"","diet_tags":"VEGAN"})", R"({"diet_tag":"vegan"})" },
        { R"({"diet_tag":"Fisch","diet_tags":["meat"]})", R"({"diet_tag":"fish"})" },
        { R"({"diet_tags":["Paleo"]})", R"({})" },
        { R"({"diet_tags":[]})", R"({})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.meal);
        // Wraps the meal in the full path from phases down to meals and puts a plain text beside
        // it, which the walk has to pass over unharmed.
        Json doc = parse_json(
            std::string(R"({"phases":[{"nutrition":[{"days":[{"meals":[)") + row.meal + R"(,"not a meal"]}]}]}]})");
        const bool changed = normalize_trainingsplan_diet_tags(doc);
        const Json& meals = doc["phases"][0]["nutrition"][0]["days"][0]["meals"];
        EXPECT_EQ(dump_compact(meals[0]), row.after);
        EXPECT_EQ(meals[1], "not a meal");
        // The expected report is worked out from the meal before and after. For "pescetarian",
        // which is canonical already, it has to be false.
        EXPECT_EQ(changed, dump_compact(meals[0]) != dump_compact(parse_json(row.meal)));
    }
    // The second phase is a text, so the walk must also cope with a wrong kind at the top of the
    // path.
    Json canonical = parse_json(R"({"phases":[{"nutrition":[{"days":[{"meals":[{"diet_tag":"meat"}]}]}]},"x"]})");
    EXPECT_FALSE(normalize_trainingsplan_diet_tags(canonical));
}

TEST(PlanNormalisers, DocumentsThatAreNoObjectsAreLeftAlone)
{
    // The functions share one signature, which is what lets them stand in a single list. The check
    // for an object has to come before any look-up by key, because that would throw on an array.
    for (auto* normaliser : { normalize_trainingsplan_event_keys_to_lower, normalize_trainingsplan_ai_comment_fields,
             migrate_trainingsplan_sensitive_fields_to_app_config, normalize_trainingsplan_event_notes_to_goal,
             normalize_trainingsplan_training_days_to_plan, normalize_trainingsplan_remove_plan_fields,
             normalize_trainingsplan_athlete_minimal_fields, normalize_trainingsplan_diet_tags }) {
        Json doc = Json::array({ 1 });
        EXPECT_FALSE(normaliser(doc));
        EXPECT_EQ(doc, Json::array({ 1 }));
    }
}

// ---- Credentials out of the plan ----------------------------------------------------------------------

TEST_F(PlanStore, LegacyTopLevelCredentialsFillEmptySettingsSlotsAndLeaveThePlan)
{
    bind_plan(R"({"plan":{},"intervals":{"api_key":"legacy-key","athlete_id":" i77 ","oauth_access_token":"tok"}})");
    const Json intervals = settings_intervals();
    EXPECT_EQ(intervals.at("api_key"), "legacy-key");
    EXPECT_EQ(intervals.at("oauth_access_token"), "tok");
    // The athlete id belongs to the plan and moves to the athlete, trimmed. With its last member
    // gone, "intervals" is removed as a whole.
    EXPECT_EQ(project_json().at("athlete").at("athlete_id"), "i77");
    EXPECT_FALSE(project_json().contains("intervals"));
    // The key and the token reach the settings in a single save, not one for each value.
    EXPECT_EQ(m_settings_saves, 1);
}

TEST_F(PlanStore, FilledSettingsSlotsAndAStoredFalseAreNotOverwritten)
{
    // The helper saves the settings itself and so raises the counter, which is why it is set to
    // zero before the bind.
    set_settings_intervals({ { "api_key", "own-key" }, { "phase_note_show_on_fitness_line", false } });
    m_settings_saves = 0;
    bind_plan(R"({"athlete":{"intervals":{"api_key":"plan-key","phase_note_show_on_fitness_line":true}}})");
    const Json intervals = settings_intervals();
    EXPECT_EQ(intervals.at("api_key"), "own-key");
    // A stored false is a choice and counts as filled. A plain truth test would take it for empty
    // and let the plan's true replace it.
    EXPECT_EQ(intervals.at("phase_note_show_on_fitness_line"), false);
    EXPECT_EQ(m_settings_saves, 0); // nothing moved, nothing written
    // The plan's key is dropped even though the settings did not take it.
    EXPECT_FALSE(project_json().at("athlete").contains("intervals"));

    // A plan's false fills an empty slot.
    set_settings_intervals({ { "phase_note_show_on_fitness_line", nullptr } });
    bind_plan(R"({"intervals":{"phase_note_show_on_fitness_line":false}})");
    EXPECT_EQ(settings_intervals().at("phase_note_show_on_fitness_line"), false);
    EXPECT_FALSE(project_json().contains("intervals"));
}

TEST_F(PlanStore, APlanProfileFillsTheSettingsWithoutItsInviteSecrets)
{
    // The profile carries two members that must not reach the settings. Its name is stored twice:
    // unchanged within the profile, and trimmed as athlete_name.
    bind_plan(R"({"athlete":{"intervals":{"athlete_id":"i5","athlete_profile":)"
              R"({"id":"i5","name":"  Ann Lee ","icu_api_key":"s1","icu_friend_invite_token":"s2"}}}})");
    const Json intervals = settings_intervals();
    EXPECT_EQ(dump_compact(intervals.at("athlete_profile")), R"({"id":"i5","name":"  Ann Lee "})");
    EXPECT_EQ(intervals.at("athlete_name"), "Ann Lee");

    // A stored profile and name stay.
    bind_plan(R"({"intervals":{"athlete_profile":{"id":"i5","name":"Other"}}})");
    EXPECT_EQ(settings_intervals().at("athlete_name"), "Ann Lee");
    EXPECT_EQ(settings_intervals().at("athlete_profile").at("name"), "  Ann Lee ");
}

TEST_F(PlanStore, AnotherAthletesKeyDoesNotBecomeTheOwnLinksKey)
{
    struct Row {
        const char* name;
        Json settings;
    };
    // Two ways to recognise that i9 is somebody else: i9 is listed among the coached athletes, or
    // the settings already name i1 as the own athlete.
    const Row rows[] = {
        { "a managed athlete of the roster",
            { { "coaching_slots", { { "athletes", { { { "athlete_id", "i9" }, { "api_key", "m" } } } } } } } },
        { "the own link is another athlete", { { "intervals", { { "athlete_id", "i1" } } } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the roster of the first row would still be there in the second, which could
        // then pass for the wrong reason.
        save_app_config(default_app_config());
        mutate_app_config([&](Json& cfg) {
            // Merges each top-level member of the row into the defaults, so the rest of the
            // settings stays complete.
            for (auto it = row.settings.begin(); it != row.settings.end(); ++it)
                ensure_object(cfg, it.key()).update(it.value());
        });
        bind_plan(R"({"athlete":{"athlete_id":"i9","intervals":{"athlete_id":"i9","api_key":"managed-key"}}})");
        // The key is not taken over, and it does not stay in the plan either.
        EXPECT_EQ(settings_intervals().at("api_key"), "");
        EXPECT_FALSE(project_json().at("athlete").contains("intervals"));
    }
    // The own athlete's key does move.
    save_app_config(default_app_config());
    // Now the settings name the same athlete as the plan, so the key belongs to the own link.
    mutate_app_config([](Json& cfg) { ensure_object(cfg, "intervals")["athlete_id"] = "i9"; });
    bind_plan(R"({"athlete":{"intervals":{"athlete_id":"i9","api_key":"own-key"}}})");
    EXPECT_EQ(settings_intervals().at("api_key"), "own-key");
}

TEST_F(PlanStore, CredentialsLeaveThePlanAlsoWhenTheSettingsCannotTakeThem)
{
    // A folder where the settings file belongs: the settings can be neither read nor written.
    const QString settings_file = app_data_dir() + QLatin1Char('/') + QLatin1String(APP_CONFIG_FILENAME);
    QFile::remove(settings_file);
    // The inner folder keeps the outer one from being empty, so it cannot be replaced by renaming
    // a file onto it.
    ASSERT_TRUE(QDir().mkpath(settings_file + QStringLiteral("/blocked")));
    bind_plan(R"({"athlete":{"intervals":{"athlete_id":"i3","api_key":"k3"}},"intervals":{"api_key":"k4"}})");
    // The athlete id goes to the plan's athlete, not to the settings, so it survives although the
    // settings are blocked.
    EXPECT_EQ(project_json().at("athlete").at("athlete_id"), "i3");
    EXPECT_FALSE(project_json().at("athlete").contains("intervals"));
    EXPECT_FALSE(project_json().contains("intervals"));

    // Puts a credential back into the document after the bind has cleaned it, so it is now up to
    // the save to keep it out of the file.
    athlete_json().set("intervals", { { "athlete_id", "i3" }, { "api_key", "k5" } }); // as the athlete page does
    save_all_json_models();
    EXPECT_EQ(file_text(plan_path()).find("k5"), std::string::npos);
    EXPECT_FALSE(project_json().at("athlete").contains("intervals"));
    // Clears the way for the settings file again, since the tests that follow save their defaults
    // to the same path in SetUp.
    QDir(settings_file).removeRecursively();
}
