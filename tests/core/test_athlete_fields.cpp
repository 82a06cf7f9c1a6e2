// The athlete form's widget-free rules: the readers of stored values, the nutrition normaliser, the own-athlete
// rule, the migrations of older athlete objects, the form record and the payload a flush writes.
#include "core/athlete/athlete_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace bm;

namespace {

// The rows are raw strings holding JSON text: "180" with its quotes is a JSON string, 180 without
// them a number. The readers treat the two differently.
Json j(const char* text) { return Json::parse(text); }

TEST(AthleteReaders, NumbersTakeADecimalCommaAndAnythingElseReadsAsUnset)
{
    // Text is trimmed and its comma read as a decimal point, so " 72,5 " gives 72.5. A boolean
    // counts as 1 or 0. Arrays, objects and unreadable text give no value rather than 0, which
    // keeps unset and zero apart.
    const std::pair<const char*, std::optional<double>> rows[] = {
        { R"(72.5)", 72.5 },
        { R"(" 72,5 ")", 72.5 },
        { R"("180")", 180.0 },
        { R"(true)", 1.0 },
        { R"(false)", 0.0 },
        { R"(320)", 320.0 },
        { R"("")", std::nullopt },
        { R"("abc")", std::nullopt },
        { R"(null)", std::nullopt },
        { R"([1])", std::nullopt },
        { R"({"v": 1})", std::nullopt },
    };
    for (const auto& [text, expected] : rows) {
        const Json value = j(text);
        EXPECT_EQ(read_athlete_number(&value), expected) << text;
    }
    // A null pointer stands for a key that is not there and reads like JSON null.
    EXPECT_EQ(read_athlete_number(nullptr), std::nullopt);
}

TEST(AthleteReaders, GenderWordsOfEachKindGiveTheStoredWord)
{
    // Words are trimmed and compared without regard to case. A word outside the three groups gives
    // an empty string, and so does a number.
    const std::pair<const char*, const char*> rows[] = {
        { R"("female")", "Frau" },
        { R"(" F ")", "Frau" },
        { R"("Woman")", "Frau" },
        { R"("m")", "Mann" },
        { R"("MANN")", "Mann" },
        { R"("X")", "Divers" },
        { R"("other")", "Divers" },
        { R"("divers")", "Divers" },
        { R"("unknown")", "" },
        { R"(1)", "" },
        { R"(null)", "" },
    };
    for (const auto& [text, expected] : rows) {
        const Json value = j(text);
        EXPECT_EQ(read_gender_word(&value), QString::fromUtf8(expected)) << text;
    }
}

TEST(AthleteReaders, DatesAreIsoFirstThenTheFourFormsExactlyThenAnObject)
{
    // Slashed dates are tried day first: 03/04/1990 is 3 April, and 12/31/1990 falls through to
    // month first because there is no month 31. Day and month need two digits in text. An object
    // needs all three parts; they are read as whole numbers, which turns 17.9 into 17, and have to
    // form a real date.
    const std::pair<const char*, std::optional<QDate>> rows[] = {
        { R"("1990-05-17")", QDate(1990, 5, 17) },
        { R"("1990-05-17T00:00:00Z")", QDate(1990, 5, 17) },
        { R"(" 17.05.1990 ")", QDate(1990, 5, 17) },
        { R"("03/04/1990")", QDate(1990, 4, 3) },
        { R"("12/31/1990")", QDate(1990, 12, 31) },
        { R"("1990/05/17")", QDate(1990, 5, 17) },
        { R"({"year": 1990, "month": 5, "day": 17})", QDate(1990, 5, 17) },
        { R"({"year": 1990, "month": "5", "day": 17.9})", QDate(1990, 5, 17) },
        { R"({"year": 1990, "month": 5})", std::nullopt },
        { R"({"year": 1990, "month": 2, "day": 30})", std::nullopt },
        { R"("1990")", std::nullopt },
        { R"("1990-5-17")", std::nullopt },
        { R"("7.5.1990")", std::nullopt },
        { R"("2024-02-30")", std::nullopt },
        { R"(19900517)", std::nullopt },
        { R"(null)", std::nullopt },
    };
    for (const auto& [text, expected] : rows) {
        const Json value = j(text);
        EXPECT_EQ(read_athlete_date(&value), expected) << text;
    }
}

TEST(AthleteReaders, WholeNumbersAreCutTowardZeroAndTextCountsOnlyWhenWhole)
{
    // This reader has no unset state: unreadable input is 0. A number loses its fraction, but text
    // with a fraction is not whole and gives 0. A value beyond int is held at its maximum, since a
    // plain cast would be undefined.
    const std::pair<const char*, int> rows[] = {
        { R"(250)", 250 },
        { R"(250.9)", 250 },
        { R"(-3.7)", -3 },
        { R"(true)", 1 },
        { R"(false)", 0 },
        { R"(" 42 ")", 42 },
        { R"("4.5")", 0 },
        { R"("abc")", 0 },
        { R"(null)", 0 },
        { R"(1e300)", 2147483647 },
        { R"([3])", 0 },
    };
    for (const auto& [text, expected] : rows) {
        const Json value = j(text);
        EXPECT_EQ(read_whole_number(&value), expected) << text;
    }
}

// ---- Nutrition -----------------------------------------------------------------------------------------

TEST(NormalizeNutrition, OlderKeysAndWordsMapOntoTheCurrentOnes)
{
    struct Row {
        const char* what;
        const char* nutrition;
        const char* athlete;
        const char* expected;
    };
    // An old key in the nutrition object stays, and the current one is added after it with the
    // value as stored, so 1 is not turned into true. A value already under the current key is left
    // alone. Diet and style words ignore case and extra spaces, but an unknown word keeps its
    // exact text, trailing blank included.
    const Row rows[] = {
        { "a German key", R"({"glutenfrei": true})", R"({})", R"({"glutenfrei": true, "gluten_free": true})" },
        { "the current key wins", R"({"gluten_free": false, "glutenfrei": true})", R"({})",
            R"({"gluten_free": false, "glutenfrei": true})" },
        { "from the athlete's top level, identity pairs too", R"({})",
            R"({"character_modern": true, "herzgesund": 1, "nutrition_remarks": "wenig Salz"})",
            R"({"remarks": "wenig Salz", "character_modern": true, "heart_healthy": 1})" },
        { "the nutrition object before the top level", R"({"nutrition_primary_goal": "health"})",
            R"({"nutrition_primary_goal": "muscle"})",
            R"({"nutrition_primary_goal": "health", "primary_goal": "health"})" },
        { "diet and style words in any case and spacing", R"({"diet_type": " MischKost ", "style": "Home  Cooking"})",
            R"({})", R"({"diet_type": "mixed", "style": "hausmannskost"})" },
        { "an unknown word stays as stored", R"({"diet_type": "Paleo", "style": "Fusion "})", R"({})",
            R"({"diet_type": "Paleo", "style": "Fusion "})" },
        { "no object", R"("vegan")", R"({})", R"({})" },
    };
    // Comparing the dumps compares key order as well as values, so a row also fixes where a new
    // key goes.
    for (const Row& row : rows)
        EXPECT_EQ(dump_compact(normalize_nutrition(j(row.nutrition), j(row.athlete))), dump_compact(j(row.expected)))
            << row.what;
}

// ---- The own athlete -----------------------------------------------------------------------------------

TEST(OwnAthleteRule, OnlyAManagedAthleteIsNotTheOwnOne)
{
    // In the row names P is plan_id, O is own_id and H is hidden_id. P decides when it is set:
    // against O if there is one, else by absence from the roster. Without P, H is compared with O,
    // and with nothing to compare the athlete counts as own.
    struct Row {
        const char* what;
        const char* own_id;
        const char* plan_id;
        const char* hidden_id;
        bool own;
    };
    const Row rows[] = {
        { "P and O set and equal", "i42", "i42", "", true },
        { "P and O set and different", "i42", "i77", "", false },
        { "P set, no O, not in the roster", "", "i99", "", true },
        { "P set, no O, in the roster", "", "i77", "", false },
        { "no P, no O", "", "", "", true },
        { "no P, O set, no H", "i42", "", "", true },
        { "no P, O set, H equal", "i42", "", "i42", true },
        { "no P, O set, H different", "i42", "", "i77", false },
        { "P wins over H", "i42", "i42", "i77", true },
    };
    for (const Row& row : rows) {
        // The roster holds i77 in every row, so i99 is an id outside it. Empty ids are stored as
        // empty text, not left out.
        const Json cfg = Json { { "intervals", { { "athlete_id", row.own_id } } },
            { "coaching_slots", { { "athletes", Json::array({ { { "athlete_id", "i77" } } }) } } } };
        EXPECT_EQ(is_selected_own_athlete(cfg, QLatin1String(row.plan_id), QLatin1String(row.hidden_id)), row.own)
            << row.what;
    }
    EXPECT_EQ(own_intervals_athlete_name(j(R"({"intervals": {"athlete_name": " Erika "}})")), QStringLiteral("Erika"));
    // An empty athlete_name falls back to the name in the profile.
    EXPECT_EQ(
        own_intervals_athlete_name(j(R"({"intervals": {"athlete_name": "", "athlete_profile": {"name": "E."}}})")),
        QStringLiteral("E."));
}

// ---- Migrations ----------------------------------------------------------------------------------------

TEST(AthleteMigrations, EachChangesOnlyWhatItMigratesAndSaysSo)
{
    Json athlete = j(R"({"intervals": {"athlete_id": "i77", "linked": true, "base_url": "x", "coach_data": {}},
        "plan_info": "Alt", "plan_goal": "  ", "nutrition_info": "Keine Nüsse", "name": "Mia"})");
    Json plan = j(R"({"info": "", "goal": "Sub 3"})");
    EXPECT_TRUE(migrate_athlete_intervals(athlete));
    // A second run finds nothing to do and returns false, so the result tells a caller whether
    // there is a change to save.
    EXPECT_FALSE(migrate_athlete_intervals(athlete));
    EXPECT_EQ(dump_compact(athlete["intervals"]), R"({"athlete_id":"i77"})");

