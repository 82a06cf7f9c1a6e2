// The athlete form's rules without widgets: the form record, the choice tables with their stored words, the
// nutrition keys, the ranges of the numeric fields, the readers of stored values, the migrations of older
// athlete objects, the own-athlete rule and the payload the page writes into the plan document.
//
// The plan document keeps stored words ("Frau", "Experte", "vegan"); the form shows their translations. The
// tables here are what both the page and its tests read, so a word or key is written once. Everything here
// works on plain JSON and reads no file: one step reads the settings once and hands the document in.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace bm {

// The birthday that means "not set": the date field's minimum, shown blank.
inline const QDate ATHLETE_BLANK_BIRTHDAY { 1900, 1, 1 };

// The snapshot of the athlete form, read from the widgets and written into them.
struct AthleteModel {
    QString name;
    QString profession;
    QString profession_activity;
    QString gender; // stored word, "" for none
    QDate birthday = ATHLETE_BLANK_BIRTHDAY;
    double height_cm = 0.0;
    double weight_kg = 0.0;
    QString email;
    int ftp_w = 0;
    QString level; // stored word, "" for none
    QString intervals_athlete_id;
    QString intervals_api_key;
    // No widget holds these three: read from the form they are empty, written into it they are left aside.
    QString plan_info;
    QString plan_goal;
    QString training_days;
    Json nutrition = Json::object();
};

// One entry of a choice box: the text key with its fallback, and the word the document stores.
struct ChoiceEntry {
    const char* key;
    const char* fallback;
    const char* word;
};

inline constexpr std::array<ChoiceEntry, 3> GENDER_CHOICES { {
    { "athlete.gender.male", "Male", "Mann" },
    { "athlete.gender.female", "Female", "Frau" },
    { "athlete.gender.diverse", "Diverse", "Divers" },
} };

inline constexpr std::array<ChoiceEntry, 3> LEVEL_CHOICES { {
    { "athlete.level.beginner", "Beginner", "Einsteiger" },
    { "athlete.level.intermediate", "Intermediate", "Fortgeschrittener" },
    { "athlete.level.expert", "Expert", "Experte" },
} };

inline constexpr std::array<ChoiceEntry, 4> PRIMARY_GOAL_CHOICES { {
    { "athlete.nutrition.primary_goal.weight_loss", "Weight loss", "weight_loss" },
    { "athlete.nutrition.primary_goal.performance", "Performance", "performance" },
    { "athlete.nutrition.primary_goal.muscle", "Muscle gain", "muscle" },
    { "athlete.nutrition.primary_goal.health", "Health", "health" },
} };

inline constexpr std::array<ChoiceEntry, 3> DIET_TYPE_CHOICES { {
    { "athlete.nutrition.diet_type.mixed", "Mixed diet", "mixed" },
    { "athlete.nutrition.diet_type.vegetarian", "Vegetarian", "vegetarian" },
    { "athlete.nutrition.diet_type.vegan", "Vegan", "vegan" },
} };

inline constexpr std::array<ChoiceEntry, 6> STYLE_CHOICES { {
    { "athlete.nutrition.style.hausmannskost", "Home cooking", "hausmannskost" },
    { "athlete.nutrition.style.mediterranean", "Mediterranean", "mediterranean" },
    { "athlete.nutrition.style.italian", "Italian", "italian" },
    { "athlete.nutrition.style.asian", "Asian", "asian" },
    { "athlete.nutrition.style.oriental", "Oriental", "oriental" },
    { "athlete.nutrition.style.mexican", "Mexican", "mexican" },
} };

// The 29 keys of `athlete.nutrition`, in the order a flush writes them.
inline constexpr std::array<std::string_view, 29> NUTRITION_KEYS { "meat_per_week", "fish_per_week", "primary_goal",
    "secondary_performance", "secondary_muscle", "secondary_health", "dislikes", "preferences",
    "include_training_program", "meals_per_day", "meals_text", "remarks", "diet_type", "style", "character_hearty",
    "character_light", "character_rustic", "character_modern", "character_quick", "character_elaborate",
    "character_mealprep", "gluten_free", "lactose_free", "low_fodmap", "low_histamine", "low_carb", "high_protein",
    "calorie_reduced", "heart_healthy" };

