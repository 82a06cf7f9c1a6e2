// Step 3 of the new-plan wizard, for training plans: the plan's period, training days and notes, and its A, B and C
// races. Entering loads the form from the plan document; leaving with Next (or closing the wizard) writes it back.
// A field the user leaves alone stays empty ("—", stored as "").
#pragma once

#include "core/base/json_text.h"
#include "gui/wizard/wizard_page.h"

#include <array>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace bm {

// One race as the form shows it. Dates are ISO text, "" for none.
struct RaceForm {
    QString name;
    QString date;
    QString goal;
    bool active = false;

    bool operator==(const RaceForm&) const = default;
};

// The whole form; races in the order A, B, C.
struct PlanForm {
    QString start_date;
    QString end_date;
    QString notes;
    QString training_days;
    std::array<RaceForm, 3> races;

    bool operator==(const PlanForm&) const = default;
};

// The plan's race objects in the order A, B, C as the page finds them: `event_a` (else `event_A`), and so on.
// An A slot that holds nothing but blank members takes a copy of the older single race (`plan.event`, else the
// document's top-level `event`). Missing slots are empty objects.
std::array<Json, 3> plan_races_of(const Json& doc);

// What the form shows for a plan document: the dates, notes and training days with their older fallbacks, and
// each race's name, date and goal (`goal`, else `notes`). A is always active; B and C take a boolean `active`,
// else count as active when their name, date or goal holds text.
PlanForm plan_form_from_document(const Json& doc);

// The document's new `plan` and `athlete` objects for a form: the plan keeps its other keys, the races theirs
// (such as `id`) with `type` and `priority` added only when missing and `notes` moved into `goal`; the older
// keys `event_A`, `event_B`, `event_C` and the plan's `event` go (a top-level `event` stays). The athlete gets
// the same training days.
struct WrittenPlan {
    Json plan;
    Json athlete;
};
WrittenPlan plan_written_from_form(const Json& doc, const PlanForm& form);

class InlineEditPlanPage : public WizardPage {
    Q_OBJECT

public:
    explicit InlineEditPlanPage(const I18n* i18n, QWidget* parent = nullptr);

    // Loads the form from the bound plan document; nothing while no plan file is bound.
    void on_enter(WizardState& state) override;
    // Writes the form into the bound plan document; nothing while none is bound.
    void on_leave(WizardState& state) override;
    // Next once a project exists.
    bool can_go_next(const WizardState& state) const override;

    PlanForm form() const;
    void set_form(const PlanForm& form);

    // The widgets, for tests and pictures.
    InputDateEdit* start_edit() const noexcept { return m_start; }
    InputDateEdit* end_edit() const noexcept { return m_end; }
    QPlainTextEdit* training_days_edit() const noexcept { return m_training_days; }
    QPlainTextEdit* notes_edit() const noexcept { return m_notes; }
    QCheckBox* active_box(int race) const; // 1 (B) or 2 (C)
    QGroupBox* race_group(int race) const; // 0 (A) to 2 (C)
    QLineEdit* race_name_edit(int race) const;
    InputDateEdit* race_date_edit(int race) const;
    QPlainTextEdit* race_goal_edit(int race) const;
    QScrollArea* scroll_area() const noexcept { return m_scroll; }

private:
    struct RaceFields {
        QGroupBox* group = nullptr;
        QCheckBox* active = nullptr; // none for A
        QLineEdit* name = nullptr;
        InputDateEdit* date = nullptr;
        QPlainTextEdit* goal = nullptr;
    };
    QGroupBox* build_race_group(RaceFields& fields, const QString& title, QWidget* parent);
    QPlainTextEdit* make_text_area(const QString& placeholder, QWidget* parent);
    void follow_active_box(int race);

    QScrollArea* m_scroll = nullptr;
    InputDateEdit* m_start = nullptr;
    InputDateEdit* m_end = nullptr;
    QPlainTextEdit* m_training_days = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    std::array<RaceFields, 3> m_races;
};

} // namespace bm
