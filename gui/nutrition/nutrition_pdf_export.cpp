/*
 * Draws a stored nutrition week as an A4 PDF: title, athlete block, totals table, day sections
 * with meal cards and a shopping list. draw_nutrition_week_pdf sets up the fonts and a writer on a
 * memory buffer, lets WeekDocument::draw run the blocks in page order, and writes the file when
 * that returns; an exception that leaves draw therefore leaves the destination untouched. The
 * blocks share one vertical cursor, m_y, which new_page resets after closing a page. Wrapping,
 * badge rows and card splitting are functions fed with measured widths, so they work out positions
 * before their text is painted.
 */
#include "gui/nutrition/nutrition_pdf_export.h"

#include "core/settings/app_config.h"
#include "core/settings/athlete_ids.h"
#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/locale_format.h"
#include "core/plan/plan_records.h"
#include "core/base/utils.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace bm {

namespace {

// ---- Geometry, fonts, colours ------------------------------------------------------------------------------

constexpr int MARGIN = 40;
constexpr int X = 40;
constexpr int TOP_PADDING = 6;
constexpr int FIRST_PAGE_TOP = MARGIN + TOP_PADDING; // 46
constexpr int HEADER_STEP = 36;
// The cursor after new_page has drawn the header: 40 + 6 + 36 = 82. render_meal_card passes it to
// split_meal_card as the top of follow-up pieces, so it must stay equal to what new_page leaves in
// m_y.
constexpr int LATER_PAGE_TOP = FIRST_PAGE_TOP + HEADER_STEP; // 82
// A day does not start with less than this much room above the bottom limit, so its heading is not
// left alone at a page end.
constexpr int DAY_HEADING_ROOM = 160;
constexpr int PHOTO = 74;
constexpr int PHOTO_GAP = 14;

constexpr int BADGE_PAD_X = 8;
constexpr int BADGE_PAD_Y = 2;
constexpr int BADGE_GAP_X = 6;
constexpr int BADGE_GAP_Y = 4;
// Two paddings of 8 and 10 for the text make 26; with less room draw_badges_inline stops rather
// than draw a badge with hardly any text.
constexpr int BADGE_MIN_ROOM = 2 * BADGE_PAD_X + 10;

constexpr int CARD_PAD = 12;
constexpr int CARD_GAP = 6;
constexpr int CARD_TAIL = 6; // below the bottom padding of a card's last piece
// Width kept free for the calories and macros before badges are admitted to a card's meta row;
// draw_meta_row adds CARD_META_GAP to it.
constexpr int CARD_META_RESERVE = 120;
constexpr int CARD_META_GAP = 10;

// How far the summed advances of a line's words may be from the line's own advance (kerning at the blanks).
constexpr double WRAP_SLACK = 12.0;

constexpr QRgb COLOR_CARD_BG = qRgb(0xF5, 0xF7, 0xFA);
constexpr QRgb COLOR_CARD_BORDER = qRgb(0xDC, 0xE1, 0xE8);
constexpr QRgb COLOR_BADGE_BORDER = COLOR_CARD_BORDER;
constexpr QRgb COLOR_META = qRgb(0x50, 0x50, 0x50);
constexpr QRgb COLOR_BADGE_SERVING_BG = qRgb(0xE8, 0xF2, 0xFF);
constexpr QRgb COLOR_BADGE_SERVING_FG = qRgb(0x12, 0x50, 0x96);
constexpr QRgb COLOR_BADGE_STYLE_BG = qRgb(0xEE, 0xE8, 0xFF);
constexpr QRgb COLOR_BADGE_STYLE_FG = qRgb(0x55, 0x2D, 0xAA);
constexpr QRgb COLOR_BADGE_DIET_BG = qRgb(0xE7, 0xF7, 0xEA);
constexpr QRgb COLOR_BADGE_DIET_FG = qRgb(0x1F, 0x7A, 0x3A);
constexpr QRgb COLOR_BADGE_SHOPPING_BG = qRgb(0xF0, 0xF0, 0xF0);
constexpr QRgb COLOR_BADGE_SHOPPING_FG = qRgb(0x46, 0x46, 0x46);
constexpr QRgb COLOR_BADGE_SHOPPING_BORDER = qRgb(0xCD, 0xCD, 0xCD);
constexpr QRgb COLOR_TABLE_HEADER = qRgb(0x1E, 0x78, 0xC8);
constexpr QRgb COLOR_BLACK = qRgb(0, 0, 0);
constexpr QRgb COLOR_WHITE = qRgb(0xFF, 0xFF, 0xFF);

const QString FALLBACK_FAMILY = QStringLiteral("Sans Serif");

struct WeekdayName {
    const char* key;
    const char* fallback;
};
// Monday has to come first, because day_label indexes this with QDate::dayOfWeek() - 1, where
// Monday is 1.
constexpr std::array<WeekdayName, 7> WEEKDAY_NAMES = { {
    { "pdf_export.weekday.monday", "Montag" },
    { "pdf_export.weekday.tuesday", "Dienstag" },
    { "pdf_export.weekday.wednesday", "Mittwoch" },
    { "pdf_export.weekday.thursday", "Donnerstag" },
    { "pdf_export.weekday.friday", "Freitag" },
    { "pdf_export.weekday.saturday", "Samstag" },
    { "pdf_export.weekday.sunday", "Sonntag" },
} };

// The keys of SHOPPING_CATEGORIES, in its order.
constexpr std::array<const char*, 6> SHOPPING_CATEGORY_I18N_KEYS
    = { "pdf_export.shopping.category.produce", "pdf_export.shopping.category.dairy",
          "pdf_export.shopping.category.grains", "pdf_export.shopping.category.proteins",
          "pdf_export.shopping.category.spices", "pdf_export.shopping.category.other" };

// In these key lists the order is the priority: a reader stops at the first key that is set, so
// moving a key changes which of two stored values is printed.
constexpr std::array<std::string_view, 3> PHASE_NAME_KEYS = { "name", "title", "phase_name" };
constexpr std::array<std::string_view, 2> PLAN_RECORD_NAME_KEYS = { "name", "title" };
constexpr std::array<std::string_view, 2> PLAN_DOCUMENT_NAME_KEYS = { "name", "plan_name" };
constexpr std::array<std::string_view, 4> BIRTHDAY_KEYS
    = { "icu_date_of_birth", "date_of_birth", "birthday", "birthdate" };
constexpr std::array<std::string_view, 3> PROFILE_WEIGHT_KEYS = { "icu_weight", "weight", "icuWeight" };
constexpr std::array<std::string_view, 2> FAT_KEYS = { "fat_g", "fat" };
constexpr std::array<std::string_view, 4> CARBS_KEYS = { "carbs_g", "carbs", "kh_g", "kh" };
constexpr std::array<std::string_view, 4> PROTEIN_KEYS = { "protein_g", "protein", "p_g", "p" };

// Replaces the system date in both uses of today(), the printed date and the age, so that a
// drawing can be repeated with the same result.
std::optional<QDate> g_today_override;

QDate today() { return g_today_override ? *g_today_override : QDate::currentDate(); }

// ---- Reading the week ----------------------------------------------------------------------------------

QString text_q(const Json* value) { return value ? qs(text_of(value)) : QString(); }

bool is_text(const Json* value) { return value && value->is_string(); }

// A JSON number, booleans excluded.
std::optional<double> json_number(const Json* value)
{
    // Booleans are turned away first, so that true cannot count as 1 in a total, whatever
    // number_of makes of it.
    if (!value || value->is_boolean())
        return std::nullopt;
    return number_of(*value);
}

// A number, or a text that reads as one.
std::optional<double> number_or_number_text(const Json* value)
{
    if (const auto n = json_number(value))
        return n;
    if (is_text(value))
        return parse_py_float(qs(value->get_ref<const std::string&>()));
    return std::nullopt;
}

// An ISO date: exactly "YYYY-MM-DD" in the first ten characters, and a day of the calendar.
std::optional<QDate> iso_date_prefix(const QString& text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    // Just the head is tested, so "2024-03-05T08:00" gives 5 March 2024, while "2024-3-5" fails
    // the shape and "2023-02-30" fails isValid().
    const QString head = code_point_left(text, 10);
    if (!shape.match(head).hasMatch())
        return std::nullopt;
    const QDate date(head.left(4).toInt(), head.mid(5, 2).toInt(), head.mid(8, 2).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QDate> iso_date_of(const Json* value)
{
    if (!is_text(value))
        return std::nullopt;
    return iso_date_prefix(qs(value->get_ref<const std::string&>()));
}

// A whole number of a total: halves to even, or toward zero. Totals that are no finite number (a text "inf")
// cannot be printed as whole numbers.
long long whole(double value, bool toward_zero)
{
    // Rounding turns 2.5 into 2 and 3.5 into 4; toward zero, 2.9 gives 2. The limit of 9.0e15 lies
    // below 2^53, so the cast to long long cannot overflow and the double still holds whole
    // numbers exactly.
    const double w = toward_zero ? std::trunc(value) : round_half_even(value);
    if (!std::isfinite(w) || std::fabs(w) > 9.0e15)
        throw NutritionPdfError("Ungültige Summe in der Ernährungswoche: " + py_float_repr(value));
    return static_cast<long long>(w);
}

std::optional<long long> whole_or_none(std::optional<double> value)
{
    // The same limits as in whole(), but a value outside them gives nothing instead of an
    // exception, so an odd meal value costs its own text and not the document. A value inside is
    // cut toward zero: 349.8 gives 349.
    if (!value || !std::isfinite(*value) || std::fabs(*value) > 9.0e15)
        return std::nullopt;
    return static_cast<long long>(std::trunc(*value));
}

QString number_text(long long n) { return QString::number(n); }

// One meal as it is drawn: the record, and the key of the meals record it came from ("" for a list).
struct MealRef {
    // Points into the week's JSON, which has to stay alive and unchanged while the reference is in
    // use.
    const Json* meal;
    std::string key;
};

// The meals of a day: a list in order, or the lists of a meals record in its key order (other values ignored).
std::vector<MealRef> meals_of(const Json& day)
{
    // Entries are handed on unchecked, including ones that are no objects: table_totals throws on
    // those, heading_totals skips them.
    std::vector<MealRef> meals;
    const Json* value = find_member(day, "meals");
    if (!value)
        return meals;
    if (value->is_array()) {
        for (const Json& meal : *value)
            meals.push_back({ &meal, {} });
    } else if (value->is_object()) {
        for (const auto& [key, list] : value->items()) {
            if (!list.is_array())
                continue;
            for (const Json& meal : list)
                meals.push_back({ &meal, key });
        }
    }
    return meals;
}

// `macros`: a record; absent, null or another empty value counts as an empty record; anything else is none.
const Json* macros_record(const Json& meal, bool& is_record)
{
    // A null result has two meanings, told apart by is_record. True stands for a meal without
    // macros, which the callers count as zeros; false stands for a value such as a non-empty list,
    // where table_totals throws and render_meal_card leaves the macros out.
    const Json* macros = find_member(meal, "macros");
    is_record = true;
    if (macros && macros->is_object())
        return macros;
    if (is_truthy(macros))
        is_record = false;
    return nullptr;
}

// ---- The day totals ------------------------------------------------------------------------------------

struct Totals {
    double kcal = 0;
    double fat = 0;
    double carbs = 0;
    double protein = 0;
};

// The week table's: `kcal` when it is a number; the macros of `macros`, where a missing, null, 0 or empty
// value counts 0 and a text must read as a number.
Totals table_totals(const Json& day, int day_number)
{
    Totals totals;
    const auto day_text = std::to_string(day_number);
    for (const MealRef& ref : meals_of(day)) {
        if (!ref.meal->is_object())
            throw NutritionPdfError("Eine Mahlzeit von Tag " + day_text + " ist kein Objekt.");
        // Calories stored as text add nothing here, while heading_totals reads them: "500" counts
        // 0 in the table and 500 in the day heading.
        if (const auto kcal = json_number(find_member(*ref.meal, "kcal")))
            totals.kcal += *kcal;
        bool is_record = true;
        const Json* macros = macros_record(*ref.meal, is_record);
        if (!is_record)
            throw NutritionPdfError("Die Makros einer Mahlzeit von Tag " + day_text + " sind kein Objekt.");
        if (!macros)
            continue;
        // 0, null and an empty text return before any parsing. "12.5" adds 12.5, while "abc" or
        // true gets past the first check, is no number and throws, which ends the export with the
        // day named.
        const auto add = [&](double& sum, std::string_view key) {
            const Json* value = find_member(*macros, key);
            if (!is_truthy(value))
                return;
            const auto n = number_or_number_text(value);
            if (!n)
                throw NutritionPdfError("Ungültiger Makrowert " + text_of(value) + " an Tag " + day_text + ".");
            sum += *n;
        };
        add(totals.fat, "fat_g");
        add(totals.carbs, "carbs_g");
        add(totals.protein, "protein_g");
    }
    return totals;
}

// The day heading's: records only, `kcal` as number or number text, each macro from its first present,
// non-null, non-empty alias; what does not read as a number counts 0.
Totals heading_totals(const Json& day)
{
    Totals totals;
    // The first alias that is set decides, even if it cannot be read: with fat_g "abc" and fat 10
    // the result is 0, and with fat_g 0 the later fat is not looked at either.
    const auto first_set = [](const Json& macros, std::span<const std::string_view> keys) -> double {
        for (std::string_view key : keys) {
            const Json* value = find_member(macros, key);
            if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty()))
                continue;
            return number_or_number_text(value).value_or(0.0);
        }
        return 0.0;
    };
    for (const MealRef& ref : meals_of(day)) {
        if (!ref.meal->is_object())
            continue;
        totals.kcal += number_or_number_text(find_member(*ref.meal, "kcal")).value_or(0.0);
        const Json* macros = find_object(*ref.meal, "macros");
        if (!macros)
            continue;
        totals.fat += first_set(*macros, FAT_KEYS);
        totals.carbs += first_set(*macros, CARBS_KEYS);
        totals.protein += first_set(*macros, PROTEIN_KEYS);
    }
    return totals;
}

// ---- Meal parts ----------------------------------------------------------------------------------------

// Texts of a tag value: a list's trimmed entries without the empty ones, a text trimmed, any other set value
// its text.
std::vector<QString> as_str_list(const Json* value)
{
    std::vector<QString> out;
    if (!value)
        return out;
    if (value->is_array()) {
        for (const Json& entry : *value) {
            const QString text = py_strip(qs(text_of(entry)));
            if (!text.isEmpty())
                out.push_back(text);
        }
        return out;
    }
    if (value->is_string()) {
        const QString text = py_strip(qs(value->get_ref<const std::string&>()));
        if (!text.isEmpty())
            out.push_back(text);
        return out;
    }
    // Reached by numbers, booleans and records. A 5 becomes one tag, while false, 0 and an empty
    // record give none.
    if (is_truthy(value))
        out.push_back(qs(text_of(value)));
    return out;
}

// The single field comes before the list field, and duplicates are kept. In diet_tag a text or a
// list counts and a number is ignored, whereas diet_tags takes whatever as_str_list takes.
std::vector<QString> diet_tags(const Json& meal)
{
    std::vector<QString> tags;
    const Json* tag = find_member(meal, "diet_tag");
    if (tag && (tag->is_string() || tag->is_array()))
        tags = as_str_list(tag);
    for (QString& t : as_str_list(find_member(meal, "diet_tags")))
        tags.push_back(std::move(t));
    return tags;
}

struct Serving {
    double amount;
    QString unit;
};

// A serving record settles the matter alone: if its amount does not read as a number, the meal has
// no serving and the legacy keys are not tried. Without a record, the first legacy key that is set
// decides in the same way.
std::optional<Serving> extract_serving(const Json& meal)
{
    if (const Json* serving = find_object(meal, "serving")) {
        const auto amount = number_or_number_text(find_member(*serving, "amount"));
        if (!amount)
            return std::nullopt;
        const Json* unit = find_member(*serving, "unit");
        return Serving { *amount, unit && !unit->is_null() ? py_strip(qs(text_of(unit))) : QString() };
    }
    for (std::string_view key : SERVING_LEGACY_KEYS) {
        const Json* value = find_member(meal, key);
        if (!value || value->is_null() || (value->is_string() && is_blank_text(value->get_ref<const std::string&>())))
            continue;
        // The legacy fields hold a bare number, so the unit is filled in as "portion", which
        // serving_text prints as "Portionen".
        if (const auto amount = number_or_number_text(value))
            return Serving { *amount, QStringLiteral("portion") };
        return std::nullopt;
    }
    return std::nullopt;
}

QString serving_text(const Serving& serving)
{
    const double a = serving.amount;
    // A whole amount prints without decimals, 2.0 as "2". Fractions, infinities and values from
    // 1e300 up go through py_float_repr instead.
    const QString amount = std::isfinite(a) && a == std::trunc(a) && std::fabs(a) < 1e300 ? QString::number(a, 'f', 0)
                                                                                          : qs(py_float_repr(a));
    const QString unit = serving.unit.toLower();
    // A missing unit and the spellings of a portion, compared in lower case, share one word.
    // Another unit is printed as stored, so 250 with "ml" gives "250 ml".
    if (unit.isEmpty() || unit == u"portion" || unit == u"portions" || unit == u"portionen")
        return amount + QStringLiteral(" Portionen");
    return amount + u' ' + serving.unit;
}

// One ingredient entry as text.
QString ingredient_text(const Json& entry)
{
    // A record is read from the most to the least specific form: amount with unit, then qty, then
    // the name alone; one with none of them is printed as compact JSON. The name "Reis" with
    // amount 80 and unit "g" gives "Reis 80 g". Where the unit is missing, py_strip removes the
    // blank left at the end.
    if (!entry.is_object())
        return py_strip(qs(text_of(entry)));
    QString name;
    for (std::string_view key : INGREDIENT_NAME_KEYS) {
        name = py_strip(text_q(find_member(entry, key)));
        if (!name.isEmpty())
            break;
    }
    const Json* amount = find_member(entry, "amount");
    if (amount && !amount->is_null()) {
        const QString unit = text_q(find_member(entry, "unit"));
        const QString amount_unit = qs(text_of(amount)) + u' ' + unit;
        return py_strip(name.isEmpty() ? amount_unit : name + u' ' + amount_unit);
    }
    const Json* qty = find_member(entry, "qty");
    if (qty && !qty->is_null())
        return py_strip(name.isEmpty() ? qs(text_of(qty)) : name + u' ' + qs(text_of(qty)));
    if (!name.isEmpty())
        return name;
    return qs(dump_compact(entry));
}

// The ingredient texts: the first candidate of INGREDIENT_KEYS that is not empty decides.
std::vector<QString> extract_ingredient_strings(const Json& meal)
{
    std::vector<QString> out;
    for (std::string_view key : INGREDIENT_KEYS) {
        const Json* value = nullptr;
        // A dotted key names a member of a nested record: the part before the dot is looked up as
        // an object, the rest inside it. Without that object value stays null and the next key is
        // tried.
        if (const auto dot = key.find('.'); dot != std::string_view::npos) {
            if (const Json* holder = find_object(meal, key.substr(0, dot)))
                value = find_member(*holder, key.substr(dot + 1));
        } else {
            value = find_member(meal, key);
        }
        if (!is_truthy(value))
            continue;
        if (value->is_array()) {
            for (const Json& entry : *value) {
                QString text = ingredient_text(entry);
                if (!text.isEmpty())
                    out.push_back(std::move(text));
            }
        } else if (value->is_string()) {
            const QString text = py_strip(qs(value->get_ref<const std::string&>()));
            if (!text.isEmpty())
                out.push_back(text);
        }
        // Returns after the first non-empty candidate even when it gave no text, so the
        // ingredients of two fields are not mixed.
        return out;
    }
    return out;
}

// `instructions` of a `prep` record.
QString preparation_text(const Json& meal)
{
    const Json* prep = find_object(meal, "prep");
    if (!prep)
        return {};
    return py_strip(text_q(find_member(*prep, "instructions")));
}

// The label of a meal type: the four known types translated, others as stored (trimmed), none when empty.
QString meal_type_label(const QString& type, const I18n* i18n)
{
    const QString trimmed = py_strip(type);
    if (trimmed.isEmpty())
        return {};
    // Lower case serves the comparison alone; an unknown type is returned trimmed, with its own
    // capitals.
    const std::string lower = ss(trimmed.toLower());
    for (const MealTypeLabel& label : MEAL_TYPE_I18N_KEYS)
        if (label.type == lower)
            return t(i18n, QString::fromLatin1(label.key), QString::fromUtf8(label.fallback));
    return trimmed;
}

// ---- Athlete -------------------------------------------------------------------------------------------

bool has_letter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
}

