/*
 * Follows a pasted assistant answer through its stages: finding JSON in the text, unwrapping it,
 * normalising its keys and durations, merging it into a plan document and writing that document to
 * disk. Many tests run a table of rows in one loop, where SCOPED_TRACE names the failing row.
 * Merges work on the two-phase plan fixture or on small inline documents, and a guard object
 * declared after the document checks that it was not changed. Results are often compared as
 * compact JSON text, so the order of members and the type of a value count too.
 */
#include "core/assistant/ai_utils.h"

#include "core/plan/json_io.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace bm;

namespace {

Json j(std::string_view text) { return parse_json(text); }

QByteArray fixture(const char* name)
{
    return bm::test::test_data(QStringLiteral("ai_answers/") + QLatin1String(name));
}

// Each call parses the file anew, so a test owns its document. The merge tests count on its dates:
// P1 and P2 share the week of 2025-03-10, P2 runs from 2025-03-13 to 2025-03-30 and holds two
// nutrition weeks, which start on 2025-03-13 and 2025-03-17.
Json plan_fixture() { return parse_json(fixture("plan_two_phases.json").toStdString()); }

// The result points into doc, so doc must outlive it. Only a text id matches; a document with the
// number 3 as id has to be read by index.
const Json& phase_of(const Json& doc, std::string_view id)
{
    for (const Json& phase : doc.at("phases"))
        if (phase.at("id") == id)
            return phase;
    throw std::runtime_error("no phase " + std::string(id));
}

// Names each training by its id, or by its name when it has none, which lets inline documents
// leave ids out. The stored order is kept, so comparing the result checks sorting too.
std::vector<std::string> training_ids(const Json& phase)
{
    std::vector<std::string> ids;
    for (const Json& t : phase.at("trainings"))
        ids.push_back(t.contains("id") ? text_of(t.at("id")) : text_of(t.at("name")));
    return ids;
}

// Every merge must leave the document it was given as it was.
class UnchangedInput {
public:
    // Takes its snapshot here, so the guard has to be created before the first merge and after the
    // document, which it only refers to.
    explicit UnchangedInput(const Json& doc)
        : m_doc(doc)
        , m_before(dump_compact(doc))
    {
    }
    // Runs at the end of the scope, also when an ASSERT has left the test early.
    ~UnchangedInput() { EXPECT_EQ(dump_compact(m_doc), m_before) << "the merge changed its input document"; }

private:
    const Json& m_doc;
    std::string m_before;
};

} // namespace

// ---- Reading the pasted text ---------------------------------------------------------------------------

