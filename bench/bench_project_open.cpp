// Opening a project in the main window (the project file, the plan document, the model and panels over it, the
// full 120-entry history of its work folder, the recent list and start folder, the header and pages) with the
// generated year plan, against a bare parse of the plan file and the history file, timed in the same loop.
// Target: within 1.5x (the plan file is read twice, by the project open and by the document's binding).
#include "bench/year_plan.h"
#include "core/plan/bm_project.h"
#include "core/plan/json_io.h"
#include "core/base/json_text.h"
#include "core/plan/plan_history.h"
#include "gui/shell/brindlemar_app.h"
#include "gui/kit/dialogs.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string file_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// The settings the window writes go into a folder of the run's own, never into the user's profile.
class PrivateDataHome {
public:
    PrivateDataHome()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", m_dir.path().toLocal8Bit().constData(), 1);
    }
    ~PrivateDataHome()
    {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    QTemporaryDir m_dir;
    std::optional<std::string> m_old;
};

void BM_MainWindow_OpenYearPlanProjectVsBareParse(benchmark::State& state)
{
    const PrivateDataHome data_home;
    bm::set_dialog_exec_hook([](QDialog&) { return int(QDialog::Rejected); });

    QTemporaryDir dir;
    const QString bm_file = dir.filePath(QStringLiteral("Jahresplan.bm"));
    const QString workdir = dir.filePath(QStringLiteral("Jahresplan"));
    bm::create_bm_project_v1(bm_file, { .workdir = workdir });
    const bm::Json plan = bm::bench::make_year_plan();
    const QString plan_file = workdir + QStringLiteral("/trainingsplan.json");
    bm::write_json_file(plan_file, plan);
    {
        bm::PlanHistory history;
        history.ensure_initialized(plan);
        while (history.count() < history.limit())
            history.record_clipboard_import(QStringLiteral("plan"), QStringLiteral("Plan"), QStringLiteral("{}"), plan);
        history.save_to_file(workdir + QStringLiteral("/") + QString::fromLatin1(bm::HISTORY_FILENAME));
    }
    const std::string plan_text = file_text(plan_file);
    const std::string history_text
        = file_text(workdir + QStringLiteral("/") + QString::fromLatin1(bm::HISTORY_FILENAME));

    double parse_s = 0;
    double open_s = 0;
    for (auto _ : state) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(bm::parse_json(plan_text));
        benchmark::DoNotOptimize(bm::parse_json(history_text));
        parse_s += seconds_since(t);

        // A fresh window each time: reopening in the same one would first write the bound project's history.
        auto window = std::make_unique<bm::MainWindow>(nullptr, nullptr, bm::Json::object());
        t = Clock::now();
        window->open_bm_by_path(bm_file);
        const double o = seconds_since(t);
        open_s += o;
        state.SetIterationTime(o);
        if (!window->project() || window->history()->count() != bm::PlanHistory::DEFAULT_LIMIT
            || window->model()->phases().empty()) {
            state.SkipWithError("the project did not open with its plan and history");
            break;
        }

        window.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        bm::set_project_files({}, {});
    }
    state.counters["x_bare_parse"] = open_s / parse_s;
    bm::set_dialog_exec_hook({});
}
BENCHMARK(BM_MainWindow_OpenYearPlanProjectVsBareParse)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
