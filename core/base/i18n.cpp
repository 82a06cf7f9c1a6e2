#include "core/base/i18n.h"

#include "core/base/app_logger.h"
#include "core/base/json_text.h"
#include "core/base/program_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <exception>

namespace bm {

namespace {

struct LanguageName {
    const char* code;
    const char* name;
};

constexpr LanguageName LANG_DISPLAY[] = {
    { "bg", "Български" },
    { "cs", "Čeština" },
    { "da", "Dansk" },
    { "de", "Deutsch" },
    { "en", "English" },
    { "es", "Español" },
    { "fi", "Suomi" },
    { "fr", "Français" },
    { "hr", "Hrvatski" },
    { "hu", "Magyar" },
    { "it", "Italiano" },
    { "no", "Norsk" },
    { "pl", "Polski" },
    { "pt", "Português" },
    { "ro", "Română" },
    { "sk", "Slovenčina" },
    { "sl", "Slovenščina" },
    { "tr", "Türkçe" },
};

// Why a table could not be used, in the words of the log line: a short kind and the detail.
struct TableError {
    const char* kind;
    QString detail;
};

// The table at `path`. Failures are logged and give an empty table: the program then shows its fallbacks.
QHash<QString, QString> read_table(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        log_message(QStringLiteral("[i18n] missing file: %1").arg(path), LogLevel::Warning);
        return {};
    }
    std::optional<TableError> error;
    QHash<QString, QString> table;
    try {
        const QByteArray bytes = read_file_bytes(path);
        // The parse rejects a byte-order mark: a table must be plain UTF-8. Read member by member, the table
        // costs the start a third of a parsed document.
        table.reserve(1024);
        // Only texts are translations; a number, null or nested object under a key counts as absent.
        const std::string type = scan_top_level_members(
            std::string_view(bytes.constData(), size_t(bytes.size())), [&table](std::string& key, std::string* text) {
                if (text)
                    table.insert(qs(key), qs(*text));
                else
                    table.remove(qs(key));
            });
        if (type != "object") {
            table.clear();
            error = TableError { "TableTypeError",
                QStringLiteral("expected a JSON object, got %1").arg(QString::fromStdString(type)) };
        }
    } catch (const IoError& e) {
        error = TableError { "IoError", QString::fromUtf8(e.what()) };
    } catch (const JsonParseError& e) {
        error = TableError { "JsonParseError", QString::fromUtf8(e.what()) };
    } catch (const std::exception& e) {
        error = TableError { "Error", QString::fromUtf8(e.what()) };
    }
    if (error) {
        log_message(QStringLiteral("[i18n] failed to load %1: %2: %3")
                        .arg(path, QString::fromLatin1(error->kind), error->detail),
            LogLevel::Warning);
        return {};
    }
    return table;
}

// A code names a table only when it is a plain code: ASCII letters, digits (region codes such as "es-419"), "_"
// and "-". Anything else ("../x", "de/..", an absolute path) must not pick a file outside the table folder.
bool is_plain_language_code(const QString& code)
{
    if (code.isEmpty())
        return false;
    for (QChar c : code) {
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool digit = u >= u'0' && u <= u'9';
        if (!letter && !digit && u != u'_' && u != u'-')
            return false;
    }
    return true;
}

} // namespace

I18nValues::I18nValues(std::initializer_list<std::pair<QString, I18nValue>> values)
{
    m_values.reserve(qsizetype(values.size()));
    for (const auto& [name, value] : values)
        m_values.insert(name, value.text());
}

QString I18n::default_base_dir() { return program_files_dir() + QStringLiteral("/gui"); }

I18n::I18n(const QString& base_dir, const QString& default_lang, QObject* parent)
    : QObject(parent)
    , m_base_dir(base_dir)
    , m_lang(default_lang)
{
    load(default_lang, false);
}

I18n::I18n(const QString& base_dir, Table table, QObject* parent)
    : QObject(parent)
    , m_base_dir(base_dir)
{
    adopt(std::move(table), false);
}

QString I18n::t(const QString& key, const std::optional<QString>& fallback, const I18nValues& values) const
{
    const auto it = m_table.constFind(key);
    const QString& text = it != m_table.constEnd() ? *it : fallback ? *fallback : key;
    return format_named_or_raw(text, values.named());
}

namespace {

QString& last_loaded_language()
{
    static QString lang;
    return lang;
}

} // namespace

QString I18n::program_language() { return last_loaded_language(); }

I18n::Table I18n::read_language_table(const QString& base_dir, const QString& lang)
{
    const QString path = base_dir + QStringLiteral("/i18n/") + lang + QStringLiteral(".json");
    if (is_plain_language_code(lang))
        return { lang, read_table(path) };
    log_message(QStringLiteral("[i18n] missing file: %1").arg(path), LogLevel::Warning);
    return { lang, {} };
}

void I18n::load(const QString& lang, bool announce) { adopt(read_language_table(m_base_dir, lang), announce); }

void I18n::adopt(Table table, bool announce)
{
    m_table = std::move(table.texts);
    m_lang = table.lang;
    last_loaded_language() = m_lang;
    if (announce)
        emit languageChanged(m_lang);
}

QStringList I18n::available_languages() const
{
    const QDir dir(m_base_dir + QStringLiteral("/i18n"));
    if (!dir.exists())
        return {};
    QSet<QString> codes;
    // Name filters ignore case, as the file system of the program's main platform does.
    for (const QString& name : dir.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
        const QString code = py_strip(name.chopped(5)).toLower();
        if (!code.isEmpty())
            codes.insert(code);
    }
    QStringList others;
    for (const QString& code : std::as_const(codes))
        if (code != u"de" && code != u"en")
            others.append(code);
    std::sort(others.begin(), others.end());
    QStringList result;
    for (const char* first : { "de", "en" })
        if (codes.contains(QLatin1String(first)))
            result.append(QLatin1String(first));
    result.append(others);
    return result;
}

QString I18n::language_display_name(const QString& code)
{
    const QString normalized = py_strip(code).toLower();
    if (normalized.isEmpty())
        return {};
    for (const LanguageName& row : LANG_DISPLAY)
        if (normalized == QLatin1String(row.code))
            return QString::fromUtf8(row.name);
    return normalized;
}

QString t(const I18n* i18n, const QString& key, const QString& fallback, const I18nValues& values)
{
    if (i18n)
        return i18n->t(key, fallback, values);
    return values.empty() ? fallback : format_named_or_raw(fallback, values.named());
}

} // namespace bm