    // plan_info fills the plan's empty info. plan_goal is blank, so the plan's own goal stays, but
    // both old keys leave the athlete.
    const auto [athlete_changed, plan_changed] = migrate_athlete_plan_texts(athlete, plan);
    EXPECT_TRUE(athlete_changed);
    EXPECT_TRUE(plan_changed);
    EXPECT_EQ(dump_compact(plan), R"({"info":"Alt","goal":"Sub 3"})");
    EXPECT_FALSE(athlete.contains("plan_info"));
    EXPECT_FALSE(athlete.contains("plan_goal"));
    EXPECT_EQ(migrate_athlete_plan_texts(athlete, plan), std::make_pair(false, false));

    // A default Json is null; moving a text into it turns it into an object.
    Json no_plan;
    Json texts = j(R"({"plan_goal": "Sub 3"})");
    EXPECT_EQ(migrate_athlete_plan_texts(texts, no_plan), std::make_pair(true, true));
    EXPECT_EQ(dump_compact(no_plan), R"({"goal":"Sub 3"})");

    EXPECT_TRUE(migrate_nutrition_info(athlete));
    EXPECT_EQ(dump_compact(athlete["nutrition"]), R"({"remarks":"Keine Nüsse"})");
    EXPECT_FALSE(athlete.contains("nutrition_info"));
    // A nutrition object that already exists, even an empty one, is enough to stop the migration.
    Json with_nutrition = j(R"({"nutrition": {}, "nutrition_info": "x"})");
    EXPECT_FALSE(migrate_nutrition_info(with_nutrition));

