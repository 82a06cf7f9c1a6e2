#include "core/server/brindlemar_server_api.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/net/http_client.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUuid>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace bm {

namespace {

const QString CODE_PLAN_UID_MISSING = QStringLiteral("brindlemar.plan_uid_missing");
const QString CODE_MAIL_TO_MISSING = QStringLiteral("brindlemar.mail.to_missing");
const QString CODE_MAIL_PDF_MISSING = QStringLiteral("brindlemar.mail.pdf_missing");
const QString CODE_MAIL_URL_MISSING = QStringLiteral("brindlemar.nutrition_mail_url_missing");
const QString CODE_WEEKS_PUT_URL_MISSING = QStringLiteral("brindlemar.weeks_put_url_missing");
const QString CODE_BASE_URL_MISSING = QStringLiteral("brindlemar.base_url_missing");
const QString CODE_DEVICE_ID_MISSING = QStringLiteral("brindlemar.device_id_missing");
const QString CODE_ACCESS_TOKEN_MISSING = QStringLiteral("brindlemar.intervals_access_token_missing");
const QString CODE_ATHLETE_ID_MISSING = QStringLiteral("brindlemar.athlete_id_missing");
const QString CODE_EXTRAS_INVALID = QStringLiteral("brindlemar.extras_invalid");
const QString CODE_INSECURE_URL = QStringLiteral("brindlemar.insecure_url");
const QString PDF_NOT_FOUND_PREFIX = QStringLiteral("pdf.not_found:");

const QString PATH_DEVICE_REGISTER = QStringLiteral("/api/v1/device/register");
const QString PATH_EXTRAS_GET = QStringLiteral("/api/v1/athlete-extras/get");
const QString PATH_EXTRAS_STORE = QStringLiteral("/api/v1/athlete-extras/store");

// ---- Settings -------------------------------------------------------------------------------------------

Json read_settings_section() noexcept
{
    try {
        const Json cfg = load_app_config();
        if (const Json* section = find_object(cfg, "brindlemar_api"))
            return *section;
    } catch (...) {
    }
    return Json::object();
}

// The settings value when it holds something, else the environment's, else `fallback`; stripped.
QString first_set(const Json& section, std::string_view key, const char* env_name, const QString& fallback = {})
{
    const Json* value = find_member(section, key);
    if (value && is_truthy(value))
        return py_strip(qtext_of(*value));
    const QString env = qEnvironmentVariable(env_name);
    if (!env.isEmpty())
        return py_strip(env);
    return py_strip(fallback);
}

QString trim_trailing_slashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// The base every derived address starts with: the configured one, else the built-in one, without trailing "/".
QString base_of(const BrindlemarApiConfig& cfg)
{
    const QString base = py_strip(cfg.base_url);
    return trim_trailing_slashes(base.isEmpty() ? QString::fromLatin1(DEFAULT_BASE_URL) : base);
}

BrindlemarApiConfig settings_or_loaded(const std::optional<BrindlemarApiConfig>& settings)
{
    return settings ? *settings : load_brindlemar_api_config();
}

// ---- Requests -------------------------------------------------------------------------------------------

QString new_action_id() { return QUuid::createUuid().toString(QUuid::Id128); }

std::chrono::milliseconds timeout_of(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

QString stripped_token(const BrindlemarApiConfig& cfg) { return py_strip(cfg.device_token); }

// An address the HTTP module would send to; any other fails there as an invalid address, before sending.
bool is_sendable_address(const QString& url)
{
    const QString shown = redact_url(url);
    return shown.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
        || shown.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

// A credential goes to https addresses and to this machine only; anything else is refused before sending.
void refuse_insecure(const QString& url, bool carries_credentials)
{
    if (carries_credentials && is_sendable_address(url) && !may_send_credentials(url))
        throw BrindlemarApiError(CODE_INSECURE_URL, failure_kind::INSECURE_CREDENTIALS);
}

HttpFields accept_json() { return { { QStringLiteral("Accept"), QStringLiteral("application/json") } }; }

HttpFields json_headers()
{
    HttpFields headers = accept_json();
    headers.append({ QStringLiteral("Content-Type"), QStringLiteral("application/json") });
    return headers;
}

HttpRequest request_to(const QString& method, const QString& url, double timeout_s, const std::atomic<bool>* stop)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.timeout = timeout_of(timeout_s);
    request.abort = stop;
    return request;
}

// The device token as Bearer, when there is one.
void add_device_token(HttpRequest& request, const QString& token)
{
    if (!token.isEmpty())
        request.auth = HttpBearerAuth { token };
}

Json reply_of(const HttpResponse& response, bool relay_codes)
{
    if (response.status >= 400) {
        const QString body = response.text();
        if (relay_codes) {
            const Json parsed = try_parse_http_error_body(body);
            const Json* error = find_member(parsed, "error");
            if (error && error->is_string()) {
                const QString code = py_strip(qs(error->get_ref<const std::string&>()));
                if (code.startsWith(QStringLiteral("brindlemar.")))
                    throw BrindlemarApiError(code, failure_kind::HTTP_STATUS);
            }
        }
        throw BrindlemarApiHttpError(response.status, body);
    }
    const std::string_view bytes(response.body.constData(), size_t(response.body.size()));
    if (std::optional<Json> parsed = try_parse_json(bytes))
        return std::move(*parsed);
    return Json { { "ok", true }, { "status_code", response.status } };
}

Json send(const HttpRequest& request, bool relay_codes = false)
{
    HttpResponse response;
    try {
        response = http_send(request);
    } catch (const KindedError& e) {
        throw BrindlemarApiError(std::string(e.what()), e.kind());
    } catch (const std::exception& e) {
        throw BrindlemarApiError(std::string(e.what()), failure_kind::REQUEST);
    }
    return reply_of(response, relay_codes);
}

// ---- Plan UID -------------------------------------------------------------------------------------------

// The canonical form of a UUID text, or "".
QString canonical_uuid(const Json* value)
{
    if (!value || !value->is_string())
        return {};
    QString text = qs(value->get_ref<const std::string&>());
    if (text.startsWith(QStringLiteral("urn:uuid:"), Qt::CaseInsensitive))
        text = text.mid(9);
    else if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')) && text.size() >= 2)
        text = text.mid(1, text.size() - 2);
    text.remove(QLatin1Char('-'));
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!hex32.match(text).hasMatch())
        return {};
    text = text.toLower();
    return text.left(8) + u'-' + text.mid(8, 4) + u'-' + text.mid(12, 4) + u'-' + text.mid(16, 4) + u'-' + text.mid(20);
}

QString first_uuid(const Json* obj, std::initializer_list<std::string_view> keys)
{
    if (!obj || !obj->is_object())
        return {};
    for (std::string_view key : keys) {
        const QString uid = canonical_uuid(find_member(*obj, key));
        if (!uid.isEmpty())
            return uid;
    }
    return {};
}

// ---- Week form ------------------------------------------------------------------------------------------

QString first_text(const Json& week, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys) {
        const Json* value = find_member(week, key);
        if (value && value->is_string()) {
            const QString text = py_strip(qs(value->get_ref<const std::string&>()));
            if (!text.isEmpty())
                return text;
        }
    }
    return {};
}

} // namespace

