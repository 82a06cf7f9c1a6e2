// Reading a pasted assistant answer against a bare parse of the same JSON, timed in the same loop.
//
// The answer is a whole year plan (about 1 MB) inside a fenced block with prose around it, as a chat window
// copies it. Target: extraction + parse + unwrap + normalise within 2x of the bare parse.
#include "bench/year_plan.h"
#include "core/assistant/ai_utils.h"
#include "core/base/json_text.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

const std::string& pasted_answer()
{
    static const std::string text = "Gern! Hier ist dein Jahresplan mit „lockeren“ Wochen am Anfang:\n\n```json\n"
        + bm::bench::year_plan_text()
        + "\n```\n\nViel Erfolg beim Training! Sag Bescheid, wenn du etwas ändern möchtest.\n";
    return text;
}

// As the paste flows do it: clipboard text in, normalised answer object out.
void BM_AnswerReadFromClipboardText(benchmark::State& state)
{
    const QString clipboard = QString::fromStdString(pasted_answer());
    double parse_s = 0;
    double read_s = 0;
    for (auto _ : state) {
        parse_s += bm::bench::time_bare_parse();
        const auto t = Clock::now();
        std::optional<bm::Json> answer = bm::parse_ai_json_from_clipboard_text(clipboard);
        benchmark::DoNotOptimize(bm::normalize_ai_plan_schema(bm::unwrap_ai_payload(std::move(*answer))));
        const double r = seconds_since(t);
        read_s += r;
        state.SetIterationTime(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pasted_answer().size()));
    state.counters["bytes"] = double(pasted_answer().size());
    state.counters["x_bare_parse"] = read_s / parse_s;
}
BENCHMARK(BM_AnswerReadFromClipboardText)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same from UTF-8 bytes, without the clipboard's UTF-16 conversion.
void BM_AnswerReadFromUtf8(benchmark::State& state)
{
    const std::string& text = pasted_answer();
    double parse_s = 0;
    double read_s = 0;
    for (auto _ : state) {
        parse_s += bm::bench::time_bare_parse();
        const auto t = Clock::now();
        std::optional<bm::Json> answer = bm::parse_ai_json_from_clipboard_text(std::string_view(text));
        benchmark::DoNotOptimize(bm::normalize_ai_plan_schema(bm::unwrap_ai_payload(std::move(*answer))));
        const double r = seconds_since(t);
        read_s += r;
        state.SetIterationTime(r);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["x_bare_parse"] = read_s / parse_s;
}
BENCHMARK(BM_AnswerReadFromUtf8)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
