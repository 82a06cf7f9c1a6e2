/*
 * Tests the popup that offers copy and paste actions, from its texts, sizes and callbacks down to
 * the arrows painted between its buttons. The Popup fixture builds popups whose callbacks record
 * that they ran and whether the popup was still visible, so tests can check that closing comes
 * first. Arrow geometry and screen placement are pure functions of rectangles and are tested with
 * numbers alone. Small guard objects redirect asset lookup and URL opening and undo this when they
 * go out of scope. The picture tests save an image for each theme and compare chosen pixels.
 */
#include "gui/plan/gpt_clipboard_popup.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/plan_page_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

using namespace bm;

namespace {

// Two no-break spaces that stand before every button text and set it off from the icon; the
// expected texts below have to include them.
const QString LEAD = QStringLiteral("\u00A0\u00A0");

// Points the asset lookup at another folder for as long as the object lives. It must exist before
// the popup that should use that folder and end before the folder is deleted.
struct AssetOverride {
    explicit AssetOverride(const QString& dir) { set_asset_base_override(AssetBase { dir, true }); }
    ~AssetOverride() { set_asset_base_override(std::nullopt); }
};

// Collects the URLs instead of letting a browser start, and reports each one as opened. The hook
// refers to this object, so the destructor has to remove it.
struct UrlHook {
    std::vector<QUrl> opened;
    UrlHook()
    {
        set_open_url_hook([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
    }
    ~UrlHook() { set_open_url_hook({}); }
};

// What each callback saw: how often it ran and whether the popup was still shown then.
struct Calls {
    int existing = 0;
    int fresh = 0;
    int paste = 0;
    int secondary = 0;
    std::vector<bool> shown_during;
    int total() const { return existing + fresh + paste + secondary; }
};

// Every test starts in the light style with German texts. The popup holds a pointer to m_i18n, and
// its callbacks write to m_calls; both outlive the popups because those are locals of the test
// bodies.
class Popup : public ::testing::Test {
protected:
    void SetUp() override { install_app_style(qApp, QStringLiteral("light")); }

    // Fills in what a test left out and replaces the three main callbacks with recording ones. A
    // test that needs its own main callbacks, or no context title at all, has to construct the
    // popup directly.
    std::unique_ptr<GptClipboardPopup> make(GptClipboardPopup::Options options = {})
    {
        // Returns a callback tied to one counter. The inner capture refers to the counter in
        // m_calls itself, so it stays valid after this lambda has returned.
        auto record = [this](int& counter) {
            return [this, &counter] {
                ++counter;
                // m_popup is still null while the popup is being constructed, so the pointer is
                // tested before it is used.
                m_calls.shown_during.push_back(m_popup && m_popup->isVisible());
            };
        };
        // Only a null string counts as not given. A text of blanks is kept, which is how a test
        // can ask for a popup without a usable address.
        if (options.gpt_url.isNull())
            options.gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL);
        // The default title applies only when key and fallback are both missing; a test that sets
        // one of them gets exactly that.
        if (!options.context_key && !options.context_fallback) {
            options.context_key = QStringLiteral("gpt.menu.context.trainingplan_week");
            options.context_fallback = QStringLiteral("Trainingsplan (Woche)");
        }
        options.on_copy_existing = record(m_calls.existing);
        options.on_copy_new = record(m_calls.fresh);
        options.on_paste_answer = record(m_calls.paste);
        auto popup = std::make_unique<GptClipboardPopup>(&m_i18n, std::move(options));
        // Remembers the latest popup only. If a test makes two, the recorded visibility refers to
        // the second, and the pointer is good only while the returned owner is alive.
        m_popup = popup.get();
        return popup;
    }

    I18n m_i18n { I18n::default_base_dir(), QStringLiteral("de") };
    Calls m_calls;
    GptClipboardPopup* m_popup = nullptr;
};

QRect r(int x, int y, int w, int h) { return QRect(x, y, w, h); }

} // namespace

TEST_F(Popup, IsAFramelessTranslucentPopupWithFixedButtonWidths)
{
    const auto popup = make();
    const Qt::WindowFlags flags = popup->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Popup));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::NoDropShadowWindowHint));
    // Translucent where the platform composites; opaque with a rounded mask elsewhere (offscreen here).
    EXPECT_EQ(popup->testAttribute(Qt::WA_TranslucentBackground), !popup->is_opaque());
    EXPECT_EQ(popup->property("variant").toString(), QStringLiteral("gptClipboardMenu"));

    EXPECT_EQ(popup->new_button()->text(), LEAD + QStringLiteral("Neu"));
    EXPECT_EQ(popup->edit_button()->text(), LEAD + QStringLiteral("Bearbeiten"));
    EXPECT_EQ(popup->paste_button()->text(), LEAD + QStringLiteral("Antwort einfügen"));
    EXPECT_EQ(popup->paste_button()->objectName(), QStringLiteral("primaryButton"));
    for (QPushButton* copy : { popup->new_button(), popup->edit_button() }) {
        // Equal minimum and maximum pin both copy buttons to one width, so the pair stays
        // symmetric whatever the texts are.
        EXPECT_EQ(copy->minimumWidth(), 170);
        EXPECT_EQ(copy->maximumWidth(), 170);
        EXPECT_FALSE(copy->icon().isNull());
        EXPECT_EQ(copy->iconSize(), QSize(24, 24));
    }
    EXPECT_EQ(popup->paste_button()->maximumWidth(), 210);
    EXPECT_FALSE(popup->paste_button()->icon().isNull());
    EXPECT_EQ(popup->icon_button()->iconSize(), QSize(64, 64));
    EXPECT_EQ(popup->icon_button()->size(), QSize(72, 72));
    EXPECT_EQ(popup->icon_button()->property("variant").toString(), QStringLiteral("gptIcon"));

    EXPECT_EQ(popup->context_title(), QStringLiteral("Trainingsplan (Woche)"));
    EXPECT_EQ(
        popup->findChild<QLabel*>(QStringLiteral("eyebrow"))->text(), QStringLiteral("In die Zwischenablage kopieren"));
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("eyebrowHint"))->text(),
        QStringLiteral("In KI einfügen - ausarbeiten lassen - Antwort kopieren"));
}

