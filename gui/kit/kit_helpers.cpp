#include "gui/kit/ui_primitives.h"

#include "core/base/app_logger.h"
#include "core/base/i18n.h"
#include "core/base/utils.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/window_services.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QSvgRenderer>
#include <QTextCharFormat>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bm {

namespace {

bool matches_card_surface(const QObject* w)
{
    const QString name = w->objectName();
    if (name == QLatin1String("Header") || name == QLatin1String("Card"))
        return true;
    const QVariant panel = w->property("panel");
    if (!panel.isValid())
        return false;
    // The panels set the text "true"; any non-empty text or true value counts as set.
    if (panel.typeId() == QMetaType::QString)
        return !panel.toString().isEmpty();
    return panel.toBool();
}

void repolish(QWidget* w)
{
    try {
        QStyle* style = w->style();
        style->unpolish(w);
        style->polish(w);
        w->update();
    } catch (...) {
        // A widget whose style cannot be refreshed keeps its look until its next polish.
    }
}

QColor opaque_over(const QColor& top, const QColor& bottom)
{
    const qreal a = top.alphaF();
    auto mix = [a](qreal t, qreal b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
        float(mix(top.blueF(), bottom.blueF())));
}

QColor with_alpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

void set_text_palette(QWidget* input, QLineEdit* edit, bool disabled_look)
{
    // The disabled look takes the sheet's disabled text, so a kit input reads like every other disabled field.
    const QColor color = disabled_look ? QColor(sheet_colour(QStringLiteral("disabled_text"), current_theme()))
                                       : kit_color(QStringLiteral("TEXT"));
    for (QWidget* w : { input, static_cast<QWidget*>(edit) }) {
        if (!w)
            continue;
        QPalette palette = w->palette();
        palette.setColor(QPalette::Text, color);
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::ButtonText, color);
        w->setPalette(palette);
    }
}

void set_up_input(QWidget* input)
{
    input->setObjectName(QStringLiteral("Input"));
    input->setAttribute(Qt::WA_StyledBackground, true);
    input->setAutoFillBackground(false);
}

void paint_input_body(QWidget* input, const InputLook& look)
{
    QPainter painter(input);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(input->rect(), look.outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.body_fill);
    painter.drawRoundedRect(look.body, look.radius, look.radius);
}

void paint_input_border(QWidget* input, const InputLook& look)
{
    QPainter painter(input);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(look.border_color);
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(look.border, look.radius, look.radius);
}

InputLook look_of(const QWidget* input, bool disabled_look)
{
    return input_look(input->size(), outer_fill_token(input, OuterFillRule::Input), disabled_look, input->hasFocus());
}

void set_icon_only(QToolButton* button)
{
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
}

// Keeps a framed text area's `focused` property in step with its editor's focus; never consumes an event.
class FocusSyncFilter : public QObject {
public:
    FocusSyncFilter(QFrame* frame)
        : QObject(frame)
        , m_frame(frame)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
            m_frame->setProperty("focused", type == QEvent::FocusIn);
            repolish(m_frame);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QFrame* m_frame;
};

constexpr auto BLINK_TIMER_NAME = "_blink_timer";
constexpr int BLINK_INTERVAL_MS = 320;

// The exact signatures a window's toast operation may have, richest first.
bool call_show_toast(QObject* target, const QString& text, int timeout_ms, const QString& kind)
{
    if (!target || !has_invokable(target, "show_toast"))
        return false;
    const QMetaObject* meta = target->metaObject();
    if (meta->indexOfMethod("show_toast(QString,int,QString)") >= 0)
        return QMetaObject::invokeMethod(target, "show_toast", Qt::DirectConnection, Q_ARG(QString, text),
            Q_ARG(int, timeout_ms), Q_ARG(QString, kind));
    if (meta->indexOfMethod("show_toast(QString,int)") >= 0)
        return QMetaObject::invokeMethod(
            target, "show_toast", Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(int, timeout_ms));
    return false;
}

