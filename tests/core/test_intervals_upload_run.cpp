// The upload run against the fake Intervals server: wipe, race events, workouts, phase notes, the ids handed
// back and the worker around it.
#include "core/intervals/intervals_upload.h"

#include "core/settings/app_config.h"
#include "core/base/data_dirs.h"
#include "core/intervals/phase_notes.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"

#include <QDir>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

using namespace bm;
using namespace std::chrono_literals;
using bm::test::FakeIntervalsServer;
using bm::test::FakeReply;
using Kind = UploadIdChange::Kind;
using bm::test::OWN;
using bm::test::OWN_KEY;

namespace {

// Second athlete known to the fake. A plan naming this id while the settings upload as i42 sets up
// the mismatch case.
const std::string OTHER = "i77";
// The path carries the own athlete's id, so it has to agree with OWN. The recorded requests are
// looked up by this exact string.
const std::string EVENTS = "/api/v1/athlete/i42/events";

// Path of a single event, as PUT and DELETE address it. The id 1001 gives
// /api/v1/athlete/i42/events/1001.
std::string event_path(const Json& id) { return EVENTS + "/" + text_of(id); }

// A plan of one phase (2026-03-02 .. 2026-03-08) holding `trainings`, for the own athlete, uid "u-1".
Json plan_with(const Json& trainings, const char* extra_plan = "{}")
{
    // The phase type makes its workouts coloured (the colour test expects "sky"), and the phase
    // itself yields one phase note per upload. Tests that count POSTs therefore reckon with one
    // more than their workouts and races.
    Json doc = parse_json(R"({"plan": {"uid": "u-1"}, "athlete": {"athlete_id": "i42"}, "phases": [
        {"id": "base_1", "type": "base_1", "name": "Grundlage", "start_date": "2026-03-02",
         "end_date": "2026-03-08", "trainings": []}]})");
    doc["phases"][0]["trainings"] = trainings;
    const Json extra = parse_json(extra_plan);
    // A shallow merge into "plan": each key of `extra_plan` replaces the whole value under that
    // name. This is how event_a and event_b get in, and a "uid" given here would replace "u-1".
    for (auto it = extra.begin(); it != extra.end(); ++it)
        doc["plan"][it.key()] = it.value();
    return doc;
}

// The workout has neither a start time nor an intervals_event_id. A test that wants an update
// instead of a create adds the id itself.
Json workout(const char* id, const char* date, const char* name = "Lauf")
{
    Json w = { { "id", id }, { "date", date }, { "name", name }, { "sport", "run" }, { "duration", 45 } };
    return w;
}

// What one upload left behind. The ids in `changes` are not yet in any plan; a test that needs
// them there applies them with apply_upload_id_change.
struct Outcome {
    // Order is created, updated, failed, cancelled. Created and updated count workouts alone, so a
    // race and a phase note that go through leave them unchanged. Failed also takes in races and
    // notes that did not go through, and whatever a cancel left undone.
    UploadCounts counts;
    std::vector<UploadIdChange> changes;
    // One entry per call: created so far, updated so far, total of workouts, 1-based number of the
    // workout just finished.
    std::vector<std::array<int, 4>> progress;
    QStringList log;
};

// GoogleTest builds a new fixture for each test, so each starts with its own server, an unset stop
// flag and no hook. Tests that upload several times rely on the events staying in the fake between
// their runs.
class UploadRunTest : public ::testing::Test {
protected:
    FakeIntervalsServer fake;
    // Handed to the run by address. A test may set it from inside a callback to cancel at an exact
    // point instead of racing against the run.
    std::atomic<bool> stop { false };
    // Optional hook called for each id change. Left empty it is skipped, since calling an empty
    // std::function throws.
    std::function<void(const UploadIdChange&)> on_change;

    void SetUp() override
    {
        // Emptied before the settings are written, so nothing an earlier test stored can reach
        // this one.
        QDir(app_data_dir()).removeRecursively();
        fake.add_athlete(OWN, OWN_KEY, "Own");
        fake.add_athlete(OTHER, "other-key", "Other");
        // The link in the settings decides who uploads. Without it a run ends with the no-athlete
        // message, which the worker test provokes by saving the bare defaults.
        Json cfg = default_app_config();
        cfg["intervals"]["linked"] = true;
        cfg["intervals"]["athlete_id"] = OWN;
        cfg["intervals"]["api_key"] = OWN_KEY;
        save_app_config(cfg);
    }
    void TearDown() override { QDir(app_data_dir()).removeRecursively(); }

    // The callbacks hold `out` by reference and the run holds the address of `stop`, so `out` and
    // the fixture must both outlive the run.
    UploadRun options(bool dry_run, bool wipe, Outcome& out)
    {
        UploadRun run;
        run.dry_run = dry_run;
        run.wipe_existing = wipe;
        // A plan file has to be named for workout, race and phase ids to be handed back. With an
        // empty path just the athlete's id comes.
        run.plan_file = QStringLiteral("/tmp/plan/trainingsplan.json");
        run.base_url = fake.base_url();
        run.stop = &stop;
        run.log = [&out](const QString& line) { out.log << line; };
        run.progress = [&out](int c, int u, int t, int i) { out.progress.push_back({ c, u, t, i }); };
        // The change is stored before the hook runs, so a hook that sets `stop` cannot lose the id
        // that triggered it.
        run.id_changes = [this, &out](const UploadIdChange& change) {
            out.changes.push_back(change);
            if (on_change)
                on_change(change);
        };
        return run;
    }

    // The plan is taken by value, so the caller's document never gains ids from an upload. If
    // upsert_events throws, the outcome is lost with it, and a test of that case can check just
    // the exception and the server's records.
    Outcome upload(Json plan, bool dry_run = false, bool wipe = false, const Json* config_document = nullptr)
    {
        Outcome out;
        out.counts = upsert_events(plan, options(dry_run, wipe, out), config_document);
        return out;
    }

