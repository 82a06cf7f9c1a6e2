// The athlete extras of the page: the pending record and its debounced cache write, the prefill from the cache,
// and the two server actions, each on a QThread of its own whose result comes back to the GUI thread through a
// receiver owned by the page. The rules without widgets are in core/athlete/athlete_extras.
#include "gui/athlete/athlete_page.h"

#include "core/athlete/athlete_extras.h"
#include "core/base/app_logger.h"
#include "core/base/bounded_join.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/bm_project.h"
#include "core/plan/json_io.h"
#include "core/server/brindlemar_server_api.h"
#include "core/settings/app_config.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/ui_primitives.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace bm {

namespace {

// Toast times in milliseconds. The error time is also the default for the toast of a load's
// result, so the two success cases there set their own.
constexpr int EXTRAS_ERROR_MS = 4500;
constexpr int EXTRAS_PROGRESS_MS = 1600;
constexpr int EXTRAS_NO_CHANGES_MS = 2200;

// The path tells one open project from another: a job records it at its start, and a load's record
// is applied only while it still matches. A lookup that throws gives an empty path.
QString bound_plan_path()
{
    try {
        return project_json().path();
    } catch (...) {
        return {};
    }
}

// Returns a copy, so an edit to it reaches the project only through project_json().set. A missing
// or non-object "athlete" comes back as an empty object, which spares the callers a null check.
Json project_athlete_copy()
{
    // Held in a local because `athlete` points into this document until the copy is made.
    const JsonPtr doc = project_json().as_dict();
    const Json* athlete = doc ? find_member(*doc, "athlete") : nullptr;
    return athlete && athlete->is_object() ? *athlete : Json::object();
}

} // namespace

// Runs the one blocking server call of a job on its thread; touches no widget and no project data. Once its
// stop flag is set it reports nothing.
class AthleteExtrasWorker : public QObject {
    Q_OBJECT

public:
    // `load`: the load's call, else the store's.
    AthleteExtrasWorker(bool load, QString device_id, QString athlete_id, Json extras,
        std::shared_ptr<std::atomic<bool>> stop)
        : m_load(load)
        , m_device_id(std::move(device_id))
        , m_athlete_id(std::move(athlete_id))
        , m_extras(std::move(extras))
        , m_stop(std::move(stop))
    {
    }

    // Entered through the thread's started signal. Exceptions are turned into failed() here,
    // because one that left a slot would not reach any handler of the page.
    void run()
    {
        try {
            // The call gets the raw flag so that it can see a stop while it is under way; the
            // shared pointer in the worker keeps that flag alive meanwhile.
            Json reply = m_load
                ? athlete_extras_get(m_device_id, m_athlete_id, std::nullopt, BRINDLEMAR_TIMEOUT_S, m_stop.get())
                : athlete_extras_store(
                      m_device_id, m_athlete_id, m_extras, {}, std::nullopt, BRINDLEMAR_TIMEOUT_S, m_stop.get());
            // The flag may still be set between this test and the emit. The page's handlers
            // therefore look the job up and test the flag once more on the GUI thread.
            if (!*m_stop)
                emit finished(reply);
        } catch (const std::exception& e) {
            if (!*m_stop)
                emit failed(QString::fromStdString(e.what()));
        } catch (...) {
            // An empty text makes the failure handler choose its own message, by whether the job
            // was a load or a store.
            if (!*m_stop)
                emit failed(QString());
        }
        // Reached on success, failure and stop alike. It ends the thread's event loop, and the
        // QThread::finished that follows starts the page's clean-up of the job.
        QThread::currentThread()->quit();
    }

signals:
    // The reply crosses threads in a queued connection, so Qt copies it, and its type has to be
    // known to the meta-type system.
    void finished(const bm::Json& reply);
    void failed(const QString& text);

private:
    bool m_load;
    QString m_device_id;
    QString m_athlete_id;
    Json m_extras;
    // Shared with the page's job record: the GUI thread sets it and the worker's thread reads it,
    // hence atomic. Shared ownership lets a worker that outlives its job still read it.
    std::shared_ptr<std::atomic<bool>> m_stop;
};

