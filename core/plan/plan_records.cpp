/*
 * Reads trainings, days, meals and shopping lists out of loosely shaped JSON, and builds the year
 * phase and the stored form of minutes. Where a value may stand under several keys, they are tried
 * in a fixed order and the first usable one wins. No state is kept and the input is not changed.
 * The meal readers hand out pointers into the caller's JSON, which hold only while that record is
 * neither changed nor destroyed.
 */
#include "core/plan/plan_records.h"

#include <cmath>

#include "core/base/utils.h"

namespace bm {

namespace {

// A member, or a member of a member for dotted keys ("prep.text").
const Json* find_dotted(const Json& record, std::string_view key) noexcept
{
    // Only the first dot splits: "recipe.ingredients" looks up "ingredients" inside the object
    // "recipe".
    const auto dot = key.find('.');
    if (dot == std::string_view::npos)
        return find_member(record, key);
    const Json* outer = find_object(record, key.substr(0, dot));
    return outer ? find_member(*outer, key.substr(dot + 1)) : nullptr;
}

} // namespace

QString first_non_blank_text(const Json& record, KeyOrder keys)
{
    for (std::string_view key : keys) {
        const Json* value = find_member(record, key);
        if (!is_blank(value))
            return py_strip(qs(text_of(value)));
    }
    return {};
}

YearPhaseRange year_phase_range(int year)
{
    const QDate first(year, 1, 1);
    const QDate last(year, 12, 31);
    // dayOfWeek() runs from 1 (Monday) to 7 (Sunday). For 2025 both days are Wednesdays (3), so
    // the start moves back 2 days to 2024-12-30 and the end forward 4 days to 2026-01-04.
    return { first.addDays(1 - first.dayOfWeek()), last.addDays(7 - last.dayOfWeek()) };
}

Json make_year_phase(int year)
{
    const YearPhaseRange range = year_phase_range(year);
    const std::string y = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0')).toStdString();
    return Json { { "id", "year_" + y }, { "name", "Jahr " + y },
        { "start_date", ss(range.start.toString(Qt::ISODate)) }, { "end_date", ss(range.end.toString(Qt::ISODate)) },
        { "trainings", Json::array() }, { "nutrition", Json::array() } };
}

std::optional<double> training_duration_minutes(const Json& training) noexcept
{
    const Json* duration = find_member(training, "duration");
    // A `duration` that is not blank decides alone: `duration_min` is not consulted even when no
    // number can be read from it.
    if (!is_blank(duration))
        return number_of(*duration);
    return member_number(training, "duration_min");
}

std::vector<const Json*> day_meals(const Json& day)
{
    std::vector<const Json*> out;
    const Json* meals = find_member(day, "meals");
    if (!meals)
        return out;
    if (meals->is_array()) {
        for (const Json& meal : *meals)
            out.push_back(&meal);
    } else if (meals->is_object()) {
        for (const auto& group : meals->items()) {
            if (group.value().is_array())
                for (const Json& meal : group.value())
                    out.push_back(&meal);
        }
    }
    return out;
}

QString day_notes_text(const Json& day)
{
    const Json* notes = find_member(day, "notes");
    if (is_blank(notes))
        notes = find_member(day, "note");
    if (is_blank(notes))
        return {};
    if (!notes->is_array())
        return qs(text_of(notes));
    QStringList lines;
    // Blank entries are dropped before joining, so they leave no empty lines.
    for (const Json& entry : *notes)
        if (!is_blank(entry))
            lines << qs(text_of(entry));
    return lines.join(QLatin1Char('\n'));
}

QString meal_slot(const Json& meal)
{
    if (member_is_blank(meal, "type"))
        return QStringLiteral("meal");
    return member_trimmed(meal, "type").toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

std::optional<double> meal_macro(const Json& meal, std::string_view key) noexcept
{
    // Once `macros` is an object, a key missing there is not looked up on the meal itself.
    if (const Json* macros = find_object(meal, "macros"))
        return member_number(*macros, key);
    return member_number(meal, key);
}

const Json* meal_ingredients(const Json& meal) noexcept
{
    for (std::string_view key : INGREDIENT_KEYS) {
        const Json* value = find_dotted(meal, key);
        if (!value)
            continue;
        // An empty list, a blank text or a value of another kind does not end the search; the next
        // key gets its turn.
        if ((value->is_array() && !value->empty()) || (value->is_string() && !is_blank(*value)))
            return value;
    }
    return nullptr;
}

QString meal_prep_text(const Json& meal)
{
    for (std::string_view key : PREP_TEXT_KEYS) {
        const Json* value = find_dotted(meal, key);
        if (value && value->is_string() && !is_blank(*value))
            return py_strip(qs(value->get_ref<const std::string&>()));
    }
    return {};
}

ShoppingListForm shopping_list_form(const Json* shopping_list) noexcept
{
    if (!shopping_list)
        return ShoppingListForm::None;
    if (shopping_list->is_object()) {
        if (shopping_list->empty())
            return ShoppingListForm::None;
        // One half is enough. This test must precede the Categories result, which takes every
        // other non-empty object.
        if (find_object(*shopping_list, "first_half") || find_object(*shopping_list, "second_half"))
            return ShoppingListForm::Halves;
        return ShoppingListForm::Categories;
    }
    if (shopping_list->is_array())
        return shopping_list->empty() ? ShoppingListForm::None : ShoppingListForm::Items;
    if (shopping_list->is_string())
        return is_blank(*shopping_list) ? ShoppingListForm::None : ShoppingListForm::Text;
    return ShoppingListForm::None;
}

Json duration_minutes_value(double minutes)
{
    const double whole = std::nearbyint(minutes);
    // 45.0000000001 is stored as 45, while 7.5 stays a fraction. The size bound keeps the cast
    // within the 64-bit range, and NaN and infinities stay doubles.
    if (std::isfinite(minutes) && std::fabs(minutes - whole) <= 1e-9 && std::fabs(whole) < 9e15)
        return Json(static_cast<std::int64_t>(whole));
    return Json(minutes);
}

} // namespace bm
