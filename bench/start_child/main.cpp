// The program's own side of the GUI start benchmark: its start as `brindlemar` runs it (start hook, start-up,
// GUI start), ending one event-loop turn after the main window's first expose. It prints
// "mark <stage> <steady-clock ns>" lines on standard output, so the parent can tell where the time goes. The
// baseline is a separate plain Qt program (bench/start_bare).
#include "bench/start_child/first_expose.h"
#include "core/startup/startup.h"
#include "gui/shell/brindlemar_app.h"

#include <memory>
#include <utility>

int main(int argc, char** argv)
{
    bm::bench::mark("main");
    bm::run_start_hook();
    return bm::run_startup(argc, argv, [](int& gui_argc, char** gui_argv) {
        bm::GuiStartHooks hooks;
        hooks.stage_done = bm::bench::mark;
        // Building the window apart from showing it (polish, layout, first show).
        hooks.make_window = [](std::shared_ptr<bm::PlanModel> model, bm::I18n* i18n, bm::Json cfg) {
            auto window = std::make_unique<bm::MainWindow>(std::move(model), i18n, std::move(cfg));
            bm::bench::mark("window_built");
            return window;
        };
        hooks.window_shown = [](bm::MainWindow& window) { new bm::bench::FirstExposeWatch(window.windowHandle()); };
        return bm::run_gui_start(gui_argc, gui_argv, hooks);
    });
}
