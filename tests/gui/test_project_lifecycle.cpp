// The main window's project lifecycle: binding (plan document, model, history, pages, the deferred Intervals
// refresh), New, New with wizard, Open, Recently opened, Save, Save as, the project folder, the no-project
// state and the close question. Every modal run is answered through the dialog seam; projects live in a
// temporary folder, the settings in the test's own data folder.
#include "core/settings/app_config.h"
#include "core/plan/bm_project.h"
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "core/base/user_paths.h"
#include "gui/kit/app_style.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/coaching/coaching_page.h"
#include "gui/wizard/plan_wizard.h"
#include "gui/shell/toasts.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/kit/window_services.h"
#include "tests/gui/main_window_fixtures.h"
#include "tests/support/test_files.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include "core/intervals/intervals_endpoints.h"
#include "tests/support/fake_intervals_server.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

// Drives a real MainWindow through its project actions and checks the result in four places: the
// window's state, the files on disk, the toasts and standard output. A Script stands in for the
// user by hooking dialog execution, recording what each modal run showed and returning a prepared
// answer. The fixture gives every test an emptied settings folder and a temporary directory, and
// it clears the hooks and the plan document reached through project_json(), which are shared
// beyond a single window. The usual order is make_project(), window(), open(), and then a Script
// for the step under test. A Script has to come after open(), because open() installs one of its
// own and its destructor removes the hook.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using bm::test::plan_with_phases;
using bm::test::settle;

namespace {

// What standard output received while `body` ran.
std::string stdout_of(const std::function<void()>& body)
{
    std::ostringstream captured;
    // Redirecting the stream buffer catches what is written through std::cout while the body runs.
    // Output from a later turn of the event loop is missed unless the body itself calls settle().
    // Calls can nest: the inner one puts back the outer buffer, so its text does not reach the
    // outer result.
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    body();
    // The old buffer has to return before `captured` goes out of scope, otherwise std::cout would
    // keep writing into a destroyed buffer.
    std::cout.rdbuf(old);
    return captured.str();
}

// A toast copied into plain values, so that a test can still compare it after the widget has gone.
struct ToastSeen {
    QString kind;
    int ms = 0;
    QString text;
};

// Takes a snapshot of the toasts the window holds at this moment, in the order of its list. One
// that has already been deleted leaves a null QPointer and is skipped.
std::vector<ToastSeen> toasts_of(const MainWindow& w)
{
    std::vector<ToastSeen> seen;
    for (const QPointer<Toast>& toast : w.toasts()->toasts()) {
        if (!toast)
            continue;
        // The label holds rich text. Passing it through a QTextDocument removes the markup and
        // resolves entities, so tests can compare the words the user reads.
        QTextDocument doc;
        doc.setHtml(toast->text_label()->text());
        // The time is the hide timer's configured interval, not what remains of it, so it does not
        // depend on how long the test has been running.
        seen.push_back({ toast->kind(), toast->hide_timer()->interval(), doc.toPlainText() });
    }
    return seen;
}

// The toast whose text holds `part`, or none.
std::optional<ToastSeen> toast_with(const MainWindow& w, const QString& part)
{
    for (const ToastSeen& toast : toasts_of(w))
        if (toast.text.contains(part))
            return toast;
    // When several toasts match, the loop above has already returned the first one in list order.
    // Tests therefore pass a part that is specific enough to name one toast.
    return std::nullopt;
}

// One modal run as the seam saw it.
struct Asked {
    // Decides which of the other fields carry data: the text and default button are filled for a
    // box, the folder, proposal, filters and save flag for a file dialog. For other dialogs they
    // keep their defaults.
    QString kind; // "box", "file", "wizard" or the class name
    QString title;
    QString text; // a box's text
    // Zero means that the box had no default button, which is also the value of
    // QMessageBox::NoButton.
    int default_button = 0; // a box's preselected standard button
    QString directory; // a file dialog's start folder
    QStringList proposal; // a file dialog's selection before the answer
    QStringList filters;
    bool save = false;
};

// Answers the modal runs in order, one step each; a run past the last step is rejected and counted.
class Script {
public:
    using Step = std::function<int(QDialog&)>;
    // Installing the hook is part of construction, so the Script answers from here until it is
    // destroyed. Without steps it expects no dialog: whatever opens is rejected, recorded in
    // `asked` and counted in `unexpected`.
    explicit Script(std::vector<Step> steps = {})
        : m_steps(std::move(steps))
    {
        // The lambda captures `this`, which is why the class cannot be copied and why the
        // destructor has to take the hook out again.
        set_dialog_exec_hook([this](QDialog& dialog) {
            Asked a;
            a.title = dialog.windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                a.kind = QStringLiteral("box");
                a.text = box->text();
                // standardButton() maps the button object back to its enum value, so a test can
                // compare with QMessageBox::Yes and the like. The null check covers boxes without
                // a default button.
                a.default_button = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : 0;
            } else if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                a.kind = QStringLiteral("file");
                a.directory = files->directory().absolutePath();
                // Read before the step runs, because choose() replaces the selection. What is kept
                // here is therefore the window's own proposal.
                a.proposal = files->selectedFiles();
                a.filters = files->nameFilters();
                a.save = files->acceptMode() == QFileDialog::AcceptSave;
            } else if (qobject_cast<PlanWizardDialog*>(&dialog)) {
                a.kind = QStringLiteral("wizard");
            } else {
                // Fallback for dialogs without a branch of their own. The class name makes a
                // failed comparison of `kind` show which dialog turned up.
                a.kind = QString::fromLatin1(dialog.metaObject()->className());
            }
            // Recorded before the check for a remaining step, so an unexpected dialog also appears
            // in `asked` and a test can see its title.
            asked.push_back(a);
            // Rejecting instead of waiting keeps a surplus dialog from blocking the run. With one
            // step and two dialogs, `asked` ends with two entries and `unexpected` with 1.
            if (m_next >= m_steps.size()) {
                ++unexpected;
                return int(QDialog::Rejected);
            }
            // The index advances before the step is called, so a dialog opened from inside a step
            // would take the following step instead of running the same one again.
            return m_steps[m_next++](dialog);
        });
    }
    // Clears the hook altogether and does not restore an earlier one. After an inner Script ends,
    // an outer one that is still in scope no longer answers.
    ~Script() { set_dialog_exec_hook({}); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Lets a test compare the whole sequence of dialogs in one expression, which checks their
    // order as well as their number.
    QStringList titles() const
    {
        QStringList out;
        for (const Asked& a : asked)
            out << a.title;
        return out;
    }

    std::vector<Asked> asked;
    int unexpected = 0;

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

// Returns the code without touching the dialog, so it serves message boxes with a standard button
// as well as other dialogs with QDialog::Rejected.
Script::Step answer(int code)
{
    return [code](QDialog&) { return code; };
}

// A file dialog answered with `path`.
Script::Step choose(const QString& path)
{
    return [path](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        // A dialog of another kind is rejected. If the window asks something else first, the test
        // then fails on what was recorded and not on a null pointer.
        if (!files)
            return int(QDialog::Rejected);
        // The selection is set and the accept code returned without the dialog being shown. The
        // caller reads the path from the dialog afterwards, just as it would after a real choice,
        // and the file need not exist yet.
        files->selectFile(path);
        return int(QDialog::Accepted);
    };
}

// Reads the list from a settings object, usually one freshly loaded from disk. A missing or
// non-array member gives an empty list, so tests can check "nothing stored" without a special
// case.
QStringList recent_of(const Json& cfg)
{
    QStringList out;
    if (const Json* list = find_member(cfg, "recent_projects"); list && list->is_array())
        for (const Json& entry : *list)
            out << qtext_of(entry);
    return out;
}

// Base of all the tests here. It owns what a window needs to outlive it: the windows are locals of
// the test body, so they are gone before this destructor runs and before `dir` and `i18n` are
// destroyed.
class ProjectLifecycleTest : public ::testing::Test {
protected:
    ProjectLifecycleTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("en"))
    {
        // The settings folder is emptied before a window exists, so a recent list or start folder
        // left by an earlier test cannot be read.
        QDir(app_data_dir()).removeRecursively();
        install_app_style(qApp, QStringLiteral("light"));
    }
    ~ProjectLifecycleTest() override
    {
        set_dialog_exec_hook({});
        set_open_url_hook({});
        // Unbinds the plan document. Its path would otherwise still point into this test's
        // temporary folder, which disappears together with `dir`.
        set_project_files({}, {});
        QDir(app_data_dir()).removeRecursively();
    }

    std::unique_ptr<MainWindow> window()
    {
        // The window starts from an empty settings object and uses the fixture's translations in
        // English, which is why the expected texts below are the English ones.
        auto w = std::make_unique<MainWindow>(nullptr, &i18n, Json::object());
        w->resize(1400, 860);
        return w;
    }

    // Cleaning the path removes redundant separators and dots, so the results can be compared as
    // strings with the paths the window reports.
    QString path(const QString& relative) const { return QDir::cleanPath(dir.filePath(relative)); }

    // A project file `name`.bm with the work folder `name` beside it holding `plan`; returns its resolved path.
    QString make_project(const QString& name, const Json& plan = plan_with_phases(2))
    {
        const QString bm_file = path(name + QStringLiteral(".bm"));
        // Creates the manifest with the work folder set explicitly to the folder of the same name.
        // "Saison" gives Saison.bm and Saison/ side by side.
        create_bm_project_v1(bm_file, { .workdir = path(name) });
        // Written after the project has been created, so the given plan is what the folder holds
        // when the window opens it.
        write_json_file(path(name + QStringLiteral("/trainingsplan.json")), plan);
        // Tests compare this value with the bm_file of the bound project and with entries of the
        // recent list, so it has to be in the resolved form.
        return resolve_user_path(bm_file);
    }
    // Opens a project through the window with no question expected.
    void open(MainWindow& w, const QString& bm_file)
    {
        // Replaces the hook, and on return clears it. A Script made by the caller before this call
        // would therefore no longer answer anything.
        Script none;
        w.open_bm_by_path(bm_file);
        settle();
        // A fatal assertion ends this helper but not the calling test, which goes on to its own
        // checks. The file name in the message tells which of several opens met a dialog.
        ASSERT_EQ(none.unexpected, 0) << bm_file.toStdString();
    }
    QString history_file(const QString& name) const
    {
        return path(name + QStringLiteral("/") + QString::fromLatin1(HISTORY_FILENAME));
    }
    static QAction* action(const MainWindow& w, const char* name)
    {
        // Looks the action up by its object name, so tests do not depend on translated menu texts.
        // An unknown name gives a null pointer, and callers use the result without a check.
        return w.menu_bar()->findChild<QAction*>(QLatin1String(name));
    }

    QTemporaryDir dir;
    I18n i18n;
};

