/*
 * Builds the plan document from fixed tables and running counters, so each run gets the same
 * content. make_year_plan walks the phases week by week, takes its trainings from training() and
 * its nutrition weeks from nutrition_week(), which fills the days through meal(). year_plan_text()
 * turns the document into text once and keeps it, and time_bare_parse() times a parse of that kept
 * text.
 */
#include "bench/year_plan.h"

#include <QDate>

#include <benchmark/benchmark.h>

#include <chrono>

namespace bm::bench {

namespace {

std::string iso(const QDate& d) { return d.toString(Qt::ISODate).toStdString(); }

Json meal(int day, int slot)
{
    static const char* types[] = { "breakfast", "snack", "lunch", "snack", "dinner" };
    static const char* names[] = { "Haferflocken mit Beeren und Joghurt", "Banane und Nüsse",
        "Vollkornpasta mit Hähnchen und Brokkoli", "Reiswaffeln mit Quark", "Lachs mit Süßkartoffel und Spinat" };
    // The value moves with slot and day, so the meals of a week are not copies of each other: 350
    // for the first meal on Monday, 350 + 160 + 42 = 552 for the last one on Sunday.
    const int kcal = 350 + 40 * slot + 7 * day;
    return Json { { "type", types[slot] }, { "name", names[slot] }, { "kcal", kcal },
        { "macros", { { "protein_g", 20 + slot * 3 }, { "carbs_g", 45 + day }, { "fat_g", 12.5 + slot } } },
        { "diet_tag", slot == 4 ? "fish" : "vegetarian" }, { "ingredients", Json::array({ "80 g Haferflocken" }) },
        { "preparation", "Verrühren, kurz quellen lassen." } };
}

Json nutrition_week(const QDate& monday, int index)
{
    static const char* day_names[]
        = { "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag" };
    Json days = Json::array();
    for (int d = 0; d < 7; ++d) {
        Json meals = Json::array();
        for (int m = 0; m < 5; ++m)
            meals.push_back(meal(d, m));
        days.push_back(Json { { "day", day_names[d] }, { "meals", std::move(meals) }, { "notes", "Viel trinken." } });
    }
    return Json { { "start_date", iso(monday) }, { "end_date", iso(monday.addDays(6)) }, { "week_index", index },
        { "days", std::move(days) },
        { "shopping_list", Json::array({ "Haferflocken", "Joghurt", "Beeren", "Hähnchen", "Lachs", "Spinat" }) },
        { "description", "Ausgewogene Woche mit Fokus auf Kohlenhydrate an harten Tagen." }, { "notes", "" },
        { "manual_infos", "" }, { "estimated_kcal_rest_per_day", 2300 } };
}

Json training(const QDate& date, int n)
{
    static const char* sports[] = { "ride", "run", "swim", "ride", "strength_training", "run", "ride" };
    // The sport table repeats every 7 trainings and the duration every 6 (45 up to 120), so the
    // sequence of both together repeats after 42 trainings.
    const char* sport = sports[n % 7];
    return Json { { "id", "T" + std::to_string(n) }, { "date", iso(date) }, { "start_time", "07:30" },
        { "name", std::string("Einheit ") + std::to_string(n) }, { "sport", sport }, { "duration", 45 + (n % 6) * 15 },
        { "description", "Locker einrollen, dann Intervalle im Schwellenbereich, locker ausrollen." },
        { "steps", Json::array({ "- 10m Z1", "3x Intervalle", "- 8m 95-100% FTP", "- 4m Z1", "- 10m Z1 ramp" }) },
        { "intervals_event_id", "" } };
}

} // namespace

Json make_year_plan()
{
    const QDate start(2025, 1, 6); // a Monday
    // The lengths add up to 53, which the plan end and the date of event_a rely on: 2025-01-06
    // plus 53 * 7 - 1 = 370 days is Sunday, 2026-01-11. Change them together. The loop below uses
    // one index for this table and phase_types, so both need eight entries.
    const int phase_weeks[] = { 8, 8, 6, 6, 7, 7, 6, 5 };
    static const char* phase_types[]
        = { "base_1", "base_2", "build_1", "build_2", "base_1", "build_1", "peak", "raceweek" };
    Json doc = Json::object();
    doc["schema_version"] = "brindlemar.plan.v1";
    doc["timezone"] = "Europe/Berlin";
    doc["created_at"] = "2025-01-01T08:00:00Z";
    doc["updated_at"] = "2025-01-02T08:00:00Z";
    doc["plan"] = Json { { "uid", "5f0c2a3e-8b1d-4c6e-9a7f-2d3b4c5e6f70" }, { "start_date", iso(start) },
        { "end_date", iso(start.addDays(53 * 7 - 1)) }, { "notes", "Saisonplan" },
        { "training_days", "Mo, Mi, Fr, Sa, So" }, { "phase_colors", Json::object() },
        { "event_a", { { "name", "Langdistanz" }, { "date", iso(start.addDays(53 * 7 - 1)) }, { "goal", "Finish" } } },
        { "event_b", Json::object() }, { "event_c", Json::object() } };
    doc["athlete"]
        = Json { { "level", "Fortgeschrittener" }, { "notes", "" }, { "training_days", "5" }, { "athlete_id", "" } };
    Json phases = Json::array();
    QDate cursor = start;
    int training_no = 0;
    int week_no = 0;
    for (int p = 0; p < 8; ++p) {
        const QDate p_start = cursor;
        const QDate p_end = cursor.addDays(phase_weeks[p] * 7 - 1);
        Json trainings = Json::array();
        Json nutrition = Json::array();
        for (int w = 0; w < phase_weeks[p]; ++w, ++week_no) {
            const QDate monday = p_start.addDays(w * 7);
            // Eight trainings a week: two each on Saturday and Sunday, none on Thursday. The cap
            // is reached after 50 full weeks (50 * 8 = 400), so the last three weeks of the last
            // phase have none.
            for (int d : { 0, 1, 2, 4, 5, 5, 6, 6 })
                if (training_no < 400)
                    trainings.push_back(training(monday.addDays(d), training_no++));
            // week_no counts from 0 across the phases, so the stored index runs from 1 to 52 and
            // the 53rd week has no nutrition.
            if (week_no < 52)
                nutrition.push_back(nutrition_week(monday, week_no + 1));
        }
        phases.push_back(Json { { "id", "P" + std::to_string(p + 1) }, { "type", phase_types[p] },
            { "name", std::string("Phase ") + std::to_string(p + 1) }, { "start_date", iso(p_start) },
            { "end_date", iso(p_end) }, { "description", "Aufbau der aeroben Basis." },
            { "trainings", std::move(trainings) }, { "nutrition", std::move(nutrition) }, { "ai_answer", "" } });
        // The next phase starts the day after this one ends. With whole weeks as lengths, every
        // phase therefore starts on a Monday.
        cursor = p_end.addDays(1);
    }
    doc["phases"] = std::move(phases);
    doc["ai_answers"] = Json::object();
    return doc;
}

const std::string& year_plan_text()
{
    // Built on the first call and kept for the life of the process, so callers may hold the
    // reference.
    static const std::string text = dump_pretty(make_year_plan());
    return text;
}

double time_bare_parse()
{
    // Fetched before the clock starts, so that a first call does not count the building of the
    // plan.
    const std::string& text = year_plan_text();
    const auto t0 = std::chrono::steady_clock::now();
    // Keeps the compiler from dropping a parse whose result is not used. The temporary dies at the
    // end of this statement, so freeing it is timed too.
    benchmark::DoNotOptimize(parse_json(text));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace bm::bench
