// The two panels of the plan page over the one shared plan model: the phases-and-weeks panel (left) and the
// week preview (right). The main window makes a pair per model, joins them (the left panel's selection to the
// preview, the preview's paste requests to the left panel, both change signals to the window) and replaces
// the pair whenever a new model is shown.
//
// For now both are empty cards with their final interface. The left panel already reads every phase's weeks,
// so it refuses a plan it could not show exactly as the panel proper will, and selects the first week while
// it is built. The panels proper fill these classes in place, so their callers stay as they are.
#pragma once

#include "core/brindlemar_model.h"
#include "core/plan_history.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace bm {

class I18n;

class TimelinePanel : public QFrame {
    Q_OBJECT

public:
    // Throws PlanModelError or DateParseError when a phase is no object or lacks a readable `id`,
    // `start_date` or `end_date`. Emits week_selected for the first week of the first phase before it
    // returns (no outside connection exists yet: read selected_week() after connecting).
    TimelinePanel(
        std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent = nullptr, PlanHistory* history = nullptr);

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    PlanHistory* history() const noexcept { return m_history; }
    // The selected week, or none (a plan without phases, or whose first phase has no week).
    const std::optional<WeekRef>& selected_week() const noexcept { return m_selected_week; }

    void retranslate();

public slots:
    // The pastes of the preview's assistant popups; the panel proper performs them.
    void on_paste_week_clicked();
    void on_paste_nutrition_week_clicked();

signals:
    void week_selected(const bm::WeekRef& week);
    // The plan was changed and handed to the plan document.
    void changed();

private:
    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    QPointer<PlanHistory> m_history;
    QHash<QString, WeekRef> m_week_index;
    std::optional<WeekRef> m_selected_week;
};

class PreviewPanel : public QFrame {
    Q_OBJECT

public:
    // Shows no week until set_week.
    PreviewPanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent = nullptr);

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    const std::optional<WeekRef>& current_week() const noexcept { return m_current_week; }

    void retranslate();

public slots:
    void set_week(const bm::WeekRef& week);

signals:
    // The assistant popups' paste actions; the phases panel performs the paste.
    void paste_clicked();
    void paste_nutrition_clicked();
    // An inline nutrition edit was handed to the plan document.
    void changed();

private:
    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    std::optional<WeekRef> m_current_week;
};

} // namespace bm
