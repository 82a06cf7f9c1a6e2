// Step 2 of the new-plan wizard: what the plan is for (nutrition, training or both), which decides the rest of
// the run. Three option rows, one exclusive choice; a press anywhere on a row chooses it.
#pragma once

#include "gui/wizard/wizard_page.h"

#include <array>

class QButtonGroup;
class QRadioButton;

namespace bm {

inline constexpr const char* PLAN_MODE_NUTRITION = "nutrition";
inline constexpr const char* PLAN_MODE_TRAINING = "training";
inline constexpr const char* PLAN_MODE_BOTH = "both";

class PlanTypePage : public WizardPage {
    Q_OBJECT

public:
    explicit PlanTypePage(const I18n* i18n, QWidget* parent = nullptr);

    // Checks the state's mode ("both" without one).
    void on_enter(WizardState& state) override;
    // Stores the checked mode.
    void on_leave(WizardState& state) override;

    // The checked option's mode.
    QString checked_mode() const;
    // The radio button of a mode ("nutrition", "training", "both"); nullptr for another word.
    QRadioButton* radio(const QString& mode) const;
    // The row of a mode, the area a press checks.
    QWidget* row(const QString& mode) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Option {
        QString mode;
        QWidget* row = nullptr;
        QRadioButton* radio = nullptr;
    };
    QWidget* build_row(Option& option, const QStringList& icons, const QString& title, const QString& subtitle);
    void check(const QString& mode);

    QButtonGroup* m_group;
    std::array<Option, 3> m_options;
};

} // namespace bm