// The kit's down chevron turned by a quarter (90 points it left, -90 right); an empty icon without the image.
QIcon turned_chevron(int degrees)
{
    const QPixmap down = render_svg_asset(QStringLiteral("assets/chevron-down.svg"), 16);
    if (down.isNull())
        return {};
    QPixmap turned = down.transformed(QTransform().rotate(degrees));
    turned.setDevicePixelRatio(down.devicePixelRatio());
    return QIcon(turned);
}

void apply_calendar_look(QCalendarWidget* calendar)
{
    const QString lang = I18n::program_language();
    if (!lang.isEmpty()) {
        const QLocale locale(lang);
        if (locale.language() != QLocale::C && calendar->locale() != locale)
            calendar->setLocale(locale);
    }
    QTextCharFormat weekday;
    weekday.setForeground(kit_color(QStringLiteral("TEXT")));
    QTextCharFormat weekend;
    weekend.setForeground(kit_color(QStringLiteral("PRIMARY")));
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        calendar->setWeekdayTextFormat(Qt::DayOfWeek(day), day >= Qt::Saturday ? weekend : weekday);
    QTextCharFormat header = calendar->headerTextFormat();
    header.setForeground(kit_color(QStringLiteral("MUTED")));
    calendar->setHeaderTextFormat(header);
    const std::pair<const char*, int> arrows[] = { { "qt_calendar_prevmonth", 90 }, { "qt_calendar_nextmonth", -90 } };
    for (const auto& [name, degrees] : arrows) {
        if (auto* button = calendar->findChild<QToolButton*>(QLatin1String(name))) {
            const QIcon icon = turned_chevron(degrees);
            if (!icon.isNull()) {
                button->setIcon(icon);
                button->setIconSize(QSize(14, 14));
            }
        }
    }
}

constexpr auto CALENDAR_LOOK_NAME = "_bm_calendar_look";

// Re-applies the calendar's look whenever it is shown (a pop-up at every opening) and when a theme install
// restyles it while it is open.
class CalendarLookFilter : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            if (auto* calendar = qobject_cast<QCalendarWidget*>(watched))
                apply_calendar_look(calendar);
        return false;
    }
};

} // namespace

// ---- Painted looks --------------------------------------------------------------------------------------

QString outer_fill_token(const QWidget* widget, OuterFillRule rule) noexcept
{
    try {
        for (const QObject* cur = widget ? widget->parent() : nullptr; cur; cur = cur->parent()) {
            if (rule == OuterFillRule::Chip) {
                const QString variant = cur->property("variant").toString();
                if (variant == QLatin1String("nutritionDayHeader"))
                    return QStringLiteral("NUTRITION_DAY_HEADER_BG");
                if (variant == QLatin1String("nutritionDayCard"))
                    return QStringLiteral("CARD_BG");
            }
            if (matches_card_surface(cur))
                return QStringLiteral("CARD_BG");
        }
    } catch (...) {
    }
    return QStringLiteral("PAGE_BG");
}

QColor kit_color(const QString& token)
{
    QString light;
    for (const ThemeToken& t : theme_tokens(QStringLiteral("light")))
        if (t.name == token)
            light = QString(t.value);
    return QColor(theme_token(token, light));
}

ChipGeometry chip_geometry(const QSize& size, bool meal_chip, bool dense)
{
    ChipGeometry g;
    g.body = QRectF(1, 1, size.width() - 3, size.height() - 3);
    g.radius = std::max<qreal>(3, g.body.height() / 2);
    qreal px = 10;
    qreal py = 4;
    if (meal_chip) {
        px = 8;
        py = 0;
    } else if (dense) {
        px = 8;
        py = 2;
    }
    g.text = g.body.adjusted(px, py, -px, -py);
    return g;
}