    EXPECT_TRUE(drop_athlete_body_keys(athlete));
    EXPECT_FALSE(athlete.contains("name"));
    EXPECT_FALSE(drop_athlete_body_keys(athlete));
}

// ---- The form record -----------------------------------------------------------------------------------

TEST(AthleteRecord, TheOwnAthletesBodyComesFromTheOwnProfileAndAManagedOnesFromTheObjectOrTheRoster)
{
    const Json cfg = j(R"({"intervals": {"athlete_id": "i42", "linked": true, "athlete_name": "Erika",
        "athlete_profile": {"height": 1.82, "icu_weight": 61.5, "sex": "F", "icu_date_of_birth": "1988-02-03",
            "email": " erika@example.org "}},
        "coaching_slots": {"athletes": [
            {"athlete_id": "i77", "api_key": "key-77", "name": "Mia",
             "athlete_profile": {"name": "Mia R.", "height": 168, "icu_weight": 58, "sex": "female",
                "icu_date_of_birth": "1991-07-08", "email": "mia@example.org"}}]}})");

    const AthleteModel own = athlete_record_from_json(
        j(R"({"athlete_id": "i42", "ftp_w": "abc", "level": "Experte"})"), j(R"({"height_cm": 170})"), cfg, false);
    EXPECT_EQ(own.name, QStringLiteral("Erika"));
    // The profile's 1.82 is taken as metres and becomes 182, while a height such as 168 is kept as
    // centimetres. The 170 in the second argument is not used, as the own profile comes first.
    EXPECT_DOUBLE_EQ(own.height_cm, 182.0);
    EXPECT_DOUBLE_EQ(own.weight_kg, 61.5);
    EXPECT_EQ(own.gender, QStringLiteral("Frau"));
    EXPECT_EQ(own.birthday, QDate(1988, 2, 3));
    EXPECT_EQ(own.email, QStringLiteral("erika@example.org"));
    EXPECT_EQ(own.ftp_w, 0);
    EXPECT_EQ(own.level, QStringLiteral("Experte"));
    // The id stays empty for the own athlete although the configuration has it; a managed athlete
    // gets it filled in.
    EXPECT_TRUE(own.intervals_athlete_id.isEmpty());

    const Json managed_object = j(R"({"athlete_id": "i77", "name": " Mia ", "height_cm": 45, "weight_kg": "72,5",
        "gender": "x", "birthday": "17.05.1990", "intervals": {"athlete_id": "i77", "api_key": "leaked"},
        "work_activity": "stehend", "ftp_w": 251.7, "training_days": "Mo, Mi"})");
    const AthleteModel managed = athlete_record_from_json(managed_object, managed_object, cfg, true);
    EXPECT_EQ(managed.name, QStringLiteral("Mia"));
    // 45 is rejected as a height and reads as unset, and the roster's 168 does not step in.
    EXPECT_DOUBLE_EQ(managed.height_cm, 0.0);
    EXPECT_DOUBLE_EQ(managed.weight_kg, 72.5);
    EXPECT_EQ(managed.gender, QStringLiteral("Divers"));
    EXPECT_EQ(managed.birthday, QDate(1990, 5, 17));
    EXPECT_EQ(managed.email, QStringLiteral("mia@example.org"));
    EXPECT_EQ(managed.intervals_athlete_id, QStringLiteral("i77"));
    // The key comes from the roster entry, not from the copy inside the athlete object.
    EXPECT_EQ(managed.intervals_api_key, QStringLiteral("key-77"));
    EXPECT_EQ(managed.profession_activity, QStringLiteral("stehend"));
    EXPECT_EQ(managed.ftp_w, 251);
    EXPECT_EQ(managed.training_days, QStringLiteral("Mo, Mi"));

    // Reopened: no body keys and no `intervals` in the object.
    const AthleteModel reopened = athlete_record_from_json(j(R"({"athlete_id": "i77"})"), Json::object(), cfg, true);
    // The body values now come from the roster entry, and the name in its profile goes before the
    // entry's own "Mia".
    EXPECT_EQ(reopened.name, QStringLiteral("Mia R."));
    EXPECT_DOUBLE_EQ(reopened.height_cm, 168.0);
    EXPECT_DOUBLE_EQ(reopened.weight_kg, 58.0);
    EXPECT_EQ(reopened.gender, QStringLiteral("Frau"));
    EXPECT_EQ(reopened.birthday, QDate(1991, 7, 8));
    EXPECT_EQ(reopened.intervals_athlete_id, QStringLiteral("i77"));
    EXPECT_EQ(reopened.intervals_api_key, QStringLiteral("key-77"));
}

