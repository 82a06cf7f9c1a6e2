/*
 * Checks a row of workflow steps: where the arrows run between icon boxes, how an SVG becomes a
 * pixmap, and how the widget joins both with translated captions. The geometry and icon tests call
 * free functions with fixed numbers, while the widget tests read the labels, the grid and the
 * overlay's arrows from a live widget. Asset base and application style are shared by the whole
 * process, so the tests that change them set them back.
 */
#include "gui/shell/workflow_preview.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/kit_helpers.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QtMath>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using bm::WorkflowArrow;
using bm::WorkflowStep;

// Each step takes another path to its caption: a key the tables hold, no key, and a key they lack.
// The third also names an icon that does not exist, which brings the placeholder drawing into the
// widget tests.
const std::vector<WorkflowStep> THREE_STEPS {
    { QStringLiteral("assets/link.svg"), QStringLiteral("Eins"), QStringLiteral("workflow.test.one") },
    { QStringLiteral("assets/dumbbell.svg"), QStringLiteral("Zwei"), {} },
    { QStringLiteral("assets/missing-step.svg"), QStringLiteral("Drei"), QStringLiteral("workflow.test.absent") },
};

// A gui folder of the test's own with one table.
class Tables {
public:
    explicit Tables(const QByteArray& de_json)
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/i18n"));
        QFile f(m_dir.path() + QStringLiteral("/i18n/de.json"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(de_json);
        f.close();
        // This table holds a single key, so after a switch to English the other captions must come
        // from their labels. The file is flushed and closed when e leaves scope.
        QFile e(m_dir.path() + QStringLiteral("/i18n/en.json"));
        EXPECT_TRUE(e.open(QIODevice::WriteOnly));
        e.write(R"({ "workflow.test.one": "One" })");
    }
    QString base() const { return m_dir.path(); }

private:
    // Deletes the folder on destruction, so a Tables object must outlive the last load() of an
    // I18n that reads from it.
    QTemporaryDir m_dir;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QObject* watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // false passes the event on to the widget; true would stop the very painting that is
        // counted.
        return false;
    }
};

// A pixmap's cache key changes when it is drawn anew, so equal keys before and after mean that the
// labels still hold the same drawings.
std::vector<qint64> pixmap_keys(const bm::WorkflowPreviewWidget& widget)
{
    std::vector<qint64> keys;
    for (const QLabel* icon : widget.icon_labels())
        keys.push_back(icon->pixmap().cacheKey());
    return keys;
}

// ---- Arrow geometry -------------------------------------------------------------------------------------

TEST(WorkflowArrows, JoinNeighboursWithGapsAndSkipTheTooClose)
{
    const QRectF a(0, 0, 44, 44);
    struct Case {
        const char* name;
        std::vector<std::optional<QRectF>> icons;
        std::vector<QLineF> lines;
    };
    // A line keeps 6 px from both boxes: from 44 + 6 = 50 to 160 - 6 = 154, at half height 22. A
    // shift of 60.5 leaves 16.5 - 12 = 4.5 px, just over the limit of 4, and gets its arrow. A
    // missing second icon does not make the first one join the third.
    const Case cases[] = {
        { "three icons, two arrows", { a, a.translated(160, 0), a.translated(320, 0) },
            { QLineF(50, 22, 154, 22), QLineF(210, 22, 314, 22) } },
        { "a missing icon skips both of its pairs", { a, std::nullopt, a.translated(320, 0), a.translated(480, 0) },
            { QLineF(370, 22, 474, 22) } },
        { "different heights join the middles", { a, QRectF(160, 10, 44, 20) }, { QLineF(50, 22, 154, 20) } },
        // 16 px apart: 6 + 6 gap leave 4, not more than 4.
        { "too close for the gaps and 4 more", { a, a.translated(60, 0) }, {} },
        { "just far enough", { a, a.translated(60.5, 0) }, { QLineF(50, 22, 54.5, 22) } },
        { "overlapping", { a, a.translated(20, 0) }, {} },
        { "one icon", { a }, {} },
        { "none", {}, {} },
    };
    for (const Case& c : cases) {
        const std::vector<WorkflowArrow> arrows = bm::workflow_arrows(c.icons);
        ASSERT_EQ(arrows.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < arrows.size(); ++i)
            EXPECT_EQ(arrows[i].line, c.lines[i]) << c.name << " #" << i;
    }
}

TEST(WorkflowArrows, HeadStrokesRunSevenBackAtTwentyEightDegrees)
{
    const std::vector<WorkflowArrow> arrows
        = bm::workflow_arrows({ QRectF(0, 0, 44, 44), QRectF(100, 30, 44, 44) }); // the end lies lower
    ASSERT_EQ(arrows.size(), 1u);
    // The left edge 100 less the gap of 6, and the lower box's middle, 30 + 22. From here the
    // strokes end about 7 * cos 28° = 6.18 px to the left and 7 * sin 28° = 3.29 px above or
    // below.
    const QPointF tip(94, 52);
    for (const QLineF& head : { arrows[0].head_upper, arrows[0].head_lower }) {
        EXPECT_EQ(head.p1(), tip);
        EXPECT_NEAR(head.length(), 7.0, 1e-9);
        EXPECT_LT(head.p2().x(), tip.x()) << "backwards from the tip";
        // The head is taken along the horizontal, whatever the line's slope.
        const qreal degrees = qRadiansToDegrees(std::atan2(std::abs(head.dy()), std::abs(head.dx())));
        EXPECT_NEAR(degrees, 28.0, 1e-9);
    }
    EXPECT_LT(arrows[0].head_upper.p2().y(), tip.y());
    EXPECT_GT(arrows[0].head_lower.p2().y(), tip.y());
}

