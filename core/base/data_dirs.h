// Folder rules of the per-user data: the data folder (settings, log files, the secret key) and the places a
// settings file may be found in. Below the log, the secrets and the settings, which all three use.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace bm {

inline constexpr const char* ORGANIZATION_NAME = "Quelva GmbH";
inline constexpr const char* APPLICATION_NAME = "Brindlemar";
// The maker's web domain, the third part of the toolkit's identity (it names the settings folders on macOS).
inline constexpr const char* ORGANIZATION_DOMAIN = "quelva.de";
inline constexpr const char* APP_CONFIG_FILENAME = "app_config.json";

// The primary per-user data folder, created (owner-only) when missing: on Windows the packaged app's
// roaming folder or the roaming application-data folder, each plus "Brindlemar"; elsewhere the toolkit's
// data folder under "Quelva GmbH"/"Brindlemar" (named explicitly, so the start-up before any application
// object and the GUI use one folder); as a last resort "Brindlemar" in the working folder.
QString app_data_dir();

// What the Windows road of the settings folder asks the system: the known folder FOLDERID_RoamingAppData
// and the packaged-app family name ("" when unavailable or not packaged). Environment variables (APPDATA,
// LOCALAPPDATA, BRINDLEMAR_FORCE_CLASSIC_APPDATA) are read from the process environment.
struct WindowsFolderProbe {
    std::function<QString()> roaming_app_data;
    std::function<QString()> package_family_name;
};

// Replaces the Windows probe; with one set, the Windows road (its folders, candidates and mirror copies)
// is taken on any system. std::nullopt restores the system's own: Win32 on Windows, none elsewhere.
// A test seam.
void set_windows_folder_probe(std::optional<WindowsFolderProbe> probe);

// The settings files a load may read and a save mirrors to, in order, each once: the Windows folder's, the
// one below APPDATA (else LOCALAPPDATA) on the Windows road, the toolkit folder's and the working folder's.
QStringList app_config_file_candidates();

// app_config.json in the working folder: read as a last resort, never written.
QString working_folder_app_config_file();

} // namespace bm
