/*
 * Applies Python's text and number conventions to QString and std::string values. The functions
 * keep no state of their own and work on their arguments alone. Trimming and blank tests rest on
 * is_py_space through two index helpers, and the number parsers start from the same trimming.
 * Parsing then runs in stages, from ASCII digits to underscore removal to std::from_chars, and a
 * stage that rejects the text ends it with std::nullopt. The code point functions share one rule
 * for surrogate pairs, so a count from one fits as an index for another.
 */
#include "core/utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bm {

// ---- White space and blank ----------------------------------------------------------------------------

bool is_py_space(char32_t cp) noexcept
{
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range stops at U+200A, so the zero-width space U+200B counts as text and is not
        // stripped.
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// All white-space code points are in the BMP, so UTF-16 units can be tested one by one.
qsizetype first_non_space(const QString& text)
{
    // Empty or blank text gives text.size(), which is_blank_text uses as its test.
    qsizetype i = 0;
    while (i < text.size() && is_py_space(text.at(i).unicode()))
        ++i;
    return i;
}

qsizetype end_non_space(const QString& text, qsizetype from)
{
    // The lower bound keeps the result at or above `from`, so blank text yields a length of zero
    // instead of a negative one.
    qsizetype j = text.size();
    while (j > from && is_py_space(text.at(j - 1).unicode()))
        --j;
    return j;
}

} // namespace

QString py_strip(const QString& text)
{
    const qsizetype i = first_non_space(text);
    const qsizetype j = end_non_space(text, i);
    // For two spaces, "ab" and one space, i is 2 and j is 4, so mid(2, 2) gives "ab". Text with
    // nothing to trim is returned as it is, sharing its data instead of copying it.
    return (i == 0 && j == text.size()) ? text : text.mid(i, j - i);
}

QString py_lstrip(const QString& text) { return text.mid(first_non_space(text)); }

QString py_rstrip(const QString& text) { return text.left(end_non_space(text, 0)); }

