/*
 * Turns the nutrition JSON of one plan week into a scrollable column of seven collapsible day
 * cards and writes the user's edits back into that JSON. set_week stores the week and runs build,
 * which has nutrition_week_layout read the plan into plain rows and then makes the widgets from
 * those rows. That reading also rewrites old diet tags in the plan, so drawing can change the
 * data. The meal buttons carry a position and the day buttons a date, not a pointer, and the edit
 * methods look the target up in the model on click and again after the dialog. An accepted edit
 * ends in finish_edit, which announces the change and makes sure that the view is built anew.
 */
#include "gui/plan/nutrition_timeline_vertical.h"

#include "core/base/app_logger.h"
#include "core/base/locale_format.h"
#include "core/base/utils.h"
#include "core/plan/plan_records.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <string_view>
#include <utility>

namespace bm {

// ---- Diet tags ------------------------------------------------------------------------------------------

const std::array<DietTagInfo, 4> DIET_TAGS = { {
    { "meat", { "meat", "fleisch", nullptr, nullptr }, "\U0001F969", "nutrition.diet.meat", "Fleisch" },
    { "fish", { "fish", "fisch", nullptr, nullptr }, "\U0001F41F", "nutrition.diet.fish", "Fisch" },
    { "vegetarian", { "vegetarian", "vegetarisch", "veggie", "veg" }, "\U0001F95A", "nutrition.diet.vegetarian",
        "Vegetarisch" },
    { "vegan", { "vegan", nullptr, nullptr, nullptr }, "\U0001F331", "nutrition.diet.vegan", "Vegan" },
} };

namespace {

// Both tag lookups compare with the lower-case forms in DIET_TAGS, so the text is trimmed and
// lowered here once for both.
QString lowered_tag_text(const Json* value) { return py_strip(qs(text_of(value))).toLower(); }

// Looks at no more than the first `forms` spellings. A null slot ends the search, so the spellings
// of a tag must stand at the front of its array without gaps.
bool is_form(const DietTagInfo& info, const QString& word, std::size_t forms)
{
    for (std::size_t i = 0; i < forms && i < info.forms.size() && info.forms[i]; ++i)
        if (word == QLatin1String(info.forms[i]))
            return true;
    return false;
}

} // namespace

// The tolerant lookup used for migration: white space and separators are dropped inside the word
// too, so "Vege-tarisch" becomes "vegetarisch" and gives "vegetarian". Two tags in one text, such
// as "meat/fish", run together to "meatfish" and match nothing. The result is empty when no form
// fits.
QString canonical_diet_tag(const Json* value)
{
    if (!value || value->is_null())
        return {};
    const QString lowered = lowered_tag_text(value);
    QString word;
    word.reserve(lowered.size());
    for (const QChar c : lowered) {
        if (c.isSpace())
            continue;
        switch (c.unicode()) {
        case '-':
        case '.':
        case ',':
        case ';':
        case ':':
        case '/':
        case '\\':
            continue;
        default:
            word.append(c);
        }
    }
    for (const DietTagInfo& info : DIET_TAGS)
        if (is_form(info, word, info.forms.size()))
            return QLatin1String(info.tag);
    return {};
}

// The strict lookup used for display: it accepts the first two spellings and removes no
// separators, so "veggie" finds nothing here although canonical_diet_tag knows it. A meal
// therefore has to be migrated before it is looked up. The result points into the static DIET_TAGS
// table, so rows may keep it.
const DietTagInfo* diet_tag_look(const Json* value)
{
    if (!value || value->is_null())
        return nullptr;
    const QString word = lowered_tag_text(value);
    for (const DietTagInfo& info : DIET_TAGS)
        if (is_form(info, word, 2))
            return &info;
    return nullptr;
}

// Returns whether the meal was altered. A second run on the same meal returns false, because a
// canonical tag maps to itself and `diet_tags` is gone; set_week relies on this to announce a
// migration once and not in a loop.
bool migrate_meal_diet_tag(Json& meal)
{
    if (!meal.is_object())
        return false;
    bool changed = false;
    if (Json* tag = find_member(meal, "diet_tag")) {
        const QString canon = canonical_diet_tag(tag);
        // A tag that is not recognised stays as it is. A recognised one is rewritten unless it
        // already is exactly the canonical string: "Fleisch" becomes "meat", while "meat" counts
        // as no change.
        if (!canon.isEmpty() && !(tag->is_string() && qs(tag->get_ref<const std::string&>()) == canon)) {
            *tag = ss(canon);
            changed = true;
        }
    }
    if (const Json* legacy = find_member(meal, "diet_tags")) {
        const Json* first = nullptr;
        if (legacy->is_array() && !legacy->empty())
            first = &legacy->front();
        else if (legacy->is_string() && !is_blank(*legacy))
            first = legacy;
        // The old member fills `diet_tag` only where that is blank, so a tag set there wins, even
        // an unrecognised one. Of a list just the first entry counts. `canon` is worked out before
        // the insertion, since adding a member may move the values that `first` and `legacy` point
        // to.
        if (first && member_is_blank(meal, "diet_tag")) {
            if (const QString canon = canonical_diet_tag(first); !canon.isEmpty())
                meal["diet_tag"] = ss(canon);
        }
        // Removed by key, and also when its content was not recognised; otherwise each drawing
        // would report a change again.
        meal.erase("diet_tags");
        changed = true;
    }
    return changed;
}

// ---- Meals ----------------------------------------------------------------------------------------------

long long nutrition_whole_value(const Json* value) noexcept
{
    // The function is noexcept, so an exception leaving it would end the program; whatever fails
    // while reading the value counts as 0.
    try {
        std::optional<double> n;
        if (value && value->is_number())
            n = value->get<double>();
        else if (value && value->is_string())
            n = parse_py_float(qs(value->get_ref<const std::string&>()));
        // Beyond this no plan's kcal or gram value lies; the cap keeps the whole-number cast defined.
        if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e15)
            return 0;
        // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
        return static_cast<long long>(round_half_even(*n));
    } catch (...) {
        return 0;
    }
}

