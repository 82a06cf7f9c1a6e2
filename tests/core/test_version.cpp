/*
 * Tests how version details are gathered and shown. They come either from a build record or from
 * environment variables joined with what git says about a folder, and the program's own record
 * goes first. Both paths end in a VersionInfo, which format_about_text turns into HTML. Since the
 * environment belongs to the whole process, tests set it through ScopedEnv objects, and git runs
 * against temporary folders.
 */
#include "core/base/version.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

#include "core/base/build_stamp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

using namespace bm;

using bm::test::write_file;

namespace {

// Runs git in dir and returns its trimmed output, so that a hash can be joined to other text
// without a line break. A failed command is recorded but does not stop the caller, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
QString git(const QString& dir, QStringList args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // Prepending builds the front in reverse: the result is "-c", name, "-c", email, then the
    // caller's arguments. The -c options must come before the subcommand, and commit needs an
    // identity even on a machine with no git settings.
    args.prepend(QStringLiteral("user.email=t@example.invalid"));
    args.prepend(QStringLiteral("-c"));
    args.prepend(QStringLiteral("user.name=Test"));
    args.prepend(QStringLiteral("-c"));
    p.start(QStringLiteral("git"), args);
    p.waitForFinished(30000);
    EXPECT_EQ(p.exitCode(), 0) << args.join(QLatin1Char(' ')).toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Checks the shape only: month 99 would match too. The expression is built once, on first use.
const QRegularExpression& utc_form()
{
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
    return re;
}

} // namespace

TEST(VersionText, EnvironmentGivesVersionAndBuildTimeWithoutARecordOrWorkingCopy)
{
    QTemporaryDir files;
    struct Row {
        const char* name;
        const char* version;
        const char* misspelled;
        const char* expected;
    };
    // An empty or blank first variable counts as absent, so the second spelling is used; with
    // neither, the version is "0.0.0".
    const Row rows[] = {
        { "first variable, trimmed", " 0.2beta ", "9.9", "0.2beta" },
        { "empty first variable", "", "0.3", "0.3" },
        { "blank first variable", " \t", "0.4 ", "0.4" },
        { "only the misspelled variable", nullptr, "0.5", "0.5" },
        { "nothing known", nullptr, nullptr, "0.0.0" },
    };
    for (const Row& row : rows) {
        test::ScopedEnv env { { "BRINDLEMAR_VERSION", row.version }, { "BRINDLMMAR_VERSION", row.misspelled },
            { "BRINDLEMAR_BUILD_UTC", "2026-01-06T14:24:49Z" } };
        const VersionInfo info = version_from_environment(files.path());
        // The folder holds no repository, so both git texts stay empty, and the fixed build time
        // allows the whole struct to be compared.
        EXPECT_EQ(info, (VersionInfo { QString::fromUtf8(row.expected), {}, {}, false, "2026-01-06T14:24:49Z" }))
            << row.name;
    }

    test::ScopedEnv env { { "BRINDLEMAR_VERSION", "0.2beta" }, { "BRINDLEMAR_BUILD_UTC", "2026-01-06T14:24:49Z" } };
    const QString html = format_about_text(version_from_environment(files.path()));
    // The comparison stops at the C++ label, since the text behind it depends on the compiler.
    EXPECT_TRUE(html.startsWith(QStringLiteral("<h2>Brindlemar</h2><p><b>Version</b>: 0.2beta</p>"
                                               "<p><b>Source time (UTC)</b>: 2026-01-06T14:24:49Z</p><p><b>C++</b>: ")))
        << html.toStdString();
    // Without git details the row is left out entirely instead of being shown empty.
    EXPECT_FALSE(html.contains(QLatin1String("Git")));
    EXPECT_TRUE(html.contains(QStringLiteral("<p><b>Qt</b>: ") + QLatin1String(qVersion()) + QStringLiteral("</p>")));
    EXPECT_FALSE(html.contains(QLatin1Char('\n')));
}

TEST(VersionText, WithoutABuildTimeTheCurrentUtcTimeIsUsed)
{
    QTemporaryDir files;
    test::ScopedEnv env { { "BRINDLEMAR_VERSION", nullptr }, { "BRINDLMMAR_VERSION", nullptr },
        { "BRINDLEMAR_BUILD_UTC", " " } };
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const VersionInfo info = version_from_environment(files.path());
    ASSERT_TRUE(utc_form().match(info.build_utc).hasMatch()) << info.build_utc.toStdString();
    // The "Z" is cut off before parsing, so the result first counts as local time. Setting the
    // spec to UTC then relabels it without moving the clock digits.
    QDateTime stamped = QDateTime::fromString(info.build_utc.chopped(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    stamped.setTimeSpec(Qt::UTC);
    // The stamp has whole seconds only. Started at 12:00:05.700, the lower bound is 12:00:04.700
    // cut to 12:00:04.000, so a stamp of 12:00:05 passes.
    EXPECT_GE(stamped, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamped, QDateTime::currentDateTimeUtc());
    EXPECT_EQ(info.version, QStringLiteral("0.0.0"));
}

TEST(VersionText, AWorkingCopyGivesTheDescribeTextIncludingDirty)
{
    QTemporaryDir repo;
    const QString dir = repo.path();
    git(dir, { QStringLiteral("init"), QStringLiteral("-q") });
    write_file(dir + QStringLiteral("/a.txt"), "one\n");
    git(dir, { QStringLiteral("add"), QStringLiteral("a.txt") });
    git(dir, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one") });
    // A lightweight tag, which git describe ignores by default, so the expected text requires that
    // such tags are counted as well.
    git(dir, { QStringLiteral("tag"), QStringLiteral("v1.2") });
    write_file(dir + QStringLiteral("/a.txt"), "two\n");
    git(dir, { QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-am"), QStringLiteral("two") });
    const QString sha = git(dir, { QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD") });
    test::ScopedEnv env { { "BRINDLEMAR_VERSION", nullptr }, { "BRINDLMMAR_VERSION", nullptr } };

    VersionInfo clean = version_from_environment(dir);
    // One commit after the tag gives "v1.2-1-g" and the short hash.
    EXPECT_EQ(clean.git_describe, QStringLiteral("v1.2-1-g") + sha);
    EXPECT_EQ(clean.git_sha, sha);
    EXPECT_FALSE(clean.dirty);
    EXPECT_EQ(clean.version, clean.git_describe);

    // The edit must hit a tracked file; a new untracked one would not make git describe say
    // "-dirty".
    write_file(dir + QStringLiteral("/a.txt"), "uncommitted\n");
    const VersionInfo dirty = version_from_environment(dir);
    EXPECT_EQ(dirty.git_describe, QStringLiteral("v1.2-1-g") + sha + QStringLiteral("-dirty"));
    EXPECT_TRUE(dirty.dirty);
    EXPECT_EQ(dirty.version, dirty.git_describe);
    EXPECT_TRUE(format_about_text(dirty).contains(
        QStringLiteral("<p><b>Git</b>: v1.2-1-g") + sha + QStringLiteral("-dirty</p>")));

    // An environment version wins, and git is asked all the same.
    test::ScopedEnv version { { "BRINDLEMAR_VERSION", "0.2beta" } };
    const VersionInfo both = version_from_environment(dir);
    EXPECT_EQ(both.version, QStringLiteral("0.2beta"));
    EXPECT_EQ(both.git_describe, dirty.git_describe);
}

TEST(VersionText, AFailingGitGivesEmptyTexts)
{
    QTemporaryDir files;
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral(".git"))); // not a repository
    // git must not find a repository further up either.
    const std::string ceiling = QDir::cleanPath(files.path() + QStringLiteral("/..")).toStdString();
    test::ScopedEnv env { { "BRINDLEMAR_VERSION", nullptr }, { "BRINDLMMAR_VERSION", nullptr },
        { "GIT_CEILING_DIRECTORIES", ceiling.c_str() } };
    const VersionInfo info = version_from_environment(files.path());
    EXPECT_EQ(info.git_describe, QString());
    EXPECT_EQ(info.git_sha, QString());
    EXPECT_EQ(info.version, QStringLiteral("0.0.0"));

    // Now git cannot even be started, a different failure from a git that runs and exits with an
    // error, yet the fallback is the same.
    test::ScopedEnv no_git { { "PATH", "/nonexistent" } };
    EXPECT_EQ(version_from_environment(files.path()).version, QStringLiteral("0.0.0"));
}

TEST(VersionText, ABuildRecordCountsOnlyWithAVersion)
{
    // Every text of the record is trimmed, while the dirty flag is taken over as it is.
    EXPECT_EQ(version_from_build_record({ QStringLiteral(" 1.0 "), QStringLiteral(" 2026-01-06T14:24:49Z "),
                  QStringLiteral(" v1.0-dirty "), QStringLiteral(" abc "), true }),
        (VersionInfo { "1.0", "v1.0-dirty", "abc", true, "2026-01-06T14:24:49Z" }));
    // A blank version discards the record even though another field is filled.
    EXPECT_EQ(version_from_build_record({ QStringLiteral("  "), QStringLiteral("x"), {}, {}, false }), std::nullopt);
    // A missing time does not discard it: the current time in the usual form is filled in.
    const auto no_time = version_from_build_record({ QStringLiteral("1.0"), QString(), {}, {}, false });
    ASSERT_TRUE(no_time);
    EXPECT_TRUE(utc_form().match(no_time->build_utc).hasMatch());

    // This program's own record carries the configured version and wins over the environment.
    test::ScopedEnv env { { "BRINDLEMAR_VERSION", "from-env" } };
    EXPECT_EQ(get_version_info().version, QString::fromUtf8(bm::build::VERSION).trimmed());
    EXPECT_EQ(get_version_info(), get_version_info());
}

TEST(VersionText, EveryInsertedValueIsEscaped)
{
    // With an empty describe text the Git row falls back to the short hash, here "a&b".
    const VersionInfo info { QStringLiteral("<script>x</script>"), QString(), QStringLiteral("a&b"), false,
        QStringLiteral("\"t\"") };
    const QString html = format_about_text(info, QStringLiteral("<i>App</i>"));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<h2>&lt;i&gt;App&lt;/i&gt;</h2>"
                                               "<p><b>Version</b>: &lt;script&gt;x&lt;/script&gt;</p>"
                                               "<p><b>Git</b>: a&amp;b</p>"
                                               "<p><b>Source time (UTC)</b>: &quot;t&quot;</p>")))
        << html.toStdString();

    // The same rule along the full path: the variable reaches VersionInfo as raw text and is
    // escaped when the HTML is made.
    test::ScopedEnv env { { "BRINDLEMAR_VERSION", "<b>bold</b>" } };
    QTemporaryDir files;
    EXPECT_TRUE(
        format_about_text(version_from_environment(files.path())).contains(QLatin1String("&lt;b&gt;bold&lt;/b&gt;")));
}