// ---- Binding ----------------------------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, OpeningBindsTheDocumentBuildsTheModelOverItAndHandsTheNewHistoryToThePanels)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(3));
    const auto w = window();
    // Kept for comparing the address only. Opening has to give the window another history object,
    // and the panel has to follow it.
    PlanHistory* start_history = w->history();
    open(*w, bm_file);

    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(w->project()->paths.bm_file, bm_file);
    EXPECT_FALSE(w->is_dirty());
    EXPECT_EQ(project_json().path(), path(QStringLiteral("Saison/trainingsplan.json")));
    // One document: the model reads the plan document itself, not a second read of the file.
    EXPECT_EQ(w->model()->raw, project_json().as_dict());
    EXPECT_EQ(w->model()->phases().size(), 3u);
    ASSERT_NE(w->left(), nullptr);
    EXPECT_EQ(w->left()->model(), w->model());
    EXPECT_NE(w->history(), start_history);
    EXPECT_EQ(w->left()->history(), w->history());
    // The project had no history file, so the new history starts with the loaded plan as its
    // single "initial" entry.
    ASSERT_EQ(w->history()->count(), 1);
    EXPECT_EQ(w->history()->entries()[0].kind, QStringLiteral("initial"));
    EXPECT_EQ(w->stack()->currentIndex(), 0);
    EXPECT_TRUE(w->header()->btn_plan()->isChecked());
    EXPECT_FALSE(w->header()->btn_coach()->isHidden());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Brindlemar \u2013 Saison"));
    EXPECT_FALSE(w->coaching_page()->no_project_label()->isVisibleTo(w->coaching_page()));
}

TEST_F(ProjectLifecycleTest, TheBindingsToastsCarryTheirKindsAndTimes)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(3));
    const auto w = window();
    open(*w, bm_file);

    const QString workdir = path(QStringLiteral("Saison"));
    // The search text includes the full folder, so the toast must name this project's work folder
    // and not merely carry the right prefix.
    const auto folder = toast_with(*w, QStringLiteral("Project folder: ") + workdir);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, QStringLiteral("info"));
    EXPECT_EQ(folder->ms, 4200);
    // "loaded" alone would read as an info toast.
    const auto loaded = toast_with(*w, QStringLiteral("Training plan loaded (3 phases)"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->kind, QStringLiteral("success"));
    EXPECT_EQ(loaded->ms, 3000);
    const auto opened = toast_with(*w, QStringLiteral("Project opened: Saison"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, QStringLiteral("success"));
}

TEST_F(ProjectLifecycleTest, TheBindingWritesItsDebugLines)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(2));
    const auto w = window();
    // open() also settles, so lines written one event loop turn after the call are captured too.
    const std::string out = stdout_of([&] { open(*w, bm_file); });
    EXPECT_NE(out.find("[BM] workdir: " + path(QStringLiteral("Saison")).toStdString()), std::string::npos) << out;
    EXPECT_NE(out.find("[BM] trainingsplan_json: " + path(QStringLiteral("Saison/trainingsplan.json")).toStdString()),
        std::string::npos);
    EXPECT_NE(out.find("[BM] loaded phases: 2"), std::string::npos);
}

TEST_F(ProjectLifecycleTest, AMissingPlanFileShowsAnEmptyPlanWithTheProjectsOwnHistory)
{
    const QString first = make_project(QStringLiteral("Erste"), plan_with_phases(3));
    const QString second = make_project(QStringLiteral("Zweite"), plan_with_phases(1));
    const auto w = window();
    open(*w, first);
    // Gives the first project a second entry. If its history leaked into the second project, the
    // count checked below would be 2 instead of 1.
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Erste Version"), QStringLiteral("{}"), plan_with_phases(2));
    // A QPointer becomes null when its object is destroyed, which lets the test prove that the
    // first project's panel was really deleted and not just hidden.
    QPointer<TimelinePanel> first_panel = w->left();

    // The second project's plan file goes between its open and its binding.
    BrindlemarProject project = open_bm_project(second);
    ASSERT_TRUE(QFile::remove(project.paths.trainingsplan_json));
    // Made after open(), whose own Script has cleared the hook by then. The single step
    // acknowledges the warning about the missing plan file.
    Script script({ answer(QMessageBox::Ok) });
    const std::string out = stdout_of([&] {
        w->set_current_project(project);
        settle();
    });

    EXPECT_NE(out.find("[BM] trainingsplan.json missing: " + project.paths.trainingsplan_json.toStdString()),
        std::string::npos);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Training plan not found"));
    EXPECT_EQ(script.asked[0].text,
        QStringLiteral("trainingsplan.json was not found.\n\nPath:\n") + project.paths.trainingsplan_json);
    const auto missing = toast_with(*w, QStringLiteral("trainingsplan.json not found: "));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, QStringLiteral("error"));
    EXPECT_EQ(missing->ms, 5200);

    // Nothing of the first project is shown or kept for the second.
    EXPECT_TRUE(first_panel.isNull());
    EXPECT_EQ(w->model()->phases().size(), 0u);
    EXPECT_EQ(w->history()->count(), 1);
    EXPECT_EQ(w->left()->history(), w->history());
    EXPECT_EQ(w->project()->paths.bm_file, project.paths.bm_file);
    // Writes the current history explicitly, so the file can show that the second folder receives
    // the fresh history and nothing recorded for the first project.
    w->save_history_best_effort();
    PlanHistory written;
    ASSERT_TRUE(written.load_from_file(history_file(QStringLiteral("Zweite"))));
    ASSERT_EQ(written.count(), 1);
    EXPECT_EQ(written.entries()[0].kind, QStringLiteral("initial"));
    // The first project's history went into its own folder.
    PlanHistory first_written;
    ASSERT_TRUE(first_written.load_from_file(history_file(QStringLiteral("Erste"))));
    // Two entries: the initial one and the clipboard import recorded before the switch.
    EXPECT_EQ(first_written.count(), 2);
}

