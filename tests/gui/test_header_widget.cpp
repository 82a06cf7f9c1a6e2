/*
 * Drives a HeaderWidget through its accessors, slots and signals and checks what it shows and what
 * it writes back. The usual pattern is to put a plan into the bound project document, build a
 * header from a model and a translation table, then act and compare labels, chips, menus or the
 * document itself. Tests that change the document directly call reload_from_project afterwards,
 * whereas a bound history or a language load updates the header without further calls. Modal
 * dialogs are answered by a hook, so the code under test does not block. The last two suites also
 * save pictures of the header and its history menu in both themes.
 */
#include "gui/shell/header_widget.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/base/utils.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/athlete/athlete_page.h"
#include "gui/kit/dialogs.h"
#include "gui/intervals/intervals_tools_dialog.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/text_fit_probes.h"
#include "tests/support/scoped_env.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;

namespace {

// One constant for the document's uid, so that the chip text, the clipboard content and the uid
// field of the calendar tools can all be compared with the same value.
const QString kUid = QStringLiteral("5f0c2d7e-1111-4222-8333-944455556666");

// Returns a fresh document on each call, so a test can erase or overwrite keys without touching
// another test's plan. The dates lie in different months, which makes the expected local strings
// distinct: 06.01.25, 29.06.25 and 27.04.25.
Json plan_doc()
{
    Json doc = Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {
            "start_date": "2025-01-06",
            "end_date": "2025-06-29",
            "notes": "",
            "training_days": "",
            "phase_colors": {},
            "event_a": {"name": "Hamburg Marathon", "date": "2025-04-27", "goal": "sub 3:15"}
        },
        "athlete": {"athlete_id": ""},
        "phases": []
    })");
    // Set after parsing because the raw string literal cannot refer to kUid.
    doc["plan"]["uid"] = ss(kUid);
    return doc;
}

// A model with a name and nothing else for the chips to show. Tests use it when the document
// should decide what appears, or as the plain model that has to clear the chips of an earlier one.
std::shared_ptr<const PlanModel> model_named(const QString& name)
{
    auto model = std::make_shared<PlanModel>(create_empty_plan_model());
    model->plan_name = name;
    return model;
}

// A model with an FTP, training days and a race date. Its race date equals the one in plan_doc, so
// a goal chip reading 27.04.25 does not by itself tell which of the two it came from; the chip
// test uses a different date for that.
std::shared_ptr<const PlanModel> model_with_chips()
{
    auto model = std::make_shared<PlanModel>(create_empty_plan_model());
    model->plan_name = QStringLiteral("Model plan");
    model->ftp = 250;
    model->sport_days = QStringLiteral("run: 3");
    model->event_date = QDate(2025, 4, 27);
    return model;
}

// Answers every modal run through the dialog seam and keeps each dialog's title and kind.
class DialogAnswers {
public:
    // With no answer function every dialog is rejected, as if the user had closed it. An answer
    // function can look at the dialog, fill in its fields and return the result code the caller
    // should see.
    explicit DialogAnswers(std::function<int(QDialog&)> answer = {})
    {
        // The lambda captures this, so the object must stay alive and at the same address for as
        // long as the hook is installed. Anything the answer captures by reference must outlive
        // the hook as well, which is why tests declare such variables before the DialogAnswers.
        set_dialog_exec_hook([this, answer](QDialog& dialog) {
            titles.push_back(dialog.windowTitle());
            // Only message boxes have a text to keep, so texts can be shorter than titles, and
            // equal indexes match only when every dialog was a message box.
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                texts.push_back(box->text());
            return answer ? answer(dialog) : int(QDialog::Rejected);
        });
    }
    // An empty function removes the hook, so no later dialog calls into a destroyed object.
    ~DialogAnswers() { set_dialog_exec_hook({}); }
    std::vector<QString> titles;
    std::vector<QString> texts;
};

class Header : public ::testing::Test {
protected:
    Header()
        : i18n(I18n::default_base_dir(), QStringLiteral("en"))
        , date_locale(QLocale(QLocale::German, QLocale::Germany))
    {
    }
    // The hook is set through a free function and is not tied to the fixture, so it is cleared
    // here as well, before the next test starts.
    void TearDown() override { set_dialog_exec_hook({}); }

    // A header made in a test body is a local or is owned by one, so it is destroyed before these
    // members. The I18n pointer it was given therefore stays valid for its whole life.
    test::BoundPlan bound;
    I18n i18n;
    ScopedSystemDateLocale date_locale; // short dates dd.MM.yy
};

// ---- No project, the project's parts ---------------------------------------------------------------------

TEST_F(Header, WithoutAProjectTheTitleSaysSoTheMetaLineShowsDashesAndTheProjectControlsAreOff)
{
    // No plan file is bound in this test, so the header has both document content and a filled
    // model at hand and still has to show the empty state.
    bound.doc()["plan"] = plan_doc()["plan"]; // content alone does not make a project
    HeaderWidget header(model_with_chips(), &i18n);
    EXPECT_EQ(header.objectName(), QStringLiteral("Header"));
    EXPECT_EQ(header.title_label()->text(), QStringLiteral("No project loaded"));
    EXPECT_EQ(header.meta_label()->text(),
        QStringLiteral(
            "Period: \u2014 \u2013 \u2014 (Event: <span style=\"color:#F97316; font-weight:700\">\u2014</span>)"));
    EXPECT_EQ(header.folder_label()->full_text(), QString());
    // The header is never shown here, so isVisible would be false for every child. isHidden tells
    // whether the widget itself was hidden, which is the state the header controls.
    for (QWidget* hidden :
        std::initializer_list<QWidget*> { header.uid_row(), header.uid_chip(), header.ftp_chip(),
            header.training_days_chip(), header.goal_chip(), header.last_export_chip(), header.version_chip(),
            header.btn_upload_cancel(), header.progress_upload(), header.intervals_lock_slot(), header.athlete_slot() })
        EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
    EXPECT_FALSE(header.btn_upload()->isEnabled());
    EXPECT_FALSE(header.chk_upload_wipe()->isEnabled());
    EXPECT_FALSE(header.meta_edit_button()->isEnabled());
    EXPECT_EQ(header.meta_edit_button()->toolTip(), QStringLiteral("Please open a project first"));
    EXPECT_EQ(header.btn_upload()->text(), QStringLiteral("Upload to Intervals"));
    EXPECT_TRUE(header.btn_plan()->isChecked());
}

