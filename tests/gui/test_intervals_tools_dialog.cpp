/*
 * Drives the Intervals maintenance dialog through its real buttons and checks what the user is
 * told, which requests go out and which events survive. The dialog talks over HTTP to a fake
 * service owned by the fixture, while `Boxes` hooks the modal runs, answers the questions and
 * records the message boxes. A click therefore returns after the whole action has finished, and a
 * test reads the recorded boxes and the fake's state afterwards. A `Boxes` object has to exist
 * before a click that opens a box, because it installs the hook. App data, the open project and
 * the application style are shared by the process, so the fixtures reset them around the tests.
 */
#include "gui/intervals/intervals_tools_dialog.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "tests/support/fake_intervals_server.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace bm;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;

namespace {

const std::string ATHLETE = "i42";
const std::string KEY = "managed-key-4242";
// The athlete id is spelled out again inside the path, so this must change together with
// `ATHLETE`; otherwise scripted replies and request filters would match a different URL from the
// one the dialog calls.
const std::string EVENTS = FakeIntervalsServer::api_path("/athlete/i42/events");

// Values copied out of a message box while the hook handles it, so that tests can check them after
// the click has returned and without holding on to the widget.
struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    bool wait_cursor; // an override cursor was still set when the box came up
};

// Answers every modal run in place of the user and keeps what each message box said. Questions take the next
// queued answer (Yes when none is queued); other boxes are closed with OK.
class Boxes {
public:
    // The hook captures `this`, so the object has to stay where it was built until the destructor
    // removes the hook. Tests keep it as a local and let its scope end the interception.
    Boxes()
    {
        set_dialog_exec_hook([this](QDialog& dialog) {
            // This case has to come before the message box cast: a progress dialog is not a
            // `QMessageBox`, so it would fall through to the rejection below and would not run its
            // event loop.
            if (auto* progress = qobject_cast<ToolsProgressDialog*>(&dialog)) {
                // The progress runs modally for real: it closes itself when the worker has ended.
                ++progress_runs;
                // Called ahead of `exec()`, which blocks until the dialog closes. A test that
                // wants to act during the run has to set up its timers here.
                if (on_progress)
                    on_progress(*progress);
                return progress->exec();
            }
            auto* box = qobject_cast<QMessageBox*>(&dialog);
            // A dialog of another kind is turned down without being shown or recorded, so it does
            // not shift the indexes in `seen`.
            if (!box)
                return int(QDialog::Rejected);
            // Recorded before the answer is chosen, so `seen` follows the order in which the user
            // would meet the boxes: usually the question at 0 and the report at 1.
            seen.push_back(
                { box->windowTitle(), box->text(), box->icon(), QGuiApplication::overrideCursor() != nullptr });
            // Returning here leaves the answer queue alone. With `{No, No}` queued, a warning in
            // between would not use up either answer.
            if (box->icon() != QMessageBox::Question)
                return int(QMessageBox::Ok);
            const int answer = answers.empty() ? int(QMessageBox::Yes) : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return answer;
        });
    }
    ~Boxes() { set_dialog_exec_hook({}); }
    std::vector<Box> seen;
    std::deque<int> answers;
    int progress_runs = 0;
    std::function<void(ToolsProgressDialog&)> on_progress; // before the progress dialog runs
};

// Builds an event at local midnight of a day given as `yyyy-MM-dd`. Members of `extra` are merged
// last, so they add to the defaults or replace them, for example an `external_id` that ties the
// event to a plan.
Json event_on(const char* day, Json extra = Json::object())
{
    Json e = { { "start_date_local", std::string(day) + "T00:00:00" }, { "name", "Workout" } };
    e.update(extra);
    return e;
}

class ToolsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the test as well as after it, because a run that was aborted skips
        // `TearDown` and would leave its files to the next one.
        QDir(app_data_dir()).removeRecursively();
        project_json().rebind(QString(), Json::object());
        // `make()` hands out this same id and key by default, so a dialog built without arguments
        // is accepted by the fake.
        fake.add_athlete(ATHLETE, KEY);
    }
    void TearDown() override
    {
        project_json().rebind(QString(), Json::object());
        QDir(app_data_dir()).removeRecursively();
    }

    // Builds and shows a dialog wired to the fake. The parameters stand in a different order from
    // the dialog's constructor, and most are `QString`, so a swapped pair compiles without
    // complaint. A null `i18n` gives the built-in texts, which are a mix of English and German;
    // the expected strings in these tests reflect that. A caller passing a table must keep it
    // alive longer than the dialog, which the tests do by declaring the table first.
    std::unique_ptr<ManagedAthleteIntervalsToolsDialog> make(const QString& key = QString::fromStdString(KEY),
        const QString& token = {}, const QString& name = QStringLiteral("Anna"), const QString& uid = {},
        const QString& athlete = QString::fromStdString(ATHLETE), const I18n* i18n = nullptr)
    {
        auto dialog
            = std::make_unique<ManagedAthleteIntervalsToolsDialog>(nullptr, i18n, athlete, key, token, name, uid);
        // Has to happen before a button is clicked, so that the requests reach the fake.
        dialog->panel()->set_api_base_url(fake.base_url());
        dialog->show();
        QCoreApplication::processEvents();
        return dialog;
    }
    // The end is set last because changing the start can push the end along; the second call then
    // overwrites whatever the first one did to it.
    static void pick_range(IntervalsToolsPanel* panel, const QDate& start, const QDate& end)
    {
        panel->start_edit()->setDate(start);
        panel->end_edit()->setDate(end);
    }
    // Ids of the events the fake still holds for the athlete. A set makes the comparison
    // independent of the order in which the server keeps them.
    std::set<std::string> remaining_ids() const
    {
        std::set<std::string> ids;
        for (const Json& e : fake.events(ATHLETE))
            ids.insert(text_of(find_member(e, "id")));
        return ids;
    }

    // GoogleTest builds a new fixture object for each test, so events, scripts and recorded
    // requests do not carry over between tests. They do add up across the rows of a loop inside
    // one test.
    FakeIntervalsServer fake;
};

QString id_of(const Json& e) { return QString::fromStdString(text_of(find_member(e, "id"))); }

} // namespace

// ---- The window -----------------------------------------------------------------------------------------

TEST_F(ToolsDialog, ItIsAModalPageOf560By420TitledByTheAthlete)
{
    // The rows follow the fallback order of the title: trimmed display name, then trimmed athlete
    // id, then the fixed word. `" Anna "` gives `Anna`; two blanks count as no name, and with an
    // empty id as well the title ends in `Athlet`.
    const struct {
        const char* name;
        QString display;
        QString athlete;
        QString title;
    } rows[] = {
        { "display name", QStringLiteral(" Anna "), QStringLiteral("i42"), QStringLiteral("Intervals Tools – Anna") },
        { "athlete id", QString(), QStringLiteral(" i42 "), QStringLiteral("Intervals Tools – i42") },
        { "neither", QStringLiteral("  "), QString(), QStringLiteral("Intervals Tools – Athlet") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built directly and not shown, so the size checked below is the one the constructor gives
        // it, before a window system can have a say.
        ManagedAthleteIntervalsToolsDialog dialog(nullptr, nullptr, row.athlete, QStringLiteral("k"), {}, row.display);
        EXPECT_EQ(dialog.windowTitle(), row.title);
        EXPECT_TRUE(dialog.isModal());
        EXPECT_EQ(dialog.size(), QSize(560, 420));
        EXPECT_EQ(dialog.property("page").toString(), QStringLiteral("true"));
        const auto* root = qobject_cast<QVBoxLayout*>(dialog.layout());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->contentsMargins(), QMargins(16, 16, 16, 16));
        EXPECT_EQ(root->spacing(), 12);
        // Item 0 of the layout takes the spare height when the window grows.
        EXPECT_EQ(root->stretch(0), 1);
    }
}

