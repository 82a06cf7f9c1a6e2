// The nutrition week's PDF export and the preview's PDF action in a temporary work folder: the boxes of the
// export through the dialog seam, its week lookup and the preview's, the plan in memory against the file, the
// file kept in `Ernährung` whatever the pasted dates say, the earlier PDF kept by a failed drawing, the file read
// back by poppler and removed by the paste's deletion, the open caught by the hook, and the action's toasts.
#include "gui/nutrition/nutrition_week_export.h"

#include "core/assistant/plan_paste.h"
#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/plan/json_io.h"
#include "gui/kit/app_style.h"

#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/plan/preview_panel.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace bm;
using bm::test::ToastCall;
using bm::test::ToastHost;

namespace {

// Taken from the exporter's own constant and decoded as UTF-8, so the expected paths follow the
// folder name the export uses and keep its umlaut.
const QString ERNAEHRUNG = QString::fromUtf8(NUTRITION_PDF_FOLDER);

// Runs a command-line tool to its end and returns its standard output. A tool that does not start,
// runs longer than 60 seconds or exits with a code other than 0 is recorded as a failure without
// ending the test, and the empty string returned then makes the callers' text checks fail as well.
QString run_tool(const QString& tool, const QStringList& args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The "-" in place of an output file makes pdftotext write to standard output, which is where
// run_tool reads.
QString pdf_text(const QString& path) { return run_tool(QStringLiteral("pdftotext"), { path, QStringLiteral("-") }); }

// Builds a week with a single day, dated by the start, and one breakfast. The meal name is the
// text later searched for in the PDF, so it tells which week was drawn. The dates go in unchecked,
// which lets the path test pass strings that are not dates.
Json meal_week(const char* start, const char* end, const char* meal = "Haferbrei")
{
    return Json {
        { "start_date", start }, { "end_date", end },
        { "days",
            Json::array({ Json { { "day", start },
                { "meals", Json::array({ Json { { "type", "breakfast" }, { "name", meal }, { "kcal", 450 } } }) } } }) }
    };
}

// A plan with a UUID: "p1" 2025-03-03 .. 16 with a nutrition week each week, "p2" 2025-03-17 .. 23 without one.
Json plan_doc()
{
    Json doc = parse_json(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"uid": "0f8fad5b-d9cb-469f-a165-70867728950e", "start_date": "2025-03-03", "end_date": "2025-03-23"},
        "athlete": {},
        "phases": [
            {"id": "p1", "type": "base_1", "name": "Grundlage", "start_date": "2025-03-03", "end_date": "2025-03-16",
             "trainings": [], "nutrition": []},
            {"id": "p2", "type": "build_1", "name": "Aufbau", "start_date": "2025-03-17", "end_date": "2025-03-23",
             "trainings": [], "nutrition": []}
        ]})");
    // These become week indices 0 and 1 of phase 0. Their meals differ, so a PDF of the wrong week
    // shows in its text. The nutrition list of "p2" stays empty, and the lookup and out-of-range
    // cases rely on that.
    doc["phases"][0]["nutrition"].push_back(meal_week("2025-03-03", "2025-03-09", "Haferbrei"));
    doc["phases"][0]["nutrition"].push_back(meal_week("2025-03-10", "2025-03-16", "Linsensuppe"));
    return doc;
}

// The options hold the plan by pointer, so the Json must stay alive until the export returns. With
// nullptr the export reads the plan file instead, unless export_obj puts its own plan in. Empty
// dates leave the week index as the sole way to pick a week.
ExportPdfOptions options_for(const Json* plan, bool success_box, const char* start = "", const char* end = "")
{
    ExportPdfOptions options;
    options.plan_obj = plan;
    options.show_success_dialog = success_box;
    options.week_start_iso = QString::fromUtf8(start);
    options.week_end_iso = QString::fromUtf8(end);
    return options;
}

