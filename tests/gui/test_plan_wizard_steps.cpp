// The new-plan wizard's later steps: the athlete choice and the two athlete pages around the one embedded
// editor, the assistant exchanges (structure, first phase, nutrition week), the nutrition-week generation and
// choice, and the closing page. The assistant runs go against the real main window with answers put on the
// clipboard; the athlete editor's picker and fetch are stood in for through the dialog's page services.
#include "core/assistant/plan_paste.h"
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/kit_helpers.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/phase_card.h"
#include "gui/plan/preview_panel.h"
#include "gui/plan/timeline_panel.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/wizard/assistant_pages.h"
#include "gui/wizard/athlete_pages.h"
#include "gui/wizard/create_project_page.h"
#include "gui/wizard/nutrition_week_pages.h"
#include "gui/wizard/plan_type_page.h"
#include "gui/wizard/plan_wizard.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/main_window_fixtures.h"
#include "tests/support/fake_intervals_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>

// gtest finds PrintTo by argument-dependent lookup, so this overload must stand in the global
// namespace, where QString is declared. Inside the anonymous namespace below it would be missed
// and a failed comparison would print raw bytes or internals.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
// The entries are joined by commas without quotes, so in a failure message one entry holding a
// comma looks like two.
static void PrintTo(const QStringList& list, std::ostream* out) { *out << list.join(u',').toStdString(); }

using namespace bm;
using bm::test::settle;

namespace {

// The structure answer: a whole plan of two phases.
const char* STRUCTURE = R"({"phases": [{"id": "base", "name": "Grundlage", "type": "base", "start_date": "2026-03-02", "end_date": "2026-03-15"},
             {"id": "build", "name": "Aufbau", "type": "build", "start_date": "2026-03-16", "end_date": "2026-03-29"}]})";
// The first phase's trainings.
const char* TRAININGS = R"({"trainings": [{"date": "2026-03-03", "name": "Lauf locker", "sport": "run", "duration_min": 45}]})";
// One nutrition week.
const char* NUTRITION = R"({"days": [{"date": "2026-03-09", "meals": [{"type": "breakfast", "name": "Porridge", "kcal": 450}]}]})";

// Rejects every modal run no test step expects (nothing waits for a user).
void reject_unexpected_dialogs()
{
    // The hook is process-wide and replaces whichever was set before. It returns Rejected after
    // noting the failure, so the code that opened the dialog goes on as after a cancel and the
    // test run does not hang.
    set_dialog_exec_hook([](QDialog&) {
        // ADD_FAILURE records the failure without returning. An ASSERT macro would not compile
        // here, because it returns void from a lambda that has to return an int.
        ADD_FAILURE() << "an unexpected modal run";
        return int(QDialog::Rejected);
    });
}

// Answers every modal run with `code`, counting them.
class Answer {
public:
    // The hook captures this object, so the answer holds for the object's scope: a test opens a
    // block around the click it wants answered, and a dialog after the block counts as unexpected
    // again.
    explicit Answer(int code)
    {
        set_dialog_exec_hook([this, code](QDialog& dialog) {
            // The titles double as the counter: titles.size() is the number of modal runs seen so
            // far.
            titles << dialog.windowTitle();
            return code;
        });
    }
    // Puts the failing hook back before the titles are destroyed, since the old hook still points
    // at them. It does not bring back an outer Answer, so two of them must not be nested.
    ~Answer() { reject_unexpected_dialogs(); }
    QStringList titles;
};

// A window with the services the wizard calls, without plan panels: the generation falls back on the document.
class StubWindow : public QWidget {
    Q_OBJECT

public:
    // The toast texts in the order they came; the test of the toast route reads them. Q_OBJECT in
    // a .cpp file needs the .moc include at the end of this file, or the meta-object functions are
    // not defined.
    QStringList toasts;
    // Q_INVOKABLE enters the method in the meta-object, so that it can be called by name on a
    // plain QWidget. Duration and kind are accepted to fit the call but dropped.
    Q_INVOKABLE void show_toast(const QString& text, int = 3000, const QString& = QString()) { toasts << text; }
    // Accepts the call and keeps no dirty state; the tests that check is_dirty() use the real main
    // window.
    Q_INVOKABLE void mark_dirty() { }
    // Replaces the whole live document, with no panels to rebuild and no history entry.
    Q_INVOKABLE void apply_raw_snapshot(bm::Json raw) { project_json().replace(std::move(raw)); }
    Q_INVOKABLE void set_current_project(const bm::BrindlemarProject& project)
    {
        // Takes just the two paths of the project, so that the live document belongs to the new
        // project's plan file.
        set_project_files(project.paths.workdir, project.paths.trainingsplan_json);
    }
};

// Returns a copy. A value read before a wizard step does not follow the document, so the tests
// call doc() again after each step, and a change to the copy does not reach the document.
Json doc() { return *project_json().as_dict(); }

// Reads the plan's own athlete_id, directly under "athlete". The managed athlete's id sits one
// level deeper, under athlete.intervals, and is not looked at here.
QString athlete_id_of_doc()
{
    const Json d = doc();
    // The contains() check has to come first: d is const, and operator[] on a const JSON object
    // must not be used with a missing key. A document without an athlete gives an empty string, as
    // does an athlete without an id.
    return d.contains("athlete") ? qtext_of(d["athlete"].value("athlete_id", Json(""))) : QString();
}

