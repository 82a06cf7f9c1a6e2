// The assistant popup that every assistant button opens: copy a text for the assistant (a new prompt or the
// existing content), open the assistant's page, paste its answer back. Dashed arrows lead from the two copy
// buttons to the assistant icon and from there down to the paste button. The popup knows nothing of plans: its
// opener gives a context title, the page address and the callbacks; the popup lays out, paints, closes itself
// and calls back.
#pragma once

#include <QFrame>
#include <QLatin1String>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace bm {

class I18n;

// The assistant's pages that the openers pass: its public web address until dedicated pages exist.
inline constexpr QLatin1String BM_GPT_TRAININGPLAN_URL { "https://chatgpt.com/" };
inline constexpr QLatin1String BM_GPT_NUTRITION_URL { "https://chatgpt.com/" };

// ---- Arrow geometry -------------------------------------------------------------------------------------
// What the overlay paints, from the child widgets' rectangles in popup coordinates (QRect edges: right() and
// bottom() are the last pixel inside).

struct ArrowStroke {
    QPainterPath path; // dashed, not filled
    QPolygonF head; // filled triangle: the tip, then the corners at +28° and -28°
};

struct PopupArrowGeometry {
    bool draw = false; // false when a copy button or the icon is hidden or has no size
    std::optional<QRect> keep_free; // the paste button widened by 6 each side and 6 at the bottom: not drawn on
    int elbow_y = 0;
    ArrowStroke left; // from the left copy button to 8 px left of the icon
    ArrowStroke right; // from the right copy button to 8 px right of the icon
    std::optional<ArrowStroke> down; // from below the icon (or the hint) towards the paste button
};

// `hint` is a null rectangle when the hint label is hidden; `paste` a null one when there is no paste button.
PopupArrowGeometry popup_arrow_geometry(
    bool visible, const QRect& left, const QRect& right, const QRect& icon, const QRect& paste, const QRect& hint);

// An elbow arrow: down from `start` to `elbow_y`, a rounded corner (radius min(9, |dx|/2, |dy|/2)), across to
// `end` (which lies at the elbow height); a straight line when either leg has no length.
ArrowStroke elbow_arrow(const QPointF& start, const QPointF& end, qreal elbow_y);

// The filled head of an arrow arriving at `tip` from `from`: corners 7 px back, turned by ±28°.
QPolygonF arrow_head(const QPointF& from, const QPointF& tip);

// Where a popup of `size` opens beside its `opener` (global rectangles): below it, left edges aligned, unless
// it would hang below `bottom_limit` (the lower of the window's and the screen's bottom edges, whichever is
// higher up), then above it; kept inside `screen` horizontally.
QPoint popup_position(const QRect& opener, const QSize& size, int bottom_limit, const QRect& screen);

// Whether the platform draws translucent windows over what lies beneath (it always composites); elsewhere,
// X11 without a compositor among them, translucent corners come out black.
bool platform_composites(const QString& platform_name);

// ---- The popup ------------------------------------------------------------------------------------------

class GptClipboardPopup : public QFrame {
    Q_OBJECT

public:
    // A further button below the paste button.
    struct SecondaryAction {
        QString text_key;
        QString fallback; // shown when the table lacks the key
        std::function<void()> on_trigger;
    };

    // What the opener gives, by name: `gpt_url` and the three callbacks are required.
    struct Options {
        std::optional<QString> context_key {};
        std::optional<QString> context_fallback {};
        QString gpt_url {};
        std::function<void()> on_copy_existing {};
        std::function<void()> on_copy_new {};
        std::function<void()> on_paste_answer {};
        std::vector<SecondaryAction> secondary_actions {};
    };

    GptClipboardPopup(I18n* i18n, Options options, QWidget* parent = nullptr);

    // Sized to its hint, its top-left corner at `global_pos` (the opener button's bottom-left corner), shown
    // and raised.
    void show_at(const QPoint& global_pos);
    // Opens below `opener`, or above it where below would hang past the window's or the screen's bottom.
    void show_beside(const QWidget* opener);
    // Whether the popup draws itself opaque, its rounded shape cut by a mask.
    bool is_opaque() const noexcept { return m_opaque; }

    // Every text anew from the current table; runs on each language change.
    void retranslate();

    // The context title: the key's text (the fallback, else the key, when the table lacks it); without a key
    // the trimmed fallback; "" without either.
    QString context_title() const;

    QPushButton* new_button() const { return m_new; }
    QPushButton* edit_button() const { return m_edit; }
    QToolButton* icon_button() const { return m_icon; }
    QPushButton* paste_button() const { return m_paste; }
    const std::vector<QPushButton*>& secondary_buttons() const { return m_secondary_buttons; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class ArrowOverlay;

    // Closes the popup, then runs `callback` (a copy: the callback may delete the popup); failures of either
    // are swallowed (callbacks report their own).
    void handle_action(std::function<void()> callback);
    void handle_icon_clicked();
    void refit_overlay();

    I18n* m_i18n;
    std::optional<QString> m_context_key;
    std::optional<QString> m_context_fallback;
    QString m_gpt_url;
    std::function<void()> m_on_copy_existing;
    std::function<void()> m_on_copy_new;
    std::function<void()> m_on_paste_answer;
    std::vector<SecondaryAction> m_secondary_actions;
    std::vector<QPushButton*> m_secondary_buttons;

    bool m_opaque = false;
    QLabel* m_context_label = nullptr;
    QLabel* m_title_label = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_new = nullptr;
    QToolButton* m_icon = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_paste = nullptr;
    ArrowOverlay* m_overlay = nullptr;
};

} // namespace bm
