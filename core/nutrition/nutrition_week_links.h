// The addresses of a nutrition week on the maker's server: its week key and the week page the preview opens.
#pragma once

#include <QDate>
#include <QString>

namespace bm {

// The server's name of the week that starts on `start`: its ISO year, "-KW" and its ISO week in two digits
// (Monday 30 December 2024 gives "2025-KW01"). "" for an invalid date.
QString server_week_key(const QDate& start);

// The week page: the scheme and host (with any port) of `base_url` when it splits into both (its path, query and
// fragment are dropped), else the stripped base as it is, without trailing "/"; then "/plans/{plan_uid}/
// nutritions/{week key}/index.html". "" when the base, the UID or the week key is empty: without a configured
// server no address forms.
QString nutrition_week_page_url(const QString& base_url, const QString& plan_uid, const QDate& start);

} // namespace bm