TEST_F(ProjectLifecycleTest, APlanThatYieldsNoModelSaysWhyInAnErrorToastAndShowsAnEmptyPlan)
{
    Json broken = plan_with_phases(2);
    // The member is present and is text, but it is no date. The file is still valid JSON, so the
    // document can be bound although no model can be built from it.
    broken["plan"]["start_date"] = "im Frühjahr";
    const QString bm_file = make_project(QStringLiteral("Kaputt"), broken);
    const auto w = window();
    open(*w, bm_file);

    const std::vector<ToastSeen> seen = toasts_of(*w);
    std::optional<ToastSeen> failed;
    for (const ToastSeen& toast : seen)
        if (toast.text.contains(QStringLiteral("Could not load the training plan: ")))
            failed = toast;
    ASSERT_TRUE(failed);
    // Inferred from its words ("load") it would be an info toast.
    EXPECT_EQ(failed->kind, QStringLiteral("error"));
    EXPECT_FALSE(toast_with(*w, QStringLiteral("Training plan loaded")));
    // The project and its document stay bound; the page shows an empty plan.
    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(project_json().path(), path(QStringLiteral("Kaputt/trainingsplan.json")));
    EXPECT_EQ(member_text(project_json().at("plan"), "start_date"), "im Frühjahr");
    EXPECT_EQ(w->model()->phases().size(), 0u);
    // as_dict() yields a pointer, so this compares identity. The empty model works on data of its
    // own, and changes made through it would not reach the broken document.
    EXPECT_NE(w->model()->raw, project_json().as_dict());
    EXPECT_EQ(w->left()->history(), w->history());
}

TEST_F(ProjectLifecycleTest, OpeningASecondProjectWritesTheFirstOnesHistoryIntoTheFirstFolder)
{
    const QString first = make_project(QStringLiteral("Erste"), plan_with_phases(1));
    const QString second = make_project(QStringLiteral("Zweite"), plan_with_phases(2));
    const auto w = window();
    open(*w, first);
    // The entry exists in memory only at this point. Opening the second project is what has to
    // write it to the first one's folder.
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Import"), QStringLiteral("{}"), plan_with_phases(3));
    open(*w, second);

    PlanHistory written;
    ASSERT_TRUE(written.load_from_file(history_file(QStringLiteral("Erste"))));
    ASSERT_EQ(written.count(), 2);
    EXPECT_EQ(written.entries()[1].label, QStringLiteral("Import"));
    // Opening a project does not create its history file. The file appears when the project is
    // left, when the window closes or on an explicit save of the history.
    EXPECT_FALSE(QFileInfo::exists(history_file(QStringLiteral("Zweite"))));
    EXPECT_EQ(w->history()->count(), 1);
}

TEST_F(ProjectLifecycleTest, AReopenedProjectRestoresItsEntriesAndCursorSoUndoGoesBackPastTheOpening)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(2));
    {
        PlanHistory stored;
        // Builds a stored history of three states with 1, 2 and 3 phases. The undo moves the
        // cursor from 2 to 1, the state with two phases, which matches the plan file made above.
        // Entries then lie on both sides of the cursor, so undo and redo must both be available
        // after opening.
        stored.ensure_initialized(plan_with_phases(1));
        stored.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Zwei"), {}, plan_with_phases(2));
        stored.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Drei"), {}, plan_with_phases(3));
        ASSERT_TRUE(stored.undo());
        ASSERT_TRUE(stored.save_to_file(history_file(QStringLiteral("Saison"))));
    }
    const auto w = window();
    open(*w, bm_file);

    ASSERT_EQ(w->history()->count(), 3);
    EXPECT_EQ(w->history()->cursor_index(), 1);
    EXPECT_TRUE(action(*w, "action.undo")->isEnabled());
    EXPECT_TRUE(action(*w, "action.redo")->isEnabled());
    action(*w, "action.undo")->trigger();
    settle();
    // One step back from cursor 1 reaches the first entry with its single phase. The plan now
    // differs from the file, so the window counts as dirty, and no older entry remains to undo to.
    EXPECT_EQ(w->history()->cursor_index(), 0);
    EXPECT_EQ(w->model()->phases().size(), 1u);
    EXPECT_TRUE(w->is_dirty());
    EXPECT_FALSE(action(*w, "action.undo")->isEnabled());
}

// ---- Deferred Intervals refresh ---------------------------------------------------------------------------

struct RefreshCase {
    const char* name;
    const char* plan_athlete_id;
    const char* settings; // merged into the settings before the open
    bool fetched;
    const char* expected_line;
};

// Adds the parameter to the project fixture, so every row starts with its own empty settings and
// temporary folder.
class DeferredRefreshTest : public ProjectLifecycleTest, public ::testing::WithParamInterface<RefreshCase> { };

TEST_P(DeferredRefreshTest, TheAthletePageIsAskedOnlyWithAnIdAndAKeyOrToken)
{
    const RefreshCase& c = GetParam();
    const Json extra = Json::parse(c.settings);
    // Each top-level member replaces the stored one as a whole, so a row that gives "intervals"
    // has to spell out every field it depends on.
    mutate_app_config([&](Json& cfg) {
        for (auto it = extra.begin(); it != extra.end(); ++it)
            cfg[it.key()] = it.value();
    });
    const QString bm_file
        = make_project(QStringLiteral("Saison"), plan_with_phases(1, QString::fromUtf8(c.plan_athlete_id)));
    // The fetch goes to the fake: the managed athlete answers, anything else is refused.
    test::FakeIntervalsServer fake;
    // Only i88 with this key is known to the fake. A fetch for i77 still starts and writes its
    // line, which is all that row checks.
    fake.add_athlete("i88", "managed-key", "Mara Managed");
    fake.with_athlete("i88", [](auto& a) {
        a.profile["email"] = "mara@example.org";
        a.profile.erase("profile_medium");
    });
    // Set before the window exists, so no request made in this test can go to the real service.
    set_intervals_addresses(IntervalsAddresses { fake.base_url() });
    struct Reset {
        // Declared after the fake and before the window. Destruction runs in reverse: the window
        // goes first, then the addresses are reset, and the fake server stops last, so the window
        // does not outlive the server it talks to.
        ~Reset() { set_intervals_addresses(std::nullopt); }
    } reset;
    const auto w = window();
    std::string during_open;
    const std::string later = stdout_of([&] {
        Script none;
        // The nested capture separates what is printed during the call itself from what comes
        // while settling. Text in `during_open` is not repeated in `later`.
        during_open = stdout_of([&] { w->open_bm_by_path(bm_file); });
        settle();
    });
    const std::string marker = "[Intervals] start fetch:";
    // One turn later, not during the binding itself.
    EXPECT_EQ(during_open.find(marker), std::string::npos);
    // The full line is compared where a fetch is expected, because it shows which id was chosen
    // and which credentials were present. Otherwise even the start marker must be absent.
    if (c.fetched)
        EXPECT_NE(later.find(c.expected_line), std::string::npos) << later;
    else
        EXPECT_EQ(later.find(marker), std::string::npos) << later;
    // The page reloads at once and the fetch, on its worker, fills the form after that.
    QTRY_VERIFY_WITH_TIMEOUT(!w->athlete_page()->has_running_intervals_work(), 10000);
    // Only this row has an athlete the fake accepts, so only here does the form receive the mail
    // address. The check is tied to the row's name: if the row is renamed without changing this
    // text, the check is silently skipped.
    if (std::string_view(c.name) == "ManagedAthleteWithAKey")
        QTRY_COMPARE_WITH_TIMEOUT(w->athlete_page()->ed_email()->text(), QStringLiteral("mara@example.org"), 10000);
}

