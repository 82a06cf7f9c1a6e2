// Pasting one week's trainings answer into the generated year plan through the phases panel, end to end: read
// and merge the answer, refresh the shared model, rebuild the eight phase cards, hand the plan to the document,
// record the history entry, and the turn of the event loop after it that lays out the new cards and deletes the
// old ones (it costs about as much as the paste). Timed in the same loop as a bare parse of the plan's file text
// (x_bare_parse, target within 4x). Every iteration starts from the same plan and history (restored outside the
// timing), so the history does not grow with the iteration count; the rebuild after the restore is timed apart
// (x_bare_parse_rebuild).
#include "bench/year_plan.h"
#include "core/plan/brindlemar_model.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/plan/panels.h"
#include "gui/kit/ui_primitives.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Four trainings of the second week of the first phase (2025-01-13 .. 01-19), as the assistant writes them.
const char* const WEEK_ANSWER = R"(Hier ist die Woche:
```json
{"trainings": [
  {"date": "2025-01-13", "name": "Grundlage", "sport": "ride", "duration": "90m", "steps": ["- 90m Z2"]},
  {"date": "2025-01-15", "name": "Schwelle", "sport": "ride", "duration": 75,
   "steps": ["- 15m Z1", "3x Intervalle", "- 10m 95-100% FTP", "- 5m Z1", "- 10m Z1"]},
  {"date": "2025-01-17", "name": "Locker laufen", "sport": "run", "duration": "45m"},
  {"date": "2025-01-19", "name": "Lang", "sport": "ride", "duration": "3h", "start_time": "09:00"}
]}
```)";

void BM_TimelinePanel_WeekPasteIntoTheYearPlan(benchmark::State& state)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    const auto raw = std::make_shared<bm::Json>(bm::bench::make_year_plan());
    bm::project_json().rebind(QString(), raw);
    const auto model = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(raw));
    const bm::Json initial_plan = *raw;
    bm::PlanHistory history;
    history.ensure_initialized(*raw);
    const bm::Json initial_history = history.to_dict();
    auto panel = std::make_unique<bm::TimelinePanel>(model, nullptr, nullptr, &history);
    panel->setAttribute(Qt::WA_DontShowOnScreen);
    panel->resize(620, 1000);
    panel->show();
    settle();
    const bm::WeekRef week = bm::make_week_ref(QStringLiteral("P1"), QDate(2025, 1, 13), QDate(2025, 1, 19));
    panel->set_selected_week(week.key);
    if (!panel->selected_week()) {
        state.SkipWithError("the week is not in the plan");
        return;
    }
    bm::clipboard_set_text(QString::fromUtf8(WEEK_ANSWER));

    double paste_s = 0;
    double rebuild_s = 0;
    double settle_s = 0;
    double parse_s = 0;
    bool recorded = true;
    for (auto _ : state) {
        // The same start for every paste: the plan and history as they were, the cards rebuilt over them.
        panel->apply_raw_to_model_in_place(std::make_shared<bm::Json>(initial_plan));
        bm::project_json().rebind(QString(), model->raw);
        history.load_dict(initial_history);
        const int entries_before = history.count();
        auto t = Clock::now();
        panel->rebuild_phase_cards(week.key, week.phase_id);
        rebuild_s += seconds_since(t);
        settle();

        t = Clock::now();
        panel->on_paste_week_clicked();
        const double paste = seconds_since(t);
        t = Clock::now();
        settle();
        const double turn = seconds_since(t);
        recorded = recorded && history.count() == entries_before + 1;

        parse_s += bm::bench::time_bare_parse();
        paste_s += paste;
        settle_s += turn;
        state.SetIterationTime(paste + turn);
    }
    const double n = double(state.iterations());
    state.counters["recorded"] = recorded ? 1 : 0;
    state.counters["paste_ms"] = 1000 * paste_s / n;
    state.counters["rebuild_ms"] = 1000 * rebuild_s / n;
    state.counters["settle_ms"] = 1000 * settle_s / n;
    state.counters["bare_parse_ms"] = 1000 * parse_s / n;
    state.counters["paste_settle_ms"] = 1000 * (paste_s + settle_s) / n;
    state.counters["x_bare_parse"] = (paste_s + settle_s) / parse_s;
    state.counters["x_bare_parse_rebuild"] = rebuild_s / parse_s;
    panel.reset();
    settle();
    bm::project_json().rebind(QString(), bm::Json::object());
}
BENCHMARK(BM_TimelinePanel_WeekPasteIntoTheYearPlan)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
