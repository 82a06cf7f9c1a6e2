// Blocking work of the coaching windows (profile tests, avatar downloads, the coach-data fetch) kept off the GUI
// thread: each job runs on a thread of its own with a stop flag, and what it hands back runs on the GUI thread.
//
//     m_job = CoachingJob::start(this, "bm-roster-profile-test", [id, key](const std::atomic<bool>& stop) {
//         RosterProfileTest result = run_roster_profile_test(id, key, base, &stop);
//         return CoachingJob::Apply([this, result] { handle_test_finished(result); });
//     });
//
// The returned function runs on the receiver's thread unless the job was stopped first or the receiver is gone,
// so a cancelled test never applies its result. Dropping the handle stops the job and waits for it a bounded
// time; a thread that does not end in time is kept (never destroyed while it runs) and waited for again, with a
// time-out, when the application is about to quit.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QThread;

namespace bm {

class CoachingJob {
public:
    using Apply = std::function<void()>;
    using Work = std::function<Apply(const std::atomic<bool>& stop)>;

    // How long a handle that is dropped or stopped waits for its thread by default.
    static constexpr std::chrono::milliseconds DEFAULT_JOIN_TIMEOUT { 2000 };

    // Starts `work` on a new thread named `thread_name`. `receiver` must live on the GUI thread.
    static std::unique_ptr<CoachingJob> start(QObject* receiver, const char* thread_name, Work work);

    ~CoachingJob();
    CoachingJob(const CoachingJob&) = delete;
    CoachingJob& operator=(const CoachingJob&) = delete;

    // Asks the work to stop and drops its result; returns at once.
    void stop() noexcept;
    // stop(), then waits up to `timeout` for the thread; true when it has ended.
    bool stop_and_join(std::chrono::milliseconds timeout = DEFAULT_JOIN_TIMEOUT) noexcept;
    // The work has not returned yet.
    bool running() const noexcept;

    struct State;

private:
    explicit CoachingJob(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

// Asks every coaching job still running to stop and waits for them, all together at most `timeout`; the
// application's aboutToQuit does this. Returns the number still running afterwards.
int stop_coaching_jobs(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) noexcept;
// The number of coaching job threads that have not ended yet.
int running_coaching_jobs() noexcept;

} // namespace bm