// Lives on the GUI thread, owned by the page: the worker's reports reach the page's handlers through it, queued.
class AthleteExtrasBridge : public QObject {
    Q_OBJECT

public:
    // The page is the parent, so the receiver does not outlive the page that m_page points to.
    AthleteExtrasBridge(AthletePage* page, quint64 job)
        : QObject(page)
        , m_page(page)
        , m_job(job)
    {
    }

public slots:
    // Passes the job's id instead of a pointer. The job may be gone by the time a queued report is
    // delivered, and the lookup by id then simply finds nothing.
    void on_finished(const bm::Json& reply)
    {
        run_guarded("athlete extras result", [&] { m_page->on_athlete_extras_job_result(m_job, reply); });
    }
    void on_failed(const QString& text)
    {
        run_guarded("athlete extras failure", [&] { m_page->on_athlete_extras_job_failure(m_job, text); });
    }

private:
    AthletePage* m_page;
    quint64 m_job;
};

// ---- Construction and end ------------------------------------------------------------------------------

void AthletePage::build_athlete_extras()
{
    m_athlete_extras_store_timer = new QTimer(this);
    // persist_athlete_extras_best_effort restarts this timer on each record it takes. Calls that
    // follow each other faster than the interval keep pushing the write back, so a run of them
    // ends in one write.
    m_athlete_extras_store_timer->setSingleShot(true);
    m_athlete_extras_store_timer->setInterval(ATHLETE_EXTRAS_STORE_DELAY_MS);
    connect(m_athlete_extras_store_timer, &QTimer::timeout, this,
        [this] { run_guarded("athlete extras cache", [this] { flush_athlete_extras_cache_best_effort(); }); });
    // A record still waiting for the timer would be lost at the end of the event loop, so quitting
    // flushes it directly.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this,
            [this] { run_guarded("athlete extras quit", [this] { on_athlete_extras_about_to_quit(); }); });
    // The two buttons are wired where the frame is built (ensure_frame).
}

void AthletePage::on_athlete_extras_about_to_quit()
{
    // The cache write goes first because the join after it may use up the whole time budget.
    flush_athlete_extras_cache_best_effort();
    stop_athlete_extras_jobs();
}

// Sets the stop flag of the running jobs and waits for their threads within one budget, blocking
// the GUI thread meanwhile. A second call finds the list empty and returns.
void AthletePage::stop_athlete_extras_jobs()
{
    if (m_athlete_extras_bg_jobs.empty())
        return;
    std::vector<ExtrasJob> jobs;
    // Emptying the member first also means that on_athlete_extras_thread_finished finds no job, so
    // the objects are disposed of by this method alone and not twice.
    jobs.swap(m_athlete_extras_bg_jobs);
    std::vector<QuitJoinTarget> targets;
    for (ExtrasJob& job : jobs) {
        // The handlers find no job any more, so a report already queued is dropped.
        QThread* thread = job.thread;
        AthleteExtrasWorker* worker = job.worker;
        // The callbacks capture the raw pointers and the shared flag by value, since `jobs` is a
        // local and its elements are gone when the method returns.
        QuitJoinTarget target = qthread_target(
            QStringLiteral("the athlete extras call"), thread, [stop = job.stop] { *stop = true; },
            [thread, worker] {
                // Still running after the budget: it leaves the page and goes once it has ended.
                thread->setParent(nullptr);
                // Destroying a QThread that still runs aborts the program. That is why the thread
                // is detached from the page above and both objects are deleted only on its
                // finished signal.
                QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
                QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            });
        // For a thread that has ended: it has no event loop left to serve a deferred delete of the
        // worker, so the worker is deleted directly. The QThread object itself belongs to the GUI
        // thread and can be deferred.
        target.on_ended = [thread, worker] {
            delete worker;
            thread->deleteLater();
        };
        targets.push_back(std::move(target));
        if (job.bridge)
            job.bridge->deleteLater();
    }
    stop_and_join_within(std::move(targets), QUIT_JOIN_BUDGET, QStringLiteral("[athlete extras]"));
}

// ---- Whose extras and the small helpers ----------------------------------------------------------------

