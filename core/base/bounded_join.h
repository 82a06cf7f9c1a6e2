// Joining workers at quit with a bound. Quitting never waits long: every worker is asked to stop first, then
// all of them together get one budget to end; a worker still running then is left behind (a call that cannot
// be stopped, such as a name lookup), its result dropped, and the log names it. A worker left behind must write
// nothing once its stop flag is set, and whatever it uses must outlive it (shared state, never the caller's
// stack).
//
//     std::vector<QuitJoinTarget> targets;
//     targets.push_back(std_thread_target("bm-refresh", state->thread, state->ended, [state] { state->stop = true; }));
//     stop_and_join_within(std::move(targets), QUIT_JOIN_BUDGET, QStringLiteral("[startup]"));
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QThread;

namespace bm {

// What a quit gives all of its workers together.
inline constexpr std::chrono::milliseconds QUIT_JOIN_BUDGET { 2000 };

using QuitClock = std::chrono::steady_clock;

// One worker as the quit sees it. Every function is optional except `wait_until`.
struct QuitJoinTarget {
    QString name; // for the log line
    std::function<void()> ask_to_stop; // sets its stop flag; called for every target before any wait
    std::function<bool(QuitClock::time_point deadline)> wait_until; // true once it has ended
    std::function<void()> on_ended; // after a wait that saw it end (join the thread, take its last result)
    std::function<void()> leave_behind; // for a worker still running at the deadline (detach, release)
};

// Asks every target to stop, then waits for them in order until `budget` from now has passed. A target still
// running then is left behind and named in a warning line "<context> quitting: <name> still running after
// <ms> ms, left behind (its result is dropped)". Returns the names left behind. Never throws.
QStringList stop_and_join_within(
    std::vector<QuitJoinTarget> targets, std::chrono::milliseconds budget, const QString& context) noexcept;

// The end of a std::thread body, raised as its last act, so that a join can wait with a deadline.
class ThreadEndSignal {
public:
    void mark_ended() noexcept;
    bool ended() const noexcept;
    // True once the body has ended, false when the deadline came first.
    bool wait_until(QuitClock::time_point deadline) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_ended = false;
};

// A std::thread whose body raises `ended`: joined when it ended in time, detached when it did not (then its
// body must hold everything it uses through shared ownership). A thread that is not joinable counts as ended.
QuitJoinTarget std_thread_target(QString name, std::thread& thread, std::shared_ptr<const ThreadEndSignal> ended,
    std::function<void()> ask_to_stop);

// A QThread: waited for with the deadline; a thread still running is handed to `leave_behind`, which must keep
// it from being destroyed while it runs (a running QThread must never be destroyed).
QuitJoinTarget qthread_target(QString name, QThread* thread, std::function<void()> ask_to_stop,
    std::function<void()> leave_behind = {});

} // namespace bm
