/*
 * Drives the left plan panel by clicks, direct calls and clipboard pastes, and checks what each
 * leaves behind in the document, cards, selection, signals, toasts and undo history. The fixture
 * binds a plan as the live document, shows the panel in a toast-recording window and attaches its
 * signal spies after construction, so the counts start at zero. A paste runs from the clipboard
 * through the panel into model->raw, which must remain the very object the project holds.
 * Questions are answered from a member that a test sets first. Pictures in two themes close the
 * set.
 */
#include "gui/plan/panels.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/plan/plan_history.h"
#include "core/assistant/plan_paste.h"
#include "core/assistant/summary_clipboard.h"
#include "gui/kit/app_style.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/image_probes.h"
#include "tests/gui/plan_page_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// googletest finds this by the namespace of its argument. QString is a global type, so the
// function must stay outside the unnamed namespace, or failures would not print as readable text.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using bm::test::Question;
using bm::test::ToastHost;

namespace {

// Copies the document, so the model works on its own and the caller may go on changing doc. The
// project's live document is not touched.
std::shared_ptr<PlanModel> model_of(const Json& doc)
{
    return std::make_shared<PlanModel>(plan_model_from_raw(std::make_shared<Json>(doc)));
}

// The two phases of the card fixtures and a third: p1 Grundlage 2025-03-03 .. 03-16 (a run a day 3 to 9 March),
// p2 Aufbau 03-17 .. 03-30, p3 Spitze 03-31 .. 04-13.
Json three_phase_plan()
{
    // The plan's end moves to 2025-04-13 together with the added phase, so that p3 lies inside the
    // plan.
    Json plan = test::two_phase_plan();
    plan["plan"]["end_date"] = "2025-04-13";
    plan["plan"]["event_a"] = Json { { "name", "Halbmarathon" }, { "date", "2025-04-13" } };
    plan["athlete"] = Json { { "level", "Fortgeschritten" } };
    plan["phases"].push_back(
        Json { { "id", "p3" }, { "type", "peak" }, { "name", "Spitze" }, { "start_date", "2025-03-31" },
            { "end_date", "2025-04-13" }, { "trainings", Json::array() }, { "nutrition", Json::array() } });
    return plan;
}

// Takes the key from make_week_ref, so the tests follow the form the program uses and need no
// literal of their own.
QString key_of(const char* phase, const char* start, const char* end)
{
    return make_week_ref(QLatin1String(phase), QDate::fromString(QLatin1String(start), Qt::ISODate),
        QDate::fromString(QLatin1String(end), Qt::ISODate))
        .key;
}

// First and second weeks of the phases by their Monday and Sunday. Each phase lasts 14 days, so p1
// has these two weeks and no more.
const QString P1_W1 = key_of("p1", "2025-03-03", "2025-03-09");
const QString P1_W2 = key_of("p1", "2025-03-10", "2025-03-16");
const QString P2_W1 = key_of("p2", "2025-03-17", "2025-03-23");
const QString P3_W1 = key_of("p3", "2025-03-31", "2025-04-06");

// ---- Construction (the window makes a pair per model) -------------------------------------------------------

TEST(PlanPanels, TheLeftPanelSelectsTheFirstWeekOfTheFirstPhaseWhileItIsBuilt)
{
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    const auto model = model_of(test::two_phase_plan());
    // The selection is made inside the constructor, before anyone can connect to week_selected.
    // That is why a second panel has to be handed the week, as done below.
    TimelinePanel left(model, &i18n);
    ASSERT_TRUE(left.selected_week().has_value());
    EXPECT_EQ(left.selected_week()->key, P1_W1);
    EXPECT_EQ(left.model(), model);
    EXPECT_EQ(left.objectName(), QStringLiteral("Card"));
    EXPECT_EQ(left.property("panel").toString(), QStringLiteral("true"));

    // Sharing the model is not enough: the preview has no week until set_week is called.
    PreviewPanel right(model, &i18n);
    EXPECT_FALSE(right.current_week().has_value());
    right.set_week(*left.selected_week());
    EXPECT_EQ(right.current_week(), left.selected_week());
}

TEST(PlanPanels, NoPhaseOrAFirstPhaseWithoutWeeksSelectsNothing)
{
    Json doc = test::two_phase_plan();
    doc["phases"][0]["end_date"] = "2025-03-01"; // ends before it starts
    EXPECT_FALSE(TimelinePanel(model_of(doc), nullptr).selected_week().has_value());
    doc["phases"] = Json::array();
    TimelinePanel empty(model_of(doc), nullptr);
    EXPECT_FALSE(empty.selected_week().has_value());
    EXPECT_TRUE(empty.phase_cards().empty());
    EXPECT_TRUE(empty.week_index().isEmpty());
    EXPECT_TRUE(empty.rail()->placed_cards().empty());
    // The rebuild of an empty plan must neither fail nor announce a week that does not exist.
    QSignalSpy selected(&empty, &TimelinePanel::week_selected);
    empty.rebuild_phase_cards();
    EXPECT_EQ(selected.count(), 0);
    EXPECT_TRUE(empty.phase_cards().empty());
}

TEST(PlanPanels, APhaseWithoutReadableDatesMakesTheLeftPanelFail)
{
    // In turn: no end date, no id, a start that is not a date, and a phase that is a plain string.
    for (const char* phase :
        { R"({"id": "p", "start_date": "2025-01-08"})", R"({"start_date": "2025-01-08", "end_date": "2025-01-26"})",
            R"({"id": "p", "start_date": "kein Datum", "end_date": "2025-01-26"})", R"("base")" }) {
        Json doc = test::two_phase_plan();
        // Only the second phase is broken, so the failure must come from going through the later
        // phases too, not just from selecting the first week.
        doc["phases"][1] = Json::parse(phase);
        std::shared_ptr<PlanModel> model;
        // The model may refuse a row before a panel can be made from it; the check on the panel
        // then does not apply to that row.
        try {
            model = model_of(doc);
        } catch (const std::exception&) {
            continue; // refused by the model already
        }
        EXPECT_ANY_THROW(TimelinePanel(model, nullptr)) << phase;
    }
}

// ---- The panel in a window ----------------------------------------------------------------------------------

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_app_style(qApp, QStringLiteral("light"));
        // The clipboard is shared by the tests, so text left by an earlier one must not be pasted
        // here.
        clipboard_set_text(QString());
        // Questions are collected in questions and answered with the current value of answer, so a
        // test may change the answer at any time before it pastes.
        test::record_questions(questions, answer);
    }
    // Hook and clock go first, since they reach into the test. The window then takes the panel
    // with it, deferred deletes are carried out, and last the project is unbound from its files.
    void TearDown() override
    {
        set_dialog_exec_hook({});
        set_year_plan_clock(std::nullopt);
        host.reset();
        test::flush_deferred_deletes();
        set_project_files({}, {});
    }

    // The plan bound as the live document, the panel in a shown window that records toasts.
    void open(Json plan = three_phase_plan()) { show_panel(test::bind_plan(std::move(plan))); }

    // Makes a new window, panel and pair of spies and drops those of an earlier call, so a loop
    // can open a clean panel per round. The history is not replaced: it runs through the whole
    // test.
    void show_panel(std::shared_ptr<PlanModel> m)
    {
        model = std::move(m);
        host = std::make_unique<ToastHost>();
        auto* layout = new QVBoxLayout(host.get());
        // The window is the panel's parent and deletes it; the panel member is just a way to reach
        // it.
        panel = new TimelinePanel(model, &i18n, host.get(), &history);
        layout->addWidget(panel);
        host->resize(760, 900);
        host->show();
        QCoreApplication::processEvents();
        // Attached after the constructor has selected its first week, so the counts hold what the
        // test itself sets off.
        selected = std::make_unique<QSignalSpy>(panel, &TimelinePanel::week_selected);
        changed = std::make_unique<QSignalSpy>(panel, &TimelinePanel::changed);
    }

    // Any of the panel's pastes; what they hand back is looked at where it matters.
    void paste(const std::function<void(TimelinePanel&)>& operation, const QString& text)
    {
        // The pastes take no text but read the clipboard, so it has to be filled right before the
        // call.
        clipboard_set_text(text);
        operation(*panel);
    }

    // Asks for exactly one toast since the window was opened or calls was cleared. A test that
    // checks a second toast must therefore clear calls in between. The name in what tells which
    // row of a table failed.
    void expect_one_toast(const QString& text, int ms, const char* kind, const std::string& what = {})
    {
        ASSERT_EQ(host->calls.size(), 1u) << what;
        EXPECT_EQ(host->calls[0].text, text) << what;
        EXPECT_EQ(host->calls[0].timeout_ms, ms) << what;
        EXPECT_EQ(host->calls[0].kind, QLatin1String(kind)) << what;
    }

    // The live document is the model's document itself, marked changed.
    void expect_one_document()
    {
        // Compares the pointers, not the contents: an equal copy would fail, because later edits
        // to the model would no longer reach the project.
        EXPECT_EQ(project_json().as_dict(), model->raw);
        EXPECT_TRUE(project_json().is_dirty());
    }

    // The first argument of emission number i, counted from zero; the caller has to know that so
    // many have come.
    WeekRef selected_week_arg(int i) const { return selected->at(i).at(0).value<WeekRef>(); }
    // Copies the newest entry into last, so the checks after it can read last without asking
    // again. Call it before using last, and only when the history has an entry.
    const HistoryEntry& newest() { return last = history.entries().back(); }

    I18n i18n { I18n::default_base_dir(), QStringLiteral("de") };
    // Stays empty until a change is recorded. The first recorded change then leaves two entries,
    // the starting plan and the changed one, which explains the counts of 2 below.
    PlanHistory history;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    TimelinePanel* panel = nullptr;
    std::unique_ptr<QSignalSpy> selected;
    std::unique_ptr<QSignalSpy> changed;
    std::vector<Question> questions;
    // Yes unless a test says otherwise, so a paste that asks goes through by default.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    HistoryEntry last;
};

TEST_F(PanelTest, HeaderRailAndOneCardPerPhaseInThePaletteWithTheFirstExpanded)
{
    open();
    EXPECT_EQ(panel->title_label()->text(), QStringLiteral("Phasen & Wochen"));
    EXPECT_EQ(panel->title_label()->property("typo").toString(), TYPO_H2);
    QToolButton* menu = panel->actions_menu_button();
    EXPECT_EQ(menu->toolTip(), QStringLiteral("Menü"));
    EXPECT_EQ(menu->property("variant").toString(), QStringLiteral("iconMenu"));
    EXPECT_TRUE(menu->property("menuDots").toBool());
    EXPECT_EQ(menu->size(), QSize(32, 32));
    EXPECT_EQ(menu->iconSize(), QSize(20, 20));
    EXPECT_TRUE(menu->autoRaise());
    EXPECT_FALSE(menu->icon().isNull());
    QToolButton* summary = panel->plan_summary_button();
    EXPECT_EQ(summary->toolTip(), QStringLiteral("Zusammenfassung kopieren"));
    EXPECT_EQ(summary->size(), QSize(32, 32));
    EXPECT_EQ(panel->scroll_area()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(panel->scroll_area()->viewport()->property("transparentBg").toString(), QStringLiteral("true"));
    EXPECT_EQ(panel->rail()->width(), RAIL_WIDTH);

    const std::vector<PhaseCard*> cards = panel->phase_cards();
    ASSERT_EQ(cards.size(), 3u);
    // Colours follow the phase's position in the plan, not its type or name.
    const char* colours[] = { "#2563eb", "#7c3aed", "#f97316" };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cards[std::size_t(i)]->color().name(), QLatin1String(colours[i]));
        EXPECT_EQ(cards[std::size_t(i)]->expanded(), i == 0);
        // The cards get the panel's own history, so changes made from a card can be undone
        // together with the panel's.
        EXPECT_EQ(cards[std::size_t(i)]->history(), &history);
    }
    EXPECT_EQ(phase_palette_color(7).name(), QStringLiteral("#0ea5e9"));
    // Three phases of 14 days, each starting on a Monday, give two weeks apiece.
    EXPECT_EQ(panel->week_index().size(), 6);
    ASSERT_TRUE(panel->selected_week());
    EXPECT_EQ(panel->selected_week()->key, P1_W1);
    EXPECT_TRUE(cards[0]->week_tiles()[0]->isChecked());
    EXPECT_EQ(panel->rail()->placed_cards().size(), 3u);
}

TEST_F(PanelTest, ALanguageChangeRereadsTitleAndTooltip)
{
    open();
    // Nothing else is called: the panel has to follow the language change by itself.
    i18n.load(QStringLiteral("en"));
    EXPECT_EQ(panel->title_label()->text(), QStringLiteral("Phases & weeks"));
    EXPECT_EQ(panel->actions_menu_button()->toolTip(), QStringLiteral("Menu"));
}

TEST_F(PanelTest, ARebuildReselectsThePreferredWeekElseTheFirstAndExpandsThePreferredPhaseBesideTheFirst)
{
    open();
    // QPointer turns null when the card is deleted, which lets the test tell a detached card from
    // a destroyed one.
    QPointer<PhaseCard> old_card = panel->phase_cards()[0];
    // The first argument is the week to select again, the second the phase to expand besides the
    // first.
    panel->rebuild_phase_cards(P2_W1, std::nullopt);
    ASSERT_EQ(selected->count(), 1);
    EXPECT_EQ(selected_week_arg(0).key, P2_W1);
    EXPECT_EQ(panel->selected_week()->key, P2_W1);
    EXPECT_TRUE(panel->phase_cards()[1]->week_tiles()[0]->isChecked());
    // The old card loses its parent at once but lives until deferred deletes run, so pointers to
    // it still work right after the rebuild.
    ASSERT_FALSE(old_card.isNull()) << "deleted at the next turn of the event loop";
    EXPECT_EQ(old_card->parent(), nullptr);
    test::flush_deferred_deletes();
    EXPECT_TRUE(old_card.isNull());

    // An unknown week key falls back to the plan's first week and is still announced. The phase id
    // has a leading blank, which must not keep p3 from being found.
    panel->rebuild_phase_cards(QStringLiteral("p9|2025-01-01|2025-01-05"), QStringLiteral(" p3"));
    ASSERT_EQ(selected->count(), 2);
    EXPECT_EQ(selected_week_arg(1).key, P1_W1);
    const std::vector<PhaseCard*> cards = panel->phase_cards();
    EXPECT_TRUE(cards[0]->expanded());
    EXPECT_FALSE(cards[1]->expanded());
    EXPECT_TRUE(cards[2]->expanded());
    // The rail must show the same state as the cards: the first and the third are expanded.
    int expanded_on_rail = 0;
    for (const RailCard& c : panel->rail()->placed_cards())
        expanded_on_rail += c.expanded ? 1 : 0;
    EXPECT_EQ(expanded_on_rail, 2);
}

TEST_F(PanelTest, ARebuildCountsSkippedEntriesAsPositionsAndKeepsTheOldCardsWhenItCanMakeNone)
{
    open();
    // A reference into the model's own document, so both changes below are seen by the next
    // rebuild without binding anything anew.
    Json& phases = model->raw->at("phases");
    // The string takes position 0 and pushes the real phases to 1, 2 and 3. No card is made for
    // it, but it still counts for the colours and for which phase is the first.
    phases.insert(phases.begin(), Json("kein Objekt"));
    panel->rebuild_phase_cards(std::nullopt, QStringLiteral("p2"));
    std::vector<PhaseCard*> cards = panel->phase_cards();
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->color(), phase_palette_color(1));
    EXPECT_EQ(cards[2]->color(), phase_palette_color(3));
    EXPECT_FALSE(cards[0]->expanded()) << "position 0 is the skipped entry";
    EXPECT_TRUE(cards[1]->expanded());
    EXPECT_FALSE(panel->selected_week()) << "the first entry has no weeks";
    // With no week to select, the rebuild clears the selection without a signal.
    EXPECT_EQ(selected->count(), 0);

    // Sets a selection that differs from the one the failing rebuild asks for, so the checks can
    // tell whether it was touched.
    panel->set_selected_week(P2_W1);
    // The phase has no end date, so no card can be built from the new list.
    phases = Json::array({ Json { { "id", "kaputt" }, { "start_date", "2025-03-03" } } });
    panel->rebuild_phase_cards(P1_W1, std::nullopt);
    // The pointers must be the same, not just as many: the old cards stay in place along with the
    // selection and the six indexed weeks.
    EXPECT_EQ(panel->phase_cards(), cards);
    EXPECT_EQ(panel->selected_week()->key, P2_W1);
    EXPECT_EQ(panel->week_index().size(), 6);
    EXPECT_EQ(selected->count(), 0);
}

TEST_F(PanelTest, TheAccordionKeepsASelectionInThePhaseAndElseSelectsThePhasesFirstWeek)
{
    open();
    std::vector<PhaseCard*> cards = panel->phase_cards();
    // Expanding one card folds the others. The selected week lies in p1, outside the expanded p2,
    // so the first week of p2 is selected and announced.
    cards[1]->set_expanded(true);
    EXPECT_FALSE(cards[0]->expanded());
    EXPECT_TRUE(cards[1]->expanded());
    ASSERT_EQ(selected->count(), 1);
    EXPECT_EQ(selected_week_arg(0).key, P2_W1);

    // Selecting by key does not unfold a card and sends no signal, which leaves p2 expanded with a
    // selection in p1.
    panel->set_selected_week(P1_W2);
    cards[0]->set_expanded(true);
    EXPECT_FALSE(cards[1]->expanded());
    EXPECT_EQ(selected->count(), 1) << "the selection already lies in the expanded phase";
    EXPECT_EQ(panel->selected_week()->key, P1_W2);
}

TEST_F(PanelTest, TileKeysSelectAndAnnounceUnknownKeysClearOrAreIgnored)
{
    open();
    panel->phase_cards()[0]->week_tiles()[1]->click();
    ASSERT_EQ(selected->count(), 1);
    EXPECT_EQ(selected_week_arg(0).key, P1_W2);
    // A key that fits no week is ignored on this way in: the selection stays and nothing is
    // announced.
    panel->on_week_selected_key(QStringLiteral("p1|2020-01-01|2020-01-05"));
    EXPECT_EQ(selected->count(), 1);
    EXPECT_EQ(panel->selected_week()->key, P1_W2);

    // The same kind of key clears the selection here. The two methods differ on purpose in the
    // checks, so keep them apart when changing either.
    panel->set_selected_week(QStringLiteral("weg"));
    EXPECT_FALSE(panel->selected_week());
    for (PhaseCard* card : panel->phase_cards())
        for (WeekTile* tile : card->week_tiles())
            EXPECT_FALSE(tile->isChecked());
    EXPECT_EQ(selected->count(), 1);
}

TEST_F(PanelTest, AModelRefreshKeepsTheSharedModelAndTakesTheDocumentItself)
{
    open();
    // The cards and the preview hold the model itself, so a refresh has to fill this object and
    // not make another.
    const PlanModel* identity = model.get();
    Json next = three_phase_plan();
    // With p1 gone, p2 moves to the front; phases[0] below is therefore the phase of 17 to 30
    // March.
    next["phases"].erase(0);
    next["phases"][0]["trainings"]
        = Json::array({ Json { { "id", "x" }, { "date", "2025-03-18" }, { "duration", "45m" } } });
    const JsonPtr doc = std::make_shared<Json>(next);
    ASSERT_TRUE(panel->apply_raw_to_model_in_place(doc));
    EXPECT_EQ(model.get(), identity);
    // The passed document is taken over, not copied, so the completed duration, "45m" turned into
    // 45, also shows in doc.
    EXPECT_EQ(model->raw, doc);
    EXPECT_EQ(model->phases().size(), 2u);
    EXPECT_EQ(model->trainings_on(QDate(2025, 3, 18)).size(), 1u);
    EXPECT_EQ(doc->at("phases")[0]["trainings"][0]["duration"], 45) << "completed in place";

    // The unreadable start is found before anything is replaced: the call returns false and the
    // model keeps the document from the step before.
    Json broken = next;
    broken["plan"]["start_date"] = "irgendwann";
    EXPECT_FALSE(panel->apply_raw_to_model_in_place(std::make_shared<Json>(broken)));
    EXPECT_EQ(model->raw, doc);
}

TEST_F(PanelTest, TheStructureCopyDropsEveryTrainingsMemberAndKeepsTheStoredAnswers)
{
    Json plan = three_phase_plan();
    // The nutrition week gets a trainings member as well, to show that the copy drops the name at
    // any depth and not just in the phases.
    plan["phases"][0]["nutrition"] = Json::array({ Json { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" },
        { "trainings", Json::array({ "Lauf" }) }, { "days", Json::array() } } });
    // Here the word sits inside a stored string, which is text and must survive.
    plan["ai_answers"] = Json { { P1_W1.toStdString(), "{\"trainings\": []}" } };
    open(plan);
    panel->on_export_raw_clicked();
    const QString text = clipboard_get_text();
    EXPECT_EQ(text, plan_structure_json(*model->raw));
    // Looks for the unescaped member name. Inside the stored answer the quotes are escaped, so
    // that text does not match here and is looked for in its escaped form next.
    EXPECT_FALSE(text.contains(QStringLiteral("\"trainings\":")));
    EXPECT_TRUE(text.contains(QStringLiteral("{\\\"trainings\\\": []}")));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    expect_one_toast(QStringLiteral("Planstruktur-JSON (ohne Trainings) in Zwischenablage kopiert"), 1800, "success");
    // The members were dropped from a copy: the seven runs of p1 are still in the plan.
    EXPECT_EQ(model->raw->at("phases")[0]["trainings"].size(), 7u);
}

TEST_F(PanelTest, SummaryAndStructurePromptCopiesPutTheirTextsOnTheClipboard)
{
    open();
    panel->plan_summary_button()->click();
    EXPECT_EQ(clipboard_get_text(), build_plan_summary_text(*model, &i18n));
    expect_one_toast(QStringLiteral("Zusammenfassung in Zwischenablage kopiert"), 1800, "success");
    // Cleared because the toast check accepts just one entry.
    host->calls.clear();
    panel->on_copy_prompt_clicked();
    EXPECT_EQ(clipboard_get_text(), build_structure_copy_for_ai_prompt({}, &i18n));
    EXPECT_FALSE(clipboard_get_text().isEmpty());
    expect_one_toast(QStringLiteral("In Zwischenablage kopiert"), 2200, "success");
}

TEST_F(PanelTest, TheAssistantButtonOpensOnePopupWithThePlansActions)
{
    open();
    panel->actions_menu_button()->click();
    GptClipboardPopup* popup = panel->gpt_popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->parent(), panel);
    EXPECT_EQ(popup->context_title(), QStringLiteral("Trainingsplan"));
    ASSERT_EQ(popup->secondary_buttons().size(), 1u);
    EXPECT_EQ(popup->secondary_buttons()[0]->text().trimmed(), QStringLiteral("Erzeuge nur Ernährungswochen"));
    // Closing must not destroy the popup, since the next click shows the same object again.
    popup->close();
    panel->actions_menu_button()->click();
    EXPECT_EQ(panel->gpt_popup(), popup);

    // The popup's button gives the same text as the panel's own structure copy.
    popup->edit_button()->click();
    EXPECT_EQ(clipboard_get_text(), plan_structure_json(*model->raw));
}

TEST_F(PanelTest, ACardsPasteAfterARebuildGoesThroughThePanelAndIsRecorded)
{
    open();
    // Makes new cards first, to check that cards from a rebuild are connected to the panel just
    // like those from the constructor.
    panel->rebuild_phase_cards(std::nullopt, QStringLiteral("p2"));
    clipboard_set_text(QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    // Started on the card of p2, yet the panel's changed signal and the shared history must both
    // see it.
    panel->phase_cards()[1]->on_answer_clicked();
    EXPECT_EQ(changed->count(), 1);
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(newest().kind, QStringLiteral("phase_trainings"));
    expect_one_document();
    EXPECT_EQ(panel->phase_cards()[1]->phase().at("trainings").size(), 1u);
}

// ---- Pastes that change nothing -------------------------------------------------------------------------------

using Operation = std::function<void(TimelinePanel&)>;

TEST_F(PanelTest, ABlankClipboardChangesNothingInAnyPaste)
{
    // The four pastes share one rule: blank text ends them before a toast, a signal or a stored
    // answer.
    for (const Operation& op : std::vector<Operation> { &TimelinePanel::on_paste_answer_clicked,
             &TimelinePanel::on_paste_week_clicked, &TimelinePanel::on_paste_nutrition_week_clicked,
             &TimelinePanel::on_paste_phase_trainings_clicked }) {
        open();
        // The copy catches changed contents, the pointer below an exchanged document.
        const Json before = *model->raw;
        const JsonPtr doc = model->raw;
        paste(op, QStringLiteral("  \n\t "));
        EXPECT_TRUE(host->calls.empty());
        EXPECT_EQ(*model->raw, before);
        EXPECT_EQ(model->raw, doc);
        EXPECT_EQ(changed->count(), 0);
        EXPECT_EQ(history.count(), 0);
    }
}

TEST_F(PanelTest, RefusalsKeepThePlanAndShowTheirErrorToast)
{
    const QString no_json = QStringLiteral("Kein gültiges JSON in der Zwischenablage gefunden.");
    const QString no_week = QStringLiteral("Keine Woche ausgewählt.");
    const QString invalid = QStringLiteral("Ungültiges/leereres Plan-JSON: keine Phasen gefunden.");
    const QString parse_failed = QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema).");
    const QString span = QStringLiteral("Diese Trainingsliste enthält Tage außerhalb der ausgewählten Woche. Bitte "
                                        "im Phasen-Menü „Antwort einfügen“ verwenden.");
    using Setup = std::function<void(TimelinePanel&, Json&)>;
    // An empty key matches no week and so clears the selection.
    const Setup no_selection = [](TimelinePanel& p, Json&) { p.set_selected_week(QString()); };
    // Clearing the selection is not enough for the phase paste, which falls back to the first
    // expanded card; all cards have to be folded too.
    const Setup nothing_expanded = [](TimelinePanel& p, Json&) {
        p.set_selected_week(QString());
        for (PhaseCard* card : p.phase_cards())
            card->set_expanded(false, false);
    };
    // Renames the phase in the document alone. The selected week still names p1, so the lookup
    // fails at the time of the paste.
    const Setup phase_renamed = [](TimelinePanel&, Json& doc) { doc["phases"][0]["id"] = "umbenannt"; };
    // One refused paste: how the panel is prepared, what is pasted, and the toast, stored text and
    // number of questions that must follow.
    struct Row {
        const char* name;
        Operation op;
        Setup setup;
        const char* text;
        QString toast;
        int ms;
        const char* stored_under; // the ai_answers key the raw text lands under, or nullptr
        int questions = 0;
    };
    // The rows follow the order of the checks. A missing week stops the week and nutrition pastes
    // before any text is stored, while text that is refused later stays under the selected week.
    // The plan paste has "__plan__" as its key when no week is selected.
    const std::vector<Row> rows {
        { "plan: trainings without a week", &TimelinePanel::on_paste_answer_clicked, no_selection,
            R"({"trainings": [{"date": "2025-03-04"}]})", no_week, 2200, "__plan__" },
        { "plan: prose", &TimelinePanel::on_paste_answer_clicked, {}, "Hier ist dein Plan!", no_json, 2400, "week" },
        { "plan: a bare list", &TimelinePanel::on_paste_answer_clicked, {}, R"([{"date": "2025-03-04"}])", no_json,
            2400, "week" },
        { "plan: an empty object", &TimelinePanel::on_paste_answer_clicked, {}, "{}", no_json, 2400, "week" },
        { "plan: no phases", &TimelinePanel::on_paste_answer_clicked, {}, R"({"phases": []})", invalid, 2600, "week" },
        { "plan: a phase without end", &TimelinePanel::on_paste_answer_clicked, {},
            R"({"phases": [{"id": "a", "start_date": "2025-03-03"}]})", invalid, 2600, "week" },
        { "plan: an unreadable plan end", &TimelinePanel::on_paste_answer_clicked, {},
            R"({"phases": [{"id": "a", "start_date": "2025-03-03", "end_date": "bald"}]})", parse_failed, 3200, "week",
            1 },
        { "week: no week", &TimelinePanel::on_paste_week_clicked, no_selection, R"([{"date": "2025-03-04"}])", no_week,
            2200, nullptr },
        { "week: an empty object", &TimelinePanel::on_paste_week_clicked, {}, "{}", no_json, 2400, "week" },
        { "week: the day after the week", &TimelinePanel::on_paste_week_clicked, {},
            R"([{"date": "2025-03-05"}, {"date": "2025-03-10"}])", span, 4200, "week" },
        { "week: a result the model refuses", &TimelinePanel::on_paste_week_clicked, {},
            R"({"phase": {"trainings": [{"date": "2025-03-04"}], "nutrition": ["kaputt"]}})", parse_failed, 3200,
            "week" },
        { "nutrition: no week", &TimelinePanel::on_paste_nutrition_week_clicked, no_selection, R"({"days": []})",
            no_week, 2200, nullptr },
        { "nutrition: a bare list", &TimelinePanel::on_paste_nutrition_week_clicked, {}, R"([{"day": "Mo"}])", no_json,
            2400, nullptr },
        { "nutrition: a result the model refuses", &TimelinePanel::on_paste_nutrition_week_clicked, {},
            R"({"days": [], "athlete": "Anna"})", parse_failed, 3200, nullptr },
        { "phase: no phase", &TimelinePanel::on_paste_phase_trainings_clicked, nothing_expanded,
            R"([{"date": "2025-03-04"}])", QStringLiteral("Keine Phase ausgewählt."), 2200, nullptr },
        { "phase: no trainings", &TimelinePanel::on_paste_phase_trainings_clicked, {}, R"({"x": 1})",
            QStringLiteral("Kein Trainings-JSON in der Zwischenablage gefunden."), 2400, nullptr },
        { "phase: outside the phase", &TimelinePanel::on_paste_phase_trainings_clicked, {},
            R"([{"date": "2025-03-20"}])",
            QStringLiteral("Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt."), 3600,
            nullptr },
        { "phase: the phase is gone", &TimelinePanel::on_paste_phase_trainings_clicked, phase_renamed,
            R"([{"date": "2025-03-04"}])", QStringLiteral("Phase nicht gefunden."), 2200, nullptr },
    };
    for (const Row& row : rows) {
        // A new plan and panel per row, so stored answers and toasts of one row do not reach the
        // next.
        open();
        questions.clear();
        if (row.setup)
            row.setup(*panel, *model->raw);
        // Copied after the setup has run, because one setup edits the document itself.
        Json expected = *model->raw;
        const JsonPtr doc = model->raw;
        const int rebuilt = int(panel->phase_cards().size());
        // The same card object must still be there afterwards; a rebuild would have replaced it
        // even if the number of cards were equal.
        QPointer<PhaseCard> first = panel->phase_cards()[0];
        paste(row.op, QString::fromUtf8(row.text));
        expect_one_toast(row.toast, row.ms, "error", row.name);
        if (row.stored_under) {
            // A freshly opened panel has the first week of p1 selected, so "week" means that key.
            const QString key = qstrcmp(row.stored_under, "week") == 0 ? P1_W1 : QLatin1String(row.stored_under);
            expected["ai_answers"][key.toStdString()] = row.text;
        }
        EXPECT_EQ(*model->raw, expected) << row.name << ": at most the raw text was stored";
        EXPECT_EQ(model->raw, doc) << row.name;
        EXPECT_EQ(int(panel->phase_cards().size()), rebuilt) << row.name;
        EXPECT_EQ(panel->phase_cards()[0], first.data()) << row.name << ": no rebuild";
        EXPECT_EQ(changed->count(), 0) << row.name;
        // The history is shared by the rows, so a count of zero also covers the rows before.
        EXPECT_EQ(history.count(), 0) << row.name;
        // One row expects a question: its phases are complete enough to ask about replacing the
        // plan, and the unreadable end is found after the answer Yes.
        EXPECT_EQ(int(questions.size()), row.questions) << row.name;
        // Storing the raw text of a refused answer does not count as a change to save.
        EXPECT_FALSE(project_json().is_dirty()) << row.name;
    }
}

// ---- The plan paste -------------------------------------------------------------------------------------------

const char* const NEW_PLAN = R"({"plan": {"uid": " neu-uid ", "name": "Fremd"}, "athlete": {"level": "Anfänger"},
    "phases": [
        {"id": "p2", "name": "Neu", "start_date": "2025-03-17", "end_date": "2025-03-30",
         "trainings": [{"id": "n", "date": "2025-03-18", "duration": "45m"}]},
        {"id": "q", "name": "Danach", "start_date": "2025-03-31", "end_date": "2025-05-04"}]})";

TEST_F(PanelTest, AConfirmedReplaceTakesPhasesAndUidKeepsTheRestAndDropsTheStoredAnswers)
{
    open();
    // This week is also part of the new plan, so the selection can be carried over the
    // replacement.
    panel->set_selected_week(P2_W1);
    // The JSON comes with a sentence and a code fence around it, as a chat answer would; it has to
    // be picked out.
    paste(&TimelinePanel::on_paste_answer_clicked,
        QStringLiteral("Hier:\n```json\n%1\n```").arg(QString::fromUtf8(NEW_PLAN)));

    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Trainingsplan ersetzen?"));
    EXPECT_EQ(questions[0].text,
        QStringLiteral("Soll der aktuelle Trainingsplan vollständig gelöscht und durch das JSON aus der Zwischenablage "
                       "ersetzt werden?\n\nDas entfernt alle aktuellen Phasen, Trainings und Ernährungs-Wochen in "
                       "diesem Plan."));
    // Pressing Enter by habit must not delete the plan.
    EXPECT_TRUE(questions[0].no_is_default);

    const Json& doc = *model->raw;
    // Also gone is the text this very paste had stored before asking.
    EXPECT_FALSE(doc.contains("ai_answers"));
    // The uid in the answer has blanks around it, which are cut off.
    EXPECT_EQ(doc.at("plan").at("uid"), "neu-uid");
    // Start and end are taken from the new phases, since the answer's plan gives none: the first
    // begins on 17 March and the last ends on 4 May.
    EXPECT_EQ(doc.at("plan").at("start_date"), "2025-03-17");
    EXPECT_EQ(doc.at("plan").at("end_date"), "2025-05-04");
    EXPECT_EQ(doc.at("plan").at("event_a").at("name"), "Halbmarathon");
    // The answer's other plan fields and its athlete are ignored; the event and the athlete
    // checked here come from the old plan.
    EXPECT_FALSE(doc.at("plan").contains("name"));
    EXPECT_EQ(doc.at("athlete"), Json({ { "level", "Fortgeschritten" } }));
    ASSERT_EQ(doc.at("phases").size(), 2u);
    // The second phase came without these lists and gets empty ones.
    EXPECT_EQ(doc.at("phases")[1].at("trainings"), Json::array());
    EXPECT_EQ(doc.at("phases")[1].at("nutrition"), Json::array());
    EXPECT_EQ(doc.at("phases")[0].at("trainings")[0].at("duration"), 45);

    ASSERT_EQ(panel->phase_cards().size(), 2u);
    EXPECT_EQ(panel->selected_week()->key, P2_W1) << "the preferred week exists in the new plan";
    ASSERT_GE(selected->count(), 1);
    // Looks at the last emission, so the test does not fix how many signals a replacement sends.
    EXPECT_EQ(selected_week_arg(selected->count() - 1).key, P2_W1);
    expect_one_toast(QStringLiteral("Plan ersetzt: 2 Phasen"), 2200, "success");
    EXPECT_EQ(changed->count(), 1);
    expect_one_document();
    ASSERT_EQ(history.count(), 2);
    EXPECT_EQ(newest().kind, QStringLiteral("plan"));
    EXPECT_EQ(last.label, QStringLiteral("Plan ersetzt"));
}

TEST_F(PanelTest, ADeclinedReplaceKeepsEverythingButTheStoredTextAndShowsNothing)
{
    open();
    answer = QMessageBox::No;
    const Json before = *model->raw;
    paste(&TimelinePanel::on_paste_answer_clicked, QString::fromUtf8(NEW_PLAN));
    EXPECT_EQ(questions.size(), 1u);
    Json expected = before;
    // The raw text is stored before the question is asked, so answering No does not take it back.
    expected["ai_answers"][P1_W1.toStdString()] = NEW_PLAN;
    EXPECT_EQ(*model->raw, expected);
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(changed->count(), 0);
    EXPECT_EQ(history.count(), 0);
}

TEST_F(PanelTest, AnyOtherAnswerObjectIsMergedWithoutChangingThePhasesAndRecorded)
{
    open();
    // A copy, since the paste works on the same document and a reference would compare the list
    // with itself.
    const Json phases = model->raw->at("phases");
    // Names an existing phase but brings no trainings. The changed name must not reach the plan,
    // yet the paste counts as a merge and is recorded.
    const QString text = QStringLiteral(R"({"phase": {"id": "p1", "name": "Anders"}})");
    paste(&TimelinePanel::on_paste_answer_clicked, text);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(model->raw->at("phases"), phases);
    EXPECT_EQ(model->raw->at("ai_answers").at(P1_W1.toStdString()), text.toStdString());
    expect_one_toast(QStringLiteral("KI-Antwort im RAM übernommen"), 2000, "success");
    EXPECT_EQ(changed->count(), 1);
    expect_one_document();
    EXPECT_EQ(newest().kind, QStringLiteral("merge"));
    EXPECT_EQ(last.label, QStringLiteral("Import aus der Zwischenablage"));
}

TEST_F(PanelTest, APlanPasteOfATrainingsAnswerWithAWeekSelectedIsTheWeekPaste)
{
    open();
    // With a week selected, an answer made of trainings alone is treated as that week's; without
    // one, the table above expects a refusal.
    panel->set_selected_week(P2_W1);
    paste(&TimelinePanel::on_paste_answer_clicked,
        QStringLiteral(R"({"trainings": [{"id": "w", "date": "2025-03-19"}]})"));
    EXPECT_EQ(model->raw->at("phases")[1].at("trainings")[0].at("id"), "w");
    EXPECT_EQ(newest().kind, QStringLiteral("week_trainings"));
    expect_one_toast(QStringLiteral("KI-Antwort im RAM übernommen"), 2000, "success");
    expect_one_document();
}

// ---- The week paste -------------------------------------------------------------------------------------------

TEST_F(PanelTest, AWeekPasteTakesABareListMergesItAndSelectsTheWeekAgain)
{
    open();
    panel->set_selected_week(P2_W1);
    // The entries are out of order and one has no date, to show how the merge sorts them.
    const QString text = QStringLiteral(R"([{"id": "b", "date": "2025-03-20", "name": "Tempo"},
        {"id": "a", "date": "2025-03-18", "name": "Locker"}, {"id": "c", "name": "ohne Datum"}])");
    paste(&TimelinePanel::on_paste_week_clicked, text);

    const Json& trainings = model->raw->at("phases")[1].at("trainings");
    // The entry without a date comes first, then 18 March, then 20 March.
    ASSERT_EQ(trainings.size(), 3u);
    EXPECT_EQ(trainings[1].at("id"), "a");
    EXPECT_EQ(trainings[2].at("id"), "b");
    EXPECT_EQ(model->raw->at("ai_answers").at(P2_W1.toStdString()), text.toStdString());
    // The dated entries span 18 to 20 March, so the runs of 3 to 9 March lie outside what the
    // merge replaces.
    EXPECT_EQ(model->raw->at("phases")[0].at("trainings").size(), 7u) << "outside the answer's window";
    EXPECT_EQ(panel->selected_week()->key, P2_W1);
    // The week was selected silently at the start, so this one signal comes from the paste
    // selecting it again.
    ASSERT_EQ(selected->count(), 1);
    EXPECT_EQ(selected_week_arg(0).key, P2_W1);
    EXPECT_TRUE(panel->phase_cards()[1]->expanded()) << "the week's phase is the preferred phase";
    EXPECT_EQ(model->trainings_on(QDate(2025, 3, 18)).size(), 1u);
    expect_one_toast(QStringLiteral("KI-Antwort im RAM übernommen"), 2000, "success");
    EXPECT_EQ(changed->count(), 1);
    expect_one_document();
    ASSERT_EQ(history.count(), 2);
    EXPECT_EQ(newest().kind, QStringLiteral("week_trainings"));
    EXPECT_EQ(last.label,
        QStringLiteral("Phase: Aufbau · Woche KW 12 · %1 · Trainings eingefügt")
            .arg(fmt_range(QDate(2025, 3, 17), QDate(2025, 3, 23))));
    // The history keeps no more than the first 180 characters of the pasted text.
    EXPECT_EQ(last.clipboard_preview, text.left(180));
}

TEST_F(PanelTest, AWeekPasteOfAWholePlanAsksTheReplaceQuestion)
{
    open();
    // No is enough here: the test is about which question a whole plan brings up, not about the
    // replacement.
    answer = QMessageBox::No;
    paste(&TimelinePanel::on_paste_week_clicked, QString::fromUtf8(NEW_PLAN));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Trainingsplan ersetzen?"));
    EXPECT_EQ(changed->count(), 0);
}

TEST_F(PanelTest, AWideWindowOfAWeekAnswerIsConfirmedFirstAndUndoBringsTheSeasonBack)
{
    Json plan = three_phase_plan();
    // Three trainings lie between 11 March and 5 September but outside the selected week of 10 to
    // 16 March: s1, s2 and, in the third phase, s3. They are the three the question has to name.
    plan["phases"][1]["trainings"] = Json::array(
        { Json { { "id", "s1" }, { "date", "2025-03-18" } }, Json { { "id", "s2" }, { "date", "2025-03-25" } } });
    plan["phases"][2]["trainings"] = Json::array({ Json { { "id", "s3" }, { "date", "2025-04-10" } } });
    open(plan);
    // Records the starting plan, so that the undo at the end has a state to return to.
    history.ensure_initialized(*model->raw);
    const Json before = *model->raw;
    panel->set_selected_week(P1_W2);
    // A typo (2025-09-05 for 2025-03-05) inside a phase-wrapped answer: the week check does not see it.
    const QString typo = QStringLiteral(R"({"phase": {"trainings": [{"id": "n1", "date": "2025-03-11"},
        {"id": "n2", "date": "2025-09-05"}]}})");

    answer = QMessageBox::No;
    paste(&TimelinePanel::on_paste_week_clicked, typo);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Trainings einfügen?"));
    EXPECT_EQ(questions[0].text,
        QStringLiteral("Die Antwort enthält Trainings vom 2025-03-11 bis 2025-09-05, weit über die ausgewählte Woche "
                       "hinaus. Beim Einfügen werden 3 Trainings in diesem Zeitraum außerhalb der Woche "
                       "entfernt.\n\nTrotzdem einfügen?"));
    EXPECT_TRUE(questions[0].no_is_default);
    Json expected = before;
    expected["ai_answers"][P1_W2.toStdString()] = typo.toStdString();
    EXPECT_EQ(*model->raw, expected) << "No changes nothing but the stored text";
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(changed->count(), 0);

    answer = QMessageBox::Yes;
    paste(&TimelinePanel::on_paste_week_clicked, typo);
    EXPECT_EQ(questions.size(), 2u);
    // Yes accepts the loss: the merge clears the whole span from the earliest to the latest date,
    // in the later phases as well.
    EXPECT_EQ(model->raw->at("phases")[1].at("trainings"), Json::array()) << "the merge itself stays as it is";
    // The seven runs lie before 11 March and stay. Both pasted entries are added to the selected
    // week's phase, even the one dated in September, which makes nine.
    EXPECT_EQ(model->raw->at("phases")[0].at("trainings").size(), 9u);
    EXPECT_EQ(changed->count(), 1);
    // The only way back after the wrong date was confirmed: the undo returns the plan with all
    // three removed trainings.
    const std::optional<Json> undone = history.undo();
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->at("phases"), before.at("phases"));

    // A window of two weeks is not asked about.
    questions.clear();
    // From 10 to 23 March are 14 days, one week more than the selection, and that passes without a
    // question.
    paste(&TimelinePanel::on_paste_week_clicked,
        QStringLiteral(R"({"phase": {"trainings": [{"date": "2025-03-10"}, {"date": "2025-03-23"}]}})"));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(changed->count(), 2);
}

// ---- The nutrition paste --------------------------------------------------------------------------------------

TEST_F(PanelTest, ANutritionPasteMergesTheWeekAndDeletesOnlyItsExportedPdfs)
{
    // Used in place of the fixture's own binding because the PDFs need a work folder on disk.
    test::BoundPlan bound;
    bound.bind(three_phase_plan());
    // The model is made over the project's document, so the check for one document holds here too.
    show_panel(std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict())));
    panel->set_selected_week(P1_W2);
    const QString folder = QDir(bound.root()).filePath(QStringLiteral("Ernährung"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const Json week = Json { { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" } };
    // The PDF of the pasted week, the PDF of the week before, and a file of the pasted week that
    // is no PDF. The first alone may be deleted.
    const QStringList names { nutrition_pdf_file_name(week, 0),
        nutrition_pdf_file_name(Json { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" } }, 0),
        QStringLiteral("KW11_2025-03-10_2025-03-16.txt") };
    for (const QString& name : names) {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // The week is wrapped in data and has no start or end date; both must come from the selected
    // week.
    const QString text = QStringLiteral(
        R"({"data": {"days": [{"date": "2025-03-10", "meals": [{"type": "breakfast", "name": "Porridge", "kcal": 450}]},
        {"date": "2025-03-16", "meals": []}],
        "shopping_list": {"Getreide": ["Haferflocken"]}}})");
    paste(&TimelinePanel::on_paste_nutrition_week_clicked, text);

    const Json& nutrition = model->raw->at("phases")[0].at("nutrition");
    ASSERT_EQ(nutrition.size(), 1u) << "the wrapped week reached the merge";
    EXPECT_EQ(nutrition[0].at("start_date"), "2025-03-10");
    EXPECT_EQ(nutrition[0].at("end_date"), "2025-03-16");
    EXPECT_EQ(nutrition[0].at("days")[0].at("meals")[0].at("name"), "Porridge");
    // Unlike the plan and week pastes, this one does not store its text under the week. The member
    // may be missing altogether, so that is checked first.
    const Json* answers = find_object(*model->raw, "ai_answers");
    EXPECT_TRUE(!answers || !answers->contains(P1_W2.toStdString())) << "no raw text is kept";
    EXPECT_TRUE(model->nutrition_stats(panel->week_index().value(P1_W2)).meaningful);
    // Listed by name, so the comparison does not depend on the order in which the disk returns the
    // files.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({ names[1], names[2] }));
    EXPECT_EQ(panel->selected_week()->key, P1_W2);
    expect_one_toast(QStringLiteral("KI-Antwort im RAM übernommen"), 2000, "success");
    EXPECT_EQ(changed->count(), 1);
    expect_one_document();
    EXPECT_EQ(newest().kind, QStringLiteral("nutrition_week"));
    EXPECT_EQ(last.label,
        QStringLiteral("Phase: Grundlage · Woche KW 11 · %1 · Ernährung eingefügt")
            .arg(fmt_range(QDate(2025, 3, 10), QDate(2025, 3, 16))));

    // Without a work folder nothing is deleted.
    QFile again(folder + QLatin1Char('/') + names[0]);
    // Puts the deleted PDF back, so that there is something the second paste could remove.
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.close();
    // Takes the folder away from the project. The paste must still change the plan and leave the
    // file alone.
    set_project_files({}, {});
    paste(&TimelinePanel::on_paste_nutrition_week_clicked, text);
    EXPECT_EQ(changed->count(), 2);
    EXPECT_TRUE(QFile::exists(again.fileName()));
    EXPECT_EQ(project_json().as_dict(), model->raw);
}

// ---- The panel phase paste ------------------------------------------------------------------------------------

TEST_F(PanelTest, ThePanelPhasePasteFollowsTheCardsRulesForTheSelectedPhase)
{
    open();
    panel->set_selected_week(P2_W1);
    // Both dates lie on the edges of p2, its last and its first day, and both count as inside.
    paste(&TimelinePanel::on_paste_phase_trainings_clicked,
        QStringLiteral(
            R"({"data": {"trainings": [{"id": "b", "date": "2025-03-30"}, {"id": "a", "date": "2025-03-17"}]}})"));
    EXPECT_TRUE(questions.empty()) << "the phase had no trainings";
    const Json& trainings = model->raw->at("phases")[1].at("trainings");
    ASSERT_EQ(trainings.size(), 2u);
    EXPECT_EQ(trainings[0].at("id"), "b") << "a whole replace keeps the answer's order";
    expect_one_toast(QStringLiteral("Trainings der Phase überschrieben: 2"), 2200, "success");
    EXPECT_EQ(changed->count(), 1);
    expect_one_document();
    EXPECT_EQ(newest().kind, QStringLiteral("phase_trainings"));
    // The label names the phase but no week, since the whole phase was replaced.
    EXPECT_EQ(last.label, QStringLiteral("Phase: Aufbau · Trainings eingefügt"));
    EXPECT_EQ(panel->selected_week()->key, P2_W1);

    // Without a selection the first expanded card's phase; an overlap asks, and No keeps the plan.
    panel->set_selected_week(QString());
    // Phase p1 has a run on 5 March, so the single pasted entry overlaps and the question comes
    // up.
    answer = QMessageBox::No;
    const Json before = *model->raw;
    paste(&TimelinePanel::on_paste_phase_trainings_clicked, QStringLiteral(R"([{"id": "x", "date": "2025-03-05"}])"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Trainings einfügen"));
    // The expected text is computed from the plan as it was before the paste, by the same
    // functions that the cards use.
    EXPECT_EQ(questions[0].text,
        phase_paste_question_text(
            decide_phase_paste(before.at("phases")[0], { Json { { "id", "x" }, { "date", "2025-03-05" } } }), &i18n));
    // Equal to the last detail: the phase paste does not keep the declined text either.
    EXPECT_EQ(*model->raw, before);
    EXPECT_EQ(changed->count(), 1);
}

// ---- The year plan --------------------------------------------------------------------------------------------

TEST_F(PanelTest, TheYearPlanOnASeamClockIsOnePhaseOfTheYearRecordedForUndo)
{
    Json plan = three_phase_plan();
    // An old stored answer, to show that the year plan keeps it, unlike a pasted replacement.
    plan["ai_answers"] = Json { { "__plan__", "alt" } };
    open(plan);
    history.ensure_initialized(*model->raw);
    const Json before = *model->raw;
    // Fixes today's date in 2025, so the year does not depend on when the test runs. The fixture
    // takes the clock away again.
    set_year_plan_clock([] { return QDate(2025, 6, 15); });
    bool handed_over_first = false;
    // Looks at the project at the moment of the signal. Checking after the call could not tell
    // whether the listeners had already been given the new plan.
    QObject::connect(panel, &TimelinePanel::changed, panel,
        [&] { handed_over_first = project_json().as_dict() == model->raw && project_json().is_dirty(); });

    panel->on_generate_nutrition_weeks_only_clicked();

    const Json& doc = *model->raw;
    // The phase covers whole weeks. 1 January 2025 is a Wednesday, so it starts on Monday 30
    // December 2024; 31 December 2025 is a Wednesday too, so it ends on Sunday 4 January 2026.
    EXPECT_EQ(doc.at("phases"), Json::parse(R"([{"id": "year_2025", "name": "Jahr 2025", "start_date": "2024-12-30",
        "end_date": "2026-01-04", "trainings": [], "nutrition": []}])"));
    EXPECT_EQ(doc.at("plan").at("start_date"), "2024-12-30");
    EXPECT_EQ(doc.at("plan").at("end_date"), "2026-01-04");
    EXPECT_EQ(doc.at("event").at("plan_start_date"), "2024-12-30");
    EXPECT_EQ(doc.at("athlete"), before.at("athlete"));
    EXPECT_EQ(doc.at("ai_answers"), before.at("ai_answers"));
    ASSERT_EQ(panel->phase_cards().size(), 1u);
    EXPECT_EQ(panel->selected_week()->key, key_of("year_2025", "2024-12-30", "2025-01-05"));
    ASSERT_EQ(selected->count(), 1);
    // The old phases go without a question; the undo checked below is the way back.
    EXPECT_TRUE(questions.empty());
    expect_one_toast(QStringLiteral("Ernährungswochen für Jahr 2025 erstellt"), 2200, "success");
    EXPECT_EQ(changed->count(), 1);
    EXPECT_TRUE(handed_over_first) << "the plan is handed to the document before `changed`";
    expect_one_document();
    ASSERT_EQ(history.count(), 2);
    EXPECT_EQ(newest().kind, QStringLiteral("plan"));
    EXPECT_EQ(last.label, QStringLiteral("Ernährungswochen für Jahr 2025 erstellt"));
    // Nothing was pasted, so there is no text to preview.
    EXPECT_EQ(last.clipboard_preview, QString());
    const std::optional<Json> undone = history.undo();
    ASSERT_TRUE(undone.has_value());
    // The whole document comes back, including plan dates and the event, not just the phases.
    EXPECT_EQ(*undone, before);
}

// ---- With the main window and in both themes --------------------------------------------------------------------

TEST_F(PanelTest, TheMainWindowOpenedOnAProjectShowsItsFirstWeekInThePreviewAtOnce)
{
    test::BoundPlan bound;
    bound.bind(three_phase_plan());
    // Made over the project's document, as the window's paste must later change that same object.
    const auto shown = std::make_shared<PlanModel>(plan_model_from_raw(project_json().as_dict()));
    MainWindow window(shown, &i18n, Json::object());
    ASSERT_NE(window.left(), nullptr);
    // The left panel picks its week while it is being built, so the window has to pass it to the
    // preview itself.
    ASSERT_TRUE(window.right()->current_week().has_value());
    EXPECT_EQ(window.right()->current_week()->key, P1_W1);

    // The panel's pastes reach the preview and the window's dirty flag.
    window.left()->set_selected_week(P2_W1);
    clipboard_set_text(QStringLiteral(R"([{"id": "w", "date": "2025-03-19"}])"));
    // The preview merely sends a signal; the window leads it to the left panel's paste. Selecting
    // p2 above was silent, so the preview learns of that week when the paste selects it again.
    emit window.right()->paste_clicked();
    EXPECT_EQ(window.right()->current_week()->key, P2_W1);
    EXPECT_TRUE(window.is_dirty());
    EXPECT_EQ(project_json().as_dict(), window.model()->raw);
}

// Adds the theme as a parameter to the same fixture, so the picture tests open the panel like the
// others.
class PanelPictures : public PanelTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(PanelPictures, ThePanelRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    Json plan = three_phase_plan();
    plan["phases"][0]["nutrition"] = Json::array({ Json { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" },
        { "days",
            Json::array({ Json { { "day", "Montag" },
                { "meals", Json::array({ Json { { "type", "breakfast" }, { "name", "Porridge" } } }) } } }) } } });
    open(plan);
    // Installed after the panel was made, so the picture shows a panel that has changed its theme;
    // the next test covers one made within it.
    install_app_style(qApp, theme);
    // Selects the second week and expands p3 besides p1, which puts folded and unfolded cards in
    // one picture.
    panel->rebuild_phase_cards(P1_W2, QStringLiteral("p3"));
    host->resize(620, 1000);
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QImage image = panel->grab().toImage();
    EXPECT_TRUE(image.save(dir + QStringLiteral("/timeline_panel_%1.png").arg(theme)));
    // The rail's first dot is drawn at the first card's centre.
    const std::vector<RailCard> placed = panel->rail()->placed_cards();
    ASSERT_FALSE(placed.empty());
    // A point 9 pixels left of the rail's middle at the height of the first card's centre,
    // converted to the panel's coordinates because the picture shows the whole panel.
    const QPoint dot_ring = panel->rail()->mapTo(panel, QPoint(RAIL_WIDTH / 2 - 9, placed[0].cy));
    // The picture counts device pixels while widget positions are logical, so points are
    // multiplied by this ratio. At a ratio of 2 the point (2, 10) is read at (4, 20).
    const qreal dpr = image.devicePixelRatio();
    // The second pixel, close to the lower left corner, serves as the plain background. Equal
    // colours would mean that no dot was drawn at that height.
    EXPECT_NE(image.pixelColor(dot_ring * dpr), image.pixelColor(QPoint(2, int(image.height() / dpr) - 2) * dpr));
    // The theme belongs to the application and would otherwise stay for later tests.
    install_app_style(qApp, QStringLiteral("light"));
}

TEST_P(PanelPictures, APanelMadeInTheThemeStartsWithDotsThatStandOutFromTheCard)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme); // every model apply makes the panel anew in the installed theme
    open();
    // Reads the drawn icon itself: dark needs light dots, above 150, and light needs dark ones,
    // below 100. A dot colour left from the other theme fails one of the two.
    const int lightest = test::lightest_opaque(panel->actions_menu_button()->icon().pixmap(20, 20).toImage());
    if (theme == QLatin1String("dark"))
        EXPECT_GT(lightest, 150);
    else
        EXPECT_LT(lightest, 100);
    install_app_style(qApp, QStringLiteral("light"));
}

// The theme becomes part of the test's name; googletest accepts letters, digits and underscores
// there, which both values keep to.
INSTANTIATE_TEST_SUITE_P(Themes, PanelPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