// A measure read from a number or a text (a decimal comma read as a point).
std::optional<double> measure_of(const Json* value)
{
    if (const auto n = json_number(value))
        return n;
    if (!is_text(value))
        return std::nullopt;
    // The swap makes "72,5" read as 72.5.
    QString text = qs(value->get_ref<const std::string&>());
    text.replace(u',', u'.');
    return parse_py_float(text);
}

bool positive(std::optional<double> n) { return n && std::isfinite(*n) && *n > 0; }

QString rounded_text(double value) { return QString::number(whole(value, false)); }

// Tries three readings in order. A text with a letter is taken to carry its unit and stays as it
// is, a positive number or number text becomes for example "180 cm", and other non-empty text is
// shown unchanged. A numeric 0 gives an empty string, and render_considerations then leaves the
// height out.
QString form_height_text(const Json* value)
{
    const QString text = py_strip(text_q(value));
    if (is_text(value) && has_letter(text))
        return text;
    if (const auto n = measure_of(value); positive(n))
        return rounded_text(*n) + QStringLiteral(" cm");
    return is_truthy(value) ? text : QString();
}

QString weight_text_of_number(double n)
{
    // A weight within 0.05 of a whole number drops the decimal: 72.04 gives "72 kg", 72.5 gives
    // "72.5 kg".
    if (std::fabs(n - round_half_even(n)) < 0.05)
        return rounded_text(n) + QStringLiteral(" kg");
    return QString::number(n, 'f', 1) + QStringLiteral(" kg");
}

