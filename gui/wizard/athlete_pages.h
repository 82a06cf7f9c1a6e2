// The wizard's athlete steps: the choice of the project's athlete and the athlete's profile and nutrition
// forms. They build no form of their own: they show and drive the dialog's one embedded athlete editor, which
// moves between them, so what is typed on one page is seen on the next.
#pragma once

#include "gui/wizard/athlete_editor_actions.h"
#include "gui/wizard/wizard_page.h"

#include <QPointer>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace bm {

class AthletePage;

// What the dialog hands its pages: the shared editor, the editor's actions and the dialog's navigation.
struct WizardPageServices {
    QPointer<AthletePage> editor;
    AthleteEditorActions actions;
    std::function<void()> sync_nav;
    std::function<void()> next;
};

// The editor's forced flush, guarded; nothing without an editor.
void flush_wizard_athlete_editor(AthletePage* editor);

// Step 4: a managed athlete through the picker, or the installation's own athlete.
class PickManagedAthletePage : public WizardPage {
    Q_OBJECT

public:
    PickManagedAthletePage(const I18n* i18n, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    // A project exists and the document names an athlete (a failing read allows Next).
    bool can_go_next(const WizardState& state) const override;

    void on_pick_clicked();
    void on_use_own_clicked();
    void refresh_selection_label();

    QPushButton* pick_button() const noexcept { return m_pick; }
    QPushButton* use_own_button() const noexcept { return m_use_own; }
    QLabel* selection_label() const noexcept { return m_selection; }

private:
    void after_choice();

    const WizardPageServices* m_services;
    QPushButton* m_pick = nullptr;
    QPushButton* m_use_own = nullptr;
    QLabel* m_selection = nullptr;
};

// Steps 5 and 9: the editor on its Profile or Nutrition tab.
class AthleteEditPage : public WizardPage {
    Q_OBJECT

public:
    enum class Mode { Profile, Nutrition };

    AthleteEditPage(const I18n* i18n, Mode mode, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    void on_leave(WizardState& state) override;

    Mode mode() const noexcept { return m_mode; }
    QWidget* host() const noexcept { return m_host; }

private:
    // The scheduled profile fetch: only for a managed athlete (hidden id set); a flush after it unless it failed.
    void run_profile_autoload();

    Mode m_mode;
    const WizardPageServices* m_services;
    QWidget* m_host = nullptr;
    QVBoxLayout* m_host_layout = nullptr;
};

} // namespace bm