// ---- Icons ----------------------------------------------------------------------------------------------

TEST(WorkflowIcons, ARatioOfOneAndAHalfGivesFiftyOnePixelsShownAtThirtyFour)
{
    for (const char* rel : { "assets/link.svg", "assets/missing-step.svg" }) {
        // The pixmap has 34 * 1.5 = 51 device pixels a side and carries the ratio, so it still
        // takes up 34 in the layout. The placeholder for a missing file must keep the same size.
        const QPixmap pixmap = bm::render_svg_pixmap(QLatin1String(rel), 34, {}, 1.5);
        EXPECT_EQ(pixmap.size(), QSize(51, 51)) << rel;
        EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 1.5) << rel;
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(34, 34)) << rel;
    }
}

TEST(WorkflowIcons, AMissingOrInvalidSvgShowsTheGreyBoxWithACross)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/assets")));
    QFile bad(dir.path() + QStringLiteral("/assets/bad.svg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an svg");
    bad.close();

    for (const char* rel : { "assets/missing-step.svg", "assets/bad.svg" }) {
        // The override lasts for one render and is cleared before the ASSERT below, which could
        // otherwise leave the test with it still set. Under this base missing-step.svg does not
        // exist, while bad.svg exists but cannot be parsed.
        bm::set_asset_base_override(bm::AssetBase { dir.path(), true });
        const QImage image = bm::render_svg_pixmap(QLatin1String(rel), 40, {}, 1.0).toImage();
        bm::set_asset_base_override(std::nullopt);
        ASSERT_EQ(image.size(), QSize(40, 40)) << rel;
        auto ink = [&](int x, int y) { return image.pixelColor(x, y); };
        EXPECT_EQ(ink(0, 0).alpha(), 0) << rel << ": outside the box";
        // Lies between the top edge at row 2 and the cross's middle at row 20; a filled box would
        // show ink here.
        EXPECT_EQ(ink(20, 5).alpha(), 0) << rel << ": inside the box, off the cross";
        EXPECT_GT(ink(20, 2).alpha(), 100) << rel << ": the box's top edge";
        EXPECT_GT(ink(20, 20).alpha(), 100) << rel << ": the cross's middle";
        EXPECT_GT(ink(11, 11).alpha(), 100) << rel << ": the cross's arm";
        const QColor middle = ink(20, 20);
        const QColor grey(QStringLiteral("#94A3B8"));
        EXPECT_NEAR(middle.red(), grey.red(), 3) << rel;
        EXPECT_NEAR(middle.green(), grey.green(), 3) << rel;
        EXPECT_NEAR(middle.blue(), grey.blue(), 3) << rel;
    }
}

// ---- The widget -----------------------------------------------------------------------------------------

TEST(WorkflowPreview, DefaultsToTheEightStepsInOneRow)
{
    bm::WorkflowPreviewWidget widget;
    ASSERT_EQ(widget.steps().size(), 8u);
    EXPECT_EQ(widget.steps().front().icon_rel, QStringLiteral("assets/link.svg"));
    EXPECT_EQ(widget.steps().back().label_key, QStringLiteral("workflow.step.mail_or_print"));
    EXPECT_EQ(widget.caption_labels().front()->text(), QStringLiteral("Intervals Login durchführen"));
    auto* grid = qobject_cast<QGridLayout*>(widget.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnCount(), 8);
    // Eight columns of 150 px and seven gaps of 10 px make 1270 px.
    EXPECT_GE(widget.minimumSizeHint().width(), 8 * 150 + 7 * 10);
    for (const QLabel* caption : widget.caption_labels()) {
        EXPECT_EQ(caption->objectName(), QStringLiteral("eyebrow"));
        EXPECT_TRUE(caption->wordWrap());
    }
    for (const QLabel* icon : widget.icon_labels()) {
        EXPECT_EQ(icon->size(), QSize(44, 44));
        EXPECT_EQ(icon->pixmap().deviceIndependentSize(), QSizeF(34, 34));
    }
}

