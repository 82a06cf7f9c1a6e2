/*
 * Checks the summaries built from a plan, a phase or a week, both as text and as JSON payload. A
 * test parses a small document, wraps it in a model, calls a builder and compares the whole text
 * or single lines picked by index. The Summary fixture fixes time zone and date locale, since both
 * change the output, and some tests pin other values on top for one row. Index checks count on the
 * sections that plan_document produces, so an edit there can shift them. The last test does
 * without the fixture and starts the program again to see the real process locale.
 */
#include "core/assistant/summary_clipboard.h"

#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/base/utils.h"
#include "tests/support/scoped_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

using namespace bm;

namespace {

// The mark that ends a shortened text. It counts towards the limit, so a cap of 250 leaves room
// for 249 characters of text.
const QString ELLIPSIS = QStringLiteral("\u2026");

// One phase over two weeks of March 2025 with trainings, a nutrition week and three races.
Json plan_document()
{
    // Many entries are deliberate edge cases: active as a text, events under two spellings, meals
    // as a list and as an object, two entries for 5 March, a day called Ruhetag, meals without a
    // name and a day without any date. Changing one of them alters the expected texts of several
    // tests below.
    return parse_json(R"({
  "plan": {
    "start_date": "2025-03-03", "end_date": "2025-03-16",
    "event_a": {"name": "Stadtlauf", "date": "2025-03-16"},
    "event_b": {"name": "Test 10k", "date": "2025-03-09", "active": true},
    "event_c": {"name": "Crosslauf", "date": "2025-03-12", "active": "true"},
    "event_A": {"title": "Altlauf", "event_date": "2025-03-20"},
    "event_B": {"active": true}
  },
  "athlete": {"name": "Mara"},
  "phases": [
    {"id": "p1", "name": "Grundlage", "start_date": "2025-03-03", "end_date": "2025-03-16",
     "description": "Locker aufbauen.\n\n   \nViel Schlaf.   ",
     "trainings": [
       {"date": "2025-03-04", "name": "Tempo", "sport": "Laufen", "duration": 45, "description": "Zügig",
        "steps": ["- 10m   Z2", {"duration": 300}, "  ", "- 5m\tZ4"]},
       {"date": "2025-03-04", "name": "Kraft", "sport": "strength", "duration_min": 30},
       {"date": "2025-03-06", "name": "Yoga flow", "sport": "yoga", "duration": "1:30:00"}
     ],
     "nutrition": [
       {"start_date": "2025-03-03", "end_date": "2025-03-09", "description": "Viel trinken.",
        "manual_infos": {"text": "Kein Fisch"},
        "days": [
          {"day": "2025-03-04", "meals": [{"type": "breakfast", "name": "Haferbrei", "kcal": 450.7}, {"name": "  "}]},
          {"date": "2025-03-05", "meals": {"lunch": [{"type": "lunch", "name": "Linsen", "kcal": "600"}],
                                            "dinner": [{"name": "Suppe", "kcal": 0}]}},
          {"day": "2025-03-05", "meals": [{"type": "dinner", "name": "Pasta", "kcal": 700}]},
          {"day": "2025-03-07", "meals": [{"kcal": 100}]},
          {"day": "Ruhetag", "meals": [{"name": "Obst", "kcal": "viel"}]},
          {"meals": []}
        ]}
     ]},
    {"id": "p2", "title": "Aufbau"}
  ]
})");
}

// Copies the document into its own shared object, so a test can go on changing its Json without
// touching a model it has already built.
PlanModel model_of(const Json& doc) { return plan_model_from_raw(std::make_shared<Json>(doc)); }

// Monday to Sunday with both ends included. 3 March 2025 starts ISO week 10, which is where the KW
// 10 in the expected titles comes from.
const WeekRef WEEK_10 = make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 3), QDate(2025, 3, 9));

// Summaries print dates in the system's short format and convert zoned times to local dates: both pinned.
class Summary : public ::testing::Test {
protected:
    // Members are built in the order of declaration, so zone and locale are in force before the
    // model exists. GoogleTest creates a new fixture object for each test, which gives each one a
    // fresh set.
    test::ScopedEnv m_tz { { "TZ", "Europe/Berlin" } };
    ScopedSystemDateLocale m_locale { QLocale(QLocale::German, QLocale::Germany) };
    PlanModel m_model = create_empty_plan_model();
};

