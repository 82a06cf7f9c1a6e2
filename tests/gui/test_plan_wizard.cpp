// The new-plan wizard: the frame (steps, counter, buttons, Next and Back, the hand-over to the window, closing)
// and its first four pages (welcome, project file, plan type, plan data). A stub window records the services the
// wizard calls; the last tests run it from the real window's File menu. Projects live in a temporary folder, the
// settings in the test's own data folder; every modal run is answered through the dialog seam.
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/base/user_paths.h"
#include "core/plan/bm_project.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/wizard/create_project_page.h"
#include "gui/wizard/inline_edit_plan_page.h"
#include "gui/wizard/plan_type_page.h"
#include "gui/wizard/plan_wizard.h"
#include "tests/gui/main_window_fixtures.h"
#include "tests/gui/text_fit_probes.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

// googletest finds these printers through the argument's namespace, which is why they stand
// outside the anonymous one. A failed comparison then prints readable text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
static void PrintTo(const QStringList& list, std::ostream* out) { *out << list.join(u',').toStdString(); }

using namespace bm;
using bm::test::settle;

namespace {

// A window offering the services by name, recording each call; the binding and the snapshot do what the real
// window does to the plan document.
class StubWindow : public QWidget {
    Q_OBJECT

public:
    // Service names in call order. Tests clear it right before the step they look at, because
    // earlier steps also call the window.
    QStringList calls;
    // Every document handed over, kept as separate copies that a test may change freely.
    std::vector<Json> snapshots;
    std::optional<BrindlemarProject> bound;
    QString failing; // a service that throws

    // Qt registers one invokable form per trailing default, so a call by name works with one, two
    // or three arguments.
    Q_INVOKABLE void show_toast(const QString&, int = 3000, const QString& = QString()) { record("show_toast"); }
    Q_INVOKABLE void mark_dirty() { record("mark_dirty"); }
    Q_INVOKABLE void reload_project_bound_pages() { record("reload_project_bound_pages"); }
    // Really applies the change to the test's settings, so recent projects can be read back with
    // load_app_config(). The parameter type is spelled with its namespace because a call by name
    // compares the type as text.
    Q_INVOKABLE void mutate_and_save_app_cfg(const bm::AppConfigMutator& mutator)
    {
        record("mutate_and_save_app_cfg");
        mutate_app_config(mutator);
    }
    Q_INVOKABLE void apply_raw_snapshot(bm::Json raw)
    {
        record("apply_raw_snapshot");
        // Copied before the move on the next line, which leaves `raw` without its contents.
        snapshots.push_back(raw);
        project_json().replace(std::move(raw));
    }
    Q_INVOKABLE void refresh_recent_menu() { record("refresh_recent_menu"); }
    Q_INVOKABLE void set_current_project(const bm::BrindlemarProject& project)
    {
        record("set_current_project");
        bound = project;
        // Points the shared document at the new project's files; doc() and project_json() in the
        // tests depend on it.
        set_project_files(project.paths.workdir, project.paths.trainingsplan_json);
    }
    Q_INVOKABLE void remember_last_bm_dir(const QString& bm_file)
    {
        record("remember_last_bm_dir");
        last_bm_dir = QFileInfo(bm_file).absolutePath();
    }
    Q_INVOKABLE void sync_window_title() { record("sync_window_title"); }

    QString last_bm_dir;

private:
    // Notes the name first and throws afterwards, so a failing service still shows up in `calls`.
    // The services call this before doing their work, so a failing one has no effect besides its
    // entry.
    void record(const char* name)
    {
        calls << QLatin1String(name);
        if (failing == QLatin1String(name))
            throw std::runtime_error("service failed");
    }
};

// A window without the page reload service: the wizard reloads its athlete page itself.
class BareWindow : public QWidget {
    Q_OBJECT

public:
    explicit BareWindow()
        : m_page(new AthletePage(this))
    {
    }
    // Present so that the lookup by name succeeds, but binds nothing.
    Q_INVOKABLE void set_current_project(const bm::BrindlemarProject&) { }
    Q_INVOKABLE void mark_dirty() { ++dirty; }
    // The way for the wizard to reach the page it has to reload when the window has no reload
    // service.
    Q_INVOKABLE bm::AthletePage* athlete_page() const { return m_page; }
    int dirty = 0;

private:
    AthletePage* m_page;
};

// One modal run as the seam saw it.
struct Asked {
    QString kind; // "box", "file" or the class name
    QString title;
    QString text;
    // The standard button's code, or 0 when the box has no default button or the dialog is of
    // another kind.
    int default_button = 0;
    QStringList proposal;
    QStringList filters;
};

// Answers the modal runs in order; a run past the last step is rejected and counted.
class Script {
public:
    using Step = std::function<int(QDialog&)>;
    explicit Script(std::vector<Step> steps = {})
        : m_steps(std::move(steps))
    {
        // The hook is global and captures `this`, hence the deleted copy operations. Installing a
        // second Script replaces the hook of the first.
        set_dialog_exec_hook([this](QDialog& dialog) {
            Asked a;
            a.title = dialog.windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                a.kind = QStringLiteral("box");
                a.text = box->text();
                a.default_button = box->defaultButton() ? int(box->standardButton(box->defaultButton())) : 0;
            } else if (auto* files = qobject_cast<QFileDialog*>(&dialog)) {
                a.kind = QStringLiteral("file");
                a.proposal = files->selectedFiles();
                a.filters = files->nameFilters();
            } else {
                a.kind = QString::fromLatin1(dialog.metaObject()->className());
            }
            // Recorded before the answer is given. A dialog opened from within a step therefore
            // stands after its opener in the list.
            asked.push_back(a);
            // An unplanned dialog is rejected instead of blocking the test run, and counted so the
            // test can fail on it.
            if (m_next >= m_steps.size()) {
                ++unexpected;
                return int(QDialog::Rejected);
            }
            // The index moves on before the step runs. A step that opens another dialog hence gets
            // the following step for it; without that order the nested run would start the same
            // step again.
            return m_steps[m_next++](dialog);
        });
    }
    // Removes the hook, including one a later Script has installed, so dialogs are no longer
    // answered by a Script once one of them is gone.
    ~Script() { set_dialog_exec_hook({}); }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    std::vector<Asked> asked;
    int unexpected = 0;

private:
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

// Returns the code as if the dialog had closed with it, without touching its widgets.
Script::Step answer(int code)
{
    return [code](QDialog&) { return code; };
}

// Selects the path and accepts. If another kind of dialog turns up it is rejected, and the checks
// that follow in the test fail.
Script::Step choose(const QString& path)
{
    return [path](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        if (!files)
            return int(QDialog::Rejected);
        files->selectFile(path);
        return int(QDialog::Accepted);
    };
}

// Gives an empty list when the key is missing or holds no array, so a comparison fails cleanly
// instead of throwing.
QStringList recent_of(const Json& cfg)
{
    QStringList out;
    if (const Json* list = find_member(cfg, "recent_projects"); list && list->is_array())
        for (const Json& entry : *list)
            out << qtext_of(entry);
    return out;
}

// A copy of the bound document: later wizard steps do not change it, and editing it does not reach
// the wizard.
Json doc() { return *project_json().as_dict(); }

class PlanWizardTest : public ::testing::Test {
protected:
    PlanWizardTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("en"))
    {
        // Starts without settings left by an earlier run, then unbinds any plan, since both are
        // shared by the whole process.
        QDir(app_data_dir()).removeRecursively();
        set_project_files({}, {});
        install_app_style(qApp, QStringLiteral("light"));
    }
    // Runs before the members go, so the document is unbound while the temporary folder still
    // exists. Clearing the hook here covers a test that left early.
    ~PlanWizardTest() override
    {
        set_dialog_exec_hook({});
        set_project_files({}, {});
        QDir(app_data_dir()).removeRecursively();
    }

