/*
 * Checks date parsing, calendar-week splitting, the building and querying of a plan model, and the
 * text helpers around them. Most tests run a table of inputs or an inline JSON document through
 * the parser or the model builder, while a few load plan.json from the test data directory. A
 * model shares its JSON document with the caller through a shared pointer: building normalises
 * that document in place, and lookups hand back pointers into it. After a structural change to the
 * document, rebuild() has to run before those lookups are used again. Tests that need files write
 * them below the isolated test root.
 */
#include "core/plan/brindlemar_model.h"

#include "tests/support/test_env.h"

#include <QDir>
#include <QLocale>

#include <gtest/gtest.h>

using namespace bm;

namespace {

// One accepted spelling and the day it must give. The form text only labels a failing row.
struct DateRow {
    const char* form;
    const char* text;
    QDate date;
};

} // namespace

TEST(ParseDate, ReadsThePrefixRuleAndFullIso8601)
{
    // Two readings meet here. Text starting with a dashed year, month and day is read from its
    // first ten characters and an excess day is clamped, while the basic, week and ordinal forms
    // must be exact. Time and offset never move the day: 23:30-05:00 is already 6 March in UTC,
    // yet the row expects 5 March. Week 10 of 2024 starts 63 days after Monday 1 January, on 4
    // March, so weekday 2 is the 5th; ordinal day 65 is 31 + 29 + 5, the same day.
    const DateRow rows[] = {
        { "plain ISO date", "2024-03-05", QDate(2024, 3, 5) },
        { "surrounding white space", " 2024-03-05\n", QDate(2024, 3, 5) },
        { "date-time in UTC keeps the written day", "2024-03-05T23:30:00Z", QDate(2024, 3, 5) },
        { "anything after the first ten characters is ignored", "2024-03-05 garbage", QDate(2024, 3, 5) },
        { "day 00 clamps to the 1st", "2024-03-00", QDate(2024, 3, 1) },
        { "day past a leap February clamps to the 29th", "2024-02-30", QDate(2024, 2, 29) },
        { "day past a common February clamps to the 28th", "2023-02-29", QDate(2023, 2, 28) },
        { "day 31 of a 30-day month", "2024-04-31", QDate(2024, 4, 30) },
        { "basic calendar date", "20240305", QDate(2024, 3, 5) },
        { "basic date-time with offset", "20240305T233000+0100", QDate(2024, 3, 5) },
        { "basic date, extended time, negative offset", "20240305T23:30-05:00", QDate(2024, 3, 5) },
        { "basic date with fractional seconds", "20240305T233000,5Z", QDate(2024, 3, 5) },
        { "basic date with a blank before the time", "20240305 08:15", QDate(2024, 3, 5) },
        { "week date", "2024-W10-2", QDate(2024, 3, 5) },
        { "week date without weekday is its Monday", "2024-W10", QDate(2024, 3, 4) },
        { "basic week date", "2024W102", QDate(2024, 3, 5) },
        { "week 1 may start in the year before", "2025-W01-1", QDate(2024, 12, 30) },
        { "week 53 of a long year", "2020-W53-5", QDate(2021, 1, 1) },
        { "week date with a time", "2024-W10-2T10:00Z", QDate(2024, 3, 5) },
        { "ordinal date", "2024-065", QDate(2024, 3, 5) },
        { "basic ordinal date", "2024065", QDate(2024, 3, 5) },
        { "ordinal day 366 of a leap year", "2024-366", QDate(2024, 12, 31) },
        { "end of day 24:00", "20240305T24:00", QDate(2024, 3, 5) },
    };
    // Both entry points must agree on each row. try_parse_date returns an optional, so the
    // comparison also fails when it is empty.
    for (const auto& row : rows) {
        EXPECT_EQ(parse_date(QString::fromUtf8(row.text)), row.date) << row.form << ": " << row.text;
        EXPECT_EQ(try_parse_date(QString::fromUtf8(row.text)), row.date) << row.form;
    }
}

TEST(ParseDate, RejectsWhatIsNoDate)
{
    // Clamping covers the day under the prefix rule and nothing else: months 00 and 13 fail, and
    // 20240230 fails although 2024-02-30 is accepted. 2021 has 52 ISO weeks, so the Monday of a
    // week 53 would be 3 January 2022, which belongs to week 1 of 2022. Hour 24 is accepted as
    // 24:00 but not as 24:01.
    const std::pair<const char*, const char*> rows[] = {
        { "month 13 under the prefix rule", "2024-13-01" },
        { "month 00 under the prefix rule", "2024-00-10" },
        { "year 0000", "0000-01-01" },
        { "basic form with an impossible day is not clamped", "20240230" },
        { "week 53 of a short year", "2021-W53-1" },
        { "weekday 8", "2024-W10-8" },
        { "ordinal day 366 of a common year", "2023-366" },
        { "a month alone", "2024-03" },
        { "a year alone", "2024" },
        { "hour 25", "20240305T25:00" },
        { "24:00 with minutes", "20240305T24:01" },
        { "a time without a date", "10:30" },
        { "a time separator without a time", "20240305T" },
        { "local date order", "05.03.2024" },
        { "words", "tomorrow" },
        { "an offset without a time", "20240305Z" },
    };
    // The same text has to throw in one function and give nullopt in the other; an exception
    // leaving try_parse_date would fail the test as well.
    for (const auto& [why, text] : rows) {
        EXPECT_THROW(parse_date(QString::fromUtf8(text)), DateParseError) << why << ": " << text;
        EXPECT_EQ(try_parse_date(QString::fromUtf8(text)), std::nullopt) << why;
    }
}