// The lines of a phase summary below its trainings heading, for one training.
QStringList training_lines(const PlanModel& model, const Json& training)
{
    // Wraps the training in a phase without dates or description, so that the lines after the
    // heading belong to this one training.
    Json phase = { { "id", "p" }, { "name", "P" }, { "trainings", Json::array({ training }) } };
    const QStringList lines = build_phase_summary_text(model, phase).split(u'\n');
    const qsizetype heading = lines.indexOf(QStringLiteral("*Trainings:*"));
    // A missing heading gives an empty list. Callers check for that before they take the first
    // line.
    return heading < 0 ? QStringList() : lines.mid(heading + 1);
}

} // namespace

TEST_F(Summary, TrainingLineHeadsShowDateSportMarkNameAndDuration)
{
    // The field what names the rule a row stands for and is printed on failure, as the JSON alone
    // does not say what it is meant to prove.
    struct Row {
        const char* what;
        const char* training;
        const char* line;
    };
    // Sport names are matched in any case and by several words, such as Laufen or Strength
    // Training. Numbers are cut and not rounded, so 59.9 prints 59 min and 0.5 becomes 0 and
    // prints nothing. A duration given as text is only trimmed here: 1:30:00 stays as it is,
    // whereas the week summary turns it into 90 min.
    const Row rows[] = {
        { "no date: mark and name", R"({"name": "Tempo", "sport": "run"})", "- 🏃 Tempo" },
        { "no date, no sport: the name alone", R"({"name": "Tempo"})", "- Tempo" },
        { "a blank name is Training", R"({"name": "  ", "sport": "ride"})", "- 🚴 Training" },
        { "the German word for running", R"({"name": "Lauf", "sport": "Laufen"})", "- 🏃 Lauf" },
        { "strength keeps its variation selector", R"({"name": "Kraft", "sport": "Strength Training"})",
            "- 🏋️ Kraft" },
        { "a sport without a mark in upper case", R"({"name": "Flow", "sport": "Yoga"})", "- YOGA Flow" },
        { "other has the target mark", R"({"name": "Spiel", "sport": "other"})", "- 🎯 Spiel" },
        { "date in the short format", R"({"date": "2025-03-04", "name": "Tempo", "sport": "swim"})",
            "- 04.03.25: 🏊 Tempo" },
        { "an unreadable date as stored", R"({"date": "bald", "name": "Tempo"})", "- bald: Tempo" },
        { "59.9 minutes cut towards zero", R"({"name": "Tempo", "duration": 59.9})", "- Tempo – 59 min" },
        { "a duration of 0 prints none", R"({"name": "Tempo", "duration": 0})", "- Tempo" },
        { "a duration text as stored", R"({"name": "Tempo", "duration": " 1:30:00 "})", "- Tempo – 1:30:00" },
        { "the older duration_min", R"({"name": "Tempo", "duration_min": 30})", "- Tempo – 30 min" },
        { "a fraction below one minute prints none", R"({"name": "Tempo", "duration": 0.5})", "- Tempo" },
    };
    for (const Row& row : rows) {
        const QStringList lines = training_lines(m_model, parse_json(row.training));
        // Calling front() on an empty list is undefined, so a summary without the heading ends the
        // test here with the name of the row.
        ASSERT_FALSE(lines.isEmpty()) << row.what;
        EXPECT_EQ(lines.front(), QString::fromUtf8(row.line)) << row.what;
    }
}

