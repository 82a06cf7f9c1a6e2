/*
 * Pins down the texts that are copied out for an AI assistant, from single values (height, weight,
 * birthday) through the athlete and plan contexts to the finished structure, phase, week and
 * nutrition prompts. The context loaders and builders read shared state rather than arguments
 * alone: the settings file, the document bound to project_json() and the prompt clock. A test
 * therefore writes settings and binds a plan before it builds, and the Prompt fixture resets all
 * three around each test. Results are compared with texts written here or with files under
 * phase_ai_prompt/, down to blank lines and trailing spaces.
 */
#include "core/assistant/phase_ai_prompt.h"

#include "core/settings/app_config.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "tests/support/test_env.h"
#include "tests/support/test_files.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace bm;

// Failures show texts, not UTF-16 units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// PrintTo has to stand in the namespace of QString itself, since GoogleTest finds it by
// argument-dependent lookup. The macros open that namespace when Qt is built inside one and are
// empty otherwise.
QT_END_NAMESPACE

namespace {

// Decodes as UTF-8, so umlauts and dashes in the literals below compare equal to the prompts'
// characters.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }
QString settings_file() { return app_data_dir() + QStringLiteral("/app_config.json"); }
Json fixture(const char* name)
{
    // Parsed anew at each call, so a test may change the returned value without touching the next
    // test's data.
    return parse_json(test::test_data(QStringLiteral("phase_ai_prompt/") + q(name)).toStdString());
}
QString expected_text(const char* name)
{
    // Drops the last character without looking at it, so an expected file must end in exactly one
    // line feed. Without it the last real character would be lost, and an empty file would break
    // chopped()'s precondition.
    return QString::fromUtf8(test::test_data(QStringLiteral("phase_ai_prompt/") + q(name))).chopped(1); // final newline
}

// The default settings with the sections of `changes` merged in (objects member by member), written to the file.
void write_settings(const Json& changes)
{
    // Starting from the defaults keeps the sections a test does not name, so a row needs to spell
    // out only what it changes.
    Json cfg = default_app_config();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // update() merges one level deep: {"intervals": {"athlete_profile": {}}} keeps the other
        // members of intervals but replaces the whole profile. A section that is new, or is no
        // object on either side, is put in whole.
        if (cfg.contains(it.key()) && cfg[it.key()].is_object() && it.value().is_object())
            cfg[it.key()].update(it.value());
        else
            cfg[it.key()] = it.value();
    }
    save_app_config(cfg);
}

// Every test starts from no settings file, an unbound empty plan and the day before Mara's 38th birthday.
class Prompt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an aborted earlier run may have left. The whole app data folder goes, so the
        // tests must run with a folder of their own.
        QDir(app_data_dir()).removeRecursively();
        // A fixed day keeps the expected ages from changing with the calendar: someone born on
        // 1988-04-09 is 37 here and turns 38 one day later.
        set_prompt_clock([] { return QDate(2026, 4, 8); });
        bind(Json::object());
    }
    void TearDown() override
    {
        // The clock and the bound document belong to the process, not to the fixture object, so
        // both are given back here or later tests would inherit them.
        set_prompt_clock(std::nullopt);
        bind(Json::object());
        QDir(app_data_dir()).removeRecursively();
    }
    // Copies the document into a new shared Json, so whatever is changed through project_json()
    // stays out of the caller's value.
    static void bind(const Json& doc) { project_json().rebind(QString(), std::make_shared<Json>(doc)); }
    // Reads the document bound at the moment of the call, so bind() has to come first.
    static PlanModel bound_model() { return plan_model_from_raw(project_json().as_dict()); }
    // The managed athlete's plan, with the coach's settings.
    static PlanModel managed_plan()
    {
        // Leaves settings and document in place as well as returning the model. Builders that take
        // no model depend on that side effect, which is why some tests call this and ignore the
        // result.
        write_settings(fixture("settings_coach.json"));
        bind(fixture("plan_managed.json"));
        return bound_model();
    }
    // Monday to Sunday of ISO week 10 in 2026, the week the nutrition test below prints as KW 10.
    static WeekRef week_10() { return make_week_ref(QStringLiteral("p1"), QDate(2026, 3, 2), QDate(2026, 3, 8)); }
};

// The fields of a context named in `expected` (a JSON object of texts), compared one by one.
void expect_fields(const PromptContext& ctx, const Json& expected, const std::string& what)
{
    // Fields that `expected` does not name go unchecked, and an expected "" does not tell an empty
    // field from a missing key; AContextHasItsKeysAlsoWithoutAnyData covers the keys. Values must
    // be JSON texts, even for numbers, because get<std::string>() throws on anything else.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(ctx.value(qs(it.key())), qs(it.value().get<std::string>())) << what << ": " << it.key();
}

} // namespace

// ---- Value formats ------------------------------------------------------------------------------------------------