TEST_F(ToolsDialog, ThePanelHoldsTodaysDatesTheInitialUidAndTwoDangerButtons)
{
    // The blanks around the uid check that the initial value is trimmed before it reaches the edit
    // field: `"  plan-7 "` must arrive as `plan-7`.
    const auto dialog = make(QStringLiteral("k"), {}, QStringLiteral("Anna"), QStringLiteral("  plan-7 "));
    IntervalsToolsPanel* panel = dialog->panel();
    for (InputDateEdit* edit : { panel->start_edit(), panel->end_edit() }) {
        EXPECT_EQ(edit->objectName(), QStringLiteral("Input"));
        EXPECT_TRUE(edit->calendarPopup());
        EXPECT_EQ(edit->date(), QDate::currentDate());
    }
    EXPECT_EQ(panel->plan_uid_edit()->objectName(), QStringLiteral("Input"));
    EXPECT_EQ(panel->plan_uid_edit()->text(), QStringLiteral("plan-7"));
    EXPECT_EQ(panel->plan_uid_edit()->placeholderText(), QStringLiteral("z.B. 7c7b8a9a-4a5a-4f7a-8f1c-7c2e8b2a9d6d"));
    for (QPushButton* button : { panel->range_button(), panel->plan_button() }) {
        EXPECT_EQ(button->objectName(), QStringLiteral("Danger"));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(panel->range_button()->text(), QStringLiteral("Ausführen"));
    EXPECT_EQ(panel->plan_button()->text(), QStringLiteral("Plan komplett löschen"));
    // The lookup goes by object name and searches nested children too, so the label is found
    // wherever the panel's layout puts it.
    const auto* subtitle = panel->findChild<QLabel*>(QStringLiteral("Subtle"));
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text(), QStringLiteral("Wartungsfunktionen für Intervals"));
    // Covers the labels as a group, so one added later without the `typo` property fails here,
    // with its text in the message.
    for (const QLabel* label : panel->findChildren<QLabel*>())
        EXPECT_TRUE(label->property("typo").isValid()) << label->text().toStdString();
}

TEST_F(ToolsDialog, TheTablesTextsAreUsed)
{
    // English is told apart from the built-in texts by the button: `Run` comes from the table,
    // whereas a dialog without a table says `Ausführen`.
    I18n en(I18n::default_base_dir(), QStringLiteral("en"));
    const auto dialog
        = make(QString::fromStdString(KEY), {}, QStringLiteral("Anna"), {}, QString::fromStdString(ATHLETE), &en);
    EXPECT_EQ(dialog->panel()->range_button()->text(), QStringLiteral("Run"));
    Boxes boxes;
    // The key is valid and the uid empty, so the action gets as far as the uid check and stops
    // there with one warning.
    dialog->panel()->plan_button()->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("Please enter a plan UID."));

    // The blank key now stops the action at the credentials check. The same `Boxes` is still
    // recording, so this warning is the second entry.
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    const auto german
        = make(QStringLiteral("  "), {}, QStringLiteral("Anna"), {}, QString::fromStdString(ATHLETE), &de);
    german->panel()->range_button()->click();
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Fehler"));
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Keine Zugangsdaten für Athlet: Anna"));
}

TEST_F(ToolsDialog, ChangingTheStartPushesTheEndButChangingTheEndNeverMovesTheStart)
{
    const auto dialog = make();
    IntervalsToolsPanel* panel = dialog->panel();
    pick_range(panel, QDate(2025, 3, 10), QDate(2025, 3, 12));
    // Day 20 lies past the end on day 12, so the end is pulled up to day 20. Going back to day 1
    // afterwards keeps the range valid and leaves the end alone.
    panel->start_edit()->setDate(QDate(2025, 3, 20));
    EXPECT_EQ(panel->end_edit()->date(), QDate(2025, 3, 20));
    panel->start_edit()->setDate(QDate(2025, 3, 1));
    EXPECT_EQ(panel->end_edit()->date(), QDate(2025, 3, 20)) << "an earlier start leaves the end";

    // The edits accept an end before the start; the range is checked when the button is clicked.
    // Exactly one box and no request show that the action ended before asking or sending anything.
    panel->end_edit()->setDate(QDate(2025, 2, 1));
    EXPECT_EQ(panel->start_edit()->date(), QDate(2025, 3, 1));
    Boxes boxes;
    panel->range_button()->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("End date must not be before start date."));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(fake.http().request_count(), 0u);
}