TEST_F(Header, TheProjectFolderIsThePlanFilesFolderOrTheOneAboveAnOlderTrainingsplanFolder)
{
    // The second column is the part expected after the root. Three cases give the root itself: a
    // file directly in it, and a file in a Trainingsplan folder in either spelling, since the
    // folder name is matched without regard to case. A folder with another name, such as plans, is
    // kept.
    const std::pair<const char*, const char*> cases[] = {
        { "trainingsplan.json", "" },
        { "Trainingsplan/trainingsplan.json", "" },
        { "TRAININGSPLAN/trainingsplan.json", "" },
        { "plans/trainingsplan.json", "/plans" },
    };
    for (auto [file, folder] : cases) {
        bound.bind(plan_doc(), QLatin1String(file));
        HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
        // The path is compared in native separators because the label shows it the way the
        // platform writes it.
        EXPECT_EQ(header.folder_label()->full_text(), QDir::toNativeSeparators(bound.root() + QLatin1String(folder)))
            << file;
        EXPECT_EQ(header.folder_label()->toolTip(), header.folder_label()->full_text()) << file;
    }
}

TEST_F(Header, AProjectShowsTheRaceAsTitleTheLocalDatesAndTheUidWhichAClickCopies)
{
    bound.bind(plan_doc());
    // The model carries a different name from the document's race, so the title check proves that
    // the race name wins over the plan name.
    HeaderWidget header(model_named(QStringLiteral("Model plan")), &i18n);
    EXPECT_EQ(header.title_label()->text(), QStringLiteral("Hamburg Marathon"));
    // The dates are stored as yyyy-MM-dd and shown in the fixture's German short format:
    // 2025-01-06 becomes 06.01.25. The event date alone is wrapped in the coloured span.
    EXPECT_EQ(header.meta_label()->text(),
        QStringLiteral("Period: 06.01.25 \u2013 29.06.25 (Event: <span style=\"color:#F97316; "
                       "font-weight:700\">27.04.25</span>)"));
    EXPECT_EQ(header.uid_chip()->text(), QStringLiteral("UID: ") + kUid);
    EXPECT_FALSE(header.uid_row()->isHidden());
    EXPECT_TRUE(header.btn_upload()->isEnabled());
    EXPECT_TRUE(header.meta_edit_button()->isEnabled());
    EXPECT_EQ(header.meta_edit_button()->toolTip(), QStringLiteral("Edit plan/event"));

    // Emptied first, so a uid left by an earlier copy cannot make the check below pass. The click
    // has to copy the bare uid, without the "UID: " prefix the chip displays.
    QApplication::clipboard()->clear();
    QTest::mouseClick(header.uid_chip(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), kUid);
}

TEST_F(Header, DocumentTextsShowAsPlainTextAndUnreadableDatesAsStoredButEscaped)
{
    Json doc = plan_doc();
    doc["plan"]["event_a"]["name"] = "<b>Iron</b> & Co";
    doc["plan"]["event_a"]["date"] = "<soon>";
    // The start date is found under plan_start_date once start_date is missing. The uid below is
    // left in place but empty, which shows that an empty value also leads to the older key, and
    // the spaces around the older uid are trimmed.
    doc["plan"].erase("start_date");
    doc["plan"]["plan_start_date"] = "2025-02-03";
    doc["plan"]["uid"] = "";
    doc["plan"]["plan_uid"] = " older-uid ";
    bound.bind(doc);
    HeaderWidget header(model_named(QStringLiteral("Model plan")), &i18n);
    // Title and meta line protect themselves in different ways. The title is a plain text label,
    // so the tags stay visible as typed. The meta line is rich text because of its coloured span,
    // so a date that cannot be parsed has to be escaped before it goes in.
    EXPECT_EQ(header.title_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.title_label()->text(), QStringLiteral("<b>Iron</b> & Co"));
    EXPECT_TRUE(header.meta_label()->text().startsWith(QStringLiteral("Period: 03.02.25 \u2013 29.06.25")));
    EXPECT_TRUE(header.meta_label()->text().contains(QStringLiteral(">&lt;soon&gt;</span>")));
    EXPECT_EQ(header.uid_chip()->text(), QStringLiteral("UID: older-uid"));

    // A race without a name: the model's name.
    bound.doc()["plan"]["event_a"]["name"] = "  ";
    // A name of two spaces counts as no name. The header was built before this change, so it has
    // to be told to read the document again.
    header.reload_from_project();
    EXPECT_EQ(header.title_label()->text(), QStringLiteral("Model plan"));
}

TEST_F(Header, TheMetaLineFallsBackToPlainTextWhenTheTemplateCannotBeFormatted)
{
    // A table whose template has a stray brace.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("i18n"))));
    // The table holds this one key, with a closing part that opens a brace and never ends it, so
    // formatting fails although {start} and {end} are valid.
    write_json_file(
        dir.filePath(QStringLiteral("i18n/xx.json")), Json { { "header.plan_meta_v1", "Zeit {start} bis {end} {" } });
    I18n broken(dir.path(), QStringLiteral("xx"));
    bound.bind(plan_doc());
    HeaderWidget header(model_named(QStringLiteral("x")), &broken);
    // The fallback is the English wording even though the table's own text begins with "Zeit", and
    // it has no span around the event date.
    EXPECT_EQ(header.meta_label()->text(), QStringLiteral("Period: 06.01.25 \u2013 29.06.25 (Event: 27.04.25)"));
}

// ---- The model's chips ---------------------------------------------------------------------------------

TEST_F(Header, TheFtpAndTrainingDaysChipsFollowTheModelAndTheGoalChipTheDocumentsRaceAtEveryReload)
{
    // With the race gone from the document and a model without chip values, the header starts with
    // the FTP and goal chips hidden, so each later appearance is caused by the step before it.
    Json without_race = plan_doc();
    without_race["plan"].erase("event_a");
    bound.bind(without_race);
    HeaderWidget header(model_named(QStringLiteral("plain")), &i18n);
    EXPECT_TRUE(header.ftp_chip()->isHidden());
    EXPECT_TRUE(header.goal_chip()->isHidden());

    // The meta editor writes the race into the document and leaves the model: the chip follows the document.
    bound.doc()["plan"]["event_a"] = { { "name", "Stadtlauf" }, { "date", "2027-04-11" } };
    header.reload_from_project();
    EXPECT_EQ(header.goal_chip()->text(), QStringLiteral("Goal: 11.04.27"));
    EXPECT_FALSE(header.goal_chip()->isHidden());
    // Back to the original date before the next reload, which is expected to show 27.04.25 again.
    bound.doc()["plan"]["event_a"]["date"] = "2025-04-27";

    // The new model is set first and the reload follows, so the chips are filled from the new
    // model and the current document together.
    header.set_model(model_with_chips());
    header.reload_from_project();
    EXPECT_FALSE(header.ftp_chip()->isHidden());
    EXPECT_FALSE(header.training_days_chip()->isHidden());
    EXPECT_FALSE(header.goal_chip()->isHidden());
    EXPECT_EQ(header.ftp_chip()->text(), QStringLiteral("FTP: 250 W"));
    // The chip says only that training days are set; the model's text "run: 3" does not appear in
    // it.
    EXPECT_EQ(header.training_days_chip()->text(), QStringLiteral("Training days: set"));
    EXPECT_EQ(header.goal_chip()->text(), QStringLiteral("Goal: 27.04.25"));

    // Another plan without them: nothing of the first stays on screen.
    header.set_model(model_named(QStringLiteral("other")));
    // The race has to be removed from the document too, because changing the model alone would
    // leave the goal chip in place.
    bound.doc()["plan"].erase("event_a");
    header.reload_from_project();
    EXPECT_TRUE(header.ftp_chip()->isHidden());
    EXPECT_TRUE(header.training_days_chip()->isHidden());
    EXPECT_TRUE(header.goal_chip()->isHidden());

    // Without a project they stay hidden, whatever the model holds.
    header.set_model(model_with_chips());
    // Empty paths take the project away while the header keeps the filled model. The FTP chip then
    // hides although the model has 250 W, and it comes back once the project area is enabled, with
    // no new model set in between.
    set_project_files({}, {});
    header.reload_from_project();
    EXPECT_TRUE(header.ftp_chip()->isHidden());
    header.set_project_area_enabled(true);
    EXPECT_FALSE(header.ftp_chip()->isHidden());
}

