/*
 * Checks the steps from a typed path to a usable one: replacing a leading home mark, then making
 * the path absolute and following links. The first test compares text alone; the second needs a
 * real folder and link, and changes the working directory of the whole process for a while.
 */
#include "core/base/user_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bm;

TEST(UserPaths, OnlyALeadingTildeMarkIsTheHomeFolder)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(expand_user(QStringLiteral("~")), home);
    EXPECT_EQ(expand_user(QStringLiteral("~/plans/a.bm")), home + QStringLiteral("/plans/a.bm"));
    for (const char* kept : { "~name/a.bm", "a/~/b", "/abs/~", "" })
        EXPECT_EQ(expand_user(QString::fromLatin1(kept)), QString::fromLatin1(kept)) << kept;
#ifdef _WIN32
    EXPECT_EQ(expand_user(QStringLiteral("~\\a.bm")), home + QStringLiteral("\\a.bm"));
#else
    // A backslash is a name character here, not a separator.
    EXPECT_EQ(expand_user(QStringLiteral("~\\a.bm")), QStringLiteral("~\\a.bm"));
#endif
}

TEST(UserPaths, ResolvedPathsAreAbsoluteCleanAndFollowLinksAsFarAsTheyExist)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary folder may itself lie behind a link, so expected paths start from its
    // canonical form.
    const QString real = QDir(dir.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/target")));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/target"), real + QStringLiteral("/link")));
    // "link" becomes "target", and "new/.." cancels out although "new" does not exist.
    EXPECT_EQ(resolve_user_path(real + QStringLiteral("/link/./new/../plan.json")),
        real + QStringLiteral("/target/plan.json"));
    EXPECT_EQ(resolve_user_path(real + QStringLiteral("/link/not/yet/there.bm")),
        real + QStringLiteral("/target/not/yet/there.bm"));

    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(real + QStringLiteral("/link")));
    EXPECT_EQ(resolve_user_path(QStringLiteral("a.bm")), real + QStringLiteral("/target/a.bm"));
    // Empty text means the current folder itself, with its link followed.
    EXPECT_EQ(resolve_user_path(QString()), real + QStringLiteral("/target"));
    // Later tests would otherwise start in a folder that is deleted with dir.
    QDir::setCurrent(before);
    EXPECT_EQ(resolve_user_path(QStringLiteral("~/x.json")), QDir(QDir::homePath()).canonicalPath() + "/x.json");
}