// ---- Settings -------------------------------------------------------------------------------------------

BrindlemarApiConfig load_brindlemar_api_config()
{
    const Json section = read_settings_section();
    BrindlemarApiConfig cfg;
    cfg.base_url = first_set(section, "base_url", "BRINDLEMAR_BASE_URL", QString::fromLatin1(DEFAULT_BASE_URL));
    cfg.device_token = first_set(section, "device_token", "BRINDLEMAR_DEVICE_TOKEN");
    // Without a base there is no upload address to derive: the field stays empty rather than a bare path.
    const QString base = trim_trailing_slashes(cfg.base_url);
    const QString derived = base.isEmpty() ? QString() : base + QString::fromLatin1(DEFAULT_WEEKS_PUT_PATH_TEMPLATE);
    cfg.weeks_put_url_template
        = first_set(section, "weeks_put_url_template", "BRINDLEMAR_WEEKS_PUT_URL_TEMPLATE", derived);
    cfg.nutrition_mail_post_url = first_set(section, "nutrition_mail_post_url", "BRINDLEMAR_NUTRITION_MAIL_POST_URL");
    return cfg;
}

// ---- Failures -------------------------------------------------------------------------------------------

BrindlemarApiHttpError::BrindlemarApiHttpError(int status_code, const QString& body)
    : BrindlemarApiError(
        py_rstrip(QStringLiteral("HTTP %1: %2").arg(status_code).arg(py_strip(body))), failure_kind::HTTP_STATUS)
    , m_status_code(status_code)
    , m_body(py_strip(body))
{
}

