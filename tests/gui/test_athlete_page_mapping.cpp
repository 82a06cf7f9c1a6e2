// The athlete page between its form and the plan document's `athlete` object: older objects through load, form
// and flush to the exact object written, the own-athlete rule, the flush's guards and its dirty rule, and the
// save that takes the form's last edit.
#include "gui/athlete/athlete_page.h"

#include "core/base/i18n.h"
#include "core/plan/bm_project.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/athlete/stepper_int.h"
#include "gui/athlete/unit_spin_box.h"
#include "gui/kit/ui_primitives.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/gui/bound_plan.h"
#include "tests/gui/main_window_fixtures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace bm;

namespace {

Json j(const char* text) { return Json::parse(text); }

// Every call parses the text anew, so a test can change its copy without touching another's. The
// athlete holds just an empty id: no name, no body values and no nutrition, which means that what
// a test finds there later came from its own setup or from the page.
Json plan_doc()
{
    return j(R"({"schema_version": "brindlemar.plan.v1",
        "plan": {"start_date": "2025-03-03", "end_date": "2025-04-27"}, "athlete": {"athlete_id": ""}, "phases": []})");
}

// The 29 nutrition keys at their defaults, with `changes` over them.
Json nutrition_with(const Json& changes = Json::object())
{
    // Builds the value from the key's kind: counts get 0, texts get an empty string, and the rest
    // fall through to false. For example `meals_per_day` gives 0, `remarks` gives "" and
    // `gluten_free` gives false. A new count or text key in NUTRITION_KEYS has to be named here
    // too, or the expected object would hold false for it.
    Json n = Json::object();
    for (std::string_view key : NUTRITION_KEYS) {
        const bool count = key == "meat_per_week" || key == "fish_per_week" || key == "meals_per_day";
        const bool text = key == "primary_goal" || key == "dislikes" || key == "preferences" || key == "meals_text"
            || key == "remarks" || key == "diet_type" || key == "style";
        n[std::string(key)] = count ? Json(0) : text ? Json("") : Json(false);
    }
    // Applied last so that a row's values win over the defaults. A misspelt key would not fail
    // here: it would be added as an extra key and show up in the comparison.
    for (const auto& [key, value] : changes.items())
        n[key] = value;
    return n;
}

// The own athlete i42 with a cached profile, and the managed athlete i77 in the roster.
void store_settings(bool own_link = true)
{
    // The two profiles differ in form on purpose: i42 has its height in metres (1.82) and the sex
    // as "F", i77 has centimetres (168) and "female". With `own_link` false the link is just not
    // written; a link stored earlier stays, so tests that switch between both states empty the
    // settings folder first.
    mutate_app_config([own_link](Json& cfg) {
        if (own_link) {
            cfg["intervals"]["athlete_id"] = "i42";
            cfg["intervals"]["linked"] = true;
            cfg["intervals"]["athlete_name"] = "Erika";
            cfg["intervals"]["athlete_profile"] = j(R"({"name": "Erika M.", "height": 1.82, "icu_weight": 61.5,
                "sex": "F", "icu_date_of_birth": "1988-02-03", "email": "erika@example.org"})");
        }
        // The whole list is replaced, so repeated calls leave a single i77 in the roster.
        cfg["coaching_slots"]["athletes"] = j(R"([{"athlete_id": "i77", "api_key": "key-77", "name": "Mia",
            "athlete_profile": {"name": "Mia Roster", "height": 168, "icu_weight": 58.25, "sex": "female",
                "icu_date_of_birth": "1991-07-08", "email": "mia@example.org"}}])");
    });
}

