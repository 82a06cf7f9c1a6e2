#include "gui/kit/brindlemar_assets.h"

#include "core/base/program_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

#include <atomic>
#include <mutex>

namespace bm {

namespace {

std::mutex g_mutex;
std::optional<AssetBase> g_override;
std::optional<AssetBase> g_detected; // fixed once the application object knows the executable's folder
std::atomic<quint64> g_generation { 0 };

std::mutex g_bytes_mutex;
QHash<QString, QByteArray> g_bytes; // by absolute path
quint64 g_bytes_generation = 0;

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
    ++g_generation;
}

quint64 asset_base_generation() { return g_generation.load(); }

QString asset_path(const QString& rel_path)
{
    const AssetBase base = asset_base();
    const QString joined = base.dir + QLatin1Char('/') + rel_path;
    return base.installed ? joined : QDir::cleanPath(joined);
}

QByteArray asset_bytes(const QString& rel_path)
{
    const QString path = asset_path(rel_path);
    const quint64 generation = asset_base_generation();
    {
        const std::lock_guard lock(g_bytes_mutex);
        if (g_bytes_generation != generation) {
            g_bytes.clear();
            g_bytes_generation = generation;
        }
        if (const auto it = g_bytes.constFind(path); it != g_bytes.constEnd())
            return *it;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return bytes;
    const std::lock_guard lock(g_bytes_mutex);
    if (g_bytes_generation == generation)
        g_bytes.insert(path, bytes);
    return bytes;
}

} // namespace bm
