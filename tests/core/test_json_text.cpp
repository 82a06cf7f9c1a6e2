/*
 * Checks white space stripping, float layout, JSON parsing and dumping, tolerant member lookups,
 * and reading, replacing and backing up files. JSON text usually goes in through parse_json and is
 * compared again after a dump, so parser and dumper are often tested as a pair. Tests that write
 * files do so in a QTemporaryDir of their own, so the tests share no state and can run in any
 * order. Refusals arrive as JsonParseError or IoError, and several tests compare the message text
 * as well, so rewording a message breaks them.
 */
#include "core/base/json_text.h"
#include "tests/support/test_env.h"
#include "tests/support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>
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
    // Covers a no-break space, an em space and an ideographic space beside the ASCII ones. The
    // space between x and y stays, since only the ends are stripped.
    EXPECT_EQ(py_strip(QStringLiteral(" \t\u00a0\u2003x y\u3000\n")), QStringLiteral("x y"));
    // The control character U+001F counts as white space here, as it does for Python's str.strip.
    EXPECT_EQ(py_strip(QStringLiteral("\u001fx")), QStringLiteral("x"));
    // A zero-width space is no white space.
    EXPECT_EQ(py_strip(QStringLiteral("\u200bx")), QStringLiteral("\u200bx"));
    EXPECT_EQ(py_lstrip(QStringLiteral("  a ")), QStringLiteral("a "));
    EXPECT_EQ(py_rstrip(QStringLiteral("  a ")), QStringLiteral("  a"));
    // The bytes C2 A0 are one no-break space in UTF-8, so the check has to decode the bytes and
    // not just compare them with ASCII blanks.
    EXPECT_TRUE(is_blank_text(std::string_view("\xc2\xa0 ")));
    EXPECT_FALSE(is_blank_text(std::string_view(" \xc3\xa4")));
}

TEST(TextRules, FloatReprMatchesTheShortestRoundTripLayout)
{
    // The rows sit on the edges of the layout. Plain digits run from 0.0001 up to below 1e16, and
    // outside that range an exponent of at least two digits is used: 1e15 gives 1000000000000000.0
    // but 1e16 gives 1e+16, and 0.00001 gives 1e-05. Whole numbers in plain form keep ".0", and
    // the sign of negative zero survives.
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
    // The document comes from the pretty file itself, so the first comparison is a round trip,
    // while the next two show the same content in the other layouts.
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
    // The keys are deliberately out of alphabetical order, so a sorting container would move "a"
    // to the front. 45 and 45.0 are equal as numbers and differ only in their stored type.
    const Json doc = parse_json(R"({"b":45,"a":45.0,"c":1})");
    EXPECT_EQ(dump_compact(doc), R"({"b":45,"a":45.0,"c":1})");
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown)
{
    Json doc = Json::object();
    // The byte FF can't occur in valid UTF-8. The dump puts U+FFFD, the bytes EF BF BD, in its
    // place and keeps the "ok" before it.
    doc["x"] = std::string("ok\xff");
    EXPECT_NO_THROW((void)dump_pretty(doc));
    EXPECT_EQ(dump_compact(doc), "{\"x\":\"ok\xEF\xBF\xBD\"}");
}

