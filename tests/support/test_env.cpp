/*
 * Moves a test process into folders of its own and reads test data files. isolate_environment
 * creates the root below the inherited TMPDIR, points the environment at its subfolders, and then
 * sets the application names and the log path. It also fills g_root, so isolated_root() is empty
 * before that call.
 */
#include "tests/support/test_env.h"

#include "core/base/app_logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace bm::test {

namespace {
QString g_root;
}

void isolate_environment()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so templ holds the real
    // path afterwards.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/brindlemar-test-XXXXXX";
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    g_root = QString::fromStdString(templ);
    for (const char* sub : { "home", "config", "data", "cache", "state", "runtime", "tmp" })
        QDir().mkpath(g_root + QLatin1Char('/') + QLatin1String(sub));
    auto set = [](const char* name, const char* sub) {
        const std::string value = (g_root + QLatin1Char('/') + QLatin1String(sub)).toStdString();
        ::setenv(name, value.c_str(), 1);
    };
    set("HOME", "home");
    set("XDG_CONFIG_HOME", "config");
    set("XDG_DATA_HOME", "data");
    set("XDG_CACHE_HOME", "cache");
    set("XDG_STATE_HOME", "state");
    set("XDG_RUNTIME_DIR", "runtime");
    set("TMPDIR", "tmp");
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), so it is made
    // afresh and then restricted.
    QDir(g_root + QStringLiteral("/runtime")).removeRecursively();
    QDir().mkpath(g_root + QStringLiteral("/runtime"));
    QFile::setPermissions(
        g_root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Quelva GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Brindlemar"));
    // The log of a test process goes into its own folder, not into the build tree.
    bm::LogSources log = bm::default_log_sources();
    log.candidates = { g_root + QStringLiteral("/log/Brindlemar.log") };
    bm::reset_logging(log);
}

QString isolated_root() { return g_root; }

QByteArray test_data(const QString& name)
{
    QFile f(QStringLiteral(BRINDLEMAR_TEST_DATA_DIR) + QLatin1Char('/') + name);
    // Throwing keeps a missing file from passing as empty data.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing test data: " + name.toStdString());
    return f.readAll();
}

} // namespace bm::test