QString AthletePage::get_effective_selected_athlete_id_for_extras() const
{
    // The first id that is not empty wins: the selected athlete, then the plan's, then the user's
    // own. The last two are stripped, so blanks count as empty. The result serves both as cache
    // key and as the id sent to the server.
    QString id = get_selected_intervals_athlete_id();
    if (id.isEmpty())
        id = py_strip(get_selected_plan_athlete_id());
    if (id.isEmpty())
        id = py_strip(get_own_intervals_athlete_id());
    return id;
}

QString AthletePage::server_error_from_response(const Json& reply) { return extras_server_error(reply); }

// Gives an empty string instead of throwing, so a record can still be taken without its time.
QString AthletePage::now_utc_iso()
{
    try {
        return utc_now_iso();
    } catch (...) {
        return {};
    }
}

void AthletePage::set_extras_buttons_enabled(bool enabled)
{
    // Kept in a field as well, because the buttons may not exist yet when the state changes. Both
    // go off together, so a click cannot start a second job while one is running.
    m_extras_buttons_enabled = enabled;
    for (QPushButton* button : { m_btn_extras_load_from_server, m_btn_extras_write_to_server })
        if (button)
            button->setEnabled(enabled);
}

// ---- The local cache -----------------------------------------------------------------------------------

void AthletePage::persist_athlete_extras_best_effort(const Json& athlete)
{
    // Writes nothing itself: it puts the record in the single pending slot and restarts the timer.
    // build_athlete_extras must have run before, as the timer is used unchecked.
    try {
        const QString id = get_effective_selected_athlete_id_for_extras();
        if (id.isEmpty() || !athlete.is_object())
            return;
        // Id and time are fixed now and not at the flush, so choosing another athlete before the
        // timer fires does not file this record under the wrong id.
        m_athlete_extras_store_pending = PendingAthleteExtras { id, athlete_extras_record(athlete), now_utc_iso() };
        m_athlete_extras_store_timer->start();
    } catch (...) {
    }
}

// With `clear_pending` false the record is written but stays pending, so a later timer run or the
// quit writes it again unless a newer one has replaced it.
void AthletePage::flush_athlete_extras_cache_best_effort(bool clear_pending)
{
    if (!m_athlete_extras_store_pending)
        return;
    const PendingAthleteExtras pending = *m_athlete_extras_store_pending;
    if (!pending.athlete_id.isEmpty() && pending.extras.is_object())
        write_athlete_extras_cache_payload(pending.athlete_id, pending.extras, pending.updated_utc);
    // Cleared whether or not the write succeeded, since the write reports no result to its caller.
    if (clear_pending)
        m_athlete_extras_store_pending.reset();
}

void AthletePage::write_athlete_extras_cache_payload(
    const QString& athlete_id, const Json& payload, const QString& updated_utc)
{
    try {
        if (py_strip(athlete_id).isEmpty() || !payload.is_object())
            return;
        // Two times go into the entry: `updated_utc` belongs to the record itself, while this one
        // is the moment of caching. For a server record the two can lie far apart.
        const QString cached = now_utc_iso();
        mutate_app_config_if_changed([&](Json& cfg) {
            return put_athlete_extras_cache_entry(cfg, athlete_id, payload, updated_utc, cached);
        });
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[athlete extras] cache write failed: ") + QString::fromStdString(e.what()),
            LogLevel::Warning);
    } catch (...) {
    }
}

// A blank id and a config that cannot be read both count as no cached record. The prefill treats
// an empty payload the same way.
std::optional<Json> AthletePage::read_athlete_extras_cache_payload(const QString& athlete_id) const
{
    try {
        if (py_strip(athlete_id).isEmpty())
            return std::nullopt;
        return athlete_extras_cache_payload(load_app_config(), athlete_id);
    } catch (...) {
        return std::nullopt;
    }
}

// Three answers: true when the project was changed, false when there was nothing to apply or no
// project, and no value when applying threw. The load needs the last one to tell a failure from
// "no changes".
std::optional<bool> AthletePage::try_apply_extras_to_project(const Json& payload, bool overwrite_existing)
{
    if (!has_project_loaded() || !payload.is_object())
        return false;
    try {
        Json athlete = project_athlete_copy();
        // Works on the copy, so an exception or an unchanged result leaves the project as it was.
        if (!apply_athlete_extras_payload(athlete, payload, overwrite_existing))
            return false;
        project_json().set("athlete", athlete);
        return true;
    } catch (...) {
        return std::nullopt;
    }
}

bool AthletePage::apply_athlete_extras_payload_to_project(const Json& payload, bool overwrite_existing)
{
    // Folds a failure into "not changed", which is enough for the prefill.
    return try_apply_extras_to_project(payload, overwrite_existing).value_or(false);
}

void AthletePage::prefill_athlete_extras_for_selected_athlete_best_effort()
{
    try {
        if (!has_project_loaded())
            return;
        const QString id = get_effective_selected_athlete_id_for_extras();
        if (id.isEmpty())
            return;
        const Json athlete = project_athlete_copy();
        // Extras already in the project take precedence: they are passed on to the cache, and
        // nothing is read back from it.
        if (athlete_has_extras(athlete)) {
            persist_athlete_extras_best_effort(athlete);
            return;
        }
        // Only the last id is remembered. For a project without extras, the choices A, A, B, A
        // read the cache for the first A, for B and for the last A, but not for the second.
        if (id == m_athlete_extras_last_prefill_athlete_id)
            return;
        // Set before the read, so an athlete without a cached record is not looked up again on the
        // next call either.
        m_athlete_extras_last_prefill_athlete_id = id;
        const std::optional<Json> cached = read_athlete_extras_cache_payload(id);
        if (!cached || cached->empty())
            return;
        if (apply_athlete_extras_payload_to_project(*cached, false)) {
            load_from_json();
            emit changed();
        }
    } catch (...) {
    }
}

// ---- The server actions --------------------------------------------------------------------------------

QString AthletePage::extras_installation_id()
{
    try {
        // The usual case ends with this read; the config is changed only when no id is stored yet.
        QString id = member_trimmed(load_app_config(), "installation_uuid");
        if (!id.isEmpty())
            return id;
        try {
            mutate_app_config_if_changed([&id](Json& cfg) {
                // Tested again on the config handed in here, and before the next call fills the id
                // in. The result is true only when the id was blank, so an existing one causes no
                // save.
                const bool blank = member_trimmed(cfg, "installation_uuid").isEmpty();
                id = ensure_installation_uuid(cfg);
                return blank;
            });
        } catch (...) {
            // A failed save leaves the id made for this call.
        }
        return py_strip(id);
    } catch (...) {
        return {};
    }
}

// An empty return means the action may go on, and only then is `athlete_id` meant to be used.
// Otherwise the return is the text for the error toast.
QString AthletePage::extras_refusal(QString& athlete_id) const
{
    // Without a project there is nothing to load into, and a store would send a cleared form.
    if (!has_project_loaded())
        return t(m_i18n, QStringLiteral("athlete.no_project_hint"),
            QStringLiteral("No project loaded. Please create or open a project first."));
    athlete_id = get_effective_selected_athlete_id_for_extras();
    if (athlete_id.isEmpty())
        return t(m_i18n, QStringLiteral("athlete.extras.no_athlete"), QStringLiteral("Kein Athlet ausgewählt."));
    // Stays false when loading the config throws, so an unreadable config is refused like a
    // missing token.
    bool configured = false;
    try {
        const BrindlemarApiConfig api = load_brindlemar_api_config();
        // Without a server address the call could not be formed: the same answer as a missing token.
        configured = !api.device_token.isEmpty() && !api.base_url.isEmpty();
    } catch (...) {
    }
    if (!configured)
        return t(m_i18n, QStringLiteral("athlete.extras.no_token"),
            QStringLiteral("Kein Brindlemar Server-Token konfiguriert."));
    return {};
}