TEST_F(ToolsDialog, AMissingAthleteOrMissingCredentialsWarnBeforeAnything)
{
    // Whitespace counts as missing for the athlete, the key and the token alike, a tab included.
    // The credentials warning names the athlete by display name and falls back to the id.
    const struct {
        const char* name;
        QString athlete;
        QString key;
        QString token;
        QString display;
        QString warning;
    } rows[] = {
        { "no athlete", QStringLiteral("  "), QStringLiteral("k"), QString(), QStringLiteral("Anna"),
            QStringLiteral("Kein Athlet ausgewählt.") },
        { "blank key and token, named", QStringLiteral("i42"), QStringLiteral(" "), QStringLiteral("\t"),
            QStringLiteral("Anna"), QStringLiteral("Keine Zugangsdaten für Athlet: Anna") },
        { "blank key and token, unnamed", QStringLiteral("i42"), QString(), QString(), QString(),
            QStringLiteral("Keine Zugangsdaten für Athlet: i42") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A uid is passed so that the plan action cannot stop on an empty one; both buttons have
        // to reach the same warning.
        const auto dialog = make(row.key, row.token, row.display, QStringLiteral("plan-1"), row.athlete);
        Boxes boxes;
        dialog->panel()->range_button()->click();
        dialog->panel()->plan_button()->click();
        ASSERT_EQ(boxes.seen.size(), 2u);
        for (const Box& box : boxes.seen) {
            EXPECT_EQ(box.title, QStringLiteral("Error"));
            EXPECT_EQ(box.text, row.warning);
        }
    }
    // The fake is not cleared between rows, so this one check covers every click in the loop.
    EXPECT_EQ(fake.http().request_count(), 0u);
}

// ---- The range action -----------------------------------------------------------------------------------

TEST_F(ToolsDialog, TheRangeIsAskedDeletedAndReportedAndTheDialogStaysOpen)
{
    // One event on each day from 9 to 13 March, while 10 to 12 is picked. Both ends of the range
    // count as inside, so three events go and the outer two stay. The fetch itself reaches one day
    // further on either side, as the failure texts below show, so the outer events also check that
    // the extra days are filtered out before deleting.
    std::vector<QString> ids;
    for (const char* day : { "2025-03-09", "2025-03-10", "2025-03-11", "2025-03-12", "2025-03-13" })
        ids.push_back(id_of(fake.add_event(ATHLETE, event_on(day))));
    const auto dialog = make();
    pick_range(dialog->panel(), QDate(2025, 3, 10), QDate(2025, 3, 12));
    // The expected dates go through the same formatter as the dialog's texts, which keeps the test
    // independent of the machine's locale.
    const QString start = format_date_local(QDate(2025, 3, 10));
    const QString end = format_date_local(QDate(2025, 3, 12));

    Boxes boxes;
    dialog->panel()->range_button()->click();

    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Delete Intervals calendar"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.seen[0].text,
        QStringLiteral(
            "Anna\n\nDo you really want to delete the Intervals calendar between %1 and %2?\nThis removes all "
            "events (notes + workouts) in this period.")
            .arg(start, end));
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Done"));
    EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Deleted: 3 event(s) between %1 and %2.").arg(start, end));
    EXPECT_FALSE(boxes.seen[1].wait_cursor);
    EXPECT_EQ(boxes.progress_runs, 1) << "the deletions ran under the progress dialog";
    EXPECT_EQ(remaining_ids(), (std::set<std::string> { ids[0].toStdString(), ids[4].toStdString() }));
    EXPECT_TRUE(dialog->isVisible());
    // `accept()` would have set the result to 1; together with the visibility check this shows
    // that the action did not close the dialog.
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(ToolsDialog, NoToTheQuestionSendsNothing)
{
    // The event lies in the picked range and also belongs to the plan, so either action would have
    // deleted it after a Yes.
    fake.add_event(ATHLETE, event_on("2025-03-10", { { "external_id", "plan-1" } }));
    const auto dialog = make(QString::fromStdString(KEY), {}, QStringLiteral("Anna"), QStringLiteral("plan-1"));
    pick_range(dialog->panel(), QDate(2025, 3, 10), QDate(2025, 3, 12));
    Boxes boxes;
    boxes.answers = { QMessageBox::No, QMessageBox::No };
    dialog->panel()->range_button()->click();
    dialog->panel()->plan_button()->click();
    EXPECT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(fake.http().request_count(), 0u);
    EXPECT_EQ(fake.events(ATHLETE).size(), 1u);
}

TEST_F(ToolsDialog, TheCallsRunOnAWorkerWhileTheWindowKeepsPainting)
{
    // A bare server in place of the service: slow, so the GUI thread has time to show that it is free.
    bm::test::FakeHttpServer service;
    // The handler runs on a thread of the server, while the test reads the count on the GUI
    // thread, hence the atomic.
    std::atomic<int> calls { 0 };
    service.set_answer_delay(std::chrono::milliseconds(400));
    service.set_handler([&](const bm::test::RecordedRequest&, httplib::Response& response) {
        ++calls;
        // An empty list leaves nothing to delete, so the fetch is the single call of the run and
        // the expected count is 1.
        response.set_content("[]", "application/json");
    });
    const auto dialog = make();
    dialog->panel()->set_api_base_url(service.qurl("/api/v1"));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] { ++ticks; });
    timer.start();
    Boxes boxes;
    dialog->panel()->range_button()->click();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(boxes.progress_runs, 1);
    // At one tick per 20 ms, a wait of 400 ms has room for about 20. Asking for 5 leaves slack on
    // a loaded machine, while a call made on the GUI thread would hold the timer back.
    EXPECT_GE(ticks, 5) << "the GUI thread's timer kept firing during the call";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_EQ(boxes.seen.size(), 2u);
    // The dates were not changed after `make()`, so start and end are both today and a single
    // argument fills both `%1` places.
    EXPECT_EQ(boxes.seen[1].text,
        QStringLiteral("Deleted: 0 event(s) between %1 and %1.").arg(format_date_local(QDate::currentDate())));
}