QString weight_text(const Json* value)
{
    const QString text = py_strip(text_q(value));
    if (is_text(value) && has_letter(text))
        return text;
    if (const auto n = measure_of(value); positive(n))
        return weight_text_of_number(*n);
    return is_truthy(value) ? text : QString();
}

// The profile's height with its unit; std::nullopt leaves the form height.
std::optional<QString> profile_height_text(const Json& profile)
{
    const auto n = measure_of(find_member(profile, "height"));
    if (!positive(n))
        return std::nullopt;
    const Json* unit_value = find_member(profile, "height_units");
    const QString unit = unit_value && !unit_value->is_null() ? qs(text_of(unit_value)) : QString();
    const QString key = py_strip(unit).toLower();
    const bool metres = key == u"m" || key == u"meter" || key == u"meters";
    // A missing unit counts as centimetres, and a value below 3 in centimetres is read as metres:
    // 1.82 without a unit gives "182 cm", and so does 182. An unknown unit is kept as written, so
    // 71 with "in" gives "71 in".
    const bool centimetres = key.isEmpty() || key == u"cm" || key == u"centimeter" || key == u"centimeters";
    if (metres || (centimetres && *n < 3.0))
        return rounded_text(*n * 100.0) + QStringLiteral(" cm");
    if (centimetres)
        return rounded_text(*n) + QStringLiteral(" cm");
    return rounded_text(*n) + u' ' + unit;
}

struct AthleteHeader {
    QString name;
    QString birthday;
    QString age;
    QString height;
    QString weight;
    QString avatar_b64;
};

QString age_text(const QString& birthday)
{
    const auto born = iso_date_prefix(birthday);
    if (!born)
        return {};
    const QDate now = today();
    int years = now.year() - born->year();
    // Takes off the year that is not yet complete: for a birth on 2000-06-15, the difference of 24
    // becomes 23 on 2024-06-14. The clamp below turns a birthday in the future into 0.
    if (now.month() < born->month() || (now.month() == born->month() && now.day() < born->day()))
        --years;
    return QString::number(std::max(0, years));
}

// The athlete the project is for: form values of the live plan document's `athlete`, with the photo and the
// cached profile of the own link or of the roster entry, whichever the athlete is.
AthleteHeader selected_athlete_context()
{
    // Later sources overrule earlier ones field by field: first the form values, then the name
    // from the settings if the form has none, then the cached profile. A blank profile value
    // overwrites nothing, so a partly filled profile leaves the rest of the form's data in place.
    AthleteHeader header;
    const JsonPtr doc = project_json().as_dict();
    static const Json empty = Json::object();
    const Json* athlete_value = doc ? find_object(*doc, "athlete") : nullptr;
    const Json& athlete = athlete_value ? *athlete_value : empty;

    header.name = member_trimmed(athlete, "name");
    header.birthday = member_trimmed(athlete, "birthday");
    header.height = form_height_text(find_member(athlete, "height_cm"));
    header.weight = weight_text(find_member(athlete, "weight_kg"));

    // The id may sit on the athlete record or in its intervals record, and the outer one wins. It
    // decides which settings entry supplies the photo and the profile.
    QString selected_id = athlete_id_text(athlete);
    if (selected_id.isEmpty())
        if (const Json* nested = find_object(athlete, "intervals"))
            selected_id = athlete_id_text(*nested);

    Json cfg = Json::object();
    try {
        cfg = load_app_config();
    } catch (const std::exception&) {
        // An unreadable settings file shows the athlete without photo and profile.
    }

    const Json* source = nullptr; // where the photo, the profile and the fallback name come from
    QString fallback_name;
    // An id that is not managed is taken as the user's own link; a managed one is looked up in the
    // roster. If the record is not there, source stays null and the form values stand alone.
    if (!is_managed_athlete_id(cfg, selected_id)) {
        source = find_object(cfg, "intervals");
        if (source)
            fallback_name = member_trimmed(*source, "athlete_name");
    } else if ((source = find_roster_entry(cfg, selected_id))) {
        fallback_name = member_trimmed(*source, "name");
        if (fallback_name.isEmpty())
            fallback_name = member_trimmed(*source, "athlete_name");
    }
    if (header.name.isEmpty())
        header.name = fallback_name;
    if (source) {
        header.avatar_b64 = py_strip(text_q(find_member(*source, "profile_medium_b64")));
        const Json* profile = find_object(*source, "athlete_profile");
        if (profile && !profile->empty()) {
            QString name = member_trimmed(*profile, "name");
            if (name.isEmpty())
                name = py_strip(member_qtext(*profile, "firstname") + u' ' + member_qtext(*profile, "lastname"));
            if (!name.isEmpty())
                header.name = name;
            const QString birthday = first_non_blank_text(*profile, BIRTHDAY_KEYS);
            if (!birthday.isEmpty())
                header.birthday = birthday;
            if (auto height = profile_height_text(*profile))
                header.height = *height;
            for (std::string_view key : PROFILE_WEIGHT_KEYS) {
                const Json* value = find_member(*profile, key);
                // The first key with content decides. A value that does not read as a positive
                // number leaves the form's weight but still ends the search at the break below.
                if (is_blank_text_form(value))
                    continue;
                if (const auto n = measure_of(value); positive(n))
                    header.weight = weight_text_of_number(*n);
                break;
            }
        }
    }
    // Has to come last, because the profile may have replaced the birthday.
    header.age = age_text(header.birthday);
    return header;
}

QString initials_of(const QString& name)
{
    QString initials;
    int words = 0;
    for (const QString& word : name.split(u' ', Qt::SkipEmptyParts)) {
        // Two words at most: "Anna Maria Schmidt" gives "AM".
        if (words++ == 2)
            break;
        initials += code_point_left(word, 1).toUpper();
    }
    return initials;
}

// ---- Fonts of the work folder ----------------------------------------------------------------------------

// Registers the work folder's font files for one drawing and removes them afterwards: registering them at
// every export would pile them up in the application's font database.
class WorkFolderFonts {
public:
    // An early return leaves m_family empty, and family() then gives the fallback. The bold file
    // is looked for after the regular one is registered, and its family name is not read: PdfFont
    // asks for bold within the regular file's family.
    explicit WorkFolderFonts(const QString& work_folder)
    {
        if (work_folder.isEmpty())
            return;
        const QString dir = work_folder + QStringLiteral("/assets/fonts/");
        const QString regular = dir + QStringLiteral("Inter-Regular.ttf");
        if (!QFile::exists(regular))
            return;
        const int id = QFontDatabase::addApplicationFont(regular);
        if (id < 0)
            return;
        m_ids.push_back(id);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty())
            m_family = families.first();
        const QString bold = dir + QStringLiteral("Inter-Bold.ttf");
        if (QFile::exists(bold))
            if (const int bold_id = QFontDatabase::addApplicationFont(bold); bold_id >= 0)
                m_ids.push_back(bold_id);
    }
    ~WorkFolderFonts()
    {
        for (int id : m_ids)
            QFontDatabase::removeApplicationFont(id);
    }
    // A copy would hold the same ids and unregister the fonts while the other object still counts
    // on them.
    WorkFolderFonts(const WorkFolderFonts&) = delete;
    WorkFolderFonts& operator=(const WorkFolderFonts&) = delete;

    QString family() const { return m_family.isEmpty() ? FALLBACK_FAMILY : m_family; }

private:
    std::vector<int> m_ids;
    QString m_family;
};

// A font with its metrics on the PDF device.
struct PdfFont {
    // The metrics are taken for the device, so widths and heights are in the PDF's own pixels, and
    // the writer's resolution has to be set before a font is built. line_height is ascent plus
    // descent without the font's leading; callers add their own spacing between lines.
    PdfFont(const QString& family, int point_size, bool bold, QPaintDevice* device)
        : font(make(family, point_size, bold))
        , metrics(font, device)
        , exact(font, device)
        , ascent(metrics.ascent())
        , descent(metrics.descent())
        , line_height(ascent + descent)
    {
    }
    static QFont make(const QString& family, int point_size, bool bold)
    {
        QFont f(family);
        f.setPointSize(point_size);
        f.setBold(bold);
        return f;
    }
    int width(const QString& text) const { return metrics.horizontalAdvance(text); }
    // The unrounded advance (the integer one is this rounded), remembered per text for the drawing: the words
    // of a week's meals repeat, and each measure shapes the text anew.
    TextWidth width_fn() const
    {
        // The closure holds this object and fills its advances, so the PdfFont must stay alive and
        // at its address while the function is in use. The fonts of WeekDocument are members and
        // meet that.
        return [this](const QString& text) {
            const auto known = advances.constFind(text);
            if (known != advances.constEnd())
                return *known;
            const double advance = exact.horizontalAdvance(text);
            advances.insert(text, advance);
            return advance;
        };
    }
    QString elide(const QString& text, double width) const
    {
        // A negative width, which a narrow box gives once its padding is taken off, counts as 0.
        return metrics.elidedText(text, Qt::ElideRight, std::max(0, int(width)));
    }

    // Members are initialised in the order of their declaration: metrics needs font, ascent and
    // descent need metrics, and line_height needs both. Rearranging these lines would read members
    // before they are set.
    QFont font;
    QFontMetrics metrics;
    QFontMetricsF exact;
    mutable QHash<QString, double> advances;
    int ascent;
    int descent;
    int line_height;
};

