/*
 * Lets the coach replace the API key of one athlete whose ID stays fixed, and checks the key
 * against the Intervals profile. Test and Save both run start_test(), which differs only in
 * then_save; the profile request runs in a job, and its result returns to handle_test_result() on
 * the GUI thread. After a plain test the dialog stays open and shows a message, while a save
 * closes it unless the credentials were refused. Every way of closing passes through done(), which
 * ends a job still running.
 */
#include "gui/coaching/edit_managed_api_key_dialog.h"

#include "core/base/i18n.h"
#include "core/base/utils.h"
#include "core/intervals/intervals_endpoints.h"
#include "gui/coaching/coaching_jobs.h"
#include "gui/coaching/roster_dialog_parts.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace bm {

namespace {

// The dash keeps the status placeholder filled when the test ended without a status.
QString status_or_dash(const std::optional<int>& status)
{
    return status ? QString::number(*status) : QStringLiteral("\u2013");
}

} // namespace

EditManagedApiKeyDialog::EditManagedApiKeyDialog(
    QWidget* parent, const QString& athlete_id, const QString& api_key, const I18n* i18n)
    : QDialog(parent)
    , m_i18n(i18n)
    , m_athlete_id(athlete_id)
{
    setObjectName(QStringLiteral("EditManagedApiKeyDialog"));
    setWindowTitle(t(i18n, QStringLiteral("coaching_slots.edit_key.title"), QStringLiteral("API-Key ändern")));
    setModal(true);
    resize(560, 220);
    setMinimumWidth(520);
    setAttribute(Qt::WA_StyledBackground, true);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 14, 14, 14);
    lay->setSpacing(10);

    auto* hint = new QLabel(t(i18n, QStringLiteral("coaching_slots.edit_key.hint"),
                                QStringLiteral("Neuen API-Key eintragen. Der Slot bleibt unverändert.")),
        this);
    hint->setObjectName(QStringLiteral("Subtle"));
    hint->setWordWrap(true);
    set_typo(hint, TYPO_BODY);
    lay->addWidget(hint);

    m_ed_athlete_id = new QLineEdit(athlete_id, this);
    // Read-only and for display: the test takes the ID from m_athlete_id, not from this field.
    m_ed_athlete_id->setReadOnly(true);
    m_ed_api_key = new QLineEdit(api_key, this);
    QLayout* form = roster_credential_rows(i18n, this, m_ed_athlete_id, m_ed_api_key);
    lay->addLayout(form);
    lay->addStretch(1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    m_test
        = new PrimaryButton(t(i18n, QStringLiteral("coaching_slots.add.test"), QStringLiteral("Profil testen")), this);
    m_save
        = new PrimaryButton(t(i18n, QStringLiteral("coaching_slots.edit_key.save"), QStringLiteral("Speichern")), this);
    m_cancel = new GhostButton(t(i18n, QStringLiteral("coaching_slots.add.cancel"), QStringLiteral("Abbrechen")), this);
    actions->addWidget(m_test);
    actions->addWidget(m_save);
    actions->addWidget(m_cancel);
    lay->addLayout(actions);

    connect(m_test, &QPushButton::clicked, this,
        [this] { run_guarded("managed key test", [this] { start_test(false); }); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        run_guarded("managed key save", [this] {
            // A blank key makes Save do nothing, without a message; Test with a blank key does go
            // on and reports a failure.
            if (!py_strip(m_ed_api_key->text()).isEmpty())
                start_test(true);
        });
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defaulted here, where CoachingJob is a complete type, as the unique_ptr member requires.
EditManagedApiKeyDialog::~EditManagedApiKeyDialog() = default;

QString EditManagedApiKeyDialog::api_key() const { return m_ed_api_key->text(); }

bool EditManagedApiKeyDialog::test_running() const noexcept { return m_job && m_job->running(); }

// accept() and reject() both end here, so this one place covers Save, Cancel and Escape. Stopping
// the job drops its result, which would otherwise open a message for a closed dialog; the wait is
// bounded by the default of 2000 ms. After a successful save m_job is already empty and nothing is
// waited for.
void EditManagedApiKeyDialog::done(int result)
{
    if (m_job) {
        m_job->stop_and_join();
        m_job.reset();
        set_test_busy(false);
    }
    QDialog::done(result);
}

void EditManagedApiKeyDialog::start_test(bool then_save)
{
    if (test_running())
        return;
    // Copied on the GUI thread, because the worker must not read the line edit.
    const QString athlete_id = m_athlete_id;
    const QString api_key = m_ed_api_key->text();
    if (py_strip(athlete_id).isEmpty() || py_strip(api_key).isEmpty()) {
        // Nothing to ask Intervals: the test fails at once, without a status.
        handle_test_result(run_roster_profile_test(athlete_id, api_key, QString()), then_save);
        return;
    }
    // Set before the job starts, so no second test can be asked for while this one runs;
    // handle_test_result() or done() lifts it again.
    set_test_busy(true);
    const QString base_url = intervals_addresses().api_base_url;
    m_job = CoachingJob::start(
        this, "bm-managed-key-test", [this, athlete_id, api_key, base_url, then_save](const std::atomic<bool>& stop) {
            const RosterProfileTest result = run_roster_profile_test(athlete_id, api_key, base_url, &stop);
            return CoachingJob::Apply([this, result, then_save] {
                run_guarded("managed key test result", [&] { handle_test_result(result, then_save); });
            });
        });
}

void EditManagedApiKeyDialog::handle_test_result(const RosterProfileTest& result, bool then_save)
{
    // The handle goes first: accept() further down runs done(), which then has no job to stop, and
    // the buttons work again whichever branch follows.
    m_job.reset();
    set_test_busy(false);
    if (then_save) {
        // When saving, only a refusal keeps the dialog open. A test that brought no profile for
        // another reason still accepts the dialog with the new key, and the profile fields stay as
        // they were.
        if (!result.profile && result.refused()) {
            show_refusal(result);
            emit test_finished();
            return;
        }
        if (result.profile && !result.profile->empty())
            take_fields(result);
        emit test_finished();
        accept();
        return;
    }
    if (!result.profile) {
        if (result.refused()) {
            show_refusal(result);
        } else {
            // Status and address go along, so a translation that shows them never shows bare braces.
            show_roster_message(this,
                t(m_i18n, QStringLiteral("coaching_slots.test_failed.title"), QStringLiteral("Test fehlgeschlagen")),
                t(m_i18n, QStringLiteral("coaching_slots.test_failed.text"),
                    QStringLiteral("Profil konnte nicht geladen werden: {e}"),
                    { { QStringLiteral("e"), result.failure_line() },
                        { QStringLiteral("s"), status_or_dash(result.status) },
                        { QStringLiteral("u"), result.url.isEmpty() ? QStringLiteral("\u2013") : result.url } }));
        }
        emit test_finished();
        return;
    }
    // Must come before the message, which shows m_name and falls back to the athlete ID when the
    // profile has no name.
    take_fields(result);
    show_roster_message(this, t(m_i18n, QStringLiteral("coaching_slots.test_ok.title"), QStringLiteral("OK")),
        t(m_i18n, QStringLiteral("coaching_slots.test_ok.text"), QStringLiteral("Profil geladen: {n}"),
            { { QStringLiteral("n"), m_name.isEmpty() ? m_athlete_id : m_name } }));
    emit test_finished();
}

// Replaces the profile and the fields derived from it together, so that they all stem from the
// same test.
void EditManagedApiKeyDialog::take_fields(const RosterProfileTest& result)
{
    m_profile = result.profile;
    m_name = result.fields.name;
    m_birthday = result.fields.birthday;
    m_profile_b64 = result.fields.profile_medium_b64;
}

// Used by both Test and Save. With status 401 the fallback text ends in "(Status 401)."; without a
// status a dash takes its place.
void EditManagedApiKeyDialog::show_refusal(const RosterProfileTest& result)
{
    show_roster_message(this,
        t(m_i18n, QStringLiteral("coaching_slots.invalid.title"), QStringLiteral("Ungültige Zugangsdaten")),
        t(m_i18n, QStringLiteral("coaching_slots.invalid.text"),
            QStringLiteral("Athleten-ID oder API-Key ist ungültig (Status {s})."),
            { { QStringLiteral("s"), status_or_dash(result.status) } }));
}

// Cancel is left enabled on purpose of the flow: pressing it during a test reaches done(), which
// stops the job.
void EditManagedApiKeyDialog::set_test_busy(bool busy)
{
    m_test->setEnabled(!busy);
    m_save->setEnabled(!busy);
}

} // namespace bm
