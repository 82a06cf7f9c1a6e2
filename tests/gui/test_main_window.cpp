/*
 * Drives a real main window through its accessors, clicks, signals and by-name services, and
 * checks the state, texts and sizes that follow. The fixture supplies the German texts and the
 * plan binding, and builds windows from plan documents held in memory, mostly with an explicit
 * settings document so that stored settings do not matter. A test acts, lets pending events run
 * where layout or deferred deletion is involved, and then reads the result. Later tests take the
 * window through languages and themes and save pictures to the gallery directory. The style is
 * shared by the application, so tests that change it return to light.
 */
#include "gui/shell/brindlemar_app.h"

#include "core/settings/app_config.h"
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/coaching/coaching_page.h"
#include "gui/plan/phase_card.h"
#include "gui/shell/toasts.h"
#include "gui/shell/window_placement.h"
#include "gui/plan/panels.h"
#include "gui/kit/ui_primitives.h"
#include "gui/kit/window_services.h"
#include "gui/shell/workflow_preview.h"
#include "gui/plan/preview_panel.h"
#include "gui/plan/timelines.h"
#include "gui/plan/timeline_panel.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/main_window_fixtures.h"
#include "tests/gui/text_fit_probes.h"
#include "tests/support/settings_fixtures.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHash>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

// GoogleTest finds this through argument-dependent lookup, which for QString searches the global
// namespace, so it cannot move into the unnamed one below. With it a failed comparison prints the
// text itself.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using bm::test::settings_file;
using bm::test::settle;

namespace {

std::shared_ptr<PlanModel> model_of(const Json& doc)
{
    // The document is copied into a shared one that belongs to the model, so a test can go on
    // editing its own. Whatever the model's construction throws passes through to the caller.
    return std::make_shared<PlanModel>(plan_model_from_raw(std::make_shared<Json>(doc)));
}

Json two_phase_plan()
{
    // 5 March 2025 is a Wednesday and 30 March a Sunday, so the first phase opens with a short
    // week of 5 to 9 March. The second follows without a gap on Monday, 31 March.
    return Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"start_date": "2025-03-05", "end_date": "2025-04-27", "event_a": {"name": "Hamburg Marathon", "date": "2025-04-27"}},
        "athlete": {"athlete_id": ""},
        "phases": [
            {"id": "base_1", "type": "base_1", "name": "Grundlage", "start_date": "2025-03-05", "end_date": "2025-03-30"},
            {"id": "peak", "type": "peak", "name": "Spitze", "start_date": "2025-03-31", "end_date": "2025-04-27"}
        ]
    })");
}

QString plain_text_of(const Toast* toast)
{
    // The label's text is read as HTML, so tags vanish and entities turn back into characters, and
    // tests can compare what a user reads.
    QTextDocument doc;
    doc.setHtml(toast->text_label()->text());
    return doc.toPlainText();
}

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        // Set for each test, so a theme left behind by a failed test does not reach the next one.
        install_app_style(qApp, QStringLiteral("light"));
    }
    // Runs before the members are destroyed, so the plan files are unbound first.
    ~MainWindowTest() override { set_project_files({}, {}); }

    // By default there is no model, which gives the empty start plan, and an empty settings
    // object, which stands for given settings with nothing in them.
    std::unique_ptr<MainWindow> window(std::shared_ptr<PlanModel> model = nullptr, Json cfg = Json::object())
    {
        // The window keeps a pointer to the fixture's translations, so it must not outlive the
        // fixture; tests hold it in a local.
        return std::make_unique<MainWindow>(std::move(model), &i18n, std::move(cfg));
    }

    test::BoundPlan bound; // removes the test's settings and unbinds the plan when it goes
    I18n i18n;
};

// ---- Construction -----------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TheThemeIsDarkOnlyForTheWordDarkInAnyCaseBetweenBlanks)
{
    // The rows cover blanks and capitals, a longer text that merely starts with the word, a
    // number, a "ui" that is no object, and nothing at all. The last four must fall back to light
    // without throwing.
    const std::vector<std::pair<const char*, const char*>> rows = {
        { R"({"ui": {"theme": " DARK "}})", "dark" },
        { R"({"ui": {"theme": "dark"}})", "dark" },
        { R"({"ui": {"theme": "Dark mode"}})", "light" },
        { R"({"ui": {"theme": 1}})", "light" },
        { R"({"ui": "dark"})", "light" },
        { R"({})", "light" },
    };
    for (const auto& [cfg, theme] : rows)
        EXPECT_EQ(window(nullptr, Json::parse(cfg))->theme(), QLatin1String(theme)) << cfg;
}

TEST_F(MainWindowTest, WithoutAGivenSettingsDocumentTheWindowReadsTheSettings)
{
    // Written before the window is built, as the window reads the settings in its constructor.
    mutate_app_config([](Json& cfg) { cfg["ui"]["theme"] = "dark"; });
    // The third argument is left out here on purpose; the fixture's helper would pass an empty
    // document and the file would not be read.
    const MainWindow w(nullptr, &i18n);
    EXPECT_EQ(w.theme(), QStringLiteral("dark"));
    // The test never wrote a schema, so finding it shows that the document went through the
    // settings reader.
    EXPECT_EQ(w.app_cfg().value("schema", ""), APP_SCHEMA_V1);
}

TEST_F(MainWindowTest, TheEmptyStartModelGivesTheHistoryOneInitialEntryOfAnEmptyPlan)
{
    const auto w = window();
    // An ASSERT, because taking the front of an empty list below would be undefined.
    ASSERT_EQ(w->history()->count(), 1);
    const HistoryEntry entry = w->history()->entries().front();
    EXPECT_EQ(entry.kind, QStringLiteral("initial"));
    // The snapshot is compared as bytes, so its compact form counts too, not just its meaning.
    EXPECT_EQ(entry.snapshot_json, QByteArray("{}"));
    EXPECT_FALSE(w->history()->can_undo());
    EXPECT_FALSE(w->history()->can_redo());
    EXPECT_EQ(w->history()->limit(), 120);
    // The header must hold the same history object, or its undo and redo would act on another
    // list.
    EXPECT_EQ(w->header()->history(), w->history());
    EXPECT_FALSE(w->is_dirty());
    EXPECT_FALSE(w->project().has_value());
}

