// The kit's self-painted inputs (date edit, combo box) with their painted look, and the calendar theming their
// pop-up calendars share with every other calendar.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QRectF>
#include <QSize>
#include <QString>

class QCalendarWidget;

namespace bm {

struct InputLook {
    QColor outer;
    QRectF body; // filled, no outline
    QColor body_fill;
    QRectF border; // stroked 1 px after the default painting
    QColor border_color;
    qreal radius = 10;
};

// The rounded body and border of a kit input of `size`. The disabled look is muted and translucent; focus
// shows the focus ring colour.
InputLook input_look(const QSize& size, const QString& outer_token, bool disabled_look, bool has_focus);

// A date edit that paints its own rounded body and border (a style-sheet border is not drawn on every side on
// some high-DPI set-ups). Read-only counts as the disabled look.
class InputDateEdit : public QDateEdit {
    Q_OBJECT

public:
    explicit InputDateEdit(QWidget* parent = nullptr);
    bool has_disabled_look() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply_text_palette();
};

// A combo box that paints its own rounded body and border; only a disabled one has the disabled look.
class InputComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit InputComboBox(QWidget* parent = nullptr);
    bool has_disabled_look() const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply_text_palette();
};

// Gives a calendar what the style sheet cannot: day numbers and names in the theme's colours (weekends in the
// accent instead of the toolkit's red), the kit's chevrons on the month arrows, and month and day names in the
// program's language. Applied again each time the calendar is shown, so it follows theme and language
// switches. The kit's date inputs do this for their pop-up calendar themselves.
void theme_calendar(QCalendarWidget* calendar);

} // namespace bm
