/*
 * Pins down the JSON document handed to coaching, from the athlete object and the choice of
 * credentials to the training plan and the final text. Most tests call one builder with literal
 * JSON and compare a compact dump, so key order counts as much as the values.
 * resolve_coach_fetch() turns settings and a selected athlete into a request; the last test fills
 * such a request by hand and runs the whole fetch against a fake server. Plan tests write real
 * files into a temporary folder, since the plan reader takes a path.
 */
#include "core/coaching/coach_json.h"

#include "core/settings/app_config.h"
#include "tests/support/fake_intervals_server.h"
#include "tests/support/settings_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bm;
using bm::test::FakeIntervalsServer;
using bm::test::MANAGED;
using bm::test::MANAGED_KEY;
using bm::test::OWN;
using bm::test::OWN_KEY;
using bm::test::q;

namespace {

// Passed in wherever a current day is needed, so ages and ranges do not depend on the day the
// tests run.
const QDate TODAY(2025, 4, 10);

// The id is fixed to i1 and the hint defaults to empty, so a row states only what it is about.
Json athlete_of(const char* profile, const char* hint = "", const QDate& today = TODAY)
{
    return coach_athlete_object(parse_json(profile), QStringLiteral("i1"), QString::fromUtf8(hint), today);
}

TEST(CoachJson, TheAthleteObjectTakesItsFieldsInOrderByTheEmptyRules)
{
    // Zero and empty text are passed over: weight comes from the third key as 61.5, ftp from
    // icu_ftp as 250, and gender falls back to sex. The birthday is 11 April 1990 and today is 10
    // April 2025, one day short of 35, hence age 34.
    const Json a = athlete_of(R"({"name": "  Mara  ", "weight": 0, "weight_kg": "", "weightKg": 61.5, "height": 172,
        "sex": "F", "gender": "", "ftp": 0, "icu_ftp": 250, "icu_date_of_birth": "1990-04-11T00:00:00"})");
    EXPECT_EQ(
        dump_compact(a), R"({"id":"i1","name":"Mara","age":34,"weight":61.5,"height":172,"ftp":250,"gender":"F"})");

