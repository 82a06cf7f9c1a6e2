/*
 * Pins down the text and number helpers by pairs of input and expected result: rounding, number
 * and duration parsing, cutting by code point, HTML escaping, placeholders and Unicode matching.
 * The tests share no state and can run in any order. Number parsing and format_named report bad
 * input as an empty optional, whereas a bad duration gives 0 and format_named_or_raw hands back
 * the raw text.
 */
#include "core/base/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

using namespace bm;

TEST(TextRules, RoundingHalvesGoToTheEvenNeighbour)
{
    EXPECT_EQ(round_half_even(0.5), 0.0);
    EXPECT_EQ(round_half_even(1.5), 2.0);
    EXPECT_EQ(round_half_even(2.5), 2.0);
    EXPECT_EQ(round_half_even(-2.5), -2.0);
    EXPECT_EQ(py_round(2.675, 2), 2.67); // the binary value lies below the half
    EXPECT_EQ(py_round(0.125, 2), 0.12); // an exact tie goes to even
    // Also an exact tie: 37.5 hundredths lies between 37 and 38, and here the even neighbour is
    // the upper one.
    EXPECT_EQ(py_round(0.375, 2), 0.38);
    // A negative digit count rounds left of the point, here to tens.
    EXPECT_EQ(py_round(1234.5, -1), 1230.0);
}

// Outer spaces and single underscores between digits are accepted, doubled underscores are not. A
// float may lack digits on one side of its point, but a decimal comma, a hex prefix or an exponent
// without digits makes the whole text fail.
TEST(TextRules, NumberTextFollowsIntAndFloat)
{
    EXPECT_EQ(parse_py_int(QStringLiteral(" 42 ")), 42);
    EXPECT_EQ(parse_py_int(QStringLiteral("-1_000")), -1000);
    EXPECT_EQ(parse_py_int(QStringLiteral("1.0")), std::nullopt);
    EXPECT_EQ(parse_py_int(QStringLiteral("")), std::nullopt);
    EXPECT_EQ(parse_py_int(QStringLiteral("1__0")), std::nullopt);
    EXPECT_EQ(parse_py_int(QStringLiteral("\u0663")), 3); // Arabic-Indic three
    EXPECT_EQ(parse_py_float(QStringLiteral("1,5")), std::nullopt);
    EXPECT_EQ(parse_py_float(QStringLiteral(" 1.5e2")), 150.0);
    EXPECT_EQ(parse_py_float(QStringLiteral(".5")), 0.5);
    EXPECT_EQ(parse_py_float(QStringLiteral("5.")), 5.0);
    EXPECT_TRUE(std::isinf(*parse_py_float(QStringLiteral("-Infinity"))));
    EXPECT_EQ(parse_py_float(QStringLiteral("0x10")), std::nullopt);
    EXPECT_EQ(parse_py_float(QStringLiteral("1e")), std::nullopt);
}

TEST(TextRules, NumberTextTakesOneSignAndTheWhole64BitRange)
{
    // The smallest value has a magnitude one above the largest, so 9223372036854775808 is valid
    // only behind a single minus. Reading the digits as a positive signed value and negating
    // afterwards would overflow on it.
    const std::pair<const char*, std::optional<long long>> ints[] = {
        { "--5", std::nullopt },
        { "+-5", std::nullopt },
        { "-+5", std::nullopt },
        { "++5", std::nullopt },
        { "--9223372036854775808", std::nullopt },
        { "-9223372036854775808", std::numeric_limits<long long>::min() },
        { "9223372036854775807", std::numeric_limits<long long>::max() },
        { "+9223372036854775807", std::numeric_limits<long long>::max() },
        { "9223372036854775808", std::nullopt },
        { "-9223372036854775809", std::nullopt },
        { "-0", 0 },
        { "+7", 7 },
    };
    for (const auto& [text, value] : ints)
        EXPECT_EQ(parse_py_int(QString::fromLatin1(text)), value) << text;
    for (const char* text : { "--5", "+-5", "-+5.0", "--inf" })
        EXPECT_EQ(parse_py_float(QString::fromLatin1(text)), std::nullopt) << text;
    EXPECT_EQ(parse_py_float(QStringLiteral("-5e-1")), -0.5);
    // The same texts as durations: no number, so no length.
    for (const char* text : { "--5:00", "--9223372036854775808:00", "+-5", "--5m" })
        EXPECT_EQ(convert_duration_str(text), 0) << text;
    // One sign is still fine: 5 minutes of 60 seconds, negated.
    EXPECT_EQ(convert_duration_str("-5:00"), -300);
}

