/*
 * Runs the Intervals client against a fake HTTP server, and checks the credential lookup that
 * feeds it. The first tests call functions that turn a config map into a token, an authentication
 * variant or an IntervalsConfig. The fixture tests build a client whose base address is the
 * fake's, make calls and compare both ends: what the call returned or threw with the status and
 * address the client kept, and what the fake recorded. Scripted replies replace the fake's normal
 * answers, so a test scripts before it calls, and clears the recorded requests where it later
 * indexes them from zero.
 */
#include "core/intervals/intervals_api.h"
#include "core/intervals/intervals_auth.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/scoped_env.h"

#include "core/plan/json_io.h"
#include "core/settings/secret_crypto.h"

#include <gtest/gtest.h>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;

namespace {

const std::string ATHLETE = "i1001";
const std::string KEY = "key-1001-abc";

// A fake with one athlete and a client of it with the given credentials.
struct IntervalsFixture : ::testing::Test {
    // As a member the fake outlives the clients, which are locals of the test bodies and hold its
    // base address.
    FakeIntervalsServer fake;
    std::string token;

    IntervalsFixture()
    {
        // Two athletes with different keys make it possible to ask for an existing athlete with
        // somebody else's valid key, which is expected to give 403 where an empty key gives 401.
        fake.add_athlete(ATHLETE, KEY, "Erika Muster");
        fake.add_athlete("i2002", "key-2002", "Max Other");
        token = fake.issue_token(ATHLETE);
    }

    // Credentials and athlete id go into the config exactly as given. Tests can therefore hand in
    // blank, stored or damaged text, or an id full of path characters, and see how the client
    // itself treats it.
    IntervalsClient client(const QString& api_key, const QString& access_token, std::chrono::milliseconds timeout = 5s,
        const std::string& athlete = ATHLETE)
    {
        IntervalsConfig cfg;
        cfg.api_key = api_key;
        cfg.access_token = access_token;
        cfg.athlete_id = QString::fromStdString(athlete);
        cfg.base_url = fake.base_url();
        return IntervalsClient(cfg, timeout);
    }
    IntervalsClient key_client(std::chrono::milliseconds timeout = 5s)
    {
        // The empty access token is what makes the client fall back to Basic authentication with
        // the key.
        return client(QString::fromStdString(KEY), {}, timeout);
    }
    QString url(const std::string& path) const { return fake.base_url() + QString::fromStdString(path); }
};

Json cfg_of(const char* json) { return parse_json(json); }

QString qstr(const std::string& s) { return QString::fromStdString(s); }

} // namespace

TEST(IntervalsAuth, AccessTokenLookupStopsAtTheFirstNonBlankText)
{
    const QString stored = encrypt_secret(QStringLiteral("tok-stored"));
    // Without this check the "stored form is decrypted" row could pass on plain text that was
    // merely handed through.
    ASSERT_TRUE(is_encrypted_secret(stored));
    // Blank text and values that are not text let the lookup go on to oauth_access_token. A
    // damaged stored value counts as found: the result is empty and the usable tok-b behind it is
    // not taken.
    const struct {
        const char* name;
        Json cfg;
        QString expected;
    } rows[] = {
        { "plain access_token, trimmed", cfg_of(R"({"access_token": "  tok-a  ", "oauth_access_token": "tok-b"})"),
            QStringLiteral("tok-a") },
        { "blank access_token falls through", cfg_of(R"({"access_token": "   ", "oauth_access_token": "tok-b"})"),
            QStringLiteral("tok-b") },
        { "a number is no token text", cfg_of(R"({"access_token": 5, "oauth_access_token": "tok-b"})"),
            QStringLiteral("tok-b") },
        { "stored form is decrypted", Json { { "oauth_access_token", ss(stored) } }, QStringLiteral("tok-stored") },
        { "undecryptable ends the lookup empty",
            cfg_of(R"({"access_token": "bmenc1:AAAAdamaged", "oauth_access_token": "tok-b"})"), QString() },
        { "neither", cfg_of(R"({"api_key": "k"})"), QString() },
        { "not a map", cfg_of("null"), QString() },
    };
    for (const auto& row : rows)
        EXPECT_EQ(get_access_token(row.cfg), row.expected) << row.name;
}