TEST(AiAnswerReading, CandidatesAndParsesFollowTheExtractionRules)
{
    struct Row {
        const char* name;
        const char* pasted;
        std::optional<const char*> parsed; // compact JSON, or no answer
    };
    // A closed fence settles the candidate even when its content is no JSON; otherwise the longer
    // of two spans wins, each from the first opening to the last closing bracket of its kind. In
    // the row with the note, the array span runs from [1] to the final ] with 21 characters
    // against 17 for the object, and does not parse. In the last row the array span has 5
    // characters and the object 8; counted in UTF-8 bytes the array would win with 10.
    const Row rows[] = {
        { "a fence tagged JSON in capitals yields its object", "Hier:\n```JSON\n{\"a\": 1}\n```\nFertig.",
            R"({"a":1})" },
        { "a fence tagged with another language keeps the tag and yields nothing", "```python\n{\"a\": 1}\n```",
            std::nullopt },
        { "only the first of two fences counts", "```\nkein JSON\n```\nund\n```json\n{\"a\": 1}\n```", std::nullopt },
        { "an unclosed fence falls back to the bracket spans", "```json\n{\"a\": 1}", R"({"a":1})" },
        { "an empty fence is an empty candidate", "``````", std::nullopt },
        { "a bracketed note before an object ending in a list makes the array span win",
            "Siehe [1]. {\"a\": 1, \"b\": []}", std::nullopt },
        { "a bare object holding a list yields the object", "{\"a\": [1, 2]}", R"({"a":[1,2]})" },
        { "prose around bare JSON is cut away", "Gern! {\"a\": {\"b\": 2}} Viel Spaß.", R"({"a":{"b":2}})" },
        { "a bare list is read as a list", "Liste: [{\"a\": 1}]", R"([{"a":1}])" },
        { "trailing commas are rejected", "{\"a\": 1,}", std::nullopt },
        { "a scalar is no answer", "  42 ", std::nullopt },
        { "white space alone is no answer", " \n\t\u00a0", std::nullopt },
        { "typographic quotes around keys and values are read", "{\u201ca\u201d: \u201cb\u2019s\u201d}",
            R"({"a":"b's"})" },
        { "German quotes inside a valid value are kept", "{\"note\": \"sag \u201ehallo\u201c\"}",
            "{\"note\":\"sag \u201ehallo\u201c\"}" },
        { "span lengths count characters, not bytes", "[\u201c\u00e4\u201d] {\"a\":12}", R"({"a":12})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<Json> parsed = parse_ai_json_any_from_clipboard_text(std::string_view(row.pasted));
        if (row.parsed) {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(dump_compact(*parsed), *row.parsed);
        } else {
            // The streamed part runs only when the check fails, that is when there is an answer to
            // print, so an empty one is never dereferenced.
            EXPECT_FALSE(parsed.has_value()) << dump_compact(*parsed);
        }
    }
}

TEST(AiAnswerReading, TheCandidateIsTheTrimmedFenceContentOrSpan)
{
    EXPECT_EQ(extract_json_candidate(std::string_view("```python\nprint(1)\n```")), "python\nprint(1)");
    EXPECT_EQ(extract_json_candidate(std::string_view("x ```json   \n [1] \n``` y")), "[1]");
    EXPECT_EQ(extract_json_candidate(std::string_view("  nur Text  ")), "nur Text");
    EXPECT_EQ(extract_json_candidate(std::string_view(" \n ")), "");
    // Quotes stay in the candidate; only the parse replaces them, and only when it has to.
    EXPECT_EQ(extract_json_candidate(QStringLiteral("a {\u201cx\u201d: 1} b")), QStringLiteral("{\u201cx\u201d: 1}"));
    EXPECT_EQ(
        normalize_typographic_quotes(QStringLiteral("\u201e\u201c\u201d\u2018\u2019")), QStringLiteral("\"\"\"''"));
}

TEST(AiAnswerReading, APasteNestedDeeperThanAnyDocumentGivesNoAnswer)
{
    // 20 KB of brackets would otherwise become a 200 MB plan file, or overflow the stack on the way.
    const std::string deep = "Hier ist der Plan: " + std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(parse_ai_json_any_from_clipboard_text(std::string_view(deep)).has_value());
    // Objects too, also on the second try with typographic quotes replaced.
    std::string objects;
    // Even steps, and so the outermost key, use typographic quotes. A parse of the raw text fails
    // at that key, and the full depth is met only once the quotes are replaced.
    for (int i = 0; i < 100000; ++i)
        objects += i % 2 ? "{\"k\":" : "{\u201ck\u201d:";
    objects += "1" + std::string(100000, '}');
    EXPECT_FALSE(parse_ai_json_any_from_clipboard_text(std::string_view(objects)).has_value());
    EXPECT_TRUE(parse_ai_json_any_from_clipboard_text(std::string_view("[[[1]]]")).has_value());
}

TEST(AiAnswerReading, ObjectsOnlyTurnsAListIntoNoAnswer)
{
    // The function used above would return this list; this one accepts an object only.
    EXPECT_FALSE(parse_ai_json_from_clipboard_text(QStringLiteral("[1, 2]")).has_value());
    const std::optional<Json> obj = parse_ai_json_from_clipboard_text(QStringLiteral("Antwort: {\"x\": \"ü\"}"));
    ASSERT_TRUE(obj.has_value());
    EXPECT_EQ(obj->at("x"), "ü");
}

TEST(AiAnswerReading, AProseWeekAnswerWithGermanQuotesIsReadAndNormalised)
{
    const std::optional<Json> parsed
        = parse_ai_json_any_from_clipboard_text(QString::fromUtf8(fixture("week_answer_prose.txt")));
    ASSERT_TRUE(parsed.has_value());
    const Json answer = normalize_ai_plan_schema(unwrap_ai_payload(*parsed));
    const Json& trainings = answer.at("trainings");
    ASSERT_EQ(trainings.size(), 3u);
    // The German quotes belong to the value. Turned into straight ones, they would end the JSON
    // string early.
    EXPECT_EQ(trainings[0].at("description"), "Nach dem \u201eEinrollen\u201c 4x8 Minuten");
    EXPECT_EQ(dump_compact(trainings[0].at("duration")), "90");
    EXPECT_EQ(dump_compact(trainings[1].at("duration")), "50");
    EXPECT_FALSE(trainings[1].contains("duration_minutes"));
    EXPECT_EQ(dump_compact(trainings[2].at("duration")), "45");
}

// ---- Unwrapping and the full-plan test ----------------------------------------------------------------

TEST(AiAnswerUnwrapping, OneWrapperLevelGoesInKeyOrder)
{
    struct Row {
        const char* name;
        const char* answer;
        const char* plain; // unwrap_ai_payload
        const char* nutrition; // unwrap_ai_nutrition_payload
    };
    // In the second row payload is tried before data, although data comes first. The two expected
    // columns differ only where the wrapper holds days or nutrition: the plain unwrap does not
    // take these as a reason to unwrap, the nutrition one does. In the row with two levels the
    // outer data goes and the inner one stays.
    const Row rows[] = {
        { "a data wrapper around trainings goes", R"({"data":{"trainings":[]}})", R"({"trainings":[]})",
            R"({"trainings":[]})" },
        { "wrapper keys are tried in their order, not the answer's",
            R"({"data":{"trainings":[1]},"payload":{"phases":[]}})", R"({"phases":[]})", R"({"phases":[]})" },
        { "the answer's own trainings do not stop the unwrap", R"({"trainings":[1],"data":{"workouts":[2]}})",
            R"({"workouts":[2]})", R"({"workouts":[2]})" },
        { "a wrapper holding only null content stays", R"({"result":{"trainings":null}})",
            R"({"result":{"trainings":null}})", R"({"result":{"trainings":null}})" },
        { "a wrapped week is unwrapped only for the nutrition paste", R"({"data":{"days":[{"day":"2025-03-17"}]}})",
            R"({"data":{"days":[{"day":"2025-03-17"}]}})", R"({"days":[{"day":"2025-03-17"}]})" },
        { "a wrapped nutrition object too", R"({"result":{"nutrition":{"days":[]}}})",
            R"({"result":{"nutrition":{"days":[]}}})", R"({"nutrition":{"days":[]}})" },
        { "only one level is removed", R"({"data":{"phase":{"a":1},"data":{"trainings":[]}}})",
            R"({"phase":{"a":1},"data":{"trainings":[]}})", R"({"phase":{"a":1},"data":{"trainings":[]}})" },
        { "a list stays a list", R"([{"data":{"trainings":[]}}])", R"([{"data":{"trainings":[]}}])",
            R"([{"data":{"trainings":[]}}])" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dump_compact(unwrap_ai_payload(j(row.answer))), row.plain);
        EXPECT_EQ(dump_compact(unwrap_ai_nutrition_payload(j(row.answer))), row.nutrition);
    }
}

// Two questions are asked of the same answer: whether it claims to be a full plan, for which the
// key phases is enough, and whether its phases can be used. Valid means a list with at least one
// entry, where each entry is an object with id, start_date and end_date set.
TEST(AiAnswerUnwrapping, FullPlansAreRecognisedAndValidated)
{
    struct Row {
        const char* name;
        const char* answer;
        bool looks_full;
        bool valid;
    };
    // Blank covers 0, false and white space. One blank member fails the whole answer, as P2 with
    // its blank end date does although P1 is complete.
    const Row rows[] = {
        { "complete phases are valid", R"({"phases":[{"id":"P1","start_date":"2025-03-03","end_date":"2025-03-09"}]})",
            true, true },
        { "null phases count as a full plan and fail", R"({"phases":null})", true, false },
        { "an empty phase list fails", R"({"phases":[]})", true, false },
        { "the id 0 is blank", R"({"phases":[{"id":0,"start_date":"2025-03-03","end_date":"2025-03-09"}]})", true,
            false },
        { "one incomplete phase fails the answer",
            R"({"phases":[{"id":"P1","start_date":"2025-03-03","end_date":"2025-03-09"},{"id":"P2","start_date":"2025-03-10","end_date":" "}]})",
            true, false },
        { "a phase that is no object fails", R"({"phases":["P1"]})", true, false },
        // Blank is the answers' own rule: a list or object counts by its text form, so it is set.
        { "an empty list as id is set", R"({"phases":[{"id":[],"start_date":"2025-03-03","end_date":"2025-03-09"}]})",
            true, true },
        { "an empty object as a date is set", R"({"phases":[{"id":"P1","start_date":{},"end_date":"2025-03-09"}]})",
            true, true },
        { "false is blank", R"({"phases":[{"id":false,"start_date":"2025-03-03","end_date":"2025-03-09"}]})", true,
            false },
        { "a trainings answer is no full plan", R"({"trainings":[]})", false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json answer = j(row.answer);
        EXPECT_EQ(looks_like_full_plan_payload(answer), row.looks_full);
        EXPECT_EQ(validate_full_plan_payload(answer), row.valid);
    }
    EXPECT_FALSE(looks_like_full_plan_payload(nullptr));
}

// ---- Normalisation -------------------------------------------------------------------------------------

TEST(AiAnswerNormalisation, TheTrainingDurationRuleBringsEveryFormToMinutes)
{
    struct Row {
        const char* name;
        const char* training;
        const char* duration; // compact JSON of the resulting `duration`
    };
    // Plain numbers up to 240 are minutes. Above that a multiple of 60 is taken as seconds, so 300
    // gives 5 and 960 gives 16, while 250 and 999 stay. From 1000 on, a number is seconds even
    // when it is no multiple: 1000 / 60 gives 16.666666666666668. A text that reads as a number
    // follows the same rule, so " 3600 " gives 60, while the clock form 1:30:00 gives its 90
    // minutes directly.
    const Row rows[] = {
        { "45 stays minutes", R"({"duration":45})", "45" },
        { "240 stays minutes", R"({"duration":240})", "240" },
        { "300 is a whole multiple of 60 above 240: seconds", R"({"duration":300})", "5" },
        { "250 stays minutes", R"({"duration":250})", "250" },
        { "960 is seconds", R"({"duration":960})", "16" },
        { "999 stays minutes", R"({"duration":999})", "999" },
        { "3600 is seconds", R"({"duration":3600})", "60" },
        { "1000 is seconds and keeps its fraction", R"({"duration":1000})", "16.666666666666668" },
        { "a whole float becomes an integer", R"({"duration":45.0})", "45" },
        { "the text 90 becomes the number 90", R"({"duration":"90"})", "90" },
        { "a decimal comma counts as the point", R"({"duration":"1,5"})", "1.5" },
        { "a decimal text of seconds is seconds", R"({"duration":" 3600 "})", "60" },
        { "hours, minutes and seconds", R"({"duration":"1:30:00"})", "90" },
        { "minutes with m", R"({"duration":"45m"})", "45" },
        { "an unreadable text stays as it is", R"({"duration":"45 min"})", "\"45 min\"" },
        { "zero stays", R"({"duration":0})", "0" },
        { "null stays", R"({"duration":null})", "null" },
        { "duration_minutes wins over duration", R"({"duration_minutes":50,"duration":3000})", "50" },
        { "duration_minutes alone gives the duration", R"({"duration_minutes":45})", "45" },
        { "duration_minutes of 0 falls back to duration", R"({"duration_minutes":0,"duration":60})", "60" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json out = normalize_trainings_list(Json::array({ j(row.training) }));
        ASSERT_EQ(out.size(), 1u);
        const Json& t = out[0];
        EXPECT_FALSE(t.contains("duration_minutes"));
        ASSERT_TRUE(t.contains("duration"));
        EXPECT_EQ(dump_compact(t.at("duration")), row.duration);
    }
    // Entries that are no objects are kept as they are.
    EXPECT_EQ(dump_compact(normalize_trainings_list(j(R"(["x",{"duration":300}])"))), R"(["x",{"duration":5}])");
}

TEST(AiAnswerNormalisation, AliasesFillThePlanKeysAndStay)
{
    // Aliases stand at the top, in the event, in the single phase and in the list of phases.
    // Values change on the way: 3600 seconds become 60 minutes, the plan uid and the event's start
    // date lose their outer blanks, and the athlete object shrinks to its name.
    const Json answer = j(R"({
        "workouts": [{"date": "2025-03-10", "duration": 3600}],
        "planUid": "  U-1 ",
        "athlete": {"name": "Anna", "ftp": 250},
        "event": {"startDate": " 2025-03-03 ", "end_date": "2025-06-01"},
        "phase": {"sessions": [{"duration_minutes": 30}]},
        "phases": [
            "kein Objekt",
            {"id": "P1", "start": "2025-03-03", "endDate": "2025-03-09", "training": [{"duration": "1:00:00"}]},
            {"id": "P2", "start_date": " ", "from": "2025-03-10", "end_date": "2025-03-16", "trainings": []}
        ]
    })");
    const Json out = normalize_ai_plan_schema(answer);

    EXPECT_EQ(dump_compact(out.at("trainings")), R"([{"date":"2025-03-10","duration":60}])");
    EXPECT_TRUE(out.contains("workouts"));
    EXPECT_EQ(out.at("plan_uid"), "U-1");
    EXPECT_EQ(out.at("athlete"), "Anna");
    EXPECT_EQ(out.at("event").at("plan_start_date"), "2025-03-03");
    EXPECT_EQ(out.at("event").at("plan_end_date"), "2025-06-01");
    EXPECT_EQ(dump_compact(out.at("phase").at("trainings")), R"([{"duration":30}])");

    const Json& phases = out.at("phases");
    // The text entry is dropped, so P1 moves to index 0. Lists of trainings differ here:
    // normalize_trainings_list keeps entries that are no objects.
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[0].at("start_date"), "2025-03-03");
    EXPECT_EQ(phases[0].at("end_date"), "2025-03-09");
    EXPECT_EQ(dump_compact(phases[0].at("trainings")), R"([{"duration":60}])");
    // A start_date of one blank counts as missing, so from supplies the date.
    EXPECT_EQ(phases[1].at("start_date"), "2025-03-10");
    EXPECT_EQ(phases[1].at("end_date"), "2025-03-16");

    // The answer handed in by reference is untouched.
    EXPECT_EQ(answer.at("phases").size(), 3u);
    EXPECT_FALSE(answer.contains("trainings"));
}

TEST(AiAnswerNormalisation, TheFirstPresentAliasDecidesEvenWhenUnusable)
{
    struct Row {
        const char* name;
        const char* answer;
        const char* key;
        const char* expected; // compact JSON of out[key], or "absent"
    };
    // A null alias is passed over, but an unusable text ends the search: workouts as a text hides
    // the good list in sessions, and a blank planUid hides plan_id. For trainings, an existing key
    // blocks the search even when its value is null.
    const Row rows[] = {
        { "a non-list first alias stops the trainings search", R"({"workouts":"x","sessions":[1]})", "trainings",
            "absent" },
        { "a null alias is skipped", R"({"workouts":null,"sessions":[1]})", "trainings", "[1]" },
        { "an existing trainings key is never replaced", R"({"trainings":null,"workouts":[1]})", "trainings", "null" },
        { "a blank first alias stops the plan uid search", R"({"planUid":" ","plan_id":"P"})", "plan_uid", "absent" },
        { "a number is no plan uid", R"({"plan_id":7})", "plan_uid", "absent" },
        { "an athlete object without a name text stays", R"({"athlete":{"name":"","athlete":"Bo"}})", "athlete",
            R"({"name":"","athlete":"Bo"})" },
        { "the athlete falls back to the object's athlete", R"({"athlete":{"athlete":"Bo"}})", "athlete", "\"Bo\"" },
        { "an event that is no object is replaced by an empty one", R"({"event":"A-Rennen"})", "event", "{}" },
        { "an event is added when missing", R"({})", "event", "{}" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json out = normalize_ai_plan_schema(j(row.answer));
        // A missing member comes back as a null pointer and a JSON null as a value, so the table
        // can tell absent from null.
        const Json* value = find_member(out, row.key);
        EXPECT_EQ(value ? dump_compact(*value) : std::string("absent"), row.expected);
    }
    EXPECT_EQ(dump_compact(normalize_ai_plan_schema(j("[1]"))), "[1]");
}

// ---- Trainings merge ----------------------------------------------------------------------------------

TEST(TrainingsMerge, AWeekAnswerClearsItsDateWindowInEveryPhase)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    // Wednesday to Friday of the week 2025-03-10, which P1 and P2 share.
    const Json answer = normalize_ai_plan_schema(j(R"({"trainings": [
        {"id": "n2", "date": "2025-03-14", "name": "Neu Freitag", "duration": 60},
        {"id": "n1", "date": "2025-03-12", "name": "Neu Mittwoch", "duration": 45},
        "kein Objekt"
    ]})"));
    // The window runs from the earliest to the latest date in the answer, 2025-03-12 to
    // 2025-03-14, though Friday is listed first. The new trainings go into the target phase P2
    // only, sorted by date, so n1 stands before n2; the plain text entry is dropped.
    const Json out = merge_ai_response_into_trainingsplan(doc, answer, QStringLiteral("P2"));

    EXPECT_EQ(training_ids(phase_of(out, "P1")), (std::vector<std::string> { "t1", "t2", "t3" }));
    EXPECT_EQ(training_ids(phase_of(out, "P2")), (std::vector<std::string> { "t9", "n1", "n2", "t7", "t8" }));
    // Nothing else of the document moves.
    EXPECT_EQ(out.at("plan"), doc.at("plan"));
    EXPECT_EQ(phase_of(out, "P2").at("nutrition"), phase_of(doc, "P2").at("nutrition"));
}

TEST(TrainingsMerge, WithoutAWindowTheTargetsTrainingsAreReplaced)
{
    struct Row {
        const char* name;
        const char* answer;
        std::vector<std::string> p2;
    };
    // Without a readable date there is no window to clear, so the target's list is replaced as a
    // whole. In the first row B comes before A: B has no date, and a missing date sorts before the
    // text bald.
    const Row rows[] = {
        { "trainings without a readable date replace all", R"({"trainings":[{"name":"A","date":"bald"},{"name":"B"}]})",
            { "B", "A" } },
        { "an empty list empties the phase", R"({"trainings":[]})", {} },
        { "a phase object carries the trainings", R"({"phase":{"trainings":[{"name":"C"}]}})", { "C" } },
    };
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json out = merge_ai_response_into_trainingsplan(doc, j(row.answer), QStringLiteral("P2"));
        EXPECT_EQ(training_ids(phase_of(out, "P2")), row.p2);
        EXPECT_EQ(training_ids(phase_of(out, "P1")), training_ids(phase_of(doc, "P1")));
    }
}