ChipColors chip_colors(const QString& outer_token, const QString& macro, bool use_palette, const QColor& palette_window,
    const QColor& palette_text)
{
    ChipColors c;
    c.outer = kit_color(outer_token);
    // A translucent surface (the dark day header) is itself drawn over a card: paint its corners in that
    // mix, or the chip's rectangle shows as a second tint over the surface.
    if (c.outer.alpha() < 255)
        c.outer = opaque_over(c.outer, kit_color(QStringLiteral("CARD_BG")));
    c.border = kit_color(QStringLiteral("BORDER"));
    c.text = kit_color(QStringLiteral("TEXT"));
    c.fill = kit_color(QStringLiteral("PAGE_BG"));
    if (!macro.isEmpty()) {
        static const QStringList macros { QStringLiteral("kcal"), QStringLiteral("protein"), QStringLiteral("carbs"),
            QStringLiteral("fat") };
        if (macros.contains(macro)) {
            const QString pair = QStringLiteral("MACRO_") + macro.toUpper();
            c.fill = kit_color(pair + QStringLiteral("_BG"));
            c.border = kit_color(pair + QStringLiteral("_BORDER"));
        }
    } else if (use_palette) {
        c.fill = palette_window;
        c.text = palette_text;
    }
    return c;
}

InputLook input_look(const QSize& size, const QString& outer_token, bool disabled_look, bool has_focus)
{
    InputLook look;
    const QRectF full(0, 0, size.width(), size.height());
    look.outer = kit_color(outer_token);
    look.body = full.adjusted(1, 1, -1, -1);
    look.body_fill = kit_color(disabled_look ? QStringLiteral("GHOST_BG") : QStringLiteral("CARD_BG"));
    look.border = full.adjusted(0.5, 0.5, -0.5, -0.5);
    // In the dark theme a muted border would be brighter than an enabled one and make the field look raised:
    // there it keeps the hairline of every disabled field of the sheet.
    if (disabled_look)
        look.border_color = current_theme() == QLatin1String("dark")
            ? kit_color(QStringLiteral("BORDER"))
            : with_alpha(kit_color(QStringLiteral("MUTED")), 150);
    else if (has_focus)
        look.border_color = QColor(FOCUS_BORDER);
    else
        look.border_color = kit_color(QStringLiteral("BORDER"));
    return look;
}

// ---- Chip -----------------------------------------------------------------------------------------------

Chip::Chip(const QString& text, const QColor& fg, const QColor& bg, QWidget* parent, bool dense)
    : QLabel(parent)
    , m_fg(fg)
    , m_bg(bg)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setAttribute(Qt::WA_StyledBackground, true);
    set_typo(this, TYPO_SMALL);
    setObjectName(QStringLiteral("Chip"));
    setProperty("dense", dense);
    const bool use_palette = fg.isValid() || bg.isValid();
    setProperty("usePalette", use_palette);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (use_palette) {
        if (!m_fg.isValid())
            m_fg = kit_color(QStringLiteral("TEXT"));
        if (!m_bg.isValid())
            m_bg = kit_color(QStringLiteral("PAGE_BG"));
    }
    apply_palette();
    setAutoFillBackground(use_palette);
}

void Chip::apply_palette()
{
    if (!m_fg.isValid() && !m_bg.isValid())
        return;
    try {
        QPalette palette = this->palette();
        if (palette.color(QPalette::WindowText) == m_fg && palette.color(QPalette::Window) == m_bg)
            return;
        palette.setColor(QPalette::WindowText, m_fg);
        palette.setColor(QPalette::Window, m_bg);
        setPalette(palette);
    } catch (...) {
    }
}

bool Chip::event(QEvent* event)
{
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::Polish)
        apply_palette();
    return handled;
}

void Chip::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::StyleChange)
        apply_palette();
}