    // Number of recorded requests other than GET. Listing events is allowed in a dry run, so reads
    // must not count. The const_cast is there because http() is called on a non-const server.
    std::size_t writes() const
    {
        std::size_t n = 0;
        for (const auto& r : const_cast<FakeIntervalsServer&>(fake).http().requests())
            n += r.method != "GET";
        return n;
    }
    // Creates alone, in the order they were sent: race events first, then workouts, then phase
    // notes. Updates go to a path with an id and do not show up here.
    std::vector<test::RecordedRequest> posts() { return fake.http().requests_to("POST", EVENTS); }
    // Puts an event straight into the calendar, without a recorded request from the program, and
    // returns the id the fake gave it. The first one in a test gets 1001, which some tests write
    // out literally.
    Json add_event(const char* json) { return fake.add_event(OWN, parse_json(json)).at("id"); }
};

// Reduces the changes to their kinds in order, so that order and number are checked in one
// comparison.
std::vector<Kind> kinds(const std::vector<UploadIdChange>& changes)
{
    std::vector<Kind> out;
    for (const UploadIdChange& c : changes)
        out.push_back(c.kind);
    return out;
}

} // namespace

// ---- Workouts -----------------------------------------------------------------------------------------------

TEST_F(UploadRunTest, ADryRunCountsStoredIdsAsUpdatesAndSendsNothing)
{
    // The id need not exist on the server: a dry run sorts workouts into creates and updates by
    // the stored id alone.
    Json stored = workout("t2", "2026-03-04");
    stored["intervals_event_id"] = 1234;
    const Outcome out
        = upload(plan_with(Json::array({ workout("t1", "2026-03-03"), stored, workout("t3", "2026-03-05") })),
            /*dry_run=*/true, /*wipe=*/true);
    EXPECT_EQ(out.counts, (UploadCounts { 3, 0, 0, false })) << "with the wipe on every stored id is ignored";

    // Without the wipe the stored id counts again: t1 and t3 are creates and t2 is the update,
    // giving 2 and 1. The phase note is announced in the log but is in neither number.
    const Outcome plain = upload(
        plan_with(Json::array({ workout("t1", "2026-03-03"), stored, workout("t3", "2026-03-05") })), /*dry_run=*/true);
    EXPECT_EQ(plain.counts, (UploadCounts { 2, 1, 0, false }));
    EXPECT_EQ(writes(), 0u);
    EXPECT_TRUE(plain.changes.empty());
    EXPECT_TRUE(plain.log.contains(QStringLiteral("Phase-notes dry-run: would upsert 1 phase-notes")));
}

// The range comes from the workout days, here 2026-03-03 to 2026-03-06, both whole days included.
// The events sit just inside and just outside: 23:00 on the last day goes, midnight of the next
// day stays. Notes inside the range go as well.
TEST_F(UploadRunTest, TheWipeDeletesFromTheFirstToTheLastWorkoutDayAndEveryWorkoutIsCreated)
{
    add_event(R"({"name": "before", "start_date_local": "2026-03-02T10:00:00"})");
    const Json first = add_event(R"({"name": "first", "start_date_local": "2026-03-03T17:00:00"})");
    const Json mid = add_event(R"({"name": "note", "category": "NOTE", "start_date_local": "2026-03-04T00:00:00"})");
    const Json last = add_event(R"({"name": "last", "start_date_local": "2026-03-06T23:00:00"})");
    add_event(R"({"name": "after", "start_date_local": "2026-03-07T00:00:00"})");

    Json a = workout("t1", "2026-03-03");
    // This id names an event the wipe is about to delete. An update to it could only fail, so the
    // workout must be created and no PUT sent.
    a["intervals_event_id"] = first;
    const Outcome out = upload(plan_with(Json::array({ a, workout("t2", "2026-03-06") })), false, true);
    EXPECT_EQ(out.counts, (UploadCounts { 2, 0, 0, false }));
    std::set<std::string> deleted;
    for (const auto& r : fake.http().requests())
        if (r.method == "DELETE")
            deleted.insert(r.path);
    EXPECT_EQ(deleted, (std::set<std::string> { event_path(first), event_path(mid), event_path(last) }));
    EXPECT_TRUE(fake.http().requests_to("PUT", event_path(first)).empty());
    // The first GET is the wipe's list. It reaches one day further on both sides than what is
    // deleted, so events from the margin days come back and have to be left out by their own date.
    const auto list = fake.http().requests_to("GET", EVENTS).front();
    EXPECT_EQ(list.param("oldest"), "2026-03-02") << "listed from the day before";
    EXPECT_EQ(list.param("newest"), "2026-03-07");

    // One unreadable date turns the wipe off for the whole run; that workout gets no event. (Only the first
    // run's phase note goes: the new note of the same phase replaces it.)
    ASSERT_EQ(kinds(out.changes).back(), Kind::PhaseEventId);
    // The last change belongs to the phase note because notes are sent after the workouts. Its
    // path is kept as the one delete the second run may make.
    const std::string first_note = event_path(out.changes.back().event_id);
    fake.http().clear_requests();
    // "morgen" is no date, so no range can be formed. t2 counts as failed. t1 is created although
    // the first run's event of that day and name is still there: a run asked to wipe does not
    // adopt events.
    const Outcome odd
        = upload(plan_with(Json::array({ workout("t1", "2026-03-03"), workout("t2", "morgen") })), false, true);
    for (const auto& r : fake.http().requests()) {
        if (r.method == "DELETE") {
            EXPECT_EQ(r.path, first_note);
        }
    }
    EXPECT_EQ(odd.counts, (UploadCounts { 1, 0, 1, false }));
}