TEST(PromptFormats, HeightsBecomeWholeCentimetres)
{
    // Value and unit are Json so that rows can mix numbers, texts and null, as stored profiles
    // may.
    struct Row {
        const char* what;
        Json value;
        Json unit;
        const char* cm;
    };
    // Size decides before the CM label does: 3.4 counts as metres and gives 340, while 3.5 counts
    // as centimetres and rounds to 4. Inches take 2.54 (70 gives 177.8, so 178) and feet 30.48
    // (5.5 gives 167.64, so 168). Text survives only under centimetres; under feet it is dropped.
    const Row rows[] = {
        { "metres without unit", 1.82, "", "182" },
        { "metres under CM", 1.82, "CM", "182" },
        { "centimetres", 182, "CM", "182" },
        { "metres under M", 1.82, "M", "182" },
        { "METERS in any case, blanks around", 1.82, " meters ", "182" },
        { "3.4 is still metres", 3.4, "CM", "340" },
        { "3.5 is centimetres, halves to even", 3.5, "", "4" },
        { "182.5 halves to even", 182.5, "CM", "182" },
        { "183.5 halves to even", 183.5, "CM", "184" },
        { "a numeric text", " 168 ", "cm", "168" },
        { "0 is centimetres", 0, "", "0" },
        { "inches", 70, "INCHES", "178" },
        { "inch", 70, "inch", "178" },
        { "in", 70.0, "IN", "178" },
        { "feet", 6, "FT", "183" },
        { "feet spelt out", 5.5, "feet", "168" },
        { "another unit", 182, "furlong", "" },
        { "a text under CM stays", "groß", "CM", "groß" },
        { "a text under FT is dropped", "5'11", "FT", "" },
        { "null", nullptr, "CM", "" },
        { "a null unit is centimetres", 181, nullptr, "181" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(format_height_cm(row.value, row.unit), q(row.cm)) << row.what;
        const QString with_unit = format_height_with_unit(row.value, row.unit);
        // *row.cm is the first character, zero for "", so an empty height must not leave a lone "
        // cm" behind. A kept text does get the unit: "groß cm".
        EXPECT_EQ(with_unit, *row.cm ? q(row.cm) + QStringLiteral(" cm") : QString()) << row.what;
    }
}

// Pounds are worked out from the rounded kilogram text, so the two units agree with each other.
// 72.04 kg shows as 72 and gives 158.7 lb; converting 72.04 directly would give 158.8.
TEST(PromptFormats, WeightsKeepOneDecimalAndPoundsComeFromTheKilogramText)
{
    struct Row {
        const char* what;
        Json value;
        const char* kg;
        const char* with_kg;
        const char* with_lb;
    };
    // A zero decimal is left out in both units: 72.06 becomes 72.1 kg, which is 158.95 lb and
    // shows as 159. A text has no number to convert, so it keeps kg even when pounds are asked
    // for, and null gets no unit at all.
    const Row rows[] = {
        { "within 0.05 of a whole", 72.04, "72", "72 kg", "158.7 lb" },
        { "one decimal", 72.06, "72.1", "72.1 kg", "159 lb" },
        { "a half", 72.5, "72.5", "72.5 kg", "159.8 lb" },
        { "a tie of tenths goes to even", 72.25, "72.2", "72.2 kg", "159.2 lb" },
        { "another", 75.3, "75.3", "75.3 kg", "166 lb" },
        { "whole", 80, "80", "80 kg", "176.4 lb" },
        { "a numeric text", "61.04", "61", "61 kg", "134.5 lb" },
        { "a text stays, with kg", " schwer ", "schwer", "schwer kg", "schwer kg" },
        { "null", nullptr, "", "", "" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(format_weight_kg(row.value), q(row.kg)) << row.what;
        EXPECT_EQ(format_weight_with_unit(row.value, false), q(row.with_kg)) << row.what;
        EXPECT_EQ(format_weight_with_unit(row.value, true), q(row.with_lb)) << row.what;
    }
}

TEST(PromptFormats, BirthdaysTurnIsoDatesAroundAndLeaveOtherTexts)
{
    struct Row {
        Json value;
        const char* shown;
    };
    // A time part or surrounding blanks do not stop the turn, but "1988-04-0-" lacks a digit and
    // stays as it was. Texts already in the German order pass through unchanged.
    const Row rows[] = {
        { "1988-04-09", "09.04.1988" },
        { "1988-04-09T00:00:00", "09.04.1988" },
        { "  1988-04-09 ", "09.04.1988" },
        { "09.04.1988", "09.04.1988" },
        { "April 1988", "April 1988" },
        { "1988-04-0-", "1988-04-0-" },
        { "", "" },
        { nullptr, "" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(format_birthdate_de(row.value), q(row.shown)) << row.value.dump();
}

// ---- Athlete context ------------------------------------------------------------------------------------------------

TEST_F(Prompt, TheAgeCountsWholeYearsOnTheLocalDay)
{
    struct Row {
        const char* birthday;
        QDate today;
        const char* shown;
        const char* age;
    };
    // The year difference loses one until the birthday is reached: 2026 - 1988 is 38, so 37 on 8
    // April and 38 on 9 April. The 30th of February is still turned around for display but has no
    // age, since it is no real day, and a birthday in the future gives 0 instead of a negative
    // number.
    const Row rows[] = {
        { "1988-04-09", QDate(2026, 4, 8), "09.04.1988", "37" },
        { "1988-04-09", QDate(2026, 4, 9), "09.04.1988", "38" },
        { "09.04.1988", QDate(2026, 4, 8), "09.04.1988", "37" },
        { "1988-04-09T12:00:00Z", QDate(2026, 12, 31), "09.04.1988", "38" },
        { "April 1988", QDate(2026, 4, 8), "April 1988", "" },
        { "1988-02-30", QDate(2026, 4, 8), "30.02.1988", "" },
        { "2030-01-01", QDate(2026, 4, 8), "01.01.2030", "0" },
    };
    for (const Row& row : rows) {
        // The profile the athlete page keeps in the plan: no settings needed.
        bind(Json { { "athlete", { { "intervals", { { "athlete_profile", { { "birthdate", row.birthday } } } } } } } });
        // Replaces the day set in SetUp. The lambda holds its own copy of the date, so it stays
        // valid after the row and the loop are gone.
        set_prompt_clock([day = row.today] { return day; });
        const PromptContext ctx = load_athlete_context();
        EXPECT_EQ(ctx.value("birthday"), q(row.shown)) << row.birthday;
        EXPECT_EQ(ctx.value("age_years"), q(row.age)) << row.birthday;
    }
}

// Rows name only the fields that matter to their case. Taken together they fix the order of the
// sources, where a later one may fill a gap but not overwrite a value.
TEST_F(Prompt, AthleteSourcesFillOnlyWhatEarlierOnesLeftEmpty)
{
    struct Row {
        const char* what;
        const char* athlete; // the plan's athlete object
        const char* settings; // changes to the coach's settings fixture
        const char* expected;
    };
    // The plan's athlete id picks the source: none means the own link, the own id the cached own
    // profile, a roster id that coaching entry. An entry's name and birthday go before its
    // profile's. The profile kept in the plan comes after a cached one but before the own link's
    // name, and its FTP is not used: ftp 280 there still gives "". An empty activity level falls
    // back to the athlete's level.
    const Row rows[] = {
        { "the own link for a plan without athlete id: its name, its profile, no FTP", R"({"level": "Experte"})", "{}",
            R"({"name": "Jonas Eigen", "gender": "M", "birthday": "02.01.1990", "age_years": "36",
                "height_cm": "180 cm", "weight_kg": "80 kg", "ftp_w": "", "level": "Experte",
                "activity_level": "Experte"})" },
        { "the own link without a name: the profile's name", "{}", R"({"intervals": {"athlete_name": ""}})",
            R"({"name": "Jonas Profil", "gender": "M"})" },
        { "the own link with an empty profile: the name alone", "{}", R"({"intervals": {"athlete_profile": {}}})",
            R"({"name": "Jonas Eigen", "gender": "", "height_cm": ""})" },
        { "the own link while not linked gives nothing", R"({"profession": "Koch"})",
            R"({"intervals": {"linked": false}})", R"({"name": "", "gender": "", "profession": "Koch"})" },
        { "the plan's athlete id is the own one: the cached profile decides, with its FTP",
            R"({"intervals": {"athlete_id": "i42"}})", "{}",
            R"({"name": "Jonas Profil", "gender": "M", "ftp_w": "300", "height_cm": "180 cm"})" },
        { "a managed athlete: the entry's name and birthday, everything else from its profile",
            R"({"athlete_id": "i77", "profession_activity": "", "activity_level": "stehend"})", "{}",
            R"({"name": "Mara Berg", "gender": "F", "birthday": "09.04.1988", "age_years": "37",
                "height_cm": "168 cm", "weight_kg": "61 kg", "ftp_w": "250", "activity_level": "stehend"})" },
        { "a managed athlete also while the own link is not linked", R"({"athlete_id": "i77"})",
            R"({"intervals": {"linked": false}})", R"({"name": "Mara Berg", "ftp_w": "250"})" },
        { "the id of the athlete's intervals object wins over its own",
            R"({"athlete_id": "i55", "intervals": {"athlete_id": "i77"}})", "{}", R"({"name": "Mara Berg"})" },
        { "an entry without name and birthday: the profile's", R"({"athlete_id": "i77"})",
            R"({"coaching_slots": {"athletes": [{"athlete_id": "i77", "athlete_profile": {"firstname": " Mara ",
                "lastname": "Berg", "birthday": "1987-12-24", "weight": 58, "weight_pref_lb": true}}]}})",
            R"({"name": "Mara Berg", "birthday": "24.12.1987", "age_years": "38", "weight_kg": "127.9 lb"})" },
        { "an entry whose profile is a list: name and birthday only", R"({"athlete_id": "i77"})",
            R"({"coaching_slots": {"athletes": [{"athlete_id": "i77", "name": "Mara", "birthday": "09.04.1988",
                "athlete_profile": [{"sex": "F"}]}]}})",
            R"({"name": "Mara", "birthday": "09.04.1988", "age_years": "37", "gender": "", "ftp_w": ""})" },
        { "a roster that is no list", R"({"athlete_id": "i77"})", R"({"coaching_slots": {"athletes": {"i77": {}}}})",
            R"({"name": "", "gender": ""})" },
        { "an id nobody knows: the plan's athlete alone, the level as activity",
            R"({"athlete_id": "i99", "level": "Einsteiger", "profession": "Koch", "training_days": "Mo"})", "{}",
            R"({"name": "", "gender": "", "ftp_w": "", "level": "Einsteiger", "activity_level": "Einsteiger",
                "profession": "Koch", "sport_days": "Mo"})" },
        { "an id nobody knows, with the profile the plan keeps: that profile, without FTP",
            R"({"athlete_id": "i99", "intervals": {"athlete_profile": {"name": "Projekt", "sex": "D", "height": 69,
                "height_units": "in", "icuWeight": 70, "sportSettings": [{"ftp": 280}]}}})",
            "{}", R"({"name": "Projekt", "gender": "D", "height_cm": "175 cm", "weight_kg": "70 kg", "ftp_w": ""})" },
        { "the plan's profile only when there is no cached one",
            R"({"intervals": {"athlete_id": "i42", "athlete_profile": {"name": "Projekt", "sex": "D"}}})", "{}",
            R"({"name": "Jonas Profil", "gender": "M"})" },
        { "the plan's profile before the own link's name",
            R"({"intervals": {"athlete_id": "i42", "athlete_profile": {"name": "Projekt"}}})",
            R"({"intervals": {"athlete_profile": null}})", R"({"name": "Projekt", "gender": ""})" },
    };
    for (const Row& row : rows) {
        Json settings = fixture("settings_coach.json");
        const Json changes = parse_json(row.settings);
        // Merges into the coach's fixture first, section by section, so a row's "athletes" list
        // replaces the whole roster while the own link stays. write_settings() then lays the
        // result over the defaults.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            settings[it.key()].update(it.value());
        write_settings(settings);
        bind(Json { { "athlete", parse_json(row.athlete) } });
        expect_fields(load_athlete_context(), parse_json(row.expected), row.what);
    }
}

