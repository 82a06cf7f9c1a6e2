/*
 * Runs one piece of work on its own QThread and brings the closure it returns back to the owner's
 * thread through a queued call. The handle, the worker and that queued call share one State, so
 * the flags outlive whichever of them ends first. The stop flag is read before queuing and again
 * before applying.
 */
#include "gui/athlete/athlete_page_worker.h"

#include "core/base/app_logger.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace bm {

std::unique_ptr<AthletePageJob> AthletePageJob::start(QObject* owner, const QString& name, Work work)
{
    auto state = std::make_shared<State>();
    const QPointer<QObject> receiver(owner);
    QThread* thread = QThread::create([state, receiver, name, work = std::move(work)] {
        Apply apply;
        try {
            apply = work(state->stop);
        } catch (const std::exception& e) {
            log_message(QStringLiteral("[athlete] %1 failed: %2").arg(name, QString::fromUtf8(e.what())));
        } catch (...) {
            log_message(QStringLiteral("[athlete] %1 failed").arg(name));
        }
        if (apply && !state->stop && receiver) {
            // Runs on the receiver's thread; dropped with the receiver, and skipped once the job was stopped.
            QMetaObject::invokeMethod(
                receiver.data(),
                [state, apply = std::move(apply)] {
                    if (!state->stop)
                        apply();
                },
                Qt::QueuedConnection);
        }
        // Set last on success and failure alike. The thread may still be winding down at this
        // point, so the destructor waits on the thread itself instead of reading this flag.
        state->ended = true;
    });
    thread->setObjectName(name);
    thread->setParent(owner);
    thread->start();
    return std::unique_ptr<AthletePageJob>(new AthletePageJob(name, std::move(state), thread));
}

AthletePageJob::AthletePageJob(QString name, std::shared_ptr<State> state, QThread* thread)
    : m_name(std::move(name))
    , m_state(std::move(state))
    , m_thread(thread)
{
}

AthletePageJob::~AthletePageJob()
{
    stop();
    if (!m_thread)
        return;
    // A QThread must not be deleted while it runs, so the delete needs a wait that succeeded.
    if (m_thread->wait(static_cast<unsigned long>(JOIN_TIMEOUT.count()))) {
        delete m_thread.data();
        return;
    }
    log_message(QStringLiteral("[athlete] %1 did not stop in time; its result is dropped").arg(m_name));
    leave_behind();
}

void AthletePageJob::stop() noexcept { m_state->stop = true; }

bool AthletePageJob::running() const noexcept { return m_thread && !m_state->ended; }

QThread* AthletePageJob::thread() const noexcept { return m_thread.data(); }

void AthletePageJob::leave_behind() noexcept
{
    QThread* thread = m_thread.data();
    if (!thread)
        return;
    // With the pointer cleared, running() turns false and the destructor returns without waiting.
    m_thread.clear();
    // A child would be deleted with its owner even while running, so the parent link has to go
    // first.
    thread->setParent(nullptr);
    if (thread->isFinished())
        delete thread;
    else
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

} // namespace bm
