/*
 * Exercises the plan editing dialog by building it, driving its widgets and reading back what it
 * reports or stores. Plan texts, dates and races go in through PlanMetaEditOptions and come out of
 * values(), which needs no bound plan. Phase colours and the phase note switch take another path:
 * the dialog reads them from the bound plan and the app settings while it is built, and accept()
 * writes them back. Tests of that path must therefore bind a plan, and add any stray keys, before
 * they construct the dialog. The last suite saves a picture of each tab per theme.
 */
#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/bound_plan.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <QCalendarWidget>
#include <QShowEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace bm;

namespace {

// A small plan to bind. Its phase_colors object is empty, so the colour combos start from their
// defaults unless a test fills it, and only race A exists, with a comment of its own beside the
// plan's.
Json plan_doc()
{
    return Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {
            "uid": "5f0c2d7e-1111-4222-8333-944455556666",
            "start_date": "2025-01-06",
            "end_date": "2025-06-29",
            "notes": "",
            "training_days": "",
            "phase_colors": {},
            "ai_comment": "Plan comment",
            "event_a": {"name": "Marathon", "date": "2025-06-29", "goal": "sub 3", "ai_comment": "Race comment"}
        },
        "athlete": {},
        "phases": []
    })");
}

// The stored colour names of the seven combos.
std::vector<std::string> combo_colours(const PlanMetaEditDialog& dialog)
{
    // Reads each combo's item data, not its label, so the result is the same in every language.
    // The order is that of PHASE_COLOR_SLOTS: base_1, base_2, build_1, build_2, peak, raceweek,
    // recovery.
    std::vector<std::string> colours;
    for (int i = 0; i < int(PHASE_COLOR_SLOTS.size()); ++i)
        colours.push_back(dialog.phase_color_combo(i)->currentData().toString().toStdString());
    return colours;
}

// Picks an entry by its stored name. findData() gives -1 for a name the combo lacks, which would
// leave nothing selected, so pass a name that is in the list.
void select(InputComboBox* combo, const char* name) { combo->setCurrentIndex(combo->findData(QLatin1String(name))); }

// Loads the settings afresh, so a check sees what was stored and not what the dialog's widgets
// hold.
Json stored_settings() { return load_app_config(); }

class PlanMetaEditor : public ::testing::Test {
protected:
    // Built anew with the fixture for each test. No plan is bound until a test calls bind(), and
    // the tests without that call rely on it.
    test::BoundPlan bound;
};

// ---- values() ------------------------------------------------------------------------------------------

TEST_F(PlanMetaEditor, ValuesHoldSixteenKeysInOrderWithTextsTrimmedAndSwitchedOffRacesKeepingTheirFields)
{
    PlanMetaEditOptions options;
    options.plan_start_date = "2025-01-06";
    options.plan_end_date = "2024-12-01"; // before the start: accepted as it is
    options.plan_notes = "  build up \n";
    options.training_days = " run: Tue, Thu ";
    // Blanks only: the name comes back as "", yet race A still reports active, because its state
    // does not depend on its fields here.
    options.event_a_name = "  ";
    options.event_b_name = " Half ";
    options.event_b_date = "2025-04-06";
    options.event_b_notes = "pace";
    // An explicit false wins over the filled name and date. The group starts hidden, but values()
    // still returns all of B's fields, so switching a race off loses nothing.
    options.event_b_active = false;
    PlanMetaEditDialog dialog(nullptr, options);

    const Json values = dialog.values();
    std::vector<std::string> keys;
    // Keys are collected in iteration order. The expected list is not alphabetical (start_date
    // stands before end_date), so this also needs a Json type that keeps insertion order.
    for (auto it = values.begin(); it != values.end(); ++it)
        keys.push_back(it.key());
    // Four plan keys, then active, name, date and notes for each of three races: 4 + 3 * 4 = 16.
    const std::vector<std::string> expected_keys = { "start_date", "end_date", "notes", "training_days",
        "event_a_active", "event_a_name", "event_a_date", "event_a_notes", "event_b_active", "event_b_name",
        "event_b_date", "event_b_notes", "event_c_active", "event_c_name", "event_c_date", "event_c_notes" };
    EXPECT_EQ(keys, expected_keys);
    EXPECT_EQ(values["start_date"], "2025-01-06");
    EXPECT_EQ(values["end_date"], "2024-12-01");
    EXPECT_EQ(values["notes"], "build up");
    EXPECT_EQ(values["training_days"], "run: Tue, Thu");
    EXPECT_EQ(values["event_a_active"], true);
    EXPECT_EQ(values["event_a_name"], "");
    EXPECT_EQ(values["event_b_active"], false);
    EXPECT_EQ(values["event_b_name"], "Half");
    EXPECT_EQ(values["event_b_date"], "2025-04-06");
    EXPECT_EQ(values["event_b_notes"], "pace");
    EXPECT_EQ(values["event_c_active"], false);
    // isHidden() reads the group's own hide flag. The dialog is never shown here, so isVisible()
    // would be false for every group and prove nothing.
    EXPECT_TRUE(dialog.event_group('b')->isHidden());

    // Ticking the box must reveal the group at once and change the next values() call, without an
    // OK in between.
    dialog.event_b_box()->setChecked(true);
    EXPECT_FALSE(dialog.event_group('b')->isHidden());
    EXPECT_EQ(dialog.values()["event_b_active"], true);
}