// ---- Reading bodies and plans ---------------------------------------------------------------------------

Json try_parse_http_error_body(const QString& body) noexcept
{
    try {
        const QByteArray bytes = body.toUtf8();
        std::optional<Json> parsed = try_parse_json(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (parsed && parsed->is_object())
            return std::move(*parsed);
        return Json::object();
    } catch (...) {
        return Json::object();
    }
}

QString extract_plan_uid(const Json& plan_doc) noexcept
{
    try {
        if (!plan_doc.is_object())
            return {};
        QString uid = first_uuid(&plan_doc, { "plan_uid", "uid", "uuid", "id" });
        if (!uid.isEmpty())
            return uid;
        const Json* plan = find_object(plan_doc, "plan");
        uid = first_uuid(plan, { "uid", "plan_uid", "uuid", "id" });
        if (!uid.isEmpty())
            return uid;
        const Json* race = nullptr;
        if (plan) {
            for (std::string_view key : { "event_a", "event_A", "event" })
                if ((race = find_object(*plan, key)))
                    break;
        }
        if (!race)
            race = find_object(plan_doc, "event");
        return first_uuid(race, { "plan_uid", "uid", "uuid", "id" });
    } catch (...) {
        return {};
    }
}

Json normalize_nutrition_week_for_upload(
    const Json& week, const QString& fallback_start_date, const QString& fallback_end_date)
{
    if (!week.is_null() && !week.is_object())
        throw std::invalid_argument("nutrition week is not an object");
    Json out = week.is_object() ? week : Json::object();
    QString start = first_text(out, { "start_date", "start", "week_start", "weekStart", "from" });
    QString end = first_text(out, { "end_date", "end", "week_end", "weekEnd", "to" });
    if (start.isEmpty())
        start = py_strip(fallback_start_date);
    if (end.isEmpty())
        end = py_strip(fallback_end_date);
    if (!start.isEmpty())
        out["start_date"] = ss(start);
    if (!end.isEmpty())
        out["end_date"] = ss(end);
    const Json* days = find_member(out, "days");
    if (days && days->is_object()) {
        Json list = Json::array();
        for (const auto& [key, day] : days->items())
            if (day.is_object())
                list.push_back(day);
        out["days"] = std::move(list);
    } else if (!days || !days->is_array()) {
        out["days"] = Json::array();
    }
    return out;
}

// ---- Addresses ------------------------------------------------------------------------------------------

QString resolve_nutrition_mail_post_url(const std::optional<BrindlemarApiConfig>& settings)
{
    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    const QString own = py_strip(cfg.nutrition_mail_post_url);
    if (!own.isEmpty())
        return own;
    const QString base = base_of(cfg);
    if (base.isEmpty())
        throw BrindlemarApiNotConfiguredError(CODE_MAIL_URL_MISSING);
    return base + QString::fromLatin1(DEFAULT_NUTRITION_MAIL_POST_PATH);
}

QString resolve_weeks_put_url(const QString& plan_uid, const std::optional<BrindlemarApiConfig>& settings)
{
    const QString uid = py_strip(plan_uid);
    if (uid.isEmpty())
        throw BrindlemarApiNotConfiguredError(CODE_PLAN_UID_MISSING);
    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    QString url = py_strip(cfg.weeks_put_url_template);
    if (url.isEmpty()) {
        const QString base = base_of(cfg);
        if (base.isEmpty())
            throw BrindlemarApiNotConfiguredError(CODE_WEEKS_PUT_URL_MISSING);
        url = base + QString::fromLatin1(DEFAULT_WEEKS_PUT_PATH_TEMPLATE);
    }
    url.replace(QStringLiteral("{uuid}"), uid);
    url.replace(QStringLiteral("{plan_uid}"), uid);
    return url;
}

// ---- Endpoints ------------------------------------------------------------------------------------------

namespace {

// The address of an endpoint below the base; no base gives no address.
QString endpoint_url(const BrindlemarApiConfig& cfg, const QString& path)
{
    const QString base = base_of(cfg);
    if (base.isEmpty())
        throw BrindlemarApiNotConfiguredError(CODE_BASE_URL_MISSING);
    return base + path;
}

QByteArray read_pdf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BrindlemarApiError(QStringLiteral("%1: %2").arg(file.errorString(), path), failure_kind::REQUEST);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw BrindlemarApiError(QStringLiteral("%1: %2").arg(file.errorString(), path), failure_kind::REQUEST);
    return bytes;
}

QString pdf_content_type(const QString& path)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("application/pdf");
}

