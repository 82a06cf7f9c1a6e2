// The nutrition week's addresses on the maker's server: the week key against the system's own ISO week reader
// (date +%G-KW%V), and the week page's address for bases with paths, ports and no scheme.
#include "core/nutrition/nutrition_week_links.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace bm;

namespace {

const QString UID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

QString date_tool_week_key(const QDate& day)
{
    QProcess date;
    date.start(QStringLiteral("date"), { QStringLiteral("-d"), day.toString(Qt::ISODate), QStringLiteral("+%G-KW%V") });
    if (!date.waitForFinished(10000) || date.exitCode() != 0)
        return QStringLiteral("<date failed>");
    return QString::fromUtf8(date.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(NutritionWeekLinks, TheWeekKeyIsTheIsoYearAndTwoDigitWeekAsDateWritesIt)
{
    for (const QDate& day : { QDate(2025, 12, 29), QDate(2024, 12, 30), QDate(2021, 1, 1), QDate(2025, 2, 10),
             QDate(2026, 1, 4), QDate(2020, 12, 31) })
        EXPECT_EQ(server_week_key(day), date_tool_week_key(day)) << day.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(server_week_key(QDate(2025, 12, 29)), QStringLiteral("2026-KW01"));
    EXPECT_EQ(server_week_key(QDate()), QString());
}

TEST(NutritionWeekLinks, TheWeekPageStandsAtTheServersRootWithItsPortAndWithoutItsPath)
{
    const struct {
        const char* base;
        const char* page; // "" for no address
    } rows[] = {
        { "https://bm.example.org", "https://bm.example.org/plans/{uid}/nutritions/2026-KW01/index.html" },
        { "  https://bm.example.org/  ", "https://bm.example.org/plans/{uid}/nutritions/2026-KW01/index.html" },
        { "https://bm.example.org/sub/dir/?q=1#top",
            "https://bm.example.org/plans/{uid}/nutritions/2026-KW01/index.html" },
        { "http://127.0.0.1:8080/api", "http://127.0.0.1:8080/plans/{uid}/nutritions/2026-KW01/index.html" },
        { "http://[::1]:9000/x", "http://[::1]:9000/plans/{uid}/nutritions/2026-KW01/index.html" },
        // a base that does not split into scheme and host is used whole
        { "bm.example.org/web/", "bm.example.org/web/plans/{uid}/nutritions/2026-KW01/index.html" },
        { "", "" },
        { "   ", "" },
    };
    for (const auto& row : rows) {
        const QString expected = QString::fromUtf8(row.page).replace(QStringLiteral("{uid}"), UID);
        EXPECT_EQ(nutrition_week_page_url(QString::fromUtf8(row.base), UID, QDate(2025, 12, 29)), expected) << row.base;
    }
    EXPECT_EQ(
        nutrition_week_page_url(QStringLiteral("https://bm.example.org"), QString(), QDate(2025, 12, 29)), QString());
    EXPECT_EQ(nutrition_week_page_url(QStringLiteral("https://bm.example.org"), UID, QDate()), QString());
}
