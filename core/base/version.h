// Which build is running: the version, the source's version-control description and the build time, for the
// About view.
#pragma once

#include <QString>

#include <optional>

namespace bm {

struct VersionInfo {
    QString version; // "0.0.0" when nothing is known
    QString git_describe; // nearest tag, distance, short hash, "-dirty"; empty when unknown
    QString git_sha; // short commit hash; empty when unknown
    bool dirty = false;
    QString build_utc; // "YYYY-MM-DDTHH:MM:SSZ"

    bool operator==(const VersionInfo&) const = default;
};

// The constants a build compiles in (core/base/build_stamp.h). It counts only when its version is not blank.
struct BuildRecord {
    QString version;
    QString build_utc;
    QString git_describe;
    QString git_sha;
    bool dirty = false;
};

// The build record compiled into this program.
BuildRecord compiled_build_record();

// The version of a build record: trimmed texts, the current UTC time for a blank build time; std::nullopt when
// its version is blank.
std::optional<VersionInfo> version_from_build_record(const BuildRecord& record);

// Without a usable build record: BRINDLEMAR_BUILD_UTC (else now), BRINDLEMAR_VERSION (else BRINDLMMAR_VERSION),
// and `git describe` / `git rev-parse` run in `files_dir` when it holds .git; the version falls back to the
// describe text, then "0.0.0". Never fails.
VersionInfo version_from_environment(const QString& files_dir) noexcept;

// The compiled build record when it counts (read once per process), else version_from_environment() for the
// folder of the program's own files.
VersionInfo get_version_info() noexcept;

// The About view's HTML block: heading, version, Git (when known), build time, C++ runtime and Qt. Every value
// inserted is HTML-escaped.
QString format_about_text(const QString& app_name = QStringLiteral("Brindlemar")) noexcept;
QString format_about_text(const VersionInfo& info, const QString& app_name = QStringLiteral("Brindlemar"));

// The current UTC time in the form of `build_utc`.
QString utc_now_text();

} // namespace bm