TEST_F(Popup, TheAssistantIconIsTheFirstImageThatLoads)
{
    // Each row lists the image files placed in an otherwise empty folder and the icon and button
    // sizes that follow. With both files present copy_ai.png wins at 56 in 64; ai_small.png alone
    // gives 40 in 52.
    struct Row {
        std::vector<const char*> present;
        int icon; // 0: no icon
        int button;
    };
    const Row rows[] = {
        { { "copy_ai.png", "ai_small.png" }, 56, 64 },
        { { "ai_small.png" }, 40, 52 },
        { {}, 0, 0 },
    };
    for (const Row& row : rows) {
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("assets")));
        for (const char* name : row.present)
            ASSERT_TRUE(QFile::copy(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/") + QLatin1String(name),
                dir.filePath(QStringLiteral("assets/")) + QLatin1String(name)));
        // Declared after the folder and before the popup, so destruction runs in the opposite
        // order: popup, override, folder.
        const AssetOverride assets(dir.path());
        const auto popup = make();
        QToolButton* icon = popup->icon_button();
        if (row.icon == 0) {
            EXPECT_TRUE(icon->icon().isNull());
            // QWIDGETSIZE_MAX is Qt's value for no maximum, so this shows that no fixed size was
            // set on the button.
            EXPECT_EQ(icon->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); // its natural size
        } else {
            EXPECT_EQ(icon->iconSize(), QSize(row.icon, row.icon));
            EXPECT_EQ(icon->size(), QSize(row.button, row.button));
        }
        // No SVG in this folder: the copy buttons fall back to painted icons, the paste button has none.
        EXPECT_FALSE(popup->new_button()->icon().isNull());
        EXPECT_FALSE(popup->edit_button()->icon().isNull());
        EXPECT_TRUE(popup->paste_button()->icon().isNull());
    }
}

