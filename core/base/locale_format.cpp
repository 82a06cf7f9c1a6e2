#include "core/base/locale_format.h"

#include "core/base/utils.h"

namespace bm {

namespace {

// Empty unless a ScopedSystemDateLocale lives. It is a plain global without a lock, which is why
// its use is bound to one thread.
std::optional<ScopedSystemDateLocale::Format> g_pinned;

ScopedSystemDateLocale::Format system_format()
{
    if (g_pinned)
        return *g_pinned;
    // The system locale, not QLocale(): the program's default locale may have been set to something else.
    const QLocale system = QLocale::system();
    return { system, system.dateFormat(QLocale::ShortFormat) };
}

bool is_separator(QChar c)
{
    return is_py_space(c.unicode()) || c == u'-' || c == u'.' || c == u'/' || c == u',' || c == u':';
}

// The short date pattern without its year: every "y"/"Y" goes (also inside quoted text), then the separators
// left at both ends, and each run of separators shrinks to its first character ("d. MMMM yyyy" -> "d.MMMM").
QString strip_year_tokens(const QString& pattern)
{
    QString rest;
    rest.reserve(pattern.size());
    for (QChar c : pattern)
        if (c != u'y' && c != u'Y')
            rest += c;
    rest = py_strip(rest);
    // With "yyyy-MM-dd" the text here is "-MM-dd", so begin moves to 1 and "MM-dd" remains. If
    // only separators are left, begin meets end and the result is empty.
    qsizetype begin = 0;
    qsizetype end = rest.size();
    while (begin < end && is_separator(rest.at(begin)))
        ++begin;
    while (end > begin && is_separator(rest.at(end - 1)))
        --end;
    QString collapsed;
    collapsed.reserve(end - begin);
    bool previous_was_separator = false;
    for (qsizetype i = begin; i < end; ++i) {
        const bool separator = is_separator(rest.at(i));
        if (!(separator && previous_was_separator))
            collapsed += rest.at(i);
        previous_was_separator = separator;
    }
    return py_strip(collapsed);
}

} // namespace

QString format_date_local(const QDate& d)
{
    if (!d.isValid())
        return {};
    const auto format = system_format();
    // A missing pattern and an empty result of toString both end in the ISO text.
    const QString text = format.short_pattern.isEmpty() ? QString() : format.locale.toString(d, format.short_pattern);
    return text.isEmpty() ? d.toString(Qt::ISODate) : text;
}

QString format_date_local_no_year(const QDate& d)
{
    if (!d.isValid())
        return {};
    const auto format = system_format();
    if (format.short_pattern.isEmpty())
        return d.toString(QStringLiteral("MM-dd"));
    const QString pattern = strip_year_tokens(format.short_pattern);
    const QString text = pattern.isEmpty() ? QString() : format.locale.toString(d, pattern);
    return text.isEmpty() ? format_date_local(d) : text;
}

QString format_datetime_local(const QDateTime& when)
{
    if (!when.isValid())
        return {};
    // Converted before date and time are taken apart, since the shift can change the day: 23:30
    // UTC on 9 January is 00:30 on 10 January in Berlin.
    const QDateTime local = when.toLocalTime();
    const auto format = system_format();
    const QString pattern = format.locale.timeFormat(QLocale::ShortFormat);
    QString time = pattern.isEmpty() ? QString() : format.locale.toString(local.time(), pattern);
    if (time.isEmpty())
        time = local.time().toString(QStringLiteral("HH:mm"));
    return format_date_local(local.date()) + QLatin1Char(' ') + time;
}

QString format_range_local(const QDate& a, const QDate& b)
{
    // An invalid date leaves its side empty; the dash stays.
    return format_date_local(a) + QStringLiteral(" \u2013 ") + format_date_local(b);
}

QString format_range_local_no_year(const QDate& a, const QDate& b)
{
    return format_date_local_no_year(a) + QStringLiteral("\u2013") + format_date_local_no_year(b);
}

ScopedSystemDateLocale::ScopedSystemDateLocale(const QLocale& locale, std::optional<QString> short_pattern)
    : m_previous(g_pinned)
{
    // A given but empty pattern is kept as empty, which sends the functions above into their
    // fallbacks; only nullopt takes the locale's own pattern.
    g_pinned = Format { locale, short_pattern ? *short_pattern : locale.dateFormat(QLocale::ShortFormat) };
}

ScopedSystemDateLocale::~ScopedSystemDateLocale() { g_pinned = m_previous; }

ScopedSystemDateLocale::Format system_date_format() { return system_format(); }

} // namespace bm
