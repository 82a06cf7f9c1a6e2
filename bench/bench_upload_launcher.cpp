// A real upload through the main window against the fake Intervals server answering every call after 50 ms, of
// the generated year plan (about 400 workouts, 8 phase notes, a race; Arg 0) and of its first ten workouts
// (Arg 10): with the plan file bound, so that the GUI thread writes every returned id into the live plan and
// rewrites the file, against the same run with no file bound (no id comes back, nothing is written), and against
// the network alone: the requests of the run with the file replayed bare with the HTTP module, one after the
// other, to the same server with the same delay. All three are timed in one iteration.
// Targets: the run with the writes within 1.5x of the one without (x_without_writes) and of the bare requests
// (x_bare_requests). The GUI thread's stall, over the whole run
// between the ticks of a 1 ms timer: its own work per gap (the thread's CPU time, CLOCK_THREAD_CPUTIME_ID) below
// one frame, 16 ms, and the wall gap below it too when the machine is not overloaded; each as its maximum and
// its 99th percentile.
#ifdef BRINDLEMAR_BENCH_WITH_FAKES

#include "bench/year_plan.h"
#include "core/settings/app_config.h"
#include "core/plan/brindlemar_model.h"
#include "core/intervals/intervals_upload.h"
#include "core/plan/json_io.h"
#include "core/net/http_client.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/support/fake_intervals_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

double thread_cpu_ms()
{
    timespec ts {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The gaps between heartbeats: wall time and the GUI thread's own CPU time in each.
struct Gaps {
    std::vector<double> wall_ms;
    std::vector<double> own_ms;
};

double max_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double p99_of(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const std::size_t k = std::min(v.size() - 1, std::size_t(double(v.size()) * 0.99));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}

struct RunStats {
    double seconds = 0;
    double bare_requests_seconds = 0;
    std::size_t requests = 0;
    Gaps gaps;
};

// The plan with its first `workouts` trainings only (0: all of them).
bm::Json plan_with_workouts(int workouts)
{
    bm::Json plan = bm::bench::make_year_plan();
    if (workouts <= 0)
        return plan;
    int kept = 0;
    for (bm::Json& phase : plan["phases"]) {
        bm::Json trainings = bm::Json::array();
        for (bm::Json& t : phase["trainings"])
            if (kept < workouts) {
                trainings.push_back(std::move(t));
                ++kept;
            }
        phase["trainings"] = std::move(trainings);
    }
    return plan;
}

// The recorded requests sent again, one after the other, with the HTTP module and nothing else: the network's
// share of a run. In seconds.
double replay_bare(const std::vector<bm::test::RecordedRequest>& requests, const QString& base_url)
{
    const QUrl base(base_url);
    const QString origin = base.scheme() + QStringLiteral("://") + base.authority();
    const auto start = std::chrono::steady_clock::now();
    for (const bm::test::RecordedRequest& r : requests) {
        bm::HttpRequest request;
        request.method = QString::fromStdString(r.method);
        request.url = origin + QString::fromStdString(r.target);
        QString content_type;
        for (const auto& [name, value] : r.headers) {
            const QString n = QString::fromStdString(name).toLower();
            if (n == u"content-type")
                content_type = QString::fromStdString(value);
            else if (n == u"authorization" || n == u"accept")
                request.headers.append({ QString::fromStdString(name), QString::fromStdString(value) });
        }
        if (!r.body.empty())
            request.body = bm::HttpRawBody { QByteArray::fromStdString(r.body), content_type };
        try {
            benchmark::DoNotOptimize(bm::http_send(request).status);
        } catch (const std::exception&) {
            // An answer the replay does not care for (a status error) still took its time.
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

RunStats run_upload(bool with_plan_file, int workouts, bool replay)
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
    bm::Json plan = plan_with_workouts(workouts);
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
        double cpu_at_tick = 0;
        QTimer heartbeat;
        heartbeat.setInterval(1);
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
            const double cpu = thread_cpu_ms();
            stats.gaps.wall_ms.push_back(double(since_tick.nsecsElapsed()) / 1e6);
            stats.gaps.own_ms.push_back(cpu - cpu_at_tick);
            cpu_at_tick = cpu;
            since_tick.restart();
        });
        // The click's own work (copying the plan, counting) counts as a stall too.
        const auto start = std::chrono::steady_clock::now();
        since_tick.start();
        cpu_at_tick = thread_cpu_ms();
        heartbeat.start();
        window.on_upload();
        while (window.upload_worker())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        heartbeat.stop();
        // The last gap, up to the end of the run.
        stats.gaps.wall_ms.push_back(double(since_tick.nsecsElapsed()) / 1e6);
        stats.gaps.own_ms.push_back(thread_cpu_ms() - cpu_at_tick);
        stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bm::set_project_files(QString(), QString());
    if (replay) {
        const std::vector<bm::test::RecordedRequest> requests = fake.http().requests();
        stats.requests = requests.size();
        stats.bare_requests_seconds = replay_bare(requests, fake.base_url());
    }
    return stats;
}

void BM_Upload_WithFileWritesVsWithoutVsBareRequests(benchmark::State& state)
{
    Isolation isolation;
    const int workouts = int(state.range(0));
    double with_s = 0;
    double without_s = 0;
    double bare_s = 0;
    std::size_t requests = 0;
    Gaps with_gaps;
    Gaps without_gaps;
    const auto append = [](Gaps& to, const Gaps& from) {
        to.wall_ms.insert(to.wall_ms.end(), from.wall_ms.begin(), from.wall_ms.end());
        to.own_ms.insert(to.own_ms.end(), from.own_ms.begin(), from.own_ms.end());
    };
    for (auto _ : state) {
        const RunStats with_writes = run_upload(true, workouts, true);
        const RunStats without = run_upload(false, workouts, false);
        with_s += with_writes.seconds;
        without_s += without.seconds;
        bare_s += with_writes.bare_requests_seconds;
        requests = with_writes.requests;
        append(with_gaps, with_writes.gaps);
        append(without_gaps, without.gaps);
        state.SetIterationTime(with_writes.seconds);
    }
    state.counters["x_without_writes"] = with_s / without_s;
    state.counters["x_bare_requests"] = with_s / bare_s;
    state.counters["requests"] = double(requests);
    state.counters["bare_requests_s"] = bare_s / double(state.iterations());
    state.counters["gui_own_work_max_ms"] = max_of(with_gaps.own_ms);
    state.counters["gui_own_work_p99_ms"] = p99_of(with_gaps.own_ms);
    state.counters["gui_wall_gap_max_ms"] = max_of(with_gaps.wall_ms);
    state.counters["gui_wall_gap_p99_ms"] = p99_of(with_gaps.wall_ms);
    state.counters["gui_own_work_max_without_writes_ms"] = max_of(without_gaps.own_ms);
    state.counters["gui_wall_gap_max_without_writes_ms"] = max_of(without_gaps.wall_ms);
}
BENCHMARK(BM_Upload_WithFileWritesVsWithoutVsBareRequests)
    ->Arg(10)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload_WithFileWritesVsWithoutVsBareRequests)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

#endif
