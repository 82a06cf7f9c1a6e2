/*
 * Ends a group of workers against one shared deadline, with each kind of thread reduced to a set
 * of callbacks. One pass raises the stop requests, a second waits and then calls either on_ended
 * or leave_behind. A std::thread has no timed join, so its target waits on a ThreadEndSignal
 * instead; a QThread brings its own timed wait.
 */
#include "core/base/bounded_join.h"

#include "core/base/app_logger.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace bm {

namespace {

// An exception is dropped here so that one failing callback cannot keep the remaining targets from
// being handled.
template <typename Fn> void call_quietly(const Fn& fn) noexcept
{
    if (!fn)
        return;
    try {
        fn();
    } catch (...) {
    }
}

} // namespace

QStringList stop_and_join_within(
    std::vector<QuitJoinTarget> targets, std::chrono::milliseconds budget, const QString& context) noexcept
{
    QStringList left;
    try {
        // Fixed once, so the waits share the budget: of 2000 ms, a first worker that takes 1500 ms
        // leaves 500 ms to the second.
        const QuitClock::time_point deadline = QuitClock::now() + budget;
        for (const QuitJoinTarget& target : targets)
            call_quietly(target.ask_to_stop);
        for (const QuitJoinTarget& target : targets) {
            bool ended = false;
            try {
                // A wait that throws leaves `ended` false, and the target is treated as still
                // running.
                ended = !target.wait_until || target.wait_until(deadline);
            } catch (...) {
            }
            if (ended) {
                call_quietly(target.on_ended);
                continue;
            }
            call_quietly(target.leave_behind);
            left.append(target.name);
            log_message(QStringLiteral("%1 quitting: %2 still running after %3 ms, left behind (its result is dropped)")
                            .arg(context, target.name)
                            .arg(budget.count()),
                LogLevel::Warning);
        }
    } catch (...) {
    }
    return left;
}

void ThreadEndSignal::mark_ended() noexcept
{
    try {
        {
            // Setting the flag under the lock keeps a waiter from missing the notification between
            // its check and its sleep.
            std::lock_guard lock(m_lock);
            m_ended = true;
        }
        m_changed.notify_all();
    } catch (...) {
    }
}

bool ThreadEndSignal::ended() const noexcept
{
    std::lock_guard lock(m_lock);
    return m_ended;
}

bool ThreadEndSignal::wait_until(QuitClock::time_point deadline) const
{
    std::unique_lock lock(m_lock);
    // The flag is checked even when the deadline has already passed, so a worker that ended
    // earlier still counts.
    return m_changed.wait_until(lock, deadline, [this] { return m_ended; });
}

QuitJoinTarget std_thread_target(QString name, std::thread& thread, std::shared_ptr<const ThreadEndSignal> ended,
    std::function<void()> ask_to_stop)
{
    QuitJoinTarget target;
    target.name = std::move(name);
    target.ask_to_stop = std::move(ask_to_stop);
    // The callbacks hold the std::thread by reference, so it must outlive the target.
    target.wait_until = [&thread, ended](QuitClock::time_point deadline) {
        return !thread.joinable() || !ended || ended->wait_until(deadline);
    };
    target.on_ended = [&thread] {
        if (thread.joinable())
            thread.join();
    };
    target.leave_behind = [&thread] {
        if (thread.joinable())
            thread.detach();
    };
    return target;
}

QuitJoinTarget qthread_target(
    QString name, QThread* thread, std::function<void()> ask_to_stop, std::function<void()> leave_behind)
{
    QuitJoinTarget target;
    target.name = std::move(name);
    target.ask_to_stop = std::move(ask_to_stop);
    target.wait_until = [thread](QuitClock::time_point deadline) {
        if (!thread)
            return true;
        const auto remaining
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - QuitClock::now()).count();
        // QDeadlineTimer takes a negative time as "never expires"; 300 ms past the deadline
        // becomes 0, a mere poll.
        return thread->wait(QDeadlineTimer(std::max<qint64>(0, remaining)));
    };
    target.leave_behind = std::move(leave_behind);
    return target;
}

} // namespace bm
