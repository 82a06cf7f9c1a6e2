/*
 * Reads numbers, dates and durations from text by Python-like rules, and offers helpers for code
 * points, HTML, named placeholders and sport names. The integer and float parsers share the same
 * clean-up of digits and underscores, and the duration code builds on both. Plan dates take a
 * lenient path first and the strict ISO 8601 reader second; the date range of a plan is collected
 * through them. Unreadable input gives nullopt from the parsers and 0 from the duration functions,
 * while a plan without a readable date throws. No function here changes shared state.
 */
#include "core/base/utils.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bm {

// ---- Numbers -------------------------------------------------------------------------------------------

double round_half_even(double value) noexcept { return std::nearbyint(value); }

std::optional<long long> seconds_from_minutes(double minutes) noexcept
{
    // Rounding comes before the range check, so the check sees the value that is converted: 1.5
    // minutes give 90, and a tiny negative input that rounds to -0.0 passes as 0.
    const double seconds = round_half_even(minutes * 60.0);
    // 2^63 is exact as a double; every smaller double converts without overflow.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<long long>(seconds);
}

// Rounds to ndigits decimals, or to tens, hundreds and so on for negative ndigits. NaN and
// infinities come back unchanged.
double py_round(double value, int ndigits) noexcept
{
    if (!std::isfinite(value))
        return value;
    if (ndigits > 300 || ndigits < -300)
        return ndigits > 0 ? value : 0.0 * value;
    // 1250 with ndigits -2 has scale 100: 12.5 rounds to the even 12, and the result is 1200.
    if (ndigits < 0) {
        const double scale = std::pow(10.0, -ndigits);
        return round_half_even(value / scale) * scale;
    }
    // printf rounds the exact binary value correctly, exact ties to even, like Python's round.
    char buf[512];
    // 2.675 with two digits gives 2.67, because the stored binary value lies just below 2.675.
    // Scaling by 100 first could lose that difference. snprintf and strtod follow the same locale
    // setting for the decimal point, so the text reads back correctly.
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
            // A digit must stand on both sides: "1_000" becomes "1000", while "_1", "1_" and
            // "1__0" are refused.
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

// Strips the text and reduces it to ASCII for the parsers below. Signs, points and letters pass
// through unchecked; the parsers judge them.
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
            out.push_back(char('0' + c.digitValue()));
            continue;
        }
        // Surrogate halves end here too, so digits outside the Basic Multilingual Plane make the
        // text unreadable.
        if (c.unicode() >= 0x80)
            return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    return out;
}

} // namespace

// Reads an optional sign and decimal digits that must fill the whole stripped text; a value
// outside the range of long long gives nullopt. The catch keeps a failed allocation from leaving
// this noexcept function, which would end the program.
std::optional<long long> parse_py_int(const QString& text) noexcept
{
    try {
        auto raw = ascii_number_text(text);
        if (!raw)
            return std::nullopt;
        auto s = strip_underscores(*raw);
        if (!s || s->empty())
            return std::nullopt;
        size_t i = 0;
        bool negative = false;
        if ((*s)[0] == '+' || (*s)[0] == '-') {
            negative = (*s)[0] == '-';
            i = 1;
        }
        // One sign only: digits must follow ("--5" and "+-5" are no numbers).
        if (i >= s->size() || !std::isdigit(static_cast<unsigned char>((*s)[i])))
            return std::nullopt;
        unsigned long long magnitude = 0;
        // The sign is already skipped, since from_chars takes no "+". An overflow shows in ec, and
        // trailing characters as in "12a" show in ptr.
        auto res = std::from_chars(s->data() + i, s->data() + s->size(), magnitude);
        if (res.ec != std::errc() || res.ptr != s->data() + s->size())
            return std::nullopt;
        // The magnitude of the smallest value is one above the largest: negate in unsigned arithmetic.
        constexpr auto max_positive = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        if (!negative)
            return magnitude <= max_positive ? std::optional<long long>(static_cast<long long>(magnitude))
                                             : std::nullopt;
        if (magnitude > max_positive + 1)
            return std::nullopt;
        // The magnitude 2^63 has no positive long long, so the smallest value is returned directly
        // instead of being cast and negated.
        return magnitude == max_positive + 1 ? std::numeric_limits<long long>::min()
                                             : -static_cast<long long>(magnitude);
    } catch (...) {
        return std::nullopt;
    }
}