struct Badge {
    QString text;
    QColor fg;
    QColor bg;
    QColor border;
};

// ---- The drawing ---------------------------------------------------------------------------------------

class WeekDocument {
public:
    WeekDocument(const NutritionPdfInput& in, QPdfWriter& writer, const QString& family)
        : m_in(in)
        , m_writer(writer)
        , f_title(family, 16, true, &writer)
        , f_name(family, 14, true, &writer)
        , f_day(family, 13, true, &writer)
        , f_table_title(family, 12, true, &writer)
        , f_card_title(family, 11, true, &writer)
        , f_body(family, 10, false, &writer)
        , f_body_bold(family, 10, true, &writer)
        , f_small(family, 9, false, &writer)
        , f_footer(family, 8, false, &writer)
        , f_initials(family, 18, true, &writer)
    {
    }

    // The steps depend on each other. The page sizes come before the bottom limit and the clip,
    // and the app name, date and week line before the first page break, since draw_header and
    // draw_footer print them. days_of_week also runs before the first block, so a malformed day
    // list stops the export early.
    void draw()
    {
        if (!m_in.week.is_object())
            throw NutritionPdfError("Die Ernährungswoche ist kein Objekt.");
        if (!m_p.begin(&m_writer))
            throw NutritionPdfError("Die PDF-Datei kann nicht angelegt werden: " + ss(m_in.destination));
        m_page_w = m_writer.width();
        m_page_h = m_writer.height();
        m_max_w = m_page_w - 2 * MARGIN;
        m_max_h = m_page_h - 2 * MARGIN;
        // The room for the footer is measured in the fallback family, so the limit for page breaks
        // does not change with the fonts of the work folder. 6 units of air are added above it.
        const PdfFont reserve_font(FALLBACK_FAMILY, 8, false, &m_writer);
        m_bottom_limit = m_page_h - MARGIN - (reserve_font.line_height + 6);
        clip_to_content();
        m_app_name = t(m_in.i18n, QStringLiteral("app.name"), QStringLiteral("Brindlemar"));
        m_print_date = format_date_local(today());
        m_kw_line = week_line();
        m_days = days_of_week();

        m_y = FIRST_PAGE_TOP;
        render_title_page_header();
        render_considerations();
        render_week_table();
        render_day_sections();
        render_shopping_list();
        // new_page draws the footer of the page it leaves, so the last page gets its own here.
        draw_footer(m_page);
        m_p.end();
    }

private:
    // ---- Pagination ----

    void clip_to_content() { m_p.setClipRect(QRect(X, MARGIN, m_max_w, m_max_h)); }

    void ensure_space(int need)
    {
        // A block that ends exactly on the limit still fits. need may exceed a whole page: the
        // break then happens once, and the drawing helpers go on line by line through
        // break_before.
        if (m_y + need > m_bottom_limit)
            new_page();
    }

    // Leaves the painter changed: the font is the header's and the pen is black, so callers that
    // go on drawing have to set what they need again. The footer is drawn before newPage, while
    // the painter is still on the old page and m_page still holds its number.
    void new_page()
    {
        draw_footer(m_page);
        m_writer.newPage(); // a refused page is ignored: drawing goes on
        ++m_page;
        m_y = FIRST_PAGE_TOP;
        clip_to_content();
        draw_header();
        m_y += HEADER_STEP;
    }

    // A text line, table row or badge row continues on the next page rather than passing the bottom limit; the
    // pen it was drawn with carries over the page's own header and footer.
    void break_before(int& top, int height)
    {
        // top is passed by reference and changes just on a break. draw_wrapped and draw_badges
        // compare it with its old value to notice that, and then set their font again, because the
        // pen is restored here and the font is not.
        if (top + height <= m_bottom_limit)
            return;
        const QPen pen = m_p.pen();
        new_page();
        m_p.setPen(pen);
        top = m_y;
    }

    void draw_header()
    {
        m_p.setFont(f_small.font);
        m_p.setPen(QColor(COLOR_META));
        m_p.drawText(QPoint(X, MARGIN + f_small.ascent), m_kw_line);
        const int rule_y = MARGIN + f_small.line_height + 6;
        m_p.setPen(QPen(QColor(COLOR_CARD_BORDER), 1));
        m_p.drawLine(X, rule_y, X + m_max_w, rule_y);
        m_p.setPen(QColor(COLOR_BLACK));
    }

    void draw_footer(int page)
    {
        m_p.setFont(f_footer.font);
        m_p.setPen(QColor(COLOR_BLACK));
        // Raised by the descent, so that the lower parts of letters stay inside the clip, which
        // ends at the page height less MARGIN.
        const int baseline = m_page_h - MARGIN - f_footer.descent;
        m_p.drawText(QPoint(X, baseline), m_app_name);
        const QString printed = t(m_in.i18n, QStringLiteral("pdf_export.footer.printed_fmt"),
            QStringLiteral("Gedruckt: {date}"), { { QStringLiteral("date"), m_print_date } });
        // The max keeps a text wider than the page from starting left of the margin; it then runs
        // off to the right.
        m_p.drawText(QPoint(std::max(X, X + (m_max_w - f_footer.width(printed)) / 2), baseline), printed);
        const QString page_text = t(m_in.i18n, QStringLiteral("pdf_export.footer.page_fmt"),
            QStringLiteral("Seite {n}"), { { QStringLiteral("n"), page } });
        m_p.drawText(QPoint(std::max(X, X + m_max_w - f_footer.width(page_text) - 2), baseline), page_text);
    }

    // ---- Shared drawing operations ----

    // Wrapped text in the current pen from `top`; gives the cursor below it. Lines that would pass the bottom
    // limit continue on the next page.
    int draw_wrapped(int left, int top, int width, const QString& text, const PdfFont& font, int leading)
    {
        const WrappedText wrapped = wrap_text(text, width, leading, font.width_fn());
        m_p.setFont(font.font);
        int shift = 0; // how far the lines moved up by page breaks
        for (const WrappedLine& line : wrapped.lines) {
            int y = top + line.top - shift;
            const int before = y;
            break_before(y, font.line_height);
            if (y != before) {
                // For a text starting at 900, a line at offset 80 sits at 980. If it breaks to 82,
                // shift becomes 898, and the next line at offset 100 lands at 900 + 100 - 898 =
                // 102, the same distance below it as before.
                shift += before - y;
                m_p.setFont(font.font);
            }
            m_p.drawText(QPoint(left, y + font.ascent), line.text);
        }
        // The result is for the caller to store in m_y, which this function does not advance past
        // the text.
        return top + wrapped.height - shift;
    }

    int badge_height(const PdfFont& font) const { return font.line_height + 2 * BADGE_PAD_Y; }

    void draw_badge(const Badge& badge, const QString& text, const PdfFont& font, int left, int top, int width)
    {
        const int h = badge_height(font);
        // Half the height as radius makes the ends fully round; 3 is the floor for a very small
        // font.
        const double radius = std::max(3.0, h / 2.0);
        m_p.setPen(QPen(badge.border, 1));
        m_p.setBrush(badge.bg);
        m_p.drawRoundedRect(QRectF(left, top, width, h), radius, radius);
        m_p.setBrush(Qt::NoBrush);
        // The text colour stays behind as the pen; draw_badges and draw_badges_inline set it back
        // to black when they are done.
        m_p.setPen(badge.fg);
        m_p.drawText(QPoint(left + BADGE_PAD_X, top + BADGE_PAD_Y + font.ascent), text);
    }

    // A label too long for the full width is shortened here, before the layout, so that badge_rows
    // measures the same text that is drawn.
    std::vector<QString> badge_texts(const std::vector<Badge>& items, const PdfFont& font, int width) const
    {
        std::vector<QString> texts;
        texts.reserve(items.size());
        for (const Badge& item : items)
            texts.push_back(font.elide(item.text, width - 2 * BADGE_PAD_X));
        return texts;
    }

    BadgeRows badge_rows(const std::vector<QString>& texts, const PdfFont& font, int width) const
    {
        std::vector<int> widths;
        widths.reserve(texts.size());
        for (const QString& text : texts)
            widths.push_back(std::min(width, font.width(text) + 2 * BADGE_PAD_X));
        return layout_badge_rows(widths, width, badge_height(font));
    }

    // Goes through the same texts and rows as draw_badges, so the space asked for equals the space
    // used as long as no page break falls inside the group.
    int measure_badges_height(const std::vector<Badge>& items, const PdfFont& font, int width) const
    {
        return badge_rows(badge_texts(items, font, width), font, width).height;
    }