TEST(TextRules, CodePointsNeverSplitAnEmoji)
{
    // The emoji takes two UTF-16 units, so the text has 6 units but 5 code points. A cut at 3
    // therefore has to keep 4 units.
    const QString text = QStringLiteral("ab🚴cd");
    EXPECT_EQ(text.size(), 6);
    EXPECT_EQ(code_point_count(text), 5);
    EXPECT_EQ(code_point_left(text, 3), QStringLiteral("ab🚴"));
    EXPECT_EQ(code_point_left(text, 2), QStringLiteral("ab"));
    EXPECT_EQ(code_point_mid(text, 2, 2), QStringLiteral("🚴c"));
    EXPECT_EQ(code_point_mid(text, 3), QStringLiteral("cd"));
    // This overload counts in UTF-8: 9 bytes, 5 code points. The literal is split before "c"
    // because that letter is a hex digit and would be read as part of the escape.
    EXPECT_EQ(code_point_count(std::string_view("ab\xf0\x9f\x9a\xb4"
                                                "c\xc3\xa4")),
        5u);
}

// The ampersands of the inserted entities must not be escaped again, or "&lt;" would turn into
// "&amp;lt;".
TEST(TextRules, HtmlEscapingCoversBothQuoteMarksSoMarkupShowsAsText)
{
    EXPECT_EQ(html_escape(QStringLiteral("<b>Tom & \"Jerry\"</b> it's")),
        QStringLiteral("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; it&#x27;s"));
}

TEST(TextRules, NamedPlaceholders)
{
    const NamedValues values { { QStringLiteral("n"), QStringLiteral("3") },
        { QStringLiteral("who"), QStringLiteral("Anna") } };
    struct Row {
        const char* text;
        std::optional<const char*> expected;
    };
    // Doubled braces stand for one literal brace and win over a lookup: "{{n}}" stays "{n}"
    // although n has a value. One unknown name, lone brace, empty or numbered field, or format
    // suffix refuses the whole text, with no partial result.
    const Row rows[] = {
        { "{n} Wochen für {who}", "3 Wochen für Anna" },
        { "{{n}} bleibt", "{n} bleibt" },
        { "}} und {{", "} und {" },
        { "ohne Felder", "ohne Felder" },
        { "{missing}", std::nullopt },
        { "offen {n", std::nullopt },
        { "stray } here", std::nullopt },
        { "{}", std::nullopt },
        { "{0}", std::nullopt },
        { "{n:>4}", std::nullopt },
    };
    for (const Row& row : rows) {
        auto got = format_named(QString::fromUtf8(row.text), values);
        if (row.expected)
            EXPECT_EQ(got, QString::fromUtf8(*row.expected)) << row.text;
        else
            EXPECT_FALSE(got.has_value()) << row.text;
    }
    EXPECT_EQ(format_named_or_raw(QStringLiteral("{x}"), values), QStringLiteral("{x}"));
}

TEST(TextRules, UnicodeRegexMatchesLettersBeyondAscii)
{
    EXPECT_TRUE(unicode_regex(QStringLiteral("^\\w+$")).match(QStringLiteral("Müsli")).hasMatch());
    // The control case: a plain QRegularExpression limits \w to ASCII, so "ü" breaks the match.
    EXPECT_FALSE(QRegularExpression(QStringLiteral("^\\w+$")).match(QStringLiteral("Müsli")).hasMatch());
}