TEST_F(Prompt, TheFtpComesFromTheFirstSportSettingThatHasOne)
{
    struct Row {
        const char* settings;
        const char* ftp;
    };
    // Entries that are no object, have no ftp or have null are passed over, so 199.6 is taken as
    // 200 before 300 is reached. The first ftp that is set ends the search even when it is no
    // number: "hoch" gives "" and not the 200 behind it. Halves go to even, 250.5 to 250 and 251.5
    // to 252.
    const Row rows[] = {
        { R"([{"ftp": 250.4}])", "250" },
        { R"([{"ftp": 250.5}])", "250" },
        { R"([{"ftp": 251.5}])", "252" },
        { R"([{}, "x", {"ftp": null}, {"ftp": 199.6}, {"ftp": 300}])", "200" },
        { R"([{"ftp": "210"}])", "210" },
        { R"([{"ftp": "hoch"}, {"ftp": 200}])", "" },
        { R"([{"ftp": true}, {"ftp": 200}])", "" },
        { R"([])", "" },
        { R"({"ftp": 200})", "" },
    };
    for (const Row& row : rows) {
        // The row's text is spliced in as the value of sportSettings, so it must be a complete
        // JSON value; the closing brackets after it belong to the surrounding objects.
        write_settings(parse_json(std::string(R"({"coaching_slots": {"athletes": [{"athlete_id": "i77",
            "athlete_profile": {"name": "M", "sportSettings": )")
            + row.settings + "}}]}}"));
        // The id must match the roster entry written above, or the profile and its sport settings
        // would not be found.
        bind(Json { { "athlete", { { "athlete_id", "i77" } } } });
        EXPECT_EQ(load_athlete_context().value("ftp_w"), q(row.ftp)) << row.settings;
    }
}

TEST_F(Prompt, AContextHasItsKeysAlsoWithoutAnyData)
{
    const PromptContext athlete = load_athlete_context();
    // The equal size together with the loop proves the exact key set: nothing missing and nothing
    // extra.
    EXPECT_EQ(athlete.size(), qsizetype(ATHLETE_CONTEXT_KEYS.size()));
    // The "<missing>" default separates an absent key from one that is present and empty, which
    // value(key) alone would not.
    for (const char* key : ATHLETE_CONTEXT_KEYS)
        EXPECT_EQ(athlete.value(q(key), QStringLiteral("<missing>")), QString()) << key;
    const PromptContext plan = load_plan_context();
    EXPECT_EQ(plan.size(), qsizetype(PLAN_CONTEXT_KEYS.size()));
    for (const char* key : PLAN_CONTEXT_KEYS)
        EXPECT_EQ(plan.value(q(key), QStringLiteral("<missing>")), QString()) << key;

    // Settings that cannot be read (a folder in the file's place) leave the plan's own athlete and profile.
    ASSERT_TRUE(QDir().mkpath(settings_file()));
    bind(parse_json(R"({"athlete": {"athlete_id": "i77", "level": "Experte",
        "intervals": {"athlete_profile": {"name": "Projekt"}}}})"));
    // The roster holding i77 is out of reach, so level and name can come only from the bound plan.
    // The load must neither throw nor come back empty.
    const PromptContext unreadable = load_athlete_context();
    EXPECT_EQ(unreadable.value("level"), QStringLiteral("Experte"));
    EXPECT_EQ(unreadable.value("name"), QStringLiteral("Projekt"));
    QDir(settings_file()).removeRecursively();
}

