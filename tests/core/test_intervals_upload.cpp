/*
 * Checks the way from stored settings and a project document to calendar events: picking the
 * target athlete and its credentials, sending and listing events, and turning a plan into event
 * payloads. The configuration and calendar tests share a fixture that joins a settings folder on
 * disk with a fake server; settings have to be saved before a run configuration is built, because
 * building reads them. The flattening and payload tests need neither: they pass hand-written
 * workouts, or those made by prepare_plan, to build_payload with a small configuration object. The
 * source of new uids outlives a single test, so the test that replaces it has to put it back.
 */
#include "core/intervals/intervals_upload.h"

#include "core/settings/app_config.h"
#include "core/intervals/event_payloads.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

using namespace bm;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using bm::test::MANAGED;
using bm::test::MANAGED_KEY;
using bm::test::OWN;
using bm::test::OWN_KEY;
using bm::test::q;

namespace {

// An empty athlete_id leaves the project without a chosen athlete, which makes the linked own
// athlete the target. The level field is only there so that a test can see it survive a write to
// its neighbour.
Json plan_with_athlete(const char* athlete_id)
{
    Json doc
        = parse_json(R"({"plan": {"uid": "u-1"}, "athlete": {"level": "Experte", "athlete_id": ""}, "phases": []})");
    doc["athlete"]["athlete_id"] = athlete_id;
    return doc;
}

// Each test starts from an empty settings folder; `settings` writes a document built from the defaults.
class UploadSetup : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so request counts and stored events
    // start from nothing every time.
    FakeIntervalsServer fake;

    void SetUp() override
    {
        // Cleared before as well as after, because an aborted earlier run may have left its
        // settings behind, and one test puts a folder in the place of app_config.json.
        QDir(app_data_dir()).removeRecursively();
        fake.add_athlete(OWN, OWN_KEY, "Own");
        fake.add_athlete(MANAGED, MANAGED_KEY, "Managed");
    }
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    // Starts from the defaults and not from what is on disk, so a second call within a test
    // replaces the first one's settings, roster entries included.
    static void settings(const std::function<void(Json&)>& change)
    {
        Json cfg = default_app_config();
        change(cfg);
        save_app_config(cfg);
    }
    // With the default empty token the own athlete is reached by API key; a filled token is sent
    // instead of the key, even when both are stored.
    static void link_own(Json& cfg, const std::string& key = OWN_KEY, const std::string& token = "")
    {
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = key;
        cfg["intervals"]["oauth_access_token"] = token;
    }
    // An empty key is allowed here on purpose: it makes a roster entry that is found by its id but
    // has no credentials.
    static void add_managed(Json& cfg, const std::string& id, const std::string& key)
    {
        cfg["coaching_slots"]["athletes"].push_back(Json { { "athlete_id", id }, { "api_key", key }, { "name", "M" } });
    }

    // Reads the settings at the moment of the call, so settings() has to run first. The fake's
    // address is handed in, which sends later calendar calls to the fake instead of the real
    // service.
    RuntimeConfig setup(const Json& document) { return build_runtime_cfg(document, fake.base_url()); }