TEST_F(Summary, StepsShowTheFirstFourteenCollapsedAndCapped)
{
    // 23 entries in all: one too long, one full of tabs and line breaks, one object and 20 plain
    // lines.
    Json steps = Json::array();
    steps.push_back(std::string(300, 'x'));
    steps.push_back("-  10m\t\tZ2 \n  90%");
    steps.push_back(Json { { "duration", 60 } });
    for (int i = 0; i < 20; ++i)
        steps.push_back("- " + std::to_string(i) + "m Z1");
    const Json training
        = { { "name", "Lang" }, { "description", "Erst locker.\n\n  \nDann   zügig.  " }, { "steps", steps } };
    const QStringList lines = training_lines(m_model, training);
    // One head line, two description lines and 14 steps. The blank lines of the description are
    // dropped and do not count.
    ASSERT_EQ(lines.size(), 1 + 2 + 14);
    EXPECT_EQ(lines[1], QStringLiteral("  Erst locker."));
    // The inner blanks of a description line survive, while those of a step are collapsed to one,
    // as the 10m line below shows.
    EXPECT_EQ(lines[2], QStringLiteral("  Dann   zügig."));
    // A step is capped at 250 characters: 249 of the text and the mark.
    EXPECT_EQ(lines[3], QStringLiteral("  - ") + QString(249, u'x') + ELLIPSIS);
    // The doubled dash is intended: the first is the bullet of the summary, the second belongs to
    // the step text.
    EXPECT_EQ(lines[4], QStringLiteral("  - - 10m Z2 90%"));
    EXPECT_EQ(lines[5], QStringLiteral("  - - 0m Z1"));
    // The object takes none of the 14 places. Two texts come first, then 0m to 11m make twelve
    // more; if the object were counted, the last line would be 10m.
    EXPECT_EQ(lines.back(), QStringLiteral("  - - 11m Z1"));
}

// The same description has two limits. Both include the mark, which leaves 899 letters in the
// phase summary and 349 in the plan summary.
TEST_F(Summary, APhaseDescriptionIsCappedAt900InThePhaseAnd350InThePlan)
{
    Json doc = parse_json(R"({"plan": {"start_date": "2025-03-03", "end_date": "2025-03-09"}, "phases": []})");
    // The phase has no dates of its own and does not borrow those of the plan, so its period
    // prints as a dash.
    doc["phases"].push_back({ { "id", "p" }, { "name", "Lang" }, { "description", std::string(1000, 'a') } });
    const PlanModel model = model_of(doc);

    const QStringList phase_lines = build_phase_summary_text(model, model.phases().at(0)).split(u'\n');
    EXPECT_EQ(phase_lines.mid(0, 4),
        QStringList({ "*Phase: Lang*", QString::fromUtf8("Zeitraum: —"), "", "*Beschreibung:*" }));
    EXPECT_EQ(phase_lines.value(4), QStringLiteral("- ") + QString(899, u'a') + ELLIPSIS);

    const QStringList plan_lines = build_plan_summary_text(model).split(u'\n');
    // With one phase and no trainings listed, the description is the last line of the plan
    // summary. It is indented there, not marked with a bullet.
    EXPECT_EQ(plan_lines.back(), QStringLiteral("  ") + QString(349, u'a') + ELLIPSIS);
}

TEST_F(Summary, PlanSummaryListsRacesAndPhasesWithoutTheirTrainings)
{
    // Crosslauf is missing because its active is a text and not a boolean, and event_B prints
    // nothing as it has neither name nor date. Altlauf is found through the keys title and
    // event_date. It follows the B race because the lower-case slots come first, and the list is
    // not sorted by date. The second phase also takes its name from title.
    const PlanModel model = model_of(plan_document());
    // The A slots always count (both spellings), B and C only when `active` is exactly true.
    EXPECT_EQ(build_plan_summary_text(model),
        QString::fromUtf8("*Trainingsplan: Stadtlauf*\n"
                          "Athlet: Mara\n"
                          "Zeitraum: 03.03.25–16.03.25\n"
                          "\n"
                          "*Wettkämpfe:*\n"
                          "- A: Stadtlauf (16.03.25)\n"
                          "- B: Test 10k (09.03.25)\n"
                          "- A: Altlauf (20.03.25)\n"
                          "\n"
                          "*Phasen:*\n"
                          "- Grundlage (03.03.25–16.03.25)\n"
                          "  Locker aufbauen.\n"
                          "  Viel Schlaf.\n"
                          "- Aufbau (—)"));
}

TEST_F(Summary, PlanAthleteIsTheFirstNameFound)
{
    struct Row {
        const char* what;
        const char* doc;
        const char* name;
    };
    // Most rows hold two names so that the order is tested and not just the reading: the cached
    // profile beats the plan's for, which beats athlete.name, and full_name comes last. A name of
    // blanks counts as missing. When nothing is found, a dash stands in the payload as well as in
    // the text.
    const Row rows[] = {
        { "cached profile", R"({"intervals": {"athlete_profile": {"name": "Ina"}}, "plan": {"for": "Paul"}})", "Ina" },
        { "the plan's for", R"({"plan": {"for": " Paul "}, "athlete": {"name": "Mara"}})", "Paul" },
        { "athlete name", R"({"athlete": {"name": "Mara", "full_name": "Mara Roth"}})", "Mara" },
        { "athlete full name", R"({"athlete": {"name": " ", "full_name": "Mara Roth"}})", "Mara Roth" },
        { "nobody", R"({"athlete": {}})", "—" },
    };
    for (const Row& row : rows) {
        Json doc = parse_json(row.doc);
        // Some rows have no plan object, so it is created when needed. The dates are added here to
        // keep the rows down to the names they are about.
        ensure_object(doc, "plan")["start_date"] = "2025-03-03";
        doc["plan"]["end_date"] = "2025-03-09";
        const Json payload = build_plan_summary_payload(model_of(doc));
        EXPECT_EQ(payload.at("athlete").at("name"), row.name) << row.what;
        EXPECT_EQ(build_plan_summary_text(model_of(doc)).split(u'\n').value(1),
            QStringLiteral("Athlet: ") + QString::fromUtf8(row.name))
            << row.what;
    }
}

TEST_F(Summary, WeekTrainingSummarySortsByDateThenName)
{
    // Kraft is stored after Tempo on the same day and still comes first, since equal dates are
    // ordered by name. The step object and the blank step leave no line behind. The duration
    // 1:30:00 is converted to 90 min in this summary.
    const PlanModel model = model_of(plan_document());
    EXPECT_EQ(build_week_training_summary_text(model, WEEK_10),
        QString::fromUtf8("*Woche KW 10 (03.03.25–09.03.25)*\n"
                          "\n"
                          "*Trainings:*\n"
                          "- 04.03.25: 🏋️ Kraft – 30 min\n"
                          "- 04.03.25: 🏃 Tempo – 45 min\n"
                          "  Zügig\n"
                          "  - - 10m Z2\n"
                          "  - - 5m Z4\n"
                          "- 06.03.25: YOGA Yoga flow – 90 min"));
}

TEST_F(Summary, WeekNutritionSummaryShowsEachDayOnce)
{
    // Within a day the trainings come before the meals and keep their stored order, so Tempo
    // stands before Kraft, unlike in the training summary. 6 March has no nutrition entry and
    // appears because of its training alone. Pasta replaces Linsen and Suppe as a whole; the two
    // entries for 5 March are not merged. Calories are cut, 450.7 to 450, and left out when they
    // are 0 or no number.
    const PlanModel model = model_of(plan_document());
    // The later of two days with one date wins; a day without a named meal shows "(keine Einträge)"; a day
    // whose date does not read follows the dated days under its text as stored; yoga has no mark here.
    EXPECT_EQ(build_week_nutrition_summary_text(model, WEEK_10),
        QString::fromUtf8("*Woche KW 10 (03.03.25–09.03.25)*\n"
                          "\n"
                          "*Hinweise:*\n"
                          "- Viel trinken.\n"
                          "\n"
                          "*Manuell:*\n"
                          "- Kein Fisch\n"
                          "\n"
                          "*Ernährung:*\n"
                          "\n"
                          "*Dienstag, 04.03.2025*\n"
                          "- 🏃 Training: Zügig\n"
                          "- 🏋️ Training: (keine Beschreibung)\n"
                          "- breakfast: Haferbrei (450 kcal)\n"
                          "\n"
                          "*Mittwoch, 05.03.2025*\n"
                          "- dinner: Pasta (700 kcal)\n"
                          "\n"
                          "*Donnerstag, 06.03.2025*\n"
                          "- Training: (keine Beschreibung)\n"
                          "\n"
                          "*Freitag, 07.03.2025*\n"
                          "- (keine Einträge)\n"
                          "\n"
                          "*Ruhetag*\n"
                          "- Obst"));
}

