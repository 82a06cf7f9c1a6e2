/*
 * Checks how plan steps become the text and fields of a calendar event. Raw steps are first turned
 * into canonical lines, the lines are joined with header, marker and free text into a description,
 * and the payload builder combines that description with moving time, type, colour and external
 * id. Other tests go the opposite way and find events again by the markers in their descriptions.
 * One shared list of raw steps runs through the line, description and moving-time tests, so their
 * expected values have to change together.
 */
#include "core/intervals/description.h"
#include "core/intervals/event_payloads.h"

#include "core/settings/config_loader.h"

#include <QProcess>
#include <QStandardPaths>

#include <optional>

#include <gtest/gtest.h>

using namespace bm;

namespace {

QStringList lines_of(const Json& steps) { return normalize_step_lines(steps); }

// The first table row of the step rules: loose lines, a repeat header, decimal minutes and empty entries.
Json first_row_steps() { return Json::array({ "- 10m Z1", "3x Hügel", "-1.5m Z5", "-2m Z1", "", "10m Z1", "" }); }

} // namespace

// A line is either a repeat header, which carries no dash, or a step, which gets one. A header
// needs a count, an x and a blank after it, so "3x10m Z2" is a step; so is "1000x Block", whose
// count has four digits. Decimal minutes have two readings: in "-0.30m" the two digits are
// seconds, giving 30s, while "-2.5m" is two and a half minutes, giving 150s.
TEST(StepLines, EntriesBecomeCanonicalLines)
{
    const struct {
        const char* rule;
        Json steps;
        QStringList lines;
    } rows[] = {
        { "loose lines, header kept, decimal minutes rewritten, inner empty kept, trailing empty dropped",
            first_row_steps(), { "-10m Z1", "3x Hügel", "-90s Z5", "-2m Z1", "", "-10m Z1" } },
        { "two digits up to 59 after the point are seconds", Json::array({ "-0.30m Z2" }), { "-30s Z2" } },
        { "whole minutes come out as minutes", Json::array({ "-1.00m" }), { "-1m" } },
        { "decimal minutes, rest of the line untouched", Json::array({ "-2.5m Z3 90rpm" }), { "-150s Z3 90rpm" } },
        { "upper-case decimal minutes", Json::array({ "-1.5M Z4" }), { "-90s Z4" } },
        { "upper-case whole minutes stay as written", Json::array({ "-10M Z2" }), { "-10M Z2" } },
        { "a header loses its dash", Json::array({ "- 4x Intervalle" }), { "4x Intervalle" } },
        { "blanks before the x", Json::array({ "4 x Intervalle" }), { "4 x Intervalle" } },
        { "no blank after the sign is no header", Json::array({ "3×Block" }), { "-3×Block" } },
        { "four digits are no header", Json::array({ "1000x Block" }), { "-1000x Block" } },
        { "a counted repeat is a step", Json::array({ "3x10m Z2" }), { "-3x10m Z2" } },
        { "outer blanks go, inner blank runs stay", Json::array({ "  -  10m   Z2  " }), { "-10m   Z2" } },
        { "upper-case X header", Json::array({ "2X Block" }), { "2X Block" } },
        { "other duration tokens are not touched",
            Json::array({ "-10min Z2", "-10m30s Z2", "-10ms", "-90s Z1", "-1:30:00 Z2", "-1.5h Z2" }),
            { "-10min Z2", "-10m30s Z2", "-10ms", "-90s Z1", "-1:30:00 Z2", "-1.5h Z2" } },
        { "only the leading token is rewritten", Json::array({ "-1.5m Z2 then 2.5m Z3" }), { "-90s Z2 then 2.5m Z3" } },
        { "a letter right after the unit is no minute token", Json::array({ "-1.5mü" }), { "-1.5mü" } },
        { "numbers go through the line rule as text", Json::array({ 5, nullptr, "-5m" }), { "-5", "", "-5m" } },
        { "only empty entries", Json::array({ "", "  " }), {} },
        { "not a list", Json("-10m Z1"), {} },
    };
    // The rule text is printed on failure, since the loop alone would not tell which row broke.
    for (const auto& row : rows)
        EXPECT_EQ(lines_of(row.steps), row.lines) << row.rule;
}

