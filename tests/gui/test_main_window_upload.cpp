// The main window's upload launcher against the fake Intervals server: counting, the dry-run switch, the ids
// written into the live plan and its file, cancel, the toasts, and quitting during a run.
#include "gui/shell/brindlemar_app.h"

#include "core/settings/app_config.h"
#include "core/base/bounded_join.h"
#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_upload.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/shell/toasts.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/bound_plan.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/unprivileged.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>

// GoogleTest finds PrintTo through the namespace of the argument's type. QString lives in the
// global one, so this has to stay outside the anonymous namespace below; with it a failed
// comparison prints readable text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::OWN;
using bm::test::OWN_KEY;

namespace {

// The athlete id in this path is the one plan_doc writes into the plan. Scripted replies and
// request filters match on the whole path, so the two have to change together.
const std::string EVENTS = "/api/v1/athlete/i42/events";

// Three workouts in the first of two phases and a race: six events on a first upload.
Json plan_doc(bool with_uid = true, bool with_race = true)
{
    // Three workouts, two phases and one race make 3 + 2 + 1 = 6 calendar events. The "neu" and
    // "aktualisiert" counts in the toasts cover the three workouts alone.
    Json doc = parse_json(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"uid": "u-1", "start_date": "2026-03-02", "end_date": "2026-03-15",
                 "event_a": {"name": "Stadtlauf", "date": "2026-03-15"}},
        "athlete": {"athlete_id": "i42"},
        "phases": [
            {"id": "base_1", "type": "base_1", "name": "Grundlage", "start_date": "2026-03-02", "end_date": "2026-03-08",
             "trainings": [
                {"id": "t1", "date": "2026-03-03", "name": "Lauf", "sport": "run", "duration": 45},
                {"id": "t2", "date": "2026-03-05", "name": "Rad", "sport": "ride", "duration": 90},
                {"id": "t3", "date": "2026-03-07", "name": "Lang", "sport": "run", "duration": 120}]},
            {"id": "peak", "type": "peak", "name": "Spitze", "start_date": "2026-03-09", "end_date": "2026-03-15",
             "trainings": []}
        ]})");
    // Without a uid the run has to make one and write it back into the plan.
    if (!with_uid)
        doc["plan"].erase("uid");
    // The race is sent ahead of everything else. Without it the first POST belongs to workout t1,
    // which lets a test script one reply and know where its id lands.
    if (!with_race)
        doc["plan"].erase("event_a");
    return doc;
}

// The toast's label holds HTML. Going through a QTextDocument drops the markup and resolves the
// entities, so tests compare the words a user reads.
QString plain_text_of(const Toast* toast)
{
    QTextDocument doc;
    doc.setHtml(toast->text_label()->text());
    return doc.toPlainText();
}

// Answers every dialog with Ok instead of letting it block the test, and records the message boxes
// among them. The hook holds a pointer to this object, so the destructor has to take it out again.
struct Boxes {
    Boxes()
    {
        set_dialog_exec_hook([this](QDialog& dialog) {
            // A dialog of another kind is still answered with Ok but leaves no entry, so the size
            // of `seen` counts message boxes only.
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                seen.push_back({ box->windowTitle(), box->text(), box->icon() });
            return int(QMessageBox::Ok);
        });
    }
    ~Boxes() { set_dialog_exec_hook({}); }
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };
    std::vector<Box> seen;
};

