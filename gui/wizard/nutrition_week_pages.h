// The wizard's nutrition-week steps: the generation of a year of nutrition weeks (10, nutrition-only plans),
// the choice of one week (11) and the closing page (13).
#pragma once

#include "gui/wizard/athlete_pages.h"

#include <functional>
#include <utility>
#include <vector>

class QComboBox;

namespace bm {

// One entry of the week list: the week key and its label.
struct NutritionWeekChoice {
    QString key;
    QString label;
};

// The weeks of every phase with an id, "<phase> · " before the label only when the plan has more than one
// phase, sorted by start date, then key. Built over a copy; any failure gives an empty list.
std::vector<NutritionWeekChoice> nutrition_week_choices_from_project_raw(const Json& raw);

// The year phase written into the plan document itself: the phases, the plan's and the top-level event's dates,
// the year from year_plan_today(). Used when the window's panel cannot do it.
void write_year_phase_into_project_json();

// The generation: the window's panel action, else (no panel, or its action wrote nothing) the document itself.
void run_generate_nutrition_weeks_only(QObject* main_window);

// Step 10: runs the generation once per wizard run, one event-loop turn after entering.
class GenerateNutritionWeeksPage : public WizardPage {
    Q_OBJECT

public:
    GenerateNutritionWeeksPage(
        const I18n* i18n, std::function<void()> runner, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    bool can_go_next(const WizardState& state) const override;

    QLabel* status_label() const noexcept { return m_status; }
    bool has_run() const noexcept { return m_done; }

private:
    void run();

    std::function<void()> m_runner;
    const WizardPageServices* m_services;
    QLabel* m_status = nullptr;
    bool m_pending = false;
    bool m_done = false;
};

// Step 11: the week to work on.
class SelectNutritionWeekPage : public WizardPage {
    Q_OBJECT

public:
    SelectNutritionWeekPage(const I18n* i18n, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    void on_leave(WizardState& state) override;
    bool can_go_next(const WizardState& state) const override;

    QComboBox* combo() const noexcept { return m_combo; }
    QLabel* status_label() const noexcept { return m_status; }

private:
    const WizardPageServices* m_services;
    QComboBox* m_combo = nullptr;
    QLabel* m_status = nullptr;
};

// Step 13.
class FinishPage : public WizardPage {
    Q_OBJECT

public:
    explicit FinishPage(const I18n* i18n, QWidget* parent = nullptr);
};

} // namespace bm
