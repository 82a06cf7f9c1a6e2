// Undo, redo and reopen keep what the window shows. Each case is a table of steps on a temporary project, every
// step followed by what the window then shows: the version chip, the title, the period line, the UID, the goal
// chip and the first training. Menu commands are triggered as the user does; modal runs are answered through
// the dialog seam; dates are shown in the pinned de_DE short format.
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/base/user_paths.h"
#include "core/plan/bm_project.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/plan/timelines.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/gui/main_window_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// gtest finds this overload by argument-dependent lookup, so it has to stand in the global
// namespace beside QString; in the unnamed namespace below that lookup would miss it. With it a
// failed comparison prints the text in quotes.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using bm::test::settle;

namespace {

// The project's plan as it was made: no race yet, one training.
Json start_plan()
{
    return Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"uid": "uid-0", "start_date": "2025-03-03", "end_date": "2025-03-30"},
        "athlete": {"athlete_id": ""},
        "phases": [{"id": "base_1", "type": "base_1", "name": "Basis", "start_date": "2025-03-03",
            "end_date": "2025-03-30", "trainings": [{"id": "t0", "date": "2025-03-04", "name": "Start"}]}]
    })");
}

// A whole plan as the assistant answers it.
QString whole_plan_answer(const char* uid, const char* start, const char* end, const char* training)
{
    // The plan object carries no dates here; the start and end stand on the phase, and the period
    // line is still expected to show them. %2 occurs twice and both places are filled, so the
    // training falls on the phase's first day. The multi-argument arg() replaces all places in one
    // pass.
    return QStringLiteral(R"({"plan": {"uid": "%1"}, "phases": [{"id": "base_1", "type": "base_1", "name": "Basis",
        "start_date": "%2", "end_date": "%3", "trainings": [{"id": "t1", "date": "%2", "name": "%4"}]}]})")
        .arg(QLatin1String(uid), QLatin1String(start), QLatin1String(end), QLatin1String(training));
}

// What the window shows. A field left empty in an expectation is not checked; goal "-" means no goal chip.
struct Screen {
    // Optional because 0 is a real version, the one a freshly opened project shows, and so cannot
    // mean "not checked". The text fields use the empty string for that.
    std::optional<qint64> version = {};
    QString title = {};
    QString period = {}; // part of the period line
    QString uid = {};
    QString goal = {};
    QString training = {}; // the first training's name
};

// A table is built completely before its first step runs, at a time when no window exists yet. The
// actions therefore capture `this` and look up `w` when they are called, and copy their other
// arguments, which would otherwise be gone by then.
struct Step {
    const char* does;
    std::function<void()> act;
    Screen shows;
};