// Compares by the stored word behind an entry, not by its label, since the label follows the
// language: the level labelled "Beginner" holds "Einsteiger". No selection gives an empty string.
QString selected_word(const QComboBox* box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

// Returns a copy, so a result kept from before a flush can be compared with the state after it. To
// change the live athlete a test has to go through project_json() itself.
Json live_athlete() { return project_json().as_dict()->at("athlete"); }

// Shared setup: a plan bound for the test and English labels whatever the machine's language.
// Tests create the page in their own body after binding, because its constructor already loads the
// form from the bound plan, and so it is also destroyed before the I18n it points to.
class AthleteMapping : public ::testing::Test {
protected:
    AthleteMapping()
        : i18n(I18n::default_base_dir(), QStringLiteral("en"))
    {
    }
    // Binds a plan, then puts `athlete` into the live document as a flush or an older version left it (binding
    // would cut it to its stored keys).
    void bind_with_athlete(const Json& athlete)
    {
        // Binding has to come first: it puts a new document in place, and an athlete set before it
        // would be lost.
        bound.bind(plan_doc());
        project_json().set("athlete", athlete);
    }
    test::BoundPlan bound;
    I18n i18n;
};

// ---- Older objects through load, form and flush --------------------------------------------------------

TEST_F(AthleteMapping, OlderObjectsLoadIntoTheFormAndFlushToTheExactObject)
{
    // One case: `athlete` is put into the live document as raw text, `form` looks at the widgets
    // between load and flush, and `expected` is the object after the flush. Its nutrition is only
    // a placeholder or absent, as the full 29 keys come from the separate list below.
    struct Row {
        const char* what;
        const char* athlete;
        std::function<void(AthletePage&)> form; // checks the form after the load
        Json expected;
        // A migration changed the object, or the hidden fields took another athlete.
        bool changed_on_load = false;
    };
    // The order matters: the nutrition list further down is matched to these rows by index, so a
    // row added or moved here needs the same change there.
    const std::vector<Row> rows = {
        { "own athlete: the body comes from the own profile and is not written",
            R"({"athlete_id": "i42", "height_cm": 170, "name": "Alt", "level": "Experte", "nutrition": {}})",
            [](AthletePage& p) {
                // The linked profile wins over the plan's 170: 1.82 m is shown as 182.0 cm. The
                // flush then drops `height_cm` and `name` from the object, since the own athlete's
                // body is not kept in the plan.
                EXPECT_EQ(p.sp_height()->text(), QStringLiteral("182.0 cm"));
                EXPECT_DOUBLE_EQ(p.sp_weight()->value(), 61.5);
                EXPECT_EQ(selected_word(p.cb_gender()), QStringLiteral("Frau"));
                EXPECT_EQ(p.de_bday()->date(), QDate(1988, 2, 3));
                // The header shows the own name of the link.
                EXPECT_EQ(p.ed_name()->text(), QStringLiteral("Erika"));
                EXPECT_EQ(p.ed_email()->text(), QStringLiteral("erika@example.org"));
            },
            j(R"({"athlete_id": "i42", "level": "Experte", "nutrition": {}, "profession": "",
                "profession_activity": "", "ftp_w": 0})"),
            true },
        { "managed athlete: decimal comma, a height out of range, gender and birthday forms",
            R"({"athlete_id": "i77", "name": "Mia", "weight_kg": "72,5", "height_cm": 45, "gender": "female",
                "birthday": "17.05.1990", "nutrition": {}})",
            [](AthletePage& p) {
                // The text "72,5" is read with its decimal comma and written back as the number
                // 72.5.
                EXPECT_DOUBLE_EQ(p.sp_weight()->value(), 72.5);
                // 45 cm is rejected and the field shows its blank text. The roster's 168 does not
                // step in, and the flush writes no `height_cm` at all.
                EXPECT_EQ(p.sp_height()->text(), QStringLiteral(" "));
                EXPECT_EQ(selected_word(p.cb_gender()), QStringLiteral("Frau"));
                EXPECT_EQ(p.de_bday()->date(), QDate(1990, 5, 17));
                EXPECT_EQ(p.ed_intervals_athlete_id()->text(), QStringLiteral("i77"));
                EXPECT_EQ(p.ed_intervals_api_key()->text(), QStringLiteral("key-77"));
                // The address is not in the athlete object; it comes from the roster profile of
                // i77.
                EXPECT_EQ(p.ed_email()->text(), QStringLiteral("mia@example.org"));
            },
            j(R"({"athlete_id": "i77", "name": "Mia", "weight_kg": 72.5, "gender": "Frau", "birthday": "1990-05-17",
                "nutrition": {}, "profession": "", "profession_activity": "", "ftp_w": 0, "level": "",
                "intervals": {"athlete_id": "i77"}})"),
            true }, // the hidden fields took the managed athlete
        { "managed athlete: 320 kg stays 320",
            R"({"athlete_id": "i77", "name": "Mia", "weight_kg": 320, "gender": "X", "birthday": "03/04/1990"})",
            [](AthletePage& p) {
                EXPECT_DOUBLE_EQ(p.sp_weight()->value(), 320.0);
                EXPECT_EQ(selected_word(p.cb_gender()), QStringLiteral("Divers"));
                // The slashed form is read day first: 03/04/1990 is 3 April and is stored as
                // 1990-04-03.
                EXPECT_EQ(p.de_bday()->date(), QDate(1990, 4, 3));
            },
            j(R"({"athlete_id": "i77", "name": "Mia", "weight_kg": 320.0, "gender": "Divers", "birthday": "1990-04-03",
                "profession": "", "profession_activity": "", "ftp_w": 0, "level": "", "nutrition": {},
                "intervals": {"athlete_id": "i77"}})"),
            true },
        { "an API key in intervals goes, the roster's key fills the hidden field",
            R"({"athlete_id": "i77", "name": "Mia", "intervals": {"athlete_id": "i77", "api_key": "leaked",
                "linked": true, "base_url": "https://x", "profile_medium_b64": "QUJD", "athlete_profile": {"id": "i77"}}})",
            [](AthletePage& p) { EXPECT_EQ(p.ed_intervals_api_key()->text(), QStringLiteral("key-77")); },
            j(R"({"athlete_id": "i77", "name": "Mia", "intervals": {"athlete_id": "i77", "profile_medium_b64": "QUJD",
                "athlete_profile": {"id": "i77"}}, "profession": "", "profession_activity": "", "ftp_w": 0,
                "level": ""})"),
            true },
        { "nutrition: German keys, diet and style words, the text false",
            R"({"athlete_id": "", "nutrition": {"glutenfrei": true, "diet_type": "MischKost", "style": "Home  Cooking",
                "low_carb": "false", "meat_per_week": "3", "fish_per_week": 25.7, "primary_goal": "muscle"}})",
            [](AthletePage& p) {
                // Set through the German key `glutenfrei`; the flush writes it back under
                // `gluten_free`.
                EXPECT_TRUE(p.chk_gluten_free()->isChecked());
                // The text "false" is not the boolean false: it checks the box, and the flush
                // writes a real true.
                EXPECT_TRUE(p.chk_low_carb()->isChecked());
                EXPECT_EQ(selected_word(p.cb_diet_type()), QStringLiteral("mixed"));
                // Matching ignores case and the doubled space, so "Home  Cooking" finds the entry
                // whose stored word is "hausmannskost".
                EXPECT_EQ(selected_word(p.cb_style()), QStringLiteral("hausmannskost"));
                EXPECT_EQ(p.sp_meat_per_week()->value(), 3);
                // 25.7 ends up as 21 in the field, and 21 is also what the flush writes.
                EXPECT_EQ(p.sp_fish_per_week()->value(), 21);
            },
            j(R"({"athlete_id": "", "nutrition": {}, "profession": "", "profession_activity": "", "ftp_w": 0,
                "level": ""})") },
        { "a diet word of no entry stays as it is",
            R"({"athlete_id": "", "nutrition": {"diet_type": "Paleo", "style": " Fusion "}})",
            [](AthletePage& p) {
                // The text is checked here instead of the stored word, because "Paleo" belongs to
                // no entry. The style loses its outer spaces on the way, from " Fusion " to
                // "Fusion".
                EXPECT_EQ(p.cb_diet_type()->currentText(), QStringLiteral("Paleo"));
                EXPECT_EQ(p.cb_style()->currentText(), QStringLiteral("Fusion"));
            },
            j(R"({"athlete_id": "", "nutrition": {}, "profession": "", "profession_activity": "", "ftp_w": 0,
                "level": ""})") },
        { "nutrition_info becomes the remarks", R"({"athlete_id": "", "nutrition_info": "Keine Nüsse\nwenig Salz"})",
            [](AthletePage& p) {
                // The line break survives the move into the remarks. After the flush the old
                // `nutrition_info` key is gone and the text is stored as `nutrition.remarks`.
                EXPECT_EQ(p.txt_nutrition()->toPlainText(), QStringLiteral("Keine Nüsse\nwenig Salz"));
            },
            j(R"({"athlete_id": "", "nutrition": {}, "profession": "", "profession_activity": "", "ftp_w": 0,
                "level": ""})"),
            true },
        { "an unreadable FTP reads as 0 and the rest still loads; a level of no entry is kept",
            R"({"athlete_id": "", "ftp_w": "abc", "level": "Profi", "profession": "Lehrerin",
                "work_activity": "stehend", "training_days": "Mo, Mi",
                "nutrition": {"remarks": "  r  ", "primary_goal": "keto"}})",
            [](AthletePage& p) {
                EXPECT_EQ(p.sp_ftp()->value(), 0);
                EXPECT_EQ(p.cb_level()->currentText(), QStringLiteral("Profi"));
                EXPECT_EQ(p.cb_primary_goal()->currentText(), QStringLiteral("keto"));
                // The older `work_activity` fills this field. The flush writes the value as
                // `profession_activity` and leaves the old key where it was.
                EXPECT_EQ(p.ed_profession_activity()->text(), QStringLiteral("stehend"));
                // Remarks are free text and keep their outer spaces, unlike the style word above.
                EXPECT_EQ(p.txt_nutrition()->toPlainText(), QStringLiteral("  r  "));
            },
            j(R"({"athlete_id": "", "ftp_w": 0, "level": "Profi", "profession": "Lehrerin",
                "work_activity": "stehend", "training_days": "Mo, Mi", "nutrition": {},
                "profession_activity": "stehend"})") },
        { "an English label of a level is written as its stored word", R"({"athlete_id": "", "level": "Beginner"})",
            [](AthletePage& p) { EXPECT_EQ(selected_word(p.cb_level()), QStringLiteral("Einsteiger")); },
            j(R"({"athlete_id": "", "level": "Einsteiger", "profession": "", "profession_activity": "",
                "ftp_w": 0})") },
    };
    // The nutrition each row's flush writes, by row.
    const std::vector<Json> nutrition = {
        nutrition_with(),
        nutrition_with(),
        nutrition_with(),
        nutrition_with(),
        nutrition_with(j(R"({"gluten_free": true, "diet_type": "mixed", "style": "hausmannskost", "low_carb": true,
            "meat_per_week": 3, "fish_per_week": 21, "primary_goal": "muscle"})")),
        nutrition_with(j(R"({"diet_type": "Paleo", "style": "Fusion"})")),
        nutrition_with(j(R"({"remarks": "Keine Nüsse\nwenig Salz"})")),
        nutrition_with(j(R"({"remarks": "  r  ", "primary_goal": "keto"})")),
        nutrition_with(),
    };
    // Stops the test before the loop, where a missing entry would be read past the end of the
    // list.
    ASSERT_EQ(rows.size(), nutrition.size());
    store_settings();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh plan, and the page is built before the old object goes in.
        // The constructor's own load thus sees nothing to migrate, and the spy counts just the
        // signals of the explicit reload.
        bound.bind(plan_doc());
        AthletePage page(nullptr, &i18n);
        project_json().set("athlete", j(row.athlete));
        QSignalSpy changed(&page, &AthletePage::changed);
        page.reload_from_project();
        // Only whether the page announced a change is fixed, not how often: a load may emit more
        // than once.
        EXPECT_EQ(changed.count() > 0, row.changed_on_load);
        // Runs before the flush, so a wrong load shows up in the widgets and not just as a wrong
        // object later.
        row.form(page);
        page.flush_to_memory(true);
        Json expected = row.expected;
        // Assigning to a key that is already there keeps its position, which is why most rows
        // carry an empty `nutrition` as a placeholder. The rows without one get it appended at the
        // end, where the flush adds it to an object that had none.
        expected["nutrition"] = nutrition[i];
        EXPECT_EQ(dump_compact(live_athlete()), dump_compact(expected));
    }
}