// ---- Upload controls -----------------------------------------------------------------------------------

TEST_F(Header, TheUploadDisplayClampsProgressAndSwitchesBetweenNormalAndRunning)
{
    bound.bind(plan_doc());
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    // Both spies are connected before the first click, because a QSignalSpy records only the
    // signals emitted after it was made.
    QSignalSpy uploads(&header, &HeaderWidget::upload_clicked);
    QSignalSpy cancels(&header, &HeaderWidget::upload_cancel_clicked);
    header.btn_upload()->click();
    EXPECT_EQ(uploads.count(), 1);

    // Starting a run swaps the controls: upload and the wipe option are disabled, cancel and the
    // progress bar appear, and the bar begins at 0 of the given total.
    header.set_upload_running(true, 7);
    EXPECT_FALSE(header.btn_upload()->isEnabled());
    EXPECT_FALSE(header.chk_upload_wipe()->isEnabled());
    EXPECT_TRUE(header.btn_upload_cancel()->isEnabled());
    EXPECT_FALSE(header.btn_upload_cancel()->isHidden());
    EXPECT_FALSE(header.progress_upload()->isHidden());
    EXPECT_EQ(header.progress_upload()->maximum(), 7);
    EXPECT_EQ(header.progress_upload()->value(), 0);
    header.btn_upload_cancel()->click();
    EXPECT_EQ(cancels.count(), 1);

    struct Case {
        int total, index, maximum, value;
    };
    // The index is limited to the range from 0 to total: 25 of 10 gives 10 and -3 gives 0. A total
    // of 0 becomes a maximum of 1, because a QProgressBar whose minimum and maximum are both 0
    // shows a busy animation. In that case the value stays 0 even for index 5.
    const Case cases[] = { { 10, 4, 10, 4 }, { 10, 25, 10, 10 }, { 10, -3, 10, 0 }, { 0, 0, 1, 0 }, { 0, 5, 1, 0 } };
    for (const Case& c : cases) {
        header.set_upload_progress(c.total, c.index);
        EXPECT_EQ(header.progress_upload()->minimum(), 0);
        EXPECT_EQ(header.progress_upload()->maximum(), c.maximum) << c.total << "/" << c.index;
        EXPECT_EQ(header.progress_upload()->value(), c.value) << c.total << "/" << c.index;
    }

    // Leaving the running state brings upload back and hides cancel and the bar. The wipe option
    // reads as off until it is ticked, so wiping has to be chosen on purpose.
    header.set_upload_running(false);
    EXPECT_TRUE(header.btn_upload()->isEnabled());
    EXPECT_TRUE(header.btn_upload_cancel()->isHidden());
    EXPECT_TRUE(header.progress_upload()->isHidden());
    EXPECT_FALSE(header.upload_wipe_enabled());
    header.chk_upload_wipe()->setChecked(true);
    EXPECT_TRUE(header.upload_wipe_enabled());
}

TEST_F(Header, APageButtonClickChecksItAndUnchecksTheOthers)
{
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    // The buttons act as an exclusive group: exactly the clicked page is checked, and clicking it
    // again does not leave the header without a page.
    header.btn_coach()->click();
    EXPECT_FALSE(header.btn_plan()->isChecked());
    EXPECT_TRUE(header.btn_coach()->isChecked());
    header.btn_coach()->click(); // a second click keeps it checked
    EXPECT_TRUE(header.btn_coach()->isChecked());
    // Selecting by index, as code outside the header does, has to move the check mark just as a
    // click does; index 2 is the athlete page.
    header.set_active_nav(2);
    EXPECT_FALSE(header.btn_coach()->isChecked());
    EXPECT_TRUE(header.btn_athlete()->isChecked());
}

// ---- History -------------------------------------------------------------------------------------------

// A history of `count` entries (the initial one and imports), stamped a minute apart.
std::unique_ptr<PlanHistory> history_of(int count)
{
    auto history = std::make_unique<PlanHistory>(PlanHistory::DEFAULT_LIMIT);
    // The clock's time lives in a shared_ptr because the lambda is stored in the history and goes
    // on counting after this function has returned. It advances before it returns, so the first
    // stamp is 08:01 UTC and the next 08:02.
    auto now = std::make_shared<QDateTime>(QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC));
    history->set_clock([now] {
        *now = now->addSecs(60);
        return *now;
    });
    Json plan = plan_doc();
    // The initial entry is v0 and counts towards count, which is why the loop starts at 1.
    // history_of(3) holds v0, v1 and v2, with the cursor on v2.
    history->ensure_initialized(plan);
    for (int i = 1; i < count; ++i) {
        // Changes the plan for each import, so that every recorded state differs from the one
        // before.
        plan["plan"]["notes"] = i;
        history->record_clipboard_import(
            QStringLiteral("week"), QStringLiteral("Week %1 & more").arg(i), QStringLiteral("paste %1").arg(i), plan);
    }
    return history;
}