TEST_F(PlanMetaEditor, WithoutAStoredSwitchARaceStartsOnWhenItHasANameADateOrAGoal)
{
    PlanMetaEditOptions options;
    // A date alone is enough to switch C on. B has nothing but blanks in its notes, which count as
    // empty, so it stays off and hidden.
    options.event_c_date = "2025-05-01";
    options.event_b_notes = "   ";
    PlanMetaEditDialog dialog(nullptr, options);
    EXPECT_TRUE(dialog.event_c_box()->isChecked());
    EXPECT_FALSE(dialog.event_group('c')->isHidden());
    EXPECT_FALSE(dialog.event_b_box()->isChecked());
    EXPECT_TRUE(dialog.event_group('b')->isHidden());
    EXPECT_EQ(dialog.values()["event_c_active"], true);
}

// ---- Date fields ---------------------------------------------------------------------------------------

TEST_F(PlanMetaEditor, DateFieldsShowTheEmptyDateAsADashAndKeepTheTextTheyWereFilledWithUntilTheUserChangesThem)
{
    // One stored text, the date the field holds for it, and what values() returns while nobody has
    // touched the field.
    struct Case {
        const char* stored;
        QDate shown;
        const char* untouched;
    };
    // The field's minimum doubles as "no date": a field standing on it displays a dash. A real
    // 1900-01-01 therefore cannot be told from an empty one.
    const QDate min(1900, 1, 1);
    // A stored text with blanks around it is parsed as 2025-03-04 but comes back with its blanks.
    // The date with a time and the one with dots are not read as dates, so both show as empty.
    const Case cases[] = {
        { "", min, "" },
        { "2025-03-04", QDate(2025, 3, 4), "2025-03-04" },
        { " 2025-03-04 ", QDate(2025, 3, 4), " 2025-03-04 " },
        // Dates the field cannot show: held at a bound or shown empty, given back as stored.
        { "2150-01-01", QDate(2100, 12, 31), "2150-01-01" },
        { "1850-06-01", min, "1850-06-01" },
        { "2024-03-05T10:00:00", min, "2024-03-05T10:00:00" },
        { "05.03.2024", min, "05.03.2024" },
    };
    for (const Case& c : cases) {
        PlanMetaEditOptions options;
        options.plan_start_date = QString::fromUtf8(c.stored);
        PlanMetaEditDialog dialog(nullptr, options);
        InputDateEdit* edit = dialog.date_edit(QStringLiteral("start_date"));
        // Stops the test here if no field has that name, since the following lines dereference the
        // pointer.
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->minimumDate(), min) << c.stored;
        EXPECT_EQ(edit->maximumDate(), QDate(2100, 12, 31)) << c.stored;
        EXPECT_EQ(edit->date(), c.shown) << c.stored;
        if (c.shown == min) {
            EXPECT_EQ(edit->text(), QStringLiteral("\u2014")) << c.stored;
        }
        // The stored text is returned, not the shown date: "2150-01-01" is displayed as 2100-12-31
        // and still comes back as "2150-01-01". Opening the dialog and pressing OK thus cannot
        // alter a date it is unable to show.
        EXPECT_EQ(dialog.values()["start_date"], c.untouched) << c.stored;

        // From the first change on, the field's own date counts. This step also matters for the
        // cases that already stand on the minimum: setting the minimum directly would be no change
        // for them.
        edit->setDate(QDate(2025, 2, 3));
        EXPECT_EQ(dialog.values()["start_date"], "2025-02-03") << c.stored;
        // Going back to the minimum gives "", not the text the field was filled with, so a user
        // can clear a date.
        edit->setDate(min);
        EXPECT_EQ(dialog.values()["start_date"], "") << c.stored;
    }
}

TEST_F(PlanMetaEditor, EveryDateFieldIsFilledFromItsOwnText)
{
    // Four different dates, so that two fields filled from each other's text would fail.
    PlanMetaEditOptions options;
    options.plan_end_date = "2025-06-29";
    options.event_a_date = "2025-06-28";
    options.event_b_date = "2025-05-04";
    options.event_c_date = "2025-04-06";
    PlanMetaEditDialog dialog(nullptr, options);
    EXPECT_EQ(dialog.date_edit(QStringLiteral("end_date"))->date(), QDate(2025, 6, 29));
    EXPECT_EQ(dialog.date_edit(QStringLiteral("event_a_date"))->date(), QDate(2025, 6, 28));
    EXPECT_EQ(dialog.date_edit(QStringLiteral("event_b_date"))->date(), QDate(2025, 5, 4));
    EXPECT_EQ(dialog.date_edit(QStringLiteral("event_c_date"))->date(), QDate(2025, 4, 6));
    EXPECT_EQ(dialog.date_edit(QStringLiteral("start_date"))->width(), 160);
}

TEST_F(PlanMetaEditor, AnEmptyDatesCalendarOpensOnThePlansStartElseTodayAndKeepsTheValueEmpty)
{
    // Sends the calendar a show event directly, which runs what it does on opening without a
    // pop-up on screen. sendEvent() is synchronous, so year and month can be read straight
    // afterwards.
    auto opened_page = [](InputDateEdit* edit) {
        QCalendarWidget* calendar = edit->calendarWidget();
        QShowEvent shown;
        QCoreApplication::sendEvent(calendar, &shown);
        return std::pair(calendar->yearShown(), calendar->monthShown());
    };
    {
        PlanMetaEditOptions options;
        options.plan_start_date = "2025-03-03";
        options.event_b_date = "2025-05-04";
        PlanMetaEditDialog dialog(nullptr, options);
        InputDateEdit* race = dialog.date_edit(QStringLiteral("event_a_date"));
        // Race A has no date, so its calendar turns to March 2025, the month of the plan's start,
        // instead of January 1900.
        EXPECT_EQ(opened_page(race), std::pair(2025, 3));
        // Turning the page must not select a day; otherwise just looking at the calendar would
        // give the race a date.
        EXPECT_EQ(race->date(), race->minimumDate()) << "still empty";
        EXPECT_EQ(opened_page(dialog.date_edit(QStringLiteral("event_b_date"))), std::pair(2025, 5))
            << "a set date opens on itself";
    }
    // With neither a date nor a plan start, today's month is what remains.
    PlanMetaEditDialog dialog(nullptr, PlanMetaEditOptions {});
    const QDate today = QDate::currentDate();
    EXPECT_EQ(opened_page(dialog.date_edit(QStringLiteral("event_a_date"))), std::pair(today.year(), today.month()));
}

// ---- Tabs ----------------------------------------------------------------------------------------------

TEST_F(PlanMetaEditor, TheFirstTabShowsUnlessTheInitialIndexNamesAnotherTab)
{
    // Pairs of given index and shown tab. There are two tabs, so 2 is the first index past the
    // end; it falls back to the first tab just as -1 and 5 do.
    const std::pair<int, int> cases[] = { { 0, 0 }, { 1, 1 }, { -1, 0 }, { 5, 0 }, { 2, 0 } };
    for (auto [given, shown] : cases) {
        PlanMetaEditOptions options;
        options.initial_tab_index = given;
        PlanMetaEditDialog dialog(nullptr, options);
        EXPECT_EQ(dialog.tabs()->count(), 2);
        EXPECT_EQ(dialog.tabs()->currentIndex(), shown) << given;
    }
}

TEST_F(PlanMetaEditor, TheWindowHasItsNameTitleAndSize)
{
    // German texts from the default translation folder, so the expected titles and labels below
    // are the translated ones.
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    PlanMetaEditDialog dialog(&i18n);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("PlanMetaEditDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Projekt bearbeiten"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.size(), QSize(820, 680));
    EXPECT_EQ(dialog.tabs()->tabText(0), QStringLiteral("Plan"));
    EXPECT_EQ(dialog.tabs()->tabText(1), QStringLiteral("Einstellungen"));
    EXPECT_EQ(dialog.phase_color_combo(0)->count(), 9);
    EXPECT_EQ(dialog.phase_color_combo(0)->itemText(0), QStringLiteral("Himmelblau"));
}

// ---- The settings tab --------------------------------------------------------------------------------

TEST_F(PlanMetaEditor, WithoutABoundPlanTheSettingsTabIsDisabledAndOkStoresNothing)
{
    // Nothing is bound in this test, which is what disables the second tab.
    PlanMetaEditOptions options;
    options.event_a_name = "Marathon";
    PlanMetaEditDialog dialog(nullptr, options);
    EXPECT_FALSE(dialog.tabs()->widget(1)->isEnabled());
    EXPECT_FALSE(dialog.phase_note_box()->isChecked());
    EXPECT_EQ(combo_colours(dialog)[0], "sky");
    // The last combo reads "sky" too. With a plan bound its default would be "gray", so without
    // one the slots' defaults are not applied.
    EXPECT_EQ(combo_colours(dialog)[6], "sky");
    // A disabled box can still be changed from code. OK must ignore it: no settings file appears
    // and the document stays clean, while values() goes on working.
    dialog.phase_note_box()->setChecked(true);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(app_data_dir() + QStringLiteral("/app_config.json")));
    EXPECT_FALSE(project_json().is_dirty());
    EXPECT_EQ(dialog.values()["event_a_name"], "Marathon");
}

TEST_F(PlanMetaEditor, ColoursComeFromThePlanElseTheTopLevelElseTheAthleteWithOlderKeysAndDefaults)
{
    // The three places colours may come from, as JSON text, and the seven names expected in the
    // combos. A nullptr leaves the key out altogether, unlike "{}", which stores an empty object.
    struct Case {
        const char* name;
        const char* plan_colours;
        const char* top_colours; // nullptr: none
        const char* athlete_colours;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> defaults = { "sky", "green", "yellow", "orange", "red", "race", "gray" };
    // The first place with colours wins: the plan, then the top level, then the athlete. A slot's
    // older key (base1 for base_1) counts only where the current key is absent: base_2 "" beside
    // base2 "red" gives the default green. A label such as "Purple" is accepted as its stored
    // name.
    const Case cases[] = {
        { "none anywhere", "{}", nullptr, nullptr, defaults },
        { "the plan's", R"({"base_1": "purple", "recovery": "blue"})", R"({"base_1": "red"})", nullptr,
            { "purple", "green", "yellow", "orange", "red", "race", "blue" } },
        { "older keys alone", R"({"base1": "red", "build2": "blue"})", nullptr, nullptr,
            { "red", "green", "yellow", "blue", "red", "race", "gray" } },
        { "an empty value beside an older key", R"({"base_2": "", "base2": "red", "peak": null})", nullptr, nullptr,
            defaults },
        { "an unknown name and a shown label", R"({"base_1": "magenta", "base_2": "Purple"})", nullptr, nullptr,
            { "sky", "purple", "yellow", "orange", "red", "race", "gray" } },
        { "the top level's when the plan's is empty", "{}", R"({"build_1": "red"})", R"({"build_1": "blue"})",
            { "sky", "green", "red", "orange", "red", "race", "gray" } },
        { "the athlete's last", "{}", "{}", R"({"raceweek": "orange"})",
            { "sky", "green", "yellow", "orange", "red", "orange", "gray" } },
    };
    for (const Case& c : cases) {
        bound.bind(plan_doc());
        // Set after binding: binding cuts the athlete and the top level of what a plan no longer keeps.
        bound.doc()["plan"]["phase_colors"] = Json::parse(c.plan_colours);
        if (c.top_colours)
            bound.doc()["phase_colors"] = Json::parse(c.top_colours);
        if (c.athlete_colours)
            bound.doc()["athlete"]["phase_colors"] = Json::parse(c.athlete_colours);
        PlanMetaEditDialog dialog(nullptr);
        EXPECT_TRUE(dialog.tabs()->widget(1)->isEnabled()) << c.name;
        EXPECT_EQ(combo_colours(dialog), c.expected) << c.name;
    }
}

TEST_F(PlanMetaEditor, OkStoresThePhaseNoteOptionAndTheSevenColoursAndRemovesTheStrayColours)
{
    Json doc = plan_doc();
    // One older key, one unknown colour name and one key that is no slot, to see what OK makes of
    // each.
    doc["plan"]["phase_colors"] = Json::parse(R"({"base1": "red", "build_2": "magenta", "extra": "blue"})");
    bound.bind(doc);
    bound.doc()["phase_colors"] = Json::parse(R"({"peak": "blue"})");
    bound.doc()["intervals"] = Json::parse(R"({"athlete_id": "i1"})");
    bound.doc()["athlete"]["phase_colors"] = Json::parse(R"({"peak": "blue"})");
    // Copied after the stray colours are set and before the dialog exists, as the reference for
    // the parts OK must not touch.
    const Json plan_before = bound.doc()["plan"];

    PlanMetaEditDialog dialog(nullptr);
    EXPECT_FALSE(dialog.phase_note_box()->isChecked());
    dialog.phase_note_box()->setChecked(true);
    select(dialog.phase_color_combo(6), "purple");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    EXPECT_EQ(stored_settings()["intervals"]["phase_note_show_on_fitness_line"], true);
    const Json& plan = bound.doc()["plan"];
    // base1 has moved to base_1. The unknown "magenta" became "sky", not build_2's default orange.
    // peak is the default red: the blue stored at the top level and under the athlete is not mixed
    // in, because the plan has colours of its own. "extra" is gone.
    EXPECT_EQ(dump_compact(plan["phase_colors"]),
        R"({"base_1":"red","base_2":"green","build_1":"yellow","build_2":"sky","peak":"red","raceweek":"race","recovery":"purple"})");
    // The rest of the plan is as it was.
    Json rest = plan;
    // phase_colors is taken out of both copies, so the comparison covers every other key of the
    // plan.
    rest.erase("phase_colors");
    Json rest_before = plan_before;
    rest_before.erase("phase_colors");
    EXPECT_EQ(rest, rest_before);
    EXPECT_FALSE(bound.doc().contains("phase_colors"));
    EXPECT_FALSE(bound.doc().contains("intervals"));
    EXPECT_FALSE(bound.doc()["athlete"].contains("phase_colors"));
    EXPECT_TRUE(project_json().is_dirty());

    // The option is the settings': the next opening shows it, whatever plan is bound.
    bound.bind(plan_doc());
    PlanMetaEditDialog again(nullptr);
    EXPECT_TRUE(again.phase_note_box()->isChecked());
    again.phase_note_box()->setChecked(false);
    again.accept();
    // Switching off writes an explicit false; a missing key would read as null and fail here.
    EXPECT_EQ(stored_settings()["intervals"]["phase_note_show_on_fitness_line"], false);
}

TEST_F(PlanMetaEditor, CancelStoresNothing)
{
    bound.bind(plan_doc());
    const Json before = bound.doc();
    PlanMetaEditDialog dialog(nullptr);
    dialog.phase_note_box()->setChecked(true);
    select(dialog.phase_color_combo(0), "red");
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Both stores are checked: no settings file was created, and the plan equals the copy made
    // before the dialog opened.
    EXPECT_FALSE(QFile::exists(app_data_dir() + QStringLiteral("/app_config.json")));
    EXPECT_EQ(bound.doc(), before);
    EXPECT_FALSE(project_json().is_dirty());
}

TEST_F(PlanMetaEditor, OkWithTheStoredColoursUnchangedLeavesTheDocumentUnchanged)
{
    Json doc = plan_doc();
    // All seven slots, under current keys and with known names. An incomplete set would be filled
    // up by OK and count as a change.
    doc["plan"]["phase_colors"] = Json::parse(
        R"({"base_1":"sky","base_2":"green","build_1":"yellow","build_2":"orange","peak":"red","raceweek":"race","recovery":"gray"})");
    bound.bind(doc);
    PlanMetaEditDialog dialog(nullptr);
    dialog.accept();
    EXPECT_FALSE(project_json().is_dirty());
}

TEST_F(PlanMetaEditor, RestoreDefaultsSetsTheCombosAndStoresNothing)
{
    Json doc = plan_doc();
    doc["plan"]["phase_colors"] = Json::parse(R"({"base_1": "red", "peak": "blue"})");
    bound.bind(doc);
    PlanMetaEditDialog dialog(nullptr);
    // click() runs the handler before it returns. The combos change while the document keeps its
    // two colours, since storing is left to OK.
    dialog.restore_defaults_button()->click();
    EXPECT_EQ(combo_colours(dialog),
        (std::vector<std::string> { "sky", "green", "yellow", "orange", "red", "race", "gray" }));
    EXPECT_EQ(dump_compact(bound.doc()["plan"]["phase_colors"]), R"({"base_1":"red","peak":"blue"})");
}

TEST_F(PlanMetaEditor, TheAiCommentsOfThePlanAndItsRacesShowReadOnly)
{
    bound.bind(plan_doc());
    PlanMetaEditDialog dialog(nullptr);
    QStringList shown;
    // The search also finds the editable note fields, so only the read-only areas are collected.
    for (QPlainTextEdit* area : dialog.findChildren<QPlainTextEdit*>()) {
        if (area->isReadOnly()) {
            EXPECT_FALSE(area->isEnabled());
            shown.append(area->toPlainText());
        }
    }
    // Sorted, so the order in which the widgets were created does not matter. The two empty texts
    // are those of races B and C, which the plan does not have.
    shown.sort();
    EXPECT_EQ(shown, (QStringList { "", "", "Plan comment", "Race comment" }));
}

// ---- Pictures ------------------------------------------------------------------------------------------

class PlanMetaEditorPictures : public ::testing::TestWithParam<const char*> {
protected:
    // The style belongs to the whole application. Without this reset the dark run would leak into
    // tests that follow in the same process.
    void TearDown() override { install_app_style(qApp, QStringLiteral("light")); }
    test::BoundPlan bound;
};

TEST_P(PlanMetaEditorPictures, BothTabsRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    bound.bind(plan_doc());
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    PlanMetaEditOptions options;
    options.plan_start_date = "2025-01-06";
    options.plan_end_date = "2025-06-29";
    options.training_days = "Laufen: Di, Do, Sa\nRad: So";
    options.event_a_name = "Hamburg Marathon";
    options.event_a_date = "2025-04-27";
    options.event_a_notes = "unter 3:15";
    options.event_b_name = "Halbmarathon";
    options.event_b_date = "2025-03-30";
    PlanMetaEditDialog dialog(&i18n, options);
    dialog.show();
    // Lets pending show and layout events run before the first picture.
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (int tab = 0; tab < dialog.tabs()->count(); ++tab) {
        dialog.tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QImage image = dialog.grab().toImage();
        // The grab is in device pixels: at a ratio of 2 the 820 x 680 dialog gives 1640 x 1360.
        EXPECT_EQ(image.size(), QSize(820, 680) * image.devicePixelRatio());
        EXPECT_TRUE(image.save(dir + QStringLiteral("/plan_meta_edit_dialog_%1_%2.png").arg(tab + 1).arg(theme)));
    }
    // The race groups below the plan group.
    dialog.tabs()->setCurrentIndex(0);
    auto* scroll = dialog.tabs()->widget(0)->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The first tab is made current before this, so its page is laid out and the scroll bar has
    // its real maximum.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(dir + QStringLiteral("/plan_meta_edit_dialog_1_races_%1.png").arg(theme)));
}

// Names the runs by theme, so a test ends in /light or /dark instead of an index.
INSTANTIATE_TEST_SUITE_P(Themes, PlanMetaEditorPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
