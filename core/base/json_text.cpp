/*
 * Turns bytes into JSON and back, with tolerant reads in between. A file's bytes pass the
 * byte-order-mark and depth checks before they become a document or a run of top-level members.
 * The readers rest on find_member, is_truthy and text_of, which settle what a missing member, a
 * null or a wrong type means, so callers need no type tests. The dumps replace invalid UTF-8
 * instead of throwing, and atomic_write_file puts the bytes in place through a temporary file and
 * a rename. Bad text is reported as JsonParseError, a file that cannot be used as IoError.
 */
#include "core/base/json_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace bm {

// ---- White space and blank ----------------------------------------------------------------------------

bool is_py_space(char32_t cp) noexcept
{
    // The separators 0x1C to 0x1F count as white space here, while the zero-width space U+200B and
    // the mark U+FEFF do not, so a text holding only one of those is not blank.
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

namespace {

// All white-space code points are in the BMP, so UTF-16 units can be tested one by one.
qsizetype first_non_space(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && is_py_space(text.at(i).unicode()))
        ++i;
    return i;
}

// Never goes below `from`: for an all-blank text `from` is already the size, so the slice between
// the two ends is empty and not negative.
qsizetype end_non_space(const QString& text, qsizetype from)
{
    qsizetype j = text.size();
    while (j > from && is_py_space(text.at(j - 1).unicode()))
        --j;
    return j;
}

} // namespace

QString py_strip(const QString& text)
{
    const qsizetype i = first_non_space(text);
    const qsizetype j = end_non_space(text, i);
    // A text with nothing to strip is returned as it is, which shares its data instead of copying
    // it.
    return (i == 0 && j == text.size()) ? text : text.mid(i, j - i);
}

QString py_lstrip(const QString& text) { return text.mid(first_non_space(text)); }

QString py_rstrip(const QString& text) { return text.left(end_non_space(text, 0)); }

std::string py_strip(std::string_view utf8)
{
    // The way through UTF-16 turns invalid bytes into replacement characters; py_strip_view leaves
    // the bytes as they are.
    return py_strip(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).toStdString();
}

namespace {

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The code point starting at `pos` and its length in bytes; a byte that starts no valid sequence is one
// replacement character (never white space, whatever its value).
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t pos) noexcept
{
    constexpr std::pair<char32_t, size_t> invalid { 0xFFFD, 1 };
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80)
        return { b0, 1 };
    // The high bits of the first byte give the length: 110 means two bytes, 1110 three, 11110
    // four. A continuation byte in first place matches none of them and gets 0.
    const size_t len = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || pos + len > text.size())
        return invalid;
    char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(b))
            return invalid;
        // Each further byte adds six bits. For E2 80 89 the value goes 0x2, 0x80, 0x2009, which is
        // a thin space and so white space.
        cp = (cp << 6) | (b & 0x3F);
    }
    return { cp, len };
}

// Counts bytes, not characters, and moves by whole sequences, so a cut at the result never splits
// a character.
size_t space_prefix(std::string_view text) noexcept
{
    size_t pos = 0;
    while (pos < text.size()) {
        const auto [cp, len] = decode_at(text, pos);
        if (!is_py_space(cp))
            break;
        pos += len;
    }
    return pos;
}

} // namespace

std::string_view py_lstrip_view(std::string_view utf8) noexcept { return utf8.substr(space_prefix(utf8)); }

// The result points into the caller's memory and must not outlive it.
std::string_view py_strip_view(std::string_view utf8) noexcept
{
    const std::string_view text = py_lstrip_view(utf8);
    size_t end = text.size();
    while (end > 0) {
        // Steps back over continuation bytes to the start of the last character. For "a" followed
        // by C2 A0, end is 3 and lead becomes 1; the two bytes decode to U+00A0, so end drops to
        // 1, and "a" then stops the loop.
        size_t lead = end - 1;
        while (lead > 0 && is_continuation(static_cast<unsigned char>(text[lead])))
            --lead;
        const auto [cp, len] = decode_at(text, lead);
        // A cut or invalid sequence at the end is no white space.
        if (lead + len != end || !is_py_space(cp))
            break;
        end = lead;
    }
    return text.substr(0, end);
}