    struct Row {
        const char* name;
        const char* profile;
        const char* hint;
        const char* expected;
    };
    // The hint is used only when the profile yields no name; the first row passes one that must
    // lose. In the scan row the text value is skipped and 244 wins over 260 because it comes
    // first. In the row after it the listed keys already give 0, so my_ftp is not looked at.
    const Row rows[] = {
        { "first and last name", R"({"firstname": " Ola ", "lastname": " Nord "})", "Hinweis",
            R"({"id":"i1","name":"Ola Nord","age":null,"weight":null,"height":null,"ftp":null,"gender":null})" },
        { "first name only", R"({"firstname": "Ola"})", "",
            R"({"id":"i1","name":"Ola","age":null,"weight":null,"height":null,"ftp":null,"gender":null})" },
        { "the hint", R"({"name": "   "})", " Hinweis ",
            R"({"id":"i1","name":"Hinweis","age":null,"weight":null,"height":null,"ftp":null,"gender":null})" },
        { "no name at all", R"({})", "",
            R"({"id":"i1","name":null,"age":null,"weight":null,"height":null,"ftp":null,"gender":null})" },
        // With no value in a list, the last key's value: 0 stays 0, a missing one is null.
        { "last keys", R"({"weight": 0, "weightKg": 0, "heightCm": "", "sex": 0})", "",
            R"({"id":"i1","name":null,"age":null,"weight":0,"height":"","ftp":null,"gender":0})" },
        // ftp: the scan in profile order, numbers only, only when the list gives null.
        { "ftp scan", R"({"ride_ftp_text": "x", "eFTP": 244, "zz_ftp": 260})", "",
            R"({"id":"i1","name":null,"age":null,"weight":null,"height":null,"ftp":244,"gender":null})" },
        { "ftp from the list's last key", R"({"ftp": 0, "critical_power": 0, "my_ftp": 250})", "",
            R"({"id":"i1","name":null,"age":null,"weight":null,"height":null,"ftp":0,"gender":null})" },
        { "no profile object", R"([1, 2])", "",
            R"({"id":"i1","name":null,"age":null,"weight":null,"height":null,"ftp":null,"gender":null})" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(dump_compact(athlete_of(row.profile, row.hint)), row.expected) << row.name;
}

TEST(CoachJson, TheAgeCountsWholeYearsAndALeapDayBirthdayWaitsForTheFirstOfMarch)
{
    const QDate leap(2000, 2, 29);
    // In 2023 there is no 29 February, so the day before 1 March still counts 22 years; in the
    // leap year 2024 the birthday itself counts.
    EXPECT_EQ(coach_age_years(leap, QDate(2023, 2, 28)), 22);
    EXPECT_EQ(coach_age_years(leap, QDate(2023, 3, 1)), 23);
    EXPECT_EQ(coach_age_years(leap, QDate(2024, 2, 29)), 24);
    EXPECT_EQ(coach_age_years(QDate(2025, 4, 11), TODAY), std::nullopt) << "below 0";
    EXPECT_EQ(coach_age_years(QDate(1900, 1, 1), TODAY), std::nullopt) << "above 120";
    // Both limits belong to the range: exactly 120 years is kept, and a birth one year earlier
    // gives no age.
    EXPECT_EQ(coach_age_years(QDate(1905, 4, 10), TODAY), 120);
    EXPECT_EQ(coach_age_years(QDate(1904, 4, 10), TODAY), std::nullopt);

    // The birth date: the first non-empty key, its text up to "T", an ISO date or none.
    EXPECT_EQ(athlete_of(R"({"birthday": "", "dob": "2000-02-29"})", "", QDate(2023, 2, 28))["age"], 22);
    // A day-first date and a plain number are not accepted as a birth date; the age becomes null
    // and the rest of the object is still built.
    EXPECT_EQ(athlete_of(R"({"birthdate": "29.02.2000"})")["age"], nullptr);
    EXPECT_EQ(athlete_of(R"({"dateOfBirth": 19900101})")["age"], nullptr);
    EXPECT_EQ(athlete_of(R"({"nested": {"birthday": "1990-01-01"}})")["age"], nullptr) << "top level only";
}

TEST(CoachJson, TheSelectedAthleteComesFromThePlansThreePlaces)
{
    // All three places are filled here and the first wins, trimmed. The next two cases empty them
    // one by one, so the order is athlete, then its intervals object, then the top-level one.
    EXPECT_EQ(
        coach_selected_athlete_id(parse_json(R"({"athlete": {"athlete_id": " i1 ", "intervals": {"athlete_id": "i2"}},
        "intervals": {"athlete_id": "i3"}})")),
        "i1");
    EXPECT_EQ(coach_selected_athlete_id(parse_json(R"({"athlete": {"athlete_id": "", "intervals": {"athlete_id": "i2"}},
        "intervals": {"athlete_id": "i3"}})")),
        "i2");
    EXPECT_EQ(coach_selected_athlete_id(parse_json(R"({"athlete": {}, "intervals": {"athlete_id": "i3"}})")), "i3");
    // A value of the wrong type counts as no selection and does not throw.
    EXPECT_EQ(coach_selected_athlete_id(parse_json(R"({"athlete": "odd"})")), "");
}

TEST(CoachJson, ACoachFetchGoesToTheManagedAthleteExactlyWhenTheRosterRuleSaysSo)
{
    // The blanks around the own key and the empty roster name are deliberate: the first shows that
    // the key is trimmed, the second that athlete_name steps in as the hint.
    Json cfg = default_app_config();
    cfg["intervals"]["linked"] = true;
    cfg["intervals"]["athlete_id"] = OWN;
    cfg["intervals"]["api_key"] = " " + OWN_KEY + " ";
    cfg["intervals"]["oauth_access_token"] = "tok";
    cfg["intervals"]["athlete_name"] = "Olaf";
    cfg["coaching_slots"]["athletes"] = Json::array(
        { Json { { "athlete_id", MANAGED }, { "api_key", MANAGED_KEY }, { "name", "" }, { "athlete_name", "Mara" } } });

    CoachFetchRequest own = resolve_coach_fetch(cfg, q(OWN));
    EXPECT_EQ(own.source, "own");
    EXPECT_EQ(own.athlete_id, q(OWN));
    EXPECT_EQ(own.api_key, q(OWN_KEY));
    EXPECT_EQ(own.access_token, "tok");
    EXPECT_EQ(own.name_hint, "Olaf");
    // An empty selection means the own athlete, not an error.
    EXPECT_EQ(resolve_coach_fetch(cfg, QString()).source, "own") << "the project names no athlete";

    CoachFetchRequest managed = resolve_coach_fetch(cfg, q(MANAGED));
    EXPECT_EQ(managed.source, "project");
    EXPECT_EQ(managed.api_key, q(MANAGED_KEY));
    // The own token must not go along with another athlete's request, or it would be sent under
    // the wrong login.
    EXPECT_EQ(managed.access_token, "");
    EXPECT_EQ(managed.name_hint, "Mara");

    // Without an own link the roster still decides.
    Json unlinked = cfg;
    // Only the own id and the link flag are taken away; the own key and token remain, yet the
    // roster entry is still used for the managed athlete.
    unlinked["intervals"]["athlete_id"] = "";
    unlinked["intervals"]["linked"] = false;
    EXPECT_EQ(resolve_coach_fetch(unlinked, q(MANAGED)).source, "project");

    // Gives the error code as text, or an empty string if nothing was thrown, so a missing failure
    // shows up as an ordinary mismatch.
    auto code = [](const Json& c, const QString& selected) {
        try {
            resolve_coach_fetch(c, selected);
        } catch (const CoachFetchError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // With no own id stored and i999 not in the roster, the request falls to the own side, which
    // then lacks its id.
    EXPECT_EQ(code(unlinked, QStringLiteral("i999")), "own_athlete_id_missing");
    Json keyless = cfg;
    // A key of blanks counts as no key; with the token empty too, nothing is left to log in with.
    keyless["intervals"]["api_key"] = "  ";
    keyless["intervals"]["oauth_access_token"] = "";
    EXPECT_EQ(code(keyless, q(OWN)), "own_credentials_missing");
    // An own id is stored here, so a different id is treated as someone else's. The own
    // credentials are not used as a fallback.
    EXPECT_EQ(code(cfg, QStringLiteral("i999")), "project_credentials_missing") << "someone else's, not in the roster";
}

TEST(CoachJson, CleaningDropsSecretsNutritionAndDietTagsAtAnyDepthIgnoringCase)
{
    // The keys vary in case and spelling, and one has the word nutrition in its middle. The access
    // token sits in an object inside an array element, so the cleaning has to descend through both
    // kinds of container.
    const Json training = parse_json(R"({"date": "2025-04-10", "API_KEY": "k", "Pre_Nutrition_Note": "x",
        "steps": [{"DietTags": ["v"], "diet_tags": 1, "ok": true, "inner": {"access_token": "t", "keep": 1}}],
        "icu_friend_invite_token": "i", "oauth_access_token": "o", "icu_api_key": "k2"})");
    EXPECT_EQ(dump_compact(clean_training_for_export(training)),
        R"({"date":"2025-04-10","steps":[{"ok":true,"inner":{"keep":1}}]})");
}

// Gives each test a temporary folder that is deleted together with the fixture.
class CoachPlan : public ::testing::Test {
protected:
    // Every call writes the same file name and truncates it, so a later plan replaces the earlier
    // one. The file is closed when the function returns, before the caller reads it.
    QString write(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("trainingsplan.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Joins date and name, so one list comparison covers which trainings remain and in which
    // order.
    static QStringList dates(const Json& plan)
    {
        QStringList out;
        for (const Json& t : plan["trainings"])
            out << qtext_of(t["date"]) + QLatin1Char('/') + qtext_of(t["name"]);
        return out;
    }
    QTemporaryDir m_dir;
};

TEST_F(CoachPlan, TrainingsFromTheStartOnAreSortedStablyAndCleaned)
{
    // Left out are the training before the start, the element that is no object, the one without a
    // date and the one whose date is no date. b1 and b2 share a day but come from different
    // phases, and must keep their order in the file.
    const QString path = write(R"({"phases": [
        {"trainings": [{"date": "2025-04-12", "name": "b1", "nutrition": {"kcal": 1}}, {"date": "2025-04-01", "name": "old"}]},
        {"trainings": [{"date": "2026-05-01T08:00:00", "name": "late"}, "no object", {"date": "2025-04-12", "name": "b2"},
                       {"date": "2025-04-10", "name": "first"}, {"name": "undated"}, {"date": "kein Datum"}]}
    ]})");
    const Json plan = coach_training_plan(path, QDate(2025, 4, 10));
    EXPECT_EQ(plan.begin().key(), "path");
    EXPECT_EQ(plan["path"], path.toStdString());
    // The start day itself belongs to the plan, as the training named first shows.
    EXPECT_EQ(plan["start"], "2025-04-10");
    EXPECT_EQ(dates(plan),
        (QStringList { "2025-04-10/first", "2025-04-12/b1", "2025-04-12/b2", "2026-05-01T08:00:00/late" }));
    // Index 1 is b1, the training that was written with a nutrition object.
    EXPECT_FALSE(plan["trainings"][1].contains("nutrition"));

    // Top-level trainings win over the phases'; a list document is the list of trainings.
    EXPECT_EQ(dates(coach_training_plan(write(R"({"trainings": [{"date": "2025-04-11", "name": "top"}],
        "phases": [{"trainings": [{"date": "2025-04-11", "name": "phase"}]}]})"),
                  QDate(2025, 4, 10))),
        QStringList { "2025-04-11/top" });
    EXPECT_EQ(dates(coach_training_plan(write(R"([{"date": "2025-04-11", "name": "list"}])"), QDate(2025, 4, 10))),
        QStringList { "2025-04-11/list" });
}

TEST_F(CoachPlan, APlanThatCannotBeReadGivesItsFailureLine)
{
    // The failure is returned as an object whose only key is error, so the caller can put it into
    // the document where the plan would stand.
    const Json broken = coach_training_plan(write("{nicht json"), QDate(2025, 4, 10));
    ASSERT_TRUE(broken.contains("error"));
    EXPECT_EQ(broken.size(), 1u);
    // rfind with position 0 tests for a prefix; the rest of the message comes from the parser and
    // is not fixed.
    EXPECT_EQ(broken["error"].get<std::string>().rfind("JsonDecodeError: ", 0), 0u) << broken.dump();

    // A missing file gets another prefix than a malformed one, so the two can be told apart in the
    // text.
    const Json missing = coach_training_plan(m_dir.filePath(QStringLiteral("gone.json")), QDate(2025, 4, 10));
    EXPECT_EQ(missing["error"].get<std::string>().rfind("Error: ", 0), 0u) << missing.dump();
}

TEST(CoachJson, TheDocumentKeepsItsKeyOrderAndTheTextHasNoFinalNewline)
{
    // The day counts and the dates are passed separately and written as given. The failed plan is
    // kept as the value of training_plan.
    const Json doc = build_coach_json(
        Json { { "id", "i1" } }, 2, 1, QDate(2025, 4, 8), QDate(2025, 4, 11), Json::array(), Json { { "error", "x" } });
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "athlete", "range", "days", "training_plan" }));
    EXPECT_EQ(dump_compact(doc["range"]), R"({"days_past":2,"days_future":1,"start":"2025-04-08","end":"2025-04-11"})");
    // Without a plan the key is left out altogether rather than set to null.
    EXPECT_FALSE(
        build_coach_json(Json::object(), 0, 0, TODAY, TODAY, Json::array(), std::nullopt).contains("training_plan"));
    // Two spaces of indentation, and characters beyond ASCII stand as themselves instead of as
    // escapes.
    const QString text = coach_json_text(Json { { "name", "Jörg 🚴" } });
    EXPECT_EQ(text, QStringLiteral("{\n  \"name\": \"Jörg 🚴\"\n}"));
}