TEST(TrainingsMerge, TrainingsSortByDateThenStartTimeThenName)
{
    const Json doc = j(R"({"phases":[{"id":"P","start_date":"2025-03-10","end_date":"2025-03-16","trainings":[]}]})");
    const UnchangedInput guard(doc);
    const Json answer = j(R"({"trainings":[
        {"name":"spät","date":"2025-03-11","start_time":"17:00"},
        {"name":"b","date":"2025-03-11","start_time":"07:00"},
        {"name":"ohne Zeit","date":"2025-03-11"},
        {"name":"a","date":"2025-03-11","start_time":"07:00"},
        {"name":"Montag","date":"2025-03-10","start_time":"20:00"}
    ]})");
    const Json out = merge_ai_response_into_trainingsplan(doc, answer, QStringLiteral("P"));
    // Montag comes first by its date in spite of 20:00. On 2025-03-11 a missing start time sorts
    // before 07:00, and the tie at 07:00 is settled by name, a before b.
    EXPECT_EQ(training_ids(phase_of(out, "P")), (std::vector<std::string> { "Montag", "ohne Zeit", "a", "b", "spät" }));
}

TEST(TrainingsMerge, TheAnswersKeysUpdateThePhaseButNeverItsIdentityOrRange)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    // A week answer that carries its own week's dates, an id and a type; the normaliser adds `event`.
    const Json answer = normalize_ai_plan_schema(j(R"({
        "id": "W11", "type": "week", "start_date": "2025-03-10", "end_date": "2025-03-16",
        "description": "Woche mit Intervallen", "focus": "VO2max",
        "trainings": [{"id": "n1", "date": "2025-03-14", "name": "Intervalle"}]
    })"));
    // Makes sure the normaliser did add event; without it the later check that P2 has none would
    // prove nothing.
    ASSERT_TRUE(answer.contains("event"));
    const Json out = merge_ai_response_into_trainingsplan(doc, answer, QStringLiteral("P2"));
    const Json& p2 = phase_of(out, "P2");
    EXPECT_EQ(p2.at("id"), "P2");
    EXPECT_EQ(p2.at("type"), "build_1");
    // Taking over the answer's range would shrink P2 to a single week that starts three days
    // before the phase does.
    EXPECT_EQ(p2.at("start_date"), "2025-03-13");
    EXPECT_EQ(p2.at("end_date"), "2025-03-30");
    EXPECT_FALSE(p2.contains("event"));
    EXPECT_EQ(p2.at("description"), "Woche mit Intervallen");
    EXPECT_EQ(p2.at("focus"), "VO2max");
}

