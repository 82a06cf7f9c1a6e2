// JSON text rules: the one document type, tolerant reads, byte-exact text output, the strict parse and atomic
// file writes; and the white-space and float-text rules they rest on.
//
// Every settings file, manifest, plan, history, translation table, assistant answer and server message is a
// `bm::Json` (an insertion-ordered nlohmann document). Read paths use the helpers below and never
// `operator[]` (it inserts null) or `value()` (it throws on null). All text output goes through the dump
// functions, all file writes through `atomic_write_file`.
//
// The stored files follow Python's text conventions (its str.strip, str.isspace and float repr); the rules
// that reading and writing JSON need live here, the other text rules in core/base/utils.
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bm {

using Json = nlohmann::ordered_json;
// A document shared by several owners (the live plan: the document store and the read model hold the same one).
using JsonPtr = std::shared_ptr<Json>;

// A file operation that failed; `what()` is the text shown to the user.
class IoError : public std::runtime_error {
public:
    IoError(const std::string& message, int error_number = 0)
        : std::runtime_error(message)
        , m_errno(error_number)
    {
    }
    int error_number() const noexcept { return m_errno; }

private:
    int m_errno;
};

// A text that is not valid JSON; `what()` is the parser's description.
class JsonParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's wording of a failed file operation, as an OSError prints it:
// "[Errno 2] No such file or directory: '/p/x.json'".
std::string errno_text(int error_number, const QString& path);

// ---- White space and blank ----------------------------------------------------------------------------

// The white-space set of str.isspace: \t \n \v \f \r, U+001C..U+001F, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_py_space(char32_t cp) noexcept;

// Removes that white space at both ends (or one end).
QString py_strip(const QString& text);
QString py_lstrip(const QString& text);
QString py_rstrip(const QString& text);
std::string py_strip(std::string_view utf8);
// The same on UTF-8 bytes as views into them, without a copy (a large paste stays where it is); a byte that
// starts no valid sequence counts as no white space.
std::string_view py_strip_view(std::string_view utf8) noexcept;
std::string_view py_lstrip_view(std::string_view utf8) noexcept;

// Empty, or nothing but that white space.
bool is_blank_text(const QString& text) noexcept;
bool is_blank_text(std::string_view utf8) noexcept;

// ---- Float text ----------------------------------------------------------------------------------------

// Shortest round-trip text of a double with the float repr's layout: "3.0", "0.1", "16.666666666666668",
// "1e+16", "1.5e-05", "inf", "nan".
std::string py_float_repr(double value);

// ---- Tolerant reads -------------------------------------------------------------------------------------

// The member `key` of `obj`, or nullptr when `obj` is no object or has no such member.
const Json* find_member(const Json& obj, std::string_view key) noexcept;
Json* find_member(Json& obj, std::string_view key) noexcept;

// Follows a path of member names ("plan", "event_a", ...); nullptr as soon as one step is missing.
const Json* find_path(const Json& obj, std::initializer_list<std::string_view> keys) noexcept;

// The member as an object or array, or nullptr when missing or of another type.
const Json* find_object(const Json& obj, std::string_view key) noexcept;
Json* find_object(Json& obj, std::string_view key) noexcept;
const Json* find_array(const Json& obj, std::string_view key) noexcept;
Json* find_array(Json& obj, std::string_view key) noexcept;

// "Blank": absent, null, false, the number 0, an empty container, or text that is empty after stripping.
bool is_blank(const Json* value) noexcept;
bool is_blank(const Json& value) noexcept;
bool member_is_blank(const Json& obj, std::string_view key) noexcept;

// The blank rule of assistant answers: absent, null, false, the number 0, or text that is empty after
// stripping. Every other value counts by its text form, so an empty list or object is set.
bool is_blank_text_form(const Json* value) noexcept;
bool is_blank_text_form(const Json& value) noexcept;
bool member_is_blank_text_form(const Json& obj, std::string_view key) noexcept;

// Text form of a value: text as it stands, integers "3", floats in shortest round-trip form with a fraction
// ("3.0"), booleans "True"/"False", null and absent as "" (containers as compact JSON).
std::string text_of(const Json* value);
std::string text_of(const Json& value);
QString qtext_of(const Json& value);

// Text form of a member (`fallback` when absent or null).
std::string member_text(const Json& obj, std::string_view key, std::string_view fallback = {});
QString member_qtext(const Json& obj, std::string_view key, const QString& fallback = {});
// Text form of a member with surrounding white space removed.
QString member_trimmed(const Json& obj, std::string_view key);
// The first member_trimmed among `keys` that is not empty; "" when none is (0 and false count as text here).
QString first_member_trimmed(const Json& obj, std::initializer_list<std::string_view> keys);

// A JSON number as double; text is not converted. std::nullopt for anything else (booleans included).
std::optional<double> number_of(const Json& value) noexcept;
std::optional<double> member_number(const Json& obj, std::string_view key) noexcept;

// A member that is a JSON boolean, else `fallback`.
bool member_bool(const Json& obj, std::string_view key, bool fallback) noexcept;

// Python truthiness of a member: absent, null, false, 0, "" and empty containers are
// false; any other value, including the text " ", is true.
bool is_truthy(const Json* value) noexcept;
bool member_truthy(const Json& obj, std::string_view key) noexcept;

// The object member `key`, created (or replaced when it is no object) so that writes go into `obj`.
Json& ensure_object(Json& obj, std::string_view key);
Json& ensure_array(Json& obj, std::string_view key);

// ---- Parse ---------------------------------------------------------------------------------------------

// Nesting deeper than this is refused by every parse. Documents come from outside (a project file from someone
// else, an assistant's answer): copies, comparisons and dumps recurse once per level, and tens of thousands of
// levels overflow the stack. No real document comes near the limit.
inline constexpr int MAX_JSON_DEPTH = 512;

// Strict JSON (RFC 8259), at most MAX_JSON_DEPTH levels of arrays and objects. A leading UTF-8 byte-order mark
// is *not* accepted. Throws JsonParseError.
Json parse_json(std::string_view text);
std::optional<Json> try_parse_json(std::string_view text) noexcept;
bool has_utf8_bom(std::string_view bytes) noexcept;

// The top-level members of a JSON text under parse_json's rules and errors, without building the document:
// `member` is called for each in text order with its value when that is a string, else with nullptr (a number,
// null, array or nested object). A repeated key is reported again, as the document would keep its last value.
// Returns the top-level value's type name as the document's type_name() gives it ("object" when it is one;
// for anything else no member is reported). For large flat tables such as the translations.
std::string scan_top_level_members(
    std::string_view text, const std::function<void(std::string& key, std::string* text_value)>& member);

// ---- Text output ---------------------------------------------------------------------------------------

// Two-space indent, non-ASCII written raw, keys in document order, with or without one final "\n".
std::string dump_pretty(const Json& doc, bool final_newline = true);
// Separators "," and ":", no white space.
std::string dump_compact(const Json& doc);
// Like dump_pretty, with every object's keys sorted by code point.
std::string dump_sorted_pretty(const Json& doc, bool final_newline = true);
// A copy with every object's keys sorted by code point.
Json sorted_keys(const Json& doc);
// The bytes of dump_compact on a copy of `doc` from which every object member that `drop` picks, at any
// depth, was erased; without copying the document (only the parts above a dropped member are split up).
std::string dump_compact_without(
    const Json& doc, const std::function<bool(const std::string& key, const Json& value)>& drop);
// The same bytes written straight into a byte array (no string copied into it), with room reserved for about
// `expected_size` bytes when it is given; the result holds no spare capacity.
QByteArray dump_compact_bytes_without(const Json& doc,
    const std::function<bool(const std::string& key, const Json& value)>& drop, qsizetype expected_size = 0);

// ---- Files ---------------------------------------------------------------------------------------------

// Far above any real plan, manifest, history, settings file or table, and well below what exhausts memory.
inline constexpr qint64 MAX_DOCUMENT_FILE_BYTES = qint64(64) * 1024 * 1024;

// The whole file as bytes. Only a regular file is read (a folder, device, pipe or socket is refused without
// being read from), and only up to `max_bytes`: a larger file is refused. Throws IoError with the platform's
// text.
QByteArray read_file_bytes(const QString& path, qint64 max_bytes = MAX_DOCUMENT_FILE_BYTES);

// Keeps the regular file at `path` beside itself as "<name>.bak-YYYYMMDD-HHMMSS" (UTC; "-2", "-3", ... when
// taken) before something replaces it, and returns the backup's path. The file is linked where the system
// allows (so an unreadable or very large file is kept too), else copied. Throws IoError when no backup can be
// made, also for a path that is no regular file.
QString keep_backup_beside(const QString& path);

// Replaces `path` atomically: parents are created, the bytes go to a temporary file of this call's own in the
// same folder, which is flushed, synced and renamed over the target. On failure the old file is intact and
// IoError reaches the caller. `permissions` (e.g. 0600) applies to the new file; 0 keeps the process default.
void atomic_write_file(const QString& path, const QByteArray& bytes, unsigned permissions = 0);
void atomic_write_file(const QString& path, std::string_view bytes, unsigned permissions = 0);

// UTF-8 bytes <-> QString without surprises.
inline QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
inline std::string ss(const QString& text) { return text.toStdString(); }

} // namespace bm