std::string py_strip(std::string_view utf8)
{
    // The round trip through UTF-16 lets multi-byte spaces be recognised. Bytes that are not valid
    // UTF-8 come back as replacement characters.
    return py_strip(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toStdString();
}

bool is_blank_text(const QString& text) noexcept { return first_non_space(text) == text.size(); }

bool is_blank_text(std::string_view utf8) noexcept
{
    // Fast path for plain ASCII, the common case.
    bool ascii = true;
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        // An ASCII byte is its own code point, so a visible one settles the answer without
        // decoding, even when other characters follow.
        if (!is_py_space(u))
            return false;
    }
    // An empty view also ends here, since the loop never clears the flag.
    if (ascii)
        return true;
    // Reached when only white space precedes the first non-ASCII byte. That byte may begin a space
    // such as U+00A0, which takes two bytes in UTF-8, so the whole text is decoded.
    return is_blank_text(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

// ---- Numbers -------------------------------------------------------------------------------------------

std::string py_float_repr(double value)
{
    // NaN is tested first and its sign is dropped, while infinity keeps its sign.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits in scientific form: "d.ddde+XX".
    char buf[64];
    // Without a precision argument, to_chars writes the fewest digits that read back as the same
    // double. That is 17 at most, so with sign, point and exponent the text stays well within the
    // buffer.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    bool negative = false;
    // The sign comes off so that positions in `digits` count digits only. It goes back on at the
    // end, which also makes negative zero "-0.0".
    if (!mant.empty() && mant[0] == '-') {
        negative = true;
        mant.erase(0, 1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits.push_back(c);
    std::string out;
    // Plain notation covers exponents from -4 to 15: 0.0001 stays "0.0001", while 0.00001 becomes
    // "1e-05" and 1e16 becomes "1e+16".
    if (exp10 < -4 || exp10 >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        // The exponent has a sign and at least two digits; a three-digit one is written in full,
        // as in "1e+100".
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    } else if (exp10 < 0) {
        // 0.05 has the digit "5" and exponent -2, so one zero goes between the point and the
        // digit.
        out = "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    } else {
        const size_t int_len = size_t(exp10) + 1;
        // 1500.0 has digits "15" and exponent 3: int_len is 4, two zeros are added and ".0" marks
        // it as a float. 16.25 has digits "1625" and int_len 2, so the point goes after "16".
        if (digits.size() <= int_len)
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        else
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return negative ? "-" + out : out;
}

// nearbyint follows the current floating-point rounding mode, which is to nearest even unless the
// program changes it.
double round_half_even(double value) noexcept { return std::nearbyint(value); }

double py_round(double value, int ndigits) noexcept
{
    if (!std::isfinite(value))
        return value;
    // Beyond 300 places the value is returned unchanged; below -300 the result is a zero with the
    // sign of the value.
    if (ndigits > 300 || ndigits < -300)
        return ndigits > 0 ? value : 0.0 * value;
    if (ndigits < 0) {
        const double scale = std::pow(10.0, -ndigits);
        // Negative ndigits rounds to tens, hundreds and so on: 1250 with -2 becomes 12.5, then 12,
        // then 1200.
        return round_half_even(value / scale) * scale;
    }
    // printf rounds the exact binary value correctly, exact ties to even, like Python's round.
    char buf[512];
    // 2.675 is stored slightly below that decimal, so two places give 2.67. Output longer than the
    // buffer is cut, but that takes over 200 integer digits, and numbers that large have no
    // fraction, so only zeros are lost. Both calls use the same C locale, so strtod reads the
    // decimal separator written here.
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
    return std::strtod(buf, nullptr);
}

namespace {

// Digits with single "_" between them, as int() and float() allow; the result has the "_" removed.
std::optional<std::string> strip_underscores(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // The neighbours are read from the input, not from `out`, so "1_000" passes while
            // "1__0", "_1", "1_" and "1_.5" fail.
            const bool ok = i > 0 && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i - 1]))
                && std::isdigit(static_cast<unsigned char>(s[i + 1]));
            if (!ok)
                return std::nullopt;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

std::optional<std::string> ascii_number_text(const QString& text)
{
    const QString t = py_strip(text);
    if (t.isEmpty())
        return std::nullopt;
    std::string out;
    out.reserve(size_t(t.size()));
    for (QChar c : t) {
        // Other decimal digits count as their values, as int() reads them.
        if (c.isDigit() && c.unicode() >= 0x80) {
            // The Arabic-Indic digit three, U+0663, becomes "3".
            out.push_back(char('0' + c.digitValue()));
            continue;
        }
        // Other non-ASCII units, such as the minus sign U+2212 or half of a surrogate pair, reject
        // the whole text.
        if (c.unicode() >= 0x80)
            return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    return out;
}

} // namespace

std::optional<long long> parse_py_int(const QString& text) noexcept
{
    // Building the strings can throw, and an exception leaving a noexcept function would end the
    // program.
    try {
        auto raw = ascii_number_text(text);
        if (!raw)
            return std::nullopt;
        auto s = strip_underscores(*raw);
        if (!s || s->empty())
            return std::nullopt;
        size_t i = 0;
        bool negative = false;
        // from_chars does not accept a leading plus, so the sign is read here and applied to the
        // result.
        if ((*s)[0] == '+' || (*s)[0] == '-') {
            negative = (*s)[0] == '-';
            i = 1;
        }
        // A sign with nothing after it is not a number.
        if (i >= s->size())
            return std::nullopt;
        long long value = 0;
        auto res = std::from_chars(s->data() + i, s->data() + s->size(), value);
        // from_chars stops at the first character it cannot use. Comparing the end pointer rejects
        // "12.0", and the error code rejects values beyond long long.
        if (res.ec != std::errc() || res.ptr != s->data() + s->size())
            return std::nullopt;
        return negative ? -value : value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<double> parse_py_float(const QString& text) noexcept
{
    try {
        auto raw = ascii_number_text(text);
        if (!raw)
            return std::nullopt;
        std::string lower;
        // Lower case lets one comparison cover each spelling of "inf" and "nan", and leaves "e" as
        // the only exponent letter.
        for (char c : *raw)
            lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        std::string body = lower;
        double sign = 1.0;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            sign = body[0] == '-' ? -1.0 : 1.0;
            body.erase(0, 1);
        }
        if (body == "inf" || body == "infinity")
            return sign * std::numeric_limits<double>::infinity();
        if (body == "nan")
            return std::numeric_limits<double>::quiet_NaN();
        // Underscores are removed after the word tests, so "i_nf" cannot turn into "inf".
        auto s = strip_underscores(body);
        if (!s || s->empty())
            return std::nullopt;
        // Only digits, one point, and an exponent: no hex, no "inf" spelled otherwise.
        for (char c : *s)
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' || c == '-'))
                return std::nullopt;
        double value = 0;
        auto res = std::from_chars(s->data(), s->data() + s->size(), value, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            // Overflow gives inf and underflow 0, as Python does.
            value = std::strtod(s->c_str(), nullptr);
        } else if (res.ec != std::errc() || res.ptr != s->data() + s->size()) {
            // Text left over after the number fails here, such as the second point in "1.2.3" or
            // the bare "e" in "1e".
            return std::nullopt;
        }
        return sign * value;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Code points ---------------------------------------------------------------------------------------

qsizetype code_point_count(const QString& text) noexcept
{
    // A surrogate pair counts once, and so does a lone surrogate. unit_index steps by the same
    // rule.
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

namespace {

// The UTF-16 index at which code point number `cp_index` starts (text.size() when past the end).
qsizetype unit_index(const QString& text, qsizetype cp_index)
{
    // For "a", an emoji and "b", index 2 gives unit 3, because the emoji takes two units.
    qsizetype i = 0;
    for (qsizetype n = 0; n < cp_index && i < text.size(); ++n) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            i += 2;
        else
            ++i;
    }
    return i;
}

} // namespace

QString code_point_left(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    return text.left(unit_index(text, count));
}

QString code_point_mid(const QString& text, qsizetype start, qsizetype count)
{
    // A negative start counts as 0, and a start past the end gives an empty result.
    const qsizetype from = unit_index(text, std::max<qsizetype>(start, 0));
    if (count < 0)
        return text.mid(from);
    // Counting begins again at `from`, so this is a length in UTF-16 units and not a position in
    // the full text.
    const qsizetype rest_units = unit_index(text.mid(from), count);
    return text.mid(from, rest_units);
}

// ---- Placeholders --------------------------------------------------------------------------------------

std::optional<QString> format_named(const QString& text, const NamedValues& values)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'{') {
            // The doubled brace is tested before a field is looked for, so "{{name}}" yields
            // "{name}" without a lookup.
            if (i + 1 < n && text.at(i + 1) == u'{') {
                out += u'{';
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0)
                return std::nullopt;
            const QString name = text.mid(i + 1, close - i - 1);
            // Rejects "{}" and text such as "{a{b}", where a second brace opens before the first
            // field closes.
            if (name.isEmpty() || name.contains(u'{'))
                return std::nullopt;
            // Conversions, format specs, attribute and index access are not supported.
            for (QChar nc : name)
                if (nc == u'!' || nc == u':' || nc == u'.' || nc == u'[')
                    return std::nullopt;
            // A leading digit marks a positional field such as "{0}".
            if (name.at(0).isDigit())
                return std::nullopt;
            auto it = values.constFind(name);
            if (it == values.constEnd())
                return std::nullopt;
            // The value is appended without being scanned, so braces inside it stay as they are.
            out += *it;
            // The loop's own increment then steps past the closing brace.
            i = close;
        } else if (c == u'}') {
            if (i + 1 < n && text.at(i + 1) == u'}') {
                out += u'}';
                ++i;
                continue;
            }
            return std::nullopt;
        } else {
            out += c;
        }
    }
    return out;
}

QString format_named_or_raw(const QString& text, const NamedValues& values)
{
    // Formatting is all or nothing: one unknown name returns the whole text raw, with "{{" still
    // doubled.
    auto formatted = format_named(text, values);
    return formatted ? *formatted : text;
}

// ---- Regular expressions -------------------------------------------------------------------------------

QRegularExpression unicode_regex(const QString& pattern, QRegularExpression::PatternOptions options)
{
    // The option is added to those of the caller, so a choice such as case-insensitive matching
    // still holds.
    return QRegularExpression(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace bm