// Gives each test a bound plan file, a fake server that knows one athlete, and a configuration
// linked to that athlete. Tests drive the window through its header's signals, wait with the two
// helpers below, then look at the toast, the live plan, the file and the requests the server got.
class UploadLauncher : public ::testing::Test {
protected:
    UploadLauncher()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        fake.add_athlete(OWN, OWN_KEY, "Own");
        Json cfg = default_app_config();
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = OWN_KEY;
        save_app_config(cfg);
        // A value set in the shell that starts the tests would turn the uploads into dry runs. A
        // test that wants one sets the variable itself.
        env.unset("BM_INTERVALS_DRY_RUN");
    }

    // Binds `doc` as the project's plan file and makes a window over the bound document.
    std::unique_ptr<MainWindow> window_for(const Json& doc)
    {
        // Binding comes first because the model on the next line is built from what project_json()
        // then holds.
        bound.bind(doc);
        auto model = std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
        auto w = std::make_unique<MainWindow>(model, &i18n, Json::object());
        // The window calls this hook with the worker before the run gets going, which is the
        // moment to send it to the fake server. Every window a test builds by hand needs the same
        // hook.
        w->set_upload_start_hook([this](IntervalsUploadWorker& worker) { worker.set_base_url(fake.base_url()); });
        return w;
    }

    QString plan_file() const { return bound.root() + QStringLiteral("/trainingsplan.json"); }
    // The file once the store's queued writes are on disk.
    Json plan_on_disk() const
    {
        project_json().wait_for_queued_writes();
        return read_json(plan_file());
    }
    // Raw bytes rather than parsed JSON, so a rewrite with equal content but other formatting
    // shows up as well. A file that cannot be opened gives an empty array.
    QByteArray plan_bytes() const
    {
        project_json().wait_for_queued_writes();
        QFile file(plan_file());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Processes events until the window has seen the end of its run.
    static bool wait_for_end(MainWindow& w, std::chrono::milliseconds timeout = 15s)
    {
        QElapsedTimer clock;
        clock.start();
        while (w.upload_worker() && clock.elapsed() < timeout.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // One more turn for whatever was posted while the last pass cleared the worker.
        QCoreApplication::processEvents();
        return !w.upload_worker();
    }
    // Waits until the server has seen `count` requests, for 1000 rounds of 5 ms, so at least five
    // seconds before giving up. Together with a delayed reply it lets a test act while a call is
    // still under way.
    bool wait_for_requests(const char* method, std::size_t count)
    {
        for (int i = 0; i < 1000 && fake.http().requests_to(method, EVENTS).size() < count; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return fake.http().requests_to(method, EVENTS).size() >= count;
    }
    // Null when no toast has been shown, which is why callers assert on the pointer before reading
    // it.
    static Toast* last_toast(MainWindow& w)
    {
        const auto& toasts = w.toasts()->toasts();
        return toasts.empty() ? nullptr : toasts.back().data();
    }
    // Counts every request that is not a GET, whatever its path, so a dry run may read from the
    // server and still give 0. The cast is there because http() is reached through a non-const
    // server.
    std::size_t changes_sent() const
    {
        std::size_t n = 0;
        for (const auto& r : const_cast<FakeIntervalsServer&>(fake).http().requests())
            n += r.method != "GET";
        return n;
    }

    // Members are built in this order and destroyed in reverse. Windows are locals of the test
    // bodies, so they are gone before the translations and the server they point to.
    test::BoundPlan bound;
    FakeIntervalsServer fake;
    test::ScopedEnv env;
    I18n i18n;
};

} // namespace

TEST(UploadDryRunSwitch, OnlyExactlyEmptyZeroAndFalseInTwoSpellingsMeanARealRun)
{
    // Surrounding white space is ignored, the spelling is not: "\tfalse\n" means a real run,
    // "FALSE" a dry one. Anything unrecognised, "no" included, falls on the dry side, where
    // nothing is changed in the calendar.
    const std::vector<std::pair<const char*, bool>> rows = {
        { "", false },
        { "   ", false },
        { " 0 ", false },
        { "false", false },
        { "False", false },
        { "\tfalse\n", false },
        { "FALSE", true },
        { "1", true },
        { "yes", true },
        { "no", true },
        { "00", true },
    };
    for (const auto& [value, dry] : rows)
        EXPECT_EQ(upload_dry_run_switch(QString::fromLatin1(value)), dry) << '"' << value << '"';
}

TEST_F(UploadLauncher, APlanWithoutWorkoutsGivesAnInfoToastAndStartsNothing)
{
    Json doc = plan_doc();
    // Both phases and the race stay in the plan, so this also shows that they alone do not start a
    // run.
    doc["phases"][0]["trainings"] = Json::array();
    const auto w = window_for(doc);
    emit w->header()->upload_clicked();
    // No events are processed after the click: the decision not to start is made inside the
    // signal's handler.
    EXPECT_EQ(w->upload_worker(), nullptr);
    EXPECT_TRUE(w->header()->btn_upload()->isEnabled());
    EXPECT_TRUE(w->header()->progress_upload()->isHidden());
    Toast* toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(plain_text_of(toast), QStringLiteral("Info: Keine Trainings zum Upload gefunden"));
    EXPECT_EQ(toast->kind(), QStringLiteral("info"));
    EXPECT_EQ(toast->hide_timer()->interval(), 3000);
    EXPECT_EQ(fake.http().request_count(), 0u);
}

TEST_F(UploadLauncher, ADryRunReportsItsCountsWritesNoFileAndLeavesTheExportDateAlone)
{
    // The blanks around the value are part of the test; the switch trims them and sees "yes".
    env.set("BM_INTERVALS_DRY_RUN", " yes ");
    Json doc = plan_doc();
    // A workout that already has an event id counts as an update. With t2 marked, t1 and t3 are
    // new, which gives the "2 neu, 1 aktualisiert" expected below.
    doc["phases"][0]["trainings"][1]["intervals_event_id"] = 1234;
    doc["athlete"]["athlete_id"] = ""; // the own linked athlete is the target
    const auto w = window_for(doc);
    const QByteArray before = plan_bytes();
    ASSERT_FALSE(project_json().is_dirty());
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_end(*w));
    EXPECT_EQ(plan_bytes(), before);
    EXPECT_EQ(changes_sent(), 0u);
    EXPECT_FALSE(w->history()->last_export_utc());
    // The target athlete's id went into the live plan, which counts as changed; the window's flag stays.
    EXPECT_EQ(project_json().as_dict()->at("athlete").at("athlete_id"), OWN);
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_FALSE(w->is_dirty());
    Toast* toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(plain_text_of(toast), QStringLiteral("Erfolgreich: Upload fertig: 2 neu, 1 aktualisiert"));
    EXPECT_EQ(toast->kind(), QStringLiteral("success"));
    EXPECT_EQ(toast->hide_timer()->interval(), 3000);
}

