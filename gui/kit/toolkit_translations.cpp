/*
 * Keeps at most one of Qt's own translation tables installed in the application. switch_to takes
 * the old table out, asks table_file for the new path and loads it; follow calls it once and then
 * again on each language change.
 */
#include "toolkit_translations.h"

#include "core/base/i18n.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace bm {

namespace {

// Where the program's code and the toolkit's file names differ: Portuguese ships only as Brazilian.
QString toolkit_code(const QString& lang)
{
    if (lang == QLatin1String("pt"))
        return QStringLiteral("pt_BR");
    return lang;
}

} // namespace

ToolkitTranslations::ToolkitTranslations(QObject* parent, const QString& dir)
    : QObject(parent)
    , m_dir(dir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : dir)
{
}

ToolkitTranslations::~ToolkitTranslations()
{
    if (m_installed)
        QCoreApplication::removeTranslator(m_installed);
}

QString ToolkitTranslations::table_file(const QString& lang) const
{
    const QString code = toolkit_code(lang.trimmed().toLower());
    // English is the toolkit's own language; a code with anything but letters and "_" names no file.
    if (code.isEmpty() || code == QLatin1String("en"))
        return {};
    for (const QChar c : code)
        if (!(c.isLetter() && c.unicode() < 128) && c != QLatin1Char('_'))
            return {};
    const QString path = m_dir + QStringLiteral("/qtbase_") + code + QStringLiteral(".qm");
    return QFileInfo(path).isFile() ? path : QString();
}

bool ToolkitTranslations::switch_to(const QString& lang)
{
    if (m_installed) {
        QCoreApplication::removeTranslator(m_installed);
        // Deleting the translator also clears the QPointer, so the early returns below leave no
        // table on record.
        delete m_installed;
    }
    const QString file = table_file(lang);
    if (file.isEmpty())
        return false;
    auto* translator = new QTranslator(this);
    // A table that fails to load or install is deleted at once, and m_installed stays null.
    if (!translator->load(file) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    m_installed = translator;
    return true;
}

void ToolkitTranslations::follow(I18n* i18n)
{
    if (!i18n)
        return;
    switch_to(i18n->lang());
    // With this object as the context, the connection ends when it is destroyed.
    connect(i18n, &I18n::languageChanged, this, [this](const QString& lang) { switch_to(lang); });
}

} // namespace bm
