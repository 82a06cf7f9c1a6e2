/*
 * Checks how a configuration is read through a pointer file and how the paths inside it are
 * resolved. The loading tests build a temporary program folder whose pointer names a root folder,
 * then compare the JSON that load_config_from returns with an expected object. They set the
 * environment switch before they load, because its value decides whether the pointer is followed
 * at all. The path tests need no pointer: they hand JSON held in memory to functions that may
 * rewrite it in place, so both the result and the changed configuration are checked.
 */
#include "core/settings/config_loader.h"
#include "core/settings/path_resolver.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace bm;

using bm::test::write_file;

namespace {

// A program folder whose .root_dir names a root folder holding config.json.
struct LegacyInstall {
    // Members are initialised in declaration order, so dir has to stay first: program and root are
    // built from its path. The folder is deleted with the object, so paths taken from it are good
    // only while the install lives.
    QTemporaryDir dir;
    QString program = dir.filePath(QStringLiteral("program"));
    QString root = dir.filePath(QStringLiteral("root"));

    // The configuration is taken as raw bytes so that broken JSON or a byte-order mark reaches the
    // disk unchanged. The pointer gets a trailing newline, so a load that finds the root also
    // shows that the line end does not count as part of the path.
    explicit LegacyInstall(const QByteArray& config)
    {
        QDir().mkpath(program);
        QDir().mkpath(root);
        point_at(root + QStringLiteral("\n"));
        write_file(root + QStringLiteral("/config.json"), config);
    }
    // Can be called again after construction to send the program folder elsewhere. The text is
    // written as given, so a test decides about blanks and line ends itself.
    void point_at(const QString& text) { write_file(program + QStringLiteral("/.root_dir"), text.toUtf8()); }
    Json load() const { return load_config_from(program); }
};

// The colours are spelled out instead of being fetched from default_phase_colors(), so a change to
// that table makes the comparisons fail.
Json expected_default_colors()
{
    return parse_json(R"({"base_1": "sky", "base_2": "green", "build_1": "yellow", "build_2": "orange",
        "peak": "red", "raceweek": "race", "recovery": "gray"})");
}

} // namespace

// The accepted values are compared without regard to case or outer blanks, so " true " and "YES"
// switch the reader off. Being set is not enough: "2" and the empty text leave it on.
TEST(LegacyConfig, TheSwitchValuesTurnTheReaderOff)
{
    LegacyInstall install(R"({"default_start_time": "07:00"})");
    const struct {
        const char* value;
        bool off;
    } rows[] = {
        { "1", true },
        { "on", true },
        { "YES", true },
        { " true ", true },
        { "True", true },
        { "0", false },
        { "", false },
        { "off", false },
        { "no", false },
        { "false", false },
        { "2", false },
        { nullptr, false },
    };
    for (const auto& row : rows) {
        // The row with the null pointer stands for an unset variable.
        test::ScopedEnv sw { { DISABLE_ROOT_POINTER_ENV, row.value } };
        EXPECT_EQ(root_pointer_disabled(), row.off) << (row.value ? row.value : "(unset)");
        // The file holds a key, so an empty result can only mean that the pointer was not
        // followed. This ties the predicate above to its effect on a real load.
        const Json cfg = install.load();
        EXPECT_EQ(cfg.empty(), row.off) << (row.value ? row.value : "(unset)");
    }
    test::ScopedEnv on { { DISABLE_ROOT_POINTER_ENV, "0" } };
    // Passing false skips the reader even though the environment leaves it on. The next line loads
    // the same install with the default argument, so the emptiness comes from the argument and not
    // from the files.
    EXPECT_TRUE(load_config_from(install.program, false).empty());
    EXPECT_FALSE(install.load().empty());
}

TEST(LegacyConfig, AFlatPathsObjectMovesIntoTheSystemsBucketWithThePointersRoot)
{
    // The switch is pinned because a value inherited from the surrounding environment could turn
    // the reader off and empty the result.
    test::ScopedEnv sw { { DISABLE_ROOT_POINTER_ENV, "0" } };
    LegacyInstall install(R"({"paths": {"root_dir": "/from/the/file", "trainingsplan_file": "x.json",
        "phases_single_dir": "p", "phases_overview_dir": "o", "extra": 1}})");
    // The pointer's root replaces "/from/the/file". The plan file and the two phase folders are
    // dropped, while the unknown key "extra" moves along into the bucket. The whole object is
    // compared, so a surplus key fails too.
    Json expected = Json::object();
    expected["paths"]
        = { { "windows", { { "root_dir", ss(install.root) }, { "extra", 1 } } }, { "macos", Json::object() } };
    expected["base_url"] = "https://intervals.icu/api/v1";
    expected["phase_colors"] = expected_default_colors();
    EXPECT_EQ(install.load(), expected);
}

