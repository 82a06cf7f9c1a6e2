// AthletePage: the Intervals profile fetch (on a worker; its results applied here on the GUI thread), the form
// filled from a profile, and the header avatar.
#include "gui/athlete/athlete_page.h"

#include "core/athlete/athlete_profile_fields.h"
#include "core/base/app_logger.h"
#include "core/base/bounded_join.h"
#include "core/base/i18n.h"
#include "core/base/data_dirs.h"
#include "core/base/json_text.h"
#include "core/intervals/intervals_athletes.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/net/http_client.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "core/settings/athlete_ids.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/inputs.h"
#include "gui/kit/rounded_avatar.h"
#include "gui/kit/ui_primitives.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include <iostream>

namespace bm {

namespace {

// Loads an athlete's profile from Intervals on a worker and brings the result into the form, the
// settings and the header picture on the GUI thread. start_intervals_fetch fills gaps in the
// request from the plan document, hands the exchange to a job and gets back a closure, which runs
// the apply or the failure step and then reports the outcome. The apply step decides whether the
// result still concerns the chosen athlete: the stores happen either way, the form and the picture
// change only if it does. The avatar methods share two members, the last picture's text and its
// athlete id.
constexpr int FETCH_SUCCESS_TOAST_MS = 2200;
constexpr int FETCH_FORBIDDEN_TOAST_MS = 4500;

// Walks from the document to athlete to intervals and returns a copy of that object. A missing
// level or an exception on the way ends at the empty object, so callers need no error path of
// their own.
Json plan_athlete_intervals()
{
    try {
        const JsonPtr doc = project_json().as_dict();
        if (doc)
            if (const Json* athlete = find_object(*doc, "athlete"))
                if (const Json* intervals = find_object(*athlete, "intervals"))
                    return *intervals;
    } catch (...) {
    }
    return Json::object();
}

// The preview of a fetched profile as printed: whether a birthday is present, never the date.
std::string printable_preview(const Json& preview)
{
    // The edit is made on a copy; the caller's preview keeps its date.
    Json copy = preview;
    if (copy.is_object() && copy.contains("birthday")) {
        // Read before the member is erased. A filled birthday prints as birthday_present true, a
        // blank one as false, and a preview without the member prints without the flag.
        const bool present = !is_blank(find_member(copy, "birthday"));
        copy.erase("birthday");
        copy["birthday_present"] = present;
    }
    return copy.dump();
}

// std::endl flushes every line, so a line already printed is not lost if the process ends soon
// after.
void print_line(const QString& line) { std::cout << line.toStdString() << std::endl; }

} // namespace

// ---- Readers of the plan document ----------------------------------------------------------------------

Json AthletePage::get_intervals_settings() const
{
    const Json intervals = plan_athlete_intervals();
    Json out = Json::object();
    out["api_key"] = member_qtext(intervals, "api_key").toStdString();
    out["athlete_id"] = athlete_id_text(intervals, "athlete_id").toStdString();
    // Credentials in the plan document are not a link, so the flag is false whatever the document
    // holds.
    out["linked"] = false;
    return out;
}

QString AthletePage::get_project_intervals_athlete_id() const
{
    // An id that cannot be read counts as none. Callers test for the empty text: the apply step
    // then clears nothing, and the picker sees no previous athlete here.
    try {
        return athlete_id_text(plan_athlete_intervals(), "athlete_id");
    } catch (...) {
        return {};
    }
}

// ---- The profile fetch ---------------------------------------------------------------------------------

void AthletePage::fetch_and_print_intervals_athlete(const IntervalsAthleteFetch& request)
{
    // Without a callback the outcome is told by the intervals_fetch_finished signal alone.
    start_intervals_fetch(request, {});
}

// Completes and checks the request, then starts the worker. The callback, if there is one, runs
// before intervals_fetch_finished. On the two early returns both happen before this method
// returns, so a caller must have its own state ready before the call.
void AthletePage::start_intervals_fetch(const IntervalsAthleteFetch& given, FetchDone done)
{
    // 1. An empty key or id stands for the plan document's.
    IntervalsAthleteFetch request = given;
    const Json plan = get_intervals_settings();
    // Only the key and the id fall back on the plan; token, scope and name come from the request
    // alone. A blank key is replaced before the trim, so the checks below see either real text or
    // an empty string.
    request.api_key = py_strip(is_blank_text(request.api_key) ? member_qtext(plan, "api_key") : request.api_key);
    request.access_token = py_strip(request.access_token);
    request.oauth_scope = py_strip(request.oauth_scope);
    request.athlete_name = py_strip(request.athlete_name);
    request.athlete_id
        = py_strip(is_blank_text(request.athlete_id) ? member_qtext(plan, "athlete_id") : request.athlete_id);
    // The credentials are printed as yes or no, never their text; the athlete id is printed as it
    // is.
    print_line(QStringLiteral("[Intervals] start fetch: athlete_id=%1 access_token=%2 api_key=%3")
                   .arg(request.athlete_id, request.access_token.isEmpty() ? "no" : "yes",
                       request.api_key.isEmpty() ? "no" : "yes"));
    // Captured by value, the callback included, because the copy inside the job outlives this
    // call.
    const auto finish = [this, done](bool ok) {
        if (done)
            done(ok);
        emit intervals_fetch_finished(ok);
    };
    // 2.
    if (request.athlete_id.isEmpty()) {
        print_line(QStringLiteral("[Intervals] athlete_id missing - set it in Settings -> Projekt Einstellungen."));
        finish(false);
        return;
    }
    // 3.
    if (request.api_key.isEmpty() && request.access_token.isEmpty()) {
        // One credential is enough: a token without a key, or a key without a token, passes this
        // check.
        print_line(QStringLiteral(
            "[Intervals] Zugangsdaten fehlen - bitte OAuth Login durchführen (oder API-Key hinterlegen)."));
        finish(false);
        return;
    }
    // 4. The exchange (profile, coach data, avatar download) runs on a worker with copied inputs.
    const QString base = intervals_addresses().api_base_url;
    // Read before the job starts, like the base address: the worker gets copies and uses the page
    // pointer only to pass it on to the closure.
    const QString root = get_project_root();
    // The function given here runs on the worker and must not touch widgets. It returns a closure,
    // and that closure does the work on the page, the settings and the signals.
    start_intervals_job(QStringLiteral("bm-athlete-profile"),
        [this, request, base, root, finish](const std::atomic<bool>& stop) {
            Json result;
            QString b64;
            QString error;
            std::optional<int> status;
            bool ok = false;
            try {
                // The stop flag is passed down by address so that the exchange can notice a
                // request to end.
                result = fetch_athlete_profile_and_coach_payload(request.api_key, request.access_token,
                    request.athlete_id, base, request.athlete_name, root, &stop);
                const Json* profile = find_member(result, "profile");
                const Json* raw = find_member(result, "raw");
                // The picture is looked up in the same record the apply step will use: the profile
                // if it is an object, otherwise raw, otherwise null. A record that is no object
                // skips the download and leaves the picture text empty.
                const Json record = profile && profile->is_object() ? *profile : (raw ? *raw : Json(nullptr));
                if (record.is_object())
                    b64 = profile_medium_to_base64(record, &stop);
                // Set as the last step, so an exception during the picture download also turns the
                // whole fetch into a failure.
                ok = true;
            } catch (const HttpStatusError& e) {
                // Only an answer of the service tells a refused credential; a transport error never does.
                status = e.status();
                error = QString::fromUtf8(e.what());
            } catch (const std::exception& e) {
                // The status stays unset here, which makes the failure step leave the stored link
                // alone.
                error = QString::fromUtf8(e.what());
            } catch (...) {
                error = QStringLiteral("unknown error");
            }
            // The closure copies everything it needs, since the worker function's locals are gone
            // by the time it runs.
            return std::function<void()>([this, request, result, b64, error, status, ok, finish] {
                if (ok)
                    run_guarded("Intervals fetch: apply", [&] { apply_intervals_fetch_result(request, result, b64); });
                else {
                    print_line(QStringLiteral("[Intervals] fetch_athlete() failed: %1").arg(error));
                    run_guarded("Intervals fetch: failure", [&] { apply_intervals_fetch_failure(request, status); });
                }
                // Here ok speaks of the exchange alone. A store that failed inside its guard is
                // not reflected in it.
                finish(ok);
            });
        });
}

// Runs after a successful exchange, and the order counts: the former athlete's fields and picture
// go before the new record reaches the form, and the stores come before the link button and the
// project state are refreshed. The stores, the picture and the refreshes have a guard each, so
// that one failing need not stop the next.
void AthletePage::apply_intervals_fetch_result(
    const IntervalsAthleteFetch& request, const Json& result, const QString& b64)
{
    const Json* profile_ptr = find_member(result, "profile");
    const Json* raw_ptr = find_member(result, "raw");
    // Two views of the answer: profile stays null if the answer has no such object, and the link
    // stores it that way. record falls back on raw and feeds the form, the roster cache and the
    // picture.
    const Json profile = profile_ptr && profile_ptr->is_object() ? *profile_ptr : Json(nullptr);
    const Json record = profile.is_object() ? profile : (raw_ptr ? *raw_ptr : Json(nullptr));
    print_line(QStringLiteral("[Intervals] fetch_athlete() OK"));
    if (const Json* preview = find_member(result, "safe_preview"); preview && preview->is_object())
        std::cout << "[Intervals] athlete: " << printable_preview(*preview) << std::endl;
    const QString id = request.athlete_id;

    // Whether this result still concerns the chosen athlete: a login's own profile while a managed athlete is
    // chosen, or a managed profile that a later pick has overtaken, is stored but touches neither the form, the
    // plan document nor the header.
    bool concerns_choice = true;
    if (request.set_linked) {
        concerns_choice = is_selected_own_athlete();
    } else {
        // The page's selection comes first and the plan's choice second.
        QString chosen = get_selected_intervals_athlete_id();
        if (chosen.isEmpty())
            chosen = get_selected_plan_athlete_id();
        // No choice at all counts as a match. With i101 chosen, a result for i102 gives false and
        // is only stored; with nothing chosen it gives true.
        concerns_choice = chosen.isEmpty() || chosen == id;
    }

    // 5.
    if (request.set_linked || request.apply_to_form)
        toast_success(t(m_i18n, QStringLiteral("toast.intervals.athlete_fetched"),
                          QLatin1String(INTERVALS_WEB_DOMAIN) + QStringLiteral(" Athletendaten geladen.")),
            FETCH_SUCCESS_TOAST_MS);
    // 6.
    if (concerns_choice) {
        // The plan document still names the athlete the form was filled for. If that is another
        // one, its values must go first, or a value the new record lacks would stay behind. An
        // empty or equal id clears nothing.
        const QString project_id = get_project_intervals_athlete_id();
        if (!project_id.isEmpty() && project_id != id) {
            run_guarded("Intervals fetch: clear fields", [this] { clear_intervals_synced_fields(); });
            run_guarded("Intervals fetch: clear avatar", [this] { clear_intervals_profile_image_cache(); });
        }
    }
    // 7.
    if (request.set_linked) {
        run_guarded("Intervals fetch: persist link", [&] {
            GlobalIntervalsLink link;
            link.api_key = request.api_key;
            link.access_token = request.access_token;
            link.oauth_scope = request.oauth_scope;
            // A name that came with the login wins; the record's name is used only when the
            // request has none.
            link.athlete_name
                = request.athlete_name.isEmpty() ? py_strip(member_qtext(record, "name")) : request.athlete_name;
            link.athlete_id = id;
            // A blank refresh token and a missing lifetime are not copied, which leaves the link
            // object's own defaults in place.
            if (!is_blank_text(request.refresh_token))
                link.refresh_token = request.refresh_token;
            if (request.expires_in)
                link.expires_in = *request.expires_in;
            // Null stands for a profile that is missing or no object; the coach payload below
            // follows the same rule.
            link.profile = profile.is_object() ? profile : Json(nullptr);
            const Json* coach = find_member(result, "coach_payload");
            link.coach_payload = coach && coach->is_object() ? *coach : Json(nullptr);
            persist_global_intervals_link(link);
            print_line(QStringLiteral("[Intervals] persisted link -> %1 linked_athlete_id=%2")
                           .arg(QDir(app_data_dir()).filePath(QLatin1String(APP_CONFIG_FILENAME)), id));
        });
    } else {
        // 8.
        run_guarded("Intervals fetch: roster cache", [&] {
            // The first key with text left after trimming wins: with a blank icu_date_of_birth and
            // a filled date_of_birth the second is taken. If none of the four is filled, the
            // birthday stays empty.
            QString birthday;
            for (const char* key : { "icu_date_of_birth", "date_of_birth", "birthday", "birthdate" }) {
                birthday = py_strip(member_qtext(record, key));
                if (!birthday.isEmpty())
                    break;
            }
            // The picture is passed as nullopt because the avatar step below stores it with a call
            // of its own.
            upsert_managed_athlete_cache_fields_to_app_config(
                id, py_strip(member_qtext(record, "name")), birthday, std::nullopt, record);
        });
    }
    // 9.
    if (concerns_choice && (request.set_linked || request.apply_to_form))
        apply_intervals_athlete_profile(record);
    // 10.
    run_guarded("Intervals fetch: avatar", [&] {
        // Also runs for a result that no longer concerns the choice; the last argument then keeps
        // the picture from being shown.
        fetch_store_and_apply_intervals_profile_image(record, request.set_linked, id, b64, concerns_choice);
    });
    // 11.
    run_guarded("Intervals fetch: link button", [this] { refresh_intervals_link_button(); });
    run_guarded("Intervals fetch: project state", [this] { update_project_state_ui(); });
}

void AthletePage::apply_intervals_fetch_failure(const IntervalsAthleteFetch& request, std::optional<int> status)
{
    // Only a login's own fetch answered with 401 or 403 goes on. A 500, an error without a status
    // or a managed athlete's 403 leaves the stored link as it is.
    if (!request.set_linked || !status || (*status != 401 && *status != 403))
        return;
    run_guarded("Intervals fetch: invalidate link", [&] {
        // The status becomes part of the reason, for example intervals_invalid_token_403.
        invalidate_global_intervals_link(QStringLiteral("intervals_invalid_token_%1").arg(*status));
    });
    print_line(QStringLiteral("[Intervals] %1 -> cleared Intervals link; please re-link").arg(*status));
    toast_error(t(m_i18n, QStringLiteral("toast.intervals.forbidden_relink"),
                    QStringLiteral("Intervals Login ist nicht mehr gültig (401/403). Bitte neu verbinden.")),
        FETCH_FORBIDDEN_TOAST_MS);
    run_guarded("Intervals fetch: link button", [this] { refresh_intervals_link_button(); });
    run_guarded("Intervals fetch: project state", [this] { update_project_state_ui(); });
}

// ---- The form ------------------------------------------------------------------------------------------

void AthletePage::apply_intervals_athlete_profile(const Json& record)
{
    // Only values present in the record are written below. A field without one keeps its content,
    // which is why the former athlete's fields have to be cleared before this call.
    if (!record.is_object())
        return;
    // The fields below are used without a null check, so the form has to exist first.
    ensure_form();
    const ProfileFormValues values = profile_form_values(record);
    // The signals stay connected: each change schedules the flush and counts as an unsaved change.
    if (values.name)
        run_guarded("profile: name", [&] { m_ed_name->setText(*values.name); });
    if (values.email)
        run_guarded("profile: email", [&] { m_ed_email->setText(*values.email); });
    if (values.gender_word)
        run_guarded("profile: gender", [&] {
            // The item data is searched first and the visible text second. If both give -1, the
            // selection stays as it is.
            int index = m_cb_gender->findData(*values.gender_word);
            if (index < 0)
                index = m_cb_gender->findText(*values.gender_word);
            if (index >= 0)
                m_cb_gender->setCurrentIndex(index);
        });
    if (values.ftp)
        run_guarded("profile: ftp", [&] { m_sp_ftp->setValue(*values.ftp); });
    if (values.height_cm)
        run_guarded("profile: height", [&] { m_sp_height->setValue(*values.height_cm); });
    if (values.weight_kg)
        run_guarded("profile: weight", [&] { m_sp_weight->setValue(*values.weight_kg); });
    if (values.birthday)
        run_guarded("profile: birthday", [&] { m_de_bday->setDate(*values.birthday); });
}

// ---- The avatar ----------------------------------------------------------------------------------------

void AthletePage::fetch_store_and_apply_intervals_profile_image(
    const Json& data, bool set_linked, const QString& athlete_id, const QString& b64, bool show)
{
    // 1.
    if (!data.is_object())
        return;
    // 3.
    if (b64.isEmpty()) {
        // A login without a picture changes nothing on show. For a managed athlete the held
        // picture goes if it belongs to another id, or if no id is known for it: with i101
        // remembered, a result for i102 clears it, while a result for i101 keeps it.
        if (set_linked) {
            print_line(QStringLiteral("[Intervals] avatar: no profile_medium image in payload"));
        } else if (show && !athlete_id.isEmpty()
            && ((!m_intervals_profile_image_athlete_id_last.isEmpty()
                    && athlete_id != m_intervals_profile_image_athlete_id_last)
                || (m_intervals_profile_image_athlete_id_last.isEmpty() && !m_intervals_profile_b64_last.isEmpty()))) {
            // Another athlete's picture must not stay for one without a picture.
            clear_intervals_profile_image_cache();
        }
        refresh_intervals_link_button();
        return;
    }
    // 4.
    if (set_linked) {
        print_line(QStringLiteral("[Intervals] avatar: updating linked (own) athlete image"));
        // Stored even when the picture is not shown, so that a later return to the own athlete can
        // find it in the settings.
        run_guarded("avatar: store own", [&] { persist_profile_medium_b64_to_app_config(b64); });
        if (show)
            set_intervals_profile_image_from_base64(b64, true);
        else
            refresh_intervals_link_button();
        return;
    }
    // 5.
    run_guarded("avatar: store managed", [&] {
        // Name and birthday are nullopt because the roster step of the apply method has already
        // passed them on.
        upsert_managed_athlete_cache_fields_to_app_config(athlete_id, std::nullopt, std::nullopt, b64);
    });
    if (show) {
        // Remembered along with the picture: the branch for a missing picture compares against
        // this id to tell whose picture is on show.
        m_intervals_profile_image_athlete_id_last = athlete_id;
        set_intervals_profile_image_from_base64(b64);
    }
}

// Shows the stored picture of the current choice from the settings alone: the own athlete's from
// the intervals section, a managed one's from its roster entry. Without an id or an entry the text
// stays empty and the placeholder appears.
void AthletePage::load_intervals_profile_image_from_json()
{
    run_guarded("athlete avatar", [this] {
        // One copy of the settings serves both the test for the own athlete and the lookup, so the
        // two cannot disagree.
        const Json cfg = load_app_config();
        QString b64;
        if (is_selected_own_athlete(cfg)) {
            if (const Json* section = find_object(cfg, "intervals"))
                b64 = py_strip(member_qtext(*section, "profile_medium_b64"));
        } else {
            QString id = get_selected_intervals_athlete_id();
            if (id.isEmpty())
                id = get_selected_plan_athlete_id();
            if (const Json* entry = id.isEmpty() ? nullptr : find_roster_entry(cfg, id))
                b64 = py_strip(member_qtext(*entry, "profile_medium_b64"));
        }
        // Needed although the setter assigns it too: for an empty text the setter returns before
        // its assignment, and the member would go on holding the former athlete's picture.
        m_intervals_profile_b64_last = b64;
        set_intervals_profile_image_from_base64(b64);
    });
}

void AthletePage::set_intervals_profile_image_from_base64(const QString& b64, bool refresh_lock_button)
{
    // An empty text returns early: the remembered text stays and the link button is not refreshed,
    // even if that was asked for.
    if (b64.isEmpty()) {
        set_intervals_profile_image_placeholder();
        return;
    }
    // Remembered before it is decoded, so a text that yields no pixmap is held as well while the
    // label shows the placeholder.
    m_intervals_profile_b64_last = b64;
    const QPixmap pixmap = rounded_avatar_pixmap(b64, m_lbl_intervals_profile_image->size());
    if (pixmap.isNull())
        set_intervals_profile_image_placeholder();
    else
        m_lbl_intervals_profile_image->setPixmap(pixmap);
    if (refresh_lock_button)
        run_guarded("avatar: link button", [this] { refresh_intervals_link_button(); });
}

void AthletePage::set_intervals_profile_image_placeholder()
{
    const QSize box = m_lbl_intervals_profile_image->size();
    // A label without width or height has no area to draw for and keeps what it has.
    if (box.isEmpty())
        return;
    const QPixmap pixmap = rounded_user_placeholder_pixmap(box);
    if (!pixmap.isNull())
        m_lbl_intervals_profile_image->setPixmap(pixmap);
}

} // namespace bm
