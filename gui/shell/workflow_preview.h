// The workflow graphic of the plan page's banner: the eight steps of working with the program in one row, an
// icon per step with its caption below, and dashed arrows from each icon to the next. A passive picture whose
// captions follow the language and whose icons stay sharp at the pixel ratio of the screen showing them.
#pragma once

#include <QColor>
#include <QLineF>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QWindow;

namespace bm {

class I18n;

struct WorkflowStep {
    QString icon_rel; // as asset_path takes it: "assets/link.svg"
    QString label; // the caption when no translation applies
    QString label_key; // the caption's translation key; empty for none
};

// The eight steps from the Intervals login to mailing or printing the plan.
std::vector<WorkflowStep> default_workflow_steps();

// ---- Arrows ---------------------------------------------------------------------------------------------

inline constexpr qreal WORKFLOW_ARROW_GAP = 6; // kept free at both ends
inline constexpr qreal WORKFLOW_ARROW_MIN_LENGTH = 4; // shorter lines are left out
inline constexpr qreal WORKFLOW_ARROW_HEAD_LENGTH = 7;
inline constexpr qreal WORKFLOW_ARROW_HEAD_DEGREES = 28;

struct WorkflowArrow {
    QLineF line; // dashed, from the start to the tip
    QLineF head_upper; // the two solid head strokes, from the tip backwards
    QLineF head_lower;
};

// The arrows between neighbouring icons, given the icons' rectangles in the overlay's coordinates (a missing
// icon skips both of its pairs): from the middle of the left icon's right edge to the middle of the right
// icon's left edge, each end pulled in by the gap; none for a pair whose end is not more than the minimum
// length right of its start. The head points along the line's last 10 pixels, taken horizontally.
std::vector<WorkflowArrow> workflow_arrows(const std::vector<std::optional<QRectF>>& icons);

// ---- Icons ----------------------------------------------------------------------------------------------

// A step image: the SVG asset drawn at `size` logical pixels and ratio `dpr` (0 or less: the primary screen's),
// tinted when `tint` is valid; when the file is missing or no valid SVG, a grey rounded box with a cross drawn
// in device pixels instead. Never null.
QPixmap render_svg_pixmap(const QString& rel_path, int size, const QColor& tint = {}, qreal dpr = 0) noexcept;

// ---- Widgets --------------------------------------------------------------------------------------------

// Joins neighbouring icon labels with the dashed arrows; lies over its parent and lets the mouse through.
class WorkflowArrowOverlay : public QWidget {
    Q_OBJECT

public:
    WorkflowArrowOverlay(QWidget* parent, std::vector<QPointer<QLabel>> icons);

    // The arrows as the next paint draws them: the icons mapped into this overlay through screen coordinates.
    std::vector<WorkflowArrow> arrows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QPointer<QLabel>> m_icons; // not owned
};

class WorkflowPreviewWidget : public QWidget {
    Q_OBJECT

public:
    // No steps (or an empty list) means the eight default steps. With an I18n the captions follow its
    // languageChanged.
    explicit WorkflowPreviewWidget(std::vector<WorkflowStep> steps = {}, int icon_size = 34, int step_w = 150,
        const I18n* i18n = nullptr, QWidget* parent = nullptr);

    // Sets every caption again: the translation of the step's key when there is an I18n and a key, else its label.
    void retranslate();

    const std::vector<WorkflowStep>& steps() const noexcept { return m_steps; }
    const std::vector<QLabel*>& icon_labels() const noexcept { return m_icon_labels; }
    const std::vector<QLabel*>& caption_labels() const noexcept { return m_caption_labels; }
    WorkflowArrowOverlay* overlay() const noexcept { return m_overlay; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The ratio of the screen that shows the top-level window, else the widget's, else the primary screen's.
    qreal current_dpr() const;
    void refresh_icon_pixmaps();
    // Follows a new native window's screen changes (once per native window).
    void watch_native_window();

    QPointer<const I18n> m_i18n;
    int m_icon_size;
    std::vector<WorkflowStep> m_steps;
    std::vector<QLabel*> m_icon_labels;
    std::vector<QLabel*> m_caption_labels;
    WorkflowArrowOverlay* m_overlay = nullptr;
    QPointer<QWindow> m_native_window;
};

} // namespace bm