TEST(JsonText, ParseRejectsBomTrailingCommasAndGarbage)
{
    // EF BB BF is the UTF-8 byte order mark. It is refused even though the {} after it is valid.
    EXPECT_THROW(parse_json("\xEF\xBB\xBF{}"), JsonParseError);
    EXPECT_THROW(parse_json("[1,2,]"), JsonParseError);
    EXPECT_THROW(parse_json("{} x"), JsonParseError);
    // The try_ form turns the same refusals into an empty result, and an empty text is a refusal
    // too. White space around a document is allowed, as the last line shows.
    EXPECT_FALSE(try_parse_json("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(try_parse_json(""));
    ASSERT_TRUE(try_parse_json(" [1] "));
}

TEST(JsonText, TolerantReadsNeverInsertOrThrow)
{
    const Json doc = parse_json(R"({"a":null,"n":3,"f":3.0,"t":true,"s":"  x ","o":{"k":"v"},"z":0})");
    // Taken before the lookups and compared after them, so a read that added a missing key or
    // changed a value would show up.
    const std::string before = dump_compact(doc);
    EXPECT_EQ(find_member(doc, "missing"), nullptr);
    EXPECT_EQ(find_path(doc, { "o", "k" })->get<std::string>(), "v");
    // "a" exists but is null, so the walk ends there with nullptr instead of failing on the step
    // to "k".
    EXPECT_EQ(find_path(doc, { "a", "k" }), nullptr);
    // A null member is treated like an absent one and yields the fallback text.
    EXPECT_EQ(member_text(doc, "a", "dflt"), "dflt");
    EXPECT_EQ(member_text(doc, "n"), "3");
    EXPECT_EQ(member_text(doc, "f"), "3.0");
    // Booleans take Python's spelling, with a capital letter, not the JSON spelling "true".
    EXPECT_EQ(member_text(doc, "t"), "True");
    EXPECT_EQ(member_trimmed(doc, "s"), QStringLiteral("x"));
    // The keys are tried in order: "missing" is absent and "a" is null, so "s" wins with its text
    // trimmed to "x", and "n" is not used.
    EXPECT_EQ(first_member_trimmed(doc, { "missing", "a", "s", "n" }), QStringLiteral("x"));
    // A number 0 is a usable value here and stops the search before "s", although is_blank counts
    // 0 as blank.
    EXPECT_EQ(first_member_trimmed(doc, { "a", "z", "s" }), QStringLiteral("0"));
    EXPECT_EQ(first_member_trimmed(doc, { "missing", "a" }), QString());
    EXPECT_EQ(member_number(doc, "s"), std::nullopt);
    EXPECT_EQ(member_number(doc, "f"), 3.0);
    EXPECT_TRUE(member_bool(doc, "n", true));
    EXPECT_EQ(find_object(doc, "s"), nullptr);
    EXPECT_EQ(dump_compact(doc), before);
}

TEST(JsonText, BlankAndTruthyRules)
{
    // The two answers are stored separately because they aren't opposites: a string of nothing but
    // white space is blank, yet truthy because it isn't empty.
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

TEST(JsonText, TextFormBlankCountsContainersAsSet)
{
    // The answers' own rule: only absent, null, false, 0 and blank text are blank.
    for (const char* json : { "null", "false", "0", "0.0", "\"\"", "\" \\u3000\"" })
        EXPECT_TRUE(is_blank_text_form(parse_json(json))) << json;
    // Empty containers are where this rule departs from is_blank, which calls [] and {} blank. The
    // string "0" is set as well, while the number 0 is blank.
    for (const char* json : { "[]", "{}", "[0]", "true", "-1", "\"0\"" })
        EXPECT_FALSE(is_blank_text_form(parse_json(json))) << json;
    EXPECT_TRUE(is_blank_text_form(nullptr));
    EXPECT_TRUE(member_is_blank_text_form(parse_json(R"({"a": 0})"), "b"));
    EXPECT_FALSE(member_is_blank_text_form(parse_json(R"({"a": []})"), "a"));
}

TEST(TextRules, StripViewsStayInsideTheBytes)
{
    const std::string_view text = "\xc2\xa0 x y\xe3\x80\x80\n";
    EXPECT_EQ(py_strip_view(text), "x y");
    // The no-break space takes two bytes and the plain space one, so the result starts at offset 3
    // of the same buffer. It is a view and not a copy, so the original bytes must outlive it.
    EXPECT_EQ(py_strip_view(text).data(), text.data() + 3);
    EXPECT_EQ(py_lstrip_view(" \tx "), "x ");
    // Broken sequences are no white space and are never cut into.
    EXPECT_EQ(py_strip_view("\xa0x\xc2"), "\xa0x\xc2");
    EXPECT_EQ(py_strip_view(" \t "), "");
}

// ---- Nesting limit --------------------------------------------------------------------------------------

namespace {

// For example, 3 levels give [[[]]]. The round brackets matter: with braces, std::string would
// read the count and the character as a list of two characters. The count must not be negative, as
// the cast would make it huge.
std::string nested_arrays(int levels) { return std::string(size_t(levels), '[') + std::string(size_t(levels), ']'); }

// For example, 2 levels give {"k":{"k":1}}. The innermost value is a number, which adds no level
// of its own.
std::string nested_objects(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "{\"k\":";
    text += "1";
    text += std::string(size_t(levels), '}');
    return text;
}

} // namespace

TEST(JsonText, NestingUpToTheLimitParsesAndOneLevelMoreIsRefused)
{
    // Arrays and objects are both tried, since both count towards the same limit.
    for (const auto& make : { nested_arrays, nested_objects }) {
        for (int levels : { MAX_JSON_DEPTH - 1, MAX_JSON_DEPTH }) {
            SCOPED_TRACE(levels);
            const std::string text = make(levels);
            const Json doc = parse_json(text);
            // The generators write no spaces, so the compact dump must equal the input exactly,
            // which shows that no level was lost.
            EXPECT_EQ(dump_compact(doc), text);
            EXPECT_TRUE(try_parse_json(text));
        }
        const std::string deeper = make(MAX_JSON_DEPTH + 1);
        try {
            (void)parse_json(deeper);
            FAIL() << "accepted " << MAX_JSON_DEPTH + 1 << " levels";
        } catch (const JsonParseError& e) {
            // The number is spelled out here, so a change of MAX_JSON_DEPTH that reaches the
            // message needs this text changed too.
            EXPECT_NE(std::string(e.what()).find("nesting deeper than 512 levels"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(try_parse_json(deeper));
    }
}

TEST(JsonText, NestingIsCountedOutsideStringsAndAHugeDepthIsRefusedAtOnce)
{
    // Brackets inside strings, escaped quotes included, are text.
    const std::string text = "{\"a\\\"[\":\"" + std::string(5000, '[') + "\"}";
    // Were the 5000 brackets counted, the text would be far over the limit. The escaped quote in
    // the key must not end the string either, or the bracket after it would count.
    EXPECT_EQ(parse_json(text).size(), 1u);
    // The position of the first bracket too deep, in the parser's format.
    const std::string deep = "\n  " + nested_arrays(100000);
    try {
        (void)parse_json(deep);
        FAIL();
    } catch (const JsonParseError& e) {
        EXPECT_EQ(std::string(e.what()),
            "[json.exception.parse_error.101] parse error at line 2, column 515: nesting deeper than 512 levels");
    }
    EXPECT_FALSE(try_parse_json(deep));
}

TEST(JsonText, EnsureObjectReplacesWrongTypesAndKeepsOrder)
{
    Json doc = parse_json(R"({"a":1,"ui":"broken"})");
    // The returned reference leads into doc, so assigning through it changes the document. "ui"
    // held a string and becomes an object in its old place, while "new" is appended at the end.
    ensure_object(doc, "ui")["theme"] = "dark";
    ensure_object(doc, "new")["x"] = 1;
    EXPECT_EQ(dump_compact(doc), R"({"a":1,"ui":{"theme":"dark"},"new":{"x":1}})");
}

TEST(JsonText, AtomicWriteReplacesAndKeepsModes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Neither sub nor deeper exists yet, so the first write has to create the parent folders.
    const QString path = dir.filePath(QStringLiteral("sub/deeper/file.json"));
    atomic_write_file(path, std::string_view("one"));
    atomic_write_file(path, std::string_view("two"), 0600);
    EXPECT_EQ(read_file_bytes(path), QByteArray("two"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask removes the file type bits, leaving just the permissions asked for in the second
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file stays behind.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("sub/deeper"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(JsonText, FailedAtomicWriteLeavesTheOldFile)
{
    // Root ignores a folder's permission bits, so the write below would succeed and the test would
    // prove nothing.
    BM_TEST_AS_UNPRIVILEGED_USER();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.json"));
    atomic_write_file(path, std::string_view("old"));
    // Without write permission on the folder, no entry can be created or renamed in it, although
    // the existing file could still be opened.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_THROW(atomic_write_file(path, std::string_view("new")), IoError);
    // Permission has to come back before dir goes out of scope, or the temporary folder can't be
    // emptied. EXPECT_THROW above carries on after a failure, so this line is still reached.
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

TEST(JsonText, ReadsOnlyRegularFilesUpToTheSizeCap)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A device that never ends, a pipe without a writer and a folder are refused without being read from.
    struct Row {
        QString path;
        const char* text;
    };
    // The texts are only beginnings of the messages, because the path of the temporary folder
    // differs from run to run.
    const Row rows[] = {
        { QStringLiteral("/dev/zero"), "Not a regular file: '/dev/zero'" },
        { fifo, "Not a regular file: '" },
        { dir.path(), "[Errno 21] Is a directory: '" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        try {
            (void)read_file_bytes(row.path);
            FAIL();
        } catch (const IoError& e) {
            // rfind with position 0 can only match at the very start, so this is a test for a
            // prefix.
            EXPECT_EQ(std::string(e.what()).rfind(row.text, 0), 0u) << e.what();
        }
    }

    const QString file = dir.filePath(QStringLiteral("ten.json"));
    atomic_write_file(file, std::string_view("[1,2,3,44]"));
    // The file holds exactly 10 bytes, so a cap of 10 still accepts it and a cap of 9 fails with
    // EFBIG: the limit is inclusive.
    EXPECT_EQ(read_file_bytes(file, 10), QByteArray("[1,2,3,44]"));
    try {
        (void)read_file_bytes(file, 9);
        FAIL();
    } catch (const IoError& e) {
        EXPECT_EQ(e.error_number(), EFBIG);
    }
    EXPECT_EQ(MAX_DOCUMENT_FILE_BYTES, 64 * 1024 * 1024);
}

TEST(JsonText, BackupBesideKeepsTheBytesUnderAFreshName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plan.json"));
    atomic_write_file(file, std::string_view("old bytes"));
    const QString first = keep_backup_beside(file);
    // Called again on an unchanged file, so the plain name is already taken and the suffix "-2"
    // keeps the first backup from being overwritten.
    const QString second = keep_backup_beside(file);
    EXPECT_TRUE(first.startsWith(file + QStringLiteral(".bak-"))) << first.toStdString();
    EXPECT_EQ(second, first + QStringLiteral("-2"));
    // Replacing the source afterwards shows that the backups don't follow it.
    atomic_write_file(file, std::string_view("new"));
    EXPECT_EQ(read_file_bytes(first), QByteArray("old bytes"));
    EXPECT_EQ(read_file_bytes(second), QByteArray("old bytes"));
    // A folder and a missing file have no bytes to keep, and both are reported as errors rather
    // than by an empty name.
    EXPECT_THROW(keep_backup_beside(dir.path()), IoError);
    EXPECT_THROW(keep_backup_beside(dir.filePath(QStringLiteral("none"))), IoError);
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
    // The key alone doesn't decide: the value must be an object too, so "secret":"text stays"
    // survives. The key with a trailing space is a different key and stays as well.
    const auto drop = [](const std::string& key, const Json& value) { return key == "secret" && value.is_object(); };
    // Members go at every depth, inside arrays too. "deep" loses its only member and remains as
    // {}, and no comma is left where "secret" stood first.
    EXPECT_EQ(dump_compact_without(doc, drop),
        R"({"a":1,"list":[{"b":"Müsli \"q\""},{"secret":"text stays"}],"nested":{"deep":{},"c":2.0},"secret ":{}})");
    const auto none = [](const std::string&, const Json&) { return false; };
    EXPECT_EQ(dump_compact_without(doc, none), dump_compact(doc));
    EXPECT_EQ(dump_compact_without(Json::array({ Json { { "secret", Json::object() } } }), drop), "[{}]");
}

// The member scan of the translation tables must read a text exactly as the parsed document would.
TEST(JsonText, TopLevelMemberScanAgreesWithTheParsedDocument)
{
    // Repeated keys are the hard cases: the last value wins even if it is of another kind, so
    // {"k": "first", "k": false} must end without a text for "k". Texts that aren't objects have
    // no members and yield just their type.
    const std::vector<std::string> texts = {
        R"({"a.b": "x", "n": 1, "z": null, "o": {"deep": "no"}, "l": ["s"], "a.b": "y", "t": "\u00e4\"q"})",
        R"({"k": 1, "k": "later"})",
        R"({"k": "first", "k": false})",
        R"({})",
        R"(["a", "b"])",
        R"("text")",
        R"(12.5)",
        R"(null)",
    };
    for (const std::string& text : texts) {
        std::map<std::string, std::optional<std::string>> scanned;
        // The callback gets a null pointer for a value that isn't a string, stored as nullopt so
        // that it differs from an absent key. Assigning by key lets a later duplicate replace an
        // earlier one.
        const std::string type = scan_top_level_members(text, [&](std::string& key, std::string* value) {
            scanned[key] = value ? std::optional<std::string>(*value) : std::nullopt;
        });
        const Json doc = parse_json(text);
        EXPECT_EQ(type, doc.type_name()) << text;
        std::map<std::string, std::optional<std::string>> expected;
        // Without this check items() would also walk an array, with "0" and "1" as keys, and
        // expect members that the scan doesn't report.
        if (doc.is_object())
            for (const auto& [key, value] : doc.items())
                expected[key] = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
        EXPECT_EQ(scanned, expected) << text;
    }
}

TEST(JsonText, TopLevelMemberScanRefusesWhatTheParseRefusesWithItsMessage)
{
    const auto ignore = [](std::string&, std::string*) {};
    for (const std::string& text :
        { std::string("\xEF\xBB\xBF{}"), std::string(R"({"a": "x",})"), std::string("{} x"),
            std::string(size_t(MAX_JSON_DEPTH) + 1, '[') + std::string(size_t(MAX_JSON_DEPTH) + 1, ']') }) {
        std::string parse_message;
        try {
            parse_json(text);
        } catch (const JsonParseError& e) {
            parse_message = e.what();
        }
        // An empty message means that parse_json accepted the text, and then there would be
        // nothing to compare the scan with.
        ASSERT_FALSE(parse_message.empty()) << text.substr(0, 20);
        try {
            scan_top_level_members(text, ignore);
            // ADD_FAILURE doesn't leave the test as FAIL would, so the remaining texts are still
            // tried. The nested text has 1026 characters, hence the cut to 20.
            ADD_FAILURE() << "accepted: " << text.substr(0, 20);
        } catch (const JsonParseError& e) {
            EXPECT_EQ(std::string(e.what()), parse_message);
        }
    }
}