// ---- Plan context ---------------------------------------------------------------------------------------------------

TEST_F(Prompt, PlanContextTakesTheFirstSetValueOfEachField)
{
    // Documents are texts, so a row can show the raw shapes a stored plan may have, including a
    // race that is a text or a plan that is a list.
    struct Row {
        const char* what;
        const char* document;
        const char* expected;
    };
    // `active` is read in two ways. The events text leaves a race out only for false, so 0 or no
    // value still lists it; the active flag is "1" for any set value but false and 0. Dates show
    // the order of sources by their digits: start "2" comes from the plan, end "3e" from the race
    // because the plan has none. One row needs R"j(...)j", as its text contains )" and would end a
    // plain raw string early.
    const Row rows[] = {
        { "only the legacy top-level event: the main race, no slots",
            R"({"event": {"name": "Altlauf", "date": "2024-05-01", "plan_start_date": "2024-01-01"}, "plan": {}})",
            R"({"plan_name": "Altlauf", "event_name": "Altlauf", "event_date": "2024-05-01",
                "plan_start_date": "2024-01-01", "event_a_name": "", "event_a_date": "", "events_text": ""})" },
        { "the plan's own event before the document's",
            R"({"event": {"name": "Doc"}, "plan": {"event": {"name": "Plan"}}})", R"({"event_name": "Plan"})" },
        { "slot A in the legacy spelling",
            R"({"plan": {"event_A": {"name": "Alt", "date": "2024-05-01", "notes": "Spaß"}}})",
            R"({"event_a_name": "Alt", "event_a_goal": "Spaß", "plan_name": "Alt", "event_date": "2024-05-01",
                "events_text": "- A-Rennen (legacy): Alt (2024-05-01) \u2014 Spaß"})" },
        { "B without active: listed, not active", R"({"plan": {"event_b": {"name": "Halb", "goal": "PB"}}})",
            R"({"event_b_name": "Halb", "event_b_goal": "PB", "event_b_active": "",
                "events_text": "- B-Rennen: Halb \u2014 PB"})" },
        { "B with active false: in neither",
            R"({"plan": {"event_b": {"name": "Halb", "active": false}, "event_c": {"name": "Kurz", "active": 0}}})",
            R"({"event_b_active": "", "event_c_active": "", "events_text": "- C-Rennen: Kurz"})" },
        { "active set by any value that is not blank",
            R"({"plan": {"event_b": {"active": "yes"}, "event_c": {"active": 1}}})",
            R"({"event_b_active": "1", "event_c_active": "1", "events_text": ""})" },
        { "both spellings are listed, the lower-case one fills the slot",
            R"({"plan": {"event_a": {"name": "Neu"}, "event_A": {"name": "Alt"}}})",
            R"({"event_a_name": "Neu", "events_text": "- A-Rennen: Neu\n- A-Rennen (legacy): Alt"})" },
        { "a race with a date and no name",
            R"({"plan": {"event_a": {"date": "2025-06-01", "goal": 0}, "event_b": "Halb"}})",
            R"j({"events_text": "- A-Rennen: (2025-06-01)", "plan_name": ""})j" },
        { "the plan's name when the race has none",
            R"({"plan": {"name": "Saison", "event_a": {"date": "2025-06-01"}}})", R"({"plan_name": "Saison"})" },
        { "dates: the plan's, then its older keys, the race's, the document's",
            R"({"plan_start_date": "4", "plan_end_date": "4e", "plan": {"plan_start_date": "2",
                "event_a": {"plan_start_date": "3", "plan_end_date": "3e"}}})",
            R"({"plan_start_date": "2", "plan_end_date": "3e"})" },
        { "training days of the athlete, notes of the document",
            R"({"athlete": {"training_days": "Di, Do"}, "notes": "Alt\nNotiz", "plan": {"training_days": ""}})",
            R"({"training_days": "Di, Do", "plan_notes": "Alt\nNotiz"})" },
        { "values are trimmed texts", R"({"plan": {"uid": "  u-1 ", "training_days": 3, "notes": " n "}})",
            R"({"plan_uid": "u-1", "training_days": "3", "plan_notes": "n"})" },
        { "a plan that is no object", R"({"plan": ["x"], "notes": "N"})",
            R"({"plan_uid": "", "events_text": "", "plan_notes": "N"})" },
    };
    for (const Row& row : rows) {
        bind(parse_json(row.document));
        expect_fields(load_plan_context(), parse_json(row.expected), row.what);
    }
}