TEST(ParseDate, BlankOrAbsentFailsWithEmptyDate)
{
    const Json null_value;
    const Json blank_text("  ");
    // No value at all, a JSON null and a blank string are three different inputs that must end in
    // one error. The cast gives the null pointer the same type as the other two, which the braced
    // list needs to deduce its element type.
    for (const Json* value : { static_cast<const Json*>(nullptr), &null_value, &blank_text }) {
        try {
            parse_date(value);
            // Reached only when parse_date returns, so a missing exception cannot pass unnoticed.
            // An exception of an unrelated type skips the handler and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (const DateParseError& e) {
            EXPECT_STREQ(e.what(), "empty date");
        }
    }
    EXPECT_THROW(parse_date(QString()), DateParseError);
    EXPECT_EQ(try_parse_date(QString()), std::nullopt);
    // A number reads through its text form.
    const Json basic(20240305);
    EXPECT_EQ(parse_date(&basic), QDate(2024, 3, 5));
}

// ---- Model ---------------------------------------------------------------------------------------------

namespace {

// Gives each caller a fresh document. Building a model rewrites durations inside it, so a document
// shared between tests would carry changes over.
JsonPtr doc_of(const char* json) { return std::make_shared<Json>(parse_json(json)); }

// The caller keeps no pointer to the document here. The model's own share keeps it alive, so
// pointers from its lookups are good only as long as the model exists.
PlanModel model_of(const char* json) { return plan_model_from_raw(doc_of(json)); }

QString data_path(const char* name)
{
    // The directory macro must expand to a string literal, because it is joined to the next
    // literal at compile time.
    return QStringLiteral(BRINDLEMAR_TEST_DATA_DIR "/plan_model/") + QString::fromUtf8(name);
}

// Uses at() throughout, so a missing key or a short list throws and fails the test instead of
// reading out of bounds. The reference points into the model's document, so the model must outlive
// it.
const Json& training(const PlanModel& m, int phase, int index)
{
    return m.phases().at(size_t(phase)).at("trainings").at(size_t(index));
}

} // namespace

// An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 has its Thursday on 2
// January 2025 and is week 1; Sunday 2023-01-01 has its Thursday on 29 December 2022 and is week
// 52. The label leaves out the year and pads the number to two digits, as in KW 07.
TEST(WeekLabel, IsoWeekOfTheDayAtYearBoundaries)
{
    // Expected values from `date -d DAY +%G-%V`.
    const std::pair<QDate, const char*> rows[] = {
        { QDate(2024, 12, 30), "KW 01" }, // 2025-01
        { QDate(2021, 1, 1), "KW 53" }, // 2020-53
        { QDate(2026, 12, 28), "KW 53" }, // 2026-53
        { QDate(2020, 12, 31), "KW 53" }, // 2020-53
        { QDate(2027, 1, 3), "KW 53" }, // 2026-53
        { QDate(2027, 1, 4), "KW 01" }, // 2027-01
        { QDate(2023, 1, 1), "KW 52" }, // 2022-52
        { QDate(2019, 12, 30), "KW 01" }, // 2020-01
        { QDate(2024, 2, 14), "KW 07" }, // 2024-07
    };
    for (const auto& [day, label] : rows)
        EXPECT_EQ(iso_week_label(day), QLatin1String(label)) << day.toString(Qt::ISODate).toStdString();
}

TEST(WeeksForPhase, WeeksAreMondayBasedAndCutToThePhase)
{
    // The phase runs from a Wednesday to a Wednesday. That gives Wednesday to Sunday, one full
    // week, and Monday to Wednesday, with both phase ends included.
    const Json phase = parse_json(R"({"id": "base_1", "start_date": "2024-01-03", "end_date": "2024-01-17"})");
    const auto weeks = PlanModel::weeks_for_phase(phase);
    ASSERT_EQ(weeks.size(), 3u);
    // A reference built by hand equals the one taken from the phase, which is what lets the lookup
    // tests further down make their own week references.
    EXPECT_EQ(weeks[0], make_week_ref(QStringLiteral("base_1"), QDate(2024, 1, 3), QDate(2024, 1, 7)));
    EXPECT_EQ(weeks[0].label, QStringLiteral("KW 01"));
    // The key holds the phase id and the cut range, not the full calendar week, so the same week
    // in two phases or with another cut has another key.
    EXPECT_EQ(weeks[0].key, QStringLiteral("base_1|2024-01-03|2024-01-07"));
    EXPECT_EQ(weeks[1].key, QStringLiteral("base_1|2024-01-08|2024-01-14"));
    EXPECT_EQ(weeks[1].label, QStringLiteral("KW 02"));
    EXPECT_EQ(weeks[2].key, QStringLiteral("base_1|2024-01-15|2024-01-17"));
    EXPECT_EQ(weeks[2].label, QStringLiteral("KW 03"));
}