TEST(TrainingsMerge, IdsCompareAsTextsAndNoTargetMeansNoChange)
{
    const Json doc = j(R"({"phases":[{"id":3,"trainings":[{"name":"alt"}]}]})");
    const UnchangedInput guard(doc);
    const Json answer = j(R"({"trainings":[{"name":"neu"}]})");
    EXPECT_EQ(training_ids(merge_ai_response_into_trainingsplan(doc, answer, QStringLiteral("3")).at("phases")[0]),
        (std::vector<std::string> { "neu" }));
    // No target, an unknown target and a document without phases are no errors: the caller gets an
    // equal document back.
    EXPECT_EQ(merge_ai_response_into_trainingsplan(doc, answer), doc);
    EXPECT_EQ(merge_ai_response_into_trainingsplan(doc, answer, QStringLiteral("4")), doc);
    const Json no_phases = j(R"({"phases":[]})");
    EXPECT_EQ(merge_ai_response_into_trainingsplan(no_phases, answer, QStringLiteral("3")), no_phases);
}

TEST(TrainingsMerge, AFullPlanAnswerBuildsADocumentOfItsOwn)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    // The key phases makes this a full plan, and as such it is not valid. The document comes back
    // unchanged even though P1 is a usable target.
    EXPECT_EQ(merge_ai_response_into_trainingsplan(doc, j(R"({"phases":"keine"})"), QStringLiteral("P1")), doc);

    const Json answer = normalize_ai_plan_schema(j(R"({
        "plan_uid": "U-9", "athlete": {"name": "Anna"}, "plan": {"name": "Saison", "event_A": {}, "event": {}},
        "event": {"name": "Marathon", "date": "2025-06-01"},
        "phases": [
            {"id": "B", "start_date": "2025-04-07", "end_date": "2025-04-20"},
            {"id": "A", "start_date": "2025-03-03", "end_date": "2025-04-06"}
        ]
    })"));
    const Json out = merge_ai_response_into_trainingsplan(doc, answer);
    // The phases keep the answer's order, B before A; they are not sorted by date.
    EXPECT_EQ(out.at("phases"), answer.at("phases"));
    EXPECT_EQ(out.at("athlete"), "Anna");
    // The range is the earliest start and the latest end over the phases, whatever their order:
    // 2025-03-03 from A and 2025-04-20 from B.
    EXPECT_EQ(out.at("event").at("plan_start_date"), "2025-03-03");
    EXPECT_EQ(out.at("event").at("plan_end_date"), "2025-04-20");
    const Json& plan = out.at("plan");
    EXPECT_EQ(plan.at("name"), "Saison");
    EXPECT_EQ(plan.at("uid"), "U-9");
    EXPECT_EQ(plan.at("start_date"), "2025-03-03");
    EXPECT_EQ(plan.at("end_date"), "2025-04-20");
    // event_a takes its content from the answer's top-level event; the plan's empty event_A and
    // event are dropped, so one spelling remains.
    EXPECT_EQ(plan.at("event_a").at("name"), "Marathon");
    EXPECT_FALSE(plan.contains("event_A"));
    EXPECT_FALSE(plan.contains("event"));
    EXPECT_EQ(out.at("plan_uid"), "U-9");
    EXPECT_FALSE(out.contains("ai_answers"));
}

