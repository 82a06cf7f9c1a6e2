// Process start to the first shown window: the program's own start (start-up and GUI start, splash off, the
// disclaimer gate skipped, no project) against a separate plain Qt program that shows one window of the main
// window's size (bench/start_bare: it loads none of our libraries and static initialisers), both as child
// processes timed in the same loop, pair by pair (each side first in every other pair), and both ending one
// event-loop turn after the window's first expose. Run under the offscreen platform and, when DISPLAY is set,
// under xcb. x_bare is the ratio of the sums to that turn, x_bare_median the median of the pairs' ratios (target
// within 2x, 1.5x the stretch); x_bare_at_expose and its median stop both sides at the first expose itself,
// before the window's first paint and the rest of that turn. The counters say where the time goes: process
// (exec and loading until main), startup (the start-up before the GUI start, the plan argument), application
// (the application object), settings (cursor policy, identity, the settings read), style, translations (the
// first loop turn, where the display's accessibility bus is looked for, and the translation table), gate,
// window_build (the main window's constructor), window_show (polish, layout and the show call) and expose (to
// the first expose and the turn after it).
#include "core/settings/app_config.h"
#include "core/plan/json_io.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The stage marks of one child run, in steady-clock nanoseconds, with the time the parent started it.
struct ChildRun {
    long long started_ns = 0;
    QMap<QString, long long> marks;

    double ms_between(const QString& from, const QString& to) const
    {
        const long long a = from.isEmpty() ? started_ns : marks.value(from);
        return double(marks.value(to) - a) / 1e6;
    }
};

ChildRun run_child(const char* program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    ChildRun run;
    run.started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    p.start(QString::fromLocal8Bit(program), {});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("child failed: " + p.readAllStandardError().toStdString());
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts[0] == "mark")
            run.marks.insert(QString::fromLatin1(parts[1]), parts[2].toLongLong());
    }
    if (!run.marks.contains(QStringLiteral("turn")))
        throw std::runtime_error("child's window was not exposed");
    return run;
}

// A profile of its own: settings with the splash off and the gate skipped.
QProcessEnvironment child_environment(const QTemporaryDir& root, const QString& platform)
{
    const QString data = root.filePath(QStringLiteral("data"));
    bm::Json cfg = bm::default_app_config();
    bm::ensure_object(cfg, "ui")["show_splash"] = false;
    bm::ensure_object(cfg, "ui")["hide_disclaimer"] = true;
    bm::write_json_file(data + QStringLiteral("/Quelva GmbH/Brindlemar/app_config.json"), cfg);
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void gui_start_vs_bare(benchmark::State& state, const QString& platform)
{
    const QTemporaryDir root;
    const QProcessEnvironment env = child_environment(root, platform);
    const std::vector<std::pair<const char*, std::pair<const char*, const char*>>> parts = {
        { "process_ms", { "", "main" } },
        { "startup_ms", { "main", "plan" } },
        { "application_ms", { "plan", "application" } },
        { "settings_ms", { "application", "settings" } },
        { "style_ms", { "settings", "style" } },
        { "translations_ms", { "splash", "language" } },
        { "gate_ms", { "language", "gate" } },
        { "window_build_ms", { "gate", "window_built" } },
        { "window_show_ms", { "window_built", "window" } },
        { "expose_ms", { "window", "turn" } },
    };
    const QString end = QStringLiteral("turn");
    std::vector<double> sums(parts.size(), 0.0);
    std::vector<double> ratios;
    std::vector<double> ratios_at_expose;
    double ours_s = 0;
    double bare_s = 0;
    double ours_at_expose_s = 0;
    double bare_at_expose_s = 0;
    double bare_process_ms = 0;
    double bare_application_ms = 0;
    double bare_window_ms = 0;
    double bare_expose_ms = 0;
    for (auto _ : state) {
        ChildRun bare;
        ChildRun ours;
        try {
            // Each side goes first every other pair: a start right after the other program's end (its memory
            // still being given back, the display server still tidying up after it) is slower, and always
            // following the same side would tilt the ratio.
            if (ratios.size() % 2 == 0) {
                bare = run_child(BRINDLEMAR_BENCH_START_BARE, env);
                ours = run_child(BRINDLEMAR_BENCH_START_CHILD, env);
            } else {
                ours = run_child(BRINDLEMAR_BENCH_START_CHILD, env);
                bare = run_child(BRINDLEMAR_BENCH_START_BARE, env);
            }
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        const double b = bare.ms_between({}, end) / 1e3;
        const double o = ours.ms_between({}, end) / 1e3;
        bare_s += b;
        ours_s += o;
        ratios.push_back(o / b);
        const double b_expose = bare.ms_between({}, QStringLiteral("exposed")) / 1e3;
        const double o_expose = ours.ms_between({}, QStringLiteral("exposed")) / 1e3;
        bare_at_expose_s += b_expose;
        ours_at_expose_s += o_expose;
        ratios_at_expose.push_back(o_expose / b_expose);
        bare_process_ms += bare.ms_between({}, QStringLiteral("main"));
        bare_application_ms += bare.ms_between(QStringLiteral("main"), QStringLiteral("application"));
        bare_window_ms += bare.ms_between(QStringLiteral("application"), QStringLiteral("window"));
        bare_expose_ms += bare.ms_between(QStringLiteral("window"), end);
        for (std::size_t i = 0; i < parts.size(); ++i)
            sums[i] += ours.ms_between(QLatin1String(parts[i].second.first), QLatin1String(parts[i].second.second));
        state.SetIterationTime(o);
    }
    const double n = double(state.iterations());
    state.counters["x_bare"] = ours_s / bare_s;
    state.counters["x_bare_median"] = median(ratios);
    state.counters["x_bare_at_expose"] = ours_at_expose_s / bare_at_expose_s;
    state.counters["x_bare_at_expose_median"] = median(ratios_at_expose);
    state.counters["bare_ms"] = bare_s * 1e3 / n;
    state.counters["bare_process_ms"] = bare_process_ms / n;
    state.counters["bare_application_ms"] = bare_application_ms / n;
    state.counters["bare_window_ms"] = bare_window_ms / n;
    state.counters["bare_expose_ms"] = bare_expose_ms / n;
    for (std::size_t i = 0; i < parts.size(); ++i)
        state.counters[parts[i].first] = sums[i] / n;
}

void BM_GuiStart_FirstWindowVsBareQtWindow_Offscreen(benchmark::State& state)
{
    gui_start_vs_bare(state, QStringLiteral("offscreen"));
}
BENCHMARK(BM_GuiStart_FirstWindowVsBareQtWindow_Offscreen)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Under a display server (Xvfb will do): skipped when DISPLAY is not set.
void BM_GuiStart_FirstWindowVsBareQtWindow_Xcb(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("DISPLAY is not set (run under xvfb-run for the xcb side)");
        return;
    }
    gui_start_vs_bare(state, QStringLiteral("xcb"));
}
BENCHMARK(BM_GuiStart_FirstWindowVsBareQtWindow_Xcb)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