// One event cannot stand for two workouts. Keeping the id for either would be a guess, so both are
// created, and no PUT reaches the shared event.
TEST_F(UploadRunTest, AStoredIdHeldByTwoWorkoutsIsDroppedForBoth)
{
    const Json shared = add_event(R"({"name": "x", "start_date_local": "2026-03-03T17:00:00"})");
    Json a = workout("t1", "2026-03-03");
    Json b = workout("t2", "2026-03-04");
    a["intervals_event_id"] = shared;
    b["intervals_event_id"] = shared;
    Json plan = plan_with(Json::array({ a, b }));
    const Outcome out = upload(plan);
    EXPECT_EQ(out.counts, (UploadCounts { 2, 0, 0, false }));
    EXPECT_TRUE(fake.http().requests_to("PUT", event_path(shared)).empty());

    // The copy still holds the shared id in both places, so the checks show that the changes
    // overwrite a stored id and do not merely fill an empty one.
    Json live = plan;
    for (const UploadIdChange& change : out.changes)
        apply_upload_id_change(live, change);
    const Json& trainings = live["phases"][0]["trainings"];
    EXPECT_NE(trainings[0]["intervals_event_id"], shared);
    EXPECT_NE(trainings[1]["intervals_event_id"], shared);
    EXPECT_NE(trainings[0]["intervals_event_id"], trainings[1]["intervals_event_id"]) << "each its own new id";
}

// The fake has no event 9999 and answers the PUT with 404. As plan and upload name the same
// athlete, that means the event was deleted, so the workout is created and counted as created, not
// updated.
TEST_F(UploadRunTest, AnUpdateAnswered404ForTheSameAthleteCreatesTheEventAndItsIdReplacesTheStaleOne)
{
    Json a = workout("t1", "2026-03-03");
    a["intervals_event_id"] = 9999;
    Json plan = plan_with(Json::array({ a }));
    const Outcome out = upload(plan);
    EXPECT_EQ(out.counts, (UploadCounts { 1, 0, 0, false }));
    ASSERT_EQ(fake.http().requests_to("PUT", EVENTS + "/9999").size(), 1u);
    ASSERT_EQ(posts().size(), 2u) << "the workout and the phase note";
    ASSERT_EQ(out.changes.front().kind, Kind::WorkoutEventId);
    // The workout's event is the first in the calendar, since the phase note is made after it.
    EXPECT_EQ(out.changes.front().event_id, fake.events(OWN)[0].at("id"));
    EXPECT_TRUE(apply_upload_id_change(plan, out.changes.front()));
    EXPECT_EQ(plan["phases"][0]["trainings"][0]["intervals_event_id"], out.changes.front().event_id);
}

// A 404 can also mean that the stored ids belong to another athlete's calendar. Creating events
// then would fill the wrong calendar, so the run throws at the first such answer and t2 is never
// sent.
TEST_F(UploadRunTest, AnUpdateAnswered404WhileThePlanNamesAnotherAthleteEndsTheRunAtOnce)
{
    Json a = workout("t1", "2026-03-03");
    a["intervals_event_id"] = 9999;
    Json plan = plan_with(Json::array({ a, workout("t2", "2026-03-04") }));
    plan["athlete"]["athlete_id"] = OTHER;
    // Passed as the configuration document, this lets the set-up succeed for i42. The plan's i77
    // is then noticed only when the 404 comes.
    const Json bound = plan_with(Json::array()); // the document the set-up reads names the own athlete
    try {
        upload(plan, false, false, &bound);
        FAIL() << "no failure";
    } catch (const UploadAthleteMismatchError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
            QStringLiteral("Intervals Upload: Athlete-ID passt nicht zum geladenen Plan. Plan=i77 Upload=i42. Bitte im "
                           "Projekt den richtigen Athleten auswählen/setzen und erneut versuchen."));
    }
    EXPECT_TRUE(posts().empty()) << "no further workout and no phase note";
}

// After a 500 the event may well still exist, so a create could leave two. The workout counts as
// failed, its stored id stays for the next run, and the phase note is still sent.
TEST_F(UploadRunTest, ARefusedUpdateOtherThan404CreatesNoSecondEvent)
{
    const Json id = add_event(R"({"name": "x", "start_date_local": "2026-03-03T17:00:00"})");
    fake.http().script("PUT", event_path(id), FakeReply::json({ { "error", "boom" } }, 500));
    Json a = workout("t1", "2026-03-03");
    a["intervals_event_id"] = id;
    const Outcome out = upload(plan_with(Json::array({ a })));
    EXPECT_EQ(out.counts, (UploadCounts { 0, 0, 1, false }));
    EXPECT_EQ(posts().size(), 1u) << "only the phase note";
    EXPECT_EQ(kinds(out.changes), std::vector<Kind> { Kind::PhaseEventId }) << "the workout's id stays";
    EXPECT_TRUE(
        out.log.contains(QStringLiteral(R"([Intervals Upload] PUT failed id=1001 status=500 body={"error":"boom"})")));
}

