/*
 * Checks how written training steps become drawable segments, following the path the data takes. A
 * token gives seconds and a percentage gives a zone and watts; a line joins these into one
 * segment, a list unfolds its repeat blocks, and a training chooses between step objects and text
 * lines before its minutes are summed. Many cases are table rows, and the input or row name is
 * streamed into the failure message so that a broken row can be found. The segment limit test also
 * reads the application's log file, comparing counts before and after because other tests may have
 * written to it.
 */
#include "core/plan/step_display.h"

#include "core/base/app_logger.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this overload through the namespace of QString, so it stands at global scope
// and not in the anonymous namespace below. Without it a failed comparison would not show the text
// in readable form.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;

namespace {

// Reads the whole log afresh on each call, so a caller sees what was written since the last one. A
// log that cannot be opened, for example because nothing has been logged yet, gives an empty text
// and therefore a count of 0.
QString log_text()
{
    QFile file(get_log_file_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Reduces segments to their zones in order. One comparison of the result then checks the number of
// segments, their order and how often a block was repeated.
std::vector<QString> zones_of(const std::vector<StepSegment>& segs)
{
    std::vector<QString> out;
    for (const StepSegment& s : segs)
        out.push_back(s.zone);
    return out;
}

// ---- Tokens and targets -------------------------------------------------------------------------------------

TEST(StepDisplayTokens, ADurationIsCutToWholeSecondsBeforeTheRepetitionMultiplies)
{
    // The seconds alone cannot tell a valid token from a wrong one: 500ms and 3x both give 0, but
    // only the first has the form of a duration. That is why token_form is checked separately.
    struct Row {
        const char* token;
        qint64 seconds;
        bool token_form;
    };
    // The order of cutting and multiplying shows in 3x1500ms: 1.5 s is cut to 1 s and three times
    // that is 3, while multiplying first would give 4.5 s and so 4. The last row is far beyond 32
    // bits and stops at 2147483647 instead of wrapping round.
    const Row rows[] = {
        { "10m", 600, true },
        { "3x5m", 900, true },
        { "1,5h", 5400, true },
        { "90.5s", 90, true },
        // half a second cuts to 0
        { "500ms", 0, true },
        // 1 s, then three times
        { "3x1500ms", 3, true },
        { "3x", 0, false },
        // trimmed, any case
        { " 10M ", 600, true },
        { "3X5M", 900, true },
        { "10min", 0, false },
        { "1.5", 0, false },
        { "x5m", 0, false },
        { "5m,", 0, false },
        // saturates
        { "99999999999h", 2147483647, true },
    };
    for (const Row& r : rows) {
        EXPECT_EQ(parse_step_duration_seconds(QString::fromUtf8(r.token)), r.seconds) << r.token;
        EXPECT_EQ(looks_like_duration_token(QString::fromUtf8(r.token)), r.token_form) << r.token;
    }
}

// Percentages come back as fractions with the smaller one first. A single percentage fills both
// ends, so callers can treat it as a range of no width, and a text without any percentage gives no
// value at all.
TEST(StepDisplayTokens, TheFirstRangeAnywhereWinsElseTheFirstSinglePercentage)
{
    struct Row {
        const char* text;
        std::optional<std::pair<double, double>> range;
    };
    // In 60%-70% the first percent sign stands between the number and the dash, so this is not
    // read as a range and the first single, 60%, is taken. A leading repetition such as 3x5m must
    // not be mistaken for part of the range. Decimal commas count: 54,9% is 0.549.
    const Row rows[] = {
        { "-3x5m 90-95%", std::pair { 0.90, 0.95 } },
        // ordered
        { "-5m 95-90%", std::pair { 0.90, 0.95 } },
        { "-5m 90 \u2013 95 %", std::pair { 0.90, 0.95 } },
        { "-5m 90\u201495%", std::pair { 0.90, 0.95 } },
        { "-5m 90 TO 95%", std::pair { 0.90, 0.95 } },
        // a range beats an earlier single
        { "-5m 100% then 80-90%", std::pair { 0.80, 0.90 } },
        // no range: the first single
        { "-5m 60%-70%", std::pair { 0.60, 0.60 } },
        { "-10m 54,9%", std::pair { 0.549, 0.549 } },
        { "-10m Z2", std::nullopt },
        { "", std::nullopt },
    };
    for (const Row& r : rows) {
        const auto got = parse_percent_range_from_text(QString::fromUtf8(r.text));
        // Stops the test when only one side has a value. Past this line a filled result guarantees
        // a filled expectation, so r.range can be dereferenced below.
        ASSERT_EQ(got.has_value(), r.range.has_value()) << r.text;
        if (got) {
            EXPECT_DOUBLE_EQ(got->first, r.range->first) << r.text;
            EXPECT_DOUBLE_EQ(got->second, r.range->second) << r.text;
        }
    }
}

// Each zone begins exactly at its lower bound: 0.7599 is still Z2 and 0.76 is already Z3. Zero and
// negative fractions have no zone, which keeps a step at 0% apart from a very easy one in Z1.
TEST(StepDisplayTokens, ZonesFromPercentOfFtpChangeAtTheirLowerBounds)
{
    const std::vector<std::pair<double, const char*>> rows = { { -0.1, "" }, { 0.0, "" }, { 0.01, "Z1" },
        { 0.549, "Z1" }, { 0.55, "Z2" }, { 0.7599, "Z2" }, { 0.76, "Z3" }, { 0.91, "Z4" }, { 1.06, "Z5" },
        { 1.21, "Z6" }, { 1.5, "Z6" }, { 1.51, "Z7" }, { 3.0, "Z7" } };
    for (const auto& [fraction, zone] : rows)
        EXPECT_EQ(zone_from_percent(fraction), QLatin1String(zone)) << fraction;
    // The percentages as the lines write them meet the same bounds.
    for (const auto& [text, zone] : std::vector<std::pair<const char*, const char*>> {
             { "55%", "Z2" }, { "76%", "Z3" }, { "91%", "Z4" }, { "106%", "Z5" }, { "121%", "Z6" }, { "151%", "Z7" } })
        EXPECT_EQ(zone_from_percent(parse_percent_range_from_text(QLatin1String(text))->second), QLatin1String(zone))
            << text;
}

// Watts are FTP times fraction, rounded to whole numbers with halves going to the even neighbour:
// 2.5 becomes 2 but 3.5 becomes 4. Equal ends print one number instead of a range.
TEST(StepDisplayTokens, WattsRoundHalvesToEvenAndJoinWithAnEnDash)
{
    EXPECT_EQ(format_watt_range_from_percent(200, 0.90, 0.95), QStringLiteral("180\u2013190 W"));
    EXPECT_EQ(format_watt_range_from_percent(250, 0.95, 0.95), QStringLiteral("238 W")); // 237.5
    EXPECT_EQ(format_watt_range_from_percent(5, 0.5, 0.5), QStringLiteral("2 W")); // 2.5
    EXPECT_EQ(format_watt_range_from_percent(7, 0.5, 0.5), QStringLiteral("4 W")); // 3.5
    // A lower end of 0 is still printed as long as the upper end is above 0. The text is empty
    // when both ends come to 0, and this is judged after rounding: 0.2 W and 0.4 W count as
    // nothing.
    EXPECT_EQ(format_watt_range_from_percent(200, 0.0, 0.1), QStringLiteral("0\u201320 W"));
    EXPECT_EQ(format_watt_range_from_percent(200, 0.0, 0.0), QString());
    EXPECT_EQ(format_watt_range_from_percent(200, 0.001, 0.002), QString()) << "both round to 0";
}

// ---- Lines --------------------------------------------------------------------------------------------------

TEST(StepDisplayLines, OneLineGivesDurationZoneHeightAndTooltip)
{
    // An empty height means that the line has no percentage, which is different from a low one: 0%
    // still gives 0.15. The seconds are 0 when the first word is no duration.
    struct Row {
        const char* line;
        qint64 seconds;
        const char* zone;
        std::optional<double> height;
        const char* tooltip;
    };
    // The height is the upper percentage held between 0.15 and 1.0, so 10% gives 0.15 and 150%
    // gives 1.0. A zone word beats the percentage for the zone but not for the height: Z2 100%
    // stays Z2 at full height. For 90-95% the zone is Z4, although the lower end alone would give
    // Z3. The tooltip keeps the inner spelling and loses only outer blanks.
    const Row rows[] = {
        { "-10m Z2", 600, "Z2", std::nullopt, "-10m Z2" },
        { "- 10m z2", 600, "Z2", std::nullopt, "- 10m z2" },
        { "-3x5m 90-95%", 900, "Z4", 0.95, "-3x5m 90-95% (180\u2013190 W)" },
        { "-20m Z2 100%", 1200, "Z2", 1.0, "-20m Z2 100% (200 W)" },
        { "-10m 54.9%", 600, "Z1", 0.549, "-10m 54.9% (110 W)" },
        { "-10m 55%", 600, "Z2", 0.55, "-10m 55% (110 W)" },
        { "-1m 150%", 60, "Z6", 1.0, "-1m 150% (300 W)" },
        { "-1m 151%", 60, "Z7", 1.0, "-1m 151% (302 W)" },
        { "-2m 0%", 120, "", 0.15, "-2m 0%" },
        { "-2m 10%", 120, "Z1", 0.15, "-2m 10% (20 W)" },
        { "-5m 60%-70%", 300, "Z2", 0.60, "-5m 60%-70% (120 W)" },
        { "-Warm up", 0, "", std::nullopt, "-Warm up" },
        { "  -10m SweetSpot 85rpm  ", 600, "SS", std::nullopt, "-10m SweetSpot 85rpm" },
        { "-10m sweet-spot", 600, "SS", std::nullopt, "-10m sweet-spot" },
        // a later zone word wins
        { "-10m Z2 Z4", 600, "Z4", std::nullopt, "-10m Z2 Z4" },
        { "-10m ramp 50-75%", 600, "Z2", 0.75, "-10m ramp 50-75% (100\u2013150 W)" },
        // the first word is the duration
        { "-Z3 10m", 0, "", std::nullopt, "-Z3 10m" },
    };
    for (const Row& r : rows) {
        // The FTP of 200 makes the watts easy to follow: 54.9% is 109.8 W and is shown as 110 W,
        // the same figure as for 55%, while the two lines fall into different zones.
        const std::optional<StepSegment> seg = parse_step_line(QString::fromUtf8(r.line), 200);
        ASSERT_TRUE(seg) << r.line;
        // The duration is held as a JSON value because step objects keep theirs as stored, as
        // number or text. A parsed line always stores plain seconds there.
        EXPECT_EQ(seg->duration, Json(r.seconds)) << r.line;
        EXPECT_EQ(seg->zone, QString::fromUtf8(r.zone)) << r.line;
        ASSERT_EQ(seg->height_factor.has_value(), r.height.has_value()) << r.line;
        if (r.height) {
            EXPECT_DOUBLE_EQ(*seg->height_factor, *r.height) << r.line;
        }
        EXPECT_EQ(seg->tooltip, QString::fromUtf8(r.tooltip)) << r.line;
    }
    // A line with nothing behind its dash gives no segment at all. A line with unknown words, such
    // as -Warm up above, does give one, with a duration of 0.
    for (const char* none : { "-", "   ", "", " - " })
        EXPECT_FALSE(parse_step_line(QString::fromUtf8(none), 200)) << '"' << none << '"';
}

// The key is matched in any case and the value is stored in lower case, so REST and Rest compare
// equal later. P=200 is neither an intensity nor a source of watts.
TEST(StepDisplayLines, IntensityTheLastOneWinsOtherKeysAndWordsChangeNothing)
{
    const auto seg = parse_step_line(QStringLiteral("-5m Z1 P=200 intensity=REST"));
    EXPECT_EQ(seg->intensity, QStringLiteral("rest"));
    EXPECT_EQ(
        parse_step_line(QStringLiteral("-5m intensity=Rest INTENSITY=Active"))->intensity, QStringLiteral("active"));
    // Words are split at blanks, so the last intensity= has an empty value and still replaces the
    // earlier rest. The lone word active behind it has no effect.
    EXPECT_EQ(parse_step_line(QStringLiteral("-5m intensity=Rest intensity= active"))->intensity, QString())
        << "a blank ends the word: the later intensity is empty";
    EXPECT_EQ(parse_step_line(QStringLiteral("-5m P=200"))->intensity, QString());
}

// An FTP of 0 is treated like a missing one, which avoids a tooltip that claims 0 W. The repeat
// context is put in front with a middle dot and leaves the line behind it unchanged.
TEST(StepDisplayLines, WithoutFtpOrAtZeroNoWattsAndARepeatContextPrefixesTheTooltip)
{
    EXPECT_EQ(parse_step_line(QStringLiteral("-3x5m 90-95%"))->tooltip, QStringLiteral("-3x5m 90-95%"));
    EXPECT_EQ(parse_step_line(QStringLiteral("-3x5m 90-95%"), 0)->tooltip, QStringLiteral("-3x5m 90-95%"));
    EXPECT_EQ(parse_step_line(QStringLiteral("-1m Z5"), std::nullopt, QStringLiteral("4x Sprints"))->tooltip,
        QStringLiteral("4x Sprints \u00B7 -1m Z5"));
}

// A block has no end mark: it takes in each following line up to the next header or the end of the
// list. Its lines are repeated as whole rounds, not line by line.
TEST(StepDisplayLists, RepeatBlocksRunToTheNextHeaderOrTheEnd)
{
    struct Row {
        const char* name;
        QStringList lines;
        std::vector<QString> zones;
    };
    // In the first row the closing -10m Z1 belongs to the 4x block although it looks like a
    // cool-down, so the result has 1 + 4 x 3 = 13 zones. A count of 0 does not drop the block; its
    // lines appear once. A line that fails as a header is not lost either: it becomes a step
    // without a zone, seen as the empty first entry.
    const Row rows[] = {
        { "the last line repeats with the block", { "-10m Z1", "4x Sprints", "-1m Z5", "-1m Z1", "-10m Z1" },
            { "Z1", "Z5", "Z1", "Z1", "Z5", "Z1", "Z1", "Z5", "Z1", "Z1", "Z5", "Z1", "Z1" } },
        { "a second header ends the first block", { "3x Block", "-1m Z5", "2x Block", "-2m Z3" },
            { "Z5", "Z5", "Z5", "Z3", "Z3" } },
        { "count 1 and count 0 repeat nothing", { "1x Drills", "-1m Z2", "0x Drills", "-1m Z3" }, { "Z2", "Z3" } },
        { "blank entries are skipped", { "", "  ", "2x B", "", "-1m Z4" }, { "Z4", "Z4" } },
        { "only x or X: 3\u00D7 is a step of 0 s", { "3\u00D7 Block", "-1m Z5" }, { "", "Z5" } },
        { "more than three digits make no header", { "1000x Block", "-1m Z5" }, { "", "Z5" } },
        { "999 repeats", { "999x B", "-1s Z1" }, std::vector<QString>(999, QStringLiteral("Z1")) },
    };
    for (const Row& r : rows)
        EXPECT_EQ(zones_of(parse_steps_lines(r.lines)), r.zones) << r.name;
}

// The header is rebuilt from its parts and not copied: " 04 X  Sprints " becomes 4x Sprints. Even
// a 1x block, which repeats nothing, puts its label in front.
TEST(StepDisplayLists, TooltipsAfterAHeaderCarryItsCountAsANumberAndItsLabel)
{
    const std::vector<StepSegment> segs = parse_steps_lines({ "-10m Z1", "4x Sprints", "-1m Z5", "-1m Z1", "-10m Z1" });
    ASSERT_EQ(segs.size(), 13u);
    EXPECT_EQ(segs[0].tooltip, QStringLiteral("-10m Z1"));
    // Starts at 1 because segment 0 stands before the header and has no prefix, as the check above
    // shows.
    for (std::size_t i = 1; i < segs.size(); ++i)
        EXPECT_TRUE(segs[i].tooltip.startsWith(QStringLiteral("4x Sprints \u00B7 "))) << i;

    EXPECT_EQ(parse_steps_lines({ "1x Drills", "-1m Z2" }).at(0).tooltip, QStringLiteral("1x Drills \u00B7 -1m Z2"));
    EXPECT_EQ(
        parse_steps_lines({ " 04 X  Sprints ", "-1m Z2" }).at(0).tooltip, QStringLiteral("4x Sprints \u00B7 -1m Z2"));
    EXPECT_EQ(parse_steps_lines({ "3x Hügel", "-1m Z2" }, 200).at(0).tooltip, QStringLiteral("3x Hügel \u00B7 -1m Z2"));
}

// Here 3x 10m means 3 x 600 = 1800 s in a single segment. The label decides: if it starts with a
// duration the line is a step, otherwise, as in 4x Sprints, it is a header that repeats what
// follows.
TEST(StepDisplayLists, ALineWithoutDashWhoseLabelStartsWithADurationIsOneSegmentOfTheWholeLength)
{
    const std::vector<StepSegment> segs = parse_steps_lines({ "3x 10m Z2", "-5m Z1" }, 200);
    ASSERT_EQ(segs.size(), 2u) << "no header: the next line is not repeated";
    EXPECT_EQ(segs[0].duration, Json(1800));
    EXPECT_EQ(segs[0].zone, QStringLiteral("Z2"));
    EXPECT_EQ(segs[0].tooltip, QStringLiteral("3x 10m Z2"));
    EXPECT_EQ(segs[1].duration, Json(300));
    // Inside a block it is one step of the block; with a dash the blank keeps the repetition apart.
    EXPECT_EQ(parse_steps_lines({ "2x Set", "3 x 1m 100%" }, 200).size(), 2u);
    EXPECT_EQ(parse_steps_lines({ "2x Set", "3 x 1m 100%" }, 200).at(1).tooltip,
        QStringLiteral("2x Set \u00B7 3 x 1m 100% (200 W)"));
    // With a dash the first word is 3x alone, which is no complete duration token, so the step
    // gets 0 s and the 10m behind it is not used.
    EXPECT_EQ(parse_steps_lines({ "-3x 10m Z2" }).at(0).duration, Json(0));
}

// The limit is checked on three ways in: a repeated block, a flat list of lines and step objects.
// Each call that overruns it writes one log message, however many segments are cut off.
TEST(StepDisplayLists, ATrainingNeverGivesMoreThanTenThousandSegmentsAndSaysSoOnce)
{
    // 999 rounds of 20 lines would give 19980 segments, nearly twice the limit.
    QStringList lines { QStringLiteral("999x Block") };
    for (int i = 0; i < 20; ++i)
        lines << QStringLiteral("-1m Z%1").arg(1 + i % 7);
    // The log may already hold this message from other tests or earlier runs, so the checks below
    // compare against this count and not against 1.
    const int before = int(log_text().count(QStringLiteral("more than 10000 segments")));
    const std::vector<StepSegment> segs = parse_steps_lines(lines);
    EXPECT_EQ(int(segs.size()), MAX_TRAINING_SEGMENTS);
    // The limit falls at the end of round 500, so the last segment comes from line i = 19, and 1 +
    // 19 % 7 gives Z6. If each line were repeated 999 times before the next, segment 10000 would
    // come from i = 10 and be Z4.
    EXPECT_EQ(segs.back().zone, QStringLiteral("Z6")) << "whole rounds first, in order: 10000 = 500 x 20";
    EXPECT_EQ(int(log_text().count(QStringLiteral("more than 10000 segments"))), before + 1);

    // No header here, so the limit has to hold for plain lines as well. The five surplus lines
    // still cause just one message.
    QStringList flat;
    for (int i = 0; i < MAX_TRAINING_SEGMENTS + 5; ++i)
        flat << QStringLiteral("-1s Z1");
    EXPECT_EQ(int(parse_steps_lines(flat).size()), MAX_TRAINING_SEGMENTS);

    // One object more than allowed is the smallest overrun. It goes through training_segments,
    // because step objects do not pass through the line parser.
    Json training { { "steps", Json::array() } };
    for (int i = 0; i < MAX_TRAINING_SEGMENTS + 1; ++i)
        training["steps"].push_back(Json { { "duration", 60 } });
    EXPECT_EQ(int(training_segments(training, std::nullopt, QStringLiteral("Step")).size()), MAX_TRAINING_SEGMENTS);
    // One message from each of the three calls since the first count was taken.
    EXPECT_EQ(int(log_text().count(QStringLiteral("more than 10000 segments"))), before + 3);
}

// ---- A training ---------------------------------------------------------------------------------------------

TEST(StepDisplayTraining, StepObjectsWinOverTextEntriesAndGetATooltipWhenTheyHaveNone)
{
    // Six entries, of which the first is a text. As soon as objects are present the text is
    // dropped, so index 0 of the result is the second entry here.
    const Json training = Json::parse(R"({"steps": [
        "-10m Z1",
        {"duration": 600, "zone": "Z2", "intensity": "rest"},
        {"duration": "5m", "tooltip": "Eigener Text", "height_factor": 0.4},
        {"zone": "z4"},
        {},
        {"duration": null, "tooltip": "", "height_factor": "0.4"}
    ]})");
    const std::vector<StepSegment> segs = training_segments(training, 200, QStringLiteral("Schritt"));
    ASSERT_EQ(segs.size(), 5u) << "the text entry is ignored";
    // A missing tooltip is put together from the stored duration, zone and intensity. An object
    // with none of these falls back to the caller's word, here Schritt, and an empty tooltip
    // counts as missing.
    EXPECT_EQ(segs[0].tooltip, QStringLiteral("600 Z2 intensity=rest"));
    EXPECT_EQ(segs[0].duration, Json(600));
    EXPECT_EQ(segs[0].intensity, QStringLiteral("rest"));
    EXPECT_EQ(segs[1].tooltip, QStringLiteral("Eigener Text"));
    // The stored text is kept and not turned into 300. Whoever needs seconds has to convert the
    // value, as the minutes of a training do.
    EXPECT_EQ(segs[1].duration, Json("5m"));
    EXPECT_EQ(segs[1].height_factor, 0.4);
    EXPECT_EQ(segs[2].tooltip, QStringLiteral("z4"));
    EXPECT_EQ(segs[3].tooltip, QStringLiteral("Schritt"));
    EXPECT_EQ(segs[4].tooltip, QStringLiteral("Schritt"));
    EXPECT_FALSE(segs[4].height_factor) << "a text is no height factor";
}

// The number 5 and the blank text are skipped without ending the list. What remains is one step
// and a block of two rounds, so three segments.
TEST(StepDisplayTraining, TextEntriesGoThroughTheListReaderWithThePlansFtp)
{
    const Json training = Json::parse(R"({"steps": ["-10m 90%", 5, "   ", "2x Set", "-1m Z5"]})");
    const std::vector<StepSegment> segs = training_segments(training, 250, QStringLiteral("Step"));
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].tooltip, QStringLiteral("-10m 90% (225 W)"));
    // A negative FTP behaves like none: the step stays and only the watts are missing.
    EXPECT_EQ(training_segments(training, -5, QStringLiteral("Step")).at(0).tooltip, QStringLiteral("-10m 90%"));
    // Steps that are not an array, or are missing, give an empty list and no error, even if the
    // text itself would be a valid line.
    EXPECT_TRUE(training_segments(Json::parse(R"({"steps": "-10m Z2"})"), 200, QString()).empty());
    EXPECT_TRUE(training_segments(Json::object(), 200, QString()).empty());
}

