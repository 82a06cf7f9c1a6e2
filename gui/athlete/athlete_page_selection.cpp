// AthletePage: the choice of the project's athlete (the picker button, the own athlete, the header's name and
// avatar) and the guard that keeps a managed pick from changing the own link.
#include "gui/athlete/athlete_page.h"

#include "core/base/app_logger.h"
#include "core/base/bounded_join.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/coaching/coaching_slots.h"
#include "core/intervals/intervals_athletes.h"
#include "core/intervals/intervals_auth.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "core/settings/athlete_ids.h"
#include "core/settings/secret_crypto.h"
#include "gui/athlete/athlete_page_worker.h"
#include "gui/coaching/pick_managed_athlete_dialog.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/inputs.h"

#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace bm {

namespace {

// The delay of the link check after a managed pick.
constexpr int PICK_LINK_CHECK_DELAY_MS = 500;

// Returns a copy of the settings' intervals section. A missing section and settings that cannot be
// read look the same to callers: both give an empty object, which restore_global_intervals_state
// refuses to write back.
Json settings_section_intervals() noexcept
{
    try {
        const Json cfg = load_app_config();
        if (const Json* section = find_object(cfg, "intervals"))
            return *section;
    } catch (...) {
    }
    return Json::object();
}

// A missing member and a blank one both give false, so two states do not differ merely because one
// of them lacks the key.
bool truth_of(const Json& obj, std::string_view key) noexcept
{
    const Json* value = find_member(obj, key);
    return value && !is_blank(value);
}

// A roster birthday of the form yyyy-MM-dd (its first ten characters, "-" at the 5th and 8th).
std::optional<QDate> roster_birthday(const QString& text)
{
    const QString trimmed = py_strip(text);
    // Ten characters are the least the three parts need, and the size test has to come before the
    // at() calls. Anything after the tenth is ignored: 1990-05-01T00:00:00 gives 1 May 1990.
    if (trimmed.size() < 10 || trimmed.at(4) != QLatin1Char('-') || trimmed.at(7) != QLatin1Char('-'))
        return std::nullopt;
    bool ok_y = false, ok_m = false, ok_d = false;
    const int year = trimmed.mid(0, 4).toInt(&ok_y);
    const int month = trimmed.mid(5, 2).toInt(&ok_m);
    const int day = trimmed.mid(8, 2).toInt(&ok_d);
    if (!ok_y || !ok_m || !ok_d)
        return std::nullopt;
    // Numbers alone do not make a date: 2023-02-30 passes the conversions above and is turned down
    // here.
    const QDate date(year, month, day);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

} // namespace

// ---- Wiring and the page's workers ---------------------------------------------------------------------

void AthletePage::wire_athlete_selection()
{
    // The guard is there because an exception must not leave a slot and run into Qt's event loop.
    connect(m_btn_pick_athlete, &QToolButton::clicked, this, [this] {
        run_guarded("athlete pick", [this] { on_pick_managed_athlete_clicked(); });
    });
    connect(m_btn_link_intervals, &QPushButton::clicked, this, [this] {
        run_guarded("athlete link button", [this] { on_intervals_link_button_clicked(); });
    });
    // The page is the context object, so the connection ends with it and a quit after that does
    // not call into a destroyed page.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stop_intervals_jobs_at_quit(); });
}

AthletePage::~AthletePage()
{
    // A destroyed page (the wizard's editor goes with its dialog) stops its workers and joins them; the queued
    // results die with the page. A running QThread must never be destroyed with it.
    stop_athlete_extras_jobs();
    // All jobs are told to stop before the list is cleared. They can then wind down side by side
    // instead of one after another as each is joined.
    for (auto& job : m_intervals_jobs)
        if (job)
            job->stop();
    // Cleared in the body, while the page's other members still exist; otherwise the join would
    // depend on the order in which the members are declared.
    m_intervals_jobs.clear();
}

// Work runs on the worker and gets the stop flag to watch; the function it returns holds what is
// to be done on the page afterwards. The list owns the started job.
void AthletePage::start_intervals_job(
    const QString& name, std::function<std::function<void()>(const std::atomic<bool>&)> work)
{
    // Ended jobs go first, so the list holds only what may still run.
    std::erase_if(m_intervals_jobs, [](const std::unique_ptr<AthletePageJob>& job) { return !job || !job->running(); });
    m_intervals_jobs.push_back(AthletePageJob::start(this, name, std::move(work)));
}

bool AthletePage::has_running_intervals_work() const noexcept
{
    // A list that is not empty proves nothing, since ended jobs stay in it until the next start
    // removes them. Each job has to be asked.
    for (const auto& job : m_intervals_jobs)
        if (job && job->running())
            return true;
    return false;
}

// Joins the running jobs under one shared time budget at quit, so that a slow exchange does not
// hold up the application for as long as it likes. Each target brings a way to ask the job to stop
// and a way to leave it behind.
void AthletePage::stop_intervals_jobs_at_quit()
{
    std::vector<QuitJoinTarget> targets;
    for (auto& job : m_intervals_jobs) {
        if (!job || !job->running())
            continue;
        // The lambdas hold a bare pointer. It stays valid because the list keeps the ownership and
        // is pruned only after the join has returned.
        AthletePageJob* raw = job.get();
        targets.push_back(qthread_target(
            raw->name(), raw->thread(), [raw] { raw->stop(); }, [raw] { raw->leave_behind(); }));
    }
    if (!targets.empty())
        stop_and_join_within(std::move(targets), QUIT_JOIN_BUDGET, QStringLiteral("[athlete]"));
    std::erase_if(m_intervals_jobs, [](const std::unique_ptr<AthletePageJob>& job) { return !job || !job->running(); });
}

// ---- The link snapshot ---------------------------------------------------------------------------------

Json AthletePage::snapshot_global_intervals_state() const { return settings_section_intervals(); }

// Puts the whole section back as it was in the snapshot. It replaces instead of merging, so a key
// added since the snapshot is gone afterwards.
void AthletePage::restore_global_intervals_state(const Json& snapshot)
{
    // A snapshot taken while the settings could not be read is empty: writing it back would remove a link that
    // existed before the pick.
    if (!snapshot.is_object() || snapshot.empty())
        return;
    run_guarded("athlete link restore", [&] {
        mutate_app_config([&](Json& cfg) {
            // Settings that are no object are replaced by an empty one, so that the assignment by
            // key has an object to work on.
            if (!cfg.is_object())
                cfg = Json::object();
            cfg["intervals"] = snapshot;
        });
    });
    run_guarded("athlete link restore: button", [this] { refresh_intervals_link_button(); });
}

// Compares the link with its state from before the pick by three values: the linked flag, the
// athlete id and the trimmed name. A token that was merely renewed is no change and is kept. If
// one of the three differs, the whole section is rolled back.
void AthletePage::run_pick_link_check(const Json& snapshot)
{
    const Json fresh = settings_section_intervals();
    const bool changed = truth_of(fresh, "linked") != truth_of(snapshot, "linked")
        || athlete_id_text(fresh, "athlete_id") != athlete_id_text(snapshot, "athlete_id")
        || py_strip(member_qtext(fresh, "athlete_name")) != py_strip(member_qtext(snapshot, "athlete_name"));
    if (changed)
        restore_global_intervals_state(snapshot);
}

// ---- The header ----------------------------------------------------------------------------------------

void AthletePage::sync_selected_athlete_header_from_project()
{
    // 1.
    if (!has_project_loaded())
        return;
    // 2. and 3. One settings read for the choice's name.
    const QString chosen = get_selected_plan_athlete_id();
    // Stays empty if the settings cannot be read or the roster has no name for the athlete; the id
    // itself is then shown.
    QString display;
    run_guarded("athlete header name", [&] {
        const Json cfg = load_app_config();
        // No choice and an id that is not a managed one both stand for the own athlete.
        if (chosen.isEmpty() || !is_managed_athlete_id(cfg, chosen)) {
            display = own_intervals_athlete_name(cfg);
        } else {
            for (const ManagedAthletePickItem& item : list_managed_athletes_from_app_config(cfg))
                if (py_strip(item.athlete_id) == chosen) {
                    display = py_strip(item.name);
                    break;
                }
        }
    });
    if (display.isEmpty())
        display = chosen;
    // 4.
    m_loading = true;
    // The name comes from the stored choice and is no edit by the user, hence the flag and the
    // blocked signals around the write. The write has its own guard so that an exception in it
    // does not skip the two resets.
    block_form_signals(true);
    run_guarded("athlete header name", [&] { m_ed_name->setText(display); });
    block_form_signals(false);
    m_loading = false;
    // 5.
    run_guarded("athlete header avatar", [this] { load_intervals_profile_image_from_json(); });
}

// ---- Picking an athlete --------------------------------------------------------------------------------

void AthletePage::on_pick_managed_athlete_clicked()
{
    // 1.
    const Json snapshot = snapshot_global_intervals_state();
    // 2.
    std::optional<ManagedAthletePickItem> picked;
    {
        // The block ends the dialog's life before the pick is applied, so the selection is copied
        // out first. Cancelling returns with nothing changed.
        PickManagedAthleteDialog dialog(this, m_i18n);
        if (exec_dialog(dialog) != QDialog::Accepted)
            return;
        picked = dialog.selected();
    }
    if (!picked)
        return;
    // 3.
    QString previous_id = get_selected_intervals_athlete_id();
    // The plan document's id is only the fallback. If both are empty, the own athlete counts as
    // the previous one further down.
    if (previous_id.isEmpty())
        previous_id = get_project_intervals_athlete_id();
    // 4.
    const QString own_id = get_own_intervals_athlete_id();
    const QString picked_id = py_strip(picked->athlete_id);
    // 5.
    if (!own_id.isEmpty() && own_id == picked_id) {
        // The own athlete can turn up in the picker as well. It takes the own path, so its id and
        // key are not entered as those of a managed athlete.
        select_own_athlete();
        return;
    }

    // Managed branch. 1. Nothing of the previous athlete may survive where the new profile lacks a value: also
    // when the own athlete was chosen before, whose body data and e-mail would otherwise reach this one's object.
    const bool previous_was_other = !previous_id.isEmpty() && previous_id != picked_id;
    // An empty previous id stands for the own athlete. From i101 to i102 the fields are cleared,
    // from no id to i102 too, while picking i101 again keeps them.
    const bool previous_was_own = previous_id.isEmpty();
    if (!picked_id.isEmpty() && (previous_was_other || previous_was_own)) {
        run_guarded("athlete pick: clear fields", [this] { clear_intervals_synced_fields(); });
        run_guarded("athlete pick: clear avatar", [this] { clear_intervals_profile_image_cache(); });
    }
    // 2. The hidden fields are not blocked: their changes emit `changed`.
    ensure_form();
    m_loading = true;
    block_form_signals(true);
    run_guarded("athlete pick: fields", [&] {
        if (!is_blank_text(picked->name))
            m_ed_name->setText(py_strip(picked->name));
        // Id and key are written even when empty, so a managed athlete without a key does not keep
        // the former one's. The name above is replaced only by one that has text.
        m_ed_intervals_athlete_id->setText(picked_id);
        m_ed_intervals_api_key->setText(picked->api_key);
        set_selected_plan_athlete_id(picked_id);
        if (const auto birthday = roster_birthday(picked->birthday))
            m_de_bday->setDate(*birthday);
    });
    block_form_signals(false);
    m_loading = false;
    // 3.
    schedule_flush_to_memory();
    emit changed();
    // 4.
    run_guarded("athlete pick: header", [this] { sync_selected_athlete_header_from_project(); });

    // 5. and 6. The link check runs once 500 ms have passed and this pick's fetch has been applied.
    struct PendingCheck {
        // The link as it was before the dialog opened, which is the state the check restores.
        Json snapshot;
        // Each flag is set by one of the two events, and they may come in either order.
        bool timer_done = false;
        bool fetch_done = false;
    };
    // Shared, because the timer and the fetch callback both outlive this method and either can be
    // the last to use it.
    auto pending = std::make_shared<PendingCheck>();
    pending->snapshot = snapshot;
    // Turns null when the page is destroyed, so a late callback finds no page instead of a
    // dangling pointer.
    const QPointer<AthletePage> self(this);
    // Called after both events; only the later one finds both flags set. A fetch applied after 200
    // ms waits for the timer at 500 ms, one applied after 900 ms runs the check at once.
    const auto maybe_check = [self, pending] {
        if (self && pending->timer_done && pending->fetch_done)
            self->run_pick_link_check(pending->snapshot);
    };
    // The zero delay lets this click handler return to the event loop before the fetch is
    // prepared.
    QTimer::singleShot(0, this, [this, pending, maybe_check] {
        run_guarded("athlete pick: profile", [&] {
            // The flush has to come first: for a blank key or id the fetch reads the plan
            // document, which must already hold this pick.
            flush_to_memory(true);
            IntervalsAthleteFetch request;
            request.apply_to_form = true;
            request.athlete_id = get_selected_intervals_athlete_id();
            request.api_key = m_ed_intervals_api_key->text();
            // The callback also runs after a failed fetch, so the check is not lost. It comes
            // after the result has been applied, when any change to the link has been made.
            start_intervals_fetch(request, [pending, maybe_check](bool) {
                pending->fetch_done = true;
                maybe_check();
            });
        });
    });
    QTimer::singleShot(PICK_LINK_CHECK_DELAY_MS, this, [pending, maybe_check] {
        pending->timer_done = true;
        maybe_check();
    });
}

void AthletePage::on_load_intervals_profile_clicked()
{
    // Flushed first for the same reason as after a pick: the fetch may read the plan document.
    run_guarded("athlete profile: flush", [this] { flush_to_memory(true); });
    IntervalsAthleteFetch request;
    request.apply_to_form = true;
    request.athlete_id = get_selected_intervals_athlete_id();
    // Without a key field the text is empty, and the fetch then takes the plan document's key.
    request.api_key = m_ed_intervals_api_key ? m_ed_intervals_api_key->text() : QString();
    start_intervals_fetch(request, {});
}

// Switches the project to the own athlete. A profile stored with the link is preferred; a worker
// fetches one only if there is none and an id and a credential are known. Every path leads to
// select_own_athlete_finish, after a fetch from within its closure.
void AthletePage::select_own_athlete()
{
    // 1.
    const QString own_id = get_own_intervals_athlete_id();
    const QString own_name = get_own_intervals_athlete_name();
    set_selected_plan_athlete_id(own_id);
    // 2. Emptying a hidden field that held text emits `changed`.
    m_loading = true;
    block_form_signals(true);
    run_guarded("athlete own pick: fields", [&] {
        m_ed_intervals_athlete_id->clear();
        // A later profile load sends the key from this field, so a managed athlete's key must not
        // stay in it.
        m_ed_intervals_api_key->clear();
        if (!own_name.isEmpty())
            m_ed_name->setText(own_name);
    });
    block_form_signals(false);
    m_loading = false;

    // 3.
    if (!has_project_loaded()) {
        // Without a project there is no document to store a profile in, so only the closing steps
        // remain.
        select_own_athlete_finish();
        return;
    }
    // The form's content goes into the document before the profile is stored into that same
    // document.
    run_guarded("athlete own pick: flush", [this] { flush_to_memory(true); });
    const Json section = settings_section_intervals();
    // A stored profile makes the fetch unnecessary. This branch emits changed but not
    // intervals_fetch_finished.
    if (const Json* profile = find_object(section, "athlete_profile")) {
        run_guarded("athlete own pick: profile", [&] {
            persist_project_global_intervals_athlete_profile(project_json(), *profile);
            emit changed();
        });
        select_own_athlete_finish();
        return;
    }
    const QString athlete_id = athlete_id_text(section, "athlete_id");
    const QString api_key = decrypt_secret(member_qtext(section, "api_key"));
    QString access_token;
    // If reading the token throws, it stays empty and the key alone can still carry the fetch.
    run_guarded("athlete own pick: token", [&] { access_token = get_access_token(section); });
    // Needs the id and at least one of the two credentials; otherwise the switch ends without a
    // fetched profile.
    if (athlete_id.isEmpty() || (is_blank_text(api_key) && is_blank_text(access_token))) {
        select_own_athlete_finish();
        return;
    }
    // The fetch goes to a worker; sub-steps 3 and 4 and the reload follow on the GUI thread.
    const QString base = intervals_addresses().api_base_url;
    const QString name_hint = member_qtext(section, "athlete_name");
    const QString root = get_project_root();
    start_intervals_job(QStringLiteral("bm-athlete-own-profile"),
        [this, api_key, access_token, athlete_id, base, name_hint, root](const std::atomic<bool>& stop) {
            bool ok = false;
            Json result;
            try {
                result = fetch_athlete_profile_and_coach_payload(
                    api_key, access_token, athlete_id, base, name_hint, root, &stop);
                ok = true;
            } catch (const std::exception& e) {
                // A failure is only logged. The closure is still returned, so the page is reloaded
                // and the signal sent with false.
                log_message(QStringLiteral("[athlete] own profile fetch failed: %1").arg(QString::fromUtf8(e.what())));
            }
            return std::function<void()>([this, ok, result] {
                if (ok)
                    run_guarded("athlete own pick: store profile", [&] {
                        const Json* profile = find_member(result, "profile");
                        const Json* raw = find_member(result, "raw");
                        // A profile that is no object is passed as null, with raw beside it as a
                        // second source.
                        persist_project_global_intervals_athlete_profile(project_json(),
                            profile && profile->is_object() ? *profile : Json(nullptr), raw ? *raw : Json(nullptr));
                        emit changed();
                    });
                // Comes before the signal, so that listeners find the page already reloaded.
                select_own_athlete_finish();
                emit intervals_fetch_finished(ok);
            });
        });
}

// The order matters: the document is loaded into the form first, and the header step then sets the
// name field from the stored choice, which the load would otherwise overwrite.
void AthletePage::select_own_athlete_finish()
{
    // 4. and 5.
    run_guarded("athlete own pick: load", [this] { load_from_json(); });
    run_guarded("athlete own pick: header", [this] { sync_selected_athlete_header_from_project(); });
    run_guarded("athlete own pick: enable rules", [this] { apply_enable_rules(); });
}

} // namespace bm
