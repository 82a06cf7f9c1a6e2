// The coaching page's coach JSON of 369 dense days (three activities, a wellness entry and two planned workouts
// each, made from fixture records, no network) with a plan of 60 trainings to clean, built and serialised,
// against dump_pretty of the same days list, in the same loop. Target: within 1.5x. The GUI thread's part of a
// fetch (the clipboard and the status line) is reported as a share of the whole.
#include "core/base/json_text.h"
#include "core/coaching/coach_json.h"
#include "core/intervals/coach_data.h"
#include "core/plan/json_io.h"
#include "gui/kit/ui_primitives.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// 364 days before today, today itself and 4 days after it. The benchmark derives its start date
// and the day counts it passes on from this number.
constexpr int DAYS = 369;
// One training every 6 days puts the last one at day 354, still inside the 369 days.
constexpr int TRAININGS = 60;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Produces 369 wellness records, 1107 activities and 738 planned workouts. Each fixture goes
// through the matching coach record function, so the days have the shape those functions give and
// not that of the raw records.
bm::Json dense_days(const QDate& start)
{
    bm::Json days = bm::Json::array();
    for (int d = 0; d < DAYS; ++d) {
        const QDate date = start.addDays(d);
        const std::string iso = date.toString(Qt::ISODate).toStdString();
        bm::Json day = bm::Json::object();
        day["date"] = iso;
        day["wellness"] = bm::coach_wellness_record(bm::Json { { "id", iso }, { "ctl", 61.2 }, { "atl", 70.4 },
            { "rampRate", 2.1 }, { "weight", 71.3 }, { "restingHR", 48 }, { "hrv", 72 }, { "sleepSecs", 27900 },
            { "sleepScore", 81 }, { "steps", 10433 }, { "updated", iso + "T06:00:00" } });
        day["activities"] = bm::Json::array();
        // Ids stay unique because `a` is below 10: day 12 gives i120, i121 and i122. The middle
        // activity is a run, and moving times rise from 3600 to 4800 seconds.
        for (int a = 0; a < 3; ++a)
            day["activities"].push_back(bm::coach_activity_record(
                bm::Json { { "id", "i" + std::to_string(d * 10 + a) }, { "name", "Grundlage Rad " + std::to_string(a) },
                    { "type", a == 1 ? "Run" : "Ride" }, { "start_date_local", iso + "T07:30:00" },
                    { "moving_time", 3600 + a * 600 }, { "elapsed_time", 3900 + a * 600 }, { "distance", 32100.5 },
                    { "total_elevation_gain", 312 }, { "icu_training_load", 74 }, { "icu_weighted_avg_watts", 215 },
                    { "icu_average_watts", 198 }, { "icu_intensity", 72.4 }, { "average_heartrate", 138 },
                    { "max_heartrate", 171 }, { "session_rpe", 4 }, { "feel", 3 }, { "description", "Locker, Wind" },
                    { "trainer", false }, { "commute", false }, { "race", false }, { "device_name", "Edge 540" },
                    { "source", "GARMIN_CONNECT" } },
                date));
        day["planned_workouts"] = bm::Json::array();
        // Two ids per day without overlap: day 3 gets 5006 and 5007, day 4 starts at 5008.
        for (int w = 0; w < 2; ++w)
            day["planned_workouts"].push_back(bm::coach_planned_workout_record(
                bm::Json { { "id", 5000 + d * 2 + w }, { "name", "Intervalle 4x8" }, { "type", "Ride" },
                    { "category", "WORKOUT" }, { "start_date_local", iso + "T00:00:00" }, { "moving_time", 4500 },
                    { "distance", 40000 }, { "external_id", "bm-" + std::to_string(d) },
                    { "description", "- 15m Z2\n- 4x8m Z4 / 4m Z1\n- 10m Z1" } },
                date));
        // Moved, since `day` is rebuilt on the next pass and a copy would duplicate all its
        // records.
        days.push_back(std::move(day));
    }
    return days;
}