TEST(StepDisplayTraining, MinutesComeFromTheDurationElseDurationMinElseTheSegments)
{
    // Runs the two calls in the order they depend on each other: the segments are needed as the
    // last source of the minutes. The FTP is left out because it has no influence on durations.
    const auto minutes = [](const char* json) {
        const Json t = Json::parse(json);
        return training_minutes(t, training_segments(t, std::nullopt, QStringLiteral("Step")));
    };
    // Each row lets one source fail and the next take over. A duration of 0 or an empty text
    // counts as missing, so 44.5 is used and rounds to the even 44. The fourth row sums the
    // unfolded segments: 10 + 2 x 5 = 20 minutes.
    EXPECT_EQ(minutes(R"({"duration": 45, "duration_min": 30, "steps": ["-10m Z1"]})"), 45);
    EXPECT_EQ(minutes(R"({"duration": 0, "duration_min": 44.5})"), 44);
    EXPECT_EQ(minutes(R"({"duration_min": "45.5"})"), 46);
    EXPECT_EQ(minutes(R"({"duration": "", "steps": ["-10m Z1", "2x B", "-5m Z2"]})"), 20);
    // The seconds are added before they are turned into minutes: 90 + 30 = 120 s gives 2.
    EXPECT_EQ(minutes(R"({"steps": [{"duration": "90s"}, {"duration": 30}]})"), 2);
    EXPECT_EQ(minutes(R"({"steps": [{"duration": "1,5m"}]})"), 0) << "no decimal comma in a segment's duration";
    EXPECT_EQ(minutes(R"({"name": "Ruhe"})"), 0);
}