// A 422 may be about the colour alone, so a coloured create gets a second try without it. The
// scripted refusal is used up by the first POST, and the second one succeeds.
TEST_F(UploadRunTest, ACreateAnswered422IsRetriedWithoutColourOnlyWhenItHadOne)
{
    fake.http().script("POST", EVENTS, FakeReply::json({ { "error", "bad" } }, 422), 1);
    const Outcome coloured = upload(plan_with(Json::array({ workout("t1", "2026-03-03") })));
    auto sent = posts();
    ASSERT_EQ(sent.size(), 3u) << "the workout twice, then the phase note";
    EXPECT_EQ(sent[0].json().at("color"), "sky");
    EXPECT_FALSE(sent[1].json().contains("color"));
    EXPECT_EQ(coloured.counts, (UploadCounts { 1, 0, 0, false }));
    EXPECT_EQ(kinds(coloured.changes), (std::vector<Kind> { Kind::WorkoutEventId, Kind::PhaseEventId }));

    fake.http().clear_requests();
    fake.http().script("POST", EVENTS, FakeReply::json({ { "error", "bad" } }, 422), 1);
    // A top-level training belongs to no phase and so has no colour to drop: the 422 is final
    // after one POST. There is no phase note either. The day differs from the first upload's
    // workout, so that event is not adopted.
    Json top = parse_json(R"({"plan": {"uid": "u-1"}, "athlete": {"athlete_id": "i42"}})");
    top["trainings"] = Json::array({ workout("top", "2026-03-05") }); // no phase: no colour
    const Outcome plain = upload(top);
    EXPECT_EQ(posts().size(), 1u);
    EXPECT_EQ(plain.counts, (UploadCounts { 0, 0, 1, false }));
}

// The first two creates fail and the other three pass. The last number of each entry still goes
// from 1 to 5, while created stays at 0 until the third. All five share day and name, yet none is
// matched to an event made earlier in the same run.
TEST_F(UploadRunTest, ProgressComesOncePerWorkoutAfterItsOutcomeAlsoWhenItFailed)
{
    fake.http().script("POST", EVENTS, FakeReply::json({ { "error", "x" } }, 500), 2);
    Json trainings = Json::array();
    for (int i = 1; i <= 5; ++i)
        trainings.push_back(workout(("t" + std::to_string(i)).c_str(), "2026-03-03"));
    const Outcome out = upload(plan_with(trainings));
    EXPECT_EQ(out.progress,
        (std::vector<std::array<int, 4>> {
            { 0, 0, 5, 1 }, { 0, 0, 5, 2 }, { 1, 0, 5, 3 }, { 2, 0, 5, 4 }, { 3, 0, 5, 5 } }));
    EXPECT_EQ(out.counts, (UploadCounts { 3, 0, 2, false }));
}

TEST_F(UploadRunTest, ACancelBeforeTheFirstWorkoutKeepsTheRaceAndCountsTheRestAsNotUploaded)
{
    // Races are sent before workouts, so stopping on the race's id cancels at the check ahead of
    // the first workout. The race is already in the calendar and its id already recorded.
    on_change = [this](const UploadIdChange& change) {
        if (change.kind == Kind::RaceEventId)
            stop = true;
    };
    const Outcome out = upload(plan_with(Json::array({ workout("t1", "2026-03-03"), workout("t2", "2026-03-04") }),
        R"({"event_a": {"name": "Stadtlauf", "date": "2026-03-08"}})"));
    EXPECT_EQ(out.counts, (UploadCounts { 0, 0, 3, true })) << "two workouts and the phase note";
    EXPECT_TRUE(out.progress.empty());
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].json().at("category"), "RACE_A");
    EXPECT_TRUE(out.log.contains(QStringLiteral("Upload cancelled by stop_event")));
    EXPECT_TRUE(out.log.contains(QStringLiteral("Upload cancelled; skipping phase notes")));
}

// A bare list has no plan, phases or races around it, so two POSTs are all that is sent and there
// is no place to write event ids back to.
TEST_F(UploadRunTest, AListOfTrainingsSendsOnlyItsWorkoutsAndHandsNoIdBack)
{
    Outcome out;
    Json list = Json::array({ workout("t1", "2026-03-03"), workout("t2", "2026-03-04") });
    out.counts = upsert_events(list, options(false, false, out), nullptr);
    EXPECT_EQ(out.counts, (UploadCounts { 2, 0, 0, false }));
    EXPECT_EQ(posts().size(), 2u);
    EXPECT_EQ(kinds(out.changes), std::vector<Kind> { Kind::AthleteId }) << "a list names no athlete";
}

TEST_F(UploadRunTest, WithoutAPlanFileOnlyTheAthletesIdComesBack)
{
    Json plan = plan_with(
        Json::array({ workout("t1", "2026-03-03") }), R"({"event_a": {"name": "R", "date": "2026-03-08"}})");
    // With an empty athlete id in the plan the run reports the one it uploaded for. That change is
    // independent of the plan file, unlike the ids of the race and the workout made in this run.
    plan["athlete"]["athlete_id"] = "";
    Outcome out;
    UploadRun run = options(false, false, out);
    run.plan_file.clear();
    out.counts = upsert_events(plan, run);
    EXPECT_EQ(out.counts.created, 1);
    ASSERT_EQ(kinds(out.changes), std::vector<Kind> { Kind::AthleteId });
    EXPECT_EQ(out.changes[0].key, QString::fromStdString(OWN));
}

// ---- Race events and phase notes ----------------------------------------------------------------------------

TEST_F(UploadRunTest, ARaceRefusedWith422IsKeptAsANoteWithItsId)
{
    fake.http().script("POST", EVENTS, FakeReply::json({ { "error", "category" } }, 422), 1);
    const Outcome out
        = upload(plan_with(Json::array(), R"({"event_b": {"name": "Halbmarathon", "date": "2026-03-07"}})"));
    const auto sent = posts();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].json().at("category"), "RACE_B");
    EXPECT_EQ(sent[1].json().at("category"), "NOTE");
    EXPECT_EQ(sent[1].json().at("name"), "Halbmarathon");
    ASSERT_FALSE(out.changes.empty());
    EXPECT_EQ(out.changes[0].kind, Kind::RaceEventId);
    EXPECT_EQ(out.changes[0].key, QStringLiteral("event_b"));
    EXPECT_EQ(out.changes[0].event_id, fake.events(OWN)[0].at("id"));
}