    // Only UploadConfigError becomes text. Another exception type escapes and fails the test, and
    // a set-up that succeeds gives a fixed text that matches none of the expected messages.
    std::string failure_of(const Json& document)
    {
        try {
            setup(document);
        } catch (const UploadConfigError& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

Json training(const char* json) { return parse_json(json); }

} // namespace

// ---- Configuration ----------------------------------------------------------------------------------------

TEST_F(UploadSetup, WithoutAProjectAthleteTheOwnAthleteIsTheTargetAndItsIdIsHandedBack)
{
    settings([](Json& cfg) { link_own(cfg, "  " + OWN_KEY + "  "); });
    const Json document = plan_with_athlete("");
    const RuntimeConfig run = setup(document);
    EXPECT_EQ(run.cfg.at("athlete_id"), OWN);
    EXPECT_EQ(run.cfg.at("api_key"), OWN_KEY) << "trimmed";
    EXPECT_EQ(run.cfg.at("oauth_access_token"), "");
    EXPECT_EQ(run.cfg.at("base_url"), ss(fake.base_url()));
    EXPECT_EQ(run.cfg.at("phase_note_show_on_fitness_line"), false);
    // Filled only because the document's own field was empty. The id travels beside the
    // configuration, so the caller decides when and where to write it.
    EXPECT_EQ(run.athlete_id_for_document, q(OWN));
    EXPECT_EQ(document.at("athlete").at("athlete_id"), "") << "the run's copy is only read";
    EXPECT_EQ(fake.http().request_count(), 0u) << "the set-up sends nothing, so a dry run hands the id back as well";

    // The GUI thread writes the id into the live document once; a chosen athlete is never overwritten.
    Json live = plan_with_athlete("");
    // The result tells whether the document was changed: true for the empty field, then false for
    // the same document, which by now holds i42.
    EXPECT_TRUE(store_upload_athlete_id(live, run.athlete_id_for_document));
    EXPECT_EQ(live.at("athlete").at("athlete_id"), OWN);
    EXPECT_EQ(live.at("athlete").at("level"), "Experte") << "the rest of the athlete object stays";
    EXPECT_FALSE(store_upload_athlete_id(live, run.athlete_id_for_document)) << "compare before set";
    Json chosen = plan_with_athlete("i99");
    EXPECT_FALSE(store_upload_athlete_id(chosen, q(OWN)));
    EXPECT_EQ(chosen.at("athlete").at("athlete_id"), "i99");
    // A document without an athlete object gets one, so the caller need not prepare it.
    Json bare = Json::object();
    EXPECT_TRUE(store_upload_athlete_id(bare, q(OWN)));
    EXPECT_EQ(dump_compact(bare), R"({"athlete":{"athlete_id":"i42"}})");
}

TEST_F(UploadSetup, TheProjectAthleteWinsAndItsIdStaysWhereItIs)
{
    // Both kinds of credentials are stored at once, so a mix-up between the own athlete and the
    // roster would show in the values below.
    settings([](Json& cfg) {
        link_own(cfg, OWN_KEY, "own-token");
        add_managed(cfg, MANAGED, MANAGED_KEY);
    });
    const RuntimeConfig managed = setup(plan_with_athlete(MANAGED.c_str()));
    EXPECT_EQ(managed.cfg.at("athlete_id"), MANAGED);
    EXPECT_EQ(managed.cfg.at("api_key"), MANAGED_KEY);
    EXPECT_EQ(managed.cfg.at("oauth_access_token"), "") << "a managed athlete never comes with a token";
    // Empty means there is nothing to write back, as the document already names this athlete.
    EXPECT_EQ(managed.athlete_id_for_document, "");

    const RuntimeConfig own = setup(plan_with_athlete(OWN.c_str()));
    EXPECT_EQ(own.cfg.at("oauth_access_token"), "own-token");
    EXPECT_EQ(own.cfg.at("api_key"), OWN_KEY);

    // An id in an older place is the target, and the document's empty `athlete.athlete_id` takes it.
    Json older = plan_with_athlete("");
    // The blanks around the id have to be trimmed before the roster lookup, otherwise no entry
    // would match and the set-up would fail for lack of credentials.
    older["athlete"]["intervals"] = { { "athlete_id", " " + MANAGED + " " } };
    const RuntimeConfig from_older = setup(older);
    EXPECT_EQ(from_older.cfg.at("athlete_id"), MANAGED);
    EXPECT_EQ(from_older.athlete_id_for_document, q(MANAGED));
    // This document has no athlete object at all; the top-level intervals object alone is enough
    // to find the target.
    Json top = Json { { "intervals", { { "athlete_id", MANAGED } } } };
    EXPECT_EQ(setup(top).cfg.at("athlete_id"), MANAGED);
}

TEST_F(UploadSetup, FailuresCarryTheirMessagesAndNothingIsSent)
{
    settings([](Json& cfg) {
        link_own(cfg);
        add_managed(cfg, MANAGED, "");
    });
    EXPECT_EQ(failure_of(plan_with_athlete(MANAGED.c_str())), UPLOAD_NO_CREDENTIALS_MESSAGE)
        << "a managed athlete without a roster key";
    EXPECT_EQ(failure_of(plan_with_athlete("i555")), UPLOAD_NO_CREDENTIALS_MESSAGE)
        << "an athlete that is neither the own one nor in the roster";

    // Replaces the settings above, so the roster is gone too. The two failures then differ by what
    // is known: with an empty project id there is no target, while a named target is known but has
    // no usable key.
    settings([](Json& cfg) {
        link_own(cfg);
        cfg["intervals"]["linked"] = false;
    });
    EXPECT_EQ(failure_of(plan_with_athlete("")), UPLOAD_NO_ATHLETE_MESSAGE) << "an own id that is not linked";
    EXPECT_EQ(failure_of(plan_with_athlete(OWN.c_str())), UPLOAD_NO_CREDENTIALS_MESSAGE)
        << "the own id without the link reaches no key";
    EXPECT_EQ(fake.http().request_count(), 0u);

    // The checks above compare with the constants themselves and would not notice a changed
    // wording, so the full texts are pinned here.
    EXPECT_EQ(std::string(UPLOAD_NO_ATHLETE_MESSAGE),
        "Intervals Upload: Kein Athlete im Projekt ausgewählt. Bitte own_athlete verlinken oder einen managed "
        "Athleten auswählen.");
    EXPECT_EQ(std::string(UPLOAD_NO_CREDENTIALS_MESSAGE),
        "Intervals Upload: Zugangsdaten fehlen. Bitte den Athlete verlinken (own_athlete) oder beim managed "
        "Athleten einen API-Key hinterlegen.");
}

TEST_F(UploadSetup, AnUnreadableSettingsFileGivesTheLinkStateMessageWithItsCause)
{
    // A missing file would not do, since the point is a path that exists but cannot be read as a
    // file. mkpath also creates the settings folder on the way. The test stops here if that fails,
    // as the rest would prove nothing.
    ASSERT_TRUE(QDir().mkpath(app_data_dir() + QStringLiteral("/app_config.json"))); // a folder where the file goes
    const std::string message = failure_of(plan_with_athlete(MANAGED.c_str()));
    const std::string prefix = "Intervals Upload: Konnte Intervals Link-Status nicht laden. Bitte App neu starten "
                               "oder den Athlete erneut verlinken. (";
    ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
    // Only the shape of the ending is checked, a word, a colon and some text in brackets, because
    // the wording of the cause comes from the underlying error.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(\(\w+: .+\)$)")).match(q(message)).hasMatch()) << message;
}

TEST_F(UploadSetup, ColourMapComesFromTheDocumentWhenTheLegacyConfigurationIsOff)
{
    settings([](Json& cfg) {
        link_own(cfg);
        cfg["intervals"]["phase_note_show_on_fitness_line"] = true;
    });
    Json document = plan_with_athlete("");
    document["plan"]["phase_colors"] = { { "base_1", "purple" } };
    EXPECT_EQ(dump_compact(setup(document).cfg.at("phase_colors")), R"({"base_1":"purple"})")
        << "the plan meta dialog's choice";
    EXPECT_EQ(setup(document).cfg.at("phase_note_show_on_fitness_line"), true);

    // The map under plan is still there, so this shows precedence: the top-level map replaces it
    // as a whole and base_1 does not appear in the result.
    document["phase_colors"] = { { "peak", "blue" } };
    EXPECT_EQ(dump_compact(setup(document).cfg.at("phase_colors")), R"({"peak":"blue"})") << "a top-level map first";

    // Both places have to be emptied, since either one alone could supply the map. The key is then
    // left out rather than set to an empty object.
    document["phase_colors"] = Json::object();
    document["plan"]["phase_colors"] = Json::object();
    EXPECT_FALSE(setup(document).cfg.contains("phase_colors")) << "empty maps are no colour map";
}

TEST_F(UploadSetup, TheServiceAddressIsTheConstantUnlessATestHandsInItsOwn)
{
    settings([](Json& cfg) { link_own(cfg); });
    // Only the configuration is built here and no calendar call follows, so using the real address
    // causes no traffic.
    EXPECT_EQ(build_runtime_cfg(plan_with_athlete("")).cfg.at("base_url"), INTERVALS_API_BASE_URL);
}

// ---- Calendar calls -----------------------------------------------------------------------------------------

TEST_F(UploadSetup, AManagedAthletesRosterKeyGoesAsBasicAndTheOwnTokenAsBearer)
{
    // The fake has to issue the token before the settings are written, because the same value is
    // stored there and compared with the request header later.
    const std::string token = fake.issue_token(OWN);
    settings([&](Json& cfg) {
        link_own(cfg, OWN_KEY, token);
        add_managed(cfg, MANAGED, MANAGED_KEY);
    });
    const Json payload = parse_json(R"({"name": "Test", "start_date_local": "2025-03-01T17:00:00"})");

    // The stored settings stay the same for both calls; only the document's athlete differs, and
    // that alone decides between key and token.
    const HttpResponse created = create_event(setup(plan_with_athlete(MANAGED.c_str())).cfg, payload);
    EXPECT_EQ(created.status, 200);
    const auto basic = fake.http().last_request().basic_credentials();
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->first, "API_KEY");
    EXPECT_EQ(basic->second, MANAGED_KEY);
    EXPECT_EQ(fake.http().last_request().path, "/api/v1/athlete/i77/events");
    EXPECT_EQ(fake.events(MANAGED).size(), 1u);

    // The own athlete has a key and a token here, and the token wins.
    create_event(setup(plan_with_athlete("")).cfg, payload);
    EXPECT_EQ(fake.http().last_request().bearer_token(), token);
    EXPECT_EQ(fake.events(OWN).size(), 1u);
}

TEST_F(UploadSetup, CreateUpdateAndDeleteAnswerWhateverTheStatus)
{
    settings([](Json& cfg) { link_own(cfg); });
    const Json cfg = setup(plan_with_athlete("")).cfg;
    const HttpResponse created
        = create_event(cfg, Json { { "name", "A" }, { "start_date_local", "2025-03-01T17:00:00" } });
    ASSERT_EQ(created.status, 200);
    const Json event = created.json();
    ASSERT_TRUE(event.at("id").is_number()) << "ids come as the service returns them";
    // The service returns a number while the update and delete calls take text, so the id is
    // converted once and then reused.
    const QString id = qtext_of(event.at("id"));

    EXPECT_EQ(update_event(cfg, id, Json { { "name", "B" } }).status, 200);
    EXPECT_EQ(fake.events(OWN).at(0).at("name"), "B");
    // An HTTP error status comes back as an ordinary response, so a caller has to look at the
    // status itself; the exception at the end of this test is for a request that got no response.
    EXPECT_EQ(update_event(cfg, QStringLiteral("999999"), Json { { "name", "C" } }).status, 404) << "not a throw";
    EXPECT_EQ(fake.http().last_request().method, "PUT");
    // Slashes, the question mark and the equals sign are percent-encoded, so the whole text stays
    // one path segment below events.
    update_event(cfg, QStringLiteral("a/../1?x=1"), Json::object());
    EXPECT_EQ(fake.http().last_request().target, "/api/v1/athlete/i42/events/a%2F..%2F1%3Fx%3D1")
        << "an id cannot change the path";
    EXPECT_EQ(delete_event(cfg, id).status, 200);
    EXPECT_TRUE(fake.events(OWN).empty());

    // Replaces the fake's usual answer for this POST, to show that the body of a refusal reaches
    // the caller unchanged along with its status.
    fake.http().script(
        "POST", FakeIntervalsServer::api_path("/athlete/i42/events"), FakeReply::text("bad colour", 422));
    const HttpResponse refused = create_event(cfg, Json { { "color", "x" } });
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.text(), "bad colour");