// ---- Durations ----------------------------------------------------------------------------------------------

TEST(StepDisplayDurations, WorkoutMinutesAndTheirText)
{
    struct Row {
        const char* json;
        qint64 minutes;
        const char* text;
    };
    // A whole number without a unit can mean minutes or seconds: 240 and 999 stay minutes, while
    // 300, 360 and 1000 are read as seconds. Size alone does not decide, since 999 is larger than
    // 360. A fraction is always minutes here, so 300.5 gives 300. Seconds round to minutes with
    // halves to even: 90s and 150s both give 2.
    const Row rows[] = {
        { "45", 45, "45 min" },
        { R"("1,5h")", 90, "1 h 30 min" },
        { R"("1:30:00")", 90, "1 h 30 min" },
        { "240", 240, "4 h" },
        { "300", 5, "5 min" },
        { "3600", 60, "60 min" },
        { "61", 61, "1 h 1 min" },
        { R"("abc")", 0, "" },
        { "999", 999, "16 h 39 min" },
        { "1000", 17, "17 min" },
        // not whole: minutes, halves to even
        { "300.5", 300, "5 h" },
        { "360", 6, "6 min" },
        { R"("300")", 5, "5 min" },
        { R"(" 45M ")", 45, "45 min" },
        { R"("90s")", 2, "2 min" },
        { R"("150s")", 2, "2 min" },
        { R"("2h")", 120, "2 h" },
        { R"("500ms")", 0, "" },
        { R"("-5m")", 0, "" },
        { "-5", 0, "" },
        { "null", 0, "" },
        { R"("")", 0, "" },
        { "[45]", 0, "" },
    };
    for (const Row& r : rows) {
        // The rows are JSON source, so 300 arrives as a number and "300" as a text, and both must
        // give 5. Negative, empty and unsuitable values end at 0, for which the formatted text is
        // empty. An hour is split off only above 60: 60 min, but 1 h 1 min.
        const qint64 m = parse_workout_duration_minutes(Json::parse(r.json));
        EXPECT_EQ(m, r.minutes) << r.json;
        EXPECT_EQ(format_duration_minutes(m), QString::fromUtf8(r.text)) << r.json;
    }
}