TEST_F(UploadRunTest, RaceUpdatesA404IsCreatedAnewAndAnyOtherRefusalCreatesNothing)
{
    const Json kept = add_event(R"({"name": "B", "start_date_local": "2026-03-07T00:00:00"})");
    fake.http().script("PUT", event_path(kept), FakeReply::json({ { "error", "x" } }, 500));
    // Event 1001 is `kept`, the first event added. 9999 does not exist, so race A gets a 404,
    // while race B gets the scripted 500.
    const Outcome out = upload(plan_with(Json::array(),
        R"({"event_a": {"name": "A", "date": "2026-03-08", "intervals_event_id": 9999},
            "event_b": {"name": "B", "date": "2026-03-07", "intervals_event_id": 1001}})"));
    ASSERT_GE(out.changes.size(), 2u);
    // The removal carries the old id and comes before the new one. Changes have to be applied in
    // this order, or the removal would follow the id it makes room for.
    EXPECT_EQ(out.changes[0].kind, Kind::RaceEventIdRemoved);
    EXPECT_EQ(out.changes[0].event_id, 9999);
    EXPECT_EQ(out.changes[1].kind, Kind::RaceEventId);
    EXPECT_EQ(out.changes[1].key, QStringLiteral("event_a"));
    EXPECT_EQ(out.counts.failed, 1) << "the refused B race";
    for (const auto& r : posts())
        EXPECT_NE(r.json().value("name", ""), "B");
}

TEST_F(UploadRunTest, ANoteAnswered404IsCreatedAnewAndOlderNotesOfItsFirstDayAreDeleted)
{
    // The duplicate: a note on the phase's first day whose description carries both this plan's
    // uid and this phase's id. The next three events differ from it in one point each and must
    // survive.
    const Json twin = add_event(R"({"category": "NOTE", "start_date_local": "2026-03-02T00:00:00",
        "description": "Dauer: x  \n[plan_uid: u-1]  \n[id: base_1]  "})");
    const Json other_plan = add_event(R"({"category": "NOTE", "start_date_local": "2026-03-02T00:00:00",
        "description": "[plan_uid: u-2]  \n[id: base_1]  "})");
    // The id "base" is a prefix of "base_1", so the marker has to be compared as a whole.
    const Json other_key = add_event(R"({"category": "NOTE", "start_date_local": "2026-03-02T00:00:00",
        "description": "[plan_uid: u-1]  \n[id: base]  "})");
    const Json workout_event = add_event(R"({"category": "WORKOUT", "start_date_local": "2026-03-02T00:00:00",
        "description": "[plan_uid: u-1]  \n[id: base_1]  "})");
    Json plan = plan_with(Json::array());
    plan["phases"][0]["intervals_event_id"] = 9999;
    const Outcome out = upload(plan);
    ASSERT_EQ(kinds(out.changes), (std::vector<Kind> { Kind::PhaseEventIdRemoved, Kind::PhaseEventId }));
    const Json created = out.changes[1].event_id;
    // Compared as a set of ids, because what matters is which events survive, not their order in
    // the calendar.
    std::set<Json> remaining;
    for (const Json& e : fake.events(OWN))
        remaining.insert(e.at("id"));
    EXPECT_EQ(remaining, (std::set<Json> { other_plan, other_key, workout_event, created }));
    EXPECT_FALSE(remaining.count(twin));
    EXPECT_TRUE(out.log.contains(QStringLiteral("[Intervals Upload] Deleted duplicate phase-note id=%1 phase=base_1")
                                     .arg(QString::fromStdString(text_of(twin)))));
}

TEST_F(UploadRunTest, ANoteUpdateRefusedOtherThan404CreatesNothingUnlessAColourlessTryGoesThrough)
{
    const Json id = add_event(R"({"category": "NOTE", "start_date_local": "2026-03-02T00:00:00"})");
    // Used up by one PUT. The second upload below reaches the same event again with the unchanged
    // plan, since the refusal produced no id change.
    fake.http().script("PUT", event_path(id), FakeReply::json({ { "error", "boom" } }, 500), 1);
    Json plan = plan_with(Json::array());
    plan["phases"][0]["intervals_event_id"] = id;
    const Outcome refused = upload(plan);
    EXPECT_EQ(refused.counts.failed, 1);
    EXPECT_TRUE(refused.changes.empty()) << "the stored id stays";
    EXPECT_TRUE(posts().empty());

    fake.http().clear_requests();
    // Here the refusal itself names the colour, so the update is repeated without one. It goes to
    // the same event, and no new note is created.
    fake.http().script("PUT", event_path(id), FakeReply::json({ { "error", "invalid Color value" } }, 422), 1);
    const Outcome colourless = upload(plan);
    const auto puts = fake.http().requests_to("PUT", event_path(id));
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_TRUE(puts[0].json().contains("color"));
    EXPECT_FALSE(puts[1].json().contains("color"));
    EXPECT_EQ(colourless.counts.failed, 0);
    EXPECT_EQ(fake.http().requests_to("GET", EVENTS).size(), 1u)
        << "the run's one list; no de-duplication after the colourless update";
}

// ---- Write-back rules ---------------------------------------------------------------------------------------