// The rows cover both sources of credentials. The user's own link counts when it is marked linked
// and its id matches the plan: i77 with a token fetches, while the same id unlinked does not, even
// with token and key. For i88 the roster entry supplies the key. In the last row the first i88
// entry has a blank key, so the second entry's key is not used and nothing is fetched.
INSTANTIATE_TEST_SUITE_P(Cases, DeferredRefreshTest,
    ::testing::Values(RefreshCase { "NoAthleteId", "",
                          R"({"intervals": {"linked": true, "athlete_id": "", "access_token": "tok"}})", false, "" },
        RefreshCase {
            "IdWithoutAnyCredentials", "i77", R"({"intervals": {"linked": false, "athlete_id": "i77"}})", false, "" },
        RefreshCase { "OwnLinkWithAToken", "i77",
            R"({"intervals": {"linked": true, "athlete_id": "i77", "access_token": "tok", "api_key": ""}})", true,
            "athlete_id=i77 access_token=yes api_key=no" },
        RefreshCase { "UnlinkedOwnIdIsNotUsed", "i77",
            R"({"intervals": {"linked": false, "athlete_id": "i77", "access_token": "tok", "api_key": "key"}})", false,
            "" },
        RefreshCase { "ManagedAthleteWithAKey", "i88",
            R"({"intervals": {"linked": true, "athlete_id": "i77", "access_token": "tok"},
                "coaching_slots": {"athletes": [{"athlete_id": "i88", "api_key": "managed-key"}]}})",
            true, "athlete_id=i88 access_token=no api_key=yes" },
        RefreshCase { "TheSearchEndsAtTheFirstRosterEntry", "i88",
            R"({"coaching_slots": {"athletes": [{"athlete_id": "i88", "api_key": ""},
                {"athlete_id": "i88", "api_key": "second-key"}]}})",
            false, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Recent list and start folder -------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, TheRecentListKeepsFifteenNewestFirstAndMovesAReopenedProjectUp)
{
    // Fills the list to its limit beforehand. Opening two more projects makes 17 candidates, of
    // which 15 may stay: Zweite, Erste and alt0 to alt12, while alt13 and alt14 drop out.
    mutate_app_config([](Json& cfg) {
        cfg["recent_projects"] = Json::array();
        for (int i = 0; i < 15; ++i)
            cfg["recent_projects"].push_back("/projekte/alt" + std::to_string(i) + ".bm");
    });
    const QString first = make_project(QStringLiteral("Erste"));
    const QString second = make_project(QStringLiteral("Zweite"));
    const auto w = window();
    open(*w, first);
    open(*w, second);

    QStringList stored = recent_of(load_app_config());
    ASSERT_EQ(stored.size(), 15);
    EXPECT_EQ(stored.mid(0, 3), QStringList({ second, first, QStringLiteral("/projekte/alt0.bm") }));

    // Chosen from the menu, the first moves up again; the menu follows the stored list.
    QAction* entry = nullptr;
    // The entry is found by the path in the action's data, since the visible text may be shaped
    // for display.
    for (QAction* candidate : w->recent_menu()->actions())
        if (candidate->data().toString() == first)
            entry = candidate;
    ASSERT_NE(entry, nullptr);
    {
        Script none;
        entry->trigger();
        settle();
        EXPECT_EQ(none.unexpected, 0);
    }
    stored = recent_of(load_app_config());
    // Still 15: the reopened project moved from second to first place instead of being added
    // again, so no further old entry was pushed out.
    ASSERT_EQ(stored.size(), 15);
    EXPECT_EQ(stored.mid(0, 3), QStringList({ first, second, QStringLiteral("/projekte/alt0.bm") }));
    EXPECT_EQ(w->recent_menu()->actions().size(), 15);
    // The menu was rebuilt after the open and shows the same order as the stored list.
    EXPECT_EQ(w->recent_menu()->actions()[0]->data().toString(), first);
    EXPECT_EQ(w->project()->paths.bm_file, first);
}

TEST_F(ProjectLifecycleTest, TheStartFolderIsStoredUnderTheWindowsPathsOnThisSystem)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    open(*w, bm_file);
    const Json cfg = load_app_config();
    const Json* stored = find_path(cfg, { "paths", "windows", "last_bm_dir" });
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(qtext_of(*stored), QFileInfo(bm_file).absolutePath());
    // The other platform's folder may be absent or blank, but it must not receive this system's
    // path.
    const Json* other = find_path(cfg, { "paths", "macos", "last_bm_dir" });
    EXPECT_TRUE(!other || is_blank(*other));
    // The window keeps its own copy of the settings. It has to be updated together with the file,
    // or the next dialog would start in an outdated folder.
    EXPECT_EQ(
        find_path(w->app_cfg(), { "paths", "windows", "last_bm_dir" })->get<std::string>(), stored->get<std::string>());
}

TEST_F(ProjectLifecycleTest, OpenStartsInTheStoredFolderWithTheProjectFilterAndCancellingDoesNothing)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    {
        // First round, with no folder stored yet: it checks how the dialog is set up and that a
        // rejection binds nothing.
        Script script({ answer(QDialog::Rejected) });
        action(*w, "action.open")->trigger();
        ASSERT_EQ(script.asked.size(), 1u);
        EXPECT_EQ(script.asked[0].kind, QStringLiteral("file"));
        EXPECT_FALSE(script.asked[0].save);
        EXPECT_EQ(script.asked[0].title, QStringLiteral("Open Brindlemar project"));
        EXPECT_EQ(script.asked[0].filters, QStringList({ "Brindlemar project (*.bm)" }));
        EXPECT_FALSE(w->project().has_value());
    }
    // Takes the project file, not its folder. The parent folder is what gets stored, as the
    // dialog's start directory shows below.
    w->remember_last_bm_dir(bm_file);
    Script script({ choose(bm_file) });
    action(*w, "action.open")->trigger();
    settle();
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].directory, QFileInfo(bm_file).absolutePath());
    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(w->project()->paths.bm_file, bm_file);
}

TEST_F(ProjectLifecycleTest, ADeletedRecentEntryWarnsAndStaysListedWhileTheProjectStaysBound)
{
    const QString kept = make_project(QStringLiteral("Bleibt"));
    const QString gone = make_project(QStringLiteral("Weg"));
    const auto w = window();
    // Opened in this order so that the deleted project is second in the list and the other one is
    // bound when its entry is triggered.
    open(*w, gone);
    open(*w, kept);
    ASSERT_TRUE(QFile::remove(gone));

    QAction* entry = nullptr;
    for (QAction* candidate : w->recent_menu()->actions())
        if (candidate->data().toString() == gone)
            entry = candidate;
    ASSERT_NE(entry, nullptr);
    Script script({ answer(QMessageBox::Ok) });
    entry->trigger();
    settle();

    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Project not found"));
    EXPECT_EQ(script.asked[0].text, QStringLiteral("File does not exist:\n\n") + gone);
    EXPECT_EQ(w->project()->paths.bm_file, kept);
    EXPECT_TRUE(recent_of(load_app_config()).contains(gone));
    // Rebuilding the menu must not drop the entry either. A file may be missing only for a while,
    // for example on a drive that is not connected, so the entry stays available.
    w->refresh_recent_menu();
    QStringList listed;
    for (QAction* candidate : w->recent_menu()->actions())
        listed << candidate->data().toString();
    EXPECT_EQ(listed, QStringList({ kept, gone }));
}

TEST_F(ProjectLifecycleTest, TheOpenToastFallsBackToTheFileNameWithoutSuffix)
{
    const QString bm_file = make_project(QStringLiteral("Ohne Namen"));
    Json manifest = read_json(bm_file);
    // Blank but not empty, so the fallback has to trim the name before testing it. The toast then
    // uses the file name, whereas the window title leaves the name out.
    manifest["project_name"] = "   ";
    save_json_atomic(bm_file, manifest);
    const auto w = window();
    open(*w, bm_file);
    EXPECT_TRUE(toast_with(*w, QStringLiteral("Project opened: Ohne Namen")));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Brindlemar"));
}

// ---- A missing work folder --------------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, AMissingWorkFolderIsOfferedAndNoChangesNothing)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    // Only the folder goes; the project file stays and still refers to it. This is what separates
    // the case from a deleted project file.
    ASSERT_TRUE(QDir(path(QStringLiteral("Saison"))).removeRecursively());
    const auto w = window();
    Script script({ answer(QMessageBox::No) });
    w->open_bm_by_path(bm_file);
    settle();

    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Working directory missing"));
    // The box joins two parts: the message of the failed open, with the path, and the question.
    // Checking both ends leaves the path in the middle open.
    EXPECT_TRUE(script.asked[0].text.startsWith(QStringLiteral("Arbeitsverzeichnis existiert nicht: ")));
    EXPECT_TRUE(script.asked[0].text.endsWith(QStringLiteral("\n\nCreate the working directory now?")));
    EXPECT_EQ(script.asked[0].default_button, int(QMessageBox::Yes));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Saison"))));
    EXPECT_FALSE(w->project().has_value());
    // A refused open must leave no trace, so the project is not entered in the recent list.
    EXPECT_TRUE(recent_of(load_app_config()).isEmpty());
}

