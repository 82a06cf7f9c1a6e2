// Dates as users see them: in the operating system's short date format, whatever the UI language and the
// program's default locale are.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace bm {

// The date in the system locale's short format ("09.03.25" under de_DE, "3/9/25" under en_US); ISO
// "YYYY-MM-DD" when the system locale gives no usable format; "" for an invalid date.
QString format_date_local(const QDate& d);

// The same short format with the year and the separators it leaves at the ends removed ("09.03", "3/9");
// the full short date when nothing but the year was left; "MM-DD" when the system locale gives no format.
QString format_date_local_no_year(const QDate& d);

// A moment in the local time zone, as the short date and the system locale's short time format with a blank
// between ("27.12.26 04:04" under de_DE in Berlin); "" for an invalid moment.
QString format_datetime_local(const QDateTime& when);

// "a – b": both full short dates, an en dash between blanks.
QString format_range_local(const QDate& a, const QDate& b);

// "a–b": both short dates without year, an en dash without blanks.
QString format_range_local_no_year(const QDate& a, const QDate& b);

// Stands in for the system locale while it lives: the functions above then use `locale` and its short date
// format, or `short_pattern` when one is given (no real locale has every pattern worth checking). For tests,
// which cannot change the process's locale once the toolkit has read it. GUI thread only; nests.
class ScopedSystemDateLocale {
public:
    explicit ScopedSystemDateLocale(const QLocale& locale, std::optional<QString> short_pattern = std::nullopt);
    ~ScopedSystemDateLocale();
    ScopedSystemDateLocale(const ScopedSystemDateLocale&) = delete;
    ScopedSystemDateLocale& operator=(const ScopedSystemDateLocale&) = delete;

    struct Format {
        QLocale locale;
        QString short_pattern;
    };

private:
    std::optional<Format> m_previous;
};

// The system locale and its short date pattern (the pinned stand-in while one lives), for texts that need the
// pattern itself (a four-digit-year variant, day names); an empty pattern means the locale gives none.
ScopedSystemDateLocale::Format system_date_format();

} // namespace bm
