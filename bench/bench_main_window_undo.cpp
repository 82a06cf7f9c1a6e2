// One undo in the main window with the generated year plan (the history's undo and the snapshot apply: model,
// plan document, header and the placeholder panels, and the deletion of the replaced panels that the event loop
// runs after it) against a bare parse of that plan, timed in the same loop.
// Target: within 1.5x (the history's undo alone parses the snapshot once).
#include "bench/year_plan.h"
#include "core/plan/brindlemar_model.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/shell/brindlemar_app.h"

#include <QCoreApplication>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_MainWindow_UndoYearPlanVsBareParse(benchmark::State& state)
{
    auto doc = std::make_shared<bm::Json>(bm::bench::make_year_plan());
    bm::project_json().rebind(QString(), doc);
    auto model = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(doc));
    bm::MainWindow window(model, nullptr, bm::Json::object());
    bm::PlanHistory* history = window.history();
    // A few pasted versions of the same plan, so every undo lands on a whole year plan.
    for (int i = 0; i < 8; ++i)
        history->record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), *doc);

    double parse_s = 0;
    double undo_s = 0;
    for (auto _ : state) {
        parse_s += bm::bench::time_bare_parse();

        const auto t = Clock::now();
        if (history->can_undo())
            window.on_undo();
        else
            window.on_history_jump_requested(int(history->entries().last().seq));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double u = seconds_since(t);
        undo_s += u;
        state.SetIterationTime(u);
    }
    state.counters["x_bare_parse"] = undo_s / parse_s;
    bm::project_json().rebind(QString(), std::make_shared<bm::Json>(bm::Json::object()));
}
BENCHMARK(BM_MainWindow_UndoYearPlanVsBareParse)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