TEST(UploadWriteBack, EachRuleNeedsExactlyOneMatch)
{
    const Json plan = parse_json(R"({"trainings": [{"date": "2026-03-01", "name": "Top"}], "phases": [{"trainings": [
        {"id": "t1", "date": "2026-03-03", "start_time": "07:00", "name": "Lauf"},
        {"id": "t2", "date": "2026-03-03", "start_time": "07:00", "name": "Lauf"},
        {"date": "2026-03-04", "start_time": "08:00", "name": "Rad"},
        {"date": "2026-03-04", "start_time": "18:00", "name": "Rad"},
        {"date": "2026-03-05", "name": "Swim"},
        {"date": "2026-03-05", "name": "Swim"}
    ]}]})");
    struct Row {
        const char* workout;
        int index; // the training that takes the id (-1: none; 0 the top-level one)
    };
    // Row 1 shows that ids are compared trimmed, and that t2 is told from its otherwise equal twin
    // t1. Row 2 tells the two Rad rides apart by start time. Row 3 has a time no Swim carries and
    // still finds two by name. Row 4 has an unknown id and name but is alone on its day. Row 5
    // lacks the time and so fits both rides.
    const std::vector<Row> rows = {
        { R"({"id": " t2 ", "date": "2026-03-03", "start_time": "07:00", "name": "Lauf"})", 2 },
        { R"({"date": "2026-03-04", "start_time": "18:00", "name": "Rad"})", 4 },
        { R"({"date": "2026-03-05", "start_time": "09:00", "name": "Swim"})", -1 },
        { R"({"id": "t9", "date": "2026-03-01", "name": "Other"})", 0 }, // by date alone
        { R"({"date": "2026-03-04", "name": "Rad"})", -1 },
    };
    for (const Row& row : rows) {
        Json live = plan;
        QStringList log;
        const bool set = persist_intervals_id(
            live, parse_json(row.workout), Json(555), [&log](const QString& line) { log << line; });
        EXPECT_EQ(set, row.index >= 0) << row.workout;
        // Position 0 is the top-level training and 1 to 6 are the phase's in order, the numbering
        // used by Row::index. It stays -1 if no training received the id.
        int holder = -1;
        int position = 0;
        for (Json* t : { &live["trainings"][0], &live["phases"][0]["trainings"][0], &live["phases"][0]["trainings"][1],
                 &live["phases"][0]["trainings"][2], &live["phases"][0]["trainings"][3],
                 &live["phases"][0]["trainings"][4], &live["phases"][0]["trainings"][5] }) {
            if (t->contains("intervals_event_id"))
                holder = position;
            ++position;
        }
        EXPECT_EQ(holder, row.index) << row.workout;
    }

    // With an empty start time the match falls to date and name, which fits both Swim trainings.
    // Exactly one warning is expected, and it names the rule, the key and the id that was not
    // stored.
    Json live = plan;
    QStringList log;
    persist_intervals_id(live, parse_json(R"({"date": "2026-03-05", "start_time": "", "name": "Swim"})"), Json(7),
        [&log](const QString& line) { log << line; });
    EXPECT_EQ(log,
        QStringList { QStringLiteral("Warning: multiple workouts matched by (date,name)=2026-03-05,Swim; "
                                     "refusing to persist intervals_event_id=7") });

    // A training already holding exactly that id does not count as set.
    live["phases"][0]["trainings"][1]["intervals_event_id"] = 555;
    // The return value tells whether the plan was changed, so storing the same id again gives
    // false although the training was found.
    EXPECT_FALSE(persist_intervals_id(live, parse_json(R"({"id": "t2"})"), Json(555)));
}

// ---- Wipe keeping the plan's own events ---------------------------------------------------------------------

TEST_F(UploadRunTest, TheNonPlanWipeKeepsThePlansEventsAndTheGivenIds)
{
    add_event(R"({"start_date_local": "2026-03-03T00:00:00", "external_id": "u-1"})");
    add_event(R"({"start_date_local": "2026-03-03T00:00:00", "external_id": "icu_sync:plan:u-1"})");
    const Json kept = add_event(R"({"start_date_local": "2026-03-04T00:00:00"})");
    const Json gone = add_event(R"({"start_date_local": "2026-03-05T00:00:00", "external_id": "u-2"})");
    const Json cfg = build_runtime_cfg(plan_with(Json::array()), fake.base_url()).cfg;
    QStringList log;
    const UploadLog sink = [&log](const QString& line) { log << line; };
    const QDate first(2026, 3, 3), last(2026, 3, 5);
    EXPECT_EQ(clear_nonplan_events_in_range(cfg, "u-1", first, last, Json::array({ kept }), true, sink), 1);
    EXPECT_EQ(fake.events(OWN).size(), 4u) << "a dry run only counts";
    EXPECT_TRUE(
        log.contains(QStringLiteral("Wipe: 1 non-plan events to delete in 2026-03-03..2026-03-05 (dry_run=True)")));
    EXPECT_EQ(clear_nonplan_events_in_range(cfg, "u-1", first, last, Json::array({ kept }), false, sink), 1);
    ASSERT_EQ(fake.http().requests_to("DELETE", event_path(gone)).size(), 1u);
    // The unrestricted wipe spares neither the plan's events nor the given id. Four events less
    // the one deleted above leaves 3.
    EXPECT_EQ(clear_all_events_in_range(cfg, first, last, false, sink), 3);
    EXPECT_TRUE(fake.events(OWN).empty());
}

// ---- The worker ---------------------------------------------------------------------------------------------

