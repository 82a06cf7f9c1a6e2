// The GUI start under the name the process entry calls: `main` and `run` only hand over to it.
#pragma once

namespace bm::brindlemar_ui {

// Both run the GUI start (brindlemar_app.h) on the argument list left by the start-up and give its exit code.
int main(int& argc, char** argv);
int run(int& argc, char** argv);

} // namespace bm::brindlemar_ui
