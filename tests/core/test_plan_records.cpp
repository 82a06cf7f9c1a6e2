/*
 * Checks the functions that read plan records from JSON and the one that builds a year phase.
 * Apart from the year phase, each test parses a short literal and compares what a reader returns
 * with the expected text, number, pointer or form. What the tests pin down is precedence, meaning
 * which key wins when a record holds several spellings, and what blank, empty or wrongly typed
 * values give. They share no state and need no order.
 */
#include "core/plan/plan_records.h"

#include <gtest/gtest.h>

using namespace bm;

namespace {
Json j(std::string_view text) { return parse_json(text); }
} // namespace

TEST(PlanRecords, TheYearPhaseRunsFromMondayToSundayAroundTheYear)
{
    struct Row {
        int year;
        const char* start;
        const char* end;
    };
    // The start is the Monday on or before 1 January, the end the Sunday on or after 31 December.
    // For 2025 that is two days back and four days on. The phases of 2024 and 2025 therefore share
    // the week from 2024-12-30 to 2025-01-05.
    const Row rows[] = {
        { 2025, "2024-12-30", "2026-01-04" }, // 1 January is a Wednesday, 31 December a Wednesday
        { 2024, "2024-01-01", "2025-01-05" }, // the year starts on a Monday
        { 2023, "2022-12-26", "2023-12-31" }, // and this one ends on a Sunday
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.year);
        const Json phase = make_year_phase(row.year);
        EXPECT_EQ(phase.at("start_date"), row.start);
        EXPECT_EQ(phase.at("end_date"), row.end);
    }
    EXPECT_EQ(dump_compact(make_year_phase(2025)),
        R"({"id":"year_2025","name":"Jahr 2025","start_date":"2024-12-30","end_date":"2026-01-04","trainings":[],"nutrition":[]})");
}

TEST(PlanRecords, LabelOrdersTakeTheFirstNonBlankText)
{
    // One record gives three answers because each list names its own keys: text comes back
    // trimmed, the number 7 counts as text, and a list without a usable value gives an empty
    // string.
    const Json phase = j(R"({"name":" ","title":0,"display_name":" Grundlage ","id":7,"type":"base_1"})");
    EXPECT_EQ(first_non_blank_text(phase, PHASE_LABEL_KEYS_CARD), QStringLiteral("Grundlage"));
    EXPECT_EQ(first_non_blank_text(phase, PHASE_LABEL_KEYS_UPLOAD), QStringLiteral("7"));
    EXPECT_EQ(first_non_blank_text(phase, PHASE_LABEL_KEYS_SUMMARY), QString());
    EXPECT_EQ(first_non_blank_text(j(R"({"notes":"alt"})"), PHASE_DESCRIPTION_KEYS_PROMPT), QStringLiteral("alt"));
}

TEST(PlanRecords, OlderTrainingAndDayFormsAreRead)
{
    // A zero duration falls through to duration_min, but a text such as "1:00:00" ends the search
    // without a number.
    EXPECT_EQ(training_duration_minutes(j(R"({"duration":45,"duration_min":30})")), 45.0);
    EXPECT_EQ(training_duration_minutes(j(R"({"duration":0,"duration_min":30})")), 30.0);
    EXPECT_EQ(training_duration_minutes(j(R"({"duration":"1:00:00","duration_min":30})")), std::nullopt);

    // Needs a name of its own, because day_meals returns pointers into it. The groups are
    // flattened into one sequence, and the text under "note" is skipped.
    const Json grouped = j(R"({"meals":{"breakfast":[{"name":"A"}],"note":"x","dinner":[{"name":"B"},"C"]}})");
    std::vector<std::string> names;
    for (const Json* meal : day_meals(grouped))
        names.push_back(meal->is_object() ? text_of(meal->at("name")) : text_of(*meal));
    EXPECT_EQ(names, (std::vector<std::string> { "A", "B", "C" }));
    EXPECT_EQ(day_meals(j(R"({"meals":[1,2]})")).size(), 2u);

    EXPECT_EQ(day_notes_text(j(R"({"notes":["eins"," ","zwei"]})")), QStringLiteral("eins\nzwei"));
    EXPECT_EQ(day_notes_text(j(R"({"notes":"","note":"alt"})")), QStringLiteral("alt"));
}

TEST(PlanRecords, MealReadersFollowTheirKeyOrders)
{
    EXPECT_EQ(meal_slot(j(R"({"type":" Second Breakfast "})")), QStringLiteral("second_breakfast"));
    EXPECT_EQ(meal_slot(j(R"({"type":""})")), QStringLiteral("meal"));

    // The nested value wins; a "macros" that is no object is passed over for the top-level key.
    EXPECT_EQ(meal_macro(j(R"({"macros":{"protein_g":30},"protein_g":5})"), "protein_g"), 30.0);
    EXPECT_EQ(meal_macro(j(R"({"macros":"n/a","carbs_g":50})"), "carbs_g"), 50.0);

    // The empty list is skipped and "zutaten" comes before the recipe. In the same way the blank
    // instructions give way to "steps", which come before "method".
    const Json meal = j(R"({"ingredients":[],"zutaten":"Reis","recipe":{"ingredients":["Salz"]},
        "prep":{"instructions":" ","steps":"Kochen"},"method":"Braten"})");
    ASSERT_NE(meal_ingredients(meal), nullptr);
    EXPECT_EQ(*meal_ingredients(meal), "Reis");
    // The returned pointer leads into the temporary document, which lives until the end of this
    // full expression.
    EXPECT_EQ(dump_compact(*meal_ingredients(j(R"({"prep":{"ingredients":["Salz"]}})"))), R"(["Salz"])");
    EXPECT_EQ(meal_ingredients(j(R"({"items":[]})")), nullptr);
    EXPECT_EQ(meal_prep_text(meal), QStringLiteral("Kochen"));
    EXPECT_EQ(meal_prep_text(j(R"({"recipe_text":"Backen"})")), QStringLiteral("Backen"));
}

TEST(PlanRecords, ShoppingListFormsAreTold)
{
    struct Row {
        const char* list;
        ShoppingListForm form;
    };
    // A single filled half is enough for Halves, while empty containers, blank text and numbers
    // count as no list.
    const Row rows[] = {
        { R"({"first_half":{"Proteine":["Tofu"]},"second_half":{}})", ShoppingListForm::Halves },
        { R"({"Obst/Gemüse":["Äpfel"],"Sonstiges":"Salz"})", ShoppingListForm::Categories },
        { R"(["Reis","Bohnen"])", ShoppingListForm::Items },
        { R"("Reis, Bohnen")", ShoppingListForm::Text },
        { R"({})", ShoppingListForm::None },
        { R"([])", ShoppingListForm::None },
        { R"(" ")", ShoppingListForm::None },
        { R"(3)", ShoppingListForm::None },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        const Json list = j(row.list);
        EXPECT_EQ(shopping_list_form(&list), row.form);
    }
    EXPECT_EQ(shopping_list_form(nullptr), ShoppingListForm::None);
}