TEST_F(UploadLauncher, ARealRunWritesEveryIdAndTheUidIntoThePlanFileAndASecondRunOnlyUpdates)
{
    std::optional<QString> uid_seam = QStringLiteral("0b5e7c1e-1111-4222-8333-944445555666");
    // The source reads the local uid_seam by reference, so it is taken out again once the run has
    // ended. A fixed value lets the test compare the uid in the file, the live plan and the
    // calendar.
    set_upload_uuid_source([&] { return *uid_seam; });
    auto w = window_for(plan_doc(/*with_uid=*/false));
    std::vector<std::array<int, 4>> progress;
    QObject::connect(w.get(), &MainWindow::uploadProgress, w.get(), [&](int c, int u, int t, int i) {
        progress.push_back({ c, u, t, i });
    });

    emit w->header()->upload_clicked();
    // Checked straight after the click, before any event is processed: the header has to change at
    // once, or a quick second click could start another run.
    EXPECT_FALSE(w->header()->btn_upload()->isEnabled());
    EXPECT_TRUE(w->header()->btn_upload_cancel()->isEnabled());
    EXPECT_FALSE(w->header()->chk_upload_wipe()->isEnabled());
    emit w->header()->upload_clicked(); // does nothing while the run goes
    ASSERT_TRUE(wait_for_end(*w));
    set_upload_uuid_source(std::nullopt);

    // Exactly three steps although six events are sent: the race and the phases report no progress
    // of their own. The second click above would show here as extra entries.
    EXPECT_EQ(progress, (std::vector<std::array<int, 4>> { { 1, 0, 3, 1 }, { 2, 0, 3, 2 }, { 3, 0, 3, 3 } }));
    EXPECT_TRUE(w->header()->btn_upload()->isEnabled());
    EXPECT_TRUE(w->header()->progress_upload()->isHidden());
    Toast* toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(plain_text_of(toast), QStringLiteral("Erfolgreich: Upload fertig: 3 neu, 0 aktualisiert"));
    EXPECT_EQ(toast->kind(), QStringLiteral("success"));
    EXPECT_EQ(toast->hide_timer()->interval(), 3000);
    EXPECT_TRUE(w->history()->last_export_utc()) << "a real, complete run counts as exported";
    EXPECT_FALSE(w->is_dirty()) << "ids are no change of the user's";

    const Json disk = plan_on_disk();
    EXPECT_EQ(disk["plan"]["uid"], ss(*uid_seam));
    EXPECT_EQ(project_json().as_dict()->at("plan").at("uid"), ss(*uid_seam)) << "the live plan has it too";
    for (const Json& training : disk["phases"][0]["trainings"])
        EXPECT_TRUE(training.contains("intervals_event_id")) << training.dump();
    EXPECT_TRUE(disk["phases"][0].contains("intervals_event_id"));
    EXPECT_TRUE(disk["phases"][1].contains("intervals_event_id"));
    EXPECT_TRUE(disk["plan"]["event_a"].contains("intervals_event_id"));
    // File and live plan must hold the same ids. If they differed, a later save from the live plan
    // would lose or swap them.
    EXPECT_EQ(disk["phases"][0]["trainings"], project_json().as_dict()->at("phases")[0]["trainings"]);
    const std::size_t calendar = fake.events(OWN).size();
    EXPECT_EQ(calendar, 6u);
    // All six events carry the plan's uid as external_id, so it marks which plan an event belongs
    // to, not which single event it is.
    for (const Json& event : fake.events(OWN))
        EXPECT_EQ(event.at("external_id"), ss(*uid_seam));

    // After a restart the plan comes from its file; the next run updates the same events.
    w.reset();
    // Binds the files again so that the plan is read from disk. What the second run knows of the
    // first one's events is then only what was saved.
    set_project_files(bound.root(), plan_file());
    ASSERT_FALSE(project_json().is_dirty());
    w = std::make_unique<MainWindow>(
        std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())), &i18n, Json::object());
    w->set_upload_start_hook([this](IntervalsUploadWorker& worker) { worker.set_base_url(fake.base_url()); });
    // Sets the window's flag beforehand so the check after the run can tell "left alone" from
    // "never set".
    w->mark_dirty();
    // Without this the POSTs of the first run would still be listed and the check for none would
    // fail.
    fake.http().clear_requests();
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_end(*w));
    EXPECT_TRUE(fake.http().requests_to("POST", EVENTS).empty());
    EXPECT_EQ(fake.events(OWN).size(), calendar) << "no duplicate";
    EXPECT_EQ(plain_text_of(last_toast(*w)), QStringLiteral("Erfolgreich: Upload fertig: 0 neu, 3 aktualisiert"));
    EXPECT_TRUE(w->is_dirty()) << "nor does a run clear the flag";
    // The store keeps a changed flag of its own, apart from the window's. It is clear here because
    // the file matches the live plan.
    EXPECT_FALSE(project_json().is_dirty());
}