TEST_F(MainWindowTest, TheWindowStartsOnThePlanPageWithTheBannerClosedAndItsPartsInPlace)
{
    const auto w = window();
    // The window has not been shown yet, so no screen has shrunk this size.
    EXPECT_EQ(w->size(), QSize(1400, 860));
    EXPECT_EQ(w->property("page").toBool(), true);
    EXPECT_EQ(w->stack()->count(), 3);
    EXPECT_EQ(w->stack()->currentIndex(), 0);
    // What the first window does not show is made when first asked for: the coaching page, the banner's graphic.
    EXPECT_EQ(qobject_cast<CoachingPage*>(w->stack()->widget(1)), nullptr);
    EXPECT_EQ(w->workflow_graphic(), nullptr);
    CoachingPage* coaching = w->coaching_page();
    EXPECT_EQ(w->stack()->widget(1), static_cast<QWidget*>(coaching));
    EXPECT_EQ(w->stack()->count(), 3);
    EXPECT_EQ(w->stack()->currentIndex(), 0);
    EXPECT_EQ(w->stack()->widget(2), static_cast<QWidget*>(w->athlete_page()));
    EXPECT_TRUE(w->header()->btn_plan()->isChecked());
    EXPECT_FALSE(w->header()->btn_coach()->isChecked());
    EXPECT_FALSE(w->header()->btn_athlete()->isChecked());
    // isHidden tells whether a widget was hidden itself. isVisible would be false for everything
    // here, because the window is not shown.
    EXPECT_TRUE(w->workflow_banner()->isHidden());
    EXPECT_FALSE(w->btn_workflow()->isChecked());
    EXPECT_EQ(w->btn_workflow()->text(), QStringLiteral("Workflow"));
    EXPECT_EQ(w->main_scroll()->objectName(), QStringLiteral("MainScroll"));
    EXPECT_TRUE(w->main_scroll()->widgetResizable());
    EXPECT_EQ(w->plan_splitter()->count(), 2);
    EXPECT_EQ(w->plan_splitter()->widget(0), static_cast<QWidget*>(w->left()));
    EXPECT_EQ(w->plan_splitter()->widget(1), static_cast<QWidget*>(w->right()));
    // At least 280, and never narrower than the panel's own texts need (its phase cards, its chips).
    for (QWidget* panel : { static_cast<QWidget*>(w->left()), static_cast<QWidget*>(w->right()) }) {
        EXPECT_GE(panel->minimumWidth(), 280);
        // A fixed 280 alone would pass the line above even where the panel's own contents need
        // more.
        EXPECT_GE(panel->minimumWidth(), panel->minimumSizeHint().width());
    }
    EXPECT_EQ(w->left()->history(), w->history());
    EXPECT_TRUE(w->toasts()->host()->isHidden());
    // The host is a child of the window rather than of a page, so turning the page does not hide
    // the toasts.
    EXPECT_EQ(w->toasts()->host()->parentWidget(), static_cast<QWidget*>(w.get()));
    EXPECT_EQ(w->findChild<QWidget*>(QStringLiteral("BelowHeader"))->parentWidget(), w->main_scroll()->widget());
    // The athlete page's widgets are shown by the header and still belong to the page's updates.
    EXPECT_TRUE(w->header()->intervals_lock_slot()->isAncestorOf(w->athlete_page()->btn_link_intervals()));
    EXPECT_TRUE(w->header()->athlete_slot()->isAncestorOf(w->athlete_page()->header_athlete_form()));
}

TEST_F(MainWindowTest, AHistoryEntryRecordedBeforeAnyProjectIsBoundUpdatesTheVersionChipAtOnce)
{
    bound.bind(two_phase_plan());
    const auto w = window(model_of(two_phase_plan()));
    // Kept for comparison, since the chip already has a text before the new entry.
    const QString before = w->header()->version_chip()->text();
    w->history()->record_clipboard_import(
        QStringLiteral("week"), QStringLiteral("KW 10"), QStringLiteral("{}"), two_phase_plan());
    // No events are run in between, so the chip must have been updated inside the recording call
    // itself.
    EXPECT_NE(w->header()->version_chip()->text(), before);
    // The chip ends with the number of the entry the history stands on, which ties it to this
    // entry and not just to some change.
    EXPECT_TRUE(w->header()->version_chip()->text().endsWith(QString::number(w->history()->cursor_seq())));
}

// ---- Navigation -------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, NavTicksFollowClicksAndPageChangesMadeByCode)
{
    const auto w = window();
    // A mouse click needs a visible and laid out button, hence the show and the settling first.
    w->show();
    settle();
    // The navigation writes its trace to standard output, and capturing around the click keeps
    // other output out of the comparison.
    testing::internal::CaptureStdout();
    QTest::mouseClick(w->header()->btn_athlete(), Qt::LeftButton);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w->stack()->currentIndex(), 2);
    // The window's own focus widget is read instead of the application's, so the check does not
    // need the window to be active.
    EXPECT_EQ(w->focusWidget(), static_cast<QWidget*>(w->athlete_page()));
    EXPECT_FALSE(w->header()->btn_plan()->isChecked());
    EXPECT_FALSE(w->header()->btn_coach()->isChecked());
    EXPECT_TRUE(w->header()->btn_athlete()->isChecked());
    // The closing newline is part of the match, so an index such as 20 would not pass for 2.
    EXPECT_NE(out.find("[NAV] clicked -> 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[STACK] currentChanged: 2 widget= AthletePage\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[NAV] now currentIndex = 2\n"), std::string::npos) << out;

    // A page change made by code (a project bound shows page 0) moves the tick too.
    testing::internal::CaptureStdout();
    // The second capture keeps the trace out of the test log and its text is thrown away.
    w->stack()->setCurrentIndex(0);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(w->header()->btn_plan()->isChecked());
    EXPECT_FALSE(w->header()->btn_athlete()->isChecked());
}

TEST_F(MainWindowTest, TheCoachingPageIsBuiltInItsPlaceWhenFirstShownByItsButtonOrByCode)
{
    // Each way gets a new window, because the page is built once and a second attempt on the same
    // window would prove nothing.
    for (const bool by_code : { false, true }) {
        const auto w = window();
        w->show();
        settle();
        QWidget* placeholder = w->stack()->widget(1);
        ASSERT_EQ(qobject_cast<CoachingPage*>(placeholder), nullptr);
        // click() also works on a hidden button, where a simulated mouse click needs a visible
        // one.
        if (by_code)
            w->stack()->setCurrentIndex(1);
        else
            w->header()->btn_coach()->click(); // hidden without a project, but its page is there
        auto* page = qobject_cast<CoachingPage*>(w->stack()->widget(1));
        ASSERT_NE(page, nullptr) << by_code;
        // Index 1 alone would not be enough: replacing the page while it is being shown must also
        // leave the new one as the current widget.
        EXPECT_EQ(w->stack()->currentWidget(), static_cast<QWidget*>(page)) << by_code;
        EXPECT_EQ(w->stack()->count(), 3);
        EXPECT_TRUE(w->header()->btn_coach()->isChecked()) << by_code;
        EXPECT_FALSE(page->no_project_label()->isHidden()) << "no project is bound";
        // A later request returns the page already built, not a second one.
        EXPECT_EQ(w->coaching_page(), page);
    }
}

TEST_F(MainWindowTest, TheCoachingButtonAndTheProjectAreaFollowABoundPlanFile)
{
    const auto w = window();
    EXPECT_FALSE(w->has_loaded_project());
    EXPECT_TRUE(w->header()->btn_coach()->isHidden());
    EXPECT_FALSE(w->header()->btn_upload()->isEnabled());

    // The test calls the update itself after binding, and does the same after unbinding, so both
    // directions of the change are covered.
    bound.bind(two_phase_plan());
    w->update_project_dependent_ui();
    EXPECT_TRUE(w->has_loaded_project());
    EXPECT_FALSE(w->header()->btn_coach()->isHidden());
    EXPECT_TRUE(w->header()->btn_upload()->isEnabled());

    // Empty paths mean that no plan file is bound.
    set_project_files({}, {});
    w->update_project_dependent_ui();
    EXPECT_TRUE(w->header()->btn_coach()->isHidden());
}

TEST_F(MainWindowTest, ReloadingTheProjectBoundPagesReachesTheHeaderAndTheCoachingPage)
{
    const auto w = window();
    // Asking for the page builds it before anything is bound, so the reload has to reach a page
    // that already exists.
    EXPECT_FALSE(w->coaching_page()->no_project_label()->isHidden());
    bound.bind(two_phase_plan());
    // The file goes into the root of the bound project. The 0 for the future days is a real value
    // and must not be taken for a missing one.
    ASSERT_TRUE(write_json(QDir(bound.root()).filePath(QStringLiteral("config.json")),
        Json::parse(R"({"coach_sync": {"days_past": 30, "days_future": 0}})")));
    w->reload_project_bound_pages();
    EXPECT_TRUE(w->coaching_page()->no_project_label()->isHidden());
    EXPECT_EQ(w->coaching_page()->days_past(), 30);
    EXPECT_EQ(w->coaching_page()->days_future(), 0);
    EXPECT_FALSE(w->header()->folder_label()->full_text().isEmpty());
}

// ---- Title ------------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TheTitleNamesTheProjectAfterAnEnDash)
{
    // The paths and the plan stay empty, so the title can come from nothing but the manifest's
    // name.
    auto project_named = [](const char* name) {
        Json manifest = Json::object();
        manifest["project_name"] = name;
        return BrindlemarProject(manifest, ProjectPaths {}, Json::object());
    };
    const BrindlemarProject season = project_named("  Saison 2026 ");
    // A name of blanks counts as no name: the title then has no dash and nothing after it.
    const BrindlemarProject unnamed = project_named("  ");
    const QString app = i18n.t(QStringLiteral("app.name"), QStringLiteral("Brindlemar"));
    EXPECT_EQ(app, QStringLiteral("Brindlemar"));
    EXPECT_EQ(window_title_for(app, &season), QStringLiteral("Brindlemar \u2013 Saison 2026"));
    EXPECT_EQ(window_title_for(app, &unnamed), QStringLiteral("Brindlemar"));
    EXPECT_EQ(window_title_for(app, nullptr), QStringLiteral("Brindlemar"));
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Brindlemar"));
}

// ---- Settings ---------------------------------------------------------------------------------------------

TEST_F(MainWindowTest, AnotherWritersChangeSurvivesTheWindowsNextWrite)
{
    // The window's copy is taken here, before the other change, so it does not know about the
    // recent project.
    const auto w = window(nullptr, load_app_config());
    // Changes the file behind the window's back, as a second running program would.
    mutate_app_config([](Json& cfg) { add_recent_project(cfg, QStringLiteral("/projekte/anderer.bm")); });
    // The change must be applied to what is on the disk now. Writing the window's older copy with
    // the new language would lose the recent project.
    w->mutate_and_save_app_cfg([](Json& cfg) { cfg["language"] = "en"; });

    const Json on_disk = load_app_config();
    EXPECT_EQ(on_disk["language"], "en");
    // An ASSERT, because the next line reads the first entry.
    ASSERT_FALSE(on_disk["recent_projects"].empty());
    EXPECT_EQ(on_disk["recent_projects"][0], "/projekte/anderer.bm");
    // The saved document is the window's copy.
    EXPECT_EQ(w->app_cfg()["recent_projects"], on_disk["recent_projects"]);
    EXPECT_EQ(w->app_cfg()["language"], "en");

    // A failing routine is ignored: what it did so far is saved like any change.
    w->mutate_and_save_app_cfg([](Json& cfg) {
        // Set before the throw, so it is the part of the change that must be found on the disk
        // afterwards.
        cfg["ui"]["theme"] = "dark";
        throw std::runtime_error("halb");
    });
    EXPECT_EQ(load_app_config()["ui"]["theme"], "dark");
}

