/*
 * Sends requests to the Intervals API for one configured athlete and returns the answers as JSON.
 * The public calls build a path and pass through get_json or request, which both rely on send for
 * credentials, timeout, abort handle and the status check. Reads expect a JSON body, whereas
 * writes also cope with empty and plain-text answers. The status and address of the latest
 * answered request are kept in the client and overwritten by the next one.
 */
#include "core/intervals/intervals_api.h"

#include "core/settings/config_loader.h"
#include "core/intervals/intervals_auth.h"
#include "core/plan/json_io.h"

#include <QUrl>

#include <exception>

namespace bm {

namespace {

QString iso(const QDate& date) { return date.toString(Qt::ISODate); }

HttpFields range_query(const QDate& start, const QDate& end)
{
    return { { QStringLiteral("oldest"), iso(start) }, { QStringLiteral("newest"), iso(end) } };
}

// The text of a member, or std::nullopt when it is absent, null or empty.
std::optional<std::string> filled_text(const Json& cfg, std::string_view key)
{
    const Json* value = find_member(cfg, key);
    if (!value)
        return std::nullopt;
    std::string text = text_of(value);
    if (text.empty())
        return std::nullopt;
    return text;
}

// Callers of the custom item methods get an object in every case: a list, a text or the null of an
// empty answer ends up under "result".
Json as_object_answer(Json answer)
{
    if (answer.is_object())
        return answer;
    Json wrapped = Json::object();
    wrapped["result"] = std::move(answer);
    return wrapped;
}

} // namespace

IntervalsConfig IntervalsConfig::from_config(const Json& cfg)
{
    const Json* id = find_member(cfg, "athlete_id");
    // Only a missing `athlete_id` is an error here. Absent credentials become empty texts, so the
    // configuration can be built without them.
    if (!id)
        throw JsonKeyError("athlete_id");
    IntervalsConfig out;
    out.api_key = qs(filled_text(cfg, "api_key").value_or(std::string()));
    // `access_token` takes precedence, and an empty one does not block `oauth_access_token`.
    out.access_token
        = qs(filled_text(cfg, "access_token").value_or(filled_text(cfg, "oauth_access_token").value_or("")));
    out.athlete_id = qs(text_of(id));
    return out;
}

// Loads the configuration at construction, so a later change to it does not reach an existing
// client, and a missing `athlete_id` throws from here.
IntervalsClient::IntervalsClient()
    : IntervalsClient(IntervalsConfig::from_config(load_config()))
{
}

IntervalsClient::IntervalsClient(IntervalsConfig config, std::chrono::milliseconds timeout)
    : m_config(std::move(config))
    , m_timeout(timeout)
{
}

// Encodes "/" as well, so an id such as "a/b" becomes "a%2Fb" and stays one segment of the path.
// The encoded result is plain ASCII, which makes the Latin-1 conversion lossless.
QString IntervalsClient::path_segment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString IntervalsClient::athlete_path() const
{
    return QStringLiteral("/athlete/") + path_segment(m_config.athlete_id);
}

HttpResponse IntervalsClient::send(
    const QString& method, const QString& path, const Json* payload, const HttpFields& query)
{
    // The query is kept apart from the address, so the recorded last URL has no query parameters.
    const QString address = m_config.base_url + path;
    Json credentials = Json::object();
    credentials["api_key"] = ss(m_config.api_key);
    credentials["access_token"] = ss(m_config.access_token);

    HttpRequest request;
    request.method = method.toUpper();
    request.url = address;
    request.query = query;
    request.auth = build_requests_auth(credentials);
    request.timeout = m_timeout;
    request.abort = m_abort;
    // A null pointer means no body at all, which differs from a payload that holds a JSON null.
    if (payload)
        request.body = HttpJsonBody { *payload };

    HttpResponse response = http_send(request); // a transport failure leaves both fields as they were
    // Recorded before the status check throws, so the code of a failed request can still be read
    // afterwards.
    m_last_status_code = response.status;
    m_last_url = address;
    response.raise_for_status();
    return response;
}

// Parses the body whatever its type, with no special case for an empty one; calls that may be
// answered without content go through request instead.
Json IntervalsClient::get_json(const QString& path, const HttpFields& query)
{
    return send(QStringLiteral("GET"), path, nullptr, query).json();
}

Json IntervalsClient::request(const QString& method, const QString& path, const Json* payload, const HttpFields& query)
{
    const HttpResponse response = send(method, path, payload, query);
    // An answer without content becomes a JSON null, because an empty text is not valid JSON to
    // parse.
    if (response.status == 204 || response.body.isEmpty())
        return nullptr;
    if (response.content_type().contains(QLatin1String("application/json"), Qt::CaseInsensitive))
        return response.json();
    // JSON sent under another content type is still recognised; only a body that does not parse is
    // returned as text. The view borrows the response's bytes, which live until the return.
    if (auto parsed = try_parse_json(std::string_view(response.body.constData(), size_t(response.body.size()))))
        return std::move(*parsed);
    return ss(response.text());
}

Json IntervalsClient::fetch_athlete()
{
    Json token_cfg = Json::object();
    token_cfg["access_token"] = ss(m_config.access_token);
    token_cfg["oauth_access_token"] = ss(m_config.access_token);
    QString token;
    // A failure to get a token is not passed on: it counts as having none, and the configured
    // athlete id is used.
    try {
        token = get_access_token(token_cfg);
    } catch (...) {
        token.clear();
    }
    // With a token the request asks for the token's own athlete, whatever id is configured.
    const QString id = token.trimmed().isEmpty() ? m_config.athlete_id : QString::fromLatin1(INTERVALS_SELF_ATHLETE_ID);
    return get_json(QStringLiteral("/athlete/") + path_segment(id));
}

Json IntervalsClient::fetch_activities(const QDate& start, const QDate& end)
{
    return get_json(athlete_path() + QStringLiteral("/activities"), range_query(start, end));
}

Json IntervalsClient::fetch_wellness(const QDate& start, const QDate& end)
{
    return get_json(athlete_path() + QStringLiteral("/wellness"), range_query(start, end));
}

Json IntervalsClient::fetch_events(const QDate& start, const QDate& end)
{
    // Sends the same range under two pairs of names, "oldest"/"newest" and "start"/"end".
    HttpFields query = range_query(start, end);
    query.append({ QStringLiteral("start"), iso(start) });
    query.append({ QStringLiteral("end"), iso(end) });
    return get_json(athlete_path() + QStringLiteral("/events"), query);
}

Json IntervalsClient::fetch_event_by_id(const QString& event_id)
{
    return get_json(athlete_path() + QStringLiteral("/events/") + path_segment(event_id));
}

Json IntervalsClient::fetch_activity_by_id(const QString& activity_id)
{
    const QString id = path_segment(activity_id);
    // The athlete's own path is tried first, then two general ones. The id is encoded once and
    // shared by all three.
    const QString candidates[] = { athlete_path() + QStringLiteral("/activities/") + id,
        QStringLiteral("/activities/") + id, QStringLiteral("/activity/") + id };
    std::exception_ptr last;
    for (const QString& path : candidates) {
        try {
            return get_json(path);
        } catch (...) {
            // Any failure moves on to the next path, not just a "not found". Only the last error
            // is kept, so the caller does not see why the earlier paths failed.
            last = std::current_exception();
        }
    }
    // Reached only after every path has failed, so `last` is set by then; rethrowing a null
    // pointer would be undefined.
    std::rethrow_exception(last);
}

Json IntervalsClient::create_custom_item(const Json& payload)
{
    return as_object_answer(request(QStringLiteral("POST"), athlete_path() + QStringLiteral("/custom-item"), &payload));
}

Json IntervalsClient::update_custom_item(const QString& custom_id, const Json& payload)
{
    return as_object_answer(request(
        QStringLiteral("PUT"), athlete_path() + QStringLiteral("/custom-item/") + path_segment(custom_id), &payload));
}

void IntervalsClient::delete_custom_item(const QString& custom_id)
{
    // The answer is dropped, but an error status still throws out of send.
    request(QStringLiteral("DELETE"), athlete_path() + QStringLiteral("/custom-item/") + path_segment(custom_id));
}

} // namespace bm