TEST_F(UploadLauncher, AnEditMadeDuringTheRunSurvivesBesideTheIds)
{
    // The last argument limits the script to one request; later POSTs get the fake server's usual
    // answer. With no race, that one request is t1's, so 4711 belongs to it.
    fake.http().script("POST", EVENTS, FakeReply::delayed(400ms, FakeReply::json({ { "id", 4711 } })), 1);
    const auto w = window_for(plan_doc(true, /*with_race=*/false));
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_requests("POST", 1));
    // The user edits the plan meanwhile: a note, and the workout under way is renamed.
    Json& live = *project_json().as_dict();
    live["plan"]["notes"] = "geändert während des Uploads";
    live["phases"][0]["trainings"][0]["name"] = "Lauf locker";
    ASSERT_TRUE(wait_for_end(*w));

    const Json disk = plan_on_disk();
    // The same checks run on the file and on the live plan. The cast gives both list entries the
    // type const Json*, which the braced list needs.
    for (const Json* doc : { &disk, static_cast<const Json*>(project_json().as_dict().get()) }) {
        const Json& d = *doc;
        EXPECT_EQ(d.at("plan").at("notes"), "geändert während des Uploads");
        EXPECT_EQ(d.at("phases")[0]["trainings"][0]["name"], "Lauf locker");
        EXPECT_EQ(d.at("phases")[0]["trainings"][0]["intervals_event_id"], 4711) << "found again by its id";
        EXPECT_TRUE(d.at("phases")[0]["trainings"][2].contains("intervals_event_id"));
    }
}

