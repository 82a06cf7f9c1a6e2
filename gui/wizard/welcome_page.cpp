/*
 * Builds a page that shows only a title and an explanation.
 */
#include "gui/wizard/welcome_page.h"

#include "core/base/i18n.h"

#include <QVBoxLayout>

namespace bm {

WelcomePage::WelcomePage(const I18n* i18n, QWidget* parent)
    : WizardPage(i18n, parent)
{
    add_title(t(i18n, QStringLiteral("wizard.step.welcome.title"), QStringLiteral("Willkommen")));
    add_explanation(t(i18n, QStringLiteral("wizard.step.welcome.body"),
        QStringLiteral("Dieser Wizard führt dich Schritt für Schritt durch die Erstellung eines neuen Plans.")));
    // Added last, so spare height collects below the two texts.
    page_layout()->addStretch(1);
}

} // namespace bm