TEST_F(Header, TheHistoryMenuListsThe80NewestEntriesNewestFirstWithTheCurrentOneChecked)
{
    bound.bind(plan_doc());
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    // Without a bound history there is no menu at all, so callers have to check for null before
    // they use the result.
    EXPECT_EQ(header.build_history_menu(), nullptr);
    std::unique_ptr<PlanHistory> history = history_of(100);
    ASSERT_EQ(history->count(), 100);
    // Five undos move the cursor from v99 back to v94. The undone entries remain in the history,
    // so the menu still starts at v99 and the checked row is the sixth.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(history->undo());
    header.bind_history(history.get());
    const QList<HistoryEntry> entries = history->entries();

    std::unique_ptr<QMenu> menu = header.build_history_menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->property("variant").toString(), QStringLiteral("context"));
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 80);
    const HistoryEntry& newest = entries.back();
    // The label is stored as "Week 99 & more". In a menu text a single & marks a shortcut letter,
    // so it has to be doubled to be displayed as itself.
    EXPECT_EQ(actions.front()->text(),
        QStringLiteral("v%1 \u00B7 %2 \u00B7 Week 99 && more")
            .arg(newest.seq)
            .arg(format_datetime_local(QDateTime::fromString(newest.created_utc, Qt::ISODate))));
    // Of the entries 0 to 99 the menu shows 99 down to 20, so the last row belongs to entries[20].
    EXPECT_EQ(
        actions.back()->text().section(QStringLiteral(" \u00B7 "), 0, 0), QStringLiteral("v%1").arg(entries[20].seq));
    int checked = 0;
    for (QAction* action : actions) {
        EXPECT_TRUE(action->isCheckable());
        if (action->isChecked()) {
            ++checked;
            // The space after the number is part of the prefix, so that v9 would not match a row
            // that reads v94.
            EXPECT_TRUE(action->text().startsWith(QStringLiteral("v%1 ").arg(history->cursor_seq())));
        }
    }
    EXPECT_EQ(checked, 1);

    QSignalSpy jumps(&header, &HeaderWidget::history_jump_requested);
    actions[10]->trigger();
    ASSERT_EQ(jumps.count(), 1);
    // Row 10 counted from the newest is entries[100 - 11], that is entries[89]. The signal carries
    // the entry's seq, not the row of the menu.
    EXPECT_EQ(jumps.at(0).at(0).toInt(), int(entries[entries.size() - 11].seq));
}

TEST_F(Header, TheHistoryMenuShowsEachEntrysTimeInLocalTimeInTheShortFormat)
{
    struct Row {
        const char* zone;
        const char* shown;
    };
    // The stored time is 03:04:51 UTC on 27 December. Berlin is one hour ahead in winter, giving
    // 04:04 on the same day; New York is five hours behind, giving 22:04 on the day before. The
    // seconds are dropped.
    const Row rows[] = { { "Europe/Berlin", "27.12.26 04:04" }, { "America/New_York", "26.12.26 22:04" } };
    bound.bind(plan_doc());
    PlanHistory history;
    history.set_clock([] { return QDateTime(QDate(2026, 12, 27), QTime(3, 4, 51), Qt::UTC); });
    history.ensure_initialized(plan_doc());
    history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan ersetzt"), QStringLiteral("x"), plan_doc());
    ASSERT_EQ(history.entries().last().created_utc, QStringLiteral("2026-12-27T03:04:51Z")) << "stored as before";
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    header.bind_history(&history);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.zone);
        test::ScopedEnv zone { { "TZ", row.zone } };
        // The menu is built anew within the scope of each zone, because the times become text
        // while it is being built. Both entries carry the same stamp from the fixed clock, so both
        // rows show the same time.
        std::unique_ptr<QMenu> menu = header.build_history_menu();
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("v1 \u00B7 %1 \u00B7 Plan ersetzt").arg(QLatin1String(row.shown)));
        EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("v0 \u00B7 %1 \u00B7 Initial").arg(QLatin1String(row.shown)));
    }
}

// A history of 120 entries whose labels are 200 characters long, the first words telling them apart.
std::unique_ptr<PlanHistory> long_history()
{
    // Starts from a history with just the initial entry and adds 119 imports, v1 to v119. The
    // number in each label equals the seq of its entry, which the menu test uses to match rows
    // with entries.
    auto history = history_of(1);
    for (int i = 1; i < 120; ++i) {
        const QString label = QStringLiteral("Phase: Aufbau %1 · Woche 3 · Trainings eingefügt ").arg(i);
        // Pads with x up to exactly 200 characters, whatever the number of digits in the label.
        history->record_clipboard_import(QStringLiteral("week_trainings"),
            label + QString(200 - label.size(), QLatin1Char('x')), QStringLiteral("paste"), plan_doc());
    }
    return history;
}

TEST_F(Header, TheHistoryMenuCutsLongLabelsToFitTheScreenAndKeepsThemWholeInTheTooltip)
{
    install_app_style(qApp, QStringLiteral("light")); // the program's menus scroll by its style sheet
    bound.bind(plan_doc());
    std::unique_ptr<PlanHistory> history = long_history();
    ASSERT_EQ(history->count(), 120);
    // The window owns the header and supplies the screen that the menu is measured against.
    QWidget window;
    window.resize(1200, 300);
    auto* header = new HeaderWidget(model_named(QStringLiteral("x")), &i18n, &window);
    header->bind_history(history.get());
    std::unique_ptr<QMenu> menu = header->build_history_menu();
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 80);
    const QList<HistoryEntry> entries = history->entries();
    for (int i = 0; i < actions.size(); ++i) {
        // The entries run from oldest to newest and the rows the other way round, so row 0 is v119
        // and row 79 is v40.
        const HistoryEntry& entry = entries[entries.size() - 1 - i];
        SCOPED_TRACE(entry.seq);
        const QString text = actions[i]->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("v%1 \u00B7 ").arg(entry.seq))) << "order and numbers kept";
        // The number near the start of the label must survive the cut, since the padding behind it
        // is the same for every row.
        EXPECT_TRUE(text.contains(QStringLiteral("Aufbau %1 ").arg(entry.seq))) << text.toStdString();
        // U+2026 is the ellipsis that marks the cut at the end of the text.
        EXPECT_TRUE(text.endsWith(QChar(0x2026)));
        // The label is looked for in its escaped form because the tooltip holds it as HTML.
        EXPECT_TRUE(actions[i]->toolTip().contains(html_escape(entry.label)));
    }
    // One column that scrolls, never columns side by side running past the screen's edge.
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QRect screen = window.screen()->availableGeometry();
    // The size hint is checked as well as the real width. The hint tells how wide the menu wants
    // to be, so texts that are too long would show there even if the popup were squeezed to the
    // screen.
    EXPECT_LE(menu->sizeHint().width(), screen.width());
    EXPECT_LE(menu->width(), screen.width());
    // A QMenu that is too tall and cannot scroll wraps into further columns, whose items would
    // have a different left edge from the first.
    for (QAction* action : actions)
        EXPECT_EQ(menu->actionGeometry(action).left(), menu->actionGeometry(actions.front()).left());
    menu->hide();

    // A label that fits is shown whole, without a tooltip of its own.
    history->record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan ersetzt"), QStringLiteral("x"), plan_doc());
    // Assigning the new menu deletes the old one together with its actions, so the actions list
    // from above must not be used any more.
    menu = header->build_history_menu();
    EXPECT_TRUE(menu->actions()[0]->text().endsWith(QStringLiteral(" \u00B7 Plan ersetzt")));
    // QAction returns its text as the tooltip when none has been set, so both an empty tooltip and
    // one equal to the text mean that the label has no extra tooltip.
    EXPECT_TRUE(menu->actions()[0]->toolTip().isEmpty() || menu->actions()[0]->toolTip() == menu->actions()[0]->text());
}