TEST_F(UploadLauncher, ACancelReportsTheCountsReachedAndDoesNotMarkThePlanExported)
{
    // The race goes first and takes a while; the cancel comes meanwhile.
    fake.http().script("POST", EVENTS, FakeReply::delayed(400ms, FakeReply::json({ { "id", 9001 } })), 1);
    const auto w = window_for(plan_doc());
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_requests("POST", 1));
    emit w->header()->upload_cancel_clicked();
    EXPECT_FALSE(w->header()->btn_upload_cancel()->isEnabled());
    EXPECT_FALSE(w->header()->btn_upload_cancel()->isHidden()) << "shown until the end is seen";
    ASSERT_TRUE(wait_for_end(*w));
    Toast* toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    // The race was sent but is not among the workouts counted, hence "0 neu". The five left over
    // are the three workouts and the two phases.
    EXPECT_EQ(
        plain_text_of(toast), QStringLiteral("Info: Upload abgebrochen: 0 neu, 0 aktualisiert, 5 nicht hochgeladen"));
    EXPECT_EQ(toast->kind(), QStringLiteral("info"));
    EXPECT_EQ(toast->hide_timer()->interval(), 3000);
    EXPECT_FALSE(w->history()->last_export_utc());
    EXPECT_EQ(plan_on_disk()["plan"]["event_a"]["intervals_event_id"], 9001) << "the race sent before stays";
    // The cancel lets the call under way finish, which is how the race got its id, and stops
    // before the next one.
    EXPECT_EQ(fake.http().requests_to("POST", EVENTS).size(), 1u);
}

TEST_F(UploadLauncher, TheEndIsReportedOnTheTurnAfterTheRunSaysItHasEnded)
{
    // Slow enough that the spy is listening before the run ends.
    fake.http().script("POST", EVENTS, FakeReply::delayed(300ms, FakeReply::json({ { "id", 4711 } })), 1);
    const auto w = window_for(plan_doc());
    emit w->header()->upload_clicked();
    IntervalsUploadWorker* worker = w->upload_worker();
    ASSERT_NE(worker, nullptr);
    QSignalSpy ended(worker, &IntervalsUploadWorker::run_finished);
    // The wait returns as soon as the signal has arrived, so the window may not have handled the
    // end yet; the next step delivers it.
    ASSERT_TRUE(ended.wait(15000));
    // No poll: what the run posted as it ended is all the window needs.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w->upload_worker(), nullptr);
    EXPECT_TRUE(w->header()->btn_upload()->isEnabled());
    Toast* toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->kind(), QStringLiteral("success"));
    EXPECT_EQ(plan_on_disk()["plan"]["event_a"]["intervals_event_id"], 4711) << "the ids went in before the end";
}

TEST_F(UploadLauncher, FailuresAreErrorToastsForSevenSeconds)
{
    // One refused event: the run is incomplete and not exported.
    fake.http().script("POST", EVENTS, FakeReply::json({ { "error", "nope" } }, 500), 1);
    auto w = window_for(plan_doc());
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_end(*w));
    Toast* toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(
        plain_text_of(toast), QStringLiteral("Fehler: Upload unvollständig: 3 neu, 0 aktualisiert, 1 fehlgeschlagen"));
    EXPECT_EQ(toast->kind(), QStringLiteral("error"));
    EXPECT_EQ(toast->hide_timer()->interval(), 7000);
    EXPECT_FALSE(w->history()->last_export_utc());

    // A run that cannot start: no athlete in the project and none linked.
    save_app_config(default_app_config());
    Json doc = plan_doc();
    doc["athlete"]["athlete_id"] = "";
    w = window_for(doc);
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_end(*w));
    toast = last_toast(*w);
    ASSERT_NE(toast, nullptr);
    // In the user's words from the table, naming no internal key.
    EXPECT_EQ(plain_text_of(toast),
        QStringLiteral("Fehler: ")
            + t(w->i18n(), QStringLiteral("upload.error.no_athlete"), QString::fromUtf8(UPLOAD_NO_ATHLETE_MESSAGE)));
    EXPECT_FALSE(plain_text_of(toast).contains(QStringLiteral("own_athlete")));
    EXPECT_EQ(toast->kind(), QStringLiteral("error"));
    EXPECT_EQ(toast->hide_timer()->interval(), 7000);
    EXPECT_TRUE(w->header()->btn_upload()->isEnabled());
}

TEST_F(UploadLauncher, AWorkerThatCannotStartGivesTheCriticalBoxAndTheHeaderItsNormalState)
{
    Boxes boxes;
    const auto w = window_for(plan_doc());
    // Replaces the hook window_for installed. The exception leaves the hook before the run has
    // started, and its text becomes the text of the box.
    w->set_upload_start_hook([](IntervalsUploadWorker&) { throw std::runtime_error("kein Thread frei"); });
    emit w->header()->upload_clicked();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, QStringLiteral("Intervals Upload"));
    EXPECT_EQ(boxes.seen[0].text, QStringLiteral("kein Thread frei"));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w->upload_worker(), nullptr);
    EXPECT_TRUE(w->header()->btn_upload()->isEnabled());
    EXPECT_TRUE(w->header()->progress_upload()->isHidden());
}

TEST_F(UploadLauncher, QuittingGivesTheCallUnderWayItsGraceAndWritesItsIdBeforeTheThreadIsGone)
{
    // One second is less than the default grace of 1500 ms, so the reply still comes in time and
    // its id can be saved.
    fake.http().script("POST", EVENTS, FakeReply::delayed(1s, FakeReply::json({ { "id", 777 } })), 1);
    const auto w = window_for(plan_doc(true, /*with_race=*/false));
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_requests("POST", 1));
    // A QPointer turns null when the object is deleted, so the check below tells a destroyed
    // worker from one the window has merely let go of.
    QPointer<IntervalsUploadWorker> worker = w->upload_worker();
    QElapsedTimer clock;
    clock.start();
    w->finish_upload_for_quit();
    EXPECT_LT(clock.elapsed(), 3000) << "the quit's bound";
    EXPECT_EQ(w->upload_worker(), nullptr);
    EXPECT_TRUE(worker.isNull()) << "joined and gone";
    EXPECT_EQ(plan_on_disk()["phases"][0]["trainings"][0]["intervals_event_id"], 777);
    // Two workouts and both phases were still waiting. Quitting finishes the call under way and
    // sends none of them.
    EXPECT_EQ(fake.http().requests_to("POST", EVENTS).size(), 1u) << "no further call";
}

TEST_F(UploadLauncher, PastTheGraceTheCallIsEndedAndTheThreadWithinASecond)
{
    // Far longer than any grace, so the reply cannot arrive and the call has to be broken off.
    fake.http().script("POST", EVENTS, FakeReply::delayed(20s, FakeReply::json({ { "id", 777 } })), 1);
    const auto w = window_for(plan_doc(true, /*with_race=*/false));
    EXPECT_EQ(MainWindow::UPLOAD_QUIT_GRACE, 1500ms);
    // The grace has to stay below the whole budget for joining, or no time would be left to end
    // the call and the thread after it.
    EXPECT_LT(MainWindow::UPLOAD_QUIT_GRACE, QUIT_JOIN_BUDGET);
    w->set_upload_quit_grace(300ms);
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_requests("POST", 1));
    QElapsedTimer clock;
    clock.start();
    w->finish_upload_for_quit();
    // The 300 ms grace set above plus one second for ending the call and joining the thread.
    EXPECT_LT(clock.elapsed(), 300 + 1000);
    EXPECT_EQ(w->upload_worker(), nullptr);
    // No reply came, so there is no id to save, and the workout stays without one.
    EXPECT_FALSE(plan_on_disk()["phases"][0]["trainings"][0].contains("intervals_event_id"));
}