void AthletePage::on_load_athlete_extras_from_server_clicked()
{
    // Made outside the try block so that the handler below can use it when an exception carries no
    // text.
    const QString fail = t(m_i18n, QStringLiteral("athlete.extras.fetch_fail"),
        QStringLiteral("Konnte nicht vom Server laden."));
    try {
        QString athlete_id;
        if (const QString refusal = extras_refusal(athlete_id); !refusal.isEmpty()) {
            toast_error(refusal, EXTRAS_ERROR_MS);
            return;
        }
        const QString device_id = extras_installation_id();
        // The buttons are still enabled at this point, so this return has nothing to restore,
        // unlike the same check in the store action.
        if (device_id.isEmpty()) {
            toast_error(t(m_i18n, QStringLiteral("athlete.extras.no_device"),
                            QStringLiteral("Keine Installation-ID verfügbar (device_id).")),
                EXTRAS_ERROR_MS);
            return;
        }
        // From here on, the job's result or failure handler enables the buttons again, or the
        // catch below if the job could not be started.
        set_extras_buttons_enabled(false);
        toast_info(t(m_i18n, QStringLiteral("athlete.extras.loading"), QStringLiteral("Lade vom Server …")),
            EXTRAS_PROGRESS_MS);
        start_athlete_extras_job(ExtrasAction::Load, device_id, athlete_id);
    } catch (const std::exception& e) {
        set_extras_buttons_enabled(true);
        const QString text = py_strip(QString::fromStdString(e.what()));
        toast_error(text.isEmpty() ? fail : text, EXTRAS_ERROR_MS);
    }
}

void AthletePage::on_write_athlete_extras_to_server_clicked()
{
    const QString fail = t(m_i18n, QStringLiteral("athlete.extras.sent_fail"),
        QStringLiteral("Konnte nicht zum Server schreiben."));
    try {
        QString athlete_id;
        if (const QString refusal = extras_refusal(athlete_id); !refusal.isEmpty()) {
            toast_error(refusal, EXTRAS_ERROR_MS);
            return;
        }
        set_extras_buttons_enabled(false);
        toast_info(t(m_i18n, QStringLiteral("athlete.extras.sending"), QStringLiteral("Sende zum Server …")),
            EXTRAS_PROGRESS_MS);
        // The record sent is read from the project and not from the widgets, so the form must be
        // flushed before the copy is taken.
        flush_to_memory(true);
        const Json extras = athlete_extras_record(project_athlete_copy());
        // Bypasses the timer: the record is in the local cache before the server is asked, so a
        // failed call does not lose it there.
        m_athlete_extras_store_pending = PendingAthleteExtras { athlete_id, extras, now_utc_iso() };
        flush_athlete_extras_cache_best_effort(false);
        const QString device_id = extras_installation_id();
        if (device_id.isEmpty()) {
            // The buttons were disabled before this check, and with no job started no handler
            // would enable them again.
            set_extras_buttons_enabled(true);
            toast_error(t(m_i18n, QStringLiteral("athlete.extras.no_device"),
                            QStringLiteral("Keine Installation-ID verfügbar (device_id).")),
                EXTRAS_ERROR_MS);
            return;
        }
        start_athlete_extras_job(ExtrasAction::Store, device_id, athlete_id, extras);
    } catch (const std::exception& e) {
        set_extras_buttons_enabled(true);
        const QString text = py_strip(QString::fromStdString(e.what()));
        toast_error(text.isEmpty() ? fail : text, EXTRAS_ERROR_MS);
    }
}

void AthletePage::start_athlete_extras_job(
    ExtrasAction action, const QString& device_id, const QString& athlete_id, const Json& extras)
{
    ExtrasJob job;
    // Ids count up and are not reused, so a late report of an old job cannot be taken for one of a
    // newer job.
    job.id = m_athlete_extras_next_job++;
    job.action = action;
    job.athlete_id = athlete_id;
    job.project_path = bound_plan_path();
    job.stop = std::make_shared<std::atomic<bool>>(false);
    job.thread = new QThread(this);
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    job.worker = new AthleteExtrasWorker(action == ExtrasAction::Load, device_id, athlete_id, extras, job.stop);
    job.worker->moveToThread(job.thread);
    job.bridge = new AthleteExtrasBridge(this, job.id);
    if (action == ExtrasAction::Load) {
        if (m_athlete_extras_bridge && m_athlete_extras_bridge.data() != job.bridge)
            m_athlete_extras_bridge->deleteLater();
        m_athlete_extras_bridge = job.bridge;
    }
    // The worker has been moved to the job's thread, so run() executes there and the blocking call
    // does not freeze the GUI.
    connect(job.thread, &QThread::started, job.worker, &AthleteExtrasWorker::run);
    connect(job.worker, &AthleteExtrasWorker::finished, job.bridge, &AthleteExtrasBridge::on_finished, Qt::QueuedConnection);
    connect(job.worker, &AthleteExtrasWorker::failed, job.bridge, &AthleteExtrasBridge::on_failed, Qt::QueuedConnection);
    const quint64 id = job.id;
    // With the page as context the lambda runs on the GUI thread. It captures the id, since the
    // job record is moved into a vector and may move again as that grows.
    connect(job.thread, &QThread::finished, this,
        [this, id] { run_guarded("athlete extras clean-up", [&] { on_athlete_extras_thread_finished(id); }); });
    // Saved before `job` is moved from. The job is listed before the thread starts, so that its
    // reports can find it.
    QThread* thread = job.thread;
    m_athlete_extras_bg_jobs.push_back(std::move(job));
    thread->start();
}

