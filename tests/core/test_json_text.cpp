#include "core/json_text.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include <sys/stat.h>

using namespace bm;

namespace {

Json golden_doc()
{
    // Same content as tests/data/json_io/*, which a reference serializer wrote.
    return parse_json(test::test_data(QStringLiteral("json_io/golden_pretty.json")).toStdString());
}

} // namespace

TEST(TextRules, StripUsesTheFullWhiteSpaceSet)
{
    EXPECT_EQ(py_strip(QStringLiteral(" \t\u00a0\u2003x y\u3000\n")), QStringLiteral("x y"));
    EXPECT_EQ(py_strip(QStringLiteral("\u001fx")), QStringLiteral("x"));
    // A zero-width space is no white space.
    EXPECT_EQ(py_strip(QStringLiteral("\u200bx")), QStringLiteral("\u200bx"));
    EXPECT_EQ(py_lstrip(QStringLiteral("  a ")), QStringLiteral("a "));
    EXPECT_EQ(py_rstrip(QStringLiteral("  a ")), QStringLiteral("  a"));
    EXPECT_TRUE(is_blank_text(std::string_view("\xc2\xa0 ")));
    EXPECT_FALSE(is_blank_text(std::string_view(" \xc3\xa4")));
}

TEST(TextRules, FloatReprMatchesTheShortestRoundTripLayout)
{
    const std::pair<double, const char*> rows[] = {
        { 3.0, "3.0" },
        { 0.1, "0.1" },
        { 50.0 / 3.0, "16.666666666666668" },
        { -0.0, "-0.0" },
        { 1e16, "1e+16" },
        { 1e15, "1000000000000000.0" },
        { 123456789012345678.0, "1.2345678901234568e+17" },
        { 0.0001, "0.0001" },
        { 0.00001, "1e-05" },
        { 1.5e-05, "1.5e-05" },
        { 2.5, "2.5" },
        { 1e22, "1e+22" },
        { 1e-300, "1e-300" },
    };
    for (const auto& [value, text] : rows)
        EXPECT_EQ(py_float_repr(value), text);
    EXPECT_EQ(py_float_repr(std::nan("")), "nan");
}

TEST(JsonText, DumpsAreByteIdenticalToTheReferenceFormats)
{
    const Json doc = golden_doc();
    EXPECT_EQ(dump_pretty(doc), test::test_data(QStringLiteral("json_io/golden_pretty.json")).toStdString());
    EXPECT_EQ(dump_compact(doc), test::test_data(QStringLiteral("json_io/golden_compact.json")).toStdString());
    EXPECT_EQ(
        dump_sorted_pretty(doc, false), test::test_data(QStringLiteral("json_io/golden_sorted.json")).toStdString());
    // Without the final newline the text ends at the closing brace.
    EXPECT_EQ(dump_pretty(Json::object(), false), "{}");
}

TEST(JsonText, KeepsIntegerAndFloatApartAndKeyOrder)
{
    const Json doc = parse_json(R"({"b":45,"a":45.0,"c":1})");
    EXPECT_EQ(dump_compact(doc), R"({"b":45,"a":45.0,"c":1})");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown)
{
    Json doc = Json::object();
    doc["x"] = std::string("ok\xff");
    EXPECT_NO_THROW((void)dump_pretty(doc));
    EXPECT_EQ(dump_compact(doc), "{\"x\":\"ok\xEF\xBF\xBD\"}");
}