    Json gone = cfg;
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails before
    // there is a status to return.
    gone["base_url"] = "http://127.0.0.1:1/api/v1";
    EXPECT_THROW(create_event(gone, Json::object()), HttpTransportError);
}

TEST_F(UploadSetup, TheListCallNeverFails)
{
    settings([](Json& cfg) { link_own(cfg); });
    const Json cfg = setup(plan_with_athlete("")).cfg;
    // One event lies inside the March range asked for below and one in April, so a result of one
    // proves that the range takes effect.
    fake.add_event(OWN, Json { { "name", "In" }, { "start_date_local", "2025-03-02T17:00:00" } });
    fake.add_event(OWN, Json { { "name", "Out" }, { "start_date_local", "2025-04-02T17:00:00" } });
    QStringList lines;
    const UploadLog log = [&](const QString& line) { lines << line; };

    const Json events = fetch_existing_events(cfg, QDate(2025, 3, 1), QDate(2025, 3, 31), log);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.at(0).at("name"), "In");
    const auto request = fake.http().last_request();
    // The same two dates are sent under two pairs of names, oldest and newest as well as start and
    // end.
    EXPECT_EQ(request.param("oldest"), "2025-03-01");
    EXPECT_EQ(request.param("newest"), "2025-03-31");
    EXPECT_EQ(request.param("start"), "2025-03-01");
    EXPECT_EQ(request.param("end"), "2025-03-31");
    ASSERT_EQ(lines.size(), 1);
    // The line is compared literally, which also fixes the order of the parameters in the log.
    EXPECT_EQ(lines.at(0),
        QStringLiteral("Requesting events GET ") + fake.base_url()
            + "/athlete/i42/events params={'oldest': '2025-03-01', 'newest': '2025-03-31', 'start': '2025-03-01', "
              "'end': '2025-03-31'}");

    lines.clear();
    Json wrong_key = cfg;
    wrong_key["api_key"] = "nope";
    // A refused request gives an empty array, the same result as an empty calendar. Only the
    // second log line, after the one announcing the request, tells them apart.
    EXPECT_EQ(fetch_existing_events(wrong_key, QDate(2025, 3, 1), QDate(2025, 3, 31), log), Json::array());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).startsWith("Failed to fetch events: 401 ")) << lines.at(1).toStdString();

    lines.clear();
    Json gone = cfg;
    gone["base_url"] = "http://127.0.0.1:1/api/v1";
    EXPECT_EQ(fetch_existing_events(gone, QDate(2025, 3, 1), QDate(2025, 3, 31), log), Json::array());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(1).startsWith("Exception fetching events: ")) << lines.at(1).toStdString();

    // An answer that parses but is an object and not an array also counts as no events. The call
    // also shows that the log argument can be left out.
    fake.http().script("GET", FakeIntervalsServer::api_path("/athlete/i42/events"), FakeReply::json({ { "a", 1 } }));
    EXPECT_EQ(fetch_existing_events(cfg, QDate(2025, 3, 1), QDate(2025, 3, 31)), Json::array()) << "no list";
}