TEST_F(Header, TheVersionChipFollowsTheBoundHistoryOnly)
{
    bound.bind(plan_doc());
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    EXPECT_EQ(header.version_chip()->text(), QStringLiteral("Plan version: v0"));
    std::unique_ptr<PlanHistory> first = history_of(3);
    header.bind_history(first.get());
    EXPECT_EQ(header.version_chip()->text(), QStringLiteral("Plan version: v%1").arg(first->cursor_seq()));
    EXPECT_EQ(header.last_export_chip()->text(), QStringLiteral("Last export: \u2014"));
    // The undo goes straight to the history, not through the header, so the chip can change from
    // v2 to v1 only if the header listens to the history.
    first->undo();
    EXPECT_EQ(header.version_chip()->text(), QStringLiteral("Plan version: v%1").arg(first->cursor_seq()));

    std::unique_ptr<PlanHistory> second = history_of(2);
    header.bind_history(second.get());
    const QString shown = header.version_chip()->text();
    // The first history moves from v1 to v2 while the chip shows v1 of the second. A connection
    // left over from the first binding would make the chip show v2.
    first->redo();
    EXPECT_EQ(header.version_chip()->text(), shown);
    header.bind_history(nullptr);
    // After unbinding, the second history moves from v1 to v0 and the chip keeps its last text:
    // nullptr ends the listening and does not reset the chip.
    second->undo();
    EXPECT_EQ(header.version_chip()->text(), shown);
}

TEST_F(Header, AnExportLateInTheUtcDayShowsAsTheNextLocalDayEastOfUtc)
{
    // The sign in Etc/GMT names is reversed, so GMT-2 is ahead of UTC. tzset makes the C library
    // read TZ again, once after it is set and once after it is removed. Being the first local,
    // this object is destroyed last, so the zone holds for the whole test.
    struct Zone {
        test::ScopedEnv env { { "TZ", "Etc/GMT-2" } }; // two hours east of UTC
        Zone() { tzset(); }
        ~Zone()
        {
            env.unset("TZ");
            tzset();
        }
    } zone;
    bound.bind(plan_doc());
    std::unique_ptr<PlanHistory> history = history_of(2);
    Json data = history->to_dict();
    // 22:30 UTC on 10 March is 00:30 on 11 March two hours further east, so a date taken from the
    // UTC day would show as 10.03.24.
    data["last_export_utc"] = "2024-03-10T22:30:00Z";
    ASSERT_TRUE(history->load_dict(data));
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    header.bind_history(history.get());
    EXPECT_EQ(header.last_export_chip()->text(), QStringLiteral("Last export: 11.03.24"));

    data["last_export_utc"] = "yesterday";
    ASSERT_TRUE(history->load_dict(data));
    // Bound again after load_dict so that the chip is filled from the loaded data. A value that is
    // not a date is shown as it is stored.
    header.bind_history(history.get());
    EXPECT_EQ(header.last_export_chip()->text(), QStringLiteral("Last export: yesterday"));
}

// ---- Mounting the athlete page's widgets -----------------------------------------------------------------

TEST_F(Header, ASecondMountReplacesTheFirstAndHandsItsWidgetsBackToTheirPage)
{
    // Both pages are made before the header and outlive it, so the widgets always have a page to
    // return to. The header is held by a unique_ptr so that the test can destroy it first.
    auto first = std::make_unique<AthletePage>(nullptr, &i18n);
    auto second = std::make_unique<AthletePage>(nullptr, &i18n);
    auto header = std::make_unique<HeaderWidget>(model_named(QStringLiteral("x")), &i18n);
    auto mount = [&](AthletePage& page) {
        header->attach_intervals_lock_widgets(page.btn_link_intervals(), page.lbl_intervals_bound_athlete_id());
        header->attach_athlete_picker_widgets(
            page.lbl_plan_for(), page.header_athlete_form(), page.lbl_intervals_profile_image());
    };
    // The five widgets that mount lends to the header, listed once so that the same set is checked
    // after each step.
    auto widgets_of = [](AthletePage& page) {
        return std::vector<QWidget*> { page.btn_link_intervals(), page.lbl_intervals_bound_athlete_id(),
            page.lbl_plan_for(), page.header_athlete_form(), page.lbl_intervals_profile_image() };
    };

    mount(*first);
    EXPECT_FALSE(header->intervals_lock_slot()->isHidden());
    EXPECT_FALSE(header->athlete_slot()->isHidden());
    for (QWidget* widget : widgets_of(*first)) {
        EXPECT_TRUE(header->isAncestorOf(widget));
        EXPECT_FALSE(widget->isHidden());
    }
    EXPECT_EQ(first->lbl_intervals_profile_image()->size(), QSize(44, 44));
    // The header's placeholders are gone once the event loop turns; the slot holds the avatar and its column.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QList<QWidget*> in_slot = header->athlete_slot()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(in_slot.size(), 2);
    EXPECT_TRUE(in_slot.contains(first->lbl_intervals_profile_image()));
    // The order of the slot's two children is not relied upon: the one that is not the avatar is
    // taken as the column. Inside the column the order does matter, with the plan-for label above
    // the athlete form.
    const QList<QWidget*> in_column = in_slot[0] == first->lbl_intervals_profile_image()
        ? in_slot[1]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)
        : in_slot[0]->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    EXPECT_EQ(in_column, (QList<QWidget*> { first->lbl_plan_for(), first->header_athlete_form() }));
    EXPECT_EQ(header->intervals_lock_slot()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2);

    mount(*second);
    mount(*second); // the same widgets again change nothing
    for (QWidget* widget : widgets_of(*first)) {
        // Back where the page keeps them (the plan-for row and the avatar in its hidden header card).
        EXPECT_TRUE(first->isAncestorOf(widget));
        EXPECT_FALSE(header->isAncestorOf(widget));
        EXPECT_TRUE(widget->isHidden());
        // A widget taken out without a new parent would become a window of its own, so this makes
        // sure that the returned widgets sit inside their page.
        EXPECT_FALSE(widget->isWindow());
    }
    for (QWidget* widget : widgets_of(*second))
        EXPECT_TRUE(header->isAncestorOf(widget));

    // The header goes first: the page keeps its widgets.
    header.reset();
    for (QWidget* widget : widgets_of(*second))
        EXPECT_TRUE(second->isAncestorOf(widget));
}

// ---- The athlete's calendar tools ----------------------------------------------------------------------