    // Wrapping rows of badges; gives the bottom of the last row. Rows that would pass the bottom limit continue
    // on the next page.
    int draw_badges(const std::vector<Badge>& items, const PdfFont& font, int left, int top, int width)
    {
        const std::vector<QString> texts = badge_texts(items, font, width);
        const BadgeRows rows = badge_rows(texts, font, width);
        m_p.setFont(font.font);
        const int h = badge_height(font);
        int shift = 0;
        // Keeps the value of top if there are no badges, so an empty group takes no height.
        int bottom = top;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const BadgePlace& place = rows.places[i];
            // Badges of one row share place.top. When the first of them breaks, shift grows, and
            // the others arrive at the same new y, fit there and stay beside it.
            int y = top + place.top - shift;
            const int before = y;
            break_before(y, h);
            if (y != before) {
                shift += before - y;
                m_p.setFont(font.font);
            }
            draw_badge(items[i], texts[i], font, left + place.left, y, place.width);
            bottom = y + h;
        }
        m_p.setPen(QColor(COLOR_BLACK));
        return bottom;
    }

    // Badges on one row from `left` up to left + width; gives the position right of the last one.
    int draw_badges_inline(const std::vector<Badge>& items, const PdfFont& font, int left, int top, int width)
    {
        m_p.setFont(font.font);
        const int right = left + width;
        int x = left;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                x += BADGE_GAP_X;
            const int remaining = right - x;
            // The row is cut off here rather than wrapped, because layout_meal_card reserves a
            // single line for the meta row.
            if (remaining <= 0 || remaining < BADGE_MIN_ROOM)
                break;
            const QString text = font.elide(items[i].text, remaining - 2 * BADGE_PAD_X);
            if (text.isEmpty())
                break;
            const int w = std::min(remaining, font.width(text) + 2 * BADGE_PAD_X);
            draw_badge(items[i], text, font, x, top, w);
            x += w;
        }
        m_p.setPen(QColor(COLOR_BLACK));
        return x;
    }

    void draw_centered(const QString& text, const PdfFont& font, int baseline)
    {
        m_p.setFont(font.font);
        m_p.drawText(QPoint(X + (m_max_w - font.width(text)) / 2, baseline), text);
    }

    // ---- Texts of the week ----

    QString week_line() const
    {
        const Json& week = m_in.week;
        // The last resort is the week's position counted from 1. An ISO start_date overrules it
        // with its calendar week, so 2024-12-30 gives 1; without such a date week_index is used,
        // as a number cut to a whole one or as a text that parses.
        long long number = m_in.week_position + 1;
        if (const auto start = iso_date_of(find_member(week, "start_date"))) {
            number = start->weekNumber();
        } else {
            const Json* index = find_member(week, "week_index");
            if (const auto n = whole_or_none(json_number(index)))
                number = *n;
            else if (is_text(index))
                number = parse_py_int(qs(index->get_ref<const std::string&>())).value_or(number);
        }
        const QString kw = t(m_in.i18n, QStringLiteral("pdf_export.calendar_week_abbrev"), QStringLiteral("KW")) + u' '
            + QString::number(number);
        const Json* start = find_member(week, "start_date");
        const Json* end = find_member(week, "end_date");
        const QString start_text = text_q(start);
        const QString end_text = text_q(end);
        // The range needs both ends; if one is missing, the line is the week number alone.
        if (start_text.isEmpty() || end_text.isEmpty())
            return kw;
        // A text that is no ISO date is printed trimmed, as stored, instead of being dropped.
        const auto shown = [](const Json* value, const QString& text) {
            const auto date = iso_date_of(value);
            return date ? format_date_local(*date) : py_strip(text);
        };
        return t(m_in.i18n, QStringLiteral("pdf_export.week_range_fmt"), QStringLiteral("{kw} — {start} bis {end}"),
            { { QStringLiteral("kw"), kw }, { QStringLiteral("start"), shown(start, start_text) },
                { QStringLiteral("end"), shown(end, end_text) } });
    }

    std::vector<const Json*> days_of_week() const
    {
        // The pointers refer into m_in.week, so the input has to outlive the drawing. A missing or
        // empty value is a week without days and no error; another type, or a day that is no
        // object, throws, with the day counted from 1.
        std::vector<const Json*> days;
        const Json* value = find_member(m_in.week, "days");
        if (!is_truthy(value))
            return days;
        if (!value->is_array())
            throw NutritionPdfError("Die Tage der Ernährungswoche sind keine Liste.");
        for (const Json& day : *value) {
            if (!day.is_object())
                throw NutritionPdfError("Tag " + std::to_string(days.size() + 1) + " ist kein Objekt.");
            days.push_back(&day);
        }
        return days;
    }

    QString day_label(const Json& day, std::size_t index) const
    {
        const Json* value = find_member(day, "day");
        // A day without a value is named by its position, index 0 giving "Tag 1". An ISO date
        // gives the weekday, so 2024-05-01 picks entry 2, Wednesday. Other values are shown as
        // stored.
        if (!is_truthy(value))
            return t(m_in.i18n, QStringLiteral("pdf_export.day_n_fmt"), QStringLiteral("Tag {n}"),
                { { QStringLiteral("n"), index + 1 } });
        if (const auto date = iso_date_of(value)) {
            const WeekdayName& name = WEEKDAY_NAMES[std::size_t(date->dayOfWeek() - 1)];
            return t(m_in.i18n, QString::fromLatin1(name.key), QString::fromUtf8(name.fallback));
        }
        return qs(text_of(value));
    }

    // ---- Blocks ----

    void render_title_page_header()
    {
        m_p.setPen(QColor(COLOR_BLACK));
        draw_centered(t(m_in.i18n, QStringLiteral("pdf_export.title"), QStringLiteral("Ernährungsplan")), f_title,
            m_y + f_title.ascent);
        m_y += f_title.line_height + 10;
        draw_centered(m_kw_line, f_body, m_y + f_body.ascent);
        m_y += f_body.line_height + 28;
    }

    void render_considerations()
    {
        const AthleteHeader athlete = selected_athlete_context();
        const int block_top = m_y;
        const int column_x = X + PHOTO + PHOTO_GAP;
        const int column_w = std::max(20, m_max_w - (PHOTO + PHOTO_GAP));

        std::vector<QString> meta;
        QStringList body;
        if (!athlete.height.isEmpty())
            body.append(t(m_in.i18n, QStringLiteral("pdf_export.meta.height_fmt"), QStringLiteral("Height: {value}"),
                { { QStringLiteral("value"), athlete.height } }));
        if (!athlete.weight.isEmpty())
            body.append(t(m_in.i18n, QStringLiteral("pdf_export.meta.weight_fmt"), QStringLiteral("Weight: {value}"),
                { { QStringLiteral("value"), athlete.weight } }));
        if (!athlete.age.isEmpty())
            body.append(t(m_in.i18n, QStringLiteral("pdf_export.meta.age_fmt"), QStringLiteral("Age: {value}"),
                { { QStringLiteral("value"), athlete.age } }));
        if (!body.isEmpty())
            meta.push_back(body.join(QStringLiteral("   ")));
        if (const QString plan = plan_display_name(); !plan.isEmpty())
            meta.push_back(t(m_in.i18n, QStringLiteral("pdf_export.meta.plan_fmt"), QStringLiteral("Plan: {value}"),
                { { QStringLiteral("value"), plan } }));
        if (const QString phase = first_non_blank_text(m_in.phase, PHASE_NAME_KEYS); !phase.isEmpty())
            meta.push_back(t(m_in.i18n, QStringLiteral("pdf_export.meta.phase_fmt"), QStringLiteral("Phase: {value}"),
                { { QStringLiteral("value"), phase } }));

        const int meta_step = f_small.line_height + 7;
        // Photo and text column are both centred in a block as high as the taller one. With a
        // column of 100 beside the photo of 74, the block is 100 high and the photo starts 13
        // below its top.
        const int column_h = f_name.line_height + (meta.empty() ? 0 : 4 + int(meta.size()) * meta_step);
        const int block_h = std::max(PHOTO, column_h);
        const int photo_top = block_top + (block_h - PHOTO) / 2;
        const double column_top = block_top + (block_h - column_h) / 2.0;

        draw_photo(athlete, QRect(X, photo_top, PHOTO, PHOTO));

        m_p.setFont(f_name.font);
        m_p.setPen(QColor(COLOR_BLACK));
        // The placeholder name is for this line alone: draw_photo gets the record itself and draws
        // no initials for an athlete without a name.
        const QString name = athlete.name.isEmpty() ? QStringLiteral("Athlet") : athlete.name;
        m_p.drawText(QPoint(column_x, int(column_top + f_name.ascent)), f_name.elide(name, column_w));

        m_p.setFont(f_small.font);
        double baseline = column_top + f_name.line_height + 4 + f_small.ascent;
        for (const QString& line : meta) {
            m_p.setPen(QColor(COLOR_META));
            m_p.drawText(QPoint(column_x, int(baseline)), f_small.elide(line, column_w));
            baseline += meta_step;
        }
        m_y = block_top + block_h + 14;

        // The week's lines keep the pen the meta lines left (black when a page break came before them).
        std::vector<QString> lines;
        const auto rest = number_or_number_text(find_member(m_in.week, "estimated_kcal_rest_per_day"));
        if (rest && std::isfinite(*rest) && *rest > 0)
            lines.push_back(t(m_in.i18n, QStringLiteral("pdf_export.rest_estimate_fmt"),
                QStringLiteral("Geschätzter Ruhebedarf: {kcal} kcal/Tag"),
                { { QStringLiteral("kcal"), whole(*rest, false) } }));
        // notes goes before description, and the break allows one of them at most.
        for (std::string_view key : { std::string_view("notes"), std::string_view("description") }) {
            const Json* note = find_member(m_in.week, key);
            if (is_blank_text_form(note))
                continue;
            lines.push_back(t(m_in.i18n, QStringLiteral("pdf_export.note_fmt"), QStringLiteral("Hinweis: {text}"),
                { { QStringLiteral("text"), qs(text_of(note)) } }));
            break;
        }
        for (const QString& line : lines) {
            // Asks for three lines of room so that a long note does not begin with a single line
            // at the page end; what goes beyond the page is continued by draw_wrapped.
            ensure_space(3 * f_body.line_height + 8);
            m_y = draw_wrapped(X, m_y, m_max_w, line, f_body, f_body.line_height + 4);
            m_y += 6;
        }
        if (!lines.empty())
            m_y += 18;
    }

    QString plan_display_name() const
    {
        // A name in the nested plan record goes before one at the top of the document.
        if (const Json* record = find_object(m_in.plan, "plan"))
            if (QString name = first_non_blank_text(*record, PLAN_RECORD_NAME_KEYS); !name.isEmpty())
                return name;
        return first_non_blank_text(m_in.plan, PLAN_DOCUMENT_NAME_KEYS);
    }

    void draw_photo(const AthleteHeader& athlete, const QRect& disc)
    {
        // Keeps the pen, brush and font changes of the photo away from the text drawn after it.
        m_p.save();
        m_p.setPen(QPen(QColor(COLOR_CARD_BORDER), 1));
        m_p.setBrush(QColor(COLOR_WHITE));
        m_p.drawEllipse(disc);
        QImage image;
        if (!athlete.avatar_b64.isEmpty()) {
            // Characters outside Latin-1 become "?", which is no Base64, so such a text fails to
            // decode and the initials are drawn instead. Line breaks and blanks are taken out
            // because the strict decoding option would stop at them.
            QByteArray text = athlete.avatar_b64.toLatin1();
            text.replace('\n', QByteArray()).replace('\r', QByteArray()).replace(' ', QByteArray());
            const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded)
                image = QImage::fromData(*decoded);
        }
        if (!image.isNull()) {
            // Scaled to cover the disc and then cut from the middle: a picture of 200 by 100
            // becomes 148 by 74, and the source starts at (148 - 74) / 2 = 37.
            const QImage scaled = image.scaled(disc.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            const QRect source((scaled.width() - disc.width()) / 2, (scaled.height() - disc.height()) / 2, disc.width(),
                disc.height());
            QPainterPath clip;
            clip.addEllipse(QRectF(disc));
            m_p.save();
            // Intersecting keeps the page's content clip in force together with the circle;
            // replacing the clip would let the picture leave the margins.
            m_p.setClipPath(clip, Qt::IntersectClip);
            m_p.drawImage(disc, scaled, source);
            m_p.restore();
            m_p.setBrush(Qt::NoBrush);
            // The border is drawn once more because the picture covers the inner part of the first
            // one.
            m_p.drawEllipse(disc);
        } else {
            m_p.setFont(f_initials.font);
            m_p.setPen(QColor(COLOR_META));
            m_p.drawText(disc, Qt::AlignCenter, initials_of(athlete.name));
        }
        m_p.restore();
    }

    void render_week_table()
    {
        // The title keeps the pen of the block above.
        m_p.setFont(f_table_title.font);
        m_p.drawText(QPoint(X, m_y + f_table_title.ascent),
            t(m_in.i18n, QStringLiteral("pdf_export.week_table.title"), QStringLiteral("Wochentabelle")));
        m_y += f_table_title.line_height + 8;

        const std::array<QString, 5> header = {
            t(m_in.i18n, QStringLiteral("pdf_export.table.col.day"), QStringLiteral("Tag")),
            t(m_in.i18n, QStringLiteral("pdf_export.table.col.kcal"), QStringLiteral("kcal")),
            t(m_in.i18n, QStringLiteral("pdf_export.table.col.fat_g"), QStringLiteral("Fett (g)")),
            t(m_in.i18n, QStringLiteral("pdf_export.table.col.carbs_g"), QStringLiteral("KH (g)")),
            t(m_in.i18n, QStringLiteral("pdf_export.table.col.protein_g"), QStringLiteral("Protein (g)")),
        };
        const double col_w = m_max_w / 5.0;
        const int row_h = f_body.line_height + 8;
        // A column starts at the truncated multiple of the exact width, so the rounding does not
        // add up from left to right.
        const auto cell = [&](int column, int top) { return QRect(int(X + column * col_w), top, int(col_w), row_h); };
        const auto cell_text = [&](const QRect& rect, const QString& text) {
            // Shortened to the column less 4 units on either side, then centred by the width of
            // the shortened text. The baseline at half of the row height plus ascent puts the
            // letters near the middle of the row.
            const QString shown = f_body.elide(text, col_w - 8);
            m_p.drawText(QPoint(rect.left() + (rect.width() - f_body.width(shown)) / 2,
                             rect.top() + (row_h + f_body.ascent) / 2),
                shown);
        };
        const auto draw_header_row = [&]() {
            m_p.setFont(f_body.font);
            for (int c = 0; c < 5; ++c) {
                const QRect rect = cell(c, m_y);
                m_p.fillRect(rect, QColor(COLOR_TABLE_HEADER));
                m_p.setPen(QColor(COLOR_WHITE));
                cell_text(rect, header[std::size_t(c)]);
            }
            m_y += row_h;
        };
        // A row that would pass the bottom limit goes to the next page, under the header row again.
        const auto row_break = [&]() {
            if (m_y + row_h <= m_bottom_limit)
                return;
            new_page();
            draw_header_row();
        };

        // row_break() would not do here: after a break it draws the header row itself, and the
        // next call would draw it a second time.
        if (m_y + row_h > m_bottom_limit)
            new_page();
        draw_header_row();
        for (std::size_t i = 0; i < m_days.size(); ++i) {
            const Json& day = *m_days[i];
            // A malformed meal or macro value throws here and ends the whole export, as draw has
            // no handler for it.
            const Totals totals = table_totals(day, int(i) + 1);
            row_break();
            m_p.setFont(f_body.font);
            const QRect day_cell = cell(0, m_y);
            m_p.setPen(QPen(QColor(COLOR_WHITE), 1));
            m_p.setBrush(QColor(COLOR_TABLE_HEADER));
            m_p.drawRect(day_cell);
            m_p.setBrush(Qt::NoBrush);
            cell_text(day_cell, day_label(day, i));
            const std::array<double, 4> values = { totals.kcal, totals.fat, totals.carbs, totals.protein };
            for (int c = 1; c < 5; ++c) {
                const QRect rect = cell(c, m_y);
                m_p.setPen(QPen(QColor(COLOR_BLACK), 1));
                m_p.drawRect(rect);
                // Cut toward zero, unlike the day headings, which round: 1999.7 stands here as
                // 1999.
                cell_text(rect, number_text(whole(values[std::size_t(c - 1)], true)));
            }
            m_y += row_h;
        }
        m_y += 24;
    }

    void render_day_sections()
    {
        for (std::size_t i = 0; i < m_days.size(); ++i) {
            const Json& day = *m_days[i];
            if (m_y > m_bottom_limit - DAY_HEADING_ROOM)
                new_page();

            QString heading = day_label(day, i);
            // The date is added for an ISO day, whose label is the bare weekday; other labels
            // already hold the stored text.
            if (const auto date = iso_date_of(find_member(day, "day")))
                heading += QStringLiteral(" — ") + format_date_local(*date);
            m_p.setFont(f_day.font);
            m_p.setPen(QColor(COLOR_BLACK));
            m_p.drawText(QPoint(X, m_y + f_day.ascent), heading);
            m_y += f_day.line_height + 6;

            const Totals totals = heading_totals(day);
            const QString line = number_text(whole(totals.kcal, false)) + QStringLiteral(" kcal | P ")
                + number_text(whole(totals.protein, false)) + QStringLiteral(" g | KH ")
                + number_text(whole(totals.carbs, false)) + QStringLiteral(" g | F ")
                + number_text(whole(totals.fat, false)) + QStringLiteral(" g");
            ensure_space(2 * f_body.line_height + 8);
            // Set after ensure_space, because a page break would leave the pen black. The same
            // order holds for the notes below.
            m_p.setPen(QColor(COLOR_META));
            m_y = draw_wrapped(X, m_y, m_max_w, line, f_body, f_body.line_height + 3);
            m_y += 8;

            const Json* notes = find_member(day, "notes");
            if (is_truthy(notes)) {
                ensure_space(3 * f_body.line_height + 8);
                m_p.setPen(QColor(COLOR_META));
                m_y = draw_wrapped(X, m_y, m_max_w, qs(text_of(notes)), f_body, f_body.line_height + 3);
                m_y += 10;
            }

            for (const MealRef& ref : meals_of(day)) {
                if (!ref.meal->is_object())
                    throw NutritionPdfError("Eine Mahlzeit von Tag " + std::to_string(i + 1) + " ist kein Objekt.");
                render_meal_card(*ref.meal, ref.key);
            }
            m_y += 6;
        }
    }

    void render_meal_card(const Json& meal, const std::string& meals_key)
    {
        const Json* type = find_member(meal, "type");
        if (!type)
            type = find_member(meal, "meal_type");
        QString label = meal_type_label(text_q(type), m_in.i18n);
        // In a meals record the key can name the type, so meals in a list under "lunch" are
        // labelled even if they carry no type of their own.
        if (label.isEmpty() && !meals_key.empty())
            label = meal_type_label(qs(meals_key), m_in.i18n);
        const QString name = py_strip(text_q(find_member(meal, "name")));
        const QString title = label.isEmpty() ? name : label + QStringLiteral(": ") + name;

        QStringList meta_parts;
        if (const auto kcal = whole_or_none(number_or_number_text(find_member(meal, "kcal"))))
            meta_parts.append(number_text(*kcal) + QStringLiteral(" kcal"));
        bool macros_ok = true;
        const Json* macros = macros_record(meal, macros_ok);
        // The macros are shown together or not at all. A missing, null or empty value counts 0,
        // but one that gives no whole number clears macros_ok and drops the group. A meal without
        // a macros record therefore shows zeros.
        if (macros_ok) {
            std::array<long long, 3> grams = { 0, 0, 0 };
            const std::array<std::string_view, 3> keys = { "protein_g", "carbs_g", "fat_g" };
            for (std::size_t k = 0; k < keys.size() && macros_ok; ++k) {
                const Json* value = macros ? find_member(*macros, keys[k]) : nullptr;
                if (!value || value->is_null() || (value->is_string() && value->get_ref<const std::string&>().empty()))
                    continue;
                const auto n = whole_or_none(number_or_number_text(value));
                if (n)
                    grams[k] = *n;
                else
                    macros_ok = false;
            }
            if (macros_ok) {
                meta_parts.append(QStringLiteral("P ") + number_text(grams[0]) + QStringLiteral(" g"));
                meta_parts.append(QStringLiteral("KH ") + number_text(grams[1]) + QStringLiteral(" g"));
                meta_parts.append(QStringLiteral("F ") + number_text(grams[2]) + QStringLiteral(" g"));
            }
        }
        const QString meta_text = meta_parts.join(QStringLiteral(" | "));

        std::vector<Badge> badges;
        if (const auto serving = extract_serving(meal))
            badges.push_back({ serving_text(*serving), QColor(COLOR_BADGE_SERVING_FG), QColor(COLOR_BADGE_SERVING_BG),
                QColor(COLOR_BADGE_BORDER) });
        for (const QString& tag : as_str_list(find_member(meal, "style_tags")))
            badges.push_back(
                { tag, QColor(COLOR_BADGE_STYLE_FG), QColor(COLOR_BADGE_STYLE_BG), QColor(COLOR_BADGE_BORDER) });
        for (const QString& tag : diet_tags(meal))
            badges.push_back(
                { tag, QColor(COLOR_BADGE_DIET_FG), QColor(COLOR_BADGE_DIET_BG), QColor(COLOR_BADGE_BORDER) });

        const std::vector<QString> ingredients = extract_ingredient_strings(meal);
        QStringList ingredient_list;
        for (const QString& text : ingredients)
            ingredient_list.append(text);
        const QString preparation = preparation_text(meal);

        MealCardText text;
        text.title = title;
        // The row exists for badges as well as for figures. The layout learns just that there is
        // one and reserves a line for it; draw_meta_row fills it.
        text.meta_row = !meta_text.isEmpty() || !badges.empty();
        if (!ingredients.empty())
            text.ingredients = QStringLiteral("Zutaten: ") + ingredient_list.join(QStringLiteral(", "));
        if (!preparation.isEmpty())
            text.preparation = QStringLiteral("Zubereitung: ") + preparation;
        const int inner_w = m_max_w - 2 * CARD_PAD;
        MealCardMetrics metrics;
        metrics.inner_width = inner_w;
        metrics.title_leading = f_card_title.line_height + 3;
        metrics.meta_leading = f_small.line_height + 3;
        metrics.body_leading = f_body.line_height + 3;
        // The layout has to measure with the fonts the rows are drawn in below; with another font
        // the lines could run past the card's edge or wrap too early.
        metrics.title_width = f_card_title.width_fn();
        metrics.body_width = f_body.width_fn();
        const MealCardLayout card = layout_meal_card(text, metrics);

        // A card that does not fit on the rest of the page moves to a new one as a whole. After
        // that, split_meal_card gives more than one piece just for a card taller than a page.
        ensure_space(card.height + 10);
        const std::vector<MealCardPiece> pieces = split_meal_card(card, m_y, m_bottom_limit, LATER_PAGE_TOP);
        const int inner_x = X + CARD_PAD;
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            const MealCardPiece& piece = pieces[p];
            // The first piece uses the current page. Later ones have LATER_PAGE_TOP as their top,
            // which is where new_page leaves the cursor.
            if (p > 0)
                new_page();
            m_p.setPen(QPen(QColor(COLOR_CARD_BORDER), 1));
            m_p.setBrush(QColor(COLOR_CARD_BG));
            m_p.drawRoundedRect(QRectF(X, piece.top, m_max_w, piece.height), 8, 8);
            m_p.setBrush(Qt::NoBrush);
            for (std::size_t r = piece.first_row; r < piece.end_row; ++r) {
                const MealCardRow& row = card.rows[r];
                // Row tops count from the start of the whole card, so the top of the piece's first
                // row is taken off: a row at 59 in a piece that begins with the row at 41 sits 18
                // below the padding.
                const int top = piece.top + CARD_PAD + row.top - piece.row_offset;
                switch (row.kind) {
                case MealCardRow::Kind::Title:
                    m_p.setFont(f_card_title.font);
                    m_p.setPen(QColor(COLOR_BLACK));
                    m_p.drawText(QPoint(inner_x, top + f_card_title.ascent), row.text);
                    break;
                case MealCardRow::Kind::Meta:
                    draw_meta_row(meta_text, badges, inner_x, top, inner_w);
                    break;
                case MealCardRow::Kind::Ingredients:
                case MealCardRow::Kind::Preparation:
                    m_p.setFont(f_body.font);
                    m_p.setPen(QColor(COLOR_BLACK));
                    m_p.drawText(QPoint(inner_x, top + f_body.ascent), row.text);
                    break;
                }
            }
            // Set after each piece, so the last one decides where the next card begins, 12 units
            // below it.
            m_y = piece.top + piece.height + 12;
        }
    }

    void draw_meta_row(const QString& meta_text, const std::vector<Badge>& badges, int left, int top, int inner_w)
    {
        // If there are figures, 120 + 10 = 130 units are kept for them. Badges are admitted whole
        // and in order, and the first that does not fit ends the list, so a shorter one behind it
        // does not move up. With a room of 300, badges of 140 and 150 take 140 + 6 + 150 = 296,
        // and a third is left out.
        const int reserved = meta_text.isEmpty() ? 0 : CARD_META_RESERVE + CARD_META_GAP;
        const int room = inner_w - reserved;
        std::vector<Badge> taken;
        int taken_w = 0;
        if (room > BADGE_MIN_ROOM) {
            for (const Badge& badge : badges) {
                const int w = f_small.width(badge.text) + 2 * BADGE_PAD_X;
                const int next = taken_w + (taken.empty() ? 0 : BADGE_GAP_X) + w;
                if (next > room)
                    break;
                taken_w = next;
                taken.push_back(badge);
            }
        }
        m_p.setFont(f_small.font);
        m_p.setPen(QColor(COLOR_META));
        int badges_x = left;
        if (!meta_text.isEmpty()) {
            // taken_w is at most inner_w - 130 here, so after the gap of 10 at least 120 units
            // remain before the figures are elided. Without badges they get the full width.
            const QString shown = f_small.elide(meta_text, taken.empty() ? inner_w : inner_w - taken_w - CARD_META_GAP);
            m_p.drawText(QPoint(left, top + f_small.ascent), shown);
            badges_x = left + f_small.width(shown) + CARD_META_GAP;
        }
        // Raised by 2, the badge's upper padding, so that the badge texts share the baseline of
        // the figures.
        if (!taken.empty())
            draw_badges_inline(taken, f_small, badges_x, top - 2, left + inner_w - badges_x);
        m_p.setPen(QColor(COLOR_BLACK));
    }

    void render_shopping_list()
    {
        const Json* list = find_member(m_in.week, "shopping_list");
        // Tested before new_page, so that an empty list does not cost a blank page.
        if (!shopping_has_items(list))
            return;
        try {
            new_page();
            m_p.setFont(f_title.font);
            m_p.setPen(QColor(COLOR_BLACK));
            m_p.drawText(QPoint(X, m_y + f_title.ascent),
                t(m_in.i18n, QStringLiteral("pdf_export.shopping_list.title"), QStringLiteral("Einkaufsliste")));
            m_y += f_title.line_height + 34;

            if (list->is_object()) {
                // One of the two keys is enough for the form in halves; render_half skips a half
                // that is missing or empty. Without them the record is read as categories.
                if (find_member(*list, "first_half") || find_member(*list, "second_half")) {
                    render_half(t(m_in.i18n, QStringLiteral("pdf_export.shopping_list.first_half"),
                                    QStringLiteral("Erste Wochenhälfte")),
                        find_member(*list, "first_half"));
                    render_half(t(m_in.i18n, QStringLiteral("pdf_export.shopping_list.second_half"),
                                    QStringLiteral("Zweite Wochenhälfte")),
                        find_member(*list, "second_half"));
                } else {
                    render_categories(*list);
                }
            } else if (list->is_array()) {
                std::vector<Badge> items;
                for (const Json& entry : *list)
                    if (QString text = py_strip(qs(text_of(entry))); !text.isEmpty())
                        items.push_back(shopping_badge(std::move(text)));
                render_badge_group(items, X, m_max_w, 10);
            } else {
                render_badge_group({ shopping_badge(py_strip(qs(text_of(list)))) }, X, m_max_w, 10);
            }
        } catch (const std::exception&) {
            // The rest of the list is left out; the page still gets its footer.
        }
    }

    static bool record_has_value(const Json* record)
    {
        if (!record || !record->is_object())
            return false;
        // One set value is enough. A half whose categories are all empty lists counts as empty, so
        // render_half draws no title for it.
        return std::any_of(record->begin(), record->end(), [](const Json& value) { return is_truthy(&value); });
    }

    static bool shopping_has_items(const Json* list)
    {
        if (!list)
            return false;
        if (list->is_object())
            return record_has_value(list);
        return is_truthy(list);
    }

    static Badge shopping_badge(QString text)
    {
        return { std::move(text), QColor(COLOR_BADGE_SHOPPING_FG), QColor(COLOR_BADGE_SHOPPING_BG),
            QColor(COLOR_BADGE_SHOPPING_BORDER) };
    }

    void render_half(const QString& title, const Json* half)
    {
        if (!record_has_value(half))
            return;
        ensure_space(2 * f_table_title.line_height + 10);
        m_p.setFont(f_table_title.font);
        m_p.setPen(QColor(COLOR_BADGE_SERVING_FG));
        m_p.drawText(QPoint(X, m_y + f_table_title.ascent), title);
        m_y += f_table_title.line_height + 20;
        render_categories(*half);
        m_y += 6;
    }

    void render_categories(const Json& record)
    {
        // Known categories come first, in the order of SHOPPING_CATEGORIES and with translated
        // labels. Other keys follow with the key itself as label, so that a category outside the
        // fixed list is still printed.
        std::vector<std::pair<QString, const Json*>> categories;
        for (std::size_t c = 0; c < SHOPPING_CATEGORIES.size(); ++c)
            if (const Json* items = find_member(record, SHOPPING_CATEGORIES[c]))
                categories.emplace_back(
                    t(m_in.i18n, QString::fromLatin1(SHOPPING_CATEGORY_I18N_KEYS[c]), qs(SHOPPING_CATEGORIES[c])),
                    items);
        for (const auto& [key, items] : record.items())
            if (std::find(SHOPPING_CATEGORIES.begin(), SHOPPING_CATEGORIES.end(), key) == SHOPPING_CATEGORIES.end())
                categories.emplace_back(qs(key), &items);

        for (const auto& [label, value] : categories) {
            std::vector<Badge> items;
            if (value->is_array()) {
                for (const Json& entry : *value)
                    if (QString text = py_strip(qs(text_of(entry))); !text.isEmpty())
                        items.push_back(shopping_badge(std::move(text)));
            } else if (QString text = py_strip(qs(text_of(value))); !text.isEmpty()) {
                items.push_back(shopping_badge(std::move(text)));
            }
            // Tested after the entries are trimmed, so a category that holds just blanks gets no
            // heading.
            if (items.empty())
                continue;
            ensure_space(2 * f_body_bold.line_height + 10);
            m_p.setFont(f_body_bold.font);
            m_p.setPen(QColor(COLOR_BLACK));
            m_p.drawText(QPoint(X, m_y + f_body_bold.ascent), label);
            m_y += f_body_bold.line_height + 10;
            // Indented by 12 and narrowed by the same amount, which keeps the right edge at the
            // content width.
            render_badge_group(items, X + 12, std::max(10, m_max_w - 12), 20);
        }
    }

    void render_badge_group(const std::vector<Badge>& items, int left, int width, int gap_after)
    {
        // Keeps the group together on one page where it can; a group higher than a page is broken
        // between its rows by draw_badges.
        ensure_space(measure_badges_height(items, f_body, width) + 10);
        m_y = draw_badges(items, f_body, left, m_y, width) + gap_after;
    }

    // The input and the writer are borrowed and have to outlive this object, as do the JSON values
    // that m_days points to.
    const NutritionPdfInput& m_in;
    QPdfWriter& m_writer;
    QPainter m_p;
    PdfFont f_title, f_name, f_day, f_table_title, f_card_title, f_body, f_body_bold, f_small, f_footer, f_initials;

    int m_page_w = 0;
    int m_page_h = 0;
    int m_max_w = 0;
    int m_max_h = 0;
    // The lowest y that body content may reach; the strip between it and the margin belongs to the
    // footer.
    int m_bottom_limit = 0;
    int m_page = 1;
    // Top edge of the next block in device pixels. Blocks move it down by what they drew plus
    // their gap, and new_page sets it back.
    int m_y = FIRST_PAGE_TOP;
    QString m_app_name;
    QString m_print_date;
    QString m_kw_line;
    std::vector<const Json*> m_days;
};