TEST(LegacyConfig, StoredValuesStayAndInvalidOnesGetTheirDefaults)
{
    test::ScopedEnv sw { { DISABLE_ROOT_POINTER_ENV, "0" } };
    const QByteArray config = R"({"base_url": "https://example.invalid/api", "phase_colors": {"peak": "blue"},
        "default_start_time": "06:30",
        "paths": {"windows": {"root_dir": "/old", "phases_overview_dir": "o"}, "macos": {"root_dir": "/m",
        "trainingsplan_file": "t"}}})";
    LegacyInstall install(config);
    const Json cfg = install.load();
    EXPECT_EQ(cfg.at("base_url"), "https://example.invalid/api");
    EXPECT_EQ(cfg.at("phase_colors"), parse_json(R"({"peak": "blue"})"));
    EXPECT_EQ(cfg.at("default_start_time"), "06:30");
    // Only the windows bucket takes the pointer's root; macos keeps "/m". The file and folder keys
    // are removed from both buckets.
    EXPECT_EQ(cfg.at("paths"),
        (Json { { "windows", { { "root_dir", ss(install.root) } } }, { "macos", { { "root_dir", "/m" } } } }));
    // Nothing is written back.
    QFile f(install.root + QStringLiteral("/config.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), config);

    const std::pair<const char*, const char*> rows[] = {
        { R"({"base_url": "  "})", "blank base_url" },
        { R"({"base_url": 5})", "base_url not text" },
        { R"({"base_url": null, "phase_colors": {}})", "empty phase_colors" },
        { R"({"phase_colors": ["sky"]})", "phase_colors not an object" },
    };
    // Both defaults are expected in each row, although a row may spoil only one key: a missing key
    // is filled in just like an invalid one.
    for (const auto& [text, name] : rows) {
        LegacyInstall other(text);
        const Json loaded = other.load();
        EXPECT_EQ(loaded.at("base_url"), INTERVALS_API_BASE_URL) << name;
        EXPECT_EQ(loaded.at("phase_colors"), expected_default_colors()) << name;
    }
}

TEST(LegacyConfig, ReadingFailuresGiveAnEmptyConfiguration)
{
    test::ScopedEnv sw { { DISABLE_ROOT_POINTER_ENV, "0" } };
    const struct {
        const char* name;
        const char* config;
        const char* pointer; // nullptr: no pointer file
    } rows[] = {
        { "no pointer file", "{}", nullptr },
        { "blank pointer", "{}", " \n\t" },
        { "pointer to a missing folder", "{}", "/nonexistent/brindlemar-root" },
        { "invalid JSON", "{\"paths\": ", "" },
        { "not an object", "[1, 2]", "" },
        { "byte-order mark", "\xef\xbb\xbf{}", "" },
    };
    for (const auto& row : rows) {
        LegacyInstall install(row.config);
        // An empty pointer text keeps the valid pointer written by the constructor, so those rows
        // fail at the configuration file itself and not on the way to it.
        if (!row.pointer)
            QFile::remove(install.program + QStringLiteral("/.root_dir"));
        else if (*row.pointer)
            install.point_at(QString::fromUtf8(row.pointer));
        // Even a readable "{}" would come back filled with defaults, so the empty object shows
        // that reading stopped. Comparing with Json::object() also rules out null, for which
        // empty() would be true as well.
        EXPECT_EQ(install.load(), Json::object()) << row.name;
    }
    LegacyInstall no_config("{}");
    QFile::remove(no_config.root + QStringLiteral("/config.json"));
    EXPECT_EQ(no_config.load(), Json::object());
}

TEST(LegacyPaths, PlatformPathsAreBroughtIntoTheBucketForm)
{
    const struct {
        const char* name;
        const char* cfg;
        const char* after;
        const char* bucket;
    } rows[] = {
        { "flat form moves into the system's bucket", R"({"paths": {"root_dir": "/r"}})",
            R"({"paths": {"windows": {"root_dir": "/r"}, "macos": {}}})", R"({"root_dir": "/r"})" },
        { "both buckets stay as they are", R"({"paths": {"windows": {"root_dir": "/r"}, "macos": {"root_dir": "/r"}}})",
            R"({"paths": {"windows": {"root_dir": "/r"}, "macos": {"root_dir": "/r"}}})", R"({"root_dir": "/r"})" },
        { "a bucket that is no object is replaced", R"({"paths": {"macos": "x"}, "k": 1})",
            R"({"paths": {"macos": {}, "windows": {}}, "k": 1})", "{}" },
        { "missing paths", R"({"k": 1})", R"({"k": 1, "paths": {"windows": {}, "macos": {}}})", "{}" },
        { "paths that are no object", R"({"paths": [1]})", R"({"paths": {"windows": {}, "macos": {}}})", "{}" },
    };
    for (const auto& row : rows) {
        Json cfg = parse_json(row.cfg);
        // The result has to be bound as a reference; a copy would make the address check below
        // fail.
        Json& bucket = get_platform_paths(cfg);
        EXPECT_EQ(bucket, parse_json(row.bucket)) << row.name;
        // Equal addresses show that the bucket is the element stored in cfg, so a caller's writes
        // through it change the configuration.
        EXPECT_EQ(&bucket, &cfg.at("paths").at("windows")) << row.name;
        // Compared as text, so key order counts: in the third row macos keeps its place and the
        // new windows bucket follows it.
        EXPECT_EQ(dump_compact(cfg), dump_compact(parse_json(row.after))) << row.name;
    }

    Json not_an_object = Json::array({ 1 });
    // A configuration that is no object has no place for a bucket, so the caller gets a detached
    // one. What is written there does not reach the configuration, and the next call hands out an
    // empty object again.
    Json& detached = get_platform_paths(not_an_object);
    EXPECT_EQ(detached, Json::object());
    detached["root_dir"] = "/lost";
    EXPECT_EQ(not_an_object, Json::array({ 1 }));
    EXPECT_EQ(get_platform_paths(not_an_object), Json::object());
}

// Blank text, a number or a root held only by the other system's bucket gives no value instead of
// an empty path. The flat form is found as well.
TEST(LegacyPaths, RootDirIsTheTrimmedTextOfTheSystemsBucket)
{
    const std::pair<const char*, std::optional<QString>> rows[] = {
        { R"({"paths": {"windows": {"root_dir": " /r "}}})", QStringLiteral("/r") },
        { R"({"paths": {"root_dir": "/flat"}})", QStringLiteral("/flat") },
        { R"({"paths": {"windows": {"root_dir": "  "}}})", std::nullopt },
        { R"({"paths": {"windows": {"root_dir": 3}}})", std::nullopt },
        { R"({"paths": {"macos": {"root_dir": "/m"}}})", std::nullopt },
        { "{}", std::nullopt },
    };
    for (const auto& [text, expected] : rows) {
        Json cfg = parse_json(text);
        EXPECT_EQ(get_root_dir(cfg), expected) << text;
    }
}

TEST(LegacyPaths, ThePlanPathLiesInTrainingsplanOfAnExistingRoot)
{
    Json empty = Json::object();
    EXPECT_EQ(resolve_trainingsplan_path(empty), std::nullopt);
    // Even a call that finds no root leaves the configuration with both buckets in place.
    EXPECT_EQ(empty, parse_json(R"({"paths": {"windows": {}, "macos": {}}})"));

    QTemporaryDir dir;
    Json cfg = Json::object();
    cfg["paths"] = { { "windows", { { "root_dir", ss(dir.path()) } } } };
    const QString folder = dir.filePath(QStringLiteral("Trainingsplan"));
    // With false the path is worked out without touching the disk. This call has to come before
    // the one with the default argument, which creates the folder and would spoil the check that
    // it does not exist.
    EXPECT_EQ(resolve_trainingsplan_path(cfg, false), folder + QStringLiteral("/trainingsplan.json"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(resolve_trainingsplan_path(cfg), folder + QStringLiteral("/trainingsplan.json"));
    EXPECT_TRUE(QFileInfo(folder).isDir());

    Json missing = Json::object();
    // Only the Trainingsplan folder is created on demand. A root that does not exist gives no path
    // and is not created either.
    missing["paths"] = { { "root_dir", ss(dir.filePath(QStringLiteral("gone"))) } };
    EXPECT_EQ(resolve_trainingsplan_path(missing), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
}
