#include "core/base/data_dirs.h"

#include "core/base/json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <string>

#ifdef _WIN32
#include "core/base/win_known_folder.h"
#include "core/base/win_package.h"
#endif

namespace bm {

namespace {

QString join(const QString& dir, const QString& name) { return QDir::cleanPath(dir + QLatin1Char('/') + name); }

// Creates the folder with its parents; the folder itself becomes owner-only (it holds secrets and the key).
bool make_private_dir(const QString& dir)
{
    if (dir.isEmpty() || !QDir().mkpath(dir))
        return false;
    const QFileDevice::Permissions owner_only
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
#ifndef _WIN32
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (QFile::permissions(dir) & others)
        QFile::setPermissions(dir, owner_only);
#else
    (void)owner_only;
#endif
    return QFileInfo(dir).isDir();
}

// Folder texts from the system: trimmed, NFC, without control and format characters; "" when nothing is left.
QString clean_folder_text(const QString& text)
{
    const QString nfc = py_strip(text).normalized(QString::NormalizationForm_C);
    std::u32string kept;
    for (char32_t cp : nfc.toUcs4()) {
        const QChar::Category cat = QChar::category(cp);
        if (cat != QChar::Other_Control && cat != QChar::Other_Format)
            kept.push_back(cp);
    }
    return QString::fromUcs4(kept.data(), qsizetype(kept.size()));
}

QString env_folder(const char* name) { return clean_folder_text(qEnvironmentVariable(name)); }

std::mutex g_probe_mutex;
std::optional<WindowsFolderProbe> g_probe_override;

std::optional<WindowsFolderProbe> system_probe()
{
#ifdef _WIN32
    return WindowsFolderProbe {
        [] { return QString::fromStdWString(win::roaming_app_data_folder().value_or(std::wstring())); },
        [] {
            const win::PackageIdentity id = win::current_package_identity();
            return id.state == win::PackageIdentity::State::Packaged ? QString::fromStdWString(id.family_name)
                                                                     : QString();
        },
    };
#else
    return std::nullopt;
#endif
}

std::optional<WindowsFolderProbe> windows_probe()
{
    {
        std::lock_guard lock(g_probe_mutex);
        if (g_probe_override)
            return g_probe_override;
    }
    return system_probe();
}

bool force_classic_appdata()
{
    static const QStringList yes = { QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("True"),
        QStringLiteral("yes"), QStringLiteral("YES") };
    return yes.contains(py_strip(qEnvironmentVariable("BRINDLEMAR_FORCE_CLASSIC_APPDATA")));
}

// The classic roaming folder plus "Brindlemar", created; "" when it cannot be determined or made.
QString classic_windows_dir(const WindowsFolderProbe& probe)
{
    QString base = probe.roaming_app_data ? clean_folder_text(probe.roaming_app_data()) : QString();
    if (base.isEmpty())
        base = env_folder("APPDATA");
    if (base.isEmpty())
        base = env_folder("LOCALAPPDATA");
    if (base.isEmpty())
        return {};
    const QString dir = join(base, QLatin1String(APPLICATION_NAME));
    return make_private_dir(dir) ? dir : QString();
}

// The packaged app's roaming cache folder plus "Brindlemar", created; "" when not packaged or not made.
QString packaged_windows_dir(const WindowsFolderProbe& probe)
{
    const QString family = probe.package_family_name ? clean_folder_text(probe.package_family_name()) : QString();
    const QString local = env_folder("LOCALAPPDATA");
    if (family.isEmpty() || local.isEmpty())
        return {};
    const QString dir = join(local,
        QStringLiteral("Packages/") + family + QStringLiteral("/LocalCache/Roaming/")
            + QLatin1String(APPLICATION_NAME));
    return make_private_dir(dir) ? dir : QString();
}

// The Windows folder, or "" when there is no Windows road or every step of it fails.
QString windows_dir()
{
    try {
        const std::optional<WindowsFolderProbe> probe = windows_probe();
        if (!probe)
            return {};
        if (force_classic_appdata()) {
            if (QString dir = classic_windows_dir(*probe); !dir.isEmpty())
                return dir;
        }
        if (QString dir = packaged_windows_dir(*probe); !dir.isEmpty())
            return dir;
        return classic_windows_dir(*probe);
    } catch (...) {
        return {};
    }
}

// The toolkit's per-application data folder, created; "" when the toolkit knows none or it cannot be made.
QString toolkit_dir()
{
#ifdef _WIN32
    // The roaming folder ("...\AppData\Roaming\Quelva GmbH\Brindlemar"); the generic data folder would be the
    // local one. The start-up sets the names before anything reads a setting.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
#else
    // The same folder as AppDataLocation gives here, with the names spelled out: the start-up may run before
    // anything set them.
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (generic.isEmpty())
        return {};
    const QString dir
        = join(generic, QLatin1String(ORGANIZATION_NAME) + QLatin1Char('/') + QLatin1String(APPLICATION_NAME));
#endif
    if (dir.isEmpty())
        return {};
    return make_private_dir(dir) ? dir : QString();
}

} // namespace

QString app_data_dir()
{
    if (QString dir = windows_dir(); !dir.isEmpty())
        return dir;
    if (QString dir = toolkit_dir(); !dir.isEmpty())
        return dir;
    const QString local = join(QDir::currentPath(), QLatin1String(APPLICATION_NAME));
    make_private_dir(local);
    return local;
}

void set_windows_folder_probe(std::optional<WindowsFolderProbe> probe)
{
    std::lock_guard lock(g_probe_mutex);
    g_probe_override = std::move(probe);
}

QStringList app_config_file_candidates()
{
    QStringList paths;
    auto add = [&paths](const QString& path) {
        const QString clean = QDir::cleanPath(path);
        if (!paths.contains(clean))
            paths.append(clean);
    };
    const QString win = windows_dir();
    if (!win.isEmpty())
        add(join(win, QLatin1String(APP_CONFIG_FILENAME)));
    if (windows_probe()) {
        QString env = env_folder("APPDATA");
        if (env.isEmpty())
            env = env_folder("LOCALAPPDATA");
        if (!env.isEmpty())
            add(join(env, QLatin1String(APPLICATION_NAME) + QLatin1Char('/') + QLatin1String(APP_CONFIG_FILENAME)));
    }
    if (const QString toolkit = toolkit_dir(); !toolkit.isEmpty())
        add(join(toolkit, QLatin1String(APP_CONFIG_FILENAME)));
    add(working_folder_app_config_file());
    return paths;
}

QString working_folder_app_config_file() { return join(QDir::currentPath(), QLatin1String(APP_CONFIG_FILENAME)); }

} // namespace bm