// ---- Layout helpers ------------------------------------------------------------------------------------

// The UTF-16 positions where the code points of `text` begin, and its length at the end.
std::vector<qsizetype> code_point_starts(const QString& text)
{
    std::vector<qsizetype> starts;
    starts.reserve(std::size_t(text.size()) + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The second half of a surrogate pair is no start: a letter, a pair and a letter give 0,
        // 1, 3, 4. The end position added last lets wrap_text cut the final code point like the
        // others, and makes the number of code points one less than the size.
        if (i > 0 && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate())
            continue;
        starts.push_back(i);
    }
    starts.push_back(text.size());
    return starts;
}

// Runs of blanks act as one separator and leave no empty words. Blanks at the start or end of a
// paragraph therefore vanish when wrap_text joins the words again with one blank between them.
std::vector<QString> split_words(const QString& paragraph)
{
    std::vector<QString> words;
    QString word;
    for (qsizetype i = 0; i < paragraph.size(); ++i) {
        char32_t cp = paragraph.at(i).unicode();
        qsizetype len = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < paragraph.size() && paragraph.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(paragraph.at(i), paragraph.at(i + 1));
            len = 2;
        }
        if (is_py_space(cp)) {
            if (!word.isEmpty())
                words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is cleared before the next word
            // begins.
            word.clear();
        } else {
            word += paragraph.mid(i, len);
        }
        // Together with the loop's own step this passes over both halves of a pair.
        i += len - 1;
    }
    if (!word.isEmpty())
        words.push_back(std::move(word));
    return words;
}

} // namespace

