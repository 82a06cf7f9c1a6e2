// The phase card of the phases panel and its week tiles.
//
// `PhaseCard` shows one phase: a header (badge with the phase name and its assistant button, a summary button,
// the date range over the phase's count pills, an expand chevron) and, while expanded, the description and a
// wrapping grid of `WeekTile`s. Through the assistant popup it copies the phase prompt or the phase as JSON and
// pastes the assistant's trainings answer into the phase.
//
// Lifetime: the panel replaces every card after each paste, this card's own paste included, and deletes the
// old ones at the next turn of the event loop. The paste therefore takes everything it needs after the rebuild
// (the panel, the phase id and label, the history) into plain locals first and never touches the phase object
// once the plan document was replaced. Whoever keeps a card across calls holds a QPointer.
//
// `WeekTile` paints one Monday-based week: its number, ISO week and range, a training-load badge, a meals
// badge and one count badge per sport. The card computes every figure; the tile only draws. Its geometry and
// colours are pure functions, so tests check them without pixels.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/plan/plan_history.h"

#include <QColor>
#include <QFrame>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QToolButton>

#include <array>
#include <functional>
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

// ---- Week tile: painted look ----------------------------------------------------------------------------

// Raw sport texts as the card found them on the week's trainings, and how many trainings carry each.
using SportCounts = QMap<QString, int>;

// What stands left of a badge's count.
enum class BadgeMark { Icon, Emoji, None };

struct TileBadge {
    QString key; // the sport key, or "meals"
    QString text; // the count as drawn
    QRect rect; // the pill, 16 high
    BadgeMark mark = BadgeMark::None;
    QRect mark_rect; // the 12 x 12 icon, or the 16 px emoji box; empty without a mark
    QRect text_rect; // the count, left-aligned and vertically centred; ends 7 px before the pill's right edge
};

struct WeekTileLayout {
    QRect body; // (9, 9, 221, 52)
    std::optional<QRect> load_badge; // the circle's square on the body's top-left corner, only for a load above 0
    QString load_text; // the load, "999+" above 999
    TileBadge meals; // top row, right-aligned at 218
    std::vector<TileBadge> sports; // bottom row, in sport order, right-aligned at 218
    int sport_block_width = 0; // the badges and the 4 px gaps between them
    QRect title; // its width is the width the title is elided to
    QRect range; // likewise for the range
};

// What the layout measures: the width of a count text in the badge font, the two text line heights, and which
// mark a badge key has (an icon when its image renders, else an emoji when the sport has one).
struct WeekTileMetrics {
    std::function<int(const QString& text)> badge_text_width;
    int title_height = 0;
    int range_height = 0;
    std::function<BadgeMark(const QString& key)> mark_of;
};

// The sports of a tile: each raw text mapped to its canonical key, other sports dropped, counts above 0 of one
// key added up, in SPORT_ORDER.
std::vector<std::pair<QString, int>> week_tile_sports(const SportCounts& counts);

// The width of a badge whose count text is `text_width` wide: max(32, 7 + 12 + 4 + text + 7).
int week_tile_badge_width(int text_width);

WeekTileLayout week_tile_layout(
    int load, int meals_total, const std::vector<std::pair<QString, int>>& sports, const WeekTileMetrics& metrics);

struct WeekTileColors {
    QColor body_fill;
    QColor body_outline;
    QColor load_fill;
    QColor load_text;
    QColor sport_fill;
    QColor sport_outline;
    QColor sport_text;
    QColor meals_fill;
    QColor meals_outline;
    QColor meals_text;
    QColor title;
    QColor range;
};

// A theme token's colour text, with the default used when the theme has none (theme_token's contract).
using TokenLookup = std::function<QString(const QString& name, const QString& fallback)>;

// The tile's colours in the dark or the light theme; tokens come from `token`, the installed theme's when empty.
WeekTileColors week_tile_colors(bool dark, bool selected, bool has_nutrition, const TokenLookup& token = {});

// The tooltip markup of a text: every HTML-special character escaped (both quote marks too), line feeds as
// line breaks, inside one div of at most 360 px that keeps white space.
QString week_tile_tooltip_html(const QString& text);

// ---- Week tile ------------------------------------------------------------------------------------------

class WeekTile : public QToolButton {
    Q_OBJECT

public:
    static constexpr int BASE_W = 170;
    static constexpr int BASE_H = 52;
    static constexpr int TILE_W = int(BASE_W * 1.3); // 221
    static constexpr int TILE_H = BASE_H;
    static constexpr int TL_BADGE_R = 9;
    static constexpr int ICON_SIZE = 12;

    WeekTile(const WeekRef& week, int week_no, const QString& week_desc, bool has_nutrition, int meals_total,
        const SportCounts& sport_counts = {}, int week_tl_total = 0, bool selected = false, I18n* i18n = nullptr,
        QWidget* parent = nullptr);

    const WeekRef& week() const noexcept { return m_week; }
    int week_no() const noexcept { return m_week_no; }
    const QString& week_desc() const noexcept { return m_week_desc; }
    bool has_nutrition() const noexcept { return m_has_nutrition; }
    int meals_total() const noexcept { return m_meals_total; }
    const SportCounts& sport_counts() const noexcept { return m_sport_counts; }
    int week_tl_total() const noexcept { return m_week_tl_total; }

    // Selects or clears the tile (it repaints) and sets its tooltip again.
    void set_selected(bool on);
    // Empties the button text and sets the tooltip.
    void update_style();

    // "Week 3 (KW 07)": the word, the number and, when there is one, the ISO week label in parentheses.
    QString left_text() const;
    // Start and end without year, joined by " - "; empty when a date cannot be formatted.
    QString range_text() const;
    // The layout of this tile with the current fonts and icons.
    WeekTileLayout layout() const;

    // The icon caches are shared by every tile for the life of the application object and emptied before it
    // goes; tests empty them to see a change of the assets folder.
    static void clear_icon_caches();
    static int icon_cache_size();

signals:
    void clicked_week(const QString& week_key);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The cached icon of a sport key ("meals" for the meals icon); a null pixmap when the image is missing
    // (tried again at the next paint).
    static QPixmap icon_for(const QString& key);

    WeekRef m_week;
    int m_week_no = 0;
    QString m_week_desc;
    I18n* m_i18n = nullptr;
    bool m_has_nutrition = false;
    int m_meals_total = 0;
    SportCounts m_sport_counts;
    int m_week_tl_total = 0;
};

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
    void on_answer_clicked();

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
    void paste_answer();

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