// Reads a decimal number, "inf", "infinity" or "nan" in any letter case. Infinities and NaN are
// valid results here, so callers that need a finite number must check, as finite_float does.
std::optional<double> parse_py_float(const QString& text) noexcept
{
    try {
        auto raw = ascii_number_text(text);
        if (!raw)
            return std::nullopt;
        std::string lower;
        for (char c : *raw)
            lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        std::string body = lower;
        double sign = 1.0;
        // The sign is taken off here because from_chars refuses a leading "+". It is multiplied
        // back in at the end, which also keeps "-0" as -0.0.
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            sign = body[0] == '-' ? -1.0 : 1.0;
            body.erase(0, 1);
        }
        // One sign only, as for parse_py_int.
        if (!body.empty() && (body[0] == '+' || body[0] == '-'))
            return std::nullopt;
        if (body == "inf" || body == "infinity")
            return sign * std::numeric_limits<double>::infinity();
        if (body == "nan")
            return std::numeric_limits<double>::quiet_NaN();
        // Runs after the names were compared, so an underscore within "inf" is not dropped to make
        // a match.
        auto s = strip_underscores(body);
        if (!s || s->empty())
            return std::nullopt;
        // Only digits, one point, and an exponent: no hex, no "inf" spelled otherwise.
        for (char c : *s)
            if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == '+' || c == '-'))
                return std::nullopt;
        double value = 0;
        // from_chars stops at the first character that does not fit, so "1.5.2" and "1e" parse in
        // part and are refused below because ptr is not at the end.
        auto res = std::from_chars(s->data(), s->data() + s->size(), value, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            // Overflow gives inf and underflow 0, as Python does.
            value = std::strtod(s->c_str(), nullptr);
        } else if (res.ec != std::errc() || res.ptr != s->data() + s->size()) {
            return std::nullopt;
        }
        return sign * value;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Code points ---------------------------------------------------------------------------------------

std::size_t code_point_count(std::string_view utf8) noexcept
{
    // Every byte but a continuation byte starts a code point.
    return std::size_t(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A surrogate pair counts once and an unpaired half counts as one: a letter followed by an emoji
// outside the Basic Multilingual Plane has size 3 and count 2.
qsizetype code_point_count(const QString& text) noexcept
{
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
    // Pairs are recognised by the same test as in code_point_count, so both agree on where a code
    // point starts. A cp_index of 0 or less gives 0.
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

// Cuts by code points, so a surrogate pair is not split; a count beyond the end gives the whole
// text.
QString code_point_left(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    return text.left(unit_index(text, count));
}

QString code_point_mid(const QString& text, qsizetype start, qsizetype count)
{
    // A negative start counts as 0, and a negative count means everything up to the end.
    const qsizetype from = unit_index(text, std::max<qsizetype>(start, 0));
    if (count < 0)
        return text.mid(from);
    // The count runs on the remaining text, which starts at a code point, and yields a length in
    // UTF-16 units. For "a", an emoji and "b", start 1 and count 1 give from 1 and rest_units 2.
    const qsizetype rest_units = unit_index(text.mid(from), count);
    return text.mid(from, rest_units);
}

// ---- Markup --------------------------------------------------------------------------------------------

QString html_escape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    // One pass over the input, so the "&" of an inserted entity is not escaped again. Both kinds
    // of quotes are replaced, which lets the result stand in an attribute value with either.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#x27;");
            break;
        default:
            out += c;
        }
    }
    return out;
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
            if (i + 1 < n && text.at(i + 1) == u'{') {
                out += u'{';
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0)
                return std::nullopt;
            // The name reaches up to the nearest "}", so in "{a{b}" it is "a{b" and the text is
            // refused.
            const QString name = text.mid(i + 1, close - i - 1);
            if (name.isEmpty() || name.contains(u'{'))
                return std::nullopt;
            // Conversions, format specs, attribute and index access are not supported.
            for (QChar nc : name)
                if (nc == u'!' || nc == u':' || nc == u'.' || nc == u'[')
                    return std::nullopt;
            // A leading digit would be a positional field such as "{0}", which named values cannot
            // fill.
            if (name.at(0).isDigit())
                return std::nullopt;
            auto it = values.constFind(name);
            if (it == values.constEnd())
                return std::nullopt;
            // The value goes straight to the output and is not scanned, so braces inside it stay
            // as they are.
            out += *it;
            // Stands on the closing brace; the loop's own step then moves past it.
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
    // The fallback is the text exactly as given, so doubled braces stay doubled in it.
    auto formatted = format_named(text, values);
    return formatted ? *formatted : text;
}