TEST(WorkflowPreview, ThreeCustomStepsGiveThreeColumnsAndTwoArrows)
{
    bm::WorkflowPreviewWidget widget(THREE_STEPS);
    widget.show();
    // The arrows follow from the icons' places, which are settled only once the layout has run for
    // the shown window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    auto* grid = qobject_cast<QGridLayout*>(widget.layout());
    EXPECT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(widget.overlay()->geometry(), widget.rect());
    EXPECT_TRUE(widget.overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    const std::vector<WorkflowArrow> arrows = widget.overlay()->arrows();
    ASSERT_EQ(arrows.size(), 2u);
    const QLabel* first = widget.icon_labels()[0];
    // x = width() is one past the last pixel, the same edge that QRectF counts as the right side;
    // the arrow starts 6 px beyond it.
    const QPoint right_middle = first->mapTo(&widget, QPoint(first->width(), first->height() / 2));
    EXPECT_EQ(arrows[0].line.p1(), QPointF(right_middle) + QPointF(6, 0));
    // No turn of the event loop is needed before the check: on a visible widget resize() delivers
    // its event at once.
    widget.resize(widget.width() + 200, widget.height() + 30);
    EXPECT_EQ(widget.overlay()->geometry(), widget.rect()) << "the overlay follows a resize";
}

TEST(WorkflowPreview, CaptionsTranslateByKeyAndKeepTheirLabelOtherwise)
{
    Tables tables(R"({ "workflow.test.one": "Erster Schritt" })");
    bm::I18n i18n(tables.base(), QStringLiteral("de"));
    bm::WorkflowPreviewWidget widget(THREE_STEPS, 34, 150, &i18n);
    auto caption = [&](int i) { return widget.caption_labels()[std::size_t(i)]->text(); };
    EXPECT_EQ(caption(0), QStringLiteral("Erster Schritt"));
    EXPECT_EQ(caption(1), QStringLiteral("Zwei")) << "no key";
    EXPECT_EQ(caption(2), QStringLiteral("Drei")) << "a key the table lacks";
    // load() switches the language on the live object, and caption() reads the label anew on each
    // call, so the change shows without a new widget.
    i18n.load(QStringLiteral("en"));
    EXPECT_EQ(caption(0), QStringLiteral("One")) << "follows languageChanged";
    EXPECT_EQ(caption(1), QStringLiteral("Zwei"));

    bm::WorkflowPreviewWidget alone(THREE_STEPS);
    EXPECT_EQ(alone.caption_labels()[0]->text(), QStringLiteral("Eins")) << "without an I18n, the label";
}

TEST(WorkflowPreview, PaintsDrawOnlyAndRatioChangesRenderAnew)
{
    bm::WorkflowPreviewWidget widget(THREE_STEPS);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // Lets the paints of the first show finish before the counters are installed, so that the
    // counts come from the loop below.
    QCoreApplication::processEvents();
    PaintCounter overlay_paints(widget.overlay());
    PaintCounter icon_paints(widget.icon_labels()[0]);
    const std::vector<qint64> before = pixmap_keys(widget);
    for (int i = 0; i < 3; ++i) {
        widget.repaint();
        (void)widget.grab();
    }
    // Lower bounds, because repaint() and grab() can each paint the same widget within one round.
    EXPECT_GE(overlay_paints.paints, 3);
    EXPECT_GE(icon_paints.paints, 3);
    EXPECT_EQ(pixmap_keys(widget), before) << "no paint renders an icon";

    // Drawings are kept per ratio; forgotten, every icon the change asks for again is drawn anew.
    bm::clear_asset_icon_caches();
    // Stands in for a real move to another screen. sendEvent() returns after the widget has
    // handled it, so the new keys can be read right away.
    QEvent screen_change(QEvent::ScreenChangeInternal);
    QCoreApplication::sendEvent(&widget, &screen_change);
    const std::vector<qint64> after = pixmap_keys(widget);
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_NE(after[i], before[i]) << "icon " << i << " rendered anew on a screen change";
    EXPECT_EQ(widget.icon_labels()[2]->pixmap().size(), QSize(34, 34)) << "the missing image's glyph at ratio 1";
}

// ---- Pictures -------------------------------------------------------------------------------------------

class WorkflowPictures : public ::testing::TestWithParam<const char*> { };

TEST_P(WorkflowPictures, TheDefaultRowRendersInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    bm::install_app_style(qApp, theme);
    QWidget page;
    page.setProperty("page", true);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(16, 16, 16, 16);
    // The empty list selects the eight default steps, hence the seven arrows expected below. The
    // page owns the widget as its parent and deletes it.
    auto* widget = new bm::WorkflowPreviewWidget({}, 34, 150, nullptr, &page);
    layout->addWidget(widget);
    page.show();
    page.adjustSize();
    QCoreApplication::processEvents();
    const QImage image = page.grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + QStringLiteral("/workflow_preview_%1.png").arg(theme)));
    EXPECT_EQ(widget->overlay()->arrows().size(), 7u);
    // Pixel 3,3 lies in the layout's 16 px margin and shows the bare page. The token has to be
    // read before the light style is put back, or the dark run would be compared with the light
    // colour.
    EXPECT_EQ(image.pixelColor(3, 3).name(), bm::theme_token(QStringLiteral("PAGE_BG")).toLower());
    bm::install_app_style(qApp, QStringLiteral("light"));
}

// The lambda names the tests by theme, ending in /light and /dark instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Themes, WorkflowPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

} // namespace