    // An absolute, normalised path inside the test's temporary folder.
    QString path(const QString& relative) const { return QDir::cleanPath(dir.filePath(relative)); }

    // The translation object is lent, not given: the fixture's i18n outlives the wizard, which is
    // a local of the test.
    std::unique_ptr<PlanWizardDialog> wizard(QWidget* parent)
    {
        return std::make_unique<PlanWizardDialog>(parent, &i18n);
    }
    // Null if the page at that step is of another class; the callers use the result directly.
    static CreateProjectPage* project_page(PlanWizardDialog& w)
    {
        return qobject_cast<CreateProjectPage*>(w.page(STEP_CREATE_PROJECT));
    }
    static PlanTypePage* type_page(PlanWizardDialog& w) { return qobject_cast<PlanTypePage*>(w.page(STEP_PLAN_TYPE)); }
    static InlineEditPlanPage* plan_page(PlanWizardDialog& w)
    {
        return qobject_cast<InlineEditPlanPage*>(w.page(STEP_EDIT_PLAN));
    }
    // Creates a project named `name` on the project page, answering no question.
    void create(PlanWizardDialog& w, const QString& name)
    {
        // A Script without steps, so any question during creation is rejected and counted. The
        // ASSERTs end this helper only; the calling test carries on after a failure.
        Script none;
        ASSERT_TRUE(project_page(w)->create_project_at(path(name)));
        ASSERT_EQ(none.unexpected, 0);
    }
    // From the welcome page to the plan data page with the plan type `mode`, creating `name` on the way.
    void to_plan_data(PlanWizardDialog& w, const QString& name, const char* mode = PLAN_MODE_BOTH)
    {
        // Welcome to project page, project to type page, type to plan data. `mode` must be one
        // that includes the plan data page, so "training" or "both": with "nutrition" the last
        // Next lands on the athlete step.
        w.on_next();
        create(w, name);
        w.on_next();
        type_page(w)->radio(QLatin1String(mode))->setChecked(true);
        w.on_next();
    }
    // The label's text, or an empty string when the counter is hidden. isVisibleTo() asks whether
    // the label would show if the wizard did, so the wizard need not be on screen.
    static QString counter(const PlanWizardDialog& w)
    {
        return w.step_counter_label()->isVisibleTo(const_cast<PlanWizardDialog*>(&w)) ? w.step_counter_label()->text()
                                                                                       : QString();
    }
    // The same question for any widget of the wizard.
    static bool shown(const PlanWizardDialog& w, QWidget* widget)
    {
        return widget->isVisibleTo(const_cast<PlanWizardDialog*>(&w));
    }

    // Removed with everything in it after each test, so project names can be reused from test to
    // test.
    QTemporaryDir dir;
    I18n i18n;
};

// ---- Steps, counter and buttons ---------------------------------------------------------------------------

TEST_F(PlanWizardTest, TheVisibleStepsFollowThePlanType)
{
    StubWindow window;
    const auto w = wizard(&window);
    // steps() is the fixed table of all steps, while visible_steps() is the part the plan type
    // calls for.
    EXPECT_EQ(w->steps().size(), std::size_t(WIZARD_STEP_COUNT));
    // Before a type is chosen 6 steps count, for "training" and "nutrition" 10 each, for "both"
    // 13. Step 3, the plan data page, needs a training part, and step 10 appears for "nutrition"
    // alone.
    const std::vector<std::pair<std::optional<QString>, std::vector<int>>> cases = {
        { std::nullopt, { 0, 1, 2, 4, 5, 13 } },
        { QStringLiteral("training"), { 0, 1, 2, 3, 4, 5, 6, 7, 8, 13 } },
        { QStringLiteral("nutrition"), { 0, 1, 2, 4, 5, 9, 10, 11, 12, 13 } },
        { QStringLiteral("both"), { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13 } },
    };
    for (const auto& [mode, visible] : cases) {
        // Changing the state is enough: the list is worked out from it at each call, with no page
        // change needed.
        w->state().plan_mode = mode;
        EXPECT_EQ(w->visible_steps(), visible) << mode.value_or(QStringLiteral("none")).toStdString();
    }
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Welcome"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("New with wizard"));
    EXPECT_EQ(w->objectName(), QStringLiteral("PlanWizardDialog"));
    EXPECT_TRUE(w->isModal());
}

TEST_F(PlanWizardTest, TheCounterAndTheButtonsFollowTheStepAndTheConfirmedType)
{
    StubWindow window;
    const auto w = wizard(&window);
    // Welcome: 1 / 6 before any type; no step before it, so no Back.
    EXPECT_EQ(counter(*w), QStringLiteral("Step 1 / 6"));
    EXPECT_FALSE(shown(*w, w->back_button()));
    EXPECT_TRUE(shown(*w, w->next_button()));
    EXPECT_TRUE(shown(*w, w->cancel_button()));
    EXPECT_FALSE(shown(*w, w->close_button()));
    EXPECT_TRUE(w->next_button()->isDefault());

    // The project page's Next waits for a project, but Next itself does not ask.
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_CREATE_PROJECT);
    EXPECT_FALSE(w->next_button()->isEnabled());
    EXPECT_TRUE(shown(*w, w->back_button()));
    // Calls the slot directly, which passes the disabled button. That lets tests walk the steps
    // without creating a project.
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_PLAN_TYPE);
    EXPECT_EQ(counter(*w), QStringLiteral("Step 3 / 6"));

    // "both" confirmed: the plan data page is 4 of 13.
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_EDIT_PLAN);
    EXPECT_EQ(counter(*w), QStringLiteral("Step 4 / 13"));
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Edit project: plan"));

    // Back to the type, "nutrition": the plan data page drops out, the athlete choice is 4 of 10.
    w->on_back();
    EXPECT_EQ(w->current_step(), STEP_PLAN_TYPE);
    // Still 13: "both" stays the confirmed type until Next leaves this page with another choice.
    EXPECT_EQ(counter(*w), QStringLiteral("Step 3 / 13"));
    type_page(*w)->radio(QStringLiteral("nutrition"))->setChecked(true);
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_PICK_ATHLETE);
    EXPECT_EQ(counter(*w), QStringLiteral("Step 4 / 10"));
    // Collects the steps after the athlete choice. 6, 7 and 8 are missing from the result because
    // "nutrition" skips them.
    std::vector<int> seen;
    while (!w->is_last_step()) {
        w->on_next();
        seen.push_back(w->current_step());
    }
    EXPECT_EQ(seen, (std::vector<int> { 5, 9, 10, 11, 12, 13 }));

    // The finish page: only Close, the default button, and no counter.
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Done"));
    EXPECT_EQ(counter(*w), QString());
    EXPECT_FALSE(shown(*w, w->back_button()));
    EXPECT_FALSE(shown(*w, w->next_button()));
    EXPECT_FALSE(shown(*w, w->cancel_button()));
    EXPECT_TRUE(shown(*w, w->close_button()));
    EXPECT_TRUE(w->close_button()->isDefault());
    EXPECT_FALSE(w->next_button()->isDefault());
    // Next on the last step goes nowhere.
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_FINISH);
}

TEST_F(PlanWizardTest, AStepNotAmongTheVisibleCountsAsOneAndGotoClampsIntoTheTable)
{
    StubWindow window;
    const auto w = wizard(&window);
    w->goto_step(STEP_EDIT_PLAN); // not visible before a type is confirmed
    EXPECT_EQ(counter(*w), QStringLiteral("Step 1 / 6"));
    // Past either end the index is clamped: 99 becomes the last step and -3 the first.
    w->goto_step(99);
    EXPECT_EQ(w->current_step(), STEP_FINISH);
    w->goto_step(-3);
    EXPECT_EQ(w->current_step(), STEP_WELCOME);
}

TEST_F(PlanWizardTest, TextsAreLookedUpOnceWhenTheDialogIsBuilt)
{
    StubWindow window;
    const auto w = wizard(&window);
    // Loads German while the wizard is open. Its texts stay English, even the title of a page
    // entered only afterwards.
    i18n.load(QStringLiteral("de"));
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Welcome"));
    EXPECT_EQ(w->next_button()->text(), QStringLiteral("Next"));
    w->on_next();
    EXPECT_EQ(w->title_label()->text(), QStringLiteral("Create project file"));
    i18n.load(QStringLiteral("en"));
}

TEST_F(PlanWizardTest, WithoutATranslationObjectTheGermanFallbacksAreFormatted)
{
    const PlanWizardDialog w(nullptr, nullptr);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Neu mit Wizard"));
    // The placeholders of the built-in text must be filled as well, giving 1 / 6 and not the raw
    // pattern.
    EXPECT_EQ(w.step_counter_label()->text(), QStringLiteral("Schritt 1 / 6"));
    EXPECT_EQ(w.back_button()->text(), QStringLiteral("Zurück"));
}

TEST_F(PlanWizardTest, TheFirstFourPagesShowTheirWholeTextsInEveryLanguage)
{
    StubWindow window;
    for (const QString& language : test::every_language()) {
        // A separate translation object and wizard per language, because the texts are fixed when
        // the dialog is built.
        I18n lang(I18n::default_base_dir(), language);
        PlanWizardDialog w(&window, &lang);
        w.show();
        w.goto_step(STEP_CREATE_PROJECT);
        Script none;
        // The language in the name gives every round its own file. A repeated name would bring up
        // the overwrite question, which `none` rejects.
        ASSERT_TRUE(project_page(w)->create_project_at(path(QStringLiteral("Saison_") + language)));
        for (int step : { STEP_WELCOME, STEP_CREATE_PROJECT, STEP_PLAN_TYPE, STEP_EDIT_PLAN }) {
            w.goto_step(step);
            // Shows the groups of races B and C, so their labels are measured too when the plan
            // data page is up.
            plan_page(w)->active_box(1)->setChecked(true);
            plan_page(w)->active_box(2)->setChecked(true);
            // Layout has to finish first, as cut_texts() looks at the widgets in their current
            // sizes.
            settle();
            EXPECT_EQ(test::cut_texts(&w), std::vector<std::string>()) << language.toStdString() << " step " << step;
        }
    }
}

// ---- Next, Back and the window ----------------------------------------------------------------------------

TEST_F(PlanWizardTest, EveryNextHandsTheWindowADeepCopyOfTheDocumentAndBackHandsNothing)
{
    StubWindow window;
    const auto w = wizard(&window);
    to_plan_data(*w, QStringLiteral("Saison"));
    plan_page(*w)->start_edit()->setDate(QDate(2026, 3, 2));
    // The Nexts on the way here have already handed over documents; only the next one is of
    // interest.
    window.snapshots.clear();
    w->on_next();
    // Exactly one hand-over per Next. The copy already holds the date just typed, so the page is
    // stored before the window gets the document.
    ASSERT_EQ(window.snapshots.size(), 1u);
    EXPECT_EQ(window.snapshots.back(), doc());
    EXPECT_EQ(window.snapshots.back()["plan"]["start_date"], "2026-03-02");
    // A copy, not the wizard's document.
    window.snapshots.back()["plan"]["start_date"] = "x";
    EXPECT_EQ(doc()["plan"]["start_date"], "2026-03-02");

    w->on_back();
    EXPECT_EQ(window.snapshots.size(), 1u);
}

