// The baseline of the GUI start benchmark: a plain Qt program, built apart from the program so that none of its
// libraries or static initialisers load, that shows one window of the main window's size and ends one
// event-loop turn after the window's first expose.
#include "bench/start_child/first_expose.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    bm::bench::mark("main");
    QApplication app(argc, argv);
    bm::bench::mark("application");
    QWidget window;
    window.resize(1400, 860);
    window.show();
    bm::bench::mark("window");
    new bm::bench::FirstExposeWatch(window.windowHandle());
    return app.exec();
}