TEST_F(MainWindowTest, UnreadableSettingsChangeOnlyTheWindowsCopyAndTheFileStays)
{
    const auto w = window(nullptr, Json::parse(R"({"language": "de"})"));
    // A settings file the reader refuses (larger than any settings file may be) but that could be replaced.
    {
        // The block closes the file before the settings are read, so the new size is in place by
        // then.
        QFile file(settings_file());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settings_file()).path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without writing contents; one byte over the limit is
        // the smallest size that is refused.
        ASSERT_TRUE(file.resize(MAX_DOCUMENT_FILE_BYTES + 1));
    }
    // Makes sure of the starting point: were the file readable, the checks below would test an
    // ordinary save.
    ASSERT_THROW((void)load_app_config(), IoError);

    w->mutate_and_save_app_cfg([](Json& cfg) { cfg["language"] = "fr"; });
    EXPECT_EQ(w->app_cfg()["language"], "fr");
    // The size would change if the file had been replaced by a settings document, so the same size
    // means that it was left alone.
    EXPECT_EQ(QFileInfo(settings_file()).size(), MAX_DOCUMENT_FILE_BYTES + 1);
}

// ---- Services through the one lookup ----------------------------------------------------------------------

TEST_F(MainWindowTest, APagesToastRequestAndTheOtherServicesReachTheWindowByName)
{
    const auto w = window();
    // A field deep inside a page stands for a caller that holds no pointer to the window.
    QWidget* inside = w->athlete_page()->athlete_name_field();

    try_show_toast(inside, QStringLiteral("Gespeichert"), 300);
    ASSERT_EQ(w->toasts()->toasts().size(), 1u);
    EXPECT_EQ(plain_text_of(w->toasts()->toasts()[0]), QStringLiteral("Erfolgreich: Gespeichert"));
    // 300 ms were asked for and the timer has 800, so a very short time is raised to one in which
    // the text can be read.
    EXPECT_EQ(w->toasts()->toasts()[0]->hide_timer()->interval(), 800);

    // The return value tells whether a host with that service was found; the line after it checks
    // that the call arrived.
    EXPECT_TRUE(call_window_service(inside, "mark_dirty"));
    EXPECT_TRUE(w->is_dirty());

    TimelinePanel* left = nullptr;
    // Qt matches by-name calls on the type's name, so the type is written with its namespace, both
    // here and for the mutator below.
    EXPECT_TRUE(call_window_service(inside, "left", Q_RETURN_ARG(bm::TimelinePanel*, left)));
    EXPECT_EQ(left, w->left());

    // Put into a named variable because Q_ARG refers to its argument instead of owning it.
    const AppConfigMutator mutator = [](Json& cfg) { cfg["language"] = "it"; };
    EXPECT_TRUE(call_window_service(inside, "mutate_and_save_app_cfg", Q_ARG(bm::AppConfigMutator, mutator)));
    EXPECT_EQ(w->app_cfg()["language"], "it");

    // These are looked up and not called, which is enough to notice a renamed or removed service.
    for (const char* service : { "reload_project_bound_pages", "sync_window_title", "header", "athlete_page", "i18n" })
        EXPECT_NE(find_service_host(inside, service), nullptr) << service;
}

TEST_F(MainWindowTest, MakingTheWindowLowReflowsItsToastsAndDropsTheOldest)
{
    const auto w = window();
    w->show();
    for (const char* text : { "eins", "zwei", "drei" })
        w->show_toast(QString::fromUtf8(text));
    settle();
    // All three fit at the starting height, so a toast missing later was dropped by the resize.
    ASSERT_EQ(w->toasts()->toasts().size(), 3u);
    w->resize(1400, 200);
    // The resize merely schedules the new layout, so the toasts are looked at after the events
    // have run.
    EXPECT_TRUE(w->toasts()->reflow_scheduled());
    settle();
    ASSERT_LT(w->toasts()->toasts().size(), 3u);
    // New toasts stand at the back of the list, so "drei" being there shows that the older ones
    // went first.
    EXPECT_TRUE(w->toasts()->toasts().back()->text_label()->text().contains(QLatin1String("drei")));
    // QRect's bottom is the last row inside, so 1 is added to get the edge. In a window 200 high
    // the host must end at row 177: 200 - (177 + 1) = 22.
    EXPECT_EQ(w->height() - (w->toasts()->host()->geometry().bottom() + 1), 22);
}

TEST_F(MainWindowTest, AToastAskedForInsideADialogWithoutToastsIsNotShown)
{
    const auto w = window();
    w->show();
    // The window is the dialog's parent, so a lookup that simply climbed the parents would reach
    // the window's toasts; the test shows that it does not.
    QDialog dialog(w.get());
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    dialog.activateWindow();
    // Waits until the dialog really is the active window, since activation may arrive later than
    // the call.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    try_show_toast(field, QStringLiteral("Gespeichert"));
    EXPECT_TRUE(w->toasts()->toasts().empty());
}

// ---- Panels and the model apply ---------------------------------------------------------------------------

TEST_F(MainWindowTest, ThePreviewShowsTheFirstWeekAtOnceAtStartAndAfterEveryModelApply)
{
    const auto w = window(model_of(two_phase_plan()));
    // The plan starts on a Wednesday, so its first week runs from 5 to 9 March and not over seven
    // days. It is compared without running events first.
    const WeekRef first = make_week_ref(QStringLiteral("base_1"), QDate(2025, 3, 5), QDate(2025, 3, 9));
    EXPECT_EQ(w->right()->current_week(), first);

    // These pointers turn null when their widgets are destroyed, which is how the end of the test
    // sees that the old panels are gone.
    QPointer<TimelinePanel> old_left = w->left();
    QPointer<PreviewPanel> old_right = w->right();
    Json doc = two_phase_plan();
    // With the first phase removed the plan starts on 31 March, a Monday, and the first week is a
    // full one up to 6 April.
    doc["phases"].erase(0);
    const auto model = model_of(doc);
    w->apply_loaded_model(model);
    EXPECT_EQ(w->model(), model);
    EXPECT_EQ(w->header()->model(), model);
    EXPECT_NE(w->left(), old_left.data());
    EXPECT_EQ(w->left()->model(), model);
    EXPECT_EQ(w->right()->model(), model);
    EXPECT_EQ(w->right()->current_week(), make_week_ref(QStringLiteral("peak"), QDate(2025, 3, 31), QDate(2025, 4, 6)));
    // The new panels must take the places of the old ones: the timeline on the left, the preview
    // on the right.
    EXPECT_EQ(w->plan_splitter()->widget(0), static_cast<QWidget*>(w->left()));
    EXPECT_EQ(w->plan_splitter()->widget(1), static_cast<QWidget*>(w->right()));
    // The old panels are not destroyed within the call, so the events are run before asking
    // whether they are gone.
    settle();
    EXPECT_TRUE(old_left.isNull());
    EXPECT_TRUE(old_right.isNull());
    EXPECT_TRUE(w->toasts()->toasts().empty());
}