// ---- Nutrition-week merge -----------------------------------------------------------------------------

namespace {

const Json& nutrition_of(const Json& doc, std::string_view phase) { return phase_of(doc, phase).at("nutrition"); }

Json merge_week(const Json& doc, std::string_view answer, const char* start, const char* end)
{
    return merge_ai_response_into_nutrition_week(
        doc, j(answer), QStringLiteral("P2"), QString::fromLatin1(start), QString::fromLatin1(end));
}

} // namespace

TEST(NutritionMerge, APartialFirstWeekKeepsItsStoredRangeIndexAthleteAndNotes)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    // The answer covers the whole week Monday to Sunday; the phase starts on Thursday.
    const Json out = merge_week(doc, R"({"nutrition": {
        "start_date": "2025-03-10", "end_date": "2025-03-16", "week_index": 99, "description": "Neu",
        "athlete": {"ftp": 300}, "manual_infos": {"text": "vom Assistenten"},
        "days": [{"date": "2025-03-10", "meals": []}, {"day": "2025-03-16", "meals": []}]
    }})",
        "2025-03-13", "2025-03-16");

    const Json& weeks = nutrition_of(out, "P2");
    // Still two weeks: the selected range matched the first stored week, which is updated in place
    // and not appended.
    ASSERT_EQ(weeks.size(), 2u);
    const Json& week = weeks[0];
    EXPECT_EQ(week.at("start_date"), "2025-03-13");
    EXPECT_EQ(week.at("end_date"), "2025-03-16");
    // week_index, athlete and manual_infos stay as stored: the answer's 99, its ftp of 300 and its
    // own notes are passed over, while its description is taken.
    EXPECT_EQ(week.at("week_index"), 11);
    EXPECT_EQ(week.at("athlete").at("ftp"), 250);
    EXPECT_EQ(week.at("manual_infos").at("text"), "Keine Nüsse");
    EXPECT_EQ(week.at("description"), "Neu");
    // The first day had only date and gets day added behind it; the second already has day. Days
    // are not cut to the stored range, so 2025-03-10 stays although the week begins on 2025-03-13.
    EXPECT_EQ(dump_compact(week.at("days")),
        R"([{"date":"2025-03-10","meals":[],"day":"2025-03-10"},{"day":"2025-03-16","meals":[]}])");
    EXPECT_EQ(weeks[1], nutrition_of(doc, "P2")[1]);
}