// With no token the scheme is Basic with the fixed user API_KEY, and a config without any key
// still gives Basic with an empty password instead of no authentication.
TEST(IntervalsAuth, BearerWinsElseBasicWithTheKeyEvenWhenEmpty)
{
    const QString stored_key = encrypt_secret(QStringLiteral("k-plain"));
    const struct {
        const char* name;
        Json cfg;
        HttpAuth expected;
    } rows[] = {
        { "token", cfg_of(R"({"api_key": "k", "access_token": "tok"})"), HttpBearerAuth { QStringLiteral("tok") } },
        { "oauth token", cfg_of(R"({"api_key": "k", "oauth_access_token": " tok "})"),
            HttpBearerAuth { QStringLiteral("tok") } },
        { "key trimmed", cfg_of(R"({"api_key": " k1 ", "access_token": ""})"),
            HttpBasicAuth { QStringLiteral("API_KEY"), QStringLiteral("k1") } },
        { "stored key", Json { { "api_key", ss(stored_key) } },
            HttpBasicAuth { QStringLiteral("API_KEY"), QStringLiteral("k-plain") } },
        { "nothing", Json::object(), HttpBasicAuth { QStringLiteral("API_KEY"), QString() } },
    };
    for (const auto& row : rows) {
        const HttpAuth auth = build_requests_auth(row.cfg);
        // This has to be an ASSERT: the std::get calls below read the same alternative from the
        // expected value and would throw if the two variants differed.
        ASSERT_EQ(auth.index(), row.expected.index()) << row.name;
        if (const auto* b = std::get_if<HttpBearerAuth>(&auth)) {
            EXPECT_EQ(b->token, std::get<HttpBearerAuth>(row.expected).token) << row.name;
        }
        if (const auto* b = std::get_if<HttpBasicAuth>(&auth)) {
            EXPECT_EQ(b->user, std::get<HttpBasicAuth>(row.expected).user) << row.name;
            EXPECT_EQ(b->password, std::get<HttpBasicAuth>(row.expected).password) << row.name;
        }
    }

    HttpRequest untouched;
    // A blank token leaves the request as it was, so no bearer entry with empty text is set.
    BearerAuth(QStringLiteral("   ")).apply(untouched);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(untouched.auth));
    EXPECT_EQ(BearerAuth(QStringLiteral(" t ")).token(), QStringLiteral("t"));
}

