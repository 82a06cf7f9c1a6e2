/*
 * Deletes events from an Intervals calendar, either by date range or by plan UID. A click in the
 * panel checks the athlete, the credentials and the input, asks for confirmation, and packs the
 * account data for the job. run_tools_job then runs the deletion on a worker thread while a modal
 * dialog shows its queued progress and can raise a stop flag. The worker is joined before its
 * outcome is read, which is why jobs may refer to the caller's locals. The panel finally reports
 * the count or the failure text.
 */
#include "gui/intervals/intervals_tools_dialog.h"

#include "core/base/app_logger.h"
#include "core/base/i18n.h"
#include "core/intervals/intervals_constants.h"
#include "core/intervals/intervals_tools.h"
#include "core/base/locale_format.h"
#include "core/base/utils.h"
#include "core/plan/json_io.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QAbstractButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace bm {

namespace {

// Texts are looked up without values and filled afterwards, so a table text and the fallback fill alike.
QString filled(const QString& text, const NamedValues& values) { return format_named_or_raw(text, values); }

// An empty text is allowed: it leaves the label column blank so that a button lines up with the
// input fields.
QLabel* row_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    set_typo(label, TYPO_LABEL);
    return label;
}

// The text of a failure as the user sees it.
QString error_text(std::exception_ptr failure)
{
    // `failure` must not be null, as rethrowing a null pointer is undefined. Callers test
    // outcome.failure first or pass the current exception from inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

// ---- ToolsProgressDialog --------------------------------------------------------------------------------

ToolsProgressDialog::ToolsProgressDialog(QWidget* parent, const I18n* i18n)
    : QDialog(parent)
    , m_i18n(i18n)
{
    setObjectName(QStringLiteral("ToolsProgressDialog"));
    setProperty("page", QStringLiteral("true"));
    setAttribute(Qt::WA_StyledBackground, true);
    setModal(true);
    setWindowTitle(t(i18n, QStringLiteral("settings.tools.progress.title"),
        QStringLiteral("Cleaning up the Intervals calendar")));
    setMinimumWidth(440);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 16, 18, 16);
    root->setSpacing(12);
    m_label = new QLabel(
        t(i18n, QStringLiteral("settings.tools.progress.searching"), QStringLiteral("Looking for events …")),
        this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    set_typo(m_label, TYPO_BODY);
    root->addWidget(m_label);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 0); // busy until the events are found
    m_bar->setTextVisible(false);
    root->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel = new QPushButton(t(i18n, QStringLiteral("common.cancel"), QStringLiteral("Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("secondaryButton"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_cancel);
    root->addLayout(row);
    // Goes through the overridden reject(), so the button behaves exactly like Escape.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

// Touches widgets, so it must run on the GUI thread; run_tools_job queues it there from the
// worker.
void ToolsProgressDialog::show_progress(int found, int deleted)
{
    // At least 1, because Qt shows a range of 0 to 0 as a busy bar: with nothing found the bar is
    // 0 of 1, with 12 found and 5 deleted it is 5 of 12.
    m_bar->setRange(0, std::max(1, found));
    m_bar->setValue(std::clamp(deleted, 0, std::max(1, found)));
    // After a stop request the bar still moves, but the label keeps saying that the run is
    // stopping.
    if (m_stop.load())
        return;
    m_label->setText(format_named_or_raw(t(m_i18n, QStringLiteral("settings.tools.progress_fmt"),
                                             QStringLiteral("{found} event(s) found, {deleted} deleted")),
        { { QStringLiteral("found"), QString::number(found) }, { QStringLiteral("deleted"), QString::number(deleted) } }));
}

// Until finish() has run this only asks for a stop and leaves the dialog open, so the modal loop
// does not end while the worker is still deleting.
void ToolsProgressDialog::reject()
{
    // Escape, the window's close button and Cancel all stop the run; the dialog closes once the deletion under
    // way has returned.
    if (m_finished) {
        QDialog::reject();
        return;
    }
    m_stop.store(true);
    // Kept apart from m_stop, which run_tools_job also raises after a normal end; only this flag
    // tells that the user asked for it.
    m_stopped_by_user = true;
    m_cancel->setEnabled(false);
    m_label->setText(t(m_i18n, QStringLiteral("settings.tools.progress.stopping"),
        QStringLiteral("Stopping after the deletion under way …")));
}

// Runs on the GUI thread once the worker has ended. It accepts after success, failure and stop
// alike; what really happened is in ToolsOutcome.
void ToolsProgressDialog::finish()
{
    m_finished = true;
    accept();
}

// Call it on the GUI thread: it blocks the caller in a modal loop while `job` runs on another
// thread, where it must not touch widgets. On return the worker has ended, so whatever `job`
// captured by reference needs to live only as long as this call. An exception from `job` is not
// thrown on but handed back in outcome.failure.
ToolsOutcome run_tools_job(QWidget* parent, const I18n* i18n, const std::function<int(const ToolsControl&)>& job)
{
    // The worker writes to this and reads `control` and `job` by reference; all of them stay alive
    // until the wait below has returned.
    ToolsOutcome outcome;
    ToolsProgressDialog dialog(parent, i18n);
    ToolsControl control;
    // Points at the dialog's own flag. Raising it interrupts nothing by itself: the job has to
    // look at it between its steps.
    control.stop = &dialog.stop_flag();
    // The worker reads a copy of the open plan, never the live document the GUI thread may change meanwhile.
    if (const JsonPtr live = project_json().as_dict())
        control.plan_document = std::make_shared<const Json>(*live);
    // The dialog outlives the worker (it is joined below), so the queued calls always find it.
    ToolsProgressDialog* receiver = &dialog;
    // Called by the job on the worker thread. `p` is copied into the queued call, since the
    // original may be gone when the GUI thread gets to it.
    control.on_progress = [receiver](const ToolsProgress& p) {
        QMetaObject::invokeMethod(
            receiver, [receiver, p] { receiver->show_progress(p.found, p.deleted); }, Qt::QueuedConnection);
    };
    // An exception leaving the thread function would end the program, so it is kept as a pointer
    // and examined by the caller after the join.
    std::unique_ptr<QThread> worker(QThread::create([&outcome, &control, &job] {
        try {
            // Set only when the job returns. If it throws after some deletions, that count is lost
            // and the caller has just the failure to report.
            outcome.deleted = job(control);
        } catch (...) {
            outcome.failure = std::current_exception();
        }
    }));
    worker->setObjectName(QStringLiteral("bm-intervals-tools"));
    // The signal comes from the worker thread, so finish() is queued to the dialog behind the
    // progress calls already posted, and the last count is shown first. A job that ends before the
    // dialog is up is no problem: the call waits in the queue until the modal loop runs. Connected
    // before start() so the signal cannot be missed.
    QObject::connect(worker.get(), &QThread::finished, &dialog, [receiver] { receiver->finish(); });
    worker->start();
    exec_dialog(dialog);
    // Normally over already; a hook that returned early still must not leave a running thread behind.
    dialog.stop_flag().store(true);
    // Joins before `outcome` is read, so the worker's writes are complete and visible here, and
    // the QThread is not destroyed while running.
    worker->wait();
    // Taken from the user's flag, as the stop flag is always up by now.
    outcome.cancelled = dialog.stopped_by_user();
    return outcome;
}

// ---- IntervalsToolsPanel --------------------------------------------------------------------------------

IntervalsToolsPanel::IntervalsToolsPanel(QWidget* parent, const I18n* i18n, const QString& athlete_id,
    const QString& api_key, const QString& oauth_access_token, const QString& athlete_display_name,
    const QString& initial_plan_uid)
    : QWidget(parent)
    , m_i18n(i18n)
    , m_athlete_id(py_strip(athlete_id))
    , m_api_key(api_key)
    , m_oauth_access_token(oauth_access_token)
    , m_display_name(py_strip(athlete_display_name))
    , m_initial_plan_uid(py_strip(initial_plan_uid))
    , m_base_url(QString::fromLatin1(INTERVALS_API_BASE_URL))
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* subtitle = new QLabel(
        t(m_i18n, QStringLiteral("intervals.tools.popup.subtitle"), QStringLiteral("Wartungsfunktionen für Intervals")),
        this);
    subtitle->setObjectName(QStringLiteral("Subtle"));
    subtitle->setTextFormat(Qt::PlainText);
    set_typo(subtitle, TYPO_MUTED);
    root->addWidget(subtitle);

    auto* range_group = new QGroupBox(t(m_i18n, QStringLiteral("settings.tools.delete_calendar.group"),
                                          QStringLiteral("Intervals Kalender löschen (Zeitraum)")),
        this);
    auto* range_form = new QFormLayout(range_group);
    // Both fields start at the current day, so an untouched form asks for today through today.
    const auto make_date_edit = [&] {
        auto* edit = new InputDateEdit(range_group);
        edit->setObjectName(QStringLiteral("Input"));
        edit->setCalendarPopup(true);
        edit->setDate(QDate::currentDate());
        return edit;
    };
    m_start = make_date_edit();
    m_end = make_date_edit();
    m_range_button = new DangerButton(
        t(m_i18n, QStringLiteral("settings.tools.execute"), QStringLiteral("Ausführen")), range_group);
    range_form->addRow(row_label(t(m_i18n, QStringLiteral("settings.tools.delete_calendar.start.label"),
                                     QStringLiteral("Startdatum:")),
                           range_group),
        m_start);
    range_form->addRow(
        row_label(t(m_i18n, QStringLiteral("settings.tools.delete_calendar.end.label"), QStringLiteral("Enddatum:")),
            range_group),
        m_end);
    // The blank label puts the button under the date fields.
    range_form->addRow(row_label(QString(), range_group), m_range_button);
    root->addWidget(range_group);

    auto* plan_group = new QGroupBox(
        t(m_i18n, QStringLiteral("settings.tools.delete_plan.group"), QStringLiteral("Plan löschen (per Plan-UID)")),
        this);
    auto* plan_form = new QFormLayout(plan_group);
    m_plan_uid = new QLineEdit(plan_group);
    m_plan_uid->setObjectName(QStringLiteral("Input"));
    m_plan_uid->setPlaceholderText(t(m_i18n, QStringLiteral("settings.tools.delete_plan.uid.placeholder"),
        QStringLiteral("z.B. 7c7b8a9a-4a5a-4f7a-8f1c-7c2e8b2a9d6d")));
    // Only a prefill: the action reads the field, so the user may replace this UID.
    if (!m_initial_plan_uid.isEmpty())
        m_plan_uid->setText(m_initial_plan_uid);
    m_plan_button = new DangerButton(
        t(m_i18n, QStringLiteral("settings.tools.delete_plan.button"), QStringLiteral("Plan komplett löschen")),
        plan_group);
    plan_form->addRow(
        row_label(
            t(m_i18n, QStringLiteral("settings.tools.delete_plan.uid.label"), QStringLiteral("Plan-UID:")), plan_group),
        m_plan_uid);
    plan_form->addRow(row_label(QString(), plan_group), m_plan_button);
    root->addWidget(plan_group);
    root->addStretch(1);

    // Only the start pushes: an end moved before the start stays, and the action then warns.
    connect(m_start, &QDateEdit::dateChanged, this, [this] { on_start_changed(); });
    connect(m_range_button, &QPushButton::clicked, this, [this] { on_range_clicked(); });
    connect(m_plan_button, &QPushButton::clicked, this, [this] { on_plan_clicked(); });
}

// Keeps the range from turning negative when the start moves: with an end of 5 May, choosing 10
// May as start sets the end to 10 May as well. An end already later than the start is left alone.
void IntervalsToolsPanel::on_start_changed()
{
    if (m_end->date() < m_start->date())
        m_end->setDate(m_start->date());
}

// Falls back to the id, so that messages can name the account even without a display name.
QString IntervalsToolsPanel::athlete_label() const { return m_display_name.isEmpty() ? m_athlete_id : m_display_name; }

// Shows one message box and returns true only when a question was answered with Yes; for plain
// messages the result is always false.
bool IntervalsToolsPanel::run_box(QMessageBox::Icon icon, const QString& title, const QString& message, bool question)
{
    QMessageBox box(icon, title, message, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText); // failures may quote the service's answer
    // Enter must not confirm a deletion by accident, so No is the default.
    if (question)
        box.setDefaultButton(QMessageBox::No);
    return exec_dialog(box) == QMessageBox::Yes && question;
}

void IntervalsToolsPanel::warn(const QString& message)
{
    run_box(QMessageBox::Warning, t(m_i18n, QStringLiteral("dialogs.error.title"), QStringLiteral("Error")), message,
        false);
}

void IntervalsToolsPanel::report_failure(const QString& error)
{
    warn(filled(t(m_i18n, QStringLiteral("settings.tools.delete_failed_fmt"), QStringLiteral("Delete failed: {error}")),
        { { QStringLiteral("error"), error } }));
}

// Shows its own warning, so callers simply return on false. The id is checked first because the
// credentials message names the athlete.
bool IntervalsToolsPanel::check_athlete()
{
    if (m_athlete_id.isEmpty()) {
        warn(t(m_i18n, QStringLiteral("intervals.tools.no_athlete"), QStringLiteral("Kein Athlet ausgewählt.")));
        return false;
    }
    // Either credential is enough. Unlike the id and the name, both are stored unstripped, so one
    // holding only spaces has to be tested as blank here.
    if (is_blank_text(m_api_key) && is_blank_text(m_oauth_access_token)) {
        warn(filled(t(m_i18n, QStringLiteral("intervals.tools.no_credentials_fmt"),
                        QStringLiteral("Keine Zugangsdaten für Athlet: {ath}")),
            { { QStringLiteral("ath"), athlete_label() } }));
        return false;
    }
    return true;
}

// Nothing is deleted before all checks and the confirmation have passed. Failures of the job come
// back in the outcome and are shown to the user; an exception from the dialog code around it ends
// in the catch below and is only logged.
void IntervalsToolsPanel::on_range_clicked()
{
    try {
        if (!check_athlete())
            return;
        // Read once: the check, the question, the job and the final message all use these values,
        // so what was confirmed is what gets deleted.
        const QDate start = m_start->date();
        const QDate end = m_end->date();
        if (!start.isValid() || !end.isValid()) {
            warn(t(m_i18n, QStringLiteral("settings.tools.invalid_date"), QStringLiteral("Invalid date provided.")));
            return;
        }
        // Equal dates pass, so a single day such as 5 May to 5 May can be chosen.
        if (end < start) {
            warn(t(m_i18n, QStringLiteral("settings.tools.end_before_start"),
                QStringLiteral("End date must not be before start date.")));
            return;
        }
        // Formatted for display only; the job receives the QDate values themselves.
        const NamedValues dates { { QStringLiteral("start"), format_date_local(start) },
            { QStringLiteral("end"), format_date_local(end) } };
        // The athlete is put in front of the filled text rather than through a placeholder, so
        // braces in a name are not taken for one. It tells the user whose calendar is meant.
        const QString question = athlete_label() + QStringLiteral("\n\n")
            + filled(t(m_i18n, QStringLiteral("settings.tools.delete_calendar.confirm.body_fmt"),
                         QStringLiteral("Do you really want to delete the Intervals calendar between {start} and "
                                        "{end}?\nThis removes all events (notes + workouts) in this period.")),
                dates);
        if (!run_box(QMessageBox::Question,
                t(m_i18n, QStringLiteral("settings.tools.delete_calendar.confirm.title"),
                    QStringLiteral("Delete Intervals calendar")),
                question, true))
            return;

        // Built once on the GUI thread, so the worker reads this local object and not the panel's
        // members.
        const Json given = overrides();
        // Capturing by reference is sound here only because run_tools_job joins the worker before
        // it returns.
        const ToolsOutcome outcome = run_tools_job(this, m_i18n, [&](const ToolsControl& control) {
            return clear_calendar_range(start, end, given, print_tools_line, control);
        });
        if (outcome.failure) {
            report_failure(error_text(outcome.failure));
            return;
        }
        // Reuses the dates and adds the count: with 7 deletions the fallback text starts "Deleted:
        // 7 event(s) between". outcome.cancelled is not consulted, so a run the user stopped gets
        // the same message with the count the job returned.
        NamedValues done = dates;
        done.insert(QStringLiteral("n"), QString::number(outcome.deleted));
        run_box(QMessageBox::Information, t(m_i18n, QStringLiteral("dialogs.done.title"), QStringLiteral("Done")),
            filled(t(m_i18n, QStringLiteral("settings.tools.delete_calendar.done_fmt"),
                       QStringLiteral("Deleted: {n} event(s) between {start} and {end}.")),
                done),
            false);
    } catch (...) {
        log_message(QStringLiteral("[intervals-tools] range action failed: ") + error_text(std::current_exception()),
            LogLevel::Error);
    }
}

// Follows the same order as the range action: checks, confirmation, job, report. Any text that is
// not blank is accepted as a UID, and the confirmation quotes it back for the user to compare.
void IntervalsToolsPanel::on_plan_clicked()
{
    try {
        if (!check_athlete())
            return;
        // Surrounding spaces from pasting are dropped, so " abc " is searched as "abc" and a field
        // of spaces counts as missing.
        const QString plan_uid = py_strip(m_plan_uid->text());
        if (plan_uid.isEmpty()) {
            warn(t(
                m_i18n, QStringLiteral("settings.tools.plan_uid_missing"), QStringLiteral("Please enter a plan UID.")));
            return;
        }
        // Holds the stripped UID, so the question and the final message name exactly what the job
        // is given.
        const NamedValues uid { { QStringLiteral("plan_uid"), plan_uid } };
        if (!run_box(QMessageBox::Question,
                t(m_i18n, QStringLiteral("settings.tools.delete_plan.confirm.title"),
                    QStringLiteral("Delete plan completely")),
                filled(t(m_i18n, QStringLiteral("settings.tools.delete_plan.confirm.body_fmt"),
                           QStringLiteral("Do you really want to delete EVERYTHING in Intervals that belongs to this "
                                          "plan UID?\nPlan UID: {plan_uid}")),
                    uid),
                true))
            return;

        const Json given = overrides();
        const ToolsOutcome outcome = run_tools_job(this, m_i18n, [&](const ToolsControl& control) {
            return clear_plan_by_uid(plan_uid, given, print_tools_line, control);
        });
        // Checked before the count, which means nothing when the job has thrown.
        if (outcome.failure) {
            report_failure(error_text(outcome.failure));
            return;
        }
        NamedValues done = uid;
        done.insert(QStringLiteral("n"), QString::number(outcome.deleted));
        run_box(QMessageBox::Information, t(m_i18n, QStringLiteral("dialogs.done.title"), QStringLiteral("Done")),
            filled(t(m_i18n, QStringLiteral("settings.tools.delete_plan.done_fmt"),
                       QStringLiteral("Deleted: {n} event(s) for plan UID: {plan_uid}")),
                done),
            false);
    } catch (...) {
        log_message(QStringLiteral("[intervals-tools] plan action failed: ") + error_text(std::current_exception()),
            LogLevel::Error);
    }
}

// Hands over the account this panel was opened for. Key and token are both passed as they are,
// even when one is blank; no choice between them is made here.
Json IntervalsToolsPanel::overrides() const
{
    Json out = Json::object();
    out["base_url"] = ss(m_base_url);
    out["athlete_id"] = ss(m_athlete_id);
    out["api_key"] = ss(m_api_key);
    out["oauth_access_token"] = ss(m_oauth_access_token);
    return out;
}

// ---- ManagedAthleteIntervalsToolsDialog -----------------------------------------------------------------

ManagedAthleteIntervalsToolsDialog::ManagedAthleteIntervalsToolsDialog(QWidget* parent, const I18n* i18n,
    const QString& athlete_id, const QString& api_key, const QString& oauth_access_token,
    const QString& athlete_display_name, const QString& initial_plan_uid)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("IntervalsToolsDialog"));
    setProperty("page", QStringLiteral("true"));
    setAttribute(Qt::WA_StyledBackground, true);
    setModal(true);
    // The title takes the first name that is not blank: a display name of spaces with the id "i42"
    // gives "Intervals Tools – i42", and with neither it falls back to "Athlet".
    QString ath = py_strip(athlete_display_name);
    if (ath.isEmpty())
        ath = py_strip(athlete_id);
    if (ath.isEmpty())
        ath = QStringLiteral("Athlet");
    setWindowTitle(
        filled(t(i18n, QStringLiteral("intervals.tools.popup.title_fmt"), QStringLiteral("Intervals Tools – {ath}")),
            { { QStringLiteral("ath"), ath } }));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);
    // Receives the unstripped values, not the title's fallback: the panel strips them itself and
    // must still see an empty id in order to refuse the actions.
    m_panel = new IntervalsToolsPanel(
        this, i18n, athlete_id, api_key, oauth_access_token, athlete_display_name, initial_plan_uid);
    root->addWidget(m_panel, 1);
    resize(560, 420);
}

} // namespace bm