TEST_F(PlanWizardTest, BackDropsTypedDatesAndCancelKeepsThem)
{
    StubWindow window;
    const auto w = wizard(&window);
    to_plan_data(*w, QStringLiteral("Saison"));
    InlineEditPlanPage* page = plan_page(*w);
    page->start_edit()->setDate(QDate(2026, 3, 2));
    // Back leaves without storing, and the Next after it loads the page again from the document,
    // where the date is still empty.
    w->on_back();
    w->on_next();
    // WIZARD_NO_DATE is the date a field holds when it is empty; in the document the same state is
    // "".
    EXPECT_EQ(page->start_edit()->date(), WIZARD_NO_DATE);
    EXPECT_EQ(doc()["plan"]["start_date"], "");

    page->start_edit()->setDate(QDate(2026, 3, 2));
    page->race_name_edit(0)->setText(QStringLiteral("Hamburg Marathon"));
    window.calls.clear();
    // Cancel stores the current page before it closes. What was typed reaches the document
    // although the result is Rejected.
    w->cancel_button()->click();
    EXPECT_EQ(w->result(), int(QDialog::Rejected));
    EXPECT_EQ(doc()["plan"]["start_date"], "2026-03-02");
    EXPECT_EQ(doc()["plan"]["event_a"]["name"], "Hamburg Marathon");
    EXPECT_EQ(window.snapshots.back(), doc());
    // The order counts: the window first takes over the document, is then marked as changed, and
    // reloads its pages last, from the new data.
    EXPECT_EQ(window.calls, QStringList({ "apply_raw_snapshot", "mark_dirty", "reload_project_bound_pages" }));
    // Nothing of it is on disk: the wizard never writes the plan file.
    EXPECT_EQ(read_json(path(QStringLiteral("Saison/trainingsplan.json")))["plan"]["start_date"], "");
}

TEST_F(PlanWizardTest, CloseFinalisesLikeCancelAndWithoutAReloadServiceTheWindowsAthletePageReloads)
{
    BareWindow window;
    // A text no plan supplied. No project is bound in this test, so a reload has to empty the
    // field.
    window.athlete_page()->athlete_name_field()->setText(QStringLiteral("stale"));
    const auto w = wizard(&window);
    w->close_button()->click();
    // Close and Cancel do the same final work and differ in the result: Accepted here, Rejected
    // there.
    EXPECT_EQ(w->result(), int(QDialog::Accepted));
    EXPECT_EQ(window.dirty, 1);
    EXPECT_TRUE(window.athlete_page()->athlete_name_field()->text().isEmpty());
}

TEST_F(PlanWizardTest, WithoutAWindowTheWizardStillNavigatesAndCloses)
{
    // No parent means no services at all; each call to one has to be passed over without an error.
    const auto w = wizard(nullptr);
    w->on_next();
    w->on_next();
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_EDIT_PLAN);
    w->reject();
    EXPECT_EQ(w->result(), int(QDialog::Rejected));
}

TEST_F(PlanWizardTest, TheEditorBelongsToTheDialogAndItsLinkButtonStaysHiddenAfterEveryReload)
{
    StubWindow window;
    // QPointer turns null when its object is destroyed, so it can be asked about the editor after
    // the dialog has gone.
    QPointer<AthletePage> editor;
    {
        const auto w = wizard(&window);
        editor = w->athlete_editor();
        ASSERT_TRUE(editor);
        // The dialog is the editor's parent and so destroys it, unless something else takes it
        // over first.
        EXPECT_EQ(editor->parent(), w.get());
        EXPECT_TRUE(editor->isHidden());
        w->on_next();
        create(*w, QStringLiteral("Saison"));
        w->show();
        settle();
        EXPECT_EQ(editor->btn_link_intervals()->parent(), editor.data());
        EXPECT_FALSE(editor->btn_link_intervals()->isVisibleTo(editor));
        EXPECT_FALSE(editor->lbl_intervals_bound_athlete_id()->isVisibleTo(editor));
        // A reload fills the page anew and could bring the button back, so the check is repeated
        // after it.
        w->reload_athlete_editor();
        EXPECT_FALSE(editor->btn_link_intervals()->isVisibleTo(editor));
    }
    // A run cancelled before any athlete page took it: the editor goes with the dialog.
    EXPECT_FALSE(editor);
}

// ---- Project page -----------------------------------------------------------------------------------------

TEST_F(PlanWizardTest, TheChosenNameGetsTheProjectSuffixAndItsWorkFolderBesideIt)
{
    const QString home = QDir::homePath();
    // A different suffix is replaced (Saison.alt becomes Saison.bm), a missing one is added, and
    // one already there is kept in its own spelling (Lauf.BM). A leading ~ stands for the home
    // folder.
    const struct {
        QString chosen;
        QString bm_file;
    } cases[] = {
        { path(QStringLiteral("Saison.alt")), path(QStringLiteral("Saison.bm")) },
        { path(QStringLiteral("Rad")), path(QStringLiteral("Rad.bm")) },
        { path(QStringLiteral("Lauf.BM")), path(QStringLiteral("Lauf.BM")) },
        { QStringLiteral("~/wizard_home/Heim"), QDir(home).filePath(QStringLiteral("wizard_home/Heim.bm")) },
    };
    // The last case writes below the home folder, outside the temporary one, so its folder is made
    // here and removed at the end of the test.
    QDir(home).mkpath(QStringLiteral("wizard_home"));
    for (const auto& c : cases) {
        StubWindow window;
        const auto w = wizard(&window);
        w->on_next();
        Script none;
        ASSERT_TRUE(project_page(*w)->create_project_at(c.chosen)) << c.chosen.toStdString();
        // The wizard keeps resolved paths, so the expected one goes through the same function.
        // Comparing the raw path could fail where the temporary folder is reached through a link.
        const QString expected = resolve_user_path(c.bm_file);
        ASSERT_TRUE(w->state().project.has_value());
        EXPECT_EQ(w->state().project->paths.bm_file, expected);
        EXPECT_TRUE(QFileInfo::exists(expected)) << expected.toStdString();
        // The work folder sits beside the project file and bears its name without the last suffix:
        // /x/Saison.bm belongs to /x/Saison.
        const QString workdir = QFileInfo(expected).absolutePath() + u'/' + QFileInfo(expected).completeBaseName();
        EXPECT_EQ(w->state().project->paths.workdir, workdir);
        EXPECT_TRUE(QFileInfo::exists(workdir + QStringLiteral("/trainingsplan.json")));
        EXPECT_EQ(project_page(*w)->path_label()->text(), expected);
        // Plain text, so a path containing characters such as < or & is shown as it is and not
        // read as markup.
        EXPECT_EQ(project_page(*w)->path_label()->textFormat(), Qt::PlainText);
        EXPECT_EQ(project_page(*w)->status_label()->text(), QStringLiteral("Project created."));
        EXPECT_TRUE(w->next_button()->isEnabled());
        EXPECT_EQ(none.unexpected, 0);
    }
    QDir(QDir(home).filePath(QStringLiteral("wizard_home"))).removeRecursively();
}

TEST_F(PlanWizardTest, TheFileDialogProposesTheNameAndAskedServicesRunInOrder)
{
    StubWindow window;
    const auto w = wizard(&window);
    w->on_next();
    // Drops the calls made by the Next above, leaving those of the project page.
    window.calls.clear();
    Script script({ choose(path(QStringLiteral("Saison.bm"))) });
    // The click returns only after the file dialog has been answered by the script and the project
    // has been created.
    project_page(*w)->choose_button()->click();
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, QStringLiteral("file"));
    EXPECT_EQ(script.asked[0].title, QStringLiteral("New Brindlemar project"));
    ASSERT_EQ(script.asked[0].proposal.size(), 1);
    EXPECT_EQ(QFileInfo(script.asked[0].proposal[0]).fileName(), QStringLiteral("New project.bm"));
    EXPECT_EQ(script.asked[0].filters, QStringList({ QStringLiteral("Brindlemar project (*.bm)") }));
    // The settings are changed before the recent menu is rebuilt from them, and the project is
    // bound last.
    EXPECT_EQ(window.calls,
        QStringList({ "mutate_and_save_app_cfg", "refresh_recent_menu", "remember_last_bm_dir", "set_current_project" }));
    const QString bm_file = resolve_user_path(path(QStringLiteral("Saison.bm")));
    EXPECT_EQ(recent_of(load_app_config()), QStringList({ bm_file }));
    EXPECT_EQ(window.last_bm_dir, QFileInfo(bm_file).absolutePath());
    ASSERT_TRUE(window.bound.has_value());
    EXPECT_EQ(window.bound->paths.bm_file, bm_file);
    EXPECT_EQ(project_json().path(), window.bound->paths.trainingsplan_json);

    // A cancelled file dialog changes nothing.
    window.calls.clear();
    // Replaces the hook of `script`, which is still in scope but gets no further dialogs.
    Script cancel({ answer(QDialog::Rejected) });
    project_page(*w)->choose_button()->click();
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_EQ(w->state().project->paths.bm_file, bm_file);
}

TEST_F(PlanWizardTest, AnExistingFileIsOverwrittenOnlyAfterYesAndItsPlanIsKeptAndLoaded)
{
    const QString bm_file = resolve_user_path(path(QStringLiteral("Saison.bm")));
    // Puts a finished project on disk first, with a plan of two phases in its work folder.
    create_bm_project_v1(bm_file, { .workdir = path(QStringLiteral("Saison")) });
    Json kept = bm::test::plan_with_phases(2);
    write_json_file(path(QStringLiteral("Saison/trainingsplan.json")), kept);
    QFile manifest(bm_file);
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    // The file's bytes before the attempt, compared below to show that "No" did not rewrite it.
    const QByteArray before = manifest.readAll();
    manifest.close();

    StubWindow window;
    const auto w = wizard(&window);
    w->on_next();
    window.calls.clear();
    {
        // In a block of its own, so this Script and its hook are gone before the one that answers
        // "Yes" is installed.
        Script no({ answer(QMessageBox::No) });
        EXPECT_FALSE(project_page(*w)->create_project_at(bm_file));
        ASSERT_EQ(no.asked.size(), 1u);
        EXPECT_EQ(no.asked[0].title, QStringLiteral("Overwrite file?"));
        EXPECT_EQ(no.asked[0].text, QStringLiteral("The file already exists:\n\n%1\n\nOverwrite?").arg(bm_file));
        // "No" is the default button, so pressing Enter by habit does not overwrite a project.
        EXPECT_EQ(no.asked[0].default_button, int(QMessageBox::No));
    }
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_EQ(manifest.readAll(), before);
    manifest.close();
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_FALSE(w->state().project.has_value());
    EXPECT_FALSE(w->next_button()->isEnabled());

    Script yes({ answer(QMessageBox::Yes) });
    EXPECT_TRUE(project_page(*w)->create_project_at(bm_file));
    EXPECT_TRUE(w->next_button()->isEnabled());
    // Two phases are what the kept plan file holds. Overwriting replaces the project file but
    // loads the plan that was already there.
    EXPECT_EQ(doc()["phases"].size(), 2u);
    EXPECT_EQ(doc()["plan"]["event_a"]["name"], "Hamburg Marathon");
}

TEST_F(PlanWizardTest, ASecondProjectIsCreatedAndBoundAndTheFirstStaysOnDisk)
{
    StubWindow window;
    const auto w = wizard(&window);
    w->on_next();
    create(*w, QStringLiteral("Erste"));
    create(*w, QStringLiteral("Zweite"));
    // The state follows the latest project. Creating another one does not remove the files of the
    // first.
    EXPECT_EQ(w->state().project->paths.bm_file, resolve_user_path(path(QStringLiteral("Zweite.bm"))));
    EXPECT_EQ(project_json().path(), resolve_user_path(path(QStringLiteral("Zweite/trainingsplan.json"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("Erste.bm"))));
    EXPECT_EQ(window.calls.count(QStringLiteral("set_current_project")), 2);
}

TEST_F(PlanWizardTest, AFailedCreationShowsTheCriticalBoxAndBindsNothing)
{
    // The work folder's place is taken by a file.
    QFile blocker(path(QStringLiteral("Plan")));
    // Opening for writing creates an empty file named Plan, so no folder of that name can be made
    // for Plan.bm.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    StubWindow window;
    const auto w = wizard(&window);
    w->on_next();
    window.calls.clear();
    Script script({ answer(QMessageBox::Ok) });
    EXPECT_FALSE(project_page(*w)->create_project_at(path(QStringLiteral("Plan"))));
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].title, QStringLiteral("Could not create project"));
    EXPECT_FALSE(script.asked[0].text.isEmpty());
    // No service was called: neither the recent list nor the binding may know of a project that
    // does not exist.
    EXPECT_TRUE(window.calls.isEmpty());
    EXPECT_FALSE(w->state().project.has_value());
    EXPECT_FALSE(w->next_button()->isEnabled());
    EXPECT_TRUE(project_page(*w)->status_label()->text().isEmpty());
}

TEST_F(PlanWizardTest, AFailingServiceIsSkippedAndThePageStillReportsTheProject)
{
    StubWindow window;
    // This service is third of four, so the test can see that the one after it still runs.
    window.failing = QStringLiteral("remember_last_bm_dir");
    const auto w = wizard(&window);
    w->on_next();
    window.calls.clear();
    create(*w, QStringLiteral("Saison"));
    // The failing call is in the list because the stub notes it before throwing, and
    // set_current_project follows it.
    EXPECT_EQ(window.calls,
        QStringList({ "mutate_and_save_app_cfg", "refresh_recent_menu", "remember_last_bm_dir", "set_current_project" }));
    EXPECT_EQ(project_page(*w)->status_label()->text(), QStringLiteral("Project created."));
    EXPECT_TRUE(w->state().project.has_value());
}

// ---- Plan type page ---------------------------------------------------------------------------------------