// This reader is stricter than the one for step tokens: 3x5m is 900 there and 0 here, and 1,5m is
// 0 as well. A bare number is seconds, not minutes.
TEST(StepDisplayDurations, SegmentSecondsKnowNoRepetitionAndNoDecimalComma)
{
    // Fractions of a second are cut, so 90.7 gives 90 and 1500ms gives 1. Negative values and
    // other JSON types give 0, except true, which counts as 1, and a huge number stops at the
    // 32-bit maximum.
    const std::vector<std::pair<const char*, qint64>> rows = { { "600", 600 }, { "90.7", 90 }, { "-5", 0 },
        { "true", 1 }, { R"("10m")", 600 }, { R"("1.5m")", 90 }, { R"("500ms")", 0 }, { R"("1500ms")", 1 },
        { R"("2h")", 7200 }, { R"("45")", 45 }, { R"(" 30S ")", 30 }, { R"("1,5m")", 0 }, { R"("3x5m")", 0 },
        { R"("abc")", 0 }, { R"("")", 0 }, { "null", 0 }, { "{}", 0 }, { "1e300", 2147483647 } };
    for (const auto& [json, seconds] : rows)
        EXPECT_EQ(parse_duration_seconds(Json::parse(json)), seconds) << json;
}

// ---- Zones --------------------------------------------------------------------------------------------------

