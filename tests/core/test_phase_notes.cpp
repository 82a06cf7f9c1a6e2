/*
 * Checks how a training phase becomes a calendar note payload, how a plan's race slots become race
 * events, and how event ids are stored in the plan and taken out again. The note tests go through
 * a small helper that turns C strings into Qt values and calls build_phase_note_payload; the race
 * tests hand JSON straight to the functions. Payloads are compared either as the whole compact
 * text, which also pins the key order, or key by key. The tests build their own JSON, so no state
 * passes between them and their order does not matter.
 */
#include "core/intervals/phase_notes.h"

#include <gtest/gtest.h>

using namespace bm;

namespace {

QDate day(const char* iso) { return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// The defaults are a filled uid with empty text, plan name and phase name. A test that leaves them
// out gets an external_id and a name derived from the key.
Json note(const Json& cfg, const char* key, const char* first, const char* last, const char* text = "",
    const char* uid = "u-1", const char* plan_name = "", const char* phase_name = "")
{
    return build_phase_note_payload(cfg, QString::fromUtf8(key), day(first), day(last), QString::fromUtf8(text),
        QString::fromUtf8(uid), QString::fromUtf8(plan_name), QString::fromUtf8(phase_name));
}

} // namespace

// ---- Phase notes --------------------------------------------------------------------------------------------

TEST(PhaseNotePayload, SpansWholeDaysWithTheEndExclusiveAndCarriesBothMarkers)
{
    const Json payload = note(Json::object(), "build_1", "2026-03-02", "2026-03-29", "  Schwelle  \n", "u-1",
        "Herbstmarathon", "Aufbau März");
    // The end is the midnight after the last day: 2026-03-29 gives 2026-03-30T00:00:00, while the
    // Dauer line keeps the inclusive date. The text is trimmed at both ends. The two blanks before
    // each \n are a Markdown line break and belong to the expected text.
    EXPECT_EQ(dump_compact(payload),
        R"({"category":"NOTE","name":"Aufbau März","description":"Plan: Herbstmarathon  \nDauer: 2026-03-02 bis )"
        R"(2026-03-29  \n[plan_uid: u-1]  \n[id: build_1]  \n\nSchwelle","start_date_local":"2026-03-02T00:00:00",)"
        R"("end_date_local":"2026-03-30T00:00:00","color":"yellow","external_id":"u-1"})");

    // With an empty uid and a blank text their lines disappear instead of staying empty. The
    // description still ends in two blanks, because the id line keeps its line-break blanks even
    // when nothing follows.
    const Json week = note(Json::object(), "p3", "2026-03-02", "2026-03-08", "   ", "");
    EXPECT_EQ(week.at("end_date_local"), "2026-03-09T00:00:00");
    EXPECT_EQ(week.at("description"), "Dauer: 2026-03-02 bis 2026-03-08  \n[id: p3]  ")
        << "no plan line, no uid line and no empty line for a blank text";
    EXPECT_FALSE(week.contains("external_id"));
    EXPECT_FALSE(week.contains("color")) << "p3 begins with no phase type";
}

TEST(PhaseNotePayload, UnnamedPhasesAreNamedByTheirKeysLabel)
{
    // base_10 starts with base_1 but keeps its raw key in the name. The colour lookup in the next
    // test does follow that prefix, so the two must not share one matching rule.
    const std::vector<std::pair<const char*, const char*>> rows = {
        { "peak", "Peak Phase" }, { "base_1", "Basis Aufbau 1 Phase" }, { "recovery", "Regeneration Phase" },
        { "p3", "p3 Phase" }, { "base_10", "base_10 Phase" }, // the label needs the exact key
    };
    for (const auto& [key, name] : rows)
        EXPECT_EQ(note(Json::object(), key, "2026-01-05", "2026-01-11").at("name"), name) << key;
}

