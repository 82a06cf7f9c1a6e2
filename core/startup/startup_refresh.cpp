// The start-up refreshes of the cached Intervals profiles and the two threads that run them (declared in
// startup.h).
#include "core/startup/startup.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/bounded_join.h"
#include "core/coaching/coaching_slots.h"
#include "core/base/failure_kinds.h"
#include "core/net/http_client.h"
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_athletes.h"
#include "core/intervals/intervals_auth.h"
#include "core/base/utils.h"

#include <QRegularExpression>

#include <chrono>
#include <exception>
#include <thread>

namespace bm {

namespace {

// Avatars below this length are never taken for Base64 as they stand.
constexpr qsizetype MIN_INLINE_BASE64_LENGTH = 64;

// The order is the priority: the first key that holds a non-blank string gives the name, so "name"
// wins over "displayName" when a profile has both.
const char* const PROFILE_NAME_KEYS[] = { "name", "fullName", "full_name", "displayName", "display_name" };

// "{Kind}: {text}" of a failure, with whatever could carry a secret removed: masked credentials, and the query
// and fragment of any address in it.
QString safe_failure_text(const std::exception& e)
{
    // Group 1 runs up to the first blank, "?" or "#"; the rest of the address up to the next blank
    // is dropped. An address ending in "/athlete?key=1 failed" becomes "/athlete failed".
    static const QRegularExpression query(QStringLiteral("(https?://[^\\s?#]*)[?#][^\\s]*"));
    QString text = mask_secrets_in_text(qs(failure_line(e)));
    text.replace(query, QStringLiteral("\\1"));
    return text;
}

QString safe_failure_text(std::exception_ptr failure)
{
    // Rethrowing is the way to get at the type behind the pointer. The pointer must not be null;
    // the callers here pass std::current_exception() from inside a catch block.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return safe_failure_text(e);
    } catch (...) {
        return QStringLiteral("Error: unknown failure");
    }
}

// A null flag means that nobody can ask for a stop: the two option-start refreshes pass nullptr
// and run to their end.
bool stopped(const std::atomic<bool>* stop) noexcept { return stop && stop->load(); }

bool is_refused_token(int status) noexcept { return status == 401 || status == 403; }

// The result points into `cfg`, or to the shared empty object when there is no such section, so
// `cfg` must outlive it. With the empty object the lookups simply find nothing and the refreshes
// return early.
const Json& intervals_of(const Json& cfg)
{
    static const Json empty = Json::object();
    const Json* section = find_object(cfg, "intervals");
    return section ? *section : empty;
}

bool linked(const Json& section) { return member_truthy(section, "linked"); }

// The client lives for this one call. The stop flag is handed over before the request starts, so
// it must stay valid until the fetch returns or throws.
Json fetch_profile(const IntervalsConfig& config, const std::atomic<bool>* stop)
{
    IntervalsClient client(config);
    client.set_abort_flag(stop);
    return client.fetch_athlete();
}

// The name refreshes by token store: the profile's `name`, else the stored one, trimmed.
QString name_for_link(const Json& profile, const Json& section)
{
    const QString name = py_strip(member_qtext(profile, "name"));
    return name.isEmpty() ? py_strip(member_qtext(section, "athlete_name")) : name;
}

// Stores the own link after a successful fetch by token, then its avatar (a failure of the avatar is ignored).
void persist_link_from_profile(const Json& profile, const Json& section, const QString& token,
    const QString& athlete_id, const std::atomic<bool>* stop)
{
    // Nothing is written once the program has asked the thread to stop.
    if (stopped(stop))
        return;
    GlobalIntervalsLink link;
    link.access_token = token;
    link.oauth_scope = py_strip(member_qtext(section, "oauth_scope"));
    link.athlete_name = name_for_link(profile, section);
    link.athlete_id = athlete_id;
    // The profile comes from the network answer and ends up in the settings, so it is stripped
    // before it is put into the link.
    link.profile = profile_without_secrets(profile);
    // The link is stored before the avatar is fetched: a slow or failed download then costs the
    // picture but not the refreshed link.
    persist_global_intervals_link(link);
    try {
        const QString b64 = profile_medium_to_base64(profile, stop);
        // The download may have taken long enough for a stop to arrive, so the flag is read again
        // before this second write.
        if (!b64.isEmpty() && !stopped(stop))
            persist_profile_medium_b64_to_app_config(b64);
    } catch (...) {
    }
}

bool is_nonempty_object(const Json& value) { return value.is_object() && !value.empty(); }

// Tests the alphabet alone, not the length or the padding. Blanks pass because the caller removes
// them afterwards; an empty text passes too, which the caller's length test rules out.
bool is_base64_text(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+'
            || u == '/' || u == '=' || c.isSpace();
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Tries the forms of the avatar in turn: a data address, bare Base64, then a web address to
// download. Whatever fits none of them, and a failure on the way, gives an empty string, which the
// callers take as "keep the stored avatar".
QString extract_profile_medium_b64(const Json& profile, const std::atomic<bool>* abort) noexcept
{
    try {
        if (!profile.is_object())
            return {};
        const Json* medium = find_member(profile, "profile_medium");
        QString text;
        if (medium && medium->is_string())
            text = py_strip(qtext_of(*medium));
        else if (medium && medium->is_object())
            text = py_strip(member_qtext(*medium, "url"));
        if (text.isEmpty())
            return {};
        // Everything after the first comma is the payload: "data:image/png;base64,AAAA" gives
        // "AAAA".
        if (text.startsWith(QLatin1String("data:")) && text.contains(QLatin1Char(',')))
            return py_strip(text.section(QLatin1Char(','), 1));
        // A short word such as "avatar" consists of Base64 letters as well, hence the length test;
        // it is strict, so 64 characters are still refused and 65 are accepted. A web address
        // cannot be caught here, since ":" is outside the alphabet.
        if (text.size() > MIN_INLINE_BASE64_LENGTH && is_base64_text(text)) {
            text.remove(QRegularExpression(QStringLiteral("\\s")));
            return text;
        }
        if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
            // The same download as every avatar: a value that is only the address takes that road.
            return profile_medium_to_base64(Json { { "profile_medium", ss(text) } }, abort);
        }
    } catch (...) {
    }
    return {};
}

QString profile_display_name(const Json& profile)
{
    if (!profile.is_object())
        return {};
    // Values that are not strings, or are blank, are passed over rather than ending the search, so
    // a blank "name" still lets "fullName" answer.
    for (const char* key : PROFILE_NAME_KEYS) {
        const Json* value = find_member(profile, key);
        if (value && value->is_string() && !is_blank_text(qtext_of(*value)))
            return py_strip(qtext_of(*value));
    }
    return {};
}

// ---- Refresh 1: by token, in an option start ----------------------------------------------------------------

void refresh_linked_profile_by_token(
    const Json& write_through, const QString& intervals_base_url, const StartupReport& report)
{
    try {
        const Json& section = intervals_of(write_through);
        const QString athlete_id = py_strip(member_qtext(section, "athlete_id"));
        const QString token = py_strip(get_access_token(section));
        // Without a link, an id or a token there is nothing to refresh, and the report stays
        // silent: this is no failure.
        if (!linked(section) || athlete_id.isEmpty() || token.isEmpty())
            return;
        try {
            // The request goes out under the id "0" with the token and no API key; the stored id
            // is used just for writing the link back. No stop flag, as this runs in an option
            // start.
            const Json profile = fetch_profile({ QString(), QStringLiteral("0"), intervals_base_url, token }, nullptr);
            if (!is_nonempty_object(profile))
                return;
            persist_link_from_profile(profile, section, token, athlete_id, nullptr);
            report(QStringLiteral("[startup] Intervals linked athlete profile refreshed"));
        } catch (const HttpStatusError& e) {
            // Other statuses say nothing about the token, so the link stays. The rethrow leaves
            // the inner try and lands in the outer catch, which reports it.
            if (!is_refused_token(e.status()))
                throw;
            // The status becomes part of the reason: a 401 gives "intervals_invalid_token_401".
            invalidate_global_intervals_link(QStringLiteral("intervals_invalid_token_") + QString::number(e.status()));
            report(QStringLiteral("[startup] Intervals token invalid (") + QString::number(e.status())
                + QStringLiteral(") -> cleared link; please re-link"));
        }
    } catch (...) {
        report(QStringLiteral("[startup] Intervals profile refresh failed: ")
            + safe_failure_text(std::current_exception()));
    }
}

// ---- Refresh 2: by API key, in an option start --------------------------------------------------------------

void fetch_profile_by_api_key(const Json& write_through, const OptionValue& api_key_option,
    const OptionValue& athlete_id_option, const QString& intervals_base_url, const StartupReport& report)
{
    try {
        const Json& section = intervals_of(write_through);
        // An option that was given wins even when its value is empty: an empty key on the command
        // line is not replaced by the stored one, and the check below then ends the refresh.
        const QString api_key = api_key_option.given ? api_key_option.value : member_qtext(section, "api_key");
        const QString athlete_id
            = athlete_id_option.given ? athlete_id_option.value : member_qtext(section, "athlete_id");
        if (api_key.isEmpty() || athlete_id.isEmpty())
            return;
        const Json profile
            = profile_without_secrets(fetch_profile({ api_key, athlete_id, intervals_base_url, QString() }, nullptr));
        const QString name = profile_display_name(profile);
        // Both downloads are finished before the settings are opened for change. A failed profile
        // fetch throws past the change and leaves them as they were; a failed avatar merely gives
        // an empty text.
        const QString b64 = storable_avatar_b64(extract_profile_medium_b64(profile));
        // Into the settings as they stand now, not the document read before the fetches: a link that refresh 1
        // has just cleared keeps its tokens cleared.
        mutate_app_config([&](Json& cfg) {
            Json& intervals = ensure_object(cfg, "intervals");
            intervals["athlete_profile"] = profile;
            // An empty name or avatar does not overwrite what an earlier refresh stored.
            if (!name.isEmpty())
                intervals["athlete_name"] = ss(name);
            if (!b64.isEmpty())
                intervals["profile_medium_b64"] = ss(b64);
            // The fetch has succeeded with this key and id, so the athlete now counts as linked;
            // the later refreshes return early without this mark.
            intervals["linked"] = true;
            intervals["athlete_id"] = ss(py_strip(athlete_id));
            intervals["api_key"] = ss(api_key);
        });
    } catch (...) {
        report(QStringLiteral("Konnte Intervals-Profil nicht laden: ") + safe_failure_text(std::current_exception()));
    }
}

// ---- Refresh 3: the missing profile ---------------------------------------------------------------------

void refresh_missing_linked_profile(const QString& intervals_base_url, const std::atomic<bool>* stop) noexcept
{
    try {
        const Json cfg = load_app_config();
        const Json& section = intervals_of(cfg);
        const QString athlete_id = py_strip(member_qtext(section, "athlete_id"));
        const QString api_key = py_strip(member_qtext(section, "api_key"));
        const QString token = py_strip(member_qtext(section, "oauth_access_token"));
        const Json* stored_profile = find_member(section, "athlete_profile");
        // A missing member and a JSON null both count as missing; an empty object counts as
        // present.
        const bool profile_missing = !stored_profile || stored_profile->is_null();
        const bool avatar_missing = is_blank_text(member_qtext(section, "profile_medium_b64"));
        // Either gap is enough to fetch: with a stored profile but a blank avatar the whole
        // profile is fetched and written again. When both are there, no request is made.
        if (!linked(section) || athlete_id.isEmpty() || (api_key.isEmpty() && token.isEmpty())
            || !(profile_missing || avatar_missing))
            return;

        const Json profile
            = profile_without_secrets(fetch_profile({ api_key, athlete_id, intervals_base_url, token }, stop));
        const QString name = profile_display_name(profile);
        const QString b64 = storable_avatar_b64(extract_profile_medium_b64(profile, stop));
        // Ends here before the settings are touched when the stop came during one of the two
        // downloads.
        if (stopped(stop))
            return;
        mutate_app_config_if_changed([&](Json& now) {
            // Read once more inside the change, since the stop may arrive between the check above
            // and this point.
            if (stopped(stop))
                return false;
            // The link may have changed while the answer was on its way (a new login, an unlink): the profile
            // belongs only to the athlete it was fetched for, and nothing is written or announced.
            const Json& current = intervals_of(now);
            // Both ids are compared trimmed. If the profile was fetched for "i12" and the settings
            // now say "i34", returning false drops the answer.
            if (!linked(current) || py_strip(member_qtext(current, "athlete_id")) != athlete_id)
                return false;
            Json& intervals = ensure_object(now, "intervals");
            intervals["athlete_profile"] = profile;
            if (!name.isEmpty())
                intervals["athlete_name"] = ss(name);
            if (!b64.isEmpty())
                intervals["profile_medium_b64"] = ss(b64);
            return true;
        });
    } catch (...) {
    }
}

// ---- Refresh 4: the own link, on its thread ---------------------------------------------------------------

void refresh_linked_intervals_profile(const QString& intervals_base_url, const std::atomic<bool>* stop) noexcept
{
    try {
        const Json cfg = load_app_config();
        const Json& section = intervals_of(cfg);
        const QString token = py_strip(get_access_token(section));
        if (!linked(section) || token.isEmpty())
            return;
        const QString stored_id = py_strip(member_qtext(section, "athlete_id"));
        // Unlike the refresh by token in an option start, a missing id does not end this one: "0"
        // takes its place.
        const QString athlete_id = stored_id.isEmpty() ? QStringLiteral("0") : stored_id;
        try {
            const Json profile = fetch_profile({ QString(), athlete_id, intervals_base_url, token }, stop);
            // An empty answer must not replace the stored profile, and an answer that arrives
            // after the stop is dropped.
            if (!is_nonempty_object(profile) || stopped(stop))
                return;
            persist_link_from_profile(profile, section, token, athlete_id, stop);
            log_message(QStringLiteral("[startup] refreshed linked Intervals athlete profile"));
        } catch (const HttpStatusError& e) {
            // As in refresh 1, a refused token alone clears the link; a 500, for example, goes to
            // the outer catch and is logged, and the link stays.
            if (!is_refused_token(e.status()))
                throw;
            // Clearing the link is a write too, so it is not done once the stop has been asked
            // for.
            if (stopped(stop))
                return;
            invalidate_global_intervals_link(QStringLiteral("intervals_forbidden_") + QString::number(e.status()));
            log_message(QStringLiteral("[startup] Intervals token invalid (") + QString::number(e.status())
                + QStringLiteral(") -> cleared link"));
        }
    } catch (...) {
        // A call cut short at the end of the program is no failure of the refresh.
        if (!stopped(stop))
            log_message(QStringLiteral("[startup] refresh linked Intervals profile failed: ")
                + safe_failure_text(std::current_exception()));
    }
}

// ---- Roster refresh -------------------------------------------------------------------------------------

void refresh_managed_athletes(const QString& intervals_base_url, const std::atomic<bool>* stop) noexcept
{
    try {
        // The result is the number of changed profiles; a run that changes nothing leaves no line
        // in the log.
        const int changed = refresh_managed_athlete_profiles_in_app_config(std::nullopt, intervals_base_url, stop);
        if (changed > 0 && !stopped(stop))
            log_message(QStringLiteral("[startup] refreshed managed athlete profiles: ") + QString::number(changed));
    } catch (...) {
        if (!stopped(stop))
            log_message(QStringLiteral("[startup] refresh managed athlete profiles failed: ")
            + safe_failure_text(std::current_exception()));
    }
}

// ---- The threads ------------------------------------------------------------------------------------------

// Shared with the threads: a thread left behind at quit keeps it alive until its body returns.
struct StartupRefreshThreads::State {
    // Set by the constructor before a thread exists and not changed afterwards, so the threads
    // read it without a lock.
    QString base_url;
    // Shared by both threads and never set back to false: once stopped, this object's refreshes
    // stay stopped.
    std::atomic<bool> stop { false };
    // Bodies that have been started or are about to start. Each increment is matched by one
    // decrement, either at the end of the body or in the catch of start().
    std::atomic<int> running { 0 };
    std::thread roster;
    std::thread own_link;
    // The signals exist from the beginning, so one can be marked as ended even when its thread
    // could not be created.
    std::shared_ptr<ThreadEndSignal> roster_ended = std::make_shared<ThreadEndSignal>();
    std::shared_ptr<ThreadEndSignal> own_link_ended = std::make_shared<ThreadEndSignal>();
};

namespace {

// A thread body: named, and nothing leaves it.
template <typename Body>
void run_thread_body(const char* name, std::atomic<int>& running, ThreadEndSignal& ended, Body body) noexcept
{
    // Comes first, so that a crash record written during the body already shows the thread's full
    // name.
    name_current_thread(name);
    try {
        body();
    } catch (...) {
        // An exception leaving a thread would end the process, so it is logged here instead. The
        // stack text shows this catch block, not the place of the throw, because the stack is
        // already unwound.
        const ExceptionInfo failure = current_exception_info();
        log_crash_thread_exception(QString::fromLatin1(name), failure.kind, failure.text, current_stack_text());
    }
    // The count goes down before the end is signalled, so whoever waits for the signal does not
    // find this body still counted.
    running.fetch_sub(1);
    ended.mark_ended();
}

} // namespace

StartupRefreshThreads::StartupRefreshThreads(QString intervals_base_url)
    : m_state(std::make_shared<State>())
{
    m_state->base_url = std::move(intervals_base_url);
}

StartupRefreshThreads::~StartupRefreshThreads() { stop_and_join(); }

// To be called once per object: assigning to a std::thread that is still joinable ends the
// process. The lambdas hold their own reference to the state and not `this`, so a thread may
// outlive the object.
void StartupRefreshThreads::start() noexcept
{
    const std::shared_ptr<State> s = m_state;
    try {
        // Counted before the thread exists; otherwise a quick body could lower the count first,
        // and running() could report false while work is under way.
        s->running.fetch_add(1);
        s->roster = std::thread([s] {
            run_thread_body(REFRESH_MANAGED_ATHLETES_THREAD, s->running, *s->roster_ended,
                [&s] { refresh_managed_athletes(s->base_url, &s->stop); });
        });
    } catch (...) {
        // The thread could not be created, so its body will never do this bookkeeping. The count
        // is taken back and the end is marked, so that the quit does not wait for it; the second
        // thread is still tried.
        s->running.fetch_sub(1);
        s->roster_ended->mark_ended();
    }
    try {
        s->running.fetch_add(1);
        s->own_link = std::thread([s] {
            run_thread_body(REFRESH_LINKED_INTERVALS_THREAD, s->running, *s->own_link_ended, [&s] {
                // The missing-profile fetch first, as a start did before any thread ran, then the token refresh.
                refresh_missing_linked_profile(s->base_url, &s->stop);
                // The first refresh returns normally on a stop, so the flag is checked here before
                // a second request begins.
                if (!s->stop.load())
                    refresh_linked_intervals_profile(s->base_url, &s->stop);
            });
        });
    } catch (...) {
        s->running.fetch_sub(1);
        s->own_link_ended->mark_ended();
    }
}

void StartupRefreshThreads::stop_and_join(std::chrono::milliseconds budget) noexcept
{
    const std::shared_ptr<State> s = m_state;
    // Both targets set the same flag, so asking one thread stops the other as well, and asking
    // twice does no harm.
    const auto ask = [s] { s->stop.store(true); };
    std::vector<QuitJoinTarget> targets;
    try {
        targets.push_back(std_thread_target(
            QString::fromLatin1(REFRESH_MANAGED_ATHLETES_THREAD), s->roster, s->roster_ended, ask));
        targets.push_back(std_thread_target(
            QString::fromLatin1(REFRESH_LINKED_INTERVALS_THREAD), s->own_link, s->own_link_ended, ask));
    } catch (...) {
        // Building the list allocates and may throw. The threads are still told to stop, but this
        // call then returns without waiting for them.
        s->stop.store(true);
        return;
    }
    stop_and_join_within(std::move(targets), budget, QStringLiteral("[startup]"));
}

// With both threads started the count goes from 2 over 1 to 0, so this stays true until the slower
// body has finished.
bool StartupRefreshThreads::running() const noexcept { return m_state->running.load() > 0; }

} // namespace bm