TEST(StepDisplayZones, ColoursAndHeightsByZoneNumberOrSweetSpot)
{
    // The zone is read as a number with or without its letter, so z3, Z03 and 3 are the same.
    // Sweet spot shares the colour of Z3, but its height of 0.78 lies between Z3 and Z4. What is
    // not recognised gets a neutral grey at 0.55, the height of Z2, so the two can only be told
    // apart by colour.
    const std::vector<std::tuple<const char*, const char*, double>> rows = {
        { "Z1", "#94A3B8", 0.35 },
        { "Z2", "#10B981", 0.55 },
        { "z3", "#F59E0B", 0.70 },
        { "Z03", "#F59E0B", 0.70 },
        { "3", "#F59E0B", 0.70 },
        { "Z4", "#F97316", 0.82 },
        { "Z5", "#DC2626", 0.92 },
        { " z6 ", "#7C3AED", 0.98 },
        { "Z7", "#111827", 1.0 },
        { "SS", "#F59E0B", 0.78 },
        { "sst", "#F59E0B", 0.78 },
        { "Sweet-Spot", "#F59E0B", 0.78 },
        { "Z8", "#CBD5E1", 0.55 },
        { "Z9", "#CBD5E1", 0.55 },
        { "Z0", "#CBD5E1", 0.55 },
        { "", "#CBD5E1", 0.55 },
        { "ZZ3", "#CBD5E1", 0.55 },
    };
    for (const auto& [zone, color, height] : rows) {
        EXPECT_EQ(zone_color(QLatin1String(zone)), QLatin1String(color)) << zone;
        EXPECT_DOUBLE_EQ(zone_height_factor(QLatin1String(zone)), height) << zone;
    }
}

} // namespace