// ---- The payload ---------------------------------------------------------------------------------------

TEST(AthletePayload, KeysAreSetWhereTheyStandAndTheIntervalsObjectKeepsNoKeyNorLinkState)
{
    // The order of the keys matters: the dumps below expect stored keys to hold their places and
    // new ones to follow at the end.
    const Json current = j(R"({"level": "", "name": "Alt", "training_days": "Mo", "height_cm": 170,
        "intervals": {"athlete_id": "i5", "api_key": "k", "linked": true, "linked_utc": "t", "base_url": "u",
            "coach_data": {}, "profile_medium_b64": "AAA", "athlete_profile": {"id": "i77"}},
        "nutrition_info": "x", "athlete_id": "i77"})");
    AthleteModel model;
    model.name = QStringLiteral(" Mia ");
    model.gender = QStringLiteral("Frau");
    model.birthday = QDate(1990, 5, 17);
    model.weight_kg = 72.5;
    model.profession = QStringLiteral(" Lehrerin ");
    model.ftp_w = 230;
    model.level = QStringLiteral("Experte");
    model.intervals_athlete_id = QStringLiteral(" i77 ");
    model.nutrition = j(R"({"remarks": "r"})");

    // height_cm was not set on the model, so the stored 170 is removed, while an empty
    // profession_activity is still written. The intervals id changes from i5 to the trimmed i77,
    // and profile_medium_b64 stays. training_days keeps "Mo", though the model was given none.
    EXPECT_EQ(dump_compact(build_athlete_json_payload(current, model, false)),
        dump_compact(j(R"({"level": "Experte", "name": "Mia", "training_days": "Mo",
            "intervals": {"athlete_id": "i77", "profile_medium_b64": "AAA", "athlete_profile": {"id": "i77"}},
            "athlete_id": "i77", "gender": "Frau", "birthday": "1990-05-17", "weight_kg": 72.5,
            "profession": "Lehrerin", "profession_activity": "", "ftp_w": 230, "nutrition": {"remarks": "r"}})")));

    model.intervals_athlete_id.clear();
    // With true, name, gender, birthday and weight are left out, even though the model still holds
    // them. The id is now empty, and neither athlete_id nor profile_medium_b64 remains in the
    // intervals object; athlete_profile does.
    EXPECT_EQ(dump_compact(build_athlete_json_payload(current, model, true)),
        dump_compact(j(R"({"level": "Experte", "training_days": "Mo",
            "intervals": {"athlete_profile": {"id": "i77"}}, "athlete_id": "i77",
            "profession": "Lehrerin", "profession_activity": "", "ftp_w": 230, "nutrition": {"remarks": "r"}})")));

    // start_date is the one key here that survives; both goal spellings are dropped with the rest.
    EXPECT_EQ(dump_compact(plan_without_legacy_keys(
                  j(R"({"for": 1, "start_date": "2025-03-03", "info": "i", "plan_goal": "g", "goal": "x"})"))),
        R"({"start_date":"2025-03-03"})");
}

} // namespace