// Values that are missing or unreadable come out as 0, so callers can add and show the result
// without checks. Negative numbers pass through unchanged.
MealMacros meal_macros(const Json& meal) noexcept
{
    MealMacros m;
    // The kcal value is read from the meal itself, even where a `macros` object supplies the gram
    // values.
    m.kcal = nutrition_whole_value(find_member(meal, "kcal"));
    // An object `macros` decides alone: a gram value missing there is 0, whatever the meal itself says.
    const Json* macros = find_object(meal, "macros");
    const Json& source = macros ? *macros : meal;
    m.protein = nutrition_whole_value(find_member(source, "protein_g"));
    m.carbs = nutrition_whole_value(find_member(source, "carbs_g"));
    m.fat = nutrition_whole_value(find_member(source, "fat_g"));
    return m;
}

namespace {

// Takes a null pointer, so the result of a member lookup can be passed in directly.
QString stripped_text(const Json* value) { return value ? py_strip(qs(text_of(value))) : QString(); }

} // namespace

// Makes one line of text from an ingredient. For an object it joins name, amount and unit: "Oats",
// 50 and "g" give "Oats 50 g", and without a name "50 g". `amount` goes before `qty`, and an item
// that is not an object is used as its own text.
QString ingredient_item_text(const Json& item)
{
    if (!item.is_object())
        return stripped_text(&item);
    QString name;
    // The order of the keys decides: the first one with a non-blank text gives the name, and a
    // blank one does not end the search.
    for (std::string_view key : INGREDIENT_NAME_KEYS) {
        name = stripped_text(find_member(item, key));
        if (!name.isEmpty())
            break;
    }
    if (const Json* amount = find_member(item, "amount")) {
        const QString unit = qs(text_of(find_member(item, "unit")));
        const QString amount_text = qs(text_of(amount));
        if (name.isEmpty())
            return py_strip(amount_text + QLatin1Char(' ') + unit);
        // With an empty unit the joined text ends in a space, "Oats 50 ", which is cut here. The
        // name is already trimmed, so the right side is enough.
        return py_rstrip(name + QLatin1Char(' ') + amount_text + QLatin1Char(' ') + unit);
    }
    if (const Json* qty = find_member(item, "qty")) {
        const QString qty_text = qs(text_of(qty));
        return name.isEmpty() ? qty_text : name + QLatin1Char(' ') + qty_text;
    }
    if (!name.isEmpty())
        return name;
    // Nothing usable was found, so the raw object is shown instead of dropping the ingredient from
    // the list.
    return qs(text_of(item)); // compact JSON
}

QStringList meal_ingredient_texts(const Json& meal)
{
    QStringList out;
    const Json* value = meal_ingredients(meal);
    if (!value)
        return out;
    // An ingredient list kept as one string stays one entry; it is not split at commas.
    if (value->is_string()) {
        out << py_strip(qs(value->get_ref<const std::string&>()));
        return out;
    }
    // Blank items are left out, so a position in the result need not be the item's index in the
    // JSON array. Do not use it to address the plan.
    for (const Json& item : *value) {
        const QString text = ingredient_item_text(item);
        if (!py_strip(text).isEmpty())
            out << text;
    }
    return out;
}

// Decides whether a meal gets a row. A name, an ingredient text or one macro above 0 is enough; a
// type, a diet tag or a preparation text alone is not.
bool meal_is_meaningful(const Json& meal)
{
    if (!meal.is_object())
        return false;
    if (!is_blank_text(member_qtext(meal, "name")))
        return true;
    if (!meal_ingredient_texts(meal).isEmpty())
        return true;
    const MealMacros m = meal_macros(meal);
    return m.kcal > 0 || m.protein > 0 || m.carbs > 0 || m.fat > 0;
}

namespace {

struct MealTypeFallback {
    std::string_view word;
    const char* label;
};
// Labels for the case that the text table lacks the key. A slot word must match exactly; one that
// is not listed is shown with the meal's own `type` text. The labels hold umlauts and are read as
// UTF-8.
constexpr std::array<MealTypeFallback, 7> MEAL_TYPE_FALLBACKS = { {
    { "meal", "Mahlzeit" },
    { "breakfast", "Frühstück" },
    { "second_breakfast", "2. Frühstück" },
    { "lunch", "Mittagessen" },
    { "dinner", "Abendessen" },
    { "snack", "Snack" },
    { "snacks", "Snacks" },
} };

} // namespace

// For the slot "lunch" the key is "nutrition.meal.lunch".
QString meal_type_key(const Json& meal) { return QStringLiteral("nutrition.meal.") + meal_slot(meal); }

QString meal_type_fallback(const Json& meal)
{
    const QString word = meal_slot(meal);
    // The view is passed with its length, because a string_view does not promise a terminating
    // zero.
    for (const MealTypeFallback& f : MEAL_TYPE_FALLBACKS)
        if (word == QLatin1String(f.word.data(), qsizetype(f.word.size())))
            return QString::fromUtf8(f.label);
    return member_trimmed(meal, "type");
}

namespace {

// The member a dotted key ("prep.instructions") names, or nullptr; the parent must be an object.
Json* dotted_member(Json& meal, std::string_view key)
{
    // Splits at the first dot only: "prep.instructions" looks for the object `prep` and in it for
    // `instructions`. Whatever follows the first dot is taken as one member name.
    const auto dot = key.find('.');
    if (dot == std::string_view::npos)
        return find_member(meal, key);
    Json* parent = find_object(meal, key.substr(0, dot));
    return parent ? find_member(*parent, key.substr(dot + 1)) : nullptr;
}

} // namespace

// Replaces the whole ingredient member by a list of plain strings. Items that were objects with
// name, amount and unit are texts afterwards, such as "Oats 50 g".
void write_meal_ingredients(Json& meal, const QStringList& items)
{
    Json list = Json::array();
    for (const QString& item : items)
        list.push_back(ss(item));
    // The first key present, whatever it holds (unlike the reader, which takes the first non-empty one).
    for (std::string_view key : INGREDIENT_KEYS) {
        // `list` is moved away here, so the function has to return at once; a further pass would
        // write an empty value.
        if (Json* target = dotted_member(meal, key)) {
            *target = std::move(list);
            return;
        }
    }
    meal["ingredients"] = std::move(list);
}