TEST_F(UploadLauncher, ClosingTheWindowDuringARunJoinsTheThread)
{
    fake.http().script("POST", EVENTS, FakeReply::delayed(300ms, FakeReply::json({ { "id", 31 } })), 1);
    auto w = window_for(plan_doc(true, false));
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_requests("POST", 1));
    // finish_upload_for_quit is not called here: destroying the window alone has to wait for the
    // run and save its id. The 300 ms reply fits into the default grace.
    w.reset();
    EXPECT_EQ(plan_on_disk()["phases"][0]["trainings"][0]["intervals_event_id"], 31);
}

// ---- Pictures -----------------------------------------------------------------------------------------------

class UploadPictures : public ::testing::TestWithParam<const char*> {
protected:
    // The dialog hook and the application style both outlast a test. The hook also refers to
    // locals of the test body, so it is cleared here, which happens after a failed assertion too.
    void TearDown() override
    {
        set_dialog_exec_hook({});
        install_app_style(qApp, QStringLiteral("light"));
    }
    test::BoundPlan bound;
};

TEST_P(UploadPictures, TheStartFailureBoxAndTheRunningHeaderRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    bound.bind(plan_doc());
    MainWindow w(std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())), &i18n, Json::object());
    w.show();
    // Puts the header into its running look without a worker, so the picture does not depend on
    // the timing of a real run.
    w.header()->set_upload_running(true, 3);
    w.header()->set_upload_progress(3, 2);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.header()->grab().save(dir + QStringLiteral("/upload_running_header_%1.png").arg(theme)));
    w.header()->set_upload_running(false);

    // Set only inside the hook, so the final check fails both when the picture cannot be saved and
    // when no box was opened.
    bool shot = false;
    set_dialog_exec_hook([&](QDialog& dialog) {
        // The hook stands in for the dialog's own exec, so the box has to be shown and its events
        // processed here before it can be grabbed in its final layout.
        dialog.show();
        QCoreApplication::processEvents();
        shot = dialog.grab().save(dir + QStringLiteral("/upload_start_failed_%1.png").arg(theme));
        return int(QMessageBox::Ok);
    });
    w.set_upload_start_hook(
        [](IntervalsUploadWorker&) { throw std::runtime_error("Der Upload konnte nicht starten."); });
    emit w.header()->upload_clicked();
    EXPECT_TRUE(shot);
}

// The theme's name is part of each picture's file name, for example
// upload_running_header_dark.png, so the two runs do not overwrite each other.
INSTANTIATE_TEST_SUITE_P(Themes, UploadPictures, ::testing::Values("light", "dark"));

TEST_F(UploadLauncher, ThePlanFileTheProgramCouldNotUseIsKeptBesideItselfBeforeTheUploadsSaveReplacesIt)
{
    // Valid JSON, but with an array at the top where a plan has an object, so the program cannot
    // use it as a plan.
    const QByteArray original = R"([{"phases":[{"id":"p1","note":"must survive"}]}])";
    bound.bind(Json::object());
    {
        // The inner block closes the file, and so flushes it, before set_project_files reads it
        // again.
        QFile file(plan_file());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(original);
    }
    set_project_files(bound.root(), plan_file());
    // The store remembers that the file on disk was not usable. Nothing is copied yet; the backup
    // is made when a save is about to replace the file.
    ASSERT_TRUE(project_json().backup_due());
    // The user builds a plan in the empty one the window shows, then uploads it.
    project_json().assign(plan_doc(true, false));
    auto w = std::make_unique<MainWindow>(
        std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())), &i18n, Json::object());
    w->set_upload_start_hook([this](IntervalsUploadWorker& worker) { worker.set_base_url(fake.base_url()); });
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_end(*w));

    const QFileInfo info(plan_file());
    project_json().wait_for_queued_writes();
    const QStringList backups = info.dir().entryList({ info.fileName() + QStringLiteral(".bak-*") }, QDir::Files);
    // Exactly one backup, with the original bytes: a copy made after the first save would hold the
    // new plan instead.
    ASSERT_EQ(backups.size(), 1);
    QFile backup(info.dir().filePath(backups.first()));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), original);
    EXPECT_TRUE(plan_on_disk()["phases"][0]["trainings"][0].contains("intervals_event_id"));
}