TEST_F(Summary, WeekNutritionPayloadKeepsTheCapsAndLeavesBlanksOut)
{
    const PlanModel model = model_of(plan_document());
    // The payload keeps both entries for 5 March; choosing the later one happens only when the
    // text is made. The meals object is flattened into one list with lunch before dinner, and the
    // text "600" becomes a number. The entry without date and meals is gone, but 7 March stays
    // with an empty list.
    const Json payload = build_week_nutrition_summary_payload(model, WEEK_10);
    EXPECT_EQ(payload.at("week"), parse_json(R"({"label": "KW 10", "start_date": "2025-03-03",
                                                 "end_date": "2025-03-09"})"));
    EXPECT_EQ(payload.at("trainings").size(), 3u);
    EXPECT_EQ(payload.at("nutrition"), parse_json(R"({
      "description": "Viel trinken.", "manual": "Kein Fisch",
      "days": [
        {"date": "2025-03-04", "meals": [{"name": "Haferbrei", "type": "breakfast", "kcal": 450}]},
        {"date": "2025-03-05", "meals": [{"name": "Linsen", "type": "lunch", "kcal": 600}, {"name": "Suppe"}]},
        {"date": "2025-03-05", "meals": [{"name": "Pasta", "type": "dinner", "kcal": 700}]},
        {"date": "2025-03-07", "meals": []},
        {"date": "Ruhetag", "meals": [{"name": "Obst"}]}
      ]})"));

    // This week lies inside phase p1 but holds no data. The trainings key is then left out, while
    // nutrition stays as an empty object, so a reader can rely on the latter but not on the
    // former.
    const WeekRef empty_week = make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 10), QDate(2025, 3, 16));
    EXPECT_EQ(build_week_nutrition_summary_payload(model, empty_week),
        parse_json(R"({"week": {"label": "KW 11", "start_date": "2025-03-10", "end_date": "2025-03-16"},
                       "nutrition": {}})"));
}

// The title is kept and one sentence replaces the sections, so the reader can tell an empty week
// from a failed summary. Each text names the kind of data it lacks.
TEST_F(Summary, AnEmptyWeekSaysSoInBothTexts)
{
    const PlanModel model = model_of(plan_document());
    const WeekRef week = make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 10), QDate(2025, 3, 16));
    EXPECT_EQ(build_week_nutrition_summary_text(model, week),
        QString::fromUtf8("*Woche KW 11 (10.03.25–16.03.25)*\n\nKeine Ernährungsdaten hinterlegt."));
    EXPECT_EQ(build_week_training_summary_text(model, week),
        QString::fromUtf8("*Woche KW 11 (10.03.25–16.03.25)*\n\nKeine Trainings hinterlegt."));
}

TEST_F(Summary, ZonedTimesBecomeLocalDates)
{
    struct Row {
        const char* zone;
        const char* text;
        const char* date;
    };
    // The fourth row is the counterpart of the first: without the Z the time is not shifted and
    // the written date stays. In the third, 20:00 at -05:00 is 01:00 UTC and so 02:00 in Berlin on
    // the next day. New York shows the other direction, 02:00 UTC being 21:00 on the day before.
    // Unreadable text comes back with its blanks, but blanks alone give an empty text.
    const Row rows[] = {
        { "Europe/Berlin", "2025-03-04T23:30:00Z", "2025-03-05" },
        { "Europe/Berlin", "2025-03-04T23:30:00.250+00:00", "2025-03-05" },
        { "Europe/Berlin", "2025-03-04T20:00:00-05:00", "2025-03-05" },
        { "Europe/Berlin", "2025-03-04T23:30:00", "2025-03-04" }, // no zone: the written date
        { "America/New_York", "2025-03-05T02:00:00Z", "2025-03-04" },
        { "Asia/Tokyo", "2025-03-04T23:30:00Z", "2025-03-05" },
        { "Asia/Tokyo", "2025-03-04", "2025-03-04" },
        { "Asia/Tokyo", "20250304", "2025-03-04" },
        { "Asia/Tokyo", " bald ", " bald " }, // unreadable: as stored
        { "Asia/Tokyo", "  ", "" },
    };
    for (const Row& row : rows) {
        // Overrides the Berlin zone of the fixture for one row. It is built anew in each pass, so
        // the zones do not carry over.
        test::ScopedEnv tz { { "TZ", row.zone } };
        const Json value = row.text;
        EXPECT_EQ(summary_date_text(&value), QString::fromUtf8(row.date)) << row.zone << " " << row.text;
    }
    // The function takes a pointer so that a missing field can be passed on as null, which gives
    // an empty text.
    EXPECT_EQ(summary_date_text(nullptr), QString());
}