TEST_F(MainWindowTest, TheNewPanelsAreWiredAsTheFirstPair)
{
    const auto w = window(model_of(two_phase_plan()));
    // The second apply gives the window its second pair of panels, so the signals below come from
    // panels made after the start.
    w->apply_loaded_model(model_of(two_phase_plan()));
    const WeekRef later = make_week_ref(QStringLiteral("peak"), QDate(2025, 4, 7), QDate(2025, 4, 13));
    // The signal is sent directly, so the test checks the connection and not how a click picks a
    // week.
    emit w->left()->week_selected(later);
    EXPECT_EQ(w->right()->current_week(), later);

    // Also shows that applying a model does not count as an edit.
    EXPECT_FALSE(w->is_dirty());
    emit w->left()->changed();
    EXPECT_TRUE(w->is_dirty());
    // The flag stays set once raised, so each further source of changes needs a window of its own.
    const auto other = window(model_of(two_phase_plan()));
    emit other->right()->changed();
    EXPECT_TRUE(other->is_dirty());
    const auto third = window();
    emit third->header()->plan_meta_changed();
    EXPECT_TRUE(third->is_dirty());
    const auto fourth = window();
    emit fourth->athlete_page()->changed();
    EXPECT_TRUE(fourth->is_dirty());
}

TEST_F(MainWindowTest, APanelBuildThatFailsLeavesTheOldPlanWholeAndSaysWhyInAnErrorToast)
{
    const auto w = window(model_of(two_phase_plan()));
    // Kept as plain pointers for comparing identity: the same objects must remain, not equal new
    // ones.
    TimelinePanel* old_left = w->left();
    PreviewPanel* old_right = w->right();
    const std::shared_ptr<PlanModel> old_model = w->model();
    Json doc = two_phase_plan();
    // The second phase is the broken one, so the first can be built before the failure and a
    // half-made panel would have to be cleaned up.
    doc["phases"][1].erase("end_date");
    EXPECT_FALSE(w->apply_loaded_model(model_of(doc)));
    settle();
    // The old plan stays whole: not the new plan's header over the old panels.
    EXPECT_EQ(w->model(), old_model);
    EXPECT_EQ(w->header()->model(), old_model);
    EXPECT_EQ(w->left()->model(), old_model);
    EXPECT_EQ(w->left(), old_left);
    EXPECT_EQ(w->right(), old_right);
    // A third child here would be a leftover of the failed build.
    EXPECT_EQ(w->plan_splitter()->count(), 2);
    ASSERT_EQ(w->toasts()->toasts().size(), 1u);
    const Toast* toast = w->toasts()->toasts()[0];
    EXPECT_EQ(toast->kind(), QStringLiteral("error"));
    // The window's translated sentence comes first and the reason from the failed build follows in
    // its own words.
    EXPECT_EQ(plain_text_of(toast),
        QStringLiteral("Fehler: Konnte Trainingsplan-Ansicht nicht erstellen: Phase without 'id', 'start_date' or "
                       "'end_date'."));
}

TEST_F(MainWindowTest, AStartModelWhosePanelsCannotBeBuiltStillGivesAWindow)
{
    // A text that is no date. The end date stays valid, so this field alone is at fault.
    Json doc = two_phase_plan();
    doc["phases"][0]["start_date"] = "irgendwann";
    std::shared_ptr<PlanModel> model;
    try {
        // If the model already refuses the date, no window can be built from it and the test is
        // skipped instead of failing.
        model = model_of(doc);
    } catch (const std::exception&) {
        GTEST_SKIP() << "the model refuses the date already";
    }
    const auto w = window(model);
    // Both panels are missing, not one: the page holds a whole pair or none, so code that asks for
    // a panel must expect null here.
    EXPECT_EQ(w->left(), nullptr);
    EXPECT_EQ(w->right(), nullptr);
    ASSERT_EQ(w->toasts()->toasts().size(), 1u);
    EXPECT_EQ(w->toasts()->toasts()[0]->kind(), QStringLiteral("error"));
    // The next model that can be shown fills the empty page.
    w->apply_loaded_model(model_of(two_phase_plan()));
    // Shows that a later apply does not rely on old panels being there to replace.
    EXPECT_NE(w->left(), nullptr);
    EXPECT_EQ(w->plan_splitter()->count(), 2);
}

// ---- Workflow banner --------------------------------------------------------------------------------------