class HistoryWindowTest : public ::testing::Test {
protected:
    HistoryWindowTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
        , dates(QLocale(QStringLiteral("de_DE")))
    {
        // Emptied before and after each case, but not by the quit step: what the program stores
        // there lasts across a reopen within a case and does not reach the next case.
        QDir(app_data_dir()).removeRecursively();
        install_app_style(qApp, QStringLiteral("light"));
        set_dialog_exec_hook([this](QDialog& dialog) {
            // A prepared answer serves one dialog. It is taken out of answer_next before it is
            // called, so a further dialog opened while it runs gets the default answers below
            // instead of the same answer again.
            if (answer_next) {
                auto answer = std::exchange(answer_next, nullptr);
                return answer(dialog);
            }
            // Message boxes are agreed to: Yes where the box has such a button, otherwise Ok.
            // button() returns null for a button the box lacks. Other dialogs count as cancelled,
            // so a step that needs one accepted must set answer_next first.
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                return int(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
            return int(QDialog::Rejected);
        });
        bm_file = resolve_user_path(dir.filePath(QStringLiteral("Stadt.bm")));
        create_bm_project_v1(bm_file, { .workdir = dir.filePath(QStringLiteral("Stadt")) });
        // Written after the project is created and into the workdir given to it, so the first
        // window opens this plan with the known uid-0.
        write_json_file(plan_file(), start_plan());
    }
    ~HistoryWindowTest() override
    {
        // The window goes first, while the dialog hook and the translations it was given still
        // exist. The hook captures this fixture and, like the project files, is set for the whole
        // process, so both are reset before the next case builds its own.
        w.reset();
        set_dialog_exec_hook({});
        set_project_files({}, {});
        QDir(app_data_dir()).removeRecursively();
    }

    QString plan_file() const { return dir.filePath(QStringLiteral("Stadt/trainingsplan.json")); }

    // ---- Steps ----------------------------------------------------------------------------------------------

    Step open_window(const char* does, Screen shows)
    {
        return { does,
            [this] {
                w = std::make_unique<MainWindow>(nullptr, &i18n);
                w->resize(1400, 860);
                w->open_bm_by_path(bm_file);
            },
            shows };
    }
    Step reopen_from_recent(Screen shows)
    {
        return { "reopen from Recently opened",
            [this] {
                w = std::make_unique<MainWindow>(nullptr, &i18n);
                w->resize(1400, 860);
                // An ASSERT leaves only this lambda, not the case; run() notices the fatal failure
                // and stops the table. A case uses a single project, so the first recent entry is
                // the one opened before.
                ASSERT_FALSE(w->recent_menu()->actions().isEmpty());
                w->recent_menu()->actions().first()->trigger();
            },
            shows };
    }
    Step paste(const char* does, const QString& answer, Screen shows)
    {
        return { does,
            [this, answer] {
                // The answer takes the user's way through the clipboard. A message box opened
                // during the paste is answered by the hook's defaults, Yes or Ok.
                clipboard_set_text(answer);
                w->left()->on_paste_answer_clicked();
            },
            shows };
    }
    Step menu(const char* does, const char* action_name, Screen shows)
    {
        return { does,
            [this, action_name] {
                QAction* action = w->menu_bar()->findChild<QAction*>(QLatin1String(action_name));
                ASSERT_TRUE(action);
                // Triggering a disabled action does nothing. Checked here, the failure names the
                // action instead of showing up later as a wrong version or title.
                ASSERT_TRUE(action->isEnabled()) << action_name;
                action->trigger();
            },
            shows };
    }
    Step meta_edit(const char* does, const QString& race, const QDate& date, Screen shows)
    {
        return { does,
            [this, race, date] {
                // Must be set before the click, because the click runs the editor modally and
                // returns only after the hook has answered. The cast to a reference throws if a
                // different dialog appears, so a wrong dialog cannot pass unnoticed.
                answer_next = [race, date](QDialog& dialog) {
                    auto& editor = dynamic_cast<PlanMetaEditDialog&>(dialog);
                    editor.event_name_edit('a')->setText(race);
                    editor.date_edit(QStringLiteral("event_a_date"))->setDate(date);
                    editor.accept();
                    return editor.result();
                };
                w->header()->meta_edit_button()->click();
            },
            shows };
    }
    Step quit(const char* does, QMessageBox::StandardButton choice)
    {
        return { does,
            [this, choice] {
                // Answers the question about unsaved changes, if one comes. The step leaves `w`
                // null, so run() checks no screen after it and the empty expectation is never
                // read.
                answer_next = [choice](QDialog&) { return int(choice); };
                w->close();
                w.reset();
                answer_next = nullptr; // a clean window asks nothing
            },
            {} };
    }

    // ---- Running --------------------------------------------------------------------------------------------

    Screen screen() const
    {
        Screen s;
        HeaderWidget* header = w->header();
        // The version comes from the history's cursor, and the chip's text must end with the same
        // number, such as "v2". This ties the label to the history on each check, also where a
        // step expects no version.
        s.version = w->history()->cursor_seq();
        const QString chip = header->version_chip()->text();
        EXPECT_TRUE(chip.endsWith(QStringLiteral("v%1").arg(*s.version))) << chip.toStdString();
        s.title = header->title_label()->text();
        // The label holds HTML. The document turns it into plain text, so a date range can be
        // searched for without markup in between.
        QTextDocument meta;
        meta.setHtml(header->meta_label()->text());
        s.period = meta.toPlainText();
        s.uid = header->uid_chip()->text();
        // isHidden() reports whether the chip itself was hidden. isVisible() would also be false
        // when merely the window around it is not on screen, and would then report a missing goal.
        s.goal = header->goal_chip()->isHidden() ? QStringLiteral("-") : header->goal_chip()->text();
        // Read from the model, not from a widget. Without phases or trainings the name stays
        // empty, which fails only a step that expects one.
        const Json* name = find_path(*w->model()->raw, { "phases" });
        if (name && name->is_array() && !name->empty())
            if (const Json* trainings = find_array(name->front(), "trainings"); trainings && !trainings->empty())
                s.training = member_qtext(trainings->front(), "name");
        return s;
    }

    void run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.does);
            step.act();
            // Going on after a failed ASSERT would run later steps on a window or action that may
            // not exist, so the table ends at the first one. Failed EXPECTs let it continue.
            if (::testing::Test::HasFatalFailure())
                return;
            settle();
            // No window is open after quitting or while the plan file is changed from outside, so
            // there is nothing to compare until a later step opens one.
            if (!w)
                continue;
            const Screen now = screen();
            const Screen& want = step.shows;
            if (want.version) {
                EXPECT_EQ(now.version, want.version);
            }
            if (!want.title.isEmpty()) {
                EXPECT_EQ(now.title, want.title);
            }
            if (!want.period.isEmpty()) {
                EXPECT_TRUE(now.period.contains(want.period)) << now.period.toStdString();
            }
            if (!want.uid.isEmpty()) {
                EXPECT_EQ(now.uid, QStringLiteral("UID: ") + want.uid);
            }
            if (!want.goal.isEmpty()) {
                EXPECT_EQ(now.goal, want.goal);
            }
            if (!want.training.isEmpty()) {
                EXPECT_EQ(now.training, want.training);
            }
            // The document the window shows is the plan Save writes.
            EXPECT_EQ(w->model()->raw, project_json().as_dict());
        }
    }

    // Declared first and therefore destroyed last, after the window that works on the files in it.
    QTemporaryDir dir;
    I18n i18n;
    ScopedSystemDateLocale dates;
    QString bm_file;
    std::unique_ptr<MainWindow> w;
    // Set by the steps that expect a particular dialog and emptied by the hook when used; empty
    // means the default answers.
    std::function<int(QDialog&)> answer_next;
};