// ---- Public layout rules -------------------------------------------------------------------------------

WrappedText wrap_text(const QString& text, int width, int leading, const TextWidth& width_of)
{
    WrappedText out;
    if (text.isEmpty())
        return out;
    // 2 units are held back from the width, and at least 1 stays, so that a tiny or negative width
    // still gives a positive limit.
    const int usable = std::max(1, width - 2);
    // A text fits when its advance, rounded as the writer's integer metrics round it, is within the width.
    const auto fits = [&](double advance) { return std::floor(advance + 0.5) <= usable; };
    const double blank = width_of(QStringLiteral(" "));
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QStringList paragraphs = normalised.split(u'\n');
    int y = 0;
    const auto emit_line = [&](const QString& line) {
        out.lines.push_back({ line, y });
        y += leading;
    };
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const std::vector<QString> words = split_words(paragraphs.at(p));
        if (words.empty()) {
            // An empty paragraph takes the height of a line without producing one, and the step
            // between paragraphs below comes on top. With a leading of 10, the text "a", an empty
            // paragraph and "b" put b at 40 and give a height of 50.
            y += leading;
        } else {
            QString line;
            double line_w = 0; // the line's advance, summed from its words where it was not measured whole
            for (const QString& word : words) {
                const double word_w = width_of(word);
                if (!line.isEmpty()) {
                    // Shaping the whole line for every word would take time quadratic in its length: the sum of
                    // the parts decides where it is clearly inside or outside the width, the joined text where
                    // it is close (advances add up across a blank but for kerning).
                    const double sum = line_w + blank + word_w;
                    // Take a usable width of 100, a line of 60 and a blank of 3. A word of 20 sums
                    // to 83, which fits even with the slack and is not measured. A word of 30 sums
                    // to 93, too close to tell, so the joined text is measured. A word of 50 sums
                    // to 113, which is over even without the slack, and starts a new line.
                    if (sum + WRAP_SLACK <= usable) {
                        line += u' ' + word;
                        line_w = sum;
                        continue;
                    }
                    if (sum - WRAP_SLACK <= usable) {
                        const QString joined = line + u' ' + word;
                        const double joined_w = width_of(joined);
                        if (fits(joined_w)) {
                            line = joined;
                            // The measured width replaces the sum, so kerning differences
                            // collected so far do not carry on into later words.
                            line_w = joined_w;
                            continue;
                        }
                    }
                    emit_line(line);
                    line.clear();
                }
                if (fits(word_w)) {
                    line = word;
                    line_w = word_w;
                    continue;
                }
                // Too wide on its own: the longest runs of whole code points that fit, found by halving.
                const std::vector<qsizetype> starts = code_point_starts(word);
                const std::size_t count = starts.size() - 1;
                std::size_t from = 0;
                while (from < count) {
                    std::size_t lo = from + 1; // always at least one code point
                    std::size_t hi = count;
                    while (lo < hi) {
                        // Rounded up, because with lo and hi one apart a mid rounded down would
                        // equal lo, and lo = mid would loop forever. The search relies on longer
                        // runs not being narrower. The first code point is taken untested, so one
                        // that is wider than the line still gets a line and from moves on.
                        const std::size_t mid = (lo + hi + 1) / 2;
                        if (fits(width_of(word.mid(starts[from], starts[mid] - starts[from]))))
                            lo = mid;
                        else
                            hi = mid - 1;
                    }
                    const QString run = word.mid(starts[from], starts[lo] - starts[from]);
                    from = lo;
                    if (from < count) {
                        emit_line(run);
                    } else {
                        // The last run is not emitted but becomes the open line, so the next word
                        // can still join it.
                        line = run;
                        line_w = width_of(run);
                    }
                }
            }
            if (!line.isEmpty())
                emit_line(line);
        }
        if (p + 1 < paragraphs.size())
            y += leading;
    }
    out.height = y;
    return out;
}

