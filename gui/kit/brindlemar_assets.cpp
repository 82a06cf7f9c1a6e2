#include "gui/kit/brindlemar_assets.h"

#include "core/base/program_paths.h"

#include <QCoreApplication>
#include <QDir>

#include <mutex>

namespace bm {

namespace {

std::mutex g_mutex;
std::optional<AssetBase> g_override;
std::optional<AssetBase> g_detected; // fixed once the application object knows the executable's folder

AssetBase detect_base()
{
    const QString files_dir = program_files_dir();
    // program_files_dir() falls back to the source tree when no assets lie beside the executable: that is a
    // development run; anything else is the folder an installation put the program's files into.
    const bool from_source = QDir::cleanPath(files_dir) == QDir::cleanPath(QStringLiteral(BRINDLEMAR_SOURCE_DIR));
    return { files_dir, !from_source };
}

} // namespace

AssetBase asset_base()
{
    const std::lock_guard lock(g_mutex);
    if (g_override)
        return *g_override;
    if (g_detected)
        return *g_detected;
    AssetBase base = detect_base();
    if (QCoreApplication::instance())
        g_detected = base;
    return base;
}

void set_asset_base_override(std::optional<AssetBase> base)
{
    const std::lock_guard lock(g_mutex);
    g_override = std::move(base);
}

QString asset_path(const QString& rel_path)
{
    const AssetBase base = asset_base();
    const QString joined = base.dir + QLatin1Char('/') + rel_path;
    return base.installed ? joined : QDir::cleanPath(joined);
}

} // namespace bm
