/*
 * Checks that short dates and date ranges take their form from a locale's date pattern, with the
 * year and without it. The first tests pin a locale, some with a pattern of their own, through a
 * scoped object that has to be alive while the formatting functions run. The last test pins
 * nothing: it starts this program again under another LC_ALL, and the child prints two ranges that
 * the parent looks for in its output.
 */
#include "core/base/locale_format.h"

#include "core/base/json_text.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <iostream>

using namespace bm;

namespace {

// Day and month are single digits in both dates, so padded forms (09.03) and unpadded ones (3/9)
// can be told apart.
const QDate MAR_3(2025, 3, 3);
const QDate MAR_9(2025, 3, 9);

} // namespace

TEST(LocaleFormat, ShortDatesFollowTheLocalesOwnData)
{
    struct Row {
        const char* locale;
        QString date;
        QString no_year;
        QString range;
        QString range_no_year;
    };
    // Full dates are joined by a dash between blanks, dates without a year by a bare dash.
    const Row rows[] = {
        { "de_DE", QStringLiteral("09.03.25"), QStringLiteral("09.03"), QStringLiteral("03.03.25 – 09.03.25"),
            QStringLiteral("03.03–09.03") },
        { "en_US", QStringLiteral("3/9/25"), QStringLiteral("3/9"), QStringLiteral("3/3/25 – 3/9/25"),
            QStringLiteral("3/3–3/9") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        // Lives until the end of the loop body, so the four checks below run under this row's
        // locale and the next row pins its own.
        const ScopedSystemDateLocale pinned { QLocale(QString::fromLatin1(row.locale)) };
        EXPECT_EQ(format_date_local(MAR_9), row.date);
        EXPECT_EQ(format_date_local_no_year(MAR_9), row.no_year);
        EXPECT_EQ(format_range_local(MAR_3, MAR_9), row.range);
        EXPECT_EQ(format_range_local_no_year(MAR_3, MAR_9), row.range_no_year);
    }
}

TEST(LocaleFormat, YearStrippingRemovesYearLettersAndTheSeparatorsTheyLeave)
{
    struct Row {
        const char* name;
        QString pattern;
        QString no_year;
    };
    // In "d. MMMM yyyy" dropping the year leaves "d. MMMM ": the run of dot and blank shrinks to
    // its first character and the blank at the end goes, which gives "9.March". Letters inside
    // quotes count as year letters too, so 'day' becomes 'da'. If nothing is left, as with
    // "yyyy.", the full date stands.
    const Row rows[] = {
        { "year at the end", QStringLiteral("dd.MM.yyyy"), QStringLiteral("09.03") },
        { "short year, no padding", QStringLiteral("M/d/yy"), QStringLiteral("3/9") },
        { "year in front", QStringLiteral("yy-MM-dd"), QStringLiteral("03-09") },
        { "long year in front", QStringLiteral("yyyy/MM/dd"), QStringLiteral("03/09") },
        { "upper-case year letters", QStringLiteral("YYYY-MM-dd"), QStringLiteral("03-09") },
        { "a run of separators keeps its first", QStringLiteral("d. MMMM yyyy"), QStringLiteral("9.March") },
        { "year letters go inside quoted text too", QStringLiteral("d 'day' MM yyyy"), QStringLiteral("9 da 03") },
        { "nothing but the year gives the full date", QStringLiteral("yyyy."), QStringLiteral("2025.") },
        { "no usable pattern gives month and day", QString(), QStringLiteral("03-09") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The C locale supplies English month names, so "March" does not depend on the machine;
        // the pattern comes from the row.
        const ScopedSystemDateLocale pinned { QLocale::c(), row.pattern };
        EXPECT_EQ(format_date_local_no_year(MAR_9), row.no_year);
    }

    const ScopedSystemDateLocale pinned { QLocale::c(), QStringLiteral("dd.MM.yyyy") };
    EXPECT_EQ(format_range_local(MAR_3, MAR_9), QStringLiteral("03.03.2025 – 09.03.2025"));
    EXPECT_EQ(format_range_local_no_year(MAR_3, MAR_9), QStringLiteral("03.03–09.03"));
}

TEST(LocaleFormat, WithoutAUsablePatternDatesAreIsoAndInvalidDatesEmpty)
{
    // A null pattern stands for a system that offers none: the full date then falls back to ISO
    // form.
    const ScopedSystemDateLocale pinned { QLocale::c(), QString() };
    EXPECT_EQ(format_date_local(MAR_9), QStringLiteral("2025-03-09"));
    EXPECT_EQ(format_date_local(QDate()), QString());
    EXPECT_EQ(format_date_local_no_year(QDate()), QString());
}

// Runs this test program again under another process locale: only a fresh process makes the toolkit read the
// system locale anew. In the child the program's default locale is set to French, which must not matter.
TEST(LocaleFormat, UnpinnedDatesFollowTheProcessLocaleNotTheDefaultLocale)
{
    const char* child_flag = "BM_LOCALE_FORMAT_CHILD";
    // The flag is set by the parent below. It sends the child into this branch, which prints and
    // returns; without it each child would start further children.
    if (qEnvironmentVariableIsSet(child_flag)) {
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        std::cout << "range=" << ss(format_range_local(MAR_3, MAR_9)) << "\n"
                  << "range_no_year=" << ss(format_range_local_no_year(MAR_3, MAR_9)) << std::endl;
        return;
    }
    struct Row {
        // Takes precedence over LANG and the other LC_ variables, so the machine's own settings do
        // not show through.
        const char* lc_all;
        QString range;
        QString range_no_year;
    };
    const Row rows[] = {
        { "de_DE.UTF-8", QStringLiteral("03.03.25 – 09.03.25"), QStringLiteral("03.03–09.03") },
        { "en_US.UTF-8", QStringLiteral("3/3/25 – 3/9/25"), QStringLiteral("3/3–3/9") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lc_all);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(child_flag), QStringLiteral("1"));
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(row.lc_all));
        // Lets the child run on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(env);
        // The filter repeats this test's suite and name. If either is renamed without the other,
        // the child no longer prints the ranges and the checks below fail.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=LocaleFormat.UnpinnedDatesFollowTheProcessLocaleNotTheDefaultLocale") });
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        // The line break after the value makes the match cover the whole printed range, so a
        // longer text with the same start does not pass.
        EXPECT_TRUE(out.contains(QStringLiteral("range=") + row.range + u'\n')) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("range_no_year=") + row.range_no_year + u'\n')) << out.toStdString();
    }
}
