/*
 * Draws two rounded pills, each with an icon and a count, and works out their size from the text.
 * The free functions are plain arithmetic and theme look-ups. The widget measures its two texts
 * with its own font and feeds the widths into the same geometry for its size hint and for
 * painting, so the size it asks for and the pills it draws agree. Colours are looked up at each
 * paint, so a changed theme shows with the next repaint.
 */
#include "gui/plan/stats_badges.h"

#include "gui/kit/app_style.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

namespace bm {

namespace {

// Whole-number division rounded down, also for a negative numerator (a widget lower than a pill).
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

QColor token_color(const char* name, const char* fallback)
{
    // A theme value that does not parse as a colour gives way to the fallback, which therefore has
    // to be a valid colour string itself.
    const QColor c(theme_token(QLatin1String(name), QLatin1String(fallback)));
    return c.isValid() ? c : QColor(QLatin1String(fallback));
}

} // namespace

StatsBadgesGeometry stats_badges_geometry(int trainings_text_width, int meals_text_width, int height)
{
    // A widget 21 high gives -3 / 2 rounded down, so -2, where plain integer division would give
    // -1. The pill keeps its height and sticks out above and below.
    const int top = floor_div(height - STATS_PILL_HEIGHT, 2);
    const int first = trainings_text_width + 2 * STATS_PILL_PADDING;
    const int second = meals_text_width + 2 * STATS_PILL_PADDING;
    return { QRect(0, top, first, STATS_PILL_HEIGHT), QRect(first + STATS_PILL_GAP, top, second, STATS_PILL_HEIGHT) };
}

QSize stats_badges_size(int trainings_text_width, int meals_text_width)
{
    // Text widths 30 and 20 give a first pill 50 wide and a second one 40 wide from x = 58, so 98
    // x 24 in total.
    const StatsBadgesGeometry g = stats_badges_geometry(trainings_text_width, meals_text_width, STATS_PILL_HEIGHT);
    return { g.meals.x() + g.meals.width(), STATS_PILL_HEIGHT };
}

StatsPillColors stats_trainings_pill_colors()
{
    return { token_color("BADGE_TRAIN_BG", "#F1F5F9"), token_color("BADGE_TRAIN_BORDER", "#BFDBFE"),
        token_color("TEXT", "#0F172A") };
}

StatsPillColors stats_meals_pill_colors()
{
    return { token_color("BADGE_MEAL_BG", "#ECFDF5"), token_color("BADGE_MEAL_BORDER", "#A7F3D0"),
        token_color("TEXT", "#0F172A") };
}

QString stats_trainings_text(int count) { return QStringLiteral("\U0001F6B4 %1").arg(count); }
QString stats_meals_text(int count) { return QStringLiteral("\U0001F37D %1").arg(count); }

PhaseStatsBadges::PhaseStatsBadges(int trainings_count, int meals_count, QWidget* parent)
    : QWidget(parent)
    , m_trainings_count(trainings_count)
    , m_meals_count(meals_count)
{
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void PhaseStatsBadges::set_counts(int trainings_count, int meals_count)
{
    m_trainings_count = trainings_count;
    m_meals_count = meals_count;
    // A count going from 9 to 10 widens its pill, so the layout has to ask for sizeHint() again; a
    // repaint alone would draw past the old width.
    updateGeometry();
    update();
}

QSize PhaseStatsBadges::sizeHint() const
{
    const QFontMetrics fm(font());
    return stats_badges_size(fm.horizontalAdvance(stats_trainings_text(m_trainings_count)),
        fm.horizontalAdvance(stats_meals_text(m_meals_count)));
}

QSize PhaseStatsBadges::minimumSizeHint() const { return sizeHint(); }

void PhaseStatsBadges::paintEvent(QPaintEvent*)
{
    const QString trainings = stats_trainings_text(m_trainings_count);
    const QString meals = stats_meals_text(m_meals_count);
    const QFontMetrics fm(font());
    const StatsBadgesGeometry g
        = stats_badges_geometry(fm.horizontalAdvance(trainings), fm.horizontalAdvance(meals), height());

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto pill = [&p](const QRect& rect, const StatsPillColors& colors, const QString& text) {
        // The outline sits on the pixel grid half a pixel inside, so the 1 px stroke stays crisp.
        p.setPen(QPen(colors.border, 1.0));
        p.setBrush(colors.fill);
        p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.setPen(colors.text);
        p.drawText(rect, Qt::AlignCenter, text);
    };
    pill(g.trainings, stats_trainings_pill_colors(), trainings);
    pill(g.meals, stats_meals_pill_colors(), meals);
}

} // namespace bm