TEST_F(AthleteMapping, ThePlanTextMigrationChangesTheLiveDocumentItselfAndAnnouncesIt)
{
    bound.bind(plan_doc());
    AthletePage page(nullptr, &i18n);
    // Taken before the load, so that a migration that swaps in a new document is caught by the
    // pointer comparison below.
    const JsonPtr live = project_json().as_dict();
    project_json().set("athlete", j(R"({"athlete_id": "", "plan_info": "Alt", "plan_goal": "Sub 3"})"));
    QSignalSpy changed(&page, &AthletePage::changed);
    page.reload_from_project();
    EXPECT_GE(changed.count(), 1);
    // The same document the plan page's model holds, not a copy put in its place.
    EXPECT_EQ(project_json().as_dict(), live);
    // `plan_info` and `plan_goal` move from the athlete to the plan as `info` and `goal`, and the
    // old athlete key goes.
    EXPECT_EQ(live->at("plan")["info"], "Alt");
    EXPECT_EQ(live->at("plan")["goal"], "Sub 3");
    EXPECT_FALSE(live->at("athlete").contains("plan_info"));
    // The next flush takes the legacy plan keys away again.
    page.flush_to_memory(true);
    EXPECT_FALSE(live->at("plan").contains("info"));
    // The cleanup is limited to the legacy keys; the plan's own dates have to survive it.
    EXPECT_EQ(live->at("plan")["start_date"], "2025-03-03");
}