// ---- Structure prompt
// ------------------------------------------------------------------------------------------------

TEST_F(Prompt, StructurePromptOfAnEmptyProject)
{
    // The three A race lines stand even without data, while empty athlete fields vanish. Only the
    // end of the whole text is trimmed, so "Name: " keeps its blank and the last "Ziel:" does not.
    EXPECT_EQ(build_structure_copy_for_ai_prompt(),
        q("Erstelle eine Trainingsplan-Struktur basierend auf den folgenden Informationen:\n"
          "\n"
          "Events:\n"
          "- A-Rennen Name: \n"
          "- A-Rennen Datum: \n"
          "- A-Rennen Ziel:"));
}

TEST_F(Prompt, StructurePromptOfAManagedAthlete)
{
    // The returned model is not needed: the structure builder takes none and reads the plan and
    // settings this call has put in place.
    managed_plan();
    EXPECT_EQ(build_structure_copy_for_ai_prompt(), expected_text("structure_managed.txt"));
}

TEST_F(Prompt, StructurePromptLeavesOneEmptyLineForMissingFields)
{
    // Birthday and age are both missing between gender and height, yet only one empty line is left
    // there, so runs of missing fields collapse. An active race B without a name or date still
    // gets its three lines.
    bind(parse_json(R"({"athlete": {"intervals": {"athlete_profile": {"sex": "F", "height": 170}}},
        "plan": {"event_b": {"active": true}}})"));
    EXPECT_EQ(build_structure_copy_for_ai_prompt(),
        q("Erstelle eine Trainingsplan-Struktur basierend auf den folgenden Informationen:\n"
          "\n"
          "Geschlecht: F\n"
          "\n"
          "Größe: 170 cm\n"
          "\n"
          "Events:\n"
          "- A-Rennen Name: \n"
          "- A-Rennen Datum: \n"
          "- A-Rennen Ziel: \n"
          "- B-Rennen Name: \n"
          "- B-Rennen Datum: \n"
          "- B-Rennen Ziel:"));
}