// The two plans differ in UID, dates and training name, so each of these fields alone tells which
// plan is on screen.
const QString PLAN_A = whole_plan_answer("uid-a", "2025-03-03", "2025-04-27", "Plan A");
const QString PLAN_B = whole_plan_answer("uid-b", "2025-03-10", "2025-05-04", "Plan B");

} // namespace

TEST_F(HistoryWindowTest, AMetaEditSurvivesUndoAndRedoAndSaveWritesIt)
{
    // The race is set on top of version 2 and adds no version. Undo must show plan A without a
    // race, and redo must bring back plan B with it, not the bare plan as pasted. So the edited
    // state has to be kept with entry 2 when the cursor leaves it.
    run({
        open_window("open the project", { .version = 0, .title = "Trainingsplan", .uid = "uid-0", .goal = "-" }),
        paste("paste plan A", PLAN_A,
            { .version = 1, .period = "03.03.25 – 27.04.25", .uid = "uid-a", .training = "Plan A" }),
        paste("paste plan B", PLAN_B,
            { .version = 2, .period = "10.03.25 – 04.05.25", .uid = "uid-b", .training = "Plan B" }),
        meta_edit("meta editor: race Stadtmarathon on 11 Apr 2027, OK", QStringLiteral("Stadtmarathon"),
            QDate(2027, 4, 11),
            { .version = 2, .title = "Stadtmarathon", .period = "(Event: 11.04.27)", .goal = "Ziel: 11.04.27" }),
        menu("Ctrl+Z", "action.undo",
            { .version = 1, .title = "Trainingsplan", .period = "03.03.25 – 27.04.25", .uid = "uid-a",
                .goal = "-", .training = "Plan A" }),
        menu("Ctrl+Shift+Z", "action.redo",
            { .version = 2, .title = "Stadtmarathon", .period = "(Event: 11.04.27)", .uid = "uid-b",
                .goal = "Ziel: 11.04.27", .training = "Plan B" }),
        menu("Save", "action.save", { .version = 2, .title = "Stadtmarathon" }),
    });
    // Read back from disk, where the date stands as 2027-04-11, while the window shows the same
    // day as 11.04.27.
    const Json saved = read_json(plan_file());
    EXPECT_EQ(text_of(find_path(saved, { "plan", "event_a", "name" })), "Stadtmarathon");
    EXPECT_EQ(text_of(find_path(saved, { "plan", "event_a", "date" })), "2027-04-11");
    EXPECT_EQ(text_of(find_path(saved, { "plan", "uid" })), "uid-b");
}

