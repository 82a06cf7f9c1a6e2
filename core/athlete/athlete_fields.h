// The athlete form's rules without widgets: the form record, the choice tables with their stored words, the
// nutrition keys and the ranges of the numeric fields.
//
// The plan document keeps stored words ("Frau", "Experte", "vegan"); the form shows their translations. The
// tables here are what both the page and its tests read, so a word or key is written once.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <array>
#include <string_view>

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

} // namespace bm