void write_meal_prep_text(Json& meal, const QString& text)
{
    const std::string value = ss(py_strip(text));
    // The first key holding a text, blank or not (the reader takes the first non-blank one).
    for (std::string_view key : PREP_TEXT_KEYS) {
        // Members of another type are passed over, so a list or object under one of these keys is
        // not replaced by the text.
        if (Json* target = dotted_member(meal, key); target && target->is_string()) {
            *target = value;
            return;
        }
    }
    // Reached when no key holds a string: the text then goes to `prep.instructions`.
    ensure_object(meal, "prep")["instructions"] = value;
}

// ---- Positions ------------------------------------------------------------------------------------------

namespace {

// Lists where the meals of a day stand. `meals` may be a plain list, giving an empty group and an
// index, or an object of lists by group name, giving the group and the index within it. Entries
// that are not objects are listed too; meal_in_day turns them down.
std::vector<MealPos> meal_positions(const Json& day)
{
    std::vector<MealPos> out;
    const Json* meals = find_member(day, "meals");
    if (!meals)
        return out;
    if (meals->is_array()) {
        for (int i = 0; i < int(meals->size()); ++i)
            out.push_back({ {}, i });
    } else if (meals->is_object()) {
        for (const auto& group : meals->items())
            if (group.value().is_array())
                for (int i = 0; i < int(group.value().size()); ++i)
                    out.push_back({ group.key(), i });
    }
    return out;
}

// The way back from a position to the meal. An empty group requires `meals` to be a list, a named
// one requires an object with a list under that name. If the day has changed its shape since the
// position was taken, the result is nullptr.
Json* meal_in_day(Json& day, const MealPos& pos)
{
    Json* meals = find_member(day, "meals");
    if (!meals || pos.index < 0)
        return nullptr;
    Json* list = nullptr;
    if (pos.group.empty())
        list = meals->is_array() ? meals : nullptr;
    else if (meals->is_object())
        list = find_array(*meals, pos.group);
    // The index is known not to be negative here, so the cast keeps its value.
    if (!list || std::size_t(pos.index) >= list->size())
        return nullptr;
    Json* meal = &(*list)[std::size_t(pos.index)];
    return meal->is_object() ? meal : nullptr;
}

// The index of the phase whose `id`, as text, is the week's phase id; none for an empty id.
std::optional<int> phase_index_of(const PlanModel& model, const QString& phase_id)
{
    // Without this check an empty id would match the first phase whose id text is empty as well.
    if (phase_id.isEmpty())
        return std::nullopt;
    const Json& phases = model.phases();
    for (int i = 0; i < int(phases.size()); ++i) {
        const Json& phase = phases[std::size_t(i)];
        if (phase.is_object() && qs(text_of(find_member(phase, "id"))) == phase_id)
            return i;
    }
    return std::nullopt;
}

// Accepts a null list and any index, -1 included, so that it can be wrapped directly around
// find_array.
Json* array_entry(Json* list, int index)
{
    if (!list || !list->is_array() || index < 0 || std::size_t(index) >= list->size())
        return nullptr;
    return &(*list)[std::size_t(index)];
}

} // namespace

// Finds the position of the entry that nutrition_for_week picks by comparing addresses, not
// contents, so two equal entries are not mixed up. This requires that nutrition_for_week gives a
// pointer into the plan itself and that the plan is not altered during the search.
std::optional<PlanItemRef> nutrition_week_ref(PlanModel& model, const WeekRef& week)
{
    const Json* nw = model.nutrition_for_week(week);
    if (!nw)
        return std::nullopt;
    // The loop has no count of its own; it ends at the first index for which phase_at gives
    // nullptr.
    for (int p = 0; Json* phase = model.phase_at(p); ++p) {
        const Json* list = find_array(*phase, "nutrition");
        if (!list)
            continue;
        for (int i = 0; i < int(list->size()); ++i)
            if (&(*list)[std::size_t(i)] == nw)
                return PlanItemRef { p, i };
    }
    return std::nullopt;
}

// Follows phase, week and day by index and gives nullptr as soon as one step fails. The pointer
// holds just until the plan is next altered, which is why callers keep the position and ask again.
Json* nutrition_day_at(PlanModel& model, const NutritionPos& pos)
{
    Json* phase = model.phase_at(pos.phase);
    if (!phase)
        return nullptr;
    Json* week = array_entry(find_array(*phase, "nutrition"), pos.week);
    if (!week || !week->is_object())
        return nullptr;
    Json* day = array_entry(find_array(*week, "days"), pos.day);
    return day && day->is_object() ? day : nullptr;
}

Json* nutrition_meal_at(PlanModel& model, const NutritionPos& pos)
{
    Json* day = nutrition_day_at(model, pos);
    return day ? meal_in_day(*day, pos.meal) : nullptr;
}

// ---- Layout ---------------------------------------------------------------------------------------------

