/*
 * Uploads a training plan to an athlete's calendar over HTTP: races first, then workouts, then
 * phase notes, with each item updated, adopted from the calendar or created. upsert_events drives
 * a run: it resolves the configuration, flattens the plan into workout copies, either wipes the
 * workouts' date range or lists the calendar for adoption, and sends the items one at a time. Ids
 * assigned by the calendar leave the run as UploadIdChange values, which apply_upload_id_change
 * writes into a plan document. IntervalsUploadWorker runs all this on its own thread with its own
 * plan, and passes changes, counts and failure back under a mutex.
 */
#include "core/intervals/intervals_upload.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/settings/config_loader.h"
#include "core/intervals/description.h"
#include "core/intervals/event_payloads.h"
#include "core/base/failure_kinds.h"
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_athletes.h"
#include "core/intervals/intervals_auth.h"
#include "core/intervals/phase_notes.h"
#include "core/plan/plan_records.h"
#include "core/base/utils.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>

namespace bm {

namespace {

// Id and type stand in for each other: a phase with only the type "build" gets "build" as its id
// as well, and PHASE_TYPE_KEYS does the same the other way round.
constexpr std::array<std::string_view, 2> PHASE_ID_KEYS = { "id", "type" };
constexpr std::array<std::string_view, 2> PHASE_TYPE_KEYS = { "type", "id" };
// The phase shown in a workout's description is its name when prepare_plan tagged one, else its
// id.
constexpr std::array<std::string_view, 2> WORKOUT_PHASE_LINE_KEYS = { "_parent_phase_name", "_parent_phase_id" };
// Search order for the main race. The prefix "plan." marks a member of the nested plan object and
// is cut off in race_object.
constexpr std::array<std::string_view, 4> RACE_KEYS = { "plan.event_a", "plan.event_A", "plan.event", "event" };

// A shared empty object, so that a caller can bind a reference when the real one is missing,
// without a temporary that would dangle.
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
    // Guards `source`, which may be replaced on one thread while an upload on another asks for a
    // uid.
    std::mutex mutex;
    std::optional<std::function<QString()>> source;
};

UuidSeam& uuid_seam()
{
    static UuidSeam seam;
    return seam;
}

// Takes the uid from the installed source, else a random UUID. The source is called with the lock
// held, so it must not call set_upload_uuid_source or ask for a new uid itself: the mutex is not
// recursive.
QString new_plan_uid()
{
    {
        UuidSeam& seam = uuid_seam();
        std::lock_guard lock(seam.mutex);
        if (seam.source)
            return (*seam.source)();
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// ---- Configuration ----

const Json* non_empty_object(const Json* value)
{
    // Treats an empty object like a missing one, so an empty colour map at the top level does not
    // hide the one under `plan`.
    return value && value->is_object() && !value->empty() ? value : nullptr;
}

// Where a document holds the colour map the user chose.
const Json* document_phase_colors(const Json& document)
{
    if (const Json* top = non_empty_object(find_member(document, "phase_colors")))
        return top;
    return non_empty_object(find_path(document, { "plan", "phase_colors" }));
}

// Looks at the `athlete` object itself and not at any `intervals` section;
// extract_project_athlete_id is the wider search. build_runtime_cfg uses the difference to tell
// whether the document still needs an id of its own.
QString document_athlete_id(const Json& document)
{
    const Json* athlete = find_object(document, "athlete");
    return athlete ? athlete_id_text(*athlete) : QString();
}

// ---- Flattening ----

const Json* race_object(const Json& plan)
{
    for (std::string_view key : RACE_KEYS) {
        // substr(5) drops the five characters of "plan.", so "plan.event_a" looks up `event_a`
        // inside `plan`, while "event" is read from the top level.
        const Json* value
            = key.starts_with("plan.") ? find_path(plan, { "plan", key.substr(5) }) : find_member(plan, key);
        if (value && value->is_object())
            return value;
    }
    return nullptr;
}

// Returns the first candidate that is not blank, trimmed. The plan's own uid comes first, and the
// race's ids serve only when no uid is stored.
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

// Writes nothing for an empty value, so a workout keeps a member of that name it already had.
void tag(Json& workout, const char* key, const QString& value)
{
    if (!value.isEmpty())
        workout[key] = ss(value);
}

// ---- Payload ----

// A clock time as "HH:MM:SS": "07:30", "7:30" and "07:30:15" read; anything else does not.
std::optional<QString> clock_time(const QString& text)
{
    static const QRegularExpression clock(QStringLiteral(R"(^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$)"));
    const QRegularExpressionMatch match = clock.match(py_strip(text));
    if (!match.hasMatch())
        return std::nullopt;
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    // The third group is optional and has length 0 when seconds are absent, so they count as 0.
    const int seconds = match.capturedLength(3) ? match.captured(3).toInt() : 0;
    if (hours > 23 || minutes > 59 || seconds > 59)
        return std::nullopt;
    // Pads each part to two digits: "7:30" becomes "07:30:00". The range check above has already
    // turned away input such as "24:00".
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

// A workout's own time wins if clock_time can read it; an unreadable one falls through to the
// configured default. That default is used as it stands, without a check of its format.
QString start_time_of(const Json& cfg, const Json& workout)
{
    if (const Json* own = find_member(workout, "start_time"); own && own->is_string())
        if (auto time = clock_time(qs(own->get_ref<const std::string&>())))
            return *time;
    const QString configured = member_trimmed(cfg, "default_start_time");
    return configured.isEmpty() ? QString::fromLatin1(UPLOAD_DEFAULT_START_TIME) : configured;
}

// `moving_time` absent, null, empty text or 0 (false included) leaves room for one.
bool has_usable_moving_time(const Json& workout)
{
    // Decides whether new_moving_time may fill in a value. The number 0 and false leave room,
    // whereas the text "0" is not empty and counts as a value.
    const Json* value = find_member(workout, "moving_time");
    if (!value || value->is_null())
        return false;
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
    // A value the workout already has is kept, and nullopt tells build_payload to copy it
    // unchanged.
    if (has_usable_moving_time(workout))
        return std::nullopt;
    if (auto total = infer_moving_time_from_steps(steps))
        return total;
    // Steps that give no total end the search: neither a guess from the text nor the default hour
    // is put beside them.
    if (has_steps)
        return std::nullopt;
    if (const Json* duration = find_member(workout, "duration");
        duration && !(duration->is_string() && duration->get_ref<const std::string&>().empty()))
        if (const int seconds = convert_duration_str(duration); seconds > 0)
            return seconds;
    // "45 min easy" gives 2700 seconds. A description without minutes, or with "0 min", gives the
    // default of 3600.
    const std::optional<int> from_text = infer_seconds_from_description(member_qtext(workout, "description"));
    return from_text && *from_text > 0 ? *from_text : 3600;
}

// ---- Calendar calls ----

QString events_url(const Json& cfg, const QString& event_id = {})
{
    // An empty base address in the configuration means the service's own. Without `event_id` the
    // result is the address of the whole event collection, used to list and create.
    QString base = member_trimmed(cfg, "base_url");
    if (base.isEmpty())
        base = QString::fromLatin1(INTERVALS_API_BASE_URL);
    QString url = base + QStringLiteral("/athlete/") + IntervalsClient::path_segment(member_trimmed(cfg, "athlete_id"))
        + QStringLiteral("/events");
    // The default argument is a null string, which is what this test recognises; an id adds its
    // own path segment.
    if (!event_id.isNull())
        url += QLatin1Char('/') + IntervalsClient::path_segment(event_id);
    return url;
}

// Common base of the list, create, update and delete requests, so credentials, timeout and abort
// flag are the same for each; callers add only a query or a body.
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

QString python_dict_text(const HttpFields& fields)
{
    QStringList items;
    // The two-argument form of arg() fills both places in one pass, so a percent sign in a name is
    // not read as a placeholder for the value.
    for (const auto& [name, value] : fields)
        items << QStringLiteral("'%1': '%2'").arg(name, value);
    return QLatin1Char('{') + items.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

// ---- Configuration ----------------------------------------------------------------------------------------

RuntimeConfig build_runtime_cfg(const Json& plan_document, const QString& base_url)
{
    // The stored configuration is the base. Address, credentials and athlete id are then
    // overwritten below, so whatever it holds for them has no effect on a run.
    Json cfg = load_config();
    if (!cfg.is_object())
        cfg = Json::object();
    const Json& document = plan_document.is_object() ? plan_document : empty_object();
    const QString stored_id = extract_project_athlete_id(document);

    // Colours from the configuration win; the document's map is used only when the configuration
    // has no object there.
    const Json* colors = find_member(cfg, "phase_colors");
    if (!colors || !colors->is_object()) {
        if (const Json* chosen = document_phase_colors(document))
            cfg["phase_colors"] = *chosen;
    }
    cfg["base_url"] = ss(base_url);

    RuntimeConfig out;
    // Whatever fails while the link state is read becomes an UploadConfigError with the same
    // prefix. The two thrown in this block are already of that type and are passed on unchanged.
    try {
        const Json settings = load_app_config();
        const QString own_id = linked_own_athlete_id(settings);
        // The flag is copied only if the settings hold it, as a plain boolean; otherwise the value
        // from load_config stays.
        if (const Json* section = find_object(settings, "intervals"))
            if (const Json* flag = find_member(*section, "phase_note_show_on_fitness_line"))
                cfg["phase_note_show_on_fitness_line"] = is_truthy(flag);

        // An athlete named by the plan has priority, and the user's own linked id fills in only
        // when the plan names none.
        QString target = stored_id;
        if (target.isEmpty()) {
            if (own_id.isEmpty())
                throw UploadConfigError(UPLOAD_NO_ATHLETE_MESSAGE);
            target = own_id;
        }
        // Tested on the `athlete` object alone. A document that names its athlete only in an
        // `intervals` section therefore also gets its id reported for storing.
        if (document_athlete_id(document).isEmpty())
            out.athlete_id_for_document = target;

        // The credentials are looked up for the target athlete, so that id and key in the
        // configuration belong together.
        const IntervalsCredentials credentials = resolve_intervals_credentials_for_athlete_id(settings, target);
        const QString api_key = py_strip(credentials.api_key);
        const QString token = py_strip(credentials.oauth_access_token);
        // One of the two is enough; which of them is used is settled in build_requests_auth.
        if (api_key.isEmpty() && token.isEmpty())
            throw UploadConfigError(UPLOAD_NO_CREDENTIALS_MESSAGE);
        cfg["api_key"] = ss(api_key);
        cfg["oauth_access_token"] = ss(token);
        cfg["athlete_id"] = ss(target);
    } catch (const UploadConfigError&) {
        throw;
    } catch (const std::exception& e) {
        throw UploadConfigError(UPLOAD_LINK_STATE_MESSAGE_PREFIX + failure_line(e) + ")");
    } catch (...) {
        throw UploadConfigError(std::string(UPLOAD_LINK_STATE_MESSAGE_PREFIX) + failure_kind::GENERIC + ")");
    }
    out.cfg = std::move(cfg);
    return out;
}

// Fills in a missing athlete id and does not replace an existing one. Returns true only if the
// document changed.
bool store_upload_athlete_id(Json& plan_document, const QString& athlete_id)
{
    const QString id = py_strip(athlete_id);
    if (!plan_document.is_object() || id.isEmpty() || !document_athlete_id(plan_document).isEmpty())
        return false;
    const Json* athlete = find_object(plan_document, "athlete");
    // The copy is finished before it is assigned, since `athlete` points into the document being
    // changed. An `athlete` that is missing or not an object is replaced by a new object.
    Json copy = athlete ? *athlete : Json::object();
    copy["athlete_id"] = ss(id);
    plan_document["athlete"] = std::move(copy);
    return true;
}

// Searches `athlete`, then `athlete.intervals`, then the top-level `intervals`, and returns the
// first id that is not empty.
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
    // Turns a plan object or a bare list of trainings into one list of workouts. The workouts are
    // copies, but `plan` points at the caller's document, which has to outlive the result.
    PreparedPlan out;
    if (plan_input.is_object()) {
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
                    // Tags go on a copy, so the `_parent_phase_` members do not end up in the plan
                    // document.
                    Json workout = training;
                    tag(workout, "_parent_phase_id", phase_id);
                    tag(workout, "_parent_phase_name", phase_name);
                    tag(workout, "_parent_phase_type", phase_type);
                    out.workouts.push_back(std::move(workout));
                }
            }
        }
        // Top-level trainings follow those of the phases and carry no phase tags.
        if (const Json* trainings = find_array(plan_input, "trainings"))
            for (const Json& training : *trainings)
                if (training.is_object())
                    out.workouts.push_back(training);
    } else if (plan_input.is_array()) {
        // For a bare list `plan` stays null, which upsert_events takes as having no races, no
        // notes and nowhere to store ids.
        for (const Json& training : plan_input)
            if (training.is_object())
                out.workouts.push_back(training);
    }
    // A new uid is placed only in the result, not in the document; ensure_upload_plan_uid is the
    // call that stores one.
    if (out.plan_uid.isEmpty())
        out.plan_uid = new_plan_uid();
    return out;
}

// Builds the event for one workout, or nullopt when the workout is no object or has no readable
// date. Besides returning the payload it may set `moving_time` on the workout it is given.
std::optional<Json> build_payload(const Json& cfg, Json& workout, const QString& plan_uid, const QString& plan_name)
{
    if (!workout.is_object())
        return std::nullopt;
    const std::optional<QDate> date = parse_plan_date(member_qtext(workout, "date"));
    if (!date)
        return std::nullopt;

    const Json* steps_member = find_member(workout, "steps");
    const Json& steps = steps_member && steps_member->is_array() ? *steps_member : empty_list();
    // Judged on the member as stored, whereas `steps` is the empty list for anything but an array,
    // so the two can disagree.
    const bool has_steps = is_truthy(steps_member);

    Json payload = Json::object();
    const QString name = first_non_blank_text(workout, TRAINING_NAME_KEYS_UPLOAD);
    payload["name"] = name.isEmpty() ? std::string("Workout") : ss(name);
    // A workout on 2025-03-09 with the start time "7:30" is sent as "2025-03-09T07:30:00". The
    // first ten characters are what UploadCalendar::adopt compares as the day.
    payload["start_date_local"] = ss(date->toString(Qt::ISODate) + QLatin1Char('T') + start_time_of(cfg, workout));
    payload["external_id"] = ss(external_id_for(plan_uid));
    payload["description"] = ss(build_description_with_steps(QString(), member_qtext(workout, "description"), steps,
        plan_name, first_non_blank_text(workout, WORKOUT_PHASE_LINE_KEYS)));

    // `steps` points into the workout: the workout takes its moving time only at the end.
    const std::optional<long long> moving_time = new_moving_time(workout, steps, has_steps);
    // These members are copied as the workout holds them, and left out when it has none. A
    // computed moving time takes the place of the stored one.
    for (const char* key : { "sport", "category", "moving_time", "distance" }) {
        if (moving_time && std::string_view(key) == "moving_time")
            payload[key] = *moving_time;
        else if (const Json* value = find_member(workout, key))
            payload[key] = *value;
    }
    if (steps_are_structured(steps))
        payload["steps"] = steps;

    // The phase type decides the colour, and the phase id is tried only when the type has none.
    std::optional<QString> color = resolve_color(cfg, member_trimmed(workout, "_parent_phase_type"));
    if (!color)
        color = resolve_color(cfg, member_trimmed(workout, "_parent_phase_id"));
    if (color)
        payload["color"] = ss(*color);
    payload["type"] = ss(map_sport_to_event_type(first_non_blank_text(workout, TRAINING_SPORT_KEYS_UPLOAD)));
    if (moving_time)
        workout["moving_time"] = *moving_time;
    return payload;
}

// Looks in the configured colours first, then in the built-in table. A blank configured value
// counts as missing and falls through to the table, which needs an exact match including case.
std::optional<QString> resolve_color(const Json& cfg, const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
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
    // Takes the first number followed by a minute unit: "10 min warm-up, 40 min steady" gives 600
    // seconds. At most four digits match, so the product is no larger than 9999 * 60 = 599940 and
    // fits an int.
    static const QRegularExpression minutes = unicode_regex(
        QStringLiteral(R"(\b([0-9]{1,4})\s*(?:minutes|minute|min|m)\b)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = minutes.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt() * 60;
}

// All workouts of a plan share this one external id, so telling them apart needs more than the id:
// adopt also compares day and name.
QString external_id_for(const QString& uid) { return py_strip(uid); }

// Replaces the source of new uids for the whole process; std::nullopt brings back random ones.
void set_upload_uuid_source(std::optional<std::function<QString()>> source)
{
    UuidSeam& seam = uuid_seam();
    std::lock_guard lock(seam.mutex);
    seam.source = std::move(source);
}

QString new_upload_plan_uid() { return new_plan_uid(); }

QString stored_upload_plan_uid(const Json& plan_document)
{
    return plan_document.is_object() ? stored_plan_uid(plan_document) : QString();
}

// Gives the document a uid if it has none, so that later runs send the same external id. Returns
// true only when it wrote one.
bool ensure_upload_plan_uid(Json& plan_document)
{
    if (!plan_document.is_object() || !stored_plan_uid(plan_document).isEmpty())
        return false;
    Json* plan = find_member(plan_document, "plan");
    // A `plan` that is neither missing, null nor an object is left as it is, since it has no place
    // for a uid and replacing it would lose its content.
    if (plan && !plan->is_null() && !plan->is_object())
        return false;
    Json& target = ensure_object(plan_document, "plan");
    target["uid"] = ss(new_plan_uid());
    return true;
}

// ---- Log sink -----------------------------------------------------------------------------------------------

void upload_log(const UploadLog& log, const QString& text) noexcept
{
    if (log) {
        try {
            log(text);
        } catch (...) {
        }
        // Returns even after the receiver threw, so a line given to a log function does not also
        // appear on standard output.
        return;
    }
    try {
        const QByteArray line = text.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    } catch (...) {
    }
}

void dump_payload(const UploadLog& log, const QString& title, const Json& payload) noexcept
{
    upload_log(log, title);
    // The payload is turned into text inside its own try block; if that throws, the title has
    // already been logged.
    try {
        upload_log(log, qs(dump_sorted_pretty(payload, false)));
    } catch (...) {
    }
}

// ---- Calendar calls -----------------------------------------------------------------------------------------

Json fetch_existing_events(const Json& cfg, const QDate& oldest, const QDate& newest, const UploadLog& log,
    const std::atomic<bool>* abort) noexcept
{
    // Any failure ends in an empty array, so a caller cannot tell a failed list from an empty
    // calendar. For a wipe that means nothing is deleted, and for adoption that nothing is found.
    try {
        const QString first = oldest.toString(Qt::ISODate);
        const QString last = newest.toString(Qt::ISODate);
        HttpRequest request = calendar_request(cfg, "GET", events_url(cfg), abort);
        // Both pairs of parameter names go into the same request, so no second query is made.
        request.query = { { QStringLiteral("oldest"), first }, { QStringLiteral("newest"), last },
            { QStringLiteral("start"), first }, { QStringLiteral("end"), last } };
        // Without a log function only this line is left out; the failure lines below then go to
        // standard output through upload_log.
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
            return events.is_array() ? events : Json::array();
        } catch (const JsonParseError&) {
            return Json::array();
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Exception fetching events: ") + qs(e.what()));
            return Json::array();
        }
    } catch (...) {
        return Json::array();
    }
}

// Returns the answer for every status and lets exceptions from the transport through, as
// update_event and delete_event do. Callers have to check the status and catch.
HttpResponse create_event(const Json& cfg, const Json& payload, const std::atomic<bool>* abort)
{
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

// ---- The run ----------------------------------------------------------------------------------------------

namespace {

// The members persist_intervals_id matches by; a member dropped here would take one of its
// matching steps away.
constexpr std::array<std::string_view, 4> WORKOUT_IDENTITY_KEYS = { "id", "date", "start_time", "name" };

// `stop` is read between items and leaves a running request alone, while `run.abort` is handed to
// the requests themselves.
bool stopped(const UploadRun& run) { return run.stop && run.stop->load(); }

// A stored event id: present, not null, and not empty as text.
bool holds_id(const Json* value) { return value && !value->is_null() && !py_strip(qs(text_of(*value))).isEmpty(); }

// Expects an id that passed holds_id. Numbers and texts become the same form, so ids from the plan
// and from the calendar can be compared.
QString id_text(const Json& id) { return py_strip(qs(text_of(id))); }

QString body_head(const HttpResponse& response) { return code_point_left(response.text(), 400); }

// Anything below 400 counts, so a redirect status that reaches this point is a success too.
bool succeeded(const HttpResponse& response) { return response.status < 400; }

// The `id` of the object a create answered with; null when it has none.
Json created_id(const HttpResponse& response)
{
    // A body that is not JSON ends in null like one without an id, and callers test both with
    // holds_id.
    try {
        const Json body = response.json();
        if (const Json* id = find_member(body, "id"); id && !id->is_null())
            return *id;
    } catch (...) {
    }
    return nullptr;
}

// A create answered as a success whose body is no object with an `id` has given the run nothing to keep: it
// counts as failed, or the next run would create the event again.
void log_missing_id(const UploadLog& log, const QString& what, const HttpResponse& response)
{
    upload_log(log,
        QStringLiteral("[Intervals Upload] %1: no event id in the answer status=%2 body=%3")
            .arg(what)
            .arg(response.status)
            .arg(code_point_left(QString::fromUtf8(response.body.left(800)), 200)));
}

// Calls the receiver on the thread of the run, which for the worker is not the thread that owns
// the plan document.
void hand_back(const UploadRun& run, UploadIdChange change)
{
    if (run.id_changes)
        run.id_changes(change);
}

Json without_color(Json payload)
{
    // The payload is taken by value, so the caller's original still has its colour.
    payload.erase("color");
    return payload;
}

Json as_note(Json payload)
{
    payload["category"] = PHASE_NOTE_CATEGORY;
    return payload;
}

QString workout_date_text(const Json& workout) { return member_qtext(workout, "date"); }

// The plan name: `plan.event.name`, else the top-level `event.name`.
QString plan_name_of(const Json* plan)
{
    if (!plan)
        return {};
    // An object at `plan.event` settles the search even if it holds no name; the top-level event
    // is then not asked.
    if (const Json* event = find_path(*plan, { "plan", "event" }); event && event->is_object())
        return member_qtext(*event, "name");
    if (const Json* event = find_object(*plan, "event"))
        return member_qtext(*event, "name");
    return {};
}

// The first and last workout date; none when a workout's date does not read or no workout has one.
std::optional<std::pair<QDate, QDate>> workout_date_range(const std::vector<Json>& workouts)
{
    std::optional<std::pair<QDate, QDate>> range;
    for (const Json& workout : workouts) {
        const QString text = py_strip(workout_date_text(workout));
        // Workouts with a blank date are passed over, but one date that cannot be read cancels the
        // whole range, and upsert_events then skips the wipe.
        if (text.isEmpty())
            continue;
        const std::optional<QDate> day = parse_plan_date(text);
        if (!day)
            return std::nullopt;
        // The first day serves as both ends, so a plan with a single dated workout gives a range
        // of one day.
        if (!range)
            range = std::pair { *day, *day };
        range->first = std::min(range->first, *day);
        range->second = std::max(range->second, *day);
    }
    return range;
}

// The calendar day of a listed event: the first ten characters of the first of its start fields that reads.
std::optional<QDate> event_day(const Json& event)
{
    for (const char* key : { "start_date_local", "start_date", "start_date_utc" }) {
        const Json* value = find_member(event, key);
        if (!value || !value->is_string())
            continue;
        const QString text = qs(value->get_ref<const std::string&>());
        if (text.size() < 10)
            continue;
        // Only the day in front is read, so the time and any zone after it have no influence.
        const QDate day = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
        if (day.isValid())
            return day;
    }
    return std::nullopt;
}

bool is_plan_event(const Json& event, const QString& plan_uid)
{
    const QString external = member_trimmed(event, "external_id");
    // Both the bare uid and its prefixed form count: the uid "abc" matches "abc" and
    // "icu_sync:plan:abc". The test for an empty uid matters because an event without external id
    // would otherwise equal it.
    return !plan_uid.isEmpty() && (external == plan_uid || external == QStringLiteral("icu_sync:plan:") + plan_uid);
}

// Deletes the events dated inside the range, except those `keep` returns true for, and returns how
// many went. With `dry_run` it returns how many it would try and sends no DELETE.
int delete_events_in_range(const Json& cfg, const QDate& start_date, const QDate& end_date,
    const std::function<bool(const Json&)>& keep, bool dry_run, const UploadLog& log, const QString& what,
    const std::atomic<bool>* abort)
{
    // Asks one day wider on each side and filters by event_day below, so the range itself is not
    // widened. A failed list is an empty one here and ends with 0.
    const Json events = fetch_existing_events(cfg, start_date.addDays(-1), end_date.addDays(1), log, abort);
    std::vector<QString> ids;
    for (const Json& event : events) {
        const Json* id = find_member(event, "id");
        if (!holds_id(id))
            continue;
        const std::optional<QDate> day = event_day(event);
        // `keep` is asked last, after the id has been checked, and clear_nonplan_events_in_range
        // relies on that when it dereferences the id.
        if (!day || *day < start_date || *day > end_date || (keep && keep(event)))
            continue;
        ids.push_back(id_text(*id));
    }
    if (ids.empty())
        return 0;
    upload_log(log,
        QStringLiteral("Wipe: %1 %2 %3..%4 (dry_run=%5)")
            .arg(ids.size())
            .arg(what, start_date.toString(Qt::ISODate), end_date.toString(Qt::ISODate),
                dry_run ? QStringLiteral("True") : QStringLiteral("False")));
    if (dry_run)
        return int(ids.size());
    int deleted = 0;
    // One failure does not end the loop: each id gets its own try block, and only answers below
    // 400 are counted.
    for (const QString& id : ids) {
        try {
            const HttpResponse response = delete_event(cfg, id, abort);
            if (succeeded(response))
                ++deleted;
            else
                upload_log(log,
                    QStringLiteral("Failed to delete event %1: %2 %3")
                        .arg(id)
                        .arg(response.status)
                        .arg(response.text()));
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Exception deleting event %1: %2").arg(id, qs(e.what())));
        }
    }
    return deleted;
}

Json workout_identity(const Json& workout)
{
    // Copies only the members that exist, so a change sent to another thread carries no pointer
    // into the run's plan.
    Json identity = Json::object();
    for (std::string_view key : WORKOUT_IDENTITY_KEYS)
        if (const Json* value = find_member(workout, key))
            identity[std::string(key)] = *value;
    return identity;
}

// The live trainings of a plan: the top-level list first, then each phase's.
std::vector<Json*> training_candidates(Json& plan)
{
    // The pointers lead into the plan's arrays. Setting a member of a training is fine, but adding
    // or removing trainings while they are in use would leave them dangling.
    std::vector<Json*> out;
    if (Json* top = find_array(plan, "trainings"))
        for (Json& training : *top)
            if (training.is_object())
                out.push_back(&training);
    if (Json* phases = find_array(plan, "phases"))
        for (Json& phase : *phases)
            if (Json* trainings = find_array(phase, "trainings"))
                for (Json& training : *trainings)
                    if (training.is_object())
                        out.push_back(&training);
    return out;
}

// A member that is present and not empty as text.
bool has_text(const Json& obj, std::string_view key)
{
    const Json* value = find_member(obj, key);
    // The text is not trimmed, so a name of spaces counts as present.
    return value && !value->is_null() && !text_of(*value).empty();
}

bool same_text(const Json& a, const Json& b, std::string_view key)
{
    // Compares by text, so a number and the same number written as text are equal. Callers first
    // check with has_text that the workout's member is there.
    return text_of(find_member(a, key)) == text_of(find_member(b, key));
}

// What the workouts, the race events and the notes of one run share.
struct WorkoutStep {
    // The references point at locals of upsert_events, so a step must not outlive that call.
    const Json& cfg;
    const UploadRun& run;
    const QString& plan_uid;
    const QString& plan_name;
    bool write_back; // a plan file and a plan object
    // Compared with the athlete of the upload after a 404. Empty when the plan names none, in
    // which case no mismatch is raised.
    QString plan_athlete_id;
    int total = 0;
    UploadCounts counts;
};

void report_progress(const WorkoutStep& step, int index)
{
    // Failed items still advance `index`, so the bar reaches `total` even when created and updated
    // together stay below it.
    if (!step.run.progress)
        return;
    try {
        step.run.progress(step.counts.created, step.counts.updated, step.total, index);
    } catch (...) {
    }
}

// Create means that the id led nowhere and the workout still needs an event; Failed means that
// none may be made for it.
enum class UpdateOutcome { Updated, Create, Failed };

// `stored`: the id comes from the plan (a 404 may then mean the plan names another athlete), not from the
// calendar's own list.
UpdateOutcome update_workout(WorkoutStep& step, const QString& stored, const Json& payload, bool from_plan = true)
{
    const UploadLog& log = step.run.log;
    log_message(QStringLiteral("HTTP PUT %1 payload=%2").arg(events_url(step.cfg, stored), qs(dump_compact(payload))),
        LogLevel::Debug);
    HttpResponse response;
    try {
        response = update_event(step.cfg, stored, payload, step.run.abort);
    } catch (const std::exception& e) {
        // No answer: the event may well have been changed, so a second one is not made.
        upload_log(log, QStringLiteral("Exception updating event id=%1: %2").arg(stored, qs(e.what())));
        return UpdateOutcome::Failed;
    }
    if (succeeded(response))
        return UpdateOutcome::Updated;
    upload_log(log,
        QStringLiteral("[Intervals Upload] PUT failed id=%1 status=%2 body=%3")
            .arg(stored)
            .arg(response.status)
            .arg(body_head(response)));
    if (response.status == 404) {
        const QString target = member_trimmed(step.cfg, "athlete_id");
        // A stored id unknown to the calendar, in a plan that names another athlete than the
        // upload, throws. This passes through upsert_events and ends the run before new events
        // fill the wrong calendar.
        if (from_plan && !step.plan_athlete_id.isEmpty() && !target.isEmpty() && step.plan_athlete_id != target)
            throw UploadAthleteMismatchError(ss(upload_athlete_mismatch_message(step.plan_athlete_id, target)));
        return UpdateOutcome::Create;
    }
    // A 422 for a payload with a colour is tried once more without it, so a colour the service
    // refuses does not cost the workout its update.
    if (response.status == 422 && find_member(payload, "color")) {
        try {
            const HttpResponse retry = update_event(step.cfg, stored, without_color(payload), step.run.abort);
            if (succeeded(retry))
                return UpdateOutcome::Updated;
            upload_log(log,
                QStringLiteral("[Intervals Upload] PUT failed id=%1 status=%2 body=%3")
                    .arg(stored)
                    .arg(retry.status)
                    .arg(body_head(retry)));
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Exception updating event id=%1: %2").arg(stored, qs(e.what())));
        }
    }
    // The event stays in the calendar: a new one beside it would be a duplicate.
    return UpdateOutcome::Failed;
}

// Creates the workout's event; true when it was created.
bool create_workout(WorkoutStep& step, const Json& workout, const Json& payload)
{
    const UploadLog& log = step.run.log;
    log_message(QStringLiteral("HTTP POST %1 payload=%2").arg(events_url(step.cfg), qs(dump_compact(payload))),
        LogLevel::Debug);
    // Set by whichever attempt succeeds; still empty after a refusal or an exception.
    std::optional<HttpResponse> created;
    try {
        HttpResponse response = create_event(step.cfg, payload, step.run.abort);
        if (succeeded(response)) {
            created = std::move(response);
        } else {
            upload_log(log,
                QStringLiteral("[Intervals Upload] POST failed status=%1 body=%2")
                    .arg(response.status)
                    .arg(body_head(response)));
            // The same retry without colour as in update_workout, and likewise made only once.
            if (response.status == 422 && find_member(payload, "color")) {
                HttpResponse retry = create_event(step.cfg, without_color(payload), step.run.abort);
                if (succeeded(retry))
                    created = std::move(retry);
                else
                    upload_log(log,
                        QStringLiteral("[Intervals Upload] POST failed status=%1 body=%2")
                            .arg(retry.status)
                            .arg(body_head(retry)));
            }
        }
    } catch (const std::exception& e) {
        upload_log(log, QStringLiteral("Exception creating event: ") + qs(e.what()));
    }
    if (!created)
        return false;
    const Json id = created_id(*created);
    // The event may exist by now, but without an id it cannot be found again through the plan, so
    // the workout is reported as failed.
    if (!holds_id(&id)) {
        log_missing_id(log, QStringLiteral("Event POST ") + member_qtext(payload, "name"), *created);
        return false;
    }
    if (step.write_back) {
        UploadIdChange change;
        change.kind = UploadIdChange::Kind::WorkoutEventId;
        // The change names the workout by copied members rather than by its position, since the
        // document that receives it is a different one.
        change.workout = workout_identity(workout);
        change.event_id = id;
        hand_back(step.run, std::move(change));
    }
    return true;
}

// A workout without a usable stored id whose event the calendar holds already: that event is updated and its
// id handed back as a created one's. Create when the list holds none (or the event is gone by now).
UpdateOutcome adopt_workout(WorkoutStep& step, UploadCalendar& calendar, const Json& workout, const Json& payload)
{
    // Workouts are compared without category, so day, name and external id decide.
    const std::optional<Json> listed = calendar.adopt(payload, false);
    if (!listed)
        return UpdateOutcome::Create;
    const QString id = id_text(*listed);
    upload_log(step.run.log,
        QStringLiteral("[Intervals Upload] Event %1 %2 is in the calendar already (id=%3): updating it")
            .arg(workout_date_text(workout), member_qtext(payload, "name"), id));
    // The id comes from the calendar's list, so a 404 here means the event has gone since. It
    // leads to Create and not to an athlete mismatch.
    const UpdateOutcome outcome = update_workout(step, id, payload, /*from_plan=*/false);
    if (outcome == UpdateOutcome::Updated && step.write_back) {
        UploadIdChange change;
        change.kind = UploadIdChange::Kind::WorkoutEventId;
        change.workout = workout_identity(workout);
        change.event_id = *listed;
        hand_back(step.run, std::move(change));
    }
    return outcome;
}

// The days a run's list of the calendar must cover: every readable workout date, race day and first day of a
// phase note.
std::optional<std::pair<QDate, QDate>> calendar_range(const PreparedPlan& prepared)
{
    std::vector<QDate> days;
    for (const Json& workout : prepared.workouts)
        if (const std::optional<QDate> day = parse_plan_date(py_strip(workout_date_text(workout))))
            days.push_back(*day);
    if (prepared.plan) {
        // Races that are not configured are left out, as in upsert_race_events, so they do not
        // widen the list.
        for (const auto& [slot, event] : extract_plan_race_events(*prepared.plan)) {
            if (!race_event_is_configured(*event))
                continue;
            const Json payload = build_race_event_payload(slot, *event, prepared.plan_uid);
            // The day is taken from the payload that would be sent, because adopt compares that
            // same field with the listed events.
            const QDate day = QDate::fromString(member_qtext(payload, "start_date_local").left(10), Qt::ISODate);
            if (day.isValid())
                days.push_back(day);
        }
        if (const Json* phases = phase_note_list(*prepared.plan))
            for (const Json& phase : *phases)
                if (phase.is_object())
                    if (const std::optional<QDate> day = phase_note_day(phase, false))
                        days.push_back(*day);
    }
    if (days.empty())
        return std::nullopt;
    const auto [first, last] = std::minmax_element(days.begin(), days.end());
    // Days of 9 March, 2 May and 20 April give the pair 9 March and 2 May, whatever their order in
    // the plan.
    return std::pair { *first, *last };
}

// The ids the plan holds and will use: the calendar's events behind them are not adopted by another item.
void claim_plan_ids(UploadCalendar& calendar, const PreparedPlan& prepared, const std::map<QString, int>& id_uses)
{
    for (const auto& [id, uses] : id_uses)
        if (uses == 1)
            calendar.claimed.insert(id);
    if (!prepared.plan)
        return;
    for (const auto& [slot, event] : extract_plan_race_events(*prepared.plan))
        if (const Json* stored = find_member(*event, "intervals_event_id"); holds_id(stored))
            calendar.claimed.insert(id_text(*stored));
    if (const Json* phases = phase_note_list(*prepared.plan))
        for (const Json& phase : *phases)
            if (const Json* stored = find_member(phase, "intervals_event_id"); holds_id(stored))
                calendar.claimed.insert(id_text(*stored));
}

} // namespace

// Finds a listed event that matches the payload in external id, name and day, and in category if
// asked, and returns its id. Nothing is sent; the caller makes the update.
std::optional<Json> UploadCalendar::adopt(const Json& payload, bool match_category)
{
    const QString uid = member_trimmed(payload, "external_id");
    const QString day = member_qtext(payload, "start_date_local").left(10);
    const QString name = member_trimmed(payload, "name");
    const QString category = member_trimmed(payload, "category");
    // Without a uid or a full day the match would rest on too little, so nothing is adopted.
    if (uid.isEmpty() || day.size() != 10 || !events.is_array())
        return std::nullopt;
    for (const Json& event : events) {
        const Json* id = find_member(event, "id");
        if (!holds_id(id) || claimed.contains(id_text(*id)))
            continue;
        if (member_trimmed(event, "external_id") != uid || member_trimmed(event, "name") != name)
            continue;
        if (match_category && member_trimmed(event, "category") != category)
            continue;
        const std::optional<QDate> listed = event_day(event);
        if (!listed || listed->toString(Qt::ISODate) != day)
            continue;
        // Claimed at once, so two workouts of the same day and name take two different events
        // instead of both updating the first.
        claimed.insert(id_text(*id));
        return *id;
    }
    return std::nullopt;
}

QString upload_athlete_mismatch_message(const QString& plan_athlete_id, const QString& upload_athlete_id)
{
    return QStringLiteral("Intervals Upload: Athlete-ID passt nicht zum geladenen Plan. Plan=%1 Upload=%2. Bitte im "
                          "Projekt den richtigen Athleten auswählen/setzen und erneut versuchen.")
        .arg(plan_athlete_id, upload_athlete_id);
}

// Writes an event id into the training it belongs to, trying the strongest key first: id, then
// date with start time and name, then date with name, then date alone. Returns true when the plan
// changed; when a step writes nothing, the next weaker one is tried.
bool persist_intervals_id(Json& plan, const Json& workout, const Json& event_id, const UploadLog& log)
{
    const std::vector<Json*> candidates = training_candidates(plan);
    const QString new_id = qs(text_of(event_id));
    // Sets the id on the one match; false when there is none, several, or the match holds it already.
    auto set_on_single = [&](const std::function<bool(const Json&)>& matches, const QString& warning) {
        Json* match = nullptr;
        int count = 0;
        // Runs through all candidates instead of stopping at the first, because a second match
        // makes the choice ambiguous and nothing may be written then.
        for (Json* candidate : candidates) {
            if (matches(*candidate)) {
                match = candidate;
                ++count;
            }
        }
        if (count > 1 && !warning.isEmpty())
            upload_log(log, warning + QStringLiteral("; refusing to persist intervals_event_id=") + new_id);
        if (count != 1)
            return false;
        if (const Json* held = find_member(*match, "intervals_event_id"); held && *held == event_id)
            return false;
        (*match)["intervals_event_id"] = event_id;
        return true;
    };

    const QString id = member_trimmed(workout, "id");
    // A workout without an id skips this step: an empty id would match every training that has
    // none.
    if (!id.isEmpty()
        && set_on_single([&](const Json& c) { return member_trimmed(c, "id") == id; },
            QStringLiteral("Warning: multiple workouts matched by id=") + id))
        return true;
    const bool has_date = has_text(workout, "date");
    const bool has_name = has_text(workout, "name");
    if (has_date && has_name && has_text(workout, "start_time")) {
        const QString values = QStringList { member_qtext(workout, "date"), member_qtext(workout, "start_time"),
            member_qtext(workout, "name") }
                                   .join(QLatin1Char(','));
        if (set_on_single(
                [&](const Json& c) {
                    return same_text(c, workout, "date") && same_text(c, workout, "start_time")
                        && same_text(c, workout, "name");
                },
                QStringLiteral("Warning: multiple workouts matched by (date,start_time,name)=") + values))
            return true;
    }
    if (has_date && has_name) {
        const QString values = member_qtext(workout, "date") + QLatin1Char(',') + member_qtext(workout, "name");
        if (set_on_single([&](const Json& c) { return same_text(c, workout, "date") && same_text(c, workout, "name"); },
                QStringLiteral("Warning: multiple workouts matched by (date,name)=") + values))
            return true;
    }
    // The weakest key. It is accepted only if the day has a single training, and the empty warning
    // keeps an ambiguous day out of the log, since several trainings on a day are normal.
    if (has_date)
        return set_on_single([&](const Json& c) { return same_text(c, workout, "date"); }, QString());
    return false;
}

// Applies one change from a run to a plan document and returns whether the document changed, so
// that a caller can tell if there is something to save.
bool apply_upload_id_change(Json& plan, const UploadIdChange& change, const UploadLog& log) noexcept
{
    try {
        switch (change.kind) {
        case UploadIdChange::Kind::AthleteId:
            return store_upload_athlete_id(plan, change.key);
        case UploadIdChange::Kind::WorkoutEventId:
            return persist_intervals_id(plan, change.workout, change.event_id, log);
        case UploadIdChange::Kind::RaceEventId:
            return persist_race_event_id(plan, change.key, change.event_id);
        case UploadIdChange::Kind::RaceEventIdRemoved:
            // Removals carry the stale id along, not just the key, so the receiver knows which id
            // the run found to be gone.
            return remove_stale_race_event_id(plan, change.key, change.event_id);
        case UploadIdChange::Kind::PhaseEventId:
            return set_phase_event_id(plan, change.key, change.event_id);
        case UploadIdChange::Kind::PhaseEventIdRemoved:
            return remove_stale_phase_event_id(plan, change.key, change.event_id);
        }
    } catch (const std::exception& e) {
        upload_log(log, QStringLiteral("Warning: failed to persist intervals id: ") + qs(e.what()));
    }
    return false;
}

int clear_all_events_in_range(const Json& cfg, const QDate& start_date, const QDate& end_date, bool dry_run,
    const UploadLog& log, const std::atomic<bool>* abort)
{
    // The empty function means that no event is kept, whether it comes from the plan or not.
    return delete_events_in_range(
        cfg, start_date, end_date, {}, dry_run, log, QStringLiteral("events to delete in"), abort);
}

int clear_nonplan_events_in_range(const Json& cfg, const QString& plan_uid, const QDate& start_date,
    const QDate& end_date, const Json& keep_ids, bool dry_run, const UploadLog& log, const std::atomic<bool>* abort)
{
    const QString uid = py_strip(plan_uid);
    QStringList kept;
    if (keep_ids.is_array())
        for (const Json& id : keep_ids)
            if (holds_id(&id))
                kept << id_text(id);
    auto keep = [&](const Json& event) {
        // The dereference is valid because delete_events_in_range asks `keep` only for events that
        // have an id. An event stays if either test says so.
        return is_plan_event(event, uid) || kept.contains(id_text(*find_member(event, "id")));
    };
    return delete_events_in_range(
        cfg, start_date, end_date, keep, dry_run, log, QStringLiteral("non-plan events to delete in"), abort);
}

// Sends the configured races. For each one a stored id is tried first, then an event found in the
// calendar, then a new one; only a 404, or having nothing to update, leads on to the next way.
// Failures are added to the tally and do not stop the remaining races.
void upsert_race_events(const Json& cfg, Json& top, const QString& plan_uid, const QString& plan_name,
    const UploadRun& run, UploadTally& tally)
{
    Q_UNUSED(plan_name);
    const UploadLog& log = run.log;
    // The events are copied, because storing or removing ids changes `top` during the loop.
    std::vector<std::pair<QString, Json>> races;
    for (const auto& [slot, event] : extract_plan_race_events(top))
        if (race_event_is_configured(*event))
            races.emplace_back(slot, *event);
    if (stopped(run)) {
        upload_log(log, QStringLiteral("Upload cancelled; skipping race events"));
        tally.failed += int(races.size());
        // A stop marks the run as cancelled only if there were races left to skip.
        tally.cancelled = tally.cancelled || !races.empty();
        return;
    }
    // Without a plan file no id is stored or handed back, though the events are still sent.
    const bool write_back = !run.plan_file.isEmpty();
    // The receiver of the change logs "Persisted ..." once the file holds it.
    auto keep_id = [&](const QString& slot, const Json& id) {
        // The run's own plan is changed first, and the change is handed on only if that had an
        // effect, so the receiver gets no empty changes.
        if (write_back && persist_race_event_id(top, slot, id))
            hand_back(run, { UploadIdChange::Kind::RaceEventId, slot, id });
    };
    // A created race event; false (logged) when the answer names no id.
    auto store = [&](const QString& slot, const HttpResponse& response) {
        const Json id = created_id(response);
        if (!holds_id(&id)) {
            log_missing_id(log, QStringLiteral("Race POST ") + slot, response);
            return false;
        }
        keep_id(slot, id);
        return true;
    };

    for (std::size_t i = 0; i < races.size(); ++i) {
        if (stopped(run)) {
            upload_log(log, QStringLiteral("Upload cancelled; aborting race events"));
            // The current race counts among the skipped ones: with three races and a stop at i =
            // 1, two are added.
            tally.failed += int(races.size() - i);
            tally.cancelled = true;
            return;
        }
        const QString& slot = races[i].first;
        const Json& event = races[i].second;
        upload_log(log,
            QStringLiteral("[Intervals Upload] %1: %2 (%3)")
                .arg(event_slot_label(slot), member_trimmed(event, "name"),
                    first_non_blank_text(event, std::array<std::string_view, 2> { "date", "event_date" })));
        const Json payload = build_race_event_payload(slot, event, plan_uid);
        const Json* stored_member = find_member(event, "intervals_event_id");
        const bool has_stored = holds_id(stored_member);
        const QString stored = has_stored ? id_text(*stored_member) : QString();
        dump_payload(log,
            QStringLiteral("[Intervals Upload] Race payload (%1) %2")
                .arg(has_stored ? QStringLiteral("PUT") : QStringLiteral("POST"), slot),
            payload);
        // A dry run ends here for each race: the payload has been logged, nothing is sent and the
        // tally stays as it was.
        if (run.dry_run)
            continue;

        // Three ways out: success continues with the next race, a 404 goes on to adoption and
        // creation, and everything else counts as failed.
        if (has_stored) {
            std::optional<HttpResponse> answer;
            try {
                answer = update_event(cfg, stored, payload, run.abort);
                if (succeeded(*answer))
                    continue;
            } catch (const std::exception& e) {
                upload_log(log, QStringLiteral("Exception updating race %1 id=%2: %3").arg(slot, stored, qs(e.what())));
            }
            upload_log(log,
                QStringLiteral("[Intervals Upload] Race PUT failed %1 id=%2 status=%3 body=%4")
                    .arg(slot, stored, answer ? QString::number(answer->status) : QString(),
                        answer ? body_head(*answer) : QString()));
            // A 422 is answered by sending the race again as a plain note, so the day is still
            // marked if the service refuses the race's category.
            if (answer && answer->status == 422) {
                try {
                    const HttpResponse fallback = update_event(cfg, stored, as_note(payload), run.abort);
                    if (succeeded(fallback))
                        continue;
                    upload_log(log,
                        QStringLiteral("[Intervals Upload] Race PUT fallback NOTE failed %1 id=%2 status=%3 body=%4")
                            .arg(slot, stored, QString::number(fallback.status), body_head(fallback)));
                } catch (const std::exception& e) {
                    upload_log(
                        log, QStringLiteral("Exception updating race %1 id=%2: %3").arg(slot, stored, qs(e.what())));
                }
            }
            if (!answer || answer->status != 404) {
                // The race's event is still there: a second one beside it would be a duplicate.
                ++tally.failed;
                continue;
            }
            // `stored_member` points into the copy in `races`, so it stays valid while the id is
            // removed from `top`.
            if (write_back && remove_stale_race_event_id(top, slot, *stored_member)) {
                hand_back(run, { UploadIdChange::Kind::RaceEventIdRemoved, slot, *stored_member });
                upload_log(log, QStringLiteral("Removed stale %1.intervals_event_id from %2").arg(slot, run.plan_file));
            }
        }

        if (tally.calendar) {
            // The race's event may be there without its id in the plan (also as the note a 422 left).
            Json sent = payload;
            // `sent` has to remain the form that matched: an event listed as a note is then
            // updated as a note and not turned back into the category refused before.
            std::optional<Json> listed = tally.calendar->adopt(sent, true);
            if (!listed) {
                sent = as_note(payload);
                listed = tally.calendar->adopt(sent, true);
            }
            if (listed) {
                const QString id = id_text(*listed);
                upload_log(log, QStringLiteral("[Intervals Upload] %1 is in the calendar already (id=%2): updating it")
                                    .arg(slot, id));
                std::optional<HttpResponse> answer;
                try {
                    answer = update_event(cfg, id, sent, run.abort);
                    if (succeeded(*answer)) {
                        keep_id(slot, *listed);
                        continue;
                    }
                } catch (const std::exception& e) {
                    upload_log(log, QStringLiteral("Exception updating race %1 id=%2: %3").arg(slot, id, qs(e.what())));
                }
                upload_log(log,
                    QStringLiteral("[Intervals Upload] Race PUT failed %1 id=%2 status=%3 body=%4")
                        .arg(slot, id, answer ? QString::number(answer->status) : QString(),
                            answer ? body_head(*answer) : QString()));
                // Gone between listing and updating, a 404, falls through to the creation below;
                // any other failure leaves the event in place and must not add a second one.
                if (!answer || answer->status != 404) {
                    ++tally.failed;
                    continue;
                }
            }
        }

        try {
            const HttpResponse response = create_event(cfg, payload, run.abort);
            if (succeeded(response)) {
                // An answer without an id counts as failed but does not lead to the note fallback,
                // which could create a second event.
                if (!store(slot, response))
                    ++tally.failed;
                continue;
            }
            upload_log(log,
                QStringLiteral("[Intervals Upload] Race POST failed %1 status=%2 body=%3")
                    .arg(slot, QString::number(response.status), body_head(response)));
            if (response.status == 422) {
                const HttpResponse fallback = create_event(cfg, as_note(payload), run.abort);
                if (succeeded(fallback)) {
                    if (!store(slot, fallback))
                        ++tally.failed;
                    continue;
                }
                upload_log(log,
                    QStringLiteral("[Intervals Upload] Race POST fallback NOTE failed %1 status=%2 body=%3")
                        .arg(slot, QString::number(fallback.status), body_head(fallback)));
            }
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Exception creating race %1: %2").arg(slot, qs(e.what())));
        }
        // Reached after an exception, or when neither the race nor its note was accepted.
        ++tally.failed;
    }
}

// Deletes other notes for the same phase on one day and spares the one named by `keep_id`. Notes
// are recognised by markers in their description, so one whose id the plan has lost is found as
// well.
void dedupe_phase_notes_for_day(const Json& cfg, const QString& phase_key, const QDate& day, const QString& plan_uid,
    const Json& keep_id, const UploadLog& log, const std::atomic<bool>* abort)
{
    // For phase "p1" and uid "u1" the description has to contain both "[id: p1]" and "[plan_uid:
    // u1]". The text built here must agree with what the note's description carries.
    const QString key_marker = QStringLiteral("[id: ") + phase_key + QLatin1Char(']');
    const QString uid = py_strip(plan_uid);
    const QString uid_marker = QStringLiteral("[plan_uid: ") + uid + QLatin1Char(']');
    const QString keep = holds_id(&keep_id) ? id_text(keep_id) : QString();
    // The empty log keeps the line about the request out of the run's log, as this query is
    // repeated for one note after another.
    const Json events = fetch_existing_events(cfg, day, day, {}, abort);
    for (const Json& event : events) {
        const Json* id = find_member(event, "id");
        if (!holds_id(id) || member_qtext(event, "category") != QLatin1String(PHASE_NOTE_CATEGORY))
            continue;
        const QString eid = id_text(*id);
        const QString description = member_qtext(event, "description");
        // With an empty uid the phase marker alone decides. Otherwise both are needed, so a note
        // of another plan with the same phase key is left alone.
        if (eid == keep || !description.contains(key_marker) || (!uid.isEmpty() && !description.contains(uid_marker)))
            continue;
        const QString what = QStringLiteral("id=%1 phase=%2").arg(eid, phase_key);
        // A failed deletion is only logged: the note itself was uploaded, so the tally does not
        // change.
        try {
            const HttpResponse response = delete_event(cfg, eid, abort);
            if (succeeded(response))
                upload_log(log, QStringLiteral("[Intervals Upload] Deleted duplicate phase-note ") + what);
            else
                upload_log(log,
                    QStringLiteral("[Intervals Upload] Failed to delete duplicate phase-note %1 status=%2")
                        .arg(what)
                        .arg(response.status));
        } catch (const std::exception& e) {
            upload_log(log,
                QStringLiteral("[Intervals Upload] Exception deleting duplicate phase-note %1: %2")
                    .arg(what, qs(e.what())));
        }
    }
}

// Sends one note per phase in the same order of attempts as the races: stored id, listed event,
// new event. Notes uploaded by a plain update, by adoption or by creation are followed by a search
// for duplicates on their first day.
void upsert_phase_notes(const Json& cfg, Json& top, const QString& plan_uid, const QString& plan_name,
    const UploadRun& run, UploadTally& tally)
{
    const UploadLog& log = run.log;
    // Everything the loop needs is gathered beforehand, so removing or setting ids in `top` cannot
    // disturb it.
    struct Note {
        QString key;
        Json payload;
        Json stored;
        QDate first_day;
    };
    std::vector<Note> notes;
    if (const Json* phases = phase_note_list(top)) {
        for (const Json& phase : *phases) {
            if (!phase.is_object())
                continue;
            const QString key = phase_note_key(phase);
            const std::optional<QDate> first = phase_note_day(phase, false);
            const std::optional<QDate> last = phase_note_day(phase, true);
            // A phase without a key or without both dates gets no note and is not counted as
            // failed.
            if (key.isEmpty() || !first || !last)
                continue;
            Json payload = build_phase_note_payload(cfg, key, *first, *last,
                first_non_blank_text(phase, PHASE_DESCRIPTION_KEYS_UPLOAD), plan_uid, plan_name,
                first_non_blank_text(phase, PHASE_LABEL_KEYS_PHASE_NOTE));
            const Json* stored = find_member(phase, "intervals_event_id");
            // A missing or blank id becomes null, which the loop below reads as not stored.
            notes.push_back({ key, std::move(payload), holds_id(stored) ? *stored : Json(), *first });
        }
    }
    if (stopped(run)) {
        upload_log(log, QStringLiteral("Upload cancelled; skipping phase notes"));
        tally.failed += int(notes.size());
        tally.cancelled = tally.cancelled || !notes.empty();
        return;
    }
    if (notes.empty())
        return;
    // A dry run logs only the number of notes, not their payloads, and leaves the tally as it is.
    if (run.dry_run) {
        upload_log(log, QStringLiteral("Phase-notes dry-run: would upsert %1 phase-notes").arg(notes.size()));
        return;
    }
    const bool write_back = !run.plan_file.isEmpty();

    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (stopped(run)) {
            upload_log(log, QStringLiteral("Upload cancelled; aborting phase notes"));
            tally.failed += int(notes.size() - i);
            tally.cancelled = true;
            return;
        }
        const Note& note = notes[i];
        const bool has_stored = !note.stored.is_null();
        const QString stored = has_stored ? id_text(note.stored) : QString();
        dump_payload(log,
            QStringLiteral("[Intervals Upload] Phase-Note payload (%1) phase=%2")
                .arg(has_stored ? QStringLiteral("PUT") : QStringLiteral("POST"), note.key),
            note.payload);

        if (has_stored) {
            std::optional<HttpResponse> answer;
            try {
                answer = update_event(cfg, stored, note.payload, run.abort);
                if (succeeded(*answer)) {
                    // The stored id is passed as the one to keep; without it the note just updated
                    // would match its own markers and be deleted.
                    dedupe_phase_notes_for_day(cfg, note.key, note.first_day, plan_uid, note.stored, log, run.abort);
                    continue;
                }
            } catch (const std::exception& e) {
                upload_log(log, QStringLiteral("Exception updating phase-note %1: %2").arg(note.key, qs(e.what())));
            }
            // Only a 404 lets a note go on to adoption and creation; the other branch ends with
            // this note updated or failed.
            if (answer && answer->status == 404) {
                if (write_back && remove_stale_phase_event_id(top, note.key, note.stored))
                    hand_back(run, { UploadIdChange::Kind::PhaseEventIdRemoved, note.key, note.stored });
            } else {
                // Recognised by the word "color" in the answer rather than by a status, and only
                // if the payload has a colour that can be dropped.
                if (answer && answer->text().contains(QStringLiteral("color"), Qt::CaseInsensitive)
                    && find_member(note.payload, "color")) {
                    try {
                        answer = update_event(cfg, stored, without_color(note.payload), run.abort);
                        if (succeeded(*answer))
                            continue;
                    } catch (const std::exception& e) {
                        upload_log(
                            log, QStringLiteral("Exception updating phase-note %1: %2").arg(note.key, qs(e.what())));
                        // Cleared so that the line below does not show the first answer's status
                        // for an attempt that got none.
                        answer.reset();
                    }
                }
                upload_log(log,
                    QStringLiteral("[Intervals Upload] Phase-Note PUT failed phase=%1 id=%2 status=%3 body=%4")
                        .arg(note.key, stored, answer ? QString::number(answer->status) : QString(),
                            answer ? body_head(*answer) : QString()));
                ++tally.failed;
                continue;
            }
        }

        if (tally.calendar) {
            // Unlike workouts, notes are compared with their category, so a workout of the same
            // name and day is not taken for one.
            if (const std::optional<Json> listed = tally.calendar->adopt(note.payload, true)) {
                const QString id = id_text(*listed);
                upload_log(log,
                    QStringLiteral("[Intervals Upload] Phase-Note %1 is in the calendar already (id=%2): updating it")
                        .arg(note.key, id));
                std::optional<HttpResponse> answer;
                try {
                    answer = update_event(cfg, id, note.payload, run.abort);
                    if (succeeded(*answer)) {
                        if (write_back && set_phase_event_id(top, note.key, *listed))
                            hand_back(run, { UploadIdChange::Kind::PhaseEventId, note.key, *listed });
                        dedupe_phase_notes_for_day(cfg, note.key, note.first_day, plan_uid, *listed, log, run.abort);
                        continue;
                    }
                } catch (const std::exception& e) {
                    upload_log(
                        log, QStringLiteral("Exception updating phase-note %1: %2").arg(note.key, qs(e.what())));
                }
                upload_log(log,
                    QStringLiteral("[Intervals Upload] Phase-Note PUT failed phase=%1 id=%2 status=%3 body=%4")
                        .arg(note.key, id, answer ? QString::number(answer->status) : QString(),
                            answer ? body_head(*answer) : QString()));
                // As with races: a 404 means the event has gone and a new one may be made, and any
                // other outcome counts as failed to avoid a duplicate.
                if (!answer || answer->status != 404) {
                    ++tally.failed;
                    continue;
                }
            }
        }

        HttpResponse response;
        try {
            response = create_event(cfg, note.payload, run.abort);
        } catch (const std::exception& e) {
            // After an exception it is unknown whether the note was created, so the attempt is not
            // repeated.
            upload_log(log, QStringLiteral("Exception creating phase-note %1: %2").arg(note.key, qs(e.what())));
            ++tally.failed;
            continue;
        }
        if (!succeeded(response)) {
            ++tally.failed;
            continue;
        }
        const Json id = created_id(response);
        // Without an id there is nothing to store and nothing to spare, so the search for
        // duplicates is skipped; it could delete the note just made.
        if (!holds_id(&id)) {
            log_missing_id(log, QStringLiteral("Phase-Note POST ") + note.key, response);
            ++tally.failed;
            continue;
        }
        if (write_back && set_phase_event_id(top, note.key, id))
            hand_back(run, { UploadIdChange::Kind::PhaseEventId, note.key, id });
        dedupe_phase_notes_for_day(cfg, note.key, note.first_day, plan_uid, id, log, run.abort);
    }
}

// Runs one upload from start to end. Configuration errors and an athlete mismatch leave as
// exceptions; failures of single items end up in the counts. The order matters: the wipe comes
// before anything is sent, and the plan's ids are claimed before the first adoption.
UploadCounts upsert_events(Json& plan_input, const UploadRun& run, const Json* config_document)
{
    const UploadLog& log = run.log;
    // Athlete and colours may come from a separate document, for a `plan_input` that does not
    // carry them itself.
    const RuntimeConfig setup = build_runtime_cfg(config_document ? *config_document : plan_input, run.base_url);
    const Json& cfg = setup.cfg;
    if (!setup.athlete_id_for_document.isEmpty()) {
        // With a separate document the plan is not given the id, but the change is handed back
        // either way, also in a dry run or without a plan file.
        if (!config_document)
            store_upload_athlete_id(plan_input, setup.athlete_id_for_document);
        hand_back(run, { UploadIdChange::Kind::AthleteId, setup.athlete_id_for_document, nullptr });
    }
    upload_log(log,
        QStringLiteral("[Intervals Upload] start dry_run=%1 wipe_existing=%2")
            .arg(run.dry_run ? QStringLiteral("True") : QStringLiteral("False"),
                run.wipe_existing ? QStringLiteral("True") : QStringLiteral("False")));

    PreparedPlan prepared = prepare_plan(plan_input);
    const QString plan_name = plan_name_of(prepared.plan);

    if (run.wipe_existing) {
        // The range comes from the workouts alone, so races and notes outside it survive. Without
        // a range nothing is wiped, and a failed wipe is logged while the upload goes on.
        if (const auto range = workout_date_range(prepared.workouts)) {
            try {
                clear_all_events_in_range(cfg, range->first, range->second, run.dry_run, log, run.abort);
            } catch (const std::exception& e) {
                upload_log(log, QStringLiteral("Warning: wipe failed: ") + qs(e.what()));
            }
        }
    }

    // Counts how many workouts hold the same stored id, as happens when a training is copied
    // together with its id.
    std::map<QString, int> id_uses;
    for (const Json& workout : prepared.workouts)
        if (const Json* stored = find_member(workout, "intervals_event_id"); holds_id(stored))
            ++id_uses[id_text(*stored)];

    // A list of trainings has no plan object, so it gets no race events, no notes and no ids.
    UploadRun steps = run;
    if (!prepared.plan)
        steps.plan_file.clear();

    UploadTally tally;
    // Ids go missing in ordinary use; the calendar is listed once, so that an event it holds already is adopted
    // rather than made twice. A failed list is logged and leaves every such item to be created.
    std::optional<UploadCalendar> calendar;
    // Not needed in a dry run, which sends nothing, nor after a wipe, which has just cleared the
    // workouts' days.
    if (!run.dry_run && !run.wipe_existing && !stopped(run)) {
        if (const auto range = calendar_range(prepared)) {
            calendar.emplace();
            calendar->events = fetch_existing_events(cfg, range->first, range->second, log, run.abort);
            claim_plan_ids(*calendar, prepared, id_uses);
            // The tally points into the optional, so `calendar` must keep its value until the
            // races and notes are done.
            tally.calendar = &*calendar;
        }
    }
    if (prepared.plan) {
        // Races and notes each have a try block of their own, so an exception in one leaves the
        // workouts and the other untouched.
        try {
            upsert_race_events(cfg, *prepared.plan, prepared.plan_uid, plan_name, steps, tally);
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Warning: race upload failed: ") + qs(e.what()));
        }
    }

    // Filled by position, so these values have to follow the order of the fields in WorkoutStep.
    WorkoutStep step { cfg, steps, prepared.plan_uid, plan_name, !steps.plan_file.isEmpty(),
        prepared.plan ? extract_project_athlete_id(*prepared.plan) : QString(), int(prepared.workouts.size()), {} };
    const int total = step.total;
    for (int index = 1; index <= total; ++index) {
        if (stopped(run)) {
            upload_log(log, QStringLiteral("Upload cancelled by stop_event"));
            // The current workout is included: with ten workouts and a stop at index 4, 10 - 4 + 1
            // = 7 are counted as failed.
            step.counts.failed += total - index + 1;
            step.counts.cancelled = true;
            break;
        }
        Json& workout = prepared.workouts[std::size_t(index - 1)];
        // A wipe has removed the events behind the stored ids, so they are ignored and each
        // workout is created anew.
        const Json* stored_member = run.wipe_existing ? nullptr : find_member(workout, "intervals_event_id");
        // The id is copied as text before build_payload runs, which may add a member to the
        // workout and so make `stored_member` invalid.
        QString stored = holds_id(stored_member) ? id_text(*stored_member) : QString();

        const std::optional<Json> payload = build_payload(cfg, workout, prepared.plan_uid, plan_name);
        if (!payload) {
            upload_log(log,
                QStringLiteral("[Intervals Upload] Event %1/%2 skipped: no readable date (%3)")
                    .arg(index)
                    .arg(total)
                    .arg(workout_date_text(workout)));
            ++step.counts.failed;
            report_progress(step, index);
            continue;
        }
        dump_payload(log,
            QStringLiteral("[Intervals Upload] Event payload %1/%2 (%3) %4 %5")
                .arg(index)
                .arg(total)
                .arg(stored.isEmpty() ? QStringLiteral("POST") : QStringLiteral("PUT"), workout_date_text(workout),
                    member_qtext(*payload, "name")),
            *payload);
        // An id shared by several workouts belongs to at most one of them. If each used it, they
        // would overwrite the same event in turn, so all of them go through adoption or creation.
        if (!stored.isEmpty() && id_uses[stored] > 1)
            stored.clear();

        if (run.dry_run) {
            // A dry run counts what would be tried, judged by the stored id alone, since the
            // calendar has not been listed.
            ++(stored.isEmpty() ? step.counts.created : step.counts.updated);
            report_progress(step, index);
            continue;
        }
        // The outcome starts as Create, so a workout without a stored id goes straight on. One
        // whose id gave a 404 comes back to the same value and takes the same path.
        UpdateOutcome outcome = UpdateOutcome::Create;
        if (!stored.isEmpty())
            outcome = update_workout(step, stored, *payload);
        // Adoption stands between update and creation, and it can still return Create when nothing
        // suitable is listed.
        if (outcome == UpdateOutcome::Create && calendar)
            outcome = adopt_workout(step, *calendar, workout, *payload);
        if (outcome == UpdateOutcome::Updated)
            ++step.counts.updated;
        else if (outcome == UpdateOutcome::Failed)
            ++step.counts.failed;
        else if (create_workout(step, workout, *payload))
            ++step.counts.created;
        else
            ++step.counts.failed;
        report_progress(step, index);
    }

    if (prepared.plan) {
        try {
            upsert_phase_notes(cfg, *prepared.plan, prepared.plan_uid, plan_name, steps, tally);
        } catch (const std::exception& e) {
            upload_log(log, QStringLiteral("Warning: phase note upload failed: ") + qs(e.what()));
        }
    }
    UploadCounts counts = step.counts;
    // Races and notes add only to `failed` and `cancelled`; `created` and `updated` count workouts
    // alone.
    counts.failed += tally.failed;
    counts.cancelled = counts.cancelled || tally.cancelled;
    return counts;
}

// ---- The worker ---------------------------------------------------------------------------------------------

IntervalsUploadWorker::IntervalsUploadWorker(
    Json plan, bool dry_run, bool wipe_existing, UploadLog log, UploadProgress progress_cb, QObject* parent)
    : QObject(parent)
    , m_plan(std::move(plan))
{
    // The run gets pointers to the worker's own flags and a callback that captures the worker,
    // which is why the destructor waits for the thread.
    m_run.dry_run = dry_run;
    m_run.wipe_existing = wipe_existing;
    m_run.log = std::move(log);
    m_run.progress = std::move(progress_cb);
    m_run.stop = &m_stop;
    m_run.abort = &m_abort;
    m_run.id_changes = [this](const UploadIdChange& change) {
        {
            std::lock_guard lock(m_mutex);
            m_changes.push_back(change);
        }
        // Emitted after the lock is released: a slot called directly may use take_id_changes,
        // which locks the same mutex. The signal comes from the upload thread.
        emit id_changes_ready();
    };
}

IntervalsUploadWorker::~IntervalsUploadWorker()
{
    if (!m_thread)
        return;
    // Both flags are set before waiting, so a running request is told to end and no further item
    // begins. The wait has no limit, as the thread uses members of this object.
    stop();
    abort_calls();
    m_thread->wait();
}

// The run's settings are read by the upload thread without a lock, so this and set_base_url belong
// before start().
void IntervalsUploadWorker::set_plan_file(const QString& path) { m_run.plan_file = path; }

void IntervalsUploadWorker::set_base_url(const QString& base_url) { m_run.base_url = base_url; }

void IntervalsUploadWorker::start()
{
    // A second start during a run is ignored.
    if (is_alive())
        return;
    // A thread that was started earlier is waited for before its object is replaced, since a
    // QThread must not be destroyed while it runs.
    if (m_thread)
        m_thread->wait();
    m_thread.reset(QThread::create([this] { run_body(); }));
    m_thread->setObjectName(QStringLiteral("bm-intervals-upload"));
    m_thread->start();
}

// Takes effect between items: the request under way finishes, and the items left are counted as
// failed.
void IntervalsUploadWorker::stop() noexcept { m_stop.store(true); }

void IntervalsUploadWorker::abort_calls() noexcept
{
    // `m_stop` is set first, so that the loop finds it when the aborted request returns and does
    // not start the next item.
    m_stop.store(true);
    m_abort.store(true);
}

bool IntervalsUploadWorker::is_alive() const noexcept { return m_thread && m_thread->isRunning(); }

// True when the thread has ended within the time, or when none was ever started; false when the
// time ran out.
bool IntervalsUploadWorker::wait(std::chrono::milliseconds timeout)
{
    if (!m_thread)
        return true;
    return m_thread->wait(QDeadlineTimer(timeout));
}

// Empty until the run has ended, and also when it ended in an exception; exception() tells the two
// apart.
std::optional<UploadCounts> IntervalsUploadWorker::result() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

std::optional<QString> IntervalsUploadWorker::exception() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

std::vector<UploadIdChange> IntervalsUploadWorker::take_id_changes()
{
    std::lock_guard lock(m_mutex);
    // Empties the list while handing it over, so each change is delivered once. Several signals
    // may be covered by one call, and a later one can then find nothing.
    return std::exchange(m_changes, {});
}

// The body of the thread. No exception may leave it, so each is turned into a text kept for the
// caller.
void IntervalsUploadWorker::run_body() noexcept
{
    std::optional<UploadCounts> counts;
    std::optional<QString> failure;
    try {
        counts = upsert_events(m_plan, m_run);
    } catch (const std::exception& e) {
        failure = qs(e.what());
    } catch (...) {
        // An unknown exception gives an empty text, which still differs from std::nullopt, so a
        // caller has to test for presence and not for content.
        failure = QString();
    }
    // Locked only for storing the result: holding the mutex during the upload would block
    // id_changes, which locks it from this same thread.
    std::lock_guard lock(m_mutex);
    m_result = counts;
    m_failure = failure;
}

} // namespace bm
