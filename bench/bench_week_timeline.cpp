// The week training timeline of a heavy week: 14 trainings of 40 step lines with repeat blocks (about 100
// segments each), read by set_week and painted once (grab). Reported: set_week, the paint and both together in
// milliseconds per frame, and x_frame, the two together as a share of one 16 ms frame (an empty widget paints
// nothing like it, so it is no baseline). Target: x_frame at most 1.
#include "core/plan/brindlemar_model.h"
#include "gui/kit/app_style.h"
#include "gui/plan/timelines.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 16.0;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 40 lines: a warm-up, four blocks of three rounds (the last runs to the end with the cool-down).
bm::Json step_lines(int variant)
{
    bm::Json lines = bm::Json::array({ "-15m Z1 85rpm", "-5m 60-70%" });
    for (int b = 0; b < 4; ++b) {
        lines.push_back(std::to_string(3 + (b + variant) % 2) + "x Block " + std::to_string(b + 1));
        lines.push_back("-2m 95-100%");
        lines.push_back("-1m Z1 intensity=rest");
        lines.push_back("-30s 120%");
        lines.push_back("-90s Z2");
        lines.push_back("-3m 88-93% 90rpm");
        lines.push_back("-1m Z1 intensity=rest");
        lines.push_back("-45s SweetSpot");
        lines.push_back("-2m 76%");
    }
    lines.push_back("-10m Z1");
    lines.push_back("-5m 50%");
    return lines;
}

bm::Json heavy_week_plan()
{
    bm::Json trainings = bm::Json::array();
    const char* sports[] = { "ride", "run" };
    for (int day = 0; day < 7; ++day) {
        for (int k = 0; k < 2; ++k) {
            const int i = day * 2 + k;
            trainings.push_back({ { "id", "t" + std::to_string(i) }, { "date", "2025-03-" + std::to_string(10 + day) },
                { "name", "Intervalle " + std::to_string(i) }, { "sport", sports[k] }, { "duration", 75 + i },
                { "training_load", 60 + i }, { "steps", step_lines(i) } });
        }
    }
    return bm::Json { { "plan", { { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" } } },
        { "phases",
            bm::Json::array({ { { "id", "P" }, { "type", "build" }, { "name", "Aufbau" },
                { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" }, { "trainings", std::move(trainings) },
                { "nutrition",
                    bm::Json::array({ { { "start_date", "2025-03-10" }, { "end_date", "2025-03-16" },
                        { "athlete", { { "ftp", 250 } } }, { "days", bm::Json::array() } } }) } } }) } };
}

void BM_WeekTimeline_HeavyWeekSetWeekAndPaint(benchmark::State& state)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    const auto model
        = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(std::make_shared<bm::Json>(heavy_week_plan())));
    const bm::WeekRef week = bm::make_week_ref(QStringLiteral("P"), QDate(2025, 3, 10), QDate(2025, 3, 16));

    bm::WeekTimelineVertical timeline(model);
    timeline.setAttribute(Qt::WA_DontShowOnScreen);
    timeline.set_week(week);
    const QSize size(620, timeline.sizeHint().height());
    timeline.resize(size);
    timeline.show();
    QCoreApplication::processEvents();

    double set_week_s = 0;
    double paint_s = 0;
    std::size_t segments = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        timeline.set_week(week);
        const double read = seconds_since(t);
        t = Clock::now();
        const QPixmap picture = timeline.grab();
        const double paint = seconds_since(t);
        benchmark::DoNotOptimize(picture.cacheKey());

        set_week_s += read;
        paint_s += paint;
        state.SetIterationTime(read + paint);
    }
    for (const bm::WeekTimelineRow& row : timeline.rows())
        for (const bm::WeekTimelineBlock& block : row.blocks)
            segments += block.segments.size();
    const double n = double(state.iterations());
    state.counters["segments"] = double(segments);
    state.counters["height_px"] = size.height();
    state.counters["set_week_ms"] = 1000 * set_week_s / n;
    state.counters["paint_ms"] = 1000 * paint_s / n;
    state.counters["set_week_paint_ms"] = 1000 * (set_week_s + paint_s) / n;
    state.counters["x_frame"] = 1000 * (set_week_s + paint_s) / n / kFrameMs;
}
BENCHMARK(BM_WeekTimeline_HeavyWeekSetWeekAndPaint)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