TEST_F(Summary, ALateEveningUtcTrainingShowsOnTheNextLocalDay)
{
    Json doc = plan_document();
    Json& trainings = doc["phases"][0]["trainings"];
    // 23:30 UTC is 00:30 on 5 March in Berlin. Both summaries must convert before they group by
    // day, or the same training would show under different dates.
    trainings = Json::array({ Json { { "date", "2025-03-04T23:30:00Z" }, { "name", "Spät" }, { "sport", "run" } } });
    // Without nutrition data the heading for the day can only come from the training.
    doc["phases"][0]["nutrition"] = Json::array();
    const PlanModel model = model_of(doc);
    EXPECT_EQ(
        build_week_training_summary_text(model, WEEK_10).split(u'\n').back(), QString::fromUtf8("- 05.03.25: 🏃 Spät"));
    // The first four lines are the title, a blank, the nutrition heading and another blank. Notes
    // and manual entries are absent here because the list was emptied.
    EXPECT_EQ(build_week_nutrition_summary_text(model, WEEK_10).split(u'\n').mid(4),
        QStringList(
            { QString::fromUtf8("*Mittwoch, 05.03.2025*"), QString::fromUtf8("- 🏃 Training: (keine Beschreibung)") }));
}

TEST_F(Summary, DayHeadingsWidenTheYearOfTheSystemFormat)
{
    struct Row {
        const char* pattern;
        const char* heading;
    };
    // A short year is widened to four digits, in either letter case, while day and month keep
    // their form. A pattern without a year gets one added at the end, and an empty pattern falls
    // back to dd.MM.yyyy.
    const Row rows[] = {
        { "dd.MM.yy", "*Dienstag, 04.03.2025*" }, { "d.M.y", "*Dienstag, 4.3.2025*" },
        { "yy/MM/dd", "*Dienstag, 2025/03/04*" }, { "YY-M-d", "*Dienstag, 2025-3-4*" },
        { "dd.MM.", "*Dienstag, 04.03. 2025*" }, { "", "*Dienstag, 04.03.2025*" }, // the locale gives no format
    };
    const PlanModel model = model_of(plan_document());
    for (const Row& row : rows) {
        // Pins a second pattern above the one from the fixture and ends with this pass of the
        // loop. The locale stays German, so only the shape of the date changes.
        const ScopedSystemDateLocale pinned { QLocale(QLocale::German, QLocale::Germany),
            QString::fromUtf8(row.pattern) };
        const QStringList lines = build_week_nutrition_summary_text(model, WEEK_10).split(u'\n');
        EXPECT_EQ(lines.value(10), QString::fromUtf8(row.heading)) << row.pattern;
    }
}

TEST_F(Summary, TranslatedHeadingsAndWeekdaysComeFromTheTable)
{
    // The table is passed by pointer and has to outlive the calls that use it. Tests that pass
    // none get the German wording.
    I18n i18n(I18n::default_base_dir(), QStringLiteral("en"));
    const PlanModel model = model_of(plan_document());
    const QStringList lines = build_week_nutrition_summary_text(model, WEEK_10, &i18n).split(u'\n');
    // The word for week is translated, but the label KW 10 is part of the week itself and stays.
    EXPECT_EQ(lines.value(0), QString::fromUtf8("*Week KW 10 (03.03.25–09.03.25)*"));
    EXPECT_EQ(lines.value(2), QStringLiteral("*Notes:*"));
    EXPECT_EQ(lines.value(8), QStringLiteral("*Nutrition:*"));
    // The weekday follows the UI language, the date the system's format.
    EXPECT_EQ(lines.value(10), QStringLiteral("*Tuesday, 04.03.2025*"));
    EXPECT_EQ(lines.value(12), QString::fromUtf8("- 🏋️ Training: (no description)"));
    EXPECT_EQ(build_plan_summary_text(model, &i18n).split(u'\n').mid(0, 5),
        QStringList({ "*Training plan: Stadtlauf*", "Athlete: Mara", QString::fromUtf8("Period: 03.03.25–16.03.25"), "",
            "*Races:*" }));
}

