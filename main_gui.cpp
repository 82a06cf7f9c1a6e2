// Process entry of Brindlemar: the start hook, then the start-up sequence, which ends in the GUI start.
#include "core/startup.h"

int main(int argc, char** argv)
{
    bm::run_start_hook();
    // The GUI start is not built yet: the hand-off ends the process at once.
    return bm::run_startup(argc, argv, [](int&, char**) { return 0; });
}