TEST_F(PlanWizardTest, BothIsCheckedAtFirstAndAPressAnywhereOnARowChecksIt)
{
    StubWindow window;
    const auto w = wizard(&window);
    PlanTypePage* page = type_page(*w);
    EXPECT_EQ(page->checked_mode(), QStringLiteral("both"));
    w->resize(760, 520);
    // Mouse presses need real positions, so the wizard is shown and laid out before any click.
    w->show();
    w->goto_step(STEP_PLAN_TYPE);
    settle();
    for (const QString& mode : { QStringLiteral("nutrition"), QStringLiteral("training"), QStringLiteral("both") }) {
        QWidget* row = page->row(mode);
        const QList<QLabel*> labels = row->findChildren<QLabel*>();
        // The row for "both" has one label more than the other two.
        ASSERT_EQ(labels.size(), mode == u"both" ? 4 : 3);
        // The title, the subtitle and an icon (which lets the press through to its box).
        for (QLabel* label : labels) {
            // Checks a different mode first, so that the press on the label has something to
            // change.
            page->radio(mode == u"nutrition" ? QStringLiteral("training") : QStringLiteral("nutrition"))->setChecked(true);
            QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
            EXPECT_EQ(page->checked_mode(), mode) << label->text().toStdString();
        }
        page->radio(QStringLiteral("nutrition"))->setChecked(true);
        // Two pixels from the right edge, halfway down: the press goes to the row itself and not
        // to one of its labels.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 2, row->height() / 2));
        EXPECT_EQ(page->checked_mode(), mode);
    }
    // The title is twice its level's size.
    QLabel* title = page->row(QStringLiteral("training"))->findChildren<QLabel*>().at(1);
    QLabel level(QStringLiteral("x"));
    level.setProperty("typo", QStringLiteral("label"));
    // A style sheet font is applied when a widget is polished, which normally happens on showing.
    // The property is set before this, since the style selects by it.
    level.ensurePolished();
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), level.font().pointSizeF() * 2);

    // Leaving stores the mode; entering shows the state's.
    WizardState state;
    page->radio(QStringLiteral("training"))->setChecked(true);
    page->on_leave(state);
    EXPECT_EQ(state.plan_mode, QStringLiteral("training"));
    state.plan_mode = QStringLiteral("nutrition");
    page->on_enter(state);
    EXPECT_EQ(page->checked_mode(), QStringLiteral("nutrition"));
    // A mode the page does not know falls back to "both", the same choice as at the start.
    state.plan_mode = QStringLiteral("something");
    page->on_enter(state);
    EXPECT_EQ(page->checked_mode(), QStringLiteral("both"));
}

// ---- Plan data page ---------------------------------------------------------------------------------------

TEST_F(PlanWizardTest, ANewProjectShowsEmptyDatesAndStoresThemEmptyWithBAndCOff)
{
    StubWindow window;
    const auto w = wizard(&window);
    to_plan_data(*w, QStringLiteral("Saison"));
    InlineEditPlanPage* page = plan_page(*w);
    for (InputDateEdit* edit :
        { page->start_edit(), page->end_edit(), page->race_date_edit(0), page->race_date_edit(1), page->race_date_edit(2) })
        EXPECT_EQ(edit->text(), QStringLiteral("\u2014"));
    EXPECT_FALSE(page->active_box(1)->isChecked());
    EXPECT_FALSE(page->active_box(2)->isChecked());
    EXPECT_FALSE(page->race_group(1)->isVisibleTo(page));
    EXPECT_FALSE(page->race_group(2)->isVisibleTo(page));

    // Next stores the page even though nothing was typed. Empty fields become "" and not the date
    // that marks them as empty.
    w->on_next();
    const Json plan = doc()["plan"];
    for (const char* key : { "start_date", "end_date" })
        EXPECT_EQ(plan[key], "") << key;
    for (const char* slot : { "event_a", "event_b", "event_c" })
        EXPECT_EQ(plan[slot]["date"], "") << slot;
    // Race A has no switch and is stored as active, while B and C follow their boxes, which start
    // unticked.
    EXPECT_EQ(plan["event_a"]["active"], true);
    EXPECT_EQ(plan["event_b"]["active"], false);
    EXPECT_EQ(plan["event_c"]["active"], false);
    // The slots of a new project keep what they had.
    EXPECT_EQ(plan["event_b"]["type"], "B");
    EXPECT_EQ(plan["event_b"]["priority"], 2);
    // The page stores its text under "goal" and adds no "notes" key to the slot.
    EXPECT_FALSE(plan["event_b"].contains("notes"));
}

TEST_F(PlanWizardTest, TheRaceGroupsFollowTheirBoxes)
{
    // The page works alone, without wizard or window. Being shown itself, it allows the plain
    // isVisible() checks below.
    InlineEditPlanPage page(&i18n);
    page.show();
    page.active_box(1)->setChecked(true);
    EXPECT_TRUE(page.race_group(1)->isVisible());
    EXPECT_TRUE(page.race_group(1)->isEnabled());
    page.active_box(1)->setChecked(false);
    EXPECT_FALSE(page.race_group(1)->isVisible());
    // A hidden group is disabled as well, so its fields cannot take part in keyboard focus.
    EXPECT_FALSE(page.race_group(1)->isEnabled());
}

TEST_F(PlanWizardTest, TheCalendarOfAnEmptyFieldOpensOnTodaysMonthWithoutSettingADate)
{
    InlineEditPlanPage page(&i18n);
    page.show();
    InputDateEdit* edit = page.start_edit();
    QCalendarWidget* calendar = edit->calendarWidget();
    ASSERT_NE(calendar, nullptr);
    // What the pop-up does on opening: select the field's date, then show.
    calendar->setSelectedDate(edit->date());
    calendar->window()->show();
    const QDate today = QDate::currentDate();
    // The selected day is the empty mark, whose month would be of no use, so the page turns to
    // today's month.
    EXPECT_EQ(calendar->yearShown(), today.year());
    EXPECT_EQ(calendar->monthShown(), today.month());
    // Showing the month must not write back: the field still holds the empty mark.
    EXPECT_EQ(edit->date(), WIZARD_NO_DATE);
    calendar->window()->hide();

    // A field with a date opens on its own month.
    edit->setDate(QDate(2024, 5, 12));
    calendar->setSelectedDate(edit->date());
    calendar->window()->show();
    EXPECT_EQ(calendar->monthShown(), 5);
    calendar->window()->hide();
}