TEST_F(HistoryWindowTest, AnInlineEditSurvivesUndoAndRedo)
{
    run({
        open_window("open the project", { .version = 0, .training = "Start" }),
        paste("paste plan A", PLAN_A, { .version = 1, .training = "Plan A" }),
        { "inline edit of the training's text",
            [this] {
                // The text is changed directly in the model's document, then the timeline's signal
                // reports the change as an edit would. Without the signal the window would not
                // learn of it; the dirty check shows that it did.
                Json& training = w->model()->raw->at("phases")[0]["trainings"][0];
                training["name"] = "Plan A, lockerer";
                emit w->right()->nutrition_timeline()->nutrition_changed(*w->left()->selected_week());
                EXPECT_TRUE(w->is_dirty());
            },
            { .version = 1, .training = "Plan A, lockerer" } },
        menu("Ctrl+Z", "action.undo", { .version = 0, .uid = "uid-0", .training = "Start" }),
        menu("Ctrl+Shift+Z", "action.redo", { .version = 1, .uid = "uid-a", .training = "Plan A, lockerer" }),
    });
    // The two entries are version 0 from opening and version 1 from the paste.
    EXPECT_EQ(w->history()->count(), 2) << "edits that are no pastes add no entry";
}

TEST_F(HistoryWindowTest, ReopenLandsOnTheEntryTheSavedPlanMatches)
{
    // Save writes plan B, and the undo to version 1 is discarded on quitting, so the file still
    // holds plan B. Reopening must follow the file and land on version 2, although the cursor last
    // stood on 1. The three entries are versions 0, 1 and 2.
    run({
        open_window("open the project", { .version = 0 }),
        paste("paste plan A (v1)", PLAN_A, { .version = 1, .uid = "uid-a" }),
        paste("paste plan B (v2)", PLAN_B, { .version = 2, .uid = "uid-b" }),
        menu("Save", "action.save", { .version = 2 }),
        menu("Ctrl+Z", "action.undo", { .version = 1, .uid = "uid-a", .training = "Plan A" }),
        quit("quit, Discard", QMessageBox::Discard),
        reopen_from_recent({ .version = 2, .period = "10.03.25 – 04.05.25", .uid = "uid-b", .training = "Plan B" }),
        menu("Ctrl+Z", "action.undo", { .version = 1, .uid = "uid-a", .training = "Plan A" }),
    });
    EXPECT_EQ(w->history()->count(), 3) << "no entry added, none deleted";
}

TEST_F(HistoryWindowTest, APlanChangedOutsideOpensAsANewOpenedEntry)
{
    run({
        open_window("open the project", { .version = 0 }),
        paste("paste plan A (v1)", PLAN_A, { .version = 1, .uid = "uid-a" }),
        menu("Save", "action.save", { .version = 1 }),
        quit("quit", QMessageBox::Discard),
        { "change the plan file outside",
            [this] {
                // Only the UID changes, which is enough for the file to match neither version 0
                // nor version 1. Reopening therefore appends version 2, and two undos lead back
                // through both older entries.
                Json plan = read_json(plan_file());
                plan["plan"]["uid"] = "uid-outside";
                write_json_file(plan_file(), plan);
            },
            {} },
        reopen_from_recent({ .version = 2, .uid = "uid-outside", .training = "Plan A" }),
        menu("Ctrl+Z", "action.undo", { .version = 1, .uid = "uid-a" }),
        menu("Ctrl+Z", "action.undo", { .version = 0, .uid = "uid-0", .training = "Start" }),
    });
    // The cursor is back on version 0 here, yet the entry made on opening is still the last one:
    // undo moves the cursor and removes nothing.
    const HistoryEntry opened = w->history()->entries().last();
    EXPECT_EQ(opened.kind, QStringLiteral("opened"));
    EXPECT_EQ(opened.label, QStringLiteral("Geöffnet"));
}
