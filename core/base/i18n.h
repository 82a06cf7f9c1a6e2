// The words of every screen: one translation table per language, looked up by dotted key with a fallback text
// written where the text is used.
//
// Tables live in gui/i18n/<code>.json below the program's own files (core/base/program_paths.h): one flat JSON object
// of key to text, UTF-8 without byte-order mark. Keys are dotted lower-case paths with an area prefix
// ("menu.language", "toast.prefix.error"); texts may hold "{name}" placeholders.
//
// Adding a key: put it into all 18 tables in the same change, German in de.json (the same text as the fallback at
// the call site), a real translation in every other table. tests/gui/test_translation_tables.cpp checks that
// every table parses, has no byte-order mark, has exactly the keys of de.json and keeps de.json's placeholders,
// and that every key the code uses is in de.json. It finds the keys by this convention, scanning core/, gui/
// and main_gui.cpp (comments are skipped):
// - The key is written as one string literal ("menu.file", u"menu.file" or QStringLiteral("menu.file")).
// - In a member call `x.t(` / `x->t(` the key is the first argument; in a bare call `t(` it is the first argument
//   when that is a literal, else the second (the optional lookup `t(i18n, key, fallback)`).
// - A lookup wrapper of your own (`lookup_text(lookup, "key", "Fallback")`) is added, with the position of its
//   key argument, to the scanner's list of lookup calls in that test.
// - A key made at run time (`"error." + code`) cannot be found there: list every key it can become in that
//   test's list of run-time keys.
#pragma once

#include "core/base/utils.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace bm {

// One named value of a text: text as it stands, numbers and truth values in their plain text form
// (3, 2.5 -> "2.5", 3.0 -> "3.0", true -> "True").
class I18nValue {
public:
    I18nValue(const QString& text)
        : m_text(text)
    {
    }
    I18nValue(const char* utf8)
        : m_text(QString::fromUtf8(utf8))
    {
    }
    I18nValue(std::string_view utf8)
        : m_text(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())))
    {
    }
    I18nValue(bool value)
        : m_text(value ? QStringLiteral("True") : QStringLiteral("False"))
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) I18nValue(T value)
        : m_text(QString::number(value))
    {
    }
    template <std::floating_point T>
    I18nValue(T value)
        : m_text(QString::fromStdString(py_float_repr(double(value))))
    {
    }

    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

// The named values of one lookup: `{{"path", path}, {"n", 3}}`.
class I18nValues {
public:
    I18nValues() = default;
    I18nValues(std::initializer_list<std::pair<QString, I18nValue>> values);
    I18nValues(NamedValues values)
        : m_values(std::move(values))
    {
    }

    void insert(const QString& name, const I18nValue& value) { m_values.insert(name, value.text()); }
    bool empty() const noexcept { return m_values.isEmpty(); }
    const NamedValues& named() const noexcept { return m_values; }

private:
    NamedValues m_values;
};

// The one translation object of the program, handed as `i18n` to every window, page, panel, dialog and text
// builder. GUI thread only.
class I18n : public QObject {
    Q_OBJECT

public:
    // The program's gui folder, whose i18n folder holds the shipped tables.
    static QString default_base_dir();

    // A language's table as load reads it, read apart from any I18n (on any thread): the start reads its
    // language's table on a worker while it installs the style.
    struct Table {
        QString lang;
        QHash<QString, QString> texts;
    };
    static Table read_language_table(const QString& base_dir, const QString& lang);

    // Loads `default_lang` from `base_dir`/i18n without announcing it.
    explicit I18n(const QString& base_dir = default_base_dir(), const QString& default_lang = QStringLiteral("de"),
        QObject* parent = nullptr);
    // Takes `table`, read from `base_dir` with read_language_table, as the current one without announcing it.
    I18n(const QString& base_dir, Table table, QObject* parent = nullptr);

    // The table's text for `key`; when the key is absent, `fallback`; without a fallback, the key itself. The
    // result is always formatted with `values` ("{name}" replaced, "{{" and "}}" single braces), also when
    // none are given; when formatting fails (a missing value, a stray brace, "{}") the text comes back
    // unformatted. A key present with an empty text gives the empty text.
    QString t(
        const QString& key, const std::optional<QString>& fallback = std::nullopt, const I18nValues& values = {}) const;

    // Makes the table of `lang` (a lower-case code) the current one, replacing the old one whole. `lang` is set
    // and, with `announce`, languageChanged emitted (its receivers run before this returns) also when the table
    // is missing or unreadable: then the table is empty, every lookup yields its fallback, and the log says why.
    // A code that is not a plain code (ASCII letters, digits, "_" and "-") reads no file and counts as a missing table.
    void load(const QString& lang, bool announce = true);

    // The code of the current language.
    const QString& lang() const noexcept { return m_lang; }
    // The language of the latest load of any I18n (the program has one): what widgets without an I18n of
    // their own, such as the kit's calendars, show their names in. "" before the first load.
    static QString program_language();
    const QString& base_dir() const noexcept { return m_base_dir; }

    // The codes of the tables in the i18n folder: "de", "en" first (when present), then the others in
    // ascending order. Empty when the folder cannot be listed.
    QStringList available_languages() const;

    // The language's own name for a code ("de" -> "Deutsch"); "" for an empty code, the trimmed lower-case code
    // itself for one the program does not know.
    static QString language_display_name(const QString& code);

signals:
    void languageChanged(const QString& lang);

private:
    void adopt(Table table, bool announce);

    QString m_base_dir;
    QString m_lang;
    QHash<QString, QString> m_table;
};

// The lookup of parts that may be built without an I18n: `i18n->t(key, fallback, values)` when there is one;
// without one, `fallback`, formatted only when values are given (and unformatted when that fails).
QString t(const I18n* i18n, const QString& key, const QString& fallback, const I18nValues& values = {});

} // namespace bm