HttpPart field(const char* name, const QString& value)
{
    return HttpPart { QString::fromLatin1(name), value.toUtf8(), {}, {}, {} };
}

// A JSON request with the device token, shared by the week upload and the two extras calls.
Json send_json_with_token(const QString& method, const BrindlemarApiConfig& cfg, const QString& url,
    const QString& log_line, Json body, double timeout_s, const std::atomic<bool>* stop)
{
    const QString token = stripped_token(cfg);
    refuse_insecure(url, !token.isEmpty());
    log_message(log_line);
    HttpRequest request = request_to(method, url, timeout_s, stop);
    request.headers = json_headers();
    add_device_token(request, token);
    request.body = HttpJsonBody { std::move(body) };
    return send(request);
}

struct DeviceAndAthlete {
    QString device;
    QString athlete;
};

// Both ids stripped; either one blank is refused before anything is sent.
DeviceAndAthlete required_device_and_athlete(const QString& device_id, const QString& athlete_id)
{
    DeviceAndAthlete ids { py_strip(device_id), py_strip(athlete_id) };
    if (ids.device.isEmpty())
        throw BrindlemarApiError(CODE_DEVICE_ID_MISSING);
    if (ids.athlete.isEmpty())
        throw BrindlemarApiError(CODE_ATHLETE_ID_MISSING);
    return ids;
}

} // namespace

Json send_nutrition_mail_via_brindlemar(const QString& plan_uid, const QString& to_email, const QString& subject,
    const QString& html_body, const QString& text_body, const QString& pdf_path,
    const std::optional<BrindlemarApiConfig>& settings, double timeout_s, const std::atomic<bool>* stop)
{
    const QString uid = py_strip(plan_uid);
    const QString to = py_strip(to_email);
    const QString path = py_strip(pdf_path);
    if (uid.isEmpty())
        throw BrindlemarApiNotConfiguredError(CODE_PLAN_UID_MISSING);
    if (to.isEmpty())
        throw BrindlemarApiError(CODE_MAIL_TO_MISSING);
    if (path.isEmpty())
        throw BrindlemarApiError(CODE_MAIL_PDF_MISSING);
    if (!QFileInfo(path).isFile())
        throw BrindlemarApiError(PDF_NOT_FOUND_PREFIX + path, failure_kind::FILE_NOT_FOUND);

    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    const QString url = resolve_nutrition_mail_post_url(cfg);
    const QString token = stripped_token(cfg);
    refuse_insecure(url, !token.isEmpty());
    log_message(QStringLiteral("Brindlemar API mail: POST ") + redact_url(url));

    HttpRequest request = request_to(QStringLiteral("POST"), url, timeout_s, stop);
    request.headers = accept_json(); // the multipart encoder writes Content-Type with its boundary
    add_device_token(request, token);
    HttpMultipartBody body;
    body.parts = { field("plan_uid", uid), field("to_email", to), field("subject", py_strip(subject)),
        field("html_body", html_body), field("text_body", text_body) };
    body.parts.append(
        HttpPart { QStringLiteral("pdf"), read_pdf(path), {}, QFileInfo(path).fileName(), pdf_content_type(path) });
    request.body = std::move(body);
    return send(request, true);
}

Json upload_week_nutrition_json(const QString& plan_uid, const Json& week,
    const std::optional<BrindlemarApiConfig>& settings, double timeout_s, const std::atomic<bool>* stop)
{
    const QString uid = py_strip(plan_uid);
    if (uid.isEmpty())
        throw BrindlemarApiNotConfiguredError(CODE_PLAN_UID_MISSING);
    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    const QString url = resolve_weeks_put_url(uid, cfg);
    Json payload;
    try {
        payload = normalize_nutrition_week_for_upload(week);
    } catch (...) {
        payload = week;
    }
    return send_json_with_token(QStringLiteral("PUT"), cfg, url,
        QStringLiteral("Brindlemar API upload: PUT ") + redact_url(url), std::move(payload), timeout_s, stop);
}

Json device_register_oauth(const QString& device_id, const QString& access_token,
    const std::optional<BrindlemarApiConfig>& settings, double timeout_s, const std::atomic<bool>* stop)
{
    const QString device = py_strip(device_id);
    const QString intervals_token = py_strip(access_token);
    if (device.isEmpty())
        throw BrindlemarApiError(CODE_DEVICE_ID_MISSING);
    if (intervals_token.isEmpty())
        throw BrindlemarApiError(CODE_ACCESS_TOKEN_MISSING);
    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    const QString url = endpoint_url(cfg, PATH_DEVICE_REGISTER);
    // The body carries the Intervals token, which the HTTP module cannot see: the rule is kept here.
    refuse_insecure(url, true);
    log_message(
        QStringLiteral("Brindlemar device register (oauth): POST %1 device_id=%2").arg(redact_url(url), device));

    HttpRequest request = request_to(QStringLiteral("POST"), url, timeout_s, stop);
    request.headers = json_headers(); // never the device token
    request.body = HttpJsonBody { Json {
        { "device_id", ss(device) },
        { "action_id", ss(new_action_id()) },
        { "intervals", { { "access_token", ss(intervals_token) } } },
    } };
    return send(request);
}

Json athlete_extras_get(const QString& device_id, const QString& athlete_id,
    const std::optional<BrindlemarApiConfig>& settings, double timeout_s, const std::atomic<bool>* stop)
{
    const auto [device, athlete] = required_device_and_athlete(device_id, athlete_id);
    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    const QString url = endpoint_url(cfg, PATH_EXTRAS_GET);
    return send_json_with_token(QStringLiteral("POST"), cfg, url,
        QStringLiteral("Brindlemar athlete extras get: POST %1 device_id=%2 athlete_id=%3")
            .arg(redact_url(url), device, athlete),
        Json { { "device_id", ss(device) }, { "athlete_id", ss(athlete) } }, timeout_s, stop);
}

Json athlete_extras_store(const QString& device_id, const QString& athlete_id, const Json& extras,
    const QString& action_id, const std::optional<BrindlemarApiConfig>& settings, double timeout_s,
    const std::atomic<bool>* stop)
{
    const auto [device, athlete] = required_device_and_athlete(device_id, athlete_id);
    if (!extras.is_object())
        throw BrindlemarApiError(CODE_EXTRAS_INVALID);
    const BrindlemarApiConfig cfg = settings_or_loaded(settings);
    const QString url = endpoint_url(cfg, PATH_EXTRAS_STORE);
    const QString given = py_strip(action_id);
    return send_json_with_token(QStringLiteral("POST"), cfg, url,
        QStringLiteral("Brindlemar athlete extras store: POST %1 device_id=%2 athlete_id=%3")
            .arg(redact_url(url), device, athlete),
        Json {
            { "device_id", ss(device) },
            { "action_id", ss(given.isEmpty() ? new_action_id() : given) },
            { "athlete_id", ss(athlete) },
            { "extras", extras },
        },
        timeout_s, stop);
}

} // namespace bm