TEST_F(AthleteMapping, ANewProjectsFirstFlushWritesTheDefaultsWithoutBodyKeysOrIntervals)
{
    store_settings();
    Json doc = plan_doc();
    doc["athlete"] = default_athlete();
    bound.bind(doc);
    // Read after binding, not from default_athlete(), because binding cuts the athlete to its
    // stored keys. The flush may differ from this state in `ftp_w` alone.
    const Json bound_athlete = live_athlete();
    AthletePage page(nullptr, &i18n);
    EXPECT_EQ(page.sp_height()->text(), QStringLiteral("182.0 cm")); // the own profile shows
    page.flush_to_memory(true);
    Json expected = bound_athlete;
    expected["ftp_w"] = 0;
    EXPECT_EQ(dump_compact(live_athlete()), dump_compact(expected));
    // Guards the comparison above, which would also pass if both sides lacked nutrition keys.
    EXPECT_EQ(live_athlete()["nutrition"].size(), 29u);
}

TEST_F(AthleteMapping, ABlankDietTypeAfterVeganShowsNoSelectionAndIsWrittenBlank)
{
    bind_with_athlete(j(R"({"nutrition": {"diet_type": "vegan"}})"));
    AthletePage page(nullptr, &i18n);
    // The first load has to select something: only then does the reload show that a blank word
    // clears an old selection instead of leaving "vegan" in place.
    EXPECT_EQ(selected_word(page.cb_diet_type()), QStringLiteral("vegan"));
    project_json().set("athlete", j(R"({"nutrition": {"diet_type": " "}})"));
    page.reload_from_project();
    EXPECT_EQ(page.cb_diet_type()->currentIndex(), -1);
    page.flush_to_memory(true);
    EXPECT_EQ(live_athlete()["nutrition"]["diet_type"], "");
}

