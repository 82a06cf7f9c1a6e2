// The upload launcher of MainWindow: it counts the workouts of the live plan, starts one run on a deep copy of
// it, shows the run's progress in the header, lets the user cancel, and reports the end when the run says so.
//
// The ids the run obtains come back in its order; only this (the GUI) thread writes them into the live plan,
// by the same rules the run would have used, so edits made meanwhile count, and hands the plan's saved form to
// the store's writer, which puts it on disk by atomic replace. Neither unsaved-changes flag follows those
// writes: ids are not a user's change. A write that fails is the exception: the window shows an error toast
// naming the file and counts the plan as changed, so Save and the close question keep the ids.
#include "gui/shell/brindlemar_app.h"

#include "core/base/app_logger.h"
#include "core/base/bounded_join.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_upload.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <mutex>
#include <utility>

namespace bm {

// What the upload thread holds of the window: cut (under the lock) when a quit leaves the thread behind.
struct UploadProgressRelay {
    std::mutex lock;
    MainWindow* window = nullptr;
};

namespace {

// What a quit allows the upload thread once the call under way has been ended.
constexpr std::chrono::milliseconds UPLOAD_ABORT_JOIN { 5000 };

QString upload_text(I18n* i18n, const char* key, const char* fallback, const I18nValues& values = {})
{
    return t(i18n, QString::fromLatin1(key), QString::fromUtf8(fallback), values);
}

} // namespace

QString upload_failure_text(I18n* i18n, const QString& raw)
{
    const QString text = py_strip(raw);
    // The configuration's own messages name internal keys and speak German: each has its table text.
    if (text == QString::fromUtf8(UPLOAD_NO_ATHLETE_MESSAGE))
        return upload_text(i18n, "upload.error.no_athlete",
            "No athlete for the upload: link your Intervals account on the Athlete page, or choose an athlete of "
            "your roster.");
    if (text == QString::fromUtf8(UPLOAD_NO_CREDENTIALS_MESSAGE))
        return upload_text(i18n, "upload.error.no_credentials",
            "The upload has no access to Intervals: link your Intervals account on the Athlete page, or store an "
            "API key for the chosen athlete of your roster.");
    const QString link_prefix = QString::fromUtf8(UPLOAD_LINK_STATE_MESSAGE_PREFIX);
    if (text.startsWith(link_prefix)) {
        QString detail = text.mid(link_prefix.size());
        if (detail.endsWith(QLatin1Char(')')))
            detail.chop(1);
        return upload_text(i18n, "upload.error.link_state",
            "Your Intervals link could not be read. Restart Brindlemar or link your account again on the Athlete "
            "page. ({detail})",
            { { QStringLiteral("detail"), detail } });
    }
    if (text.isEmpty())
        return upload_text(i18n, "upload.failed", "Upload fehlgeschlagen");
    return text;
}

bool upload_dry_run_switch(const QString& value)
{
    const QString v = py_strip(value);
    return !(v.isEmpty() || v == u"0" || v == u"false" || v == u"False");
}

JsonPtr MainWindow::upload_live_plan() const
{
    if (!project_json().path().isEmpty())
        return project_json().as_dict();
    return m_model ? m_model->raw : nullptr;
}

// ---- Starting -----------------------------------------------------------------------------------------------

void MainWindow::on_upload()
{
    if (m_upload_worker && m_upload_worker->is_alive())
        return;

    const JsonPtr live = upload_live_plan();
    int total = 0;
    run_guarded("upload count", [&] {
        if (live)
            total = int(prepare_plan(*live).workouts.size());
    });
    if (total <= 0) {
        show_toast(upload_text(m_i18n.data(), "upload.no_trainings", "Keine Trainings zum Upload gefunden"), 3000,
            QStringLiteral("info"));
        return;
    }
    bool wipe = false;
    run_guarded("upload wipe choice", [&] { wipe = m_header->upload_wipe_enabled(); });
    bool dry_run = false;
    run_guarded("upload dry-run switch",
        [&] { dry_run = upload_dry_run_switch(qEnvironmentVariable("BM_INTERVALS_DRY_RUN")); });

    run_guarded(
        "upload start",
        [&] {
            // A plan without uid gets one now, so this run, every later one and the plan delete of the calendar
            // tools find the same events.
            const bool bound = live == project_json().as_dict() && !project_json().path().isEmpty();
            if (ensure_upload_plan_uid(*live) && bound)
                project_json().mark_dirty();
            m_upload_plan_file = bound ? project_json().path() : QString();
            m_upload_write_failure_shown = false;
            m_upload_document = live;

            m_upload_relay = std::make_shared<UploadProgressRelay>();
            m_upload_relay->window = this;
            auto progress = [relay = m_upload_relay](int created, int updated, int all, int index) {
                try {
                    // Posted to the window's thread under the lock, so a quit that cuts the relay waits for it.
                    std::lock_guard lock(relay->lock);
                    if (relay->window)
                        emit relay->window->uploadProgress(created, updated, all, index);
                } catch (...) {
                }
            };
            auto worker = std::make_unique<IntervalsUploadWorker>(Json(*live), dry_run, wipe, UploadLog {}, progress);
            worker->set_plan_file(m_upload_plan_file);
            connect(
                worker.get(), &IntervalsUploadWorker::id_changes_ready, this,
                [this] { run_guarded("upload ids", [this] { deliver_upload_id_changes(false); }); },
                Qt::QueuedConnection);
            // Queued behind every id the run announced. Only the run that is still this window's ends here: a
            // quit may have completed it already.
            connect(
                worker.get(), &IntervalsUploadWorker::run_finished, this,
                [this, run = QPointer<IntervalsUploadWorker>(worker.get())] {
                    if (run && m_upload_worker.get() == run.data())
                        run_guarded("upload end", [this] { complete_upload_run(); });
                },
                Qt::QueuedConnection);
            if (m_upload_start_hook)
                m_upload_start_hook(*worker);
            m_upload_worker = std::move(worker);
            run_guarded("upload state", [&] { m_header->set_upload_running(true, total); });
            m_upload_worker->start();
        },
        [this](const QString& error) { report_upload_start_failure(error); });
}

void MainWindow::report_upload_start_failure(const QString& error)
{
    m_upload_worker.reset();
    run_guarded("upload state", [this] { m_header->set_upload_running(false); });
    QMessageBox box(QMessageBox::Critical, upload_text(m_i18n.data(), "dialogs.upload_title", "Intervals Upload"),
        upload_failure_text(m_i18n.data(), error), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    exec_dialog(box);
}

// ---- While it runs ------------------------------------------------------------------------------------------

void MainWindow::on_cancel_upload()
{
    if (m_upload_worker)
        m_upload_worker->stop();
    run_guarded("upload cancel button", [this] { m_header->btn_upload_cancel()->setEnabled(false); });
}

void MainWindow::on_upload_progress(int created, int updated, int total, int index)
{
    Q_UNUSED(created);
    Q_UNUSED(updated);
    run_guarded("upload progress", [&] { m_header->set_upload_progress(total, index); });
}

void MainWindow::deliver_upload_id_changes(bool final_save)
{
    if (!m_upload_worker)
        return;
    const std::vector<UploadIdChange> changes = m_upload_worker->take_id_changes();
    const bool real_run = !m_upload_worker->dry_run();
    if (changes.empty() && !(final_save && real_run))
        return;

    if (m_upload_plan_file.isEmpty()) {
        // A plan without file: only the athlete's id comes back, for the plan still shown.
        if (const JsonPtr doc = m_upload_document.lock(); doc && doc == upload_live_plan())
            for (const UploadIdChange& change : changes)
                apply_upload_id_change(*doc, change);
        return;
    }

    if (project_json().path() != m_upload_plan_file) {
        // Another plan is bound by now: the ids still belong in the run's own file.
        Json disk = read_json(m_upload_plan_file);
        bool changed = false;
        for (const UploadIdChange& change : changes)
            changed = apply_upload_id_change(disk, change) || changed;
        if (changed && real_run)
            write_upload_plan_file(m_upload_plan_file, disk, {});
        return;
    }

    const JsonPtr doc = project_json().as_dict();
    bool changed = false;
    QStringList persisted; // logged once the file holds them
    for (const UploadIdChange& change : changes) {
        const bool took = apply_upload_id_change(*doc, change);
        changed = took || changed;
        // The target athlete's id is the plan's own choice from now on, as if the user had picked it.
        if (took && change.kind == UploadIdChange::Kind::AthleteId)
            project_json().mark_dirty();
        if (took && change.kind == UploadIdChange::Kind::WorkoutEventId)
            persisted << QStringLiteral("Persisted intervals_event_id=%1 into %2")
                             .arg(QString::fromStdString(text_of(change.event_id)), m_upload_plan_file);
        if (took && change.kind == UploadIdChange::Kind::RaceEventId)
            persisted << QStringLiteral("Persisted %1.intervals_event_id=%2 into %3")
                             .arg(change.key, QString::fromStdString(text_of(change.event_id)), m_upload_plan_file);
    }
    if (changed)
        refresh_header_from_document();
    if (real_run && (changed || final_save)) {
        if (final_save)
            persisted << QStringLiteral("[Intervals Upload] Saved trainingsplan.json after upload: ")
                    + m_upload_plan_file;
        write_upload_plan_file(m_upload_plan_file, *doc, persisted);
    }
}

void MainWindow::write_upload_plan_file(const QString& path, const Json& document, const QStringList& landed)
{
    // Any thread: the store's writer reports the outcome on its own; the window learns of a failure on its own.
    QPointer<MainWindow> self(this);
    auto failed = [self, path](const QString& error) {
        upload_log({}, QStringLiteral("Warning: failed to persist intervals id: ") + error);
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [self, path, error] {
                    if (self)
                        run_guarded("upload ids write", [&] { self->report_upload_write_failure(path, error); });
                },
                Qt::QueuedConnection);
    };
    try {
        // The bound file is written on the store's writer thread: the sync to disk must not stall the window.
        if (path == project_json().path()) {
            project_json().queue_write(normalized_plan_copy(document), [landed, failed](const QString& error) {
                if (!error.isEmpty()) {
                    failed(error);
                    return;
                }
                for (const QString& line : landed)
                    upload_log({}, line);
            });
            return;
        }
        write_json_file(path, document);
        for (const QString& line : landed)
            upload_log({}, line);
    } catch (const std::exception& e) {
        failed(QString::fromUtf8(e.what()));
    }
}

void MainWindow::report_upload_write_failure(const QString& path, const QString& error)
{
    // The ids are in the live plan but not in its file: Save and the close question must still take them.
    if (path == project_json().path())
        project_json().mark_dirty();
    mark_dirty();
    if (std::exchange(m_upload_write_failure_shown, true))
        return;
    show_toast(upload_text(m_i18n.data(), "toast.upload_ids_write_failed",
                   "Die Event-IDs des Uploads konnten nicht in {path} gespeichert werden ({err}). Bitte den Plan "
                   "speichern.",
                   { { QStringLiteral("path"), path }, { QStringLiteral("err"), error } }),
        7000, QStringLiteral("error"));
}

// ---- The end ------------------------------------------------------------------------------------------------

void MainWindow::complete_upload_run()
{
    // The thread has stored its outcome and is ending; this joins it.
    m_upload_worker->wait(UPLOAD_ABORT_JOIN);
    std::optional<QString> failure;
    std::optional<UploadCounts> counts;
    bool dry_run = false;
    run_guarded("upload outcome", [&] { failure = m_upload_worker->exception(); });
    run_guarded("upload outcome", [&] { counts = m_upload_worker->result(); });
    run_guarded("upload outcome", [&] { dry_run = m_upload_worker->dry_run(); });
    // Ids still queued go in first; a run that ended normally saves the plan once more, as a cancelled one does.
    run_guarded("upload ids", [&] { deliver_upload_id_changes(!failure.has_value()); });
    m_upload_worker.reset();
    m_upload_document.reset();
    run_guarded("upload state", [this] { m_header->set_upload_running(false); });

    if (failure) {
        show_toast(upload_failure_text(m_i18n.data(), *failure), 7000, QStringLiteral("error"));
        return;
    }
    if (!counts) {
        show_toast(upload_text(m_i18n.data(), "upload.done", "Upload fertig"), 3000, QStringLiteral("success"));
        return;
    }
    const I18nValues values = { { QStringLiteral("created"), QString::number(counts->created) },
        { QStringLiteral("updated"), QString::number(counts->updated) },
        { QStringLiteral("failed"), QString::number(counts->failed) } };
    if (counts->cancelled) {
        show_toast(upload_text(m_i18n.data(), "upload.cancelled_counts",
                       "Upload abgebrochen: {created} neu, {updated} aktualisiert, {failed} nicht hochgeladen", values),
            3000, QStringLiteral("info"));
        return;
    }
    if (counts->failed > 0) {
        show_toast(upload_text(m_i18n.data(), "upload.done_counts_failed",
                       "Upload unvollständig: {created} neu, {updated} aktualisiert, {failed} fehlgeschlagen", values),
            7000, QStringLiteral("error"));
        return;
    }
    // Only a real run that reached and sent everything makes the plan count as exported.
    if (!dry_run && m_history)
        run_guarded("mark exported", [this] { m_history->mark_exported_now(); });
    show_toast(upload_text(
                   m_i18n.data(), "upload.done_counts", "Upload fertig: {created} neu, {updated} aktualisiert", values),
        3000, QStringLiteral("success"));
}

void MainWindow::finish_upload_for_quit()
{
    if (!m_upload_worker)
        return;
    if (m_upload_worker->is_alive()) {
        IntervalsUploadWorker* worker = m_upload_worker.get();
        log_message(QStringLiteral("[Intervals Upload] quitting: waiting for the call under way"));
        QuitJoinTarget target;
        target.name = QStringLiteral("the upload thread");
        target.ask_to_stop = [worker] { worker->stop(); };
        target.wait_until = [this, worker](QuitClock::time_point deadline) {
            // The call under way may finish within the grace; its id is written as soon as it comes back.
            const QuitClock::time_point grace_end = std::min(deadline, QuitClock::now() + m_upload_quit_grace);
            const auto until = [](QuitClock::time_point end) {
                return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - QuitClock::now()));
            };
            while (worker->is_alive() && QuitClock::now() < grace_end) {
                run_guarded("upload ids", [this] { deliver_upload_id_changes(false); });
                worker->wait(std::min(std::chrono::milliseconds(50), until(grace_end)));
            }
            if (worker->is_alive()) {
                log_message(
                    QStringLiteral("[Intervals Upload] quitting: the call under way is ended"), LogLevel::Warning);
                worker->abort_calls();
                worker->wait(until(deadline));
            }
            return !worker->is_alive();
        };
        // A running thread must not be destroyed; the process ends it. It reaches the window no more.
        target.leave_behind = [this] {
            if (m_upload_relay) {
                std::lock_guard lock(m_upload_relay->lock);
                m_upload_relay->window = nullptr;
            }
            (void)m_upload_worker.release();
        };
        if (!stop_and_join_within({ std::move(target) }, QUIT_JOIN_BUDGET, QStringLiteral("[Intervals Upload]"))
                 .isEmpty())
            return;
    }
    complete_upload_run();
    // The last ids are on disk before the program goes on to end.
    project_json().wait_for_queued_writes();
}

} // namespace bm