TEST(WeeksForPhase, LabelsFollowTheCutStartAcrossTheYear)
{
    // A Sunday start gives a one-day week; the week of Monday 2024-12-30 is week 1 of 2025.
    const Json phase = parse_json(R"({"id": "p", "start_date": "2024-12-29", "end_date": "2025-01-06"})");
    const auto weeks = PlanModel::weeks_for_phase(phase);
    ASSERT_EQ(weeks.size(), 3u);
    EXPECT_EQ(weeks[0].key, QStringLiteral("p|2024-12-29|2024-12-29"));
    EXPECT_EQ(weeks[0].label, QStringLiteral("KW 52"));
    EXPECT_EQ(weeks[1].key, QStringLiteral("p|2024-12-30|2025-01-05"));
    EXPECT_EQ(weeks[1].label, QStringLiteral("KW 01"));
    // 2025-01-06 is a Monday, so the end of the phase opens a new week that is one day long.
    EXPECT_EQ(weeks[2].key, QStringLiteral("p|2025-01-06|2025-01-06"));

    // Start and end are both inclusive, so equal dates make one week and not an empty range.
    const Json one_day = parse_json(R"({"id": "p", "start_date": "2024-03-06", "end_date": "2024-03-06"})");
    ASSERT_EQ(PlanModel::weeks_for_phase(one_day).size(), 1u);
    // A phase ending before it starts has no week rather than an inverted one.
    const Json inverted = parse_json(R"({"id": "p", "start_date": "2024-03-06", "end_date": "2024-03-04"})");
    EXPECT_TRUE(PlanModel::weeks_for_phase(inverted).empty());
}

TEST(WeeksForPhase, FailsWithoutIdOrDates)
{
    // A missing id, an empty id and a missing start or end are all errors of the plan structure.
    // An empty id is refused like an absent one because it is part of the week key.
    for (const char* json : { R"({"start_date": "2024-01-01", "end_date": "2024-01-07"})",
             R"({"id": "", "start_date": "2024-01-01", "end_date": "2024-01-07"})",
             R"({"id": "p", "end_date": "2024-01-07"})", R"({"id": "p", "start_date": "2024-01-01"})" })
        EXPECT_THROW(PlanModel::weeks_for_phase(parse_json(json)), PlanModelError) << json;
    // The date is present but unreadable here, so the parser's own error comes through.
    EXPECT_THROW(PlanModel::weeks_for_phase(parse_json(R"({"id": "p", "start_date": "x", "end_date": "2024-01-07"})")),
        DateParseError);
}

TEST(PlanModelBuild, HeaderFieldsAndTheirFallbacks)
{
    // With nothing to read, text fields get a placeholder, start and end get a fixed date, and the
    // race date and FTP stay unset so that callers can tell them from real values.
    const PlanModel bare = model_of(R"({"phases": []})");
    EXPECT_EQ(bare.plan_name, QStringLiteral("Trainingsplan"));
    EXPECT_EQ(bare.start, QDate(2000, 1, 1));
    EXPECT_EQ(bare.end, QDate(2000, 1, 1));
    EXPECT_EQ(bare.event_date, std::nullopt);
    EXPECT_EQ(bare.athlete, QStringLiteral("—"));
    EXPECT_EQ(bare.ftp, std::nullopt);
    EXPECT_TRUE(bare.phase_type.isEmpty());

    // event_a wins even without a name; the dates fall back through the older places.
    const PlanModel older = model_of(R"({
        "plan": {"event_a": {"plan_start_date": "2024-02-01", "goal_date": "2024-06-01"},
                 "event": {"name": "Marathon"}, "plan_end_date": "2024-06-02"},
        "intervals": {"athlete_profile": {"name": "  Mara  "}},
        "phases": [{"id": "p1", "type": "peak",
                    "nutrition": [{"start_date": "2024-02-05", "end_date": "2024-02-11",
                                   "athlete": {"ftp": 260, "sport_days": "Di, Do"}}]}]
    })");
    // plan.event does have the name Marathon, but event_a was chosen first and has none, so the
    // default name is used instead of mixing the two events.
    EXPECT_EQ(older.plan_name, QStringLiteral("Trainingsplan"));
    // Start and end are looked up separately: the start comes from event_a and the end from the
    // plan object.
    EXPECT_EQ(older.start, QDate(2024, 2, 1));
    EXPECT_EQ(older.end, QDate(2024, 6, 2));
    EXPECT_EQ(older.event_date, QDate(2024, 6, 1));
    EXPECT_EQ(older.athlete, QStringLiteral("Mara"));
    // FTP and sport days are taken from the athlete entry of the nutrition week, while the
    // athlete's name comes from the profile, with its blanks trimmed.
    EXPECT_EQ(older.ftp, 260);
    EXPECT_EQ(older.sport_days, QStringLiteral("Di, Do"));
    EXPECT_EQ(older.phase_type, QStringLiteral("peak"));

    // A fractional FTP is no integer; an unreadable race date is passed over.
    const PlanModel loose = model_of(R"({"event": {"name": "Ironman", "event_date": "bald", "date": "2024-07-07"},
        "phases": [{"id": "p1", "nutrition": [{"athlete": {"ftp": 250.5}}]}]})");
    EXPECT_EQ(loose.plan_name, QStringLiteral("Ironman"));
    // The text in event_date cannot be read, so the search moves on to date. An unreadable plan
    // start or end is treated differently and fails the build.
    EXPECT_EQ(loose.event_date, QDate(2024, 7, 7));
    EXPECT_EQ(loose.ftp, std::nullopt);
}

