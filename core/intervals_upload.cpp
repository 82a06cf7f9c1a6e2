/*
 * Turns a plan document into calendar events in three stages that feed each other.
 * build_runtime_cfg merges the legacy configuration, the document and the settings into one `cfg`
 * object, which build_payload reads for start time and colours and the calendar calls read for
 * address and credentials. prepare_plan flattens the plan into tagged copies of its trainings plus
 * one plan uid, and build_payload turns each copy into an event body for create_event or
 * update_event. The tags are the only link from a copied workout back to its phase, so the two
 * functions must agree on their names. The one mutable state shared between calls is the source of
 * new uids, guarded by a mutex.
 */
#include "core/intervals_upload.h"

#include "core/app_config.h"
#include "core/config_loader.h"
#include "core/description.h"
#include "core/event_payloads.h"
#include "core/failure_kinds.h"
#include "core/intervals_api.h"
#include "core/intervals_athletes.h"
#include "core/intervals_auth.h"
#include "core/plan_records.h"
#include "core/utils.h"

#include <QUuid>

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace bm {

namespace {

// Each of the two phase keys falls back to the other: a phase holding only `type` "build_1" is
// tagged with "build_1" as its id and as its type.
constexpr std::array<std::string_view, 2> PHASE_ID_KEYS = { "id", "type" };
constexpr std::array<std::string_view, 2> PHASE_TYPE_KEYS = { "type", "id" };
// The description's phase line takes the phase name and falls back to the id, as tagged by
// prepare_plan.
constexpr std::array<std::string_view, 2> WORKOUT_PHASE_LINE_KEYS = { "_parent_phase_name", "_parent_phase_id" };
// Tried in this order. The prefix "plan." marks a member of the `plan` object; the bare "event" is
// a top-level member.
constexpr std::array<std::string_view, 4> RACE_KEYS = { "plan.event_a", "plan.event_A", "plan.event", "event" };

// One lasting object, so that a reference bound in a conditional expression refers either to the
// caller's document or to this, without copying the document.
const Json& empty_object()
{
    static const Json empty = Json::object();
    return empty;
}

const Json& empty_list()
{
    static const Json empty = Json::array();
    return empty;
}

// ---- UUID seam ----

struct UuidSeam {
    std::mutex mutex;
    std::optional<std::function<QString()>> source;
};

// Built on first use, which C++ makes safe when several threads arrive at once.
UuidSeam& uuid_seam()
{
    static UuidSeam seam;
    return seam;
}

// The source runs with the mutex held, so it must not call set_upload_uuid_source or ask for a
// plan uid itself: std::mutex is not recursive and the thread would block on its own lock.
QString new_plan_uid()
{
    {
        UuidSeam& seam = uuid_seam();
        std::lock_guard lock(seam.mutex);
        if (seam.source)
            return (*seam.source)();
    }
    // The braces are left out because the text goes into the events as `external_id` just as it
    // is.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// ---- Configuration ----

const Json* non_empty_object(const Json* value)
{
    return value && value->is_object() && !value->empty() ? value : nullptr;
}

// Where a document holds the colour map the user chose.
const Json* document_phase_colors(const Json& document)
{
    // An empty map counts as no choice, so `{}` at the top level still lets `plan.phase_colors`
    // through.
    if (const Json* top = non_empty_object(find_member(document, "phase_colors")))
        return top;
    return non_empty_object(find_path(document, { "plan", "phase_colors" }));
}

// Looks only at the `athlete` object, not at the `intervals` places extract_project_athlete_id
// also accepts. It answers whether the document still needs an id written there, not who the
// target is.
QString document_athlete_id(const Json& document)
{
    const Json* athlete = find_object(document, "athlete");
    return athlete ? athlete_id_text(*athlete) : QString();
}

// ---- Flattening ----

const Json* race_object(const Json& plan)
{
    for (std::string_view key : RACE_KEYS) {
        // substr(5) cuts off "plan.", so "plan.event_a" is looked up as the path `plan`,
        // `event_a`.
        const Json* value
            = key.starts_with("plan.") ? find_path(plan, { "plan", key.substr(5) }) : find_member(plan, key);
        // The first slot that is an object wins even when it is empty or carries no id; the later
        // slots are then not tried.
        if (value && value->is_object())
            return value;
    }
    return nullptr;
}

// The candidates stand in order of precedence and blank ones are passed over: null, 0 and "  " all
// count as blank. A numeric id is taken in its text form, so 123 gives "123".
QString stored_plan_uid(const Json& plan)
{
    const Json* race = race_object(plan);
    const Json* candidates[] = { find_path(plan, { "plan", "uid" }), find_member(plan, "plan_uid"),
        race ? find_member(*race, "plan_uid") : nullptr, race ? find_member(*race, "id") : nullptr,
        find_path(plan, { "event", "id" }) };
    for (const Json* value : candidates)
        if (value && !is_blank(value))
            return py_strip(qs(text_of(value)));
    return {};
}

// An empty value writes nothing, so a training that already carries a member of that name keeps
// it.
void tag(Json& workout, const char* key, const QString& value)
{
    if (!value.isEmpty())
        workout[key] = ss(value);
}

// ---- Payload ----

// A clock time as "HH:MM:SS": "07:30", "7:30" and "07:30:15" read; anything else does not.
std::optional<QString> clock_time(const QString& text)
{
    // Anchored at both ends, so "07:30 Uhr" does not read. Seconds are optional and minutes need
    // two digits.
    static const QRegularExpression clock(QStringLiteral(R"(^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$)"));
    const QRegularExpressionMatch match = clock.match(py_strip(text));
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    const int seconds = match.capturedLength(3) ? match.captured(3).toInt() : 0;
    // The pattern alone would let "24:00" or "12:75" through; the ranges are checked here. "7:30"
    // passes and comes out as "07:30:00".
    if (hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString start_time_of(const Json& cfg, const Json& workout)
{
    // A `start_time` that is no text or no clock time is passed over in favour of the configured
    // or default time; it does not cost the workout its payload.
    if (const Json* own = find_member(workout, "start_time"); own && own->is_string())
        if (auto time = clock_time(qs(own->get_ref<const std::string&>())))
            return *time;
    const QString configured = member_trimmed(cfg, "default_start_time");
    return configured.isEmpty() ? QString::fromLatin1(UPLOAD_DEFAULT_START_TIME) : configured;
}

// `moving_time` absent, null, empty text or 0 (false included) leaves room for one.
bool has_usable_moving_time(const Json& workout)
{
    const Json* value = find_member(workout, "moving_time");
    if (!value || value->is_null())
        return false;
    // Text is not read as a number here: any non-empty text counts as a value the workout brought
    // along and is left alone.
    if (value->is_string())
        return !value->get_ref<const std::string&>().empty();
    if (value->is_boolean())
        return value->get<bool>();
    if (auto number = number_of(*value))
        return *number != 0;
    return true;
}

// The moving time the workout takes, when the rule gives it one: the steps' total, else (without steps) its
// `duration`, else the minutes its description names, else an hour. std::nullopt keeps what it has.
std::optional<long long> new_moving_time(const Json& workout, const Json& steps, bool has_steps)
{
    if (has_usable_moving_time(workout))
        return std::nullopt;
    // The steps' total outranks `duration` and the description, so an event's length agrees with
    // its steps whenever they can be added up.
    if (auto total = infer_moving_time_from_steps(steps))
        return total;
    // Steps are there but give no total. No other source is consulted, so the hour's default
    // cannot contradict the steps.
    if (has_steps)
        return std::nullopt;
    // Empty text counts as no duration, and a duration that converts to 0 or less falls through to
    // the description as well.
    if (const Json* duration = find_member(workout, "duration");
        duration && !(duration->is_string() && duration->get_ref<const std::string&>().empty()))
        if (const int seconds = convert_duration_str(duration); seconds > 0)
            return seconds;
    const std::optional<int> from_text = infer_seconds_from_description(member_qtext(workout, "description"));
    // "45 min locker" gives 2700; a description without minutes, or one naming "0 min", gives
    // 3600.
    return from_text && *from_text > 0 ? *from_text : 3600;
}

// ---- Calendar calls ----

QString events_url(const Json& cfg, const QString& event_id = {})
{
    QString base = member_trimmed(cfg, "base_url");
    if (base.isEmpty())
        base = QString::fromLatin1(INTERVALS_API_BASE_URL);
    QString url = base + QStringLiteral("/athlete/") + IntervalsClient::path_segment(member_trimmed(cfg, "athlete_id"))
        + QStringLiteral("/events");
    // A null id, the default argument, addresses the whole collection; any other id is appended as
    // one more path segment.
    if (!event_id.isNull())
        url += QLatin1Char('/') + IntervalsClient::path_segment(event_id);
    return url;
}

// The common part of the four calendar calls: address, authentication, time-out and abort flag.
// The caller adds the query or body. `abort` is only a pointer, so the flag must outlive the call.
HttpRequest calendar_request(const Json& cfg, const char* method, const QString& url, const std::atomic<bool>* abort)
{
    // Only these two members authenticate: other keys a legacy configuration may hold are not credentials here.
    Json credentials = Json::object();
    credentials["api_key"] = ss(member_qtext(cfg, "api_key"));
    credentials["oauth_access_token"] = ss(member_qtext(cfg, "oauth_access_token"));
    HttpRequest request;
    request.method = QString::fromLatin1(method);
    request.url = url;
    request.auth = build_requests_auth(credentials);
    request.timeout = std::chrono::milliseconds(INTERVALS_TIMEOUT_MS);
    request.abort = abort;
    return request;
}

// Gives the query in the form {'oldest': '2024-05-01', 'newest': '2024-05-31'}, for the log line
// only; the request itself is sent from the fields.
QString python_dict_text(const HttpFields& fields)
{
    QStringList items;
    for (const auto& [name, value] : fields)
        items << QStringLiteral("'%1': '%2'").arg(name, value);
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

// ---- Configuration ----------------------------------------------------------------------------------------

RuntimeConfig build_runtime_cfg(const Json& plan_document, const QString& base_url)
{
    Json cfg = load_config();
    // The assignments by key below throw on a document that is an array or plain value, so
    // anything but an object is replaced first.
    if (!cfg.is_object())
        cfg = Json::object();
    const Json& document = plan_document.is_object() ? plan_document : empty_object();
    const QString stored_id = extract_project_athlete_id(document);

    const Json* colors = find_member(cfg, "phase_colors");
    // Any object in the legacy configuration wins, even an empty one. The document is asked only
    // when the member is missing or of another type.
    if (!colors || !colors->is_object()) {
        if (const Json* chosen = document_phase_colors(document))
            cfg["phase_colors"] = *chosen;
    }
    // Overwrites whatever address the legacy configuration holds, so the argument alone decides
    // where the run sends its calls.
    cfg["base_url"] = ss(base_url);

    RuntimeConfig out;
    try {
        const Json settings = load_app_config();
        const QString own_id = linked_own_athlete_id(settings);
        if (const Json* section = find_object(settings, "intervals"))
            if (const Json* flag = find_member(*section, "phase_note_show_on_fitness_line"))
                cfg["phase_note_show_on_fitness_line"] = is_truthy(flag);

        QString target = stored_id;
        if (target.isEmpty()) {
            if (own_id.isEmpty())
                throw UploadConfigError(UPLOAD_NO_ATHLETE_MESSAGE);
            target = own_id;
        }
        // Also set when the target came from one of the `intervals` places: the document names an
        // athlete then, but not yet under `athlete`.
        if (document_athlete_id(document).isEmpty())
            out.athlete_id_for_document = target;

        // Looked up for the target, not for the own athlete, so that a managed athlete's plan is
        // sent with that athlete's key. Trimming comes before the test, so a key of blanks counts
        // as missing.
        const IntervalsCredentials credentials = resolve_intervals_credentials_for_athlete_id(settings, target);
        const QString api_key = py_strip(credentials.api_key);
        const QString token = py_strip(credentials.oauth_access_token);
        if (api_key.isEmpty() && token.isEmpty())
            throw UploadConfigError(UPLOAD_NO_CREDENTIALS_MESSAGE);
        cfg["api_key"] = ss(api_key);
        cfg["oauth_access_token"] = ss(token);
        cfg["athlete_id"] = ss(target);
    } catch (const UploadConfigError&) {
        // UploadConfigError is itself a std::exception. Without this clause the next one would
        // wrap the two specific messages into the link-state message.
        throw;
    } catch (const std::exception& e) {
        throw UploadConfigError(UPLOAD_LINK_STATE_MESSAGE_PREFIX + failure_line(e) + ")");
    } catch (...) {
        throw UploadConfigError(std::string(UPLOAD_LINK_STATE_MESSAGE_PREFIX) + failure_kind::GENERIC + ")");
    }
    out.cfg = std::move(cfg);
    return out;
}

bool store_upload_athlete_id(Json& plan_document, const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    // The id is tested again on the live document: the run worked on a copy, and an id entered
    // there in the meantime is kept.
    if (!plan_document.is_object() || id.isEmpty() || !document_athlete_id(plan_document).isEmpty())
        return false;
    const Json* athlete = find_object(plan_document, "athlete");
    Json copy = athlete ? *athlete : Json::object();
    copy["athlete_id"] = ss(id);
    plan_document["athlete"] = std::move(copy);
    return true;
}

// An `athlete` object without a usable id does not end the search; the places are tried in turn
// until one gives text.
QString extract_project_athlete_id(const Json& document)
{
    const Json* athlete = find_object(document, "athlete");
    if (athlete) {
        if (QString id = athlete_id_text(*athlete); !id.isEmpty())
            return id;
        if (const Json* intervals = find_object(*athlete, "intervals"))
            if (QString id = athlete_id_text(*intervals); !id.isEmpty())
                return id;
    }
    if (const Json* intervals = find_object(document, "intervals"))
        return athlete_id_text(*intervals);
    return {};
}

// ---- Workouts and payloads --------------------------------------------------------------------------------

PreparedPlan prepare_plan(Json& plan_input)
{
    PreparedPlan out;
    if (plan_input.is_object()) {
        // A pointer to the caller's document, which must outlive the result. The workouts are
        // copies, so a `moving_time` that build_payload sets on one does not reach the plan.
        out.plan = &plan_input;
        out.plan_uid = stored_plan_uid(plan_input);
        if (const Json* phases = find_array(plan_input, "phases")) {
            for (const Json& phase : *phases) {
                if (!phase.is_object())
                    continue;
                const QString phase_id = first_non_blank_text(phase, PHASE_ID_KEYS);
                const QString phase_name = first_non_blank_text(phase, PHASE_LABEL_KEYS_UPLOAD);
                const QString phase_type = first_non_blank_text(phase, PHASE_TYPE_KEYS);
                const Json* trainings = find_array(phase, "trainings");
                if (!trainings)
                    continue;
                for (const Json& training : *trainings) {
                    if (!training.is_object())
                        continue;
                    Json workout = training;
                    tag(workout, "_parent_phase_id", phase_id);
                    tag(workout, "_parent_phase_name", phase_name);
                    tag(workout, "_parent_phase_type", phase_type);
                    out.workouts.push_back(std::move(workout));
                }
            }
        }
        if (const Json* trainings = find_array(plan_input, "trainings"))
            for (const Json& training : *trainings)
                if (training.is_object())
                    out.workouts.push_back(training);
    } else if (plan_input.is_array()) {
        for (const Json& training : plan_input)
            if (training.is_object())
                out.workouts.push_back(training);
    }
    // Covers lists and plans without an id. The new uid lives only in the result, so preparing the
    // same plan again gives a different one.
    if (out.plan_uid.isEmpty())
        out.plan_uid = new_plan_uid();
    return out;
}

std::optional<Json> build_payload(const Json& cfg, Json& workout, const QString& plan_uid, const QString& plan_name)
{
    if (!workout.is_object())
        return std::nullopt;
    const std::optional<QDate> date = parse_plan_date(member_qtext(workout, "date"));
    if (!date)
        return std::nullopt;

    const Json* steps_member = find_member(workout, "steps");
    const Json& steps = steps_member && steps_member->is_array() ? *steps_member : empty_list();
    // Judged on the raw member, not on `steps`: a non-empty `steps` that is no array still counts
    // as having steps, though it is read as an empty list.
    const bool has_steps = is_truthy(steps_member);

    Json payload = Json::object();
    const QString name = first_non_blank_text(workout, TRAINING_NAME_KEYS_UPLOAD);
    payload["name"] = name.isEmpty() ? std::string("Workout") : ss(name);
    payload["start_date_local"] = ss(date->toString(Qt::ISODate) + QLatin1Char('T') + start_time_of(cfg, workout));
    // The same value for every workout of the plan, so it identifies the plan and not the single
    // event.
    payload["external_id"] = ss(external_id_for(plan_uid));
    payload["description"] = ss(build_description_with_steps(QString(), member_qtext(workout, "description"), steps,
        plan_name, first_non_blank_text(workout, WORKOUT_PHASE_LINE_KEYS)));

    // `steps` points into the workout: the workout takes its moving time only at the end.
    const std::optional<long long> moving_time = new_moving_time(workout, steps, has_steps);
    // Copied with their JSON type unchanged. A newly found moving time takes precedence over the
    // member, which at that point is absent or unusable.
    for (const char* key : { "sport", "category", "moving_time", "distance" }) {
        if (moving_time && std::string_view(key) == "moving_time")
            payload[key] = *moving_time;
        else if (const Json* value = find_member(workout, key))
            payload[key] = *value;
    }
    if (steps_are_structured(steps))
        payload["steps"] = steps;

    // The id is tried when the type has no colour: type "custom" with id "peak" finds nothing
    // under "custom" and then "red" from the defaults.
    std::optional<QString> color = resolve_color(cfg, member_trimmed(workout, "_parent_phase_type"));
    if (!color)
        color = resolve_color(cfg, member_trimmed(workout, "_parent_phase_id"));
    if (color)
        payload["color"] = ss(*color);
    payload["type"] = ss(map_sport_to_event_type(first_non_blank_text(workout, TRAINING_SPORT_KEYS_UPLOAD)));
    // An ordered_json object keeps its members in a vector, so adding one can move the others and
    // leave `steps` dangling. Nothing may read `steps` after this.
    if (moving_time)
        workout["moving_time"] = *moving_time;
    return payload;
}

std::optional<QString> resolve_color(const Json& cfg, const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    // A blank entry does not switch a colour off; it falls through to the default, so "build_1"
    // set to "" still gives "orange". Keys are compared exactly, case included.
    if (const Json* colors = find_object(cfg, "phase_colors"))
        if (const Json* value = find_member(*colors, ss(key)); value && !is_blank(value))
            return py_strip(qs(text_of(value)));
    for (const PhaseTypeColor& row : DEFAULT_COLORS)
        if (key == QLatin1String(row.type))
            return QString::fromLatin1(row.color);
    return std::nullopt;
}

std::optional<int> infer_seconds_from_description(const QString& text)
{
    // The closing word boundary rejects longer words such as "mins". Only the first match counts
    // and nothing is multiplied or added: "2 x 20 min" gives 1200.
    static const QRegularExpression minutes = unicode_regex(
        QStringLiteral(R"(\b([0-9]{1,4})\s*(?:minutes|minute|min|m)\b)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = minutes.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Four digits at most keep this within int: 9999 minutes are 599940 seconds.
    return match.captured(1).toInt() * 60;
}

QString external_id_for(const QString& uid) { return py_strip(uid); }

void set_upload_uuid_source(std::optional<std::function<QString()>> source)
{
    UuidSeam& seam = uuid_seam();
    std::lock_guard lock(seam.mutex);
    seam.source = std::move(source);
}

// ---- Log sink -----------------------------------------------------------------------------------------------

void upload_log(const UploadLog& log, const QString& text) noexcept
{
    if (log) {
        // The function is noexcept, so an exception leaving the callback would end the program. A
        // line the callback fails on is dropped, not sent to standard output instead.
        try {
            log(text);
        } catch (...) {
        }
        return;
    }
    try {
        // Line and newline go out in one write and are flushed at once, so progress shows even
        // when standard output is a buffered pipe.
        const QByteArray line = text.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    } catch (...) {
    }
}

void dump_payload(const UploadLog& log, const QString& title, const Json& payload) noexcept
{
    // Written before the payload is turned into text: if that throws, as nlohmann does on invalid
    // UTF-8, the title still stands in the log.
    upload_log(log, title);
    try {
        upload_log(log, qs(dump_sorted_pretty(payload, false)));
    } catch (...) {
    }
}

// ---- Calendar calls -----------------------------------------------------------------------------------------

Json fetch_existing_events(const Json& cfg, const QDate& oldest, const QDate& newest, const UploadLog& log,
    const std::atomic<bool>* abort) noexcept
{
    // The outer try also covers building the request and the log texts, as nothing may leave a
    // noexcept function. An aborted call ends as an empty list too, so a caller cannot tell it
    // from a range without events by the result alone.
    try {
        const QString first = oldest.toString(Qt::ISODate);
        const QString last = newest.toString(Qt::ISODate);
        HttpRequest request = calendar_request(cfg, "GET", events_url(cfg), abort);
        request.query = { { QStringLiteral("oldest"), first }, { QStringLiteral("newest"), last },
            { QStringLiteral("start"), first }, { QStringLiteral("end"), last } };
        // This line appears only with a callback, while the failure lines below go to standard
        // output when there is none.
        if (log)
            upload_log(log,
                QStringLiteral("Requesting events GET ") + request.url + QStringLiteral(" params=")
                    + python_dict_text(request.query));
        try {
            const HttpResponse response = http_send(request);
            if (response.status >= 400) {
                upload_log(
                    log, QStringLiteral("Failed to fetch events: %1 %2").arg(response.status).arg(response.text()));
                return Json::array();
            }
            Json events = response.json();
            // Valid JSON that is no list, such as an error object, becomes an empty list, so
            // callers can iterate without a type check.
            return events.is_array() ? events : Json::array();
        } catch (const JsonParseError&) {
            // Caught ahead of std::exception, its base class; in the other order an unreadable
            // answer would be logged as an exception.
            return Json::array();
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Exception fetching events: ") + qs(e.what()));
            return Json::array();
        }
    } catch (...) {
        return Json::array();
    }
}

HttpResponse create_event(const Json& cfg, const Json& payload, const std::atomic<bool>* abort)
{
    // Unlike fetch_existing_events, the three writing calls let exceptions through and do not look
    // at the status: the caller has to check for 400 and above.
    HttpRequest request = calendar_request(cfg, "POST", events_url(cfg), abort);
    request.body = HttpJsonBody { payload };
    return http_send(request);
}

HttpResponse update_event(const Json& cfg, const QString& event_id, const Json& payload, const std::atomic<bool>* abort)
{
    HttpRequest request = calendar_request(cfg, "PUT", events_url(cfg, event_id), abort);
    request.body = HttpJsonBody { payload };
    return http_send(request);
}

HttpResponse delete_event(const Json& cfg, const QString& event_id, const std::atomic<bool>* abort)
{
    return http_send(calendar_request(cfg, "DELETE", events_url(cfg, event_id), abort));
}

} // namespace bm