TEST_F(Popup, ButtonsCloseThePopupBeforeTheirCallbackRuns)
{
    int secondary = 0;
    // make() leaves secondary actions as they are, so this one has to count and record visibility
    // itself.
    const auto popup = make({ .secondary_actions
        = { { QStringLiteral("btn.generate_nutrition_weeks_only"), QStringLiteral("Erzeuge nur Ernährungswochen"), [&] {
                 ++secondary;
                 m_calls.shown_during.push_back(m_popup->isVisible());
             } } } });
    const std::vector<QAbstractButton*> buttons
        = { popup->edit_button(), popup->new_button(), popup->paste_button(), popup->secondary_buttons().at(0) };
    // Each click closes the popup, so it is shown again before the next button is tried.
    for (QAbstractButton* button : buttons) {
        popup->show_at(QPoint(40, 40));
        ASSERT_TRUE(popup->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(popup->isVisible());
    }
    EXPECT_EQ(m_calls.existing, 1);
    EXPECT_EQ(m_calls.fresh, 1);
    EXPECT_EQ(m_calls.paste, 1);
    EXPECT_EQ(secondary, 1);
    // One entry per click, all false: the popup was already hidden when each callback began.
    // Calling the callback first and closing afterwards would put true here.
    EXPECT_EQ(m_calls.shown_during, std::vector<bool>(4, false));
}

TEST_F(Popup, AFailingCallbackIsSwallowed)
{
    // One callback throws a standard exception and the other a plain int, so catching
    // std::exception alone would not be enough. Qt does not support exceptions leaving an event
    // handler, so they have to stop inside the popup.
    GptClipboardPopup popup(&m_i18n,
        { .gpt_url = QStringLiteral("https://example.org/"),
            .on_copy_existing = [] { throw std::runtime_error("copy failed"); },
            .on_copy_new = [] { throw 42; },
            .on_paste_answer = [] {} });
    popup.show_at(QPoint(0, 0));
    QTest::mouseClick(popup.edit_button(), Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
    // Opening it again also shows that the first failure left the popup usable.
    popup.show_at(QPoint(0, 0));
    QTest::mouseClick(popup.new_button(), Qt::LeftButton);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(Popup, EscapeClosesWithoutACallback)
{
    const auto popup = make();
    popup->show_at(QPoint(10, 10));
    // An ordinary key comes first, to show that it is Escape that closes the popup and not just
    // any key press.
    QTest::keyClick(popup.get(), Qt::Key_A);
    EXPECT_TRUE(popup->isVisible());
    QTest::keyClick(popup.get(), Qt::Key_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(m_calls.total(), 0);
}

TEST_F(Popup, TheIconOpensThePageAndKeepsThePopupOpen)
{
    UrlHook hook;
    // The blanks around the address are deliberate; the URL that reaches the hook has to be
    // trimmed.
    const auto popup = make({ .gpt_url = QStringLiteral("  https://example.org/assistant  ") });
    popup->show_at(QPoint(10, 10));
    QTest::mouseClick(popup->icon_button(), Qt::LeftButton);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_EQ(hook.opened.size(), 1u);
    EXPECT_EQ(hook.opened.front(), QUrl(QStringLiteral("https://example.org/assistant")));

    // An address made of blanks is empty after trimming, so the click opens nothing. The hook's
    // count stays at 1 and the popup remains open, just as after a successful click.
    const auto blank = make({ .gpt_url = QStringLiteral("   ") });
    blank->show_at(QPoint(10, 10));
    QTest::mouseClick(blank->icon_button(), Qt::LeftButton);
    EXPECT_TRUE(blank->isVisible());
    EXPECT_EQ(hook.opened.size(), 1u);
    EXPECT_EQ(m_calls.total(), 0);
}

TEST_F(Popup, MissingKeysShowTheirFallbacks)
{
    struct Row {
        const char* what;
        std::optional<QString> key;
        std::optional<QString> fallback;
        QString title;
    };
    // The title is looked up by the trimmed key. If the table lacks it, the trimmed fallback is
    // used, and without a fallback the key itself is shown. A blank key counts as none, and with
    // neither the title is empty.
    const Row rows[] = {
        { "a key of the table", QStringLiteral("gpt.menu.context.nutrition_week"), QStringLiteral("x"),
            QStringLiteral("Ernährungsplan (Woche)") },
        { "a missing key shows the fallback", QStringLiteral("gpt.menu.context.missing"), QStringLiteral("Plan"),
            QStringLiteral("Plan") },
        { "a missing key without fallback shows the key", QStringLiteral(" gpt.menu.context.missing "), std::nullopt,
            QStringLiteral("gpt.menu.context.missing") },
        { "no key: the trimmed fallback", QStringLiteral("  "), QStringLiteral("  Eigener Titel "),
            QStringLiteral("Eigener Titel") },
        { "neither", std::nullopt, std::nullopt, QString() },
    };
    for (const Row& row : rows) {
        // Built directly because make() would supply a default context and spoil the row that has
        // neither key nor fallback.
        GptClipboardPopup popup(&m_i18n,
            { .context_key = row.key,
                .context_fallback = row.fallback,
                .gpt_url = QStringLiteral("https://example.org/"),
                .on_copy_existing = [] {},
                .on_copy_new = [] {},
                .on_paste_answer = [] {} });
        EXPECT_EQ(popup.context_title(), row.title) << row.what;
        EXPECT_EQ(popup.findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(), row.title) << row.what;
    }
    const auto popup = make({ .secondary_actions
        = { { QStringLiteral("gpt.menu.missing_action"), QStringLiteral("Nur Ernährung"), [] {} } } });
    // Secondary actions follow the same rule: the unknown key gives way to the fallback, with the
    // usual lead in front.
    EXPECT_EQ(popup->secondary_buttons().at(0)->text(), LEAD + QStringLiteral("Nur Ernährung"));
}

TEST_F(Popup, SecondaryButtonsFollowThePasteButtonAfterASpacer)
{
    const auto plain = make();
    plain->show_at(QPoint(0, 0));
    // Without secondary actions the paste button is the lowest widget, so every other direct child
    // has to end above it. The overlay that ignores the mouse is left out because it covers the
    // whole popup.
    for (QWidget* child : plain->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == plain->paste_button() || child->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        EXPECT_LT(child->geometry().bottom(), plain->paste_button()->geometry().top())
            << child->metaObject()->className();
    }

    const auto popup = make({ .secondary_actions = { { QStringLiteral("btn.generate_nutrition_weeks_only"),
                                  QStringLiteral("Erzeuge nur Ernährungswochen"), [] {} } } });
    popup->show_at(QPoint(0, 0));
    ASSERT_EQ(popup->secondary_buttons().size(), 1u);
    QPushButton* extra = popup->secondary_buttons().front();
    EXPECT_EQ(extra->text(), LEAD + QStringLiteral("Erzeuge nur Ernährungswochen"));
    // Its German text is wider than 210 px: the button grows to show all of it, a short one keeps 210.
    EXPECT_GT(extra->width(), 210);
    EXPECT_GE(extra->width(), extra->sizeHint().width());
    const auto short_text
        = make({ .secondary_actions = { { QStringLiteral("x.missing"), QStringLiteral("Kurz"), [] {} } } });
    short_text->show_at(QPoint(0, 0));
    EXPECT_EQ(short_text->secondary_buttons().front()->width(), 210);
    // QRect::bottom() is the last row inside the rectangle, so a difference of 10 means nine free
    // rows between the buttons.
    EXPECT_GE(extra->geometry().top() - popup->paste_button()->geometry().bottom(), 10);
    // The extra button is wider than the paste button, so the centres are compared; the left edges
    // differ.
    EXPECT_EQ(extra->geometry().center().x(), popup->paste_button()->geometry().center().x());
    EXPECT_GT(popup->height(), plain->height());
}

TEST_F(Popup, ALanguageSwitchWhileHiddenShowsAtTheNextOpening)
{
    const auto popup
        = make({ .secondary_actions = { { QStringLiteral("gpt.menu.btn.new"), QStringLiteral("x"), [] {} } } });
    // The table changes after the buttons were built and while the popup is hidden. Opening it
    // therefore has to read the texts again, because those set in the constructor are still
    // German.
    m_i18n.load(QStringLiteral("en"));
    popup->show_at(QPoint(0, 0));
    EXPECT_EQ(popup->context_title(), QStringLiteral("Training plan (week)"));
    EXPECT_EQ(popup->new_button()->text(), LEAD + QStringLiteral("New"));
    EXPECT_EQ(popup->edit_button()->text(), LEAD + QStringLiteral("Edit"));
    EXPECT_EQ(popup->paste_button()->text(), LEAD + QStringLiteral("Paste answer"));
    // This key exists in the table, so the translated text appears and the fallback "x" does not.
    EXPECT_EQ(popup->secondary_buttons().at(0)->text(), LEAD + QStringLiteral("New"));
    EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("eyebrow"))->text(), QStringLiteral("Copy to clipboard"));
}

// ---- Arrow geometry -------------------------------------------------------------------------------------

TEST(PopupArrows, CopyArrowsEndEightPixelsFromTheIconAtTheElbowHeight)
{
    // The copy arrows start 2 px below their button, 95 + 2 = 97, and turn at the icon's centre
    // height, 165. They stop 8 px short of the icon, at 155 - 8 = 147 on the left and 226 + 8 =
    // 234 on the right.
    const QRect left = r(16, 60, 170, 36); // centre x 100, bottom 95
    const QRect right = r(196, 60, 170, 36); // centre x 280
    const QRect icon = r(155, 130, 72, 72); // left 155, right 226, centre (190, 165)
    const PopupArrowGeometry g = popup_arrow_geometry(true, left, right, icon, r(86, 260, 210, 36), QRect());
    ASSERT_TRUE(g.draw);
    EXPECT_EQ(g.elbow_y, 165);
    EXPECT_EQ(QPointF(g.left.path.elementAt(0)), QPointF(100, 97));
    EXPECT_EQ(g.left.path.currentPosition(), QPointF(147, 165));
    EXPECT_EQ(QPointF(g.right.path.elementAt(0)), QPointF(280, 97));
    EXPECT_EQ(g.right.path.currentPosition(), QPointF(234, 165));
    // Down to 9 px above the elbow, round the corner, across: the heads point along the last leg.
    EXPECT_EQ(QPointF(g.left.path.elementAt(1)), QPointF(100, 156));
    EXPECT_EQ(g.left.head.at(0), QPointF(147, 165));
    // Each side of an arrow head is 7 long and spread by 28 degrees from the shaft: about 6.18
    // back along the line and 3.29 to the side.
    const qreal back = 7 * std::cos(28 * std::numbers::pi / 180);
    const qreal side = 7 * std::sin(28 * std::numbers::pi / 180);
    EXPECT_NEAR(g.left.head.at(1).x(), 147 - back, 1e-9);
    // The absolute value leaves open which of the two side points comes first.
    EXPECT_NEAR(std::abs(g.left.head.at(1).y() - 165), side, 1e-9);
    EXPECT_NEAR(g.right.head.at(1).x(), 234 + back, 1e-9);
    // The area kept free is the paste button grown by 6 on the left, right and bottom: 86 - 6 =
    // 80, 210 + 12 = 222 and 36 + 6 = 42. The top edge stays at 260.
    EXPECT_EQ(g.keep_free, r(80, 260, 222, 42));

    // The elbow is never higher than 12 px below the lower copy button.
    const PopupArrowGeometry low
        = popup_arrow_geometry(true, left, r(196, 60, 170, 80), r(155, 100, 72, 40), QRect(), {});
    // The icon's centre is at 119, above the bottom of the taller button at 139, so the limit
    // decides: 139 + 12 = 151. With an empty paste rectangle there is neither a down arrow nor an
    // area to keep free.
    EXPECT_EQ(low.elbow_y, 139 + 12);
    EXPECT_FALSE(low.down);
    EXPECT_FALSE(low.keep_free);
}

TEST(PopupArrows, TheCornerRadiusShrinksWithShortLegs)
{
    // dx 10: radius 5.
    const ArrowStroke a = elbow_arrow(QPointF(100, 100), QPointF(110, 160), 160);
    // The usual radius is 9, but a horizontal leg of 10 allows only half its length. The vertical
    // part therefore ends at 160 - 5 = 155.
    EXPECT_EQ(QPointF(a.path.elementAt(1)), QPointF(100, 155));
    // No horizontal leg: a straight line, the head pointing along it.
    const ArrowStroke straight = elbow_arrow(QPointF(100, 100), QPointF(100, 160), 160);
    // Two elements are one start point and one line; a rounded corner would have added more.
    EXPECT_EQ(straight.path.elementCount(), 2);
    EXPECT_NEAR(straight.head.at(1).y(), 160 - 7 * std::cos(28 * std::numbers::pi / 180), 1e-9);
    // A head at its own start has direction 0.
    EXPECT_NEAR(
        arrow_head(QPointF(5, 5), QPointF(5, 5)).at(1).x(), 5 - 7 * std::cos(28 * std::numbers::pi / 180), 1e-9);
}

TEST(PopupArrows, TheDownArrowNeedsMoreThanTwelvePixelsBelowItsStart)
{
    const QRect left = r(16, 60, 170, 36);
    const QRect right = r(196, 60, 170, 36);
    const QRect icon = r(155, 130, 72, 72); // bottom 201: the arrow starts at 207
    struct Row {
        int paste_top;
        QRect hint;
        bool drawn;
    };
    // The arrow starts 6 px below the icon or the hint, whichever reaches lower: 201 + 6 = 207 or
    // 225 + 6 = 231. It needs more than 12 px from there to the paste button, so 219 - 207 = 12
    // draws nothing and 220 - 207 = 13 does. The same limit falls between 243 and 244 with the
    // hint.
    const Row rows[] = {
        { 219, QRect(), false }, // 12 px below the start
        { 220, QRect(), true }, // 13 px
        { 260, r(16, 210, 350, 16), true }, // the hint's bottom (225) is lower: start at 231
        { 243, r(16, 210, 350, 16), false },
        { 244, r(16, 210, 350, 16), true },
    };
    for (const Row& row : rows) {
        const PopupArrowGeometry g
            = popup_arrow_geometry(true, left, right, icon, r(86, row.paste_top, 210, 36), row.hint);
        ASSERT_EQ(g.down.has_value(), row.drawn) << row.paste_top;
        if (!row.drawn)
            continue;
        const int top = row.hint.isNull() ? 207 : 231;
        EXPECT_EQ(QPointF(g.down->path.elementAt(0)), QPointF(190, top));
        // The tip stops 6 px above the paste button. With its top at 220 the arrow runs from 207
        // to 214.
        EXPECT_EQ(g.down->path.currentPosition(), QPointF(190, row.paste_top - 6));
        EXPECT_EQ(g.down->head.at(0), QPointF(190, row.paste_top - 6));
        EXPECT_NEAR(g.down->head.at(1).y(), row.paste_top - 6 - 7 * std::cos(28 * std::numbers::pi / 180), 1e-9);
    }
}

// One cause at a time: the flag is off, then a copy button's rectangle is empty, then the icon's.
// The other rectangles stay valid in each call, so that cause alone has to stop the drawing.
TEST(PopupArrows, NothingIsDrawnForHiddenOrEmptyButtons)
{
    const QRect b = r(0, 0, 10, 10);
    EXPECT_FALSE(popup_arrow_geometry(false, b, b, b, b, {}).draw);
    EXPECT_FALSE(popup_arrow_geometry(true, QRect(), b, b, b, {}).draw);
    EXPECT_FALSE(popup_arrow_geometry(true, b, b, QRect(), b, {}).draw);
}

// ---- Pictures -------------------------------------------------------------------------------------------

class PopupPictures : public ::testing::TestWithParam<const char*> { };

TEST_P(PopupPictures, ThePopupPaintsItsFrameAndArrowsInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    install_app_style(qApp, theme);
    // Declared before the popup, which holds a pointer to it and so has to be destroyed first.
    I18n i18n(I18n::default_base_dir(), QStringLiteral("de"));
    GptClipboardPopup popup(&i18n,
        { .context_key = QStringLiteral("gpt.menu.context.trainingplan"),
            .context_fallback = QStringLiteral("Trainingsplan"),
            .gpt_url = QLatin1String(BM_GPT_TRAININGPLAN_URL),
            .on_copy_existing = [] {},
            .on_copy_new = [] {},
            .on_paste_answer = [] {},
            .secondary_actions = { { QStringLiteral("btn.generate_nutrition_weeks_only"),
                QStringLiteral("Erzeuge nur Ernährungswochen"), [] {} } } });
    popup.show_at(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QImage with_arrows = popup.grab().toImage();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(with_arrows.save(dir + QStringLiteral("/gpt_clipboard_popup_%1.png").arg(theme)));

    // The dark fill comes from the theme's card colour, while the light theme uses a fixed colour
    // of the popup's own.
    const QColor fill = theme == u"dark" ? QColor(theme_token(QStringLiteral("CARD_BG"))) : QColor(0xef, 0xf2, 0xfd);
    const qreal ratio = with_arrows.devicePixelRatio();
    // The image is in device pixels, so the logical position is multiplied by the ratio: at a
    // ratio of 2, x = 6 is read from column 12. Halfway down the left edge the point is clear of
    // the rounded corners and the buttons.
    EXPECT_EQ(with_arrows.pixelColor(int(6 * ratio), int(popup.height() / 2 * ratio)).rgb(), fill.rgb());

    // The overlay has no accessor here, so it is recognised as the direct child that lets mouse
    // events through. The buttons beneath it would otherwise get no clicks.
    QWidget* overlay = nullptr;
    for (QWidget* child : popup.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->testAttribute(Qt::WA_TransparentForMouseEvents))
            overlay = child;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), popup.rect());
    overlay->hide();
    // Nothing but the overlay was hidden, so a changed picture proves that it had painted
    // something.
    EXPECT_NE(popup.grab().toImage(), with_arrows);
    // Puts the application-wide style back to light, so the dark run does not colour the tests
    // after it.
    install_app_style(qApp, QStringLiteral("light"));
}

INSTANTIATE_TEST_SUITE_P(Themes, PopupPictures, ::testing::Values("light", "dark"),
    [](const auto& info) { return std::string(info.param); });

// Long translations are the risk here: a button with a fixed or capped width could cut its text.
// Every button has to be at least as wide as its size hint, which covers icon, text and padding.
TEST(PopupLanguages, EveryButtonShowsItsWholeTextInEveryLanguage)
{
    install_app_style(qApp, QStringLiteral("light"));
    for (const QString& language : { QStringLiteral("bg"), QStringLiteral("cs"), QStringLiteral("da"),
             QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("fi"),
             QStringLiteral("fr"), QStringLiteral("hr"), QStringLiteral("hu"), QStringLiteral("it"),
             QStringLiteral("no"), QStringLiteral("pl"), QStringLiteral("pt"), QStringLiteral("ro"),
             QStringLiteral("sk"), QStringLiteral("sl"), QStringLiteral("tr") }) {
        I18n i18n(I18n::default_base_dir(), language);
        GptClipboardPopup popup(&i18n, test::training_plan_popup_options());
        // Widths are read after showing, when the layout has assigned them. The message names the
        // language and the text, since one test covers the whole list.
        popup.show_at(QPoint(0, 0));
        for (QPushButton* button :
            { popup.new_button(), popup.edit_button(), popup.paste_button(), popup.secondary_buttons().front() })
            EXPECT_GE(button->width(), button->sizeHint().width())
                << language.toStdString() << ": " << button->text().toStdString();
    }
}

namespace {

TEST(GptPopupPlacement, OpensBelowItsButtonUnlessItWouldHangPastTheBottomThenAbove)
{
    const QRect screen(0, 0, 1400, 900);
    const QSize popup(300, 200);
    struct Row {
        const char* name;
        QRect opener;
        int bottom_limit;
        QPoint expected;
    };
    // With the opener's top at 670 the popup fills rows 700 to 899 and just fits. At 671 it would
    // end at 900, so it goes above: 671 - 200 = 471. With a limit of 100 and the opener at 50,
    // above would mean -150, so it stays below at 80. At the right edge x is pulled back to 1400 -
    // 300 = 1100.
    const Row rows[] = {
        { "room below", QRect(100, 100, 40, 30), 899, QPoint(100, 130) },
        { "exactly fits below", QRect(100, 670, 40, 30), 899, QPoint(100, 700) },
        { "one pixel too low: above", QRect(100, 671, 40, 30), 899, QPoint(100, 471) },
        { "the window's bottom counts, not only the screen's", QRect(100, 400, 40, 30), 600, QPoint(100, 200) },
        { "no room above either: below", QRect(100, 50, 40, 30), 100, QPoint(100, 80) },
        { "kept inside the screen's right edge", QRect(1300, 100, 40, 30), 899, QPoint(1100, 130) },
    };
    for (const Row& row : rows)
        EXPECT_EQ(bm::popup_position(row.opener, popup, row.bottom_limit, screen), row.expected) << row.name;
}

TEST(GptPopupPlacement, OnlyAlwaysCompositingPlatformsGetTranslucentCorners)
{
    // On these platforms the system always blends windows. Under xcb that depends on whether a
    // compositor is running, so it counts as not compositing, as does an unknown or empty name.
    for (const char* name : { "wayland", "windows", "cocoa" })
        EXPECT_TRUE(bm::platform_composites(QLatin1String(name))) << name;
    for (const char* name : { "xcb", "offscreen", "minimal", "" })
        EXPECT_FALSE(bm::platform_composites(QLatin1String(name))) << name;

    // Here (offscreen) the popup is opaque and cut to its rounded shape.
    bm::GptClipboardPopup popup(nullptr, {});
    // The popup is built without a translation table or any options and still has to open. It is
    // shown first, so the mask is checked at the popup's final size.
    popup.show_at(QPoint(10, 10));
    QCoreApplication::processEvents();
    EXPECT_TRUE(popup.is_opaque());
    EXPECT_FALSE(popup.testAttribute(Qt::WA_TranslucentBackground));
    // An empty mask would mean that no shape was set. The next two checks then pin the shape:
    // corner pixel outside, centre inside.
    EXPECT_FALSE(popup.mask().isEmpty());
    EXPECT_FALSE(popup.mask().contains(QPoint(0, 0))) << "the corner is cut";
    EXPECT_TRUE(popup.mask().contains(popup.rect().center()));
    popup.close();
}

} // namespace
