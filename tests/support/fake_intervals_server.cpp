/*
 * Imitates a REST API for athletes, activities, wellness entries, events and custom items, with
 * its data held in memory. Each request that m_http passes on goes to handle(), which finds the
 * route, authenticates the caller, checks the athlete id and then reads or changes that athlete's
 * JSON lists; an optional filter may alter the answer afterwards. Tests fill the same lists
 * through the add_ methods and with_athlete(). m_mutex guards the athletes, the filter and the
 * counters. find() and authenticate() take no lock themselves, so their callers must hold it.
 */
#include "tests/support/fake_intervals_server.h"

#include <QDate>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace bm::test {

namespace {

// A 1x1 PNG.
const unsigned char AVATAR_PNG[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89,
    0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00,
    0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };

// Sets the status explicitly, so that the HTTP server below does not choose one by its own rule
// for answers without a status.
void reply(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(dump_compact(body), "application/json");
}

void error(httplib::Response& res, int status, const char* text)
{
    Json body = Json::object();
    body["status"] = status;
    body["error"] = text;
    reply(res, status, body);
}

// Keeps empty pieces and returns at least one: "a,,b" gives "a", "", "b", and "" gives one empty
// string. handle() counts on this when it addresses path segments by position.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(sep, start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// The calendar day of a local ISO date or date-time text.
std::optional<QDate> day_of(const std::string& text)
{
    if (text.size() < 10)
        return std::nullopt;
    // Only the first ten characters count, so a time after them is ignored. A day that the
    // calendar lacks, such as 30 February, gives std::nullopt.
    const QDate d = QDate::fromString(QString::fromStdString(text.substr(0, 10)), QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? std::optional(d) : std::nullopt;
}

std::optional<long long> integer_id(const std::string& text)
{
    // Ten digits at most, so that std::stoll cannot overflow. Signs, blanks and letters are
    // refused.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return std::nullopt;
    return std::stoll(text);
}

// Ids are compared as text, so a path segment can be matched directly against the stored value.
bool same_id(const Json& entry, const std::string& id) { return text_of(find_member(entry, "id")) == id; }

// The entries of `list` whose day (from `key`) lies in [oldest, newest].
Json in_range(const Json& list, const char* key, const QDate& oldest, const QDate& newest)
{
    Json out = Json::array();
    for (const Json& e : list) {
        const auto d = day_of(text_of(find_member(e, key)));
        // Both ends count. Entries without a valid day are left out, and a range with oldest after
        // newest gives an empty array.
        if (d && *d >= oldest && *d <= newest)
            out.push_back(e);
    }
    return out;
}

void sort_by_start(Json& list, bool newest_first)
{
    // Comparing text is enough, because ISO date-times of one format sort in time order. The
    // stable sort leaves entries with equal starts in the order they were stored.
    std::stable_sort(list.begin(), list.end(), [newest_first](const Json& a, const Json& b) {
        const std::string x = text_of(find_member(a, "start_date_local"));
        const std::string y = text_of(find_member(b, "start_date_local"));
        return newest_first ? x > y : x < y;
    });
}

} // namespace

FakeIntervalsServer::FakeIntervalsServer()
{
    // handle() locks and unlocks m_mutex itself, so the filter is fetched under a separate lock
    // afterwards and called with none held. It sees error answers too, such as 401 or 404. Replies
    // scripted on the HTTP server are played before its handler is asked, so they pass by both
    // handle() and the filter.
    m_http.set_handler([this](const RecordedRequest& r, httplib::Response& res) {
        handle(r, res);
        AnswerFilter filter;
        {
            std::lock_guard lock(m_mutex);
            filter = m_answer_filter;
        }
        if (filter)
            filter(r, res);
    });
}

void FakeIntervalsServer::set_answer_filter(AnswerFilter filter)
{
    std::lock_guard lock(m_mutex);
    m_answer_filter = std::move(filter);
}

QString FakeIntervalsServer::base_url() const { return m_http.qurl("/api/v1"); }

// Gives the path without host and port, the form in which requests are recorded and scripts are
// matched; base_url() gives the full address for a client.
std::string FakeIntervalsServer::api_path(const std::string& path) { return "/api/v1" + path; }

void FakeIntervalsServer::add_athlete(const std::string& id, const std::string& api_key, const std::string& name)
{
    std::lock_guard lock(m_mutex);
    FakeIntervalsAthlete a;
    a.id = id;
    a.api_key = api_key;
    // Splits at the first space: "A B C" gives firstname "A" and lastname "B C". Without a space
    // the whole name becomes firstname and lastname is empty.
    const auto space = name.find(' ');
    a.profile = Json::object();
    a.profile["id"] = id;
    a.profile["name"] = name;
    a.profile["firstname"] = name.substr(0, space);
    a.profile["lastname"] = space == std::string::npos ? std::string() : name.substr(space + 1);
    // handle() serves this address without credentials.
    a.profile["profile_medium"] = m_http.url("/avatars/" + id + ".png");
    a.profile["sex"] = "M";
    a.profile["city"] = "Teststadt";
    a.profile["country"] = "Germany";
    a.profile["timezone"] = "Europe/Berlin";
    a.profile["locale"] = "de";
    a.profile["icu_resting_hr"] = 48;
    a.profile["icu_weight"] = 71.5;
    a.profile["icu_api_key"] = api_key;
    a.profile["icu_friend_invite_token"] = "invite-" + id;
    // One entry has a null `ftp`, so clients meet a member that is present but has no value.
    a.profile["sportSettings"] = parse_json(R"([{"id": 1, "types": ["Ride", "VirtualRide"], "ftp": 250,
        "lthr": 165, "max_hr": 188}, {"id": 2, "types": ["Run", "VirtualRun"], "ftp": null, "lthr": 172,
        "max_hr": 192, "threshold_pace": 4.0}])");
    a.profile["custom_items"] = Json::array();
    m_athletes.push_back(std::move(a));
}

std::string FakeIntervalsServer::issue_token(const std::string& athlete_id)
{
    std::lock_guard lock(m_mutex);
    FakeIntervalsAthlete* a = find(athlete_id);
    if (!a)
        throw std::invalid_argument("fake Intervals: unknown athlete " + athlete_id);
    // The counter makes tokens differ even for one athlete. Earlier tokens stay in the list and
    // keep working.
    std::string token = "tok-" + athlete_id + "-" + std::to_string(m_next_token++) + "-a1b2c3d4e5";
    a->tokens.push_back(token);
    return token;
}

void FakeIntervalsServer::with_athlete(
    const std::string& athlete_id, const std::function<void(FakeIntervalsAthlete&)>& fn)
{
    // `fn` runs under the lock, so it can change several members before a request sees them. The
    // reference must not be kept after `fn` returns.
    std::lock_guard lock(m_mutex);
    FakeIntervalsAthlete* a = find(athlete_id);
    if (!a)
        throw std::invalid_argument("fake Intervals: unknown athlete " + athlete_id);
    fn(*a);
}

void FakeIntervalsServer::add_activity(const std::string& athlete_id, Json activity)
{
    // Stored as given: no id is assigned, so the caller supplies the `id` and `start_date_local`
    // that the activity routes look at.
    with_athlete(athlete_id, [&](FakeIntervalsAthlete& a) { a.activities.push_back(std::move(activity)); });
}

void FakeIntervalsServer::add_wellness(const std::string& athlete_id, Json entry)
{
    with_athlete(athlete_id, [&](FakeIntervalsAthlete& a) { a.wellness.push_back(std::move(entry)); });
}

Json FakeIntervalsServer::add_event(const std::string& athlete_id, Json event)
{
    with_athlete(athlete_id, [&](FakeIntervalsAthlete& a) {
        // An id from the caller is kept; otherwise the counter gives one. The lambda changes the
        // local `event`, so the returned copy holds the id under which the event can be requested.
        if (!find_member(event, "id"))
            event["id"] = m_next_id++;
        event["athlete_id"] = athlete_id;
        a.events.push_back(event);
    });
    return event;
}

