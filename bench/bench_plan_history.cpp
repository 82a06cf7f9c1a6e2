// Plan history with the generated year plan: recording against one compact dump of the same plan, undo, and
// the heap of a full history against the sum of its snapshot texts.
#include "bench/year_plan.h"
#include "core/base/json_text.h"
#include "core/plan/plan_history.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

// A pasted assistant answer: one nutrition week in a fenced block, as the assistant sends it.
QString pasted_answer(const bm::Json& plan)
{
    const bm::Json& week = plan.at("phases").at(0).at("nutrition").at(0);
    return QStringLiteral("```json\r\n") + bm::qs(bm::dump_pretty(week, false)) + QStringLiteral("\r\n```");
}

// The plan as it stands in memory for a selected athlete: with the Intervals credentials in `athlete`.
bm::Json plan_with_credentials()
{
    bm::Json plan = bm::bench::make_year_plan();
    plan["athlete"]["intervals"] = { { "api_key", "k" }, { "athlete_id", "i1" } };
    return plan;
}

void fill(bm::PlanHistory& history, const bm::Json& plan, const QString& answer, int entries)
{
    history.ensure_initialized(plan);
    for (int i = 1; i < entries; ++i)
        history.record_clipboard_import(QStringLiteral("nutrition_week"), QStringLiteral("KW"), answer, plan);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One record against one compact dump, timed alike in the same loop; the history is full, so every record
// also drops the oldest entry. Arg 1: the plan holds credentials that must be cut out first.
void BM_HistoryRecordAgainstCompactDump(benchmark::State& state)
{
    const bm::Json plan = state.range(0) ? plan_with_credentials() : bm::bench::make_year_plan();
    const QString answer = pasted_answer(plan);
    bm::PlanHistory history;
    fill(history, plan, answer, history.limit());

    double dump_s = 0;
    double record_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        std::string text = bm::dump_compact(plan);
        benchmark::DoNotOptimize(text);
        dump_s += seconds_since(t);

        t = Clock::now();
        history.record_clipboard_import(QStringLiteral("nutrition_week"), QStringLiteral("KW"), answer, plan);
        const double r = seconds_since(t);
        record_s += r;
        state.SetIterationTime(r);
    }
    const double n = double(state.iterations());
    state.counters["dump_ms"] = dump_s / n * 1e3;
    state.counters["record_ms"] = record_s / n * 1e3;
    state.counters["record_per_dump"] = record_s / dump_s;
}
BENCHMARK(BM_HistoryRecordAgainstCompactDump)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Undo parses the snapshot anew; measured against a bare parse of the same text.
void BM_HistoryUndo(benchmark::State& state)
{
    const bm::Json plan = bm::bench::make_year_plan();
    const std::string compact = bm::dump_compact(plan);
    bm::PlanHistory history;
    fill(history, plan, pasted_answer(plan), history.limit());

    double parse_s = 0;
    double undo_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(bm::parse_json(compact));
        parse_s += seconds_since(t);

        t = Clock::now();
        // From the oldest entry, one jump back to the newest keeps the walk going.
        std::optional<bm::Json> back
            = history.can_undo() ? history.undo() : history.jump_to_seq(history.entries().last().seq);
        benchmark::DoNotOptimize(back);
        const double u = seconds_since(t);
        undo_s += u;
        state.SetIterationTime(u);
    }
    const double n = double(state.iterations());
    state.counters["parse_ms"] = parse_s / n * 1e3;
    state.counters["undo_ms"] = undo_s / n * 1e3;
    state.counters["undo_per_parse"] = undo_s / parse_s;
}
BENCHMARK(BM_HistoryUndo)->UseManualTime()->Unit(benchmark::kMillisecond);

std::size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// The heap a full history holds against the sum of its snapshot texts, in one run.
void BM_HistoryMemoryOfFullHistory(benchmark::State& state)
{
    const bm::Json plan = bm::bench::make_year_plan();
    const QString answer = pasted_answer(plan);
    for (auto _ : state) {
        malloc_trim(0);
        const std::size_t heap_before = heap_in_use();
        const std::size_t rss_before = resident_bytes();
        auto history = std::make_unique<bm::PlanHistory>();
        fill(*history, plan, answer, history->limit());
        malloc_trim(0);
        const std::size_t heap_after = heap_in_use();
        const std::size_t rss_after = resident_bytes();

        std::size_t texts = 0;
        for (const bm::HistoryEntry& e : history->entries())
            texts += std::size_t(e.snapshot_json.size());
        state.counters["entries"] = double(history->count());
        state.counters["snapshot_text_MB"] = double(texts) / 1e6;
        state.counters["heap_growth_MB"] = double(heap_after - heap_before) / 1e6;
        state.counters["heap_per_text"] = double(heap_after - heap_before) / double(texts);
        state.counters["rss_growth_MB"] = (double(rss_after) - double(rss_before)) / 1e6;
    }
}
BENCHMARK(BM_HistoryMemoryOfFullHistory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
