// One Next on the wizard's plan data page with the generated year plan bound (the page's leave step, the copy of
// the document handed to the window, the window's snapshot apply with its real panels, the next page entered)
// against the window's snapshot apply of the same plan alone, timed in the same loop.
// Target: within 1.2x (the apply builds the model and both panels; the wizard adds the form's write and one copy).
#include "bench/year_plan.h"
#include "core/plan/brindlemar_model.h"
#include "core/plan/json_io.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/wizard/plan_wizard.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void BM_PlanWizard_NextOnPlanDataVsSnapshotApplyAlone(benchmark::State& state)
{
    auto doc = std::make_shared<bm::Json>(bm::bench::make_year_plan());
    // Bound by name only: nothing here writes the file.
    bm::project_json().rebind(QDir::temp().filePath(QStringLiteral("bm-bench-wizard/trainingsplan.json")), doc);
    auto model = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(doc));
    bm::MainWindow window(model, nullptr, bm::Json::object());
    bm::PlanWizardDialog wizard(&window, nullptr);
    wizard.state().project = bm::BrindlemarProject(bm::Json::object(), bm::ProjectPaths {}, bm::Json::object());
    wizard.state().plan_mode = QStringLiteral("both");

    double apply_s = 0;
    double next_s = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wizard.goto_step(bm::STEP_EDIT_PLAN);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();

        const auto a = Clock::now();
        window.apply_raw_snapshot(*bm::project_json().as_dict());
        apply_s += seconds_since(a);

        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();

        const auto t = Clock::now();
        wizard.on_next();
        const double n = seconds_since(t);
        next_s += n;
        state.SetIterationTime(n);
    }
    state.counters["x_snapshot_alone"] = next_s / apply_s;
    bm::project_json().rebind(QString(), std::make_shared<bm::Json>(bm::Json::object()));
}
BENCHMARK(BM_PlanWizard_NextOnPlanDataVsSnapshotApplyAlone)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
