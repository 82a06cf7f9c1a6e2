// A fake of the Intervals REST API for tests, on a FakeHttpServer (127.0.0.1, free port, one per test).
//
// It answers the paths the program uses under "/api/v1", with the service's field names:
//   GET  /athlete/{id}                         the profile (sportSettings, icu_api_key, icu_friend_invite_token,
//                                              profile_medium, ...)
//   GET  /athlete/{id}/activities              `oldest` required (else 400), `newest` (default today); newest first
//   GET  /athlete/{athleteId}/activities/{ids} the listed ids (comma separated) that exist
//   GET  /athlete/{id}/wellness                `oldest`, `newest` optional; by the entry's `id` (its day)
//   GET  /athlete/{id}/events                  `oldest` (default today), `newest` (default oldest + 6),
//                                              `category` (comma separated); by `start_date_local`
//   POST /athlete/{id}/events                  a new event with a new integer id (`upsertOnUid=true` updates the
//                                              event of the same `uid`; the parameter may be left out)
//   GET, PUT, DELETE /athlete/{id}/events/{eventId}         integer ids (else 400), unknown ones 404
//   GET, POST /athlete/{id}/custom-item; GET, PUT, DELETE /athlete/{id}/custom-item/{itemId}
//   GET  /activity/{id}
//   GET  /avatars/{id}.png                     a small picture, without authentication (the profiles'
//                                              `profile_medium` points here)
// Other paths 404. Requests authenticate with Basic "API_KEY" and an athlete's key, or with a Bearer token that
// issue_token gave out; else 401. The id "0" means the credentials' owner; another athlete's id gives 403.
// Unknown query parameters are ignored.
//
// Scripts of the underlying server (http().script(...)) take precedence, so a test can make any path fail,
// wait or drop; http().requests() records everything.
#pragma once

#include "tests/support/fake_http_server.h"

#include "core/base/json_text.h"

#include <QString>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bm::test {

struct FakeIntervalsAthlete {
    std::string id;
    std::string api_key;
    Json profile = Json::object(); // the answer of GET /athlete/{id}
    Json activities = Json::array();
    Json wellness = Json::array();
    Json events = Json::array(); // the calendar
    Json custom_items = Json::array();
    std::vector<std::string> tokens;
};

class FakeIntervalsServer {
public:
    FakeIntervalsServer();

    FakeHttpServer& http() { return m_http; }
    // "http://127.0.0.1:<port>/api/v1": the base a test hands to the client.
    QString base_url() const;
    // "/api/v1" + `path`, for scripts and for reading the record.
    static std::string api_path(const std::string& path);

    // An athlete with a key (may be empty: then only tokens let it in) and a profile with `name`.
    void add_athlete(const std::string& id, const std::string& api_key, const std::string& name = "Test Athlete");
    // A new bearer token for the athlete.
    std::string issue_token(const std::string& athlete_id);
    void add_activity(const std::string& athlete_id, Json activity);
    void add_wellness(const std::string& athlete_id, Json entry);
    // Stores the event with a new integer id (unless it has one) and returns it.
    Json add_event(const std::string& athlete_id, Json event);
    // Runs `fn` on the athlete's state under the fake's lock (the athlete must exist).
    void with_athlete(const std::string& athlete_id, const std::function<void(FakeIntervalsAthlete&)>& fn);
    // A copy of the athlete's calendar.
    Json events(const std::string& athlete_id) const;
    // Rewrites an answer after the fake has acted on the request (its state changed as usual): a create the
    // service made but answered too late, say. None: the answers as they are.
    using AnswerFilter = std::function<void(const RecordedRequest& request, httplib::Response& response)>;
    void set_answer_filter(AnswerFilter filter);

private:
    void handle(const RecordedRequest& request, httplib::Response& response);
    FakeIntervalsAthlete* authenticate(const RecordedRequest& request);
    FakeIntervalsAthlete* find(const std::string& id);

    mutable std::mutex m_mutex;
    std::vector<FakeIntervalsAthlete> m_athletes;
    long long m_next_id = 1001;
    int m_next_token = 1;
    AnswerFilter m_answer_filter;
    FakeHttpServer m_http; // last: stops (and joins its handlers) before the state above goes
};

} // namespace bm::test
