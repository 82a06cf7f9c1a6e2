/*
 * Tests how translated texts are looked up, formatted and switched at run time, and which
 * languages are offered. Most tests write small JSON tables into a temporary folder and build the
 * translator on it; a few use the shipped tables instead. A lookup goes from the table to the
 * fallback and then to the key, and loading a language replaces the whole table before the change
 * is announced. An unusable table leaves the translator empty but working, with the reason in the
 * log, which a helper redirects into a file for as long as it lives.
 */
#include "core/base/i18n.h"

#include "core/base/app_logger.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

using namespace bm;

namespace {

// A gui folder of its own whose i18n folder holds the given files.
class TableDir {
public:
    // QFile creates no folders, so this one must exist before write() is called.
    TableDir() { QDir().mkpath(i18n_dir()); }
    QString base() const { return m_dir.path(); }
    QString i18n_dir() const { return m_dir.path() + QStringLiteral("/i18n"); }
    QString path_of(const QString& name) const { return i18n_dir() + QLatin1Char('/') + name; }
    // Writing a name again replaces the old content. A failed ASSERT leaves only this function, so
    // the caller goes on without the file.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path_of(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

private:
    // Deletes the folder when the object goes, so it has to outlive every load from it.
    QTemporaryDir m_dir;
};

// Sends the log into a file of the test's own for as long as it lives.
class CapturedLog {
public:
    // Logging is shared by the whole program, so two of these must not be alive at once.
    CapturedLog() { reset_logging(LogSources { { m_dir.path() + QStringLiteral("/test.log") }, {} }); }
    // Runs before m_dir is destroyed, so the log is turned away from the file before its folder
    // disappears.
    ~CapturedLog() { reset_logging(); }
    // A log that cannot be opened reads as empty text, which makes a search for a line fail.
    QString text() const
    {
        QFile f(m_dir.path() + QStringLiteral("/test.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
};

// Each entry stands for one rule of lookup or formatting, among them an empty text, a stray brace,
// a field without a name and a value that is a number.
const QByteArray GERMAN_TABLE = R"({
  "plan.days_left": "Noch {n} Tage",
  "plan.braces": "{{x}}",
  "plan.empty": "",
  "plan.stray": "Offen { da",
  "plan.positional": "Wert {}",
  "plan.count": 3
})";

} // namespace

TEST(I18n, LookupFallsBackAndFormatsByTheRules)
{
    TableDir dir;
    dir.write(QStringLiteral("de.json"), GERMAN_TABLE);
    const I18n i18n(dir.base());

    struct Row {
        const char* name;
        const char* key;
        // No fallback and an empty one differ: without one, a missing key gives the key itself.
        std::optional<QString> fallback;
        I18nValues values;
        QString expected;
    };
    // The values decide much of the result: {n} becomes 3 for an integer and 3.0 for a floating
    // value, and stays {n} when no value is given. Text that cannot be formatted comes back whole
    // instead of raising an error. An empty table entry is still a translation, so its fallback is
    // not used.
    const Row rows[] = {
        { "absent key without fallback gives the key", "plan.nope", std::nullopt, {}, QStringLiteral("plan.nope") },
        { "absent key gives the fallback", "plan.nope", QStringLiteral("Ersatz"), {}, QStringLiteral("Ersatz") },
        { "placeholder without value stays, braces included", "plan.days_left", std::nullopt, {},
            QStringLiteral("Noch {n} Tage") },
        { "number value is written as text", "plan.days_left", std::nullopt, { { QStringLiteral("n"), 3 } },
            QStringLiteral("Noch 3 Tage") },
        { "float value keeps its fraction", "plan.days_left", std::nullopt, { { QStringLiteral("n"), 3.0 } },
            QStringLiteral("Noch 3.0 Tage") },
        { "doubled braces become single without values", "plan.braces", std::nullopt, {}, QStringLiteral("{x}") },
        { "empty table text wins over the fallback", "plan.empty", QStringLiteral("Ersatz"), {}, QString() },
        { "stray brace leaves the text unformatted", "plan.stray", std::nullopt, { { QStringLiteral("n"), 1 } },
            QStringLiteral("Offen { da") },
        { "positional field leaves the text unformatted", "plan.positional", std::nullopt,
            { { QStringLiteral("n"), 1 } }, QStringLiteral("Wert {}") },
        { "fallback is formatted like a table text", "dialog.json.invalid_fmt",
            QStringLiteral("Ungültiges JSON: {err}"), { { QStringLiteral("err"), "Zeile 3" } },
            QStringLiteral("Ungültiges JSON: Zeile 3") },
        { "a value that is not text counts as absent", "plan.count", QStringLiteral("drei"), {},
            QStringLiteral("drei") },
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure, since all rows share one EXPECT line.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(i18n.t(QString::fromUtf8(row.key), row.fallback, row.values), row.expected);
    }
}

TEST(I18n, LoadAnnouncesTheNewLanguageAfterReplacingTheTable)
{
    TableDir dir;
    dir.write(QStringLiteral("de.json"), R"({"menu.language": "Sprache", "menu.file": "Datei"})");
    dir.write(QStringLiteral("en.json"), R"({"menu.language": "Language"})");
    I18n i18n(dir.base());
    EXPECT_EQ(i18n.lang(), QStringLiteral("de"));
    EXPECT_EQ(i18n.t(QStringLiteral("menu.language")), QStringLiteral("Sprache"));

    // Filled by a lookup made while the signal is being delivered. If the signal came before the
    // new table, this would hold Sprache.
    QString seen_by_receiver;
    QObject receiver;
    QObject::connect(&i18n, &I18n::languageChanged, &receiver,
        [&](const QString&) { seen_by_receiver = i18n.t(QStringLiteral("menu.language")); });
    QSignalSpy spy(&i18n, &I18n::languageChanged);

    i18n.load(QStringLiteral("en"));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("en"));
    EXPECT_EQ(seen_by_receiver, QStringLiteral("Language")); // delivered directly, with the new table in place
    EXPECT_EQ(i18n.lang(), QStringLiteral("en"));
    // The table is replaced whole: no German key survives, and no second language is consulted.
    EXPECT_EQ(i18n.t(QStringLiteral("menu.file"), QStringLiteral("File")), QStringLiteral("File"));

