// The athlete page's network work off the GUI thread: each job runs on a QThread that is a child of the page,
// with inputs copied in and a stop flag handed to every blocking call. What the job hands back runs on the GUI
// thread unless the job was stopped or the page is gone. Dropping the handle stops the job and joins it.
#pragma once

#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace bm {

class AthletePageJob {
public:
    using Apply = std::function<void()>;
    using Work = std::function<Apply(const std::atomic<bool>& stop)>;

    // How long dropping a handle waits for its thread; one that has not ended then is kept alive (never
    // destroyed while it runs) and its result dropped.
    static constexpr std::chrono::milliseconds JOIN_TIMEOUT { 5000 };

    // Starts `work` on a new thread, a child of `owner` (which lives on the GUI thread).
    static std::unique_ptr<AthletePageJob> start(QObject* owner, const QString& name, Work work);

    ~AthletePageJob();
    AthletePageJob(const AthletePageJob&) = delete;
    AthletePageJob& operator=(const AthletePageJob&) = delete;

    // Asks the work to stop; its result is dropped. Returns at once.
    void stop() noexcept;
    // The thread has not ended yet.
    bool running() const noexcept;
    QThread* thread() const noexcept;
    const QString& name() const noexcept { return m_name; }
    // For a thread still running at quit: it leaves its owner and deletes itself once it ends.
    void leave_behind() noexcept;

    struct State {
        std::atomic<bool> stop { false };
        std::atomic<bool> ended { false };
    };

private:
    AthletePageJob(QString name, std::shared_ptr<State> state, QThread* thread);
    QString m_name;
    std::shared_ptr<State> m_state;
    QPointer<QThread> m_thread;
};

} // namespace bm
