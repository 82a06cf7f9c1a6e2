// The header's refresh from the project with the generated year plan bound against the same with a new
// project's default plan bound, timed in the same loop. Target: within 1.5x (the header reads the plan object
// and the race, never the phases, so its work must not grow with the plan).
#include "bench/year_plan.h"
#include "core/plan/bm_project.h"
#include "core/plan/brindlemar_model.h"
#include "core/plan/json_io.h"
#include "gui/shell/header_widget.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReloadsPerRound = 20;

double time_reloads(bm::HeaderWidget& header)
{
    const auto start = Clock::now();
    for (int i = 0; i < kReloadsPerRound; ++i)
        header.reload_from_project();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Header_ReloadYearPlanVsDefaultPlan(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString year_path = dir.filePath(QStringLiteral("year/trainingsplan.json"));
    const QString default_path = dir.filePath(QStringLiteral("new/trainingsplan.json"));
    auto year = std::make_shared<bm::Json>(bm::bench::make_year_plan());
    auto fresh = std::make_shared<bm::Json>(bm::default_trainingsplan());
    auto model = std::make_shared<const bm::PlanModel>(bm::plan_model_from_raw(year));
    bm::HeaderWidget header(model, nullptr);

    double year_s = 0;
    double default_s = 0;
    for (auto _ : state) {
        // Binding hands the document over as it is (no file read), so only the refresh is timed.
        bm::project_json().rebind(year_path, year);
        const double y = time_reloads(header);
        bm::project_json().rebind(default_path, fresh);
        const double d = time_reloads(header);
        year_s += y;
        default_s += d;
        state.SetIterationTime(y);
    }
    state.counters["x_default_plan"] = year_s / default_s;
    bm::project_json().rebind(QString(), std::make_shared<bm::Json>(bm::Json::object()));
}
BENCHMARK(BM_Header_ReloadYearPlanVsDefaultPlan)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
