#include "gui/settings/about_tab.h"

#include "core/base/i18n.h"
#include "core/base/version.h"
#include "gui/kit/app_style.h"

#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace bm {

namespace {

// The version block, the contact line, a rule, the sync blurb and the note. The looked-up texts go in as
// they stand: the shipped tables may hold markup, and the version block escapes its own values.
QString about_page_html(const I18n* i18n)
{
    const QString address = QString(ABOUT_CONTACT_EMAIL).toHtmlEscaped();
    QString html = format_about_text(QStringLiteral("Brindlemar"));
    html += QStringLiteral("<p><b>") + t(i18n, QStringLiteral("about.contact_label"), QStringLiteral("Contact"))
        + QStringLiteral("</b>: ") + QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(address)
        + QStringLiteral("</p>");
    html += QStringLiteral("<hr/>");
    html += QStringLiteral("<p>")
        + t(i18n, QStringLiteral("about.blurb.sync"),
            QStringLiteral("Brindlemar syncs your training data with the Intervals API."))
        + QStringLiteral("</p>");
    html += QStringLiteral("<p><b>") + t(i18n, QStringLiteral("about.note_label"), QStringLiteral("Note"))
        + QStringLiteral("</b>: ")
        + t(i18n, QStringLiteral("about.note.body"),
            QStringLiteral("Intervals is an external service; Brindlemar has no official affiliation with Intervals."))
        + QStringLiteral("</p>");
    return html;
}

} // namespace

AboutTab::AboutTab(QWidget* parent, const I18n* i18n)
    : QWidget(parent)
    , m_i18n(i18n)
    , m_browser(new QTextBrowser(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_browser);
    // Styled as the program's other text areas, so the page follows the theme; links in the primary colour,
    // which reads on both themes' cards.
    m_browser->setObjectName(QStringLiteral("TextArea"));
    m_browser->document()->setDefaultStyleSheet(
        QStringLiteral("a { color: %1; }").arg(theme_token(QStringLiteral("PRIMARY"), PRIMARY)));
    // A click on the contact link goes to the user's mail program.
    m_browser->setOpenExternalLinks(true);
    m_browser->setHtml(about_page_html(m_i18n));
}

} // namespace bm
