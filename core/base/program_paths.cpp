/*
 * Locates the executable's folder and searches from there for the folder with the program's data.
 */
#include "core/base/program_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace bm {

QString program_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef __linux__
    // The kernel's link to the running executable needs no application object, unlike
    // applicationDirPath.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
#endif
    return QDir::currentPath();
}

QString program_files_dir()
{
    const QString exe_dir = program_dir();
    const QString candidates[] = { exe_dir, QDir::cleanPath(exe_dir + QStringLiteral("/../share/brindlemar")) };
    // Either subfolder is enough, and the executable's own folder wins over the share folder.
    for (const QString& dir : candidates)
        if (QFileInfo(dir + QStringLiteral("/gui/i18n")).isDir() || QFileInfo(dir + QStringLiteral("/assets")).isDir())
            return dir;
#ifdef BRINDLEMAR_SOURCE_DIR
    if (QFileInfo(QStringLiteral(BRINDLEMAR_SOURCE_DIR)).isDir())
        return QStringLiteral(BRINDLEMAR_SOURCE_DIR);
#endif
    // Returned without either subfolder in it, so callers must cope with absent data.
    return exe_dir;
}

} // namespace bm