TEST_F(MainWindowTest, TheBannerOpensWithTheGraphicAtItsOwnWidthAndTheChevronsUp)
{
    const auto w = window();
    // Narrower than the graphic, so that the banner has to scroll; at 1400 the bar might not be
    // needed.
    w->resize(900, 860);
    w->show();
    settle();
    // Icons cannot be compared directly, so both states are rendered at the same 14 by 14 size and
    // compared as images.
    const QImage down = w->chevron_left()->icon().pixmap(14, 14).toImage();
    // Opened with the right chevron and closed below with the left one, which covers both as
    // switches for the same banner.
    QTest::mouseClick(w->chevron_right(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(w->btn_workflow()->isChecked());
    EXPECT_FALSE(w->workflow_banner()->isHidden());
    const QImage up = w->chevron_left()->icon().pixmap(14, 14).toImage();
    EXPECT_NE(up, down);
    EXPECT_EQ(w->chevron_right()->icon().pixmap(14, 14).toImage(), up);

    QWidget* graphic = w->workflow_graphic();
    ASSERT_NE(qobject_cast<WorkflowPreviewWidget*>(graphic), nullptr);
    // The graphic keeps its preferred size and is not squeezed into the view; the scroll area
    // takes up the difference.
    EXPECT_EQ(graphic->size(), graphic->sizeHint());
    auto* scroll = w->workflow_banner()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LT(scroll->viewport()->width(), graphic->width());
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
    // The bar sits below the graphic, not over it.
    EXPECT_GE(scroll->viewport()->height(), graphic->height());

    QTest::mouseClick(w->chevron_left(), Qt::LeftButton);
    // Read without running events, so closing must take effect within the click.
    EXPECT_FALSE(w->btn_workflow()->isChecked());
    EXPECT_TRUE(w->workflow_banner()->isHidden());
    EXPECT_EQ(w->chevron_left()->icon().pixmap(14, 14).toImage(), down);
}

// ---- Every language --------------------------------------------------------------------------------------

TEST_F(MainWindowTest, AtItsDesignSizeNoTextIsCutInAnyLanguageOnAnyPageOrInTheOpenBanner)
{
    for (const QString& language : test::every_language()) {
        // A table and a window of their own for each language, so this test sees texts as built
        // and not as switched.
        I18n translated(I18n::default_base_dir(), language);
        MainWindow w(model_of(test::plan_with_phases(3)), &translated, Json::object());
        w.show();
        settle();
        // Resized after the first show, because that show may fit the window to the screen and
        // undo an earlier size.
        w.resize(1400, 860);
        settle();
        const std::vector<const QWidget*> may_cut; // none at this size
        // Going through the pages also builds the coaching page, so the page count is read again
        // in each round.
        for (int page = 0; page < w.stack()->count(); ++page) {
            w.stack()->setCurrentIndex(page);
            settle();
            EXPECT_EQ(test::cut_texts(&w, may_cut), std::vector<std::string>())
                << language.toStdString() << " page " << page;
        }
        // The banner is checked with the plan page behind it, as the loop has left the last page
        // showing.
        w.stack()->setCurrentIndex(0);
        w.btn_workflow()->click();
        settle();
        EXPECT_EQ(test::cut_texts(&w, may_cut), std::vector<std::string>()) << language.toStdString() << " banner";
    }
}

// The window's minimum size is what its header and pages need in the current language, capped as the first show
// shrinks the window to its screen. At that size no text is cut in its own widget, and none reaches past the
// window or past the part of the window it sits in: every language in light, de, en and fr in dark too. There is
// no Russian table among the shipped languages; de, fi and ro stand for the long texts.
TEST_F(MainWindowTest, AtItsMinimumSizeNoTextIsCutOrHiddenPastTheRightEdge)
{
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The comment above reasons from Russian not being shipped, so this line fails as soon as that
    // is no longer true.
    ASSERT_FALSE(test::every_language().contains(QStringLiteral("ru")));
    // A made-up screen large enough not to cap the minimum, so the result does not depend on the
    // machine that runs the test.
    const QList<QRect> big_screen { QRect(0, 0, 2560, 1440) };
    for (const char* theme : { "light", "dark" }) {
        install_app_style(qApp, QLatin1String(theme));
        for (const QString& language : test::every_language()) {
            // The dark theme, and the other pages further down, are limited to these three
            // languages to keep the number of windows in bounds.
            const bool dark_row = language == u"de" || language == u"en" || language == u"fr";
            if (QLatin1String(theme) == u"dark" && !dark_row)
                continue;
            I18n translated(I18n::default_base_dir(), language);
            MainWindow w(model_of(test::plan_with_phases(3)), &translated, Json::object());
            // Set before the first show, which is when the window is fitted to its screen. The
            // list is captured by reference and is declared outside the loops, so it outlives the
            // window.
            w.placement()->set_screen_source([&] { return big_screen; });
            w.show();
            settle();
            const QSize least = w.needed_minimum_size();
            EXPECT_GE(least.width(), 900) << language.toStdString();
            EXPECT_EQ(w.minimumSize(), least) << language.toStdString();
            // Asks for 100 less than allowed, so the window has to stop at its minimum. With a
            // least width of 1100 it is asked for 1000 and must still be 1100 wide.
            w.resize(least.width() - 100, 720);
            settle();
            // An ASSERT, because the text checks below mean nothing at any other size.
            ASSERT_EQ(w.size(), QSize(least.width(), 720)) << language.toStdString();
            EXPECT_EQ(test::cut_texts(&w), std::vector<std::string>()) << language.toStdString();
            EXPECT_EQ(test::clipped_texts(&w), std::vector<std::string>()) << language.toStdString();
            if (language == u"de" || language == u"fr") {
                const QString name = QStringLiteral("/main_window_min_%1_%2.png").arg(language, QLatin1String(theme));
                EXPECT_TRUE(w.grab().save(dir + name));
            }
            if (!dark_row)
                continue;
            // The other pages at the minimum, the one built when first shown included (it may raise the minimum,
            // which the window then takes).
            for (int page = 1; page < w.stack()->count(); ++page) {
                // Showing the page may build it and change the need, so the minimum is read again
                // after the events have run, not taken from `least`.
                w.stack()->setCurrentIndex(page);
                settle();
                EXPECT_EQ(w.minimumSize(), w.needed_minimum_size()) << language.toStdString() << " page " << page;
                // The height stays at 720 while the width moves to the page's own need, the
                // narrowest the window can be on this page.
                w.resize(w.needed_minimum_size().width(), 720);
                settle();
                EXPECT_EQ(test::cut_texts(&w), std::vector<std::string>()) << language.toStdString() << " page " << page;
                EXPECT_EQ(test::clipped_texts(&w), std::vector<std::string>())
                    << language.toStdString() << " page " << page;
            }
        }
    }
    install_app_style(qApp, QStringLiteral("light"));
}

// At 1280 px every phase card shows its date whole and its expand chevron clear of the phase list's scroll bar,
// expanded or not, in the long and the short languages; the first card is kept as a picture per theme.
TEST_F(MainWindowTest, AtTwelveHundredEightyThePhaseCardsShowTheirDatesAndTheirChevronsClearOfTheScrollBar)
{
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char* theme : { "light", "dark" }) {
        install_app_style(qApp, QLatin1String(theme));
        for (const char* lang : { "de", "en", "fr", "fi" }) {
            const QString language = QLatin1String(lang);
            I18n translated(I18n::default_base_dir(), language);
            MainWindow w(model_of(test::plan_with_phases(3)), &translated, Json::object());
            w.show();
            // Follows the show for the same reason as in the other size tests: the first show may
            // change the size.
            w.resize(1280, 800);
            settle();
            TimelinePanel* left = w.left();
            ASSERT_NE(left, nullptr);
            QScrollArea* list = left->scroll_area();
            // One card open at a time (the list is an accordion): each in turn, then none.
            const std::vector<PhaseCard*> cards = left->phase_cards();
            // Runs one step past the last index. With three cards the rounds 0, 1 and 2 open one
            // card each, and in round 3 no index matches, so all are closed.
            for (std::size_t open = 0; open <= cards.size(); ++open) {
                for (std::size_t i = 0; i < cards.size(); ++i)
                    cards[i]->set_expanded(i == open);
                settle();
                if (open < cards.size()) {
                    // Without a visible bar there would be nothing for the chevron to keep clear
                    // of, and the check below would pass for the wrong reason.
                    ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << lang << ": an open phase overflows the list";
                }
                for (PhaseCard* card : cards) {
                    QLabel* date = card->date_label();
                    // A label narrower than its size hint cuts its text.
                    EXPECT_GE(date->width(), date->sizeHint().width()) << lang << " " << date->text().toStdString();
                    const QWidget* chevron = card->expand_button();
                    // The rightmost pixel of the chevron, in the viewport's coordinates. A 24 px
                    // chevron at x = 300 ends at 323 and so needs a viewport at least 324 wide;
                    // the scroll bar lies outside the viewport.
                    const QPoint right_edge = chevron->mapTo(list->viewport(), QPoint(chevron->width() - 1, 0));
                    EXPECT_LT(right_edge.x(), list->viewport()->width()) << lang << " open " << open;
                }
                EXPECT_EQ(test::cut_texts(left), std::vector<std::string>()) << lang << " open " << open;
            }
            // The last round closed all the cards, so the first is opened again for the picture.
            cards.front()->set_expanded(true);
            settle();
            if (language == u"de" || language == u"fr") {
                const QString name = QStringLiteral("/phase_card_1280_%1_%2.png").arg(language, QLatin1String(theme));
                EXPECT_TRUE(left->phase_cards().front()->grab().save(dir + name));
            }
        }
    }
    install_app_style(qApp, QStringLiteral("light"));
}

// A screen smaller than the need caps the minimum at what the first show shrinks the window to; a language with
// longer texts raises it at once.
TEST_F(MainWindowTest, TheMinimumSizeFollowsTheScreenAndTheLanguage)
{
    // Hungarian has the shorter texts of the two, which leaves room for the need to grow when
    // Finnish is loaded.
    I18n words(I18n::default_base_dir(), QStringLiteral("hu"));
    MainWindow w(model_of(test::plan_with_phases(2)), &words, Json::object());
    QList<QRect> screens { QRect(0, 0, 2560, 1440) };
    // The list is captured by reference, so assigning other screens later changes what the window
    // sees.
    w.placement()->set_screen_source([&] { return screens; });
    w.show();
    settle();
    const QSize short_texts = w.needed_minimum_size();
    EXPECT_EQ(w.minimumSize(), short_texts);

    // Loading into the object that the window already holds is what makes this a live switch; the
    // window itself is not rebuilt.
    words.load(QStringLiteral("fi"));
    settle();
    EXPECT_GT(w.needed_minimum_size().width(), short_texts.width());
    EXPECT_EQ(w.minimumSize(), w.needed_minimum_size());

    // The cap is the frame's: the window's decorations come off it.
    screens = { QRect(0, 0, 1024, 600) };
    // Called by hand, since changing the test's list raises no signal from a real screen.
    w.update_minimum_size();
    // Taken from the running window, because the frame depends on the platform and may have no
    // width at all.
    const QSize decorations = w.frameGeometry().size() - w.geometry().size();
    // The need is widened by the frame, shrunk to the screen, and compared with the minimum
    // widened by the same frame. The minimum is set for the inside, while the screen has to hold
    // the outside.
    EXPECT_EQ(w.minimumSize() + decorations, shrunk_window_size(w.needed_minimum_size() + decorations, screens[0]));
    // The same cap in plain numbers: with a frame of 2 px on each side, the minimum width is 1024
    // less both margins less 4.
    EXPECT_EQ(w.minimumWidth() + decorations.width(), 1024 - 2 * PLACEMENT_MARGIN_PX);
}

namespace {

// The texts of a translation table by key.
QHash<QString, QString> table_of(const QString& language)
{
    QFile file(I18n::default_base_dir() + QStringLiteral("/i18n/%1.json").arg(language));
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. If the file
    // is missing, the parse below throws on the empty text and the test fails there.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << language.toStdString();
    QHash<QString, QString> out;
    const Json doc = Json::parse(file.readAll().toStdString());
    // Entries that are not text are passed over, since they could not be compared with what a
    // widget shows.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it->is_string())
            out.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
    return out;
}

// Every text shown under `root`: labels, buttons with their tooltips, tabs.
QStringList shown_texts(QWidget* root)
{
    // Buttons give two entries, text and tooltip, and widgets that are neither label nor button
    // give their tooltip, as a tooltip can be forgotten in a switch just as well.
    QStringList out;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget))
            out << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            out << button->text() << button->toolTip();
        else
            out << widget->toolTip();
    }
    // Most widgets have no tooltip, so empty entries are common and would only get in the way of
    // the comparison.
    out.removeAll(QString());
    return out;
}

} // namespace

