// The main window's menu bar and commands: the bar and its rebuild, undo, redo and history jumps with the
// snapshot apply, the theme and language switches, the recent list and the two dialogs.
#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/settings/about_tab.h"
#include "gui/shell/toasts.h"
#include "gui/kit/dialogs.h"
#include "gui/settings/settings_dialog.h"
#include "gui/shell/window_placement.h"
#include "gui/kit/window_services.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/main_window_fixtures.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

// Drives a real MainWindow through its actions, slots, signals and named services, then checks the
// live plan document, the panels, the stored settings and the shown texts. State flows through
// process-wide places: project_json() holds the document, the application holds the style, and one
// hook stands in for running modal dialogs. The fixture resets the style, and DialogAnswers clears
// the hook when it goes. A plan must be bound before a model is built over it, and a window before
// its actions are looked up. The last part draws the same window and dialogs into image files,
// once for each theme. The printer here lets GoogleTest show a QString as quoted text when a
// comparison fails.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using bm::test::plan_with_phases;
using bm::test::settle;

namespace {

// Needs a bound document: the model takes the very JSON object that project_json() holds, so the
// pointer comparisons in the undo and snapshot tests mean something.
std::shared_ptr<PlanModel> model_over_document()
{
    return std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
}

// The titles of a menu's entries in order, separators as "-".
QStringList entry_texts(const QMenu* menu)
{
    // A submenu counts as one entry under its own title, so "New" in the File menu stands for a
    // whole menu.
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QStringList menu_titles(const QMenuBar* bar)
{
    QStringList titles;
    for (const QAction* action : bar->actions())
        titles << action->text();
    return titles;
}

// Answers every modal run through the dialog seam; records what it was asked.
class DialogAnswers {
public:
    using Answer = std::function<int(QDialog&)>;
    // The hook captures this, so the object must stay where it was built for as long as the hook
    // is set. There is one hook for the process, so two of these cannot be active at once.
    explicit DialogAnswers(Answer answer)
    {
        set_dialog_exec_hook([this, answer](QDialog& dialog) {
            // Recorded before the answer runs, so a dialog whose answer throws still counts. The
            // failure tests rely on that when they expect two dialogs.
            asked.push_back(&dialog);
            titles << dialog.windowTitle();
            // Only message boxes add a text, so this list can be shorter than the titles: a failed
            // settings dialog followed by its warning gives two titles and one text.
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                box_texts << box->text();
            return answer(dialog);
        });
    }
    // Without this the next dialog of a later test would call into a destroyed object.
    ~DialogAnswers() { set_dialog_exec_hook({}); }

    // The tests use only how many there are. The pointers are not followed after the run, when a
    // dialog may already be destroyed.
    std::vector<QDialog*> asked;
    QStringList titles;
    QStringList box_texts;
};

// Windows are locals of the test bodies, so they are destroyed before the translation object they
// point to, which is a member here.
class MenuCommandsTest : public ::testing::Test {
protected:
    // German is the start language, which is why the tests using this object expect texts such as
    // "(leer)" or "Datei".
    MenuCommandsTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        // The style belongs to the application and outlives a test, so it is set to light on the
        // way in and again on the way out.
        install_app_style(qApp, QStringLiteral("light"));
    }
    ~MenuCommandsTest() override { install_app_style(qApp, QStringLiteral("light")); }

    // A null translation argument selects the fixture's German one. A test that wants a window
    // with no translation at all has to construct MainWindow itself.
    std::unique_ptr<MainWindow> window(
        std::shared_ptr<PlanModel> model = nullptr, Json cfg = Json::object(), I18n* with = nullptr)
    {
        return std::make_unique<MainWindow>(std::move(model), with ? with : &i18n, std::move(cfg));
    }
    // A window over a bound plan document, its model built over that document as an opened project's is.
    std::unique_ptr<MainWindow> window_over_plan(const Json& doc, Json cfg = Json::object())
    {
        // Binding comes first because the model is built from whatever document is current on the
        // next line.
        bound.bind(doc);
        return window(model_over_document(), std::move(cfg));
    }
    // Looks the action up by object name in the bar of the moment. A language switch replaces the
    // bar, so a pointer from here must not be used after one.
    static QAction* action(const MainWindow& w, const char* name)
    {
        return w.menu_bar()->findChild<QAction*>(QLatin1String(name));
    }
    static QMenu* menu(const MainWindow& w, const char* name)
    {
        return w.menu_bar()->findChild<QMenu*>(QLatin1String(name));
    }

    test::BoundPlan bound;
    I18n i18n;
};

// ---- The bar ----------------------------------------------------------------------------------------------

TEST_F(MenuCommandsTest, WithoutATranslationTheBarShowsTheFallbacksInOrderWithTheStandardShortcuts)
{
    // Built directly, since the helper would replace a null translation with the fixture's.
    const auto w = std::make_unique<MainWindow>(nullptr, nullptr, Json::object());
    QMenuBar* bar = w->menu_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(w->menuBar(), bar);
    EXPECT_FALSE(bar->isNativeMenuBar());
    EXPECT_EQ(menu_titles(bar), QStringList({ "File", "Edit", "View", "Language", "Help" }));
    // The settings entry falls back to a German text among the English ones, so the expected list
    // is mixed on purpose.
    EXPECT_EQ(entry_texts(menu(*w, "menu.file")),
        QStringList({ "New", "Open\u2026", "-", "Recently opened", "-", "Save", "Save as\u2026", "-", "Project folder",
            "-", "Einstellungen\u2026", "Quit" }));
    EXPECT_EQ(entry_texts(menu(*w, "menu.new")), QStringList({ "New\u2026", "New with Wizard\u2026" }));
    EXPECT_EQ(entry_texts(menu(*w, "menu.project_folder")), QStringList({ "Open project folder" }));
    EXPECT_EQ(entry_texts(menu(*w, "menu.edit")), QStringList({ "Undo", "Redo" }));
    EXPECT_EQ(entry_texts(menu(*w, "menu.view")), QStringList({ "Dark mode" }));
    EXPECT_EQ(entry_texts(menu(*w, "menu.help")), QStringList({ "Documentation", "-", "About Brindlemar\u2026" }));
    // No translation object to ask: German and English.
    EXPECT_EQ(entry_texts(menu(*w, "menu.language")), QStringList({ "Deutsch", "English" }));

    const std::vector<std::pair<const char*, QKeySequence::StandardKey>> shortcuts = {
        { "action.new", QKeySequence::New },
        { "action.open", QKeySequence::Open },
        { "action.save", QKeySequence::Save },
        { "action.save_as", QKeySequence::SaveAs },
        { "action.quit", QKeySequence::Quit },
        { "action.undo", QKeySequence::Undo },
        { "action.redo", QKeySequence::Redo },
    };
    // Compares the full list of bindings the platform gives for a standard key, not just the first
    // one, so the test holds on platforms with several or none.
    for (const auto& [name, key] : shortcuts)
        EXPECT_EQ(action(*w, name)->shortcuts(), QKeySequence::keyBindings(key)) << name;
    for (const char* name : { "action.new_wizard", "action.settings", "action.help.docs", "action.help.about" })
        EXPECT_TRUE(action(*w, name)->shortcut().isEmpty()) << name;
}

TEST_F(MenuCommandsTest, TheLanguageMenuListsEveryTableWithItsOwnNameAndTicksOnlyTheCurrentOne)
{
    const auto w = window();
    QMenu* languages = menu(*w, "menu.language");
    const QStringList codes = i18n.available_languages();
    // The number of tables is fixed here, so adding or removing a language needs a change in this
    // test. It is also asserted first so that the index loop below stays within both lists.
    ASSERT_EQ(codes.size(), 18);
    ASSERT_EQ(languages->actions().size(), 18);
    QStringList ticked;
    for (int i = 0; i < codes.size(); ++i) {
        QAction* entry = languages->actions()[i];
        EXPECT_EQ(entry->text(), I18n::language_display_name(codes[i]));
        EXPECT_TRUE(entry->isCheckable());
        // Each entry is compared with the group of the first. One shared group that is also
        // exclusive means a new tick removes the old one.
        EXPECT_EQ(entry->actionGroup(), languages->actions()[0]->actionGroup());
        if (entry->isChecked())
            ticked << codes[i];
    }
    EXPECT_TRUE(languages->actions()[0]->actionGroup()->isExclusive());
    // The ticked codes are collected rather than checked one by one, so a second tick would fail
    // as well as a missing one.
    EXPECT_EQ(ticked, QStringList({ "de" }));
    EXPECT_EQ(menu_titles(w->menu_bar()), QStringList({ "Datei", "Bearbeiten", "Ansicht", "Sprache", "Hilfe" }));
}

TEST_F(MenuCommandsTest, AFolderWithoutTablesOffersGermanAndEnglish)
{
    QTemporaryDir empty;
    // The folder has no tables, yet the language is still "en", so the second of the two built-in
    // entries is the one ticked.
    I18n bare(empty.path(), QStringLiteral("en"));
    ASSERT_TRUE(bare.available_languages().isEmpty());
    const auto w = window(nullptr, Json::object(), &bare);
    QMenu* languages = menu(*w, "menu.language");
    EXPECT_EQ(entry_texts(languages), QStringList({ "Deutsch", "English" }));
    EXPECT_FALSE(languages->actions()[0]->isChecked());
    EXPECT_TRUE(languages->actions()[1]->isChecked());
}

TEST_F(MenuCommandsTest, BuildingTheBarForADarkWindowTicksDarkModeWithoutSwitchingTheTheme)
{
    // The dark theme is given to this window's settings only. Neither the application style nor
    // the settings file has been told, which is what the checks after the tick look at.
    const auto w = window(nullptr, Json::parse(R"({"ui": {"theme": "dark"}})"));
    EXPECT_TRUE(action(*w, "action.view.dark_mode")->isChecked());
    EXPECT_TRUE(action(*w, "action.view.dark_mode")->isCheckable());
    EXPECT_EQ(current_theme(), QStringLiteral("light"));
    EXPECT_NE(load_app_config()["ui"]["theme"], "dark");
    // The temporary window lives until the end of this full expression, so the action is still
    // valid when it is read.
    EXPECT_FALSE(action(*window(), "action.view.dark_mode")->isChecked());
}

TEST_F(MenuCommandsTest, DocumentationDoesNothing)
{
    const auto w = window();
    // Set up so that a dialog would be recorded and dismissed instead of blocking the run.
    DialogAnswers answers([](QDialog&) { return QDialog::Rejected; });
    const Json cfg_before = w->app_cfg();
    action(*w, "action.help.docs")->trigger();
    settle();
    EXPECT_TRUE(answers.asked.empty());
    EXPECT_FALSE(w->is_dirty());
    EXPECT_TRUE(w->toasts()->toasts().empty());
    EXPECT_EQ(w->app_cfg(), cfg_before);
}

TEST_F(MenuCommandsTest, QuitClosesTheWindow)
{
    const auto w = window();
    w->show();
    settle();
    // Makes sure the window was really shown, otherwise being hidden after Quit would prove
    // nothing.
    ASSERT_TRUE(w->isVisible());
    action(*w, "action.quit")->trigger();
    EXPECT_FALSE(w->isVisible());
}

// ---- Recently opened --------------------------------------------------------------------------------------

TEST_F(MenuCommandsTest, TheRecentListShowsEmptyOrTheStoredPathsInOrderWithTheirAmpersandsKept)
{
    const auto w = window();
    EXPECT_EQ(entry_texts(w->recent_menu()), QStringList({ "(leer)" }));
    // The placeholder is a real entry, so it has to be disabled to keep it from being chosen as a
    // path.
    EXPECT_FALSE(w->recent_menu()->actions()[0]->isEnabled());

    // Nothing creates this file, yet the list is expected to show it: entries are not dropped for
    // being absent on disk.
    const QString gone = QDir(bound.root()).filePath(QStringLiteral("weg.bm"));
    w->mutate_and_save_app_cfg([&](Json& cfg) {
        add_recent_project(cfg, QStringLiteral("/projekte/Rad & Lauf.bm"));
        add_recent_project(cfg, gone);
    });
    w->refresh_recent_menu();
    QMenu* recent = w->recent_menu();
    ASSERT_EQ(recent->actions().size(), 2);
    // The path added last stands first.
    EXPECT_EQ(recent->actions()[0]->text(), gone);
    // Qt reads a single ampersand in an action's text as a mnemonic mark, so the shown text
    // doubles it. The action's data keeps the path as stored, which is the form needed to open it.
    EXPECT_EQ(recent->actions()[1]->text(), QStringLiteral("/projekte/Rad && Lauf.bm"));
    EXPECT_EQ(recent->actions()[1]->data().toString(), QStringLiteral("/projekte/Rad & Lauf.bm"));

    // The service is found by name, as the wizard calls it.
    w->mutate_and_save_app_cfg([](Json& cfg) { cfg["recent_projects"] = Json::array(); });
    EXPECT_TRUE(call_window_service(w->athlete_page(), "refresh_recent_menu"));
    EXPECT_EQ(entry_texts(w->recent_menu()), QStringList({ "(leer)" }));
}

// ---- Undo, redo, jumps ------------------------------------------------------------------------------------

TEST_F(MenuCommandsTest, UndoAndRedoFollowTheHistoryAndReturnToThePastedPlanWithTheWindowChanged)
{
    const auto w = window_over_plan(plan_with_phases(1));
    QAction* undo = action(*w, "action.undo");
    QAction* redo = action(*w, "action.redo");
    // Opening a window over a plan already records that plan as the first entry, so one entry
    // means nothing to undo.
    ASSERT_EQ(w->history()->count(), 1);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    // A paste makes the pasted plan the live document, then records it.
    const Json pasted = plan_with_phases(2);
    // Applying and recording are two separate steps: recording adds an entry to the history but
    // leaves the live document as it was.
    w->apply_raw_snapshot(pasted);
    w->history()->record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), pasted);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    undo->trigger();
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(redo->isEnabled());
    EXPECT_TRUE(w->is_dirty());
    // One phase again: the cursor went from the two-phase entry back to the first one.
    EXPECT_EQ((*project_json().as_dict())["phases"].size(), 1u);

    redo->trigger();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(*project_json().as_dict(), pasted);
    // Pointer equality, not equal content: after each step the model must work on the same object
    // that is saved, or edits would go into a detached copy.
    EXPECT_EQ(w->model()->raw, project_json().as_dict());
    EXPECT_EQ(w->left()->model(), w->model());
}