NutritionWeekLayout nutrition_week_layout(PlanModel& model, const WeekRef& week)
{
    NutritionWeekLayout layout;
    Json* nw = model.nutrition_for_week(week);
    // The two are set separately: an entry without meaningful content turns on empty_mode and
    // still gets its position.
    layout.empty_mode = !has_meaningful_nutrition_week(nw);
    if (nw)
        layout.entry = nutrition_week_ref(model, week);

    // Days by date; of two days with the same date the later one counts.
    Json* days = nw && nw->is_object() ? find_array(*nw, "days") : nullptr;
    std::map<QDate, int> by_date;
    if (days)
        for (int i = 0; i < int(days->size()); ++i) {
            const Json& day = (*days)[std::size_t(i)];
            // Entries that are not objects or have no readable date get no row; they stay
            // untouched in the plan.
            if (!day.is_object())
                continue;
            if (const std::optional<QDate> date = try_parse_date(find_member(day, "day")))
                by_date[*date] = i;
        }

    // dayOfWeek() runs from 1 for Monday to 7 for Sunday. A week starting on a Wednesday (3) goes
    // back 2 days, one starting on a Sunday goes back 6, and a Monday stays.
    const QDate monday = week.start.addDays(1 - week.start.dayOfWeek());
    // There are seven rows whatever the plan holds. A day without an entry keeps its default index
    // and an empty meal list.
    for (int k = 0; k < 7; ++k) {
        NutritionDayRow& row = layout.days[std::size_t(k)];
        row.date = monday.addDays(k);
        if (const auto it = by_date.find(row.date); it != by_date.end() && days) {
            row.day_index = it->second;
            Json& day = (*days)[std::size_t(it->second)];
            row.notes = day_notes_text(day);
            // A blank note becomes empty here, so that build_day_card can test with isEmpty().
            // Other notes keep their surrounding white space.
            if (py_strip(row.notes).isEmpty())
                row.notes.clear();
            bool meat = false;
            bool fish = false;
            // The positions are collected before the loop. The migration changes members inside a
            // meal and not the lists, so they stay right while it runs.
            for (const MealPos& pos : meal_positions(day)) {
                Json* meal = meal_in_day(day, pos);
                if (!meal)
                    continue;
                // The call stands left of || so that it runs for each meal; the other way round it
                // would be skipped once one meal had changed. It also has to come before
                // diet_tag_look, which does not know the looser spellings, and before the check
                // below, so that meals without a row are migrated too.
                layout.migrated = migrate_meal_diet_tag(*meal) || layout.migrated;
                if (!meal_is_meaningful(*meal))
                    continue;
                NutritionMealRow m;
                m.pos = pos;
                m.type_key = meal_type_key(*meal);
                m.type_fallback = meal_type_fallback(*meal);
                m.name = member_trimmed(*meal, "name");
                m.diet = diet_tag_look(find_member(*meal, "diet_tag"));
                m.macros = meal_macros(*meal);
                m.ingredients = meal_ingredient_texts(*meal);
                m.prep = meal_prep_text(*meal);
                meat = meat || (m.diet && std::string_view(m.diet->tag) == "meat");
                fish = fish || (m.diet && std::string_view(m.diet->tag) == "fish");
                // The totals add up just the meals that get a row, so the day's chips agree with
                // the chips of the meals below them.
                row.totals.kcal += m.macros.kcal;
                row.totals.protein += m.macros.protein;
                row.totals.carbs += m.macros.carbs;
                row.totals.fat += m.macros.fat;
                row.meals.push_back(std::move(m));
            }
            // Uses the table by position: DIET_TAGS must keep "meat" first and "fish" second. Each
            // emoji appears once per day at most, however many meals carry the tag, and meat comes
            // before fish.
            if (meat)
                row.diet_prefix += QString::fromUtf8(DIET_TAGS[0].emoji);
            if (fish)
                row.diet_prefix += QString::fromUtf8(DIET_TAGS[1].emoji);
        }
        // With a planned week, days with meals start open and have no day edit button, while days
        // without meals start closed and have one. In empty mode all seven days are open and
        // editable, so a plan can be started from any of them.
        row.open = layout.empty_mode || !row.meals.empty();
        row.edit_button = layout.empty_mode || row.meals.empty();
    }
    return layout;
}

// ---- The view -------------------------------------------------------------------------------------------

namespace {

constexpr const char* EDIT_ICON_ASSET = "assets/pencil.svg";
constexpr int EDIT_ICON_SIZE = 16;

const QString ARROW_OPEN = QStringLiteral("\u2304 ");
const QString ARROW_CLOSED = QStringLiteral("\u203A ");

// The format is set to plain text because a label otherwise guesses it: a note containing "<b>"
// would be drawn as markup instead of as typed.
QLabel* plain_label(const QString& text, const QString& typo, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    set_typo(label, typo);
    return label;
}

// A meal's header button: as wide as its text where the row has room; where it has not (a long name beside the
// edit button and four chips) it gives way and cuts its text with an ellipsis, rather than widening the column
// past the view, which has no horizontal scroll bar.
class MealToggle : public QToolButton {
public:
    using QToolButton::QToolButton;

    void set_full_text(const QString& text)
    {
        m_full = text;
        // The stored hint belongs to the old text and is dropped first, since elide() asks for it.
        m_hint = QSize();
        setText(text);
        // Before the button is shown its width is not settled; the resize event then does the
        // cutting.
        if (isVisible())
            elide();
    }

    // The hint of the whole text, whatever is shown; worked out when the layout first asks.
    QSize sizeHint() const override
    {
        if (!m_hint.isValid()) {
            // The button's own hint first: it styles the button, and with it sets the font measured here.
            QSize hint = QToolButton::sizeHint();
            const QFontMetrics fm(font());
            // The base hint fits the shown text, which may be cut, so the difference to the whole
            // text is added. With a hint of 92, a shown text of 80 and a whole text of 200 pixels
            // the result is 92 + 200 - 80 = 212.
            hint.rwidth() += fm.horizontalAdvance(m_full) - fm.horizontalAdvance(text());
            m_hint = hint;
        }
        return m_hint;
    }
    QSize minimumSizeHint() const override
    {
        // Lets the layout squeeze the button to 48 pixels, or to its full width if that is less.
        // With the full hint as minimum, a long name would push the row past the view.
        const QSize hint = sizeHint();
        return { std::min(hint.width(), 48), hint.height() };
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QToolButton::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent* event) override
    {
        // The stored width was measured with the old font or style and has to be worked out again.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_hint = QSize();
        QToolButton::changeEvent(event);
    }

private:
    void elide()
    {
        const QSize hint = sizeHint();
        const QFontMetrics fm(font());
        // What the hint holds besides the text, that is margins and frame. With a hint of 212 and
        // a text of 200 pixels it is 12, so a button 150 wide cuts its text to 138.
        const int padding = std::max(0, hint.width() - fm.horizontalAdvance(m_full));
        const QString shown
            = width() >= hint.width() ? m_full : fm.elidedText(m_full, Qt::ElideRight, width() - padding);
        if (shown != text())
            setText(shown); // the hint stays that of the whole text
    }

    // The uncut text; text() may hold the shortened one and must not be read back as the title.
    QString m_full;
    // An invalid size means not yet worked out. It is mutable because sizeHint() is const and
    // fills it on demand.
    mutable QSize m_hint;
};

// The variant also picks the class: "collapseMealHeader" gives a MealToggle, which
// build_meal_block relies on when it casts the result. Keep the two in step.
QToolButton* collapse_button(const QString& variant, int min_height, const QString& typo, QWidget* parent)
{
    auto* button = variant == QLatin1String("collapseMealHeader") ? new MealToggle(parent) : new QToolButton(parent);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("variant", variant);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setMinimumHeight(min_height);
    set_typo(button, typo);
    return button;
}

// Gives the yyyy-MM-dd text in which edit_day writes dates into the plan.
QString iso(const QDate& date) { return date.toString(Qt::ISODate); }

} // namespace

