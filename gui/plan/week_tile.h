// `WeekTile` paints one Monday-based week: its number, ISO week and range, a training-load badge, a meals
// badge and one count badge per sport. The card computes every figure; the tile only draws. Its geometry and
// colours are pure functions, so tests check them without pixels.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/i18n.h"

#include <QColor>
#include <QMap>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QToolButton>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace bm {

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
    int sport_block_width = 0; // the badges and the 4 px gaps between them on the row beside the range
    int sport_rows = 0; // rows of sport badges; those past the first wrap below it and make the body taller
    QRect title; // its width is the width the title is elided to
    QRect range; // likewise for the range
};

// What the layout measures: the width of a count text in the badge font, the two text line heights, and which
// mark a badge key has (an icon when its image renders, else an emoji when the sport has one).
struct WeekTileMetrics {
    std::function<int(const QString& text)> badge_text_width;
    int title_height = 0;
    int range_height = 0;
    int range_width = 0; // what the range text needs; sport badges wrap to a further row before it is cut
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

} // namespace bm
