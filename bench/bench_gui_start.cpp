// Process start to the first shown window: the program's own start (start-up and GUI start, splash off, the
// disclaimer gate skipped, offscreen) against a bare Qt program that shows one window, both as child processes
// of this program, timed in the same loop (x_bare, target within 2x). The counters say where the time goes:
// process (exec and loading until main), startup (the start-up before the GUI start, the plan argument),
// application (the application object), settings (cursor policy, icon, identity, the settings read), style,
// translations (the first loop turn and the translation table), gate, window_build (the main window's
// constructor) and window_show (polish, layout and the first show).
#include "core/settings/app_config.h"
#include "core/plan/json_io.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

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

ChildRun run_child(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    ChildRun run;
    run.started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    p.start(QStringLiteral(BRINDLEMAR_BENCH_START_CHILD), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("child failed: " + p.readAllStandardError().toStdString());
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts[0] == "mark")
            run.marks.insert(QString::fromLatin1(parts[1]), parts[2].toLongLong());
    }
    if (!run.marks.contains(QStringLiteral("window")))
        throw std::runtime_error("child showed no window");
    return run;
}

// A profile of its own: settings with the splash off and the gate skipped.
QProcessEnvironment child_environment(const QTemporaryDir& root)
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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

void BM_GuiStart_FirstWindowVsBareQtWindow(benchmark::State& state)
{
    const QTemporaryDir root;
    const QProcessEnvironment env = child_environment(root);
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
    };
    std::vector<double> sums(parts.size(), 0.0);
    double ours_s = 0;
    double bare_s = 0;
    double bare_process_ms = 0;
    double bare_application_ms = 0;
    double bare_window_ms = 0;
    for (auto _ : state) {
        const ChildRun bare = run_child({ QStringLiteral("bare") }, env);
        const ChildRun ours = run_child({}, env);
        const double b = bare.ms_between({}, QStringLiteral("window")) / 1e3;
        const double o = ours.ms_between({}, QStringLiteral("window")) / 1e3;
        bare_s += b;
        ours_s += o;
        bare_process_ms += bare.ms_between({}, QStringLiteral("main"));
        bare_application_ms += bare.ms_between(QStringLiteral("main"), QStringLiteral("application"));
        bare_window_ms += bare.ms_between(QStringLiteral("application"), QStringLiteral("window"));
        for (std::size_t i = 0; i < parts.size(); ++i)
            sums[i] += ours.ms_between(QLatin1String(parts[i].second.first), QLatin1String(parts[i].second.second));
        state.SetIterationTime(o);
    }
    const double n = double(state.iterations());
    state.counters["x_bare"] = ours_s / bare_s;
    state.counters["bare_ms"] = bare_s * 1e3 / n;
    state.counters["bare_process_ms"] = bare_process_ms / n;
    state.counters["bare_application_ms"] = bare_application_ms / n;
    state.counters["bare_window_ms"] = bare_window_ms / n;
    for (std::size_t i = 0; i < parts.size(); ++i)
        state.counters[parts[i].first] = sums[i] / n;
}
BENCHMARK(BM_GuiStart_FirstWindowVsBareQtWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace
