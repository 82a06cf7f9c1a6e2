// The blocking REST client of Intervals: the credentials record and the reads and writes the program makes.
// One client per task (a fetch, a refresh, a dialog action); it holds no connection, only the status and
// address of its latest answer.
#pragma once

#include "core/net/http_client.h"
#include "core/intervals/intervals_constants.h"
#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace bm {

// Credentials and address of one athlete on Intervals. The key and the token may be plain or in stored form.
struct IntervalsConfig {
    QString api_key;
    QString athlete_id; // written into request paths as text
    QString base_url = QString::fromLatin1(INTERVALS_API_BASE_URL);
    QString access_token;

    // From a settings-style map: `api_key`; `access_token`, else `oauth_access_token`; `athlete_id`, which must
    // be present (throws JsonKeyError of core/plan/json_io otherwise). The map's `base_url` is ignored: the base is the
    // service's.
    static IntervalsConfig from_config(const Json& cfg);
};

class IntervalsClient {
public:
    // A client over the legacy root configuration (load_config, then from_config); fails like from_config
    // when that names no athlete.
    IntervalsClient();
    explicit IntervalsClient(
        IntervalsConfig config, std::chrono::milliseconds timeout = std::chrono::milliseconds(INTERVALS_TIMEOUT_MS));

    const IntervalsConfig& config() const noexcept { return m_config; }
    // The status of the latest answer (also a failed one); std::nullopt before the first answer. A transport
    // failure leaves it as it was.
    std::optional<int> last_status_code() const noexcept { return m_last_status_code; }
    // Base plus path of the latest request that got an answer, without the query.
    std::optional<QString> last_url() const noexcept { return m_last_url; }
    // A flag that stops a running call (AbortedError) when it turns true; nullptr for none.
    void set_abort_flag(const std::atomic<bool>* abort) noexcept { m_abort = abort; }

    // GET /athlete/{id}: the profile object; the id is "0" (the token's owner) when the config carries a usable
    // token, else the configured one.
    Json fetch_athlete();
    // GET /athlete/{id}/activities with `oldest`, `newest`.
    Json fetch_activities(const QDate& start, const QDate& end);
    // GET /athlete/{id}/wellness with `oldest`, `newest`.
    Json fetch_wellness(const QDate& start, const QDate& end);
    // GET /athlete/{id}/events with `oldest`, `newest`, `start`, `end`, all four in one request.
    Json fetch_events(const QDate& start, const QDate& end);
    // GET /athlete/{id}/events/{event_id}.
    Json fetch_event_by_id(const QString& event_id);
    // GET /athlete/{id}/activities/{activity_id}, then /activities/{activity_id}, then /activity/{activity_id};
    // the first success; when all fail, the last failure is raised.
    Json fetch_activity_by_id(const QString& activity_id);
    // POST /athlete/{id}/custom-item: the answer object, or {"result": answer} for any other answer.
    Json create_custom_item(const Json& payload);
    // PUT /athlete/{id}/custom-item/{custom_id}: as create_custom_item.
    Json update_custom_item(const QString& custom_id, const Json& payload);
    // DELETE /athlete/{id}/custom-item/{custom_id}.
    void delete_custom_item(const QString& custom_id);

    // A read of `path` (beginning with "/") below the base: the parsed JSON body (JsonParseError when it is none).
    Json get_json(const QString& path, const HttpFields& query = {});
    // A write: null for 204 or an empty body; a JSON content type gives the parsed body; any other body the
    // parsed body when it parses, else the body as text.
    Json request(
        const QString& method, const QString& path, const Json* payload = nullptr, const HttpFields& query = {});

    // `text` as one path segment: characters that could change the path or add a query are percent-encoded.
    static QString path_segment(const QString& text);

private:
    HttpResponse send(const QString& method, const QString& path, const Json* payload, const HttpFields& query);
    QString athlete_path() const;

    IntervalsConfig m_config;
    std::chrono::milliseconds m_timeout;
    const std::atomic<bool>* m_abort = nullptr;
    std::optional<int> m_last_status_code;
    std::optional<QString> m_last_url;
};

} // namespace bm
