// The upload's set-up for the year plan (about 400 workouts with step lines) against a bare parse of the same
// plan (about 1 MB) timed in the same loop: flattening the plan, and flattening plus every workout payload with
// its dump through a sink that drops the lines (the dump runs for every workout of a real run).
// Target: flattening, payloads and dumps within 2x of the bare parse.
#include "bench/year_plan.h"
#include "core/intervals/intervals_upload.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const bm::Json& upload_cfg()
{
    static const bm::Json cfg = bm::Json { { "athlete_id", "i42" }, { "api_key", "key" },
        { "base_url", bm::INTERVALS_API_BASE_URL }, { "phase_note_show_on_fitness_line", false } };
    return cfg;
}

void BM_Upload_PreparePlan(benchmark::State& state)
{
    bm::Json plan = bm::bench::make_year_plan();
    double parse_s = 0;
    double work_s = 0;
    size_t workouts = 0;
    for (auto _ : state) {
        parse_s += bm::bench::time_bare_parse();
        const auto t = Clock::now();
        bm::PreparedPlan prepared = bm::prepare_plan(plan);
        workouts = prepared.workouts.size();
        benchmark::DoNotOptimize(prepared);
        const double w = seconds_since(t);
        work_s += w;
        state.SetIterationTime(w);
    }
    state.counters["workouts"] = double(workouts);
    state.counters["x_bare_parse"] = work_s / parse_s;
}
BENCHMARK(BM_Upload_PreparePlan)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Upload_PreparePlanBuildAndDumpPayloads(benchmark::State& state)
{
    bm::Json plan = bm::bench::make_year_plan();
    const bm::UploadLog null_sink = [](const QString& line) { benchmark::DoNotOptimize(line.size()); };
    double parse_s = 0;
    double work_s = 0;
    size_t payloads = 0;
    for (auto _ : state) {
        parse_s += bm::bench::time_bare_parse();
        const auto t = Clock::now();
        bm::PreparedPlan prepared = bm::prepare_plan(plan);
        payloads = 0;
        for (bm::Json& workout : prepared.workouts) {
            if (const auto payload
                = bm::build_payload(upload_cfg(), workout, prepared.plan_uid, QStringLiteral("Langdistanz"))) {
                bm::dump_payload(null_sink, QStringLiteral("[Intervals Upload] Event payload"), *payload);
                ++payloads;
            }
        }
        const double w = seconds_since(t);
        work_s += w;
        state.SetIterationTime(w);
    }
    state.counters["payloads"] = double(payloads);
    state.counters["x_bare_parse"] = work_s / parse_s;
}
BENCHMARK(BM_Upload_PreparePlanBuildAndDumpPayloads)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
