// The two pills in a phase card's header: the phase's number of trainings and its number of meals.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace bm {

// ---- Painted look ---------------------------------------------------------------------------------------

inline constexpr int STATS_PILL_HEIGHT = 24;
inline constexpr int STATS_PILL_PADDING = 10; // left and right of the text
inline constexpr int STATS_PILL_GAP = 8;

struct StatsBadgesGeometry {
    QRect trainings; // the first pill
    QRect meals; // the second pill
};

// The pills for text widths `trainings_text_width` and `meals_text_width` in a widget `height` high: each its text
// plus the padding wide, 24 high, vertically centred (rounded down), the second 8 px after the first.
StatsBadgesGeometry stats_badges_geometry(int trainings_text_width, int meals_text_width, int height);

// The size both pills need: (first + 8 + second) x 24.
QSize stats_badges_size(int trainings_text_width, int meals_text_width);

struct StatsPillColors {
    QColor fill;
    QColor border;
    QColor text;
};

// The theme's colours for the pills, read now (tokens only, in both themes).
StatsPillColors stats_trainings_pill_colors();
StatsPillColors stats_meals_pill_colors();

// "🚴 12" and "🍽 30".
QString stats_trainings_text(int count);
QString stats_meals_text(int count);

// ---- The widget -----------------------------------------------------------------------------------------

class PhaseStatsBadges : public QWidget {
    Q_OBJECT

public:
    PhaseStatsBadges(int trainings_count, int meals_count, QWidget* parent = nullptr);

    // Stores both counts, asks the layout for the new size and repaints.
    void set_counts(int trainings_count, int meals_count);

    int trainings_count() const noexcept { return m_trainings_count; }
    int meals_count() const noexcept { return m_meals_count; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_trainings_count = 0;
    int m_meals_count = 0;
};

} // namespace bm
