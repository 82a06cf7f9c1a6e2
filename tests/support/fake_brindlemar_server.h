// A fake of the maker's server for tests, on a FakeHttpServer (127.0.0.1, free port, one per test).
//
// It answers the API under "/api/v1" with JSON:
//   POST /device/register        {device_id, action_id, intervals: {access_token}}: a new device token for the
//                                device, {"ok": true, "device_token": ...}; 400 {"ok": false, "error": ...} when a
//                                field is missing
//   POST /athlete-extras/get     {device_id, athlete_id}: {"ok": true, "extras": {"updated_utc", "data"}} of the
//                                stored extras, "extras" null when none are stored
//   POST /athlete-extras/store   {device_id, action_id, athlete_id, extras}: stores them, {"ok": true, "updated_utc"}
//   POST /nutrition/mail         multipart/form-data with the text fields and the file part `pdf`: keeps the
//                                parts, {"ok": true}; 400 {"ok": false, "error": "brindlemar.mail.*"} when a part
//                                is missing
//   PUT  /plans/{plan_uid}       a JSON week: keeps it under the plan UID, {"ok": true}
//   POST /intervals/oauth/begin  {scope, code_challenge, code_challenge_method}: {"authorize_url", "state"} of
//                                set_oauth_broker (the challenge kept for oauth_broker_challenge)
//   POST /intervals/oauth/finish {state, code_verifier}: 202 {"status": "pending"} for the first `pending`
//                                polls, then 200 with the tokens ({access_token, refresh_token, expires_in,
//                                scope, athlete: {id, name}}); 400 for another state
// The two extras calls want "Authorization: Bearer" with a token the fake gave out (or add_device_token
// named), else 401 {"ok": false, "error": "unauthorized"}. Other paths 404.
//
// Scripts of the underlying server (http().script(...)) take precedence, so a test can make any path fail,
// wait or drop; http().requests() records everything, multipart parts in the order sent.
#pragma once

#include "tests/support/fake_http_server.h"

#include "core/base/json_text.h"

#include <QString>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace bm::test {

class FakeBrindlemarServer {
public:
    FakeBrindlemarServer();

    FakeHttpServer& http() { return m_http; }
    // "http://127.0.0.1:<port>": the base address a test puts into the settings.
    QString base_url() const { return m_http.qurl(); }
    std::string url(const std::string& path = {}) const { return m_http.url(path); }
    QString qurl(const std::string& path = {}) const { return m_http.qurl(path); }
    // "/api/v1" + `path`, for scripts and for reading the record.
    static std::string api_path(const std::string& path);

    // A token the extras calls accept, for the device.
    void add_device_token(const std::string& token, const std::string& device_id = "device");
    // The device a token belongs to; "" for an unknown token.
    std::string device_of_token(const std::string& token) const;
    // The stored extras of an athlete (null when none), and the weeks put under a plan UID, in order.
    Json extras_of(const std::string& athlete_id) const;
    std::vector<Json> weeks_of(const std::string& plan_uid) const;
    // The multipart parts of every accepted mail, in order.
    std::vector<std::vector<RecordedPart>> mails() const;

    // The broker's answers: the authorize address and state of begin, the number of pending finish polls and
    // the token answer that follows them.
    struct OAuthBroker {
        std::string authorize_url = "https://intervals.example/oauth/authorize?client_id=maker";
        std::string state = "broker-state-0123456789";
        int pending = 2;
        Json tokens = Json { { "access_token", "broker-access-token" }, { "refresh_token", "broker-refresh-token" },
            { "expires_in", 3600 }, { "scope", "ACTIVITY:READ,WELLNESS:READ,SETTINGS:WRITE,CALENDAR:WRITE" },
            { "athlete", Json { { "id", "i77" }, { "name", "Broker Athlete" } } } };
    };
    void set_oauth_broker(const OAuthBroker& broker);
    // The number of finish polls answered so far.
    int oauth_finish_polls() const;

private:
    void handle(const RecordedRequest& request, httplib::Response& response);

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_tokens; // token -> device id
    std::map<std::string, Json> m_extras; // athlete id -> {"updated_utc", "data"}
    std::map<std::string, std::vector<Json>> m_weeks; // plan UID -> weeks
    std::vector<std::vector<RecordedPart>> m_mails;
    int m_next_token = 1;
    OAuthBroker m_broker;
    int m_finish_polls = 0;
    FakeHttpServer m_http; // last: stops (and joins its handlers) before the state above goes
};

} // namespace bm::test