TEST(PlanModelBuild, FailsAsAWholeAndLeavesTheDocumentUntouched)
{
    // Several rows put a readable duration such as 1:00:00 next to the broken part. A build that
    // converted durations while still checking would already have turned it into 60 when it
    // failed, and the comparison below would show that.
    const std::pair<const char*, const char*> rows[] = {
        { "top level is a list", R"([])" },
        { "phases is no list", R"({"phases": {"p": {}}})" },
        { "a phase is no object", R"({"phases": ["p"]})" },
        { "a training is no object", R"({"phases": [{"id": "p", "trainings": [{"duration": "1:00:00"}, 5]}]})" },
        { "trainings is no list", R"({"phases": [{"id": "p", "trainings": "run"}]})" },
        { "a nutrition week is no object", R"({"phases": [{"id": "p", "nutrition": [null]}]})" },
        { "the first nutrition week's athlete is no object",
            R"({"phases": [{"id": "p", "trainings": [{"duration": "1:00:00"}], "nutrition": [{"athlete": "x"}]}]})" },
        { "unreadable start", R"({"plan": {"start_date": "soon"}, "phases": [{"trainings": [{"duration": "45m"}]}]})" },
        { "unreadable end", R"({"plan": {"end_date": "2024-13-01"}})" },
    };
    for (const auto& [why, json] : rows) {
        // The document is dumped before and after the failed build, so a change to a value, a key
        // or the key order counts. The exception type is left open because structure errors and
        // date errors differ.
        auto raw = doc_of(json);
        const std::string before = dump_pretty(*raw);
        EXPECT_ANY_THROW(plan_model_from_raw(raw)) << why;
        EXPECT_EQ(dump_pretty(*raw), before) << why;
    }
    EXPECT_THROW(plan_model_from_raw(nullptr), PlanModelError);
}

TEST(PlanModelBuild, DurationsBecomeCanonicalMinutes)
{
    // The expected duration is JSON text, not a number, so that 45 and 45.0 are told apart and a
    // text that stays can be written with its quotes.
    struct Row {
        const char* rule;
        const char* training;
        const char* duration; // expected JSON, or nullptr for absent
    };
    // Numbers are taken as minutes and texts are parsed. 2.30m means 2 minutes 30 seconds, so 2 +
    // 30/60 = 2.5, and the text 3600 is seconds, so 3600/60 = 60, whereas the number 300 stays
    // 300. Values that are negative or cannot be read stay exactly as written: -5.0 does not even
    // become -5. A positive duration_minutes replaces duration, and one of 0 is discarded so that
    // 45m still gives 45.
    const Row rows[] = {
        { "plain minutes stay", R"({"duration": 300})", "300" },
        { "whole float becomes integer", R"({"duration": 45.0})", "45" },
        { "fractional minutes stay", R"({"duration": 45.5})", "45.5" },
        { "zero stays", R"({"duration": 0})", "0" },
        { "negative stays", R"({"duration": -5.0})", "-5.0" },
        { "hours text", R"({"duration": "1:30:00"})", "90" },
        { "minutes text", R"({"duration": "45m"})", "45" },
        { "minutes and seconds text", R"({"duration": "2.30m"})", "2.5" },
        { "large bare text is seconds", R"({"duration": "3600"})", "60" },
        { "unreadable text stays", R"({"duration": "lang"})", R"("lang")" },
        { "blank text stays", R"({"duration": " "})", R"(" ")" },
        { "null stays", R"({"duration": null})", "null" },
        { "absent stays absent", R"({"name": "x"})", nullptr },
        { "older minutes win over duration", R"({"duration_minutes": 75, "duration": 3600})", "75" },
        { "older minutes are added", R"({"duration_minutes": 60.0})", "60" },
        { "non-positive older minutes are dropped", R"({"duration_minutes": 0, "duration": "45m"})", "45" },
    };
    for (const Row& row : rows) {
        // The row supplies only the training; the single phase around it is the least a build
        // needs to reach it.
        auto raw = std::make_shared<Json>(Json::object());
        (*raw)["phases"] = Json::array(
            { Json::object({ { "id", "p" }, { "trainings", Json::array({ parse_json(row.training) }) } }) });
        const PlanModel m = plan_model_from_raw(raw);
        const Json& t = training(m, 0, 0);
        // The older field must be gone after a build whether or not it had a usable value.
        EXPECT_FALSE(t.contains("duration_minutes")) << row.rule;
        // A null expectation means the key must be absent, which is different from the JSON null
        // that another row expects to keep.
        if (row.duration)
            EXPECT_EQ(dump_compact(t.at("duration")), row.duration) << row.rule;
        else
            EXPECT_FALSE(t.contains("duration")) << row.rule;
    }
}