TEST(NutritionMerge, AnUnmatchedWeekIsAppendedWithItsRangeAndIsoWeek)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    struct Row {
        const char* name;
        const char* answer;
        const char* start;
        const char* end;
        int week_index;
    };
    // The days are listed out of order, so the range comes from the earliest and the latest one,
    // 2025-03-24 and 2025-03-26. In the second row the time part T08:00:00 is cut off. All three
    // ranges begin on Monday 2025-03-24, which lies in ISO week 13.
    const Row rows[] = {
        { "the range comes from the days", R"({"days":[{"date":"2025-03-26"},{"day":"2025-03-24"}]})", "2025-03-24",
            "2025-03-26", 13 },
        { "the answer's own dates win, as ISO dates",
            R"({"start_date":"2025-03-24T08:00:00","end_date":"2025-03-30","days":[{"day":"2025-03-25"}]})",
            "2025-03-24", "2025-03-30", 13 },
        { "without dates the selected week is the range", R"({"days":[{"meals":[]}],"description":"x"})", "2025-03-24",
            "2025-03-30", 13 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json out = merge_week(doc, row.answer, "2025-03-24", "2025-03-30");
        const Json& weeks = nutrition_of(out, "P2");
        // No stored week matches the selected one, so the answer becomes the third entry.
        ASSERT_EQ(weeks.size(), 3u);
        EXPECT_EQ(weeks[2].at("start_date"), row.start);
        EXPECT_EQ(weeks[2].at("end_date"), row.end);
        EXPECT_EQ(weeks[2].at("week_index"), row.week_index);
    }
    // The ISO week of a range that starts in the old year's last days.
    const Json year_end = merge_ai_response_into_nutrition_week(j(R"({"phases":[{"id":"Y","nutrition":[]}]})"),
        j(R"({"days":[{"day":"2024-12-30"}]})"), QStringLiteral("Y"), QStringLiteral("2024-12-30"),
        QStringLiteral("2025-01-05"));
    // Monday 2024-12-30 belongs to the week whose Thursday is 2025-01-02, which makes it ISO week
    // 1 of 2025.
    EXPECT_EQ(nutrition_of(year_end, "Y")[0].at("week_index"), 1);
}

TEST(NutritionMerge, AWeekWithoutDaysUpdatesTheMatchedWeekAndKeepsItsDays)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    const Json out = merge_week(doc,
        R"({"description": "Mehr Kohlenhydrate", "shopping_list": ["Reis"], "start_date": "2025-03-01", "days": []})",
        "2025-03-17", "2025-03-23");
    // The start date 2025-03-01 in the answer neither redirects the merge nor replaces the stored
    // date.
    const Json& week = nutrition_of(out, "P2")[1];
    EXPECT_EQ(week.at("description"), "Mehr Kohlenhydrate");
    EXPECT_EQ(dump_compact(week.at("shopping_list")), R"(["Reis"])");
    EXPECT_EQ(week.at("start_date"), "2025-03-17");
    // An empty days list means nothing to replace, so it must not wipe the stored days.
    EXPECT_EQ(week.at("days"), nutrition_of(doc, "P2")[1].at("days"));
}

TEST(NutritionMerge, ManualNotesOfTheAnswerStayOnlyWhenAppended)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    auto answer = [](const char* day) {
        return std::string(R"({"manual_infos":{"text":"vom Assistenten"},"days":[{"day":")") + day + R"("}]})";
    };

    // 2025-03-18 lies in the second stored week, which is replaced. Notes are kept from the stored
    // side only, and this week has none there, so the answer's notes disappear.
    const Json replaced = merge_week(doc, answer("2025-03-18"), "2025-03-17", "2025-03-23");
    ASSERT_EQ(nutrition_of(replaced, "P2").size(), 2u);
    EXPECT_FALSE(nutrition_of(replaced, "P2")[1].contains("manual_infos"));

    // No stored week matches, so there are no stored notes to protect and the answer's own are
    // kept.
    const Json appended = merge_week(doc, answer("2025-03-25"), "2025-03-24", "2025-03-30");
    ASSERT_EQ(nutrition_of(appended, "P2").size(), 3u);
    EXPECT_EQ(nutrition_of(appended, "P2")[2].at("manual_infos").at("text"), "vom Assistenten");
}

