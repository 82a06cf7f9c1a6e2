// The plan load path (file, parse, bind, normalise, model) against a bare parse of the same year plan (about
// 1 MB) timed in the same loop, and the per-week queries.
// Targets: the load path within 3x of the bare parse; the week queries of the whole year under 1 ms.
#include "bench/year_plan.h"
#include "core/plan/brindlemar_model.h"
#include "core/plan/json_io.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// The load path of an opened project: the document store reads the plan file, parses it, brings it into
// shape and binds it; the model is then built over that same bound document (canonical durations, gap
// filling, indexes).
void BM_PlanModel_LoadPath_ParseBindNormaliseBuild(benchmark::State& state)
{
    const std::string& text = bm::bench::year_plan_text();
    QTemporaryDir dir;
    const QString plan_path = dir.filePath(QStringLiteral("trainingsplan.json"));
    bm::atomic_write_file(plan_path, text);
    double parse_s = 0;
    double load_s = 0;
    for (auto _ : state) {
        parse_s += bm::bench::time_bare_parse();
        const auto t = Clock::now();
        bm::set_project_files(dir.path(), plan_path);
        benchmark::DoNotOptimize(bm::plan_model_from_raw(bm::project_json().as_dict()));
        const double l = std::chrono::duration<double>(Clock::now() - t).count();
        load_s += l;
        state.SetIterationTime(l);
    }
    state.counters["x_bare_parse"] = load_s / parse_s;
    bm::set_project_files({}, {});
}
BENCHMARK(BM_PlanModel_LoadPath_ParseBindNormaliseBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

// Building over an already parsed document: the model's own share of the load path.
void BM_PlanModel_BuildOnly(benchmark::State& state)
{
    auto raw = std::make_shared<bm::Json>(bm::bench::make_year_plan());
    for (auto _ : state)
        benchmark::DoNotOptimize(bm::plan_model_from_raw(raw));
}
BENCHMARK(BM_PlanModel_BuildOnly)->Unit(benchmark::kMillisecond);

// Every week of every phase with its nutrition week, as the phase cards and the preview ask for them.
void BM_PlanModel_WeekQueriesWholeYear(benchmark::State& state)
{
    const bm::PlanModel model = bm::plan_model_from_raw(std::make_shared<bm::Json>(bm::bench::make_year_plan()));
    int64_t weeks = 0;
    int64_t with_nutrition = 0;
    for (auto _ : state) {
        weeks = with_nutrition = 0;
        for (const bm::Json& phase : model.phases()) {
            for (const bm::WeekRef& week : bm::PlanModel::weeks_for_phase(phase)) {
                ++weeks;
                if (model.nutrition_for_week(week))
                    ++with_nutrition;
            }
        }
        benchmark::DoNotOptimize(with_nutrition);
    }
    state.counters["weeks"] = double(weeks);
    state.counters["with_nutrition"] = double(with_nutrition);
}
BENCHMARK(BM_PlanModel_WeekQueriesWholeYear)->Unit(benchmark::kMicrosecond);

} // namespace