TEST_F(ToolsDialog, CancelStopsAfterTheDeletionUnderWayAndTheReportSaysHowMany)
{
    // The day is padded to two digits, so 3 becomes `2025-03-03` and 10 stays `2025-03-10`.
    for (int day = 1; day <= 10; ++day)
        fake.add_event(ATHLETE, event_on(QStringLiteral("2025-03-%1").arg(day, 2, 10, QLatin1Char('0')).toUtf8().constData()));
    // Every answer takes a while: the third deletion is still under way when Cancel is pressed.
    fake.http().set_answer_delay(std::chrono::milliseconds(300));
    const auto dialog = make();
    pick_range(dialog->panel(), QDate(2025, 3, 1), QDate(2025, 3, 10));
    // Counts deletions the server has received, including one it has not answered yet. That is why
    // the count can be 3 while the dialog still reports 2 as deleted.
    const auto deletes = [this] {
        std::size_t n = 0;
        for (const auto& r : fake.http().requests())
            n += r.method == "DELETE" ? 1 : 0;
        return n;
    };

    Boxes boxes;
    int ticks = 0;
    QTimer window_timer;
    window_timer.setInterval(20);
    QObject::connect(&window_timer, &QTimer::timeout, &window_timer, [&] { ++ticks; });
    window_timer.start();
    QString shown_while_running;
    QTimer watcher;
    boxes.on_progress = [&](ToolsProgressDialog& progress) {
        watcher.setInterval(10);
        // `progress` is the context object, so the connection ends with that dialog and the lambda
        // cannot touch it afterwards. The local variables it captures outlive the click.
        QObject::connect(&watcher, &QTimer::timeout, &progress, [&] {
            // Waits for the third deletion to arrive. The enabled check keeps a later tick from
            // clicking again, and from overwriting the saved status text, once the button has been
            // disabled.
            if (deletes() < 3 || !progress.cancel_button()->isEnabled())
                return;
            shown_while_running = progress.status_label()->text();
            progress.cancel_button()->click();
        });
        watcher.start();
    };
    dialog->panel()->range_button()->click();
    watcher.stop();

    EXPECT_EQ(boxes.progress_runs, 1);
    // Cancel does not break off the request under way: the third deletion completes and counts,
    // and the fourth is not sent. That leaves 10 - 3 = 7 events, and the report says 3.
    EXPECT_EQ(deletes(), 3u) << "no deletion after Cancel";
    EXPECT_EQ(fake.events(ATHLETE).size(), 7u) << "what was deleted stays deleted";
    EXPECT_EQ(shown_while_running, QStringLiteral("10 event(s) found, 2 deleted"));
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Done"));
    EXPECT_EQ(boxes.seen[1].text,
        QStringLiteral("Deleted: 3 event(s) between %1 and %2.")
            .arg(format_date_local(QDate(2025, 3, 1)), format_date_local(QDate(2025, 3, 10))));
    // One fetch and three deletions at 300 ms each take at least 1200 ms, room for about 60 ticks;
    // 20 is a cautious lower bound.
    EXPECT_GE(ticks, 20) << "the window's timer kept firing through the deletions";
    EXPECT_TRUE(dialog->isVisible());
}

