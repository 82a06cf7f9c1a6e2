/*
 * Drives the week preview panel over a plan bound as the live document and checks what it shows,
 * copies, signals and changes. Apart from the two tests that build a MainWindow, each test calls
 * open(), which binds the plan, builds the panel on the shared PlanModel and shows it in a host
 * that records toasts; set_week() then chooses the week. Copies are read back from the clipboard,
 * and pastes are seen as signals. An inline edit is played by changing the bound JSON and emitting
 * the nutrition timeline's signal. The MainWindow tests follow those signals to the phases panel
 * and the dirty state.
 */
#include "gui/plan/panels.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/plan/plan_history.h"
#include "core/assistant/summary_clipboard.h"
#include "gui/kit/app_style.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/shell/toasts.h"
#include "gui/plan/cards.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/timelines.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/image_probes.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/gui/week_preview_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

// Has to be in the global namespace beside QString, where gtest's argument-dependent lookup finds
// it; the anonymous namespace below would hide it.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using namespace bm::test;

namespace {

// The "week" part the JSON copies are expected to carry: the label and both dates in ISO form,
// such as 2025-03-17. One test compares the copy as text, so an extra or missing key here would
// fail it.
Json week_head(const WeekRef& w)
{
    return Json { { "label", ss(w.label) }, { "start_date", ss(w.start.toString(Qt::ISODate)) },
        { "end_date", ss(w.end.toString(Qt::ISODate)) } };
}

// Holds the bound model, the host window and the panel. The panel is built by open() and not in
// the constructor, so a test can choose texts and plan, or bind a plan of its own for a
// MainWindow.
class PreviewPanelTest : public ::testing::Test {
protected:
    // The texts are German, but a panel gets them only if the test passes &i18n to open(). The
    // date format is pinned so that the chips do not depend on the machine's settings.
    PreviewPanelTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
        , date_locale(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("dd.MM.yy"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        clipboard_set_text(QString());
    }
    ~PreviewPanelTest() override
    {
        // The host owns the panel, so both go here. They have to go before the document is bound
        // anew, since the panel works on the model of the old one.
        host.reset();
        // Objects given to deleteLater() are deleted now, while the plan they may refer to still
        // exists.
        flush_deferred_deletes();
        // The live document is process-wide; an empty one keeps this test's plan and dirty flag
        // from reaching the next.
        project_json().rebind(QString(), Json::object());
    }

    // The plan bound as the live document, the panel in a shown window that records toasts.
    void open(I18n* with = nullptr, Json plan = week_preview_plan())
    {
        // The model shares its JSON with the live document, so a change through doc() is a change
        // to the project.
        model = bind_plan(std::move(plan));
        host = std::make_unique<ToastHost>();
        auto* layout = new QVBoxLayout(host.get());
        // A child of the host and owned by it: panel is a plain pointer that is valid as long as
        // host is.
        panel = new PreviewPanel(model, with, host.get());
        layout->addWidget(panel);
        // The window counts as shown and is laid out without appearing on the desktop. Visibility
        // and geometry checks need that.
        host->setAttribute(Qt::WA_DontShowOnScreen);
        // Wide enough for the chips to fit beside the title; the layout test shrinks it from here.
        host->resize(720, 760);
        host->show();
        // Layout requests are handled in the event loop, so sizes are not final before this.
        QCoreApplication::processEvents();
    }

    // A reference into the live JSON. Writing through it leaves the model's indexes and the dirty
    // flag as they were; the inline-edit tests use exactly that gap.
    Json& doc() { return *model->raw; }

    I18n i18n;
    ScopedSystemDateLocale date_locale;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    PreviewPanel* panel = nullptr;
};

// ---- Layout -------------------------------------------------------------------------------------------------

TEST_F(PreviewPanelTest, ThePanelChipsTabsAndButtonsAsBuilt)
{
    open(&i18n);
    EXPECT_EQ(panel->objectName(), QStringLiteral("Card"));
    EXPECT_EQ(panel->property("panel").toString(), QStringLiteral("true"));
    EXPECT_EQ(panel->title_label()->text(), QStringLiteral("Woche – Vorschau"));
    EXPECT_EQ(panel->title_label()->property("typo").toString(), QString(TYPO_H2));
    // Before a week is set, the chips show a dash and no zero, which would read as a counted
    // result.
    EXPECT_EQ(panel->week_chip()->text(), QStringLiteral("—"));
    EXPECT_EQ(panel->trainings_chip()->text(), QStringLiteral("Trainings: —"));
    EXPECT_EQ(panel->meals_chip()->text(), QStringLiteral("Ernährung: —"));
    for (Chip* chip : { panel->week_chip(), panel->trainings_chip(), panel->meals_chip() }) {
        // The vertical size is fixed, so a taller header row does not stretch the chips.
        EXPECT_EQ(chip->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }

    EXPECT_EQ(panel->tabs()->objectName(), QStringLiteral("Tabs"));
    EXPECT_EQ(panel->tabs()->tabText(0), QStringLiteral("Training"));
    EXPECT_EQ(panel->tabs()->tabText(1), QStringLiteral("Ernährung"));
    EXPECT_EQ(panel->tabs()->widget(0), panel->training_box());
    EXPECT_EQ(panel->training_box()->property("kind").toString(), QStringLiteral("training"));
    EXPECT_EQ(panel->nutrition_box()->property("kind").toString(), QStringLiteral("nutrition"));
    EXPECT_EQ(panel->nutrition_box()->property("panelBox").toString(), QStringLiteral("true"));
    EXPECT_EQ(panel->training_title_label()->text(), QStringLiteral("Training - Wochenübersicht"));
    EXPECT_EQ(panel->nutrition_title_label()->text(), QStringLiteral("Ernährungsplan Übersicht"));

    QScrollArea* scroll = panel->week_timeline_scroll();
    EXPECT_EQ(scroll->widget(), panel->week_timeline());
    EXPECT_TRUE(scroll->widgetResizable());
    EXPECT_EQ(scroll->frameShape(), QFrame::NoFrame);
    // Scroll area, viewport and content lie on top of each other, so one of them with its own fill
    // would be enough to cover the card. The picture test checks the result by pixel.
    for (QWidget* w :
        { static_cast<QWidget*>(scroll), scroll->viewport(), static_cast<QWidget*>(panel->week_timeline()) })
        EXPECT_EQ(w->property("transparentBg").toString(), QStringLiteral("true"));
    // Hidden until a week with a description is shown on the nutrition tab.
    EXPECT_TRUE(panel->nutrition_description_label()->isHidden());
    EXPECT_EQ(panel->nutrition_description_label()->property("typo").toString(), QString(TYPO_MUTED));
    // The description comes from the plan, so markup in it must show as typed and not be rendered.
    EXPECT_EQ(panel->nutrition_description_label()->textFormat(), Qt::PlainText);

    const std::vector<std::pair<QToolButton*, QString>> buttons = {
        { panel->training_menu_button(), QStringLiteral("Menü") },
        { panel->training_summary_button(), QStringLiteral("Zusammenfassung kopieren") },
        { panel->nutrition_menu_button(), QStringLiteral("Menü") },
        { panel->nutrition_summary_button(), QStringLiteral("Zusammenfassung kopieren") },
        { panel->nutrition_pdf_button(), QStringLiteral("Ernährungsplan PDF öffnen") },
        { panel->nutrition_mail_button(), QStringLiteral("Ernährungsplan mailen") },
        { panel->nutrition_upload_button(), QStringLiteral("Rezepte & Einkaufsliste hochladen") },
        { panel->nutrition_week_menu_button(), QStringLiteral("Wochenmenü öffnen") },
    };
    for (const auto& [button, tooltip] : buttons) {
        EXPECT_EQ(button->toolTip(), tooltip);
        EXPECT_EQ(button->property("variant").toString(), QStringLiteral("iconMenu"));
        EXPECT_EQ(button->size(), QSize(32, 32));
        EXPECT_EQ(button->iconSize(), QSize(20, 20));
        EXPECT_TRUE(button->autoRaise());
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(button->icon().isNull()) << tooltip.toStdString();
    }
    EXPECT_TRUE(panel->training_menu_button()->property("menuDots").toBool());
    EXPECT_TRUE(panel->nutrition_menu_button()->property("menuDots").toBool());
    // These buttons are enabled although no week has been chosen yet.
    for (QToolButton* b : { panel->nutrition_pdf_button(), panel->nutrition_mail_button(),
             panel->nutrition_upload_button(), panel->nutrition_week_menu_button() })
        EXPECT_TRUE(b->isEnabled()) << b->toolTip().toStdString();
}

TEST_F(PreviewPanelTest, TheChipsSitBesideTheTitleWhereTheRowHasRoomAndMoveBelowItWhereNot)
{
    open(&i18n);
    panel->set_week(preview_week_four_trainings());
    QCoreApplication::processEvents();
    const std::vector<Chip*> chips { panel->week_chip(), panel->trainings_chip(), panel->meals_chip() };
    for (Chip* chip : chips) {
        EXPECT_TRUE(chip->isVisible());
        // A size equal to the hint means that the chip's text is not cut off.
        EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->text().toStdString();
        // The chip begins above the title's lower edge, so the two share a row.
        EXPECT_LT(chip->geometry().top(), panel->title_label()->geometry().bottom());
    }

    // At the panel's least width the chips are whole, below the title, inside the panel.
    const int least = panel->minimumSizeHint().width();
    // The panel's own minimum is the hardest case: the chips must have moved down by now, and they
    // must still be whole.
    host->resize(least, 760);
    QCoreApplication::processEvents();
    EXPECT_LE(panel->width(), least);
    for (Chip* chip : chips) {
        EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->text().toStdString();
        EXPECT_GT(chip->geometry().top(), panel->title_label()->geometry().bottom()) << chip->text().toStdString();
        // Moving below the title is not enough if a chip then sticks out on the right.
        EXPECT_LE(chip->geometry().right(), panel->contentsRect().right()) << chip->text().toStdString();
    }
}

TEST_F(PreviewPanelTest, ALanguageSwitchRereadsTitlesTooltipsAndTheShownWeeksChips)
{
    open(&i18n);
    panel->set_week(preview_week_four_trainings());
    // Loading a language is all the test does; the panel has to notice it without a new
    // set_week().
    i18n.load(QStringLiteral("fr"));
    // The expected text is built from the same key with the count 4, so the check holds whatever
    // the French wording is. The English texts below are written out.
    EXPECT_EQ(panel->trainings_chip()->text(),
        i18n.t(QStringLiteral("preview.chip.trainings_value"), QString(), { { "count", 4 } }));
    i18n.load(QStringLiteral("en"));
    EXPECT_EQ(panel->title_label()->text(), QStringLiteral("Week – Preview"));
    EXPECT_EQ(panel->tabs()->tabText(1), QStringLiteral("Nutrition"));
    EXPECT_EQ(panel->training_menu_button()->toolTip(), QStringLiteral("Menu"));
    EXPECT_EQ(panel->nutrition_pdf_button()->toolTip(), QStringLiteral("Open nutrition plan PDF"));
    EXPECT_EQ(panel->meals_chip()->text(), QStringLiteral("Nutrition: —")) << "at once, not at the next set_week";
    EXPECT_EQ(panel->trainings_chip()->text(), QStringLiteral("Trainings: 4"));
    // Rereading the texts must not drop the shown week or change it.
    EXPECT_EQ(panel->current_week(), preview_week_four_trainings());
}

// ---- Showing a week -----------------------------------------------------------------------------------------

TEST_F(PreviewPanelTest, ChipsCountTheWeeksTrainingsAndMeals)
{
    // Opened without an I18n, so the panel shows its built-in English texts although the fixture
    // loads German.
    open();
    panel->set_week(preview_week_four_trainings());
    EXPECT_EQ(panel->current_week(), preview_week_four_trainings());
    EXPECT_EQ(panel->week_chip()->text(), QStringLiteral("KW 12 (17.03\u201323.03)"));
    EXPECT_EQ(panel->trainings_chip()->text(), QStringLiteral("Trainings: 4")) << "three on Monday, one on Friday";
    // A week without nutrition keeps the dash and does not say "0 meals".
    EXPECT_EQ(panel->meals_chip()->text(), QStringLiteral("Nutrition: —"));
    EXPECT_EQ(panel->week_timeline()->week(), preview_week_four_trainings());

    panel->set_week(preview_week_with_nutrition());
    EXPECT_EQ(panel->trainings_chip()->text(), QStringLiteral("Trainings: 1"));
    // The second week replaces both counts, so nothing of the first week's four trainings is left.
    EXPECT_EQ(panel->meals_chip()->text(), QStringLiteral("Nutrition: 1 meals"));
}

TEST_F(PreviewPanelTest, TheNutritionViewIsFilledOnlyWhileItsTabIsCurrent)
{
    open();
    panel->set_week(preview_week_with_nutrition());
    // While the training tab is in front, the nutrition timeline gets no week at all, so
    // set_week() does not pay for a view that nobody sees.
    EXPECT_FALSE(panel->nutrition_timeline()->week());
    EXPECT_TRUE(panel->nutrition_description_label()->isHidden());

    panel->tabs()->setCurrentIndex(1);
    // Switching the tab fills the view with the week that was set before, without another
    // set_week().
    EXPECT_EQ(panel->nutrition_timeline()->week(), preview_week_with_nutrition());
    EXPECT_FALSE(panel->nutrition_description_label()->isHidden());
    EXPECT_EQ(panel->nutrition_description_label()->text(), QStringLiteral("Viel Gemüse")) << "trimmed";

    // With the nutrition tab in front, set_week() fills the view directly, even for a week that
    // has no nutrition entry.
    panel->set_week(preview_week_four_trainings()); // no nutrition week: no description
    EXPECT_EQ(panel->nutrition_timeline()->week(), preview_week_four_trainings());
    EXPECT_TRUE(panel->nutrition_description_label()->isHidden());

    // Written straight into the live JSON. The next set_week() reads the description from there,
    // so the model need not be rebuilt for it.
    doc()["phases"][0]["nutrition"][0]["description"] = "   ";
    panel->set_week(preview_week_with_nutrition());
    EXPECT_TRUE(panel->nutrition_description_label()->isHidden()) << "a blank description";

    // Leaving the tab empties the view again, including the text of the hidden description label.
    panel->tabs()->setCurrentIndex(0);
    EXPECT_FALSE(panel->nutrition_timeline()->week());
    EXPECT_TRUE(panel->nutrition_description_label()->text().isEmpty());
}

// ---- Copies -------------------------------------------------------------------------------------------------

TEST_F(PreviewPanelTest, TheWeekTrainingJsonListsTheDaysInOrderAndEachDayBySportThenName)
{
    open(&i18n);
    // The method behind the button is called directly; the path through the popup has its own
    // test.
    panel->set_week(preview_week_four_trainings());
    panel->on_week_training_json_clicked();
    // Monday's trainings are stored as Zeta, Beta, Alpha. Sorted by sport, ride comes before run,
    // and within run Alpha comes before Beta, hence t[0], t[2], t[1]. Friday's t[3] follows as the
    // later day.
    const Json& t = doc()["phases"][1]["trainings"]; // u1 ride Zeta, u2 run Beta, u3 run Alpha (Monday), u4 Friday
    const Json expected { { "week", week_head(preview_week_four_trainings()) },
        { "trainings", Json::array({ t[0], t[2], t[1], t[3] }) } };
    // Compared as text, so the layout of the JSON counts as well as its content.
    EXPECT_EQ(clipboard_get_text(), qs(dump_pretty(expected, false)));
    EXPECT_FALSE(clipboard_get_text().endsWith(QLatin1Char('\n')));
    // One copy gives one toast, with the duration and kind checked below.
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Wochen-JSON in Zwischenablage kopiert"));
    EXPECT_EQ(host->calls[0].timeout_ms, 1800);
    EXPECT_EQ(host->calls[0].kind, QStringLiteral("success"));
}

TEST_F(PreviewPanelTest, TheWeekNutritionJsonCarriesTheStoredWeekOrAnEmptyObject)
{
    open(&i18n);
    panel->set_week(preview_week_four_trainings());
    panel->on_week_nutrition_json_clicked();
    // A week without an entry still gets the "nutrition" key, holding an empty object, so whoever
    // reads the copy finds the same shape each time.
    EXPECT_EQ(clipboard_get_text(),
        qs(dump_pretty(
            Json { { "week", week_head(preview_week_four_trainings()) }, { "nutrition", Json::object() } }, false)));

    panel->set_week(preview_week_with_nutrition());
    panel->on_week_nutrition_json_clicked();
    const Json copied = Json::parse(clipboard_get_text().toStdString());
    // The stored week is copied unchanged, with its own dates and description.
    EXPECT_EQ(copied["nutrition"], doc()["phases"][0]["nutrition"][0]);
    EXPECT_EQ(copied["week"]["label"], "KW 11");
    ASSERT_EQ(host->calls.size(), 2u);
    EXPECT_EQ(host->calls[1].kind, QStringLiteral("success"));
}

TEST_F(PreviewPanelTest, SummariesAndPromptsOfTheWeekGoToTheClipboard)
{
    open(&i18n);
    const WeekRef week = preview_week_with_nutrition();
    panel->set_week(week);
    // The spy counts prompt copies. The summaries above them must not add to it, which the total
    // of two confirms.
    QSignalSpy prompts(panel, &PreviewPanel::prompt_clicked);

    panel->on_week_training_summary_clicked();
    // The expected text comes from the same builder, so this checks that the button uses the right
    // builder, week and language, not the wording itself.
    EXPECT_EQ(clipboard_get_text(), build_week_training_summary_text(*model, week, &i18n));
    panel->on_week_nutrition_summary_clicked();
    EXPECT_EQ(clipboard_get_text(), build_week_nutrition_summary_text(*model, week, &i18n));
    ASSERT_EQ(host->calls.size(), 2u);
    EXPECT_EQ(host->calls[1].text, QStringLiteral("Zusammenfassung in Zwischenablage kopiert"));
    EXPECT_EQ(host->calls[1].timeout_ms, 1800);
    EXPECT_EQ(host->calls[1].kind, QStringLiteral("success"));

    panel->on_training_prompt_clicked();
    EXPECT_EQ(clipboard_get_text(), build_week_copy_for_ai_prompt(*model, week, &i18n));
    panel->on_nutrition_prompt_clicked();
    EXPECT_EQ(clipboard_get_text(), build_week_nutrition_copy_for_ai_prompt(*model, week, &i18n));
    // Training and nutrition prompts share one signal, so a listener cannot tell them apart by it.
    EXPECT_EQ(prompts.count(), 2);
    EXPECT_EQ(host->calls.size(), 2u) << "a prompt copy shows no toast";
}

TEST_F(PreviewPanelTest, WithoutAWeekTheCopiesDoNothingButThePastesStillAsk)
{
    open(&i18n);
    QSignalSpy prompts(panel, &PreviewPanel::prompt_clicked);
    QSignalSpy pastes(panel, &PreviewPanel::paste_clicked);
    QSignalSpy nutrition_pastes(panel, &PreviewPanel::paste_nutrition_clicked);
    // A known text on the clipboard shows that none of the copies wrote to it, not even an empty
    // string.
    clipboard_set_text(QStringLiteral("vorher"));
    // The six copy methods have the same signature, so one loop over member pointers runs them
    // all.
    for (auto op : { &PreviewPanel::on_week_training_json_clicked, &PreviewPanel::on_week_nutrition_json_clicked,
             &PreviewPanel::on_week_training_summary_clicked, &PreviewPanel::on_week_nutrition_summary_clicked,
             &PreviewPanel::on_training_prompt_clicked, &PreviewPanel::on_nutrition_prompt_clicked })
        (panel->*op)();
    EXPECT_EQ(clipboard_get_text(), QStringLiteral("vorher"));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(prompts.count(), 0);

    // The paste methods only emit their signal. What to do without a week is left to the receiver,
    // so the panel does not hold them back.
    panel->on_training_paste_clicked();
    panel->on_nutrition_paste_clicked();
    EXPECT_EQ(pastes.count(), 1);
    EXPECT_EQ(nutrition_pastes.count(), 1);
}

TEST_F(PreviewPanelTest, EachTabsPopupIsMadeOnceAndLeadsToItsCopiesAndItsPaste)
{
    open(&i18n);
    panel->set_week(preview_week_four_trainings());
    QSignalSpy pastes(panel, &PreviewPanel::paste_clicked);
    QSignalSpy nutrition_pastes(panel, &PreviewPanel::paste_nutrition_clicked);

    // The popup is made on the first click, so a panel whose menu is not used does not build one.
    EXPECT_EQ(panel->training_popup(), nullptr);
    panel->training_menu_button()->click();
    GptClipboardPopup* training = panel->training_popup();
    ASSERT_NE(training, nullptr);
    // As a child of the panel the popup is deleted with it.
    EXPECT_EQ(training->parent(), panel);
    EXPECT_EQ(training->context_title(), QStringLiteral("Trainingsplan (Woche)"));
    // The edit button leads to the week's JSON copy, the new button further down to the prompt.
    training->edit_button()->click();
    EXPECT_EQ(Json::parse(clipboard_get_text().toStdString())["trainings"].size(), 4u);
    panel->open_training_popup();
    // Opening again gives the same object, so its connections are made once. A second set would
    // emit the paste signal twice, and the count of one below would fail.
    EXPECT_EQ(panel->training_popup(), training);
    training->new_button()->click();
    EXPECT_EQ(clipboard_get_text(), build_week_copy_for_ai_prompt(*model, preview_week_four_trainings(), &i18n));
    panel->open_training_popup();
    training->paste_button()->click();
    EXPECT_EQ(pastes.count(), 1);

    panel->nutrition_menu_button()->click();
    ASSERT_NE(panel->nutrition_popup(), nullptr);
    EXPECT_EQ(panel->nutrition_popup()->context_title(), QStringLiteral("Ernährungsplan (Woche)"));
    panel->nutrition_popup()->edit_button()->click();
    // The nutrition popup copies the nutrition JSON. This week has none, so an empty object is
    // expected.
    EXPECT_EQ(Json::parse(clipboard_get_text().toStdString())["nutrition"], Json::object());
    panel->open_nutrition_popup();
    panel->nutrition_popup()->paste_button()->click();
    EXPECT_EQ(nutrition_pastes.count(), 1);
    // The nutrition paste did not emit the training signal too; the count is still the one from
    // before.
    EXPECT_EQ(pastes.count(), 1);
}

// ---- Inline nutrition edits ---------------------------------------------------------------------------------

TEST_F(PreviewPanelTest, AnInlineEditRefreshesTheSharedModelHandsThePlanOverAndKeepsTheChips)
{
    open();
    const WeekRef week = preview_week_four_trainings();
    panel->set_week(week);
    panel->tabs()->setCurrentIndex(1);
    // The dirty flag must be clear at the start, or the check after the edit would prove nothing.
    ASSERT_FALSE(project_json().is_dirty());
    QSignalSpy changed(panel, &PreviewPanel::changed);
    // Kept to show that the edit refreshes this very model. Other holders of the shared pointer
    // would go on with old data if the panel swapped in a new one.
    PlanModel* shared = model.get();

    // What the nutrition view does for the week's first meal: the week's entry, in place.
    doc()["phases"][1]["nutrition"].push_back(Json { { "start_date", "2025-03-17" }, { "end_date", "2025-03-23" },
        { "description", "Erste Woche" },
        { "days",
            Json::array({ Json { { "day", "2025-03-17" },
                { "meals",
                    Json::array({ Json { { "type", "lunch" }, { "name", "Linsen" }, { "kcal", 600 } } }) } } }) } });
    // The JSON has the entry, but the index was built before it was added. This is the state in
    // which the panel receives the signal.
    ASSERT_EQ(model->nutrition_for_week(week), nullptr) << "the model's index does not know it yet";
    // Stands for the edit itself, which the nutrition view reports after changing the plan in
    // place.
    emit panel->nutrition_timeline()->nutrition_changed(week);

    EXPECT_EQ(model.get(), shared);
    ASSERT_NE(model->nutrition_for_week(week), nullptr) << "the indexes were refreshed in place";
    EXPECT_TRUE(model->nutrition_stats(week).meaningful);
    // Compares pointers, not contents: the project still holds the same JSON object as the model,
    // so later edits reach both.
    EXPECT_EQ(project_json().as_dict(), model->raw);
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_EQ(changed.count(), 1);
    // The chip keeps the old count on purpose of the contract tested here; set_week() at the end
    // brings it to one meal.
    EXPECT_EQ(panel->meals_chip()->text(), QStringLiteral("Nutrition: —")) << "until the week is selected again";
    EXPECT_EQ(panel->nutrition_timeline()->week(), week) << "refilled";
    EXPECT_EQ(panel->nutrition_description_label()->text(), QStringLiteral("Erste Woche"));
    panel->set_week(week);
    EXPECT_EQ(panel->meals_chip()->text(), QStringLiteral("Nutrition: 1 meals"));
}

TEST_F(PreviewPanelTest, AnInlineEditWhoseModelCannotBeRebuiltStillHandsThePlanOverAndSaysChanged)
{
    open();
    panel->set_week(preview_week_four_trainings());
    QSignalSpy changed(panel, &PreviewPanel::changed);
    // The number of indexed days stands for the state of the model; a half-done rebuild would
    // change it.
    const qsizetype days = qsizetype(model->trainings_by_day.size());
    // A string among the trainings makes the plan unreadable for the model while it is still valid
    // JSON.
    doc()["phases"][1]["trainings"].push_back("kein Objekt"); // the model refuses the plan now
    emit panel->nutrition_timeline()->nutrition_changed(preview_week_four_trainings());
    EXPECT_EQ(qsizetype(model->trainings_by_day.size()), days) << "the shared model stays as it was";
    // The user's edit must not be lost because the rebuild failed, so the project still turns
    // dirty and the change is still announced.
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_EQ(changed.count(), 1);
}

// ---- In the main window -------------------------------------------------------------------------------------

QString plain_text_of(const Toast* toast)
{
    // The toast's label holds rich text. Passing it through a QTextDocument removes the tags and
    // resolves entities, so the message can be compared as plain words.
    QTextDocument d;
    d.setHtml(toast->text_label()->text());
    return d.toPlainText();
}

TEST_F(PreviewPanelTest, InTheMainWindowATileClickReachesThePreviewAndItsPastesReachThePhasesPanel)
{
    // The test binds its own plan and does not call open(), so the fixture's panel and host stay
    // null.
    const auto bound = bind_plan(week_preview_plan());
    MainWindow w(bound, &i18n, Json::object());
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.resize(1300, 900);
    w.show();
    QCoreApplication::processEvents();
    PreviewPanel* right = w.right();
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->current_week(), preview_week_thu_sun()) << "the first week at once";

    // A tile of the second phase: its card expands first, then the tile is clicked.
    PhaseCard* second = w.left()->phase_cards().at(1);
    // The tiles can be clicked once the card is open, and the event loop has to run after that so
    // that they have their places.
    second->set_expanded(true);
    QCoreApplication::processEvents();
    ASSERT_FALSE(second->week_tiles().empty());
    // A real mouse click, so the way from the tile through the phases panel to the preview is
    // tested, not just a setter.
    QTest::mouseClick(second->week_tiles().front(), Qt::LeftButton);
    EXPECT_EQ(right->current_week(), preview_week_four_trainings());
    EXPECT_EQ(right->trainings_chip()->text(), QStringLiteral("Trainings: 4"));

    // The training popup's paste: the phases panel pastes the week from the clipboard.
    const int entries = w.history()->count();
    // Valid JSON with a line break between two keys. Its date, 18 March, is the Tuesday of the
    // selected week.
    clipboard_set_text(QStringLiteral(R"({"trainings": [{"date": "2025-03-18", "name": "Neu", "sport": "run",
        "duration": 30, "steps": ["-30m Z2"]}]})"));
    right->open_training_popup();
    right->training_popup()->paste_button()->click();
    QCoreApplication::processEvents();
    // A paste adds to the history, unlike the inline edit in the next test.
    EXPECT_GT(w.history()->count(), entries);
    // Asked for again, because the paste rebuilds panels and the old pointer may no longer be the
    // one in use.
    right = w.right();
    EXPECT_EQ(right->current_week(), preview_week_four_trainings()) << "the rebuild selects the week again";
    // One row for each day from Monday, so rows()[1] is Tuesday. The week had trainings on Monday
    // and Friday, so a single block there is the pasted one.
    ASSERT_EQ(right->week_timeline()->rows().size(), 7u);
    ASSERT_EQ(right->week_timeline()->rows()[1].blocks.size(), 1u);
    EXPECT_EQ(right->week_timeline()->rows()[1].blocks[0].text_line, QStringLiteral("30 min Neu (run)"));

    // The nutrition popup's paste reaches the nutrition paste, which refuses a text without JSON.
    clipboard_set_text(QStringLiteral("kein JSON"));
    right->open_nutrition_popup();
    right->nutrition_popup()->paste_button()->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(w.toasts()->toasts().empty());
    // The last toast is taken, since the successful paste before may have shown one of its own.
    EXPECT_EQ(plain_text_of(w.toasts()->toasts().back()),
        QStringLiteral("Fehler: Kein gültiges JSON in der Zwischenablage gefunden."));
    // Deletes the replaced widgets while the window and the bound plan still exist.
    flush_deferred_deletes();
}

TEST_F(PreviewPanelTest, InTheMainWindowAnInlineEditMarksTheProjectChangedWithoutAHistoryEntry)
{
    const auto bound = bind_plan(week_preview_plan());
    MainWindow w(bound, &i18n, Json::object());
    const int entries = w.history()->count();
    ASSERT_FALSE(w.is_dirty());
    // The signal alone is enough. The plan was not altered, which shows that the dirty state
    // follows the report and not a comparison.
    emit w.right()->nutrition_timeline()->nutrition_changed(preview_week_thu_sun());
    EXPECT_TRUE(w.is_dirty());
    // Two flags have to agree: the window's own state and that of the project document.
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_EQ(w.history()->count(), entries);
}

// ---- Pictures -----------------------------------------------------------------------------------------------

class PreviewPanelPictures : public PreviewPanelTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(PreviewPanelPictures, BothTabsInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // Set before open(), so the panel and its icons are made in the theme under test.
    install_app_style(qApp, theme);
    open(&i18n);
    host->resize(640, 720);
    panel->set_week(preview_week_thu_sun());
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage training = host->grab().toImage();
    EXPECT_TRUE(training.save(dir + QStringLiteral("/week_preview_training_%1.png").arg(theme)));
    // The timeline's scroll area is see-through: below the last day the page's own fill shows.
    const QWidget* viewport = panel->week_timeline_scroll()->viewport();
    const QFrame* page = panel->training_box();
    // Compares a point near the bottom middle of the viewport with one in the page's lower left
    // corner. Both are mapped to the host, because the picture was taken of the host. Equal
    // colours mean that no layer in between painted over the card.
    EXPECT_EQ(training.pixelColor(viewport->mapTo(host.get(), QPoint(viewport->width() / 2, viewport->height() - 4))),
        training.pixelColor(page->mapTo(host.get(), QPoint(6, page->height() - 6))));

    panel->set_week(preview_week_with_nutrition());
    panel->tabs()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    // Taken after the tab switch and another turn of the event loop, so the filled timeline and
    // the description are in the picture.
    EXPECT_TRUE(host->grab().toImage().save(dir + QStringLiteral("/week_preview_nutrition_%1.png").arg(theme)));
    EXPECT_FALSE(panel->nutrition_description_label()->isHidden());

    // The assistant buttons' dots stand out from the card in either theme.
    const int lightest = test::lightest_opaque(panel->nutrition_menu_button()->icon().pixmap(20, 20).toImage());
    if (theme == QLatin1String("dark"))
        EXPECT_GT(lightest, 150);
    else
        EXPECT_LT(lightest, 100);
    // The style is application-wide, so the light one is put back for whatever runs next.
    install_app_style(qApp, QStringLiteral("light"));
}

// No name function is given, so gtest numbers the two cases: 0 is light and 1 is dark.
INSTANTIATE_TEST_SUITE_P(Themes, PreviewPanelPictures, ::testing::Values("light", "dark"));

} // namespace
