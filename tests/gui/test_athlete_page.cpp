/*
 * Drives the athlete page, the header widgets it lends out and the StepperInt control through
 * their accessors, and reads back texts, signals, settings and the bound plan. A page made after
 * bind() fills itself from that plan, and a plan bound later is taken in by reload_from_project().
 * Edits announce themselves through changed() and, with a project bound, start the flush timer;
 * flush_to_memory() carries them into the plan document. The form is built on first need, so tests
 * of that moment must ask is_form_built() or findChildren() before they touch a form getter. The
 * bound plan, the settings and the application style outlive a single page, which is why the
 * fixtures put them back.
 */
#include "gui/athlete/athlete_page.h"

#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/stepper_int.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/shell/header_widget.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/main_window_fixtures.h"
#include "tests/gui/text_fit_probes.h"
#include "tests/support/settings_fixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace bm;

namespace {

// The smallest plan these tests bind: an athlete with an empty id and no other fields, so the form
// starts blank although a project counts as loaded.
Json plan_doc()
{
    return Json::parse(R"({"schema_version": "brindlemar.plan.v1",
        "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27"}, "athlete": {"athlete_id": ""}, "phases": []})");
}

// The stored word of the selected entry, "" for none.
QString selected_word(const QComboBox* box)
{
    // Reads the entry's data and not its text, so the result stays the same when the language
    // changes: "Frau" whether the box shows "Weiblich" or "Female".
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

// Records the mouse presses that reach a widget (a press a child did not take travels up to its parent).
class PressSpy : public QObject {
public:
    // Counts from the moment the filter is installed; the tests use a new spy for one press, so 0
    // or 1 is the whole answer.
    int presses = 0;

protected:
    // Sees events before the watched widget does, so a press is counted whatever the widget then
    // does with it.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        // False lets the event go on to the widget; true would swallow it and change the behaviour
        // under test.
        return false;
    }
};

// Delivers a left press straight to the widget, without a visible window or a real pointer. The
// call returns after the handlers have run, so the effect can be checked on the next line.
void press(QWidget* widget)
{
    // Local and global position must name the same point, hence the mapping of (4, 4). The button
    // appears twice: as the one that caused the event and as the one held down.
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(4, 4), widget->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Fixture of the page tests. The pages are locals of the test bodies and so are destroyed before
// the members here, on which they depend.
class AthletePageTest : public ::testing::Test {
protected:
    // The language is fixed to English, so the expected texts don't depend on the machine's
    // locale.
    AthletePageTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("en"))
    {
    }
    test::BoundPlan bound; // removes the test's settings and unbinds the plan when it goes
    // Pages get a plain pointer to this translator, so it must outlive them.
    I18n i18n;
};

// ---- Construction --------------------------------------------------------------------------------------

TEST_F(AthletePageTest, TheHeaderWidgetsHaveTheirNamesLooksAndTextsAndTheButtonsNotBuiltYetStayDisabled)
{
    // No plan is bound and no header takes the widgets over, so this page shows its state straight
    // after construction, with itself as the parent of the link button and the id label.
    AthletePage page(nullptr, &i18n);
    QPushButton* link = page.btn_link_intervals();
    EXPECT_EQ(link->objectName(), QStringLiteral("Primary"));
    EXPECT_EQ(link->property("variant").toString(), QStringLiteral("intervalsLock"));
    EXPECT_EQ(link->size(), QSize(64, 64));
    EXPECT_EQ(link->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(link->autoDefault());
    EXPECT_FALSE(link->isDefault());
    EXPECT_EQ(link->toolTip(), QStringLiteral("Link this athlete to intervals.icu"));
    EXPECT_TRUE(link->isEnabled()); // the login while unlinked, the unlink while linked
    EXPECT_EQ(link->parentWidget(), &page);

    QLabel* bound_id = page.lbl_intervals_bound_athlete_id();
    EXPECT_EQ(bound_id->parentWidget(), &page);
    EXPECT_EQ(bound_id->textFormat(), Qt::PlainText);
    EXPECT_EQ(bound_id->alignment(), Qt::AlignRight | Qt::AlignTop);
    EXPECT_FALSE(bound_id->wordWrap());
    EXPECT_EQ(bound_id->property("typo").toString(), TYPO_SMALL);

    QLabel* avatar = page.lbl_intervals_profile_image();
    EXPECT_EQ(avatar->objectName(), QStringLiteral("IntervalsProfileImage"));
    EXPECT_EQ(avatar->size(), QSize(44, 44));
    EXPECT_EQ(avatar->property("transparentBg").toString(), QStringLiteral("true"));
    EXPECT_FALSE(avatar->autoFillBackground());
    EXPECT_EQ(avatar->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(avatar->toolTip().isEmpty());

    EXPECT_EQ(page.lbl_plan_for()->text(), QStringLiteral("Selected athlete:"));
    EXPECT_EQ(page.lbl_plan_for()->property("typo").toString(), TYPO_LABEL);
    EXPECT_TRUE(page.header_athlete_form()->isAncestorOf(page.ed_name()));
    EXPECT_TRUE(page.header_athlete_form()->isAncestorOf(page.btn_pick_athlete()));
    EXPECT_EQ(page.header_athlete_form()->layout()->spacing(), 8);
    EXPECT_EQ(page.athlete_name_field(), page.ed_name());
    EXPECT_FALSE(page.ed_name()->isReadOnly());
    EXPECT_EQ(page.ed_name()->objectName(), QStringLiteral("Input"));

    QToolButton* pick = page.btn_pick_athlete();
    EXPECT_EQ(pick->objectName(), QStringLiteral("secondaryButton"));
    EXPECT_EQ(pick->size(), QSize(38, 34));
    EXPECT_EQ(pick->iconSize(), QSize(22, 22));
    EXPECT_FALSE(pick->icon().isNull());
    EXPECT_TRUE(pick->text().isEmpty());
    EXPECT_EQ(pick->toolTip(), QStringLiteral("Choose athlete"));
    EXPECT_TRUE(pick->isEnabled());

    // The header card that holds them is never shown on the page; the others are in no layout.
    EXPECT_TRUE(page.header_card()->isHidden());
    EXPECT_TRUE(page.header_card()->isAncestorOf(page.lbl_plan_for()));
    EXPECT_TRUE(page.header_card()->isAncestorOf(avatar));
    for (QLineEdit* hidden : { page.ed_intervals_athlete_id(), page.ed_intervals_api_key() }) {
        EXPECT_EQ(hidden->parentWidget(), &page);
        EXPECT_TRUE(hidden->isHidden());
        EXPECT_EQ(hidden->objectName(), QStringLiteral("Input"));
    }
    EXPECT_EQ(page.ed_intervals_api_key()->echoMode(), QLineEdit::Password);

    for (QPushButton* extras : { page.btn_extras_load_from_server(), page.btn_extras_write_to_server() }) {
        EXPECT_TRUE(extras->isEnabled());
        EXPECT_FALSE(extras->autoDefault());
    }
    EXPECT_EQ(page.btn_extras_load_from_server()->objectName(), QStringLiteral("secondaryButton"));
    EXPECT_EQ(page.btn_extras_write_to_server()->objectName(), QStringLiteral("Primary"));
    EXPECT_EQ(page.tabs()->objectName(), QStringLiteral("Tabs"));
    EXPECT_EQ(page.tabs()->count(), 2);
    EXPECT_EQ(page.tabs()->tabText(0), QStringLiteral("Profile"));
    EXPECT_EQ(page.tabs()->tabText(1), QStringLiteral("Nutrition"));
    EXPECT_EQ(page.tabs_card()->objectName(), QStringLiteral("Card"));

    // Every label has a typography level; 21 registered labels and 19 check boxes.
    for (QLabel* label : page.findChildren<QLabel*>())
        EXPECT_FALSE(label->property("typo").toString().isEmpty()) << label->text().toStdString();
    // Both numbers count what the page has registered for translation, so adding a translated
    // label or a check box to the form means changing them here, and the check box count in
    // expect_whole_form() too.
    EXPECT_EQ(page.labels().size(), 21);
    EXPECT_EQ(page.checks().size(), 19);
    EXPECT_EQ(page.labels().value(QStringLiteral("athlete.profession_activity.label"))->minimumWidth(), 118);
    EXPECT_EQ(page.labels().value(QStringLiteral("athlete.gender.label"))->minimumWidth(), 92);
    EXPECT_EQ(page.labels().value(QStringLiteral("athlete.nutrition.style.label"))->minimumWidth(), 120);
    // The registry hands out QPointer values, so the expected pointer is wrapped to compare like
    // with like.
    EXPECT_EQ(page.checks().value(QStringLiteral("athlete.nutrition.secondary.muscle")),
        QPointer<QCheckBox>(page.chk_secondary_muscle()));
}

TEST_F(AthletePageTest, TheUnitFollowsEveryValueAlsoWhileBlockedAndTypedTextMayCarryIt)
{
    AthletePage page(nullptr, &i18n);
    UnitDoubleSpinBox* height = page.sp_height();
    // Zero stands for "not entered" and shows as a single space without a unit, so an empty form
    // doesn't claim a height of 0.0 cm.
    EXPECT_EQ(height->text(), QStringLiteral(" "));
    height->setValue(180);
    EXPECT_EQ(height->text(), QStringLiteral("180.0 cm"));
    height->setValue(0);
    EXPECT_EQ(height->text(), QStringLiteral(" "));

    // While signals are blocked, nothing that listens to valueChanged runs. The unit must appear
    // all the same, or values filled in under the block would show as bare numbers.
    page.block_form_signals(true);
    height->setValue(172.5);
    page.sp_ftp()->setValue(250);
    page.block_form_signals(false);
    EXPECT_EQ(height->text(), QStringLiteral("172.5 cm"));
    EXPECT_EQ(page.sp_ftp()->text(), QStringLiteral("250 W"));

    // Typing with and without the unit.
    height->selectAll();
    QTest::keyClicks(height, QStringLiteral("181 cm"));
    // Takes the typed text over as the value at once; otherwise that waits for Enter, a loss of
    // focus or another reader of the value.
    height->interpretText();
    EXPECT_DOUBLE_EQ(height->value(), 181.0);
    page.sp_ftp()->selectAll();
    QTest::keyClicks(page.sp_ftp(), QStringLiteral("300"));
    page.sp_ftp()->interpretText();
    EXPECT_EQ(page.sp_ftp()->value(), 300);
    EXPECT_EQ(page.sp_ftp()->text(), QStringLiteral("300 W"));

    // Weight: three decimals, up to 350 kg, beyond clamped.
    UnitDoubleSpinBox* weight = page.sp_weight();
    EXPECT_EQ(weight->decimals(), 3);
    weight->setValue(72.5);
    EXPECT_EQ(weight->text(), QStringLiteral("72.500 kg"));
    weight->setValue(320);
    EXPECT_DOUBLE_EQ(weight->value(), 320.0);
    // The fourth decimal is rounded away when the value is set: 68.1234 becomes 68.123, so the
    // value itself is cut and not just its display.
    weight->setValue(68.1234);
    EXPECT_DOUBLE_EQ(weight->value(), 68.123);
    weight->setValue(400);
    EXPECT_DOUBLE_EQ(weight->value(), 350.0);
    EXPECT_DOUBLE_EQ(height->maximum(), 250.0);
    EXPECT_EQ(page.sp_ftp()->maximum(), 2000);

    // The birthday's minimum is the blank date.
    EXPECT_EQ(page.de_bday()->minimumDate(), QDate(1900, 1, 1));
    // 1900-01-01 is the date a new page holds and stands for "no birthday"; it shows as a space,
    // like the zero of the number boxes.
    EXPECT_EQ(page.de_bday()->date(), QDate(1900, 1, 1));
    EXPECT_EQ(page.de_bday()->text(), QStringLiteral(" "));
    EXPECT_TRUE(page.de_bday()->calendarPopup());
}

// ---- Choice boxes and texts ----------------------------------------------------------------------------

TEST_F(AthletePageTest, ReTranslationKeepsTheStoredWordsAndExtraEntriesSelectedWithoutChanged)
{
    // This test switches languages, so it brings a translator of its own and starts it in German.
    I18n german(I18n::default_base_dir(), QStringLiteral("de"));
    AthletePage page(nullptr, &german);
    EXPECT_EQ(page.lbl_plan_for()->text(), QStringLiteral("gewählter Athlet:"));
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (QComboBox* box : { static_cast<QComboBox*>(page.cb_gender()), static_cast<QComboBox*>(page.cb_level()),
             static_cast<QComboBox*>(page.cb_primary_goal()), static_cast<QComboBox*>(page.cb_diet_type()),
             static_cast<QComboBox*>(page.cb_style()) })
        EXPECT_EQ(box->currentIndex(), -1);

    // The third argument is the stored word, not the shown text: "Frau" selects the entry that
    // reads "Weiblich" in German and "Female" in English.
    page.set_combo_items(page.cb_gender(), GENDER_CHOICES, QStringLiteral("Frau"));
    // "Paleo" is not among the offered diet types, so it gets an entry of its own, shown as
    // stored. It is one of the four entries, and the count must still be four after the language
    // switch.
    page.set_combo_items(page.cb_diet_type(), DIET_TYPE_CHOICES, QStringLiteral("Paleo"));
    EXPECT_EQ(page.cb_gender()->currentText(), QStringLiteral("Weiblich"));
    EXPECT_EQ(page.cb_diet_type()->count(), 4);
    EXPECT_EQ(page.cb_diet_type()->currentText(), QStringLiteral("Paleo"));
    // These texts are taken while the page is German. Finding them unchanged after the switch
    // shows that they are set at construction and left alone by re-translation.
    const QString tooltip = page.btn_link_intervals()->toolTip();
    const QString pick_tooltip = page.btn_pick_athlete()->toolTip();
    const QString load = page.btn_extras_load_from_server()->text();
    const QString write = page.btn_extras_write_to_server()->text();

    QSignalSpy changed(&page, &AthletePage::changed);
    // The page follows the translator by itself: there is no call to retranslate() here, and the
    // checks run without letting the event loop turn.
    german.load(QStringLiteral("en"));
    EXPECT_EQ(selected_word(page.cb_gender()), QStringLiteral("Frau"));
    EXPECT_EQ(page.cb_gender()->currentText(), QStringLiteral("Female"));
    EXPECT_EQ(selected_word(page.cb_diet_type()), QStringLiteral("Paleo"));
    EXPECT_EQ(page.cb_diet_type()->count(), 4);
    EXPECT_EQ(page.cb_level()->currentIndex(), -1);
    EXPECT_EQ(page.cb_level()->itemText(2), QStringLiteral("Expert"));
    // Refilling the boxes in another language is no edit. A changed() here would mark the plan as
    // edited just because the user switched the language.
    EXPECT_EQ(changed.count(), 0);

    // Set once, when the page is built.
    EXPECT_EQ(page.btn_link_intervals()->toolTip(), tooltip);
    EXPECT_EQ(page.btn_pick_athlete()->toolTip(), pick_tooltip);
    EXPECT_EQ(page.btn_extras_load_from_server()->text(), load);
    EXPECT_EQ(page.btn_extras_write_to_server()->text(), write);
    // Re-translated, with the English fallback of the plan-for label.
    EXPECT_EQ(page.lbl_plan_for()->text(), QStringLiteral("Selected athlete:"));
    EXPECT_EQ(page.labels().value(QStringLiteral("athlete.weight.label"))->text(), QStringLiteral("Weight:"));
    EXPECT_EQ(page.grp_character()->title(), QStringLiteral("Character / cooking style"));
    EXPECT_EQ(page.tabs()->tabText(1), QStringLiteral("Nutrition"));
    EXPECT_EQ(page.txt_nutrition()->placeholderText(), QStringLiteral("Notes, constraints, additional remarks…"));
}

TEST_F(AthletePageTest, ALanguageWithoutACheckBoxsKeyKeepsItsTextAndOtherTextsFallBack)
{
    // A private folder with two tiny languages: "aa" knows one check box and one label, "bb" knows
    // no key at all.
    QTemporaryDir base;
    ASSERT_TRUE(QDir().mkpath(base.filePath(QStringLiteral("i18n"))));
    write_json_file(base.filePath(QStringLiteral("i18n/aa.json")),
        Json { { "athlete.nutrition.constraint.gluten_free", "Sans gluten" }, { "athlete.title", "Athlète" } });
    write_json_file(base.filePath(QStringLiteral("i18n/bb.json")), Json::object());
    I18n own(base.path(), QStringLiteral("aa"));
    AthletePage page(nullptr, &own);
    EXPECT_EQ(page.chk_gluten_free()->text(), QStringLiteral("Sans gluten"));
    EXPECT_EQ(page.labels().value(QStringLiteral("athlete.title"))->text(), QStringLiteral("Athlète"));

    // Going from "aa" to "bb" separates the two rules: the check box keeps "Sans gluten" because
    // "bb" has no key for it, while the title label goes back to its English fallback "Athlete".
    own.load(QStringLiteral("bb"));
    EXPECT_EQ(page.chk_gluten_free()->text(), QStringLiteral("Sans gluten"));
    EXPECT_EQ(page.labels().value(QStringLiteral("athlete.title"))->text(), QStringLiteral("Athlete"));
    // This check box has no key in either language, so it still carries the English text it was
    // built with.
    EXPECT_EQ(page.chk_heart_healthy()->text(), QStringLiteral("Heart healthy"));
}

TEST_F(AthletePageTest, FillingAChoiceBoxEmitsNothingAndKeepsTheWordSelectedNow)
{
    AthletePage page(nullptr, &i18n);
    // Watches the box itself as well as the page, so a signal that the page merely swallowed would
    // still be noticed.
    QSignalSpy index_changes(page.cb_style(), &QComboBox::currentIndexChanged);
    QSignalSpy changed(&page, &AthletePage::changed);
    page.set_combo_items(page.cb_style(), STYLE_CHOICES, QStringLiteral("asian"));
    EXPECT_EQ(page.cb_style()->currentText(), QStringLiteral("Asian"));
    // Without a third argument the word selected at the moment is kept, here "asian".
    page.set_combo_items(page.cb_style(), STYLE_CHOICES);
    EXPECT_EQ(selected_word(page.cb_style()), QStringLiteral("asian"));
    EXPECT_EQ(page.cb_style()->count(), 6);
    // A null string passed explicitly is different from leaving the argument out: it asks for no
    // selection, and the index goes to -1.
    page.set_combo_items(page.cb_style(), STYLE_CHOICES, QString());
    EXPECT_EQ(page.cb_style()->currentIndex(), -1);
    EXPECT_EQ(index_changes.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

// ---- Project state, changes and the flush timer --------------------------------------------------------

TEST_F(AthletePageTest, WithoutAProjectTheHintShowsTheFormStaysAndEditsEmitChangedWithoutAFlush)
{
    // No plan is bound yet, so this page has no project; the hint is shown in addition to the form
    // and doesn't replace it.
    AthletePage page(nullptr, &i18n);
    EXPECT_FALSE(page.has_project_loaded());
    EXPECT_FALSE(page.lbl_no_project()->isHidden());
    EXPECT_EQ(
        page.lbl_no_project()->text(), QStringLiteral("No project loaded. Please create or open a project first."));
    EXPECT_FALSE(page.tabs_card()->isHidden());
    QSignalSpy changed(&page, &AthletePage::changed);
    page.ed_profession()->setText(QStringLiteral("Lehrerin"));
    page.chk_low_carb()->setChecked(true);
    page.sp_meat_per_week()->setValue(3);
    EXPECT_EQ(changed.count(), 3);
    // changed() goes out for each of the three edits, but the timer stays off since there is no
    // plan to flush into.
    EXPECT_FALSE(page.flush_timer()->isActive());

    // The same page must recover without being rebuilt: after the reload only the hint goes away.
    bound.bind(plan_doc());
    page.reload_from_project();
    EXPECT_TRUE(page.lbl_no_project()->isHidden());
    EXPECT_FALSE(page.tabs_card()->isHidden());
}

TEST_F(AthletePageTest, ABurstOfEditsInABoundProjectFiresTheFlushTimerOnce180MsAfterTheLast)
{
    bound.bind(plan_doc());
    AthletePage page(nullptr, &i18n);
    EXPECT_EQ(page.flush_timer()->interval(), 180);
    EXPECT_TRUE(page.flush_timer()->isSingleShot());
    QSignalSpy fired(page.flush_timer(), &QTimer::timeout);
    QSignalSpy changed(&page, &AthletePage::changed);
    QElapsedTimer since_last;
    for (const char* text : { "L", "Le", "Leh" }) {
        page.ed_profession()->setText(QString::fromLatin1(text));
        since_last.start();
        // The wait is shorter than the interval, so each edit must restart the countdown. Without
        // a restart the timer would fire 180 ms after the first edit, during the second wait, and
        // the check for 0 would fail.
        QTest::qWait(100);
        EXPECT_EQ(fired.count(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 5000);
    // since_last is restarted with every edit, so it measures from the third one and not from the
    // start of the burst.
    EXPECT_GE(since_last.elapsed(), 180);
    // Longer than one interval, so a timer that repeats or was started twice would show up as a
    // second firing.
    QTest::qWait(250);
    EXPECT_EQ(fired.count(), 1);
    // Only the flush is gathered into one; listeners of changed() still hear of each edit.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(AthletePageTest, TheHiddenFieldsEmitChangedWhileTheFormIsBlockedAndTheVisibleFieldsDoNot)
{
    AthletePage page(nullptr, &i18n);
    QSignalSpy changed(&page, &AthletePage::changed);
    // From here on the form fields must stay silent, one of each kind: text, choice, notes, check
    // box and stepper.
    page.block_form_signals(true);
    page.ed_name()->setText(QStringLiteral("Mia"));
    page.cb_level()->setCurrentIndex(1);
    page.txt_nutrition()->setPlainText(QStringLiteral("viel Gemüse"));
    page.chk_gluten_free()->setChecked(true);
    page.sp_meals_per_day()->setValue(4);
    EXPECT_EQ(changed.count(), 0);
    // The two hidden fields are not covered by the block, so each of them still sends its
    // changed().
    page.ed_intervals_athlete_id()->setText(QStringLiteral("i77"));
    page.ed_intervals_api_key()->setText(QStringLiteral("key-77"));
    EXPECT_EQ(changed.count(), 2);
    page.block_form_signals(false);

    // Clearing empties everything; only the hidden fields that held text announce it.
    page.clear_form();
    // Two signals from before plus two from emptying the hidden fields. The visible fields are
    // emptied silently although the block was lifted above, so clear_form() must keep them quiet
    // itself.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_TRUE(page.ed_name()->text().isEmpty());
    EXPECT_EQ(page.cb_level()->currentIndex(), -1);
    EXPECT_TRUE(page.txt_nutrition()->toPlainText().isEmpty());
    EXPECT_FALSE(page.chk_gluten_free()->isChecked());
    EXPECT_EQ(page.sp_meals_per_day()->value(), 0);
    // The loading state has to end with the call; were it left on, the page would go on as if a
    // load were running.
    EXPECT_FALSE(page.is_loading());
}

TEST_F(AthletePageTest, TheLinkButtonShowsOnlyWhereTheHeaderHoldsIt)
{
    AthletePage page(nullptr, &i18n);
    page.resize(900, 700);
    page.show();
    QCoreApplication::processEvents();
    // In a page of its own the button and the id label are in no layout, so if shown they would
    // lie over the other content. Showing the page must not reveal them, nor may the state update
    // below.
    EXPECT_TRUE(page.btn_link_intervals()->isHidden());
    EXPECT_TRUE(page.lbl_intervals_bound_athlete_id()->isHidden());
    page.update_project_state_ui();
    EXPECT_TRUE(page.btn_link_intervals()->isHidden());

    // The main window hands both widgets to its header. That, and not a project, is what lets
    // update_project_state_ui() show them: none is bound here.
    MainWindow window(nullptr, &i18n, Json::object());
    AthletePage* mounted = window.athlete_page();
    EXPECT_TRUE(window.header()->isAncestorOf(mounted->btn_link_intervals()));
    mounted->update_project_state_ui();
    EXPECT_FALSE(mounted->btn_link_intervals()->isHidden());
    EXPECT_FALSE(mounted->lbl_intervals_bound_athlete_id()->isHidden());
}

// ---- The installation id -------------------------------------------------------------------------------

TEST_F(AthletePageTest, APressOnTheLabelCopiesTheStoredInstallationIdAndIsTaken)
{
    // An id of blanks counts as none. The settings file must exist before the page is built,
    // because a page without one makes no id, as the next test shows.
    mutate_app_config([](Json& cfg) { cfg["installation_uuid"] = "   "; });
    AthletePage page(nullptr, &i18n);
    // A blank id is made and stored in one settings step.
    const QString stored = member_trimmed(load_app_config(), "installation_uuid");
    // The generated id has exactly 32 lower-case hex digits, without dashes or braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(stored).hasMatch()) << stored.toStdString();
    EXPECT_EQ(page.installation_id_for_copy(), stored);
    QLabel* label = page.lbl_intervals_bound_athlete_id();
    // The label holds two lines, the installation id and the bound athlete id; only the first is
    // of interest here.
    EXPECT_EQ(label->text().section(QLatin1Char('\n'), 0, 0), QStringLiteral("Installation ID: ") + stored);
    EXPECT_EQ(label->toolTip(), QStringLiteral("Copy installation ID"));
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

    // The same id again: it was stored when the page first showed it.
    page.refresh_intervals_link_button();
    EXPECT_EQ(page.installation_id_for_copy(), stored);

    // A known text beforehand rules out that the expected id was already on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    PressSpy parent_spy;
    // The spy sits on the label's parent, where an ignored press would arrive. Zero presses there
    // means that the label accepted it.
    page.installEventFilter(&parent_spy);
    press(label);
    EXPECT_EQ(QApplication::clipboard()->text(), stored);
    EXPECT_EQ(parent_spy.presses, 0);
}

TEST_F(AthletePageTest, WithoutAnInstallationIdThePressGoesOnAndNothingIsCopied)
{
    // No settings yet: the page writes none and knows no id.
    {
        AthletePage page(nullptr, &i18n);
        EXPECT_FALSE(page.can_copy_installation_id());
        // Merely opening the page must not create a settings file.
        EXPECT_FALSE(QFileInfo::exists(test::settings_file()));
    }
    // A folder where the settings file should be: every read fails.
    ASSERT_TRUE(QDir().mkpath(test::settings_file()));
    AthletePage page(nullptr, &i18n);
    EXPECT_FALSE(page.can_copy_installation_id());
    QLabel* label = page.lbl_intervals_bound_athlete_id();
    // A dash stands for the unknown value on both lines, and the empty tooltip below goes with it:
    // nothing is offered that can't be copied.
    EXPECT_EQ(label->text(), QStringLiteral("Installation ID: \u2013\nBound athlete ID: \u2013"));
    EXPECT_TRUE(label->toolTip().isEmpty());

    // No pointer moves in the test, so the Enter event is sent by hand; the cursor must stay an
    // arrow and not promise a click.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(label, &enter);
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    PressSpy parent_spy;
    page.installEventFilter(&parent_spy);
    press(label);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    // The label leaves the press alone, so Qt passes it on to the page, where it arrives once.
    EXPECT_EQ(parent_spy.presses, 1);
    // Frees the path again, so that a settings file can be written there later.
    QDir(test::settings_file()).removeRecursively();
}

// ---- StepperInt ----------------------------------------------------------------------------------------

TEST(StepperIntTest, ClampsEmitsOnlyOnChangesAndShowsItsBounds)
{
    // One action on the stepper and the full state expected after it. An empty "shown" is the
    // blank label of zero, and "emitted" lists the values of valueChanged from this action alone.
    struct Step {
        const char* what;
        std::function<void(StepperInt&)> act;
        int value;
        QString shown;
        bool minus_enabled;
        bool plus_enabled;
        QList<int> emitted;
    };
    StepperInt stepper;
    EXPECT_EQ(stepper.minimum(), 0);
    EXPECT_EQ(stepper.maximum(), 100);
    EXPECT_EQ(stepper.minus_button()->text(), QStringLiteral("\u2013"));
    EXPECT_EQ(stepper.minus_button()->size(), QSize(28, 28));
    EXPECT_EQ(stepper.value_label()->width(), 38);
    // The steps share one stepper, so each starts where the one before ended and the order
    // matters. The reversed range (21, 0) is taken as 0 to 21, which is why 25 ends at 21.
    // Narrowing to 0 to 10 pulls 21 down to 10 and announces it. The last step lifts 0 to 1: the
    // blank belongs to the value zero, not to the minimum, so 1 is shown with minus disabled.
    const std::vector<Step> steps = {
        { "start", [](StepperInt&) {}, 0, QString(), false, true, {} },
        { "reversed range", [](StepperInt& s) { s.setRange(21, 0); }, 0, QString(), false, true, {} },
        { "set 3", [](StepperInt& s) { s.setValue(3); }, 3, QStringLiteral("3"), true, true, { 3 } },
        { "set 25 clamps", [](StepperInt& s) { s.setValue(25); }, 21, QStringLiteral("21"), true, false, { 21 } },
        { "set 21 again", [](StepperInt& s) { s.setValue(21); }, 21, QStringLiteral("21"), true, false, {} },
        { "plus at the maximum", [](StepperInt& s) { s.plus_button()->click(); }, 21, QStringLiteral("21"), true, false,
            {} },
        { "narrowing clamps", [](StepperInt& s) { s.setRange(0, 10); }, 10, QStringLiteral("10"), true, false, { 10 } },
        { "minus", [](StepperInt& s) { s.minus_button()->click(); }, 9, QStringLiteral("9"), true, true, { 9 } },
        { "set 0", [](StepperInt& s) { s.setValue(0); }, 0, QString(), false, true, { 0 } },
        { "minus at the minimum", [](StepperInt& s) { s.minus_button()->click(); }, 0, QString(), false, true, {} },
        { "minimum 1 shows 1", [](StepperInt& s) { s.setRange(1, 5); }, 1, QStringLiteral("1"), false, true, { 1 } },
    };
    for (const Step& step : steps) {
        // A new spy for every step, so signals of earlier steps don't count.
        QSignalSpy spy(&stepper, &StepperInt::valueChanged);
        step.act(stepper);
        QList<int> emitted;
        // The spy is a list with one entry per emission, and the first argument of each is the new
        // value.
        for (const QList<QVariant>& args : spy)
            emitted.append(args.at(0).toInt());
        EXPECT_EQ(stepper.value(), step.value) << step.what;
        EXPECT_EQ(stepper.value_label()->text(), step.shown) << step.what;
        EXPECT_EQ(stepper.minus_button()->isEnabled(), step.minus_enabled) << step.what;
        EXPECT_EQ(stepper.plus_button()->isEnabled(), step.plus_enabled) << step.what;
        EXPECT_EQ(emitted, step.emitted) << step.what;
    }
}

TEST_F(AthletePageTest, TheNutritionStepperRangesAndTheirChangesReachThePage)
{
    bound.bind(plan_doc());
    AthletePage page(nullptr, &i18n);
    EXPECT_EQ(page.sp_meat_per_week()->maximum(), 21);
    EXPECT_EQ(page.sp_fish_per_week()->maximum(), 21);
    EXPECT_EQ(page.sp_meals_per_day()->maximum(), 10);
    EXPECT_EQ(page.sp_meat_per_week()->width(), 118);
    QSignalSpy changed(&page, &AthletePage::changed);
    page.sp_fish_per_week()->plus_button()->click();
    // A new choice box has no selection, so going from -1 to 0 is a real change and emits.
    page.cb_primary_goal()->setCurrentIndex(0);
    page.ed_meals_text()->setText(QStringLiteral("3 Hauptmahlzeiten"));
    // One signal each from the stepper, the choice box and the text field.
    EXPECT_EQ(changed.count(), 3);
}

// ---- The form built on first need ----------------------------------------------------------------------

// A plan whose athlete fills fields of both tabs.
Json plan_with_athlete(const char* profession)
{
    Json doc = plan_doc();
    doc["athlete"] = Json::parse(R"({"athlete_id": "", "level": "Experte", "nutrition": {"meals_per_day": 4,
        "gluten_free": true, "diet_type": "vegetarian", "remarks": "viel Gemüse"}})");
    // The profession is a parameter so that a test can tell which of several loads the form shows.
    doc["athlete"]["profession"] = profession;
    return doc;
}

// The form is there whole: both tabs, every check box, in its place under the header card.
void expect_whole_form(AthletePage& page)
{
    // Asked before any getter, since a getter may build the form itself, as cb_level() and
    // labels() do. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(page.is_form_built());
    // Exactly one tab widget: a second build that left the first in place would be found here.
    EXPECT_EQ(page.findChildren<QTabWidget*>().size(), 1);
    EXPECT_EQ(page.tabs()->count(), 2);
    EXPECT_EQ(page.checks().size(), 19);
    EXPECT_EQ(page.findChildren<QCheckBox*>().size(), 19);
    EXPECT_FALSE(page.tabs_card()->isHidden());
    QLayout* content = page.scroll()->widget()->layout();
    // The header card is hidden but still holds its place in the layout, so the tabs card must
    // come directly after it.
    EXPECT_EQ(content->indexOf(page.tabs_card()), content->indexOf(page.header_card()) + 1);
    EXPECT_EQ(content->count(), 4); // the title row, the header card, the tabs card and the stretch
}

TEST_F(AthletePageTest, TheFormIsBuiltOnItsFirstShowOrFirstUseWholeFilledAndSilent)
{
    // Four separate ways to need the form first. The form has to be complete after any one of
    // them, without help from the others.
    const std::pair<const char*, std::function<void(AthletePage&)>> first_needs[] = {
        { "shown", [](AthletePage& page) { page.show(); } },
        { "a form getter", [](AthletePage& page) { (void)page.cb_level(); } },
        { "the record", [](AthletePage& page) { (void)page.get_model(); } },
        { "the labels", [](AthletePage& page) { (void)page.labels(); } },
    };
    for (const auto& [what, first_need] : first_needs) {
        SCOPED_TRACE(what);
        // Bound anew in each round, because the round before has flushed "Lehrer" into its
        // document.
        bound.bind(plan_with_athlete("Lehrerin"));
        AthletePage page(nullptr, &i18n);
        page.resize(1100, 900);
        // The spy is in place before the form exists, so it would also catch signals sent while
        // the form is built and filled.
        QSignalSpy changed(&page, &AthletePage::changed);
        EXPECT_FALSE(page.is_form_built());
        EXPECT_FALSE(page.is_frame_built());
        // findChildren() looks without building anything, which the page's form getters would not
        // do.
        EXPECT_TRUE(page.findChildren<QScrollArea*>().isEmpty());
        EXPECT_TRUE(page.findChildren<QTabWidget*>().isEmpty());
        EXPECT_TRUE(page.findChildren<QCheckBox*>().isEmpty());
        // The header's widgets are there from the start.
        EXPECT_NE(page.ed_name(), nullptr);
        EXPECT_NE(page.header_athlete_form(), nullptr);
        // These calls can come before the form exists. They must cope with its absence and must
        // not build it either.
        page.retranslate();
        page.update_project_state_ui();
        page.apply_enable_rules();
        EXPECT_FALSE(page.is_form_built());
        EXPECT_FALSE(page.is_frame_built());

        first_need(page);
        expect_whole_form(page);
        EXPECT_EQ(page.ed_profession()->text(), QStringLiteral("Lehrerin"));
        EXPECT_EQ(page.cb_level()->currentData().toString(), QStringLiteral("Experte"));
        EXPECT_EQ(page.sp_meals_per_day()->value(), 4);
        EXPECT_TRUE(page.chk_gluten_free()->isChecked());
        EXPECT_EQ(page.cb_diet_type()->currentData().toString(), QStringLiteral("vegetarian"));
        EXPECT_EQ(page.txt_nutrition()->toPlainText(), QStringLiteral("viel Gemüse"));
        EXPECT_TRUE(page.chk_gluten_free()->isEnabled());
        EXPECT_EQ(page.labels().value(QStringLiteral("athlete.level.label"))->text(), QStringLiteral("Level:"));
        // Filling the late form from the plan is a load and not an edit, so there is no signal and
        // no flush.
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(page.flush_timer()->isActive());
        EXPECT_FALSE(page.is_loading());

        // Built once: the edits reach the page as before.
        page.ed_profession()->setText(QStringLiteral("Lehrer"));
        EXPECT_EQ(changed.count(), 1);
        EXPECT_TRUE(page.flush_timer()->isActive());
        // Flushes directly instead of waiting for the timer, to show that the edit in the
        // late-built form reaches the bound document.
        page.flush_to_memory(true);
        EXPECT_EQ(bound.doc()["athlete"]["profession"], Json("Lehrer"));
    }
}

TEST_F(AthletePageTest, AFormBuiltLaterShowsTheLastLoadAndTheStateOfItsRules)
{
    // The last of several loads counts, also an empty one, and the nutrition tab keeps its enable rule.
    bound.bind(plan_with_athlete("Lehrerin"));
    {
        // Made while "Lehrerin" is bound; the reload with "Schreiner" follows before there is a
        // form. The first getter below builds it and must show the later load.
        AthletePage page(nullptr, &i18n);
        bound.bind(plan_with_athlete("Schreiner"));
        page.reload_from_project();
        EXPECT_FALSE(page.is_form_built());
        EXPECT_EQ(page.ed_profession()->text(), QStringLiteral("Schreiner"));
    }
    {
        AthletePage page(nullptr, &i18n);
        // Takes the project away, so the reload that follows is an empty load. The form must then
        // come up blank and not with the athlete the page was made with.
        set_project_files({}, {});
        page.reload_from_project();
        EXPECT_FALSE(page.is_form_built());
        EXPECT_TRUE(page.ed_profession()->text().isEmpty());
        EXPECT_EQ(page.cb_level()->currentIndex(), -1);
        EXPECT_FALSE(page.chk_gluten_free()->isChecked());
        // Without a project the nutrition fields are disabled while the profile stays editable;
        // the rule must also hold for widgets that didn't exist when the project was taken away.
        EXPECT_FALSE(page.chk_gluten_free()->isEnabled());
        EXPECT_TRUE(page.ed_profession()->isEnabled());
    }
    // Shown with its parent, never shown itself.
    bound.bind(plan_with_athlete("Lehrerin"));
    // The host owns the page as its child and deletes it, so there is no delete here.
    QWidget host;
    host.resize(1100, 900);
    auto* layout = new QVBoxLayout(&host);
    auto* page = new AthletePage(&host, &i18n);
    layout->addWidget(page);
    // Only the host is shown, so the page becomes visible through its parent. Building the form
    // must therefore hang on the page being shown and not on a call to its own show().
    host.show();
    QCoreApplication::processEvents();
    expect_whole_form(*page);
    EXPECT_TRUE(page->tabs_card()->isVisible());
    EXPECT_GT(page->tabs_card()->height(), 0);
    EXPECT_EQ(page->ed_profession()->text(), QStringLiteral("Lehrerin"));
}

TEST_F(AthletePageTest, TheMainWindowShowsItsFirstWindowWithoutTheFormAndBuildsItWithTheAthletePage)
{
    MainWindow window(nullptr, &i18n, Json::object());
    window.show();
    test::settle();
    AthletePage* page = window.athlete_page();
    EXPECT_FALSE(page->is_form_built());
    EXPECT_FALSE(page->is_frame_built());
    // The header works with the page's name form although the page's frame doesn't exist yet.
    EXPECT_TRUE(window.header()->athlete_slot()->isAncestorOf(page->header_athlete_form()));
    // Making the page current shows it, and the form must be complete when the call returns: no
    // events are processed before the checks.
    window.stack()->setCurrentWidget(page);
    expect_whole_form(*page);
    EXPECT_TRUE(page->tabs_card()->isVisible());
    // The frame built late leaves the header its widgets, and shows the state of now.
    for (QWidget* widget : { page->header_athlete_form(), static_cast<QWidget*>(page->lbl_plan_for()),
             static_cast<QWidget*>(page->lbl_intervals_profile_image()) })
        EXPECT_TRUE(window.header()->isAncestorOf(widget));
    EXPECT_TRUE(page->header_card()->isHidden());
    // isVisible() also needs all parents to be shown, so this proves that the hint is really on
    // screen in the window.
    EXPECT_TRUE(page->lbl_no_project()->isVisible());
    EXPECT_EQ(page->lbl_no_project()->text(),
        QStringLiteral("No project loaded. Please create or open a project first."));
    EXPECT_TRUE(page->btn_extras_load_from_server()->isVisible());
}

// ---- Every language and the pictures -------------------------------------------------------------------

TEST_F(AthletePageTest, EveryTextShowsWholeInEveryLanguage)
{
    // The style comes first because it can change the space that texts need and get, which is what
    // this test measures.
    install_app_style(qApp, QStringLiteral("light"));
    bound.bind(plan_doc());
    for (const QString& language : test::every_language()) {
        // Declared before the page, so it is destroyed after it; the page keeps using the
        // translator until then.
        I18n translated(I18n::default_base_dir(), language);
        AthletePage page(nullptr, &translated);
        page.resize(1100, 900);
        page.show();
        for (int tab : { 0, 1 }) {
            // Only the current tab is shown, so each one is brought to the front and laid out
            // before its texts are measured.
            page.tabs()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            // Comparing with an empty list, instead of testing for emptiness, makes a failure
            // print the texts that were cut.
            EXPECT_EQ(test::cut_texts(&page), std::vector<std::string>()) << language.toStdString() << " tab " << tab;
        }
    }
}

// Renders the page and its header widgets once per theme; the parameter is the theme's name, which
// also goes into the file names.
class AthletePagePictures : public ::testing::TestWithParam<const char*> {
protected:
    // The style is set on the application and would carry over into later tests, so it goes back
    // to light even if a test fails.
    void TearDown() override { install_app_style(qApp, QStringLiteral("light")); }
    test::BoundPlan bound;
};

TEST_P(AthletePagePictures, BothTabsAndTheHeaderWidgetsRenderInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    // The macro has to be a string literal, because it is joined with "/gallery" at compile time.
    // The pictures stay in the build folder for viewing.
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    bound.bind(plan_doc());

    AthletePage page(nullptr, &i18n);
    page.resize(1100, 900);
    // Some values in both tabs, so the pictures show units, a selected choice and a ticked box
    // instead of blank fields.
    page.sp_height()->setValue(182);
    page.sp_weight()->setValue(72.5);
    page.sp_meat_per_week()->setValue(3);
    page.set_combo_items(page.cb_gender(), GENDER_CHOICES, QStringLiteral("Frau"));
    page.set_combo_items(page.cb_diet_type(), DIET_TYPE_CHOICES, QStringLiteral("vegetarian"));
    page.chk_gluten_free()->setChecked(true);
    page.show();
    for (int tab : { 0, 1 }) {
        page.tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QImage image = page.grab().toImage();
        // Tab and theme are both part of the name, for example athlete_page_profile_light.png, so
        // the four pictures don't overwrite each other.
        EXPECT_TRUE(
            image.save(dir + QStringLiteral("/athlete_page_%1_%2.png").arg(tab == 0 ? "profile" : "nutrition", theme)));
        // It paints: the tabs card differs from the page around it.
        const QPoint inside = page.tabs_card()->mapTo(&page, QPoint(4, page.tabs_card()->height() / 2));
        // The image counts device pixels, the widget logical ones: at a ratio of 2, the logical
        // point (20, 300) is pixel (40, 600). Without the factor the sample could miss the card.
        // (2, 2) lies in the page's corner, outside the card.
        EXPECT_NE(image.pixelColor(inside * image.devicePixelRatio()), image.pixelColor(QPoint(2, 2)));
    }

    QWidget window;
    window.setProperty("page", true);
    window.resize(1400, 220);
    auto* layout = new QVBoxLayout(&window);
    // A bare header with an empty plan model is enough for the picture; no main window is needed.
    auto* header = new HeaderWidget(std::make_shared<PlanModel>(create_empty_plan_model()), &i18n, &window);
    layout->addWidget(header);
    layout->addStretch(1);
    // Both attach calls pass the page's own widgets, not copies, so the picture shows the real
    // button, labels and name form.
    header->attach_intervals_lock_widgets(page.btn_link_intervals(), page.lbl_intervals_bound_athlete_id());
    header->attach_athlete_picker_widgets(
        page.lbl_plan_for(), page.header_athlete_form(), page.lbl_intervals_profile_image());
    // Set after attaching: the field is still reached through the page, although it is now shown
    // in the header.
    page.ed_name()->setText(QStringLiteral("Erika Mustermann"));
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/athlete_header_%1.png").arg(theme)));
}

// The last argument names the cases by theme, light and dark, instead of by number. GoogleTest
// accepts only letters, digits and underscores in such names, so a theme with a dash would need
// converting.
INSTANTIATE_TEST_SUITE_P(Themes, AthletePagePictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