class PlanWizardStepsTest : public ::testing::Test {
protected:
    PlanWizardStepsTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("en"))
    {
        // Settings and project files outlive a single test within the process. Without this, an
        // own athlete stored by one test could show the own-athlete button in the next.
        QDir(app_data_dir()).removeRecursively();
        set_project_files({}, {});
        install_app_style(qApp, QStringLiteral("light"));
        reject_unexpected_dialogs();
        // Collects the address and reports it as opened, so no browser starts. The lambda holds
        // this fixture and must be taken out again in the destructor.
        set_open_url_hook([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
    }
    ~PlanWizardStepsTest() override
    {
        // The URL hook, and any dialog hook still set, must go before the fixture's members do,
        // since they are process-wide and would be called by later tests.
        set_open_url_hook({});
        set_dialog_exec_hook({});
        // Back to the real date. Some tests pin the clock to 2027 and do not reset it themselves.
        set_year_plan_clock(std::nullopt);
        clipboard_set_text(QString());
        set_project_files({}, {});
        QDir(app_data_dir()).removeRecursively();
    }

    std::unique_ptr<MainWindow> main_window()
    {
        // No plan model is passed in. A test has to declare the window before the wizard: locals
        // are destroyed in reverse order, so the wizard goes first, while its parent still stands.
        auto w = std::make_unique<MainWindow>(nullptr, &i18n, Json::object());
        w->resize(1400, 860);
        return w;
    }

    // A wizard on `parent` whose picker stands in by making `managed_id` (or nothing) the project's athlete,
    // and whose profile fetch is counted.
    std::unique_ptr<PlanWizardDialog> wizard(QWidget* parent)
    {
        auto w = std::make_unique<PlanWizardDialog>(parent, &i18n);
        w->page_services().actions.pick = [this](AthletePage& editor) {
            if (pick_fails)
                throw std::runtime_error("roster unreadable");
            // An empty next_pick is the cancelled picker. Tests that pick more than once must
            // clear it to get a cancel again.
            if (next_pick.isEmpty())
                return;
            // Fills the id and a key made from it, then selects the athlete for the plan. With
            // next_pick "i4711" the key field holds "key-i4711".
            editor.ed_intervals_athlete_id()->setText(next_pick);
            editor.ed_intervals_api_key()->setText(QStringLiteral("key-") + next_pick);
            editor.set_selected_plan_athlete_id(next_pick);
        };
        w->page_services().actions.load_profile = [this](AthletePage& editor, std::function<void(bool)> done) {
            fetched << editor.ed_intervals_athlete_id()->text();
            done(fetch_ok);
        };
        return w;
    }

    // Welcome, project, plan type `mode`, and on to the athlete choice.
    void to_athlete_choice(PlanWizardDialog& w, const char* mode, const QString& name = QStringLiteral("Saison"))
    {
        // The wizard opens on the welcome page, so this first Next leads to the project page.
        w.on_next();
        auto* project = qobject_cast<CreateProjectPage*>(w.page(STEP_CREATE_PROJECT));
        // All projects of a test go into the same temporary folder. A test that walks here more
        // than once passes a different name each time, so each walk gets its own project folder.
        ASSERT_TRUE(project->create_project_at(QDir::cleanPath(dir.filePath(name))));
        w.on_next();
        // radio() is looked up by the mode string, so the PLAN_MODE constants can be passed
        // straight in.
        qobject_cast<PlanTypePage*>(w.page(STEP_PLAN_TYPE))->radio(QLatin1String(mode))->setChecked(true);
        w.on_next();
        // The edit-plan step may come between plan type and athlete choice. It is skipped here so
        // that the callers start from the same page in either case.
        if (w.current_step() == STEP_EDIT_PLAN)
            w.on_next();
        // A failed ASSERT leaves this helper but not the calling test, which goes on from whatever
        // step was reached. Look at the first failure when several follow.
        ASSERT_EQ(w.current_step(), STEP_PICK_ATHLETE);
    }

    static PickManagedAthletePage* choice(PlanWizardDialog& w)
    {
        // The cast gives null if the step holds a page of another class. Callers use the result
        // unchecked, so a changed step order shows up as a crash here.
        return qobject_cast<PickManagedAthletePage*>(w.page(STEP_PICK_ATHLETE));
    }
    static AssistantExchangePage* exchange(PlanWizardDialog& w, int step)
    {
        // Structure, first phase and nutrition week share this page class; step chooses which of
        // the three is meant.
        return qobject_cast<AssistantExchangePage*>(w.page(step));
    }
    static void set_own_athlete(const QString& id)
    {
        // Replaces the entire "intervals" object of the settings, so other keys stored there are
        // lost.
        mutate_app_config([&](Json& cfg) { cfg["intervals"] = Json { { "athlete_id", id.toStdString() } }; });
    }

    // Deleted with its contents when the fixture goes, so the projects need no cleanup.
    QTemporaryDir dir;
    // Windows and wizards keep a pointer to it. As a fixture member it outlives the locals of a
    // test body.
    I18n i18n;
    QStringList opened;
    QString next_pick;
    bool pick_fails = false;
    bool fetch_ok = true;
    // The ids in the order they were fetched, a repeated id once per fetch, so that the size shows
    // whether a revisit fetched again.
    QStringList fetched;
};

// ---- The paste actions' outcome ----------------------------------------------------------------------------

TEST_F(PlanWizardStepsTest, ThePasteActionsSayWhetherTheyMergedAnAnswer)
{
    test::BoundPlan bound;
    bound.bind(test::plan_with_phases(2));
    const auto w = main_window();
    // The window was built without a model, so the bound plan has to be handed to it before its
    // left panel can work on phases and weeks.
    w->apply_raw_snapshot(doc());
    struct Row {
        const char* name;
        // The clipboard text the action finds.
        QString text;
        int answer; // for a question
        bool merged;
    };
    // Runs one action with one clipboard and one answer, and passes on what the action returned.
    // The Answer lives until run() returns, so a dialog opened later counts as unexpected.
    const auto run = [&](const char* action, const Row& row) -> PasteOutcome {
        clipboard_set_text(row.text);
        Answer answer(row.answer);
        if (QLatin1String(action) == QLatin1String("answer"))
            return w->left()->on_paste_answer_clicked();
        if (QLatin1String(action) == QLatin1String("nutrition")) {
            // A week key is phase id, start and end joined by bars: here the week from Monday 3 to
            // Sunday 9 March 2025 of phase base_1. The merged row has its day, 2025-03-03, inside
            // it.
            w->left()->set_selected_week(QStringLiteral("base_1|2025-03-03|2025-03-09"));
            return w->left()->on_paste_nutrition_week_clicked();
        }
        // Uses the first phase's card. The cards are asked for anew on each call, because a new
        // snapshot may have rebuilt them.
        return w->left()->phase_cards().front()->on_answer_clicked();
    };
    // The "answer" rows share one document, so their order counts: "declined" has to come before
    // "replaced", which swaps the plan for STRUCTURE.
    const std::vector<std::pair<const char*, std::vector<Row>>> table {
        { "answer",
            { { "empty", QString(), QMessageBox::Yes, false }, { "prose", QStringLiteral("Hallo"), QMessageBox::Yes, false },
                { "declined", QLatin1String(STRUCTURE), QMessageBox::No, false },
                { "replaced", QLatin1String(STRUCTURE), QMessageBox::Yes, true } } },
        { "nutrition",
            { { "empty", QString(), QMessageBox::Yes, false }, { "prose", QStringLiteral("Hallo"), QMessageBox::Yes, false },
                { "merged",
                    QStringLiteral(R"({"days": [{"date": "2025-03-03", "meals": [{"type": "lunch", "name": "Reis"}]}]})"),
                    QMessageBox::Yes, true } } },
        { "card",
            { { "empty", QString(), QMessageBox::Yes, false },
                { "whole plan", QLatin1String(STRUCTURE), QMessageBox::Yes, false },
                { "merged", QStringLiteral(R"({"trainings": [{"date": "2025-03-04", "name": "Lauf"}]})"),
                    QMessageBox::Yes, true } } },
    };
    for (const auto& [action, rows] : table)
        for (const Row& row : rows) {
            // The nutrition and card rows need phase base_1 and its dates, which the "replaced"
            // row has just removed, so each of them starts from a fresh two-phase plan.
            if (QLatin1String(action) != QLatin1String("answer")) {
                bound.bind(test::plan_with_phases(2));
                w->apply_raw_snapshot(doc());
            }
            const PasteOutcome outcome = run(action, row);
            EXPECT_EQ(outcome.merged, row.merged) << action << ": " << row.name;
            // A refusal is not an error in this sense: an empty clipboard, prose, a declined
            // question and a whole plan pasted into a card give merged == false together with an
            // empty error.
            EXPECT_TRUE(outcome.error.isEmpty()) << action << ": " << row.name;
            settle();
        }
    // The last row of the table is the card's merge, so its training is what the document must
    // hold now.
    EXPECT_EQ(doc()["phases"][0]["trainings"][0]["name"], "Lauf");
}

// ---- The athlete steps -------------------------------------------------------------------------------------

TEST_F(PlanWizardStepsTest, NextOnTheChoiceWaitsForAnAthleteAndTheOwnButtonForAnOwnAthlete)
{
    // The choice page has to behave alike in the three modes. Each round gets a new window, wizard
    // and project.
    for (const char* mode : { PLAN_MODE_NUTRITION, PLAN_MODE_TRAINING, PLAN_MODE_BOTH }) {
        StubWindow window;
        const auto w = wizard(&window);
        to_athlete_choice(*w, mode, QLatin1String(mode));
        PickManagedAthletePage* page = choice(*w);
        EXPECT_FALSE(w->next_button()->isEnabled()) << mode;
        // isVisibleTo() asks whether the button would show if the wizard did. isVisible() would be
        // false here in any case, since the wizard is not shown.
        EXPECT_FALSE(page->use_own_button()->isVisibleTo(w.get())) << "no own athlete in the settings";
        EXPECT_EQ(page->selection_label()->text(), QStringLiteral("No athlete selected yet."));

        // A cancelled picker changes nothing; a failing one shows its box and the page stays usable.
        page->pick_button()->click();
        EXPECT_FALSE(w->next_button()->isEnabled());
        pick_fails = true;
        {
            // The exception from the picker must end in one box titled "Athlete". The block ends
            // the Answer at once, so the successful pick below has to go without a dialog.
            Answer box(QMessageBox::Ok);
            page->pick_button()->click();
            EXPECT_EQ(box.titles, QStringList({ QStringLiteral("Athlete") }));
        }
        pick_fails = false;
        next_pick = QStringLiteral("i4711");
        page->pick_button()->click();
        EXPECT_TRUE(w->next_button()->isEnabled()) << mode;
        EXPECT_EQ(page->selection_label()->text(), QStringLiteral("Selected: i4711"));
        // Back to a cancelled picker and no open project, which the first checks of the next round
        // rely on.
        next_pick.clear();
        set_project_files({}, {});
    }
    // Stored before the wizard is built, so that the choice page finds an own athlete and offers
    // its button.
    set_own_athlete(QStringLiteral("i1"));
    StubWindow window;
    const auto w = wizard(&window);
    to_athlete_choice(*w, PLAN_MODE_BOTH, QStringLiteral("Eigen"));
    EXPECT_TRUE(choice(*w)->use_own_button()->isVisibleTo(w.get()));
}

TEST_F(PlanWizardStepsTest, TheOwnAthleteAfterAManagedPickLeavesNoManagedIdInTheDocument)
{
    set_own_athlete(QStringLiteral("i1"));
    StubWindow window;
    const auto w = wizard(&window);
    // Here the editor's own action runs on the button, because the test is about what that action
    // removes from the document and the form.
    w->page_services().actions.use_own = default_athlete_editor_actions().use_own;
    to_athlete_choice(*w, PLAN_MODE_BOTH);
    next_pick = QStringLiteral("i4711");
    choice(*w)->pick_button()->click();
    // The pick has to be in the document first; otherwise the checks for a cleared id below would
    // pass without anything having been cleared.
    ASSERT_EQ(doc()["athlete"]["intervals"]["athlete_id"], "i4711");

    choice(*w)->use_own_button()->click();
    EXPECT_EQ(athlete_id_of_doc(), QStringLiteral("i1"));
    const Json d = doc();
    const Json* intervals = find_object(d["athlete"], "intervals");
    // Both forms of "no managed athlete" are accepted: no intervals object at all, or one whose id
    // is missing or blank.
    EXPECT_TRUE(!intervals || member_trimmed(*intervals, "athlete_id").isEmpty()) << d["athlete"].dump();
    // The form must be emptied along with the document, since leaving an editor page writes the
    // fields back and an id left here could return that way.
    EXPECT_TRUE(w->athlete_editor()->ed_intervals_athlete_id()->text().isEmpty());
    EXPECT_EQ(choice(*w)->selection_label()->text(), QStringLiteral("Selected: i1"));
}

TEST_F(PlanWizardStepsTest, TheProfileFetchRunsOncePerManagedAthleteAndNeverForTheOwn)
{
    set_own_athlete(QStringLiteral("i1"));
    StubWindow window;
    const auto w = wizard(&window);
    to_athlete_choice(*w, PLAN_MODE_NUTRITION);
    // Selects the id that the settings name as the own athlete, so the profile page has nothing to
    // fetch.
    w->athlete_editor()->set_selected_plan_athlete_id(QStringLiteral("i1"));
    w->on_next();
    settle();
    EXPECT_TRUE(fetched.isEmpty()) << "the own athlete";

    w->on_back();
    next_pick = QStringLiteral("i4711");
    choice(*w)->pick_button()->click();
    w->on_next();
    // Checked before settle(): on_next() only schedules the fetch, and it runs once the event loop
    // turns.
    EXPECT_TRUE(fetched.isEmpty()) << "one turn later";
    settle();
    EXPECT_EQ(fetched, QStringList({ QStringLiteral("i4711") }));
    // Leaves and re-enters the profile page with the same athlete. The wizard remembers the id it
    // last fetched for, so the count stays at one.
    w->on_back();
    w->on_next();
    settle();
    EXPECT_EQ(fetched.size(), 1) << "a revisit fetches nothing";

    w->on_back();
    // A different id is fetched again, this time with a failing result.
    next_pick = QStringLiteral("i4712");
    fetch_ok = false;
    choice(*w)->pick_button()->click();
    w->on_next();
    settle();
    EXPECT_EQ(fetched, QStringList({ QStringLiteral("i4711"), QStringLiteral("i4712") }));
    // The failed fetch is remembered as done too, so coming back to the page does not repeat it
    // for i4712.
    EXPECT_EQ(*w->state().intervals_profile_autoload_done_for_athlete_id, QStringLiteral("i4712"));
}

TEST_F(PlanWizardStepsTest, TheEditorsProfileFetchReportsOnceThroughItsSignal)
{
    StubWindow window;
    const auto w = wizard(&window);
    to_athlete_choice(*w, PLAN_MODE_NUTRITION);
    AthletePage* editor = w->athlete_editor();
    editor->ed_intervals_athlete_id()->setText(QStringLiteral("i9"));
    std::vector<bool> reported;
    const AthleteEditorActions actions = default_athlete_editor_actions();
    // Without a key the fetch cannot start and reports at once, as a failure.
    actions.load_profile(*editor, [&](bool ok) { reported.push_back(ok); });
    // The second call shows that a callback is let go after its report. If the first one stayed
    // connected, it would hear this report as well and the list would have three entries.
    actions.load_profile(*editor, [&](bool ok) { reported.push_back(ok); });
    settle();
    EXPECT_EQ(reported, std::vector<bool>({ false, false })) << "each call hears its own report once";
}

TEST_F(PlanWizardStepsTest, AgainstIntervalsTheProfilePageFetchesAManagedAthleteOnceAndFlushesAfterIt)
{
    test::FakeIntervalsServer fake;
    fake.add_athlete("i4711", "key-a", "Anna Alpha");
    // The addresses are process-wide, so the last line of the test sets them back.
    set_intervals_addresses(IntervalsAddresses { fake.base_url() });
    mutate_app_config([](Json& cfg) {
        // The managed athlete and its key are stored among the coaching slots, matching what the
        // fake server was told above.
        cfg["coaching_slots"]["athletes"] = Json::array({ Json { { "athlete_id", "i4711" }, { "api_key", "key-a" } } });
    });
    // Counts the profile requests that reached the server, so the test sees real traffic and not
    // just signals.
    const auto requests = [&] {
        return fake.http().requests_to("GET", test::FakeIntervalsServer::api_path("/athlete/i4711")).size();
    };
    StubWindow window;
    const auto w = std::make_unique<PlanWizardDialog>(&window, &i18n); // the editor's own actions
    to_athlete_choice(*w, PLAN_MODE_NUTRITION);
    AthletePage* editor = w->athlete_editor();
    // The managed athlete as a pick leaves it (the pick's own fetch belongs to the editor and is not run here).
    editor->ed_intervals_athlete_id()->setText(QStringLiteral("i4711"));
    editor->ed_intervals_api_key()->setText(QStringLiteral("key-a"));
    editor->set_selected_plan_athlete_id(QStringLiteral("i4711"));
    // Writes the fields into the document, so that the athlete is there before the profile page is
    // entered.
    editor->flush_to_memory(true);
    // The spy has to exist before on_next(), which sets the fetch going.
    QSignalSpy done(editor, &AthletePage::intervals_fetch_finished);
    w->on_next();
    ASSERT_TRUE(done.wait(10000));
    // The finished signal may come while the editor is still winding up its work. Waiting until it
    // is idle keeps the checks below from running too early.
    QTRY_VERIFY_WITH_TIMEOUT(!editor->has_running_intervals_work(), 10000);
    settle();
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(done.takeFirst().at(0).toBool(), true);
    // Looks for the name anywhere in the athlete's JSON, so the test does not depend on which key
    // holds it.
    EXPECT_NE(doc()["athlete"].dump().find("Anna Alpha"), std::string::npos) << "the flush after the fetch";

    w->on_back();
    w->on_next();
    settle();
    EXPECT_EQ(requests(), 1u) << "a revisit fetches nothing";
    set_intervals_addresses(std::nullopt);
}

TEST_F(PlanWizardStepsTest, TheOneEditorMovesBetweenThePagesOnItsTabWithoutATabBar)
{
    StubWindow window;
    const auto w = wizard(&window);
    w->show();
    to_athlete_choice(*w, PLAN_MODE_NUTRITION);
    AthletePage* editor = w->athlete_editor();
    // The editor already exists at the choice step but is not visible there; the pages that need
    // it take it in later.
    EXPECT_FALSE(editor->isVisibleTo(w.get()));
    next_pick = QStringLiteral("i4711");
    choice(*w)->pick_button()->click();
    w->on_next();
    auto* profile = qobject_cast<AthleteEditPage*>(w->page(STEP_ATHLETE_PROFILE));
    // There is one editor, and entering a page moves it into that page's host. Its parent
    // therefore tells which page has it.
    EXPECT_EQ(editor->parentWidget(), profile->host());
    EXPECT_EQ(editor->tabs()->currentIndex(), 0);
    // Typed on the profile tab, then looked for in two places: in the field after the move, and in
    // the document after the flush on leaving.
    editor->ed_profession()->setText(QStringLiteral("Lehrerin"));
    w->on_next();
    auto* nutrition = qobject_cast<AthleteEditPage*>(w->page(STEP_ATHLETE_NUTRITION));
    EXPECT_EQ(editor->parentWidget(), nutrition->host());
    EXPECT_EQ(editor->tabs()->currentIndex(), 1);
    EXPECT_EQ(editor->ed_profession()->text(), QStringLiteral("Lehrerin")) << "what was typed on one page is on the next";
    EXPECT_NE(doc()["athlete"].dump().find("Lehrerin"), std::string::npos) << "the leave flush";
    // Jumps straight to both pages, in the opposite order to the walk above. The page decides the
    // tab, so the user must not see a tab bar that could lead to the other one.
    for (int step : { STEP_ATHLETE_NUTRITION, STEP_ATHLETE_PROFILE }) {
        w->goto_step(step);
        settle();
        EXPECT_TRUE(editor->isVisibleTo(w.get()));
        EXPECT_FALSE(editor->tabs()->tabBar()->isVisibleTo(w.get())) << step;
    }
}

TEST_F(PlanWizardStepsTest, AnEditorToastInsideTheWizardReachesTheWindow)
{
    StubWindow window;
    const auto w = wizard(&window);
    w->show();
    to_athlete_choice(*w, PLAN_MODE_NUTRITION);
    // Starts from the editor deep inside the dialog. The toast has to pass the wizard and arrive
    // at the window behind it.
    try_show_toast(w->athlete_editor(), QStringLiteral("Profil geladen"));
    EXPECT_EQ(window.toasts, QStringList({ QStringLiteral("Profil geladen") }));
}

// ---- The assistant steps against the real window ------------------------------------------------------------

TEST_F(PlanWizardStepsTest, ABothRunEndsWithTheThreeAnswersInTheDocumentAndThePreviewOnTheWeek)
{
    const auto window = main_window();
    const auto w = wizard(window.get());
    to_athlete_choice(*w, PLAN_MODE_BOTH);
    next_pick = QStringLiteral("i4711");
    choice(*w)->pick_button()->click();
    w->on_next(); // the profile page
    settle();
    w->on_next();
    ASSERT_EQ(w->current_step(), STEP_TRAINING_AI_STRUCTURE);
    AssistantExchangePage* structure = exchange(*w, STEP_TRAINING_AI_STRUCTURE);
    // Next stays off until an answer was merged. The prompt, by contrast, is put on the clipboard
    // as soon as the page is entered.
    EXPECT_FALSE(w->next_button()->isEnabled());
    EXPECT_FALSE(clipboard_get_text().trimmed().isEmpty()) << "the structure prompt";
    EXPECT_EQ(structure->status_label()->text(), QStringLiteral("The instruction for the AI was copied to the clipboard."));
    structure->open_button()->click();
    EXPECT_EQ(opened, QStringList({ QString(BM_GPT_TRAININGPLAN_URL) }));

    // An empty clipboard and a declined replace stay on step 6 with the status as it was.
    clipboard_set_text(QString());
    // No Answer is set here, so a question asked for an empty clipboard would fail the test
    // through the rejecting hook.
    structure->paste_button()->click();
    EXPECT_EQ(w->current_step(), STEP_TRAINING_AI_STRUCTURE);
    clipboard_set_text(QLatin1String(STRUCTURE));
    {
        Answer no(QMessageBox::No);
        structure->paste_button()->click();
        // Exactly one question is asked before a plan is replaced.
        EXPECT_EQ(no.titles.size(), 1);
    }
    EXPECT_EQ(w->current_step(), STEP_TRAINING_AI_STRUCTURE);
    EXPECT_EQ(structure->status_label()->text(), QStringLiteral("The instruction for the AI was copied to the clipboard."));
    {
        // With a Yes the structure is merged and the page moves on by itself, without a click on
        // Next.
        Answer yes(QMessageBox::Yes);
        structure->paste_button()->click();
    }
    ASSERT_EQ(w->current_step(), STEP_TRAINING_PHASES_READY);
    EXPECT_EQ(qobject_cast<TrainingPhasesReadyPage*>(w->page(STEP_TRAINING_PHASES_READY))->title_line()->text(),
        QStringLiteral("Training phases were created (2)."));
    w->on_next();
    ASSERT_EQ(w->current_step(), STEP_TRAINING_AI_PHASE);
    EXPECT_FALSE(w->next_button()->isEnabled());
    EXPECT_FALSE(clipboard_get_text().trimmed().isEmpty()) << "the first phase's prompt";
    clipboard_set_text(QLatin1String(TRAININGS));
    {
        Answer yes(QMessageBox::Yes);
        // TRAININGS holds one training on 2026-03-03, which lies in the first phase (2 to 15
        // March), the phase this step asks about.
        exchange(*w, STEP_TRAINING_AI_PHASE)->paste_button()->click();
    }
    ASSERT_EQ(w->current_step(), STEP_ATHLETE_NUTRITION);
    w->on_next();
    ASSERT_EQ(w->current_step(), STEP_SELECT_NUTRITION_WEEK);
    auto* weeks = qobject_cast<SelectNutritionWeekPage*>(w->page(STEP_SELECT_NUTRITION_WEEK));
    // Two phases of 14 days each, both starting on a Monday, make two weeks apiece: 2, 9, 16 and
    // 23 March 2026.
    ASSERT_EQ(weeks->combo()->count(), 4);
    EXPECT_TRUE(weeks->combo()->itemText(0).startsWith(QStringLiteral("Grundlage · KW 10 ("))) << weeks->combo()->itemText(0).toStdString();
    // Index 1 is the week of 9 to 15 March, the one that the day in NUTRITION belongs to.
    weeks->combo()->setCurrentIndex(1);
    w->on_next();
    ASSERT_EQ(w->current_step(), STEP_NUTRITION_AI);
    // Next is on from the start here, unlike on the two training exchanges, so the nutrition
    // answer can be skipped.
    EXPECT_TRUE(w->next_button()->isEnabled());
    AssistantExchangePage* nutrition = exchange(*w, STEP_NUTRITION_AI);
    EXPECT_EQ(nutrition->status_label()->text(), QStringLiteral("AI instruction copied to the clipboard."));
    clipboard_set_text(QLatin1String(NUTRITION));
    nutrition->paste_button()->click();
    // Also unlike those two, a merged answer leaves the wizard where it is.
    EXPECT_EQ(w->current_step(), STEP_NUTRITION_AI) << "the page stays";
    EXPECT_EQ(nutrition->status_label()->text(), QStringLiteral("Answer taken over (if the clipboard held valid JSON)."));
    ASSERT_TRUE(window->right()->current_week().has_value());
    EXPECT_EQ(window->right()->current_week()->key, QStringLiteral("base|2026-03-09|2026-03-15")) << "the preview";

    // Back keeps the chosen week; Next again, then the finish page.
    w->on_back();
    // The choice is compared by the key in the item's data, not by its label.
    EXPECT_EQ(weeks->combo()->currentData().toString(), QStringLiteral("base|2026-03-09|2026-03-15"));
    w->on_next();
    w->on_next();
    EXPECT_EQ(w->current_step(), STEP_FINISH);
    w->accept();
    settle();

    const Json d = doc();
    ASSERT_EQ(d["phases"].size(), 2u);
    // The three answers landed side by side: the second and third merged into the phases of the
    // first instead of replacing them.
    EXPECT_EQ(d["phases"][0]["trainings"][0]["name"], "Lauf locker");
    EXPECT_EQ(d["phases"][0]["nutrition"][0]["days"][0]["meals"][0]["name"], "Porridge");
    EXPECT_TRUE(window->is_dirty());
}

TEST_F(PlanWizardStepsTest, WithoutPhasesTheFirstPhaseStepShowsItsTextAndItsPasteDoesNothing)
{
    const auto window = main_window();
    const auto w = wizard(window.get());
    to_athlete_choice(*w, PLAN_MODE_TRAINING);
    w->athlete_editor()->set_selected_plan_athlete_id(QStringLiteral("i1"));
    // Jumps past the structure step, so the document has no phases yet.
    w->goto_step(STEP_TRAINING_AI_PHASE);
    AssistantExchangePage* page = exchange(*w, STEP_TRAINING_AI_PHASE);
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("No phase found. Please paste the structure first."));
    clipboard_set_text(QLatin1String(TRAININGS));
    // The clipboard holds valid trainings, so it is the missing phase alone that stops the paste.
    // A dialog would fail the test, as no Answer is set.
    page->paste_button()->click();
    EXPECT_EQ(w->current_step(), STEP_TRAINING_AI_PHASE);
    EXPECT_FALSE(w->next_button()->isEnabled());
    // Opening the assistant does not depend on a phase and works here too.
    page->open_button()->click();
    EXPECT_EQ(opened.size(), 1);
}

