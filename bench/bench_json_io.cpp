// Document text output against a bare parse of the same bytes.
#include "bench/year_plan.h"
#include "core/json_text.h"

#include <benchmark/benchmark.h>

namespace {

std::string sample_document()
{
    bm::Json doc = bm::Json::object();
    bm::Json& phases = doc["phases"] = bm::Json::array();
    for (int p = 0; p < 20; ++p) {
        bm::Json phase = { { "id", "P" + std::to_string(p) }, { "name", "Grundlage Woche " + std::to_string(p) },
            { "trainings", bm::Json::array() } };
        for (int t = 0; t < 20; ++t)
            phase["trainings"].push_back({ { "date", "2025-03-03" }, { "sport", "ride" }, { "duration", 45 + t },
                { "description", "Locker rollen, Trittfrequenz hoch – Müsli danach" } });
        phases.push_back(std::move(phase));
    }
    return bm::dump_pretty(doc);
}

void BM_ParseDocument(benchmark::State& state)
{
    const std::string text = sample_document();
    for (auto _ : state)
        benchmark::DoNotOptimize(bm::parse_json(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseDocument);

void BM_DumpPretty(benchmark::State& state)
{
    const bm::Json doc = bm::parse_json(sample_document());
    for (auto _ : state)
        benchmark::DoNotOptimize(bm::dump_pretty(doc));
}
BENCHMARK(BM_DumpPretty);

} // namespace

namespace {

// The bare parse of the year plan: the row every ratio of the other benchmarks is measured against.
void BM_YearPlanBareParse(benchmark::State& state)
{
    const std::string& text = bm::bench::year_plan_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(bm::parse_json(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_YearPlanBareParse)->Unit(benchmark::kMillisecond);

} // namespace