TEST_F(Header, TheAvatarOpensTheCalendarToolsOnlyForAnAthleteWithCredentials)
{
    // The config is saved rather than passed to the header, which has to look the athlete up by
    // id. It offers two sources: the coaching roster with i77 and i78, and the user's own linked
    // account i42.
    Json cfg = default_app_config();
    cfg["coaching_slots"]["athletes"] = Json::parse(R"([{"athlete_id": "i77", "api_key": "key-77", "name": "Mia"},
        {"athlete_id": "i78", "api_key": "", "name": "Noa"}])");
    cfg["intervals"]["linked"] = true;
    cfg["intervals"]["athlete_id"] = "i42";
    cfg["intervals"]["athlete_name"] = "Erika";
    cfg["intervals"]["api_key"] = "own-key";
    save_app_config(cfg);

    struct Case {
        const char* athlete_id;
        bool opens;
        const char* title;
    };
    const Case cases[] = {
        { "i77", true, "Intervals Tools – Mia" },
        { "i42", true, "Intervals Tools – Erika" },
        { "i78", false, nullptr }, // in the roster without a key
        { "i99", false, nullptr }, // unknown
        { "", false, nullptr },
    };
    // One page serves all cases. Each header is destroyed at the end of its round and gives the
    // avatar back, so the next header can mount it again.
    AthletePage page(nullptr, &i18n);
    for (const Case& c : cases) {
        Json doc = plan_doc();
        doc["athlete"]["athlete_id"] = c.athlete_id;
        bound.bind(doc);
        HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
        header.attach_athlete_picker_widgets(
            page.lbl_plan_for(), page.header_athlete_form(), page.lbl_intervals_profile_image());
        QWidget* avatar = page.lbl_intervals_profile_image();

        // Enter and leave are sent straight to the avatar, so the hover behaviour does not depend
        // on where the real pointer is. The hand cursor must appear in exactly those cases in
        // which a click opens the tools.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(avatar, &enter);
        EXPECT_EQ(avatar->cursor().shape(), c.opens ? Qt::PointingHandCursor : Qt::ArrowCursor) << c.athlete_id;

        QString plan_uid;
        DialogAnswers answers([&](QDialog& dialog) {
            auto* tools = dynamic_cast<ManagedAthleteIntervalsToolsDialog*>(&dialog);
            // An EXPECT followed by an if, because the fatal ASSERT macros return without a value
            // and do not compile in a lambda that returns int.
            EXPECT_TRUE(tools);
            if (tools) {
                plan_uid = tools->panel()->plan_uid_edit()->text();
                EXPECT_EQ(tools->parentWidget(), &header);
            }
            return int(QDialog::Rejected);
        });
        QTest::mousePress(avatar, Qt::LeftButton);
        // Without credentials the press opens no dialog at all, not even a message box, so nothing
        // is recorded.
        ASSERT_EQ(answers.titles.size(), c.opens ? 1u : 0u) << c.athlete_id;
        if (c.opens) {
            EXPECT_EQ(answers.titles[0], QString::fromUtf8(c.title));
            EXPECT_EQ(plan_uid, kUid);
        }
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(avatar, &leave);
        EXPECT_EQ(avatar->cursor().shape(), Qt::ArrowCursor);
    }
}

// ---- Meta edit -----------------------------------------------------------------------------------------

TEST_F(Header, TheMetaEditWithoutAProjectShowsTheNoProjectBox)
{
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    QSignalSpy changed(&header, &HeaderWidget::plan_meta_changed);
    // No answer function is given: the box is rejected, and its title and text are kept for the
    // checks below.
    DialogAnswers answers;
    header.edit_meta();
    ASSERT_EQ(answers.titles.size(), 1u);
    EXPECT_EQ(answers.titles[0], QStringLiteral("No project"));
    EXPECT_EQ(answers.texts[0], QStringLiteral("Please open a project first."));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(Header, AnOlderSingleRaceBecomesTheARaceWithTheEditedValues)
{
    struct Case {
        const char* name;
        bool in_plan; // plan.event, else the top-level event
    };
    // The older race can sit in two places, plan.event or the top level of the document. Both have
    // to lead to the same result, so the same checks run for each.
    for (const Case c : { Case { "plan.event", true }, Case { "top-level event", false } }) {
        Json doc = plan_doc();
        doc["plan"].erase("event_a");
        doc["plan"]["notes"] = "old notes";
        const Json older = Json::parse(R"({"name": "Old race", "date": "2025-05-01", "goal": "finish", "id": 7})");
        if (c.in_plan)
            doc["plan"]["event"] = older;
        else
            doc["event"] = older;
        // The plan's own training_days is empty, so the editor has to take the text from the
        // athlete section.
        doc["athlete"]["training_days"] = "run: Mon";
        bound.bind(doc);
        HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
        QSignalSpy changed(&header, &HeaderWidget::plan_meta_changed);

        PlanMetaEditOptions seen;
        DialogAnswers answers([&](QDialog& dialog) {
            // The cast to a reference throws std::bad_cast if some other dialog turns up, so the
            // lines below can rely on having the meta editor.
            auto& editor = dynamic_cast<PlanMetaEditDialog&>(dialog);
            EXPECT_EQ(editor.parentWidget(), &header);
            EXPECT_EQ(editor.event_name_edit('a')->text(), QStringLiteral("Old race")) << c.name;
            EXPECT_EQ(editor.event_notes_edit('a')->toPlainText(), QStringLiteral("finish")) << c.name;
            EXPECT_EQ(editor.notes_edit()->toPlainText(), QStringLiteral("old notes")) << c.name;
            EXPECT_EQ(editor.training_days_edit()->toPlainText(), QStringLiteral("run: Mon")) << c.name;
            // The spaces around the name are there to be trimmed: the document ends up with "New
            // name".
            editor.event_name_edit('a')->setText(QStringLiteral(" New name "));
            editor.training_days_edit()->setPlainText(QStringLiteral("run: Tue"));
            // The hook replaces the modal run, so accept is called by hand, and its result is
            // returned for the header to see as the outcome of the dialog.
            editor.accept();
            return editor.result();
        });
        header.edit_meta();
        ASSERT_EQ(answers.titles.size(), 1u) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;

        const Json& plan = bound.doc()["plan"];
        // The edited name replaces the old one, date and goal stay, and the unknown key id
        // survives. The missing active, type and priority are added at the end. The comparison is
        // on the dumped text, so it also fixes the order of the keys.
        EXPECT_EQ(dump_compact(plan["event_a"]),
            R"({"name":"New name","date":"2025-05-01","goal":"finish","id":7,"active":true,"type":"A","priority":1})")
            << c.name;
        // The races B and C did not exist before and are written as inactive, empty slots with a
        // type and priority of their own.
        EXPECT_EQ(dump_compact(plan["event_b"]),
            R"({"ai_comment":"","name":"","date":"","goal":"","active":false,"type":"B","priority":2})");
        EXPECT_EQ(dump_compact(plan["event_c"]),
            R"({"ai_comment":"","name":"","date":"","goal":"","active":false,"type":"C","priority":3})");
        EXPECT_FALSE(plan.contains("event"));
        EXPECT_EQ(plan["start_date"], "2025-01-06");
        EXPECT_EQ(plan["notes"], "old notes");
        // The new text is written to the plan and to the athlete section, so the two places cannot
        // disagree after an edit.
        EXPECT_EQ(plan["training_days"], "run: Tue");
        EXPECT_EQ(bound.doc()["athlete"]["training_days"], "run: Tue");
        EXPECT_TRUE(project_json().is_dirty());
        EXPECT_EQ(header.title_label()->text(), QStringLiteral("New name"));
    }
}

TEST_F(Header, TheRaceSlotsKeepTheirKeysAndLoseOnlyNotesAndTheUpperCaseSlots)
{
    Json doc = plan_doc();
    doc["plan"]["event_b"] = Json::parse(R"({"name": "Half", "date": "2025-03-30", "goal": "1:30", "active": true,
        "type": "X", "priority": 9, "intervals_event_id": 123, "ai_comment": "keep"})");
    bound.bind(doc);
    // These keys go straight into the bound document, so they are present when the edit starts and
    // the edit is what removes them.
    bound.doc()["plan"]["event_B"] = Json::parse(R"({"name": "upper"})");
    bound.doc()["plan"]["plan_info"] = "gone";
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    DialogAnswers answers([](QDialog& dialog) {
        auto& editor = dynamic_cast<PlanMetaEditDialog&>(dialog);
        EXPECT_TRUE(editor.event_b_box()->isChecked());
        // Unticking the box is the only change made, and it has to alter active alone. The unusual
        // type X and priority 9 must not be set back to B and 2, and the event id and comment
        // stay.
        editor.event_b_box()->setChecked(false);
        editor.accept();
        return editor.result();
    });
    header.edit_meta();
    const Json& plan = bound.doc()["plan"];
    EXPECT_EQ(dump_compact(plan["event_b"]),
        R"({"name":"Half","date":"2025-03-30","goal":"1:30","active":false,"type":"X","priority":9,"intervals_event_id":123,"ai_comment":"keep"})");
    EXPECT_FALSE(plan.contains("event_B"));
    EXPECT_FALSE(plan.contains("plan_info"));
}

