// The Nutrition tab's editable week view: seven collapsible day cards, Monday to Sunday, each with its meals,
// macro chips, notes, ingredients and preparation, and four inline edits (a day, a meal, a meal's ingredient
// list, its preparation text) that change the plan document in place and announce it with `nutrition_changed`.
//
// The rules come first as pure functions over the plan's records (what a meal shows, how a diet tag reads,
// where an edit writes back, what the seven cards hold), so that they are tested without widgets; the view
// builds its widgets from `nutrition_week_layout` and keeps positions, never pointers, across a dialog.
#pragma once

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/brindlemar_model.h"

#include <QDate>
#include <QHash>
#include <QPair>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QToolButton;
class QVBoxLayout;

namespace bm {

// ---- Diet tags ------------------------------------------------------------------------------------------

// One of the four canonical tags with its emoji and tooltip; `forms` are the stored words that map to it, the
// first two of which also give the emoji and tooltip of a stored tag.
struct DietTagInfo {
    const char* tag;
    std::array<const char*, 4> forms; // nullptr past the last
    const char* emoji;
    const char* tooltip_key;
    const char* fallback;
};
extern const std::array<DietTagInfo, 4> DIET_TAGS;

// The canonical tag of a stored value: its text stripped and lower-cased, every blank and "-", ".", ",", ";",
// ":", "/" and "\" removed, then mapped by the forms; "" when nothing maps.
QString canonical_diet_tag(const Json* value);

// The row whose emoji and tooltip a stored tag shows: the tag stripped and lower-cased must be one of the row's
// first two forms; nullptr otherwise.
const DietTagInfo* diet_tag_look(const Json* value);

// Brings `diet_tag` into canonical form and folds a legacy `diet_tags` into it (removing it in any case); an
// unrecognised `diet_tag` stays. True when the meal changed.
bool migrate_meal_diet_tag(Json& meal);

// ---- Meals ----------------------------------------------------------------------------------------------

// A kcal or gram value as the view counts it: a number (or a number's text) rounded halves to even; anything
// else, and a value that is no finite number, 0.
long long nutrition_whole_value(const Json* value) noexcept;

struct MealMacros {
    long long kcal = 0;
    long long protein = 0;
    long long carbs = 0;
    long long fat = 0;
};
MealMacros meal_macros(const Json& meal) noexcept;

// One ingredient item as text (see the view's rules for objects); "" for an item that gives none.
QString ingredient_item_text(const Json& item);
// The meal's ingredient texts from its first non-empty ingredients value; empty texts dropped.
QStringList meal_ingredient_texts(const Json& meal);

// A meal counts when it has a non-blank name, an ingredient text, or a kcal or macro above 0 after rounding.
bool meal_is_meaningful(const Json& meal);

// The meal-type label: the key "nutrition.meal." with the meal's slot word, the German label of the seven
// known words as fallback, else the stored type as it stands (stripped).
QString meal_type_key(const Json& meal);
QString meal_type_fallback(const Json& meal);

// The edits' write-backs, in place. Ingredients go to the first present of the list keys, else to
// `recipe.ingredients` or `prep.ingredients` where that member exists, else to a new `ingredients`; the
// preparation to the first `prep` member holding a text, else the first of the meal's own keys holding a text,
// else to `prep.instructions` (`prep` made an object when it is none).
void write_meal_ingredients(Json& meal, const QStringList& items);
void write_meal_prep_text(Json& meal, const QString& text);

// ---- Positions ------------------------------------------------------------------------------------------

// Where a meal stands in a day: `meals[index]`, or `meals[group][index]` when `meals` is an object of lists.
struct MealPos {
    std::string group; // empty for a `meals` list
    int index = -1;
    bool operator==(const MealPos&) const = default;
};

// Where a shown day and meal stand in the plan: `phases[phase].nutrition[week].days[day]` and its meal.
struct NutritionPos {
    int phase = -1;
    int week = -1;
    int day = -1;
    MealPos meal;
    bool operator==(const NutritionPos&) const = default;
};

// The week's nutrition entry as `nutrition_for_week` finds it, as a position; none when it finds none.
std::optional<PlanItemRef> nutrition_week_ref(PlanModel& model, const WeekRef& week);

// The objects at a position now, or nullptr when the plan no longer has an object there.
Json* nutrition_day_at(PlanModel& model, const NutritionPos& pos);
Json* nutrition_meal_at(PlanModel& model, const NutritionPos& pos);

// ---- Layout ---------------------------------------------------------------------------------------------

struct NutritionMealRow {
    MealPos pos;
    QString type_key;
    QString type_fallback;
    QString name; // stored name trimmed; "" when blank
    const DietTagInfo* diet = nullptr;
    MealMacros macros;
    QStringList ingredients;
    QString prep;
};

struct NutritionDayRow {
    QDate date;
    int day_index = -1; // in the week entry's `days`; -1 without a stored day
    QString notes;
    std::vector<NutritionMealRow> meals; // meaningful meals only, in stored order
    MealMacros totals;
    QString diet_prefix; // "🥩", "🐟", "🥩🐟" or ""
    bool open = false;
    bool edit_button = false;
};

struct NutritionWeekLayout {
    bool empty_mode = true;
    std::optional<PlanItemRef> entry; // the week's entry, when there is one
    std::array<NutritionDayRow, 7> days; // Monday to Sunday of the week's start
    bool migrated = false; // a diet tag was brought into canonical form while reading
};

// What the view shows for `week`, migrating the diet tags of every meal of the seven days in place.
NutritionWeekLayout nutrition_week_layout(PlanModel& model, const WeekRef& week);

// ---- The view -------------------------------------------------------------------------------------------

class NutritionTimelineVertical : public QScrollArea {
    Q_OBJECT

public:
    NutritionTimelineVertical(std::shared_ptr<PlanModel> model, I18n* i18n = nullptr, QWidget* parent = nullptr);