// ---- Regular expressions -------------------------------------------------------------------------------

QRegularExpression unicode_regex(const QString& pattern, QRegularExpression::PatternOptions options)
{
    // With this option \w, \d, \s and \b follow Unicode properties; without it they would know
    // only ASCII, and a letter such as "ü" would not match \w.
    return QRegularExpression(pattern, options | QRegularExpression::UseUnicodePropertiesOption);
}

// ---- Plan vocabulary: dates, durations, sports -----------------------------------------------------------

namespace {

// QChar::isDigit would also accept digits of other scripts, for which the subtraction in
// digits_value gives wrong numbers.
bool is_ascii_digit(QChar c) noexcept { return c >= u'0' && c <= u'9'; }

// Whether `count` ASCII digits stand at `pos`.
bool digits_at(QStringView s, qsizetype pos, qsizetype count) noexcept
{
    // The bounds are checked here, so callers can ask about positions beyond the end and simply
    // get false.
    if (pos < 0 || pos + count > s.size())
        return false;
    for (qsizetype i = pos; i < pos + count; ++i)
        if (!is_ascii_digit(s.at(i)))
            return false;
    return true;
}

// The value of the ASCII digits at `pos` (checked by digits_at first).
int digits_value(QStringView s, qsizetype pos, qsizetype count) noexcept
{
    int v = 0;
    for (qsizetype i = pos; i < pos + count; ++i)
        v = v * 10 + (s.at(i).unicode() - u'0');
    return v;
}

std::optional<QDate> calendar_date(int year, int month, int day) noexcept
{
    // QDate itself accepts negative years, hence the separate test.
    if (year < 1 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

std::optional<QDate> ordinal_date(int year, int day_of_year) noexcept
{
    // Day 366 passes only in a leap year: 366 of 2024 is 31 December, 366 of 2025 is refused.
    if (year < 1 || day_of_year < 1 || day_of_year > QDate(year, 1, 1).daysInYear())
        return std::nullopt;
    return QDate(year, 1, 1).addDays(day_of_year - 1);
}

std::optional<QDate> week_date(int year, int week, int weekday) noexcept
{
    if (year < 1 || week < 1 || weekday < 1 || weekday > 7)
        return std::nullopt;
    // 28 December always lies in the last ISO week of its year.
    if (week > QDate(year, 12, 28).weekNumber())
        return std::nullopt;
    // 4 January always lies in week 1.
    const QDate jan4(year, 1, 4);
    // For 2026, 4 January is a Sunday (day 7), so the step is -6 and week 1 starts on 29 December
    // 2025. A week date can thus lie in the neighbouring calendar year.
    const QDate week1_monday = jan4.addDays(1 - jan4.dayOfWeek());
    return week1_monday.addDays(qint64(week - 1) * 7 + (weekday - 1));
}

// The date part of an ISO 8601 text, extended or basic form.
std::optional<QDate> iso_date_part(QStringView d) noexcept
{
    const qsizetype n = d.size();
    // The shortest forms, "2026W05" and "2026032", have 7 characters and the longest,
    // "2026-02-01", has 10. The lower bound also makes the reads at index 4 and 5 valid.
    if (n < 7 || n > 10 || !digits_at(d, 0, 4))
        return std::nullopt;
    const int year = digits_value(d, 0, 4);
    const QChar c4 = d.at(4);
    if (c4 == u'-') {
        if (n == 10 && digits_at(d, 5, 2) && d.at(7) == u'-' && digits_at(d, 8, 2))
            return calendar_date(year, digits_value(d, 5, 2), digits_value(d, 8, 2));
        // "2026-032" and "2026-W05" are both 8 long; three digits after the dash mark the day of
        // the year, here 1 February.
        if (n == 8 && digits_at(d, 5, 3))
            return ordinal_date(year, digits_value(d, 5, 3));
        if (d.at(5) == u'W' && digits_at(d, 6, 2)) {
            // A week without a weekday stands for its Monday.
            if (n == 8)
                return week_date(year, digits_value(d, 6, 2), 1);
            if (n == 10 && d.at(8) == u'-' && digits_at(d, 9, 1))
                return week_date(year, digits_value(d, 6, 2), digits_value(d, 9, 1));
        }
        return std::nullopt;
    }
    if (c4 == u'W' && digits_at(d, 5, 2)) {
        if (n == 7)
            return week_date(year, digits_value(d, 5, 2), 1);
        if (n == 8 && digits_at(d, 7, 1))
            return week_date(year, digits_value(d, 5, 2), digits_value(d, 7, 1));
        return std::nullopt;
    }
    // Without separators the length decides: 8 digits are year, month and day, 7 are year and day
    // of the year.
    if (n == 8 && digits_at(d, 0, 8))
        return calendar_date(year, digits_value(d, 4, 2), digits_value(d, 6, 2));
    if (n == 7 && digits_at(d, 0, 7))
        return ordinal_date(year, digits_value(d, 4, 3));
    return std::nullopt;
}

// A decimal fraction (",5" or ".25") at `pos`; moves `pos` past it.
void skip_fraction(QStringView s, qsizetype& pos) noexcept
{
    // The mark is taken only when a digit follows, so a trailing point stays unread and the caller
    // refuses the text for it.
    if (pos + 1 < s.size() && (s.at(pos) == u'.' || s.at(pos) == u',') && is_ascii_digit(s.at(pos + 1))) {
        pos += 1;
        while (pos < s.size() && is_ascii_digit(s.at(pos)))
            ++pos;
    }
}

// hh[:mm[:ss]] or hh[mm[ss]] at `pos`, the last part optionally with a fraction; moves `pos` past it.
// `max_hour` 24 allows the end of day 24:00.
bool read_clock(QStringView s, qsizetype& pos, int max_hour, bool allow_seconds, bool allow_fraction) noexcept
{
    if (!digits_at(s, pos, 2))
        return false;
    const int hour = digits_value(s, pos, 2);
    pos += 2;
    int minute = 0;
    int second = 0;
    bool fraction_nonzero = false;
    const bool extended = pos < s.size() && s.at(pos) == u':';
    // The width of the colon between the parts, 0 in the basic form, so that one set of position
    // sums serves both forms.
    const qsizetype step = extended ? 1 : 0;
    if (digits_at(s, pos + step, 2)) {
        pos += step;
        minute = digits_value(s, pos, 2);
        pos += 2;
        // The extended form needs a second colon. In "10:3045" reading stops after "10:30", and
        // the leftover "45" makes is_iso_time fail.
        if (allow_seconds && (!extended || (pos < s.size() && s.at(pos) == u':')) && digits_at(s, pos + step, 2)) {
            pos += step;
            second = digits_value(s, pos, 2);
            pos += 2;
        }
    } else if (extended) {
        return false;
    }
    if (allow_fraction) {
        // Marks the point or comma, so the loop checks the digits behind it; without a fraction
        // pos has not moved and the loop does not run.
        const qsizetype before = pos;
        skip_fraction(s, pos);
        for (qsizetype i = before + 1; i < pos; ++i)
            fraction_nonzero = fraction_nonzero || s.at(i) != u'0';
    }
    // Second 60 is let through for a leap second.
    if (minute > 59 || second > 60)
        return false;
    // Hour 24 is valid only as the exact end of the day: "24:00" passes, "24:00:00.5" does not.
    if (hour > max_hour || (hour == 24 && (minute || second || fraction_nonzero)))
        return false;
    return true;
}

// A time of day with an optional offset, filling the whole of `t`.
bool is_iso_time(QStringView t) noexcept
{
    qsizetype pos = 0;
    if (!read_clock(t, pos, 24, true, true))
        return false;
    if (pos == t.size())
        return true;
    const QChar c = t.at(pos);
    if ((c == u'Z' || c == u'z') && pos + 1 == t.size())
        return true;
    if (c != u'+' && c != u'-')
        return false;
    ++pos;
    // The offset goes up to 23:59, without seconds or fraction, and must end the text.
    return read_clock(t, pos, 23, false, false) && pos == t.size();
}

std::optional<QDate> iso8601_date(QStringView text) noexcept
{
    qsizetype sep = -1;
    // No date form contains a "T" or a blank, so the first one found must separate date and time.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'T' || c == u't' || c == u' ') {
            sep = i;
            break;
        }
    }
    if (sep < 0)
        return iso_date_part(text);
    // The time is only checked and then dropped; its offset does not move the date to another day.
    if (!is_iso_time(text.mid(sep + 1)))
        return std::nullopt;
    return iso_date_part(text.left(sep));
}

} // namespace