TEST(PlanModelBuild, SecondBuildAndReopenChangeNothing)
{
    PlanModel first = load_plan(data_path("plan.json"));
    // Taken after the first build, so this is the normalised text and not necessarily that of the
    // file. Everything below must reproduce it exactly.
    const std::string once = dump_pretty(*first.raw);
    EXPECT_EQ(dump_compact(training(first, 0, 0).at("duration")), "90");
    // A number is already in minutes. If a later build treated it like text in seconds, 300 would
    // shrink to 5, then shrink again on each reopening.
    EXPECT_EQ(dump_compact(training(first, 0, 1).at("duration")), "300");
    // The whole object is compared as text, so the order of its keys matters as well as their
    // values.
    EXPECT_EQ(dump_compact(training(first, 0, 2)),
        R"({"id":"t3","date":"2024-01-10","sport":"swim","name":"Technik","duration":75})");

    // Three ways to build again are tried: the same model in place, a second model on the same
    // document, and a round trip through a saved file.
    first.rebuild();
    EXPECT_EQ(dump_pretty(*first.raw), once);
    const PlanModel again = plan_model_from_raw(first.raw);
    EXPECT_EQ(dump_pretty(*again.raw), once);

    const QString saved = QDir(bm::test::isolated_root()).filePath(QStringLiteral("reopen.json"));
    atomic_write_file(saved, once);
    const PlanModel reopened = load_plan(saved);
    EXPECT_EQ(dump_pretty(*reopened.raw), once);
}

TEST(PlanModelBuild, SharesTheDocumentAndPointsIntoIt)
{
    auto raw = doc_of(R"({"phases": [{"id": "p", "start_date": "2024-01-08", "end_date": "2024-01-14",
        "trainings": [{"date": "2024-01-09", "sport": "run", "name": "A"}],
        "nutrition": [{"start_date": "2024-01-08", "end_date": "2024-01-14", "description": "x"}]}]})");
    PlanModel m = plan_model_from_raw(raw);
    EXPECT_EQ(m.raw.get(), raw.get());
    // The phase covers exactly Monday to Sunday, so its first week has the same range as the
    // nutrition entry and is found by the exact match.
    const WeekRef week = PlanModel::weeks_for_phase(*m.phase_at(0)).front();
    Json* nw = m.nutrition_for_week(week);
    ASSERT_NE(nw, nullptr);
    // Addresses are compared, not contents: an equal copy would pass a value check, but edits made
    // through it would never reach the document.
    EXPECT_EQ(nw, &(*raw)["phases"][0]["nutrition"][0]);
    (*nw)["description"] = "edited in place";
    EXPECT_EQ((*raw)["phases"][0]["nutrition"][0]["description"], "edited in place");
    ASSERT_EQ(m.trainings_on(QDate(2024, 1, 9)).size(), 1u);
    EXPECT_EQ(m.trainings_on(QDate(2024, 1, 9)).front(), &(*raw)["phases"][0]["trainings"][0]);

    // A structural change: a phase in front. The old positions now resolve elsewhere, a rebuild fixes them.
    (*raw)["phases"].insert((*raw)["phases"].begin(), parse_json(R"({"id": "q", "trainings": []})"));
    m.rebuild();
    // The week reference holds an id and dates, not a position, so it still works after the
    // insertion. The pointers are looked up again because inserting in front moves the array's
    // elements.
    EXPECT_EQ(m.nutrition_for_week(week), &(*raw)["phases"][1]["nutrition"][0]);
    EXPECT_EQ(m.trainings_on(QDate(2024, 1, 9)).front(), &(*raw)["phases"][1]["trainings"][0]);

    // A rebuild that fails leaves the model as it was.
    (*raw)["phases"].push_back("broken");
    // The document keeps the broken entry, since the test put it there; it is the model's index
    // and its document pointer that must survive the failed rebuild.
    EXPECT_THROW(m.rebuild(), PlanModelError);
    EXPECT_EQ(m.trainings_by_day.size(), 1u);
    EXPECT_EQ(m.raw.get(), raw.get());
}

TEST(PlanModelBuild, TrainingsOfADaySortBySportThenName)
{
    const PlanModel m = load_plan(data_path("plan.json"));
    const auto day = m.trainings_on(QDate(2024, 1, 9));
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0]->at("sport"), "ride");
    EXPECT_EQ(day[1]->at("sport"), "run");
    // Trainings without a readable date stay in the document but in no day's list.
    size_t indexed = 0;
    for (const auto& [d, refs] : m.trainings_by_day)
        indexed += refs.size();
    // The plan's first phase holds seven trainings, and the sum over all days shows that no
    // training is listed twice.
    EXPECT_EQ(indexed, 6u);
    EXPECT_EQ(m.phases().at(0).at("trainings").size(), 7u);
    // A day without trainings gives an empty list and no error.
    EXPECT_TRUE(m.trainings_on(QDate(2024, 1, 1)).empty());

    // Equal keys keep plan order, phase by phase.
    const PlanModel ties = model_of(R"({"phases": [
        {"id": "a", "trainings": [{"date": "2024-01-09", "sport": "run", "name": "B", "n": 1},
                                  {"date": "2024-01-09", "name": "Z", "n": 2}]},
        {"id": "b", "trainings": [{"date": "2024-01-09T06:00:00", "sport": "run", "name": "B", "n": 3},
                                  {"date": "2024-01-09", "sport": "run", "name": "A", "n": 4}]}]})");
    std::vector<int> order;
    for (const Json* t : ties.trainings_on(QDate(2024, 1, 9)))
        order.push_back(t->at("n").get<int>());
    // Number 2 has no sport and sorts as empty text, so it comes first. Number 4 is named A and
    // precedes the two named B, which tie and keep plan order, 1 before 3. The time of day in
    // number 3 neither moves it to another day nor affects the order.
    EXPECT_EQ(order, (std::vector<int> { 2, 4, 1, 3 }));
}