// What the hook keeps of a message box. The values are copied because the dialog itself need not
// outlive the call that showed it.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

// Replaces the two ways out of the code under test, dialogs and opened URLs, with recorders for
// the length of one test. Tests that call the export directly need open() just for the work
// folder; those that click the button also need show_week() first.
class NutritionExport : public ::testing::Test {
protected:
    NutritionExport()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        // Answers at once, so no modal dialog waits for a user. A dialog of another kind gets the
        // same answer but leaves no entry in boxes.
        set_dialog_exec_hook([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                boxes.push_back({ box->windowTitle(), box->text(), box->icon() });
            return int(QMessageBox::Ok);
        });
        // The URL is recorded before the answer is given, so opened also counts an attempt that
        // open_ok turns down.
        set_open_url_hook([this](const QUrl& url) {
            opened.push_back(url);
            return open_ok;
        });
    }
    ~NutritionExport() override
    {
        // The order matters: the window goes first and its deferred deletions run while the model,
        // the translations and the hooks still exist. The hooks go last, and they must go, because
        // they capture this fixture and would otherwise outlive it.
        host.reset();
        test::flush_deferred_deletes();
        set_dialog_exec_hook({});
        set_open_url_hook({});
    }

    // The plan as the project's file and live document, shown by a preview panel in a window that records toasts.
    void open(const Json& doc = plan_doc())
    {
        // Binding comes first because the model is built from the project's document. File and
        // model start out equal; a test that then edits model->raw changes the memory and leaves
        // the file as it was.
        bound.bind(doc);
        model = std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
        make_panel();
    }
    // Can be called again after model has been replaced. It then sets up host and panel anew, so
    // toasts still needed from the former host must be copied beforehand.
    void make_panel()
    {
        panel = test::show_preview_panel(host, model, &i18n);
    }
    void show_week(const char* phase, QDate start, QDate end)
    {
        panel->set_week(make_week_ref(QString::fromUtf8(phase), start, end));
    }

    QString root() const { return bound.root(); }
    QString pdf_folder() const { return QDir(root()).filePath(ERNAEHRUNG); }
    QString plan_file() const { return QDir(root()).filePath(QStringLiteral("trainingsplan.json")); }

    // Exports from memory: the plan path is empty because the plan travels in the options. The
    // options come by value so that plan_obj can be overwritten here, which is why callers may
    // pass options_for(nullptr, ...). A temporary plan is fine as the argument, since it lives
    // until the full call expression ends.
    std::optional<QString> export_obj(
        const Json& plan, int phase, int week, ExportPdfOptions options = options_for(nullptr, true))
    {
        options.plan_obj = &plan;
        return export_pdf_for_week(nullptr, build_legacy_config_with_root(root()), QString(), phase, week, options);
    }

    test::BoundPlan bound;
    test::ScopedEnv tz { { "TZ", "Europe/Berlin" } };
    ScopedSystemDateLocale locale { QLocale(QLocale::German, QLocale::Germany) };
    I18n i18n;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    // Not owned here, and replaced by each make_panel() call.
    PreviewPanel* panel = nullptr;
    std::vector<Box> boxes;
    std::vector<QUrl> opened;
    // The answer of the URL hook; false plays a viewer that does not start.
    bool open_ok = true;
};

} // namespace

// ---- The action -----------------------------------------------------------------------------------------