TEST(NutritionMerge, TheTargetIsTheExactWeekThenTheAnswersRangeThenTheBestOverlap)
{
    struct Row {
        const char* name;
        const char* stored; // the phase's nutrition list
        const char* answer_dates; // start_date and end_date members of the answer
        int replaced; // index that now holds the answer, or -1 when it was appended
    };
    // The selected week is 2025-03-17 to 2025-03-23 in each row. Equal ranges are looked for
    // first, and only then do shared days count. In the row on more shared days the first entry
    // shares two days, 17 and 18 March, and the second five, 19 to 23 March. In the tie row both
    // entries share 17 to 20 March with the answer; the first begins seven days before it and the
    // second ends one day after it, so the second is nearer.
    const Row rows[] = {
        { "the selected week's exact texts win at once",
            R"([{"start_date":"2025-03-17","end_date":"2025-03-19"},{"start_date":"2025-03-17","end_date":"2025-03-23"}])",
            R"("start_date":"2025-03-17","end_date":"2025-03-19")", 1 },
        { "the last entry equal to the answer's range wins",
            R"([{"start_date":"2025-03-18","end_date":"2025-03-19"},{"start_date":"2025-03-18","end_date":"2025-03-19"}])",
            R"("start_date":"2025-03-18","end_date":"2025-03-19")", 1 },
        { "an overlap never displaces a range match",
            R"([{"start_date":"2025-03-18","end_date":"2025-03-19"},{"start_date":"2025-03-17","end_date":"2025-03-22"}])",
            R"("start_date":"2025-03-18","end_date":"2025-03-19")", 0 },
        { "more shared days win",
            R"([{"start_date":"2025-03-14","end_date":"2025-03-18"},{"start_date":"2025-03-19","end_date":"2025-03-25"}])",
            R"("start_date":"2025-03-17","end_date":"2025-03-23")", 1 },
        { "at equal shared days the nearer range wins",
            R"([{"start_date":"2025-03-10","end_date":"2025-03-20"},{"start_date":"2025-03-17","end_date":"2025-03-21"}])",
            R"("start_date":"2025-03-17","end_date":"2025-03-20")", 1 },
        { "a stored time part is only scored", R"([{"start_date":"2025-03-17T00:00:00","end_date":"2025-03-23"}])",
            R"("start_date":"2025-03-17","end_date":"2025-03-23")", 0 },
        { "sharing days only with the selected week still counts",
            R"([{"start_date":"2025-03-17","end_date":"2025-03-18"}])",
            R"("start_date":"2025-04-07","end_date":"2025-04-13")", 0 },
        { "unreadable or blank ranges are passed over",
            R"([{"start_date":"bald","end_date":"später"},{"start_date":" ","end_date":"2025-03-23"}])",
            R"("start_date":"2025-03-17","end_date":"2025-03-23")", -1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json doc = j(std::string(R"({"phases":[{"id":"P2","nutrition":)") + row.stored + "}]}");
        const UnchangedInput guard(doc);
        const std::string answer
            = std::string("{") + row.answer_dates + R"(,"description":"NEU","days":[{"day":"2025-03-18"}]})";
        const Json out = merge_week(doc, answer, "2025-03-17", "2025-03-23");
        const Json& weeks = nutrition_of(out, "P2");
        // -1 stands for appended, an index beyond the stored list, and also for not found at all.
        // The size check below separates the two, as an appended answer makes the list one longer.
        int found = -1;
        for (size_t i = 0; i < weeks.size(); ++i)
            if (member_text(weeks[i], "description") == "NEU")
                found = i < doc.at("phases")[0].at("nutrition").size() ? int(i) : -1;
        EXPECT_EQ(found, row.replaced);
        EXPECT_EQ(weeks.size(), doc.at("phases")[0].at("nutrition").size() + (row.replaced < 0 ? 1 : 0));
    }
}

TEST(NutritionMerge, AWrappedWeekIsMergedAfterTheNutritionUnwrap)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    const Json answer = j(R"({"data": {"description": "Neu", "days": [{"day": "2025-03-18", "meals": []}]}})");

    // The unwrap has to come before the merge: with the wrapper still on, days and description
    // would sit below data and not at the top of the week.
    const Json out = merge_ai_response_into_nutrition_week(doc, unwrap_ai_nutrition_payload(answer),
        QStringLiteral("P2"), QStringLiteral("2025-03-17"), QStringLiteral("2025-03-23"));
    const Json& week = nutrition_of(out, "P2")[1];
    EXPECT_EQ(week.at("description"), "Neu");
    EXPECT_EQ(dump_compact(week.at("days")), R"([{"day":"2025-03-18","meals":[]}])");
    EXPECT_FALSE(week.contains("data"));
}

TEST(NutritionMerge, NothingToMergeIntoGivesTheDocumentBack)
{
    const Json doc = plan_fixture();
    const UnchangedInput guard(doc);
    // A list as answer, an unknown phase and a document without phases each leave nothing to
    // merge; no phase is created for them.
    EXPECT_EQ(merge_week(doc, "[1]", "2025-03-17", "2025-03-23"), doc);
    EXPECT_EQ(merge_ai_response_into_nutrition_week(doc, j(R"({"days":[]})"), QStringLiteral("P9"),
                  QStringLiteral("2025-03-17"), QStringLiteral("2025-03-23")),
        doc);
    const Json empty = j(R"({"phases":[]})");
    EXPECT_EQ(merge_ai_response_into_nutrition_week(empty, j(R"({"days":[]})"), QStringLiteral("P2"),
                  QStringLiteral("2025-03-17"), QStringLiteral("2025-03-23")),
        empty);
}