TEST(JsonText, ParseRejectsBomTrailingCommasAndGarbage)
{
    EXPECT_THROW(parse_json("\xEF\xBB\xBF{}"), JsonParseError);
    EXPECT_THROW(parse_json("[1,2,]"), JsonParseError);
    EXPECT_THROW(parse_json("{} x"), JsonParseError);
    EXPECT_FALSE(try_parse_json("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(try_parse_json(""));
    ASSERT_TRUE(try_parse_json(" [1] "));
}

TEST(JsonText, TolerantReadsNeverInsertOrThrow)
{
    const Json doc = parse_json(R"({"a":null,"n":3,"f":3.0,"t":true,"s":"  x ","o":{"k":"v"},"z":0})");
    const std::string before = dump_compact(doc);
    EXPECT_EQ(find_member(doc, "missing"), nullptr);
    EXPECT_EQ(find_path(doc, { "o", "k" })->get<std::string>(), "v");
    EXPECT_EQ(find_path(doc, { "a", "k" }), nullptr);
    EXPECT_EQ(member_text(doc, "a", "dflt"), "dflt");
    EXPECT_EQ(member_text(doc, "n"), "3");
    EXPECT_EQ(member_text(doc, "f"), "3.0");
    EXPECT_EQ(member_text(doc, "t"), "True");
    EXPECT_EQ(member_trimmed(doc, "s"), QStringLiteral("x"));
    EXPECT_EQ(member_number(doc, "s"), std::nullopt);
    EXPECT_EQ(member_number(doc, "f"), 3.0);
    EXPECT_TRUE(member_bool(doc, "n", true));
    EXPECT_EQ(find_object(doc, "s"), nullptr);
    EXPECT_EQ(dump_compact(doc), before);
}

TEST(JsonText, BlankAndTruthyRules)
{
    struct Row {
        const char* json;
        bool blank;
        bool truthy;
    };
    const Row rows[] = {
        { "null", true, false },
        { "false", true, false },
        { "true", false, true },
        { "0", true, false },
        { "0.0", true, false },
        { "7", false, true },
        { "\"\"", true, false },
        { "\" \\t\\u00a0\"", true, true },
        { "\"x\"", false, true },
        { "[]", true, false },
        { "{}", true, false },
        { "[0]", false, true },
    };
    for (const Row& row : rows) {
        const Json v = parse_json(row.json);
        EXPECT_EQ(is_blank(v), row.blank) << row.json;
        EXPECT_EQ(is_truthy(&v), row.truthy) << row.json;
    }
    EXPECT_TRUE(is_blank(nullptr));
}

TEST(JsonText, EnsureObjectReplacesWrongTypesAndKeepsOrder)
{
    Json doc = parse_json(R"({"a":1,"ui":"broken"})");
    ensure_object(doc, "ui")["theme"] = "dark";
    ensure_object(doc, "new")["x"] = 1;
    EXPECT_EQ(dump_compact(doc), R"({"a":1,"ui":{"theme":"dark"},"new":{"x":1}})");
}

TEST(JsonText, AtomicWriteReplacesAndKeepsModes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sub/deeper/file.json"));
    atomic_write_file(path, std::string_view("one"));
    atomic_write_file(path, std::string_view("two"), 0600);
    EXPECT_EQ(read_file_bytes(path), QByteArray("two"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("sub/deeper"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(JsonText, FailedAtomicWriteLeavesTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.json"));
    atomic_write_file(path, std::string_view("old"));
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(atomic_write_file(path, std::string_view("new")), IoError);
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(read_file_bytes(path), QByteArray("old"));
}

TEST(JsonText, FailedAtomicWriteOverAFolderReportsAndKeepsIt)
{
    // Works as root too: a folder cannot be replaced by a file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("taken"));
    QDir().mkpath(path + QStringLiteral("/child"));
    EXPECT_THROW(atomic_write_file(path, std::string_view("x")), IoError);
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/child")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST(JsonText, ReadMissingFileGivesThePlatformText)
{
    try {
        (void)read_file_bytes(QStringLiteral("/nonexistent/x.json"));
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '/nonexistent/x.json'");
        EXPECT_EQ(e.error_number(), ENOENT);
    }
}

TEST(JsonText, CompactDumpWithoutMembersEqualsTheDumpOfAStrippedCopy)
{
    const Json doc = parse_json(R"({"a":1,"secret":{"k":"v"},"list":[{"secret":{"x":1},"b":"Müsli \"q\""},)"
                                R"({"secret":"text stays"}],"nested":{"deep":{"secret":{}},"c":2.0},"secret ":{}})");
    const auto drop = [](const std::string& key, const Json& value) { return key == "secret" && value.is_object(); };
    EXPECT_EQ(dump_compact_without(doc, drop),
        R"({"a":1,"list":[{"b":"Müsli \"q\""},{"secret":"text stays"}],"nested":{"deep":{},"c":2.0},"secret ":{}})");
    const auto none = [](const std::string&, const Json&) { return false; };
    EXPECT_EQ(dump_compact_without(doc, none), dump_compact(doc));
    EXPECT_EQ(dump_compact_without(Json::array({ Json { { "secret", Json::object() } } }), drop), "[{}]");
}
