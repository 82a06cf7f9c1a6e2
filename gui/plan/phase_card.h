// `PhaseCard` shows one phase: a header (badge with the phase name and its assistant button, a summary button,
// the date range over the phase's count pills, an expand chevron) and, while expanded, the description and a
// wrapping grid of `WeekTile`s. Through the assistant popup it copies the phase prompt or the phase as JSON and
// pastes the assistant's trainings answer into the phase.
//
// Lifetime: the panel replaces every card after each paste, this card's own paste included, and deletes the
// old ones at the next turn of the event loop. The paste therefore takes everything it needs after the rebuild
// (the panel, the phase id and label, the history) into plain locals first and never touches the phase object
// once the plan document was replaced. Whoever keeps a card across calls holds a QPointer.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/plan_history.h"
#include "gui/plan/week_tile.h"

#include <QColor>
#include <QFrame>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QToolButton>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QWidget;

namespace bm {

class FlowLayout;
class GptClipboardPopup;
class IconGhostButton;
class PhaseStatsBadges;

// ---- Phase card: what it needs of its panel ---------------------------------------------------------------

// The phases panel as a card sees it: the card's first ancestor widget that implements this. The paste asks it
// to rebuild its cards (with the week to select again and the phase to expand), reads its selected week and has
// it announce the change of the plan.
class PhaseCardPanel {
public:
    virtual ~PhaseCardPanel() = default;

    virtual void rebuild_phase_cards(
        const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id)
        = 0;
    // The selected week, or none.
    virtual const std::optional<WeekRef>& selected_week() const = 0;
    // Emits the panel's `changed()`.
    virtual void emit_changed() = 0;
};

// The first ancestor of `widget` (from its parent up) that is a PhaseCardPanel, as a widget; nullptr when none.
QWidget* find_phase_card_panel(QWidget* widget);

// ---- Phase card: pure rules -------------------------------------------------------------------------------

// A date read strictly as an ISO 8601 calendar date: extended ("2025-03-05") or basic ("20250305"), or a week
// date ("2025-W10-3", "2025W103", "2025-W10" and "2025W10" for its Monday). Anything else, a time part
// included, is no date. Surrounding white space is ignored.
std::optional<QDate> strict_iso_date(const QString& text);
std::optional<QDate> strict_iso_date(const Json* value);

// What a paste action did. `merged`: an answer was accepted and written (also one that changed nothing); an
// empty clipboard, no usable JSON, a refusal or a declined question leave it false. `error`: the text of a
// failure the action caught and logged itself.
struct PasteOutcome {
    bool merged = false;
    QString error;
};

// How a trainings answer meets the phase it is pasted into.
struct PhasePasteDecision {
    std::vector<QDate> incoming_dates; // distinct, ascending
    std::vector<QDate> existing_dates; // distinct, ascending
    std::optional<QDate> window_start; // the phase's dates read strictly
    std::optional<QDate> window_end;
    bool outside_window = false; // an incoming date before or after the window (only with both window dates)
    bool whole_replace = false; // the answer covers the existing span, or without one the whole window
    bool overlaps = false; // an incoming date is also an existing date
    bool ask = false; // existing and incoming trainings, and a whole replace or an overlap
    int existing_count = 0; // object entries of the phase's trainings
};

PhasePasteDecision decide_phase_paste(const Json& target_phase, const std::vector<Json>& incoming);

// The trainings after a merge: the existing ones not dated on an incoming date (undated ones stay), then the
// incoming ones, sorted stably by the trimmed texts of date, start time and id in code-point order.
Json merge_phase_trainings(const Json& target_phase, const std::vector<Json>& incoming, const PhasePasteDecision& d);

// The question of a paste that overwrites trainings (`d.ask`): the whole existing span, the whole phase, or the
// overlapping days.
QString phase_paste_question_text(const PhasePasteDecision& d, const I18n* i18n = nullptr);

// The card's own phase prompt, used when the prompt builder gives nothing: the name, the period, the description
// and one line per training ("- date: name (sport, duration, n Steps)").
QString phase_prompt_fallback_text(const Json& phase, const I18n* i18n = nullptr);

// The phase label: the first non-blank trimmed text of `name`, `title`, `display_name`, `id` and `type`.
QString phase_label_of(const Json& phase);

// Trainings and meals of a phase for its count pills: object entries of `trainings`; over the object entries of
// `nutrition` and of their `days`, in each list `meals` every object and every non-blank text.
std::pair<int, int> phase_stats_counts(const Json& phase);

// The figures of a week tile.
struct WeekTileFigures {
    bool has_nutrition = false;
    int meals_total = 0;
    SportCounts sport_counts;
    int training_load = 0;
    QString description;
};

// From the model: nutrition stats and description of the week; sports and training load of every training of any
// phase dated in the week.
WeekTileFigures week_tile_figures(const PlanModel& model, const WeekRef& week);

// The expand chevron on a 24-unit grid scaled to `side` pixels (halves to even): down while expanded, right while
// collapsed.
struct ChevronGeometry {
    std::array<QPoint, 3> points;
    qreal pen_width = 1.8;
};
ChevronGeometry phase_chevron_geometry(int side, bool expanded);

// ---- Phase card -------------------------------------------------------------------------------------------

class PhaseCard : public QFrame {
    Q_OBJECT

public:
    // Fails (PlanModelError, DateParseError) when the phase has no `id` member or no readable `start_date` and
    // `end_date`. `phase` is the live phase object inside `model->raw`; the card keeps that document alive for
    // its own life.
    PhaseCard(std::shared_ptr<PlanModel> model, I18n* i18n, Json& phase, const QColor& color, QWidget* parent = nullptr,
        bool expanded = false, PlanHistory* history = nullptr);
    ~PhaseCard() override;