TEST_F(ProjectLifecycleTest, AMissingWorkFolderMadeOnYesGetsADefaultPlanAndIsBound)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    ASSERT_TRUE(QDir(path(QStringLiteral("Saison"))).removeRecursively());
    const auto w = window();
    Script script({ answer(QMessageBox::Yes) });
    w->open_bm_by_path(bm_file);
    settle();

    EXPECT_EQ(script.asked.size(), 1u);
    // Removing the folder also removed the plan, so the file found here was newly created together
    // with the folder.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Saison/trainingsplan.json"))).isFile());
    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(project_json().path(), path(QStringLiteral("Saison/trainingsplan.json")));
    EXPECT_EQ(recent_of(load_app_config()), QStringList({ bm_file }));
}

TEST_F(ProjectLifecycleTest, AProjectFileThatCannotBeOpenedShowsTheFailureInACriticalBox)
{
    QFile file(path(QStringLiteral("Fremd.bm")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Well-formed JSON with a foreign schema, so the failure comes from the schema check and not
    // from parsing. The box has to repeat the value found in the file.
    file.write(R"({"schema": "etwas.anderes"})");
    file.close();
    const auto w = window();
    Script script({ answer(QMessageBox::Ok) });
    w->open_bm_by_path(path(QStringLiteral("Fremd.bm")));
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Could not open project"));
    EXPECT_EQ(script.asked[0].text, QStringLiteral("Unsupported bm schema: etwas.anderes"));
    EXPECT_FALSE(w->project().has_value());
}

// ---- New --------------------------------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, NewWithAJsonNameCreatesTheBmFileAndItsWorkFolderBesideIt)
{
    const auto w = window();
    // The chosen name ends in .json. The window has to replace the suffix, giving Plan.bm and the
    // work folder Plan, and must not write a file under the name as typed.
    Script script({ choose(path(QStringLiteral("Plan.json"))) });
    action(*w, "action.new")->trigger();
    settle();

    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_TRUE(script.asked[0].save);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("New Brindlemar project"));
    ASSERT_EQ(script.asked[0].proposal.size(), 1);
    EXPECT_EQ(QFileInfo(script.asked[0].proposal[0]).fileName(), QStringLiteral("New project.bm"));
    EXPECT_EQ(script.asked[0].filters, QStringList({ "Brindlemar project (*.bm)" }));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Plan.bm"))).isFile());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Plan.json"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Plan/trainingsplan.json"))).isFile());
    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(member_text(w->project()->manifest, "project_name"), "Plan");
    EXPECT_EQ(w->project()->paths.workdir, path(QStringLiteral("Plan")));
    const auto created = toast_with(*w, QStringLiteral("Project created"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->kind, QStringLiteral("success"));
    EXPECT_EQ(recent_of(load_app_config()), QStringList({ path(QStringLiteral("Plan.bm")) }));
}

TEST_F(ProjectLifecycleTest, NewOverAnExistingFileAsksWithNoPreselectedAndNoKeepsTheFile)
{
    const QString existing = make_project(QStringLiteral("Plan"));
    // The bytes are kept for an exact comparison, which would also reveal a manifest rewritten
    // with the same meaning. A failed read gives an empty array, and that cannot equal the real
    // file.
    const QByteArray before = [&] {
        QFile f(existing);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const auto w = window();
    // Plan.json itself does not exist, but the name actually written, Plan.bm, does. The question
    // therefore has to come after the suffix has been replaced.
    Script script({ choose(path(QStringLiteral("Plan.json"))), answer(QMessageBox::No) });
    w->on_file_new();
    settle();

    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Overwrite file?"));
    EXPECT_EQ(script.asked[1].text, QStringLiteral("The file already exists:\n\n%1\n\nOverwrite?").arg(existing));
    EXPECT_EQ(script.asked[1].default_button, int(QMessageBox::No));
    QFile after(existing);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    EXPECT_FALSE(w->project().has_value());
}

TEST_F(ProjectLifecycleTest, NewOverAnExistingFileWithYesReplacesTheManifestAndKeepsThePlan)
{
    const QString existing = make_project(QStringLiteral("Plan"), plan_with_phases(3));
    const auto w = window();
    Script script({ choose(existing), answer(QMessageBox::Yes) });
    w->on_file_new();
    settle();
    ASSERT_TRUE(w->project().has_value());
    // Three phases show that the plan already in the work folder was taken over. A default plan in
    // its place would have lost the user's data.
    EXPECT_EQ(w->model()->phases().size(), 3u);
}

TEST_F(ProjectLifecycleTest, CancellingTheNewDialogAfterDiscardLeavesTheEmptyWindow)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(2));
    const auto w = window();
    open(*w, bm_file);
    w->mark_dirty();
    // Discard already closes the current project, before the file dialog opens. Rejecting that
    // dialog does not bring the project back, so the window ends up empty.
    Script script({ answer(QMessageBox::Discard), answer(QDialog::Rejected) });
    w->on_file_new();
    settle();

    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Save changes?"));
    EXPECT_EQ(script.asked[0].text, QStringLiteral("You have unsaved changes. Do you want to save?"));
    EXPECT_EQ(script.asked[0].default_button, int(QMessageBox::Save));
    EXPECT_EQ(script.asked[1].kind, QStringLiteral("file"));
    EXPECT_FALSE(w->project().has_value());
    EXPECT_FALSE(w->is_dirty());
    EXPECT_FALSE(w->has_loaded_project());
    EXPECT_TRUE(project_json().path().isEmpty());
    EXPECT_EQ(w->model()->phases().size(), 0u);
    EXPECT_TRUE(w->header()->btn_coach()->isHidden());
    // A fresh history with its initial entry replaces the project's, and the rebuilt panel has to
    // use the same object.
    EXPECT_EQ(w->history()->count(), 1);
    EXPECT_EQ(w->left()->history(), w->history());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Brindlemar"));
    // Leaving the project wrote its history.
    EXPECT_TRUE(QFileInfo::exists(history_file(QStringLiteral("Saison"))));
}

TEST_F(ProjectLifecycleTest, NewAsksNothingForACommandLinePlanAndUnbindsIt)
{
    const QString plan_file = path(QStringLiteral("cli/trainingsplan.json"));
    QDir().mkpath(path(QStringLiteral("cli")));
    write_json_file(plan_file, plan_with_phases(1));
    // Binds a plan without a project, as the command line does. It has to happen before the window
    // is created, because the window picks the document up in its constructor.
    set_project_files(path(QStringLiteral("cli")), plan_file);
    const auto w = window();
    ASSERT_TRUE(w->has_loaded_project());
    // Even a dirty window asks nothing here, since the save question belongs to a bound project.
    // The one dialog recorded below is the file dialog.
    w->mark_dirty();
    Script script({ answer(QDialog::Rejected) });
    w->on_file_new();
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, QStringLiteral("file"));
    EXPECT_TRUE(project_json().path().isEmpty());
    EXPECT_FALSE(w->is_dirty());
}

TEST_F(ProjectLifecycleTest, CancelOrAFailedSaveAtTheQuestionStopsNew)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    open(*w, bm_file);
    w->mark_dirty();
    {
        // The inner scope ends this Script, and with it the hook, before the second part of the
        // test installs its own.
        Script script({ answer(QMessageBox::Cancel) });
        w->on_file_new();
        EXPECT_EQ(script.asked.size(), 1u);
    }
    EXPECT_TRUE(w->project().has_value());
    EXPECT_TRUE(w->is_dirty());

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Saison/trainingsplan.json"))));
    // A folder in the plan file's place makes writing the file fail without relying on
    // permissions. Several tests below use the same trick.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Saison/trainingsplan.json"))));
    // The second step acknowledges the failure box. No file dialog may follow, because a failed
    // save counts like Cancel and keeps both the project and the dirty mark.
    Script script({ answer(QMessageBox::Save), answer(QMessageBox::Ok) });
    w->on_file_new();
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Save failed"));
    EXPECT_TRUE(w->project().has_value());
    EXPECT_TRUE(w->is_dirty());
}

TEST_F(ProjectLifecycleTest, AProjectThatCannotBeCreatedShowsTheFailure)
{
    // The work folder's place is taken by a file.
    QFile blocker(path(QStringLiteral("Plan")));
    // Opening for writing creates the empty file. With a file named Plan in the way, the work
    // folder for Plan.bm cannot be made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto w = window();
    Script script({ choose(path(QStringLiteral("Plan.bm"))), answer(QMessageBox::Ok) });
    w->on_file_new();
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Could not create project"));
    EXPECT_FALSE(script.asked[1].text.isEmpty());
    EXPECT_FALSE(w->project().has_value());
}