// An object with a usable duration or zone becomes a timed step of tokens in a fixed order:
// duration, ramp, zone, cadence, intensity, power. Without such a token it becomes a named step,
// with the time after a colon and the extras after a dash. Numbers are rounded to whole minutes
// with ties going to the even one, so 7.5 gives 8m and 2.5 gives 2m, whereas the text "1.5m" keeps
// its seconds and gives 90s.
TEST(StepLines, StepObjectsBecomeTimedOrNamedSteps)
{
    const struct {
        const char* rule;
        Json step;
        QString line;
    } rows[] = {
        { "duration in minutes, ramp before zone", Json { { "duration", 5 }, { "zone", "Z4" }, { "ramp", true } },
            "-5m ramp Z4" },
        { "seconds that are no whole minute", Json { { "duration_s", 90 }, { "zone", "Z5" } }, "-90s Z5" },
        { "seconds that are whole minutes", Json { { "duration_s", 120 } }, "-2m" },
        { "decimal minutes round half to even", Json { { "duration_minutes", 7.5 }, { "intensity", "warmup" } },
            "-8m intensity=warmup" },
        { "a number duration rounds half to even", Json { { "duration", 2.5 } }, "-2m" },
        { "a text duration goes through the token rule", Json { { "duration", " 1.5m " }, { "zone_name", "Z2" } },
            "-90s Z2" },
        { "zone wins over zone_name; cadence, intensity, power in order",
            Json { { "duration", "10m" }, { "zone", "Z3" }, { "zone_name", "tempo" }, { "cadence", "90rpm" },
                { "intensity", "active" }, { "power", 250 } },
            "-10m Z3 90rpm intensity=active P=250" },
        { "a duration that does not convert is taken as text", Json { { "duration_minutes", "lang" } }, "-lang" },
        { "a zone alone is timed", Json { { "zone", "Z2" } }, "-Z2" },
        { "name and time", Json { { "name", "Cool-down" }, { "time", "5:00" } }, "-Cool-down: 5:00" },
        { "type with pace and target", Json { { "type", "Intervall" }, { "pace", "4:30" }, { "target", "Schwelle" } },
            "-Intervall — pace=4:30, Schwelle" },
        { "an hour and more gets hours", Json { { "label", "Lang" }, { "time", "1:05:00" }, { "power", 180 } },
            "-Lang: 1:05:00 — P=180" },
        { "a timed step without tokens is named", Json { { "duration", nullptr }, { "name", "Pause" } }, "-Pause" },
    };
    // Each object is wrapped in a list of one, because the function reads its steps from a list.
    for (const auto& row : rows)
        EXPECT_EQ(lines_of(Json::array({ row.step })), QStringList { row.line }) << row.rule;

    // The fallback number counts from one over the whole list, steps with a duration included, so
    // the empty second entry becomes "Step 2" and not "Step 1".
    EXPECT_EQ(lines_of(Json::array({ Json { { "duration", 5 } }, Json::object() })), (QStringList { "-5m", "-Step 2" }))
        << "an empty object is named by its position";
}

// The rule for the leading token, tried without dash or line. "1.30m" is 60 + 30 = 90 seconds, but
// in "1.75m" the digits exceed 59, so it is read as 1.75 * 60 = 105. A result of whole minutes
// goes back to minutes, as "2.00m" does. Tokens without decimal minutes come back as written,
// including the capital M.
TEST(StepLines, DurationTokenRule)
{
    const struct {
        const char* token;
        const char* expected;
    } rows[] = {
        { "1.30m", "90s" },
        { "0.15m", "15s" },
        { "1.5m", "90s" },
        { "1.75m", "105s" },
        { "2.00m", "2m" },
        { "1.60m", "96s" },
        { "10M", "10M" },
        { "10m", "10m" },
        { "1.5s", "1.5s" },
        { "1.x5m", "1.x5m" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(normalize_duration_token(QString::fromUtf8(row.token)), QString::fromUtf8(row.expected)) << row.token;
}

// Header lines and steps end in two blanks, the Markdown hard break; empty lines and the free text
// do not. The header block closes with an empty line and the text opens with one, so two of them
// meet when no plan marker stands between. The blanks around "Locker" are trimmed away.
TEST(WorkoutDescription, HerbstmarathonMatchesByteForByte)
{
    const QString description = build_description_with_steps(
        QString(), QStringLiteral("  Locker  "), first_row_steps(), QStringLiteral("Herbstmarathon"), "Base 1");
    const QString expected = QStringLiteral("Plan: Herbstmarathon  \n"
                                            "Phase: Base 1  \n"
                                            "\n"
                                            "\n"
                                            "Locker\n"
                                            "\n"
                                            "-10m Z1  \n"
                                            "3x Hügel  \n"
                                            "-90s Z5  \n"
                                            "-2m Z1  \n"
                                            "\n"
                                            "-10m Z1  ");
    // Converting to std::string compares the UTF-8 bytes, the umlaut included, and lets gtest show
    // the differing lines.
    EXPECT_EQ(description.toStdString(), expected.toStdString());
}

TEST(WorkoutDescription, PartsAppearOnlyWhenGiven)
{
    const Json steps = Json::array({ "-5m Z1" });
    EXPECT_EQ(build_description_with_steps({}, "Locker", steps, {}, {}), "\nLocker\n\n-5m Z1  ")
        << "without header and marker the description begins with an empty line";
    // The steps open with an empty line of their own, so it is there with or without a text before
    // them.
    EXPECT_EQ(build_description_with_steps({}, {}, steps, {}, {}), "\n-5m Z1  ");
    EXPECT_EQ(
        build_description_with_steps("p-1", "   ", Json::array(), "Plan A", {}), "Plan: Plan A  \n\n[PLAN-ID:p-1]")
        << "the marker has no hard break; blank text and no steps add nothing";
    EXPECT_EQ(build_description_with_steps({}, {}, Json::array({ "-5m Z1  " }), {}, {}), "\n-5m Z1  ")
        << "a line ending in two blanks gets no more";
    // With nothing to show the result is empty; the leading empty line belongs to the text or the
    // steps and vanishes with them.
    EXPECT_EQ(build_description_with_steps({}, {}, Json::array(), {}, {}), "");
}

// A Markdown reader shows the header and the steps one per line: the lines are joined by hard breaks.
TEST(WorkoutDescription, MarkdownReaderRendersHardBreaks)
{
    const QString cmark = QStandardPaths::findExecutable(QStringLiteral("cmark"));
    // The test fails instead of being skipped when the program is absent, so the machine running
    // it needs cmark on its search path.
    ASSERT_FALSE(cmark.isEmpty()) << "cmark is installed by tools/setup-debian.sh";
    const QString description = build_description_with_steps(
        QString(), QStringLiteral("Locker"), first_row_steps(), QStringLiteral("Herbstmarathon"), "Base 1");
    QProcess process;
    process.start(cmark, {});
    ASSERT_TRUE(process.waitForStarted());
    process.write(description.toUtf8());
    // cmark reads its input to the end before it finishes. Without closing the channel it would
    // keep waiting and waitForFinished() would run into its time limit.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished());
    // A hard break shows up as <br /> only between two lines of a paragraph. The blanks after "-2m
    // Z1" stand at a paragraph's end and vanish, and the two empty lines after the header make a
    // single paragraph boundary. A dash without a following blank starts no Markdown list, so the
    // steps stay plain lines.
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).toStdString(),
        "<p>Plan: Herbstmarathon<br />\nPhase: Base 1</p>\n"
        "<p>Locker</p>\n"
        "<p>-10m Z1<br />\n3x Hügel<br />\n-90s Z5<br />\n-2m Z1</p>\n"
        "<p>-10m Z1</p>\n");
}