// An empty text is blank too, as both sides are 0.
bool is_blank_text(const QString& text) noexcept { return first_non_space(text) == text.size(); }

bool is_blank_text(std::string_view utf8) noexcept
{
    // Fast path for plain ASCII, the common case.
    bool ascii = true;
    // The first visible ASCII character settles the answer, so only a text that is blank up to its
    // first non-ASCII byte needs the conversion below.
    for (char c : utf8) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            ascii = false;
            break;
        }
        if (!is_py_space(u))
            return false;
    }
    if (ascii)
        return true;
    return is_blank_text(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

// ---- Float text ----------------------------------------------------------------------------------------

std::string py_float_repr(double value)
{
    // Neither nan nor an infinity has the exponent that the steps below look for, so both are
    // answered first.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits in scientific form: "d.ddde+XX".
    char buf[64];
    // The longest double in this form takes 24 characters (sign, 17 digits, point, four-digit
    // exponent part with its "e"), so the buffer cannot run out and the error code needs no test.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    bool negative = false;
    if (!mant.empty() && mant[0] == '-') {
        negative = true;
        mant.erase(0, 1);
    }
    // Without the point, the digits and exp10 alone describe the number: 1234.5 is "12345" with
    // exponent 3, and zero is "0" with exponent 0.
    std::string digits;
    for (char c : mant)
        if (c != '.')
            digits.push_back(c);
    std::string out;
    // Plain notation covers exponents from -4 to 15: 0.0001 stays "0.0001", while 0.00001 becomes
    // "1e-05" and ten to the 16th "1e+16".
    if (exp10 < -4 || exp10 >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char ebuf[16];
        // The exponent has a sign and at least two digits, as in "e-05"; a three-digit one is
        // written in full.
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
        out += ebuf;
    } else if (exp10 < 0) {
        // 0.0025 has the digits "25" and exponent -3, so two zeros go between the point and the
        // digits.
        out = "0." + std::string(size_t(-exp10 - 1), '0') + digits;
    } else {
        // With exponent 3 the whole part has four digits: "12" is filled up to "1200.0" and
        // "12345" is split into "1234.5". The ".0" keeps a whole float distinguishable from an
        // integer.
        const size_t int_len = size_t(exp10) + 1;
        if (digits.size() <= int_len)
            out = digits + std::string(int_len - digits.size(), '0') + ".0";
        else
            out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
    return negative ? "-" + out : out;
}

// ---- Tolerant reads -------------------------------------------------------------------------------------

const Json* find_member(const Json& obj, std::string_view key) noexcept
{
    // Anything but an object counts as having no members, so lookups can be chained without type
    // tests. The pointer found leads into `obj` and must not outlive it.
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

Json* find_member(Json& obj, std::string_view key) noexcept
{
    if (!obj.is_object())
        return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json* find_path(const Json& obj, std::initializer_list<std::string_view> keys) noexcept
{
    // An empty key list gives `obj` itself; a step that is missing or meets a non-object ends the
    // walk with nullptr.
    const Json* cur = &obj;
    for (auto key : keys) {
        cur = find_member(*cur, key);
        if (!cur)
            return nullptr;
    }
    return cur;
}

const Json* find_object(const Json& obj, std::string_view key) noexcept
{
    // A member of another type is treated like a missing one, so a caller that gets a pointer may
    // use it as an object at once.
    const Json* v = find_member(obj, key);
    return v && v->is_object() ? v : nullptr;
}

Json* find_object(Json& obj, std::string_view key) noexcept
{
    Json* v = find_member(obj, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* find_array(const Json& obj, std::string_view key) noexcept
{
    const Json* v = find_member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

Json* find_array(Json& obj, std::string_view key) noexcept
{
    Json* v = find_member(obj, key);
    return v && v->is_array() ? v : nullptr;
}

bool is_truthy(const Json* value) noexcept
{
    if (!value)
        return false;
    // Each number is read in its own stored type, so the test against zero loses nothing to a
    // conversion.
    switch (value->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value->get<bool>();
    case Json::value_t::number_integer:
        return value->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value->get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value->get<double>() != 0.0;
    case Json::value_t::string:
        // Only the length counts: "0", "false" and a single space are all truthy. is_blank is the
        // test that looks at white space.
        return !value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value->empty();
    }
    return false;
}

bool member_truthy(const Json& obj, std::string_view key) noexcept { return is_truthy(find_member(obj, key)); }

// Differs from a negated is_truthy only for texts: "  " is truthy and yet blank.
bool is_blank(const Json* value) noexcept
{
    if (!value)
        return true;
    if (value->is_string())
        return is_blank_text(value->get_ref<const std::string&>());
    // So null, false, 0, an empty array and an empty object are blank as well.
    return !is_truthy(value);
}

bool is_blank(const Json& value) noexcept { return is_blank(&value); }

bool member_is_blank(const Json& obj, std::string_view key) noexcept { return is_blank(find_member(obj, key)); }

// Differs from is_blank for containers only: an empty array or object is not blank here, because
// text_of writes it as "[]" or "{}". False and 0 stay blank although text_of gives them a text.
bool is_blank_text_form(const Json* value) noexcept
{
    if (!value)
        return true;
    switch (value->type()) {
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return false;
    default:
        return is_blank(value);
    }
}

bool is_blank_text_form(const Json& value) noexcept { return is_blank_text_form(&value); }

bool member_is_blank_text_form(const Json& obj, std::string_view key) noexcept
{
    return is_blank_text_form(find_member(obj, key));
}

// Missing and null both give an empty text, so a caller that must tell them from an empty string
// has to look at the value itself. Arrays and objects come out as compact JSON.
std::string text_of(const Json* value)
{
    if (!value)
        return {};
    switch (value->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::string:
        return value->get<std::string>();
    case Json::value_t::boolean:
        return value->get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
        return std::to_string(value->get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return std::to_string(value->get<std::uint64_t>());
    case Json::value_t::number_float:
        // Keeps the mark of a float: 3.0 gives "3.0", while the integer 3 gives "3".
        return py_float_repr(value->get<double>());
    default:
        return dump_compact(*value);
    }
}

std::string text_of(const Json& value) { return text_of(&value); }

QString qtext_of(const Json& value) { return qs(text_of(&value)); }

std::string member_text(const Json& obj, std::string_view key, std::string_view fallback)
{
    const Json* v = find_member(obj, key);
    // The fallback stands in for a missing or null member only; a member holding an empty text
    // gives the empty text.
    if (!v || v->is_null())
        return std::string(fallback);
    return text_of(v);
}

QString member_qtext(const Json& obj, std::string_view key, const QString& fallback)
{
    const Json* v = find_member(obj, key);
    if (!v || v->is_null())
        return fallback;
    return qs(text_of(v));
}

QString member_trimmed(const Json& obj, std::string_view key) { return py_strip(member_qtext(obj, key)); }

// The order of the keys is their priority. Missing, null and blank members are passed over, but a
// 0 or false wins, since its text "0" or "False" is not empty.
QString first_member_trimmed(const Json& obj, std::initializer_list<std::string_view> keys)
{
    for (const std::string_view key : keys)
        if (QString text = member_trimmed(obj, key); !text.isEmpty())
            return text;
    return {};
}

std::optional<double> number_of(const Json& value) noexcept
{
    // No text is converted: "5" and true are not numbers here. Integers beyond 2 to the 53rd may
    // be rounded by the conversion to double.
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

std::optional<double> member_number(const Json& obj, std::string_view key) noexcept
{
    const Json* v = find_member(obj, key);
    return v ? number_of(*v) : std::nullopt;
}

bool member_bool(const Json& obj, std::string_view key, bool fallback) noexcept
{
    const Json* v = find_member(obj, key);
    // Strict on purpose of type: 1, "true" and null all give the fallback, unlike member_truthy.
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Makes room for writing, at the price of what stands in the way: an `obj` that is no object is
// replaced by an empty one, and so is a member of another type. The reference returned leads into
// `obj`, so changes made through it land in the document.
Json& ensure_object(Json& obj, std::string_view key)
{
    if (!obj.is_object())
        obj = Json::object();
    auto it = obj.find(key);
    // The assignment yields the member stored in `obj`, not the temporary, so its reference may be
    // returned.
    if (it == obj.end())
        return obj[std::string(key)] = Json::object();
    if (!it->is_object())
        *it = Json::object();
    return *it;
}

// Works like ensure_object, with an array as the member: a wrong `obj` or member is overwritten,
// an existing array is kept with its items.
Json& ensure_array(Json& obj, std::string_view key)
{
    if (!obj.is_object())
        obj = Json::object();
    auto it = obj.find(key);
    if (it == obj.end())
        return obj[std::string(key)] = Json::array();
    if (!it->is_array())
        *it = Json::array();
    return *it;
}

// ---- Parse ---------------------------------------------------------------------------------------------

bool has_utf8_bom(std::string_view bytes) noexcept
{
    // The casts matter where char is signed: there a byte of 0x80 or above is negative and would
    // never equal the constant.
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF
        && static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF;
}

namespace {

// The offset of the bracket that opens level MAX_JSON_DEPTH + 1, outside strings; npos when the text stays
// within the limit. One pass without recursion, so any depth is refused at once. Brackets that do not pair up
// are left to the parser to report.
size_t too_deep_at(std::string_view text) noexcept
{
    // Every level needs a bracket of its own, so a text no longer than the limit cannot exceed it
    // and needs no scan.
    if (text.size() <= size_t(MAX_JSON_DEPTH))
        return std::string_view::npos;
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that the quote in \" does not end the string;
            // otherwise brackets inside the text would be counted as nesting.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > MAX_JSON_DEPTH)
                return i;
            break;
        case ']':
        case '}':
            // Stray closing brackets must not take the depth below zero, or they would make room
            // for more levels than the limit further on.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return std::string_view::npos;
}

// In the parser's own words and position format, so callers show it like any other parse error.
std::string too_deep_message(std::string_view text, size_t offset)
{
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Line and column count from 1, the column in bytes: an offset of 7 after a line break at 4
    // has its line start at 5 and so is column 3.
    return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) + ", column "
        + std::to_string(offset - line_start + 1) + ": nesting deeper than " + std::to_string(MAX_JSON_DEPTH)
        + " levels";
}

} // namespace

Json parse_json(std::string_view text)
{
    // The library's parser would skip the mark silently, so it has to be refused before the parse.
    if (has_utf8_bom(text))
        throw JsonParseError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    // Refused before any value is built, because sorted_keys, the dropped-member search and the
    // dumps call themselves once per level and could run out of stack on a very deep document.
    if (const size_t at = too_deep_at(text); at != std::string_view::npos)
        throw JsonParseError(too_deep_message(text, at));
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // The library's own exception type stays inside this function, so callers have one type to
        // catch for bad JSON.
        throw JsonParseError(e.what());
    }
}

namespace {

// Follows the nesting and hands the top-level members on; the values below them are read and dropped.
class TopLevelMembers : public nlohmann::json_sax<Json> {
public:
    explicit TopLevelMembers(const std::function<void(std::string&, std::string*)>& member)
        : m_member(member)
    {
    }

    std::string type_name = "null";

    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("boolean"); }
    bool number_integer(number_integer_t) override { return scalar("number"); }
    bool number_unsigned(number_unsigned_t) override { return scalar("number"); }
    bool number_float(number_float_t, const string_t&) override { return scalar("number"); }
    bool binary(binary_t&) override { return scalar("binary"); }
    bool string(string_t& value) override
    {
        // At depth 0 the text is the whole document; at depth 1 of an object it is a member's
        // value, handed on by address so that the receiver may move it out. Items of a top-level
        // array have no key and are passed over.
        if (m_depth == 0)
            type_name = "string";
        else if (m_depth == 1 && m_in_object)
            m_member(m_key, &value);
        return true;
    }
    bool start_object(std::size_t) override { return open("object"); }
    bool start_array(std::size_t) override { return open("array"); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& value) override
    {
        // Keys of nested objects are ignored, so m_key stays that of the top-level member being
        // read. The receiver may consume it, as each key is handed on once and the next one
        // overwrites it.
        if (m_depth == 1)
            m_key = std::move(value);
        return true;
    }
    // Throws instead of returning false, since a false would end the parse without its message.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override
    {
        throw JsonParseError(error.what());
    }

private:
    bool scalar(const char* name)
    {
        if (m_depth == 0)
            type_name = name;
        else if (m_depth == 1 && m_in_object)
            m_member(m_key, nullptr);
        return true;
    }
    bool open(const char* name)
    {
        if (m_depth == 0) {
            type_name = name;
            // Decided once, by the outermost bracket; nested brackets leave it alone.
            m_in_object = type_name == "object";
        } else if (m_depth == 1 && m_in_object) {
            // A nested container is reported when it opens, while the depth is still 1. The count
            // goes up afterwards, so nothing inside it can pass for a top-level member.
            m_member(m_key, nullptr);
        }
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    // Only a reference is held, so the function must live as long as the scan does.
    const std::function<void(std::string&, std::string*)>& m_member;
    int m_depth = 0;
    bool m_in_object = false;
    std::string m_key;
};

} // namespace

// For {"a":"x","b":1,"c":{"d":"y"}} the callback gets a with "x", then b and c with nullptr, and
// the result is "object"; d is never handed on. Members go out as they are read: a repeated key
// arrives each time, and a text that breaks off has already delivered the members before the error
// when the exception comes.
std::string scan_top_level_members(
    std::string_view text, const std::function<void(std::string& key, std::string* text_value)>& member)
{
    if (has_utf8_bom(text))
        throw JsonParseError("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    if (const size_t at = too_deep_at(text); at != std::string_view::npos)
        throw JsonParseError(too_deep_message(text, at));
    TopLevelMembers scan(member);
    try {
        Json::sax_parse(text.begin(), text.end(), &scan);
    } catch (const Json::exception& e) {
        throw JsonParseError(e.what());
    }
    return scan.type_name;
}

std::optional<Json> try_parse_json(std::string_view text) noexcept
{
    if (has_utf8_bom(text) || too_deep_at(text) != std::string_view::npos)
        return std::nullopt;
    try {
        // With exceptions switched off, a syntax error gives a discarded value, which is turned
        // into nullopt. The text "null" is valid and gives an optional that holds a null.
        Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded())
            return std::nullopt;
        return doc;
    } catch (...) {
        // A failed allocation, for one, can still throw, and leaving a noexcept function that way
        // would end the program.
        return std::nullopt;
    }
}

// ---- Text output ---------------------------------------------------------------------------------------

std::string dump_pretty(const Json& doc, bool final_newline)
{
    std::string out = doc.dump(2, ' ', false, Json::error_handler_t::replace);
    if (final_newline)
        out.push_back('\n');
    return out;
}

// An indent of -1 puts everything on one line without spaces.
std::string dump_compact(const Json& doc) { return doc.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Returns a copy with the members of every object, at any depth, inserted in key order; arrays
// keep the order of their items.
Json sorted_keys(const Json& doc)
{
    if (doc.is_array()) {
        Json out = Json::array();
        for (const auto& item : doc)
            out.push_back(sorted_keys(item));
        return out;
    }
    if (!doc.is_object())
        return doc;
    // Points at the keys inside `doc` rather than copying them, which holds because `doc` is not
    // changed here.
    std::vector<const std::string*> keys;
    keys.reserve(doc.size());
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(&it.key());
    // Byte order of UTF-8 equals code point order.
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    Json out = Json::object();
    for (const std::string* key : keys)
        out[*key] = sorted_keys(doc.at(*key));
    return out;
}

std::string dump_sorted_pretty(const Json& doc, bool final_newline)
{
    return dump_pretty(sorted_keys(doc), final_newline);
}

namespace {

using MemberDrop = std::function<bool(const std::string&, const Json&)>;

// Asks `drop` about a member before looking into its value, and stops at the first hit.
bool holds_dropped_member(const Json& value, const MemberDrop& drop)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (drop(it.key(), it.value()) || holds_dropped_member(it.value(), drop))
                return true;
    } else if (value.is_array()) {
        for (const Json& item : value)
            if (holds_dropped_member(item, drop))
                return true;
    }
    return false;
}

// Lets the library's serializer write straight into a byte array, so a dump needs no string in between. It
// writes through a raw pointer into room it grows itself (QByteArray::append per character costs more than the
// dump), and gives the array its true length back in finish().
class ByteArrayOutput final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ByteArrayOutput(QByteArray& out)
        : m_out(out)
        , m_used(out.size())
    {
        // Starts behind the bytes already there and takes over the capacity the caller reserved:
        // with 100 bytes used of 9000 reserved, the room becomes 9000 and nothing has to move.
        grow(std::max<qsizetype>(out.capacity() - m_used, 0));
    }
    void write_character(char c) override
    {
        if (m_used == m_room)
            grow(1);
        m_data[m_used++] = c;
    }
    void write_characters(const char* s, std::size_t length) override
    {
        const auto n = qsizetype(length);
        if (m_room - m_used < n)
            grow(n);
        std::memcpy(m_data + m_used, s, length);
        m_used += n;
    }
    // Until this runs, the array's size is the room and its tail is uninitialised, so nothing else
    // may read or append to the array before.
    void finish() { m_out.resize(m_used); }

private:
    void grow(qsizetype at_least)
    {
        // Doubling keeps the number of moves small. With 4000 of 4096 bytes used and 200 more
        // needed, the choice is between 4200, 8192 and 4096, so the room becomes 8192.
        const qsizetype room = std::max({ m_used + at_least, m_room * 2, qsizetype(4096) });
        // Qt 6 leaves the added bytes uninitialised.
        m_out.resize(room);
        // The resize may have moved the bytes, so the old pointer must not be used again.
        m_data = m_out.data();
        m_room = room;
    }

    QByteArray& m_out;
    // Bytes written so far; never more than m_room, the size the array has been given.
    qsizetype m_used = 0;
    qsizetype m_room = 0;
    char* m_data = nullptr;
};

void append_compact(std::string& out, const Json& value)
{
    nlohmann::detail::serializer<Json> serializer(
        nlohmann::detail::output_adapter<char>(out), ' ', Json::error_handler_t::replace);
    // The two false flags switch off pretty printing and ASCII escaping, so the bytes equal those
    // of dump_compact.
    serializer.dump(value, false, false, 0);
}

void append_compact(QByteArray& out, const Json& value)
{
    auto output = std::make_shared<ByteArrayOutput>(out);
    nlohmann::detail::serializer<Json> serializer(output, ' ', Json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
    output->finish();
}

// Subtrees without a dropped member are dumped whole; keys go through the dump too, so escaping is the
// library's own everywhere.
template <class Out> void append_compact_without(Out& out, const Json& value, const MemberDrop& drop)
{
    // Past this test `value` is an object or array, since a scalar holds no members. The search
    // runs again at each level on the way down, so `drop` may be asked about one member several
    // times and must answer the same each time.
    if (!holds_dropped_member(value, drop)) {
        append_compact(out, value);
        return;
    }
    // Commas depend on what was written, not on the position, so a dropped first member leaves
    // none behind. Dropping "b" from {"a":1,"b":2,"c":[{"b":3}]} gives {"a":1,"c":[{}]}.
    bool first = true;
    if (value.is_object()) {
        out += '{';
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (drop(it.key(), it.value()))
                continue;
            if (!first)
                out += ',';
            first = false;
            // Wrapping the key in a JSON string lets the serializer add the quotes and escapes.
            append_compact(out, Json(it.key()));
            out += ':';
            append_compact_without(out, it.value(), drop);
        }
        out += '}';
    } else {
        out += '[';
        // Array items are never dropped themselves, only members inside them, so the positions in
        // the array stay the same.
        for (const Json& item : value) {
            if (!first)
                out += ',';
            first = false;
            append_compact_without(out, item, drop);
        }
        out += ']';
    }
}

} // namespace

std::string dump_compact_without(const Json& doc, const MemberDrop& drop)
{
    std::string out;
    append_compact_without(out, doc, drop);
    return out;
}

// `expected_size` is only a hint: 0 or less reserves nothing, 8000 reserves 9000 bytes, and a
// wrong guess costs time or a move but does not change the text.
QByteArray dump_compact_bytes_without(const Json& doc, const MemberDrop& drop, qsizetype expected_size)
{
    QByteArray out;
    // Room for a little growth, so a text near the expected size is written without moving.
    if (expected_size > 0)
        out.reserve(expected_size + expected_size / 8);
    append_compact_without(out, doc, drop);
    // A held text keeps no spare room (shrinking gives the tail back in place).
    out.squeeze();
    return out;
}

// ---- Files ---------------------------------------------------------------------------------------------

std::string errno_text(int error_number, const QString& path)
{
    // A missing file reads "[Errno 2] No such file or directory: 'path'" on Linux; the words come
    // from the system.
    return "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number) + ": '" + ss(path) + "'";
}

namespace {

IoError not_regular_error(const QString& path) { return IoError("Not a regular file: '" + ss(path) + "'", EINVAL); }

IoError too_large_error(const QString& path, qint64 max_bytes)
{
    return IoError("File larger than " + std::to_string(max_bytes / (1024 * 1024)) + " MiB: '" + ss(path) + "'", EFBIG);
}

} // namespace

QByteArray read_file_bytes(const QString& path, qint64 max_bytes)
{
#ifndef _WIN32
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that opening a pipe without a writer does not wait; regular files ignore the flag.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw IoError(errno_text(errno, path), errno);
    struct stat st { };
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw IoError(errno_text(err, path), err);
    }
    // A folder and a pipe can both be opened for reading, so they are turned away only here; the
    // folder gets its own error number.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            throw IoError(errno_text(EISDIR, path), EISDIR);
        throw not_regular_error(path);
    }
    // A file of exactly `max_bytes` is still accepted.
    if (qint64(st.st_size) > max_bytes) {
        ::close(fd);
        throw too_large_error(path, max_bytes);
    }
    // The reported size only sets the reserve; the loop reads until the end of the file, however
    // long that turns out to be.
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before any byte arrived, so it is simply repeated.
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            throw IoError(errno_text(err, path), err);
        }
        if (n == 0)
            break;
        // A file that grows while it is read (or reports no size, as some system files do) stops here too.
        if (qint64(data.size()) + n > max_bytes) {
            ::close(fd);
            throw too_large_error(path, max_bytes);
        }
        data.append(buf, n);
    }
    ::close(fd);
    return data;
#else
    const QFileInfo info(path);
    // Asked before opening, so a folder gives the same EISDIR error as on the other systems.
    if (info.exists() && info.isDir())
        throw IoError(errno_text(EISDIR, path), EISDIR);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IoError(ss(f.errorString() + QStringLiteral(": '") + path + QStringLiteral("'")));
    if (f.isSequential())
        throw not_regular_error(path);
    if (f.size() > max_bytes)
        throw too_large_error(path, max_bytes);
    // Asks for one byte beyond the cap, so a file that grew after the size test shows up as too
    // large instead of being cut off unnoticed.
    QByteArray data = f.read(max_bytes + 1);
    if (qint64(data.size()) > max_bytes)
        throw too_large_error(path, max_bytes);
    return data;
#endif
}

// The original stays in place and the backup's path is returned. Where the backup is a hard link,
// both names share the same bytes, so it keeps the old content only if the original is replaced by
// a rename, as atomic_write_file does; writing into the file in place would change the backup too.
QString keep_backup_beside(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw IoError(errno_text(ENOENT, path), ENOENT);
    if (!info.isFile())
        throw not_regular_error(path);
    // UTC keeps the names in time order across clock changes between summer and winter.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.absoluteFilePath() + QStringLiteral(".bak-") + stamp;
    QString backup = base;
    // A link whose target is gone does not count as existing, hence the second test. Further
    // backups within the same second get "-2", "-3" and so on.
    for (int n = 2; QFileInfo::exists(backup) || QFileInfo(backup).isSymLink(); ++n)
        backup = base + QLatin1Char('-') + QString::number(n);
#ifndef _WIN32
    // A second name for the same bytes: nothing has to be read, and nothing can be half written.
    if (::link(QFile::encodeName(info.absoluteFilePath()).constData(), QFile::encodeName(backup).constData()) == 0)
        return backup;
#endif
    // Reached on Windows and where the hard link failed, for example on a file system without
    // them.
    QFile source(info.absoluteFilePath());
    if (!source.copy(backup))
        throw IoError("Cannot keep a backup of '" + ss(path) + "': " + ss(source.errorString()));
    return backup;
}

// Readers of `path` see either the old content or the new, never a part. On any failure up to the
// rename the old file is untouched and the temporary one removed. Permissions of 0 mean the
// system's default for new files; the mode of a file being replaced is not carried over.
void atomic_write_file(const QString& path, std::string_view bytes, unsigned permissions)
{
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir)) {
        // mkdir reports a parent that is a plain file as "exists"; what failed is that it is no folder.
        int err = errno ? errno : EACCES;
        if (err == EEXIST)
            err = ENOTDIR;
        throw IoError(errno_text(err, dir), err);
    }
#ifndef _WIN32
    // The temporary file lies in the target's folder because a rename cannot cross file systems.
    // The random name keeps writers apart, and O_EXCL refuses a name that is already taken.
    const QString tmp_path = dir + QStringLiteral("/.") + info.fileName() + QStringLiteral(".")
        + QString::number(QRandomGenerator::global()->generate64(), 36) + QStringLiteral(".tmp");
    const QByteArray native_tmp = QFile::encodeName(tmp_path);
    const mode_t mode = permissions ? mode_t(permissions) : mode_t(0666);
    int fd = ::open(native_tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw IoError(errno_text(errno, path), errno);
    // Does not return, so the code after a call may count on success. The error number comes in as
    // a value, read before close and unlink can change errno.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(native_tmp.constData());
        throw IoError(errno_text(err, path), err);
    };
    // The mode given to open is reduced by the process's umask: 0666 becomes 0644 under 022. A
    // mode asked for by the caller is therefore set once more, exactly.
    if (permissions && ::fchmod(fd, mode) != 0)
        fail(errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        // One write may take only part of the bytes, so the rest is offered again from where it
        // stopped.
        p += n;
        left -= size_t(n);
    }
    // The bytes must reach the disk before the rename; otherwise a power cut could leave the new
    // name on an empty or partial file.
    if (::fsync(fd) != 0)
        fail(errno);
    // A write error may show up only at close. The lambda is not used here, as it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(native_tmp.constData());
        throw IoError(errno_text(err, path), err);
    }
    // Replaces an existing target in one step.
    if (::rename(native_tmp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        int err = errno;
        ::unlink(native_tmp.constData());
        throw IoError(errno_text(err, path), err);
    }
    // Make the rename itself durable.
    int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Done as far as possible: the new file is already in place, so a failure here is not
    // reported.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
#else
    (void)permissions;
    // QSaveFile follows the same plan, writing to a temporary file that takes the target's name at
    // commit and is discarded when commit is not reached.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !f.commit())
        throw IoError(ss(f.errorString() + QStringLiteral(": '") + path + QStringLiteral("'")));
#endif
}

void atomic_write_file(const QString& path, const QByteArray& bytes, unsigned permissions)
{
    atomic_write_file(path, std::string_view(bytes.constData(), size_t(bytes.size())), permissions);
}

} // namespace bm