TEST_F(MenuCommandsTest, UndoAtTheFirstEntryRedoAtTheLastAndAJumpToADroppedSeqDoNothing)
{
    const auto w = window_over_plan(plan_with_phases(1));
    PlanHistory* history = w->history();
    // Recorded but not applied, so the history stands at the two-phase entry while the live
    // document still has one phase. A redo that wrongly applied something would therefore replace
    // the document.
    history->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), plan_with_phases(2));
    const JsonPtr doc = project_json().as_dict();
    TimelinePanel* left = w->left();

    w->on_redo(); // at the last entry
    const qint64 first_seq = history->entries().first().seq;
    // Seven past the last sequence number cannot be in the history, so the jump has no target.
    w->on_history_jump_requested(int(history->entries().last().seq + 7)); // never there
    EXPECT_EQ(project_json().as_dict(), doc);
    EXPECT_EQ(w->left(), left);
    EXPECT_FALSE(w->is_dirty());

    // This jump has a target and swaps document and panels, so both are read again before the undo
    // at the first entry is compared with them.
    w->on_history_jump_requested(int(first_seq));
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(history->cursor_seq(), first_seq);
    const JsonPtr at_first = project_json().as_dict();
    left = w->left();
    w->on_undo(); // at the first entry
    EXPECT_EQ(project_json().as_dict(), at_first);
    EXPECT_EQ(w->left(), left);
}

