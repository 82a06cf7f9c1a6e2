// core/ is the logic without windows: it must not include anything of Qt Gui, Widgets or Svg.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Collects the file names in one Qt module's header folder. A folder that doesn't exist gives an
// empty set and no error, so the caller has to check that something was found.
QSet<QString> headers_of(const QString& module)
{
    QSet<QString> names;
    const QDir dir(QStringLiteral(BRINDLEMAR_QT_HEADERS_DIR) + QLatin1Char('/') + module);
    for (const QString& name : dir.entryList(QDir::Files))
        names.insert(name);
    return names;
}

} // namespace

TEST(Layering, CoreIncludesNoGuiHeaders)
{
    const QStringList gui_modules { QStringLiteral("QtGui"), QStringLiteral("QtWidgets"), QStringLiteral("QtSvg"),
        QStringLiteral("QtSvgWidgets"), QStringLiteral("QtPrintSupport"), QStringLiteral("QtOpenGL") };
    QSet<QString> forbidden;
    for (const QString& m : gui_modules)
        forbidden.unite(headers_of(m));
    // With a wrong header path the set would be empty and unqualified includes of Qt classes would
    // pass unnoticed, so two well-known names are required first.
    ASSERT_TRUE(forbidden.contains(QStringLiteral("QWidget"))) << "Qt headers not found at " BRINDLEMAR_QT_HEADERS_DIR;
    ASSERT_TRUE(forbidden.contains(QStringLiteral("QColor")));

    // The multiline option lets ^ match at every line start; the capture is the name between the
    // quotes or angle brackets.
    const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])"), QRegularExpression::MultilineOption);
    QStringList offenders;
    QDirIterator it(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/core"),
        { QStringLiteral("*.h"), QStringLiteral("*.cpp"), QStringLiteral("*.in") }, QDir::Files,
        QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        const QString text = QString::fromUtf8(f.readAll());
        auto matches = include.globalMatch(text);
        while (matches.hasNext()) {
            const QString header = matches.next().captured(1);
            const QString module = header.section(QLatin1Char('/'), 0, 0);
            // Catches both spellings: QtWidgets/QWidget by its module, and plain QWidget by the
            // collected names. Names with another folder in front pass.
            const bool bad
                = gui_modules.contains(module) || (!header.contains(QLatin1Char('/')) && forbidden.contains(header));
            if (bad)
                offenders << path + QStringLiteral(": ") + header;
        }
    }
    // A wrong source path would find no files and so no offenders, which would look like success.
    EXPECT_GT(files, 0);
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();
}
