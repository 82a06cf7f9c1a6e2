/*
 * Deletes events from one athlete's calendar over HTTP, chosen either by date range or by a plan's
 * external id. Both entry points build and check a configuration, set up a progress writer that
 * masks secrets, read the events, and then send one DELETE after another on the calling thread.
 * Missing settings, a refused login or an unreadable list end the run with an exception, while a
 * deletion that fails is logged and skipped. The stop flag is looked at after the read and before
 * each deletion, so the returned count covers what is already gone.
 */
#include "core/intervals/intervals_tools.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/failure_kinds.h"
#include "core/net/http_client.h"
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_auth.h"
#include "core/intervals/intervals_constants.h"
#include "core/plan/json_io.h"
#include "core/intervals/matching.h"
#include "core/settings/secret_crypto.h"
#include "core/base/utils.h"

#include <QSet>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace bm {

namespace {

constexpr std::chrono::milliseconds TOOLS_TIMEOUT { INTERVALS_TIMEOUT_MS };
// Counted in code points, not bytes, because body_text measures the decoded text.
constexpr qsizetype LOGGED_BODY_MAX_CHARS = 1000;
const QDate WIDE_SCAN_START(1970, 1, 1);
const QDate WIDE_SCAN_END(2100, 12, 31);

// The override members build_intervals_cfg copies; a member outside this list is ignored.
constexpr const char* CFG_KEYS[] = { "api_key", "oauth_access_token", "athlete_id", "base_url" };

QString iso(const QDate& date) { return date.toString(Qt::ISODate); }

// Where progress lines go: the caller's function, else standard output, or nowhere (the event fetch writes
// only to a function it was given). Every line is masked once more on the way, whatever built it: the usual
// secret patterns and the run's own key and token, in case an answer echoes them.
class Progress {
public:
    Progress(const ToolsLog& log, bool stdout_fallback)
        : m_log(log)
        , m_stdout(stdout_fallback)
    {
    }
    // The same receiver without the standard-output fallback.
    Progress function_only() const
    {
        // Copies the secrets known at this moment, so add_secrets_of has to run before the copy is
        // made for the fetch to mask them too.
        Progress out(m_log, false);
        out.m_secrets = m_secrets;
        return out;
    }
    // Collects each credential both as stored and as decrypted, since either form could turn up in
    // a logged line. Values under four characters are left out: replacing "abc" wherever it occurs
    // would garble ordinary text.
    void add_secrets_of(const Json& cfg)
    {
        for (const char* key : { "api_key", "oauth_access_token" }) {
            const QString stored = py_strip(qs(text_of(find_member(cfg, key))));
            for (const QString& value : { stored, py_strip(decrypt_secret(stored)) })
                if (value.size() >= 4 && !m_secrets.contains(value))
                    m_secrets << value;
        }
    }