// ---- New with wizard --------------------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, NewWithWizardRunsTheWizardModallyOverTheWindowAndClosingOnItsFirstPageCreatesNothing)
{
    const auto w = window();
    const Json cfg_before = load_app_config();
    Script script({ [](QDialog& dialog) {
        auto* wizard = qobject_cast<PlanWizardDialog*>(&dialog);
        if (!wizard)
            return int(QDialog::Rejected);
        EXPECT_TRUE(wizard->isModal());
        EXPECT_EQ(wizard->parentWidget(), dialog.parentWidget());
        // Clicked while the hook holds the dialog, so the wizard closes through its own code. Its
        // result is then passed on as if exec() had returned it.
        wizard->close_button()->click();
        return wizard->result();
    } });
    action(*w, "action.new_wizard")->trigger();
    settle();
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, QStringLiteral("wizard"));
    EXPECT_EQ(script.asked[0].title, QStringLiteral("New with wizard"));
    EXPECT_FALSE(w->project().has_value());
    // The temporary folder holds nothing but what tests put there, and the settings lie elsewhere.
    // Any file found here would come from the wizard.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(recent_of(load_app_config()), recent_of(cfg_before));
}

TEST_F(ProjectLifecycleTest, TheWizardAsksAboutUnsavedChangesFirstAndCancelStopsIt)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    open(*w, bm_file);
    w->mark_dirty();
    // One step is enough: if Cancel did not stop the action, the wizard would be a second recorded
    // run and the count below would fail.
    Script script({ answer(QMessageBox::Cancel) });
    w->on_file_new_wizard();
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Save changes?"));
    EXPECT_TRUE(w->project().has_value());
}

// ---- Save, Save as, project folder ------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, SaveWithoutAProjectShowsAnInfoToastAndWritesNothing)
{
    const auto w = window();
    Script script;
    // All three actions need a project and share one guard, so three triggers have to give exactly
    // three equal toasts and no dialog.
    for (const char* name : { "action.save", "action.save_as", "action.project_folder.open" })
        action(*w, name)->trigger();
    EXPECT_TRUE(script.asked.empty());
    const std::vector<ToastSeen> seen = toasts_of(*w);
    ASSERT_EQ(seen.size(), 3u);
    for (const ToastSeen& toast : seen) {
        EXPECT_TRUE(toast.text.endsWith(QStringLiteral("No project loaded. Please create or open a project first.")));
        EXPECT_EQ(toast.kind, QStringLiteral("info"));
    }
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    // The settings file must not appear either. Neither creating the window nor the refused
    // actions may write it.
    EXPECT_FALSE(QFileInfo::exists(app_data_dir() + QStringLiteral("/app_config.json")));
}

TEST_F(ProjectLifecycleTest, SaveStampsAndWritesThePlanAndTheManifestAndClosingThenAsksNothing)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(2));
    const auto w = window();
    w->show();
    open(*w, bm_file);
    // Editing the document directly does not go through the panels, so the test marks the window
    // dirty itself.
    project_json().set("notes_for_test", "geändert");
    w->mark_dirty();
    action(*w, "action.save")->trigger();

    EXPECT_FALSE(w->is_dirty());
    const auto saved = toast_with(*w, QStringLiteral("Saved"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->kind, QStringLiteral("success"));
    const Json on_disk = read_json(path(QStringLiteral("Saison/trainingsplan.json")));
    EXPECT_EQ(member_text(on_disk, "notes_for_test"), "geändert");
    EXPECT_FALSE(member_text(on_disk, "updated_at").empty());
    // The stamp in memory must equal the one on disk, otherwise the document would differ from its
    // file right after a save.
    EXPECT_EQ(member_text(on_disk, "updated_at"), project_json().at("updated_at").get<std::string>());
    const Json manifest = read_json(bm_file);
    EXPECT_FALSE(member_text(manifest, "last_opened_utc").empty());

    Script none;
    // After a save the window is no longer dirty, so closing has to go through without the
    // question.
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(none.asked.empty());
}

TEST_F(ProjectLifecycleTest, SaveAsSavesTheEditsFirstThenBindsTheNewFileOverTheSameWorkFolder)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(2));
    const auto w = window();
    open(*w, bm_file);
    project_json().set("notes_for_test", "vor dem Speichern unter");
    w->mark_dirty();
    // The target folder has to exist beforehand; the test is about the project file, which gets
    // its .bm suffix added to the suffixless name chosen below.
    QDir().mkpath(path(QStringLiteral("Kopien")));
    Script script({ choose(path(QStringLiteral("Kopien/Saison Kopie"))) });
    action(*w, "action.save_as")->trigger();
    settle();

    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_TRUE(script.asked[0].save);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Save project as\u2026"));
    // The start folder of the last open.
    EXPECT_EQ(script.asked[0].directory, QFileInfo(bm_file).absolutePath());
    const QString copy = path(QStringLiteral("Kopien/Saison Kopie.bm"));
    ASSERT_TRUE(QFileInfo(copy).isFile());
    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(w->project()->paths.bm_file, copy);
    // The copy is a second manifest over the same plan. The work folder is not duplicated, so both
    // project files lead to the same training data.
    EXPECT_EQ(w->project()->paths.workdir, path(QStringLiteral("Saison")));
    EXPECT_FALSE(w->is_dirty());
    // The edits survive the binding, which reads the plan file again.
    EXPECT_EQ(project_json().at("notes_for_test").get<std::string>(), "vor dem Speichern unter");
    EXPECT_EQ(recent_of(load_app_config()).first(), copy);
    const auto saved_as = toast_with(*w, QStringLiteral("Saved under a new name"));
    ASSERT_TRUE(saved_as);
    EXPECT_EQ(saved_as->kind, QStringLiteral("success"));
}

TEST_F(ProjectLifecycleTest, SaveAsWithoutAStoredFolderProposesTheProjectsOwnNameAndAsksBeforeOverwriting)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const QString other = make_project(QStringLiteral("Andere"));
    BrindlemarProject project = open_bm_project(bm_file);
    const auto w = window();
    {
        Script none;
        // Binding directly skips the open path, which is what stores the start folder. The check
        // below confirms that none is stored, so the proposal has to come from the project itself.
        w->set_current_project(project);
        settle();
    }
    const Json cfg = load_app_config();
    const Json* start = find_path(cfg, { "paths", "windows", "last_bm_dir" });
    ASSERT_TRUE(!start || is_blank(*start));
    Script script({ choose(other), answer(QMessageBox::No) });
    w->on_file_save_as();
    ASSERT_EQ(script.asked.size(), 2u);
    ASSERT_EQ(script.asked[0].proposal.size(), 1);
    // With no stored folder the proposal is the full path of the bound project file, which gives
    // the dialog a folder as well as a name.
    EXPECT_EQ(script.asked[0].proposal[0], bm_file);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Overwrite file?"));
    EXPECT_EQ(script.asked[1].default_button, int(QMessageBox::No));
    EXPECT_EQ(w->project()->paths.bm_file, bm_file);
    EXPECT_EQ(member_text(read_json(other), "project_name"), "Andere");
}

TEST_F(ProjectLifecycleTest, AFailedSaveStopsSaveAs)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    open(*w, bm_file);
    w->mark_dirty();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Saison/trainingsplan.json"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Saison/trainingsplan.json"))));
    // The file dialog comes first and the plan is saved after it. When that save fails, the new
    // manifest must not be written, or it would point to a plan lacking the edits.
    Script script({ choose(path(QStringLiteral("Neu.bm"))), answer(QMessageBox::Ok) });
    w->on_file_save_as();
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Save failed"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Neu.bm"))));
    EXPECT_EQ(w->project()->paths.bm_file, bm_file);
    EXPECT_TRUE(w->is_dirty());
}

TEST_F(ProjectLifecycleTest, TheProjectFolderOpensAsALocalFileAddress)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    open(*w, bm_file);
    QList<QUrl> opened;
    // Takes the place of opening the address in the system's file manager. Returning true reports
    // success to the caller.
    set_open_url_hook([&](const QUrl& url) {
        opened << url;
        return true;
    });
    action(*w, "action.project_folder.open")->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(path(QStringLiteral("Saison"))));
}

// ---- The unsaved-changes question before another project --------------------------------------------------