    // With false the table and the language change but no signal goes out, so the count stays at 1
    // from the load before.
    i18n.load(QStringLiteral("de"), false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(i18n.lang(), QStringLiteral("de"));
    EXPECT_EQ(i18n.t(QStringLiteral("menu.file")), QStringLiteral("Datei"));
}

// A table read apart, on a worker, makes the same I18n as one that reads it itself; a code that is no plain code
// gives an empty table there too.
TEST(I18n, ATableReadOnAWorkerMakesTheSameTranslations)
{
    TableDir dir;
    dir.write(QStringLiteral("de.json"), GERMAN_TABLE);
    // launch::async forces a separate thread; the default policy could put the work off until
    // get() and run it on this one. The folder stays in place because dir outlives the future.
    std::future<I18n::Table> ahead
        = std::async(std::launch::async, &I18n::read_language_table, dir.base(), QStringLiteral("de"));
    // Built with another language first, so the check of program_language below shows that en does
    // not stick once the German table is taken over.
    const I18n reading(dir.base(), QStringLiteral("en"));
    const I18n taking(dir.base(), ahead.get());
    EXPECT_EQ(taking.lang(), QStringLiteral("de"));
    EXPECT_EQ(I18n::program_language(), QStringLiteral("de"));
    EXPECT_EQ(taking.t(QStringLiteral("plan.days_left"), std::nullopt, { { QStringLiteral("n"), 3 } }),
        QStringLiteral("Noch 3 Tage"));
    EXPECT_EQ(taking.t(QStringLiteral("plan.count"), QStringLiteral("drei")), QStringLiteral("drei"));

    // The code is kept as given, but it could lead out of the folder, so no texts are read
    // although de.json exists.
    const I18n::Table odd = I18n::read_language_table(dir.base(), QStringLiteral("../de"));
    EXPECT_EQ(odd.lang, QStringLiteral("../de"));
    EXPECT_TRUE(odd.texts.isEmpty());
}

TEST(I18n, UnusableTableIsLoggedEmptiedAndStillAnnounced)
{
    TableDir dir;
    dir.write(QStringLiteral("de.json"), R"({"menu.file": "Datei"})");
    dir.write(QStringLiteral("broken.json"), R"({"menu.file": )");
    // Valid JSON apart from the byte order mark in front, so the mark alone causes the failure.
    dir.write(QStringLiteral("bom.json"), QByteArray("\xEF\xBB\xBF") + R"({"menu.file": "Datei"})");
    dir.write(QStringLiteral("list.json"), R"(["menu.file"])");
    // The byte FC is ü in Latin-1 but cannot occur in UTF-8, so the file fails although its
    // brackets and quotes are in order.
    dir.write(QStringLiteral("latin1.json"), "{\"menu.file\": \"Men\xFC\"}");
    // Deep enough to exhaust the stack of a recursive parser without a limit. The reported column
    // follows from the limit of 512: 14 characters come before the first bracket and the object is
    // level 1, so the 512th bracket, at column 14 + 512 = 526, opens level 513.
    dir.write(
        QStringLiteral("deep.json"), "{\"menu.file\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    // A folder with a table's name exists but cannot be read as a file, so it counts as a read
    // error and not as a missing file.
    QDir().mkpath(dir.path_of(QStringLiteral("folder.json")));

    struct Row {
        const char* code;
        QString log_line;
    };
    // Builds the line up to the kind of failure. Rows that care about the parser's own message add
    // it; for the others any detail will do.
    auto failed = [&](const char* code, const char* kind) {
        return QStringLiteral("[i18n] failed to load %1: %2: ")
            .arg(dir.path_of(QString::fromLatin1(code) + QStringLiteral(".json")), QLatin1String(kind));
    };
    const Row rows[] = {
        { "xx", QStringLiteral("[i18n] missing file: ") + dir.path_of(QStringLiteral("xx.json")) },
        { "broken", failed("broken", "JsonParseError") },
        { "bom", failed("bom", "JsonParseError") + QStringLiteral("Unexpected UTF-8 BOM") },
        { "list", failed("list", "TableTypeError") },
        { "latin1", failed("latin1", "JsonParseError") },
        { "deep",
            failed("deep", "JsonParseError")
                + QStringLiteral("[json.exception.parse_error.101] parse error at line 1, column 526: nesting deeper "
                                 "than 512 levels") },
        { "folder", failed("folder", "IoError") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // A new log for each row, so a line from an earlier row cannot satisfy the check. It must
        // exist before the translator that writes to it.
        const CapturedLog log;
        I18n i18n(dir.base());
        // Proves that a usable table was loaded first; otherwise the empty results below would say
        // nothing about load() clearing it.
        ASSERT_EQ(i18n.t(QStringLiteral("menu.file")), QStringLiteral("Datei"));
        QSignalSpy spy(&i18n, &I18n::languageChanged);

        i18n.load(QString::fromLatin1(row.code));

        // The language becomes the requested one even though its table could not be used.
        EXPECT_EQ(i18n.lang(), QString::fromLatin1(row.code));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), QString::fromLatin1(row.code));
        // Datei from the earlier table must not show through: the fallback is used, and on the
        // next line the key.
        EXPECT_EQ(i18n.t(QStringLiteral("menu.file"), QStringLiteral("File")), QStringLiteral("File"));
        EXPECT_EQ(i18n.t(QStringLiteral("menu.file")), QStringLiteral("menu.file"));
        EXPECT_TRUE(log.text().contains(row.log_line)) << log.text().toStdString();
    }
}

TEST(I18n, ACodeThatIsNoPlainCodeReadsNoFile)
{
    TableDir dir;
    dir.write(QStringLiteral("de.json"), R"({"menu.file": "Datei"})");
    // A valid table outside the table folder, and one inside reached by a detour.
    QFile outside(dir.base() + QStringLiteral("/x.json"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write(R"({"menu.file": "Außen"})");
    outside.close();
    // Two of these codes lead to tables that do exist, ../x and ../i18n/de, so the check must go
    // by the form of the code and not by whether a file is found. The others cover an inner
    // detour, an empty code, a space and a letter outside ASCII.
    for (const char* code : { "../x", "../i18n/de", "de/../de", "", "d e", "dé" }) {
        SCOPED_TRACE(code);
        const CapturedLog log;
        I18n i18n(dir.base());
        QSignalSpy spy(&i18n, &I18n::languageChanged);
        i18n.load(QString::fromUtf8(code));
        EXPECT_EQ(i18n.lang(), QString::fromUtf8(code));
        EXPECT_EQ(spy.count(), 1);
        // Neither Datei nor Außen appears, so the old table is gone and the one outside was not
        // read.
        EXPECT_EQ(i18n.t(QStringLiteral("menu.file"), QStringLiteral("File")), QStringLiteral("File"));
        EXPECT_TRUE(log.text().contains(QStringLiteral("[i18n] missing file: "))) << log.text().toStdString();
    }
    // Plain codes with a region still name their table.
    dir.write(QStringLiteral("pt-BR.json"), R"({"menu.file": "Arquivo"})");
    dir.write(QStringLiteral("es_419.json"), R"({"menu.file": "Archivo"})");
    I18n i18n(dir.base(), QStringLiteral("pt-BR"));
    EXPECT_EQ(i18n.t(QStringLiteral("menu.file")), QStringLiteral("Arquivo"));
    i18n.load(QStringLiteral("es_419"));
    EXPECT_EQ(i18n.t(QStringLiteral("menu.file")), QStringLiteral("Archivo"));
}

TEST(I18n, AvailableLanguagesPutGermanAndEnglishFirstThenTheRestInOrder)
{
    // German and English lead and the rest follow by code. A newly shipped table has to be added
    // here at its place.
    const QStringList shipped { "de", "en", "bg", "cs", "da", "es", "fi", "fr", "hr", "hu", "it", "no", "pl", "pt",
        "ro", "sk", "sl", "tr" };
    EXPECT_EQ(I18n().available_languages(), shipped);

    TableDir only_two;
    only_two.write(QStringLiteral("en.json"), "{}");
    // The code is listed in lower case, and the text file is ignored.
    only_two.write(QStringLiteral("FR.json"), "{}");
    only_two.write(QStringLiteral("readme.txt"), "");
    EXPECT_EQ(I18n(only_two.base(), QStringLiteral("en")).available_languages(), QStringList({ "en", "fr" }));

    TableDir unordered;
    // fr and Fr fall together into one entry, and .json is left out because no code comes before
    // its dot. The names are written out of order so that the sorting shows.
    for (const char* name : { "tr.json", "fr.json", "Fr.json", "en.json", "de.json", ".json", "bg.json" })
        unordered.write(QString::fromLatin1(name), "{}");
    EXPECT_EQ(I18n(unordered.base()).available_languages(), QStringList({ "de", "en", "bg", "fr", "tr" }));

    // A missing folder gives an empty list and no error.
    const QTemporaryDir no_i18n_folder;
    EXPECT_TRUE(I18n(no_i18n_folder.path()).available_languages().isEmpty());
}

TEST(I18n, DisplayNamesAreTheLanguagesOwnNames)
{
    struct Row {
        QString code;
        QString name;
    };
    // Spaces around the code and its case are removed before the lookup. An unknown code comes
    // back in that cleaned form, so " XX " gives xx, and blank input gives empty text.
    const Row rows[] = {
        { QStringLiteral(" DE "), QStringLiteral("Deutsch") },
        { QStringLiteral("tr"), QStringLiteral("Türkçe") },
        { QStringLiteral("Sl"), QStringLiteral("Slovenščina") },
        { QStringLiteral("bg"), QStringLiteral("Български") },
        { QStringLiteral("xx"), QStringLiteral("xx") },
        { QStringLiteral(" XX "), QStringLiteral("xx") },
        { QString(), QString() },
        { QStringLiteral("  "), QString() },
    };
    for (const Row& row : rows)
        EXPECT_EQ(I18n::language_display_name(row.code), row.name) << row.code.toStdString();

    // Every shipped table has a name of its own for the Language menu.
    for (const QString& code : I18n().available_languages())
        EXPECT_NE(I18n::language_display_name(code), code) << code.toStdString();
}

TEST(I18n, OptionalLookupWithoutI18nFormatsTheFallbackOnlyWithValues)
{
    // Without a translator and without values the fallback is not formatted at all, so the doubled
    // braces stay.
    EXPECT_EQ(t(nullptr, QStringLiteral("k.x"), QStringLiteral("{{x}}")), QStringLiteral("{{x}}"));
    EXPECT_EQ(t(nullptr, QStringLiteral("k.x"), QStringLiteral("{{x}} {n}"), { { QStringLiteral("n"), 2 } }),
        QStringLiteral("{x} 2"));
    // One field without a value leaves the whole text as it was, so even {n} is not replaced
    // although its value is given.
    EXPECT_EQ(t(nullptr, QStringLiteral("k.x"), QStringLiteral("{n} {m}"), { { QStringLiteral("n"), 2 } }),
        QStringLiteral("{n} {m}"));

    TableDir dir;
    dir.write(QStringLiteral("de.json"), R"({"k.x": "Tabelle {n}"})");
    const I18n i18n(dir.base());
    EXPECT_EQ(t(&i18n, QStringLiteral("k.x"), QStringLiteral("Ersatz"), { { QStringLiteral("n"), 2 } }),
        QStringLiteral("Tabelle 2"));
    // With a translator the fallback is formatted even without values, so {{x}} becomes {x},
    // unlike in the first case of this test.
    EXPECT_EQ(t(&i18n, QStringLiteral("k.y"), QStringLiteral("{{x}}")), QStringLiteral("{x}"));
}