// The pointer leads into the vector and is valid only until a job is added or removed. Null means
// the job was cleaned up or taken over by the stop.
AthletePage::ExtrasJob* AthletePage::find_athlete_extras_job(quint64 id)
{
    for (ExtrasJob& job : m_athlete_extras_bg_jobs)
        if (job.id == id)
            return &job;
    return nullptr;
}

// The worker posts its report before its thread ends, and both arrive in order on the GUI thread,
// so the report has been handled before the job is removed here.
void AthletePage::on_athlete_extras_thread_finished(quint64 id)
{
    const auto it = std::find_if(m_athlete_extras_bg_jobs.begin(), m_athlete_extras_bg_jobs.end(),
        [id](const ExtrasJob& job) { return job.id == id; });
    // The case after stop_athlete_extras_jobs, which has already taken the objects over.
    if (it == m_athlete_extras_bg_jobs.end())
        return;
    it->worker->deleteLater();
    it->thread->deleteLater();
    // A store's receiver goes with its job; the last load's stays until the next load replaces it.
    if (it->bridge != m_athlete_extras_bridge.data())
        it->bridge->deleteLater();
    m_athlete_extras_bg_jobs.erase(it);
}

void AthletePage::on_athlete_extras_job_result(quint64 id, const Json& reply)
{
    ExtrasJob* found = find_athlete_extras_job(id);
    if (!found || *found->stop)
        return;
    // A copy, because the finishing step refills the form and emits changed(), and code run by
    // that could alter the job list and invalidate `found`.
    const ExtrasJob job = *found;
    job.thread->quit();
    // Done before the finishing step, so an exception there cannot leave the buttons disabled.
    set_extras_buttons_enabled(true);
    if (job.action == ExtrasAction::Load)
        finish_athlete_extras_load(job, reply);
    else
        finish_athlete_extras_store(reply);
}

void AthletePage::on_athlete_extras_job_failure(quint64 id, const QString& text)
{
    ExtrasJob* found = find_athlete_extras_job(id);
    if (!found || *found->stop)
        return;
    // Read out before the toasts, so the pointer into the job list is not needed any more after
    // the quit.
    const ExtrasAction action = found->action;
    found->thread->quit();
    set_extras_buttons_enabled(true);
    const QString shown = py_strip(text);
    if (!shown.isEmpty())
        toast_error(shown, EXTRAS_ERROR_MS);
    else if (action == ExtrasAction::Load)
        toast_error(
            t(m_i18n, QStringLiteral("athlete.extras.fetch_fail"), QStringLiteral("Konnte nicht vom Server laden.")),
            EXTRAS_ERROR_MS);
    else
        toast_error(t(m_i18n, QStringLiteral("athlete.extras.sent_fail"),
                        QStringLiteral("Konnte nicht zum Server schreiben.")),
            EXTRAS_ERROR_MS);
}