// ---- Flattening -----------------------------------------------------------------------------------------------

TEST(PreparePlan, PhasesThenTopLevelTrainingsWithTheirPhaseTags)
{
    // Entries that are not objects are skipped at both levels: the text among the phases and the 5
    // among the trainings. That leaves a, b, c, d, e, f and g, so indexes 0 to 6.
    Json plan = parse_json(R"({
        "plan": {"uid": " u-7 "},
        "phases": [
            {"id": "p1", "type": "base_1", "name": "Basis", "trainings": [{"name": "a"}, {"name": "b"}]},
            "not a phase",
            {"id": "p2", "trainings": [{"name": "c"}, 5, {"name": "d"}]},
            {"type": "peak", "name": " ", "trainings": [{"name": "e"}, {"name": "f"}]}
        ],
        "trainings": [{"name": "g", "_parent_phase_id": "stays"}]
    })");
    PreparedPlan prepared = prepare_plan(plan);
    // The pointer refers to the caller's object, so the plan has to outlive the prepared result.
    EXPECT_EQ(prepared.plan, &plan) << "the input itself, for the event ids";
    EXPECT_EQ(prepared.plan_uid, "u-7");
    ASSERT_EQ(prepared.workouts.size(), 7u);
    EXPECT_EQ(dump_compact(prepared.workouts[0]),
        R"({"name":"a","_parent_phase_id":"p1","_parent_phase_name":"Basis","_parent_phase_type":"base_1"})");
    // This phase has neither name nor type, so its id stands in for both.
    EXPECT_EQ(dump_compact(prepared.workouts[2]),
        R"({"name":"c","_parent_phase_id":"p2","_parent_phase_name":"p2","_parent_phase_type":"p2"})");
    // Here the id is missing and the name is blank, so the type fills all three tags.
    EXPECT_EQ(dump_compact(prepared.workouts[4]),
        R"({"name":"e","_parent_phase_id":"peak","_parent_phase_name":"peak","_parent_phase_type":"peak"})");
    EXPECT_EQ(dump_compact(prepared.workouts[6]), R"({"name":"g","_parent_phase_id":"stays"})")
        << "a top-level training comes last, untagged";

    prepared.workouts[0]["moving_time"] = 60;
    EXPECT_FALSE(plan.at("phases").at(0).at("trainings").at(0).contains("moving_time")) << "workouts are copies";
}

