// The new-plan wizard: the modal dialog behind File > New with Wizard. It creates and binds a new project and
// leads the user, by plan type, through the plan's first content. It has no plan logic of its own: its pages
// call what the main window, the plan panels and the athlete page offer, on the one plan document, and after
// every Next the window is handed a copy of that document. It never writes the plan file; its work stays in
// memory, shown by the window and covered by its unsaved-changes question.
//
// The frame: a header (the step's title and "Schritt n / m"), one page per step in a stack, and Back, Next,
// Cancel and Close. Which steps take part follows the plan type (each step's rule on the run's state); the
// dialog is built anew for each run and its texts are looked up once, when it is built.
#pragma once

#include "gui/wizard/athlete_pages.h"
#include "gui/wizard/wizard_page.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace bm {

class AthletePage;
class I18n;

// The steps in table order; the stack index is the step index.
enum WizardStepIndex : int {
    STEP_WELCOME = 0,
    STEP_CREATE_PROJECT = 1,
    STEP_PLAN_TYPE = 2,
    STEP_EDIT_PLAN = 3,
    STEP_PICK_ATHLETE = 4,
    STEP_ATHLETE_PROFILE = 5,
    STEP_TRAINING_AI_STRUCTURE = 6,
    STEP_TRAINING_PHASES_READY = 7,
    STEP_TRAINING_AI_PHASE = 8,
    STEP_ATHLETE_NUTRITION = 9,
    STEP_GENERATE_NUTRITION_WEEKS = 10,
    STEP_SELECT_NUTRITION_WEEK = 11,
    STEP_NUTRITION_AI = 12,
    STEP_FINISH = 13,
    WIZARD_STEP_COUNT = 14,
};

// One step: its page, its title (translated when the dialog is built) and whether it takes part in the run.
struct WizardStep {
    WizardPage* widget = nullptr;
    QString title;
    std::function<bool(const WizardState&)> include_if;
};

class PlanWizardDialog : public QDialog {
    Q_OBJECT

public:
    // `parent` is the main window, whose services the wizard uses; run with exec_dialog.
    explicit PlanWizardDialog(QWidget* parent = nullptr, I18n* i18n = nullptr);
    ~PlanWizardDialog() override;

    // Close and Cancel (Escape, the window's close button) both finalise first, so the work is kept either way.
    void accept() override;
    void reject() override;

    // ---- Services for the pages -----------------------------------------------------------------------------

    // Header and buttons after a change of step, of the project or of what a page allows.
    void sync_nav();
    // The Next action: the page's leave step, the main window handed the document, the next visible step. It does
    // not ask the page whether Next is allowed: the button's state guards the user, and a page may move on itself.
    void on_next();
    // The previous visible step; the page's entries that were not stored are dropped.
    void on_back();
    // The index clamped into the table; the page is shown and entered.
    void goto_step(int index);
    // The project page's callback: the project goes into the state, the athlete editor reloads.
    void on_project_created(const BrindlemarProject& project, const QString& bm_file, const QString& workdir);
    // The embedded athlete editor shared by the athlete pages. The dialog owns it from its construction (held
    // hidden until a page takes it), so it goes with the dialog however the run ends.
    AthletePage* athlete_editor() const noexcept { return m_athlete_editor; }
    // The editor's reload, its header widgets kept hidden (they belong to the main window's header).
    void reload_athlete_editor();
    // What the pages are handed: the editor, its actions (tests stand in for them here) and the navigation.
    WizardPageServices& page_services() noexcept { return m_services; }
    // The nutrition-week generation of step 10, on the main window that is the dialog's parent.
    void run_generate_nutrition_weeks_only();
    // Toasts of the widgets inside the wizard (the editor's fetch results and refusals) reach the dialog as
    // their top-level window; they are shown by the main window.
    Q_INVOKABLE void show_toast(const QString& text, int timeout_ms = 3000, const QString& kind = QString());

    // ---- State, for the pages and tests ---------------------------------------------------------------------

    WizardState& state() noexcept { return m_state; }
    const WizardState& state() const noexcept { return m_state; }
    const std::vector<WizardStep>& steps() const noexcept { return m_steps; }
    WizardPage* page(int index) const;
    int current_step() const;
    // The indexes whose rule holds now, in table order; a rule that fails counts as holding.
    std::vector<int> visible_steps() const;
    bool is_last_step() const;

    QLabel* title_label() const noexcept { return m_title; }
    QLabel* step_counter_label() const noexcept { return m_counter; }
    QPushButton* back_button() const noexcept { return m_back; }
    QPushButton* next_button() const noexcept { return m_next; }
    QPushButton* cancel_button() const noexcept { return m_cancel; }
    QPushButton* close_button() const noexcept { return m_close; }

private:
    void build_steps();
    void add_step(WizardPage* page, const QString& title, std::function<bool(const WizardState&)> include_if);
    // Hands the main window (the one given, else the one found from the dialog) a deep copy of the plan document.
    void sync_main_window_from_project_json(QObject* main_window = nullptr);
    void finalize_before_close();

    I18n* m_i18n;
    WizardState m_state;
    std::vector<WizardStep> m_steps;
    QPointer<AthletePage> m_athlete_editor;
    WizardPageServices m_services;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_close = nullptr;
};

// The widget itself or its first ancestor that is a PlanWizardDialog; nullptr when none is.
PlanWizardDialog* find_wizard_dialog(QObject* widget) noexcept;

} // namespace bm
