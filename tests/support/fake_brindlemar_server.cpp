/*
 * Answers the maker's API from maps and lists in memory. Requests reach `handle` through the
 * callback given to the HTTP server; it picks the branch by method and path, checks the input,
 * changes the state and writes the reply. Tests seed and read the same state through the other
 * methods. One mutex guards it all, and the readers return copies, so a test can inspect a result
 * while further requests come in.
 */
#include "tests/support/fake_brindlemar_server.h"

#include <QDateTime>

#include <algorithm>
#include <optional>

namespace bm::test {

namespace {

const std::string API = "/api/v1";

void reply(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(dump_compact(body), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& code)
{
    reply(res, status, Json { { "ok", false }, { "error", code } });
}

std::string now_utc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

// JSON that parses but isn't an object, such as `[1]`, counts as unreadable too, so callers can
// look up members at once.
std::optional<Json> json_body(const RecordedRequest& request)
{
    std::optional<Json> body = try_parse_json(request.body);
    if (!body || !body->is_object())
        return std::nullopt;
    return body;
}

std::string text_member(const Json& obj, const char* key) { return py_strip(member_text(obj, key)); }

// The result points into `parts`, so it is valid only as long as that vector is unchanged; null
// means no such part.
const RecordedPart* part_named(const std::vector<RecordedPart>& parts, const std::string& name)
{
    const auto it = std::find_if(parts.begin(), parts.end(), [&](const RecordedPart& p) { return p.name == name; });
    return it == parts.end() ? nullptr : &*it;
}

} // namespace

FakeBrindlemarServer::FakeBrindlemarServer()
{
    m_http.set_handler(
        [this](const RecordedRequest& request, httplib::Response& response) { handle(request, response); });
}

std::string FakeBrindlemarServer::api_path(const std::string& path) { return API + path; }

void FakeBrindlemarServer::add_device_token(const std::string& token, const std::string& device_id)
{
    std::lock_guard lock(m_mutex);
    m_tokens[token] = device_id;
}

std::string FakeBrindlemarServer::device_of_token(const std::string& token) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_tokens.find(token);
    return it == m_tokens.end() ? std::string() : it->second;
}

Json FakeBrindlemarServer::extras_of(const std::string& athlete_id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_extras.find(athlete_id);
    return it == m_extras.end() ? Json() : it->second;
}

std::vector<Json> FakeBrindlemarServer::weeks_of(const std::string& plan_uid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_weeks.find(plan_uid);
    return it == m_weeks.end() ? std::vector<Json> {} : it->second;
}

std::vector<std::vector<RecordedPart>> FakeBrindlemarServer::mails() const
{
    std::lock_guard lock(m_mutex);
    return m_mails;
}

void FakeBrindlemarServer::handle(const RecordedRequest& request, httplib::Response& response)
{
    const std::string& path = request.path;
    // The slash belongs to the test: "/api/v10/x" must not match. The route below keeps its
    // leading slash, so "/api/v1/plans/w1" becomes "/plans/w1".
    if (path.rfind(API + "/", 0) != 0)
        return; // 404
    const std::string route = path.substr(API.size());
    // Held to the end of the request, so each check and the change that follows it are one step.
    // The mutex isn't recursive: calling `device_of_token` or another locking method from here
    // would deadlock.
    std::lock_guard lock(m_mutex);

    if (request.method == "PUT" && route.rfind("/plans/", 0) == 0) {
        const std::string uid = route.substr(7);
        const std::optional<Json> week = json_body(request);
        // A further slash is refused, so "/plans/a/b" gets 400 and is not stored under "a/b".
        if (uid.empty() || uid.find('/') != std::string::npos || !week)
            return refuse(response, 400, "invalid_week");
        // Appends, so a week put twice is kept twice.
        m_weeks[uid].push_back(*week);
        return reply(response, 200, Json { { "ok", true } });
    }
    if (request.method != "POST")
        return;

    if (route == "/nutrition/mail") {
        // The first missing part in this order names the error: without `subject` and `pdf` the
        // answer is "brindlemar.mail.subject_missing". Only presence counts; an empty part passes.
        for (const char* name : { "plan_uid", "to_email", "subject", "html_body", "text_body" })
            if (!part_named(request.parts, name))
                return refuse(response, 400, std::string("brindlemar.mail.") + name + "_missing");
        if (!part_named(request.parts, "pdf"))
            return refuse(response, 400, "brindlemar.mail.pdf_missing");
        m_mails.push_back(request.parts);
        return reply(response, 200, Json { { "ok", true } });
    }

    // The mail route has to be handled before this point, since its multipart body is not JSON.
    const std::optional<Json> body = json_body(request);
    if (!body)
        return refuse(response, 400, "invalid_json");
    const std::string device = text_member(*body, "device_id");

    if (route == "/intervals/oauth/begin")
        return reply(response, 200,
            Json { { "authorize_url", m_broker.authorize_url }, { "state", m_broker.state } });
    if (route == "/intervals/oauth/finish") {
        if (text_member(*body, "state") != m_broker.state)
            return refuse(response, 400, "unknown_state");
        // With `pending` at 2, the counter reads 0 and 1 for two 202 answers, then 2 for the
        // tokens. It goes on counting after that; polls with a wrong state return earlier and
        // don't count.
        if (m_finish_polls++ < m_broker.pending)
            return reply(response, 202, Json { { "status", "pending" } });
        return reply(response, 200, m_broker.tokens);
    }

    if (route == "/device/register") {
        const Json* intervals = find_object(*body, "intervals");
        if (device.empty() || text_member(*body, "action_id").empty() || !intervals
            || text_member(*intervals, "access_token").empty())
            return refuse(response, 400, "invalid_registration");
        // Every registration gets a fresh token, starting with "device-token-1", and earlier
        // tokens of the device stay valid.
        const std::string token = "device-token-" + std::to_string(m_next_token++);
        m_tokens[token] = device;
        return reply(response, 200, Json { { "ok", true }, { "device_token", token } });
    }

    if (route != "/athlete-extras/get" && route != "/athlete-extras/store")
        return;
    const std::optional<std::string> bearer = request.bearer_token();
    // Comes before the field checks, so a request with an unknown token and missing fields gets
    // 401, not 400.
    if (!bearer || m_tokens.find(*bearer) == m_tokens.end())
        return refuse(response, 401, "unauthorized");
    const std::string athlete = text_member(*body, "athlete_id");
    if (device.empty() || athlete.empty())
        return refuse(response, 400, "invalid_request");
    if (route == "/athlete-extras/get") {
        const auto it = m_extras.find(athlete);
        return reply(response, 200, Json { { "ok", true }, { "extras", it == m_extras.end() ? Json() : it->second } });
    }
    const Json* extras = find_object(*body, "extras");
    if (!extras || text_member(*body, "action_id").empty())
        return refuse(response, 400, "invalid_request");
    // Taken once, so the time in the answer equals the one a later get returns.
    const std::string updated = now_utc();
    // Replaces the athlete's earlier extras as a whole; nothing is merged.
    m_extras[athlete] = Json { { "updated_utc", updated }, { "data", *extras } };
    reply(response, 200, Json { { "ok", true }, { "updated_utc", updated } });
}

void FakeBrindlemarServer::set_oauth_broker(const OAuthBroker& broker)
{
    std::lock_guard lock(m_mutex);
    m_broker = broker;
    // A new broker starts with its full number of pending answers, even after earlier polls.
    m_finish_polls = 0;
}

int FakeBrindlemarServer::oauth_finish_polls() const
{
    std::lock_guard lock(m_mutex);
    return m_finish_polls;
}

} // namespace bm::test