TEST_F(MenuCommandsTest, TheHeadersHistoryMenuJumpsThroughTheWindow)
{
    const auto w = window_over_plan(plan_with_phases(1));
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), plan_with_phases(3));
    // Emitting the header's signal stands in for a choice in its menu and tests the connection to
    // the window. The live document already has one phase here, so the changed flag is what shows
    // that the jump was carried out.
    emit w->header()->history_jump_requested(int(w->history()->entries().first().seq));
    EXPECT_EQ((*project_json().as_dict())["phases"].size(), 1u);
    EXPECT_TRUE(w->is_dirty());
}

TEST_F(MenuCommandsTest, UndoAndRedoKeepTheSelectedWeekWhileThePlanTheyLandOnHasIt)
{
    const auto w = window_over_plan(plan_with_phases(3));
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), plan_with_phases(2));
    // A jump to the entry the history already stands on still applies it. That is how these tests
    // bring a plan that was only recorded into the window.
    w->on_history_jump_requested(int(w->history()->cursor_seq())); // the pasted two-phase plan
    // The key is made of the phase, the first day and the last day of the week: 31 March to 6
    // April 2025 for build_1.
    const QString build_week = QStringLiteral("build_1|2025-03-31|2025-04-06");
    w->left()->rebuild_phase_cards(build_week, QStringLiteral("build_1"));
    // The right panel must have followed the selection, or the check after the undo would have no
    // starting point.
    ASSERT_TRUE(w->right()->current_week());
    ASSERT_EQ(w->right()->current_week()->key, build_week);

    w->on_undo(); // the three-phase plan has that week too
    ASSERT_TRUE(w->right()->current_week());
    EXPECT_EQ(w->right()->current_week()->key, build_week);
    EXPECT_EQ(w->left()->selected_week()->key, build_week);

    const QString peak_week = QStringLiteral("peak|2025-04-14|2025-04-20");
    // Peak is the third phase, so this week exists only in the plan the undo has just restored.
    w->left()->rebuild_phase_cards(peak_week, QStringLiteral("peak"));
    w->on_redo(); // the two-phase plan has no peak: its first week
    ASSERT_TRUE(w->right()->current_week());
    // The selection falls back to the first week of base_1, starting 3 March, instead of staying
    // empty or keeping a key the plan does not have.
    EXPECT_EQ(w->right()->current_week()->key, QStringLiteral("base_1|2025-03-03|2025-03-09"));
}

