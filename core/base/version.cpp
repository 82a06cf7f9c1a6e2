/*
 * Works out which build is running and renders it as HTML for the About view. get_version_info
 * first tries the constants compiled in; only when their version is blank does it turn to
 * environment variables and to git, run in the program's folder. Both routes fill the same
 * VersionInfo, which format_about_text lays out as paragraphs. The compiled record is evaluated
 * once and kept in a static, while the git route runs again at each call and blocks the calling
 * thread.
 */
#include "core/base/version.h"

#include "core/base/build_stamp.h"
#include "core/base/program_paths.h"
#include "core/base/utils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QtGlobal>

namespace bm {

namespace {

// The About view blocks on git; a hung git must not freeze it for good.
constexpr int GIT_START_TIMEOUT_MS = 5000;
// Counted from a successful start, so one run_git call can wait 5 + 10 = 15 seconds before the
// kill, and version_from_environment makes two such calls.
constexpr int GIT_RUN_TIMEOUT_MS = 10000;

QString env_trimmed(const char* name) { return py_strip(qEnvironmentVariable(name)); }

// git's standard output, trimmed, when it ends with exit code 0; "" otherwise (also when git is missing).
QString run_git(const QString& dir, const QStringList& args)
{
    QProcess git;
    git.setWorkingDirectory(dir);
    // With the null device as input, a git that asks for something reads end of file at once
    // instead of waiting for the timeout.
    git.setStandardInputFile(QProcess::nullDevice());
    git.setStandardErrorFile(QProcess::nullDevice());
    git.start(QStringLiteral("git"), args, QIODevice::ReadOnly);
    if (!git.waitForStarted(GIT_START_TIMEOUT_MS))
        return {};
    if (!git.waitForFinished(GIT_RUN_TIMEOUT_MS)) {
        git.kill();
        // Gives the killed process a second to end, because destroying a QProcess that still runs
        // prints a warning and blocks.
        git.waitForFinished(1000);
        return {};
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0)
        return {};
    return py_strip(QString::fromUtf8(git.readAllStandardOutput()));
}

QString runtime_version_text()
{
    QString compiler;
#if defined(__clang__)
    compiler = QStringLiteral("Clang %1.%2.%3").arg(__clang_major__).arg(__clang_minor__).arg(__clang_patchlevel__);
#elif defined(__GNUC__)
    compiler = QStringLiteral("GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    compiler = QStringLiteral("MSVC %1").arg(_MSC_FULL_VER);
#endif
    // The macro holds year and month: 202002 / 100 = 2020, and 2020 % 100 = 20, which gives
    // "C++20".
    const QString standard = QStringLiteral("C++%1").arg((__cplusplus / 100) % 100);
    return compiler.isEmpty() ? standard : compiler + QStringLiteral(" (") + standard + QLatin1Char(')');
}

QString paragraph(const QString& label, const QString& value)
{
    return QStringLiteral("<p><b>") + label.toHtmlEscaped() + QStringLiteral("</b>: ") + value.toHtmlEscaped()
        + QStringLiteral("</p>");
}

} // namespace

QString utc_now_text()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

BuildRecord compiled_build_record()
{
    return BuildRecord { QString::fromUtf8(build::VERSION), QString::fromUtf8(build::BUILD_UTC),
        QString::fromUtf8(build::GIT_DESCRIBE), QString::fromUtf8(build::GIT_SHA), build::DIRTY };
}

std::optional<VersionInfo> version_from_build_record(const BuildRecord& record)
{
    const QString version = py_strip(record.version);
    if (version.isEmpty())
        return std::nullopt;
    const QString build_utc = py_strip(record.build_utc);
    // get_version_info keeps this result, so a substituted time stays that of its first call.
    return VersionInfo { version, py_strip(record.git_describe), py_strip(record.git_sha), record.dirty,
        build_utc.isEmpty() ? utc_now_text() : build_utc };
}

VersionInfo version_from_environment(const QString& files_dir) noexcept
{
    VersionInfo info;
    try {
        const QString build_utc = env_trimmed("BRINDLEMAR_BUILD_UTC");
        info.build_utc = build_utc.isEmpty() ? utc_now_text() : build_utc;
        QString env_version = env_trimmed("BRINDLEMAR_VERSION");
        if (env_version.isEmpty())
            env_version = env_trimmed("BRINDLMMAR_VERSION");
        // A worktree or submodule has a .git file instead of a folder; it is a working copy all the same.
        if (!files_dir.isEmpty() && QFileInfo::exists(files_dir + QStringLiteral("/.git"))) {
            info.git_describe = run_git(files_dir,
                { QStringLiteral("describe"), QStringLiteral("--tags"), QStringLiteral("--dirty"),
                    QStringLiteral("--always") });
            info.git_sha = run_git(
                files_dir, { QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD") });
        }
        info.dirty = info.git_describe.contains(QLatin1String("dirty"));
        // An environment version replaces only this field; the describe text and the hash stay
        // beside it for the Git line.
        info.version = !env_version.isEmpty() ? env_version
            : !info.git_describe.isEmpty()    ? info.git_describe
                                              : QStringLiteral("0.0.0");
    } catch (...) {
        // Fields set before the exception keep their values, since info lives outside the try
        // block.
        if (info.version.isEmpty())
            info.version = QStringLiteral("0.0.0");
    }
    return info;
}

VersionInfo get_version_info() noexcept
{
    try {
        // If this initialisation throws, the static stays unset and the next call tries again.
        static const std::optional<VersionInfo> from_record = version_from_build_record(compiled_build_record());
        if (from_record)
            return *from_record;
        return version_from_environment(program_files_dir());
    } catch (...) {
        return VersionInfo { QStringLiteral("0.0.0"), {}, {}, false, {} };
    }
}

QString format_about_text(const VersionInfo& info, const QString& app_name)
{
    QString html = QStringLiteral("<h2>") + app_name.toHtmlEscaped() + QStringLiteral("</h2>");
    html += paragraph(QStringLiteral("Version"), info.version);
    if (!info.git_sha.isEmpty() || !info.git_describe.isEmpty())
        html += paragraph(QStringLiteral("Git"), !info.git_describe.isEmpty() ? info.git_describe : info.git_sha);
    // The stamp is the source's time (its last commit, or SOURCE_DATE_EPOCH), not the compiler's: the label says so.
    html += paragraph(QStringLiteral("Source time (UTC)"), info.build_utc);
    html += paragraph(QStringLiteral("C++"), runtime_version_text());
    html += paragraph(QStringLiteral("Qt"), QString::fromLatin1(qVersion()));
    return html;
}

QString format_about_text(const QString& app_name) noexcept
{
    try {
        return format_about_text(get_version_info(), app_name);
    } catch (...) {
        return {};
    }
}

} // namespace bm
