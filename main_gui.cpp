// Process entry of Brindlemar: the start hook, then the start-up sequence, which ends in the GUI start.
#include "core/startup/startup.h"
#include "gui/kit/athlete_avatar.h"
#include "gui/shell/brindlemar_ui.h"

int main(int argc, char** argv)
{
    bm::run_start_hook();
    // Before the start-up's refresh threads store any avatar: core has no image library of its own.
    bm::install_avatar_shrinking();
    return bm::run_startup(
        argc, argv, [](int& gui_argc, char** gui_argv) { return bm::brindlemar_ui::main(gui_argc, gui_argv); });
}