TEST_F(MenuCommandsTest, AfterUndoThePlanPageShowsNewPanelsBuiltFromTheRestoredPlan)
{
    const auto w = window_over_plan(plan_with_phases(3));
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), plan_with_phases(1));
    w->on_history_jump_requested(int(w->history()->cursor_seq())); // show the pasted one-phase plan
    // A guarded pointer, since it turns null by itself when the old panel is destroyed.
    QPointer<TimelinePanel> before = w->left();
    ASSERT_EQ(before->model()->raw->at("phases").size(), 1u);

    w->on_undo();
    TimelinePanel* after = w->left();
    EXPECT_NE(after, before.data());
    EXPECT_EQ(after->model(), w->model());
    EXPECT_EQ(after->model()->raw->at("phases").size(), 3u);
    EXPECT_EQ(w->right()->model(), w->model());
    EXPECT_EQ(w->header()->model(), w->model());
    // What `left` is now is what callers fetch by name.
    TimelinePanel* by_name = nullptr;
    EXPECT_TRUE(call_window_service(w->athlete_page(), "left", Q_RETURN_ARG(bm::TimelinePanel*, by_name)));
    EXPECT_EQ(by_name, after);
    // The old panel need not be gone when the undo returns, only after pending events have been
    // handled.
    settle();
    EXPECT_TRUE(before.isNull());
}

