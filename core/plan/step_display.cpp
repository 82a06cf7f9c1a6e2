#include "core/plan/step_display.h"

#include "core/base/app_logger.h"
#include "core/base/utils.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace bm {

namespace {

// Durations beyond the int range saturate, as every duration reader of the plan does.
constexpr double MAX_SECONDS = double(std::numeric_limits<int>::max());

const QString MIDDLE_DOT_JOIN = QStringLiteral(" \u00B7 ");

const QRegularExpression& duration_token_re()
{
    static const QRegularExpression re = unicode_regex(
        QRegularExpression::anchoredPattern(QStringLiteral(R"((?:(\d+)x)?(\d+(?:[.,]\d+)?)(ms|s|m|h))")),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& percent_range_re()
{
    static const QRegularExpression re
        = unicode_regex(QStringLiteral(R"((\d+(?:[.,]\d+)?)\s*(?:-|\x{2013}|\x{2014}|to)\s*(\d+(?:[.,]\d+)?)\s*%)"),
            QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& percent_single_re()
{
    static const QRegularExpression re = unicode_regex(QStringLiteral(R"((\d+(?:[.,]\d+)?)\s*%)"));
    return re;
}

const QRegularExpression& zone_word_re()
{
    static const QRegularExpression re = unicode_regex(QRegularExpression::anchoredPattern(QStringLiteral(R"(Z\d+)")));
    return re;
}

// A count of at most three digits: a longer one makes no header, as in the upload's normaliser.
const QRegularExpression& repeat_header_re()
{
    static const QRegularExpression re = unicode_regex(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(\s*(\d{1,%1})\s*[xX]\s+(.+))").arg(MAX_REPEAT_COUNT_DIGITS)));
    return re;
}

bool is_sweet_spot_word(const QString& upper)
{
    return upper == QLatin1String("SS") || upper == QLatin1String("SST") || upper == QLatin1String("SWEETSPOT")
        || upper == QLatin1String("SWEET-SPOT");
}

// Every decimal digit of any script as its ASCII digit, so that the number readers take what \d matched.
QString ascii_digits(const QString& text)
{
    bool plain = true;
    for (const QChar c : text)
        if (c.unicode() > 0x7F) {
            plain = false;
            break;
        }
    if (plain)
        return text;
    QString out;
    out.reserve(text.size());
    for (const char32_t cp : text.toUcs4()) {
        if (cp > 0x7F && QChar::isDigit(cp))
            out += QChar(char16_t(u'0' + QChar::digitValue(cp)));
        else
            out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

// float() of a text, only finite values.
std::optional<double> finite_number(const QString& text)
{
    const std::optional<double> v = parse_py_float(ascii_digits(text));
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// float() of a value: numbers and booleans as they are, texts as the float reader reads them.
std::optional<double> finite_number(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1.0 : 0.0;
    if (const std::optional<double> n = number_of(value))
        return std::isfinite(*n) ? n : std::nullopt;
    if (value.is_string())
        return finite_number(qs(value.get_ref<const std::string&>()));
    return std::nullopt;
}

// A number read where a decimal comma is allowed.
std::optional<double> comma_number(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return finite_number(t);
}

qint64 whole_seconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return qint64(std::trunc(std::min(seconds, MAX_SECONDS)));
}

qint64 whole_minutes(double minutes)
{
    if (!std::isfinite(minutes))
        return 0;
    const double r = round_half_even(minutes);
    return qint64(std::clamp(r, -MAX_SECONDS, MAX_SECONDS));
}

QStringList split_words(const QString& text)
{
    QStringList words;
    QString word;
    for (const char32_t cp : text.toUcs4()) {
        if (is_py_space(cp)) {
            if (!word.isEmpty())
                words.push_back(std::exchange(word, QString()));
        } else {
            word += QString::fromUcs4(&cp, 1);
        }
    }
    if (!word.isEmpty())
        words.push_back(word);
    return words;
}

// The segment of a line already split into words: the first is the duration, the percentage is searched in
// `line`, the tooltip starts as `tooltip`.
StepSegment segment_from_words(const QString& tooltip, const QStringList& words, const QString& line,
    std::optional<qint64> ftp, const QString& repeat_context)
{
    StepSegment seg;
    seg.duration = parse_step_duration_seconds(words.front());
    const std::optional<std::pair<double, double>> pct = parse_percent_range_from_text(line);
    QString zone;
    QString intensity;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        if (word.compare(QLatin1String("ramp"), Qt::CaseInsensitive) == 0)
            continue;
        if (const qsizetype eq = word.indexOf(QLatin1Char('=')); eq >= 0) {
            if (py_strip(word.left(eq)).toLower() == QLatin1String("intensity"))
                intensity = py_strip(word.mid(eq + 1)).toLower();
            continue;
        }
        const QString upper = word.toUpper();
        if (zone_word_re().match(upper).hasMatch())
            zone = upper;
        else if (is_sweet_spot_word(upper))
            zone = QStringLiteral("SS");
    }
    if (zone.isEmpty() && pct)
        zone = zone_from_percent(pct->second);
    seg.zone = zone;
    seg.intensity = intensity;
    if (pct)
        seg.height_factor = std::clamp(pct->second, 0.15, 1.0);
    QString text = tooltip;
    if (ftp && *ftp != 0 && pct) {
        const QString watts = format_watt_range_from_percent(*ftp, pct->first, pct->second);
        if (!watts.isEmpty())
            text += QStringLiteral(" (") + watts + QLatin1Char(')');
    }
    if (!repeat_context.isEmpty())
        text = repeat_context + MIDDLE_DOT_JOIN + text;
    seg.tooltip = text;
    return seg;
}

void log_dropped_segments()
{
    log_message(QStringLiteral("[ui] step display: a training gives more than %1 segments; the rest is left out")
                    .arg(MAX_TRAINING_SEGMENTS),
        LogLevel::Warning);
}

// The tooltip of a step object that has none: its duration as written, its zone, its intensity.
QString object_tooltip(const Json& step, const QString& fallback)
{
    QStringList parts;
    if (const Json* d = find_member(step, "duration"); d && !d->is_null()) {
        if (const QString text = qtext_of(*d); !text.isEmpty())
            parts << text;
    }
    if (const QString zone = member_qtext(step, "zone"); !zone.isEmpty())
        parts << zone;
    if (const QString intensity = member_qtext(step, "intensity"); !intensity.isEmpty())
        parts << QStringLiteral("intensity=") + intensity;
    return parts.isEmpty() ? fallback : parts.join(QLatin1Char(' '));
}

StepSegment segment_from_object(const Json& step, const QString& fallback)
{
    StepSegment seg;
    const Json* duration = find_member(step, "duration");
    seg.duration = duration ? *duration : Json(nullptr);
    seg.zone = member_qtext(step, "zone");
    seg.intensity = member_qtext(step, "intensity");
    const Json* tooltip = find_member(step, "tooltip");
    seg.tooltip = is_truthy(tooltip) ? qtext_of(*tooltip) : object_tooltip(step, fallback);
    if (const Json* hf = find_member(step, "height_factor"))
        seg.height_factor = number_of(*hf);
    return seg;
}

// A zone text as a whole number after one leading "Z"; the sweet-spot words are not numbers.
std::optional<long long> zone_number(const QString& upper)
{
    const QString rest = upper.startsWith(QLatin1Char('Z')) ? upper.mid(1) : upper;
    return parse_py_int(ascii_digits(rest));
}

qint64 minutes_from_number(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return 0;
    const bool seconds = value >= 1000 || (value > 240 && value == std::floor(value) && std::fmod(value, 60.0) == 0.0);
    return whole_minutes(seconds ? value / 60.0 : value);
}

} // namespace

// ---- Tokens and targets -----------------------------------------------------------------------------------

bool looks_like_duration_token(const QString& token) { return duration_token_re().match(py_strip(token)).hasMatch(); }

qint64 parse_step_duration_seconds(const QString& token)
{
    const QRegularExpressionMatch m = duration_token_re().match(py_strip(token));
    if (!m.hasMatch())
        return 0;
    const std::optional<double> number = comma_number(m.captured(2));
    if (!number)
        return 0;
    const QString unit = m.captured(3).toLower();
    double seconds = *number;
    if (unit == QLatin1String("ms"))
        seconds /= 1000.0;
    else if (unit == QLatin1String("m"))
        seconds *= 60.0;
    else if (unit == QLatin1String("h"))
        seconds *= 3600.0;
    double repeat = 1;
    if (m.hasCaptured(1) && !m.captured(1).isEmpty())
        repeat = finite_number(m.captured(1)).value_or(0);
    return whole_seconds(std::trunc(std::min(seconds, MAX_SECONDS)) * repeat);
}

std::optional<std::pair<double, double>> parse_percent_range_from_text(const QString& text)
{
    if (const QRegularExpressionMatch m = percent_range_re().match(text); m.hasMatch()) {
        const std::optional<double> a = comma_number(m.captured(1));
        const std::optional<double> b = comma_number(m.captured(2));
        if (a && b)
            return std::pair { std::min(*a, *b) / 100.0, std::max(*a, *b) / 100.0 };
    }
    if (const QRegularExpressionMatch m = percent_single_re().match(text); m.hasMatch()) {
        if (const std::optional<double> a = comma_number(m.captured(1)))
            return std::pair { *a / 100.0, *a / 100.0 };
    }
    return std::nullopt;
}

QString zone_from_percent(double fraction)
{
    const double p = fraction * 100.0;
    if (!(p > 0))
        return {};
    if (p < 55)
        return QStringLiteral("Z1");
    if (p < 76)
        return QStringLiteral("Z2");
    if (p < 91)
        return QStringLiteral("Z3");
    if (p < 106)
        return QStringLiteral("Z4");
    if (p < 121)
        return QStringLiteral("Z5");
    if (p < 151)
        return QStringLiteral("Z6");
    return QStringLiteral("Z7");
}

QString format_watt_range_from_percent(qint64 ftp, double low, double high)
{
    const double lw = round_half_even(double(ftp) * low) + 0.0; // + 0.0: no "-0"
    const double hw = round_half_even(double(ftp) * high) + 0.0;
    if (!std::isfinite(lw) || !std::isfinite(hw) || (lw <= 0 && hw <= 0))
        return {};
    const auto number = [](double w) { return QString::number(w, 'f', 0); };
    if (lw == hw)
        return number(lw) + QStringLiteral(" W");
    return number(std::min(lw, hw)) + QStringLiteral("\u2013") + number(std::max(lw, hw)) + QStringLiteral(" W");
}

// ---- Lines ------------------------------------------------------------------------------------------------

std::optional<StepSegment> parse_step_line(
    const QString& line, std::optional<qint64> ftp, const QString& repeat_context)
{
    const QString trimmed = py_strip(line);
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString body = py_strip(trimmed.startsWith(QLatin1Char('-')) ? trimmed.mid(1) : trimmed);
    const QStringList words = split_words(body);
    if (words.isEmpty())
        return std::nullopt;
    return segment_from_words(trimmed, words, trimmed, ftp, repeat_context);
}

std::vector<StepSegment> parse_steps_lines(const QStringList& lines, std::optional<qint64> ftp)
{
    long long count = 1;
    QString context;
    std::vector<StepSegment> block;
    std::vector<StepSegment> out;
    bool dropped = false;

    const auto flush = [&] {
        if (block.empty())
            return;
        const long long rounds = std::max(1LL, count);
        for (long long r = 0; r < rounds && !dropped; ++r) {
            for (const StepSegment& seg : block) {
                if (int(out.size()) >= MAX_TRAINING_SEGMENTS) {
                    dropped = true;
                    break;
                }
                out.push_back(seg);
            }
        }
        block.clear();
    };
    const auto add = [&](StepSegment seg) {
        std::vector<StepSegment>& target = count > 1 ? block : out;
        if (int(target.size()) >= MAX_TRAINING_SEGMENTS) {
            dropped = true;
            return;
        }
        target.push_back(std::move(seg));
    };

    for (const QString& raw : lines) {
        const QString entry = py_strip(raw);
        if (entry.isEmpty())
            continue;
        if (!entry.startsWith(QLatin1Char('-'))) {
            if (const QRegularExpressionMatch m = repeat_header_re().match(entry); m.hasMatch()) {
                const QString label = py_strip(m.captured(2));
                const QStringList label_words = split_words(label);
                if (!label_words.isEmpty() && !looks_like_duration_token(label_words.front())) {
                    flush();
                    count = parse_py_int(ascii_digits(m.captured(1))).value_or(0);
                    context = QString::number(count) + QStringLiteral("x ") + label;
                    continue;
                }
                if (!label_words.isEmpty()) {
                    // "3x 10m Z2" means three times ten minutes: read as "-3x10m Z2", shown as written.
                    QStringList words = label_words;
                    words.front() = m.captured(1) + QLatin1Char('x') + words.front();
                    add(segment_from_words(entry, words, entry, ftp, context));
                    continue;
                }
            }
        }
        if (std::optional<StepSegment> seg = parse_step_line(entry, ftp, context))
            add(std::move(*seg));
    }
    flush();
    if (dropped)
        log_dropped_segments();
    return out;
}

// ---- A training -------------------------------------------------------------------------------------------

std::vector<StepSegment> training_segments(
    const Json& training, std::optional<qint64> ftp, const QString& step_fallback)
{
    std::vector<StepSegment> out;
    const Json* steps = find_array(training, "steps");
    if (!steps)
        return out;
    if (ftp && *ftp <= 0)
        ftp.reset();
    const bool has_objects = std::any_of(steps->begin(), steps->end(), [](const Json& s) { return s.is_object(); });
    if (has_objects) {
        bool dropped = false;
        for (const Json& step : *steps) {
            if (!step.is_object())
                continue;
            if (int(out.size()) >= MAX_TRAINING_SEGMENTS) {
                dropped = true;
                break;
            }
            out.push_back(segment_from_object(step, step_fallback));
        }
        if (dropped)
            log_dropped_segments();
        return out;
    }
    QStringList lines;
    for (const Json& step : *steps)
        if (step.is_string()) {
            const QString text = qs(step.get_ref<const std::string&>());
            if (!is_blank_text(text))
                lines.push_back(text);
        }
    return parse_steps_lines(lines, ftp);
}

qint64 training_minutes(const Json& training, const std::vector<StepSegment>& segments)
{
    const Json* duration = find_member(training, "duration");
    qint64 minutes = parse_workout_duration_minutes(duration ? *duration : Json(nullptr));
    if (minutes == 0) {
        if (const Json* dm = find_member(training, "duration_min"))
            if (const std::optional<double> n = finite_number(*dm))
                minutes = whole_minutes(*n);
    }
    if (minutes == 0) {
        qint64 total = 0;
        for (const StepSegment& seg : segments)
            total += parse_duration_seconds(seg.duration);
        if (total > 0)
            minutes = whole_minutes(double(total) / 60.0);
    }
    return minutes;
}

qint64 training_load_of(const Json& training)
{
    const Json* load = find_member(training, "training_load");
    const std::optional<double> n = load ? finite_number(*load) : std::nullopt;
    if (!n)
        return 0;
    return qint64(std::trunc(std::clamp(*n, -MAX_SECONDS, MAX_SECONDS)));
}

// ---- Durations --------------------------------------------------------------------------------------------

qint64 parse_duration_seconds(const Json& value)
{
    if (value.is_string())
        return parse_duration_seconds(qs(value.get_ref<const std::string&>()));
    if (value.is_number() || value.is_boolean())
        return whole_seconds(finite_number(value).value_or(0));
    return 0;
}

qint64 parse_duration_seconds(const QString& text)
{
    const QString t = py_strip(text).toLower();
    if (t.isEmpty())
        return 0;
    // "ms" divides: a thousandth has no exact binary form.
    struct Ending {
        QLatin1String suffix;
        double multiply;
        double divide;
    };
    static const Ending endings[] = { { QLatin1String("ms"), 1, 1000 }, { QLatin1String("s"), 1, 1 },
        { QLatin1String("m"), 60, 1 }, { QLatin1String("h"), 3600, 1 } };
    for (const Ending& e : endings) {
        if (!t.endsWith(e.suffix))
            continue;
        const std::optional<double> n = finite_number(t.left(t.size() - e.suffix.size()));
        return n ? whole_seconds(*n * e.multiply / e.divide) : 0;
    }
    return whole_seconds(finite_number(t).value_or(0));
}

qint64 parse_workout_duration_minutes(const Json& duration)
{
    if (duration.is_null())
        return 0;
    if (duration.is_number() || duration.is_boolean())
        return std::max<qint64>(0, minutes_from_number(finite_number(duration).value_or(0)));
    if (!duration.is_string())
        return 0;
    const QString t = py_strip(qs(duration.get_ref<const std::string&>())).toLower();
    if (t.isEmpty())
        return 0;
    const auto number_before_end = [&t] { return comma_number(py_strip(t.left(t.size() - 1))); };
    if (t.endsWith(QLatin1Char('h'))) {
        if (const std::optional<double> n = number_before_end())
            return std::max<qint64>(0, whole_minutes(*n * 60.0));
    } else if (t.endsWith(QLatin1Char('m'))) {
        if (const std::optional<double> n = number_before_end())
            return std::max<qint64>(0, whole_minutes(*n));
    } else if (t.endsWith(QLatin1Char('s'))) {
        if (const std::optional<double> n = number_before_end())
            return std::max<qint64>(0, whole_minutes(*n / 60.0));
    }
    if (t.contains(QLatin1Char(':')))
        return std::max<qint64>(0, whole_minutes(convert_duration_str(t) / 60.0));
    if (const std::optional<double> n = comma_number(t))
        return minutes_from_number(*n);
    return 0;
}

QString format_duration_minutes(qint64 minutes)
{
    if (minutes <= 0)
        return {};
    if (minutes <= 60)
        return QString::number(minutes) + QStringLiteral(" min");
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    if (rest == 0)
        return QString::number(hours) + QStringLiteral(" h");
    return QString::number(hours) + QStringLiteral(" h ") + QString::number(rest) + QStringLiteral(" min");
}

// ---- Zones ------------------------------------------------------------------------------------------------

QString zone_color(const QString& zone)
{
    const QString z = py_strip(zone).toUpper();
    if (is_sweet_spot_word(z))
        return QStringLiteral("#F59E0B");
    static const char* const colors[] = { "#94A3B8", "#10B981", "#F59E0B", "#F97316", "#DC2626", "#7C3AED", "#111827" };
    const std::optional<long long> n = zone_number(z);
    if (n && *n >= 1 && *n <= 7)
        return QLatin1String(colors[*n - 1]);
    return QStringLiteral("#CBD5E1");
}

double zone_height_factor(const QString& zone)
{
    const QString z = py_strip(zone).toUpper();
    if (is_sweet_spot_word(z))
        return 0.78;
    static const double factors[] = { 0.35, 0.55, 0.70, 0.82, 0.92, 0.98, 1.0 };
    const std::optional<long long> n = zone_number(z);
    if (n && *n >= 1 && *n <= 7)
        return factors[*n - 1];
    return 0.55;
}

} // namespace bm
