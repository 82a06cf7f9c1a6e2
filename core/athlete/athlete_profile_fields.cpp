/*
 * Turns a fetched profile record of loosely fixed shape into optional form values.
 * profile_form_values drives it: a lookup picks the JSON value (the near containers first, for
 * weight and birthday then a bounded deep search), a reader converts it, and a range check may
 * reject the result. The lookups return pointers into the record, so the record has to outlive
 * them. No state is kept between calls, and a field that yields nothing stays std::nullopt without
 * affecting the others.
 */
#include "core/athlete/athlete_profile_fields.h"

#include <QDateTime>

#include <array>
#include <cmath>

namespace bm {

namespace {

// A stored null counts as absent here, so a lookup moves on to its next key or container instead
// of stopping at a null.
const Json* present(const Json& obj, std::string_view key) noexcept
{
    const Json* value = find_member(obj, key);
    return value && !value->is_null() ? value : nullptr;
}

// Depth counts arrays as well as objects: a value at record["a"][0] is looked at with depth 2.
// Nodes at depth 3 are still examined, those at depth 4 are not, which also bounds the recursion.
// An object's own keys are tried before its children, so a nearer match on the same branch wins.
const Json* deep_search(const Json& node, std::initializer_list<std::string_view> keys, int depth) noexcept
{
    if (depth > PROFILE_DEEP_SEARCH_DEPTH)
        return nullptr;
    if (node.is_object()) {
        for (const std::string_view key : keys)
            if (const Json* value = present(node, key))
                return value;
        for (const auto& item : node.items())
            if (const Json* found = deep_search(item.value(), keys, depth + 1))
                return found;
    } else if (node.is_array()) {
        for (const Json& item : node)
            if (const Json* found = deep_search(item, keys, depth + 1))
                return found;
    }
    return nullptr;
}

// Returns the trimmed text. A number or other non-string gives nothing, the same as a blank text,
// so callers can go on to another key.
std::optional<QString> non_blank_text(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    const QString text = py_strip(QString::fromStdString(value->get<std::string>()));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Reads a date part: 7, 7.0 and "7" all give 7, while 7.5 gives nothing. The limit of one million
// keeps the cast to int within range.
std::optional<int> whole_part(const Json* value) noexcept
{
    const auto number = profile_number(value);
    if (!number || !std::isfinite(*number) || *number != std::trunc(*number) || std::abs(*number) > 1e6)
        return std::nullopt;
    return static_cast<int>(*number);
}

// Accepts a single text or a list of them. The whole word has to match, in any case: "Ride"
// counts, "VirtualRide" does not.
bool types_hold_ride(const Json* types)
{
    const auto is_ride = [](const Json& item) {
        return item.is_string()
            && py_strip(QString::fromStdString(item.get<std::string>())).compare(QLatin1String("ride"), Qt::CaseInsensitive)
            == 0;
    };
    if (!types)
        return false;
    if (types->is_string())
        return is_ride(*types);
    if (types->is_array())
        for (const Json& item : *types)
            if (is_ride(item))
                return true;
    return false;
}

// Takes the FTP of a sport settings entry whose types include ride. The list is looked for in the
// record first, then in its `raw` object.
std::optional<int> ride_ftp(const Json& record)
{
    const Json* settings = find_array(record, "sportSettings");
    if (!settings)
        if (const Json* raw = find_object(record, "raw"))
            settings = find_array(*raw, "sportSettings");
    if (!settings)
        return std::nullopt;
    for (const Json& entry : *settings) {
        if (!entry.is_object() || !types_hold_ride(find_member(entry, "types")))
            continue;
        const auto ftp = profile_number(find_member(entry, "ftp"));
        // An entry without a readable number is passed over, so a later ride entry may still
        // supply the value.
        if (!ftp || !std::isfinite(*ftp))
            continue;
        // Round half to even, the default rounding mode.
        const double rounded = std::nearbyint(*ftp);
        // The range is tested after rounding and before the cast: 250.5 gives 250, 2000.4 gives
        // 2000, and 0.5 becomes 0 and is refused.
        if (rounded > 0 && rounded <= PROFILE_FTP_MAX)
            return static_cast<int>(rounded);
        // The first readable number decides. When it is out of range, later ride entries are not
        // consulted.
        return std::nullopt;
    }
    return std::nullopt;
}

// Both limits are included. NaN and infinities are refused, which matters because profile_number
// can read them from a text.
std::optional<double> in_range(std::optional<double> value, double low, double high) noexcept
{
    if (value && std::isfinite(*value) && *value >= low && *value <= high)
        return value;
    return std::nullopt;
}

} // namespace

const Json* profile_first_value(const Json& record, std::initializer_list<std::string_view> keys) noexcept
{
    if (!record.is_object())
        return nullptr;
    // Containers that do not exist are null in this array and skipped below. A `weight_kg` in the
    // record itself beats a `weight` in its `athlete` object, even when `weight` comes first among
    // the keys.
    const std::array<const Json*, 4> containers { &record, find_object(record, "athlete"),
        find_object(record, "profile"), find_object(record, "settings") };
    for (const Json* container : containers) {
        if (!container)
            continue;
        for (const std::string_view key : keys)
            if (const Json* value = present(*container, key))
                return value;
    }
    return nullptr;
}

const Json* profile_deep_search(const Json& record, std::initializer_list<std::string_view> keys) noexcept
{
    // The function is noexcept, so an exception leaving it would end the process; a failed search
    // counts as nothing found.
    try {
        return deep_search(record, keys, 0);
    } catch (...) {
        return nullptr;
    }
}

std::optional<double> profile_number(const Json* value) noexcept
{
    try {
        if (!value)
            return std::nullopt;
        if (value->is_number())
            return value->get<double>();
        if (value->is_string()) {
            QString text = py_strip(QString::fromStdString(value->get<std::string>()));
            if (text.isEmpty())
                return std::nullopt;
            // "72,5" reads as 72.5. A text with both separators, such as "1,234.5", becomes
            // "1.234.5" and gives nothing.
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double number = text.toDouble(&ok);
            if (ok)
                return number;
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QDate> profile_date(const Json* value) noexcept
{
    try {
        if (!value || value->is_null())
            return std::nullopt;
        if (value->is_object()) {
            const Json* y = present(*value, "year");
            const Json* m = present(*value, "month");
            const Json* d = present(*value, "day");
            const auto year = whole_part(y), month = whole_part(m), day = whole_part(d);
            if (!year || !month || !day)
                return std::nullopt;
            const QDate date(*year, *month, *day);
            return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
        }
        if (value->is_number() && !value->is_boolean()) {
            double seconds = value->get<double>();
            if (!std::isfinite(seconds))
                return std::nullopt;
            // 1700000000000 is above the limit and becomes 1700000000 seconds; a number of
            // ordinary size is taken as seconds directly.
            if (seconds > PROFILE_EPOCH_MILLIS_ABOVE)
                seconds /= 1000.0;
            // Beyond what a calendar date of a person can be.
            if (std::abs(seconds) > 1e11)
                return std::nullopt;
            // The instant as local time, so its local calendar date.
            const QDate date
                = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)) * 1000).date();
            return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
        }
        if (!value->is_string())
            return std::nullopt;
        const QString text = py_strip(QString::fromStdString(value->get<std::string>()));
        // Cutting to ten characters lets a timestamp such as "1990-04-03T00:00:00Z" give its
        // written date, with no shift between time zones.
        if (text.size() >= 10) {
            const QDate iso = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
            if (iso.isValid())
                return iso;
        }
        // The whole text has to fit a format, and the first fit wins. "04/25/1990" fails as day
        // first because there is no month 25, then reads as 25 April.
        for (const char* format : { "dd.MM.yyyy", "dd/MM/yyyy", "MM/dd/yyyy", "yyyy/MM/dd" }) {
            const QDate date = QDate::fromString(text, QLatin1String(format));
            if (date.isValid())
                return date;
        }
        // Catches a year-first date with something behind it, such as "1990/04/03 12:00", which
        // the whole-text formats above refuse.
        if (text.contains(QLatin1Char('/')) && text.size() >= 10) {
            QString head = text.left(10);
            head.replace(QLatin1Char('/'), QLatin1Char('-'));
            const QDate date = QDate::fromString(head, QStringLiteral("yyyy-MM-dd"));
            if (date.isValid())
                return date;
        }
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<QString> profile_gender_word(const Json* value) noexcept
{
    try {
        if (!value || !value->is_string())
            return std::nullopt;
        const QString word = py_strip(QString::fromStdString(value->get<std::string>())).toLower();
        for (const char* w : { "m", "male", "man", "mann" })
            if (word == QLatin1String(w))
                return QStringLiteral("Mann");
        for (const char* w : { "f", "female", "woman", "frau" })
            if (word == QLatin1String(w))
                return QStringLiteral("Frau");
        for (const char* w : { "d", "diverse", "other", "x", "divers" })
            if (word == QLatin1String(w))
                return QStringLiteral("Divers");
    } catch (...) {
    }
    return std::nullopt;
}

ProfileFormValues profile_form_values(const Json& record)
{
    ProfileFormValues out;
    if (!record.is_object())
        return out;
    // Each field on its own: a value that cannot be read leaves only that field alone.
    const auto guarded = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    // Looks in the record itself, not in its nested objects. A blank name does not end the loop,
    // so `fullName` or `display_name` can step in.
    guarded([&] {
        for (const char* key : { "name", "fullName", "display_name" })
            if (auto text = non_blank_text(find_member(record, key))) {
                out.name = text;
                break;
            }
    });
    guarded([&] { out.email = non_blank_text(find_member(record, "email")); });
    guarded([&] { out.gender_word = profile_gender_word(profile_first_value(record, { "gender", "sex" })); });
    guarded([&] { out.ftp = ride_ftp(record); });
    // 1.82 is taken as metres and becomes 182 cm. The range check follows the conversion, so 3.0
    // turns into 300 and is refused, as is 0.4, which turns into 40.
    guarded([&] {
        auto height = profile_number(profile_first_value(record, { "height", "height_cm", "heightCm" }));
        if (height && *height > 0 && *height <= PROFILE_HEIGHT_METRES_MAX)
            *height *= 100.0;
        out.height_cm = in_range(height, PROFILE_HEIGHT_MIN_CM, PROFILE_HEIGHT_MAX_CM);
    });
    // The icu keys are searched near and deep before a plain key is tried, so a nested
    // `icu_weight` beats a top-level `weight`. The first value found is final: if it is unreadable
    // or out of range, the field stays unset.
    guarded([&] {
        const std::initializer_list<std::string_view> icu { "icu_weight", "icuWeight", "icu_weight_kg", "icuWeightKg" };
        const std::initializer_list<std::string_view> plain { "weight", "weight_kg", "weightKg" };
        const Json* weight = profile_first_value(record, icu);
        if (!weight)
            weight = profile_deep_search(record, icu);
        if (!weight)
            weight = profile_first_value(record, plain);
        if (!weight)
            weight = profile_deep_search(record, plain);
        out.weight_kg = in_range(profile_number(weight), PROFILE_WEIGHT_MIN_KG, PROFILE_WEIGHT_MAX_KG);
    });
    guarded([&] {
        const std::initializer_list<std::string_view> keys { "birthday", "dob", "birthdate", "birth_date",
            "birthDate", "date_of_birth", "dateOfBirth", "dateOfBirthUtc", "birth_day", "icu_date_of_birth",
            "icuDateOfBirth" };
        // The deep search runs when the near containers hold none of the keys. A value that is
        // found but cannot be read as a date does not start another search.
        const Json* value = profile_first_value(record, keys);
        if (!value)
            value = profile_deep_search(record, keys);
        out.birthday = profile_date(value);
    });
    return out;
}

} // namespace bm