// The file lives in the caller's temporary directory, which has to exist for as long as the
// returned path is read.
QString write_plan(const QTemporaryDir& dir, const QDate& start)
{
    bm::Json trainings = bm::Json::array();
    // Besides the training itself, each entry carries a nutrition hint and a `meta` object with
    // diet tags and a key, so the plan holds more than dates and steps.
    for (int i = 0; i < TRAININGS; ++i)
        trainings.push_back(bm::Json { { "date", start.addDays(i * 6).toString(Qt::ISODate).toStdString() },
            { "name", "Einheit " + std::to_string(i) }, { "sport", "Rad" }, { "duration", "1:30:00" },
            { "steps", { "15m Z2", "3x10m Z4 / 5m Z1", "10m Z1" } }, { "nutrition_hint", "Kohlenhydrate vorher" },
            { "meta", { { "diettags", { "vegan" } }, { "api_key", "x" } } } });
    const QString path = dir.filePath(QStringLiteral("trainingsplan.json"));
    // All trainings sit in a single phase.
    bm::write_json(path, bm::Json { { "phases", bm::Json::array({ bm::Json { { "trainings", trainings } } }) } });
    return path;
}

void BM_CoachJson_DenseYearVsBareDumpOfTheDays(benchmark::State& state)
{
    // A fixed date keeps the input the same on whatever day the benchmark runs.
    const QDate today(2025, 4, 10);
    // Gives 2024-04-11; with the end on 2025-04-14 the range covers exactly the DAYS entries that
    // dense_days makes.
    const QDate start = today.addDays(-(DAYS - 5));
    const QDate end = today.addDays(4);
    const bm::Json days = dense_days(start);
    QTemporaryDir dir;
    const QString plan_path = write_plan(dir, start);
    const bm::Json profile = { { "id", "i42" }, { "name", "Olaf Eigen" }, { "icu_weight", 71.5 }, { "sex", "M" },
        { "icu_ftp", 250 }, { "icu_date_of_birth", "1988-02-29" } };
    // Never shown, so the GUI part measures setting the text and not painting it.
    QLabel status;

    double coach_s = 0;
    double bare_s = 0;
    double gui_s = 0;
    qsizetype chars = 0;
    for (auto _ : state) {
        bm::Json fresh = days; // the fetch hands its days over; the copy is not timed
        // The timed work starts with the athlete object and includes reading the plan file, which
        // happens anew in each round.
        auto t0 = Clock::now();
        bm::Json athlete = bm::coach_athlete_object(profile, QStringLiteral("i42"), QString(), today);
        const bm::Json plan = bm::coach_training_plan(plan_path, start);
        // The counts 364 and 4 have to agree with `start` and `end`. `fresh` is moved in, so it
        // must not be used after this call.
        const QString text = bm::coach_json_text(
            bm::build_coach_json(std::move(athlete), DAYS - 5, 4, start, end, std::move(fresh), plan));
        const double c = seconds_since(t0);

        // Timed separately, so the clipboard and the label do not enter the ratio to the bare
        // dump.
        t0 = Clock::now();
        bm::clipboard_set_text(text);
        status.setText(QStringLiteral("Abruf erfolgreich (%1 bis %2) \u2013 in Zwischenablage kopiert.")
                           .arg(start.toString(Qt::ISODate), end.toString(Qt::ISODate)));
        const double g = seconds_since(t0);

        // Dumps the untouched `days`, the same content that `fresh` was copied from.
        t0 = Clock::now();
        const std::string bare = bm::dump_pretty(days, false);
        const double b = seconds_since(t0);
        // Keeps the compiler from dropping the baseline dump, whose result is otherwise unused.
        benchmark::DoNotOptimize(bare.size());

        coach_s += c;
        gui_s += g;
        bare_s += b;
        // Counts UTF-16 units of the last round's text, not bytes.
        chars = text.size();
        state.SetIterationTime(c);
    }
    state.counters["x_bare_dump"] = coach_s / bare_s;
    // With 99 ms of building and 1 ms of GUI work this is 0.01.
    state.counters["gui_share"] = gui_s / (coach_s + gui_s);
    state.counters["chars"] = double(chars);
}
// Manual time reports only the building and serialising; the copy of the days, the GUI part and
// the bare dump stay out.
BENCHMARK(BM_CoachJson_DenseYearVsBareDumpOfTheDays)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