// ---- The plan action ------------------------------------------------------------------------------------

TEST_F(ToolsDialog, ThePlansEventsAreAskedDeletedAndReported)
{
    // A plan's events are recognised by two forms of `external_id`, the bare uid and the uid
    // behind the `icu_sync:plan:` prefix. Both must go, and the event of `plan-2` must stay.
    fake.add_event(ATHLETE, event_on("2025-03-10", { { "external_id", "plan-1" } }));
    fake.add_event(ATHLETE, event_on("2025-04-10", { { "external_id", "icu_sync:plan:plan-1" } }));
    const Json other = fake.add_event(ATHLETE, event_on("2025-03-11", { { "external_id", "plan-2" } }));
    const auto dialog = make(QString::fromStdString(KEY), {}, QStringLiteral("Anna"), QStringLiteral("plan-1"));
    // The uid is trimmed again when the button is clicked, so the question and the report show
    // `plan-1` without the blanks typed here.
    dialog->panel()->plan_uid_edit()->setText(QStringLiteral("  plan-1  "));

    Boxes boxes;
    dialog->panel()->plan_button()->click();

    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Delete plan completely"));
    EXPECT_EQ(boxes.seen[0].text,
        QStringLiteral("Do you really want to delete EVERYTHING in Intervals that belongs to this plan UID?\nPlan UID: "
                       "plan-1"));
    EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Done"));
    EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Deleted: 2 event(s) for plan UID: plan-1"));
    EXPECT_EQ(remaining_ids(), (std::set<std::string> { id_of(other).toStdString() }));
    EXPECT_TRUE(dialog->isVisible());

    // A uid of blanks is empty after trimming, so this adds one warning and no question: three
    // boxes in total.
    dialog->panel()->plan_uid_edit()->setText(QStringLiteral("   "));
    dialog->panel()->plan_button()->click();
    ASSERT_EQ(boxes.seen.size(), 3u);
    EXPECT_EQ(boxes.seen[2].title, QStringLiteral("Error"));
    EXPECT_EQ(boxes.seen[2].text, QStringLiteral("Please enter a plan UID."));
}

TEST_F(ToolsDialog, AnotherPlansUidIsScannedOverTheWholeWindow)
{
    // Makes `open-plan` the project's plan, running from 3 March to 29 June 2025. Those dates can
    // narrow the search for that uid, but say nothing about where another plan's events lie.
    project_json().rebind(QString(),
        Json { { "plan", { { "uid", "open-plan" } } },
            { "event", { { "plan_start_date", "2025-03-03" }, { "plan_end_date", "2025-06-29" } } } });
    const auto dialog = make(QString::fromStdString(KEY), {}, QStringLiteral("Anna"), QStringLiteral("older-plan"));
    Boxes boxes;
    dialog->panel()->plan_button()->click();
    dialog->panel()->plan_uid_edit()->setText(QStringLiteral("open-plan"));
    dialog->panel()->plan_button()->click();
    const auto gets = fake.http().requests_to("GET", EVENTS);
    ASSERT_EQ(gets.size(), 2u);
    // The first click used `older-plan`, whose dates are unknown here, so the search spans the
    // whole window. The second used the open plan's uid and is bounded by its dates with two days
    // added on either side: 3 March becomes 1 March, and 29 June becomes 1 July.
    EXPECT_EQ(gets[0].param("oldest"), "1970-01-01");
    EXPECT_EQ(gets[0].param("newest"), "2100-12-31");
    EXPECT_EQ(gets[1].param("oldest"), "2025-03-01");
    EXPECT_EQ(gets[1].param("newest"), "2025-07-01");
}