    const std::shared_ptr<PlanModel>& model() const noexcept { return m_model; }
    Json& phase() noexcept { return *m_phase; }
    const Json& phase() const noexcept { return *m_phase; }
    // The phase id as the weeks carry it (text form).
    QString phase_id() const;
    const QColor& color() const noexcept { return m_color; }
    bool expanded() const noexcept { return m_expanded; }
    PlanHistory* history() const noexcept { return m_history; }
    const std::vector<WeekTile*>& week_tiles() const noexcept { return m_week_tiles; }

    // Shows or hides the body and re-applies the look; emits phase_toggled when the state changed and
    // `emit_signal` is set.
    void set_expanded(bool on, bool emit_signal = true);
    // Exactly the tile of `week_key` is selected.
    void set_selected_week(const QString& week_key);
    // The assistant button's tooltip and the count pills anew.
    void retranslate();

    // "New": the phase prompt to the clipboard.
    void on_prompt_clicked();
    // "Edit": the prompt header and the phase as JSON to the clipboard.
    void on_copy_existing_clicked();
    // Pastes the assistant's trainings answer from the clipboard into this phase.
    PasteOutcome on_answer_clicked();

    // The parts tests and the rail look at.
    QToolButton* assistant_button() const noexcept;
    QToolButton* summary_button() const noexcept { return m_summary_button; }
    QToolButton* expand_button() const noexcept { return m_expand_button; }
    QLabel* phase_badge_label() const noexcept { return m_badge_label; }
    QLabel* date_label() const noexcept { return m_date_label; }
    QLabel* description_label() const noexcept { return m_description_label; }
    PhaseStatsBadges* stats_badges() const noexcept { return m_stats; }
    QWidget* body() const noexcept { return m_body; }
    GptClipboardPopup* gpt_popup() const noexcept { return m_gpt_popup; }
    // The chevron's picture as set on the expand button.
    QPixmap chevron_pixmap() const;

signals:
    void phase_toggled(const QString& phase_id, bool expanded);
    void week_selected(const QString& week_key);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void build();
    void open_gpt_popup();
    void copy_phase_summary();
    void apply_phase_border_override();
    QPixmap make_chevron_icon() const;
    void update_expand_icon();
    bool paste_answer();

    std::shared_ptr<PlanModel> m_model;
    JsonPtr m_document; // the document `m_phase` lives in
    Json* m_phase;
    QPointer<I18n> m_i18n;
    QColor m_color;
    QPointer<PlanHistory> m_history;
    bool m_expanded = false;
    std::vector<WeekTile*> m_week_tiles;
    QString m_phase_border_css;
    GptClipboardPopup* m_gpt_popup = nullptr;

    IconGhostButton* m_assistant_button = nullptr;
    QToolButton* m_summary_button = nullptr;
    QToolButton* m_expand_button = nullptr;
    QLabel* m_badge_label = nullptr;
    QLabel* m_date_label = nullptr;
    QLabel* m_description_label = nullptr;
    PhaseStatsBadges* m_stats = nullptr;
    QWidget* m_body = nullptr;
    FlowLayout* m_grid_layout = nullptr;
};

} // namespace bm