// Ranges of the numeric fields. Weights up to 350 kg are read from the document, so the field reaches that far
// (a field ending at 300 turned a stored 320 into 300.0 on the next flush).
inline constexpr double HEIGHT_MAX_CM = 250.0;
inline constexpr double WEIGHT_MAX_KG = 350.0;
inline constexpr int FTP_MAX_W = 2000;
inline constexpr int MEAT_FISH_PER_WEEK_MAX = 21;
inline constexpr int MEALS_PER_DAY_MAX = 10;

// The five keys of a managed athlete's body and name, kept in memory only (the own athlete's come from the
// settings).
inline constexpr std::array<std::string_view, 5> ATHLETE_BODY_KEYS { "name", "gender", "birthday", "height_cm",
    "weight_kg" };
// Plan keys of older versions that the flush removes.
inline constexpr std::array<std::string_view, 6> PLAN_LEGACY_KEYS { "for", "info", "goal", "plan_for", "plan_info",
    "plan_goal" };

// ---- Readers of stored values (a value of a wrong type reads as unset, never as a failure) -------------

// A number as it stands (true and false as 1 and 0); a text trimmed, with a decimal comma, as a decimal number.
std::optional<double> read_athlete_number(const Json* value) noexcept;
// "Mann", "Frau" or "Divers" for the words of each (m, male, man, mann; f, female, woman, frau; d, diverse,
// divers, other, x; any case); "" for anything else.
QString read_gender_word(const Json* value) noexcept;
// A text whose first ten characters are an ISO date; else the whole text as dd.MM.yyyy, dd/MM/yyyy, MM/dd/yyyy
// or yyyy/MM/dd, in this order (so 03/04/1990 is 3 April); else an object of year, month and day.
std::optional<QDate> read_athlete_date(const Json* value) noexcept;
// A number cut toward zero (true and false as 1 and 0), a text holding a whole number; 0 for anything else.
int read_whole_number(const Json* value) noexcept;

// A copy of `nutrition` (an object, else empty) with the older key names mapped onto the current ones, first from
// the nutrition object, then from the athlete's top level; diet type and style words mapped onto the stored words
// where the tables know them (case and runs of white space do not count), else kept as stored.
Json normalize_nutrition(const Json& nutrition, const Json& athlete);

// ---- The own athlete and the selected one --------------------------------------------------------------

// The own athlete's name: the trimmed `intervals.athlete_name`, else the cached profile's name.
QString own_intervals_athlete_name(const Json& cfg);
// The project's athlete is the own one unless it is a managed athlete (is_managed_athlete_id): the id asked
// about is the project's choice `plan_athlete_id`, else the hidden managed id.
bool is_selected_own_athlete(const Json& cfg, const QString& plan_athlete_id, const QString& hidden_id) noexcept;
// The athlete a loaded object is for: its `athlete_id`, else `intervals.athlete_id`.
QString loaded_athlete_id(const Json& athlete);

// ---- Migrations of a loaded athlete object (each returns whether it changed something) -----------------

// `intervals` loses base_url, linked, linked_utc and coach_data.
bool migrate_athlete_intervals(Json& athlete);
// plan_info and plan_goal leave the athlete; each fills a blank `info` or `goal` of `plan`, which is made an object
// when there is something to move into it. First: whether the athlete changed, second: whether the plan did.
std::pair<bool, bool> migrate_athlete_plan_texts(Json& athlete, Json& plan);
// A `nutrition_info` text becomes the remarks of a missing nutrition object.
bool migrate_nutrition_info(Json& athlete);
// Removes the body keys (the own athlete's come from the settings).
bool drop_athlete_body_keys(Json& athlete);

// The form record of a loaded (migrated) athlete object. `legacy` holds the body keys as the object had them
// before the migrations. A managed athlete takes its body from the object; one whose object holds none of the
// body keys (as after every reopen) from its roster entry's cached profile. The own athlete takes them from the
// own cached profile. A value of a wrong type leaves its field at the default.
AthleteModel athlete_record_from_json(const Json& athlete, const Json& legacy, const Json& cfg, bool managed);

// ---- What the page writes ------------------------------------------------------------------------------

// The athlete object a flush writes: `current` (a copy; keys not managed here stay where they are) with the
// form's values. The own athlete keeps no body keys; `intervals` never holds an API key nor link state.
Json build_athlete_json_payload(const Json& current, const AthleteModel& model, bool own);
// The plan object without PLAN_LEGACY_KEYS; anything that is no object as it is.
Json plan_without_legacy_keys(const Json& plan);

} // namespace bm