NutritionTimelineVertical::NutritionTimelineVertical(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent)
    : QScrollArea(parent)
    , m_model(std::move(model))
    , m_i18n(i18n)
{
    // The content follows the width of the viewport. Together with the missing horizontal bar this
    // is what makes the rows shrink and the meal titles shorten.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    content->setProperty("transparentBg", QStringLiteral("true"));
    setWidget(content);
    for (QWidget* w : { static_cast<QWidget*>(this), viewport() })
        w->setProperty("transparentBg", QStringLiteral("true"));
    // The texts are built with the view: a language switch builds it again.
    if (i18n)
        connect(i18n, &I18n::languageChanged, this, [this] {
            run_guarded("NutritionTimelineVertical.retranslate", [this] {
                if (m_week)
                    set_week(m_week);
            });
        });
}

QString NutritionTimelineVertical::t(const QString& key, const QString& fallback, const I18nValues& values) const
{
    // A failed lookup must not stop the drawing of the view. The fallback is then returned as it
    // stands, with placeholders such as {date} not filled in.
    try {
        return bm::t(m_i18n.data(), key, fallback, values);
    } catch (...) {
        return fallback;
    }
}

void NutritionTimelineVertical::set_week(const std::optional<WeekRef>& week)
{
    // On a language change `week` refers to m_week itself, so this assignment has to stay harmless
    // for one and the same object.
    m_week = week;
    // Counted before building, so that finish_edit also notices a rebuild that failed.
    ++m_builds;
    // Holds back painting while the column is exchanged. All exceptions are caught below, so
    // painting is switched on again in any case; otherwise the view would stay frozen.
    setUpdatesEnabled(false);
    try {
        build();
    } catch (const std::exception& e) {
        log_message(QStringLiteral("[ui] NutritionTimelineVertical.set_week failed: ") + qs(e.what()), LogLevel::Error);
    } catch (...) {
        log_message(QStringLiteral("[ui] NutritionTimelineVertical.set_week failed"), LogLevel::Error);
    }
    setUpdatesEnabled(true);
    viewport()->update();
    // A migration changed the plan while drawing: announced once, after the view stands. The receiver shows the
    // week again, and that second build finds nothing left to migrate.
    if (m_week && m_layout.migrated) {
        // Cleared before the signal, because a receiver may call set_week from within it. The week
        // is copied for the same reason: m_week may change while the signal is delivered.
        m_layout.migrated = false;
        const WeekRef shown = *m_week;
        emit nutrition_changed(shown);
    }
}

