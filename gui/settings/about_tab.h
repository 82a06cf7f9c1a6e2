// The About view: which build runs, how to reach the maker, and that Intervals is a separate service. Built
// complete once; the main window shows it in a dialog made for each opening.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QWidget>

class QTextBrowser;

namespace bm {

class I18n;

// The maker's contact address, shown and linked by the About view.
inline constexpr QLatin1String ABOUT_CONTACT_EMAIL { "support@brindlemar.example" };

class AboutTab : public QWidget {
    Q_OBJECT

public:
    explicit AboutTab(QWidget* parent = nullptr, const I18n* i18n = nullptr);

    QTextBrowser* browser() const noexcept { return m_browser; }

private:
    const I18n* m_i18n;
    QTextBrowser* m_browser;
};

} // namespace bm
