// Text rules used everywhere: white space, blank, number text, rounding, code points, placeholders, regex.
//
// The stored files and the texts users see follow Python's conventions (its str.strip,
// float repr, round and str.format with named fields). Each rule lives here once.
#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace bm {

// ---- White space and blank ----------------------------------------------------------------------------

// The white-space set of str.isspace: \t \n \v \f \r, U+001C..U+001F, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_py_space(char32_t cp) noexcept;

// Removes that white space at both ends (or one end).
QString py_strip(const QString& text);
QString py_lstrip(const QString& text);
QString py_rstrip(const QString& text);
std::string py_strip(std::string_view utf8);

// Empty, or nothing but that white space.
bool is_blank_text(const QString& text) noexcept;
bool is_blank_text(std::string_view utf8) noexcept;

// ---- Numbers -------------------------------------------------------------------------------------------

// Shortest round-trip text of a double with the float repr's layout: "3.0", "0.1", "16.666666666666668",
// "1e+16", "1.5e-05", "inf", "nan".
std::string py_float_repr(double value);

// Rounding of halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value) noexcept;
// Python's round(value, ndigits): correctly rounded decimal, exact ties to even.
double py_round(double value, int ndigits) noexcept;

// int() and float() of text: surrounding white space allowed, an optional sign, "_" between digits;
// float also takes exponents, "inf", "infinity" and "nan" in any case. std::nullopt when the text is not one.
std::optional<long long> parse_py_int(const QString& text) noexcept;
std::optional<double> parse_py_float(const QString& text) noexcept;

// ---- Code points ---------------------------------------------------------------------------------------

// Lengths and cuts count code points, never UTF-16 units: an emoji is one character and is never split.
qsizetype code_point_count(const QString& text) noexcept;
QString code_point_left(const QString& text, qsizetype count);
QString code_point_mid(const QString& text, qsizetype start, qsizetype count = -1);

// ---- Placeholders --------------------------------------------------------------------------------------

using NamedValues = QHash<QString, QString>;

// str.format with named fields only: "{name}" is replaced by its value, "{{" and "}}" are literal braces.
// std::nullopt on any failure (a stray brace, an unknown name, a positional, indexed or formatted field).
std::optional<QString> format_named(const QString& text, const NamedValues& values);
// The formatted text, or the text unformatted when formatting fails.
QString format_named_or_raw(const QString& text, const NamedValues& values);

// ---- Regular expressions -------------------------------------------------------------------------------

// \w, \d, \s and \b match Unicode letters and digits ("Hügel"), as user text needs.
QRegularExpression unicode_regex(const QString& pattern,
    QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

} // namespace bm
