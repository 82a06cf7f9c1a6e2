// A real upload of the generated year plan (about 400 workouts, 8 phase notes, a race) through the main window
// against the fake Intervals server answering every call after 50 ms: with the plan file bound, so that the GUI
// thread writes every returned id into the live plan and rewrites the file, against the same run with no file
// bound (no id comes back, nothing is written). Both are timed in one iteration.
// Targets: the run with the writes within 1.5x of the one without; the GUI thread's longest stall (the largest
// gap between two ticks of a 1 ms timer while the run goes) within one frame, 16 ms.
#ifdef BRINDLEMAR_BENCH_WITH_FAKES

#include "bench/year_plan.h"
#include "core/settings/app_config.h"
#include "core/plan/brindlemar_model.h"
#include "core/intervals/intervals_upload.h"
#include "core/plan/json_io.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/support/fake_intervals_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr auto kAnswerDelay = 50ms;

// The settings of the run live in a temporary folder; the run's log lines (a payload dump per event) go to
// /dev/null instead of the benchmark's output.
class Isolation {
public:
    Isolation()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_saved = old;
        ::setenv("XDG_DATA_HOME", m_dir.path().toStdString().c_str(), 1);
        std::fflush(stdout);
        m_stdout = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~Isolation()
    {
        std::fflush(stdout);
        ::dup2(m_stdout, STDOUT_FILENO);
        ::close(m_stdout);
        if (m_saved)
            ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    Isolation(const Isolation&) = delete;
    Isolation& operator=(const Isolation&) = delete;

private:
    QTemporaryDir m_dir;
    std::optional<std::string> m_saved;
    int m_stdout = -1;
};

struct RunStats {
    double seconds = 0;
    double longest_stall_ms = 0;
};

RunStats run_upload(bool with_plan_file)
{
    bm::test::FakeIntervalsServer fake;
    fake.add_athlete("i42", "bench-key", "Bench");
    fake.http().set_answer_delay(kAnswerDelay);
    bm::mutate_app_config([](bm::Json& cfg) {
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = "i42";
        cfg["intervals"]["api_key"] = "bench-key";
    });

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trainingsplan.json"));
    bm::Json plan = bm::bench::make_year_plan();
    plan["athlete"]["athlete_id"] = "i42";
    bm::write_json_file(path, plan);
    if (with_plan_file)
        bm::set_project_files(dir.path(), path);
    else
        bm::project_json().rebind(QString(), std::make_shared<bm::Json>(plan));
    auto model = std::make_shared<bm::PlanModel>(bm::plan_model_from_raw(bm::project_json().as_dict()));
    RunStats stats;
    {
        bm::MainWindow window(model, nullptr, bm::Json::object());
        window.set_upload_start_hook(
            [&fake](bm::IntervalsUploadWorker& worker) { worker.set_base_url(fake.base_url()); });

        QElapsedTimer since_tick;
        QTimer heartbeat;
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
            stats.longest_stall_ms = std::max(stats.longest_stall_ms, double(since_tick.nsecsElapsed()) / 1e6);
            since_tick.restart();
        });
        // The click's own work (copying the plan, counting) counts as a stall too.
        const auto start = std::chrono::steady_clock::now();
        since_tick.start();
        heartbeat.start();
        window.on_upload();
        while (window.upload_worker())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        heartbeat.stop();
        stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bm::set_project_files(QString(), QString());
    return stats;
}

void BM_Upload_YearPlanWithFileWritesVsWithout(benchmark::State& state)
{
    Isolation isolation;
    double with_s = 0;
    double without_s = 0;
    double stall_ms = 0;
    double stall_without_ms = 0;
    for (auto _ : state) {
        const RunStats with_writes = run_upload(true);
        const RunStats without = run_upload(false);
        with_s += with_writes.seconds;
        without_s += without.seconds;
        stall_ms = std::max(stall_ms, with_writes.longest_stall_ms);
        stall_without_ms = std::max(stall_without_ms, without.longest_stall_ms);
        state.SetIterationTime(with_writes.seconds);
    }
    state.counters["x_without_writes"] = with_s / without_s;
    state.counters["gui_longest_stall_ms"] = stall_ms;
    state.counters["gui_longest_stall_without_writes_ms"] = stall_without_ms;
}
BENCHMARK(BM_Upload_YearPlanWithFileWritesVsWithout)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

#endif