// Raw and canonical lines of the same steps give different sums. In the raw list 600 + 120 + 600 =
// 1320 seconds are counted and "-1.5m" is passed over; once it has been rewritten as "-90s" the
// sum is 1410. So it matters whether steps are normalised before they are summed. When no entry
// counts, the result is no value instead of zero.
TEST(MovingTime, StepsGiveTheirLeadingDurations)
{
    const struct {
        const char* rule;
        Json steps;
        std::optional<long long> seconds;
    } rows[] = {
        { "the raw entries of the first row: decimal minutes add nothing", first_row_steps(), 1320 },
        { "the written lines of the first row",
            Json::array({ "-10m Z1", "3x Hügel", "-90s Z5", "-2m Z1", "", "-10m Z1" }), 1410 },
        { "decimal minutes alone", Json::array({ "-1.5m Z5" }), std::nullopt },
        { "blanks inside the token", Json::array({ "- 5 m Z2" }), 300 },
        { "step objects sum their durations",
            Json::array({ Json { { "duration", "10m" } }, Json { { "duration", "1:00:00" } } }), 4200 },
        { "hours, repeats, milliseconds and combined tokens add nothing",
            Json::array({ "-1h Z2", "-3x10m Z2", "-10ms", "-10m30s", "4x Block" }), std::nullopt },
        { "a header does not multiply its steps", Json::array({ "3x Block", "-5m Z4", "-2m Z1" }), 420 },
        { "an empty list", Json::array(), std::nullopt },
        { "not a list", Json("-10m Z1"), std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(infer_moving_time_from_steps(row.steps), row.seconds) << row.rule;
}

// The first entry that is not null decides for the whole list. Leading nulls are stepped over, so
// a list of nulls counts as unstructured, like an empty one.
TEST(MovingTime, StructuredStepsAreObjectsFirst)
{
    EXPECT_TRUE(steps_are_structured(Json::array({ nullptr, Json { { "duration", 5 } }, "-5m" })));
    EXPECT_FALSE(steps_are_structured(Json::array({ "-5m", Json { { "duration", 5 } } })));
    EXPECT_FALSE(steps_are_structured(Json::array({ nullptr })));
    EXPECT_FALSE(steps_are_structured(Json::array()));
    EXPECT_FALSE(steps_are_structured(Json::object()));
}

// Whatever follows the matching prefix is ignored, so "build_2_w3" gives "build_2". A bare "base"
// is no type, because the base types carry a number. Having a label is a separate question: an
// unknown type such as "base_3" gets none.
TEST(PhaseTypes, PlanIdsMapToTheFirstTypeTheyBeginWith)
{
    EXPECT_EQ(extract_phase_type_from_plan_id("build_2_w3"), "build_2");
    EXPECT_EQ(extract_phase_type_from_plan_id("base"), std::nullopt);
    EXPECT_EQ(extract_phase_type_from_plan_id("base_10"), "base_1") << "the types are prefixes, read as written";
    EXPECT_EQ(extract_phase_type_from_plan_id("recovery"), "recovery");
    EXPECT_EQ(extract_phase_type_from_plan_id(""), std::nullopt);
    EXPECT_EQ(phase_label("raceweek"), "Raceweek");
    EXPECT_EQ(phase_label("base_3"), std::nullopt);
}

// A type is looked up in the configured map by its full name or by its family, the part before the
// first underscore; "build" thus colours both build_1 and build_2. The built-in defaults follow
// when the map has neither. An entry that is present but empty ends the search, so recovery gets
// no colour there although its default is gray.
TEST(PhaseTypes, ColoursComeFromTheMapThenTheNoteDefaults)
{
    const Json none = Json::object();
    const Json build_purple = Json { { "phase_colors", { { "build", "purple" } } } };
    // The top map is present but empty here, which is the case in which the plan's own map is
    // used.
    const Json plan_peak_blue
        = Json { { "phase_colors", Json::object() }, { "plan", { { "phase_colors", { { "peak", "blue" } } } } } };
    const Json own_and_empty = Json { { "phase_colors", { { "peak_2", "blue" }, { "recovery", "" } } } };
    const struct {
        const char* rule;
        // The rows refer to the configurations above without copying them, so these have to be
        // declared before the table and outlive it.
        const Json& cfg;
        const char* type;
        std::optional<QString> color;
    } rows[] = {
        { "defaults base_1", none, "base_1", "sky" },
        { "defaults base_2", none, "base_2", "green" },
        { "defaults build_1", none, "build_1", "yellow" },
        { "defaults build_2", none, "build_2", "orange" },
        { "defaults peak", none, "peak", "red" },
        { "defaults raceweek", none, "raceweek", "race" },
        { "defaults recovery", none, "recovery", "gray" },
        { "a default by the part before the first _", none, "peak_2", "red" },
        { "the same for recovery", none, "recovery_x", "gray" },
        { "base is no default key", none, "base_3", std::nullopt },
        { "the map's family entry", build_purple, "build_1", "purple" },
        { "the map's family entry again", build_purple, "build_2", "purple" },
        { "types the map lacks take the defaults", build_purple, "peak", "red" },
        { "the plan's map when the top one is empty", plan_peak_blue, "peak", "blue" },
        { "the type's own entry", own_and_empty, "peak_2", "blue" },
        { "an empty entry means no colour", own_and_empty, "recovery", std::nullopt },
        { "an empty type", none, "", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(color_for_phase_type(row.cfg, QString::fromUtf8(row.type)), row.color) << row.rule;

    // The legacy configuration seeds its colours from the same table.
    const Json seeded = default_phase_colors();
    // Equal sizes together with a successful lookup of each type rule out both missing and surplus
    // keys.
    ASSERT_EQ(seeded.size(), PHASE_TYPES.size());
    for (std::string_view type : PHASE_TYPES)
        EXPECT_EQ(qs(seeded.at(std::string(type)).get<std::string>()), color_for_phase_type(none, qs(type))) << type;
}

TEST(EventIndexes, MarkersFindTheirEvents)
{
    // The first marker wins and its content is trimmed. A marker that is blank inside or lacks its
    // closing bracket counts as none.
    EXPECT_EQ(extract_plan_id_from_description("Plan: X\n[PLAN-ID: abc ]\n[PLAN-ID:def]"), "abc");
    EXPECT_EQ(extract_plan_id_from_description("[PLAN-ID:   ]"), std::nullopt);
    EXPECT_EQ(extract_plan_id_from_description("[PLAN-ID:abc"), std::nullopt);
    EXPECT_EQ(extract_plan_id_from_description("no marker"), std::nullopt);

    const Json events = parse_json(R"([
        {"id": 1, "description": "[PLAN-ID:p1]"},
        {"id": 2, "description": "none"},
        "not an event",
        {"id": 3, "description": "x [PLAN-ID:p2] y"},
        {"id": 4, "description": "[PLAN-ID:p1]"}
    ])");
    // The index maps each plan id to the whole event. Entries that are no object or carry no
    // marker are left out without an error, so five entries yield two keys.
    const Json by_plan = index_events_by_plan_id(events);
    ASSERT_EQ(by_plan.size(), 2u);
    EXPECT_EQ(by_plan.at("p1").at("id"), 4) << "a later event replaces an earlier one";
    EXPECT_EQ(by_plan.at("p2").at("id"), 3);

    const Json notes = parse_json(R"([
        {"id": 1, "category": "NOTE", "description": "[id:base_1] [PHASE:old]"},
        {"id": 2, "description": "[PHASE: build_1 ]"},
        {"id": 3, "category": "WORKOUT", "description": "[id:peak]"},
        {"id": 4, "category": "note", "description": "[id:base_1]"},
        {"id": 5, "category": null, "description": "no marker"}
    ])");
    // Event 1 carries both markers and is filed under its id marker, not under "old"; event 4 then
    // replaces it. A missing category still counts as a note and case does not matter, but the
    // workout is passed over. The size check makes sure that neither "old" nor "peak" became a
    // key.
    const Json by_key = index_phase_notes_by_type(notes);
    ASSERT_EQ(by_key.size(), 2u);
    EXPECT_EQ(by_key.at("base_1").at("id"), 4);
    EXPECT_EQ(by_key.at("build_1").at("id"), 2);
}

TEST(LegacyEventPayload, CarriesThePlanMarkerAndTheOlderExternalId)
{
    const Json workout = parse_json(R"({
        "date": "2025-03-01", "sport": "Laufen run", "description": "Locker", "plan_id": "base_1_w1",
        "steps": [{"duration": "10m", "zone": "Z1"}, {"duration": "20m", "zone": "Z2"}]
    })");
    // The empty configuration brings in the default start time of 17:00, and the two steps sum to
    // 600 + 1200 = 1800 seconds. The sport becomes Run through the word "run"; "Laufen" alone
    // would give Ride. The payload is compared as text, so the order of its keys is part of the
    // expectation.
    const Json payload = build_event_payload(Json::object(), workout, "uid-1", "Herbstmarathon", "base_1");
    EXPECT_EQ(dump_compact(payload),
        R"({"start_date_local":"2025-03-01T17:00:00","category":"WORKOUT","moving_time":1800,)"
        R"("description":"Plan: Herbstmarathon  \nPhase: Basis Aufbau 1  \n\n[PLAN-ID:base_1_w1]\n\nLocker\n\n-10m Z1  \n-20m Z2  ",)"
        R"("steps":[{"duration":"10m","zone":"Z1"},{"duration":"20m","zone":"Z2"}],"type":"Run","color":"sky",)"
        R"("external_id":"icu_sync:plan:uid-1"})");

    const Json cfg = parse_json(R"({"default_start_time": "06:15:00"})");
    const Json bare = parse_json(R"({"date": "2025-03-02", "duration": 45, "category": "NOTE", "plan_id": "p"})");
    // Without steps the moving time comes from the duration, 45 minutes or 2700 seconds. With no
    // plan name and a phase that has neither label nor colour, the header and the colour key are
    // left out. An empty uid makes the external id fall back to the plan id, without the "plan:"
    // part.
    const Json second = build_event_payload(cfg, bare, "", "", "base_3");
    EXPECT_EQ(dump_compact(second),
        R"({"start_date_local":"2025-03-02T06:15:00","category":"NOTE","moving_time":2700,"description":"[PLAN-ID:p]",)"
        R"("type":"Ride","external_id":"icu_sync:p"})");

    // Fractions of a minute survive: 1.5 * 60 gives 90 seconds, with no rounding to whole minutes
    // first.
    const Json minutes_only = parse_json(R"({"date": "2025-03-03", "duration_minutes": 1.5})");
    EXPECT_EQ(build_event_payload(Json::object(), minutes_only, "u", "", "").at("moving_time"), 90);
}

// The minutes are multiplied by 60, so the range has to hold for the product as well as for the
// input. 153722867280912931 fits into 64 bits, but times 60 it is 9223372036854775860, which is 52
// above 2^63, and the key is left out. Zero is a valid time and stays, unlike a missing key.
TEST(LegacyEventPayload, MinutesThatDoNotFitOrAreNegativeGiveNoMovingTime)
{
    const struct {
        const char* minutes;
        std::optional<long long> moving_time;
    } rows[] = {
        { "1e300", std::nullopt },
        { "-1e300", std::nullopt },
        { "-5", std::nullopt },
        { "153722867280912931", std::nullopt }, // just over 2^63 seconds
        { "1000000000000", 60000000000000 },
        { "0", 0 },
        { "2.5", 150 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.minutes);
        // The number is pasted into the JSON text so that the parser sees it exactly as the row
        // writes it, whether as an integer or with an exponent.
        const Json workout = parse_json(std::string(R"({"date": "2025-03-03", "duration_minutes": )") + row.minutes
            + "}");
        const Json payload = build_event_payload(Json::object(), workout, "u", "", "");
        if (row.moving_time)
            EXPECT_EQ(payload.at("moving_time"), *row.moving_time);
        else
            EXPECT_FALSE(payload.contains("moving_time")) << dump_compact(payload);
    }
}
