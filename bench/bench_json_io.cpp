// Document text output against a bare parse of the same bytes.
#include "bench/year_plan.h"
#include "core/base/json_text.h"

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

namespace {

// Outside documents nested far too deep: refused in one pass over the text. Compare with BM_ParseDocument (a
// real document of a similar size) and with the plan file read below.
void BM_RefuseDeepNesting(benchmark::State& state)
{
    const std::string text = std::string(100000, '[') + std::string(100000, ']');
    for (auto _ : state)
        benchmark::DoNotOptimize(bm::try_parse_json(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RefuseDeepNesting)->Unit(benchmark::kMicrosecond);

// The nesting check on a real document: the year plan parsed with the check (BM_YearPlanBareParse) against the
// check alone, which must stay a small share of it.
void BM_YearPlanNestingCheckShare(benchmark::State& state)
{
    const std::string& text = bm::bench::year_plan_text();
    // A parse of the text with one level too many at its very end runs the check over the whole text and
    // stops there.
    const std::string too_deep = text + std::string(size_t(bm::MAX_JSON_DEPTH) + 1, '[');
    for (auto _ : state)
        benchmark::DoNotOptimize(bm::try_parse_json(too_deep));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(too_deep.size()));
}
BENCHMARK(BM_YearPlanNestingCheckShare)->Unit(benchmark::kMillisecond);

} // namespace