TEST_F(AthleteMapping, TrainingDaysAndOtherKeysTheFlushDoesNotManageStayWhereTheyAre)
{
    bind_with_athlete(j(R"({"training_days": "Mo, Mi, Fr", "notes": "n", "athlete_id": ""})"));
    AthletePage page(nullptr, &i18n);
    // Flushes after each step, as when typing with pauses, so that the repeated writes work on an
    // object the flush has already touched.
    for (const char* profession : { "L", "Le", "Lehrer" }) {
        page.ed_profession()->setText(QString::fromLatin1(profession));
        page.flush_to_memory(true);
        // An id the upload wrote meanwhile stays too.
        project_json().at("athlete")["athlete_id"] = "i42";
    }
    const Json athlete = live_athlete();
    // Json keeps keys in the order they were added, so a first key that is still first shows that
    // the flush updates the object in place and does not rebuild it.
    EXPECT_EQ(athlete.begin().key(), "training_days");
    EXPECT_EQ(athlete["training_days"], "Mo, Mi, Fr");
    EXPECT_EQ(athlete["notes"], "n");
    EXPECT_EQ(athlete["athlete_id"], "i42");
    EXPECT_EQ(athlete["profession"], "Lehrer");
}

TEST_F(AthleteMapping, AReopenedManagedAthleteIsManagedAlsoWithoutOwnLinkAndTakesItsBodyFromTheRoster)
{
    for (bool own_link : { true, false }) {
        SCOPED_TRACE(own_link ? "with own link" : "without own link");
        // Removes the link to i42 left by the first round; store_settings(false) would not take it
        // out.
        QDir(app_data_dir()).removeRecursively();
        store_settings(own_link);
        Json doc = plan_doc();
        // No body values here, as in a saved plan, so name, height, weight, gender and birthday
        // must all come from the roster entry of i77.
        doc["athlete"] = j(R"({"athlete_id": "i77", "level": "Experte"})");
        bound.bind(doc);
        AthletePage page(nullptr, &i18n);
        EXPECT_FALSE(page.is_selected_own_athlete());
        // The header shows the roster name.
        EXPECT_EQ(page.ed_name()->text(), QStringLiteral("Mia"));
        EXPECT_DOUBLE_EQ(page.sp_height()->value(), 168.0);
        EXPECT_DOUBLE_EQ(page.sp_weight()->value(), 58.25);
        EXPECT_EQ(selected_word(page.cb_gender()), QStringLiteral("Frau"));
        EXPECT_EQ(page.de_bday()->date(), QDate(1991, 7, 8));
        EXPECT_EQ(page.ed_intervals_athlete_id()->text(), QStringLiteral("i77"));
        EXPECT_EQ(page.ed_intervals_api_key()->text(), QStringLiteral("key-77"));
        page.flush_to_memory(true);
        const Json athlete = live_athlete();
        EXPECT_EQ(athlete["name"], "Mia");
        // For a managed athlete the flush does write the body into the live object, unlike for the
        // own athlete.
        EXPECT_EQ(athlete["height_cm"], 168.0);
        EXPECT_EQ(athlete["birthday"], "1991-07-08");
        // The hidden field holds "key-77" at this point, yet the flush writes the id alone: the
        // API key must not get into the plan.
        EXPECT_EQ(dump_compact(athlete["intervals"]), R"({"athlete_id":"i77"})");
    }
}

