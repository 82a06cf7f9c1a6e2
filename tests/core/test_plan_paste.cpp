/*
 * Tests for the helpers that put an AI answer into a training plan document and name or delete the
 * nutrition PDFs that go with it. Documents are built from JSON text, passed to the helpers, and
 * compared whole, so an unexpected change to a neighbouring member also fails. Several cases check
 * that the source document is untouched, since the builders return a new one. The later PDF cases
 * work on real files in a temporary directory. One case replaces the clock and must put it back
 * before it ends.
 */
#include "core/assistant/plan_paste.h"

#include "core/assistant/ai_utils.h"
#include "core/base/i18n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

using namespace bm;

namespace {

Json parse(const char* text) { return Json::parse(text); }

// Monday to Sunday of ISO week 11 in 2025. The label "KW 11", the key "p1|2025-03-10|2025-03-16"
// and the inside/outside rows further down all depend on these exact dates.
WeekRef march_week() { return make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 10), QDate(2025, 3, 16)); }

// ---- The raw answer --------------------------------------------------------------------------------------

TEST(StoreAiAnswer, MakesTheObjectWhenMissingAndStoresNothingBesideAnotherValue)
{
    Json doc = parse(R"({"plan": {}})");
    EXPECT_TRUE(store_ai_answer(doc, QStringLiteral("__plan__"), QStringLiteral("{\"a\": 1}")));
    EXPECT_EQ(doc.at("ai_answers"), parse(R"({"__plan__": "{\"a\": 1}"})"));
    // A second store under the same key overwrites the first text.
    EXPECT_TRUE(store_ai_answer(doc, QStringLiteral("__plan__"), QStringLiteral("neu")));
    EXPECT_EQ(doc.at("ai_answers").at("__plan__"), "neu");

    // A list under "ai_answers" is neither converted nor replaced: the call returns false and the
    // document stays equal to its input.
    Json listed = parse(R"({"ai_answers": ["alt"]})");
    EXPECT_FALSE(store_ai_answer(listed, QStringLiteral("k"), QStringLiteral("x")));
    EXPECT_EQ(listed, parse(R"({"ai_answers": ["alt"]})"));
    // A null member counts as present, so it is refused like the list. The object is created just
    // when the key is absent.
    Json nulled = parse(R"({"ai_answers": null})");
    EXPECT_FALSE(store_ai_answer(nulled, QStringLiteral("k"), QStringLiteral("x")));
}

// ---- History labels --------------------------------------------------------------------------------------

TEST(HistoryLabels, PhaseLabelTakesTheFirstNonBlankNameLikeMember)
{
    // The blank name is skipped, the title wins over the id, and the result is trimmed.
    EXPECT_EQ(phase_label_for_history(parse(R"({"name": " ", "title": " Aufbau ", "id": "p"})")), "Aufbau");
    EXPECT_EQ(phase_label_for_history(parse(R"({"display_name": "Block", "id": "p"})")), "Block");
    // A numeric id is turned into text rather than skipped.
    EXPECT_EQ(phase_label_for_history(parse(R"({"id": 7})")), "7");
    EXPECT_EQ(phase_label_for_history(parse(R"({"type": "peak"})")), "peak");
    // With no usable member, or with a value that is not an object, the label is a dash and not an
    // empty string.
    EXPECT_EQ(phase_label_for_history(parse(R"({"name": ""})")), "—");
    EXPECT_EQ(phase_label_for_history(parse(R"("keine Phase")")), "—");
}

TEST(HistoryLabels, PhaseLabelByIdMatchesTrimmedIdsAndFallsBackToTheId)
{
    // The first id is stored with spaces and the second phase has no name, so the lookups below
    // exercise trimming on both the stored and the requested side, as well as the fallback from
    // name to id.
    const PlanModel model = plan_model_from_raw(std::make_shared<Json>(parse(R"({
        "plan": {"start_date": "2025-03-03", "end_date": "2025-03-30"},
        "phases": [{"id": " p1 ", "name": "Grundlage", "start_date": "2025-03-03", "end_date": "2025-03-16"},
                   {"id": "p2", "start_date": "2025-03-17", "end_date": "2025-03-30"}]})")));
    EXPECT_EQ(phase_label_by_id_for_history(model, QStringLiteral("p1")), "Grundlage");
    EXPECT_EQ(phase_label_by_id_for_history(model, QStringLiteral(" p2")), "p2");
    // An unknown id comes back trimmed as its own label; a blank one gives the dash.
    EXPECT_EQ(phase_label_by_id_for_history(model, QStringLiteral(" weg ")), "weg");
    EXPECT_EQ(phase_label_by_id_for_history(model, QStringLiteral("  ")), "—");
}

TEST(HistoryLabels, WeekLabelIsTheWordWithTheIsoWeekAndTheRange)
{
    I18n de(I18n::default_base_dir(), QStringLiteral("de"));
    const WeekRef week = march_week();
    const auto [text, range] = week_label_for_history(&de, week);
    EXPECT_EQ(text, "Woche KW 11");
    EXPECT_EQ(range, fmt_range(week.start, week.end));
    // Without a translator the word falls back to the English "Week"; the week label itself is not
    // translated.
    EXPECT_EQ(week_label_for_history(nullptr, week).first, "Week KW 11");

    // With the label cleared, the text falls back to the week's key, made of phase id, start and
    // end joined by "|".
    WeekRef unlabelled = week;
    unlabelled.label.clear();
    EXPECT_EQ(week_label_for_history(nullptr, unlabelled).first, "Week p1|2025-03-10|2025-03-16");
    // A missing week still yields a pair: a dash for the text and an empty range. An empty range
    // placed between separators is the kind of gap the tidying below closes.
    const auto none = week_label_for_history(&de, std::nullopt);
    EXPECT_EQ(none.first, "—");
    EXPECT_EQ(none.second, "");
}

TEST(HistoryLabels, TidyingDropsEmptySegmentsAndDotsAtTheEnds)
{
    // Each row is a joined label with gaps. In the first, an empty part leaves two separators in a
    // row, which become one; separators at either end disappear. The second row must pass
    // unchanged, because the dash inside a date range and the dots in its dates are not
    // separators.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        { "Phase: A · Woche KW 11 ·  · Trainings eingefügt", "Phase: A · Woche KW 11 · Trainings eingefügt" },
        { "Phase: A · Woche KW 11 · 10.03.25 – 16.03.25 · Trainings eingefügt",
            "Phase: A · Woche KW 11 · 10.03.25 – 16.03.25 · Trainings eingefügt" },
        { "·  · Ernährung eingefügt", "Ernährung eingefügt" },
        { " · Phase: A · ", "Phase: A" },
        { "A ·  ·  · B", "A · B" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(tidy_history_label(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

// ---- The plan structure copy -----------------------------------------------------------------------------

TEST(PlanStructureJson, DropsTrainingsAtEveryDepthAndKeepsTheRestInOrder)
{
    // The key "trainings" occurs here as a number, a list and an object, at the top of a member
    // and inside nested lists. It is dropped by name whatever its value. The stored answer also
    // contains the word, but inside a string, which must not be opened.
    const Json doc = parse(R"({
        "plan": {"uid": "u", "trainings": 3},
        "phases": [{"id": "p", "trainings": [{"id": "t"}],
                    "nutrition": [{"start_date": "2025-03-03", "trainings": ["x"], "days": [[{"trainings": {}}]]}]}],
        "ai_answers": {"p|a|b": "{\"trainings\": []}"},
        "athlete": {"name": "Jörg"}})");
    const QString text = plan_structure_json(doc);
    // The exact text is compared, so two-space indentation, the input's member order and the
    // unescaped "ö" are part of the contract. An object that held nothing but trainings remains as
    // {}.
    EXPECT_EQ(text.toStdString(), R"({
  "plan": {
    "uid": "u"
  },
  "phases": [
    {
      "id": "p",
      "nutrition": [
        {
          "start_date": "2025-03-03",
          "days": [
            [
              {}
            ]
          ]
        }
      ]
    }
  ],
  "ai_answers": {
    "p|a|b": "{\"trainings\": []}"
  },
  "athlete": {
    "name": "Jörg"
  }
})");
    // A document that is not an object gives an empty object, not an error.
    EXPECT_EQ(plan_structure_json(parse("[1]")), "{}");
    EXPECT_EQ(doc.at("phases").at(0).at("trainings").size(), 1u) << "the document itself is left as it was";
}

// ---- The whole-plan replace ------------------------------------------------------------------------------

TEST(BuildReplacedPlan, TakesThePhasesAndTheUidOnlyAndSpansThePhaseDates)
{
    const Json current = parse(R"({
        "plan": {"uid": "alt", "name": "Saison", "event_a": {"name": "Marathon", "date": "2025-10-12"},
                 "start_date": "2025-01-01", "end_date": "2025-12-31"},
        "athlete": {"level": "hoch"},
        "phases": [{"id": "x", "start_date": "2025-01-01", "end_date": "2025-12-31", "trainings": [{"id": "t"}]}],
        "ai_answers": {"__plan__": "..."},
        "notes": "bleibt"})");
    // The answer tries to change the name, the athlete and the event as well; none of these may
    // reach the result. Its phases are deliberately not in date order, and one entry is not an
    // object.
    const Json answer = parse(R"({
        "plan": {"uid": "  neu  ", "name": "Andere"},
        "athlete": {"level": "niedrig"},
        "event": {"name": "Anderes Rennen"},
        "phases": [{"id": "b", "start_date": " 2025-05-01 ", "end_date": "2025-06-30", "trainings": null},
                   {"id": "a", "start_date": "2025-04-01", "end_date": "2025-04-30", "nutrition": [{"x": 1}]},
                   "kein Objekt"]})");
    const Json plan = build_replaced_plan(current, answer);
    // The span is the earliest start and latest end over the phases, not the first start and last
    // end: the start 2025-04-01 comes from the second phase, the end 2025-06-30 from the first.
    // The uid is trimmed, while name and event_a stay from the current plan.
    EXPECT_EQ(plan.at("plan"), parse(R"({"uid": "neu", "name": "Saison", "event_a": {"name": "Marathon",
        "date": "2025-10-12"}, "start_date": "2025-04-01", "end_date": "2025-06-30"})"));
    EXPECT_EQ(plan.at("athlete"), current.at("athlete"));
    EXPECT_EQ(plan.at("notes"), "bleibt");
    // Previously stored answers are not carried into the replaced plan, so an answer that should
    // be kept has to be stored on the result.
    EXPECT_FALSE(plan.contains("ai_answers"));
    EXPECT_FALSE(plan.contains("event"));
    // Null or missing "trainings" and "nutrition" become empty lists, while a filled list is kept.
    // The padded start date is read for the span but left as written, and the non-object entry
    // passes through.
    EXPECT_EQ(plan.at("phases"), parse(R"([
        {"id": "b", "start_date": " 2025-05-01 ", "end_date": "2025-06-30", "trainings": [], "nutrition": []},
        {"id": "a", "start_date": "2025-04-01", "end_date": "2025-04-30", "nutrition": [{"x": 1}], "trainings": []},
        "kein Objekt"])"));
    EXPECT_TRUE(current.contains("ai_answers")) << "the current document is left as it was";
}

TEST(BuildReplacedPlan, ABlankUidOrNoPhaseDatesKeepWhatThePlanHad)
{
    const Json current = parse(R"({"plan": {"uid": "alt", "start_date": "2025-01-01", "end_date": "2025-01-31"}})");
    // Empty, blank, null, zero and false all count as no uid. The phase has no dates either, so
    // comparing the whole "plan" member checks that uid, start and end all survive.
    for (const char* uid : { R"("")", R"("  ")", "null", "0", "false" }) {
        const Json answer
            = parse((std::string(R"({"plan": {"uid": )") + uid + R"(}, "phases": [{"id": "p"}]})").c_str());
        EXPECT_EQ(build_replaced_plan(current, answer).at("plan"), current.at("plan")) << uid;
    }
    // Members of the wrong type are replaced by an empty object and an empty list, so callers can
    // rely on the shape of the result.
    const Json no_plan = build_replaced_plan(parse(R"({"plan": "kaputt"})"), parse(R"({"phases": "keine Liste"})"));
    EXPECT_EQ(no_plan.at("plan"), Json::object());
    EXPECT_EQ(no_plan.at("phases"), Json::array());
}

// ---- A week's trainings answer ---------------------------------------------------------------------------

TEST(WeekAnswer, OnlyReadableDatesOutsideTheWeekRefuseIt)
{
    const WeekRef week = march_week();
    // Both ends of the week are inside, and a time on the last day still counts as that day.
    // Entries with an unreadable or missing date, or that are not objects, do not refuse the
    // answer. Just a top-level "trainings" list is examined, so the September date nested under
    // "phase" gives false; the merge reach below covers that form.
    const struct {
        const char* answer;
        bool leaves;
    } rows[] = {
        { R"({"trainings": [{"date": "2025-03-10"}, {"date": "2025-03-16T18:00:00"}]})", false },
        { R"({"trainings": [{"date": "2025-03-10"}, {"date": "2025-03-17"}]})", true },
        { R"({"trainings": [{"date": "2025-03-09"}]})", true },
        { R"({"trainings": [{"date": ""}, {"date": "bald"}, {"name": "ohne"}, "2025-04-01"]})", false },
        { R"({"trainings": {"date": "2025-04-01"}})", false },
        { R"({"phase": {"trainings": [{"date": "2025-09-05"}]}})", false },
    };
    for (const auto& row : rows)
        EXPECT_EQ(answer_leaves_week(parse(row.answer), week), row.leaves) << row.answer;
}

TEST(WeekAnswer, TheMergeReachCountsWhatTheMergeRemovesOutsideTheWeek)
{
    // The trainings are placed around the window 2025-03-11 to 2025-09-05: "a" is before it, "g"
    // one day after it, "b", "c" and "f" inside it. "d" and "e" have no readable date and can
    // never fall into it.
    const Json doc = parse(R"({
        "plan": {"start_date": "2025-03-03", "end_date": "2025-09-30"},
        "phases": [
            {"id": "p1", "start_date": "2025-03-03", "end_date": "2025-03-30", "trainings": [
                {"id": "a", "date": "2025-03-04"}, {"id": "b", "date": "2025-03-11"}, {"id": "c", "date": "2025-03-20"},
                {"id": "d", "date": "unklar"}, {"id": "e"}]},
            {"id": "p2", "start_date": "2025-03-31", "end_date": "2025-09-30", "trainings": [
                {"id": "f", "date": "2025-06-01"}, {"id": "g", "date": "2025-09-06"}]}]})");
    // With trainings under "phase", the top-level list is not used, which is why "ignored" must
    // not turn up after the merge.
    const Json answer = parse(R"({"phase": {"trainings": [{"id": "n1", "date": "2025-03-11"},
        {"id": "n2", "date": "2025-09-05"}]}, "trainings": [{"id": "ignored", "date": "2025-03-12"}]})");
    const WeekRef week = march_week();
    const auto reach = trainings_merge_reach(doc, answer, week);
    ASSERT_TRUE(reach.has_value());
    EXPECT_EQ(reach->window.first, QDate(2025, 3, 11));
    EXPECT_EQ(reach->window.last, QDate(2025, 9, 5));
    // Both end days count: 21 days in March, 30 + 31 + 30 + 31 + 31 for April to August, and 5 in
    // September make 179.
    EXPECT_EQ(reach->window.days(), 179);
    EXPECT_EQ(reach->removed_outside_week, 2) << "c and f; b lies inside the week";

    // The count is what the merge really takes from outside the week.
    const Json merged = merge_ai_response_into_trainingsplan(doc, answer, QStringLiteral("p1"));
    // Ids are gathered over all phases because the merge, although given "p1", also clears "f"
    // from "p2". Sorting makes the check independent of where the merge puts the new trainings.
    QStringList kept;
    for (const Json& phase : merged.at("phases"))
        for (const Json& t : phase.at("trainings"))
            kept << member_qtext(t, "id");
    kept.sort();
    EXPECT_EQ(kept, QStringList({ "a", "d", "e", "g", "n1", "n2" })) << "b (in the week), c and f are cleared";

    // Without a single readable date there is no window, so the result is empty rather than a
    // reach of zero.
    EXPECT_FALSE(trainings_merge_reach(doc, parse(R"({"trainings": [{"date": "nie"}]})"), week));
    // A single date gives a window of one day, and here the top-level list is used because there
    // is no "phase".
    const auto plain = trainings_merge_reach(doc, parse(R"({"trainings": [{"date": "2025-03-10"}]})"), week);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->window.days(), 1);
    EXPECT_EQ(plain->removed_outside_week, 0);
}

// ---- The nutrition-only year plan ------------------------------------------------------------------------

TEST(YearPlan, SpansMondayToSundayAroundTheYear)
{
    // 1 January 2025 is a Wednesday, so the span goes back to Monday 30 December 2024; 31 December
    // 2025 is also a Wednesday, so it runs on to Sunday 4 January 2026. A year that already starts
    // on Monday or ends on Sunday gets no extra week on that side.
    EXPECT_EQ(year_plan_span(2025).first, QDate(2024, 12, 30));
    EXPECT_EQ(year_plan_span(2025).last, QDate(2026, 1, 4));
    EXPECT_EQ(year_plan_span(2024).first, QDate(2024, 1, 1)) << "1 January 2024 is a Monday";
    EXPECT_EQ(year_plan_span(2024).last, QDate(2025, 1, 5));
    EXPECT_EQ(year_plan_span(2023).last, QDate(2023, 12, 31)) << "31 December 2023 is a Sunday";
}

TEST(YearPlan, OnePhaseAndThePeriodInPlanAndEventTheRestStays)
{
    // The event is a plain string here, so the period cannot be added to it and it has to become
    // an object.
    const Json current = parse(R"({"plan": {"uid": "u"}, "event": "alt", "athlete": {"level": "x"},
        "phases": [{"id": "p", "start_date": "2025-03-03", "end_date": "2025-03-30"}], "ai_answers": {"k": "v"}})");
    const Json plan = build_year_plan(current, 2025);
    EXPECT_EQ(plan.at("phases"), parse(R"([{"id": "year_2025", "name": "Jahr 2025", "start_date": "2024-12-30",
        "end_date": "2026-01-04", "trainings": [], "nutrition": []}])"));
    EXPECT_EQ(plan.at("plan"), parse(R"({"uid": "u", "start_date": "2024-12-30", "end_date": "2026-01-04"})"));
    EXPECT_EQ(plan.at("event"), parse(R"({"plan_start_date": "2024-12-30", "plan_end_date": "2026-01-04"})"));
    EXPECT_EQ(plan.at("athlete"), current.at("athlete"));
    // Unlike the whole-plan replace, the year plan keeps the stored answers.
    EXPECT_EQ(plan.at("ai_answers"), current.at("ai_answers"));
    // From an empty document the plan member is created and holds just the start and end date.
    EXPECT_EQ(build_year_plan(Json::object(), 2025).at("plan").size(), 2u);
}

TEST(YearPlan, TheClockSeamGivesTheDay)
{
    set_year_plan_clock([] { return QDate(2025, 6, 15); });
    EXPECT_EQ(year_plan_today(), QDate(2025, 6, 15));
    // The replaced clock outlives the test, so it is reset here; otherwise later callers in the
    // same process would still see 15 June.
    set_year_plan_clock(std::nullopt);
    EXPECT_EQ(year_plan_today(), QDate::currentDate());
}

// ---- Exported nutrition PDFs -----------------------------------------------------------------------------

TEST(NutritionPdfNames, IsoWeekElseIndexElsePositionThenTheDates)
{
    // The number is the ISO week of a readable start date, which beats week_index 99 in the first
    // row. Next comes week_index, then the zero-based position plus one, so position 2 gives KW3.
    // The dates are appended when both are present. 29 December 2025 already belongs to ISO week
    // 1. A space or a character unfit for file names becomes "_" and a colon "-", so "06:00" turns
    // into "06-00".
    const struct {
        const char* week;
        int position;
        const char* name;
    } rows[] = {
        { R"({"start_date": "2025-03-10", "end_date": "2025-03-16", "week_index": 99})", 0,
            "KW11_2025-03-10_2025-03-16.pdf" },
        { R"({"start_date": "2025-03-10 06:00", "end_date": "2025-03-16 20:30"})", 0,
            "KW11_2025-03-10_06-00_2025-03-16_20-30.pdf" },
        { R"({"start_date": "bald", "end_date": "später", "week_index": 4})", 2, "KW4_bald_später.pdf" },
        { R"({"end_date": "2025-03-16"})", 2, "KW3.pdf" },
        { R"({"start_date": "2025-01-06"})", 0, "KW2.pdf" },
        { R"({"start_date": "2025-12-29", "end_date": "2026-01-04"})", 0, "KW1_2025-12-29_2026-01-04.pdf" },
        { R"({"start_date": "2025-02-03T08:00", "end_date": "2025-02-09"})", 0, "KW6_2025-02-03T08-00_2025-02-09.pdf" },
        // week_index only as a whole number; anything else counts as missing
        { R"({"week_index": 3})", 0, "KW3.pdf" },
        { R"({"week_index": 3.0})", 5, "KW3.pdf" },
        { R"({"week_index": " 4 "})", 5, "KW4.pdf" },
        { R"({"week_index": 3.5})", 5, "KW6.pdf" },
        { R"({"week_index": "drei"})", 5, "KW6.pdf" },
        { R"({"week_index": true})", 5, "KW6.pdf" },
        // pasted dates never lead out of the folder
        { R"({"start_date": "../../x", "end_date": "..\\..\\y"})", 1, "KW2_.._.._x_.._.._y.pdf" },
        { R"({"start_date": "a<b>\"c\"", "end_date": "d|e?f*\n\u0007"})", 0, "KW1_a_b__c__d_e_f___.pdf" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(nutrition_pdf_file_name(parse(row.week), row.position), QString::fromUtf8(row.name)) << row.week;
}

// Gives each test its own temporary root with the PDF folder already in it. The deletion is passed
// the root, not the folder, so the folder must carry the name in NUTRITION_PDF_FOLDER to be found.
class PdfDeletion : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QString::fromUtf8(NUTRITION_PDF_FOLDER));
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    // A failed assertion here leaves just this helper; the test is marked failed but its body runs
    // on.
    void touch(const QString& name)
    {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n");
    }
    // Directories are listed too, so that one named like a PDF can be seen to survive. Sorting by
    // name gives the tests a fixed order to compare with.
    QStringList left() const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Removes the directory and its contents when the fixture is destroyed after each test.
    QTemporaryDir dir;
    QString folder;
};

TEST_F(PdfDeletion, RemovesThePdfsHoldingBothDatesOfTheWeekOnly)
{
    const Json week = parse(R"({"start_date": "2025-03-10", "end_date": "2025-03-16"})");
    const Json other = parse(R"({"start_date": "2025-03-17", "end_date": "2025-03-23"})");
    // The name comes from the export's own naming function, so a change there that the deletion no
    // longer matches fails this test.
    const QString own = nutrition_pdf_file_name(week, 0);
    touch(own);
    touch(nutrition_pdf_file_name(other, 1));
    touch(QStringLiteral("KW11_2025-03-10.pdf")); // one date only
    // The name need not follow the export pattern: holding both dates is enough, and the extension
    // matches in upper case as well.
    touch(QStringLiteral("Kopie 2025-03-10 bis 2025-03-16.PDF"));
    touch(QStringLiteral("KW11_2025-03-10_2025-03-16.txt"));
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("KW11_2025-03-10_2025-03-16_alt.pdf")));

    // The two are the exported file and the hand-named copy. One date alone, another extension,
    // another week or a directory does not match.
    EXPECT_EQ(
        delete_nutrition_pdfs_for_week_range(dir.path(), QStringLiteral("2025-03-10"), QStringLiteral("2025-03-16")),
        2);
    EXPECT_EQ(left(),
        QStringList({ QStringLiteral("KW11_2025-03-10.pdf"), QStringLiteral("KW11_2025-03-10_2025-03-16.txt"),
            QStringLiteral("KW11_2025-03-10_2025-03-16_alt.pdf"), QStringLiteral("KW12_2025-03-17_2025-03-23.pdf") }));
    EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + own));
}

TEST_F(PdfDeletion, NothingWithoutRootDatesOrFolder)
{
    // This file would match the dates used below, so each zero comes from the missing root, date
    // or folder and not from an empty folder.
    touch(QStringLiteral("KW11_2025-03-10_2025-03-16.pdf"));
    EXPECT_EQ(
        delete_nutrition_pdfs_for_week_range(QString(), QStringLiteral("2025-03-10"), QStringLiteral("2025-03-16")), 0);
    EXPECT_EQ(delete_nutrition_pdfs_for_week_range(dir.path(), QStringLiteral(" "), QStringLiteral("2025-03-16")), 0);
    EXPECT_EQ(delete_nutrition_pdfs_for_week_range(dir.path(), QStringLiteral("2025-03-10"), QString()), 0);
    EXPECT_EQ(delete_nutrition_pdfs_for_week_range(
                  dir.filePath(QStringLiteral("anderswo")), QStringLiteral("2025-03-10"), QStringLiteral("2025-03-16")),
        0);
    // Confirms that the calls returning 0 did not remove the file either.
    EXPECT_EQ(left().size(), 1);
}

} // namespace
