/*
 * Checks the phase card of the plan page, first through the free functions it rests on (strict
 * date reading, deciding on and merging a paste, counting, a fallback prompt, the chevron's
 * points) and then as a live widget. The widget tests bind a plan, show a panel with its cards in
 * a window, and drive a card by clicks, by setters or by putting text on the clipboard and calling
 * its answer slot. Results are read back from the model, the bound document, the history, and the
 * recorded questions and toasts. An accepted paste swaps the plan document and, with a panel,
 * rebuilds the cards, so phases and cards are looked up again afterwards. Clipboard, application
 * style, dialog hook and project document are shared by the whole process, which is why the
 * fixture resets them around the tests.
 */
#include "gui/plan/cards.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/assistant/phase_ai_prompt.h"
#include "core/plan/plan_history.h"
#include "core/assistant/summary_clipboard.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/flow_layout.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/stats_badges.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/plan_page_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace bm;
using namespace bm::test;

namespace {

// The duration is a number, so nothing needs normalising. An empty date stays in the object as
// empty text, which lets a test pass an undated training.
Json training(const char* id, const char* date, const char* start = "07:00", const char* sport = "run")
{
    return { { "id", id }, { "date", date }, { "start_time", start }, { "name", std::string("Neu ") + id },
        { "sport", sport }, { "duration", 60 } };
}

// Keeps the list's order and its duplicates, because the tests compare order as much as content: a
// whole replace and a merge can hold the same ids in different order.
std::vector<std::string> ids_of(const Json& trainings)
{
    std::vector<std::string> out;
    for (const Json& t : trainings)
        out.push_back(member_text(t, "id"));
    return out;
}

// Gives a reference into the model's own list, not a copy. Fetch it again after a paste, since the
// paste puts a new document behind the model.
const Json& phase_in(const PlanModel& model, const char* id)
{
    for (const Json& p : model.phases())
        if (member_text(p, "id") == id)
            return p;
    // Throwing fails the calling test at once, where an empty object would let later comparisons
    // mislead.
    throw std::runtime_error("no such phase");
}

// ---- Pure rules -------------------------------------------------------------------------------------------

TEST(StrictIsoDate, CalendarAndWeekDatesPassAndATimePartDoesNot)
{
    struct Row {
        // An empty optional means that the text is refused.
        const char* text;
        std::optional<QDate> date;
    };
    // Dashes go all in or all out, and surrounding white space is trimmed. A week without a day
    // stands for its Monday: ISO week 1 of 2025 holds January 4, so it starts on 2024-12-30.
    // Likewise day 7 of week 53 of 2020 is the Sunday 2021-01-03.
    const std::vector<Row> rows {
        { "2025-03-05", QDate(2025, 3, 5) },
        { " 2025-03-05\n", QDate(2025, 3, 5) },
        { "20250305", QDate(2025, 3, 5) },
        { "2025-W10-3", QDate(2025, 3, 5) },
        { "2025W103", QDate(2025, 3, 5) },
        { "2025-W01", QDate(2024, 12, 30) },
        { "2025W01", QDate(2024, 12, 30) },
        { "2020-W53-7", QDate(2021, 1, 3) },
        { "2021-W53", std::nullopt }, // 2021 has 52 weeks
        { "2025-W10-8", std::nullopt },
        { "2025-W103", std::nullopt }, // mixed forms
        { "2025-0305", std::nullopt },
        { "2025-03-05T10:00", std::nullopt },
        { "2025-03-05 10:00", std::nullopt },
        { "2025-03-05Z", std::nullopt },
        { "2025-02-30", std::nullopt },
        { "2025-3-5", std::nullopt },
        { "2025-064", std::nullopt }, // ordinal dates are not taken
        { "0000-01-01", std::nullopt },
        { "", std::nullopt },
        { "morgen", std::nullopt },
    };
    for (const Row& row : rows)
        EXPECT_EQ(strict_iso_date(QString::fromUtf8(row.text)), row.date) << row.text;
    // The number is turned into the text 20250305 and then read as a compact date.
    const Json number = 20250305;
    EXPECT_EQ(strict_iso_date(&number), QDate(2025, 3, 5)) << "a value counts by its text form";
    // A null pointer is what a lookup of an absent member gives, so it has to mean "no date" and
    // not crash.
    EXPECT_EQ(strict_iso_date(nullptr), std::nullopt);
}

TEST(MergePhaseTrainings, SortsStablyByTrimmedDateStartAndIdInCodePointOrder)
{
    // The four entries take different paths: "x" lies on a day the paste does not touch and stays,
    // the plain text is dropped, "alt" shares the pasted day and goes, and the undated one stays
    // because no pasted day can match it.
    const Json phase { { "trainings",
        Json::array({ Json { { "id", "x" }, { "date", "2025-03-04" }, { "name", "bleibt" } }, "kein Objekt",
            Json { { "id", "alt" }, { "date", "2025-03-05" } },
            Json { { "id", "ohne" }, { "name", "undatiert" } } }) } };
    // The order of this list matters. The two trainings "a" have equal sort keys, so their order
    // in the result shows whether the sort is stable. The padded date of "B" must count as
    // 2025-03-05, or it would sort before the others. U+1F600 begins with the surrogate D83D in
    // UTF-16, which is below FFFD; by code point it is above.
    std::vector<Json> incoming {
        { { "id", "\U0001F600" }, { "date", "2025-03-05" }, { "start_time", "08:00" } },
        { { "id", "\uFFFD" }, { "date", "2025-03-05" }, { "start_time", "08:00" } },
        { { "id", "é" }, { "date", "2025-03-05" }, { "start_time", "08:00" } },
        { { "id", "a" }, { "date", "2025-03-05" }, { "start_time", "08:00" } },
        { { "id", "B" }, { "date", " 2025-03-05 " }, { "start_time", "08:00" } },
        { { "id", "a" }, { "date", "2025-03-05" }, { "start_time", "08:00" }, { "name", "zweites a" } },
        { { "id", "früh" }, { "date", "2025-03-05" }, { "start_time", "06:30" } },
    };
    // The incoming days are just 2025-03-05, while the existing ones run from 2025-03-04 to
    // 2025-03-05. The ends differ, so this is a merge by day and not a whole replace.
    const PhasePasteDecision d = decide_phase_paste(phase, incoming);
    const Json merged = merge_phase_trainings(phase, incoming, d);
    // The undated training sorts first (empty date text); 2025-03-05's old one goes; ties keep their order;
    // U+FFFD before U+1F600 (UTF-16 order would swap them).
    const std::vector<std::string> expected { "ohne", "x", "früh", "B", "a", "a", "é", "\uFFFD", "\U0001F600" };
    EXPECT_EQ(ids_of(merged), expected);
    // Index 5 is the later of the two "a" entries. The unnamed one came first in the paste and
    // must still be first.
    EXPECT_EQ(member_text(merged[5], "name"), "zweites a");
}

TEST(DecidePhasePaste, ReplaceOverlapAndWindowRules)
{
    // A trainings member that is not a list counts as no trainings, so the window is all there is
    // to compare with.
    const Json window_only { { "start_date", "2025-03-17" }, { "end_date", "2025-03-30" },
        { "trainings", "keine Liste" } };
    // The dates come unsorted and one is blank. The decision holds them sorted and without the
    // blank one, so 17 and 30 March are its first and last and match the window's ends.
    PhasePasteDecision d = decide_phase_paste(
        window_only, { training("a", "2025-03-30"), training("b", "2025-03-17"), training("c", "") });
    EXPECT_TRUE(d.whole_replace) << "first and last incoming date are the window's";
    EXPECT_FALSE(d.ask) << "no existing trainings";
    EXPECT_EQ(d.incoming_dates, (std::vector<QDate> { QDate(2025, 3, 17), QDate(2025, 3, 30) }));

    // One day past the end is already outside; the end date itself, used above, still belongs to
    // the window.
    d = decide_phase_paste(window_only, { training("a", "2025-03-31") });
    EXPECT_TRUE(d.outside_window);

    // The strict reader refuses the time part, so the phase has no usable window here. A training
    // on 2025-05-01 therefore passes the range check, and with neither a window nor existing dates
    // there is nothing a whole replace could match.
    const Json timed { { "start_date", "2025-03-17T00:00:00" }, { "end_date", "2025-03-30" } };
    d = decide_phase_paste(timed, { training("a", "2025-05-01"), training("b", "2025-03-17") });
    EXPECT_FALSE(d.outside_window) << "the range check needs both window dates";
    EXPECT_FALSE(d.whole_replace);

    // Existing trainings on 4 and 6 March with a free day between them. A paste for the 5th lies
    // inside their span but shares no day with them, so overlap is decided day by day and not by
    // range.
    const Json existing { { "start_date", "2025-03-03" }, { "end_date", "2025-03-16" },
        { "trainings", Json::array({ training("o1", "2025-03-04"), training("o2", "2025-03-06") }) } };
    d = decide_phase_paste(existing, { training("n", "2025-03-05") });
    EXPECT_FALSE(d.overlaps);
    EXPECT_FALSE(d.ask) << "a merge without overlap asks nothing";
    d = decide_phase_paste(existing, { training("n", "2025-03-06") });
    EXPECT_TRUE(d.overlaps);
    EXPECT_TRUE(d.ask);
    // The ends match the first and last existing training, which is enough for a whole replace
    // although the phase window runs from 3 to 16 March.
    d = decide_phase_paste(existing, { training("n1", "2025-03-04"), training("n2", "2025-03-06") });
    EXPECT_TRUE(d.whole_replace);
    // With no incoming trainings there is nothing to overwrite, so no question is asked. The
    // existing count is filled in all the same.
    d = decide_phase_paste(existing, {});
    EXPECT_FALSE(d.ask);
    EXPECT_EQ(d.existing_count, 2);
}

TEST(PhaseStatsCounts, TrainingsAreObjectsAndMealsObjectsOrTexts)
{
    // Two of the four trainings are objects, and an empty object counts too. Of the meals in the
    // first day the object and "Müsli" count, while the blank text and the number do not. Meals
    // given as an object instead of a list add nothing, and texts in place of a day or a week are
    // skipped, which leaves 2.
    const Json phase { { "trainings", Json::array({ Json::object(), "x", 3, Json { { "id", 1 } } }) },
        { "nutrition",
            Json::array(
                { Json { { "days",
                      Json::array({ Json { { "meals", Json::array({ Json::object(), "Müsli", " ", 4 }) } },
                          Json { { "meals", Json { { "breakfast", Json::array({ "x" }) } } } }, "kein Tag" }) } },
                    "keine Woche" }) } };
    EXPECT_EQ(phase_stats_counts(phase), std::make_pair(2, 2));
    EXPECT_EQ(phase_stats_counts(Json::object()), std::make_pair(0, 0));
}

TEST(PhasePromptFallback, NamePeriodDescriptionAndOneLinePerTraining)
{
    // Texts are padded on purpose: description, date and sport have to come out trimmed. The
    // second training has neither name nor sport and an empty duration, so it falls back to the
    // word "Training" and drops the brackets altogether.
    const Json phase { { "id", "p9" }, { "title", "Block" }, { "start_date", "2025-03-03" },
        { "end_date", "2025-03-09" }, { "description", "  Locker  " },
        { "trainings",
            Json::array({ Json { { "date", " 2025-03-04 " }, { "name", "Intervalle" }, { "sport", " run " },
                              { "duration", 45 }, { "steps", Json::array({ "- 10m Z1", "- 5m Z4" }) } },
                Json { { "date", "2025-03-05" }, { "duration", "" } }, "kein Training" }) } };
    EXPECT_EQ(phase_prompt_fallback_text(phase),
        QStringLiteral("Phase: Block\nPeriod: 2025-03-03 – 2025-03-09\n\nLocker\n\n"
                       "Trainings:\n- 2025-03-04: Intervalle (run, 45, 2 Steps)\n"
                       "- 2025-03-05: Training"));
    // Without a title the first line is left out rather than printed empty. The trainings heading
    // stays even with no list, and the text ends without a line break.
    const Json bare { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" } };
    EXPECT_EQ(phase_prompt_fallback_text(bare), QStringLiteral("Period: 2025-03-03 – 2025-03-09\n\nTrainings:"));
}

TEST(PhaseChevron, PointsOnTheGridScaledWithHalvesToEven)
{
    // The outer points sit at a quarter and three quarters of the side. For 18 these are 4.5 and
    // 13.5, which round to the even neighbours 4 and 14; rounding halves up would give 5 and 14.
    // The pen is a tenth of the side.
    const ChevronGeometry down = phase_chevron_geometry(18, true);
    EXPECT_EQ(down.points, (std::array<QPoint, 3> { QPoint(4, 7), QPoint(9, 11), QPoint(14, 7) }));
    EXPECT_DOUBLE_EQ(down.pen_width, 1.8);
    // The right-pointing form is the down-pointing one with x and y exchanged, so a change to one
    // set of points has to be made to the other.
    const ChevronGeometry right = phase_chevron_geometry(18, false);
    EXPECT_EQ(right.points, (std::array<QPoint, 3> { QPoint(7, 4), QPoint(11, 9), QPoint(7, 14) }));
    // At twice the side the quarters fall on whole numbers, 9 and 27, so these points are not
    // simply double those for 18.
    const ChevronGeometry big = phase_chevron_geometry(36, true);
    EXPECT_EQ(big.points, (std::array<QPoint, 3> { QPoint(9, 14), QPoint(18, 22), QPoint(27, 14) }));
    EXPECT_DOUBLE_EQ(big.pen_width, 3.6);
}

// ---- The card in a panel ------------------------------------------------------------------------------------

class PhaseCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_app_style(qApp, QStringLiteral("light"));
        clipboard_set_text(QString());
        // The answer is taken by reference: a test may set it after this call and the next
        // question box sees the new value. Each question is appended to the list and no box waits
        // for a user.
        record_questions(questions, answer);
    }
    void TearDown() override
    {
        // The hook refers to members of this fixture, so it must be gone before they are. Cards
        // detached by a rebuild wait for a deferred delete and were given pointers to the same
        // members, so they are deleted here too. The document is shared between tests and is left
        // unbound and empty.
        set_dialog_exec_hook({});
        flush_deferred_deletes();
        project_json().rebind(QString(), Json::object());
    }

    // The plan bound, a panel with its cards in a shown window.
    void open(Json plan = two_phase_plan())
    {
        // The plan is bound first because the panel builds its cards from the model. A test may
        // call this again: the new host deletes the old one together with its panel and cards, so
        // pointers to them are dead. The history and the recorded questions carry over.
        model = bind_plan(std::move(plan));
        host = std::make_unique<ToastHost>();
        auto* layout = new QVBoxLayout(host.get());
        panel = new StubPanel(model, &i18n, &history, host.get());
        layout->addWidget(panel);
        host->resize(700, 900);
        host->show();
        // Lets the pending show and layout events run, since the tests go on to click at positions
        // and ask for visibility.
        QCoreApplication::processEvents();
    }

    // Calls the slot directly and so bypasses the popup. In a panel an accepted paste detaches
    // this card; the pointer stays valid until the deferred deletes run, but the card is no longer
    // the one on show.
    void paste(PhaseCard* card, const QString& text)
    {
        clipboard_set_text(text);
        card->on_answer_clicked();
    }

    static QString dump(const Json& value) { return qs(dump_compact(value)); }

    // Declaration order matters here. Members are destroyed in reverse, so the host with its cards
    // goes before the model, the history and the translations those cards point to.
    I18n i18n { I18n::default_base_dir(), QStringLiteral("de") };
    PlanHistory history;
    std::shared_ptr<PlanModel> model;
    std::unique_ptr<ToastHost> host;
    // Owned by the host through its parent, and replaced at each open().
    StubPanel* panel = nullptr;
    std::vector<Question> questions;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
};

TEST_F(PhaseCardTest, BuildsHeaderBodyAndOneTilePerWeek)
{
    Json plan = two_phase_plan();
    // Markup in the description shows whether the label would interpret it.
    plan["phases"][0]["description"] = "<b>Ruhig</b> anfangen";
    open(std::move(plan));
    PhaseCard* card = panel->card(0);
    EXPECT_EQ(card->objectName(), QStringLiteral("Card"));
    EXPECT_EQ(card->property("variant").toString(), QStringLiteral("phaseCard"));
    EXPECT_EQ(card->phase_badge_label()->text(), QStringLiteral("Grundlage"));
    EXPECT_EQ(card->phase_badge_label()->objectName(), QStringLiteral("PhaseBadgeText"));
    EXPECT_EQ(card->phase_badge_label()->palette().color(QPalette::WindowText), phase_color(0));
    EXPECT_EQ(card->date_label()->text(), fmt_range(QDate(2025, 3, 3), QDate(2025, 3, 16)));
    ASSERT_NE(card->description_label(), nullptr);
    EXPECT_EQ(card->description_label()->textFormat(), Qt::PlainText) << "outside text is shown as text";
    EXPECT_EQ(card->description_label()->text(), QStringLiteral("<b>Ruhig</b> anfangen"));
    EXPECT_EQ(panel->card(1)->description_label(), nullptr) << "no description, no label";
    EXPECT_EQ(card->assistant_button()->toolTip(), QStringLiteral("Aktionen"));
    EXPECT_EQ(card->assistant_button()->size(), QSize(20, 20));
    EXPECT_TRUE(card->assistant_button()->property("menuDots").toBool());
    EXPECT_EQ(card->summary_button()->toolTip(), QStringLiteral("Zusammenfassung kopieren"));
    EXPECT_EQ(card->expand_button()->size(), QSize(28, 28));
    EXPECT_EQ(card->stats_badges()->trainings_count(), 7);
    EXPECT_EQ(card->stats_badges()->meals_count(), 0);

    // The phase runs from 3 to 16 March, which is two full weeks. All seven trainings fall in the
    // first one, so its load is 7 times 40 = 280 and the second tile has no sport at all.
    ASSERT_EQ(card->week_tiles().size(), 2u);
    const WeekTile* first = card->week_tiles()[0];
    EXPECT_EQ(first->week_no(), 1);
    EXPECT_EQ(card->week_tiles()[1]->week_no(), 2);
    EXPECT_EQ(first->sport_counts(), (SportCounts { { "run", 7 } }));
    EXPECT_EQ(first->week_tl_total(), 7 * 40);
    EXPECT_FALSE(first->has_nutrition());
    EXPECT_EQ(first->meals_total(), 0);
    EXPECT_TRUE(card->week_tiles()[1]->sport_counts().isEmpty());
}

TEST_F(PhaseCardTest, ConstructionNeedsAnIdAndReadableDates)
{
    // Binds a model without opening a window; the cards below are built on the stack and have no
    // parent.
    model = bind_plan(two_phase_plan());
    struct Row {
        const char* name;
        Json phase;
    };
    const std::vector<Row> rows {
        { "no id", { { "start_date", "2025-03-03" }, { "end_date", "2025-03-09" } } },
        { "no start", { { "id", "x" }, { "end_date", "2025-03-09" } } },
        { "unreadable end", { { "id", "x" }, { "start_date", "2025-03-03" }, { "end_date", "bald" } } },
        { "not an object", Json::array() },
    };
    // The row is copied because the list is const while the card takes its phase by modifiable
    // reference and writes into it.
    for (Row row : rows)
        EXPECT_ANY_THROW({ PhaseCard card(model, &i18n, row.phase, phase_color(0)); }) << row.name;
    // The same time part is refused by strict_iso_date. The card can therefore show a phase whose
    // window the paste cannot use.
    Json timed { { "id", "x" }, { "start_date", "2025-03-03T06:00:00" }, { "end_date", "2025-03-09" } };
    EXPECT_NO_THROW({ PhaseCard card(model, &i18n, timed, phase_color(0)); }) << "the card reads dates leniently";
}

TEST_F(PhaseCardTest, TilesCountTrainingsOfAnyPhaseDatedInTheWeek)
{
    Json plan = two_phase_plan();
    // These trainings are stored in the first phase but dated in the weeks of the second. The
    // second card's tiles must find them, so a tile collects by date across the plan and not from
    // its own phase.
    Json& p1 = plan["phases"][0]["trainings"];
    // The load may be text or a number, and each value is cut before it is added: 45.9 gives 45
    // and 12.7 gives 12, so the week shows 57. Cutting the sum 58.6 instead would show 58.
    p1.push_back({ { "id", "x1" }, { "date", "2025-03-18" }, { "sport", "Laufen" }, { "training_load", "45.9" } });
    p1.push_back({ { "id", "x2" }, { "date", "2025-03-19" }, { "sport", "yoga" }, { "training_load", 12.7 } });
    p1.push_back({ { "id", "x3" }, { "date", "2025-03-20" }, { "sport", " " }, { "training_load", "viel" } });
    // Dated in the second week, where it is the sole load, so the negative sum is held at 0.
    p1.push_back({ { "id", "x4" }, { "date", "2025-03-24" }, { "sport", "ride" }, { "training_load", -100 } });
    plan["phases"][1]["nutrition"] = Json::array({ Json { { "start_date", "2025-03-17" }, { "end_date", "2025-03-23" },
        { "description", "" }, { "manual_infos", { { "text", "  Viel trinken  " } } },
        { "days",
            Json::array(
                { Json { { "day", "Montag" }, { "meals", Json::array({ Json { { "name", "Müsli" } } }) } } }) } } });
    open(std::move(plan));
    const std::vector<WeekTile*>& tiles = panel->card(1)->week_tiles();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]->sport_counts(), (SportCounts { { "Laufen", 1 }, { "yoga", 1 } }))
        << "raw texts, blank ones left out";
    EXPECT_EQ(tiles[0]->week_tl_total(), 45 + 12) << "cut towards zero; a word adds nothing";
    EXPECT_TRUE(tiles[0]->has_nutrition());
    EXPECT_EQ(tiles[0]->meals_total(), 1);
    EXPECT_EQ(tiles[0]->week_desc(), QStringLiteral("Viel trinken")) << "manual note when the description is blank";
    EXPECT_EQ(tiles[1]->week_tl_total(), 0) << "a negative sum shows no badge";
}

TEST_F(PhaseCardTest, ExpansionShowsTheBodyAndSignalsOnlyOnChange)
{
    open();
    PhaseCard* first = panel->card(0);
    PhaseCard* second = panel->card(1);
    EXPECT_TRUE(first->expanded());
    EXPECT_FALSE(second->expanded());
    // A widget counts as visible only while its window is shown too, so this check relies on
    // open() showing the host.
    EXPECT_FALSE(second->body()->isVisible());
    EXPECT_EQ(second->property("expanded").toString(), QStringLiteral("false"));
    EXPECT_TRUE(second->styleSheet().isEmpty());
    EXPECT_TRUE(first->styleSheet().contains(QStringLiteral("border-left: 3px solid #2563eb")));

    QSignalSpy toggled(second, &PhaseCard::phase_toggled);
    // The three calls build on each other. This one expands the card silently, the next finds it
    // already expanded and so must stay silent although it may signal, and the collapse further
    // down is a real change with signalling left on.
    second->set_expanded(true, false);
    EXPECT_TRUE(toggled.isEmpty()) << "no signal asked for";
    second->set_expanded(true);
    EXPECT_TRUE(toggled.isEmpty()) << "no change";
    EXPECT_TRUE(second->body()->isVisible());
    EXPECT_TRUE(second->styleSheet().contains(QStringLiteral("#7c3aed")));
    second->set_expanded(false);
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toString(), QStringLiteral("p2"));
    EXPECT_FALSE(toggled.at(0).at(1).toBool());
    EXPECT_TRUE(second->styleSheet().isEmpty()) << "collapsing clears the override";
}

TEST_F(PhaseCardTest, ChevronPaintsInThePhaseColourPointingByState)
{
    open();
    const QImage right = panel->card(1)->chevron_pixmap().toImage();
    const QImage down = panel->card(0)->chevron_pixmap().toImage();
    // The picture is sized in device pixels and so depends on the screen. For that reason the
    // checks below compare height with width instead of naming fixed sizes.
    EXPECT_EQ(right.width(), device_pixel_side(18, primary_screen_dpr()));
    // The strokes' extent: a right-pointing chevron is taller than wide, a down-pointing one wider than tall; its
    // fully covered pixels are the phase colour.
    const auto extent = [](const QImage& image, const QColor& colour) {
        // Starts as a null rectangle, and uniting that with the first painted pixel gives just
        // that pixel. The box then grows to the extent of the strokes.
        QRect box;
        bool opaque_in_colour = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0)
                    continue;
                box |= QRect(x, y, 1, 1);
                // Smoothed edge pixels are partly transparent, so only fully opaque ones are
                // compared. One match is enough.
                opaque_in_colour |= c.alpha() == 255 && c.rgb() == colour.rgb();
            }
        return std::make_pair(box, opaque_in_colour);
    };
    const auto [right_box, right_colour] = extent(right, phase_color(1));
    const auto [down_box, down_colour] = extent(down, phase_color(0));
    // On the grid of 18 the right-pointing strokes run from 7 to 11 across and from 4 to 14 down,
    // about 4 wide by 10 tall before the pen width. The down-pointing ones are the reverse.
    EXPECT_GT(right_box.height(), right_box.width());
    EXPECT_GT(down_box.width(), down_box.height());
    EXPECT_TRUE(right_colour);
    EXPECT_TRUE(down_colour);
}

TEST_F(PhaseCardTest, ALeftPressExpandsACollapsedCardAndNothingElse)
{
    open();
    PhaseCard* second = panel->card(1);
    QSignalSpy toggled(second, &PhaseCard::phase_toggled);
    // The press is sent to the card itself, at a point where the button lies. The card must
    // therefore look up what is under the point and cannot rely on the button taking the event.
    const QPoint on_button = second->summary_button()->mapTo(second, QPoint(5, 5));
    QTest::mouseClick(second, Qt::LeftButton, {}, on_button);
    QTest::mouseClick(second->date_label(), Qt::RightButton);
    EXPECT_FALSE(second->expanded()) << "a press on a button or with the right button does not expand";
    // The label does not handle the press, so it travels up to the card. This is how a click on
    // plain content expands it.
    QTest::mouseClick(second->date_label(), Qt::LeftButton);
    EXPECT_TRUE(second->expanded());
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toString(), QStringLiteral("p2"));
    EXPECT_TRUE(toggled.at(0).at(1).toBool());

    // Both ways of expanding are tried on a card that is already open. Neither may close it or
    // send a second signal.
    QTest::mouseClick(second->date_label(), Qt::LeftButton);
    second->expand_button()->click();
    EXPECT_TRUE(second->expanded()) << "a card never collapses itself";
    EXPECT_EQ(toggled.size(), 1);

    PhaseCard* first = panel->card(0);
    // Collapsed before the spy is attached, so the spy counts just the expansion by the button.
    first->set_expanded(false);
    QSignalSpy first_toggled(first, &PhaseCard::phase_toggled);
    first->expand_button()->click();
    EXPECT_TRUE(first->expanded());
    EXPECT_EQ(first_toggled.size(), 1);
}

TEST_F(PhaseCardTest, SelectionHighlightsExactlyTheTileOfTheKey)
{
    open();
    PhaseCard* first = panel->card(0);
    PhaseCard* second = panel->card(1);
    // The key comes from the second card's tile and is given to both cards. A card has to clear
    // its tiles for a key it does not know, otherwise two phases could show a selection at once.
    const QString key = second->week_tiles()[1]->week().key;
    first->set_selected_week(key);
    second->set_selected_week(key);
    for (WeekTile* tile : first->week_tiles())
        EXPECT_FALSE(tile->isChecked()) << "a key of another phase selects nothing here";
    EXPECT_FALSE(second->week_tiles()[0]->isChecked());
    EXPECT_TRUE(second->week_tiles()[1]->isChecked());

    QSignalSpy selected(first, &PhaseCard::week_selected);
    // Clicking a tile takes the full path: the tile tells its card, the card sends its signal, and
    // the panel takes over the week as its selection.
    QTest::mouseClick(first->week_tiles()[1], Qt::LeftButton);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), first->week_tiles()[1]->week().key);
    EXPECT_EQ(panel->selected_week()->key, first->week_tiles()[1]->week().key);
}

TEST_F(PhaseCardTest, ALanguageChangeRereadsTheTooltipAndRecountsThePills)
{
    open();
    PhaseCard* card = panel->card(0);
    // The training is added behind the card's back, without a signal. The pill can go from 7 to 8
    // only if the language change counts the phase again instead of just translating the old text.
    card->phase()["trainings"].push_back(training("t8", "2025-03-10"));
    i18n.load(QStringLiteral("en"));
    EXPECT_EQ(card->assistant_button()->toolTip(), QStringLiteral("Actions"));
    EXPECT_EQ(card->stats_badges()->trainings_count(), 8);
    EXPECT_EQ(card->summary_button()->toolTip(), QStringLiteral("Copy summary"));
    i18n.load(QStringLiteral("de"));
}

TEST_F(PhaseCardTest, CopiesPutTheirTextOnTheClipboardWithASuccessToast)
{
    open();
    PhaseCard* card = panel->card(0);
    card->on_prompt_clicked();
    EXPECT_EQ(clipboard_get_text(), build_phase_copy_for_ai_prompt(*model, card->phase(), &i18n));

    card->on_copy_existing_clicked();
    // The last argument makes this header differ from the plain prompt checked above. It is
    // trimmed so that exactly one blank line separates it from the JSON.
    const QString header = build_phase_copy_for_ai_prompt(*model, card->phase(), &i18n, false).trimmed();
    const QString body = qs(dump_pretty(card->phase(), false));
    EXPECT_EQ(clipboard_get_text(), header + QStringLiteral("\n\n") + body);
    // The two checks pin the JSON form: no line break at the end, and the indented style with a
    // space after the colon.
    EXPECT_FALSE(body.endsWith(u'\n'));
    EXPECT_TRUE(body.contains(QStringLiteral("\"trainings\": [")));

    card->summary_button()->click();
    EXPECT_EQ(clipboard_get_text(), build_phase_summary_text(*model, card->phase(), &i18n));

    ASSERT_EQ(host->calls.size(), 3u);
    // The prompt and the copy of the existing phase share one toast. The summary has its own text
    // and a shorter time, so it is checked apart.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(host->calls[i].text, QStringLiteral("In Zwischenablage kopiert"));
        EXPECT_EQ(host->calls[i].timeout_ms, 2200);
        EXPECT_EQ(host->calls[i].kind, QStringLiteral("success"));
    }
    EXPECT_EQ(host->calls[2].text, QStringLiteral("Zusammenfassung in Zwischenablage kopiert"));
    EXPECT_EQ(host->calls[2].timeout_ms, 1800);
    EXPECT_EQ(host->calls[2].kind, QStringLiteral("success"));
}

TEST_F(PhaseCardTest, TheAssistantButtonOpensOnePopupForTheCardsLife)
{
    open();
    PhaseCard* card = panel->card(0);
    card->assistant_button()->click();
    GptClipboardPopup* popup = card->gpt_popup();
    ASSERT_NE(popup, nullptr);
    // As a child of the card the popup is deleted with it, so a rebuild leaves no popup pointing
    // to a card that is gone.
    EXPECT_EQ(popup->parent(), card);
    EXPECT_EQ(popup->context_title(), QStringLiteral("Trainingsplan (Phase)"));
    EXPECT_TRUE(popup->isVisible());
    // The popup's button has to give the same text as calling the card's prompt slot directly.
    popup->new_button()->click();
    EXPECT_EQ(clipboard_get_text(), build_phase_copy_for_ai_prompt(*model, card->phase(), &i18n));
    card->assistant_button()->click();
    EXPECT_EQ(card->gpt_popup(), popup);
    popup->close();
}

// ---- The paste ----------------------------------------------------------------------------------------------

TEST_F(PhaseCardTest, AnEmptyClipboardDoesNothing)
{
    open();
    // Compares the shared pointer, not the content: the model must still hold the very same
    // document. Unlike the refusals in the next test, a blank clipboard does not even store an
    // answer.
    const JsonPtr before = model->raw;
    paste(panel->card(0), QStringLiteral(" \n\t"));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(model->raw, before);
    EXPECT_EQ(find_member(panel->card(0)->phase(), "ai_answer"), nullptr);
    EXPECT_EQ(panel->rebuilds, 0);
}

TEST_F(PhaseCardTest, RefusalsKeepThePlanButTheAnswerWithAnErrorToast)
{
    struct Row {
        const char* name;
        const char* text;
        // Index of the card that receives the paste. The first phase already has trainings, the
        // second is empty and runs from 17 to 30 March.
        int card;
        const char* toast;
        int ms;
    };
    // The key "phases" alone marks a whole plan, even when its value is null or when it sits
    // inside "data". An object under "trainings" is not a list and counts as nothing found. In the
    // last row one training is a day too early; the undated one beside it does not save the paste,
    // which is refused as a whole.
    const std::vector<Row> rows {
        { "whole plan", R"({"phases": null})", 0,
            "Das ist ein kompletter Plan. Bitte im Trainingsplan-Menü (oben links) „Antwort einfügen“ verwenden.",
            3200 },
        { "wrapped whole plan", R"({"data": {"phases": []}})", 0,
            "Das ist ein kompletter Plan. Bitte im Trainingsplan-Menü (oben links) „Antwort einfügen“ verwenden.",
            3200 },
        { "no JSON", "Hier ist dein Plan!", 0, "Kein Trainings-JSON in der Zwischenablage gefunden.", 2400 },
        { "no trainings list", R"({"trainings": {"a": 1}})", 0, "Kein Trainings-JSON in der Zwischenablage gefunden.",
            2400 },
        { "a day after the phase", R"([{"id": "n", "date": "2025-03-31"}])", 1,
            "Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt.", 3600 },
        { "a day before the phase", R"({"trainings": [{"id": "n", "date": "2025-03-16"}, {"id": "m"}]})", 1,
            "Trainings liegen außerhalb des Phase-Zeitraums und wurden nicht eingefügt.", 3600 },
    };
    for (const Row& row : rows) {
        // Each row gets a new plan and a new toast list, so exactly one toast is expected per row.
        // The history and the questions are not reset, so a stray entry from an earlier row would
        // show up later as well.
        open();
        const JsonPtr before = model->raw;
        // A real copy is needed, because the refused paste still writes the answer into the same
        // document that the pointer above refers to.
        const Json phases_before = model->raw->at("phases");
        PhaseCard* card = panel->card(row.card);
        paste(card, QString::fromUtf8(row.text));
        ASSERT_EQ(host->calls.size(), 1u) << row.name;
        EXPECT_EQ(host->calls[0].text, QString::fromUtf8(row.toast)) << row.name;
        EXPECT_EQ(host->calls[0].timeout_ms, row.ms) << row.name;
        EXPECT_EQ(host->calls[0].kind, QStringLiteral("error")) << row.name;
        EXPECT_EQ(model->raw, before) << row.name;
        EXPECT_EQ(member_qtext(card->phase(), "ai_answer"), QString::fromUtf8(row.text)) << row.name;
        Json expected = phases_before;
        // Adds the answer to the copy and then compares all phases, so a change anywhere else in
        // them would be noticed.
        expected[std::size_t(row.card)]["ai_answer"] = row.text;
        EXPECT_EQ(model->raw->at("phases"), expected) << row.name << ": only the answer was stored";
        EXPECT_EQ(panel->rebuilds, 0) << row.name;
        EXPECT_EQ(history.count(), 0) << row.name;
        EXPECT_TRUE(questions.empty()) << row.name;
    }
}

TEST_F(PhaseCardTest, AListCoveringAnEmptyPhaseReplacesItWithoutAQuestionInTheAnswersOrder)
{
    open();
    // Selects a week in the other phase, to show that a rebuild caused by the second phase does
    // not move the selection.
    panel->select_week(panel->card(0)->week_tiles()[1]->week().key);
    const QString selected = panel->selected_week()->key;
    const PlanModel* identity = model.get();
    // The answer mixes prose, a code fence and a stray text in the list, and its trainings run
    // backwards. They touch 17 and 30 March, the ends of the window, so this is a whole replace
    // and keeps the order b, a; a merge would sort them to a, b. "90m" must arrive as the number
    // 90.
    const QString text = QStringLiteral("Hier:\n```json\n[{\"id\": \"b\", \"date\": \"2025-03-30\", \"duration\": "
                                        "\"90m\"}, {\"id\": \"a\", \"date\": \"2025-03-17\"}, \"Lücke\"]\n```");
    // A guarded pointer turns null when the card is deleted, so the end of the test can tell
    // detached from deleted.
    QPointer<PhaseCard> pasted = panel->card(1);
    paste(pasted, text);
    EXPECT_TRUE(questions.empty());

    EXPECT_EQ(model.get(), identity) << "the shared model keeps its identity";
    // Compares pointers: model and project document have to share one object after the swap, or
    // later edits would reach just one of them.
    EXPECT_EQ(model->raw, project_json().as_dict()) << "one live document";
    const Json& phase = phase_in(*model, "p2");
    EXPECT_EQ(ids_of(phase.at("trainings")), (std::vector<std::string> { "b", "a" }));
    EXPECT_EQ(phase.at("trainings")[0].at("duration"), 90) << "durations normalised";
    EXPECT_EQ(member_qtext(phase, "ai_answer"), text) << "the answer reached the new plan";
    EXPECT_EQ(model->trainings_on(QDate(2025, 3, 30)).size(), 1u) << "the model's indexes are the new plan's";
    EXPECT_TRUE(find_object(*model->raw, "ai_answers")->empty()) << "the plan's answer map is not touched";

    EXPECT_EQ(panel->rebuilds, 1);
    // The panel is told both the week to select again and the phase to expand, since the new cards
    // know nothing of the old ones' state.
    EXPECT_EQ(panel->rebuild_week_keys.at(0), std::optional<QString>(selected));
    EXPECT_EQ(panel->rebuild_phase_ids.at(0), std::optional<QString>(QStringLiteral("p2")));
    EXPECT_EQ(panel->selected_week()->key, selected) << "the selected week stays selected";
    EXPECT_TRUE(panel->card(1)->expanded()) << "the pasted phase's card is expanded";
    EXPECT_TRUE(panel->card(0)->expanded());
    EXPECT_EQ(panel->changed_count, 1);

    // The first accepted paste adds two entries, so that there is a state to go back to. Later
    // pastes add one.
    ASSERT_EQ(history.count(), 2) << "the initial entry and the import";
    const HistoryEntry entry = history.entries().back();
    EXPECT_EQ(entry.kind, QStringLiteral("phase_trainings"));
    EXPECT_EQ(entry.label, QStringLiteral("Phase: Aufbau · Trainings eingefügt"));
    // The snapshot is the plan after the paste, with the stored answer in it.
    EXPECT_EQ(entry.snapshot_json, QByteArray::fromStdString(dump_compact(*model->raw)));

    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings ersetzt: 2025-03-17–2025-03-30"));
    EXPECT_EQ(host->calls[0].timeout_ms, 2400);
    EXPECT_EQ(host->calls[0].kind, QStringLiteral("success"));

    // The rebuild happens while the card's own slot is still running, so deleting the card right
    // away would pull the object from under it. It loses its parent at once and is deleted later.
    ASSERT_FALSE(pasted.isNull()) << "detached, deleted at the next turn of the event loop";
    EXPECT_EQ(pasted->parent(), nullptr);
    flush_deferred_deletes();
    EXPECT_TRUE(pasted.isNull());
}

TEST_F(PhaseCardTest, APhaseMemberOfTheAnswerGivesTheTrainings)
{
    open();
    // Trainings are given twice. Those inside "phase" win over the list beside it, and the foreign
    // id "anders" is ignored: the target is the phase of the card that was pasted into.
    paste(
        panel->card(1), QStringLiteral(R"({"phase": {"id": "anders", "trainings": [{"id": "a", "date": "2025-03-20"}]},
        "trainings": [{"id": "nicht", "date": "2025-03-21"}]})"));
    EXPECT_EQ(ids_of(phase_in(*model, "p2").at("trainings")), (std::vector<std::string> { "a" }));
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings ersetzt: 2025-03-20–2025-03-20"));
}

TEST_F(PhaseCardTest, AnOverlapAsksAndYesReplacesOnlyThoseDays)
{
    open();
    // Two trainings on one day, the later one first. The question counts days and so says 1. The
    // old training of 5 March goes, and the merge sorts the new ones by start time, which puts w1
    // before w2.
    const QString text = QStringLiteral(R"([{"id": "w2", "date": "2025-03-05", "start_time": "18:00"},
        {"id": "w1", "date": "2025-03-05", "start_time": "06:00"}])");
    PhaseCard* card = panel->card(0);
    paste(card, text);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, QStringLiteral("Trainings einfügen"));
    EXPECT_EQ(questions[0].text,
        QStringLiteral("Die Zwischenablage enthält Trainings für 1 Tag(e).\n\nSollen bestehende Trainings an diesen "
                       "Tagen überschrieben werden?"));
    EXPECT_TRUE(questions[0].no_is_default);
    EXPECT_EQ(questions[0].parent, card) << "the box sits on the card";
    card = nullptr; // detached by the rebuild
    EXPECT_EQ(ids_of(phase_in(*model, "p1").at("trainings")),
        (std::vector<std::string> { "t1", "t2", "w1", "w2", "t4", "t5", "t6", "t7" }));
    EXPECT_EQ(history.count(), 2);
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings ersetzt: 2025-03-05–2025-03-05"));
}

TEST_F(PhaseCardTest, NoInTheQuestionChangesNothing)
{
    open();
    // Set after SetUp, which works because the recorder reads the member at the time of the
    // question.
    answer = QMessageBox::No;
    const JsonPtr before = model->raw;
    const Json trainings_before = phase_in(*model, "p1").at("trainings");
    paste(panel->card(0), QStringLiteral(R"([{"id": "w", "date": "2025-03-05"}])"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(model->raw, before);
    EXPECT_EQ(phase_in(*model, "p1").at("trainings"), trainings_before);
    EXPECT_EQ(panel->rebuilds, 0);
    EXPECT_EQ(history.count(), 0);
    EXPECT_TRUE(host->calls.empty());
    EXPECT_FALSE(project_json().is_dirty());
}

TEST_F(PhaseCardTest, AWholeReplaceAsksWithTheExistingOrTheWindowDates)
{
    open();
    // 3 and 9 March are the first and last existing trainings, though the phase goes on to the
    // 16th, so the question names the trainings' span. The compact date 20250303 has to count as a
    // match too.
    paste(panel->card(0), QStringLiteral(R"([{"id": "n2", "date": "2025-03-09"}, {"id": "n1", "date": "20250303"}])"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text,
        QStringLiteral("Die Zwischenablage enthält Trainings für den gesamten bestehenden Trainings-Zeitraum dieser "
                       "Phase (2025-03-03 bis 2025-03-09).\n\nSollen alle bestehenden Trainings dieser Phase "
                       "überschrieben werden?"));
    EXPECT_EQ(ids_of(phase_in(*model, "p1").at("trainings")), (std::vector<std::string> { "n2", "n1" }))
        << "every existing training goes; the answer's order";

    Json plan = two_phase_plan();
    // An existing training without a date still has to be asked about, but gives no span to
    // compare with. The phase window takes its place in the decision and in the wording.
    plan["phases"][1]["trainings"] = Json::array({ Json { { "id", "u" }, { "name", "ohne Datum" } } });
    open(std::move(plan));
    // open() leaves the recorded questions alone, so the one from the first half would be counted
    // again.
    questions.clear();
    paste(panel->card(1), QStringLiteral(R"([{"id": "b", "date": "2025-03-30"}, {"id": "a", "date": "2025-03-17"}])"));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].text,
        QStringLiteral("Die Zwischenablage enthält Trainings für den gesamten Phase-Zeitraum (2025-03-17 bis "
                       "2025-03-30).\n\nSollen alle bestehenden Trainings dieser Phase überschrieben werden?"));
    EXPECT_EQ(ids_of(phase_in(*model, "p2").at("trainings")), (std::vector<std::string> { "b", "a" }));
}

TEST_F(PhaseCardTest, AnEmptyTrainingsListKeepsEverythingSortedAndIsRecorded)
{
    Json plan = two_phase_plan();
    // Reversed so that sorting becomes visible; in the usual order an untouched list would pass as
    // well.
    std::reverse(plan["phases"][0]["trainings"].begin(), plan["phases"][0]["trainings"].end());
    open(std::move(plan));
    // An empty list is still a valid answer. It replaces nothing and asks nothing, but goes
    // through the merge, which sorts what is there, and it gets its history entry. With no dates
    // to name, the toast gives the number of incoming trainings, 0.
    paste(panel->card(0), QStringLiteral(R"({"trainings": []})"));
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(ids_of(phase_in(*model, "p1").at("trainings")),
        (std::vector<std::string> { "t1", "t2", "t3", "t4", "t5", "t6", "t7" }));
    EXPECT_EQ(history.count(), 2);
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings der Phase überschrieben: 0"));
    EXPECT_EQ(host->calls[0].timeout_ms, 2200);
    EXPECT_EQ(host->calls[0].kind, QStringLiteral("success"));
}

TEST_F(PhaseCardTest, APhaseStartWithATimePartSkipsTheRangeCheck)
{
    Json plan = two_phase_plan();
    plan["phases"][1]["start_date"] = "2025-03-17T00:00:00";
    open(std::move(plan));
    EXPECT_EQ(panel->card(1)->week_tiles().size(), 2u) << "the card shows it";
    // With a readable window, 2025-05-01 would have been refused. The date with a time part takes
    // its place by its text: "2025-03-18T07:00" comes after 2025-03-17 and before 2025-03-30.
    paste(panel->card(1), QStringLiteral(R"([{"id": "spaet", "date": "2025-05-01"}, {"id": "b", "date": "2025-03-30"},
            {"id": "a", "date": "2025-03-17"}, {"id": "zeit", "date": "2025-03-18T07:00"}])"));
    EXPECT_TRUE(questions.empty());
    // Not a whole replace without both window dates: a merge, sorted by date text.
    EXPECT_EQ(ids_of(phase_in(*model, "p2").at("trainings")), (std::vector<std::string> { "a", "zeit", "b", "spaet" }));
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings ersetzt: 2025-03-17–2025-05-01"))
        << "the closing toast reads dates leniently";
}

TEST_F(PhaseCardTest, WithoutReadableDatesTheToastCountsTheTrainings)
{
    open();
    // One date is unreadable and one is absent. The absent one sorts as empty text and so comes
    // first, which turns a, b into b, a. No range can be named, so the toast falls back to the
    // count.
    paste(panel->card(1), QStringLiteral(R"([{"id": "a", "date": "irgendwann"}, {"id": "b"}])"));
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings der Phase überschrieben: 2"));
    EXPECT_EQ(ids_of(phase_in(*model, "p2").at("trainings")), (std::vector<std::string> { "b", "a" }));
}

TEST_F(PhaseCardTest, ASecondPasteAfterTheRebuildStillRecordsItsEntry)
{
    open();
    QPointer<PhaseCard> first_card = panel->card(1);
    paste(first_card, QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    // Deletes the first card before the second paste, so that paste runs entirely on the card
    // built by the rebuild. It shows that the new card was given the history and that nothing
    // still depends on the old one.
    flush_deferred_deletes();
    EXPECT_TRUE(first_card.isNull());
    ASSERT_EQ(history.count(), 2);

    // 25 March shares no day with the training already there, so nothing is asked and the two are
    // merged. The history grows by one, from 2 to 3, because the initial entry exists already.
    paste(panel->card(1), QStringLiteral(R"([{"id": "b", "date": "2025-03-25"}])"));
    flush_deferred_deletes();
    ASSERT_EQ(history.count(), 3);
    EXPECT_EQ(history.entries().back().label, QStringLiteral("Phase: Aufbau · Trainings eingefügt"));
    EXPECT_EQ(ids_of(phase_in(*model, "p2").at("trainings")), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(model->raw, project_json().as_dict());
    EXPECT_EQ(panel->rebuilds, 2);
    EXPECT_EQ(panel->changed_count, 2);
    EXPECT_EQ(host->calls.size(), 2u);
}

TEST_F(PhaseCardTest, ClosingToastsFollowTheLanguage)
{
    open();
    // The cards were built in German. An English toast shows that the texts are looked up at the
    // time of the paste.
    i18n.load(QStringLiteral("en"));
    paste(panel->card(1), QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    i18n.load(QStringLiteral("de"));
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings replaced: 2025-03-18–2025-03-18"));
    // The language is German again by now, yet the label is still English: the entry keeps
    // finished text and not a key to translate later.
    EXPECT_EQ(history.entries().back().label, QStringLiteral("Phase: Aufbau · Trainings inserted"));
}

// ---- The card alone -----------------------------------------------------------------------------------------

class LoneCardTest : public PhaseCardTest {
protected:
    // Puts one card straight into a host, with no panel around it. The card refers to the phase it
    // is given, so that object must outlive it. Bind the model first; a second call deletes the
    // previous host and its card.
    PhaseCard* lone(Json& phase, PlanHistory* h = nullptr)
    {
        host = std::make_unique<ToastHost>();
        auto* layout = new QVBoxLayout(host.get());
        auto* card = new PhaseCard(model, &i18n, phase, phase_color(2), host.get(), true, h);
        layout->addWidget(card);
        host->show();
        return card;
    }
};

TEST_F(LoneCardTest, WithoutAPanelThePasteStillChangesPlanDocumentAndHistory)
{
    model = bind_plan(two_phase_plan());
    // Passes the phase inside the live document, not a copy, as a panel's card would have it.
    PhaseCard* card = lone((*model->raw)["phases"][1], &history);
    paste(card, QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    EXPECT_EQ(model->raw, project_json().as_dict());
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_EQ(ids_of(phase_in(*model, "p2").at("trainings")), (std::vector<std::string> { "a" }));
    EXPECT_EQ(history.count(), 2);
    ASSERT_EQ(host->calls.size(), 1u) << "the toast reaches the card's own window";
    EXPECT_EQ(host->calls[0].text, QStringLiteral("Trainings ersetzt: 2025-03-18–2025-03-18"));
}

TEST_F(LoneCardTest, APhaseTheDocumentLacksOrAnUnreadablePlanIsRefused)
{
    model = bind_plan(two_phase_plan());
    // Both phases have readable dates, so the card can be built, and the pasted day lies inside
    // them. What remains to stop the paste is the search for the id in the document: one id is
    // unknown, the other blank.
    Json stray { { "id", " fremd " }, { "start_date", "2025-03-17" }, { "end_date", "2025-03-23" } };
    Json blank_id { { "id", "  " }, { "start_date", "2025-03-17" }, { "end_date", "2025-03-23" } };
    for (Json* phase : { &stray, &blank_id }) {
        paste(lone(*phase, &history), QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
        ASSERT_EQ(host->calls.size(), 1u);
        EXPECT_EQ(host->calls[0].text, QStringLiteral("Phase nicht gefunden."));
        EXPECT_EQ(host->calls[0].timeout_ms, 2200);
        EXPECT_EQ(host->calls[0].kind, QStringLiteral("error"));
        // The answer is stored in the phase object handed to the card, even though the document
        // has no such phase.
        EXPECT_EQ(member_qtext(*phase, "ai_answer"), QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    }
    EXPECT_EQ(history.count(), 0);

    // A plan whose start no longer reads gives no read model: nothing changes.
    model = bind_plan(two_phase_plan());
    // The card is built while the plan is still readable, and the start date is spoiled
    // afterwards. This way the failure comes from the paste and not from binding or construction.
    PhaseCard* second = lone((*model->raw)["phases"][1], &history);
    (*model->raw)["plan"]["start_date"] = "kaputt";
    const JsonPtr before = model->raw;
    paste(second, QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    EXPECT_EQ(model->raw, before);
    EXPECT_TRUE(phase_in(*model, "p2").at("trainings").empty());
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema)."));
    EXPECT_EQ(host->calls[0].timeout_ms, 3200);
    EXPECT_EQ(history.count(), 0);

    // A plan without a phases list.
    model = bind_plan(two_phase_plan());
    // A copy, because the next step replaces the whole phases list. A reference into that list
    // would be left dangling under the card.
    Json kept = (*model->raw)["phases"][1];
    PhaseCard* third = lone(kept);
    (*model->raw)["phases"] = Json::object();
    paste(third, QStringLiteral(R"([{"id": "a", "date": "2025-03-18"}])"));
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].text, QStringLiteral("KI-Plan konnte nicht eingelesen werden (Datum/Schema)."));
    // The text is the same as for the unreadable start date, but the time is 2600 instead of 3200
    // ms, which tells the two refusals apart.
    EXPECT_EQ(host->calls[0].timeout_ms, 2600);
}

// ---- Pictures -----------------------------------------------------------------------------------------------

class PhaseCardPictures : public PhaseCardTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(PhaseCardPictures, ExpandedAndCollapsedCardsPaintInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // Replaces the light style from SetUp before any widget exists, so the cards are built in the
    // theme under test.
    install_app_style(qApp, theme);
    Json plan = two_phase_plan();
    plan["phases"][1]["nutrition"] = Json::array({ Json { { "start_date", "2025-03-17" }, { "end_date", "2025-03-23" },
        { "description", "Kohlenhydrate an harten Tagen" },
        { "days",
            Json::array({ Json { { "day", "Montag" },
                { "meals", Json::array({ Json { { "name", "Müsli" } }, Json { { "name", "Pasta" } } }) } } }) } } });
    open(std::move(plan));
    // Selects a week so that the picture also shows a highlighted tile.
    panel->select_week(panel->card(0)->week_tiles()[0]->week().key);
    host->resize(560, 620);
    // The layout for the new size has to run before the grab, or the picture would show the old
    // positions.
    QCoreApplication::processEvents();
    const QImage image = host->grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    // Creates missing parent folders as well, and succeeds if the folder is already there.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/phase_cards_%1.png").arg(theme)));

    // The grabbed image is in device pixels while widget positions are logical. At a ratio of 2,
    // the logical x of 1 is column 2 of the image, so both coordinates are scaled before the
    // lookup.
    const qreal r = image.devicePixelRatio();
    // The expanded card's left border shows the phase colour, the collapsed card's the theme border.
    PhaseCard* first = panel->card(0);
    // One pixel in from the edge is inside the border, which is 3 pixels wide on an expanded card,
    // and half the height stays clear of the corners.
    const QPoint left_edge = first->mapTo(host.get(), QPoint(1, first->height() / 2));
    EXPECT_EQ(image.pixelColor(int(left_edge.x() * r), int(left_edge.y() * r)).rgb(), phase_color(0).rgb());
    // The style belongs to the application and not to this fixture, so the dark theme would
    // otherwise stay on for whatever runs next.
    install_app_style(qApp, QStringLiteral("light"));
}

// Uses the theme as the test's name suffix, so a failure reads "light" or "dark" instead of a
// number. Names must consist of letters, digits and underscores, which a new theme has to respect.
INSTANTIATE_TEST_SUITE_P(Themes, PhaseCardPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
