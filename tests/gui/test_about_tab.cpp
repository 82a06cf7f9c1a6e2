/*
 * Checks the about page through its text browser: the wording and its order, the formats of labels
 * and links, a real click on the contact link, and a picture per theme. Texts are compared in
 * plain form, while format_at looks up the character format behind a given text to prove that
 * markup and links took effect. UrlCatcher stands in for the desktop's mail program, so it has to
 * exist before the click.
 */
#include "gui/settings/about_tab.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Receives the addresses handed to the desktop for one scheme while it lives.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    explicit UrlCatcher(const QString& scheme)
        : m_scheme(scheme)
    {
        // The slot is looked up by its name at run time, so renaming open() or making it an
        // ordinary method breaks the delivery without a compile error.
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    // The registration is process-wide; without this a later mailto address would be sent to a
    // destroyed object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }

private:
    QString m_scheme;
};

// The fragment holding `text`, to read its format.
QTextCharFormat format_at(const QTextDocument* document, const QString& text)
{
    // A successful find leaves the cursor at the end of the match. A miss is reported with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    QTextCursor cursor = document->find(text);
    EXPECT_FALSE(cursor.isNull()) << text.toStdString();
    // The format of the character just before the cursor's position lies inside the match.
    return cursor.charFormat();
}

TEST(AboutTab, WithoutTranslationsShowsTheEnglishTextsInOrder)
{
    bm::AboutTab tab;
    const QString text = tab.browser()->toPlainText();
    const QString address = QLatin1String(bm::ABOUT_CONTACT_EMAIL);
    const QStringList in_order { QStringLiteral("Brindlemar"), QStringLiteral("Version"),
        QStringLiteral("Contact: ") + address,
        QStringLiteral("Brindlemar syncs your training data with the Intervals API."),
        QStringLiteral(
            "Note: Intervals is an external service; Brindlemar has no official affiliation with Intervals.") };
    // Each search starts behind the previous hit, which enforces the order: "Brindlemar" found at
    // 0 moves the start to 10. A missing part gives -1 and fails, but leaves the start alone so
    // that the remaining parts are still checked.
    qsizetype at = 0;
    for (const QString& part : in_order) {
        const qsizetype found = text.indexOf(part, at);
        EXPECT_GE(found, at) << part.toStdString() << " in\n" << text.toStdString();
        if (found >= 0)
            at = found + part.size();
    }
    EXPECT_TRUE(format_at(tab.browser()->document(), QStringLiteral("Contact")).fontWeight() >= QFont::Bold);
    EXPECT_TRUE(tab.browser()->openExternalLinks());
    EXPECT_TRUE(tab.browser()->isReadOnly());
    const QTextCharFormat link = format_at(tab.browser()->document(), address);
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.anchorHref(), QStringLiteral("mailto:") + address);
}

TEST(AboutTab, ShippedTextsGoInAsTheyStandMarkupIncluded)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/i18n"));
    QFile table(dir.path() + QStringLiteral("/i18n/de.json"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(R"({
  "about.contact_label": "Kontakt",
  "about.note_label": "<i>Hinweis</i>",
  "about.note.body": "Intervals ist ein externer Dienst.",
  "about.blurb.sync": "Abgleich mit Intervals."
})");
    // Closing flushes the buffered text to disk before I18n reads the table.
    table.close();
    bm::I18n i18n(dir.path(), QStringLiteral("de"));
    bm::AboutTab tab(nullptr, &i18n);
    const QString text = tab.browser()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Kontakt: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Hinweis: Intervals ist ein externer Dienst.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Abgleich mit Intervals.")));
    // Plain text drops markup that was interpreted, so a literal tag here would mean the label had
    // been escaped. The italic check below confirms it from the other side.
    EXPECT_FALSE(text.contains(QStringLiteral("<i>"))) << "the markup takes effect";
    EXPECT_TRUE(format_at(tab.browser()->document(), QStringLiteral("Hinweis")).fontItalic());
}

TEST(AboutTab, AClickOnTheContactLinkReachesTheMailHandler)
{
    UrlCatcher mail(QStringLiteral("mailto"));
    bm::AboutTab tab;
    tab.resize(640, 480);
    tab.show();
    // The position of the link comes from the laid-out document, so the window has to be up before
    // it is measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    QTextBrowser* browser = tab.browser();
    QTextCursor cursor = browser->document()->find(QLatin1String(bm::ABOUT_CONTACT_EMAIL));
    ASSERT_FALSE(cursor.isNull());
    // The middle of the link's text, in the viewport's coordinates.
    cursor.setPosition((cursor.selectionStart() + cursor.selectionEnd()) / 2);
    // Setting the position above dropped the selection, so this is the caret rectangle in
    // mid-address; a match from 30 to 50 is clicked at 40.
    const QPoint point = browser->cursorRect(cursor).center();
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
    ASSERT_EQ(mail.opened.size(), 1);
    EXPECT_EQ(mail.opened.front(), QUrl(QStringLiteral("mailto:") + QLatin1String(bm::ABOUT_CONTACT_EMAIL)));
}

// ---- Pictures -------------------------------------------------------------------------------------------

class AboutPictures : public ::testing::TestWithParam<const char*> { };

TEST_P(AboutPictures, ThePageRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // The style belongs to the whole application, which is why the test puts the light theme back
    // at its end.
    bm::install_app_style(qApp, theme);
    bm::I18n i18n(bm::I18n::default_base_dir(), QStringLiteral("de"));
    bm::AboutTab tab(nullptr, &i18n);
    tab.setProperty("page", true);
    tab.resize(560, 420);
    tab.show();
    QCoreApplication::processEvents();
    // The pictures land in the build folder under a name that holds the theme, so the two runs do
    // not overwrite each other. The test checks that saving works, not what the picture shows.
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(tab.grab().save(dir + QStringLiteral("/about_tab_%1.png").arg(theme)));
    bm::install_app_style(qApp, QStringLiteral("light"));
}

// The generator names the runs after the theme, so they end in /light and /dark instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Themes, AboutPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace

#include "test_about_tab.moc"
