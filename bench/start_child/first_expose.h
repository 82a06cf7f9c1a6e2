// What both child programs of the GUI start benchmark share, header only so the bare program links nothing of
// ours: the stage marks on standard output, and the end of the run one event-loop turn after the first expose
// of the shown window.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace bm::bench {

// "mark <stage> <steady-clock ns>", flushed at once so the parent reads it even when the child dies.
inline void mark(const char* stage)
{
    const auto ns
        = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::printf("mark %s %lld\n", stage, static_cast<long long>(ns.count()));
    std::fflush(stdout);
}

// Marks "exposed" at the window's first expose, then "turn" after one more turn of the event loop, and ends the
// loop with 0.
class FirstExposeWatch : public QObject {
public:
    explicit FirstExposeWatch(QWindow* window)
        : QObject(window)
    {
        window->installEventFilter(this);
        if (window->isExposed())
            exposed();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed())
            exposed();
        return false;
    }

private:
    // The filter sees the expose first; the window's own handling of it (the first paint) runs before the turn.
    void exposed()
    {
        parent()->removeEventFilter(this);
        mark("exposed");
        QTimer::singleShot(0, this, [] {
            mark("turn");
            QCoreApplication::exit(0);
        });
    }
};

} // namespace bm::bench