// ---- Failures -------------------------------------------------------------------------------------------

TEST_F(ToolsDialog, FailuresShowTheirTextInTheFailureBoxForBothActions)
{
    // No table is passed to the dialog, so the expected text is the built-in wording with its two
    // languages.
    const QString denied = QStringLiteral(
        "Access denied (Intervals). Bitte API Key/Athlete-ID prüfen oder den Athlete erneut verlinken.");
    // A 401 fails the action with a single reply, and its body, if there is one, is appended on an
    // `Antwort` line. The 500 row scripts two replies in a row and expects a text with the status
    // but neither body. The two actions differ there in the fetched window: 9 to 13 March for the
    // picked 10 to 12, against the full span for a plan that is not open.
    const struct {
        const char* name;
        std::vector<FakeReply> replies;
        QString range_text;
        QString plan_text;
    } rows[] = {
        { "401 with body", { FakeReply::text("{\"error\": \"unauthorized\"}", 401) },
            "Delete failed: " + denied + "\nAntwort: {\"error\": \"unauthorized\"}",
            "Delete failed: " + denied + "\nAntwort: {\"error\": \"unauthorized\"}" },
        { "401 without body", { FakeReply::text("", 401) }, "Delete failed: " + denied, "Delete failed: " + denied },
        { "two 500s", { FakeReply::text("a", 500), FakeReply::text("b", 500) },
            QStringLiteral("Delete failed: Failed to fetch events (2025-03-09 to 2025-03-13): 500"),
            QStringLiteral("Delete failed: Failed to fetch events (1970-01-01 to 2100-12-31): 500") },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto dialog = make(QString::fromStdString(KEY), {}, QStringLiteral("Anna"), QStringLiteral("plan-1"));
        pick_range(dialog->panel(), QDate(2025, 3, 10), QDate(2025, 3, 12));
        Boxes boxes;
        for (QPushButton* button : { dialog->panel()->range_button(), dialog->panel()->plan_button() }) {
            // Drops replies left over from the previous button, so that each action meets exactly
            // the replies of its row.
            fake.http().clear_scripts();
            for (const FakeReply& reply : row.replies)
                fake.http().script("GET", EVENTS, reply, 1);
            button->click();
        }
        // Each button gives a question followed by a failure box, so the failures sit at indexes 1
        // and 3.
        ASSERT_EQ(boxes.seen.size(), 4u);
        EXPECT_EQ(boxes.seen[1].title, QStringLiteral("Error"));
        EXPECT_EQ(boxes.seen[1].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.seen[1].text, row.range_text);
        EXPECT_EQ(boxes.seen[3].text, row.plan_text);
        EXPECT_FALSE(boxes.seen[3].wait_cursor);
        EXPECT_TRUE(dialog->isVisible());
    }
}