    // Rebuilds the whole view for the week; none empties it.
    void set_week(const std::optional<WeekRef>& week);
    const std::optional<WeekRef>& week() const noexcept { return m_week; }

    // The layout of the last build (seven empty days without a week).
    const NutritionWeekLayout& layout_data() const noexcept { return m_layout; }

    // The edit icon: `assets/pencil.svg` rendered once per size and ratio, else the kit's painted edit icon.
    QPixmap edit_icon_pixmap(int size = 16);
    int icon_renders() const noexcept { return m_icon_renders; }

    // The edits, as their buttons run them (tests call them too). Each opens its dialog through exec_dialog.
    void edit_day(const QDate& date);
    void edit_meal(const NutritionPos& pos);
    void edit_ingredients(const NutritionPos& pos);
    void edit_prep(const NutritionPos& pos);

signals:
    // The plan document was changed in place for the week shown; the receiver persists.
    void nutrition_changed(const bm::WeekRef& week);

private:
    QString t(const QString& key, const QString& fallback, const I18nValues& values = {}) const;
    void build();
    QWidget* build_day_card(const NutritionDayRow& day, QWidget* parent);
    QWidget* build_meal_block(const NutritionDayRow& day, const NutritionMealRow& meal, QWidget* parent);
    QWidget* build_detail_block(
        const QString& title, const QString& body, QToolButton* edit_button, QWidget* parent);
    QToolButton* make_edit_button(QWidget* parent, const QString& tooltip);
    QString meal_title(const NutritionMealRow& meal) const;
    QString meal_title(const Json& meal) const;
    // After an accepted edit: announce it, then rebuild unless the receiver already did.
    void finish_edit();
    // The meal a meal edit starts from; none without a plan, a shown week or a meal at `pos`.
    const Json* meal_to_edit(const NutritionPos& pos) const;
    // Runs an edit's dialog; when accepted, `write` gets the meal at `pos` as the plan holds it after the
    // dialog's event loop (which may change the plan: the position is looked up again), then the edit finishes.
    void run_meal_edit(QDialog& dialog, const NutritionPos& pos, const std::function<void(Json& meal)>& write);

    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    std::optional<WeekRef> m_week;
    NutritionWeekLayout m_layout;
    quint64 m_builds = 0;
    int m_icon_renders = 0;
    QHash<QPair<QString, QPair<int, int>>, QPixmap> m_icon_cache; // (asset, (size, device side))
};

} // namespace bm
