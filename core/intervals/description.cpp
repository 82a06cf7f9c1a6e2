/*
 * Builds the description text of a calendar event and reads markers back out of it. Header lines,
 * plan marker, user text and steps are collected in one list and joined at the end. Step objects
 * become timed or named lines, while every other entry goes through the text rule. Duration tokens
 * on the timed and text paths meet in normalize_duration_token, so both write minutes and seconds
 * alike. Apart from the regular expressions compiled on first use, nothing is kept between calls.
 */
#include "core/intervals/description.h"

#include "core/plan/plan_records.h"
#include "core/base/utils.h"

#include <array>
#include <cmath>
#include <string_view>

namespace bm {

namespace {

// The mere presence of one of these keys, even with a null value, makes a step object a candidate
// for the timed form.
constexpr std::array<std::string_view, 4> TIMED_KEYS = { "duration", "duration_minutes", "duration_s", "duration_m" };
constexpr std::array<std::string_view, 3> STEP_NAME_KEYS = { "name", "type", "label" };
constexpr std::array<std::string_view, 4> STEP_DURATION_KEYS = { "duration", "duration_s", "duration_minutes", "time" };

const QString HARD_BREAK = QStringLiteral("  ");

// A line that already ends in two blanks stays as it is, so applying this twice adds nothing.
QString with_hard_break(const QString& line) { return line.endsWith(HARD_BREAK) ? line : line + HARD_BREAK; }

// Limited to 0-9 on purpose: QChar::isDigit would also accept digits of other scripts.
bool is_ascii_digits(QStringView text) noexcept
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// float() of a value: numbers and booleans as they are, texts as the float reader reads them.
std::optional<double> as_float(const Json& value) noexcept
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (auto number = number_of(value))
        return number;
    if (value.is_string())
        return parse_py_float(qs(value.get_ref<const std::string&>()));
    return std::nullopt;
}

// Booleans count as numbers here, so a duration of true is read as one minute.
bool is_number_like(const Json& value) noexcept { return value.is_number() || value.is_boolean(); }

// Whole minutes (halves to even) followed by "m"; std::nullopt when the number is not finite.
std::optional<QString> minutes_token(double minutes)
{
    const double rounded = round_half_even(minutes);
    // The bound is checked before the cast, because converting a double that does not fit into
    // long long is undefined behaviour.
    if (!std::isfinite(rounded) || std::fabs(rounded) > 1e15)
        return std::nullopt;
    return QString::number(static_cast<long long>(rounded)) + QLatin1Char('m');
}

// Whole minutes get the "m" form, anything else stays in seconds: 120 gives "2m", 90 gives "90s",
// 0 gives "0m".
QString seconds_token(long long seconds)
{
    if (seconds % 60 == 0)
        return QString::number(seconds / 60) + QLatin1Char('m');
    return QString::number(seconds) + QLatin1Char('s');
}

// The duration value of a timed step: `duration`; else `duration_minutes` as whole minutes; else `duration_s` as
// minutes or seconds. A value that does not convert is taken as its text.
std::optional<Json> timed_duration_value(const Json& step)
{
    // Null counts as absent and lets the next key decide. An empty text does not: it is returned
    // here and ends up as no token.
    if (const Json* duration = find_member(step, "duration"); duration && !duration->is_null())
        return *duration;
    if (const Json* minutes = find_member(step, "duration_minutes"); minutes && !minutes->is_null()) {
        // Halves go to the even neighbour: 44.5 gives "44m", 45.5 gives "46m".
        if (auto value = as_float(*minutes))
            if (auto token = minutes_token(*value))
                return Json(ss(*token));
        return Json(text_of(minutes));
    }
    if (const Json* seconds = find_member(step, "duration_s"); seconds && !seconds->is_null()) {
        // Fractions of a second are cut off before the choice of unit, so 120.9 becomes 120 and
        // then "2m". The range test comes first to keep the cast defined.
        if (auto value = as_float(*seconds); value && std::isfinite(*value) && std::fabs(*value) < 1e15)
            return Json(ss(seconds_token(static_cast<long long>(std::trunc(*value)))));
        return Json(text_of(seconds));
    }
    return std::nullopt;
}

// A bare number means minutes and is rounded to whole ones, so 12.5 gives "12m". A text keeps its
// precision through the token rule, so "12.5m" gives "750s".
QString duration_token(const std::optional<Json>& value)
{
    if (!value || value->is_null())
        return {};
    if (is_number_like(*value)) {
        if (auto token = minutes_token(*as_float(*value)))
            return normalize_duration_token(*token);
        return qs(text_of(*value));
    }
    return normalize_duration_token(py_strip(qtext_of(*value)));
}

// The tokens of a timed step in their order; empty when it names none.
QStringList timed_step_tokens(const Json& step)
{
    QStringList tokens;
    if (QString token = duration_token(timed_duration_value(step)); !token.isEmpty())
        tokens << token;
    if (member_truthy(step, "ramp"))
        tokens << QStringLiteral("ramp");
    // The first key that is not blank wins, so `zone_name` is used only without a usable `zone`.
    for (const char* key : { "zone", "zone_name" }) {
        if (!member_is_blank(step, key)) {
            tokens << member_trimmed(step, key);
            break;
        }
    }
    if (!member_is_blank(step, "cadence"))
        tokens << member_trimmed(step, "cadence");
    if (!member_is_blank(step, "intensity"))
        tokens << QStringLiteral("intensity=") + member_trimmed(step, "intensity");
    // Only null is left out; a power of 0 is still written.
    if (const Json* power = find_member(step, "power"); power && !power->is_null())
        tokens << QStringLiteral("P=") + qs(text_of(power));
    return tokens;
}

// Hours, minutes and seconds ("1:05:00") from an hour on, else minutes and seconds ("5:00").
QString clock_text(long long seconds)
{
    // C++ division truncates toward zero, so these round down instead and keep the seconds part
    // within 0 to 59. For -90 they give -2 and 30, hence "-2:30".
    const auto floor_div = [](long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const auto floor_mod = [&](long long a, long long b) { return a - floor_div(a, b) * b; };
    const QString ss_part = QStringLiteral("%1").arg(floor_mod(seconds, 60), 2, 10, QLatin1Char('0'));
    // 3599 still prints as "59:59", while 3725 prints as "1:02:05", with minutes padded only
    // behind an hour.
    if (seconds >= 3600) {
        const long long minutes = floor_mod(floor_div(seconds, 60), 60);
        return QStringLiteral("%1:%2:%3")
            .arg(floor_div(seconds, 3600))
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(ss_part);
    }
    return QStringLiteral("%1:%2").arg(floor_div(seconds, 60)).arg(ss_part);
}

// "-<name>[: <duration>][ — <extras>]" of a step object that names no timed token.
QString named_step_line(const Json& step, int position)
{
    // `position` counts from 1 over the whole list, so an unnamed object after two text entries
    // becomes "Step 3".
    QString name = first_non_blank_text(step, STEP_NAME_KEYS);
    if (name.isEmpty())
        name = QStringLiteral("Step ") + QString::number(position);
    QString line = QLatin1Char('-') + name;
    // The first duration key that is not blank is used, even if it converts to 0; later keys are
    // not consulted.
    for (std::string_view key : STEP_DURATION_KEYS) {
        if (const Json* value = find_member(step, key); value && !is_blank(value)) {
            line += QStringLiteral(": ") + clock_text(convert_duration_str(value));
            break;
        }
    }
    QStringList extras;
    if (const Json* power = find_member(step, "power"); power && !power->is_null())
        extras << QStringLiteral("P=") + qs(text_of(power));
    if (const Json* pace = find_member(step, "pace"); pace && !pace->is_null())
        extras << QStringLiteral("pace=") + qs(text_of(pace));
    if (QString target = member_trimmed(step, "target"); !target.isEmpty())
        extras << target;
    if (!extras.isEmpty())
        line += QStringLiteral(" — ") + extras.join(QStringLiteral(", "));
    return line;
}

// A zone has to be filled to make the step timed, whereas a duration key only has to exist.
QString step_object_line(const Json& step, int position)
{
    bool timed = !member_is_blank(step, "zone");
    for (std::string_view key : TIMED_KEYS)
        timed = timed || find_member(step, key) != nullptr;
    if (timed) {
        const QStringList tokens = timed_step_tokens(step);
        // A step with, say, only a null `duration` gives no tokens and falls through to the named
        // form, so it still gets a line.
        if (!tokens.isEmpty())
            return QLatin1Char('-') + tokens.join(QLatin1Char(' '));
    }
    return named_step_line(step, position);
}

} // namespace

QString build_description_with_steps(const QString& plan_id, const QString& user_description, const Json& steps,
    const QString& event_name, const QString& phase_name)
{
    QStringList lines;
    if (!is_blank_text(event_name))
        lines << with_hard_break(QStringLiteral("Plan: ") + event_name);
    if (!is_blank_text(phase_name))
        lines << with_hard_break(QStringLiteral("Phase: ") + phase_name);
    // Added only behind a header, so a description without plan and phase names does not open with
    // this separator.
    if (!lines.isEmpty())
        lines << QString();
    if (!is_blank_text(plan_id))
        lines << QLatin1String(PLAN_ID_MARKER_OPEN) + plan_id + QLatin1String(MARKER_CLOSE);
    if (const QString text = py_strip(user_description); !text.isEmpty())
        lines << QString() << text;
    try {
        // The whole list is built before anything is appended. If an entry throws, `lines` holds
        // no partial steps and the fallback below cannot duplicate them.
        const QStringList step_lines = normalize_step_lines(steps);
        if (!step_lines.isEmpty()) {
            lines << QString();
            for (const QString& line : step_lines)
                lines << (line.isEmpty() ? line : with_hard_break(line));
        }
    } catch (...) {
        // The steps still reach the calendar, unpolished.
        lines << QString() << QStringLiteral("Steps:");
        if (steps.is_array())
            for (const Json& entry : steps)
                lines << QStringLiteral("- ") + qs(text_of(entry));
    }
    return lines.join(QLatin1Char('\n'));
}

QStringList normalize_step_lines(const Json& steps)
{
    QStringList lines;
    if (!steps.is_array())
        return lines;
    int position = 0;
    for (const Json& entry : steps) {
        ++position;
        if (entry.is_object())
            lines << step_object_line(entry, position);
        else
            lines << normalize_step_line(qtext_of(entry));
    }
    // Only the tail is trimmed; empty lines between steps stay as separators.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QString normalize_step_line(const QString& text)
{
    const QString stripped = py_strip(text);
    if (stripped.isEmpty())
        return {};
    // One leading "-" is removed with the blanks after it and put back below without them: "- 10m
    // Z1" becomes "-10m Z1". Removing it first also lets "- 3x Hügel" be recognised as a repeat
    // header.
    const QString rest = stripped.startsWith(QLatin1Char('-')) ? py_lstrip(stripped.mid(1)) : stripped;
    if (is_repeat_header(rest))
        return rest;
    const QString line = QLatin1Char('-') + rest;
    // The word boundary keeps longer units out: in "-10min" the "m" is followed by a letter, so
    // the line passes unchanged.
    static const QRegularExpression leading_minutes = unicode_regex(QStringLiteral(R"(^-([0-9]+(?:\.[0-9]+)?[mM])\b)"));
    const QRegularExpressionMatch match = leading_minutes.match(line);
    if (!match.hasMatch())
        return line;
    // Only the captured token is replaced; the text after it is copied from the line exactly as
    // written.
    return QLatin1Char('-') + normalize_duration_token(match.captured(1)) + line.mid(match.capturedEnd(1));
}

QString normalize_duration_token(const QString& token)
{
    const QString lower = token.toLower();
    if (!lower.endsWith(QLatin1Char('m')))
        return token;
    const QString number = lower.chopped(1);
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    // Whole minutes return here, so "90m" keeps its form and the spelling of its unit.
    if (point < 0)
        return token;
    const QString whole = number.left(point);
    const QString fraction = number.mid(point + 1);
    long long total = 0;
    // Two digits up to 59 are read as seconds: "1.05m" is 60 + 5 = 65, giving "65s". "1.75m" fails
    // the limit and is read as a decimal: 1.75 * 60 = 105, giving "105s".
    if (fraction.size() == 2 && is_ascii_digits(fraction) && fraction.toInt() <= 59) {
        const auto minutes = parse_py_int(whole);
        // The limit leaves ample room for the multiplication by 60 in long long.
        if (!minutes || *minutes > 1'000'000'000'000LL || *minutes < -1'000'000'000'000LL)
            return token;
        total = *minutes * 60 + fraction.toInt();
    } else {
        const auto minutes = parse_py_float(number);
        if (!minutes)
            return token;
        // Decimal minutes are rounded to whole seconds: 0.333 * 60 = 19.98 gives "20s".
        const double seconds = round_half_even(*minutes * 60.0);
        if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15)
            return token;
        total = static_cast<long long>(seconds);
    }
    return seconds_token(total);
}

bool is_repeat_header(const QString& text)
{
    // The blank after the "x" is what separates a header from a step: "3x 10m" matches, "3x10m"
    // does not and is given a "-".
    static const QRegularExpression header = unicode_regex(QStringLiteral(R"(^[0-9]{1,3}\s*[xX×]\s+\S)"));
    return header.match(text).hasMatch();
}

QString marker_value(const QString& text, const QString& open)
{
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        return {};
    // The search for the end starts behind the opening marker, so an earlier "]" in the text does
    // no harm. Only the first opening marker is considered.
    const qsizetype from = start + open.size();
    const qsizetype end = text.indexOf(QLatin1String(MARKER_CLOSE), from);
    if (end < 0)
        return {};
    return py_strip(text.mid(from, end - from));
}

std::optional<QString> extract_plan_id_from_description(const QString& description)
{
    QString id = marker_value(description, QLatin1String(PLAN_ID_MARKER_OPEN));
    // "[PLAN-ID:]" and a marker holding only blanks count as no plan id.
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

} // namespace bm