TEST(NutritionLookup, ExactRangeFirstThenOverlap)
{
    const PlanModel m = model_of(R"({"phases": [
        {"id": "two", "nutrition": [{"start_date": "2024-01-01", "end_date": "2024-01-07", "n": 1},
                                    {"start_date": "2024-01-10", "end_date": "2024-01-16", "n": 2}]},
        {"id": "inside", "nutrition": [{"start_date": "2024-01-09", "end_date": "2024-01-13", "n": 3}]},
        {"id": "exact", "nutrition": [{"start_date": "2024-01-05", "end_date": "2024-01-09", "n": 4},
                                      {"start_date": "2024-01-08", "end_date": "2024-01-14", "n": 5},
                                      {"start_date": "2024-01-08", "end_date": "2024-01-14", "n": 6}]},
        {"id": "skipped", "nutrition": [{"start_date": "2024-01-08"}, {"start_date": "x", "end_date": "2024-01-14"}]},
        {"nutrition": [{"start_date": "2024-01-08", "end_date": "2024-01-14"}]}]})");
    // Returns 0 when no week is found, which is why the numbers in the document start at 1. All
    // lookups ask for the same week, 8 to 14 January.
    auto n_of = [&](const char* phase) {
        const Json* nw
            = m.nutrition_for_week(make_week_ref(QString::fromUtf8(phase), QDate(2024, 1, 8), QDate(2024, 1, 14)));
        return nw ? nw->at("n").get<int>() : 0;
    };
    EXPECT_EQ(n_of("two"), 2); // holds the week's last day
    EXPECT_EQ(n_of("inside"), 0); // lies inside the week without touching its ends
    // Entry 4 covers 5 to 9 January and so overlaps the start of the week, but an exact range is
    // tried before overlaps.
    EXPECT_EQ(n_of("exact"), 6); // the exact range beats an earlier overlap; a later duplicate takes over
    // A nutrition week with a missing or unreadable date is left out of the index without failing
    // the build.
    EXPECT_EQ(n_of("skipped"), 0);
    EXPECT_EQ(n_of("unknown"), 0);
    // Entries 5 and 6 share one range and therefore one slot, so three weeks leave two.
    EXPECT_EQ(m.nutrition_by_phase_week_range.value(QStringLiteral("exact")).size(), 2u);
    // A phase keeps its place in the index even when none of its weeks could be used. The fifth
    // phase has no id and gets no place, which leaves four.
    EXPECT_TRUE(m.nutrition_by_phase_week_range.contains(QStringLiteral("skipped")));
    EXPECT_EQ(m.nutrition_by_phase_week_range.size(), 4);
}

TEST(NutritionLookup, EmptyFieldsAreFilledFromThePhase)
{
    const PlanModel m = load_plan(data_path("plan.json"));
    const Json* filled
        = m.nutrition_for_week(make_week_ref(QStringLiteral("base_1"), QDate(2024, 1, 8), QDate(2024, 1, 14)));
    // Stops the test here on a missing week, because the lines below dereference the pointer.
    ASSERT_NE(filled, nullptr);
    // Only the phase's days inside the week's range, in their order.
    ASSERT_EQ(filled->at("days").size(), 2u);
    EXPECT_EQ(filled->at("days")[0].at("day"), "2024-01-08");
    EXPECT_EQ(filled->at("days")[1].at("day"), "2024-01-09");
    // Compared with the phase's own list, so the week must hold the same content whatever the test
    // data says.
    EXPECT_EQ(filled->at("shopping_list"), m.phases()[0].at("shopping_list"));
    EXPECT_EQ(filled->at("description"), "Ruhig aufbauen.");
    EXPECT_EQ(filled->at("estimated_kcal_rest_per_day"), 2100);

    // A week that has its own days and description keeps them; a phase without those fields adds nothing.
    const Json* own
        = m.nutrition_for_week(make_week_ref(QStringLiteral("build_1"), QDate(2024, 1, 22), QDate(2024, 1, 28)));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->at("days").size(), 1u);
    EXPECT_EQ(own->at("description"), "Mehr Kohlenhydrate.");
    // Filling must not create empty or null keys: when the phase has nothing to give, the key
    // stays absent.
    EXPECT_FALSE(own->contains("shopping_list"));
    EXPECT_FALSE(own->contains("estimated_kcal_rest_per_day"));
}