TEST_F(UploadRunTest, TheWorkerRunsOnItsThreadAndKeepsTheResultOrTheFailure)
{
    Json plan = plan_with(Json::array({ workout("t1", "2026-03-03") }));
    // The empty athlete id makes the worker's run report the athlete as well, ahead of the workout
    // and the note.
    plan["athlete"]["athlete_id"] = "";
    IntervalsUploadWorker worker(plan, false, false, [](const QString&) {});
    // Address and plan file are set before start(), as the run on the other thread reads them.
    worker.set_base_url(fake.base_url());
    worker.set_plan_file(QStringLiteral("/tmp/x/trainingsplan.json"));
    // Before the start there is neither a live thread nor a result. Afterwards a run leaves either
    // a result or a failure text, and the other one stays empty.
    EXPECT_FALSE(worker.is_alive());
    EXPECT_FALSE(worker.result());
    worker.start();
    ASSERT_TRUE(worker.wait(10s));
    EXPECT_FALSE(worker.is_alive());
    EXPECT_EQ(worker.result(), (UploadCounts { 1, 0, 0, false }));
    EXPECT_FALSE(worker.exception());
    // Taking the changes also empties the store, so none is applied twice. The second call below
    // gets nothing.
    const std::vector<UploadIdChange> changes = worker.take_id_changes();
    EXPECT_EQ(kinds(changes), (std::vector<Kind> { Kind::AthleteId, Kind::WorkoutEventId, Kind::PhaseEventId }));
    EXPECT_TRUE(worker.take_id_changes().empty());

    Json cfg = default_app_config();
    save_app_config(cfg); // no own link now
    // Even a dry run needs a linked athlete. The error raised on the worker's thread does not
    // escape it but is kept as text for the caller to read after wait().
    IntervalsUploadWorker failing(plan, true);
    failing.set_base_url(fake.base_url());
    failing.start();
    ASSERT_TRUE(failing.wait(10s));
    EXPECT_FALSE(failing.result());
    EXPECT_EQ(failing.exception(), QString::fromUtf8(UPLOAD_NO_ATHLETE_MESSAGE));
    EXPECT_TRUE(failing.dry_run());
}