TEST_F(ToolsDialog, TheOwnAthletesTokenAndAManagedAthletesKeyBothWork)
{
    const std::string token = fake.issue_token(ATHLETE);
    Json settings = default_app_config();
    // A different key in the settings would show up in the credentials checked below if the dialog
    // read it from there and not from its arguments.
    settings["intervals"]["api_key"] = "own-key-in-settings";
    save_app_config(settings);
    const struct {
        const char* name;
        QString key;
        QString token;
    } rows[] = {
        { "own athlete: token", QString(), QString::fromStdString(token) },
        { "managed athlete: key", QString::fromStdString(KEY), QString() },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Requests and events outlive a row: the log is emptied so the count below starts at zero,
        // and the event is added again because the first row deletes it.
        fake.http().clear_requests();
        fake.add_event(ATHLETE, event_on("2025-03-10", { { "external_id", "plan-1" } }));
        const auto dialog = make(row.key, row.token, QStringLiteral("Anna"), QStringLiteral("plan-1"));
        Boxes boxes;
        dialog->panel()->plan_button()->click();
        ASSERT_EQ(boxes.seen.size(), 2u);
        EXPECT_EQ(boxes.seen[1].text, QStringLiteral("Deleted: 1 event(s) for plan UID: plan-1"));
        // One fetch and one deletion. Both are checked, since the credentials have to go with
        // every request and not just with the first.
        ASSERT_EQ(fake.http().request_count(), 2u);
        for (const auto& request : fake.http().requests()) {
            if (!row.token.isEmpty())
                EXPECT_EQ(request.bearer_token(), token) << request.method;
            else
                EXPECT_EQ(request.basic_credentials(), std::pair(std::string("API_KEY"), KEY)) << request.method;
        }
    }
}

// ---- Pictures -------------------------------------------------------------------------------------------

class ToolsDialogPictures : public ToolsDialog, public ::testing::WithParamInterface<const char*> {
protected:
    // The style belongs to the whole application, so it goes back to light before the base class
    // cleans up; a dark run would otherwise colour the tests after it.
    void TearDown() override
    {
        install_app_style(qApp, QStringLiteral("light"));
        ToolsDialog::TearDown();
    }
};

TEST_P(ToolsDialogPictures, TheDialogAndItsQuestionRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    const auto dialog = make(QString::fromStdString(KEY), {}, QStringLiteral("Anna Muster"),
        QStringLiteral("7c7b8a9a-4a5a-4f7a-8f1c-7c2e8b2a9d6d"), QString::fromStdString(ATHLETE), &de);
    pick_range(dialog->panel(), QDate(2025, 3, 10), QDate(2025, 3, 16));
    QCoreApplication::processEvents();
    // The macro has to expand to a string literal, because it is joined to the folder name at
    // compile time.
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage image = dialog->grab().toImage();
    // The picture is measured in device pixels: at a ratio of 2, the 560 by 420 window gives an
    // image of 1120 by 840.
    EXPECT_EQ(image.size(), QSize(560, 420) * image.devicePixelRatio());
    EXPECT_TRUE(image.save(dir + QStringLiteral("/intervals_tools_dialog_%1.png").arg(theme)));
    // Point (3, 3) lies inside the layout's margin of 16, where no child widget covers the page
    // colour. `QColor::name()` returns lower-case hex, so the token is lowered to match.
    EXPECT_EQ(image.pixelColor(3, 3).name(), theme_token(QStringLiteral("PAGE_BG")).toLower());

    // The confirmation box as the user meets it.
    set_dialog_exec_hook([&](QDialog& box) {
        box.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(box.grab().save(dir + QStringLiteral("/intervals_tools_question_%1.png").arg(theme)));
        // Answering No ends the range action after the picture is taken, so nothing is fetched or
        // deleted.
        return int(QMessageBox::No);
    });
    dialog->panel()->range_button()->click();
    // The hook holds references to locals of this test and has to be removed before they go out of
    // scope.
    set_dialog_exec_hook({});

    // The progress of a run, in German as the longest texts come.
    ToolsProgressDialog progress(nullptr, &de);
    progress.show();
    progress.show_progress(120, 37);
    QCoreApplication::processEvents();
    EXPECT_TRUE(progress.grab().save(dir + QStringLiteral("/intervals_tools_progress_%1.png").arg(theme)));
    // Rejecting sets the stop flag and leaves the window open, since a worker may still be
    // finishing a request; `finish()` is what closes it.
    progress.reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(progress.isVisible()) << "Cancel asks the run to stop; the dialog waits for it";
    EXPECT_TRUE(progress.stop_flag().load());
    EXPECT_TRUE(progress.grab().save(dir + QStringLiteral("/intervals_tools_progress_stopping_%1.png").arg(theme)));
    progress.finish();
    EXPECT_FALSE(progress.isVisible());
}

// The theme doubles as the suffix of the test name, so a value added here has to be a valid
// GoogleTest name, made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Themes, ToolsDialogPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });
