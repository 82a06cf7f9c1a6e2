// The fake answers as the service's own description says; later tests rely on it.
#include "tests/support/fake_intervals_server.h"

#include "core/net/http_client.h"

#include <gtest/gtest.h>

using namespace bm;
using bm::test::FakeIntervalsServer;

namespace {

// Each test gets its own fake server with two athletes. Both the key k1 and the token belong to
// i1, so i2 is the athlete that the caller may not read.
struct FakeFixture : ::testing::Test {
    FakeIntervalsServer fake;
    std::string token;
    FakeFixture()
    {
        fake.add_athlete("i1", "k1");
        fake.add_athlete("i2", "k2");
        token = fake.issue_token("i1");
    }
    // Signs in as i1 with Basic and k1 unless bearer is set, then with the token. A null body
    // sends none. http_send returns error statuses instead of raising them, which lets the tests
    // compare a 403 or 404 directly.
    HttpResponse call(const char* method, const std::string& path, const char* body = nullptr, bool bearer = false)
    {
        HttpRequest r;
        r.method = QString::fromLatin1(method);
        r.url = fake.base_url() + QString::fromStdString(path);
        if (bearer)
            r.auth = HttpBearerAuth { QString::fromStdString(token) };
        else
            r.auth = HttpBasicAuth { QStringLiteral("API_KEY"), QStringLiteral("k1") };
        if (body)
            r.body = HttpJsonBody { parse_json(body) };
        return http_send(r);
    }
};

} // namespace

TEST_F(FakeFixture, AnswersTheDescribedPathsWithTheirStatuses)
{
    // The id 0 means the athlete who signed in. Unknown query parameters such as whatever are
    // ignored, while a missing oldest or an event id that is no number gives 400; a well-formed id
    // without an event gives 404.
    const struct {
        const char* method;
        std::string path;
        int status;
    } rows[] = {
        { "GET", "/athlete/i1", 200 },
        { "GET", "/athlete/0", 200 },
        { "GET", "/athlete/i2", 403 },
        { "GET", "/athlete/i1/activities", 400 }, // oldest is required
        { "GET", "/athlete/i1/activities?oldest=2025-04-01&whatever=1", 200 },
        { "GET", "/athlete/i1/wellness", 200 },
        { "GET", "/athlete/i1/events?oldest=2025-04-01&newest=2025-04-07&start=x", 200 },
        { "GET", "/athlete/i1/events/abc", 400 },
        { "GET", "/athlete/i1/events/999999", 404 },
        { "GET", "/athlete/i1/unknown", 404 },
        { "GET", "/elsewhere/x", 404 },
        { "GET", "/activity/none", 404 },
    };
    for (const auto& row : rows)
        EXPECT_EQ(call(row.method, row.path).status, row.status) << row.method << " " << row.path;

    // Built without call(), which would add credentials to every request.
    HttpRequest anonymous;
    anonymous.url = fake.base_url() + QStringLiteral("/athlete/i1");
    EXPECT_EQ(http_send(anonymous).status, 401);
    // The token alone must lead from id 0 to i1.
    const Json profile = call("GET", "/athlete/0", nullptr, true).json();
    EXPECT_EQ(profile["id"], "i1");
    for (const char* field : { "sportSettings", "icu_api_key", "icu_friend_invite_token", "profile_medium" })
        EXPECT_TRUE(profile.contains(field)) << field;
}

TEST_F(FakeFixture, KeepsACalendarWithIntegerIds)
{
    const Json made = call("POST", "/athlete/i1/events",
        R"({"category": "WORKOUT", "name": "A", "start_date_local": "2025-04-02T00:00:00", "external_id": "u1"})")
                          .json();
    ASSERT_TRUE(made["id"].is_number_integer()); // accepted without upsertOnUid
    // The server chooses the id, so the later calls take their path from its answer.
    const std::string path = "/athlete/i1/events/" + std::to_string(made["id"].get<long long>());
    EXPECT_EQ(call("PUT", path, R"({"name": "B"})").json()["name"], "B");
    // The event of 2 April lies inside the window. A count of one also shows that PUT changed it
    // and added no second one.
    EXPECT_EQ(call("GET", "/athlete/i1/events?oldest=2025-04-01&newest=2025-04-03").json().size(), 1u);
    EXPECT_EQ(call("DELETE", path).status, 200);
    EXPECT_EQ(call("GET", path).status, 404);
    // Looks into the fake's own store, past the HTTP answers.
    EXPECT_TRUE(fake.events("i1").empty());
}