TEST_F(ProjectLifecycleTest, OpenAndRecentAskAboutUnsavedChangesBeforeBindingAnotherProject)
{
    const QString first = make_project(QStringLiteral("Erste"), plan_with_phases(1));
    const QString second = make_project(QStringLiteral("Zweite"), plan_with_phases(2));
    const auto w = window();
    open(*w, first);
    project_json().set("notes_for_test", "ungespeichert");
    w->mark_dirty();

    {
        // Cancel has to leave everything as it was: the bound project, the dirty mark and the edit
        // that exists only in memory.
        Script script({ answer(QMessageBox::Cancel) });
        w->open_bm_by_path(second);
        ASSERT_EQ(script.asked.size(), 1u);
        EXPECT_EQ(script.asked[0].title, QStringLiteral("Save changes?"));
    }
    EXPECT_EQ(w->project()->paths.bm_file, first);
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(project_json().at("notes_for_test").get<std::string>(), "ungespeichert");

    {
        // Save writes the edit into the first project's folder before the second is bound. Once
        // the document has been rebound, the edit would be out of reach.
        Script script({ answer(QMessageBox::Save) });
        w->open_bm_by_path(second);
        settle();
        EXPECT_EQ(script.asked.size(), 1u);
    }
    EXPECT_EQ(w->project()->paths.bm_file, second);
    EXPECT_EQ(
        member_text(read_json(path(QStringLiteral("Erste/trainingsplan.json"))), "notes_for_test"), "ungespeichert");

    // Discard drops the edits and binds.
    project_json().set("notes_for_test", "verworfen");
    w->mark_dirty();
    {
        Script script({ answer(QMessageBox::Discard) });
        w->open_bm_by_path(first);
        settle();
        EXPECT_EQ(script.asked.size(), 1u);
    }
    EXPECT_EQ(w->project()->paths.bm_file, first);
    EXPECT_FALSE(w->is_dirty());
    // Reads the file of the project that was left. The note was never written there, and a missing
    // member reads as empty text.
    EXPECT_EQ(member_text(read_json(path(QStringLiteral("Zweite/trainingsplan.json"))), "notes_for_test"), "");
}

TEST_F(ProjectLifecycleTest, AFailedSaveAtTheOpenQuestionKeepsTheBoundProject)
{
    const QString first = make_project(QStringLiteral("Erste"));
    const QString second = make_project(QStringLiteral("Zweite"));
    const auto w = window();
    open(*w, first);
    w->mark_dirty();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Erste/trainingsplan.json"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Erste/trainingsplan.json"))));
    // The plan file of the first project cannot be written, so Save leads to the failure box and
    // the second project must not be bound.
    Script script({ answer(QMessageBox::Save), answer(QMessageBox::Ok) });
    w->open_bm_by_path(second);
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Save failed"));
    EXPECT_EQ(w->project()->paths.bm_file, first);
    EXPECT_TRUE(w->is_dirty());
}

// ---- Closing ----------------------------------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, ClosingWithUnsavedChangesCancelKeepsTheWindowAndWritesNoHistory)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    w->show();
    open(*w, bm_file);
    w->mark_dirty();
    Script script({ answer(QMessageBox::Cancel) });
    EXPECT_FALSE(w->close());
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Save changes?"));
    EXPECT_EQ(script.asked[0].default_button, int(QMessageBox::Save));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->is_dirty());
    // The history is written only once closing is certain. A cancelled close must not leave a file
    // behind.
    EXPECT_FALSE(QFileInfo::exists(history_file(QStringLiteral("Saison"))));
}

TEST_F(ProjectLifecycleTest, ClosingWithAFailingSaveShowsSaveFailedAndKeepsTheWindow)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    w->show();
    open(*w, bm_file);
    w->mark_dirty();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("Saison/trainingsplan.json"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("Saison/trainingsplan.json"))));
    Script script({ answer(QMessageBox::Save), answer(QMessageBox::Ok) });
    // close() returns false because the close event was refused. The unsaved edits exist only in
    // this window, so it has to stay open.
    EXPECT_FALSE(w->close());
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].title, QStringLiteral("Save failed"));
    EXPECT_FALSE(script.asked[1].text.isEmpty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->is_dirty());
}

TEST_F(ProjectLifecycleTest, ClosingWithDiscardClosesAndWritesTheHistory)
{
    const QString bm_file = make_project(QStringLiteral("Saison"), plan_with_phases(1));
    const auto w = window();
    w->show();
    open(*w, bm_file);
    w->history()->record_clipboard_import(
        QStringLiteral("plan"), QStringLiteral("Import"), QStringLiteral("{}"), plan_with_phases(2));
    w->mark_dirty();
    Script script({ answer(QMessageBox::Discard) });
    EXPECT_TRUE(w->close());
    EXPECT_EQ(script.asked.size(), 1u);
    EXPECT_FALSE(w->isVisible());
    PlanHistory written;
    ASSERT_TRUE(written.load_from_file(history_file(QStringLiteral("Saison"))));
    // Discard refers to the plan file. The history is still written, with the initial entry and
    // the import, so the imported state can be found there later.
    EXPECT_EQ(written.count(), 2);
    // The plan file keeps what was saved.
    EXPECT_EQ(read_json(path(QStringLiteral("Saison/trainingsplan.json")))["phases"].size(), 1u);
}

TEST_F(ProjectLifecycleTest, ClosingWithSaveWritesThePlanAndCloses)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    w->show();
    open(*w, bm_file);
    project_json().set("notes_for_test", "beim Schließen");
    w->mark_dirty();
    Script script({ answer(QMessageBox::Save) });
    EXPECT_TRUE(w->close());
    EXPECT_EQ(
        member_text(read_json(path(QStringLiteral("Saison/trainingsplan.json"))), "notes_for_test"), "beim Schließen");
    // Closing with Save writes both files, the plan with the edit and the history beside it.
    EXPECT_TRUE(QFileInfo::exists(history_file(QStringLiteral("Saison"))));
}

TEST_F(ProjectLifecycleTest, AChangeInTheRebuiltPanelsOfAnOpenedProjectMakesClosingAsk)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    w->show();
    open(*w, bm_file);
    // Opening replaces the panels, so their signals have to be connected anew. mark_dirty() is not
    // called here: the question can appear only if the new panel's signal reaches the window.
    emit w->left()->changed();
    Script script({ answer(QMessageBox::Cancel) });
    EXPECT_FALSE(w->close());
    EXPECT_EQ(script.asked.size(), 1u);
}

TEST_F(ProjectLifecycleTest, ACommandLinePlanClosesWithoutAQuestion)
{
    const QString plan_file = path(QStringLiteral("cli/trainingsplan.json"));
    QDir().mkpath(path(QStringLiteral("cli")));
    write_json_file(plan_file, plan_with_phases(1));
    set_project_files(path(QStringLiteral("cli")), plan_file);
    const auto w = window();
    w->show();
    w->mark_dirty();
    Script script;
    EXPECT_TRUE(w->close());
    EXPECT_TRUE(script.asked.empty());
    // A plan without a project has no history file of its own, so closing must not create one
    // beside the user's plan.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("cli/") + QString::fromLatin1(HISTORY_FILENAME))));
}

TEST_F(ProjectLifecycleTest, TheHistoryFileLiesInTheWorkFolderElseInTheCurrentFolder)
{
    const auto w = window();
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const BrindlemarProject project = open_bm_project(bm_file);
    EXPECT_EQ(w->history_file_path_for_project(&project), history_file(QStringLiteral("Saison")));
    // A project without paths has no work folder. The result falls back to the current directory,
    // as it does for a null project.
    BrindlemarProject bare(Json::object(), ProjectPaths {}, Json::object());
    EXPECT_EQ(w->history_file_path_for_project(&bare),
        QDir::current().absoluteFilePath(QString::fromLatin1(HISTORY_FILENAME)));
    EXPECT_EQ(w->history_file_path_for_project(nullptr),
        QDir::current().absoluteFilePath(QString::fromLatin1(HISTORY_FILENAME)));
}

TEST_F(ProjectLifecycleTest, TheWindowsBindingServiceIsFoundByName)
{
    const QString bm_file = make_project(QStringLiteral("Saison"));
    const auto w = window();
    const BrindlemarProject project = open_bm_project(bm_file);
    Script none;
    // The athlete page is just the starting point: the service is looked up from a widget inside
    // the window, and the call reports whether a matching one was found. The argument types are
    // part of the match.
    EXPECT_TRUE(call_window_service(w->athlete_page(), "set_current_project", Q_ARG(bm::BrindlemarProject, project)));
    EXPECT_TRUE(call_window_service(w->athlete_page(), "remember_last_bm_dir", Q_ARG(QString, bm_file)));
    settle();
    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(w->project()->paths.bm_file, bm_file);
    EXPECT_NE(find_path(load_app_config(), { "paths", "windows", "last_bm_dir" }), nullptr);
}

} // namespace

