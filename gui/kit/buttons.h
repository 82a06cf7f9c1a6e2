// The kit's buttons: primary, ghost and page buttons, the icon-only and text-only ghost tool buttons, and the
// toggle.
#pragma once

#include <QPushButton>
#include <QSize>
#include <QString>
#include <QToolButton>

namespace bm {

class PrimaryButton : public QPushButton {
    Q_OBJECT

public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
};

class GhostButton : public QPushButton {
    Q_OBJECT

public:
    explicit GhostButton(const QString& text, QWidget* parent = nullptr);
};

// A checkable page button of the header.
class NavButton : public QPushButton {
    Q_OBJECT

public:
    explicit NavButton(const QString& text, bool active = false, QWidget* parent = nullptr);
};

// How an IconGhostButton of a kind looks: an asset file or a painted icon, its size, its `kind` property.
struct IconGhostSpec {
    QString asset; // absolute path of the image; empty when the icon is painted
    QString painted_kind; // the make_action_icon kind when `asset` is empty
    QSize size;
    QString style_kind; // "ai" or "default"
    bool auto_raise = false;
};

// Looks the asset files up now: "send" and "json_export"/"json" fall back when their first image is missing.
IconGhostSpec icon_ghost_spec(const QString& icon_kind);

// An icon-only tool button (18 x 18 icon) of an assistant or action kind.
class IconGhostButton : public QToolButton {
    Q_OBJECT

public:
    IconGhostButton(const QString& icon_kind, const QString& tooltip, QWidget* parent = nullptr);
    void set_tooltip(const QString& tooltip);

protected:
    // A theme switch restyles every widget: a painted icon is drawn again in the new theme's colour.
    void changeEvent(QEvent* event) override;

private:
    QString m_painted_kind; // empty when the icon is an image
};

// A text-only auto-raise tool button.
class TextGhostButton : public QToolButton {
    Q_OBJECT

public:
    explicit TextGhostButton(const QString& text, const QString& tooltip = {}, QWidget* parent = nullptr);
    void set_tooltip(const QString& tooltip);
    void set_text(const QString& text);
};

class ToggleButton : public QPushButton {
    Q_OBJECT

public:
    explicit ToggleButton(const QString& text, bool active = false, QWidget* parent = nullptr);
};

} // namespace bm