// Fills rows from the left. Widths of 40, 50 and 30 in a width of 100 with badges 20 high: the
// first sits at 0, the second at 46 and ends at 96, the third would end at 132 and so starts a row
// at 20 + 4 = 24, for a height of 44. A badge wider than the whole width gets a row to itself,
// since an empty row takes what comes.
BadgeRows layout_badge_rows(const std::vector<int>& widths, int width, int badge_height)
{
    BadgeRows rows;
    if (widths.empty())
        return rows;
    int x = 0; // end of the current row
    int top = 0;
    bool row_empty = true;
    for (int w : widths) {
        if (!row_empty && x + BADGE_GAP_X + w > width) {
            top += badge_height + BADGE_GAP_Y;
            x = 0;
            row_empty = true;
        }
        const int left = row_empty ? 0 : x + BADGE_GAP_X;
        rows.places.push_back({ left, top, w });
        x = left + w;
        row_empty = false;
    }
    rows.height = top + badge_height;
    return rows;
}

// Stacks the blocks from 0 downwards; the padding is added by whoever draws. With leadings of 20,
// 15 and 18, a title of one line, a meta row and two lines of ingredients sit at 0, 20, 41 and 59,
// the 41 including the gap of 6. The content is then 77 high and the card 77 + 24 + 6 = 107. An
// empty title adds no row and no height.
MealCardLayout layout_meal_card(const MealCardText& text, const MealCardMetrics& m)
{
    MealCardLayout card;
    int y = 0;
    const auto add_block = [&](MealCardRow::Kind kind, const QString& block, int leading, const TextWidth& width_of) {
        const WrappedText wrapped = wrap_text(block, m.inner_width, leading, width_of);
        for (const WrappedLine& line : wrapped.lines)
            card.rows.push_back({ kind, line.text, y + line.top, leading });
        y += wrapped.height;
    };
    add_block(MealCardRow::Kind::Title, text.title, m.title_leading, m.title_width);
    if (text.meta_row) {
        card.rows.push_back({ MealCardRow::Kind::Meta, QString(), y, m.meta_leading });
        y += m.meta_leading;
    }
    if (!text.ingredients.isEmpty()) {
        y += CARD_GAP;
        add_block(MealCardRow::Kind::Ingredients, text.ingredients, m.body_leading, m.body_width);
    }
    if (!text.preparation.isEmpty()) {
        y += CARD_GAP;
        add_block(MealCardRow::Kind::Preparation, text.preparation, m.body_leading, m.body_width);
    }
    card.content_height = y;
    card.height = y + 2 * CARD_PAD + CARD_TAIL;
    return card;
}

// Cuts a card between rows into boxes that fit their pages. Take row tops of 0, 20, 41 and 59,
// content of 77, a card of 107, top 900, limit 980 and page top 82. Two rows need 24 + 35 = 59 and
// end at 959, a third would end at 983, so the first piece holds rows 0 and 1. The second starts
// at 82 with offset 41 and height 24 + 6 + 77 - 41 = 66.
std::vector<MealCardPiece> split_meal_card(const MealCardLayout& card, int top, int bottom_limit, int page_top)
{
    const std::size_t n = card.rows.size();
    // A card without rows also takes this way, since the loop below would return no piece for it.
    if (top + card.height <= bottom_limit || n == 0)
        return { { top, card.height, 0, n, 0 } };
    std::vector<MealCardPiece> pieces;
    std::size_t first = 0;
    int piece_top = top;
    while (first < n) {
        const int offset = card.rows[first].top;
        // A piece in the middle ends right after its last row plus padding. The last one runs to
        // the end of the content and adds CARD_TAIL, so an uncut card and the final piece of a cut
        // one close alike.
        const auto height_to = [&](std::size_t end) {
            if (end == n)
                return 2 * CARD_PAD + CARD_TAIL + card.content_height - offset;
            const MealCardRow& last = card.rows[end - 1];
            return 2 * CARD_PAD + last.top + last.advance - offset;
        };
        // One row is taken without a test, so the loop moves on even when a row is higher than the
        // page; such a piece passes the limit.
        std::size_t end = first + 1;
        while (end < n && piece_top + height_to(end + 1) <= bottom_limit)
            ++end;
        pieces.push_back({ piece_top, height_to(end), first, end, offset });
        first = end;
        // From the second piece on, boxes start where the page header ends.
        piece_top = page_top;
    }
    return pieces;
}

// Passing std::nullopt brings the system date back. The value stays in force for later drawings
// until it is set again.
void set_nutrition_pdf_today(std::optional<QDate> today) { g_today_override = today; }

void draw_nutrition_week_pdf(const NutritionPdfInput& input)
{
    // Filled inside the block below and written after it, when the painter has ended and the
    // writer is destroyed, so the bytes are those of a finished document.
    QByteArray bytes;
    {
        // Declared first and so destroyed last: the fonts stay registered until the document and
        // the writer are gone, also when draw throws.
        const WorkFolderFonts fonts(input.work_folder);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // Has to come before the WeekDocument is built, because its fonts take their metrics from
        // the writer; margins, gaps and the photo size are plain pixel counts at this resolution.
        writer.setResolution(150);
        writer.setPageSize(QPageSize(QPageSize::A4)); // a refused size is ignored
        WeekDocument document(input, writer, fonts.family());
        document.draw();
    }
    // The file is replaced only by a complete document.
    atomic_write_file(input.destination, bytes);
}

} // namespace bm
