/*
 * Loads an older configuration file by way of a pointer file in the program folder, whose text
 * names the root folder to read from. The loaded object is then completed in memory only: root
 * folder set, obsolete path keys dropped, base URL and phase colours filled in. A failure at any
 * step gives an empty object instead of an exception.
 */
#include "core/settings/config_loader.h"

#include "core/base/program_paths.h"
#include "core/base/utils.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

namespace bm {

namespace {

constexpr const char* OBSOLETE_PATH_KEYS[] = { "phases_single_dir", "trainingsplan_file", "phases_overview_dir" };

// The root folder the pointer file names: its whole UTF-8 content, trimmed.
std::optional<QString> read_root_pointer(const QString& program_folder)
{
    try {
        const QByteArray bytes
            = read_file_bytes(program_folder + QLatin1Char('/') + QLatin1String(ROOT_POINTER_FILENAME));
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        // The text is converted when the QString above is built, so the flag can be asked only
        // after it; bad bytes would otherwise leave replacement characters in the path.
        if (decode.hasError())
            return std::nullopt;
        const QString root = py_strip(text);
        if (root.isEmpty())
            return std::nullopt;
        return root;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Json> read_legacy_config(const QString& root)
{
    try {
        const QByteArray bytes = read_file_bytes(QDir(root).filePath(QLatin1String(LEGACY_CONFIG_FILENAME)));
        auto doc = try_parse_json(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!doc || !doc->is_object())
            return std::nullopt;
        return doc;
    } catch (...) {
        return std::nullopt;
    }
}

void remove_obsolete_keys(Json& obj)
{
    // Erasing by key throws on a value that is no object, whereas an absent key is simply ignored.
    if (!obj.is_object())
        return;
    for (const char* key : OBSOLETE_PATH_KEYS)
        obj.erase(key);
}

} // namespace

bool root_pointer_disabled() noexcept
{
    try {
        // An unset variable reads as "" and leaves the pointer enabled; " ON " disables it, "2"
        // does not.
        const QString value = py_strip(qEnvironmentVariable(DISABLE_ROOT_POINTER_ENV)).toLower();
        return value == QLatin1String("1") || value == QLatin1String("on") || value == QLatin1String("yes")
            || value == QLatin1String("true");
    } catch (...) {
        return false;
    }
}

QString platform_bucket_key()
{
#if defined(__APPLE__)
    return QStringLiteral("macos");
#else
    return QStringLiteral("windows");
#endif
}

Json default_phase_colors()
{
    Json colors = Json::object();
    for (const PhaseTypeColor& row : PHASE_NOTE_DEFAULT_COLORS)
        colors[row.type] = row.color;
    return colors;
}

Json load_config(bool allow_root_pointer) noexcept
{
    try {
        return load_config_from(program_dir(), allow_root_pointer);
    } catch (...) {
        return Json::object();
    }
}

Json load_config_from(const QString& program_folder, bool allow_root_pointer) noexcept
{
    try {
        if (!allow_root_pointer || root_pointer_disabled())
            return Json::object();
        const auto root = read_root_pointer(program_folder);
        if (!root)
            return Json::object();
        auto cfg = read_legacy_config(*root);
        if (!cfg)
            return Json::object();

        // Must come first: it turns `paths` into an object holding both buckets, which the lines
        // below rely on. The pointer's folder replaces any `root_dir` the file had in this
        // system's bucket.
        get_platform_paths(*cfg)["root_dir"] = ss(*root);
        Json& paths = (*cfg)["paths"];
        remove_obsolete_keys(paths);
        for (const char* bucket : { "windows", "macos" })
            if (Json* b = find_object(paths, bucket))
                remove_obsolete_keys(*b);

        const Json* base_url = find_member(*cfg, "base_url");
        if (!base_url || !base_url->is_string() || is_blank_text(base_url->get_ref<const std::string&>()))
            (*cfg)["base_url"] = INTERVALS_API_BASE_URL;
        const Json* colors = find_member(*cfg, "phase_colors");
        // A partly filled colour table is kept as it is; missing types are not added.
        if (!colors || !colors->is_object() || colors->empty())
            (*cfg)["phase_colors"] = default_phase_colors();
        return std::move(*cfg);
    } catch (...) {
        return Json::object();
    }
}

Json& get_platform_paths(Json& cfg)
{
    const std::string key = ss(platform_bucket_key());
    if (!cfg.is_object()) {
        thread_local Json detached;
        // Emptied on each call, so writes made through an earlier detached reference do not
        // reappear.
        detached = Json::object();
        return detached;
    }
    Json* paths = find_member(cfg, "paths");
    // One bucket name is enough to count as the split form; the loop then adds the other or
    // replaces one that is no object.
    if (paths && paths->is_object() && (paths->contains("windows") || paths->contains("macos"))) {
        for (const char* bucket : { "windows", "macos" })
            if (!find_object(*paths, bucket))
                (*paths)[bucket] = Json::object();
        return (*paths)[key];
    }
    Json buckets { { "windows", Json::object() }, { "macos", Json::object() } };
    // A flat `paths` moves into the running system's bucket: on Windows {"root_dir": "D:/x"}
    // becomes {"windows": {"root_dir": "D:/x"}, "macos": {}}. It is copied before the assignment
    // below, which overwrites what `paths` points to.
    if (paths && paths->is_object())
        buckets[key] = *paths;
    cfg["paths"] = std::move(buckets);
    return cfg["paths"][key];
}

} // namespace bm