TEST_F(MenuCommandsTest, ASnapshotWhoseModelCannotBeBuiltLeavesDocumentPanelsAndFlagAlone)
{
    const auto w = window_over_plan(plan_with_phases(2));
    const JsonPtr doc = project_json().as_dict();
    // A deep copy beside the shared pointer: the pointer shows that the document was not replaced,
    // the copy that it was not altered in place.
    const Json doc_before = *doc;
    TimelinePanel* left = w->left();
    const auto model = w->model();

    const std::vector<const char*> refused = {
        R"({"phases": 5})", // no list
        R"({"phases": ["not a phase"]})",
        R"({"plan": {"start_date": "irgendwann"}})", // unreadable date
        R"([1, 2])", // no object
        R"("plan")",
    };
    // One window takes all the refused snapshots in turn, so a part left behind by one of them
    // would also show in the following rounds.
    for (const char* raw : refused) {
        w->apply_raw_snapshot(Json::parse(raw));
        EXPECT_EQ(project_json().as_dict(), doc) << raw;
        EXPECT_EQ(*project_json().as_dict(), doc_before) << raw;
        EXPECT_EQ(w->left(), left) << raw;
        EXPECT_EQ(w->model(), model) << raw;
        EXPECT_FALSE(w->is_dirty()) << raw;
        // The window and the document each keep a changed flag, and a refused snapshot must set
        // neither.
        EXPECT_FALSE(project_json().is_dirty()) << raw;
    }
}

TEST_F(MenuCommandsTest, ASnapshotBecomesThePlanDocumentItselfAndTheModelIsBuiltOverIt)
{
    const auto w = window_over_plan(plan_with_phases(1));
    // As the wizard hands it over: a deep copy, by name.
    Json snapshot = plan_with_phases(2);
    // The training comes in with "duration_minutes" only. The model adds "duration" with the value
    // 45, and since it works on the document itself, the last check finds it there.
    snapshot["phases"][0]["trainings"] = Json::parse(R"([{"date": "2025-03-04", "duration_minutes": 45}])");
    EXPECT_TRUE(call_window_service(w->athlete_page(), "apply_raw_snapshot", Q_ARG(bm::Json, snapshot)));
    EXPECT_EQ(w->model()->raw, project_json().as_dict());
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_TRUE(w->is_dirty());
    // The model's canonical durations are in the document Save writes.
    EXPECT_EQ((*project_json().as_dict())["phases"][0]["trainings"][0]["duration"], 45);
}

// ---- Theme and language -----------------------------------------------------------------------------------