TEST_F(Summary, LongTextsEndWithTheMarkAtCharacter8000WithoutSplittingAnEmoji)
{
    // A name of bicycles: the cut falls between two of them, each two UTF-16 units long.
    QString bikes;
    // 9000 characters take up 18000 UTF-16 units. A limit counted in units would therefore cut
    // much too early and could separate the two halves of a pair.
    for (int i = 0; i < 9000; ++i)
        bikes += QStringLiteral("\U0001F6B4");
    Json phase = { { "id", "p" }, { "name", "P" }, { "trainings", Json::array({ Json { { "name", ss(bikes) } } }) } };
    const QString text = build_phase_summary_text(m_model, phase);
    // Counts characters and not units, and the mark is included in the limit.
    EXPECT_EQ(code_point_count(text), SUMMARY_MAX_CHARS);
    // The last three units are one whole pair and the mark, which makes two characters. A cut in
    // the middle of a pair would leave a lone half here.
    const QList<uint> tail = text.right(3).toUcs4();
    EXPECT_EQ(tail, QList<uint>({ 0x1F6B4, 0x2026 }));

    // Blanks before the mark are trimmed, so the text ends earlier.
    const QString head = QString::fromUtf8("*Phase: P*\nZeitraum: —\n\n*Trainings:*\n- ");
    // Fills the text up to character 7990, then come 20 blanks and more letters. The cut at 8000
    // falls among the blanks, and trimming them leaves 7990 characters plus the mark. The head
    // must match the builder's output exactly, since the length of the name is worked out from it.
    const QString name = QString(7990 - code_point_count(head), u'x') + QString(20, u' ') + QString(100, u'y');
    phase["trainings"][0]["name"] = ss(name);
    const QString cut = build_phase_summary_text(m_model, phase);
    EXPECT_EQ(code_point_count(cut), 7990 + 1);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("x") + ELLIPSIS));
}

// Runs this test program again under another process locale: the toolkit reads the system locale once.
TEST(SummaryUnpinned, DatesFollowTheProcessLocale)
{
    const char* child_flag = "BM_SUMMARY_CHILD";
    // The child process enters here, prints two lines and returns before the part that starts
    // processes, which keeps the test from starting itself without end.
    if (qEnvironmentVariableIsSet(child_flag)) {
        // This is a plain TEST without the fixture, so nothing pins the locale and the builder
        // uses that of the process.
        const QStringList lines = build_week_nutrition_summary_text(model_of(plan_document()), WEEK_10).split(u'\n');
        std::cout << "title=" << ss(lines.value(0)) << "\n"
                  << "heading=" << ss(lines.value(10)) << std::endl;
        return;
    }
    struct Row {
        const char* lc_all;
        const char* title;
        const char* heading;
    };
    // The locale affects the dates and the weekday but not the wording: with no translation table,
    // Woche stays German under en_US. The title keeps the short year and the heading widens it,
    // 3/4/25 to 3/4/2025.
    const Row rows[] = {
        { "de_DE.UTF-8", "*Woche KW 10 (03.03.25–09.03.25)*", "*Dienstag, 04.03.2025*" },
        { "en_US.UTF-8", "*Woche KW 10 (3/3/25–3/9/25)*", "*Tuesday, 3/4/2025*" },
    };
    for (const Row& row : rows) {
        // Adds the locale to any failure in this pass, including the checks on the process that do
        // not name it.
        SCOPED_TRACE(row.lc_all);
        // Starts from the current environment so that the child still finds its libraries and
        // settings. LC_ALL takes precedence over LANG and the other LC_ variables, so the caller's
        // own settings cannot interfere.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(child_flag), QStringLiteral("1"));
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(row.lc_all));
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        QProcess child;
        child.setProcessEnvironment(env);
        // Runs the same executable with a filter for this one test, so the child does not repeat
        // the others.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=SummaryUnpinned.DatesFollowTheProcessLocale") });
        // Also false when the program could not be started. An ASSERT is used because without a
        // finished child there is no exit code or output to judge.
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // GoogleTest writes its own lines to the same output, so the text is searched and not
        // compared as a whole. The key in front and the line break behind make sure that the
        // complete line matches.
        EXPECT_TRUE(out.contains(QStringLiteral("title=") + QString::fromUtf8(row.title) + u'\n')) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("heading=") + QString::fromUtf8(row.heading) + u'\n'))
            << out.toStdString();
    }
}
