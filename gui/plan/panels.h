// The two panels of the plan page over the one shared plan model: the phases-and-weeks panel (left) and the
// week preview (right). The main window makes a pair per model, joins them (the left panel's selection to the
// preview, the preview's paste requests to the left panel, both change signals to the window) and replaces
// the pair whenever a new model is shown.
//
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
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace bm {

class Chip;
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
    // any other answer object (merged).
    void on_paste_answer_clicked();
    // The selected week's trainings.
    void on_paste_week_clicked();
    // The selected week's nutrition; the week's exported PDFs are deleted.
    void on_paste_nutrition_week_clicked();
    // The trainings of the selected week's phase, else of the first expanded card's, by the phase card's rules.
    void on_paste_phase_trainings_clicked();
    // A plan of one phase covering the current year, for nutrition weeks only.
    void on_generate_nutrition_weeks_only_clicked();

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

    void paste_answer();
    // The trimmed clipboard text and the selected week: nothing for an empty clipboard, the no-week toast and
    // nothing without a selected week.
    std::optional<std::pair<QString, WeekRef>> clipboard_text_for_week();
    void paste_week();
    void paste_nutrition_week();
    void paste_phase_trainings();
    void generate_nutrition_weeks_only();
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

// The week preview: the selected week's chips (week, trainings, meals) over two tabs, the painted training
// timeline and the nutrition view, each with its assistant popup (copy the week as JSON, copy a new prompt,
// paste the answer) and a summary copy; the nutrition tab also has the four delivery buttons. The pastes
// themselves are the phases panel's: the preview only asks for them. An inline nutrition edit refreshes the
// shared model in place and hands the plan to the plan document, with no history entry.
//
// The nutrition view is built only while its tab is current. Until the first set_week the chips show their
// initial texts and the copies do nothing.
class PreviewPanel : public QFrame {
    Q_OBJECT

public:
    // Shows no week until set_week.
    PreviewPanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent = nullptr);

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    I18n* i18n() const noexcept { return m_i18n; }
    const std::optional<WeekRef>& current_week() const noexcept { return m_current_week; }

    // The titles and the buttons' tooltips anew; the chips and the timeline keep theirs until the next set_week.
    void retranslate();

    // ---- Copies and pastes (without a week the copies do nothing; the pastes always ask) -----------------
    // {"week": {label, start_date, end_date}, "trainings": [...]} as pretty JSON.
    void on_week_training_json_clicked();
    // {"week": {...}, "nutrition": {...}}; an empty object when the week has no nutrition.
    void on_week_nutrition_json_clicked();
    void on_week_training_summary_clicked();
    void on_week_nutrition_summary_clicked();
    // The week prompts; when a builder fails or gives nothing, the week's training text instead.
    void on_training_prompt_clicked();
    void on_nutrition_prompt_clicked();
    void on_training_paste_clicked();
    void on_nutrition_paste_clicked();

    // Fills the nutrition tab for the week, or empties it.
    void apply_nutrition_week(const std::optional<WeekRef>& week);
    // The nutrition view changed the plan document in place.
    void on_inline_nutrition_changed(const bm::WeekRef& week);

    // The nutrition deliveries (PDF, mail, upload, web page): their buttons stay disabled until the nutrition
    // output exists.
    void on_nutrition_pdf_clicked();
    void on_nutrition_mail_clicked();
    void on_nutrition_upload_clicked();
    void on_nutrition_show_week_clicked();

    void open_training_popup();
    void open_nutrition_popup();

    // Parts, for tests.
    QLabel* title_label() const noexcept { return m_lbl_title; }
    QLabel* training_title_label() const noexcept { return m_lbl_ttitle; }
    QLabel* nutrition_title_label() const noexcept { return m_lbl_ntitle; }
    QLabel* nutrition_description_label() const noexcept { return m_lbl_ndesc; }
    Chip* week_chip() const noexcept { return m_ch_week; }
    Chip* trainings_chip() const noexcept { return m_ch_trainings; }
    Chip* meals_chip() const noexcept { return m_ch_meals; }
    QTabWidget* tabs() const noexcept { return m_tabs; }
    QFrame* training_box() const noexcept { return m_training_box; }
    QFrame* nutrition_box() const noexcept { return m_nutrition_box; }
    WeekTimelineVertical* week_timeline() const noexcept { return m_week_timeline; }
    QScrollArea* week_timeline_scroll() const noexcept { return m_week_timeline_scroll; }
    NutritionTimelineVertical* nutrition_timeline() const noexcept { return m_nutrition_timeline; }
    QToolButton* training_menu_button() const noexcept { return m_btn_training_menu; }
    QToolButton* nutrition_menu_button() const noexcept { return m_btn_nutrition_menu; }
    QToolButton* training_summary_button() const noexcept { return m_btn_training_summary; }
    QToolButton* nutrition_summary_button() const noexcept { return m_btn_nutrition_summary; }
    QToolButton* nutrition_pdf_button() const noexcept { return m_btn_nutrition_pdf; }
    QToolButton* nutrition_mail_button() const noexcept { return m_btn_nutrition_mail; }
    QToolButton* nutrition_upload_button() const noexcept { return m_btn_nutrition_upload; }
    QToolButton* nutrition_week_menu_button() const noexcept { return m_btn_nutrition_week_menu; }
    GptClipboardPopup* training_popup() const noexcept { return m_gpt_popup_training; }
    GptClipboardPopup* nutrition_popup() const noexcept { return m_gpt_popup_nutrition; }

public slots:
    void set_week(const bm::WeekRef& week);

signals:
    // A week prompt went to the clipboard.
    void prompt_clicked();
    // The assistant popups' paste actions; the phases panel performs the paste.
    void paste_clicked();
    void paste_nutrition_clicked();
    // An inline nutrition edit was handed to the plan document.
    void changed();

private:
    using WeekTextBuilder = QString (*)(const PlanModel&, const WeekRef&, const I18n*);

    void on_tab_changed(int index);
    QString t(const QString& key, const QString& fallback, const I18nValues& values = {}) const;
    void copy_with_toast(const QString& text, const QString& toast_key, const QString& toast_fallback);
    // The current week's text from `build`; nothing when it is blank.
    void copy_week_summary(WeekTextBuilder build);
    // The current week's prompt from `build`; when it fails or is blank, the week's training text.
    void copy_week_prompt(WeekTextBuilder build, const I18n* fallback_i18n);

    std::shared_ptr<PlanModel> m_model;
    QPointer<I18n> m_i18n;
    std::optional<WeekRef> m_current_week;

    QLabel* m_lbl_title = nullptr;
    QLabel* m_lbl_ttitle = nullptr;
    QLabel* m_lbl_ntitle = nullptr;
    QLabel* m_lbl_ndesc = nullptr;
    Chip* m_ch_week = nullptr;
    Chip* m_ch_trainings = nullptr;
    Chip* m_ch_meals = nullptr;
    QTabWidget* m_tabs = nullptr;
    QFrame* m_training_box = nullptr;
    QFrame* m_nutrition_box = nullptr;
    QScrollArea* m_week_timeline_scroll = nullptr;
    WeekTimelineVertical* m_week_timeline = nullptr;
    NutritionTimelineVertical* m_nutrition_timeline = nullptr;
    QToolButton* m_btn_training_menu = nullptr;
    QToolButton* m_btn_nutrition_menu = nullptr;
    QToolButton* m_btn_training_summary = nullptr;
    QToolButton* m_btn_nutrition_summary = nullptr;
    QToolButton* m_btn_nutrition_pdf = nullptr;
    QToolButton* m_btn_nutrition_mail = nullptr;
    QToolButton* m_btn_nutrition_upload = nullptr;
    QToolButton* m_btn_nutrition_week_menu = nullptr;
    GptClipboardPopup* m_gpt_popup_training = nullptr;
    GptClipboardPopup* m_gpt_popup_nutrition = nullptr;
};

} // namespace bm