TEST(IntervalsConfig, FromConfigNeedsTheAthleteAndKeepsTheServiceBase)
{
    // The numeric athlete_id arrives as text. The base_url given in the map has no effect: the
    // result is expected to hold the service address, so a config cannot send the credentials to
    // another host.
    const IntervalsConfig a = IntervalsConfig::from_config(
        cfg_of(R"({"athlete_id": 12345, "api_key": "k", "oauth_access_token": "t", "base_url": "http://evil/"})"));
    EXPECT_EQ(a.athlete_id, QStringLiteral("12345"));
    EXPECT_EQ(a.api_key, QStringLiteral("k"));
    EXPECT_EQ(a.access_token, QStringLiteral("t"));
    EXPECT_EQ(a.base_url, QStringLiteral("https://intervals.icu/api/v1"));

    // With both token keys filled, access_token wins, the same order as in get_access_token. The
    // missing api_key is no error and reads as empty.
    const IntervalsConfig b = IntervalsConfig::from_config(
        cfg_of(R"({"athlete_id": "i7", "access_token": "t1", "oauth_access_token": "t2"})"));
    EXPECT_EQ(b.access_token, QStringLiteral("t1"));
    EXPECT_EQ(b.api_key, QString());

    // The athlete id is the one required value here; without it no athlete path could be built.
    EXPECT_THROW(IntervalsConfig::from_config(cfg_of(R"({"api_key": "k"})")), JsonKeyError);
    EXPECT_EQ(IntervalsConfig().base_url, QString::fromLatin1(INTERVALS_API_BASE_URL));

    // Without a config the legacy root configuration is read; switched off, it names no athlete.
    bm::test::ScopedEnv env { { "BRINDLEMAR_DISABLE_ROOT_POINTER", "1" } };
    EXPECT_THROW(IntervalsClient {}, JsonKeyError);
}

TEST_F(IntervalsFixture, CredentialsDecideTheHeaderAndTheProfilePath)
{
    // A usable token changes two things together: the header becomes Bearer, and the profile is
    // read from /athlete/0 instead of the athlete's own id. A blank or undecryptable token counts
    // as none, so key and id are used. The activities path contains the id in both cases.
    const struct {
        const char* name;
        QString api_key;
        QString access_token;
        std::string profile_path;
        std::string authorization; // of both requests
    } rows[] = {
        { "token", QString(), qstr(token), "/athlete/0", "Bearer " + token },
        { "token and key", qstr(KEY), qstr(token), "/athlete/0", "Bearer " + token },
        { "stored token", qstr(KEY), encrypt_secret(qstr(token)), "/athlete/0", "Bearer " + token },
        { "undecryptable token", qstr(KEY), QStringLiteral("bmenc1:AAAAdamaged"), "/athlete/" + ATHLETE,
            "Basic " + QByteArray::fromStdString("API_KEY:" + KEY).toBase64().toStdString() },
        { "blank token", qstr(KEY), QStringLiteral("   "), "/athlete/" + ATHLETE,
            "Basic " + QByteArray::fromStdString("API_KEY:" + KEY).toBase64().toStdString() },
        { "stored key", encrypt_secret(qstr(KEY)), QString(), "/athlete/" + ATHLETE,
            "Basic " + QByteArray::fromStdString("API_KEY:" + KEY).toBase64().toStdString() },
    };
    for (const auto& row : rows) {
        // The rows share one fake, so the list is emptied to make entries 0 and 1 the two requests
        // of this row.
        fake.http().clear_requests();
        IntervalsClient c = client(row.api_key, row.access_token);
        const Json profile = c.fetch_athlete();
        // The answer must name the athlete even when the path said 0, where the token alone tells
        // the server who is meant.
        EXPECT_EQ(text_of(find_member(profile, "id")), ATHLETE) << row.name;
        EXPECT_TRUE(c.fetch_activities(QDate(2025, 4, 1), QDate(2025, 4, 19)).is_array()) << row.name;

        const auto recorded = fake.http().requests();
        // An ASSERT, because the two lines below index the list without a bounds check.
        ASSERT_EQ(recorded.size(), 2u) << row.name;
        EXPECT_EQ(recorded[0].path, FakeIntervalsServer::api_path(row.profile_path)) << row.name;
        EXPECT_EQ(recorded[1].path, FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/activities")) << row.name;
        for (const auto& r : recorded)
            EXPECT_EQ(r.header("Authorization"), row.authorization) << row.name;
        EXPECT_EQ(c.last_status_code(), 200) << row.name;
    }
}

TEST_F(IntervalsFixture, AnEmptyKeyIsStillSentAndTheRefusalRaisesWithItsStatus)
{
    IntervalsClient c = client(QString(), QString());
    try {
        c.fetch_athlete();
        // FAIL() returns from the test function and does not throw HttpStatusError, so the catch
        // below cannot hide it.
        FAIL() << "no failure";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    // The header goes out even though the key is empty. The refusal is therefore the server's
    // answer with its status, and not a check inside the client.
    EXPECT_EQ(fake.http().last_request().header("Authorization"), "Basic QVBJX0tFWTo=");
    EXPECT_EQ(fake.http().last_request().path, FakeIntervalsServer::api_path("/athlete/" + ATHLETE));
    EXPECT_EQ(c.last_status_code(), 401);

    // Somebody else's athlete: 403.
    IntervalsClient other = client(qstr(KEY), QString(), 5s, "i2002");
    EXPECT_THROW(other.fetch_athlete(), HttpStatusError);
    EXPECT_EQ(other.last_status_code(), 403);
}

TEST_F(IntervalsFixture, StatusAndAddressAreKeptForFailuresButNotForTransportFailures)
{
    // A 300 ms limit against a reply held back for 3 s makes the time-out certain and keeps the
    // test short.
    IntervalsClient fresh = key_client(300ms);
    // Scripted without a use count, the slow reply is still in place for the second wellness call
    // further down, which relies on it.
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/wellness"),
        FakeReply::delayed(3s, FakeReply::json(Json::array())));
    EXPECT_THROW(fresh.fetch_wellness(QDate(2025, 4, 1), QDate(2025, 4, 2)), HttpTransportError);
    // A client that has not yet received an answer has no status and no address, even after a
    // request was attempted.
    EXPECT_EQ(fresh.last_status_code(), std::nullopt);
    EXPECT_EQ(fresh.last_url(), std::nullopt);

    IntervalsClient c = key_client(300ms);
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/activities"),
        FakeReply::json(parse_json(R"({"status":404})"), 404));
    EXPECT_THROW(c.fetch_activities(QDate(2025, 4, 1), QDate(2025, 4, 2)), HttpStatusError);
    EXPECT_EQ(c.last_status_code(), 404);
    EXPECT_EQ(c.last_url(), url("/athlete/" + ATHLETE + "/activities")); // no query
    // The query was sent all the same; it is left out only of the address that is kept.
    EXPECT_EQ(fake.http().last_request().param("oldest"), "2025-04-01");

    try {
        c.fetch_wellness(QDate(2025, 4, 1), QDate(2025, 4, 2));
        FAIL() << "no time-out";
    } catch (const HttpTransportError& e) {
        EXPECT_STREQ(e.kind(), failure_kind::TIMEOUT);
    }
    // The time-out brought no answer, so status and address still describe the 404 of the
    // activities call before it. A caller cannot take them for details of the latest failure.
    EXPECT_EQ(c.last_status_code(), 404);
    EXPECT_EQ(c.last_url(), url("/athlete/" + ATHLETE + "/activities"));

    // The fake has no event 999 and answers 404 by itself. The status equals the one already kept,
    // so it is the address that proves both values were renewed.
    EXPECT_THROW(c.fetch_event_by_id(QStringLiteral("999")), HttpStatusError);
    EXPECT_EQ(c.last_status_code(), 404);
    EXPECT_EQ(c.last_url(), url("/athlete/" + ATHLETE + "/events/999"));
}

TEST_F(IntervalsFixture, FetchEventsSendsFourDatesInOneRequest)
{
    fake.add_event(ATHLETE, parse_json(R"({"start_date_local": "2025-04-03T00:00:00", "category": "WORKOUT"})"));
    IntervalsClient c = key_client();
    const Json events = c.fetch_events(QDate(2025, 4, 1), QDate(2025, 4, 19));
    ASSERT_EQ(events.size(), 1u);
    // The event was added without an id, so this one was assigned by the fake.
    EXPECT_TRUE(events[0]["id"].is_number_integer());
    ASSERT_EQ(fake.http().request_count(), 1u);
    const auto r = fake.http().last_request();
    EXPECT_EQ(r.path, FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/events"));
    // Comparing the raw text pins the order of the parameters and the doubling of each date, once
    // as oldest and newest and once as start and end. Without a query, find gives npos and substr
    // throws, which fails the test as well.
    EXPECT_EQ(
        r.target.substr(r.target.find('?')), "?oldest=2025-04-01&newest=2025-04-19&start=2025-04-01&end=2025-04-19");
}

TEST_F(IntervalsFixture, ReadsNeedJsonAndWritesTakeWhatComes)
{
    IntervalsClient c = key_client();
    const std::string items = FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/custom-item");
    fake.http().script(
        "GET", FakeIntervalsServer::api_path("/athlete/" + ATHLETE), FakeReply::text("<html>", 200, "text/html"));
    // For a read, status 200 is not enough: a body that is not JSON raises. The status is already
    // recorded by then, so the client reports 200 although the call failed.
    EXPECT_THROW(c.fetch_athlete(), JsonParseError);
    EXPECT_EQ(c.last_status_code(), 200);

    // A write accepts any of these bodies. An object comes back unchanged, while everything else
    // is wrapped under "result": nothing becomes null, the text [1, 2] is parsed into a list
    // although it is not labelled as JSON, and other text stays text.
    const struct {
        const char* name;
        FakeReply reply;
        Json expected;
    } rows[] = {
        { "204", FakeReply::empty(204), parse_json(R"({"result": null})") },
        { "empty 200", FakeReply::text("", 200, "application/json"), parse_json(R"({"result": null})") },
        { "plain text", FakeReply::text("saved", 200), parse_json(R"({"result": "saved"})") },
        { "JSON without its type", FakeReply::text("[1, 2]", 200), parse_json(R"({"result": [1, 2]})") },
        { "object", FakeReply::json(parse_json(R"({"id": 9, "name": "x"})")), parse_json(R"({"id": 9, "name": "x"})") },
    };
    for (const auto& row : rows) {
        // The use count of 1 spends the reply on this call, so it cannot answer for the next row.
        fake.http().script("POST", items, row.reply, 1);
        EXPECT_EQ(c.create_custom_item(parse_json(R"({"name": "x"})")), row.expected) << row.name;
    }
    // A body declared as JSON is held to it, also with a charset behind the type. The same kind of
    // text without that declaration is wrapped, as in the "saved" row.
    fake.http().script("POST", items, FakeReply::text("not json", 200, "application/json; charset=utf-8"), 1);
    EXPECT_THROW(c.create_custom_item(Json::object()), JsonParseError);
}

TEST_F(IntervalsFixture, CustomItemsRoundTripThroughTheFake)
{
    IntervalsClient c = key_client();
    const Json made = c.create_custom_item(parse_json(R"({"type": "FITNESS_CHART", "name": "Load"})"));
    ASSERT_TRUE(made["id"].is_number_integer());
    const QString id = qs(text_of(made["id"]));
    EXPECT_EQ(c.update_custom_item(id, parse_json(R"({"name": "Load 2"})"))["name"], "Load 2");
    c.delete_custom_item(id);
    EXPECT_EQ(c.last_status_code(), 200);
    // The second delete failing with 404 shows that the first one really removed the item.
    EXPECT_THROW(c.delete_custom_item(id), HttpStatusError);
    EXPECT_EQ(c.last_status_code(), 404);
    // Requests are recorded in call order: create, update, delete, and last the refused delete at
    // index 3.
    const auto r = fake.http().requests();
    EXPECT_EQ(r[0].json(), parse_json(R"({"type": "FITNESS_CHART", "name": "Load"})"));
    EXPECT_EQ(r[1].method, "PUT");
    EXPECT_EQ(r[2].method, "DELETE");
}

TEST_F(IntervalsFixture, ActivityByIdTriesThreeAddressesAndRaisesTheLast)
{
    fake.add_activity(ATHLETE, parse_json(R"({"id": "a77", "start_date_local": "2025-04-02T06:30:00"})"));
    const std::string first = FakeIntervalsServer::api_path("/athlete/" + ATHLETE + "/activities/a77");
    const std::string second = FakeIntervalsServer::api_path("/activities/a77");
    const std::string third = FakeIntervalsServer::api_path("/activity/a77");

    IntervalsClient c = key_client();
    // The first address answers with a list, the third with a single object, so callers get a
    // different shape depending on which one succeeded.
    EXPECT_TRUE(c.fetch_activity_by_id(QStringLiteral("a77")).is_array()); // the first one answers

    fake.http().clear_requests();
    // This script has no use count, so the first address also fails in the last part of the test,
    // where all three are tried again.
    fake.http().script("GET", first, FakeReply::json(Json::object(), 500));
    EXPECT_EQ(c.fetch_activity_by_id(QStringLiteral("a77"))["id"], "a77"); // the second is 404, the third answers
    auto r = fake.http().requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].path, first);
    EXPECT_EQ(r[1].path, second);
    EXPECT_EQ(r[2].path, third);

    // The three attempts now fail with 500, 404 and 502. The caller must see 502, the failure of
    // the last address, and not the first one met.
    fake.http().script("GET", third, FakeReply::json(Json::object(), 502));
    try {
        c.fetch_activity_by_id(QStringLiteral("a77"));
        FAIL() << "no failure";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.status(), 502);
    }
    EXPECT_EQ(c.last_url(), url("/activity/a77"));
}

TEST_F(IntervalsFixture, IdsStayOneSegmentOfThePath)
{
    // The id contains slashes, dots, a question mark and an equals sign. Put into the path
    // unescaped, it would climb to other addresses and start a query of its own.
    IntervalsClient c = client(qstr(KEY), QString(), 5s, "i1001/../../x?y=1");
    EXPECT_THROW(c.fetch_activities(QDate(2025, 4, 1), QDate(2025, 4, 2)), HttpStatusError);
    const auto r = fake.http().last_request();
    // rfind with position 0 can match only at the very start, so this is a prefix test. The dots
    // may stay as they are, because with each slash written as %2F they no longer form segments of
    // their own.
    EXPECT_EQ(r.target.rfind("/api/v1/athlete/i1001%2F..%2F..%2Fx%3Fy%3D1/activities?", 0), 0u) << r.target;
    EXPECT_FALSE(r.has_param("y"));
}