TEST_F(PlanWizardTest, TheFormTakesTheOlderKeysAndTheRaceActivityRules)
{
    const Json doc = Json::parse(R"({
        "plan": {"plan_start_date": "2026-01-05", "plan_end_date": "2026-06-28", "plan_notes": "Urlaub im Mai",
                 "event_a": {"ai_comment": ""},
                 "event": {"name": "Ironman", "date": "2026-06-28", "notes": "unter 11 h"},
                 "event_B": {"name": "Halbmarathon", "active": false},
                 "event_c": {"date": "2026-05-10"}},
        "athlete": {"training_days": "Mo/Mi/Fr"}
    })");
    // Race A holds nothing but a blank comment, so the single "event" takes its place. "notes"
    // serves as the goal when there is no "goal", and "event_B" is read for the B slot. The
    // training days come from the athlete because the plan has none.
    const PlanForm form = plan_form_from_document(doc);
    EXPECT_EQ(form.start_date, QStringLiteral("2026-01-05"));
    EXPECT_EQ(form.end_date, QStringLiteral("2026-06-28"));
    EXPECT_EQ(form.notes, QStringLiteral("Urlaub im Mai"));
    EXPECT_EQ(form.training_days, QStringLiteral("Mo/Mi/Fr"));
    EXPECT_EQ(form.races[0], (RaceForm { "Ironman", "2026-06-28", "unter 11 h", true }));
    // The stored false wins over the name. Race C has no switch, and its date alone makes it
    // active.
    EXPECT_EQ(form.races[1], (RaceForm { "Halbmarathon", "", "", false }));
    EXPECT_EQ(form.races[2], (RaceForm { "", "2026-05-10", "", true }));

    // The current keys win; an unreadable date is no date.
    const Json current = Json::parse(R"({
        "plan": {"start_date": "2026-02-02", "plan_start_date": "2026-01-05", "end_date": "morgen",
                 "training_days": "Rad: Sa", "event_a": {"name": "Roth", "goal": "ankommen", "notes": "alt"},
                 "event_b": {"goal": "Test", "active": true}},
        "athlete": {"training_days": "Mo/Mi/Fr"},
        "event": {"name": "ganz alt"}
    })");
    // start_date beats plan_start_date and "goal" beats "notes". The top-level "event" is ignored
    // since race A has a name, and "morgen" cannot be read as a date, so the end stays empty.
    const PlanForm f = plan_form_from_document(current);
    EXPECT_EQ(f.start_date, QStringLiteral("2026-02-02"));
    EXPECT_EQ(f.end_date, QString());
    EXPECT_EQ(f.training_days, QStringLiteral("Rad: Sa"));
    EXPECT_EQ(f.races[0], (RaceForm { "Roth", "", "ankommen", true }));
    EXPECT_TRUE(f.races[1].active);
    EXPECT_FALSE(f.races[2].active);
}

TEST_F(PlanWizardTest, LeavingRewritesTheRacesKeepingTheirOtherKeys)
{
    const Json doc = Json::parse(R"({
        "plan": {"uid": "u1", "event_a": {"id": "race-1", "name": "alt", "notes": "alte Notiz", "priority": 5},
                 "event_B": {"id": "race-2", "type": "X"},
                 "event": {"name": "legacy"}, "event_C": {}},
        "athlete": {"level": "Experte", "training_days": "alt"},
        "event": {"name": "top"}
    })");
    // Filled by hand with blanks around some texts, to show that trimming happens on writing.
    PlanForm form;
    form.start_date = QStringLiteral("2026-03-02");
    form.end_date = QString();
    form.notes = QStringLiteral("  Urlaub  ");
    form.training_days = QStringLiteral(" Rad: Sa \n");
    form.races[0] = { QStringLiteral(" Roth "), QStringLiteral("2026-07-05"), QStringLiteral(" ankommen "), true };
    form.races[1] = { QStringLiteral("B"), QString(), QString(), true };
    form.races[2] = { QString(), QString(), QString(), false };
    const WrittenPlan written = plan_written_from_form(doc, form);
    // Known fields are replaced and foreign ones stay: race A keeps its id and its priority of 5.
    // "event_B" becomes "event_b" with its id and type X, and gets the missing priority 2. Race
    // A's "notes" and the keys "event" and "event_C" are gone, and C is built from the form with
    // type C and priority 3.
    EXPECT_EQ(written.plan, Json::parse(R"({
        "uid": "u1",
        "event_a": {"id": "race-1", "name": "Roth", "priority": 5, "date": "2026-07-05", "goal": "ankommen",
                    "active": true, "type": "A"},
        "start_date": "2026-03-02", "end_date": "", "notes": "Urlaub", "training_days": "Rad: Sa",
        "event_b": {"id": "race-2", "type": "X", "name": "B", "date": "", "goal": "", "active": true, "priority": 2},
        "event_c": {"name": "", "date": "", "goal": "", "active": false, "type": "C", "priority": 3}
    })"));
    // The training days are written to the athlete too, trimmed in the same way; the athlete's
    // other keys stay.
    EXPECT_EQ(written.athlete, Json::parse(R"({"level": "Experte", "training_days": "Rad: Sa"})"));
}

TEST_F(PlanWizardTest, AnOlderSingleRaceFillsABlankASlotOnTheWayThrough)
{
    // As binding leaves an older plan: the A slot holds only a blank comment, the race sits under `plan.event`.
    StubWindow window;
    const auto w = wizard(&window);
    to_plan_data(*w, QStringLiteral("Saison"));
    // doc() gives a copy, so the changed document has to be put back with replace() before the
    // wizard can see it.
    Json d = doc();
    d["plan"]["event_a"] = Json::parse(R"({"ai_comment": ""})");
    d["plan"]["event"] = Json::parse(R"({"name": "Ironman", "date": "2026-06-28", "goal": "finish"})");
    project_json().replace(d);
    // Back stores nothing, so the edited document survives; the Next after it enters the page
    // again and loads the race.
    w->on_back();
    w->on_next();
    EXPECT_EQ(plan_page(*w)->race_name_edit(0)->text(), QStringLiteral("Ironman"));
    // Leaving writes the race to event_a and removes "event", so the older form is converted by
    // simply walking through.
    w->on_next();
    EXPECT_FALSE(doc()["plan"].contains("event"));
    EXPECT_EQ(doc()["plan"]["event_a"]["name"], "Ironman");
    EXPECT_EQ(doc()["plan"]["event_a"]["date"], "2026-06-28");
}

TEST_F(PlanWizardTest, ThePageLeftAsLoadedLeavesTheDocumentAlone)
{
    StubWindow window;
    const auto w = wizard(&window);
    to_plan_data(*w, QStringLiteral("Saison"));
    w->on_next(); // the first leave brings the slots into the page's shape
    w->on_back();
    const Json before = doc();
    // Binds the same document again, which clears the changed mark left by the steps before. The
    // ASSERT makes sure of that, or the check after on_leave() would mean nothing.
    project_json().rebind(project_json().path(), before);
    ASSERT_FALSE(project_json().is_dirty());
    // Called on the page directly, because a Next would also hand the document to the window.
    plan_page(*w)->on_leave(w->state());
    EXPECT_FALSE(project_json().is_dirty());
    EXPECT_EQ(doc(), before);
}