// A live switch through de, en and fr with a week selected: no text of the plan page, the painted timeline's
// rest-day lines included, stays in the language before. A text counts as foreign when another table has it
// for a key whose text in the shown language differs and the shown table has it nowhere (a placeholder's text
// counts by what stands before its first field).
TEST_F(MainWindowTest, ALiveLanguageSwitchLeavesNoTextOfTheLanguageBeforeOnThePlanPage)
{
    const QStringList languages { QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("fr") };
    // Language, then key, then text, so that the same key can be looked up in two languages.
    QHash<QString, QHash<QString, QString>> tables;
    for (const QString& language : languages)
        tables.insert(language, table_of(language));
    I18n words(I18n::default_base_dir(), QStringLiteral("de"));
    MainWindow w(model_of(test::plan_with_phases(2)), &words, Json::object());
    w.show();
    w.resize(1400, 860);
    settle();
    // Without a selected week the preview has no days to paint, and the timeline's lines would go
    // unchecked.
    ASSERT_TRUE(w.left()->selected_week().has_value());
    // Each language is reached by a real change from another one, and both en and fr come up
    // twice, so a text that changes just the first time is noticed.
    for (const QString& language : { QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("de"),
             QStringLiteral("fr"), QStringLiteral("en") }) {
        words.load(language);
        settle();
        // value() returns a copy, and binding it to a const reference keeps that copy alive to the
        // end of the round.
        const QHash<QString, QString>& own = tables.value(language);
        // Holds the shown language's texts without their keys, for texts that two languages use
        // under different keys.
        QSet<QString> own_texts;
        for (const QString& text : own)
            own_texts.insert(text);
        QStringList shown = shown_texts(w.stack()->currentWidget());
        // The timeline paints its lines itself, so no label holds them and they are taken from the
        // rows.
        for (const WeekTimelineRow& row : w.right()->week_timeline()->rows())
            shown << row.lines;
        // An empty list would pass all the comparisons below without checking anything.
        ASSERT_FALSE(shown.isEmpty());
        for (const QString& other : languages) {
            if (other == language)
                continue;
            const QHash<QString, QString>& theirs = tables.value(other);
            for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
                const QString foreign = it.value();
                // If German and French both have "Plan" for a key, seeing it proves nothing. The
                // same goes for a text that the shown language uses under another key.
                if (foreign == own.value(it.key()) || own_texts.contains(foreign))
                    continue;
                // A text with a field appears filled in, so just its fixed beginning can be
                // compared: "Noch {n} Tage" gives "Noch".
                const qsizetype field = foreign.indexOf(QLatin1Char('{'));
                const QString head = field < 0 ? foreign : foreign.left(field).trimmed();
                // Short texts would match by accident. A whole text needs 2 characters and a
                // beginning needs 6, as it is matched more loosely; "Noch" has 4 and is passed
                // over.
                if (head.size() < (field < 0 ? 2 : 6))
                    continue;
                for (const QString& text : shown) {
                    const bool hit = field < 0 ? text.trimmed() == foreign : text.startsWith(head);
                    // Names the key as well, which leads straight to the text that was not
                    // translated again.
                    EXPECT_FALSE(hit) << language.toStdString() << " window shows " << other.toStdString() << " \""
                                      << text.toStdString() << "\" (" << it.key().toStdString() << ")";
                }
            }
        }
    }
}

