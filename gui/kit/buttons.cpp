/*
 * Builds the kit's buttons by giving each an object name or dynamic properties such as `variant`
 * and `kind`, which style sheet selectors can match, plus the pointing-hand cursor. These marks
 * are set in the constructors, before a first polish can read them. The icon button takes a longer
 * path: icon_ghost_spec turns its kind into an image path or a painted kind, with a size and
 * style, and the constructor applies the result. Only a painted kind is remembered, and
 * changeEvent uses it to draw the icon afresh after a style change.
 */
#include "gui/kit/buttons.h"

#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/kit_helpers.h"

#include <QEvent>
#include <QFileInfo>

namespace bm {

namespace {

void set_icon_only(QToolButton* button)
{
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
}

} // namespace

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setObjectName(QStringLiteral("Primary"));
    setCursor(Qt::PointingHandCursor);
}

GhostButton::GhostButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setObjectName(QStringLiteral("secondaryButton"));
    setCursor(Qt::PointingHandCursor);
}

NavButton::NavButton(const QString& text, bool active, QWidget* parent)
    : QPushButton(text, parent)
{
    // Checkable has to come first: setChecked does nothing on a button that is not checkable, so
    // `active` would be lost.
    setCheckable(true);
    setChecked(active);
    setProperty("variant", QStringLiteral("nav"));
    setCursor(Qt::PointingHandCursor);
}

IconGhostSpec icon_ghost_spec(const QString& icon_kind)
{
    // Gives the full path when the file exists, else an empty string, which the branches below
    // take as the signal to fall back.
    auto existing = [](const char* file) {
        const QString path = asset_path(QStringLiteral("assets/") + QLatin1String(file));
        return QFileInfo::exists(path) ? path : QString();
    };
    IconGhostSpec spec;
    spec.size = QSize(34, 34);
    spec.style_kind = QStringLiteral("default");
    if (icon_kind == QLatin1String("receive")) {
        // The path is not tested here; the constructor does that and shows an empty icon when the
        // file is missing.
        spec.asset = asset_path(QStringLiteral("assets/ai_small.png"));
    } else if (icon_kind == QLatin1String("send")) {
        spec.asset = existing("folder_ai.png");
        if (spec.asset.isEmpty())
            spec.asset = asset_path(QStringLiteral("assets/folder_small.png"));
    } else if (icon_kind == QLatin1String("json_export") || icon_kind == QLatin1String("json")) {
        // With json_raw.png missing, "json_export" ends as the painted kind "json" at 32 x 26 in
        // style "ai", while "json" ends as the same painting at 34 x 34 in style "default".
        spec.asset = existing("json_raw.png");
        if (spec.asset.isEmpty())
            spec.painted_kind = QStringLiteral("json");
    } else {
        spec.painted_kind = icon_kind;
    }
    if (icon_kind == QLatin1String("receive") || icon_kind == QLatin1String("send")
        || icon_kind == QLatin1String("json_export")) {
        spec.size = QSize(32, 26);
        spec.style_kind = QStringLiteral("ai");
        spec.auto_raise = true;
    }
    return spec;
}

IconGhostButton::IconGhostButton(const QString& icon_kind, const QString& tooltip, QWidget* parent)
    : QToolButton(parent)
{
    const IconGhostSpec spec = icon_ghost_spec(icon_kind);
    setProperty("variant", QStringLiteral("iconGhost"));
    setProperty("kind", spec.style_kind);
    set_icon_only(this);
    // A missing image gives an empty icon.
    if (spec.asset.isEmpty())
        m_painted_kind = spec.painted_kind;
    setIcon(spec.asset.isEmpty() ? make_action_icon(spec.painted_kind, action_icon_color())
                                 : (QFileInfo::exists(spec.asset) ? QIcon(spec.asset) : QIcon()));
    setFixedSize(spec.size);
    setAutoRaise(spec.auto_raise);
    setToolTip(tooltip);
}

void IconGhostButton::set_tooltip(const QString& tooltip) { setToolTip(tooltip); }

void IconGhostButton::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    // For an image button m_painted_kind is empty, so its icon stays as the constructor set it.
    if (event->type() == QEvent::StyleChange && !m_painted_kind.isEmpty())
        setIcon(make_action_icon(m_painted_kind, action_icon_color()));
}

TextGhostButton::TextGhostButton(const QString& text, const QString& tooltip, QWidget* parent)
    : QToolButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAutoRaise(true);
    setProperty("variant", QStringLiteral("textGhost"));
    setText(text);
    if (!tooltip.isEmpty())
        setToolTip(tooltip);
}

void TextGhostButton::set_tooltip(const QString& tooltip) { setToolTip(tooltip); }

void TextGhostButton::set_text(const QString& text) { setText(text); }

ToggleButton::ToggleButton(const QString& text, bool active, QWidget* parent)
    : QPushButton(text, parent)
{
    setCheckable(true);
    setChecked(active);
    setCursor(Qt::PointingHandCursor);
    setProperty("variant", QStringLiteral("toggle"));
}

} // namespace bm