TEST(PreparePlan, PlanUidComesFromTheFirstFilledPlace)
{
    // The rows go from the strongest place to the weakest, and several also fill a weaker place to
    // show that it loses. In the first, a beats b and c. A blank uid counts as unfilled, event_a
    // and event_A are both read, and the number 17 becomes text.
    const struct {
        const char* rule;
        const char* plan;
        const char* uid;
    } rows[] = {
        { "plan.uid", R"({"plan": {"uid": "a", "event_a": {"plan_uid": "b"}}, "plan_uid": "c"})", "a" },
        { "top-level plan_uid", R"({"plan": {"uid": " "}, "plan_uid": "c", "event": {"id": "e"}})", "c" },
        { "race plan_uid", R"({"plan": {"event_a": {"plan_uid": "b", "id": "x"}}})", "b" },
        { "race id", R"({"plan": {"event_A": {"id": 17}}})", "17" },
        { "plan.event", R"({"plan": {"event": {"id": "pe"}}})", "pe" },
        { "top-level event as race", R"({"event": {"plan_uid": "tp"}})", "tp" },
        { "top-level event id", R"({"plan": {"event_a": {"name": "R"}}, "event": {"id": "ev"}})", "ev" },
    };
    for (const auto& row : rows) {
        Json plan = parse_json(row.plan);
        EXPECT_EQ(prepare_plan(plan).plan_uid, row.uid) << row.rule;
    }
}