void Chip::paintEvent(QPaintEvent*)
{
    const ChipGeometry g = chip_geometry(size(), property("mealChip").toBool(), property("dense").toBool());
    const ChipColors c = chip_colors(outer_fill_token(this, OuterFillRule::Chip), property("macro").toString(),
        property("usePalette").toBool(), palette().color(QPalette::Window), palette().color(QPalette::WindowText));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), c.outer);
    QPen pen(c.border);
    pen.setWidthF(1.0);
    painter.setPen(pen);
    painter.setBrush(c.fill);
    painter.drawRoundedRect(g.body, g.radius, g.radius);
    painter.setPen(c.text);
    painter.setFont(font());
    painter.drawText(g.text, Qt::AlignCenter, text());
}

void Chip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

// ---- Buttons --------------------------------------------------------------------------------------------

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
    setCheckable(true);
    setChecked(active);
    setProperty("variant", QStringLiteral("nav"));
    setCursor(Qt::PointingHandCursor);
}

IconGhostSpec icon_ghost_spec(const QString& icon_kind)
{
    auto existing = [](const char* file) {
        const QString path = asset_path(QStringLiteral("assets/") + QLatin1String(file));
        return QFileInfo::exists(path) ? path : QString();
    };
    IconGhostSpec spec;
    spec.size = QSize(34, 34);
    spec.style_kind = QStringLiteral("default");
    if (icon_kind == QLatin1String("receive")) {
        spec.asset = asset_path(QStringLiteral("assets/ai_small.png"));
    } else if (icon_kind == QLatin1String("send")) {
        spec.asset = existing("folder_ai.png");
        if (spec.asset.isEmpty())
            spec.asset = asset_path(QStringLiteral("assets/folder_small.png"));
    } else if (icon_kind == QLatin1String("json_export") || icon_kind == QLatin1String("json")) {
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

// ---- Inputs ---------------------------------------------------------------------------------------------

InputDateEdit::InputDateEdit(QWidget* parent)
    : QDateEdit(parent)
{
    set_up_input(this);
    apply_text_palette();
}

bool InputDateEdit::has_disabled_look() const { return !isEnabled() || isReadOnly(); }

void InputDateEdit::apply_text_palette()
{
    try {
        set_text_palette(this, lineEdit(), has_disabled_look());
    } catch (...) {
    }
}

void InputDateEdit::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ReadOnlyChange) {
        apply_text_palette();
        update();
    }
    QDateEdit::changeEvent(event);
    // A theme switch restyles a shown input, which resets its palette to the sheet's colours.
    if (event->type() == QEvent::StyleChange)
        apply_text_palette();
}

void InputDateEdit::showEvent(QShowEvent* event)
{
    apply_text_palette();
    if (calendarPopup())
        theme_calendar(calendarWidget());
    QDateEdit::showEvent(event);
}

void InputDateEdit::paintEvent(QPaintEvent* event)
{
    const InputLook look = look_of(this, has_disabled_look());
    paint_input_body(this, look);
    QDateEdit::paintEvent(event);
    paint_input_border(this, look);
}

InputComboBox::InputComboBox(QWidget* parent)
    : QComboBox(parent)
{
    set_up_input(this);
    apply_text_palette();
}

bool InputComboBox::has_disabled_look() const { return !isEnabled(); }

void InputComboBox::apply_text_palette()
{
    try {
        set_text_palette(this, lineEdit(), has_disabled_look());
    } catch (...) {
    }
}

void InputComboBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        apply_text_palette();
        update();
    }
    QComboBox::changeEvent(event);
    // A theme switch restyles a shown input, which resets its palette to the sheet's colours.
    if (event->type() == QEvent::StyleChange)
        apply_text_palette();
}

void InputComboBox::showEvent(QShowEvent* event)
{
    apply_text_palette();
    QComboBox::showEvent(event);
}

void InputComboBox::paintEvent(QPaintEvent* event)
{
    const InputLook look = look_of(this, has_disabled_look());
    paint_input_body(this, look);
    QComboBox::paintEvent(event);
    paint_input_border(this, look);
}

void theme_calendar(QCalendarWidget* calendar)
{
    if (!calendar)
        return;
    try {
        if (!calendar->findChild<QObject*>(QLatin1String(CALENDAR_LOOK_NAME), Qt::FindDirectChildrenOnly)) {
            auto* filter = new CalendarLookFilter(calendar);
            filter->setObjectName(QLatin1String(CALENDAR_LOOK_NAME));
            calendar->installEventFilter(filter);
        }
        apply_calendar_look(calendar);
    } catch (...) {
        // A calendar that cannot be themed keeps the toolkit's look.
    }
}

QFrame* wrap_text_area(QWidget* editor, const QMargins& padding)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("TextAreaFrame"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setAutoFillBackground(false);
    frame->setProperty("focused", false);

    auto* filter = new FocusSyncFilter(frame);
    editor->installEventFilter(filter);
    frame->setProperty("_bm_focus_sync", QVariant::fromValue<QObject*>(filter));

    if (auto* editor_frame = qobject_cast<QFrame*>(editor))
        editor_frame->setFrameShape(QFrame::NoFrame);

    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    layout->addWidget(editor);
    return frame;
}

// ---- Helpers --------------------------------------------------------------------------------------------

void set_button_blinking(QWidget* button, bool enabled)
{
    if (!button)
        return;
    auto* timer = button->findChild<QTimer*>(QLatin1String(BLINK_TIMER_NAME), Qt::FindDirectChildrenOnly);
    if (enabled) {
        if (!timer) {
            timer = new QTimer(button);
            timer->setObjectName(QLatin1String(BLINK_TIMER_NAME));
            timer->setInterval(BLINK_INTERVAL_MS);
            QObject::connect(timer, &QTimer::timeout, button, [button] {
                button->setProperty("blinkAlt", !button->property("blinkAlt").toBool());
                repolish(button);
            });
        }
        button->setProperty("blinkOn", true);
        button->setProperty("blinkAlt", false);
        repolish(button);
        timer->start();
        return;
    }
    if (timer)
        timer->stop();
    button->setProperty("blinkOn", false);
    button->setProperty("blinkAlt", false);
    repolish(button);
}

void clipboard_set_text(const QString& text) { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); }

QString clipboard_get_text() noexcept
{
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
    } catch (...) {
        return {};
    }
}

namespace {

OpenUrlHook& open_url_hook()
{
    static OpenUrlHook hook;
    return hook;
}

} // namespace

void set_open_url_hook(OpenUrlHook hook) { open_url_hook() = std::move(hook); }

bool open_external_url(const QUrl& url) noexcept
{
    try {
        const QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) {
            log_message(QStringLiteral("[open-url] refused: not on the GUI thread"), LogLevel::Warning);
            return false;
        }
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == u"http" || scheme == u"https";
        if (!url.isValid() || !(web || (scheme == u"file" && url.isLocalFile())) || (web && url.host().isEmpty())) {
            // The address may carry a query worth keeping out of the log: only its scheme is named.
            log_message(
                QStringLiteral("[open-url] refused an address with scheme '%1'").arg(scheme), LogLevel::Warning);
            return false;
        }
        const bool opened = open_url_hook() ? open_url_hook()(url) : QDesktopServices::openUrl(url);
        if (!opened)
            log_message(
                QStringLiteral("[open-url] the desktop did not open a %1 address").arg(scheme), LogLevel::Warning);
        return opened;
    } catch (...) {
        return false;
    }
}

bool open_external_url(const QString& address) noexcept
{
    try {
        const QString text = py_strip(address);
        if (text.isEmpty())
            return false;
        if (QDir::isAbsolutePath(text))
            return open_external_url(QUrl::fromLocalFile(text));
        return open_external_url(QUrl(text, QUrl::StrictMode));
    } catch (...) {
        return false;
    }
}

void try_show_toast(QWidget* widget, const QString& text, int timeout_ms, const QString& kind) noexcept
{
    try {
        const QString message = py_strip(text);
        if (message.isEmpty())
            return;
        QWidget* top = widget ? widget->window() : nullptr;
        bool shown = false;
        try {
            shown = call_show_toast(top, message, timeout_ms, kind);
        } catch (...) {
            shown = false;
        }
        if (!shown)
            call_show_toast(QApplication::activeWindow(), message, timeout_ms, kind);
    } catch (...) {
        // A toast that cannot be shown is dropped.
    }
}

QImage action_icon_image(const QString& kind, const QColor& color)
{
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color);
    pen.setWidthF(2.0);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto line = [&p](qreal x1, qreal y1, qreal x2, qreal y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); };

    if (kind == QLatin1String("send")) {
        line(5, 15, 15, 5);
        line(11, 5, 15, 5);
        line(15, 5, 15, 9);
    } else if (kind == QLatin1String("receive")) {
        line(15, 5, 5, 15);
        line(9, 15, 5, 15);
        line(5, 15, 5, 11);
    } else if (kind == QLatin1String("export")) {
        p.drawRoundedRect(QRectF(4.5, 8.5, 11, 7.5), 2, 2);
        line(10, 13, 10, 4);
        line(7, 7, 10, 4);
        line(13, 7, 10, 4);
    } else if (kind == QLatin1String("json")) {
        QFont font(QStringLiteral("Segoe UI"), 10);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, 20, 20), Qt::AlignCenter, QStringLiteral("{}"));
    } else if (kind == QLatin1String("menu")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        constexpr qreal d = 2.8;
        for (qreal cy : { 6.0, 10.0, 14.0 })
            p.drawEllipse(QRectF(9, cy - d / 2, d, d));
    } else if (kind == QLatin1String("edit")) {
        line(6, 14, 14, 6);
        line(7.5, 15.5, 15.5, 7.5);
        line(5, 15, 7.5, 17.5);
        line(6, 14, 8, 16);
        line(14, 6, 16.5, 4.5);
        line(15.5, 7.5, 17.5, 5.5);
        line(5, 16.5, 15, 16.5);
    } else {
        p.drawEllipse(QRectF(9, 9, 2, 2));
    }
    p.end();
    return image;
}

qreal primary_screen_dpr() noexcept
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 0.0;
    return ratio > 0 ? ratio : 1.0;
}

int device_pixel_side(int size, qreal dpr) noexcept { return std::max(1, int(std::nearbyint(qreal(size) * dpr))); }

namespace {

// The SVG asset drawn over a transparent pixmap of `width` x `height` device pixels, marked with `ratio`.
QPixmap render_svg_device(const QString& rel_path, int width, int height, const QColor& tint, qreal ratio)
{
    QFile file(asset_path(rel_path));
    // Reading first keeps the renderer from logging a warning for every missing file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid())
        return {};
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, QRectF(0, 0, width, height));
    if (tint.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, width, height), tint);
    }
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

QPixmap render_svg_asset(const QString& rel_path, int size, const QColor& tint, qreal dpr) noexcept
{
    try {
        const qreal ratio = dpr > 0 ? dpr : primary_screen_dpr();
        const int side = device_pixel_side(size, ratio);
        return render_svg_device(rel_path, side, side, tint, ratio);
    } catch (...) {
        return {};
    }
}

QPixmap render_svg_asset(const QString& rel_path, const QSize& size, const QColor& tint, qreal dpr) noexcept
{
    try {
        if (size.isEmpty())
            return {};
        const qreal ratio = dpr > 0 ? dpr : primary_screen_dpr();
        return render_svg_device(
            rel_path, device_pixel_side(size.width(), ratio), device_pixel_side(size.height(), ratio), tint, ratio);
    } catch (...) {
        return {};
    }
}

QColor action_icon_color()
{
    const QColor color(theme_token(QStringLiteral("TEXT"), QString(ICON_COLOR)));
    return color.isValid() ? color : QColor(ICON_COLOR);
}

QIcon make_action_icon(const QString& kind, const QColor& color)
{
    return QIcon(QPixmap::fromImage(action_icon_image(kind, color)));
}

} // namespace bm
