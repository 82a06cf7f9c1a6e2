/*
 * Builds the shared frame and header pieces of the plan panels. Header buttons come from one
 * factory, and the dots button adds an icon to it, falling back from a tinted SVG to the plain
 * asset to a painted picture. The popup helper keeps its state in the caller's pointer.
 */
#include "gui/plan/panel_parts.h"

#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/ui_primitives.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace bm::panel_parts {

namespace {

// Three dots in "#334155" on a transparent 20 x 20 picture, for a missing dots image.
QIcon painted_dots_icon()
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(QStringLiteral("#334155")));
    // Radius 2 around y = 6, 10 and 14 covers 4 to 16, leaving 4 pixels free above and below.
    for (const int y : { 6, 10, 14 })
        p.drawEllipse(QPointF(10, y), 2, 2);
    // Painting must end before the icon takes the pixmap, because the return value is built while
    // `p` still exists.
    p.end();
    return QIcon(pm);
}

} // namespace

void make_panel_card(QFrame* panel)
{
    panel->setObjectName(QStringLiteral("Card"));
    panel->setProperty("panel", QStringLiteral("true"));
    // The panel must not have a layout yet: Qt refuses a second one.
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
}

QIcon asset_icon(const QString& rel) { return asset_file_icon(rel); }

QToolButton* header_button(QWidget* parent, const QString& tooltip)
{
    auto* button = new QToolButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setProperty("variant", QStringLiteral("iconMenu"));
    button->setFixedSize(32, 32);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    return button;
}

QToolButton* menu_dots_button(QWidget* parent)
{
    QToolButton* button = header_button(parent, QString());
    button->setProperty("menuDots", true);
    if (current_theme() == QLatin1String("dark")) {
        const QPixmap tinted = render_svg_asset(
            QStringLiteral("assets/dots.svg"), 20, QColor(theme_token(QStringLiteral("TEXT"), QString(TEXT))));
        if (!tinted.isNull()) {
            button->setIcon(QIcon(tinted));
            return button;
        }
    }
    const QIcon dots = asset_icon(QStringLiteral("assets/dots.svg"));
    // An icon can be non-null and still render nothing, so its 20 x 20 pixmap is tested too.
    button->setIcon(dots.isNull() || dots.pixmap(20, 20).isNull() ? painted_dots_icon() : dots);
    return button;
}

void show_popup_below(
    GptClipboardPopup*& popup, QToolButton* opener, I18n* i18n, QWidget* parent, GptClipboardPopup::Options options)
{
    // `options`, `i18n` and `parent` count only on the first call; later calls reuse the popup as
    // built.
    if (!popup)
        popup = new GptClipboardPopup(i18n, std::move(options), parent);
    popup->show_beside(opener);
}

} // namespace bm::panel_parts