TEST(PreparePlan, WithoutAStoredUidEveryCallMakesANewOne)
{
    Json plan = parse_json(R"({"plan": {}, "phases": []})");
    const QString first = prepare_plan(plan).plan_uid;
    const QString second = prepare_plan(plan).plan_uid;
    // 36 characters is a UUID with its hyphens and without braces. As the next call gives another
    // one, a run has to keep the uid from a single prepare_plan call.
    EXPECT_EQ(first.size(), 36);
    EXPECT_NE(first, second);
    EXPECT_FALSE(plan.at("plan").contains("uid")) << "stored nowhere";

    int n = 0;
    // A counter in place of random uids makes the result predictable, and seam-1 followed by
    // seam-2 shows that each call asks for exactly one.
    set_upload_uuid_source([&] { return QStringLiteral("seam-%1").arg(++n); });
    // A bare array is taken as a list of workouts, without the text entry. There is no plan object
    // to point to, so the plan pointer stays null.
    Json list = parse_json(R"([{"name": "a"}, "x", {"name": "b"}])");
    const PreparedPlan from_list = prepare_plan(list);
    EXPECT_EQ(from_list.plan_uid, "seam-1");
    EXPECT_EQ(from_list.plan, nullptr);
    EXPECT_EQ(from_list.workouts.size(), 2u);
    Json other = "text";
    const PreparedPlan from_other = prepare_plan(other);
    EXPECT_EQ(from_other.plan_uid, "seam-2");
    EXPECT_TRUE(from_other.workouts.empty());
    // The replaced source refers to the local counter n, so it must not stay in place after this
    // test ends.
    set_upload_uuid_source(std::nullopt);
}

// ---- Payloads -------------------------------------------------------------------------------------------------

TEST(WorkoutPayload, MovingTimeFollowsItsOrder)
{
    const struct {
        const char* rule;
        const char* workout;
        std::optional<long long> moving_time;
    } rows[] = {
        { "bare duration counts as minutes", R"({"date": "2025-03-01", "duration": 90})", 5400 },
        { "duration above 1000 counts as seconds", R"({"date": "2025-03-01", "duration": 1200})", 1200 },
        { "duration text", R"({"date": "2025-03-01", "duration": "45m"})", 2700 },
        { "minutes named in the text", R"({"date": "2025-03-01", "description": "45 min locker"})", 2700 },
        { "neither: an hour", R"({"date": "2025-03-01", "description": "45 mins"})", 3600 },
        { "zero duration falls through to the text", R"({"date": "2025-03-01", "duration": 0, "description": "10 M"})",
            600 },
        { "step lines", R"({"date": "2025-03-01", "steps": ["-10m Z1", "-20m Z2"], "duration": 90})", 1800 },
        { "the raw lines: decimal minutes add nothing",
            R"({"date": "2025-03-01", "steps": ["- 10m Z1", "3x Hügel", "-1.5m Z5", "-2m Z1", "", "10m Z1", ""]})",
            1320 },
        { "step objects", R"({"date": "2025-03-01", "steps": [{"duration": "10m"}, {"duration": "1:00:00"}]})", 4200 },
        { "a usable moving time stays", R"({"date": "2025-03-01", "moving_time": 100, "steps": ["-10m"]})", 100 },
        { "a moving time of 0 is replaced", R"({"date": "2025-03-01", "moving_time": 0, "duration": 30})", 1800 },
        { "an empty moving time text is replaced", R"({"date": "2025-03-01", "moving_time": "", "steps": ["-5m"]})",
            300 },
        { "steps without a total leave it out", R"({"date": "2025-03-01", "steps": ["-1.5m Z5"], "duration": 90})",
            std::nullopt },
    };
    for (const auto& row : rows) {
        Json workout = parse_json(row.workout);
        const std::optional<Json> payload = build_payload(Json::object(), workout, "u", "");
        ASSERT_TRUE(payload) << row.rule;
        if (row.moving_time) {
            // A missing field reads as null here, so the check fails with the rule's name instead
            // of throwing.
            EXPECT_EQ(payload->value("moving_time", Json()), *row.moving_time) << row.rule;
            EXPECT_EQ(workout.at("moving_time"), *row.moving_time) << row.rule << ": set on the workout";
        } else {
            EXPECT_FALSE(payload->contains("moving_time")) << row.rule;
        }
    }
}