// ---- The own-athlete rule ------------------------------------------------------------------------------

TEST_F(AthleteMapping, TheOwnAthleteRuleReadsTheProjectsChoiceThenTheHiddenId)
{
    // In the case names P is the id chosen in the project (`plan_id`) and O the linked own id, i42
    // when `own_link` is set. `hidden_id` goes into the form's hidden field, and `own` is the
    // expected answer.
    struct Row {
        const char* what;
        bool own_link;
        const char* plan_id;
        const char* hidden_id;
        bool own;
    };
    // With P and O the two ids are compared. With P alone the roster decides: i99 is not in it and
    // counts as own, i77 is and counts as managed. Without P the hidden id is held against O, so
    // i42 is own and i77 is not.
    const Row rows[] = {
        { "P and O, equal", true, "i42", "", true },
        { "P and O, different", true, "i77", "", false },
        { "P without O", false, "i99", "", true },
        { "no P, no O", false, "", "", true },
        { "no P, O, the hidden id empty or equal", true, "", "i42", true },
        { "no P, O, another hidden id", true, "", "i77", false },
        { "P of the roster without O", false, "i77", "", false },
    };
    bound.bind(plan_doc());
    // One page serves all rows and is created before any settings are stored, so the rule has to
    // read the settings at each call; an answer kept from construction would fail.
    AthletePage page(nullptr, &i18n);
    for (const Row& row : rows) {
        QDir(app_data_dir()).removeRecursively();
        store_settings(row.own_link);
        page.set_selected_plan_athlete_id(QLatin1String(row.plan_id));
        page.ed_intervals_athlete_id()->setText(QLatin1String(row.hidden_id));
        EXPECT_EQ(page.is_selected_own_athlete(), row.own) << row.what;
        // The getter returns the project's choice as it is, also empty, and does not fill in the
        // own id when the athlete counts as own.
        EXPECT_EQ(page.get_selected_plan_athlete_id(), QLatin1String(row.plan_id)) << row.what;
    }
    // The last row left no link behind, so there is no own id until the settings are stored again.
    EXPECT_EQ(page.get_own_intervals_athlete_id(), QString());
    store_settings(true);
    EXPECT_EQ(page.get_own_intervals_athlete_id(), QStringLiteral("i42"));
    EXPECT_EQ(page.get_own_intervals_athlete_name(), QStringLiteral("Erika"));
    // An id of spaces means no choice: the key is removed from the athlete, not stored as blank.
    page.set_selected_plan_athlete_id(QStringLiteral("  "));
    EXPECT_FALSE(live_athlete().contains("athlete_id"));
}