    // Masks the line and passes it on. An exception from the masking or from the receiver drops
    // this one line and lets the clean-up go on.
    void operator()(const QString& line) const
    {
        if (!m_log && !m_stdout)
            return;
        try {
            // The general patterns run first, then the literal secrets of this run catch what no
            // pattern recognised.
            QString masked = mask_secrets_in_text(line);
            for (const QString& secret : m_secrets)
                masked.replace(secret, QStringLiteral("<masked>"));
            if (m_log)
                m_log(masked);
            else
                print_tools_line(masked);
        } catch (...) {
        }
    }

private:
    // A reference, not a copy: the log function has to outlive every Progress built on it,
    // including those from function_only.
    const ToolsLog& m_log;
    bool m_stdout;
    QStringList m_secrets;
};

// ---- Text of requests and answers -----------------------------------------------------------------------

QString quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

// Name-value pairs as a mapping literal: {'oldest': '2025-03-09', 'newest': '2025-03-13'}.
QString fields_text(const HttpFields& fields, bool mask_secret_headers = false)
{
    QStringList parts;
    for (const auto& [name, value] : fields)
        parts << quoted(name) + QStringLiteral(": ")
                + quoted(mask_secret_headers ? mask_header_value(name, value) : value);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Shortens an answer for the log. A body of 1500 characters becomes its first 1000 and the
// truncation mark, while one of exactly 1000 is returned whole.
QString body_text(const QByteArray& body)
{
    const QString text = QString::fromUtf8(body);
    if (code_point_count(text) <= LOGGED_BODY_MAX_CHARS)
        return text;
    return code_point_left(text, LOGGED_BODY_MAX_CHARS) + QStringLiteral("... (truncated)");
}

// Builds the address with its query for the log; requests carry the pairs separately in
// HttpRequest. One pair oldest=2025-03-09 gives address?oldest=2025-03-09, and an empty query
// leaves the address without a question mark.
QString full_address(const QString& address, const HttpFields& query)
{
    QStringList pairs;
    for (const auto& [name, value] : query)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return pairs.isEmpty() ? address : address + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

// Describes the credentials for the log: a bearer token is replaced by fixed text, a basic
// password goes through mask_secret_value. With neither kind, the password part is masked from an
// empty string.
QString auth_line(const HttpAuth& auth)
{
    if (std::holds_alternative<HttpBearerAuth>(auth))
        return QStringLiteral("  auth=Bearer <masked>");
    const auto* basic = std::get_if<HttpBasicAuth>(&auth);
    const QString password = basic ? basic->password : QString();
    return QStringLiteral("  auth=('%1', '%2')")
        .arg(QString::fromLatin1(INTERVALS_BASIC_USER), mask_secret_value(password));
}

QString failure_text(const std::exception& e) { return QString::fromStdString(failure_line(e)); }

// ---- Configuration --------------------------------------------------------------------------------------

bool filled(const Json* value) { return value && !value->is_null() && !(value->is_string() && value->empty()); }

// Passes null through, so a lookup on a missing `athlete` object can be chained without a check in
// between.
const Json* intervals_of(const Json* obj) { return obj ? find_object(*obj, "intervals") : nullptr; }

QString cfg_text(const Json& cfg, const char* key) { return py_strip(qs(text_of(find_member(cfg, key)))); }

QString base_of(const Json& cfg)
{
    const QString base = cfg_text(cfg, "base_url");
    return base.isEmpty() ? QString::fromLatin1(INTERVALS_API_BASE_URL) : base;
}

// Throws before any request is sent. The athlete id may be any JSON value that reads as text, but
// a credential counts only as a JSON string that is not blank, and one of the two is enough.
void validate_cfg(const Json& cfg)
{
    if (cfg_text(cfg, "athlete_id").isEmpty())
        throw IntervalsToolsError(QStringLiteral("Intervals Tools: athlete_id fehlt (Intervals Verbindung)"));
    const auto non_blank_text = [&](const char* key) {
        const Json* value = find_member(cfg, key);
        return value && value->is_string() && !is_blank_text(value->get_ref<const std::string&>());
    };
    if (!non_blank_text("api_key") && !non_blank_text("oauth_access_token"))
        throw IntervalsToolsError(QStringLiteral("Intervals Tools: Zugangsdaten fehlen (OAuth Login oder API Key)"));
}

QString events_address(const Json& cfg)
{
    return base_of(cfg) + QStringLiteral("/athlete/") + IntervalsClient::path_segment(cfg_text(cfg, "athlete_id"))
        + QStringLiteral("/events");
}

// Sends one request and returns its answer whatever the status. The event fetch passes the abort
// flag; delete_event does not, so a stop lets the DELETE under way finish and be counted.
HttpResponse send(const QString& method, const QString& url, const HttpFields& query, const HttpAuth& auth,
    const std::atomic<bool>* abort = nullptr)
{
    HttpRequest request;
    request.abort = abort;
    request.method = method;
    request.url = url;
    request.query = query;
    request.auth = auth;
    request.timeout = TOOLS_TIMEOUT;
    return http_send(request);
}

// ---- The event fetch ------------------------------------------------------------------------------------

struct EventFetch {
    // Stays an empty array when an answer parses but holds no list, which callers then see as an
    // empty calendar without a failure.
    Json events = Json::array();
    std::optional<QString> failure; // the logged cause when neither query gave a usable answer
};

// Accepts a bare array, or an object with an array under one of three names, tried in this order.
// The result points into `answer` and is valid only as long as that is.
const Json* events_list_of(const Json& answer)
{
    if (answer.is_array())
        return &answer;
    for (const char* key : { "events", "items", "data" })
        if (const Json* list = find_array(answer, key))
            return list;
    return nullptr;
}

// Reads the events of a span, asking with oldest/newest first and with start/end when the service
// answers that with an error status. An exception on the first attempt returns at once, without
// the second. Except for a refused login with `raise_on_auth_error` set, causes come back in
// `failure`, so the caller decides whether to throw.
EventFetch fetch_existing_events(const Json& cfg, const QDate& start, const QDate& end, const Progress& log,
    bool raise_on_auth_error = false, const std::atomic<bool>* abort = nullptr)
{
    const QString address = events_address(cfg);
    const HttpFields primary = { { QStringLiteral("oldest"), iso(start) }, { QStringLiteral("newest"), iso(end) } };
    const HttpFields fallback = { { QStringLiteral("start"), iso(start) }, { QStringLiteral("end"), iso(end) } };
    const HttpAuth auth = build_requests_auth(cfg); // one choice for both attempts
    const QString span = iso(start) + QStringLiteral(" to ") + iso(end);
    const QString dotted_span = iso(start) + QStringLiteral("..") + iso(end);

    log(QStringLiteral("Requesting events GET ") + address);
    log(QStringLiteral("  params=") + fields_text(primary));
    log(auth_line(auth));

    EventFetch out;
    const auto no_answer = [&](const HttpFields& query, const std::exception& e) {
        out.failure = QStringLiteral("Exception fetching events (") + span + QStringLiteral(") with params=")
            + fields_text(query) + QStringLiteral(": ") + failure_text(e);
        log(*out.failure);
    };

    HttpResponse response;
    HttpFields used = primary;
    try {
        response = send(QStringLiteral("GET"), address, primary, auth, abort);
    } catch (const std::exception& e) {
        no_answer(primary, e);
        return out;
    }

    if (response.status >= 400) {
        // A refused login ends the fetch here, before the second query, because other parameter
        // names would not change the credentials.
        if ((response.status == 401 || response.status == 403) && raise_on_auth_error) {
            QString text = QStringLiteral("Access denied (Intervals). Bitte API Key/Athlete-ID prüfen oder den "
                                          "Athlete erneut verlinken.");
            const QString body = py_strip(response.text());
            if (!body.isEmpty())
                text += QStringLiteral("\nAntwort: ") + body;
            throw IntervalsToolsError(text);
        }
        log(QStringLiteral("Primary fetch failed (%1); retrying with params=").arg(response.status)
            + fields_text(fallback));
        std::optional<HttpResponse> second;
        try {
            second = send(QStringLiteral("GET"), address, fallback, auth, abort);
        } catch (const std::exception& e) {
            // `second` stays empty here, so the block below replaces this failure text with the
            // one naming the first status; the exception itself remains in the log.
            no_answer(fallback, e);
        }
        // Status, headers and body reported here belong to the first answer: after a 400 and then
        // a 500 the failure text names 400.
        if (!second || second->status >= 400) {
            out.failure = QStringLiteral("Failed to fetch events (") + span + QStringLiteral("): ")
                + QString::number(response.status);
            log(*out.failure);
            log(QStringLiteral("  response headers: ") + fields_text(response.headers, true));
            log(QStringLiteral("  response body (truncated): ") + body_text(response.body));
            return out;
        }
        // From here on the second answer stands for the response, and `used` makes the log show
        // the query that worked.
        response = std::move(*second);
        used = fallback;
    }

    Json answer;
    try {
        answer = parse_json(std::string_view(response.body.constData(), std::size_t(response.body.size())));
    } catch (const std::exception& e) {
        out.failure
            = QStringLiteral("Failed parsing events JSON (") + dotted_span + QStringLiteral("): ") + failure_text(e);
        log(*out.failure);
        return out;
    }
    if (const Json* list = events_list_of(answer))
        out.events = *list;

    // The placeholders are filled before the address is appended, so percent signs in an encoded
    // address are not taken for placeholders.
    log(QStringLiteral("Fetched events (%1): %2 items from ").arg(dotted_span).arg(out.events.size()) + address
        + QStringLiteral(" with params=") + full_address(address, used));
    log(QStringLiteral("  response status: %1").arg(response.status));
    log(QStringLiteral("  response headers: ") + fields_text(response.headers, true));
    log(QStringLiteral("  response body (truncated): ") + body_text(response.body));
    return out;
}

// Without a stop flag a clean-up runs to its end.
bool stopped(const ToolsControl& control) { return control.stop && control.stop->load(); }

void report(const ToolsControl& control, int found, int deleted)
{
    if (!control.on_progress)
        return;
    try {
        control.on_progress(ToolsProgress { found, deleted });
    } catch (...) {
    }
}

// The events of the span; std::nullopt when the caller stopped the clean-up meanwhile.
std::optional<Json> fetch_or_throw(
    const Json& cfg, const QDate& start, const QDate& end, const Progress& progress, const ToolsControl& control)
{
    // The fetch writes only to a function the caller gave, never to standard output.
    EventFetch fetched = fetch_existing_events(cfg, start, end, progress.function_only(), true, control.stop);
    // The stop is checked before the failure: a query ended by the stop flag also reports a
    // failure, and testing that first would show the user's own stop as an error.
    if (stopped(control))
        return std::nullopt;
    if (fetched.failure)
        throw IntervalsToolsError(*fetched.failure);
    return std::move(fetched.events);
}

// The live document, or the caller's copy of it.
std::shared_ptr<const Json> plan_document_of(const std::shared_ptr<const Json>& given)
{
    if (given)
        return given;
    // Read the live document directly: the athlete view would insert an object and mark the plan changed.
    return project_json().as_dict();
}

// ---- Deletion -------------------------------------------------------------------------------------------

QString id_text(const Json& event)
{
    // Numeric and text ids both become text, so they compare and log alike. Empty means the event
    // has no usable id, and both clean-ups skip it.
    const Json* id = find_member(event, "id");
    return is_blank(id) ? QString() : qs(text_of(id));
}

// One DELETE; true when the service took it. Failures are logged, never raised.
bool delete_event(const Json& cfg, const QString& event_id, const Progress& log, bool debug_line)
{
    const QString address = events_address(cfg) + QLatin1Char('/') + IntervalsClient::path_segment(event_id);
    if (debug_line)
        if (const std::shared_ptr<Logger> logger = get_logger())
            logger->debug(QStringLiteral("HTTP DELETE ") + address);
    HttpResponse response;
    try {
        response = send(QStringLiteral("DELETE"), address, {}, build_requests_auth(cfg));
    } catch (const std::exception& e) {
        log(QStringLiteral("Exception deleting event ") + event_id + QStringLiteral(": ") + failure_text(e));
        return false;
    }
    if (response.status >= 400) {
        log(QStringLiteral("Failed to delete event ") + event_id + QStringLiteral(": %1 ").arg(response.status)
            + body_text(response.body));
        return false;
    }
    return true;
}

// The event's day: the first ten characters of the first date field that is long enough and reads as a date.
std::optional<QDate> event_date(const Json& event)
{
    // A field that is missing, too short or no date hands over to the next one.
    // "2025-03-09T07:30:00" gives 9 March 2025, while "2025-3-9" has only eight characters and is
    // passed over.
    for (const char* key : { "start_date_local", "start_date", "start_date_utc" }) {
        const Json* value = find_member(event, key);
        if (!value || !value->is_string())
            continue;
        const QString text = qs(value->get_ref<const std::string&>());
        if (code_point_count(text) < 10)
            continue;
        const QDate date = QDate::fromString(code_point_left(text, 10), QStringLiteral("yyyy-MM-dd"));
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

// ---- The plan's scan window -----------------------------------------------------------------------------

QString first_text(const Json& obj, std::initializer_list<const char*> keys)
{
    // Returns the first non-empty text untrimmed, so a value of spaces wins over later keys. In
    // open_plan_uid such a `uid` then trims to nothing and the plan has no uid.
    for (const char* key : keys) {
        const QString text = qs(text_of(find_member(obj, key)));
        if (!text.isEmpty())
            return text;
    }
    return {};
}

// Reads the date at the front and ignores what follows, so a full timestamp works as well as a
// plain day.
std::optional<QDate> leading_iso_date(const QString& text)
{
    const QDate date = QDate::fromString(code_point_left(text, 10), QStringLiteral("yyyy-MM-dd"));
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// The open plan's uid: `plan.uid`, else `plan.plan_uid`, trimmed.
QString open_plan_uid(const Json& doc)
{
    const Json* plan = find_object(doc, "plan");
    return plan ? py_strip(first_text(*plan, { "uid", "plan_uid" })) : QString();
}

// The open plan's dates widened by two days, from its main race object; std::nullopt when it names none.
std::optional<std::pair<QDate, QDate>> open_plan_window(const Json& doc)
{
    // The loop assigns `race` inside its condition: it ends on the first object found, or leaves
    // null when the last key has none.
    const Json* race = nullptr;
    if (const Json* plan = find_object(doc, "plan"))
        for (const char* key : { "event_a", "event_A", "event" })
            if ((race = find_object(*plan, key)))
                break;
    // An empty race object counts as missing if the document has a top-level `event`. Without one
    // it stays, yields no dates below, and the window is left open.
    if (!race || race->empty())
        if (const Json* top = find_object(doc, "event"))
            race = top;
    if (!race)
        return std::nullopt;
    const QString start_text = first_text(*race, { "plan_start_date", "start_date" });
    const QString end_text = first_text(*race, { "plan_end_date", "end_date" });
    if (start_text.isEmpty() || end_text.isEmpty())
        return std::nullopt;
    const std::optional<QDate> start = leading_iso_date(start_text);
    const std::optional<QDate> end = leading_iso_date(end_text);
    if (!start || !end)
        return std::nullopt;
    // A plan from 2025-03-10 to 2025-06-01 is scanned from 2025-03-08 to 2025-06-03.
    return std::pair(start->addDays(-2), end->addDays(2));
}

} // namespace

// ---- Public operations ----------------------------------------------------------------------------------

Json build_intervals_cfg(const Json& overrides, const std::shared_ptr<const Json>& plan_document)
{
    // Layers the sources from weakest to strongest and then applies the overrides. Nothing is
    // validated here; validate_cfg does that for both clean-ups.
    Json cfg = Json::object();
    std::vector<Json> sources;
    // Each section is copied into `sources`, since the document it was found in goes out of scope.
    // Settings and plan have a try block each, so failing to read one still leaves the other.
    try {
        const Json settings = load_app_config();
        if (const Json* section = intervals_of(&settings))
            sources.push_back(*section);
    } catch (...) {
    }
    try {
        const std::shared_ptr<const Json> doc = plan_document_of(plan_document);
        if (doc) {
            if (const Json* athlete_intervals = intervals_of(find_object(*doc, "athlete")))
                sources.push_back(*athlete_intervals);
            if (const Json* top = intervals_of(doc.get()))
                sources.push_back(*top);
        }
    } catch (...) {
    }
    // Later sources overwrite earlier ones key by key, so an api_key from the settings can be
    // combined with an athlete_id from the plan.
    for (const Json& source : sources) {
        if (source.empty())
            continue;
        // `base_url` is never taken from a source: see the header.
        for (const char* key : { "api_key", "oauth_access_token", "athlete_id" })
            if (const Json* value = find_member(source, key); filled(value))
                cfg[key] = *value;
    }

    if (overrides.is_object()) {
        for (const char* key : CFG_KEYS) {
            const Json* value = find_member(overrides, key);
            if (!value || value->is_null())
                continue;
            if (!value->is_string()) {
                cfg[key] = *value;
                continue;
            }
            // An override of "  abc " is stored as "abc". One of "   " leaves `api_key` as the
            // sources set it, but sets `oauth_access_token` to the empty string.
            const QString text = py_strip(qs(value->get_ref<const std::string&>()));
            if (!text.isEmpty() || std::string_view(key) == "oauth_access_token")
                cfg[key] = ss(text);
        }
    }
    if (cfg_text(cfg, "base_url").isEmpty())
        cfg["base_url"] = INTERVALS_API_BASE_URL;
    return cfg;
}

int clear_calendar_range(const QDate& start_date, const QDate& end_date, const Json& overrides, const ToolsLog& log,
    const ToolsControl& control)
{
    // An invalid date is a programming mistake, so it throws another type than the errors whose
    // text is shown to the user.
    if (!start_date.isValid() || !end_date.isValid())
        throw std::invalid_argument("clear_calendar_range needs two valid dates");
    if (end_date < start_date)
        throw IntervalsToolsError(QStringLiteral("Enddatum darf nicht vor dem Startdatum liegen"));
    const Json cfg = build_intervals_cfg(overrides, control.plan_document);
    validate_cfg(cfg);
    Progress progress(log, true);
    progress.add_secrets_of(cfg);
    progress(QStringLiteral("Clearing calendar events between %1 and %2 ...").arg(iso(start_date), iso(end_date)));

    // The wider window only affects the query. For 10 to 12 March it asks for 9 to 13 March, and
    // the date check below still keeps just the 10th to the 12th.
    const QDate fetch_start = start_date.addDays(-1);
    const QDate fetch_end = end_date.addDays(1);
    progress(
        QStringLiteral("Fetching events window %1 .. %2 to ensure coverage").arg(iso(fetch_start), iso(fetch_end)));
    const std::optional<Json> fetched = fetch_or_throw(cfg, fetch_start, fetch_end, progress, control);
    if (!fetched) {
        progress(QStringLiteral("Stopped before any event was deleted."));
        return 0;
    }
    const Json& events = *fetched;

    QStringList ids; // first-seen order, each once
    QSet<QString> seen;
    for (const Json& event : events) {
        const QString id = id_text(event);
        // An id enters `seen` only after its date has passed the check, so an entry rejected for
        // its date does not hide a later one with the same id inside the range.
        if (id.isEmpty() || seen.contains(id))
            continue;
        const std::optional<QDate> day = event_date(event);
        if (!day || *day < start_date || *day > end_date)
            continue;
        ids << id;
        seen.insert(id);
    }
    if (ids.isEmpty()) {
        progress(QStringLiteral("No events found in the given range."));
        return 0;
    }
    progress(QStringLiteral("Found %1 unique event(s) to delete in requested range").arg(ids.size()));
    // Reported before the first deletion, so the caller knows the total from the start.
    report(control, int(ids.size()), 0);

    int deleted = 0;
    for (const QString& id : ids) {
        if (stopped(control)) {
            progress(QStringLiteral("Stopped after %1 deleted event(s).").arg(deleted));
            break;
        }
        // A failed deletion leaves `deleted` alone, so the final count can be lower than the
        // number found.
        if (!delete_event(cfg, id, progress, true))
            continue;
        ++deleted;
        progress(QStringLiteral("Deleted event ") + id);
        report(control, int(ids.size()), deleted);
    }
    progress(QStringLiteral("Cleared %1 event(s) between %2 and %3.").arg(deleted).arg(iso(start_date), iso(end_date)));
    return deleted;
}

int clear_plan_by_uid(const QString& plan_uid, const Json& overrides, const ToolsLog& log, const ToolsControl& control)
{
    if (is_blank_text(plan_uid))
        throw IntervalsToolsError(QStringLiteral("plan_uid must be provided"));
    const Json cfg = build_intervals_cfg(overrides, control.plan_document);
    validate_cfg(cfg);
    const QString uid = py_strip(plan_uid);
    Progress progress(log, true);
    progress.add_secrets_of(cfg);
    progress(QStringLiteral("Clearing events for plan_uid via external_id match (new='") + uid
        + QStringLiteral("' OR legacy startswith '") + legacy_plan_external_id(uid) + QStringLiteral("') ..."));

    // The open plan's dates bound the scan only for that plan's own uid: another plan's events may lie anywhere.
    QDate scan_start = WIDE_SCAN_START;
    QDate scan_end = WIDE_SCAN_END;
    // If reading the document throws, the wide window stays in force: the scan may take in more,
    // but the external id still decides what is deleted.
    try {
        const std::shared_ptr<const Json> doc = plan_document_of(control.plan_document);
        if (doc && open_plan_uid(*doc) == uid)
            if (const auto window = open_plan_window(*doc))
                std::tie(scan_start, scan_end) = *window;
    } catch (...) {
    }

    const std::optional<Json> fetched = fetch_or_throw(cfg, scan_start, scan_end, progress, control);
    if (!fetched) {
        progress(QStringLiteral("Stopped before any event was deleted."));
        return 0;
    }
    const Json& events = *fetched;
    if (events.empty()) {
        progress(QStringLiteral("No events returned by API in wide scan; nothing to delete."));
        return 0;
    }
    // The count applies the same three conditions as the deletion loop below. The two have to
    // change together, or the reported total would not fit the deletions.
    int found = 0;
    for (const Json& event : events) {
        const Json* ext = find_member(event, "external_id");
        if (ext && matches_plan_external_id(*ext, uid) && !id_text(event).isEmpty())
            ++found;
    }
    report(control, found, 0);
    int deleted = 0;
    for (const Json& event : events) {
        const Json* ext = find_member(event, "external_id");
        const QString id = id_text(event);
        if (!ext || !matches_plan_external_id(*ext, uid) || id.isEmpty())
            continue;
        if (stopped(control)) {
            progress(QStringLiteral("Stopped after %1 deleted event(s).").arg(deleted));
            break;
        }
        if (!delete_event(cfg, id, progress, false))
            continue;
        ++deleted;
        report(control, found, deleted);
        // get_ref needs a JSON string and throws for other types, so this relies on
        // matches_plan_external_id having accepted text only.
        progress(QStringLiteral("Deleted event ") + id + QStringLiteral(" (external_id=")
            + qs(ext->get_ref<const std::string&>()) + QLatin1Char(')'));
    }
    progress(QStringLiteral("Deleted %1 event(s) for plan_uid=").arg(deleted) + plan_uid);
    return deleted;
}

void print_tools_line(const QString& line)
{
    // The line break is added before the write, so line and break leave in one call.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace bm