TEST_F(Header, PhaseColoursChosenInTheEditorStayInThePlanAfterTheMetaEdit)
{
    bound.bind(plan_doc());
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    DialogAnswers answers([](QDialog& dialog) {
        auto& editor = dynamic_cast<PlanMetaEditDialog&>(dialog);
        InputComboBox* base_1 = editor.phase_color_combo(0);
        // Chosen by its data value and not by its visible text, so the test does not depend on the
        // language. The first combo belongs to base_1.
        base_1->setCurrentIndex(base_1->findData(QStringLiteral("purple")));
        editor.accept();
        return editor.result();
    });
    header.edit_meta();
    EXPECT_EQ(bound.doc()["plan"]["phase_colors"]["base_1"], "purple");
    // The plan began with an empty phase_colors. Changing a single colour writes the whole set of
    // seven phases.
    EXPECT_EQ(bound.doc()["plan"]["phase_colors"].size(), 7u);
    EXPECT_EQ(bound.doc()["plan"]["event_a"]["name"], "Hamburg Marathon");
}

TEST_F(Header, ACancelledMetaEditChangesNothing)
{
    bound.bind(plan_doc());
    // A copy of the whole document, so the later comparison finds a change in any key and not just
    // in the race name.
    const Json before = bound.doc();
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    QSignalSpy changed(&header, &HeaderWidget::plan_meta_changed);
    DialogAnswers answers([](QDialog& dialog) {
        auto& editor = dynamic_cast<PlanMetaEditDialog&>(dialog);
        // A field is changed before the dialog is rejected, so the test shows that edits are
        // dropped, not merely that there were none.
        editor.event_name_edit('a')->setText(QStringLiteral("changed"));
        return int(QDialog::Rejected);
    });
    // Goes through the button instead of calling edit_meta, which also covers the connection
    // between the two.
    header.meta_edit_button()->click();
    EXPECT_EQ(answers.titles.size(), 1u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(bound.doc(), before);
    EXPECT_FALSE(project_json().is_dirty());
}

// ---- Language ------------------------------------------------------------------------------------------

// Every text the header shows, with what is shown.
std::vector<QString> shown_texts(const HeaderWidget& header)
{
    // Each entry joins text, tooltip and a state letter, hidden or shown for labels and enabled or
    // disabled for buttons. Comparing two such lists therefore finds a change of state as well as
    // of wording.
    std::vector<QString> texts;
    for (const QLabel* label : header.findChildren<QLabel*>())
        texts.push_back(label->text() + QLatin1Char('|') + label->toolTip() + (label->isHidden() ? u'h' : u's'));
    for (const QAbstractButton* button : header.findChildren<QAbstractButton*>())
        texts.push_back(button->text() + QLatin1Char('|') + button->toolTip() + (button->isEnabled() ? u'e' : u'd'));
    return texts;
}

TEST_F(Header, ItsSeparatorsAndPageIconsFollowAThemeSwitch)
{
    install_app_style(qApp, QStringLiteral("light"));
    HeaderWidget header(model_named(QStringLiteral("x")), &i18n);
    // Kept as an image because icons have no useful comparison of their own. The same size is
    // rendered each time, so the pixels can be compared directly.
    const QImage light_icon = header.btn_coach()->icon().pixmap(18, 18).toImage();
    install_app_style(qApp, QStringLiteral("dark"));
    // Lets pending events from the style change reach the header before its lines and icons are
    // read.
    QCoreApplication::processEvents();
    const QList<QFrame*> lines = header.findChildren<QFrame*>(QStringLiteral("HeaderVSeparator"));
    ASSERT_FALSE(lines.isEmpty());
    for (QFrame* line : lines)
        EXPECT_TRUE(line->styleSheet().contains(theme_token(QStringLiteral("BORDER"))))
            << line->styleSheet().toStdString();
    EXPECT_NE(header.btn_coach()->icon().pixmap(18, 18).toImage(), light_icon);
    // Switching back has to reproduce the first icon exactly. It also leaves the application in
    // the light style, which is shared by all tests of the process.
    install_app_style(qApp, QStringLiteral("light"));
    QCoreApplication::processEvents();
    EXPECT_EQ(header.btn_coach()->icon().pixmap(18, 18).toImage(), light_icon);
}

TEST_F(Header, ALanguageSwitchSetsEveryTextAgainAndRetranslatingTwiceGivesTheSame)
{
    bound.bind(plan_doc());
    std::unique_ptr<PlanHistory> history = history_of(3);
    HeaderWidget header(model_with_chips(), &i18n);
    header.bind_history(history.get());
    // Loading the language is the only step here. The header has to hear of it by itself, since
    // retranslate is not called until further down.
    i18n.load(QStringLiteral("de"));
    EXPECT_EQ(header.btn_plan()->text(), QStringLiteral("Trainingsplan"));
    EXPECT_EQ(header.btn_upload()->text(), QStringLiteral("Upload zu Intervals"));
    EXPECT_EQ(header.chk_upload_wipe()->text(), QStringLiteral("lösche bestehende Trainings"));
    EXPECT_EQ(header.uid_chip()->toolTip(), QStringLiteral("UID kopieren"));
    EXPECT_EQ(header.training_days_chip()->text(), QStringLiteral("Trainingstage: gesetzt"));
    EXPECT_EQ(header.goal_chip()->text(), QStringLiteral("Ziel: 27.04.25"));
    EXPECT_EQ(header.version_chip()->text(), QStringLiteral("Plan-Version: v%1").arg(history->cursor_seq()));
    EXPECT_TRUE(header.meta_label()->text().startsWith(QStringLiteral("Zeitraum: ")));
    const std::vector<QString> once = shown_texts(header);
    // Called twice so that a text built from its own earlier value, such as a prefix added again,
    // would show up as a difference.
    header.retranslate();
    header.retranslate();
    EXPECT_EQ(shown_texts(header), once);
}

// ---- Every language --------------------------------------------------------------------------------------

TEST_F(Header, EveryTextShowsWholeInEveryLanguageAndTheUploadButtonGrowsOnlyForItsText)
{
    install_app_style(qApp, QStringLiteral("light"));
    bound.bind(plan_doc());
    for (const QString& language : test::every_language()) {
        // Declared before the window, so the table is still there while the window destroys the
        // header that uses it.
        I18n translated(I18n::default_base_dir(), language);
        QWidget window;
        window.resize(1400, 220);
        auto* layout = new QVBoxLayout(&window);
        auto* header = new HeaderWidget(model_with_chips(), &translated, &window);
        layout->addWidget(header);
        // The window has to be shown and its events processed, because widths are settled only
        // once the layout has run.
        window.show();
        header->reload_from_project();
        QCoreApplication::processEvents();
        EXPECT_EQ(test::cut_texts(&window), std::vector<std::string>()) << language.toStdString();
        // The column keeps the lower row's width wherever the upload text fits in it (German among them).
        QPushButton* upload = header->btn_upload();
        const int row = header->chk_upload_wipe()->parentWidget()->sizeHint().width();
        // The button is as wide as the larger of two values: the row with the wipe option, or its
        // own text. It grows beyond the row only when the translated text needs the space.
        EXPECT_EQ(upload->width(), std::max(row, upload->sizeHint().width())) << language.toStdString();
    }
}

// ---- Pictures ------------------------------------------------------------------------------------------

class HeaderPictures : public ::testing::TestWithParam<const char*> {
protected:
    // The style belongs to the application and not to the window, so it is put back to light after
    // the dark case as well.
    void TearDown() override { install_app_style(qApp, QStringLiteral("light")); }
    test::BoundPlan bound;
};

TEST_P(HeaderPictures, TheHeaderRendersWithAndWithoutAProjectInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    ScopedSystemDateLocale date_locale(QLocale(QLocale::German, QLocale::Germany));
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));

    QWidget window;
    // Gives the window the page look of the style sheet, the background that the header's card is
    // compared with at the end.
    window.setProperty("page", true);
    window.resize(1600, 220);
    auto* layout = new QVBoxLayout(&window);
    auto* header = new HeaderWidget(model_named(QStringLiteral("Trainingsplan")), &i18n, &window);
    layout->addWidget(header);
    layout->addStretch(1);
    AthletePage page(nullptr, &i18n);
    header->attach_intervals_lock_widgets(page.btn_link_intervals(), page.lbl_intervals_bound_athlete_id());
    header->attach_athlete_picker_widgets(
        page.lbl_plan_for(), page.header_athlete_form(), page.lbl_intervals_profile_image());
    window.show();
    QCoreApplication::processEvents();
    // The first picture is taken before any plan is bound, with the athlete page's widgets already
    // mounted. The second one reuses the same header after the project has been loaded.
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/header_no_project_%1.png").arg(theme)));

    bound.bind(plan_doc(), QStringLiteral("Trainingsplan/trainingsplan.json"));
    std::unique_ptr<PlanHistory> history = history_of(4);
    header->set_model(model_with_chips());
    header->bind_history(history.get());
    header->reload_from_project();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    EXPECT_TRUE(image.save(dir + QStringLiteral("/header_project_%1.png").arg(theme)));
    // It paints: the header's card differs from the page around it.
    const QPoint inside(header->geometry().center().x(), header->geometry().top() + 4);
    // The geometry is in logical pixels while the grabbed image is in device pixels, hence the
    // factor; on a screen with ratio 2 the point is twice as far in.
    EXPECT_NE(image.pixelColor(inside * image.devicePixelRatio()), image.pixelColor(QPoint(2, 2)));
}