// ---- Pictures ---------------------------------------------------------------------------------------------

class MainWindowPictures : public MainWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The dark case would otherwise leave its style on the application.
    void TearDown() override { install_app_style(qApp, QStringLiteral("light")); }
};

TEST_P(MainWindowPictures, TheWindowRendersWithTheBannerOpenAndToastsInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));

    // Bound under a folder with a readable name, so the header has a project to show in the
    // picture.
    bound.bind(two_phase_plan(), QStringLiteral("Saison 2026/trainingsplan.json"));
    const auto w = window(model_of(two_phase_plan()));
    w->show();
    // Checking the button is enough to open the banner; no click is needed.
    w->btn_workflow()->setChecked(true);
    // A minute each, so no toast runs out before the grab.
    w->show_toast(QStringLiteral("Trainingsplan geladen (2 Phasen)"), 60000, QStringLiteral("success"));
    // The angle brackets look like markup, so the picture shows whether they reach the reader as
    // text.
    w->show_toast(QStringLiteral("Konnte Trainingsplan nicht laden: <kein Datum>"), 60000, QStringLiteral("error"));
    w->show_toast(QStringLiteral("Lade Profil …"), 60000);
    settle();
    const QImage image = w->grab().toImage();
    EXPECT_TRUE(image.save(dir + QStringLiteral("/main_window_%1.png").arg(theme)));
    // The toasts paint over the page.
    const QRect host = w->toasts()->host()->geometry();
    // The host's place is in logical pixels and the image is in device pixels. At a ratio of 2,
    // the centre (700, 780) is found at (1400, 1560).
    const QPoint inside = host.center() * image.devicePixelRatio();
    // Compared with a spot near the lower left corner; equal colours would mean that the toast was
    // not painted.
    EXPECT_NE(image.pixelColor(inside), image.pixelColor(QPoint(4, image.height() - 4)));
}

// The plan page with a week selected after a live switch to German, then French: every text in the language
// switched to, painted ones included.
TEST_P(MainWindowPictures, ThePlanPageRendersInGermanAndFrenchAfterALiveSwitch)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    // Starts in a language that is not pictured, so German and French are both reached by a
    // switch.
    I18n words(I18n::default_base_dir(), QStringLiteral("en"));
    bound.bind(two_phase_plan(), QStringLiteral("Saison 2026/trainingsplan.json"));
    MainWindow w(model_of(two_phase_plan()), &words, Json::object());
    w.show();
    w.resize(1400, 860);
    settle();
    // One window takes both switches in turn, so the French picture would also show anything left
    // over from German.
    for (const char* lang : { "de", "fr" }) {
        words.load(QLatin1String(lang));
        settle();
        EXPECT_TRUE(w.grab().save(dir + QStringLiteral("/plan_page_%1_%2.png").arg(QLatin1String(lang), theme)));
    }
    // The phase list's scroll bar is the slim one, not the page's broad bar.
    for (QScrollBar* bar : w.left()->findChildren<QScrollBar*>()) {
        // Hidden and horizontal bars are passed over, since their width says nothing about the
        // style of the visible vertical one.
        if (bar->orientation() == Qt::Vertical && bar->isVisible()) {
            EXPECT_EQ(bar->width(), 10);
        }
    }
}

// Each picture test runs once per theme, and the theme's name becomes the end of the test's name.
INSTANTIATE_TEST_SUITE_P(Themes, MainWindowPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
