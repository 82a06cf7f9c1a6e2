// `TimelinePanel` shows the plan's phases as a column of phase cards beside the timeline rail, one card
// expanded at a time, keeps the index of every week and the selected week, and offers the plan's assistant
// popup and summary copy in its header. Its pastes change the plan from the clipboard: each builds a new plan
// document from the current one (a copy, or a merger's result), refreshes the shared model over it in place,
// rebuilds the cards, hands that same document to `project_json()`, emits `changed` and records a history
// entry. Every paste reads the clipboard itself and reports through toasts and question boxes only; none ever
// throws towards its caller.
//
// Lifetime: a rebuild replaces every card and deletes the old ones at the next turn of the event loop, so a
// card's own paste may continue after the rebuild it caused. The question boxes run a nested event loop; a
// paste keeps no pointer into the plan across one.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/plan/plan_history.h"
#include "gui/plan/cards.h"
#include "gui/plan/timelines.h"

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace bm {

class GptClipboardPopup;
class I18n;

// The colour of the card at `position` in the plan: "#2563EB", "#7C3AED", "#F97316", "#0EA5E9" in turn.
QColor phase_palette_color(int position);

class TimelinePanel : public QFrame, public PhaseCardPanel, public TimelineRailOwner {
    Q_OBJECT

public:
    // Throws PlanModelError or DateParseError when a phase is no object or lacks a readable `id`,
    // `start_date` or `end_date`. Emits week_selected for the first week of the first phase before it
    // returns (no outside connection exists yet: read selected_week() after connecting).
    TimelinePanel(
        std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent = nullptr, PlanHistory* history = nullptr);

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    I18n* i18n() const noexcept { return m_i18n; }
    PlanHistory* history() const noexcept { return m_history; }
    // The selected week, or none (a plan without phases, or whose first phase has no week).
    const std::optional<WeekRef>& selected_week() const noexcept override { return m_selected_week; }
    // Every week of every phase that has a card, by key.
    const QHash<QString, WeekRef>& week_index() const noexcept { return m_week_index; }
    // The cards in plan order (replaced as a whole by every rebuild).
    std::vector<PhaseCard*> phase_cards() const override { return m_phase_cards; }

    // Replaces every card after a plan change: the first card and the preferred phase's are expanded; the
    // preferred week is selected again when it still exists, else the first week of the first phase, and
    // announced. A phase whose card cannot be made is left out; when no card at all can be made for a plan
    // with phases, the old cards, index and selection stay.
    void rebuild_phase_cards(const std::optional<QString>& preferred_week_key = std::nullopt,
        const std::optional<QString>& preferred_phase_id = std::nullopt) override;
    // Selects the week of `week_key` (none when the key is not in the index) and highlights its tile on every
    // card. Emits nothing.
    void set_selected_week(const QString& week_key);
    // Builds a read model over `raw` (completing it in place as the model does) and moves its fields into the
    // shared model, whose `raw` is then `raw` itself. False, and the shared model untouched, when it cannot be
    // built.
    bool apply_raw_to_model_in_place(const JsonPtr& raw);
    void emit_changed() override;

    // The title and the assistant button's tooltip anew.
    void retranslate();

    // Header actions.
    void open_gpt_popup();
    void copy_plan_summary();
    // The plan structure (the plan without any `trainings`) as JSON to the clipboard.
    void on_export_raw_clicked();
    // The plan-structure prompt to the clipboard.
    void on_copy_prompt_clicked();

    // ---- The pastes ---------------------------------------------------------------------------------------
    // A whole plan (replacing the phases after a question), a week's trainings (handed to the week paste) or
    // any other answer object (merged). The window's button ignores the outcome; the wizard moves on by it.
    PasteOutcome on_paste_answer_clicked();
    // The selected week's trainings.
    void on_paste_week_clicked();
    // The selected week's nutrition; the week's exported PDFs are deleted.
    PasteOutcome on_paste_nutrition_week_clicked();
    // The trainings of the selected week's phase, else of the first expanded card's, by the phase card's rules.
    void on_paste_phase_trainings_clicked();
    // A plan of one phase covering the current year, for nutrition weeks only; true when it was written.
    bool on_generate_nutrition_weeks_only_clicked();

    // The phase the panel phase paste goes to: the selected week's, else the first expanded card's; "" for none.
    QString selected_phase_id_for_paste() const;

    // Parts, for the rail, the wizard and tests.
    TimelineRail* rail() const noexcept { return m_rail; }
    QLabel* title_label() const noexcept { return m_title; }
    QToolButton* actions_menu_button() const noexcept { return m_btn_actions_menu; }
    QToolButton* plan_summary_button() const noexcept { return m_btn_plan_summary; }
    QScrollArea* scroll_area() const noexcept { return m_scroll_area; }
    GptClipboardPopup* gpt_popup() const noexcept { return m_gpt_popup; }

public slots:
    // A card's tile was clicked: a key of the index becomes the selected week and is announced.
    void on_week_selected_key(const QString& key);
    // The accordion: an expanded card collapses the others and brings its phase's first week into the selection.
    void on_phase_toggled(const QString& phase_id, bool expanded);

signals:
    void week_selected(const bm::WeekRef& week);
    // The plan was changed and handed to the plan document.
    void changed();

private:
    struct CardSet;
    CardSet make_cards(const std::optional<QString>& preferred_phase_id, bool strict);
    void install_cards(CardSet set);
    // The first week of the first phase, when it has one.
    std::optional<WeekRef> first_week_of_first_phase() const;
    void select_and_announce(const WeekRef& week);

    // False (with an error toast) when a plan file is bound whose document this panel's model is not: the
    // window shows an empty plan apart from a plan it could not read, and a paste built from that would replace
    // the file's content. Every paste asks first.
    bool paste_target_is_bound_plan();
    bool paste_answer();
    // The trimmed clipboard text and the selected week: nothing for an empty clipboard, the no-week toast and
    // nothing without a selected week.
    std::optional<std::pair<QString, WeekRef>> clipboard_text_for_week();
    bool paste_week();
    bool paste_nutrition_week();
    void paste_phase_trainings();
    bool generate_nutrition_weeks_only();
    // Toasts of this panel: refusals as errors, closing toasts as successes.
    void toast_error(const QString& key, const QString& fallback, int ms, const I18nValues& values = {});
    void toast_success(const QString& key, const QString& fallback, int ms, const I18nValues& values = {});
    // Asks a yes/no question on the panel, No preselected; true only for Yes.
    bool ask_yes_no(const QString& title, const QString& text);
    // The closing steps of a paste whose model refresh succeeded: rebuild, the plan to the document, `changed`.
    void finish_paste(
        const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id);
    void record_history(const QString& kind, const QString& label, const QString& text);
    // The history entry of a week paste: `label_key` filled with the phase's label, the week and its range.
    void record_week_history(const QString& kind, const QString& label_key, const QString& label_fallback,
        const QString& phase_id, const QString& text);
    // The model refreshed from a pasted plan; on failure the parse-failure toast and false.
    bool apply_pasted_plan(Json plan);

    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    QPointer<PlanHistory> m_history;
    std::vector<PhaseCard*> m_phase_cards;
    QHash<QString, WeekRef> m_week_index;
    std::optional<WeekRef> m_selected_week;

    QLabel* m_title = nullptr;
    QToolButton* m_btn_actions_menu = nullptr;
    QToolButton* m_btn_plan_summary = nullptr;
    TimelineRail* m_rail = nullptr;
    QScrollArea* m_scroll_area = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_v = nullptr;
    GptClipboardPopup* m_gpt_popup = nullptr;
};

} // namespace bm