// Fills a new column completely before handing it to the scroll area, which then owns it. Without
// a week or a model the column stays empty.
void NutritionTimelineVertical::build()
{
    // The old column goes at the next turn of the event loop: the rebuild may run inside one of its buttons'
    // click handlers.
    if (QWidget* old = takeWidget()) {
        // takeWidget() hands ownership to the caller, so the old column has to be disposed of
        // here. It is hidden at once, since it lives on until the event loop turns.
        old->hide();
        old->deleteLater();
    }
    // Reset first, so that no position or migration flag of the former week survives a build that
    // fails or has no week.
    m_layout = NutritionWeekLayout {};
    auto* content = new QWidget(viewport());
    content->setProperty("transparentBg", QStringLiteral("true"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    try {
        if (m_week && m_model) {
            // Stored before any card is made: build_meal_block reads the entry's position from it,
            // and set_week still announces a migration if making a card fails.
            m_layout = nutrition_week_layout(*m_model, *m_week);
            if (m_layout.empty_mode)
                column->addWidget(plain_label(
                    t(QStringLiteral("preview.no_nutrition"), QStringLiteral("No nutrition plan for this week.")),
                    TYPO_MUTED, content));
            for (const NutritionDayRow& day : m_layout.days)
                column->addWidget(build_day_card(day, content));
            // Takes up the spare height, so the cards stay at the top instead of spreading out.
            column->addStretch(1);
        }
    } catch (...) {
        // A half-built column is not shown: the view stays empty.
        delete content;
        auto* empty = new QWidget(viewport());
        empty->setProperty("transparentBg", QStringLiteral("true"));
        setWidget(empty);
        // Passed on so that set_week logs it; the scroll area already has a valid, empty widget by
        // then.
        throw;
    }
    setWidget(content);
}

QWidget* NutritionTimelineVertical::build_day_card(const NutritionDayRow& day, QWidget* parent)
{
    auto* card = new QFrame(parent);
    card->setProperty("variant", QStringLiteral("nutritionDayCard"));
    card->setProperty("kind", QStringLiteral("nutritionDay"));
    auto* card_v = new QVBoxLayout(card);
    card_v->setContentsMargins(12, 10, 12, 10);
    card_v->setSpacing(8);

    // Header: the collapse button, the day edit, the day's totals.
    auto* header = new QFrame(card);
    header->setProperty("variant", QStringLiteral("nutritionDayHeader"));
    auto* header_h = new QHBoxLayout(header);
    header_h->setContentsMargins(10, 6, 10, 6);
    header_h->setSpacing(8);

    static const char* const weekday_keys[] = { "weekday.mon.short", "weekday.tue.short", "weekday.wed.short",
        "weekday.thu.short", "weekday.fri.short", "weekday.sat.short", "weekday.sun.short" };
    static const char* const weekday_fallbacks[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    // Turns Monday to Sunday (1 to 7) into the indexes 0 to 6. The date has to be valid: an
    // invalid one has the weekday 0 and would read before the arrays.
    const int wd = day.date.dayOfWeek() - 1;
    QString label = day.diet_prefix.isEmpty() ? QString() : day.diet_prefix + QLatin1Char(' ');
    label += t(QLatin1String(weekday_keys[wd]), QLatin1String(weekday_fallbacks[wd])) + QLatin1Char(' ')
        + format_date_local_no_year(day.date);

    QToolButton* toggle = collapse_button(QStringLiteral("collapseHeader"), 24, TYPO_LABEL, header);
    header_h->addWidget(toggle);
    if (day.edit_button) {
        QToolButton* edit
            = make_edit_button(header, t(QStringLiteral("nutrition.day.edit_tooltip"), QStringLiteral("Tag bearbeiten")));
        // Copied for the handler, since `day` refers into m_layout, which the next build replaces.
        const QDate date = day.date;
        connect(edit, &QToolButton::clicked, this,
            [this, date] { run_guarded("NutritionTimelineVertical.edit_day", [&] { edit_day(date); }); });
        header_h->addWidget(edit);
    }
    if (!day.meals.empty()) {
        const std::pair<const char*, QString> chips[] = {
            { "kcal", QString::number(day.totals.kcal) + QStringLiteral(" kcal") },
            { "protein", QStringLiteral("P ") + QString::number(day.totals.protein) + QStringLiteral("g") },
            { "carbs", QStringLiteral("KH ") + QString::number(day.totals.carbs) + QStringLiteral("g") },
            { "fat", QStringLiteral("F ") + QString::number(day.totals.fat) + QStringLiteral("g") },
        };
        for (const auto& [macro, text] : chips) {
            auto* chip = new Chip(text, {}, {}, header, true);
            chip->setProperty("macroChip", true);
            chip->setProperty("macro", QLatin1String(macro));
            set_typo(chip, TYPO_SMALL);
            header_h->addWidget(chip);
        }
    }
    header_h->addStretch(1);
    card_v->addWidget(header);

    // The notes belong to the card and not to the collapsible body, so they stay readable when the
    // day is closed.
    if (!day.notes.isEmpty()) {
        QLabel* notes = plain_label(day.notes, TYPO_MUTED, card);
        notes->setWordWrap(true);
        notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
        card_v->addWidget(notes);
    }

    auto* body = new QWidget(card);
    body->setProperty("variant", QStringLiteral("collapseBody"));
    auto* body_v = new QVBoxLayout(body);
    body_v->setContentsMargins(0, 0, 0, 0);
    body_v->setSpacing(6);
    if (day.meals.empty())
        body_v->addWidget(plain_label(QStringLiteral("\u2014"), TYPO_MUTED, body));
    for (const NutritionMealRow& meal : day.meals)
        body_v->addWidget(build_meal_block(day, meal, body));
    card_v->addWidget(body);

    // State, arrow and visibility are set by hand before the connection is made, because
    // setChecked(false) on a new button emits nothing.
    toggle->setChecked(day.open);
    toggle->setText((day.open ? ARROW_OPEN : ARROW_CLOSED) + label);
    body->setVisible(day.open);
    // `body` is the context object, so the connection ends when the body is destroyed.
    connect(toggle, &QToolButton::toggled, body, [toggle, body, label](bool open) {
        toggle->setText((open ? ARROW_OPEN : ARROW_CLOSED) + label);
        body->setVisible(open);
    });
    return card;
}

// Gives "type: name", for example "Mittagessen: Suppe", with a substitute text for a meal without
// a name.
QString NutritionTimelineVertical::meal_title(const NutritionMealRow& meal) const
{
    const QString name = meal.name.isEmpty() ? t(QStringLiteral("nutrition.meal.no_name"), QStringLiteral("(ohne Name)"))
                                             : meal.name;
    return t(meal.type_key, meal.type_fallback) + QStringLiteral(": ") + name;
}

// Fills just the three fields that the other overload reads, so the dialog titles and the view
// name a meal in the same way.
QString NutritionTimelineVertical::meal_title(const Json& meal) const
{
    NutritionMealRow row;
    row.type_key = meal_type_key(meal);
    row.type_fallback = meal_type_fallback(meal);
    row.name = member_trimmed(meal, "name");
    return meal_title(row);
}

QWidget* NutritionTimelineVertical::build_meal_block(
    const NutritionDayRow& day, const NutritionMealRow& meal, QWidget* parent)
{
    // The indexes describe the plan as it was at this build. Without a week entry they are -1, the
    // later lookup finds no meal, and the edit handlers return without doing anything.
    const NutritionPos pos { m_layout.entry ? m_layout.entry->phase : -1, m_layout.entry ? m_layout.entry->index : -1,
        day.day_index, meal.pos };

    auto* block = new QWidget(parent);
    auto* block_v = new QVBoxLayout(block);
    block_v->setContentsMargins(0, 0, 0, 0);
    block_v->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    QString label;
    if (meal.diet)
        label = QString::fromUtf8(meal.diet->emoji) + QLatin1Char(' ');
    label += meal_title(meal);
    // The cast is valid because collapse_button makes a MealToggle for exactly this variant name.
    auto* toggle = static_cast<MealToggle*>(collapse_button(QStringLiteral("collapseMealHeader"), 20, TYPO_SMALL, block));
    // Replaces the fixed width policy: the button may shrink below its hint but not grow beyond
    // it, which its text shortening depends on.
    toggle->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    toggle->set_full_text(ARROW_CLOSED + label);
    if (meal.diet)
        toggle->setToolTip(t(QLatin1String(meal.diet->tooltip_key), QString::fromUtf8(meal.diet->fallback)));
    row->addWidget(toggle);

    QToolButton* edit = make_edit_button(block, t(QStringLiteral("common.edit"), QStringLiteral("Bearbeiten")));
    connect(edit, &QToolButton::clicked, this,
        [this, pos] { run_guarded("NutritionTimelineVertical.edit_meal", [&] { edit_meal(pos); }); });
    row->addWidget(edit);

    const std::pair<const char*, QString> chips[] = {
        { "kcal", QString::number(meal.macros.kcal) + QStringLiteral(" kcal") },
        { "protein", QStringLiteral("P ") + QString::number(meal.macros.protein) + QStringLiteral("g") },
        { "carbs", QStringLiteral("KH ") + QString::number(meal.macros.carbs) + QStringLiteral("g") },
        { "fat", QStringLiteral("F ") + QString::number(meal.macros.fat) + QStringLiteral("g") },
    };
    for (const auto& [macro, text] : chips) {
        auto* chip = new Chip(text, {}, {}, block, true);
        chip->setProperty("macroChip", true);
        chip->setProperty("mealChip", true);
        chip->setProperty("macro", QLatin1String(macro));
        set_typo(chip, TYPO_SMALL);
        row->addWidget(chip);
    }
    row->addStretch(1);
    block_v->addLayout(row);

    auto* details = new QWidget(block);
    details->setProperty("variant", QStringLiteral("collapseMealBody"));
    auto* details_v = new QVBoxLayout(details);
    details_v->setContentsMargins(18, 0, 0, 0);
    details_v->setSpacing(8);
    const QString ingredients = meal.ingredients.join(QStringLiteral(", "));
    // With neither ingredients nor preparation a dash is shown and no detail button. Each block
    // below appears, with its own edit button, only when it has content; the meal's main edit
    // button is there in both cases.
    if (py_strip(ingredients).isEmpty() && meal.prep.isEmpty()) {
        details_v->addWidget(plain_label(QStringLiteral("\u2014"), TYPO_MUTED, details));
    } else {
        const QString edit_tip = t(QStringLiteral("common.edit"), QStringLiteral("Bearbeiten"));
        if (!py_strip(ingredients).isEmpty()) {
            QToolButton* button = make_edit_button(details, edit_tip);
            connect(button, &QToolButton::clicked, this, [this, pos] {
                run_guarded("NutritionTimelineVertical.edit_ingredients", [&] { edit_ingredients(pos); });
            });
            details_v->addWidget(build_detail_block(QStringLiteral("Zutaten"), ingredients, button, details));
        }
        if (!meal.prep.isEmpty()) {
            QToolButton* button = make_edit_button(details, edit_tip);
            connect(button, &QToolButton::clicked, this,
                [this, pos] { run_guarded("NutritionTimelineVertical.edit_prep", [&] { edit_prep(pos); }); });
            details_v->addWidget(build_detail_block(QStringLiteral("Zubereitung"), meal.prep, button, details));
        }
    }
    // Meals start closed, in line with the closed arrow and the unchecked toggle above.
    details->setVisible(false);
    block_v->addWidget(details);

    connect(toggle, &QToolButton::toggled, details, [toggle, details, label](bool open) {
        // Goes through set_full_text and not setText, so that the new arrow becomes part of the
        // stored text and survives the next shortening.
        toggle->set_full_text((open ? ARROW_OPEN : ARROW_CLOSED) + label);
        details->setVisible(open);
    });
    return block;
}

QWidget* NutritionTimelineVertical::build_detail_block(
    const QString& title, const QString& body, QToolButton* edit_button, QWidget* parent)
{
    auto* block = new QFrame(parent);
    block->setProperty("variant", QStringLiteral("nutritionDetailBlock"));
    auto* block_v = new QVBoxLayout(block);
    block_v->setContentsMargins(10, 8, 10, 8);
    block_v->setSpacing(4);
    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(8);
    QLabel* title_label = plain_label(title, TYPO_MUTED, block);
    title_label->setProperty("variant", QStringLiteral("nutritionDetailTitle"));
    title_row->addWidget(title_label);
    // The caller made the button as a child of the surrounding details widget; from here on it
    // belongs to this block and is destroyed with it.
    edit_button->setParent(block);
    title_row->addWidget(edit_button);
    title_row->addStretch(1);
    block_v->addLayout(title_row);
    QLabel* body_label = plain_label(body, TYPO_SMALL, block);
    body_label->setWordWrap(true);
    block_v->addWidget(body_label);
    return block;
}

QPixmap NutritionTimelineVertical::edit_icon_pixmap(int size)
{
    const qreal dpr = primary_screen_dpr();
    // The key holds the logical size and the size in device pixels, so a screen with another pixel
    // ratio gets its own rendering instead of a scaled one.
    const auto key = qMakePair(QString::fromLatin1(EDIT_ICON_ASSET), qMakePair(size, device_pixel_side(size, dpr)));
    auto it = m_icon_cache.constFind(key);
    if (it == m_icon_cache.constEnd()) {
        ++m_icon_renders;
        // A missing or invalid asset is remembered as a null pixmap, so it is not tried for every button.
        it = m_icon_cache.insert(key, render_svg_asset(QString::fromLatin1(EDIT_ICON_ASSET), size, {}, dpr));
    }
    return *it;
}

QToolButton* NutritionTimelineVertical::make_edit_button(QWidget* parent, const QString& tooltip)
{
    auto* button = new QToolButton(parent);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setProperty("variant", QStringLiteral("metaEdit"));
    button->setFixedSize(26, 22);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(EDIT_ICON_SIZE, EDIT_ICON_SIZE));
    // If the asset could not be rendered, the button gets the kit's drawn "edit" icon instead of
    // staying blank.
    const QPixmap pencil = edit_icon_pixmap(EDIT_ICON_SIZE);
    button->setIcon(pencil.isNull() ? make_action_icon(QStringLiteral("edit"), kit_color(QStringLiteral("TEXT")))
                                    : QIcon(pencil));
    return button;
}

// ---- Edits ----------------------------------------------------------------------------------------------

void NutritionTimelineVertical::finish_edit()
{
    if (!m_week)
        return;
    // A copy, because the receiver of the signal may replace m_week while it is being delivered.
    const WeekRef shown = *m_week;
    // The counter shows whether a receiver called set_week during the signal: if it still has this
    // value afterwards, nobody has redrawn the view. This works for receivers called directly; a
    // queued one would come after the check.
    const quint64 builds = m_builds;
    emit nutrition_changed(shown);
    // The preview's receiver shows the week again before it returns; a view on its own rebuilds here.
    if (m_builds == builds)
        set_week(shown);
}

// The result serves to fill a dialog before it opens. It must not be used after the dialog has
// run, since the plan may have changed by then.
const Json* NutritionTimelineVertical::meal_to_edit(const NutritionPos& pos) const
{
    return m_model && m_week ? nutrition_meal_at(*m_model, pos) : nullptr;
}

// The common course of the three meal edits: run the dialog, find the meal again, write, announce.
// `write` is called just for an accepted dialog and an existing meal, so it can work on its target
// without checks.
void NutritionTimelineVertical::run_meal_edit(
    QDialog& dialog, const NutritionPos& pos, const std::function<void(Json& meal)>& write)
{
    if (exec_dialog(dialog) != QDialog::Accepted)
        return;
    // Looked up anew because the dialog runs its own event loop, during which the plan may have
    // changed and an earlier pointer become invalid. If there is no meal at that position any
    // more, the input is dropped.
    Json* target = nutrition_meal_at(*m_model, pos);
    if (!target)
        return;
    write(*target);
    finish_edit();
}

void NutritionTimelineVertical::edit_meal(const NutritionPos& pos)
{
    const Json* meal = meal_to_edit(pos);
    if (!meal)
        return;
    const QString title = t(QStringLiteral("nutrition.meal.edit_title_fmt"),
        QStringLiteral("Mahlzeit bearbeiten: {type}: {name}"),
        { { QStringLiteral("type"), t(meal_type_key(*meal), meal_type_fallback(*meal)) },
            { QStringLiteral("name"),
                member_trimmed(*meal, "name").isEmpty()
                    ? t(QStringLiteral("nutrition.meal.no_name"), QStringLiteral("(ohne Name)"))
                    : member_trimmed(*meal, "name") } });
    JsonObjectEditDialog dialog(title,
        t(QStringLiteral("dialog.json_object.label"), QStringLiteral("JSON-Objekt bearbeiten (Dictionary)")), *meal,
        m_i18n.data(), this);
    run_meal_edit(dialog, pos, [&dialog](Json& target) {
        // Emptied and refilled in place: the plan keeps the same meal object.
        target.clear();
        for (const auto& member : dialog.object_value().items())
            target[member.key()] = member.value();
        // Brings a tag typed by hand into its canonical form at once: "Fleisch" is stored as
        // "meat". The rebuild then finds nothing to migrate in this meal and sends no second
        // signal for it.
        migrate_meal_diet_tag(target);
    });
}

void NutritionTimelineVertical::edit_ingredients(const NutritionPos& pos)
{
    const Json* meal = meal_to_edit(pos);
    if (!meal)
        return;
    QStringList items;
    for (const QString& item : meal_ingredient_texts(*meal))
        if (!py_strip(item).isEmpty())
            items << item;
    StringListEditDialog dialog(QStringLiteral("Zutaten bearbeiten: ") + meal_title(*meal),
        t(QStringLiteral("nutrition.ingredients.label"), QStringLiteral("Zutaten (Liste)")), items, m_i18n.data(),
        this);
    run_meal_edit(dialog, pos, [&dialog](Json& target) { write_meal_ingredients(target, dialog.values()); });
}

void NutritionTimelineVertical::edit_prep(const NutritionPos& pos)
{
    const Json* meal = meal_to_edit(pos);
    if (!meal)
        return;
    TextEditDialog dialog(QStringLiteral("Zubereitung bearbeiten: ") + meal_title(*meal),
        t(QStringLiteral("nutrition.prep.label"), QStringLiteral("Zubereitung (Text)")), meal_prep_text(*meal),
        m_i18n.data(), this);
    // The text is trimmed on writing and goes to the first preparation key that holds a string, or
    // to `prep.instructions`.
    run_meal_edit(dialog, pos, [&dialog](Json& target) { write_meal_prep_text(target, dialog.text_value()); });
}

namespace {

// The first object of `days` whose `day` reads as `date`.
Json* day_on(Json* days, const QDate& date)
{
    if (!days || !days->is_array())
        return nullptr;
    // An unreadable date gives an empty optional, which does not equal any date, so such a day is
    // passed over.
    for (Json& day : *days)
        if (day.is_object() && try_parse_date(find_member(day, "day")) == date)
            return &day;
    return nullptr;
}

} // namespace

void NutritionTimelineVertical::edit_day(const QDate& date)
{
    if (!m_model || !m_week || !date.isValid())
        return;
    // Copied, since the view may be given another week while the dialog is open; the edit still
    // goes to the week it was started for.
    const WeekRef week = *m_week;
    // A missing week entry has to be added to some phase, so without a matching phase the dialog
    // is not opened at all.
    if (!phase_index_of(*m_model, week.phase_id))
        return;
    // The week entry as the view and every delivery find it (exact dates, else the entry holding the week's
    // start or end); nothing is added to the plan before OK.
    Json initial { { "day", ss(iso(date)) }, { "meals", Json::array() } };
    if (Json* nw = m_model->nutrition_for_week(week); nw && nw->is_object())
        if (const Json* day = day_on(find_array(*nw, "days"), date))
            initial = *day;
    JsonObjectEditDialog dialog(
        t(QStringLiteral("nutrition.day.edit_title_fmt"), QStringLiteral("Tag bearbeiten: {date}"),
            { { QStringLiteral("date"), format_date_local_no_year(date) } }),
        t(QStringLiteral("dialog.json_object.label"), QStringLiteral("JSON-Objekt bearbeiten (Dictionary)")), initial,
        m_i18n.data(), this);
    if (exec_dialog(dialog) != QDialog::Accepted)
        return;

    // Looked up again: the dialog's event loop may have changed the plan.
    const std::optional<int> phase_index = phase_index_of(*m_model, week.phase_id);
    Json* phase = phase_index ? m_model->phase_at(*phase_index) : nullptr;
    if (!phase)
        return;
    Json* nw = nullptr;
    // The entry counts just when it lies in the phase that the week names. If it was found in
    // another phase, nw stays null and a new entry is added to the week's own phase.
    if (const std::optional<PlanItemRef> ref = nutrition_week_ref(*m_model, week); ref && ref->phase == *phase_index)
        nw = array_entry(find_array(*phase, "nutrition"), ref->index);
    if (!nw || !nw->is_object()) {
        Json& list = ensure_array(*phase, "nutrition");
        list.push_back(Json { { "start_date", ss(iso(week.start)) }, { "end_date", ss(iso(week.end)) },
            { "days", Json::array() } });
        // Taken after the push_back, because adding an element may move the array's storage and
        // make earlier pointers to its entries invalid. The same holds for `day` below.
        nw = &list.back();
    }
    Json& days = ensure_array(*nw, "days");
    Json* day = day_on(&days, date);
    if (!day) {
        days.push_back(Json { { "day", ss(iso(date)) }, { "meals", Json::array() } });
        day = &days.back();
    }
    Json result = dialog.object_value();
    // The date is set again after the dialog, so changing or removing `day` in the JSON cannot
    // move the entry to another day.
    result["day"] = ss(iso(date));
    // A day written here always has a `meals` member, even if it was deleted in the dialog.
    if (!find_member(result, "meals"))
        result["meals"] = Json::array();
    // Emptied and refilled in place, so members removed in the dialog disappear from the plan as
    // well.
    day->clear();
    for (const auto& member : result.items())
        (*day)[member.key()] = member.value();
    finish_edit();
}

} // namespace bm
