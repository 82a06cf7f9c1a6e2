#include "core/app_config.h"

#include <QDir>
#include <QStandardPaths>

namespace bm {

QString app_data_dir()
{
    // The toolkit's per-application folder, named explicitly so that the process start-up (before any
    // application object) and the GUI agree on one folder.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!generic.isEmpty()) {
        const QString dir = generic + QLatin1Char('/') + QLatin1String(ORGANIZATION_NAME) + QLatin1Char('/')
            + QLatin1String(APPLICATION_NAME);
        if (QDir().mkpath(dir))
            return dir;
    }
    const QString local = QDir::currentPath() + QLatin1Char('/') + QLatin1String(APPLICATION_NAME);
    QDir().mkpath(local);
    return local;
}

} // namespace bm
