// Step 0 of the new-plan wizard: a greeting that says what the wizard does.
#pragma once

#include "gui/wizard/wizard_page.h"

namespace bm {

class WelcomePage : public WizardPage {
    Q_OBJECT

public:
    explicit WelcomePage(const I18n* i18n, QWidget* parent = nullptr);
};

} // namespace bm
