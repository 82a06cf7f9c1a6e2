/*
 * Runs work on named threads and hands the resulting closure to the receiver's thread. The worker
 * stores the closure in a shared State and emits through a relay object; the queued slot takes it
 * out and runs it unless the job was stopped. A registry owned by the application holds each
 * thread until it has ended, so dropping a handle never destroys a running thread. Start jobs on
 * the GUI thread, where the registry and its list are used without a lock.
 */
#include "gui/coaching/coaching_jobs.h"

#include "core/base/app_logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <vector>

namespace bm {

// Shared by the handle, the worker, the relay's slot and the registry, so it lasts until the last
// of them lets go.
struct CoachingJob::State {
    std::atomic<bool> stop { false };
    std::atomic<bool> done { false };
    std::mutex mutex;
    Apply apply; // under `mutex`: set by the worker, taken on the GUI thread
    QPointer<QThread> thread; // GUI thread only
};

namespace {

// Carries the worker's "done" to the receiver's thread; a queued signal is dropped when the receiver is gone.
class JobRelay : public QObject {
    Q_OBJECT

signals:
    void finished();
};

// Keeps every job thread until it has ended, so that no running thread is destroyed with the window that
// started it, and stops them all when the application is about to quit.
class JobThreads : public QObject {
public:
    static JobThreads* instance()
    {
        // The application deletes the registry as its child; the QPointer then turns null instead
        // of dangling.
        static QPointer<JobThreads> registry;
        if (!registry) {
            QCoreApplication* app = QCoreApplication::instance();
            registry = new JobThreads(app);
            if (app)
                connect(app, &QCoreApplication::aboutToQuit, registry, [] { stop_coaching_jobs(); });
        }
        return registry;
    }

    void adopt(QThread* thread, std::shared_ptr<CoachingJob::State> state)
    {
        m_entries.push_back({ thread, std::move(state) });
        // stop_all may already have released the thread when this queued signal arrives, hence the
        // guarded pointer.
        const QPointer<QThread> guard(thread);
        connect(thread, &QThread::finished, this, [this, guard] {
            if (guard)
                release(guard.data());
        });
    }

    int stop_all(std::chrono::milliseconds timeout)
    {
        // Flags are set before the first wait so that the threads wind down side by side. The
        // deadline is shared: three threads and 2000 ms mean about 2000 ms in total, not 6000.
        for (const Entry& e : m_entries)
            e.state->stop = true;
        const QDeadlineTimer deadline(timeout.count());
        // Walks a copy, because release() erases from m_entries.
        for (const Entry& e : std::vector<Entry>(m_entries))
            if (e.thread->wait(deadline))
                release(e.thread);
        if (!m_entries.empty())
            log_message(QStringLiteral("[coaching] %1 worker thread(s) still running at quit").arg(m_entries.size()),
                LogLevel::Warning);
        return int(m_entries.size());
    }

    int running() const { return int(m_entries.size()); }

    ~JobThreads() override
    {
        // A thread still running after this is left alone: destroying it would end the process.
        stop_all(std::chrono::milliseconds(2000));
    }

private:
    struct Entry {
        QThread* thread;
        std::shared_ptr<CoachingJob::State> state;
    };

    explicit JobThreads(QObject* parent)
        : QObject(parent)
    {
    }

    void release(QThread* thread)
    {
        const auto it
            = std::find_if(m_entries.begin(), m_entries.end(), [thread](const Entry& e) { return e.thread == thread; });
        // A thread can be released by stop_all and again by its finished signal; the second call
        // finds nothing, so deleteLater is called once.
        if (it == m_entries.end())
            return;
        m_entries.erase(it);
        thread->deleteLater();
    }

    std::vector<Entry> m_entries;
};

} // namespace

std::unique_ptr<CoachingJob> CoachingJob::start(QObject* receiver, const char* thread_name, Work work)
{
    auto state = std::make_shared<State>();
    auto* relay = new JobRelay;
    QObject::connect(
        relay, &JobRelay::finished, receiver,
        [state] {
            Apply apply;
            {
                // The lock covers just the move. The closure runs outside it and may drop the job
                // handle.
                const std::lock_guard lock(state->mutex);
                apply = std::move(state->apply);
            }
            if (apply && !state->stop)
                apply();
        },
        Qt::QueuedConnection);
    const QString name = QString::fromLatin1(thread_name);
    QThread* thread = QThread::create([state, relay, name, work = std::move(work)] {
        try {
            Apply apply = work(state->stop);
            // Taken after the work has returned, so a long request never holds the lock. If the
            // work throws, apply stays empty and the slot has nothing to run.
            const std::lock_guard lock(state->mutex);
            state->apply = std::move(apply);
        } catch (const std::exception& e) {
            log_message(
                QStringLiteral("[coaching] %1 failed: %2").arg(name, QString::fromUtf8(e.what())), LogLevel::Error);
        } catch (...) {
            log_message(QStringLiteral("[coaching] %1 failed").arg(name), LogLevel::Error);
        }
        // Set before the signal, so running() is already false when the closure runs.
        state->done = true;
        if (!state->stop)
            emit relay->finished();
    });
    thread->setObjectName(name);
    // Living in the worker's thread, the relay is deleted there once the thread finishes.
    relay->moveToThread(thread);
    QObject::connect(thread, &QThread::finished, relay, &QObject::deleteLater);
    state->thread = thread;
    // Before start(), so that the finished signal of a very short job is not missed.
    JobThreads::instance()->adopt(thread, state);
    thread->start();
    return std::unique_ptr<CoachingJob>(new CoachingJob(std::move(state)));
}

CoachingJob::CoachingJob(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

CoachingJob::~CoachingJob() { stop_and_join(); }

void CoachingJob::stop() noexcept { m_state->stop = true; }

bool CoachingJob::stop_and_join(std::chrono::milliseconds timeout) noexcept
{
    stop();
    try {
        // A null pointer means the thread has ended and been deleted, which counts as joined. One
        // that outlasts the timeout stays with the registry.
        if (m_state->thread && !m_state->thread->wait(QDeadlineTimer(timeout.count()))) {
            log_message(QStringLiteral("[coaching] %1 did not stop in time; its result is dropped")
                            .arg(m_state->thread->objectName()),
                LogLevel::Warning);
            return false;
        }
    } catch (...) {
        return false;
    }
    return true;
}

// Tells whether the work has ended; the thread itself may exist a little longer.
bool CoachingJob::running() const noexcept { return !m_state->done; }

int stop_coaching_jobs(std::chrono::milliseconds timeout) noexcept
{
    try {
        return JobThreads::instance()->stop_all(timeout);
    } catch (...) {
        return running_coaching_jobs();
    }
}

int running_coaching_jobs() noexcept
{
    try {
        return JobThreads::instance()->running();
    } catch (...) {
        return 0;
    }
}

} // namespace bm

#include "coaching_jobs.moc"