TEST_F(NutritionExport, TheButtonWritesTheShownWeekIntoErnaehrungOpensItAndThePastesDeletionRemovesIt)
{
    open();
    show_week("p1", QDate(2025, 3, 10), QDate(2025, 3, 16));
    ASSERT_TRUE(panel->nutrition_pdf_button()->isEnabled());
    panel->nutrition_pdf_button()->click();

    // The name is the calendar week of the start followed by both dates: Monday 2025-03-10 opens
    // ISO week 11, hence KW11.
    const QString file = pdf_folder() + QStringLiteral("/KW11_2025-03-10_2025-03-16.pdf");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(file));
    EXPECT_TRUE(boxes.empty()) << "no success box";
    EXPECT_TRUE(host->calls.empty()) << "nothing more after a successful open";
    // Poppler reads the file independently of the code that drew it. A4 is 210 x 297 mm, which at
    // 72 points per inch rounds to 595 x 842.
    const QString info = run_tool(QStringLiteral("pdfinfo"), { file });
    EXPECT_TRUE(info.contains(QStringLiteral("595 x 842 pts (A4)"))) << info.toStdString();
    EXPECT_TRUE(pdf_text(file).contains(QStringLiteral("Linsensuppe")));
    EXPECT_FALSE(QDir(root()).exists(QStringLiteral("Ernährungspläne PDFs"))) << "the manifest's folder is not used";

    // The deletion gets the work folder and the two dates but no path, so a result of 1 shows that
    // it recognises the exported file by itself. Changing the export's naming or folder without
    // the deletion would break this.
    EXPECT_EQ(
        delete_nutrition_pdfs_for_week_range(root(), QStringLiteral("2025-03-10"), QStringLiteral("2025-03-16")), 1);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(NutritionExport, TheActionsToastsEachHaveTheirOwnTextTimeAndKind)
{
    // No nutrition week for the shown week: no box, no file.
    open();
    // The nutrition list of "p2" is empty, so the lookup gives no indices and the click ends
    // before any export.
    show_week("p2", QDate(2025, 3, 17), QDate(2025, 3, 23));
    panel->nutrition_pdf_button()->click();
    // A viewer that does not start keeps the file.
    open_ok = false;
    show_week("p1", QDate(2025, 3, 3), QDate(2025, 3, 9));
    panel->nutrition_pdf_button()->click();
    EXPECT_TRUE(QFile::exists(pdf_folder() + QStringLiteral("/KW10_2025-03-03_2025-03-09.pdf")));
    // A drawing that fails: the export's box, then the toast.
    (*model->raw)["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["macros"] = Json { { "fat_g", "viel" } };
    // The word "viel" stands where a number is needed, so the drawing fails. The single box
    // counted next also proves that the two clicks before it showed none.
    panel->nutrition_pdf_button()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);

    // A plan shown without a work folder finds its week but has no project.
    const std::vector<ToastCall> before_unbind = host->calls;
    // The project's files are dropped before the plan is bound again without a folder. The new
    // panel then finds the week in its model and stops at the missing project. Its toasts land in
    // a new recording, hence the copy taken above.
    set_project_files({}, {});
    model = test::bind_plan(plan_doc());
    make_panel();
    show_week("p1", QDate(2025, 3, 3), QDate(2025, 3, 9));
    panel->nutrition_pdf_button()->click();

    // Joins both recordings in the order of the clicks, so one table can check all four.
    std::vector<ToastCall> calls = before_unbind;
    calls.insert(calls.end(), host->calls.begin(), host->calls.end());
    const std::vector<ToastCall> expected = {
        { QStringLiteral("Konnte Ernährungswoche für PDF nicht bestimmen."), 2600, QStringLiteral("error") },
        { QStringLiteral("Konnte PDF nicht öffnen."), 2600, QStringLiteral("error") },
        { QStringLiteral("PDF konnte nicht erstellt werden."), 2600, QStringLiteral("error") },
        { QStringLiteral("Kein Projekt geladen."), 2600, QStringLiteral("info") },
    };
    // Has to end the test on a mismatch, because the loop indexes calls by the size of expected.
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].text, expected[i].text) << i;
        EXPECT_EQ(calls[i].timeout_ms, expected[i].timeout_ms) << i;
        EXPECT_EQ(calls[i].kind, expected[i].kind) << i;
    }
    // The one entry is the attempt that open_ok refused. The clicks without a week, with a failed
    // drawing and without a project did not reach the opening step.
    EXPECT_EQ(opened.size(), 1u) << "only the export that succeeded was opened";
}

TEST_F(NutritionExport, AFailingDrawingThroughTheButtonLeavesTheEarlierPdfByteIdentical)
{
    open();
    show_week("p1", QDate(2025, 3, 3), QDate(2025, 3, 9));
    panel->nutrition_pdf_button()->click();
    const QString file = pdf_folder() + QStringLiteral("/KW10_2025-03-03_2025-03-09.pdf");
    const QByteArray earlier = test::read_all(file);
    // Without this guard two empty reads would compare equal below and the test would pass without
    // a PDF.
    ASSERT_FALSE(earlier.isEmpty());

    (*model->raw)["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["macros"] = Json { { "fat_g", "viel" } };
    // Same week, same file name: this export aims at the very file whose bytes were just kept.
    panel->nutrition_pdf_button()->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Fehler"));
    // Just the start is compared, since the text of the underlying error follows the line break.
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Konnte PDF nicht schreiben:\n")))
        << boxes[0].text.toStdString();
    EXPECT_EQ(test::read_all(file), earlier);
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("PDF konnte nicht erstellt werden."));
    EXPECT_EQ(opened.size(), 1u);
}

// ---- The export -----------------------------------------------------------------------------------------

TEST_F(NutritionExport, WithPlanObjTheUnsavedEditShowsAndWithoutItTheFileOnDisk)
{
    open();
    (*model->raw)["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["name"] = "Ungespeicherter Eintopf";
    // Serves both runs: export_obj fills in the plan for the first, while the second keeps the
    // nullptr and so reads the file.
    const ExportPdfOptions quiet = options_for(nullptr, false);

    const std::optional<QString> from_memory = export_obj(*model->raw, 0, 0, quiet);
    ASSERT_TRUE(from_memory);
    // The text must be read before the second export, which writes to the same path.
    EXPECT_TRUE(pdf_text(*from_memory).contains(QStringLiteral("Ungespeicherter Eintopf")));

    const std::optional<QString> from_file
        = export_pdf_for_week(nullptr, build_legacy_config_with_root(root()), plan_file(), 0, 0, quiet);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(*from_file, *from_memory) << "the same week, the same name";
    const QString text = pdf_text(*from_file);
    EXPECT_TRUE(text.contains(QStringLiteral("Haferbrei")));
    EXPECT_FALSE(text.contains(QStringLiteral("Ungespeicherter")));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(NutritionExport, TheWeekIsTheIndexElseTheExactTrimmedDatesElseTheFirstOverlap)
{
    open();
    // Entry 0 has dates that do not read, so its file takes KW4 from week_index. Entries 2 and 3
    // share their dates, and the 99 sets the later one apart. With four entries, index 4 is the
    // first past the end.
    Json plan = parse_json(R"({"phases": [{"name": "P", "nutrition": [
        {"start_date": "bald", "end_date": "später", "week_index": 4},
        {"start_date": "2025-03-03", "end_date": "2025-03-09"},
        {"start_date": "2025-03-10", "end_date": "2025-03-16"},
        {"start_date": "2025-03-10", "end_date": "2025-03-16", "week_index": 99}]}]})");
    const struct {
        const char* name;
        int week_idx;
        const char* start;
        const char* end;
        const char* file; // nullptr: the box "week out of range"
    } rows[] = {
        { "an index inside the list, whatever the dates", 0, "2025-03-10", "2025-03-16", "KW4_bald_später.pdf" },
        { "past the end: the exact dates", 9, "2025-03-03", "2025-03-09", "KW10_2025-03-03_2025-03-09.pdf" },
        { "exact after trimming, the first of two", -1, " 2025-03-10 ", "2025-03-16 ",
            "KW11_2025-03-10_2025-03-16.pdf" },
        { "the first overlap, unreadable entries passed over", 4, "2025-03-08", "2025-03-12",
            "KW10_2025-03-03_2025-03-09.pdf" },
        { "an overlap by the first ten characters", 4, "2025-03-14T08:00", "2025-03-20T20:00",
            "KW11_2025-03-10_2025-03-16.pdf" },
        { "dates that match nothing", 4, "2025-04-01", "2025-04-06", nullptr },
        { "dates that do not read", 4, "bald", "nie", nullptr },
        { "no dates", 4, "", "", nullptr },
    };
    // For example, 03-08 to 03-12 equals no entry but overlaps both 03-03..09 and 03-10..16, and
    // the earlier in the list wins: KW10. The date-times are cut to 03-14 and 03-20, which overlap
    // 03-10..16: KW11.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.clear();
        const std::optional<QString> path
            = export_obj(plan, 0, row.week_idx, options_for(nullptr, false, row.start, row.end));
        if (row.file) {
            ASSERT_TRUE(path);
            EXPECT_EQ(QFileInfo(*path).fileName(), QString::fromUtf8(row.file));
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_FALSE(path);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, QStringLiteral("Woche außerhalb des Bereichs."));
            EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
        }
    }
}

