// The form values an Intervals profile gives the athlete page: where each is looked up in the profile, how it is
// read and which values are plausible. Pure: no widget, no settings, safe on any thread.
#pragma once

#include "core/base/json_text.h"

#include <QDate>
#include <QString>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace bm {

// Plausible ranges of a fetched profile (a value outside leaves its field as it is).
inline constexpr double PROFILE_FTP_MAX = 2000.0;
inline constexpr double PROFILE_HEIGHT_MIN_CM = 50.0;
inline constexpr double PROFILE_HEIGHT_MAX_CM = 250.0;
// A height up to this is taken as metres.
inline constexpr double PROFILE_HEIGHT_METRES_MAX = 3.0;
inline constexpr double PROFILE_WEIGHT_MIN_KG = 20.0;
inline constexpr double PROFILE_WEIGHT_MAX_KG = 350.0;
// How far below the record the deep search looks.
inline constexpr int PROFILE_DEEP_SEARCH_DEPTH = 3;
// An epoch number above this counts as milliseconds.
inline constexpr double PROFILE_EPOCH_MILLIS_ABOVE = 10000000000.0;

// What a profile gives each form field; std::nullopt leaves the field as it is.
struct ProfileFormValues {
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> gender_word; // "Mann", "Frau" or "Divers"
    std::optional<int> ftp;
    std::optional<double> height_cm;
    std::optional<double> weight_kg;
    std::optional<QDate> birthday;
};

// The values of a profile record (anything but an object gives none).
ProfileFormValues profile_form_values(const Json& record);

// The lookups the table is made of, for whoever needs one of them alone.
// First value of `keys`: the record itself, then its `athlete`, `profile`, `settings` objects; the container
// order before the key order; the first key present with a non-null value.
const Json* profile_first_value(const Json& record, std::initializer_list<std::string_view> keys) noexcept;
// Depth first from the record (depth 0) to PROFILE_DEEP_SEARCH_DEPTH: an object holding one of the keys with a
// non-null value gives it, else its values in order; a list its items in order.
const Json* profile_deep_search(const Json& record, std::initializer_list<std::string_view> keys) noexcept;
// A number as it is; a text trimmed, with a decimal comma read as a point; nothing else.
std::optional<double> profile_number(const Json* value) noexcept;
// An object of year, month and day; seconds since 1970 UTC as the local date (milliseconds above
// PROFILE_EPOCH_MILLIS_ABOVE); a text as "yyyy-MM-dd" (its first ten), "dd.MM.yyyy", "dd/MM/yyyy", "MM/dd/yyyy",
// "yyyy/MM/dd", then its first ten with "/" as "-".
std::optional<QDate> profile_date(const Json* value) noexcept;
// The stored gender word of a profile value; std::nullopt for a word outside the three lists.
std::optional<QString> profile_gender_word(const Json* value) noexcept;

} // namespace bm