TEST(WorkoutPayload, MinutesInADescription)
{
    // The unit has to end as a word, which rules out mins and Minuten, and the number may not be
    // attached to a letter, which rules out 5x3m and Hügel5 min. A number that is too long does
    // not end the search: 12345 min is passed over and 20m gives 20 * 60 = 1200.
    const struct {
        const char* text;
        std::optional<int> seconds;
    } rows[] = {
        { "45 min locker", 2700 },
        { "10 M", 600 },
        { "Locker 30minutes", 1800 },
        { "1 minute", 60 },
        { "erst 12345 min, dann 20m", 1200 },
        { "45 mins", std::nullopt },
        { "20 Minuten", std::nullopt },
        { "5x3m", std::nullopt },
        { "1:30h", std::nullopt },
        { "Hügel5 min", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(infer_seconds_from_description(QString::fromUtf8(row.text)), row.seconds) << row.text;
}

TEST(WorkoutPayload, StartsAtTheTrainingsDateAndClockTime)
{
    // Replaces the built-in 17:00:00, which applies when the configuration has no
    // default_start_time. Either one is used when a start time is missing or is no valid clock
    // time, so a bad time never drops the workout.
    const Json legacy = parse_json(R"({"default_start_time": "06:00:00"})");
    const struct {
        const char* rule;
        const Json cfg;
        const char* workout;
        const char* start;
    } rows[] = {
        { "HH:MM", Json::object(), R"({"date": "2025-03-01", "start_time": "07:30"})", "2025-03-01T07:30:00" },
        { "HH:MM:SS", Json::object(), R"({"date": "2025-03-01", "start_time": " 07:30:15 "})", "2025-03-01T07:30:15" },
        { "one-digit hour", Json::object(), R"({"date": "2025-03-01", "start_time": "7:05"})", "2025-03-01T07:05:00" },
        { "not a clock time", Json::object(), R"({"date": "2025-03-01", "start_time": "7.30"})",
            "2025-03-01T17:00:00" },
        { "no such hour", Json::object(), R"({"date": "2025-03-01", "start_time": "25:00"})", "2025-03-01T17:00:00" },
        { "the configuration's default", legacy, R"({"date": "2025-03-01", "start_time": "früh"})",
            "2025-03-01T06:00:00" },
        { "the date as read", Json::object(), R"({"date": "2025-03-01T10:00:00Z"})", "2025-03-01T17:00:00" },
        { "a day beyond the month is clamped", Json::object(), R"({"date": "2025-02-30"})", "2025-02-28T17:00:00" },
    };
    for (const auto& row : rows) {
        Json workout = parse_json(row.workout);
        const std::optional<Json> payload = build_payload(row.cfg, workout, "u", "");
        ASSERT_TRUE(payload) << row.rule;
        EXPECT_EQ(payload->at("start_date_local"), row.start) << row.rule;
    }

    // A missing, unreadable or empty date gives no payload at all, so callers have to test the
    // result before using it.
    for (const char* no_date : { R"({"name": "x"})", R"({"date": "morgen"})", R"({"date": ""})" }) {
        Json workout = parse_json(no_date);
        EXPECT_EQ(build_payload(Json::object(), workout, "u", ""), std::nullopt) << no_date;
    }
}

TEST(WorkoutPayload, ColoursAreTheWorkoutTableNotTheNoteDefaults)
{
    // Flattened, these are indexes 0 to 3 for the phases in order and 4 for the top-level
    // training, which carries no phase tags.
    Json plan = parse_json(R"({"plan": {"uid": "u"}, "phases": [
        {"id": "build_1", "type": "build_1", "trainings": [{"date": "2025-03-01"}]},
        {"id": "build_2", "type": "custom", "trainings": [{"date": "2025-03-01"}]},
        {"id": "p3", "type": "peak", "trainings": [{"date": "2025-03-01"}]},
        {"id": "p4", "type": "base_3", "trainings": [{"date": "2025-03-01"}]}
    ], "trainings": [{"date": "2025-03-01"}]})");
    PreparedPlan prepared = prepare_plan(plan);
    const auto colour_of = [&](const Json& cfg, size_t i) {
        // The result is used without a test because every training in this plan has a date.
        const Json payload = *build_payload(cfg, prepared.workouts[i], prepared.plan_uid, "");
        return payload.contains("color") ? payload.at("color").get<std::string>() : std::string("(none)");
    };
    const Json none = Json::object();
    EXPECT_EQ(colour_of(none, 0), "orange");
    EXPECT_EQ(color_for_phase_type(none, "build_1"), "yellow") << "the note of the same phase";
    EXPECT_EQ(colour_of(none, 1), "red") << "an unknown type is looked up by the phase id";
    EXPECT_EQ(colour_of(none, 3), "(none)");
    EXPECT_EQ(colour_of(none, 4), "(none)") << "a top-level training";

    // The map is searched by type and then by phase id, before the built-in table. For index 3 the
    // type base_3 has no entry, so p4 gives purple; for index 0 the null leaves the table's
    // orange.
    const Json map = parse_json(R"({"phase_colors": {"peak": "blue", "build_1": null, "p4": "purple"}})");
    EXPECT_EQ(colour_of(map, 2), "blue");
    EXPECT_EQ(colour_of(map, 0), "orange") << "a null entry counts as none";
    EXPECT_EQ(colour_of(map, 3), "purple") << "the phase id after the type";
}