TEST(PhaseNotePayload, ColourByTheKeysPhaseTypeWithTheNoteDefaultsAndTheColourMap)
{
    const std::vector<std::pair<const char*, const char*>> defaults = {
        { "build_1", "yellow" },
        { "build_2", "orange" },
        { "build_2_extra", "orange" }, // reduced to build_2
        { "base_10", "sky" }, // begins with base_1
        { "raceweek", "race" },
    };
    // value() with an empty default makes a missing colour show up as a mismatch naming the key,
    // where at() would throw.
    for (const auto& [key, color] : defaults)
        EXPECT_EQ(note(Json::object(), key, "2026-01-05", "2026-01-11").value("color", ""), color) << key;

    // Entries of the map win over the defaults: build_1 turns from yellow to purple. An empty
    // entry leaves the color key out rather than sending an empty colour. base gets a colour here
    // only through the map, as the last check shows with an empty config.
    const Json cfg = parse_json(R"({"phase_colors": {"build_1": "purple", "base": "blue", "peak": ""}})");
    EXPECT_EQ(note(cfg, "build_1", "2026-01-05", "2026-01-11").at("color"), "purple");
    EXPECT_FALSE(note(cfg, "peak", "2026-01-05", "2026-01-11").contains("color")) << "an empty entry decides";
    EXPECT_EQ(note(cfg, "base", "2026-01-05", "2026-01-11").at("color"), "blue") << "a key the map names";
    EXPECT_FALSE(note(Json::object(), "base", "2026-01-05", "2026-01-11").contains("color"));
}

TEST(PhaseNotePayload, FitnessLineOnlyWhenTheFlagIsTrue)
{
    EXPECT_FALSE(note(Json::object(), "peak", "2026-01-05", "2026-01-11").contains("show_on_ctl_line"));
    // An explicit false acts like a missing flag: the key is left out, not sent as false.
    EXPECT_FALSE(note(parse_json(R"({"phase_note_show_on_fitness_line": false})"), "peak", "2026-01-05", "2026-01-11")
                     .contains("show_on_ctl_line"));
    EXPECT_EQ(note(parse_json(R"({"phase_note_show_on_fitness_line": true})"), "peak", "2026-01-05", "2026-01-11")
                  .at("show_on_ctl_line"),
        true);
}

TEST(PhaseNoteInputs, KeysDaysAndTheListTheNotesRead)
{
    // The trimmed id comes first, the type stands in for an empty id, and with neither of them the
    // key is empty even if there is a name.
    EXPECT_EQ(phase_note_key(parse_json(R"({"id": " b1 ", "type": "build_1"})")), "b1");
    EXPECT_EQ(phase_note_key(parse_json(R"({"id": "", "type": "build_1"})")), "build_1");
    EXPECT_EQ(phase_note_key(parse_json(R"({"name": "x"})")), "");

    const Json phase = parse_json(R"({"start": "2026-03-02", "end_date": "2026-03-08"})");
    EXPECT_EQ(phase_note_day(phase, false), day("2026-03-02")) << "start when start_date is missing";
    EXPECT_EQ(phase_note_day(phase, true), day("2026-03-08"));
    // Only a plain ISO date that exists in the calendar gives a day. Another format, an added
    // time, 30 February and a missing field all give none.
    for (const char* unreadable : { R"({"start_date": "02.03.2026"})", R"({"start_date": "2026-03-02T10:00"})",
             R"({"start_date": "2026-02-30"})", R"({})" })
        EXPECT_FALSE(phase_note_day(parse_json(unreadable), false)) << unreadable;

    // An empty phases array does not hide a filled training_phases. A phases value that is not a
    // list gives a null pointer, so the result has to be checked before it is dereferenced.
    EXPECT_EQ(phase_note_list(parse_json(R"({"phases": [], "training_phases": [{"id": "a"}]})"))->size(), 1u);
    EXPECT_EQ(phase_note_list(parse_json(R"({"phases": "x"})")), nullptr);
}

TEST(PhaseNoteIds, EveryPhaseOfTheKeyTakesTheIdAndOnlyTheStaleOneIsRemoved)
{
    // Two phases share the key peak and one of them already holds 7. Both must end up with 9,
    // while base_1 between them keeps its 5.
    Json plan = parse_json(R"({"phases": [{"id": "peak"}, {"id": "base_1", "intervals_event_id": 5},
        {"id": "peak", "intervals_event_id": 7}]})");
    EXPECT_TRUE(set_phase_event_id(plan, "peak", Json(9)));
    EXPECT_EQ(plan["phases"][0]["intervals_event_id"], 9);
    EXPECT_EQ(plan["phases"][2]["intervals_event_id"], 9);
    EXPECT_EQ(plan["phases"][1]["intervals_event_id"], 5);
    EXPECT_FALSE(set_phase_event_id(plan, "peak", Json(9))) << "compare before set";

    EXPECT_FALSE(remove_stale_phase_event_id(plan, "peak", Json(7))) << "the live phase holds another id by now";
    // Removal matches the text "9" against the stored number 9, so the type of the id does not
    // matter here.
    EXPECT_TRUE(remove_stale_phase_event_id(plan, "peak", Json("9")));
    EXPECT_FALSE(plan["phases"][0].contains("intervals_event_id"));
    EXPECT_FALSE(plan["phases"][2].contains("intervals_event_id"));
}