Json FakeIntervalsServer::events(const std::string& athlete_id) const
{
    std::lock_guard lock(m_mutex);
    for (const FakeIntervalsAthlete& a : m_athletes)
        if (a.id == athlete_id)
            return a.events;
    // Unlike with_athlete(), an unknown athlete gives an empty array here and no exception.
    return Json::array();
}

FakeIntervalsAthlete* FakeIntervalsServer::find(const std::string& id)
{
    // The result points into m_athletes, so it may be used only while the caller holds the lock.
    for (FakeIntervalsAthlete& a : m_athletes)
        if (a.id == id)
            return &a;
    return nullptr;
}

FakeIntervalsAthlete* FakeIntervalsServer::authenticate(const RecordedRequest& r)
{
    if (const auto basic = r.basic_credentials()) {
        // The user name is the fixed text API_KEY and the password is the athlete's key. An empty
        // password is refused, and an athlete with an empty key cannot be reached this way. Once
        // Basic credentials were read, the bearer branch is not tried.
        if (basic->first != "API_KEY" || basic->second.empty())
            return nullptr;
        for (FakeIntervalsAthlete& a : m_athletes)
            if (!a.api_key.empty() && a.api_key == basic->second)
                return &a;
        return nullptr;
    }
    if (const auto token = r.bearer_token()) {
        for (FakeIntervalsAthlete& a : m_athletes)
            if (std::find(a.tokens.begin(), a.tokens.end(), *token) != a.tokens.end())
                return &a;
    }
    return nullptr;
}

