/*
 * Turns a week's start date into the server's week key, and joins the server origin, the plan UID
 * and that key into the address of the week page.
 */
#include "core/nutrition/nutrition_week_links.h"

#include "core/base/json_text.h"

#include <QUrl>

namespace bm {

QString server_week_key(const QDate& start)
{
    if (!start.isValid())
        return {};
    int year = 0;
    const int week = start.weekNumber(&year);
    return QStringLiteral("%1-KW%2").arg(year).arg(week, 2, 10, QLatin1Char('0'));
}

QString nutrition_week_page_url(const QString& base_url, const QString& plan_uid, const QDate& start)
{
    const QString base = py_strip(base_url);
    const QString uid = py_strip(plan_uid);
    const QString key = server_week_key(start);
    if (base.isEmpty() || uid.isEmpty() || key.isEmpty())
        return {};
    QString origin = base;
    const QUrl parsed(base, QUrl::TolerantMode);
    if (parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty()) {
        QUrl root;
        root.setScheme(parsed.scheme());
        root.setHost(parsed.host());
        // port() returns -1 when the address names none, and setPort(-1) then leaves the port out.
        root.setPort(parsed.port());
        origin = root.toString(QUrl::FullyEncoded);
    }
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    // Percent-encoding turns a "/" inside the UID into %2F, so the UID stays one path segment.
    return origin + QStringLiteral("/plans/") + QString::fromUtf8(QUrl::toPercentEncoding(uid))
        + QStringLiteral("/nutritions/") + key + QStringLiteral("/index.html");
}

} // namespace bm