// ---- The flush's guards and its dirty rule -------------------------------------------------------------

TEST_F(AthleteMapping, AnUnforcedFlushIsSkippedWhileTheFormIsFilledAndAForcedOneRuns)
{
    store_settings();
    bind_with_athlete(j(R"({"athlete_id": "i77", "name": "Mia", "intervals": {"athlete_id": "i77"}})"));
    AthletePage page(nullptr, &i18n);
    // The id differs from the i77 that the constructor loaded, so the reload changes the hidden
    // field and fires the handler below.
    project_json().set("athlete", j(R"({"athlete_id": "i77", "name": "Noa", "intervals": {"athlete_id": "i78"}})"));
    int calls = 0;
    // The hidden field is not blocked: its change arrives in the middle of the load.
    QObject::connect(page.ed_intervals_athlete_id(), &QLineEdit::textChanged, &page, [&] {
        ++calls;
        EXPECT_TRUE(page.is_loading());
        // A copy of the half-loaded state. The plain flush must leave it alone, since it would
        // write fields not yet filled; the forced one writes regardless.
        const Json before = live_athlete();
        page.flush_to_memory();
        EXPECT_EQ(live_athlete(), before);
        page.flush_to_memory(true);
        EXPECT_NE(live_athlete(), before);
    });
    page.reload_from_project();
    // Also proves that the handler ran; without a call its checks would be skipped and the test
    // would pass unnoticed.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(page.is_loading());
}

TEST_F(AthleteMapping, AFlushThatChangesNothingLeavesTheDocumentClean)
{
    store_settings();
    bound.bind(plan_doc());
    AthletePage page(nullptr, &i18n);
    EXPECT_FALSE(project_json().is_dirty()); // nothing to migrate
    page.ed_profession()->setText(QStringLiteral("Lehrerin"));
    page.flush_to_memory(true);
    EXPECT_TRUE(project_json().is_dirty());
    // As after a save of exactly this content.
    project_json().rebind(project_json().path(), project_json().as_dict());
    // The form and the document agree by now, so the flush has to compare before it marks anything
    // dirty. The second call shows that the first left nothing for a later one to change.
    page.flush_to_memory(true);
    page.flush_to_memory(true);
    EXPECT_FALSE(project_json().is_dirty());
    // Clearing what holds nothing changes nothing either.
    page.clear_intervals_profile_image_cache();
    EXPECT_FALSE(project_json().is_dirty());
}

