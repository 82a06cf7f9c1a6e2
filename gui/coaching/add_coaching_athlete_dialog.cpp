/*
 * Collects an athlete id and API key, fetches the profile on a worker and writes the athlete to
 * the roster. Test and Save both lead to start_test, whose result comes back in handle_test_result
 * on the GUI thread; a pending save then goes on in continue_save. A fetched profile is kept
 * together with the credentials it was tested with, so that Save can tell whether it still fits
 * the fields. The dialog is accepted after a write that did not throw; otherwise it stays open
 * until it is cancelled.
 */
#include "gui/coaching/add_coaching_athlete_dialog.h"

#include "core/base/i18n.h"
#include "core/base/utils.h"
#include "core/coaching/coaching_slots.h"
#include "core/intervals/intervals_endpoints.h"
#include "gui/coaching/coaching_jobs.h"
#include "gui/coaching/roster_dialog_parts.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace bm {

namespace {

constexpr int kAvatarSide = 72;
const QString kDash = QStringLiteral("\u2013");

QString status_or_dash(const std::optional<int>& status) { return status ? QString::number(*status) : kDash; }

} // namespace

AddCoachingAthleteDialog::AddCoachingAthleteDialog(QWidget* parent, const I18n* i18n, std::optional<int> replace_index)
    : QDialog(parent)
    , m_i18n(i18n)
    , m_replace_index(replace_index)
{
    const bool replacing = m_replace_index.has_value();
    setObjectName(QStringLiteral("AddCoachingAthleteDialog"));
    setWindowTitle(replacing
            ? t(i18n, QStringLiteral("coaching_slots.replace.title"), QStringLiteral("Athlet ersetzen"))
            : t(i18n, QStringLiteral("coaching_slots.add.title"), QStringLiteral("Athlet hinzufügen")));
    setModal(true);
    resize(620, 360);
    setMinimumWidth(520);
    setAttribute(Qt::WA_StyledBackground, true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QFrame* card = make_roster_card(this);
    outer->addWidget(card);
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(14, 14, 14, 14);
    lay->setSpacing(10);

    // Who the test found.
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    m_avatar = new QLabel(card);
    m_avatar->setObjectName(QStringLiteral("Avatar"));
    m_avatar->setFixedSize(kAvatarSide, kAvatarSide);
    m_avatar->setAlignment(Qt::AlignCenter);
    set_typo(m_avatar, TYPO_SMALL);
    top->addWidget(m_avatar);
    auto* who = new QVBoxLayout;
    who->setSpacing(4);
    m_name_label = new QLabel(card);
    m_name_label->setObjectName(QStringLiteral("Input"));
    // The name comes from the fetched profile; plain text shows characters such as "<" as they are
    // instead of reading them as markup.
    m_name_label->setTextFormat(Qt::PlainText);
    m_name_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    set_typo(m_name_label, TYPO_LABEL);
    m_birthday_label = new QLabel(card);
    m_birthday_label->setObjectName(QStringLiteral("Input"));
    m_birthday_label->setTextFormat(Qt::PlainText);
    set_typo(m_birthday_label, TYPO_MUTED);
    who->addWidget(m_name_label);
    who->addWidget(m_birthday_label);
    top->addLayout(who, 1);
    lay->addLayout(top);

    // The credentials.
    m_ed_athlete_id = new QLineEdit(card);
    m_ed_api_key = new QLineEdit(card);
    QLayout* form = roster_credential_rows(i18n, card, m_ed_athlete_id, m_ed_api_key);
    lay->addLayout(form);
    lay->addStretch(1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    m_test
        = new PrimaryButton(t(i18n, QStringLiteral("coaching_slots.add.test"), QStringLiteral("Profil testen")), card);
    m_save = new PrimaryButton(replacing
            ? t(i18n, QStringLiteral("coaching_slots.replace.save"), QStringLiteral("Ersetzen"))
            : t(i18n, QStringLiteral("coaching_slots.add.save"), QStringLiteral("Speichern")),
        card);
    m_cancel = new GhostButton(t(i18n, QStringLiteral("coaching_slots.add.cancel"), QStringLiteral("Abbrechen")), card);
    actions->addWidget(m_test);
    actions->addWidget(m_save);
    actions->addWidget(m_cancel);
    lay->addLayout(actions);

    // Fills the labels with their placeholders, as no test has run yet.
    show_test_fields();

    connect(m_test, &QPushButton::clicked, this,
        [this] { run_guarded("roster profile test", [this] { handle_test_clicked(); }); });
    connect(
        m_save, &QPushButton::clicked, this, [this] { run_guarded("roster save", [this] { handle_save_clicked(); }); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here because the header only forward-declares CoachingJob, and unique_ptr needs the full
// type to delete it.
AddCoachingAthleteDialog::~AddCoachingAthleteDialog() = default;

bool AddCoachingAthleteDialog::test_running() const noexcept { return m_job && m_job->running(); }

// QDialog sends accept, reject and closing through here. The stop flag is set before the dialog
// ends, so a result already queued is skipped when its turn comes.
void AddCoachingAthleteDialog::done(int result)
{
    if (m_job) {
        m_job->stop_and_join();
        m_job.reset();
        set_test_busy(false);
    }
    QDialog::done(result);
}

void AddCoachingAthleteDialog::handle_test_clicked() { start_test(false); }

// True means that a test is under way, not that it passed; the outcome arrives later in
// handle_test_result. A call during a running test starts no second one.
bool AddCoachingAthleteDialog::start_test(bool then_save)
{
    if (test_running())
        return true;
    // The id is trimmed for use. The key is trimmed just for the blank check and is otherwise
    // passed on as typed.
    const QString athlete_id = py_strip(m_ed_athlete_id->text());
    const QString api_key = m_ed_api_key->text();
    if (athlete_id.isEmpty() || py_strip(api_key).isEmpty()) {
        std::fputs("[coaching_slots] Profil testen: fehlende Athleten ID oder API KEY\n", stdout);
        std::fflush(stdout);
        // Nothing was tested, so the status of an earlier test must not stay behind.
        m_last_status.reset();
        return false;
    }
    set_test_busy(true);
    // Read before the worker starts and copied in along with the id and key, so the worker never
    // reads the input fields and later typing does not change what is tested.
    const QString base_url = intervals_addresses().api_base_url;
    m_job = CoachingJob::start(this, "bm-roster-profile-test",
        [this, athlete_id, api_key, base_url, then_save](const std::atomic<bool>& stop) {
            const RosterProfileTest result = run_roster_profile_test(athlete_id, api_key, base_url, &stop, true);
            // The worker only builds this closure; its body touches the dialog and runs on the GUI
            // thread. It carries the tested credentials so that they can be kept with the profile.
            return CoachingJob::Apply([this, result, athlete_id, api_key, then_save] {
                run_guarded(
                    "roster profile test result", [&] { handle_test_result(result, athlete_id, api_key, then_save); });
            });
        });
    return true;
}

void AddCoachingAthleteDialog::handle_test_result(
    const RosterProfileTest& result, const QString& athlete_id, const QString& api_key, bool then_save)
{
    // The closure that called this was moved out of the job's state before it ran, so dropping the
    // job here leaves the arguments alive. From here on test_running() is false.
    m_job.reset();
    set_test_busy(false);
    // Recorded for failures too, since continue_save needs it to tell a refusal from other errors.
    m_last_status = result.status;
    // A failure shows a message and leaves the name, birthday and picture members as they were.
    if (!result.succeeded) {
        if (result.refused()) {
            show_roster_message(this,
                t(m_i18n, QStringLiteral("coaching_slots.invalid.title"), QStringLiteral("Ungültige Zugangsdaten")),
                t(m_i18n, QStringLiteral("coaching_slots.invalid.text"),
                    QStringLiteral("Athleten-ID oder API-Key ist ungültig (Status {s})."),
                    { { QStringLiteral("s"), status_or_dash(result.status) } }));
        } else {
            show_roster_message(this,
                t(m_i18n, QStringLiteral("coaching_slots.test_failed.title"), QStringLiteral("Test fehlgeschlagen")),
                t(m_i18n, QStringLiteral("coaching_slots.test_failed.text"),
                    QStringLiteral("Profil konnte nicht geladen werden.\n\nStatus: {s}\nURL: {u}\nFehler: {e}"),
                    { { QStringLiteral("s"), status_or_dash(result.status) }, { QStringLiteral("u"), result.url },
                        { QStringLiteral("e"), result.error_text } }));
        }
    } else {
        // Profile, id and key are replaced together; handle_save_clicked compares the latter two
        // with the fields before it uses the profile.
        if (result.profile) {
            m_kept_profile = result.profile;
            m_kept_athlete_id = athlete_id;
            m_kept_api_key = api_key;
        }
        m_name = result.fields.name;
        m_birthday = result.fields.birthday;
        m_profile_b64 = result.fields.profile_medium_b64;
        show_test_fields();
        m_name_label->update();
        m_birthday_label->update();
        adjustSize();
    }
    // Emitted before a pending save goes on, so listeners run before the roster is written or a
    // duplicate question appears.
    emit test_finished();
    // Called after a failed test as well; continue_save decides whether that failure forbids
    // saving.
    if (then_save)
        continue_save();
}

void AddCoachingAthleteDialog::handle_save_clicked()
{
    if (test_running())
        return;
    const QString athlete_id = py_strip(m_ed_athlete_id->text());
    const QString api_key = m_ed_api_key->text();
    if (athlete_id.isEmpty() || py_strip(api_key).isEmpty())
        return;
    // Changing one character of the key after a test leads to a new test. Blanks added around the
    // id do not, because the trimmed id is compared.
    if (!m_kept_profile || m_kept_athlete_id != athlete_id || m_kept_api_key != api_key) {
        // What was kept belongs to other credentials (or there is none): test these first, then go on.
        m_kept_profile.reset();
        // Cleared so that a test that fails without being a refusal cannot lead to a save with the
        // previous athlete's name, birthday or picture.
        m_name.clear();
        m_birthday.clear();
        m_profile_b64.clear();
        // The save ends here for now and resumes from handle_test_result. The return value is not
        // needed, as both fields were checked above.
        start_test(true);
        return;
    }
    continue_save();
}

void AddCoachingAthleteDialog::continue_save()
{
    // Read again because the fields stay editable during the test; one emptied meanwhile ends the
    // save.
    const QString athlete_id = py_strip(m_ed_athlete_id->text());
    const QString api_key = m_ed_api_key->text();
    if (athlete_id.isEmpty() || py_strip(api_key).isEmpty())
        return;
    // Refused credentials are not stored. After another kind of failure the save goes on, with a
    // JSON null in place of the profile.
    if (!m_kept_profile && is_roster_refusal_status(m_last_status))
        return;
    const Json profile = m_kept_profile ? *m_kept_profile : Json(nullptr);

    // The first stored entry with this id, in stored order (the positions the replace takes).
    std::optional<int> stored_at;
    // Loaded afresh for each save, so the duplicate check sees the roster as stored now.
    const std::vector<Json> roster = load_coaching_athletes_from_app_config();
    for (std::size_t i = 0; i < roster.size() && !stored_at; ++i)
        if (athlete_id_text(roster[i]) == athlete_id)
            stored_at = int(i);

    if (m_replace_index) {
        // Finding the id at the position being replaced is fine, for example to store a new key.
        // With replace index 2, a match at 2 goes on to the write, while a match at 0 is turned
        // down.
        if (stored_at && *stored_at != *m_replace_index) {
            show_roster_message(this,
                t(m_i18n, QStringLiteral("coaching_slots.replace.duplicate.title"),
                    QStringLiteral("Athlet existiert bereits")),
                t(m_i18n, QStringLiteral("coaching_slots.replace.duplicate.text"),
                    QStringLiteral("Diese Athleten ID ist bereits in einem anderen Slot hinterlegt. Bitte wähle eine "
                                   "andere Athleten ID.")));
            return;
        }
        try {
            replace_coaching_athlete_at_index_in_app_config(
                *m_replace_index, athlete_id, api_key, m_name, m_birthday, m_profile_b64, profile);
        } catch (...) {
            return; // the dialog stays open; nothing was written
        }
        accept();
        return;
    }

    // The question appears just for an id already stored; declining it leaves the dialog open and
    // the roster unchanged.
    if (stored_at
        && !ask_roster_question(this,
            t(m_i18n, QStringLiteral("coaching_slots.add.duplicate.title"), QStringLiteral("Athlet existiert bereits")),
            t(m_i18n, QStringLiteral("coaching_slots.add.duplicate.text"),
                QStringLiteral("Diese Athleten ID ist bereits in der Liste. Überschreiben?"))))
        return;
    try {
        upsert_coaching_athlete_to_app_config(athlete_id, api_key, m_name, m_birthday, m_profile_b64, profile);
    } catch (...) {
        return;
    }
    // Reached only when the write did not throw, which is what lets callers read Accepted as
    // stored.
    accept();
}

void AddCoachingAthleteDialog::set_test_busy(bool busy)
{
    // Cancel is left enabled so that a running test can be abandoned.
    m_test->setEnabled(!busy);
    m_save->setEnabled(!busy);
}

void AddCoachingAthleteDialog::show_test_fields()
{
    m_name_label->setText(m_name.isEmpty()
            ? t(m_i18n, QStringLiteral("coaching_slots.add.name.empty"), QStringLiteral("Name: \u2013"))
            : t(m_i18n, QStringLiteral("coaching_slots.add.name"), QStringLiteral("Name: {v}"),
                { { QStringLiteral("v"), m_name } }));
    m_birthday_label->setText(m_birthday.isEmpty()
            ? t(m_i18n, QStringLiteral("coaching_slots.add.bday.empty"), QStringLiteral("Geburtsdatum: \u2013"))
            : t(m_i18n, QStringLiteral("coaching_slots.add.bday"), QStringLiteral("Geburtsdatum: {v}"),
                { { QStringLiteral("v"), m_birthday } }));
    // Passes the picture data along with the text meant for a missing image; before a test the
    // data is empty.
    show_roster_avatar(m_avatar, m_profile_b64,
        t(m_i18n, QStringLiteral("coaching_slots.add.no_image"), QStringLiteral("Kein\nBild")));
}

} // namespace bm