TEST_F(MenuCommandsTest, DarkModeTwiceStoresLightAndBringsTheLightColoursBack)
{
    // The "ui" setting is a string here, so the theme can only be stored if it is replaced by an
    // object first.
    const auto w = window(nullptr, Json::parse(R"({"ui": "kaputt"})"));
    const QString light_page = theme_token(QStringLiteral("PAGE_BG"));
    QAction* dark = action(*w, "action.view.dark_mode");

    dark->trigger();
    EXPECT_TRUE(dark->isChecked());
    EXPECT_EQ(w->theme(), QStringLiteral("dark"));
    EXPECT_EQ(current_theme(), QStringLiteral("dark"));
    // Shows that the two themes differ in this colour. Otherwise getting the light value back
    // below would prove nothing.
    EXPECT_NE(theme_token(QStringLiteral("PAGE_BG")), light_page);
    EXPECT_EQ(load_app_config()["ui"]["theme"], "dark");

    dark->trigger();
    EXPECT_EQ(w->theme(), QStringLiteral("light"));
    EXPECT_EQ(current_theme(), QStringLiteral("light"));
    EXPECT_EQ(theme_token(QStringLiteral("PAGE_BG")), light_page);
    EXPECT_EQ(load_app_config()["ui"]["theme"], "light");
    EXPECT_EQ(w->app_cfg()["ui"]["theme"], "light");
}

TEST_F(MenuCommandsTest, TheThemeIsStoredIntoAUiObjectMadeWhenTheFileHasNone)
{
    const auto w = window();
    // Changes the stored settings without going through the window, so the toggle has to cope with
    // what the file holds, not only with the window's own copy.
    mutate_app_config([](Json& cfg) { cfg["ui"] = "kein Objekt"; });
    w->on_toggle_dark_mode(true);
    // The slot was called directly, so the tick must follow the theme and not only a click on the
    // entry.
    EXPECT_TRUE(action(*w, "action.view.dark_mode")->isChecked());
    const Json cfg = load_app_config();
    ASSERT_TRUE(cfg["ui"].is_object());
    EXPECT_EQ(cfg["ui"]["theme"], "dark");
}

TEST_F(MenuCommandsTest, SwitchingTheLanguageRebuildsTheMenusAndRetranslatesTheWindow)
{
    const auto w = window(nullptr, Json::parse(R"({"ui": {"theme": "dark"}})"));
    w->mutate_and_save_app_cfg([](Json& cfg) { add_recent_project(cfg, QStringLiteral("/projekte/saison.bm")); });
    w->refresh_recent_menu();
    // Guarded pointers, as the old bar and its actions are expected to be destroyed after the
    // switch.
    QPointer<QMenuBar> old_bar = w->menu_bar();
    QPointer<QAction> old_undo = action(*w, "action.undo");

    // Chosen from the menu, as the user does.
    QAction* french = action(*w, "language.fr");
    ASSERT_NE(french, nullptr);
    // The action sits in the bar that this very call replaces, so its pointer is not used again
    // and later lookups start from the new bar.
    french->trigger();

    EXPECT_EQ(i18n.lang(), QStringLiteral("fr"));
    EXPECT_EQ(load_app_config()["language"], "fr");
    QMenuBar* bar = w->menu_bar();
    EXPECT_NE(bar, old_bar.data());
    EXPECT_EQ(w->menuBar(), bar);
    EXPECT_EQ(menu_titles(bar), QStringList({ "Fichier", "Édition", "Affichage", "Langue", "Aide" }));
    EXPECT_TRUE(action(*w, "language.fr")->isChecked());
    EXPECT_FALSE(action(*w, "language.de")->isChecked());
    EXPECT_TRUE(action(*w, "action.view.dark_mode")->isChecked());
    // The new bar has to be filled again with state the old one showed: the recent paths, the dark
    // mode tick and the undo state.
    EXPECT_EQ(entry_texts(w->recent_menu()), QStringList({ "/projekte/saison.bm" }));
    EXPECT_FALSE(action(*w, "action.undo")->isEnabled());
    EXPECT_EQ(w->btn_workflow()->text(), QStringLiteral("Flux de travail"));
    // The build kept the theme as it was: the window said dark, the application was never switched.
    EXPECT_EQ(current_theme(), QStringLiteral("light"));
    // The old bar is expected to be gone only once pending events have run, as it still has to
    // exist while its own action is being triggered.
    settle();
    EXPECT_TRUE(old_bar.isNull());
    EXPECT_TRUE(old_undo.isNull());
}

