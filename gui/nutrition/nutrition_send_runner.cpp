/*
 * Runs each send on a thread of its own and carries its result back to the GUI thread. A single
 * QObject, child of the application, keeps the list of sends; a finished thread passes its result
 * through a queued call on that object, which runs it and then clears away ended threads. The list
 * has no lock, so whatever reads or changes it has to run on the GUI thread. Workers reach the
 * runner only through g_runner under g_post_lock, and otherwise use their own shared copies of the
 * stop flag and the end signal.
 */
#include "gui/nutrition/nutrition_send_runner.h"

#include "core/base/app_logger.h"
#include "gui/kit/action_guard.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace bm {

namespace {

// The flag and the signal are shared because the thread holds copies of both: a thread left behind
// at the end of a budget still uses them after its entry is gone.
struct Send {
    QString name;
    std::thread thread;
    std::shared_ptr<ThreadEndSignal> ended = std::make_shared<ThreadEndSignal>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

class NutritionSendRunner;

// The runner that takes results, guarded so that a thread never posts to a runner that is going: the runner
// clears it under the lock before anything of it is torn down.
std::mutex g_post_lock;
NutritionSendRunner* g_runner = nullptr;

class NutritionSendRunner : public QObject {
public:
    static NutritionSendRunner* instance()
    {
        // The QPointer turns null when the application deletes the runner as its child, so no
        // dangling pointer is handed out.
        static QPointer<NutritionSendRunner> runner;
        if (!runner) {
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return nullptr;
            runner = new NutritionSendRunner(app);
            connect(app, &QCoreApplication::aboutToQuit, runner.data(), [] {
                if (NutritionSendRunner* r = runner.data()) {
                    // Set before the joins, so start() refuses new sends from here on.
                    r->m_quitting = true;
                    r->stop_all(QUIT_JOIN_BUDGET);
                }
            });
        }
        return runner;
    }

    ~NutritionSendRunner() override
    {
        {
            // The lock covers only the clearing. A worker inside post() needs the same lock, so
            // holding it during the joins below would make them wait for a thread that cannot go
            // on.
            std::lock_guard lock(g_post_lock);
            if (g_runner == this)
                g_runner = nullptr;
        }
        stop_all(QUIT_JOIN_BUDGET);
    }

    bool start(const QString& name, NutritionSendWork work)
    {
        reap();
        if (m_quitting || !work)
            return false;
        // The entry comes first because the thread copies its flag and signal; if the thread
        // cannot start, pop_back() removes exactly this last entry.
        Send& send = m_sends.emplace_back();
        send.name = name;
        try {
            send.thread = std::thread([work = std::move(work), stop = send.stop, ended = send.ended, name] {
                NutritionSendDone done;
                try {
                    // An exception leaving a thread function would terminate the program. After a
                    // caught one `done` stays empty, and post() still queues the clean-up.
                    done = work(*stop);
                } catch (const std::exception& e) {
                    log_message(QStringLiteral("[nutrition_send] %1 failed: %2").arg(name, QString::fromUtf8(e.what())),
                        LogLevel::Error);
                } catch (...) {
                    log_message(QStringLiteral("[nutrition_send] %1 failed").arg(name), LogLevel::Error);
                }
                // The queued reap() can run before the mark below is set; the entry then stays
                // until the next reap().
                post(std::move(done), stop);
                ended->mark_ended();
            });
        } catch (const std::exception& e) {
            log_message(
                QStringLiteral("[nutrition_send] %1 could not start: %2").arg(name, QString::fromUtf8(e.what())),
                LogLevel::Error);
            m_sends.pop_back();
            return false;
        }
        return true;
    }

    QStringList stop_all(std::chrono::milliseconds budget)
    {
        std::vector<QuitJoinTarget> targets;
        for (Send& send : m_sends)
            targets.push_back(
                std_thread_target(send.name, send.thread, send.ended, [stop = send.stop] { *stop = true; }));
        const QStringList left = stop_and_join_within(std::move(targets), budget, QStringLiteral("[nutrition_send]"));
        m_sends.clear(); // every thread is joined or detached by now
        return left;
    }

    int running()
    {
        reap();
        return int(m_sends.size());
    }

private:
    explicit NutritionSendRunner(QObject* parent)
        : QObject(parent)
    {
        std::lock_guard lock(g_post_lock);
        g_runner = this;
    }

    // Hands a result to the GUI thread, unless the send was stopped or the runner is going.
    static void post(NutritionSendDone done, const std::shared_ptr<std::atomic<bool>>& stop)
    {
        // Held until the call is queued, so the destructor cannot get past clearing g_runner while
        // `runner` is in use here. Qt discards calls still queued for a destroyed receiver.
        std::lock_guard lock(g_post_lock);
        if (!g_runner || *stop)
            return;
        NutritionSendRunner* runner = g_runner;
        QMetaObject::invokeMethod(
            runner,
            [runner, done = std::move(done), stop] {
                // The flag is read again because a stop may come between queueing and running.
                if (done && !*stop)
                    run_guarded("nutrition send result", [&] { done(); });
                runner->reap();
            },
            Qt::QueuedConnection);
    }

    // Joins the sends whose threads have ended.
    void reap()
    {
        for (auto it = m_sends.begin(); it != m_sends.end();) {
            // Only marked threads are joined, and marking is a thread's last step, so the GUI
            // thread hardly waits.
            if (it->ended->ended()) {
                if (it->thread.joinable())
                    it->thread.join();
                it = m_sends.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::list<Send> m_sends; // a list: the quit's join targets hold references to the threads
    // Set only by the application's quit; after a plain stop_nutrition_sends() new sends can still
    // start.
    bool m_quitting = false;
};

} // namespace

bool start_nutrition_send(const QString& name, NutritionSendWork work)
{
    NutritionSendRunner* runner = NutritionSendRunner::instance();
    return runner && runner->start(name, std::move(work));
}

QStringList stop_nutrition_sends(std::chrono::milliseconds budget)
{
    NutritionSendRunner* runner = NutritionSendRunner::instance();
    return runner ? runner->stop_all(budget) : QStringList();
}

int running_nutrition_sends()
{
    NutritionSendRunner* runner = NutritionSendRunner::instance();
    return runner ? runner->running() : 0;
}

} // namespace bm
