#include "gui/kit/inputs.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/kit_helpers.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>

namespace bm {

namespace {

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
    // The calendar sizes itself as if its day grid and the grid's hidden row header had no frame; the sheet
    // frames both (they are item views), and the weeks, each at least the header's minimum, then need more than
    // the grid has: the last one was cut at the bottom.
    if (auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        days->ensurePolished();
        QHeaderView* rows = days->verticalHeader();
        rows->ensurePolished();
        calendar->setMinimumHeight(
            calendar->minimumSizeHint().height() + 2 * days->frameWidth() + 2 * rows->frameWidth());
    }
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

} // namespace bm