TEST_F(AthleteMapping, AnEditReachesTheDocument180MsLaterAndASaveKeepsTheEightStoredKeys)
{
    store_settings();
    Json doc = plan_doc();
    doc["athlete"]["athlete_id"] = "i77";
    bound.bind(doc);
    AthletePage page(nullptr, &i18n);
    page.ed_profession()->setText(QStringLiteral("Lehrerin"));
    page.sp_weight()->setValue(70);
    // The edits so far only started the timer; the document is untouched until it fires.
    EXPECT_FALSE(live_athlete().contains("weight_kg"));
    // Attached after the edits but before the event loop runs again, so the timeout cannot be
    // missed.
    QSignalSpy fired(page.flush_timer(), &QTimer::timeout);
    // Runs the event loop until the timeout; 5000 ms is just the upper limit for a slow machine.
    // Both edits arrive with this one timeout.
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 5000);
    EXPECT_EQ(live_athlete()["profession"], "Lehrerin");
    EXPECT_EQ(live_athlete()["weight_kg"], 70.0);

    save_all_json_models();
    const QStringList stored { "level", "notes", "training_days", "profession", "profession_activity", "nutrition",
        "ai_comments", "athlete_id" };
    // Sorted, because this test is about which keys remain and not about their order.
    auto keys_of = [](const Json& athlete) {
        QStringList keys;
        for (const auto& [key, value] : athlete.items())
            keys.append(QString::fromStdString(key));
        keys.sort();
        return keys;
    };
    QStringList expected = stored;
    expected.sort();
    const Json on_disk = read_json(project_json().path());
    EXPECT_EQ(keys_of(on_disk["athlete"]), expected);
    // Saving cuts the live object as well as the file: `weight_kg`, present a moment ago, is gone
    // from both.
    EXPECT_EQ(keys_of(live_athlete()), expected);
    EXPECT_EQ(on_disk["athlete"]["profession"], "Lehrerin");
}

TEST_F(AthleteMapping, FileSaveTakesAnEditMadeJustBeforeItAndNotTheManagedAthletesBody)
{
    store_settings();
    QTemporaryDir dir;
    const QString bm_file = dir.filePath(QStringLiteral("Mia.bm"));
    create_bm_project_v1(bm_file, { .workdir = dir.filePath(QStringLiteral("Mia")) });
    Json doc = plan_doc();
    doc["athlete"]["athlete_id"] = "i77";
    // Has to be written before the project is opened, so that the window loads a plan that already
    // names i77.
    write_json_file(dir.filePath(QStringLiteral("Mia/trainingsplan.json")), doc);
    MainWindow window(nullptr, &i18n, Json::object());
    window.set_current_project(open_bm_project(bm_file));
    test::settle();
    AthletePage* page = window.athlete_page();
    // Makes sure the body check below means something: for the own athlete the height would be
    // left out anyway.
    EXPECT_FALSE(page->is_selected_own_athlete());

    page->ed_profession()->setText(QStringLiteral("Physiotherapeutin"));
    page->sp_height()->setValue(171);
    // The edit must still be waiting in the form when the save starts. Had the timer already
    // fired, the test would say nothing about the save taking the edit itself.
    ASSERT_TRUE(page->flush_timer()->isActive());
    // Goes through the real menu action, found by its object name, so the whole path from menu to
    // file is covered.
    window.menu_bar()->findChild<QAction*>(QStringLiteral("action.save"))->trigger();

    const Json saved = read_json(dir.filePath(QStringLiteral("Mia/trainingsplan.json")));
    EXPECT_EQ(saved["athlete"]["profession"], "Physiotherapeutin");
    EXPECT_FALSE(saved["athlete"].contains("height_cm"));
    EXPECT_FALSE(saved["athlete"].contains("name"));
    // Taking the last edit changes the document during the save, and that change must not leave
    // the window marked as unsaved.
    EXPECT_FALSE(window.is_dirty());
}

} // namespace