TEST_F(Prompt, StructurePromptOverridesFillTheAthleteOrThePlan)
{
    bind(parse_json(R"({"plan": {"event_c": {"name": "Cross", "active": "ja"}}})"));
    // Overrides are trimmed and reach both contexts: "name" fills the athlete, "event_c_date" the
    // plan's race C, whose name still comes from the document. A plan_info of several lines turns
    // into a list, without its blank lines.
    const QString two_lines = build_structure_copy_for_ai_prompt({ { "plan_info", "Erste Zeile\n\n  Zweite Zeile " },
        { "plan_goal", " Ankommen " }, { "name", " Mara " }, { "event_c_date", "2026-10-01" } });
    EXPECT_EQ(two_lines,
        q("Erstelle eine Trainingsplan-Struktur basierend auf den folgenden Informationen:\n"
          "Name: Mara\n"
          "\n"
          "Trainingsplan Infos:\n"
          "- Erste Zeile\n"
          "- Zweite Zeile\n"
          "Trainingsplan Ziel: Ankommen\n"
          "Events:\n"
          "- A-Rennen Name: \n"
          "- A-Rennen Datum: \n"
          "- A-Rennen Ziel: \n"
          "- C-Rennen Name: Cross\n"
          "- C-Rennen Datum: 2026-10-01\n"
          "- C-Rennen Ziel:"));
    // A single line of plan_info stays behind its label with no dash, unlike the two lines above.
    EXPECT_TRUE(build_structure_copy_for_ai_prompt({ { "plan_info", "Eine Zeile" } })
                    .contains(q("\nTrainingsplan Infos: Eine Zeile\nEvents:\n")));
}

TEST_F(Prompt, PromptsSpeakTheTablesLanguage)
{
    managed_plan();
    // The table is passed explicitly; a call without one gives the German wording seen in the
    // other tests.
    const I18n english(I18n::default_base_dir(), QStringLiteral("en"));
    const QString text = build_structure_copy_for_ai_prompt({}, &english);
    EXPECT_TRUE(
        text.startsWith(q("Create a training plan structure based on the following information:\nName: Mara Berg\n")))
        << text.toStdString();
    // Only the label is translated. The goal is the athlete's own text and stays German.
    EXPECT_TRUE(text.contains(q("\n- A race goal: unter 3:30\n"))) << text.toStdString();
    EXPECT_TRUE(build_phase_copy_for_ai_prompt(bound_model(), Json::object(), &english)
                    .startsWith(q("Create the trainings for the training phase :")));
}

// ---- Phase prompt
// ------------------------------------------------------------------------------------------------------