TEST_F(UploadRunTest, AbortingEndsTheCallUnderWayAndTheRunStartsNoOther)
{
    // The answer is held back for 5 s, far longer than the test allows for the end. A quick finish
    // therefore shows that the call was cut off and not simply awaited.
    fake.http().script("POST", EVENTS, FakeReply::delayed(5s, FakeReply::json({ { "id", 1 } })));
    IntervalsUploadWorker worker(plan_with(Json::array({ workout("t1", "2026-03-03"), workout("t2", "2026-03-04") })),
        false, false, [](const QString&) {});
    worker.set_base_url(fake.base_url());
    worker.start();
    // Waits until the request has reached the server, at most 500 times 5 ms or 2.5 s. Aborting
    // sooner could stop the run before any call was under way, and the test would prove nothing.
    for (int i = 0; i < 500 && posts().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(posts().size(), 1u);
    const auto t = std::chrono::steady_clock::now();
    worker.abort_calls();
    ASSERT_TRUE(worker.wait(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - t, 1s);
    EXPECT_EQ(worker.result(), (UploadCounts { 0, 0, 3, true })) << "the aborted workout, the one after, the note";
    EXPECT_EQ(posts().size(), 1u);
}

// ---- Answers without an id, events without a stored id ----------------------------------------------------------

TEST_F(UploadRunTest, ACreateAnsweredWithoutAnEventIdCountsAsFailedForWorkoutsRacesAndNotes)
{
    struct Case {
        const char* name;
        FakeReply reply;
    };
    // Longer than 200 characters, so that the cut of the logged body is tested on it too.
    const std::string html = "<!DOCTYPE html><html><head><title>Maintenance</title></head><body>"
        + std::string(300, 'x') + "</body></html>";
    const std::vector<Case> cases = {
        { "garbage", FakeReply::text("garbage") },
        { "an HTML page", FakeReply::text(html, 200, "text/html") },
        { "50 MB of text", FakeReply::text(std::string(50u * 1024 * 1024, 'y')) },
        { "an object without id", FakeReply::json({ { "name", "Lauf" } }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.http().clear_scripts();
        // Given without a number of uses, the script answers the race, the workout and the note
        // alike. Scripts are cleared at each round so that the previous case's reply does not
        // answer this one.
        fake.http().script("POST", EVENTS, c.reply);
        const Outcome out = upload(plan_with(
            Json::array({ workout("t1", "2026-03-03") }), R"({"event_b": {"name": "Halbmarathon", "date": "2026-03-07"}})"));
        EXPECT_EQ(out.counts, (UploadCounts { 0, 0, 3, false })) << "the workout, the race and the phase note";
        EXPECT_TRUE(out.changes.empty()) << "no id to hand back";
        // The log quotes at most the first 200 characters of an answer, which keeps the 50 MB case
        // from flooding it.
        const QString head = QString::fromStdString(c.reply.body.substr(0, 200));
        for (const char* what : { "Event POST Lauf", "Race POST event_b", "Phase-Note POST base_1" })
            EXPECT_TRUE(out.log.contains(QStringLiteral("[Intervals Upload] %1: no event id in the answer status=200 body=%2")
                                             .arg(QLatin1String(what), head)))
                << what;
    }
}

namespace {

// The plan of three workouts, a race and a phase note, as it stood before any upload (no ids).
Json three_workout_plan()
{
    return plan_with(
        Json::array({ workout("t1", "2026-03-03", "Lauf 1"), workout("t2", "2026-03-04", "Lauf 2"),
            workout("t3", "2026-03-05", "Lauf 3") }),
        R"({"event_b": {"name": "Halbmarathon", "date": "2026-03-07"}})");
}

// Writes the changes back in the order they were reported, on a copy. The plan passed in stays
// without ids and can be uploaded again as an old snapshot.
Json with_changes(Json plan, const std::vector<UploadIdChange>& changes)
{
    for (const UploadIdChange& change : changes)
        apply_upload_id_change(plan, change);
    return plan;
}

} // namespace

TEST_F(UploadRunTest, APlanWithoutItsIdsAdoptsTheCalendarsEventsInsteadOfCreatingCopies)
{
    // An upload, then an undo to the snapshot from before it (snapshots hold no ids), then a second upload.
    const Json before = three_workout_plan();
    // Three workouts are counted as created, while the calendar gains five events.
    const Outcome first = upload(before);
    EXPECT_EQ(first.counts, (UploadCounts { 3, 0, 0, false }));
    ASSERT_EQ(fake.events(OWN).size(), 5u) << "three workouts, the race and the phase note";

    fake.http().clear_requests();
    // The same id-less plan again. The run lists the calendar once and matches each item to the
    // event it made before, so it sends updates in place of creates.
    const Outcome second = upload(before);
    EXPECT_EQ(second.counts, (UploadCounts { 0, 3, 0, false })) << "adopted events count as updated";
    EXPECT_TRUE(posts().empty()) << "nothing created twice";
    EXPECT_EQ(fake.events(OWN).size(), 5u);
    EXPECT_EQ(fake.http().requests_to("GET", EVENTS).size(), 2u) << "the run's one list and the notes' clean-up";

    // The ids come back as a created one's would, and the plan then holds the same ids as after the first run.
    const Json adopted = with_changes(before, second.changes);
    const Json uploaded = with_changes(before, first.changes);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(adopted["phases"][0]["trainings"][i]["intervals_event_id"],
            uploaded["phases"][0]["trainings"][i]["intervals_event_id"]);
    EXPECT_EQ(adopted["plan"]["event_b"]["intervals_event_id"], uploaded["plan"]["event_b"]["intervals_event_id"]);
    EXPECT_EQ(adopted["phases"][0]["intervals_event_id"], uploaded["phases"][0]["intervals_event_id"]);
}

TEST_F(UploadRunTest, ACreateTheServiceMadeButAnsweredTooLateIsAdoptedByTheNextRun)
{
    // Makes just the first matching answer late. exchange() is evaluated last, so POSTs for other
    // workouts do not use it up. It is atomic because the filter runs on the server's side while
    // the upload waits.
    std::atomic<bool> late { true };
    fake.set_answer_filter([&late](const test::RecordedRequest& r, httplib::Response& res) {
        if (r.method == "POST" && r.body.find("Lauf 2") != std::string::npos && late.exchange(false)) {
            res.status = 504; // the event is made; the answer never reached the program in time
            res.set_content("Gateway Timeout", "text/plain");
        }
    });
    const Json before = three_workout_plan();
    const Outcome first = upload(before);
    // From the program's side Lauf 2 failed, so its training gets no id, although the event is in
    // the calendar.
    EXPECT_EQ(first.counts, (UploadCounts { 2, 0, 1, false }));
    const Json after_first = with_changes(before, first.changes);
    EXPECT_FALSE(after_first["phases"][0]["trainings"][1].contains("intervals_event_id"));

    fake.http().clear_requests();
    // Two workouts are updated by their stored ids and Lauf 2 is found by day and name, which
    // makes 3 updates and no create.
    const Outcome second = upload(after_first);
    EXPECT_EQ(second.counts, (UploadCounts { 0, 3, 0, false }));
    EXPECT_TRUE(posts().empty());
    std::map<std::string, int> per_name;
    for (const Json& e : fake.events(OWN))
        ++per_name[e.value("name", "")];
    EXPECT_EQ(per_name, (std::map<std::string, int> { { "Lauf 1", 1 }, { "Lauf 2", 1 }, { "Lauf 3", 1 },
                            { "Halbmarathon", 1 }, { "Grundlage", 1 } }));
    EXPECT_TRUE(with_changes(after_first, second.changes)["phases"][0]["trainings"][1].contains("intervals_event_id"));
}

TEST_F(UploadRunTest, OnlyAnEventOfTheSamePlanDayAndNameIsAdoptedAndAFailedListLeavesTheRunAsBefore)
{
    // Three near misses for Lauf 1 on 2026-03-03: the first belongs to plan u-2, the second is a
    // day late, the third has another name. Each fails one of the three conditions, so the workout
    // is created.
    add_event(R"({"name": "Lauf 1", "external_id": "u-2", "start_date_local": "2026-03-03T17:00:00"})");
    add_event(R"({"name": "Lauf 1", "external_id": "u-1", "start_date_local": "2026-03-04T17:00:00"})");
    add_event(R"({"name": "Lauf 9", "external_id": "u-1", "start_date_local": "2026-03-03T17:00:00"})");
    const Outcome none = upload(plan_with(Json::array({ workout("t1", "2026-03-03", "Lauf 1") })));
    EXPECT_EQ(none.counts, (UploadCounts { 1, 0, 0, false })) << "another plan, another day, another name";

    // The event just made is held by the plan's stored id of one workout: a second workout of the same day and
    // name without id must not take it.
    Json held = with_changes(plan_with(Json::array({ workout("t1", "2026-03-03", "Lauf 1") })), none.changes);
    // t1 holds the event's id and is updated. t1b matches by day and name as well, but an event
    // already claimed by a stored id is not free to adopt, so it gets one of its own.
    held["phases"][0]["trainings"].push_back(workout("t1b", "2026-03-03", "Lauf 1"));
    const Outcome twin = upload(held);
    EXPECT_EQ(twin.counts, (UploadCounts { 1, 1, 0, false }));

    fake.http().clear_requests();
    // A failed list costs the adoption, not the upload. The workout is created although events of
    // its day and name exist by now, and the failure shows in the log but not in the counts.
    fake.http().script("GET", EVENTS, FakeReply::json({ { "error", "down" } }, 500));
    const Outcome unlisted = upload(plan_with(Json::array({ workout("t1", "2026-03-03", "Lauf 1") })));
    EXPECT_EQ(unlisted.counts, (UploadCounts { 1, 0, 0, false }));
    EXPECT_TRUE(unlisted.log.contains(QStringLiteral(R"(Failed to fetch events: 500 {"error":"down"})")));
}
