// The content records of a plan: phases, trainings, nutrition weeks, days and meals.
//
// Records are plain JSON objects inside the plan document's `phases`; the program keeps every key the
// assistant sent. This module names the keys, the older and alternative keys that readers accept (in the
// order they accept them), the units, and the one record the program makes itself: the year phase of a
// nutrition-only plan. Readers never fail; a member of the wrong kind counts as missing.
//
// Units: a training's `duration` is minutes (a whole number stored as an integer, else a fraction);
// `kcal` is kcal, macros are grams, `moving_time` is seconds. Dates are ISO "YYYY-MM-DD" texts, ranges
// include both ends.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bm {

using KeyOrder = std::span<const std::string_view>;

// ---- Phase ---------------------------------------------------------------------------------------------

// The phase kinds the upload's calendar colours know.
inline constexpr std::array<std::string_view, 7> PHASE_TYPES
    = { "base_1", "base_2", "build_1", "build_2", "peak", "raceweek", "recovery" };

// Display name orders; the first non-blank text wins.
// Phase card and history labels.
inline constexpr std::array<std::string_view, 5> PHASE_LABEL_KEYS_CARD
    = { "name", "title", "display_name", "id", "type" };
// Phase prompt and week prompt.
inline constexpr std::array<std::string_view, 5> PHASE_LABEL_KEYS_PROMPT
    = { "name", "title", "display_name", "type", "id" };
// The phase card's fallback prompt text.
inline constexpr std::array<std::string_view, 3> PHASE_LABEL_KEYS_CARD_PROMPT = { "name", "title", "id" };
// Phase summary.
inline constexpr std::array<std::string_view, 2> PHASE_LABEL_KEYS_SUMMARY = { "name", "title" };
// The upload's workout descriptions.
inline constexpr std::array<std::string_view, 3> PHASE_LABEL_KEYS_UPLOAD = { "name", "id", "type" };
// The upload's phase notes.
inline constexpr std::array<std::string_view, 1> PHASE_LABEL_KEYS_PHASE_NOTE = { "name" };

// Description readers: the phase prompt and summary fall back to `notes`, the upload to `note`.
inline constexpr std::array<std::string_view, 2> PHASE_DESCRIPTION_KEYS_PROMPT = { "description", "notes" };
inline constexpr std::array<std::string_view, 2> PHASE_DESCRIPTION_KEYS_UPLOAD = { "description", "note" };

// The phase notes of the upload read `start`/`end` when `start_date`/`end_date` are missing.
inline constexpr std::array<std::string_view, 2> PHASE_START_KEYS_PHASE_NOTE = { "start_date", "start" };
inline constexpr std::array<std::string_view, 2> PHASE_END_KEYS_PHASE_NOTE = { "end_date", "end" };

// The first non-blank member among `keys`, as text with white space trimmed; "" when all are blank.
QString first_non_blank_text(const Json& record, KeyOrder keys);

// ---- Year phase ----------------------------------------------------------------------------------------

struct YearPhaseRange {
    QDate start; // the Monday on or before 1 January
    QDate end; // the Sunday on or after 31 December
};
YearPhaseRange year_phase_range(int year);

// The one phase of a nutrition-only plan: `id` "year_YYYY", `name` "Jahr YYYY", the range above as ISO
// dates and empty `trainings` and `nutrition`.
Json make_year_phase(int year);

// ---- Training ------------------------------------------------------------------------------------------

// The planned minutes: `duration` when it is a number that is not blank, else the older `duration_min`
// when `duration` is blank. std::nullopt when neither gives a number.
std::optional<double> training_duration_minutes(const Json& training) noexcept;
// Minutes in their stored form: an integer when whole (within float noise), else the fraction.
Json duration_minutes_value(double minutes);

// The upload's fallbacks: `title` when `name` is blank, `type` when `sport` is blank.
inline constexpr std::array<std::string_view, 2> TRAINING_NAME_KEYS_UPLOAD = { "name", "title" };
inline constexpr std::array<std::string_view, 2> TRAINING_SPORT_KEYS_UPLOAD = { "sport", "type" };

// ---- Nutrition day and meal ----------------------------------------------------------------------------

// Every meal of a day in stored order: the entries of a `meals` list, or of each list of a `meals` object
// grouped by slot, group after group. Entries of any kind; readers skip what is no object.
std::vector<const Json*> day_meals(const Json& day);

// The day's notes: `notes` as a text, or its non-blank list entries joined by line feeds; the older `note`
// when `notes` is blank.
QString day_notes_text(const Json& day);

// The known meal slots.
inline constexpr std::array<std::string_view, 7> MEAL_TYPES
    = { "breakfast", "second_breakfast", "lunch", "dinner", "snack", "snacks", "meal" };

// A meal's slot as its translation key uses it: `type` trimmed, in lower case, blanks as "_"; "meal" when
// blank.
QString meal_slot(const Json& meal);

// The macro `key` ("protein_g", "carbs_g", "fat_g") of `macros`, or of the meal itself when `macros` is
// no object.
std::optional<double> meal_macro(const Json& meal, std::string_view key) noexcept;

// Where ingredients may stand, in reading order; "recipe.ingredients" and "prep.ingredients" are members of
// those objects. An ingredient object names itself with one of INGREDIENT_NAME_KEYS.
inline constexpr std::array<std::string_view, 7> INGREDIENT_KEYS = { "ingredients", "ingredient_list",
    "ingredients_list", "zutaten", "items", "recipe.ingredients", "prep.ingredients" };
inline constexpr std::array<std::string_view, 4> INGREDIENT_NAME_KEYS = { "name", "item", "ingredient", "title" };

// The first non-empty ingredients value (a non-empty list or a non-blank text), or nullptr.
const Json* meal_ingredients(const Json& meal) noexcept;

// Where the preparation text may stand, in reading order ("prep.*" are members of `prep`).
inline constexpr std::array<std::string_view, 8> PREP_TEXT_KEYS = { "prep.instructions", "prep.text", "prep.steps",
    "instructions", "preparation", "method", "recipe_text", "description" };

// The first non-blank preparation text (trimmed), or "".
QString meal_prep_text(const Json& meal);

// Older names of `serving`, each a number of portions.
inline constexpr std::array<std::string_view, 3> SERVING_LEGACY_KEYS = { "servings", "portions", "portion" };

// ---- Shopping list -------------------------------------------------------------------------------------

enum class ShoppingListForm {
    None, // absent, or an empty object, list or text
    Halves, // an object with `first_half` and/or `second_half`, each a category object
    Categories, // one category object: category name to a list of items (or one item text)
    Items, // a list of item texts
    Text, // one text
};
ShoppingListForm shopping_list_form(const Json* shopping_list) noexcept;

// The categories that printing orders and translates, in this order; others follow in stored order.
inline constexpr std::array<std::string_view, 6> SHOPPING_CATEGORIES
    = { "Obst/Gemüse", "Milchprodukte/Alternativen", "Getreide/Hülsenfrüchte", "Proteine", "Gewürze", "Sonstiges" };

} // namespace bm