TEST_F(Prompt, PhasePromptOfAManagedAthlete)
{
    const PlanModel model = managed_plan();
    // A reference into the model, so `model` has to outlive it.
    const Json& phase = model.phases().at(0);
    EXPECT_EQ(build_phase_copy_for_ai_prompt(model, phase), expected_text("phase_managed.txt"));
    // The phase card's Edit form starts with the first athlete line.
    const QString edit = build_phase_copy_for_ai_prompt(model, phase, nullptr, false);
    EXPECT_TRUE(edit.startsWith(q("Name: Mara Berg\n"))) << edit.toStdString();
    // Ties the short form to the full one: apart from the opening left out, both must agree to the
    // last character.
    EXPECT_TRUE(expected_text("phase_managed.txt").endsWith(edit));
}

TEST_F(Prompt, PhasePromptWithoutTypeOrRaces)
{
    const PlanModel model = create_empty_plan_model();
    // The model passed to the builder is empty. Profession and races are taken from the bound
    // document, so the text shows which parts do not come from the model. Race B is switched off
    // and C has only blanks, so no race section appears.
    bind(parse_json(R"({"athlete": {"profession": "Koch"}, "plan": {"event_b": {"active": false, "name": "Halb"},
        "event_c": {"name": "  ", "date": ""}}})"));
    // The stored title is printed as name and the notes as description; the empty line between
    // them stands for phase fields that are not set. With no type the heading ends in " :".
    EXPECT_EQ(build_phase_copy_for_ai_prompt(model, parse_json(R"({"id": "p9", "title": "Aufbau", "notes": "Hügel"})")),
        q("Erstelle die Trainings für die Trainingsphase :\n"
          "\n"
          "Beruf: Koch\n"
          "\n"
          "Ausgewählte Phase:\n"
          "- id: p9\n"
          "- name: Aufbau\n"
          "\n"
          "- description: Hügel"));
    // A phase that is no object leaves only the section's label, and the final false removes the
    // heading.
    EXPECT_EQ(build_phase_copy_for_ai_prompt(model, Json("no phase"), nullptr, false),
        q("Beruf: Koch\n\nAusgewählte Phase:"));
}

// ---- Week prompt
// -------------------------------------------------------------------------------------------------------

TEST_F(Prompt, WeekPromptOfAManagedAthlete)
{
    EXPECT_EQ(build_week_copy_for_ai_prompt(managed_plan(), week_10()), expected_text("week_managed.txt"));
}

TEST_F(Prompt, WeekPromptPrintsEveryLabelAndDropsTheDatesOfAnUndatedWeek)
{
    // Unlike the structure and phase prompts, this one keeps every label, so the reader of the
    // prompt sees which facts are missing.
    const QString empty_athlete = q("Name: \nGeschlecht: \nGeburtstdatum: \nAlter: \nGröße: \nGewicht: \nBeruf: \n"
                                    "Aktivitätslevel: \nFTP: \nErfahrung in der Sportart: \n\n"
                                    "Planname: \nEvent Name: \nEvent Datum (A-Rennen): \nPlan Start Datum: \n"
                                    "Plan End Datum: \nTrainingstage: \n\n");
    const PlanModel model = create_empty_plan_model();
    // The week crosses the year: its Thursday is 1 January 2026, so it counts as KW 01 although it
    // starts in December 2025. The heading and the date lines use ISO dates, the range the German
    // form.
    EXPECT_EQ(build_week_copy_for_ai_prompt(
                  model, make_week_ref(QStringLiteral("p7"), QDate(2025, 12, 29), QDate(2026, 1, 4))),
        q("Erstelle mir den ganzen Trainingsplan von 2025-12-29 bis 2026-01-04 basierend auf den Informationen:\n")
            + empty_athlete
            + q("Woche: KW 01\n"
                "Woche Start Datum: 2025-12-29\n"
                "Woche End Datum: 2026-01-04\n"
                "Woche Range: 29.12.2025 – 04.01.2026\n"
                "\n"
                "Phase ID: p7"));
    // Without dates the heading keeps its two gaps, while the start, end, range and phase id lines
    // go. "Woche:" loses its trailing blank as the end of the text.
    EXPECT_EQ(build_week_copy_for_ai_prompt(model, WeekRef {}),
        q("Erstelle mir den ganzen Trainingsplan von  bis  basierend auf den Informationen:\n") + empty_athlete
            + q("Woche:"));
}

// ---- Nutrition prompt
// --------------------------------------------------------------------------------------------------

TEST_F(Prompt, NutritionPromptOfAManagedAthlete)
{
    const PlanModel model = managed_plan();
    const I18n german(I18n::default_base_dir(), QStringLiteral("de"));
    EXPECT_EQ(
        build_week_nutrition_copy_for_ai_prompt(model, week_10(), &german), expected_text("nutrition_managed.txt"));
    // Without a table the stored choice words stand as they are.
    const QString plain = build_week_nutrition_copy_for_ai_prompt(model, week_10());
    // Only the table turns stored choices such as "vegetarian" into display words; labels are
    // German either way.
    EXPECT_TRUE(plain.contains(q("\nErnährungstyp: vegetarian\nStilrichtung: mediterranean\n"))) << plain.toStdString();
    EXPECT_TRUE(plain.contains(q("\nPrimäres Ernährungsziel: performance\n"))) << plain.toStdString();
}