TEST(NutritionStatsOfAWeek, CountsMealsThatHoldSomething)
{
    // A meal counts when it has a name, ingredients or calories above zero; a blank name with 0
    // kcal does not count. Meals may be a list or an object of lists, and entries of the wrong
    // kind, such as the plain strings, are passed over.
    const PlanModel m = model_of(R"({"phases": [
        {"id": "zero", "nutrition": [{"start_date": "2024-01-08", "end_date": "2024-01-14",
            "days": [{"meals": [{"kcal": 0, "name": " "}]}]}]},
        {"id": "described", "nutrition": [{"start_date": "2024-01-08", "end_date": "2024-01-14",
            "description": "Viel trinken", "days": [{"meals": [{"kcal": 0}]}]}]},
        {"id": "notes", "nutrition": [{"start_date": "2024-01-08", "end_date": "2024-01-14",
            "manual_infos": {"text": " Urlaub "}}]},
        {"id": "meals", "nutrition": [{"start_date": "2024-01-08", "end_date": "2024-01-14", "days": [
            {"meals": [{"type": "Lunch", "name": "Reis"}, {"kcal": 300}, {"type": "lunch", "ingredients": ["Ei"]},
                       {"type": "Snack", "kcal": 0}, "no meal"]},
            {"meals": {"breakfast": [{"type": "Breakfast", "name": "Brot"}], "note": "x"}}, "no day"]}]}]})");
    auto week = [](const char* phase) {
        return make_week_ref(QString::fromUtf8(phase), QDate(2024, 1, 8), QDate(2024, 1, 14));
    };
    const NutritionStats zero = m.nutrition_stats(week("zero"));
    EXPECT_FALSE(zero.meaningful);
    EXPECT_FALSE(has_meaningful_nutrition_week(m.nutrition_for_week(week("zero"))));

    // A description or a note alone makes the week meaningful, although no meal is counted.
    for (const char* phase : { "described", "notes" }) {
        const NutritionStats s = m.nutrition_stats(week(phase));
        EXPECT_TRUE(s.meaningful) << phase;
        EXPECT_EQ(s.meals, 0) << phase;
        EXPECT_TRUE(s.meals_by_type.empty()) << phase;
    }

    const NutritionStats meals = m.nutrition_stats(week("meals"));
    EXPECT_TRUE(meals.meaningful);
    // Rice, the 300 kcal entry, the egg and the bread make 4; the snack with 0 kcal is left out.
    EXPECT_EQ(meals.meals, 4);
    // Types are compared in lower case, so Lunch and lunch add up to 2, and a meal without a type
    // is counted as meal. The order of the pairs is compared too.
    const std::vector<std::pair<QString, int>> by_type
        = { { QStringLiteral("lunch"), 2 }, { QStringLiteral("meal"), 1 }, { QStringLiteral("breakfast"), 1 } };
    EXPECT_EQ(meals.meals_by_type, by_type);
    EXPECT_EQ(meals.count_of(QStringLiteral("snack")), 0);
    // An unknown phase and a null week both give the empty answer, so callers need no check of
    // their own.
    EXPECT_FALSE(m.nutrition_stats(week("missing")).meaningful);
    EXPECT_FALSE(has_meaningful_nutrition_week(nullptr));
}

TEST(TrainingText, OneLinePerTrainingInDayOrder)
{
    // The trainings are out of date order on purpose, and the last one lies a day after the week's
    // end and must not appear.
    const PlanModel m = model_of(R"({"phases": [{"id": "p", "trainings": [
        {"date": "2024-01-10", "sport": "ride", "name": "Intervalle",
         "steps": ["-- 10m Z2", "3x Block", "- 4m 95-100% FTP", "- 2m Z1", "- 4m Z4", "- 2m Z1", "- 4m Z4", "- 10m Z1"],
         "description": "not shown with steps"},
        {"date": "2024-01-09", "sport": "run", "name": "Tempo", "duration": 45},
        {"date": "2024-01-11", "sport": "swim", "duration": 30.5, "description": "  Technik  "},
        {"date": "2024-01-12", "name": "Ohne Sport"},
        {"date": "2024-01-13", "sport": "Hike", "name": "Runde", "steps": [], "duration": " "},
        {"date": "2024-01-15", "sport": "run", "name": "next week"}]}]})");
    const WeekRef week = make_week_ref(QStringLiteral("p"), QDate(2024, 1, 8), QDate(2024, 1, 14));
    // Leading dashes are removed from a step, while the one inside 95-100% stays. Six of the eight
    // steps are shown, then an ellipsis. Steps take the place of the description, a missing or
    // blank duration drops its comma, a missing name becomes Training, and a missing sport leaves
    // empty brackets.
    const QString expected = QStringLiteral("Tue: Tempo (run, 45)\n"
                                            "Wed: Intervalle (ride) \u2013 10m Z2 \u2022 3x Block \u2022 4m 95-100% "
                                            "FTP \u2022 2m Z1 \u2022 4m Z4 \u2022 2m Z1"
                                            " \u2022 \u2026\n"
                                            "Thu: Training (swim, 30.5) \u2013 Technik\n"
                                            "Fri: Ohne Sport ()\n"
                                            "Sat: Runde (Hike)");
    EXPECT_EQ(m.training_text_for_week(week), expected);

    // The description is cut to 160 characters.
    const PlanModel long_text = model_of(R"({"phases": [{"id": "p", "trainings": [
        {"date": "2024-01-08", "sport": "run", "name": "L", "description": "ääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääääää"}]}]})");
    const QString line = long_text.training_text_for_week(week);
    // 159 letters plus the ellipsis make 160. The letter takes two bytes in UTF-8, so a limit
    // counted in bytes would cut far earlier.
    EXPECT_EQ(line, QStringLiteral("Mon: L (run) \u2013 ") + QString(159, QChar(0xE4)) + QStringLiteral("\u2026"));
}