// ---- The nutrition-week steps ------------------------------------------------------------------------------

// Every Monday-to-Sunday week touching 2027 (python3: date(2026, 12, 28) to date(2028, 1, 2), 53 weeks).
constexpr int WEEKS_OF_2027 = 53;

TEST_F(PlanWizardStepsTest, ANutritionRunGeneratesTheYearOnceAndListsEveryWeek)
{
    // The generated year follows this clock, so a fixed day in 2027 makes the dates below hold
    // whenever the test runs.
    set_year_plan_clock([] { return QDate(2027, 6, 15); });
    for (bool real_window : { true, false }) {
        // Both ways to generate must give the same plan: through the real window's panel, and on
        // the document alone, for a window without plan panels.
        std::unique_ptr<MainWindow> main = real_window ? main_window() : nullptr;
        StubWindow stub;
        const auto w = wizard(real_window ? static_cast<QWidget*>(main.get()) : &stub);
        to_athlete_choice(*w, PLAN_MODE_NUTRITION, real_window ? QStringLiteral("Fenster") : QStringLiteral("Stub"));
        // Next on the choice page needs a selected athlete; this one is set directly, without the
        // picker.
        w->athlete_editor()->set_selected_plan_athlete_id(QStringLiteral("i1"));
        // Three steps: athlete profile, athlete nutrition, then the generation page.
        w->on_next();
        w->on_next();
        w->on_next();
        ASSERT_EQ(w->current_step(), STEP_GENERATE_NUTRITION_WEEKS);
        auto* generate = qobject_cast<GenerateNutritionWeeksPage*>(w->page(STEP_GENERATE_NUTRITION_WEEKS));
        // The run is scheduled on entering the page, so until the event loop turns the page shows
        // its waiting text and holds Next back.
        EXPECT_FALSE(w->next_button()->isEnabled()) << "pending";
        EXPECT_EQ(generate->status_label()->text(), QStringLiteral("Running automatically…"));
        settle();
        EXPECT_EQ(generate->status_label()->text(), QStringLiteral("Done."));
        EXPECT_TRUE(w->next_button()->isEnabled());
        const Json d = doc();
        ASSERT_EQ(d["phases"].size(), 1u) << real_window;
        EXPECT_EQ(d["phases"][0]["id"], "year_2027");
        // The plan is widened to whole weeks: 1 January 2027 is a Friday, so it starts on Monday
        // 28 December 2026, and it ends on Sunday 2 January 2028.
        EXPECT_EQ(d["plan"]["start_date"], "2026-12-28");
        EXPECT_EQ(d["plan"]["end_date"], "2028-01-02");
        // The event section carries the same span and must not disagree with the plan section.
        EXPECT_EQ(d["event"]["plan_start_date"], "2026-12-28");
        EXPECT_EQ(d["event"]["plan_end_date"], "2028-01-02");

        w->on_next();
        auto* weeks = qobject_cast<SelectNutritionWeekPage*>(w->page(STEP_SELECT_NUTRITION_WEEK));
        // 28 December 2026 to 2 January 2028 is 371 days, which is 53 times 7.
        ASSERT_EQ(weeks->combo()->count(), WEEKS_OF_2027) << real_window;
        EXPECT_EQ(weeks->combo()->itemData(0).toString(), QStringLiteral("year_2027|2026-12-28|2027-01-03"));
        EXPECT_EQ(weeks->combo()->itemData(WEEKS_OF_2027 - 1).toString(), QStringLiteral("year_2027|2027-12-27|2028-01-02"));
        // Week numbers follow ISO 8601: the week of 28 December 2026 is the last of 2026, so the
        // list for 2027 opens with KW 53.
        EXPECT_TRUE(weeks->combo()->itemText(0).startsWith(QStringLiteral("KW 53 ("))) << "no phase name with one phase";

        // A return to step 10 runs nothing: an edit of the plan stays.
        project_json().set("marker", Json(true));
        w->on_back();
        settle();
        EXPECT_TRUE(generate->has_run());
        EXPECT_TRUE(doc().contains("marker"));
        EXPECT_EQ(doc()["phases"].size(), 1u);
        // Lets go of this round's project before the second round creates its own.
        set_project_files({}, {});
    }
}