void AthletePage::finish_athlete_extras_load(const ExtrasJob& job, const Json& reply)
{
    // Which athlete and how much came back; the reply itself may hold personal data.
    const std::string body = reply.is_discarded() ? std::string() : dump_compact(reply);
    // The size is that of the reply dumped again as compact text, not of the bytes received: a
    // discarded reply counts 0, an empty object 2.
    std::cout << "[BM][athlete_extras_get] athlete_id=" << job.athlete_id.toStdString()
              << " response_bytes=" << body.size() << std::endl;

    // The toasts follow one turn of the event loop later.
    struct Toast {
        QString key;
        QString fallback;
        QString text; // the server's own, in place of the key's
        QString kind;
        int timeout_ms = EXTRAS_ERROR_MS;
    };
    Toast toast;
    const ExtrasLoadReply read = read_extras_load_reply(reply);
    switch (read.outcome) {
    case ExtrasLoadReply::Outcome::BadResponse:
        toast = { QStringLiteral("athlete.extras.bad_response"), QStringLiteral("Server-Antwort ungültig."), {},
            QStringLiteral("error") };
        break;
    case ExtrasLoadReply::Outcome::Refused:
        // The server's message is shown as it is when there is one; an empty message falls back to
        // the translated text when the toast is put together below.
        toast = { QStringLiteral("athlete.extras.fetch_fail"), QStringLiteral("Konnte nicht vom Server laden."),
            read.message, QStringLiteral("error") };
        break;
    case ExtrasLoadReply::Outcome::NoData:
        toast = { QStringLiteral("athlete.extras.no_data"), QStringLiteral("Keine Daten am Server gefunden."), {},
            QStringLiteral("error") };
        break;
    case ExtrasLoadReply::Outcome::Ok: {
        // Stored under the athlete of the click and before the selection is compared, so the
        // record is kept even if the user has moved on.
        write_athlete_extras_cache_payload(job.athlete_id, read.record, read.updated_utc);
        // Applied only while the athlete of the click is still the chosen one in the same project; otherwise
        // the record stays in that athlete's cache entry.
        const bool still_chosen
            = get_effective_selected_athlete_id_for_extras() == job.athlete_id && bound_plan_path() == job.project_path;
        // When the choice has changed, true stands for "loaded". If A was loaded and B is now
        // selected, A's cache entry is written, the project and form stay untouched, and the toast
        // still reports success.
        const std::optional<bool> applied
            = still_chosen ? try_apply_extras_to_project(read.record, true) : std::optional<bool>(true);
        // The empty case must come first, as the next branch reads the value.
        if (!applied) {
            toast = { QStringLiteral("athlete.extras.apply_fail"), QStringLiteral("Konnte die Daten nicht anwenden."),
                {}, QStringLiteral("error") };
        } else if (*applied) {
            if (still_chosen) {
                load_from_json();
                emit changed();
            }
            toast = { QStringLiteral("athlete.extras.loaded"), QStringLiteral("Vom Server geladen."), {},
                QStringLiteral("success"), 2600 };
        } else {
            toast = { QStringLiteral("athlete.extras.loaded_no_changes"),
                QStringLiteral("Vom Server geladen (keine Änderungen)."), {}, QStringLiteral("success"),
                EXTRAS_NO_CHANGES_MS };
        }
        break;
    }
    }
    const QString text = toast.text.isEmpty() ? t(m_i18n, toast.key, toast.fallback) : toast.text;
    // Captures by value, since `toast` is gone when the event loop runs this.
    const auto show = [this, text, kind = toast.kind, timeout = toast.timeout_ms] {
        if (kind == QLatin1String("success"))
            toast_success(text, timeout);
        else
            toast_error(text, timeout);
    };
    // The page is the context object, so the toast is dropped if the page is destroyed before the
    // timer fires.
    QTimer::singleShot(0, this, [show] { run_guarded("athlete extras toast", show); });
}

void AthletePage::finish_athlete_extras_store(const Json& reply)
{
    // Only a toast follows in either case: the record went to the cache before the call, and the
    // reply changes neither project nor form.
    if (extras_store_succeeded(reply)) {
        toast_success(t(m_i18n, QStringLiteral("athlete.extras.sent_ok"), QStringLiteral("Zum Server geschrieben.")),
            2600);
        return;
    }
    const QString message = server_error_from_response(reply);
    toast_error(message.isEmpty() ? t(m_i18n, QStringLiteral("athlete.extras.sent_fail"),
                                        QStringLiteral("Konnte nicht zum Server schreiben."))
                                  : message,
        EXTRAS_ERROR_MS);
}

} // namespace bm

#include "athlete_page_extras.moc"