TEST(TrainingText, EmptyWeekAndTranslatedTexts)
{
    const PlanModel m = model_of(R"({"phases": [{"id": "p", "trainings": [{"date": "2024-01-09", "sport": "run"}]}]})");
    const WeekRef empty_week = make_week_ref(QStringLiteral("p"), QDate(2024, 1, 15), QDate(2024, 1, 21));
    EXPECT_EQ(m.training_text_for_week(empty_week), QStringLiteral("No trainings planned for this week."));

    // A local type without a base class is enough here: the method needs just a t() taking a key
    // and a fallback.
    struct FakeI18n {
        QString t(const QString& key, const QString& fallback) const
        {
            if (key == QLatin1String("summary.week.no_trainings"))
                return QStringLiteral("Keine Trainings geplant.");
            if (key == QLatin1String("weekday.tue.short"))
                return QStringLiteral("Di");
            // Throws for one key so that a single failing text can be seen next to a weekday that
            // is translated in the same line.
            if (key == QLatin1String("timeline.training_default"))
                throw std::runtime_error("lookup failed");
            return fallback;
        }
    } i18n;
    EXPECT_EQ(m.training_text_for_week(empty_week, &i18n), QStringLiteral("Keine Trainings geplant."));
    const WeekRef week = make_week_ref(QStringLiteral("p"), QDate(2024, 1, 8), QDate(2024, 1, 14));
    // A failing lookup gives the fallback.
    EXPECT_EQ(m.training_text_for_week(week, &i18n), QStringLiteral("Di: Training (run)"));
    // The cast gives the null pointer a translator type. Without a translator the built-in English
    // texts are used.
    EXPECT_EQ(
        m.training_text_for_week(week, static_cast<const FakeI18n*>(nullptr)), QStringLiteral("Tue: Training (run)"));
}

TEST(LoadPlan, EveryFailureReachesTheCaller)
{
    const QDir dir(bm::test::isolated_root());
    // Returns the path, so that writing a file and loading it fit into one expression.
    auto write = [&](const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        atomic_write_file(path, bytes);
        return path;
    };
    EXPECT_THROW(load_plan(dir.filePath(QStringLiteral("missing.json"))), IoError);
    // The error types separate the stages: reading the file, parsing the JSON, checking its
    // structure, and reading its dates.
    EXPECT_THROW(load_plan(write("broken.json", "{\"phases\": [")), JsonParseError);
    // The three bytes are a UTF-8 byte order mark. The JSON after it is valid, so the mark alone
    // causes the failure.
    EXPECT_THROW(load_plan(write("bom.json", "\xEF\xBB\xBF{}")), JsonParseError);
    EXPECT_THROW(load_plan(write("list.json", "[]")), PlanModelError);
    EXPECT_THROW(load_plan(write("bad_date.json", R"({"plan": {"start_date": "2024-13-01"}})")), DateParseError);
    // An object without phases is a valid plan; phases must be a list only when the key is
    // present.
    const PlanModel ok = load_plan(write("ok.json", "{}"));
    EXPECT_EQ(ok.plan_name, QStringLiteral("Trainingsplan"));
}

TEST(EmptyPlanModel, HasNoPhasesAndTodayAsItsPeriod)
{
    const PlanModel m = create_empty_plan_model();
    // The pointer is dereferenced next, so the test stops here if there is no document.
    ASSERT_TRUE(m.raw);
    EXPECT_EQ(dump_compact(*m.raw), "{}");
    // Differs from a loaded plan without a name, which is called Trainingsplan.
    EXPECT_EQ(m.plan_name, QStringLiteral("—"));
    EXPECT_EQ(m.start, QDate::currentDate());
    EXPECT_EQ(m.end, QDate::currentDate());
    // The document has no phases key at all, so both calls must cope with its absence: one gives
    // an empty list, the other a null pointer for a position that does not exist.
    EXPECT_TRUE(m.phases().empty());
    EXPECT_EQ(m.phase_at(0), nullptr);
}

TEST(ClampText, CutsInCodePointsToExactlyTheLimit)
{
    const QString long_text(300, u'x');
    // Uses the default limit of 220. The ellipsis counts towards it, so 219 characters of the text
    // remain.
    const QString cut = clamp_text(long_text);
    EXPECT_EQ(cut.size(), 220);
    EXPECT_EQ(cut, QString(219, u'x') + QStringLiteral("\u2026"));
    // Emoji count as one character and are never split.
    QString emoji;
    for (int i = 0; i < 10; ++i)
        emoji += QString::fromUcs4(U"\U0001F3C3");
    // Each emoji takes two UTF-16 units, so this string has 20 units but 10 characters and fits a
    // limit of 10 unchanged.
    EXPECT_EQ(clamp_text(emoji, 10), emoji);
    // Four emoji and the ellipsis make 5 characters; four emoji are 8 units, hence left(8).
    EXPECT_EQ(clamp_text(emoji, 5), emoji.left(8) + QStringLiteral("\u2026"));
    // White space at both ends is trimmed even when nothing has to be cut.
    EXPECT_EQ(clamp_text(QStringLiteral("  kurz \n")), QStringLiteral("kurz"));
    EXPECT_EQ(clamp_text(static_cast<const Json*>(nullptr)), QString());
}

TEST(FmtRange, SystemShortDatesJoinedByAnEnDash)
{
    const QLocale system = QLocale::system();
    const QDate a(2025, 3, 3);
    const QDate b(2025, 3, 9);
    // The expected text is built from the same system locale, so the test does not depend on the
    // date format of the machine it runs on.
    EXPECT_EQ(fmt_range(a, b),
        system.toString(a, QLocale::ShortFormat) + QStringLiteral(" \u2013 ")
            + system.toString(b, QLocale::ShortFormat));
}