// ---- The real window ---------------------------------------------------------------------------------------

class PlanWizardInWindowTest : public PlanWizardTest {
protected:
    std::unique_ptr<MainWindow> window()
    {
        auto w = std::make_unique<MainWindow>(nullptr, &i18n, Json::object());
        w->resize(1400, 860);
        return w;
    }
    // Looks the action up by object name, so the test does not depend on the menu's language. Null
    // if there is none.
    static QAction* action(const MainWindow& w, const char* name)
    {
        return w.menu_bar()->findChild<QAction*>(QLatin1String(name));
    }
};

TEST_F(PlanWizardInWindowTest, NewWithWizardCreatesBindsAndHandsEveryStepToTheWindowAndThenGoes)
{
    const auto w = window();
    const QString bm_file = resolve_user_path(path(QStringLiteral("Saison.bm")));
    // Both are set inside the script and asked again after the command returns, when the objects
    // should be gone.
    QPointer<PlanWizardDialog> seen;
    QPointer<AthletePage> editor;
    // Set at the end of the first step. Without it the test could pass although the wizard never
    // opened, since the checks inside would not have run.
    bool ran = false;
    // This step plays the user while the wizard's modal run is under way. The file dialog opened
    // within it takes the second step, choose(bm_file).
    Script script({ [&](QDialog& dialog) {
                       auto* wizard = qobject_cast<PlanWizardDialog*>(&dialog);
                       if (!wizard)
                           return int(QDialog::Rejected);
                       seen = wizard;
                       editor = wizard->athlete_editor();
                       EXPECT_EQ(wizard->parentWidget(), w.get());
                       wizard->on_next();
                       project_page(*wizard)->choose_button()->click(); // the file dialog, the next step
                       EXPECT_TRUE(wizard->next_button()->isEnabled());
                       EXPECT_EQ(w->project()->paths.bm_file, bm_file);
                       wizard->next_button()->click();
                       wizard->next_button()->click(); // "both"
                       EXPECT_EQ(wizard->current_step(), STEP_EDIT_PLAN);
                       // Compares contents: after these Nexts the window's model must equal the
                       // wizard's document.
                       EXPECT_EQ(*w->model()->raw, doc());
                       InlineEditPlanPage* page = plan_page(*wizard);
                       page->start_edit()->setDate(QDate(2026, 3, 2));
                       page->end_edit()->setDate(QDate(2026, 7, 5));
                       page->race_name_edit(0)->setText(QStringLiteral("Roth"));
                       TimelinePanel* before = w->left();
                       wizard->next_button()->click();
                       // The window shows exactly the wizard's document, on new panels.
                       EXPECT_EQ(*w->model()->raw, doc());
                       // Compares the pointers: the window works on the very document that
                       // project_json() holds, not on an equal copy.
                       EXPECT_EQ(w->model()->raw, project_json().as_dict());
                       // The timeline panel has been replaced, so a pointer to a panel taken
                       // before a Next must not be used after it.
                       EXPECT_NE(w->left(), before);
                       EXPECT_EQ(doc()["plan"]["start_date"], "2026-03-02");
                       EXPECT_TRUE(w->is_dirty());
                       wizard->cancel_button()->click();
                       ran = true;
                       return wizard->result();
                   },
        choose(bm_file) });
    // Runs the complete wizard before returning, because the dialog is modal and the script
    // answers it.
    action(*w, "action.new_wizard")->trigger();
    settle();
    EXPECT_TRUE(ran);
    EXPECT_EQ(script.unexpected, 0);
    ASSERT_GE(script.asked.size(), 2u);
    // The wizard is first although it closes last: a run is noted when it opens.
    EXPECT_EQ(script.asked[0].title, QStringLiteral("New with wizard"));
    // The dialog and its editor are gone once the command returned.
    EXPECT_FALSE(seen);
    EXPECT_FALSE(editor);

    ASSERT_TRUE(w->project().has_value());
    EXPECT_EQ(w->project()->paths.bm_file, bm_file);
    // Cancelling the wizard does not take the changes back; they wait in the window for a Save.
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(w->model()->raw, project_json().as_dict());
    EXPECT_EQ(doc()["plan"]["event_a"]["name"], "Roth");
    const Json cfg = load_app_config();
    EXPECT_EQ(recent_of(cfg), QStringList({ bm_file }));
    const Json* last = find_path(cfg, { "paths", "windows", "last_bm_dir" });
    // find_path() may give null, and the next line dereferences the result.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(qtext_of(*last), QFileInfo(bm_file).absolutePath());
    // Nothing of the run is on disk before Save.
    EXPECT_EQ(read_json(path(QStringLiteral("Saison/trainingsplan.json")))["plan"]["start_date"], "");
}

// ---- Pictures ---------------------------------------------------------------------------------------------

class PlanWizardPictures : public PlanWizardTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(PlanWizardPictures, TheFirstFourPagesRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    const QString gallery = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(gallery));
    StubWindow window;
    const auto w = wizard(&window);
    w->show();
    // Waits for the layout, then saves the whole wizard as it stands, for example as
    // plan_wizard_0_welcome_light.png.
    auto grab = [&](const QString& name) {
        settle();
        EXPECT_TRUE(w->grab().save(gallery + QStringLiteral("/plan_wizard_%1_%2.png").arg(name, theme)));
    };
    grab(QStringLiteral("0_welcome"));
    w->on_next();
    create(*w, QStringLiteral("Saison 2026"));
    grab(QStringLiteral("1_project"));
    w->on_next();
    // "both" is checked by default, so the next step is the plan data page without touching a
    // radio button.
    grab(QStringLiteral("2_plan_type"));
    w->on_next();
    InlineEditPlanPage* page = plan_page(*w);
    page->start_edit()->setDate(QDate(2026, 3, 2));
    page->race_name_edit(0)->setText(QStringLiteral("Challenge Roth"));
    page->active_box(1)->setChecked(true);
    grab(QStringLiteral("3_plan_data"));
    // The page is taller than its view, so race B is scrolled into sight for a second picture of
    // the same step.
    page->scroll_area()->ensureWidgetVisible(page->race_group(1));
    grab(QStringLiteral("3_plan_data_events"));
    // The style is shared by the whole application, so the light one is put back for whatever runs
    // next.
    install_app_style(qApp, QStringLiteral("light"));
}

// The theme becomes the end of the test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Themes, PlanWizardPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

#include "test_plan_wizard.moc"
