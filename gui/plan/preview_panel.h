// The week preview: the selected week's chips (week, trainings, meals) over two tabs, the painted training
// timeline and the nutrition view, each with its assistant popup (copy the week as JSON, copy a new prompt,
// paste the answer) and a summary copy; the nutrition tab also has the four delivery buttons. The pastes
// themselves are the phases panel's: the preview only asks for them. An inline nutrition edit refreshes the
// shared model in place and hands the plan to the plan document, with no history entry.
//
// The nutrition view is built only while its tab is current. Until the first set_week the chips show their
// initial texts and the copies do nothing.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "gui/nutrition/nutrition_week_export.h"
#include "gui/plan/timelines.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QTabWidget;
class QToolButton;

namespace bm {

class Chip;
class GptClipboardPopup;
class I18n;

class PreviewPanel : public QFrame {
    Q_OBJECT

public:
    // Shows no week until set_week.
    PreviewPanel(std::shared_ptr<PlanModel> model, I18n* i18n, QWidget* parent = nullptr);

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    I18n* i18n() const noexcept { return m_i18n; }
    const std::optional<WeekRef>& current_week() const noexcept { return m_current_week; }

    // The titles and the buttons' tooltips anew, and the shown week's chips and timeline drawn again.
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

    // The nutrition deliveries (PDF, mail, upload, web page) of the shown week; their work is in gui/nutrition.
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
    NutritionWeekContext delivery_context();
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