TEST_F(MenuCommandsTest, ALanguageCodeIsTrimmedAndLowerCasedAndABlankOneDoesNothing)
{
    const auto w = window();
    QPointer<QMenuBar> bar = w->menu_bar();
    // Trimmed, this is empty, so the same bar must stay in place: not even a rebuild happens.
    w->set_language(QStringLiteral("   "));
    EXPECT_EQ(w->menu_bar(), bar.data());
    EXPECT_EQ(i18n.lang(), QStringLiteral("de"));

    // Becomes "en" after trimming and lower-casing, and that form is what is stored.
    w->set_language(QStringLiteral(" EN "));
    EXPECT_EQ(i18n.lang(), QStringLiteral("en"));
    EXPECT_EQ(load_app_config()["language"], "en");
    EXPECT_EQ(menu_titles(w->menu_bar()), QStringList({ "File", "Edit", "View", "Language", "Help" }));

    // A code without a table: every text falls back, the code is still stored and ticked nowhere.
    w->set_language(QStringLiteral("xx"));
    EXPECT_EQ(load_app_config()["language"], "xx");
    EXPECT_EQ(menu_titles(w->menu_bar()), QStringList({ "File", "Edit", "View", "Language", "Help" }));
    // Counting separators, index 10 is the settings entry: New is 0, Project folder is 8, a
    // separator is 9 and Quit is 11.
    EXPECT_EQ(entry_texts(menu(*w, "menu.file")).at(10), QStringLiteral("Einstellungen\u2026"));
}

// ---- The two dialogs --------------------------------------------------------------------------------------

TEST_F(MenuCommandsTest, SettingsOpensTheModalSettingsDialogOverTheWindow)
{
    const auto w = window();
    DialogAnswers answers([&](QDialog& dialog) {
        EXPECT_NE(qobject_cast<SettingsDialog*>(&dialog), nullptr);
        // The parent ties the modal dialog to this window.
        EXPECT_EQ(dialog.parentWidget(), static_cast<QWidget*>(w.get()));
        return QDialog::Accepted;
    });
    action(*w, "action.settings")->trigger();
    EXPECT_EQ(answers.asked.size(), 1u);
}

TEST_F(MenuCommandsTest, ASettingsDialogThatFailsToOpenIsReportedInAWarningBox)
{
    const auto w = std::make_unique<MainWindow>(nullptr, nullptr, Json::object());
    DialogAnswers answers([](QDialog& dialog) -> int {
        // Throwing from the hook looks to the window like a dialog that failed while being run.
        // The warning box then comes through the same hook and is answered normally.
        if (qobject_cast<SettingsDialog*>(&dialog))
            throw std::runtime_error("kein Zugriff");
        EXPECT_EQ(qobject_cast<QMessageBox*>(&dialog)->icon(), QMessageBox::Warning);
        return QMessageBox::Ok;
    });
    // The slot has to catch the exception itself, or it would leave the test body and fail the
    // test.
    w->on_open_settings();
    ASSERT_EQ(answers.asked.size(), 2u);
    // Index 0 is the settings dialog that failed, index 1 the warning about it.
    EXPECT_EQ(answers.titles.at(1), QStringLiteral("Einstellungen"));
    EXPECT_EQ(answers.box_texts, QStringList({ "Einstellungen konnten nicht geöffnet werden:\nkein Zugriff" }));
}

TEST_F(MenuCommandsTest, AboutOpensAModalDialogHoldingTheAboutView)
{
    const auto w = window();
    DialogAnswers answers([&](QDialog& dialog) {
        EXPECT_EQ(dialog.parentWidget(), static_cast<QWidget*>(w.get()));
        EXPECT_EQ(dialog.size(), dialog.sizeHint()) << "sized to its content";
        EXPECT_LT(dialog.height(), 820);
        EXPECT_EQ(dialog.layout()->contentsMargins(), QMargins(12, 12, 12, 12));
        EXPECT_NE(dialog.findChild<AboutTab*>(), nullptr);
        auto* close = dialog.findChild<GhostButton*>();
        // An ASSERT cannot be used in a lambda that returns a value, so a missing button is
        // reported here and the following block is skipped.
        EXPECT_NE(close, nullptr);
        if (close) {
            EXPECT_EQ(close->text(), QStringLiteral("Schließen"));
            // The click must finish the dialog as it would for a user, and the result it leaves is
            // handed back as the outcome of the run.
            close->click();
        }
        return dialog.result();
    });
    action(*w, "action.help.about")->trigger();
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.titles, QStringList({ QStringLiteral("Über Brindlemar\u2026") }));
}

TEST_F(MenuCommandsTest, AnAboutDialogThatFailsToOpenIsReportedInAWarningBox)
{
    const auto w = std::make_unique<MainWindow>(nullptr, nullptr, Json::object());
    DialogAnswers answers([](QDialog& dialog) -> int {
        // The first dialog is not a message box, so its title is checked and then it fails. The
        // warning that follows takes the other path.
        if (!qobject_cast<QMessageBox*>(&dialog)) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Brindlemar\u2026"));
            throw std::runtime_error("kaputt");
        }
        return QMessageBox::Ok;
    });
    w->on_about();
    ASSERT_EQ(answers.asked.size(), 2u);
    EXPECT_EQ(answers.titles.at(1), QStringLiteral("About"));
    // The message joins the fallback sentence and the exception's own text with a line break.
    EXPECT_EQ(answers.box_texts, QStringList({ "Could not open About:\nkaputt" }));
}

} // namespace

namespace {

// ---- Pictures ---------------------------------------------------------------------------------------------

class MenuPictures : public MenuCommandsTest, public ::testing::WithParamInterface<const char*> { };

// A menu as it shows when opened; the offscreen platform has no popups to grab, so it is drawn alone.
QImage picture_of(QMenu* menu)
{
    // A menu that was never shown has neither its style applied nor a fitting size, so both are
    // done before it is drawn.
    menu->ensurePolished();
    menu->adjustSize();
    return menu->grab().toImage();
}

TEST_P(MenuPictures, TheWindowWithItsMenusOpenRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    // The folder macro has to be a string literal, since it is joined with the next one at compile
    // time.
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));

    // The window starts light in both runs, and the toggle further down brings it to the theme
    // under test.
    const auto w = window_over_plan(plan_with_phases(3), Json::parse(R"({"ui": {"theme": "light"}})"));
    w->mutate_and_save_app_cfg([&](Json& cfg) {
        add_recent_project(cfg, QStringLiteral("/home/lea/Projekte/Rad & Lauf 2026.bm"));
        add_recent_project(cfg, QStringLiteral("/home/lea/Projekte/Saison 2026.bm"));
    });
    w->refresh_recent_menu();
    // Gives the history a second entry, so Undo is drawn enabled and Redo disabled.
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), plan_with_phases(2));
    w->on_toggle_dark_mode(theme == u"dark");
    // A screen large enough that the first-show placement keeps the size asked for.
    w->placement()->set_screen_source([] { return QList<QRect> { QRect(0, 0, 2400, 1600) }; });
    // Size and screen source are both set before the window is first shown, because the placement
    // acts on that first show.
    w->resize(1400, 640);
    w->show();
    settle();

    const QImage window = w->grab().toImage();
    const int dpr = int(window.devicePixelRatio());
    // The grabbed image is measured in device pixels, so the margins are scaled too. A window of
    // 1400 by 640 gives a canvas of 1520 by 1200 at ratio 1 and 3040 by 2400 at ratio 2.
    QImage canvas(window.width() + 120 * dpr, window.height() + 560 * dpr, QImage::Format_ARGB32);
    // Set before the painter starts, so the positions below can be given in logical units.
    canvas.setDevicePixelRatio(window.devicePixelRatio());
    canvas.fill(QColor(theme_token(QStringLiteral("PAGE_BG"))));
    QPainter painter(&canvas);
    painter.drawImage(QPoint(0, 0), window);
    // The menus below the window, each under its title.
    int x = 0;
    // Logical units: a window 640 high puts the menus at 648.
    const int y = w->height() + 8;
    for (const char* name : { "menu.file", "menu.recent", "menu.edit", "menu.view", "menu.language", "menu.help" }) {
        QMenu* m = menu(*w, name);
        const QImage image = picture_of(m);
        painter.drawImage(QPoint(x, y), image);
        // Turns the image width back into logical units before moving on: 400 device pixels at
        // ratio 2 advance by 200 plus a gap of 12.
        x += int(image.width() / image.devicePixelRatio()) + 12;
    }
    // The painter must let go of the canvas before it is saved.
    painter.end();
    EXPECT_TRUE(canvas.save(dir + QStringLiteral("/main_window_menus_%1.png").arg(theme)));

    // The menu bar paints its titles over its own background.
    const QImage bar = w->menu_bar()->grab().toImage();
    EXPECT_FALSE(bar.isNull());
    EXPECT_GT(w->menu_bar()->height(), 10);
}

TEST_P(MenuPictures, TheAboutDialogRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    const auto w = window();
    // Stays false if the dialog never reaches the hook, so the last check also fails when nothing
    // was opened.
    bool saved = false;
    DialogAnswers answers([&](QDialog& dialog) {
        // The hook replaces the modal run, so the dialog has to be shown here and its events
        // handled before it can be grabbed.
        dialog.show();
        settle();
        saved = dialog.grab().save(dir + QStringLiteral("/about_dialog_%1.png").arg(theme));
        return QDialog::Accepted;
    });
    w->on_about();
    EXPECT_TRUE(saved);
}

// The theme is both the test's name suffix and part of the image names, so the two runs do not
// overwrite each other's pictures. GoogleTest allows only letters, digits and underscores in such
// a suffix.
INSTANTIATE_TEST_SUITE_P(
    Themes, MenuPictures, ::testing::Values("light", "dark"), [](const auto& info) { return std::string(info.param); });

} // namespace