std::optional<QDate> parse_plan_date(const QString& text) noexcept
{
    const QString t = py_strip(text);
    if (t.isEmpty())
        return std::nullopt;
    // "YYYY-MM-DD..." wins: the rest is ignored and impossible days are clamped into the month.
    if (t.size() >= 10 && digits_at(t, 0, 4) && t.at(4) == u'-' && digits_at(t, 5, 2) && t.at(7) == u'-'
        && digits_at(t, 8, 2)) {
        // "2026-02-31" becomes 28 February and "2026-04-00" becomes 1 April. A month such as 13 is
        // not clamped but refused, and the strict reader is not tried after it.
        const int year = digits_value(t, 0, 4);
        const int month = digits_value(t, 5, 2);
        const int day = digits_value(t, 8, 2);
        if (year < 1 || month < 1 || month > 12)
            return std::nullopt;
        const int last = QDate(year, month, 1).daysInMonth();
        return QDate(year, month, std::clamp(day, 1, last));
    }
    return iso8601_date(t);
}

namespace {

int saturate_to_int(double seconds) noexcept
{
    // NaN fails every ordered comparison and would reach the cast below, which is undefined for
    // it, as it is for values outside int.
    if (std::isnan(seconds))
        return 0;
    if (seconds >= double(INT_MAX))
        return INT_MAX;
    if (seconds <= double(INT_MIN))
        return INT_MIN;
    return int(seconds);
}

std::optional<double> finite_float(const QString& text) noexcept
{
    // Drops "inf", "nan" and overflowing texts such as "1e999", which parse_py_float accepts.
    auto v = parse_py_float(text);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// "<part>m": minutes and two-digit seconds after a point, else decimal minutes.
std::optional<double> minutes_part(const QString& part) noexcept
{
    const qsizetype dot = part.indexOf(u'.');
    if (dot >= 0) {
        const QString after = part.mid(dot + 1);
        // "1.30" means 1 minute 30 seconds, 90 in all. "1.5" has one digit and "1.75" exceeds 59,
        // so both are read as decimal minutes: 90 and 105 seconds.
        if (after.size() == 2 && digits_at(after, 0, 2) && digits_value(after, 0, 2) <= 59) {
            const QString whole = part.left(dot);
            // Nothing before the point counts as 0 minutes, so ".30" gives 30 seconds.
            const auto minutes = whole.isEmpty() ? std::optional<long long>(0) : parse_py_int(whole);
            if (!minutes)
                return std::nullopt;
            return double(*minutes) * 60.0 + digits_value(after, 0, 2);
        }
    }
    const auto minutes = finite_float(part);
    if (!minutes)
        return std::nullopt;
    return round_half_even(*minutes * 60.0);
}

std::optional<double> seconds_part(const QString& part) noexcept
{
    const auto seconds = finite_float(part);
    if (!seconds)
        return std::nullopt;
    // Fractions of a second are cut, not rounded: "59.9" gives 59.
    return std::trunc(*seconds);
}

std::optional<double> clock_or_number(const QString& text) noexcept
{
    const QStringList parts = text.split(u':');
    // "1:30" is minutes and seconds, 90; "1:02:03" is 3600 + 120 + 3 = 3723. The parts have no
    // upper limit, so "90:00" gives 5400.
    if (parts.size() == 3 || parts.size() == 2) {
        const bool with_hours = parts.size() == 3;
        const auto hours = with_hours ? parse_py_int(parts.at(0)) : std::optional<long long>(0);
        const auto minutes = parse_py_int(parts.at(with_hours ? 1 : 0));
        const auto seconds = seconds_part(parts.back());
        if (!hours || !minutes || !seconds)
            return std::nullopt;
        return double(*hours) * 3600.0 + double(*minutes) * 60.0 + *seconds;
    }
    if (parts.size() != 1)
        return std::nullopt;
    // The limit itself still counts as minutes: "45" gives 2700 and "1000" gives 60000, but "1001"
    // gives 1001.
    const auto number = finite_float(text);
    if (!number)
        return std::nullopt;
    // Large bare numbers are seconds; everything else is minutes.
    return *number > 1000.0 ? std::trunc(*number) : round_half_even(*number * 60.0);
}

} // namespace

// Tries a trailing "m" or "s" first, then clock notation or a bare number. Unreadable text gives 0
// just like an empty one, so callers cannot tell it from a real zero; results beyond int are held
// at its limits.
int convert_duration_str(const QString& text) noexcept
{
    try {
        const QString t = py_strip(text);
        if (t.isEmpty())
            return 0;
        const QChar last = t.back();
        if (last == u'm' || last == u'M') {
            if (auto seconds = minutes_part(py_strip(t.chopped(1))))
                return saturate_to_int(*seconds);
        }
        if (last == u's' || last == u'S') {
            if (auto seconds = seconds_part(py_strip(t.chopped(1))))
                return saturate_to_int(*seconds);
        }
        if (auto seconds = clock_or_number(t))
            return saturate_to_int(*seconds);
        return 0;
    } catch (...) {
        return 0;
    }
}

int convert_duration_str(const Json* value) noexcept
{
    // A null pointer, and JSON that is neither text nor number, such as true or a list, counts as
    // no duration.
    if (!value || !(value->is_string() || value->is_number()))
        return 0;
    try {
        // Numbers are passed on as text, so they follow the same rules for minutes and seconds as
        // typed input.
        return convert_duration_str(qs(text_of(value)));
    } catch (...) {
        return 0;
    }
}

int convert_duration_str(const Json& value) noexcept { return convert_duration_str(&value); }

int convert_duration_str(const char* utf8) noexcept
{
    try {
        return utf8 ? convert_duration_str(QString::fromUtf8(utf8)) : 0;
    } catch (...) {
        return 0;
    }
}

QString map_sport_to_event_type(const QString& raw_sport)
{
    struct Row {
        std::initializer_list<const char*> needles;
        const char* type;
    };
    // The order of the rows decides, not the order of the words: "run, then walk" gives Walk
    // because that row comes first. Needles also match inside longer words, so a new short one can
    // catch unrelated names.
    static const Row rows[] = {
        { { "hike", "hiking", "wandern", "trek", "trekking" }, "Hike" },
        { { "walk", "walking", "gehen", "spazier", "spazieren" }, "Walk" },
        { { "run" }, "Run" },
        { { "bike", "ride", "cycle" }, "Ride" },
        { { "swim", "swimming" }, "Swim" },
        { { "strength", "weight", "gym", "resistance", "kraft", "gewicht" }, "WeightTraining" },
        { { "yoga", "stretch", "mobility" }, "Other" },
    };
    const QString lower = raw_sport.toLower();
    // An empty name and one that matches no row end in the same type.
    if (lower.isEmpty())
        return QStringLiteral("Ride");
    for (const Row& row : rows)
        for (const char* needle : row.needles)
            if (lower.contains(QLatin1String(needle)))
                return QLatin1String(row.type);
    return QStringLiteral("Ride");
}

QString map_sport_to_event_type(const Json* raw_sport)
{
    return map_sport_to_event_type(raw_sport ? qs(text_of(raw_sport)) : QString());
}

// Finds the earliest and latest date in one pass, whatever the order of the items. Items with a
// blank or unreadable date are skipped, and a single date is returned as both ends.
std::pair<QDate, QDate> get_date_range_from_plan(const Json& items)
{
    QDate first;
    QDate last;
    if (items.is_array()) {
        for (const Json& item : items) {
            const Json* date = find_member(item, "date");
            if (is_blank(date))
                continue;
            const auto d = parse_plan_date(qs(text_of(date)));
            if (!d)
                continue;
            if (!first.isValid() || *d < first)
                first = *d;
            if (!last.isValid() || *d > last)
                last = *d;
        }
    }
    // first is set with the first readable date, so it is still invalid for an empty list, for
    // JSON that is no array, and when every item was skipped.
    if (!first.isValid())
        throw DateRangeError("No valid 'date' fields in plan.");
    return { first, last };
}

} // namespace bm