TEST_F(Prompt, NutritionPromptWithoutDataEndsAtTheTrainingLine)
{
    const PlanModel model = create_empty_plan_model();
    // Missing counts print as 0x instead of an empty value. The sentence for a week without
    // trainings is English here because no table was passed to translate it.
    EXPECT_EQ(build_week_nutrition_copy_for_ai_prompt(
                  model, make_week_ref(QStringLiteral("p1"), QDate(2026, 3, 2), QDate(2026, 3, 8))),
        q("Erstelle mir einen Ernährungsplan für die ganze Woche basierend auf den folgenden Informationen:\n"
          "Name: \nGeschlecht: \nGeburtstdatum: \nAlter: \nGröße: \nGewicht: \nBeruf: \nAktivitätslevel: \n"
          "Kalenderwoche: KW 10 (02.03.2026 – 08.03.2026)\n"
          "Ernährungstyp: \nStilrichtung: \nZubereitungsstil: \nAbneigungen: \n"
          "Fleisch pro Woche: 0x\nFisch pro Woche: 0x\n"
          "Primäres Ernährungsziel: \nSekundäres Ernährungsziel: \nVorlieben: \n"
          "Training: No trainings planned for this week."));
    // With no dates the week's own label is used, trimmed and without the range in brackets.
    EXPECT_TRUE(build_week_nutrition_copy_for_ai_prompt(model,
        WeekRef { QStringLiteral("p1"), {}, {}, QStringLiteral(" KW 10 "),
            {} }).contains(q("\nKalenderwoche: KW 10\n")));
}

TEST_F(Prompt, NutritionCountsAreWholeNumbersCutTowardsZero)
{
    struct Row {
        Json value;
        const char* shown;
    };
    // Numbers lose their fraction, 2.9 giving 2 and -1.5 giving -1. Texts must hold a whole
    // number: " 4 " counts, but "2.5" gives 0 and not 2.
    const Row rows[] = { { 3, "3x" }, { 2.9, "2x" }, { -1.5, "-1x" }, { " 4 ", "4x" }, { "2.5", "0x" },
        { "viel", "0x" }, { "", "0x" }, { nullptr, "0x" } };
    const PlanModel model = create_empty_plan_model();
    for (const Row& row : rows) {
        bind(Json {
            { "athlete", { { "nutrition", { { "meat_per_week", row.value }, { "fish_per_week", row.value } } } } } });
        const QString text = build_week_nutrition_copy_for_ai_prompt(model, week_10());
        // The line feeds on both sides pin whole lines, so extra digits or text after the x would
        // fail.
        EXPECT_TRUE(
            text.contains(q("\nFleisch pro Woche: ") + q(row.shown) + q("\nFisch pro Woche: ") + q(row.shown) + u'\n'))
            << row.value.dump() << "\n"
            << text.toStdString();
    }
}

// ---- What a build leaves behind
// ------------------------------------------------------------------------------------------

TEST_F(Prompt, BuildsLeaveThePlanAndTheSettingsAsTheyWere)
{
    const PlanModel model = managed_plan();
    // Taken after managed_plan(), which writes the file itself, so a later difference can only
    // come from the builders.
    const QByteArray settings_before = test::read_all(settings_file());
    const std::string plan_before = dump_compact(*project_json().as_dict());
    // If the plan were dirty already, the check after the builds would prove nothing, so the test
    // stops here.
    ASSERT_FALSE(project_json().is_dirty());

    // The returned texts are ignored on purpose; only side effects on the file and the document
    // count here.
    build_structure_copy_for_ai_prompt({ { "plan_info", "x" } });
    build_phase_copy_for_ai_prompt(model, model.phases().at(0));
    build_week_copy_for_ai_prompt(model, week_10());
    build_week_nutrition_copy_for_ai_prompt(model, week_10());

    EXPECT_EQ(test::read_all(settings_file()), settings_before);
    EXPECT_EQ(dump_compact(*project_json().as_dict()), plan_before);
    EXPECT_FALSE(project_json().is_dirty());

    // Only the nutrition prompt's read of the athlete view adds the empty athlete a plan lacks.
    bind(Json { { "plan", Json::object() } });
    // Has to run before the nutrition prompt, which adds the athlete; afterwards a clean plan
    // could no longer be shown for this document.
    build_structure_copy_for_ai_prompt();
    EXPECT_FALSE(project_json().is_dirty());
    build_week_nutrition_copy_for_ai_prompt(model, week_10());
    // "athlete" stands after "plan", so the comparison also relies on Json keeping members in the
    // order they were added.
    EXPECT_EQ(dump_compact(*project_json().as_dict()), R"({"plan":{},"athlete":{}})");
}
