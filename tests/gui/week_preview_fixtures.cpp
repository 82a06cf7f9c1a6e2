/*
 * Builds one fixed training plan as parsed JSON and names three of its weeks by phase id and first
 * and last day. The week functions don't read the plan; they repeat its phase ids and dates as
 * literals. A change to a phase or a training date in the JSON therefore has to be carried over to
 * them by hand.
 */
#include "tests/gui/week_preview_fixtures.h"

namespace bm::test {

Json week_preview_plan()
{
    // Values of one kind come in several forms on purpose: durations as "1,5h", 45 and 0, loads as
    // 85 and "12", steps as lines and as objects. Evening them out would take those cases from the
    // tests. The three trainings of 2025-03-17 stand as Zeta, Beta, Alpha, the reverse of the
    // alphabet, so file order and name order can be told apart.
    return Json::parse(R"({
        "schema_version": "brindlemar.plan.v1",
        "plan": {"uid": "plan-w", "start_date": "2025-03-06", "end_date": "2025-03-30",
                 "event_a": {"name": "Stadtlauf", "date": "2025-03-30"}},
        "athlete": {},
        "phases": [
            {"id": "p1", "type": "base", "name": "Grundlage", "start_date": "2025-03-06", "end_date": "2025-03-16",
             "trainings": [
                {"id": "t1", "date": "2025-03-06", "name": "Endurance", "sport": "ride", "duration": "1,5h",
                 "training_load": 85,
                 "steps": ["-15m Z1", "3x Intervalle", "-5m 95-100%", "-3m 55%", "-10m Z1 intensity=rest"]},
                {"id": "t2", "date": "2025-03-06", "name": "Locker", "sport": "run", "duration": 45,
                 "steps": ["-45m Z2"]},
                {"id": "t3", "date": "2025-03-08", "name": "Dehnen", "sport": "yoga", "duration": 30,
                 "training_load": "12"},
                {"id": "t4", "date": "2025-03-09", "name": "", "sport": "", "duration": 0,
                 "steps": ["-10m Z1", {"duration": 600, "zone": "Z3", "tooltip": "<b>Block</b> & mehr"},
                           {"duration": "5m", "zone": "SS"}]},
                {"id": "t5", "date": "2025-03-10", "name": "Technik", "sport": "swim", "duration": 40}
             ],
             "nutrition": [
                {"start_date": "2025-03-10", "end_date": "2025-03-16", "week_index": 2,
                 "description": "  Viel Gemüse  ", "athlete": {"ftp": 250, "sport_days": "4"},
                 "days": [{"day": "2025-03-10", "meals": [{"type": "breakfast", "name": "Haferbrei", "kcal": 450}]}]}
             ]},
            {"id": "p2", "type": "build", "name": "Aufbau", "start_date": "2025-03-17", "end_date": "2025-03-30",
             "trainings": [
                {"id": "u1", "date": "2025-03-17", "name": "Zeta", "sport": "ride", "duration": 60},
                {"id": "u2", "date": "2025-03-17", "name": "Beta", "sport": "run", "duration": 30},
                {"id": "u3", "date": "2025-03-17", "name": "Alpha", "sport": "run", "duration": 30},
                {"id": "u4", "date": "2025-03-21", "name": "Freitag", "sport": "run", "duration": 50}
             ],
             "nutrition": []}
        ],
        "ai_answers": {}
    })");
}

// Four days only: the phase starts on a Thursday, and the week ends on the Sunday before the
// nutrition week begins.
WeekRef preview_week_thu_sun() { return make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 6), QDate(2025, 3, 9)); }

WeekRef preview_week_with_nutrition()
{
    return make_week_ref(QStringLiteral("p1"), QDate(2025, 3, 10), QDate(2025, 3, 16));
}

// A full week, Monday to Sunday, that ends before the phase does on 2025-03-30.
WeekRef preview_week_four_trainings()
{
    return make_week_ref(QStringLiteral("p2"), QDate(2025, 3, 17), QDate(2025, 3, 23));
}

} // namespace bm::test