TEST_F(UploadLauncher, IdsThatCannotBeWrittenGiveAnErrorToastNamingTheFileAndMarkThePlanChanged)
{
    // Root may write regardless of permission bits, so the next step would have no effect for it.
    BM_TEST_AS_UNPRIVILEGED_USER();
    auto w = window_for(plan_doc(true, false));
    // Takes the write permission from the directory, not from the file, so no new file can be
    // created there while the plan stays readable.
    ASSERT_TRUE(QFile::setPermissions(bound.root(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    emit w->header()->upload_clicked();
    ASSERT_TRUE(wait_for_end(*w));
    project_json().wait_for_queued_writes();
    // The failed write is reported to the window through its event loop, possibly after the run
    // has ended, so the toast is polled for while events are processed.
    QTRY_VERIFY_WITH_TIMEOUT(last_toast(*w) && last_toast(*w)->kind() == QStringLiteral("error"), 10000);
    // Gives the permission back before the checks, so the project directory can be written to and
    // cleared away again.
    QFile::setPermissions(
        bound.root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString text = plain_text_of(last_toast(*w));
    EXPECT_TRUE(text.contains(plan_file())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Event-IDs"))) << text.toStdString();
    // A run that saves its ids leaves this flag alone. Here the ids exist only in memory, so both
    // flags have to be set or closing the window would drop them without a question.
    EXPECT_TRUE(w->is_dirty());
    EXPECT_TRUE(project_json().is_dirty()) << "Save and the close question keep the ids";
    EXPECT_TRUE(project_json().as_dict()->at("phases")[0]["trainings"][0].contains("intervals_event_id"));
    // The failed save left the old file whole: it can still be parsed and has no ids.
    EXPECT_FALSE(read_json(plan_file())["phases"][0]["trainings"][0].contains("intervals_event_id"));
}

namespace {

// The configuration's messages name internal keys in German; the window shows the table's words instead.
TEST(UploadFailureText, TheConfigurationsMessagesComeFromTheTablesInTheWindowsLanguage)
{
    for (const char* lang : { "fr", "en", "de" }) {
        bm::I18n i18n(bm::I18n::default_base_dir(), QLatin1String(lang));
        const QString no_athlete
            = bm::upload_failure_text(&i18n, QString::fromUtf8(bm::UPLOAD_NO_ATHLETE_MESSAGE));
        EXPECT_EQ(no_athlete, i18n.t(QStringLiteral("upload.error.no_athlete"))) << lang;
        const QString no_access
            = bm::upload_failure_text(&i18n, QString::fromUtf8(bm::UPLOAD_NO_CREDENTIALS_MESSAGE));
        EXPECT_EQ(no_access, i18n.t(QStringLiteral("upload.error.no_credentials"))) << lang;
        // The message is a fixed prefix followed by a detail that varies. The wording is swapped
        // for the table's, while the bracketed detail at the end has to come through unchanged.
        const QString link = bm::upload_failure_text(
            &i18n, QString::fromUtf8(bm::UPLOAD_LINK_STATE_MESSAGE_PREFIX) + QStringLiteral("OSError: kaputt)"));
        EXPECT_TRUE(link.endsWith(QStringLiteral("(OSError: kaputt)"))) << link.toStdString();
        for (const QString& text : { no_athlete, no_access, link }) {
            EXPECT_FALSE(text.contains(QStringLiteral("own_athlete"))) << lang;
            EXPECT_FALSE(text.contains(QStringLiteral("managed"))) << lang;
        }
        // A message of blanks alone counts as empty and gets the general failure text, so the
        // toast is never without words.
        EXPECT_EQ(bm::upload_failure_text(&i18n, QStringLiteral("  ")), i18n.t(QStringLiteral("upload.failed")));
    }
    bm::I18n fr(bm::I18n::default_base_dir(), QStringLiteral("fr"));
    // The loop compares against the table itself. A literal French word here also shows that the
    // table really answers in French.
    EXPECT_TRUE(bm::upload_failure_text(&fr, QString::fromUtf8(bm::UPLOAD_NO_ATHLETE_MESSAGE))
                    .contains(QStringLiteral("Athlète")));
}

} // namespace
