/*
 * Forwards two entry names to bm::main.
 */
#include "gui/shell/brindlemar_ui.h"

#include "gui/shell/brindlemar_app.h"

namespace bm::brindlemar_ui {

// Without the bm:: qualifier this would call itself.
int main(int& argc, char** argv) { return bm::main(argc, argv); }

int run(int& argc, char** argv) { return bm::main(argc, argv); }

} // namespace bm::brindlemar_ui
