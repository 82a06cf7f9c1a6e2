/*
 * Finds the legacy root folder in a configuration and builds the training plan's path from it;
 * resolve_trainingsplan_path gets the root from get_root_dir, and both turn an exception into
 * std::nullopt, since one leaving a noexcept function would end the process.
 */
#include "core/settings/path_resolver.h"

#include "core/settings/config_loader.h"
#include "core/base/utils.h"

#include <QDir>
#include <QFileInfo>

namespace bm {

std::optional<QString> get_root_dir(Json& cfg) noexcept
{
    try {
        const Json& bucket = get_platform_paths(cfg);
        const Json* root = find_member(bucket, "root_dir");
        if (!root || !root->is_string())
            return std::nullopt;
        const QString text = py_strip(qs(root->get_ref<const std::string&>()));
        if (text.isEmpty())
            return std::nullopt;
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> resolve_trainingsplan_path(Json& cfg, bool ensure_dirs) noexcept
{
    try {
        const auto root = get_root_dir(cfg);
        // A root that is not an existing folder ends here, before mkpath could create it.
        if (!root || !QFileInfo(*root).isDir())
            return std::nullopt;
        const QString folder = QDir(*root).filePath(QStringLiteral("Trainingsplan"));
        if (ensure_dirs)
            QDir().mkpath(folder);
        return QDir(folder).filePath(QStringLiteral("trainingsplan.json"));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace bm