TEST(CoachJson, TheFetchGivesOneRecordPerDayWithTheRightCredentials)
{
    FakeIntervalsServer fake;
    fake.add_athlete(OWN, OWN_KEY, "Olaf Eigen");
    const std::string token = fake.issue_token(OWN);
    fake.add_athlete(MANAGED, MANAGED_KEY, "Mara Weiss");

    CoachFetchInputs inputs;
    inputs.base_url = fake.base_url();
    // The key is left empty and only the token is set, so this run can succeed by bearer login
    // alone.
    inputs.request = { QStringLiteral("own"), q(OWN), QString(), q(token), QString() };
    inputs.today = TODAY;
    inputs.start = inputs.end = TODAY;
    inputs.days_past = inputs.days_future = 0;
    // Capturing starts just before the call and ends right after it, so the comparison below sees
    // only what the fetch printed.
    testing::internal::CaptureStdout();
    CoachFetchOutcome outcome = run_coach_fetch(inputs);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outcome.ok) << outcome.error_line.toStdString();
    EXPECT_EQ(outcome.days, 1);
    const Json doc = parse_json(outcome.text.toStdString());
    EXPECT_EQ(doc["athlete"]["name"], "Olaf Eigen");
    EXPECT_EQ(doc["days"].size(), 1u);
    // With a token the profile is requested under id 0, which the service resolves to the token's
    // owner; the stored own id is not part of that path.
    EXPECT_EQ(fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/0")).size(), 1u);
    EXPECT_EQ(fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/0"))[0].bearer_token(), token);
    const std::string base = fake.base_url().toStdString();
    // The exact text is compared, so a key or token turning up in the log would fail here.
    EXPECT_EQ(out,
        "[coaching] Intervals fetch start: source=own athlete_id=" + OWN
            + " range=2025-04-10..2025-04-10\n"
              "[coaching] Intervals athlete profile fetched: status=200 url="
            + base + "/athlete/0 name=Olaf Eigen\n");

    // Drops the first run's requests, so the counts below belong to the managed athlete only.
    fake.http().clear_requests();
    inputs.request = { QStringLiteral("project"), q(MANAGED), q(MANAGED_KEY), QString(), QString() };
    // 14 days back, today and 4 days ahead make 14 + 1 + 4 = 19 records.
    inputs.start = TODAY.addDays(-14);
    inputs.end = TODAY.addDays(4);
    outcome = run_coach_fetch(inputs);
    ASSERT_TRUE(outcome.ok) << outcome.error_line.toStdString();
    EXPECT_EQ(outcome.days, 19);
    const auto profile = fake.http().requests_to("GET", FakeIntervalsServer::api_path("/athlete/" + MANAGED));
    ASSERT_EQ(profile.size(), 1u);
    // With a key the login is basic authentication: the fixed user name API_KEY, and the key as
    // password.
    EXPECT_EQ(profile[0].basic_credentials(), std::make_pair(std::string("API_KEY"), MANAGED_KEY));

    // A refusal: nothing is built, and the failure names its kind.
    inputs.request.api_key = QStringLiteral("wrong");
    testing::internal::CaptureStdout();
    outcome = run_coach_fetch(inputs);
    const std::string failed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.text.isEmpty());
    // The numeric status is kept beside the text, so a caller can tell a refused login without
    // parsing the line.
    EXPECT_EQ(outcome.status, 401);
    EXPECT_TRUE(outcome.error_line.startsWith(QStringLiteral("HttpStatusError: 401")))
        << outcome.error_line.toStdString();
    EXPECT_NE(failed.find("[coaching] Intervals fetch failed: status=401 url=" + base + "/athlete/" + MANAGED
                  + " err=HttpStatusError: 401"),
        std::string::npos)
        << failed;
}

} // namespace