TEST_F(NutritionExport, EachReportedFailureIsOneBoxOfItsOwnAndSuccessMayShowThePath)
{
    open();
    const Json good = plan_doc();
    Json bad_macros = plan_doc();
    bad_macros["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["macros"] = Json { { "fat_g", "viel" } };
    const QString missing_root = QDir(root()).filePath(QStringLiteral("nirgends"));
    const QString broken_plan = QDir(root()).filePath(QStringLiteral("kaputt.json"));
    test::put_file(broken_plan, "{kaputt");
    const QString blocked_root = QDir(root()).filePath(QStringLiteral("blockiert"));
    // A plain file takes the place of the export folder, so the work folder "blockiert" exists but
    // the folder inside it cannot be created.
    test::put_file(blocked_root + QLatin1Char('/') + ERNAEHRUNG, "a file, not a folder");

    const struct {
        const char* name;
        // Held as a function so that each export runs inside the loop, after boxes has been
        // cleared for its row.
        std::function<std::optional<QString>()> run;
        QMessageBox::Icon icon;
        const char* title;
        const char* text; // the whole text, or its start before the error's own text when it ends in "\n"
    } rows[] = {
        { "plan missing",
            [&] {
                return export_pdf_for_week(nullptr, build_legacy_config_with_root(root()),
                    QDir(root()).filePath(QStringLiteral("fehlt.json")), 0, 0);
            },
            QMessageBox::Warning, "Fehler", "Konnte trainingsplan.json nicht finden." },
        { "plan unreadable",
            [&] { return export_pdf_for_week(nullptr, build_legacy_config_with_root(root()), broken_plan, 0, 0); },
            QMessageBox::Critical, "Fehler", "Konnte trainingsplan.json nicht lesen:\n" },
        { "phase out of range", [&] { return export_obj(good, 2, 0); }, QMessageBox::Warning, "Fehler",
            "Phase-Index außerhalb des Bereichs." },
        { "week out of range", [&] { return export_obj(good, 1, 0); }, QMessageBox::Warning, "Fehler",
            "Woche außerhalb des Bereichs." },
        { "no work folder",
            [&] {
                const Json plan = good;
                return export_pdf_for_week(nullptr, Json::object(), QString(), 0, 0, options_for(&plan, true));
            },
            QMessageBox::Warning, "Fehler", "Kein root_dir in Konfiguration gefunden." },
        { "work folder missing",
            [&] {
                const Json plan = good;
                return export_pdf_for_week(
                    nullptr, build_legacy_config_with_root(missing_root), QString(), 0, 0, options_for(&plan, true));
            },
            QMessageBox::Warning, "Fehler", "Projektordner existiert nicht." },
        { "folder not created",
            [&] {
                const Json plan = good;
                return export_pdf_for_week(
                    nullptr, build_legacy_config_with_root(blocked_root), QString(), 0, 0, options_for(&plan, true));
            },
            QMessageBox::Warning, "Fehler", "Konnte Export-Ordner nicht anlegen:\n" },
        { "write failure", [&] { return export_obj(bad_macros, 0, 0); }, QMessageBox::Critical, "Fehler",
            "Konnte PDF nicht schreiben:\n" },
        { "exported", [&] { return export_obj(good, 0, 1); }, QMessageBox::Information, "Exportiert",
            "PDF wurde erstellt:\n" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.clear();
        const std::optional<QString> path = row.run();
        // A path comes back exactly when the box is the information box; every warning or error
        // row must return nothing.
        EXPECT_EQ(path.has_value(), row.icon == QMessageBox::Information);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, row.icon);
        EXPECT_EQ(boxes[0].title, QString::fromUtf8(row.title));
        const QString text = QString::fromUtf8(row.text);
        // A trailing line break in the table marks a prefix. The real text must then be longer, so
        // a box that lost its detail fails.
        if (text.endsWith(QLatin1Char('\n'))) {
            EXPECT_TRUE(boxes[0].text.startsWith(text) && boxes[0].text.size() > text.size())
                << boxes[0].text.toStdString();
        } else {
            EXPECT_EQ(boxes[0].text, text);
        }
        if (path) {
            EXPECT_EQ(boxes[0].text, text + QDir::toNativeSeparators(*path));
        }
    }
    // This check works because the "exported" row uses week 1, which is KW11. No row may export
    // week 0 successfully, or the KW10 file would exist for another reason.
    EXPECT_FALSE(QFileInfo::exists(pdf_folder() + QStringLiteral("/KW10_2025-03-03_2025-03-09.pdf")))
        << "the failed drawing wrote nothing";
}

TEST_F(NutritionExport, APlanItCannotReadAsRecordsIsThrownNotReported)
{
    open();
    const QString array_plan = QDir(root()).filePath(QStringLiteral("liste.json"));
    test::put_file(array_plan, "[1, 2]");
    // The file is valid JSON but a list, unlike "kaputt.json" above, which does not parse and gets
    // a box. Here the exception reaches the caller, who has to handle it. The next two cases do
    // the same with a phase that is a string and with phases as an object instead of an array.
    EXPECT_ANY_THROW(export_pdf_for_week(nullptr, build_legacy_config_with_root(root()), array_plan, 0, 0));
    EXPECT_ANY_THROW(export_obj(parse_json(R"({"phases": ["keine Phase"]})"), 0, 0));
    EXPECT_ANY_THROW(export_obj(parse_json(R"({"phases": {"p1": {}}})"), 0, 0));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(NutritionExport, PastedDatesNeverLeadTheFileOutOfErnaehrungWhichItFindsOnItsCanonicalPath)
{
    open();
    // The work folder reached through a link: the file lands in the real folder.
    QTemporaryDir real;
    const QString link = QDir(root()).filePath(QStringLiteral("verknuepft"));
    // The link lies inside the test's work folder and points to a separate temporary folder, so
    // the path given to the export and the real path differ.
    ASSERT_TRUE(QFile::link(real.path(), link));
    const Json plan { { "phases",
        Json::array({ Json { { "nutrition", Json::array({ meal_week("../../ausserhalb", "..\\..\\auch") }) } } }) } };

    const std::optional<QString> path
        = export_pdf_for_week(nullptr, build_legacy_config_with_root(link), QString(), 0, 0, options_for(&plan, false));
    ASSERT_TRUE(path) << (boxes.empty() ? "" : boxes[0].text.toStdString());
    // Must come after the export, because canonicalFilePath() returns an empty string for a path
    // that does not exist yet.
    const QString canonical_folder = QFileInfo(QDir(real.path()).filePath(ERNAEHRUNG)).canonicalFilePath();
    EXPECT_EQ(QFileInfo(*path).absolutePath(), canonical_folder);
    // Each slash and backslash becomes an underscore while the dots stay: "../../ausserhalb" turns
    // into ".._.._ausserhalb", a single name with no parent step. Without a readable start or a
    // week_index the number is 1.
    EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("KW1_.._.._ausserhalb_.._.._auch.pdf"));
    // Listing both folders shows that the PDF is the one file written and that nothing else was
    // left beside the export folder.
    EXPECT_EQ(QDir(canonical_folder).entryList(QDir::Files), QStringList { QFileInfo(*path).fileName() });
    EXPECT_EQ(QDir(real.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { ERNAEHRUNG });
    EXPECT_FALSE(QFileInfo::exists(QDir(real.path()).filePath(QStringLiteral("../ausserhalb_.._.._auch.pdf"))));
}

// ---- The preview's lookup ---------------------------------------------------------------------------------

TEST_F(NutritionExport, ThePreviewFindsTheModelsWeekExactlyElseTheShownWeekByOverlap)
{
    Json doc = plan_doc();
    // An id with blanks and a week stored with date-times; a phase from a Thursday whose second nutrition week
    // spans the whole calendar week, which the model gives for the cut week, while the first only overlaps it.
    doc["phases"][1]["id"] = " p2 ";
    doc["phases"][1]["nutrition"]
        = Json::array({ Json { { "start_date", "2025-03-17T00:00" }, { "end_date", "2025-03-23T23:59" } } });
    // The shown week is 03-27..30, but the model's dates for it are 03-24..30, which equal entry
    // 1. A search by overlap alone would stop at entry 0, since 03-28..29 also lies in the shown
    // week, so the exact comparison has to come first.
    doc["phases"].push_back(parse_json(R"({"id": "p3", "start_date": "2025-03-27", "end_date": "2025-03-30",
        "nutrition": [{"start_date": "2025-03-28", "end_date": "2025-03-29"},
                      {"start_date": "2025-03-24", "end_date": "2025-03-30"}]})"));
    doc["phases"].push_back(parse_json(R"({"id": "p4", "start_date": "2025-03-31", "end_date": "2025-04-06",
        "nutrition": []})"));
    // Moves the plan's end to the last day of "p4", so that the added phases lie within the plan's
    // range.
    doc["plan"]["end_date"] = "2025-04-06";
    // Comes after all edits to doc, because the model is built from the document at this point.
    open(doc);

    const struct {
        const char* name;
        WeekRef week;
        // The last row expects none although "p2" has a week of exactly those dates: the search
        // stays within the phase the week names.
        int phase_idx; // -1: none
        int week_idx;
    } rows[] = {
        { "exact", make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 10), QDate(2025, 3, 16)), 0, 1 },
        { "date-times, the id trimmed", make_week_ref(QStringLiteral("p2"), QDate(2025, 3, 17), QDate(2025, 3, 23)), 1,
            0 },
        { "the model's week dates for a cut week",
            make_week_ref(QStringLiteral("p3"), QDate(2025, 3, 27), QDate(2025, 3, 30)), 2, 1 },
        { "an empty list", make_week_ref(QStringLiteral("p4"), QDate(2025, 3, 31), QDate(2025, 4, 6)), -1, -1 },
        { "an unknown phase", make_week_ref(QStringLiteral("p9"), QDate(2025, 3, 10), QDate(2025, 3, 16)), -1, -1 },
        { "no overlap", make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 17), QDate(2025, 3, 23)), -1, -1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<NutritionWeekIndices> found = find_nutrition_indices_for_week(*model, row.week);
        if (row.phase_idx < 0) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->phase_idx, row.phase_idx);
        EXPECT_EQ(found->week_idx, row.week_idx);
        // The lookup also hands over the path of the bound plan file, not just the two indices.
        EXPECT_EQ(found->plan_path, plan_file());
    }
}