// Names each case by its theme, so a failure reads light or dark instead of a number.
INSTANTIATE_TEST_SUITE_P(Themes, HeaderPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

class HistoryMenuPictures : public ::testing::TestWithParam<const char*> { };

TEST_P(HistoryMenuPictures, TheHistoryMenuInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    ScopedSystemDateLocale date_locale(QLocale(QLocale::German, QLocale::Germany));
    // The zone is fixed so that the times in the picture do not depend on the machine.
    test::ScopedEnv zone { { "TZ", "Europe/Berlin" } };
    test::BoundPlan bound;
    bound.bind(plan_doc());
    std::unique_ptr<PlanHistory> history = long_history();
    // Moves the cursor from v119 to v116, so the check mark sits on the fourth row instead of the
    // first.
    for (int i = 0; i < 3; ++i)
        history->undo();
    QWidget window;
    window.resize(1200, 300);
    auto* header = new HeaderWidget(model_named(QStringLiteral("x")), &i18n, &window);
    header->bind_history(history.get());
    std::unique_ptr<QMenu> menu = header->build_history_menu();
    ASSERT_TRUE(menu);
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage image = menu->grab().toImage();
    EXPECT_TRUE(image.save(dir + QStringLiteral("/history_menu_%1.png").arg(theme)));
    // The image is measured in device pixels and the screen in logical ones, so the width is
    // divided by the ratio before the two are compared.
    EXPECT_LE(image.width() / image.devicePixelRatio(), window.screen()->availableGeometry().width());
    menu->hide();
    install_app_style(qApp, QStringLiteral("light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, HistoryMenuPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