TEST_F(PlanWizardStepsTest, AFailedPanelGenerationFallsBackOnTheDocument)
{
    set_year_plan_clock([] { return QDate(2027, 6, 15); });
    test::BoundPlan bound;
    bound.bind(test::plan_with_phases(2));
    const auto window = main_window();
    // The panel's model is not the bound document: its action refuses and writes nothing.
    ASSERT_FALSE(window->left()->on_generate_nutrition_weeks_only_clicked());
    // The same call that the refused panel action could not serve now writes to the bound document
    // directly.
    run_generate_nutrition_weeks_only(window.get());
    // The year phase has taken the place of the two phases the plan had.
    EXPECT_EQ(doc()["phases"][0]["id"], "year_2027");
    EXPECT_EQ(doc()["event"]["plan_end_date"], "2028-01-02");
    EXPECT_EQ(doc()["plan"]["event_a"]["name"], "Hamburg Marathon") << "the plan's other keys stay";
}

TEST_F(PlanWizardStepsTest, TheWeekListLabelsSortsAndFailsEmpty)
{
    Json plan = test::plan_with_phases(2);
    // One phase gets a name and one an empty name, then they are swapped, so the stored order is
    // no longer the order of their dates.
    plan["phases"][0]["name"] = "Basis";
    plan["phases"][1]["name"] = "";
    std::swap(plan["phases"][0], plan["phases"][1]);
    // A phase with an empty id, on a week that base_1 covers as well.
    plan["phases"].push_back({ { "id", "" }, { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" } });
    const Json before = plan;
    const std::vector<NutritionWeekChoice> list = nutrition_week_choices_from_project_raw(plan);
    EXPECT_EQ(plan, before) << "built over a copy";
    // The weeks come out by date despite the swap: index 0 is KW 10 and index 4 is KW 14.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].key, QStringLiteral("base_1|2025-03-03|2025-03-09"));
    EXPECT_TRUE(list[0].label.startsWith(QStringLiteral("Basis · KW 10 ("))) << list[0].label.toStdString();
    EXPECT_TRUE(list[4].label.startsWith(QStringLiteral("KW 14 ("))) << "a nameless phase gets no prefix";

    Json broken = plan;
    // An unreadable plan date gives an empty list, not an exception. So does a document that is
    // not an object.
    broken["plan"]["start_date"] = "irgendwann";
    EXPECT_TRUE(nutrition_week_choices_from_project_raw(broken).empty());
    EXPECT_TRUE(nutrition_week_choices_from_project_raw(Json::array()).empty());

    WizardState state;
    state.selected_week_phase_id = QStringLiteral("p");
    state.selected_week_start_iso = QStringLiteral("2025-03-03");
    // A week needs phase id, start and end; with the end still missing there is no result.
    EXPECT_FALSE(weekref_from_state(state));
    state.selected_week_end_iso = QStringLiteral("2025-03-09");
    ASSERT_TRUE(weekref_from_state(state));
    // The state stores no label, so it is worked out from the dates: 2025-03-03 falls in ISO week
    // 10.
    EXPECT_EQ(weekref_from_state(state)->label, QStringLiteral("KW 10"));
    // Two parts instead of three are refused, and so is a start that is no date.
    EXPECT_FALSE(weekref_from_key(QStringLiteral("p|2025-03-03")));
    EXPECT_FALSE(weekref_from_key(QStringLiteral("p|bald|2025-03-09")));
}

// ---- Pictures ----------------------------------------------------------------------------------------------

class PlanWizardStepPictures : public PlanWizardStepsTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(PlanWizardStepPictures, TheLaterPagesRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // The style belongs to the whole application, so the test puts the light one back at its end.
    install_app_style(qApp, theme);
    const QString gallery = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(gallery));
    set_year_plan_clock([] { return QDate(2027, 6, 15); });
    const auto window = main_window();
    const auto w = wizard(window.get());
    w->show();
    // Lets pending layout and scheduled page work finish before the picture is taken, so that it
    // shows the settled page. The file name carries step number and theme.
    auto grab = [&](const QString& name) {
        settle();
        EXPECT_TRUE(w->grab().save(gallery + QStringLiteral("/plan_wizard_%1_%2.png").arg(name, theme)));
    };
    set_own_athlete(QStringLiteral("i1"));
    to_athlete_choice(*w, PLAN_MODE_BOTH);
    next_pick = QStringLiteral("i4711");
    choice(*w)->pick_button()->click();
    grab(QStringLiteral("4_pick_athlete"));
    w->on_next();
    grab(QStringLiteral("5_athlete_profile"));
    // The dialog grows so that the embedded form shows whole, not behind a horizontal scroll bar (up to its
    // screen, which offscreen is only 800 px wide).
    EXPECT_GT(w->width(), 760);
    // On a screen too narrow for the form a scroll bar is accepted, provided the dialog already
    // uses the full available width.
    EXPECT_TRUE(!w->athlete_editor()->scroll()->horizontalScrollBar()->isVisible()
        || w->width() == w->screen()->availableGeometry().width());
    w->on_next();
    grab(QStringLiteral("6_ai_structure"));
    clipboard_set_text(QLatin1String(STRUCTURE));
    {
        Answer yes(QMessageBox::Yes);
        exchange(*w, STEP_TRAINING_AI_STRUCTURE)->paste_button()->click();
    }
    grab(QStringLiteral("7_phases_ready"));
    w->on_next();
    grab(QStringLiteral("8_ai_phase"));
    // Skips the first phase's answer by jumping; the phases from STRUCTURE are enough for the week
    // list that follows.
    w->goto_step(STEP_ATHLETE_NUTRITION);
    grab(QStringLiteral("9_athlete_nutrition"));
    w->on_next();
    grab(QStringLiteral("11_select_week"));
    w->on_next();
    grab(QStringLiteral("12_ai_nutrition"));
    w->on_next();
    grab(QStringLiteral("13_finish"));
    // The generation page belongs to the nutrition mode, so the mode is switched before the jump.
    // It comes after the other pictures because entering it generates the year in place of the two
    // phases.
    w->state().plan_mode = QString::fromLatin1(PLAN_MODE_NUTRITION);
    w->goto_step(STEP_GENERATE_NUTRITION_WEEKS);
    grab(QStringLiteral("10_generate_weeks"));
    install_app_style(qApp, QStringLiteral("light"));
}

// The name function gives the tests the endings "light" and "dark"; without it gtest would number
// them.
INSTANTIATE_TEST_SUITE_P(Themes, PlanWizardStepPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

#include "test_plan_wizard_steps.moc"