void FakeIntervalsServer::handle(const RecordedRequest& r, httplib::Response& res)
{
    // Held for the whole request, so each one sees and changes the lists as a single step.
    std::lock_guard lock(m_mutex);
    const std::vector<std::string> seg = split(r.path, '/'); // "", "api", "v1", ...
    if (r.method == "GET" && seg.size() == 3 && seg[1] == "avatars") {
        res.status = 200;
        // The length is passed because the image contains zero bytes, at which a plain C string
        // would end.
        res.set_content(std::string(reinterpret_cast<const char*>(AVATAR_PNG), sizeof AVATAR_PNG), "image/png");
        return;
    }
    // "/api/v1/athlete/0" splits into "", "api", "v1", "athlete", "0", which is 5 segments. Fewer
    // would make seg[4] and begin() + 5 below invalid.
    if (seg.size() < 5 || seg[1] != "api" || seg[2] != "v1")
        return error(res, 404, "Not Found");
    const std::string& root = seg[3];
    const std::vector<std::string> rest(seg.begin() + 5, seg.end()); // after athlete/{id} or activity/{id}

    // Which route, before anyone is asked for credentials: unknown paths are 404 for everybody.
    enum class Route {
        Profile,
        Activities,
        ActivitiesByIds,
        Wellness,
        Events,
        Event,
        CustomItems,
        CustomItem,
        Activity
    };
    // Stays empty for unknown paths. A trailing slash adds an empty segment, so
    // "/api/v1/athlete/0/" matches no route and gets 404.
    std::optional<Route> route;
    if (root == "activity" && rest.empty())
        route = Route::Activity;
    else if (root == "athlete") {
        if (rest.empty())
            route = Route::Profile;
        else if (rest[0] == "activities")
            route = rest.size() == 1 ? std::optional(Route::Activities)
                : rest.size() == 2   ? std::optional(Route::ActivitiesByIds)
                                     : std::nullopt;
        else if (rest[0] == "wellness" && rest.size() == 1)
            route = Route::Wellness;
        else if (rest[0] == "events")
            route = rest.size() == 1 ? std::optional(Route::Events)
                : rest.size() == 2   ? std::optional(Route::Event)
                                     : std::nullopt;
        else if (rest[0] == "custom-item")
            route = rest.size() == 1 ? std::optional(Route::CustomItems)
                : rest.size() == 2   ? std::optional(Route::CustomItem)
                                     : std::nullopt;
    }
    if (!route)
        return error(res, 404, "Not Found");

    // The order of checks decides the status: unknown path 404, then bad credentials 401, then a
    // foreign athlete id 403, and after that a wrong method 405.
    FakeIntervalsAthlete* me = authenticate(r);
    if (!me)
        return error(res, 401, "Unauthorized");

    // Handled ahead of the athlete check because seg[4] is an activity id here. The caller's own
    // activity gives 200, one of another athlete 403, and an id nobody has 404.
    if (*route == Route::Activity) {
        if (r.method != "GET")
            return error(res, 405, "Method Not Allowed");
        for (const Json& a : me->activities)
            if (same_id(a, seg[4]))
                return reply(res, 200, a);
        for (const FakeIntervalsAthlete& other : m_athletes)
            for (const Json& a : other.activities)
                if (same_id(a, seg[4]))
                    return error(res, 403, "Forbidden");
        return error(res, 404, "Not Found");
    }

    // "0" stands for the athlete whose credentials were sent.
    const std::string& path_id = seg[4];
    if (path_id != "0" && path_id != me->id)
        return error(res, 403, "Forbidden");
    FakeIntervalsAthlete& a = *me;
    const QDate today = QDate::currentDate();
    // A missing parameter takes the fallback; one that is present but no valid day, even an empty
    // one, gives std::nullopt and leads to a 400.
    auto date_param = [&r](const char* name, const QDate& fallback) -> std::optional<QDate> {
        if (!r.has_param(name))
            return fallback;
        return day_of(r.param(name));
    };

    switch (*route) {
    case Route::Profile:
        if (r.method != "GET")
            return error(res, 405, "Method Not Allowed");
        return reply(res, 200, a.profile);
    case Route::Activities: {
        if (r.method != "GET")
            return error(res, 405, "Method Not Allowed");
        // Checked first, since date_param() would otherwise quietly use today for a missing
        // `oldest`.
        if (!r.has_param("oldest"))
            return error(res, 400, "Required parameter 'oldest' is not present");
        const auto oldest = date_param("oldest", today);
        const auto newest = date_param("newest", today);
        if (!oldest || !newest)
            return error(res, 400, "Bad Request");
        Json list = in_range(a.activities, "start_date_local", *oldest, *newest);
        sort_by_start(list, true);
        return reply(res, 200, list);
    }
    case Route::ActivitiesByIds: {
        if (r.method != "GET")
            return error(res, 405, "Method Not Allowed");
        Json list = Json::array();
        // The answer follows the order of the ids in the path: "9,5" gives 9 before 5, however
        // they are stored. Unknown ids are skipped without an error, and a repeated id is returned
        // again.
        for (const std::string& id : split(rest[1], ','))
            for (const Json& act : a.activities)
                if (same_id(act, id))
                    list.push_back(act);
        return reply(res, 200, list);
    }
    case Route::Wellness: {
        if (r.method != "GET")
            return error(res, 405, "Method Not Allowed");
        // The wide bounds make both parameters optional in practice. A wellness entry's `id` is
        // its day, and the list keeps its stored order.
        const auto oldest = date_param("oldest", QDate(1900, 1, 1));
        const auto newest = date_param("newest", QDate(2999, 12, 31));
        if (!oldest || !newest)
            return error(res, 400, "Bad Request");
        return reply(res, 200, in_range(a.wellness, "id", *oldest, *newest));
    }
    case Route::Events: {
        if (r.method == "GET") {
            const auto oldest = date_param("oldest", today);
            if (!oldest)
                return error(res, 400, "Bad Request");
            // Needs the parsed `oldest`, hence the two separate checks. Adding 6 days with both
            // ends counted gives a week: from the 1st to the 7th.
            const auto newest = date_param("newest", oldest->addDays(6));
            if (!newest)
                return error(res, 400, "Bad Request");
            Json list = in_range(a.events, "start_date_local", *oldest, *newest);
            if (r.has_param("category")) {
                // An event stays when its category equals one of the listed names exactly: "A,B"
                // keeps A and B.
                const std::vector<std::string> wanted = split(r.param("category"), ',');
                Json kept = Json::array();
                for (const Json& e : list)
                    if (std::find(wanted.begin(), wanted.end(), text_of(find_member(e, "category"))) != wanted.end())
                        kept.push_back(e);
                list = std::move(kept);
            }
            sort_by_start(list, false);
            return reply(res, 200, list);
        }
        if (r.method == "POST") {
            const auto body = try_parse_json(r.body);
            if (!body || !body->is_object())
                return error(res, 400, "Bad Request");
            Json event = *body;
            // Updates the first event with the same uid instead of adding one. Members of the body
            // overwrite the stored ones, members it lacks stay, and the stored id survives.
            // Without a match the event is added below as a new one.
            if (r.param("upsertOnUid") == "true" && find_member(event, "uid")) {
                for (Json& e : a.events) {
                    if (text_of(find_member(e, "uid")) == text_of(find_member(event, "uid"))) {
                        for (auto it = event.begin(); it != event.end(); ++it)
                            if (it.key() != "id")
                                e[it.key()] = it.value();
                        return reply(res, 200, e);
                    }
                }
            }
            // Replaces any id the client sent. Events and custom items draw on the same counter.
            event["id"] = m_next_id++;
            event["athlete_id"] = a.id;
            a.events.push_back(event);
            return reply(res, 200, event);
        }
        return error(res, 405, "Method Not Allowed");
    }
    case Route::Event:
    case Route::CustomItem: {
        // Events and custom items share this code. The reference makes PUT and DELETE work on the
        // stored list, not on a copy.
        Json& list = *route == Route::Event ? a.events : a.custom_items;
        const auto id = integer_id(rest[1]);
        if (!id)
            return error(res, 400, "Bad Request");
        // Turning the number back into text drops leading zeros, so "007" finds the entry with id
        // 7.
        auto it
            = std::find_if(list.begin(), list.end(), [&](const Json& e) { return same_id(e, std::to_string(*id)); });
        if (it == list.end())
            return error(res, 404, "Not Found");
        if (r.method == "GET")
            return reply(res, 200, *it);
        if (r.method == "PUT") {
            const auto body = try_parse_json(r.body);
            if (!body || !body->is_object())
                return error(res, 400, "Bad Request");
            // A partial update: members missing from the body stay as they are, and a null is
            // stored as null. The id is skipped so that the entry remains reachable under its
            // path.
            for (auto m = body->begin(); m != body->end(); ++m)
                if (m.key() != "id")
                    (*it)[m.key()] = m.value();
            return reply(res, 200, *it);
        }
        if (r.method == "DELETE") {
            list.erase(it);
            if (*route == Route::CustomItem) {
                // This answer has no body, so the status must be set here; left unset, the HTTP
                // server would turn it into a 404.
                res.status = 200;
                return;
            }
            return reply(res, 200, Json::object());
        }
        return error(res, 405, "Method Not Allowed");
    }
    case Route::CustomItems: {
        if (r.method == "GET")
            return reply(res, 200, a.custom_items);
        if (r.method == "POST") {
            const auto body = try_parse_json(r.body);
            if (!body || !body->is_object())
                return error(res, 400, "Bad Request");
            Json item = *body;
            item["id"] = m_next_id++;
            item["athlete_id"] = a.id;
            a.custom_items.push_back(item);
            return reply(res, 200, item);
        }
        return error(res, 405, "Method Not Allowed");
    }
    // Already answered before the switch; listed so that the switch names every route.
    case Route::Activity:
        break;
    }
}

} // namespace bm::test
