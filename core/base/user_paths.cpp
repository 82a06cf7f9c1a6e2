/*
 * Turns a path as written into an absolute one, resolving links as far down as the path exists.
 */
#include "core/base/user_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace bm {

QString expand_user(const QString& path)
{
    const bool home_mark = path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))
#ifdef _WIN32
        || path.startsWith(QLatin1String("~\\"))
#endif
        ;
    return home_mark ? QDir::homePath() + path.mid(1) : path;
}

QString resolve_user_path(const QString& path)
{
    const QString expanded = expand_user(path);
    QString existing = QDir::cleanPath(
        expanded.isEmpty() ? QDir::currentPath() : QDir(QDir::currentPath()).absoluteFilePath(expanded));
    QStringList rest;
    // canonicalFilePath gives an empty text for a path that does not exist, so the missing tail is
    // set aside first: if only /a exists, /a/b/c leaves existing "/a" and rest "b", "c".
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        // A root is its own parent; without this stop the loop would not end.
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString& part : rest)
        resolved = QDir(resolved).filePath(part);
    return resolved;
}

} // namespace bm