// ---- Pictures ---------------------------------------------------------------------------------------------

namespace {

// Runs once per theme and saves screenshots for viewing. The images are not compared with a
// reference, so the test proves that the views can be drawn and saved.
class LifecyclePictures : public ProjectLifecycleTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(LifecyclePictures, TheWizardTheQuestionAndAnOpenedProjectRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // The fixture's constructor has installed the light style, so the theme of this run has to be
    // set before the window is built.
    install_app_style(qApp, theme);
    const QString gallery = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(gallery));

    const QString bm_file = make_project(QStringLiteral("Saison 2026"), plan_with_phases(3));
    const auto w = window();
    // Brings the window's own dark mode switch into line with the application style set above.
    w->on_toggle_dark_mode(theme == u"dark");
    w->show();
    open(*w, bm_file);
    EXPECT_TRUE(w->grab().save(gallery + QStringLiteral("/project_opened_%1.png").arg(theme)));

    // Makes a step that shows the dialog, lets it lay itself out and saves its picture. Name,
    // folder and theme are captured by value because the step runs after this call has returned.
    // It answers Cancel, so the flow behind the dialog goes no further.
    auto picture = [&](const QString& name) {
        return [name, gallery, theme](QDialog& dialog) {
            dialog.show();
            settle();
            EXPECT_TRUE(dialog.grab().save(gallery + QStringLiteral("/%1_%2.png").arg(name, theme)));
            return int(QMessageBox::Cancel);
        };
    };
    w->mark_dirty();
    {
        Script script({ picture(QStringLiteral("unsaved_changes_question")) });
        w->on_file_new();
    }
    // Cancel left the project bound and dirty. Without this reset the wizard action would first
    // ask about unsaved changes, and the single step would photograph that question instead.
    w->set_no_project_loaded_state();
    Script script({ picture(QStringLiteral("plan_wizard")) });
    w->on_file_new_wizard();
    EXPECT_EQ(script.asked.size(), 1u);
    install_app_style(qApp, QStringLiteral("light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, LifecyclePictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

// ---- A plan file the program could not use ------------------------------------------------------------------

TEST_F(ProjectLifecycleTest, APlanFileThatIsNoObjectIsKeptBesideItselfOnceBeforeSaveOrSaveAsReplacesIt)
{
    // Valid JSON, but an array at the top where a plan has to be an object. The window cannot use
    // it, yet it may hold the user's data, so replacing it must first keep a copy.
    const QByteArray original = R"([{"phases":[{"id":"p1","note":"must survive"}]}])";
    struct Row {
        const char* name;
        std::function<void(MainWindow&)> act;
    };
    const std::vector<Row> rows = {
        { "Save",
            [](MainWindow& w) {
                // Saved twice on purpose. The first save makes the copy and writes a proper plan;
                // the second must not add another copy, which would only hold what the first save
                // wrote.
                action(w, "action.save")->trigger();
                action(w, "action.save")->trigger();
            } },
        { "Save as",
            [this](MainWindow& w) {
                Script script({ choose(path(QStringLiteral("Kopie"))) });
                action(w, "action.save_as")->trigger();
                settle();
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own files: "Save as" becomes the project name Saveas, separate from
        // Save, so the copies counted for one row cannot come from the other.
        const QString name = QString::fromLatin1(row.name).remove(QLatin1Char(' '));
        const QString bm_file = make_project(name);
        const QString plan_file = path(name + QStringLiteral("/trainingsplan.json"));
        {
            QFile file(plan_file);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(original);
        }
        const auto w = window();
        open(*w, bm_file);
        row.act(*w);

        const QFileInfo info(plan_file);
        // The copy's suffix varies, hence the pattern. For trainingsplan.json it matches names
        // that begin with trainingsplan.json.bak-.
        const QStringList backups
            = info.dir().entryList({ info.fileName() + QStringLiteral(".bak-*") }, QDir::Files, QDir::Name);
        ASSERT_EQ(backups.size(), 1) << "kept once";
        QFile backup(info.dir().filePath(backups.first()));
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), original) << "the file as it was, not the one the save wrote";
        EXPECT_TRUE(read_json(plan_file).is_object());
        // The document is shared between the rows, so it is unbound here; the fixture does this
        // only at the end of the whole test.
        set_project_files({}, {});
    }
}

TEST_F(ProjectLifecycleTest, CancelAtTheUnsavedQuestionAfterWorkingDirectoryMissingLeavesTheDiskAsItWas)
{
    const QString bound = make_project(QStringLiteral("Erste"));
    const QString missing = make_project(QStringLiteral("Saison"));
    ASSERT_TRUE(QDir(path(QStringLiteral("Saison"))).removeRecursively());
    const auto w = window();
    open(*w, bound);
    w->mark_dirty();
    // Hidden entries are included, so a leftover temporary or marker file would also show up as a
    // difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    // Yes to creating the folder is only an intention at this point. The unsaved question follows,
    // and Cancel there has to withdraw the whole open, including the folder.
    Script script({ answer(QMessageBox::Yes), answer(QMessageBox::Cancel) });
    w->open_bm_by_path(missing);
    settle();

    ASSERT_EQ(script.titles(), QStringList({ QStringLiteral("Working directory missing"), QStringLiteral("Save changes?") }));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("Saison")))) << "asked first, made after";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_EQ(w->project()->paths.bm_file, bound);
    EXPECT_TRUE(w->is_dirty());

    // Discard there makes the folder and binds the project.
    Script discard({ answer(QMessageBox::Yes), answer(QMessageBox::Discard) });
    // The same path again, now with Discard as the second answer. The Script made just above has
    // taken over the hook from the earlier one.
    w->open_bm_by_path(missing);
    settle();
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Saison/trainingsplan.json"))).isFile());
    EXPECT_EQ(w->project()->paths.bm_file, missing);
}

TEST_F(ProjectLifecycleTest, APasteOverAPlanThatYieldsNoModelIsRefusedAndWritesNothing)
{
    Json broken = plan_with_phases(2);
    // As in the earlier test with a broken plan, the text in place of a date prevents a model. The
    // notes and the race added below are data that a paste could destroy, because the panel shows
    // an empty plan.
    broken["plan"]["start_date"] = "im Frühjahr";
    broken["athlete"]["notes"] = "Knie schonen";
    broken["plan"]["event_a"] = Json { { "name", "Stadtlauf" }, { "date", "2026-05-03" } };
    const QString bm_file = make_project(QStringLiteral("Kaputt"), broken);
    const QString plan_file = path(QStringLiteral("Kaputt/trainingsplan.json"));
    const auto w = window();
    open(*w, bm_file);
    ASSERT_NE(w->model()->raw, project_json().as_dict()) << "the window shows an empty plan apart from the file";
    const QByteArray before = test::read_all(plan_file);
    // A deep copy through the pointer. Keeping the pointer itself would compare the live document
    // with itself.
    const Json document = *project_json().as_dict();

    // The clipboard holds a well-formed answer with a phase and a training, so a refusal has to
    // come from the state of the plan and not from the pasted text.
    clipboard_set_text(QStringLiteral(R"({"phases": [{"id": "p1", "name": "Neu", "start_date": "2026-03-02",
        "end_date": "2026-03-08", "trainings": [{"date": "2026-03-03", "name": "Lauf"}]}]})"));
    // All four paste actions run under one Script without steps, so a dialog from any of them
    // would be recorded and fail the check below.
    Script none;
    w->left()->on_paste_answer_clicked();
    w->left()->on_paste_phase_trainings_clicked();
    w->left()->on_paste_week_clicked();
    w->left()->on_paste_nutrition_week_clicked();
    settle();

    EXPECT_TRUE(none.asked.empty()) << "not even the replace question";
    const auto refused = toast_with(*w, QStringLiteral("pasting is blocked"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, QStringLiteral("error"));
    EXPECT_EQ(*project_json().as_dict(), document) << "the athlete, the races and the notes stay";
    EXPECT_FALSE(w->is_dirty());
    // Document, dirty mark and file bytes are checked separately: a paste could change the memory
    // only, or write the file and clear the mark again.
    EXPECT_EQ(test::read_all(plan_file), before);
    // The clipboard outlives the window and the test, so it is emptied for whatever runs next.
    clipboard_set_text(QString());
}