TEST(WorkoutPayload, NamesTypesAndCopiedFields)
{
    // Whole payloads are compared as text, so the order of the fields is fixed too. A blank sport
    // is copied as it stands but is not used for the type, which then comes from the workout's own
    // type. Without name or title the name is Workout, and without sport or type the type is Ride.
    const struct {
        const char* rule;
        const char* workout;
        const char* payload;
    } rows[] = {
        { "rowing stays Ride, as the vocabulary says", R"({"date": "2025-03-01", "name": "R", "sport": "row"})",
            R"({"name":"R","start_date_local":"2025-03-01T17:00:00","external_id":"u","description":"","sport":"row","moving_time":3600,"type":"Ride"})" },
        { "title and type as fallbacks", R"({"date": "2025-03-01", "title": "T", "sport": " ", "type": "Run"})",
            R"({"name":"T","start_date_local":"2025-03-01T17:00:00","external_id":"u","description":"","sport":" ","moving_time":3600,"type":"Run"})" },
        { "category and distance when present", R"({"date": "2025-03-01", "category": "WORKOUT", "distance": 10000})",
            R"({"name":"Workout","start_date_local":"2025-03-01T17:00:00","external_id":"u","description":"","category":"WORKOUT","moving_time":3600,"distance":10000,"type":"Ride"})" },
    };
    for (const auto& row : rows) {
        Json workout = parse_json(row.workout);
        // The plan uid goes in with blanks around it and comes out trimmed as external_id.
        EXPECT_EQ(dump_compact(*build_payload(Json::object(), workout, " u ", "")), row.payload) << row.rule;
    }
}

TEST(WorkoutPayload, StepObjectsTravelAndStepLinesStayInTheDescription)
{
    Json lines = training(R"({"date": "2025-03-01", "steps": ["-10m Z1", "-20m Z2"]})");
    const Json with_lines = *build_payload(Json::object(), lines, "u", "Plan");
    EXPECT_FALSE(with_lines.contains("steps"));
    // The plan name opens the description and the step lines close it. Each text line ends in two
    // spaces, which Markdown reads as a line break.
    EXPECT_EQ(with_lines.at("description"), "Plan: Plan  \n\n\n-10m Z1  \n-20m Z2  ");

    // A single object is enough for the whole array to be sent as steps, null entry included, so
    // positions in the list do not shift.
    Json objects = training(R"({"date": "2025-03-01", "steps": [null, {"duration": "5m", "zone": "Z2"}]})");
    const Json with_objects = *build_payload(Json::object(), objects, "u", "");
    EXPECT_EQ(dump_compact(with_objects.at("steps")), R"([null,{"duration":"5m","zone":"Z2"}])");
}

// The payload dump of the log, as the run writes it for every workout.
TEST(WorkoutPayload, DumpMatchesTheGoldenFile)
{
    Json plan = parse_json(R"({"plan": {"uid": "5f0c2a3e-8b1d-4c6e-9a7f-2d3b4c5e6f70"}, "phases": [
        {"id": "P1", "type": "base_1", "name": "Grundlage", "trainings": [
            {"id": "T1", "date": "2025-03-04", "start_time": "07:30", "name": "Lauf am Hügel", "sport": "run",
             "duration": 60, "description": "Locker, dann Hügel.",
             "steps": ["- 10m Z1", "3x Hügel", "-1.5m Z5", "-2m Z1", "", "10m Z1", ""],
             "intervals_event_id": ""}]}]})");
    PreparedPlan prepared = prepare_plan(plan);
    const Json payload = *build_payload(Json::object(), prepared.workouts.at(0), prepared.plan_uid, "Herbstmarathon");
    QStringList lines;
    // The sink gets one line per call without a line break, so the breaks, including the last one,
    // are added before comparing with the file.
    dump_payload([&](const QString& line) { lines << line; },
        "[Intervals Upload] Event payload 1/1 (POST) 2025-03-04 Lauf am Hügel", payload);
    EXPECT_EQ((lines.join('\n') + '\n').toStdString(),
        test::test_data("intervals_upload/event_payload_dump.txt").toStdString());
}

TEST(UploadLogSink, CallbackElseStandardOutputAndFailuresAreSwallowed)
{
    // An empty callback selects standard output, where the line break is added. GoogleTest allows
    // one capture at a time, so this one is read, and thereby ended, before the next begins.
    testing::internal::CaptureStdout();
    upload_log({}, QStringLiteral("zur Standardausgabe: Hügel"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zur Standardausgabe: Hügel\n");

    const UploadLog failing = [](const QString&) { throw std::runtime_error("broken sink"); };
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(upload_log(failing, QStringLiteral("lost")));
    // The dump writes through the same kind of sink, so a broken one must not stop an upload here
    // either.
    EXPECT_NO_THROW(dump_payload(failing, QStringLiteral("title"), Json::object()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "a failing callback is not replaced by the console";

    EXPECT_EQ(external_id_for(QStringLiteral("  u-1 \n")), "u-1");
}
