// The two programs the GUI start benchmark runs as child processes, each ending once its first window is
// shown. Without arguments: the program's own start as `brindlemar` runs it (start hook, start-up, GUI start).
// With "bare": a plain Qt program that shows one window. Each prints "mark <stage> <steady-clock ns>" lines on
// standard output, so the parent can tell where the time goes.
#include "core/startup/startup.h"
#include "gui/shell/brindlemar_app.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

void mark(const char* stage)
{
    const auto ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::printf("mark %s %lld\n", stage, static_cast<long long>(ns.count()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    mark("main");
    if (argc >= 2 && std::strcmp(argv[1], "bare") == 0) {
        QApplication app(argc, argv);
        mark("application");
        QWidget window;
        window.resize(1400, 860);
        window.show();
        mark("window");
        return 0;
    }
    bm::run_start_hook();
    return bm::run_startup(argc, argv, [](int& gui_argc, char** gui_argv) {
        bm::GuiStartHooks hooks;
        hooks.stage_done = mark;
        // Building the window apart from showing it (polish, layout, first show).
        hooks.make_window = [](std::shared_ptr<bm::PlanModel> model, bm::I18n* i18n, bm::Json cfg) {
            auto window = std::make_unique<bm::MainWindow>(std::move(model), i18n, std::move(cfg));
            mark("window_built");
            return window;
        };
        hooks.window_shown = [](bm::MainWindow&) { QCoreApplication::exit(0); };
        return bm::run_gui_start(gui_argc, gui_argv, hooks);
    });
}
