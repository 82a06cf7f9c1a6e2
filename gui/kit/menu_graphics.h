// Context menus built from widget rows, so the style sheet can give them section headers, full-width hover
// rows with an optional right-aligned text and thin separators. The callers set `variant` "context" on the
// menu.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;

namespace bm {

// A section header (`role` "menuHeader"): disabled, arrow cursor.
class MenuHeaderRow : public QWidget {
    Q_OBJECT

public:
    explicit MenuHeaderRow(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* m_label;
};

// A hover row (`role` "menuRow") standing for one action: a left-button release on an enabled row closes
// the menu, then triggers the action, then runs the row's callback.
class MenuHoverRow : public QWidget {
    Q_OBJECT

public:
    MenuHoverRow(QMenu* menu, QAction* action, const QString& right_text, bool enabled,
        std::function<void()> on_trigger, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setRightText(const QString& text);
    QString text() const;
    QString rightText() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void set_hover(bool hover);

    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
    std::function<void()> m_on_trigger;
    QLabel* m_text;
    QLabel* m_right;
};

// A thin line between groups of rows (`role` "menuSeparator").
class MenuSeparatorRow : public QFrame {
    Q_OBJECT

public:
    explicit MenuSeparatorRow(QWidget* parent = nullptr);
};

// Appends a section header; the caller keeps it to relabel it on a language switch.
MenuHeaderRow* add_menu_header(QMenu* menu, const QString& text);

// Appends a hover row for a new action owned by the menu (not itself placed in it) and returns the action:
// callers connect its `triggered` and give it new texts, which the row follows.
QAction* add_menu_row(QMenu* menu, const QString& text, const QString& right_text = {}, bool enabled = true,
    std::function<void()> on_trigger = {});

void add_menu_separator(QMenu* menu);

} // namespace bm