// ---- Persistence ---------------------------------------------------------------------------------------

TEST(PlanPersistence, StripRemovesTheRawAnswersFromACopy)
{
    // Two different keys have to go: ai_answers at the top of the document and ai_answer inside a
    // phase. The entry that is a plain text has no key to remove and stays in the list.
    const Json doc = j(R"({"ai_answers":{"k":"v"},"phases":[{"id":"P","ai_answer":"raw","trainings":[]},"x"]})");
    const UnchangedInput guard(doc);
    EXPECT_EQ(dump_compact(strip_ai_transients_for_persist(doc)), R"({"phases":[{"id":"P","trainings":[]},"x"]})");
}

TEST(PlanPersistence, WritesBothLayoutsNormalisesAndRebindsAfterAWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plan = dir.filePath(QStringLiteral("trainingsplan.json"));
    const QString other = dir.filePath(QStringLiteral("Trainingsplan/trainingsplan.json"));
    QDir(dir.path()).mkpath(QStringLiteral("Trainingsplan"));
    // Opening for writing creates an empty file, which the temporary QFile closes at once. The
    // second layout is written only where its file already exists, so the check on it below needs
    // this line.
    QFile(other).open(QIODevice::WriteOnly);

    std::vector<std::string> ran;
    QString bound;
    PlanPersistHooks hooks;
    // The normalisers run in order until one throws. The failure stays inside, the change already
    // made, n = 1, is kept, and the third one does not run.
    hooks.normalisers = { [&](Json& d) {
                             ran.push_back("first");
                             d["n"] = 1;
                         },
        [&](Json&) {
            ran.push_back("failing");
            throw std::runtime_error("kaputt");
        },
        [&](Json&) { ran.push_back("skipped"); } };
    // Receives the document as written, not the one passed in: ai_answer and ai_answers are gone
    // and n is there.
    hooks.rebind = [&](const QString& path, const Json& written) {
        bound = path;
        EXPECT_EQ(dump_compact(written), R"({"phases":[{"id":"P"}],"n":1})");
    };
    const Json doc = j(R"({"phases":[{"id":"P","ai_answer":"raw"}],"ai_answers":{}})");
    persist_trainingsplan_best_effort(plan, doc, hooks);

    EXPECT_EQ(ran, (std::vector<std::string> { "first", "failing" }));
    EXPECT_EQ(bound, plan);
    // The file is indented by two spaces and ends with a line break; n follows phases because
    // members keep the order in which they were added.
    const std::string expected = "{\n  \"phases\": [\n    {\n      \"id\": \"P\"\n    }\n  ],\n  \"n\": 1\n}\n";
    EXPECT_EQ(read_file_bytes(plan).toStdString(), expected);
    EXPECT_EQ(read_file_bytes(other).toStdString(), expected);

    // From inside a "Trainingsplan" folder, in any letter case, the other layout is one folder up.
    persist_trainingsplan_best_effort(
        dir.filePath(QStringLiteral("TRAININGSPLAN/trainingsplan.json")), j(R"({"v":2})"));
    // plan exists from the first call, so this time it is the other layout's file and is
    // overwritten. The hooks are optional and left out here.
    EXPECT_EQ(read_file_bytes(plan).toStdString(), "{\n  \"v\": 2\n}\n");
}

TEST(PlanPersistence, ThroughTheStoreWritesTheBoundFileWithoutCredentialsAndRebinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plan = dir.filePath(QStringLiteral("trainingsplan.json"));
    // The store is shared by the whole process, so an earlier test could have left it bound.
    project_json().rebind({}, Json::object());
    persist_trainingsplan_best_effort(j(R"({"x":1})"));
    EXPECT_FALSE(QFileInfo::exists(plan)); // unbound: nothing is written

    project_json().rebind(plan, Json::object());
    const Json doc = j(R"({"athlete":{"level":"Experte","intervals":{"api_key":"k-secret"}},
        "phases":[{"id":"P","ai_answer":"raw"}],"ai_answers":{"w":"raw"}})");
    persist_trainingsplan_best_effort(doc);
    const std::string written = read_file_bytes(plan).toStdString();
    EXPECT_EQ(written.find("k-secret"), std::string::npos);
    // Searching for ai_answer finds ai_answers as well, because the shorter key is part of the
    // longer.
    EXPECT_EQ(written.find("ai_answer"), std::string::npos);
    EXPECT_EQ(project_json().path(), plan);
    // The store has to hold the document as written, without the key and the raw answers, and so
    // counts as saved.
    EXPECT_FALSE(project_json().is_dirty());
    EXPECT_EQ(dump_pretty(*project_json().as_dict()), written);
    // Unbinds the store before the temporary folder is deleted, so that a later test does not
    // write to a path that is gone.
    project_json().rebind({}, Json::object());
}

TEST(PlanPersistence, AFailedWriteIsIgnoredAndNeverRebinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A parent that is a regular file makes the write fail, also for root.
    const QString blocker = dir.filePath(QStringLiteral("datei"));
    QFile(blocker).open(QIODevice::WriteOnly);
    bool rebound = false;
    PlanPersistHooks hooks;
    hooks.rebind = [&](const QString&, const Json&) { rebound = true; };
    persist_trainingsplan_best_effort(blocker + QStringLiteral("/trainingsplan.json"), j("{}"), hooks);
    // Rebinding after a failed write would point the caller at a file that does not exist.
    EXPECT_FALSE(rebound);

    persist_trainingsplan_best_effort(QStringLiteral("  "), j("{}"), hooks);
    EXPECT_FALSE(rebound);
    // No layout fallback is made up: a missing other-layout file is not created.
    const QString plan = dir.filePath(QStringLiteral("trainingsplan.json"));
    // The same hooks with a writable path show that the flag can turn true, which gives the two
    // checks above their meaning.
    persist_trainingsplan_best_effort(plan, j("{}"), hooks);
    EXPECT_TRUE(rebound);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("Trainingsplan"))));
}