// ---- Race events --------------------------------------------------------------------------------------------

TEST(RaceEvents, SlotsInTheirOrderWithOlderSpellingsAndOnlyFilledOnesAreSent)
{
    // The slots are out of order and event_b comes in both spellings, so the result must be sorted
    // by slot and hold b once.
    const Json top = parse_json(R"({"plan": {
        "event_c": {"name": "C", "date": "2026-09-01"},
        "event_A": {"name": "Alt", "date": "2026-06-15"},
        "event_B": {"name": "B alt", "date": "2026-07-01"},
        "event_b": {"name": "", "date": "2026-07-01"}
    }})");
    const auto found = extract_plan_race_events(top);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].first, "event_A");
    EXPECT_EQ(found[1].first, "event_b") << "the current spelling wins, filled or not";
    EXPECT_EQ(found[2].first, "event_c");
    EXPECT_TRUE(race_event_is_configured(*found[0].second));
    EXPECT_FALSE(race_event_is_configured(*found[1].second)) << "a date without a name";
    EXPECT_FALSE(race_event_is_configured(parse_json(R"({"name": "X"})"))) << "a name without a date";
    EXPECT_TRUE(race_event_is_configured(parse_json(R"({"name": "X", "event_date": " 2026-01-01 "})")));
}

TEST(RaceEvents, PayloadCategoriesAndDates)
{
    // Name and uid are trimmed, and the one-day race ends at the next midnight, 2026-06-16.
    const Json b
        = build_race_event_payload("event_b", parse_json(R"({"name": " Ironman ", "date": "2026-06-15"})"), " u ");
    EXPECT_EQ(dump_compact(b),
        R"({"category":"RACE_B","external_id":"u","name":"Ironman","type":"Ride",)"
        R"("start_date_local":"2026-06-15T00:00:00","end_date_local":"2026-06-16T00:00:00"})");
    // A date that is not ISO is passed on as it is with the time appended. No following day can be
    // worked out from it, so start and end are equal.
    const Json odd = build_race_event_payload("event_a", parse_json(R"({"name": "X", "date": "15.06.2026"})"), "u");
    EXPECT_EQ(odd.at("start_date_local"), "15.06.2026T00:00:00");
    EXPECT_EQ(odd.at("end_date_local"), "15.06.2026T00:00:00");
    EXPECT_EQ(race_category("event_C"), "RACE_C");
    EXPECT_EQ(race_category("C"), "RACE_C");
    // An unknown slot falls back to RACE_A. The labels are stricter: a bare capital B gives
    // B-Rennen, but a bare b comes back unchanged.
    EXPECT_EQ(race_category("event_x"), "RACE_A");
    EXPECT_EQ(event_slot_label("event_A"), "A-Rennen");
    EXPECT_EQ(event_slot_label("b"), "b");
    EXPECT_EQ(event_slot_label("B"), "B-Rennen");
    EXPECT_EQ(event_slot_label(""), "Rennen");
}

TEST(RaceEvents, StoredIdsAreSetUnlessHeldAndRemovedOnlyWhileStillHeld)
{
    // Storing compares type and value, so "3" replaces the number 3 and counts as a change.
    // Removal is looser: Json(3) further down still matches the stored text.
    Json top = parse_json(R"({"plan": {"event_a": {"name": "A", "date": "2026-06-15", "intervals_event_id": 3}}})");
    EXPECT_FALSE(persist_race_event_id(top, "event_a", Json(3)));
    EXPECT_TRUE(persist_race_event_id(top, "event_a", Json("3"))) << "exactly that id: a text is another value";
    EXPECT_FALSE(persist_race_event_id(top, "event_b", Json(4))) << "no such slot";
    EXPECT_FALSE(remove_stale_race_event_id(top, "event_a", Json(8)));
    EXPECT_TRUE(remove_stale_race_event_id(top, "event_a", Json(3)));
    EXPECT_FALSE(top["plan"]["event_a"].contains("intervals_event_id"));
}
