/*
 * Exercises a Qt widget kit through GoogleTest: colour and geometry helpers, painted chips and
 * inputs, buttons, calendars, toasts, and icon and SVG loading. Many tests are tables of cases
 * that call a pure helper first; others build real widgets and read back palettes, dynamic
 * properties or grabbed pixels. The tests share process-wide state: the installed theme, the
 * language, the asset base override, the icon caches, the clipboard and the active window. A test
 * that changes the theme or the asset base therefore sets it back at its end, and expected colours
 * are looked up after the theme they belong to is installed. A running QApplication is needed
 * throughout.
 */
#include "gui/kit/ui_primitives.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Resolves the name against the theme installed at the moment of the call. The same token gives
// another colour after a switch, so an expectation must be evaluated after the install_app_style
// call it is meant for.
QColor token(const char* name) { return QColor(bm::theme_token(QLatin1String(name))); }

// Installs the light theme before each test of the fixture, so the result does not depend on which
// theme an earlier test left behind. Tests that switch themes themselves use plain TEST instead.
class LightTheme : public ::testing::Test {
protected:
    void SetUp() override { bm::install_app_style(qApp, QStringLiteral("light")); }
};

// ---- Outer fill ---------------------------------------------------------------------------------------

// Builds a parent chain from the outermost ancestor inwards and puts a widget at its end.
struct Chain {
    // Owns the outermost widget and, through Qt's parent-child deletion, everything below it. The
    // chain must outlive each use of leaf.
    std::unique_ptr<QWidget> root;
    QWidget* leaf = nullptr;
};

// One level of the chain. A null property means that no dynamic property is set, and value is then
// not read.
struct Ancestor {
    const char* name;
    const char* property;
    const char* value;
};

// Expects at least one ancestor, because root is taken from the first. Returning by value is fine
// for leaf: moving the unique_ptr leaves the widgets at their addresses.
Chain chain_of(const std::vector<Ancestor>& ancestors)
{
    Chain chain;
    QWidget* parent = nullptr;
    for (const Ancestor& a : ancestors) {
        auto* w = new QFrame(parent);
        // Only the first frame has no Qt parent and needs an owner here; the later ones are
        // deleted by their parents. Giving those to a smart pointer as well would delete them
        // twice.
        if (!chain.root)
            chain.root.reset(w);
        w->setObjectName(QLatin1String(a.name));
        if (a.property)
            w->setProperty(a.property, QLatin1String(a.value));
        parent = w;
    }
    // The leaf has neither name nor property, so the expected token can come from the ancestors
    // alone.
    chain.leaf = new QWidget(parent);
    return chain;
}

// One chain with the token expected under each of the two rules. They differ only in the rows with
// a day variant, which the Chip rule honours and the Input rule passes over.
struct FillCase {
    const char* name;
    std::vector<Ancestor> ancestors; // outermost first
    const char* chip;
    const char* input;
};

TEST(OuterFill, FirstMatchingAncestorDecidesTheCornerColour)
{
    // Take "day header in a card": the chain is Card, head, leaf. Going outwards from the leaf,
    // the Chip rule stops at head and gives NUTRITION_DAY_HEADER_BG, while the Input rule goes on
    // to Card and gives CARD_BG. For "day card on the page" the Input rule finds nothing and ends
    // at PAGE_BG. The "left" row shows that a panel value other than "true" counts too.
    const std::vector<FillCase> cases {
        { "on the page", { { "Page", "page", "true" } }, "PAGE_BG", "PAGE_BG" },
        { "card inside a panel", { { "Card", "panel", "true" }, { "Card", nullptr, nullptr } }, "CARD_BG", "CARD_BG" },
        { "header", { { "Header", nullptr, nullptr }, { "row", nullptr, nullptr } }, "CARD_BG", "CARD_BG" },
        { "panel property", { { "box", "panel", "left" } }, "CARD_BG", "CARD_BG" },
        { "day header in a card", { { "Card", nullptr, nullptr }, { "head", "variant", "nutritionDayHeader" } },
            "NUTRITION_DAY_HEADER_BG", "CARD_BG" },
        { "day card on the page", { { "day", "variant", "nutritionDayCard" } }, "CARD_BG", "PAGE_BG" },
        // On one ancestor the day variants are tested before the card name.
        { "card that is a day header", { { "Card", "variant", "nutritionDayHeader" } }, "NUTRITION_DAY_HEADER_BG",
            "CARD_BG" },
    };
    for (const FillCase& c : cases) {
        const Chain chain = chain_of(c.ancestors);
        EXPECT_EQ(bm::outer_fill_token(chain.leaf, bm::OuterFillRule::Chip), QLatin1String(c.chip)) << c.name;
        EXPECT_EQ(bm::outer_fill_token(chain.leaf, bm::OuterFillRule::Input), QLatin1String(c.input)) << c.name;
    }
}

TEST(OuterFill, TheWidgetItselfDoesNotCountAndNoParentGivesThePage)
{
    // The frame bears the name that would give CARD_BG, but it has no parent. The search starts
    // one level above the widget passed in, so it finds nothing, just as with a null widget.
    QFrame card;
    card.setObjectName(QStringLiteral("Card"));
    EXPECT_EQ(bm::outer_fill_token(&card, bm::OuterFillRule::Chip), QLatin1String("PAGE_BG"));
    EXPECT_EQ(bm::outer_fill_token(nullptr, bm::OuterFillRule::Input), QLatin1String("PAGE_BG"));
}

// ---- Chip ---------------------------------------------------------------------------------------------

TEST_F(LightTheme, ChipColoursFollowMacroThenPalette)
{
    // Stand for the widget's own palette colours. They are chosen apart from the tokens, so that a
    // result equal to one of them shows the argument was passed through.
    const QColor window(0x11, 0x22, 0x33);
    const QColor text(0xAA, 0xBB, 0xCC);
    // A null fill means that the window colour passed in is expected, and palette_text that the
    // text colour passed in is. In the other rows both come from theme tokens.
    struct Case {
        const char* macro;
        bool palette;
        const char* fill;
        const char* border;
        bool palette_text;
    };
    // The order of precedence is a known macro, then the palette, then the page colours. An
    // unknown macro such as "sugar" is treated like an empty one. The palette replaces fill and
    // text but not the border, which stays BORDER.
    const Case cases[] = {
        { "kcal", false, "MACRO_KCAL_BG", "MACRO_KCAL_BORDER", false },
        { "protein", false, "MACRO_PROTEIN_BG", "MACRO_PROTEIN_BORDER", false },
        { "carbs", true, "MACRO_CARBS_BG", "MACRO_CARBS_BORDER", false }, // a macro wins over the palette
        { "fat", false, "MACRO_FAT_BG", "MACRO_FAT_BORDER", false },
        { "sugar", false, "PAGE_BG", "BORDER", false },
        { "", true, nullptr, "BORDER", true },
        { "", false, "PAGE_BG", "BORDER", false },
    };
    for (const Case& c : cases) {
        const bm::ChipColors colors
            = bm::chip_colors(QStringLiteral("CARD_BG"), QLatin1String(c.macro), c.palette, window, text);
        // The outer colour depends on the surface token alone, so it is the same for each macro
        // and palette setting.
        EXPECT_EQ(colors.outer, token("CARD_BG")) << c.macro;
        EXPECT_EQ(colors.fill, c.fill ? token(c.fill) : window) << c.macro;
        EXPECT_EQ(colors.border, token(c.border)) << c.macro;
        EXPECT_EQ(colors.text, c.palette_text ? text : token("TEXT")) << c.macro;
    }
}

TEST(ChipColours, ATranslucentSurfaceGivesCornersOfItsMixOverTheCard)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    const QColor header = token("NUTRITION_DAY_HEADER_BG");
    // With an opaque header the mix would equal the header itself and the checks below would say
    // nothing about blending, so the test stops here in that case.
    ASSERT_LT(header.alpha(), 255);
    const QColor card = token("CARD_BG");
    const QColor outer = bm::chip_colors(QStringLiteral("NUTRITION_DAY_HEADER_BG"), {}, false, {}, {}).outer;
    EXPECT_EQ(outer.alpha(), 255);
    const qreal a = header.alphaF();
    // Source-over blending on an opaque card: a header channel of 0.8 at alpha 0.25 over a card
    // channel of 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5. The tolerance of 0.01 is about two and a
    // half steps of an 8-bit channel and absorbs rounding.
    EXPECT_NEAR(outer.redF(), header.redF() * a + card.redF() * (1 - a), 0.01);
    EXPECT_NEAR(outer.blueF(), header.blueF() * a + card.blueF() * (1 - a), 0.01);
    // In the light theme the corner colour is the header token unchanged. The switch also leaves
    // the light theme in place for the tests that follow.
    bm::install_app_style(qApp, QStringLiteral("light"));
    EXPECT_EQ(bm::chip_colors(QStringLiteral("NUTRITION_DAY_HEADER_BG"), {}, false, {}, {}).outer,
        token("NUTRITION_DAY_HEADER_BG"));
}

TEST(ChipGeometry, BodyIsInsetAndTextPaddingFollowsMealThenDense)
{
    // The padding is taken off the body, not off the whole widget. Meal is tested before dense, so
    // a chip with both gets the meal padding.
    struct Case {
        const char* name;
        bool meal;
        bool dense;
        QMarginsF padding;
    };
    const Case cases[] = {
        { "plain", false, false, { 10, 4, 10, 4 } },
        { "dense", false, true, { 8, 2, 8, 2 } },
        { "meal", true, false, { 8, 0, 8, 0 } },
        { "meal and dense", true, true, { 8, 0, 8, 0 } },
    };
    for (const Case& c : cases) {
        // The body starts at 1 and is 3 smaller than the widget: 80 - 3 = 77 wide and 25 - 3 = 22
        // high, with half the height, 11, as radius. The plain text rectangle is then (11, 5, 57,
        // 14), since 77 - 20 = 57 and 22 - 8 = 14.
        const bm::ChipGeometry g = bm::chip_geometry(QSize(80, 25), c.meal, c.dense);
        EXPECT_EQ(g.body, QRectF(1, 1, 77, 22)) << c.name;
        EXPECT_DOUBLE_EQ(g.radius, 11) << c.name;
        EXPECT_EQ(g.text, g.body.marginsRemoved(c.padding)) << c.name;
    }
    // A height of 6 leaves a body 3 high, whose half would be 1.5; the lower bound of 3 takes
    // over.
    EXPECT_DOUBLE_EQ(bm::chip_geometry(QSize(20, 6), false, false).radius, 3) << "the radius is at least 3";
}

TEST_F(LightTheme, ChipTakesPaletteOnlyWhenAColourIsGivenAndClicksOnLeftPress)
{
    // The text contains markup on purpose: with the plain text format the tags are shown as
    // characters instead of being interpreted as bold.
    bm::Chip plain(QStringLiteral("<b>KW 07</b>"));
    EXPECT_EQ(plain.objectName(), QLatin1String("Chip"));
    EXPECT_FALSE(plain.property("usePalette").toBool());
    EXPECT_FALSE(plain.autoFillBackground());
    EXPECT_EQ(plain.textFormat(), Qt::PlainText);
    EXPECT_EQ(plain.property("typo").toString(), QLatin1String("small"));

    // Only the background is given; the foreground is an invalid QColor. One colour is enough to
    // turn usePalette on, and the text colour left out falls back to the TEXT token.
    bm::Chip coloured(QStringLiteral("x"), {}, QColor(Qt::red), nullptr, true);
    EXPECT_TRUE(coloured.property("usePalette").toBool());
    EXPECT_TRUE(coloured.property("dense").toBool());
    EXPECT_TRUE(coloured.autoFillBackground());
    EXPECT_EQ(coloured.palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_EQ(coloured.palette().color(QPalette::WindowText), token("TEXT"));

    // Presses are sent without a release, so the count shows that the signal belongs to the press
    // itself. The right button comes first to show that it adds nothing.
    QSignalSpy clicked(&plain, &bm::Chip::clicked);
    QTest::mousePress(&plain, Qt::RightButton);
    EXPECT_EQ(clicked.count(), 0);
    QTest::mousePress(&plain, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

// ---- Inputs -------------------------------------------------------------------------------------------

TEST(InputLook, DisabledLookIsMutedAndFlatFocusShowsTheRing)
{
    for (const char* theme : { "light", "dark" }) {
        bm::install_app_style(qApp, QLatin1String(theme));
        const bool dark = QLatin1String(theme) == QLatin1String("dark");
        // Disabled and focused are both true here, and the disabled look wins: the fill is
        // GHOST_BG and the border is not the focus ring.
        const bm::InputLook off = bm::input_look(QSize(100, 30), QStringLiteral("CARD_BG"), true, true);
        EXPECT_EQ(off.outer, token("CARD_BG")) << theme;
        // The body is inset by one pixel on each side, 100 - 2 = 98 by 30 - 2 = 28. The border
        // lies half a pixel in, where a line one pixel wide covers whole pixels instead of
        // smearing over two rows.
        EXPECT_EQ(off.body, QRectF(1, 1, 98, 28)) << theme;
        EXPECT_EQ(off.border, QRectF(0.5, 0.5, 99, 29)) << theme;
        EXPECT_EQ(off.body_fill, token("GHOST_BG")) << theme;
        // Light: a translucent muted line. Dark: the plain hairline, never brighter than an enabled border.
        EXPECT_EQ(off.border_color.rgb(), token(dark ? "BORDER" : "MUTED").rgb()) << theme;
        // The line above compares rgb(), which ignores transparency, so the alpha needs a check of
        // its own.
        EXPECT_EQ(off.border_color.alpha(), dark ? 255 : 150) << theme;

        const bm::InputLook focused = bm::input_look(QSize(100, 30), QStringLiteral("PAGE_BG"), false, true);
        EXPECT_EQ(focused.body_fill, token("CARD_BG")) << theme;
        // The ring is one fixed colour in both themes, unlike the other colours here, which follow
        // the tokens.
        EXPECT_EQ(focused.border_color, QColor(0x93, 0xC5, 0xFD)) << theme;
        EXPECT_EQ(bm::input_look(QSize(100, 30), QStringLiteral("PAGE_BG"), false, false).border_color, token("BORDER"))
            << theme;
    }
}

TEST_F(LightTheme, ReadOnlyDateEditLooksDisabledButAComboOnlyWhenDisabled)
{
    bm::InputDateEdit date;
    EXPECT_EQ(date.objectName(), QLatin1String("Input"));
    EXPECT_TRUE(date.testAttribute(Qt::WA_StyledBackground));
    // The date edit's text is drawn by an inner QLineEdit with its own palette. Both palettes are
    // checked, because muting the outer widget alone could leave the visible text at full
    // strength.
    EXPECT_EQ(date.findChild<QLineEdit*>()->palette().color(QPalette::Text), token("TEXT"));
    date.setReadOnly(true);
    // Read-only is not the same as disabled in Qt: the widget stays enabled, so the look has to
    // follow a separate question, has_disabled_look().
    EXPECT_TRUE(date.isEnabled());
    EXPECT_TRUE(date.has_disabled_look());
    EXPECT_EQ(date.palette().color(QPalette::Text), token("MUTED"));
    EXPECT_EQ(date.findChild<QLineEdit*>()->palette().color(QPalette::Text), token("MUTED"));
    date.setReadOnly(false);
    EXPECT_EQ(date.palette().color(QPalette::WindowText), token("TEXT"));

    bm::InputComboBox combo;
    // lineEdit() returns null on a combo that is not editable, and the last check of this test
    // dereferences it.
    combo.setEditable(true);
    EXPECT_FALSE(combo.has_disabled_look());
    combo.setEnabled(false);
    EXPECT_TRUE(combo.has_disabled_look());
    EXPECT_EQ(combo.palette().color(QPalette::ButtonText), token("MUTED"));
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Text), token("MUTED"));
}

TEST(InputLook, ThemeSwitchReachesTheTextOfHiddenAndShownInputs)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    // The combo stays hidden during the switch while the date input is shown, so the two take
    // different ways to the new colours: one has to be right once it is shown, the other is
    // restyled in place.
    bm::InputComboBox combo;
    bm::InputDateEdit date;
    date.setReadOnly(true);
    date.show();
    bm::install_app_style(qApp, QStringLiteral("dark"));
    combo.show();
    EXPECT_EQ(combo.palette().color(QPalette::Text), token("TEXT"));
    // The sheet restyles the shown input and resets its palette; the muted text must survive that. In the
    // dark theme it is the sheet's disabled text, dimmer than MUTED.
    EXPECT_EQ(date.findChild<QLineEdit*>()->palette().color(QPalette::Text),
        QColor(bm::sheet_colour(QStringLiteral("disabled_text"), QStringLiteral("dark"))));
    // Going back must bring MUTED again, so the dark disabled text may not stick in the inner
    // editor. It also restores the theme for later tests.
    bm::install_app_style(qApp, QStringLiteral("light"));
    EXPECT_EQ(date.findChild<QLineEdit*>()->palette().color(QPalette::Text), token("MUTED"));
}

TEST(ChipPalette, GivenColoursSurviveTheStyleSheetAndAThemeSwitch)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    const QColor fg(0xF9, 0x73, 0x16);
    const QColor bg(0xFF, 0xF7, 0xED);
    // The chip sits in a parent page because showing the page makes Qt apply the application style
    // sheet to its children, and that step can replace palette colours.
    QWidget page;
    auto* chip = new bm::Chip(QStringLiteral("Ziel: 12.10.25"), fg, bg, &page, true);
    page.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(chip->palette().color(QPalette::WindowText), fg);
    EXPECT_EQ(chip->palette().color(QPalette::Window), bg);
    // The colours given at construction are fixed for the chip's life. A theme switch changes the
    // tokens around it but not these two.
    bm::install_app_style(qApp, QStringLiteral("dark"));
    EXPECT_EQ(chip->palette().color(QPalette::WindowText), fg);
    EXPECT_EQ(chip->palette().color(QPalette::Window), bg);
    const QImage image = chip->grab().toImage();
    // Row 3 of the middle column lies just inside the top edge of the pill, so it shows the
    // painted fill. The palette checks above would pass even if the painting ignored the palette.
    EXPECT_EQ(image.pixelColor(image.width() / 2, 3), bg) << "the pill is filled with the given colour";
    bm::install_app_style(qApp, QStringLiteral("light"));
}

// Each painted widget paints its corners in the surface's colour (and something else inside).
TEST_F(LightTheme, PaintedWidgetsFillTheirCornersWithTheSurfaceColour)
{
    // The name Card is what makes CARD_BG the surface. Adding the widgets to the layout makes them
    // children of the card, and without that parent their corners would take the page colour.
    QFrame card;
    card.setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(&card);
    auto* chip = new bm::Chip(QStringLiteral("KW 07"));
    chip->setProperty("macro", QStringLiteral("kcal"));
    auto* combo = new bm::InputComboBox;
    combo->addItem(QStringLiteral("Experte"));
    auto* date = new bm::InputDateEdit;
    layout->addWidget(chip);
    layout->addWidget(combo);
    layout->addWidget(date);
    card.show();
    QCoreApplication::processEvents();

    const QColor card_bg = token("CARD_BG");
    // The first and the last pixel lie outside the rounded body, so they show the surface colour a
    // widget paints behind itself. A mismatch would be visible as square corners around the
    // rounded shape.
    for (QWidget* w : std::initializer_list<QWidget*> { chip, combo, date }) {
        const QImage image = w->grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(0, 0), card_bg) << w->metaObject()->className();
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), card_bg) << w->metaObject()->className();
    }
    const QImage chip_image = chip->grab().toImage();
    EXPECT_EQ(chip_image.pixelColor(chip_image.width() / 2, 3), token("MACRO_KCAL_BG"));
}

// ---- Buttons ------------------------------------------------------------------------------------------

TEST_F(LightTheme, ButtonsCarryTheirStyleNamesAndTheHand)
{
    // Style sheets select by object name and dynamic property, so these exact strings tie the
    // classes to the sheet; renaming one here means renaming it there. NavButton's second argument
    // is the initial checked state, while a toggle starts unchecked.
    bm::PrimaryButton primary(QStringLiteral("OK"));
    bm::GhostButton ghost(QStringLiteral("Abbrechen"));
    bm::NavButton nav(QStringLiteral("Plan"), true);
    bm::ToggleButton toggle(QStringLiteral("Woche"));
    EXPECT_EQ(primary.objectName(), QLatin1String("Primary"));
    EXPECT_EQ(ghost.objectName(), QLatin1String("secondaryButton"));
    EXPECT_EQ(nav.property("variant").toString(), QLatin1String("nav"));
    EXPECT_TRUE(nav.isCheckable() && nav.isChecked());
    EXPECT_TRUE(toggle.isCheckable() && !toggle.isChecked());
    for (QWidget* w : std::initializer_list<QWidget*> { &primary, &ghost, &nav, &toggle })
        EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
}

TEST(IconGhostButton, KindsPickIconSizeAndStyle)
{
    // The style column is the value of the button's "kind" property, which is not the kind passed
    // to the constructor: "send" ends up with the property "ai", "menu" with "default".
    struct Case {
        const char* kind;
        const char* asset; // nullptr: painted
        QSize size;
        const char* style;
        bool raise;
    };
    const Case cases[] = {
        { "receive", "ai_small.png", { 32, 26 }, "ai", true },
        { "send", "folder_ai.png", { 32, 26 }, "ai", true },
        { "json_export", "json_raw.png", { 32, 26 }, "ai", true },
        { "json", "json_raw.png", { 34, 34 }, "default", false },
        { "menu", nullptr, { 34, 34 }, "default", false },
    };
    for (const Case& c : cases) {
        // A spec describes either an image file or a painted drawing. Rows without an asset must
        // name the drawing in painted_kind, here the same word as the kind.
        const bm::IconGhostSpec spec = bm::icon_ghost_spec(QLatin1String(c.kind));
        if (c.asset)
            EXPECT_TRUE(spec.asset.endsWith(QStringLiteral("/assets/") + QLatin1String(c.asset))) << c.kind;
        else
            EXPECT_EQ(spec.painted_kind, QLatin1String(c.kind));
        bm::IconGhostButton button(QLatin1String(c.kind), QStringLiteral("tip"));
        EXPECT_EQ(button.size(), c.size) << c.kind;
        EXPECT_EQ(button.property("kind").toString(), QLatin1String(c.style)) << c.kind;
        EXPECT_EQ(button.property("variant").toString(), QLatin1String("iconGhost")) << c.kind;
        EXPECT_EQ(button.autoRaise(), c.raise) << c.kind;
        EXPECT_EQ(button.iconSize(), QSize(18, 18)) << c.kind;
        EXPECT_FALSE(button.icon().isNull()) << c.kind;
        EXPECT_EQ(button.toolTip(), QLatin1String("tip"));
    }
}

TEST(IconGhostButton, MissingImagesFallBackOrGiveAnEmptyIcon)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("assets")));
    // This one image is the whole asset folder of the test, so each kind below shows what happens
    // when its own file is absent.
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/folder_small.png"),
        dir.filePath(QStringLiteral("assets/folder_small.png"))));
    // The override holds for the whole process until it is reset with nullopt at the end. Without
    // that reset later tests would look for their images in a deleted directory.
    bm::set_asset_base_override(bm::AssetBase { dir.path(), true });

    // Three outcomes for a missing file: "send" takes folder_small.png in place of folder_ai.png,
    // "json_export" drops the file and is painted as "json", and "receive" has no substitute and
    // gets a null icon.
    EXPECT_EQ(
        bm::icon_ghost_spec(QStringLiteral("send")).asset, dir.path() + QStringLiteral("/assets/folder_small.png"));
    const bm::IconGhostSpec json = bm::icon_ghost_spec(QStringLiteral("json_export"));
    EXPECT_TRUE(json.asset.isEmpty());
    EXPECT_EQ(json.painted_kind, QLatin1String("json"));
    bm::IconGhostButton receive(QStringLiteral("receive"), {});
    EXPECT_TRUE(receive.icon().isNull()) << "ai_small.png is missing and has no fallback";

    bm::set_asset_base_override(std::nullopt);
}

TEST(IconGhostButton, PaintedIconsTakeTheThemesTextColourAlsoAfterASwitch)
{
    // Reads the icon from the button anew on each call, so it sees whatever icon the button holds
    // after a theme switch.
    auto ink = [](const QToolButton& button) {
        // The base line of the pencil, a full-strength pixel of the 20 px drawing.
        const QColor c = button.icon().pixmap(QSize(20, 20)).toImage().pixelColor(10, 16);
        // Only the three colour channels are compared, so the pixel's opacity plays no part.
        return QColor(c.red(), c.green(), c.blue()).name();
    };
    bm::install_app_style(qApp, QStringLiteral("light"));
    // The same button object is read before and after the switch; it has to renew its icon by
    // itself. The second button does the same in the other direction, from dark to light.
    bm::IconGhostButton edit(QStringLiteral("edit"), {});
    EXPECT_EQ(ink(edit), QStringLiteral("#0f172a"));
    bm::install_app_style(qApp, QStringLiteral("dark"));
    EXPECT_EQ(ink(edit), QStringLiteral("#e5e7eb"));
    bm::IconGhostButton made_in_dark(QStringLiteral("edit"), {});
    EXPECT_EQ(ink(made_in_dark), QStringLiteral("#e5e7eb"));
    bm::install_app_style(qApp, QStringLiteral("light"));
    EXPECT_EQ(ink(made_in_dark), QStringLiteral("#0f172a"));
}

// ---- Calendars ------------------------------------------------------------------------------------------

TEST(Calendar, SpeaksTheProgramsLanguageInTheThemesColoursWithTheKitsArrows)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    // The object is not passed to anything: constructing it is what makes French the language that
    // theme_calendar picks up.
    const bm::I18n french(bm::I18n::default_base_dir(), QStringLiteral("fr"));
    QCalendarWidget calendar;
    bm::theme_calendar(&calendar);
    EXPECT_EQ(calendar.locale().language(), QLocale::French);
    EXPECT_EQ(calendar.firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(calendar.weekdayTextFormat(Qt::Tuesday).foreground().color(), token("TEXT"));
    EXPECT_EQ(calendar.weekdayTextFormat(Qt::Sunday).foreground().color(), token("PRIMARY")) << "not the stock red";
    // These are the object names Qt gives the month buttons inside QCalendarWidget; there is no
    // public accessor for them.
    for (const char* name : { "qt_calendar_prevmonth", "qt_calendar_nextmonth" }) {
        auto* arrow = calendar.findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(arrow, nullptr) << name;
        const QImage image = arrow->icon().pixmap(QSize(16, 16)).toImage();
        // The chevron points sideways: its tip sits in the middle row, at the left or right edge's half.
        int left_ink = 0;
        int right_ink = 0;
        // Each pixel with an alpha above 60 adds one to the half it lies in: columns 0 to 7 are
        // left, 8 to 15 right. The threshold drops faint antialiased edges.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                (x < 8 ? left_ink : right_ink) += image.pixelColor(x, y).alpha() > 60;
        EXPECT_GT(left_ink + right_ink, 0) << name;
        // EXPECT_NE on two booleans acts as an exclusive or. For the previous month the right side
        // is false, so the left half must hold more ink; for the next month it is true, so the
        // left half must not.
        EXPECT_NE(left_ink > right_ink, QLatin1String(name) == QLatin1String("qt_calendar_nextmonth")) << name;
    }

    // A later language and theme reach the calendar when it is shown again.
    calendar.hide();
    // Language and theme both change while the calendar is hidden, and theme_calendar is not
    // called again. The French object is still alive, so the one constructed last decides.
    const bm::I18n german(bm::I18n::default_base_dir(), QStringLiteral("de"));
    bm::install_app_style(qApp, QStringLiteral("light"));
    calendar.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(calendar.locale().language(), QLocale::German);
    EXPECT_EQ(calendar.weekdayTextFormat(Qt::Tuesday).foreground().color(), token("TEXT"));
}

TEST(Calendar, TheKitsDateInputThemesItsPopUp)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    const bm::I18n german(bm::I18n::default_base_dir(), QStringLiteral("de"));
    bm::InputDateEdit date;
    // calendarWidget() needs the pop-up to be switched on; otherwise it returns null. The test
    // never calls theme_calendar, so the language and weekend colour checked below must be set by
    // InputDateEdit itself.
    date.setCalendarPopup(true);
    date.show();
    QCoreApplication::processEvents();
    ASSERT_NE(date.calendarWidget(), nullptr);
    EXPECT_EQ(date.calendarWidget()->locale().language(), QLocale::German);
    EXPECT_EQ(date.calendarWidget()->weekdayTextFormat(Qt::Saturday).foreground().color(), token("PRIMARY"));
}

// ---- Framed text area, blink ----------------------------------------------------------------------------

TEST_F(LightTheme, FramedTextAreaFollowsTheEditorsFocus)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new QPlainTextEdit;
    // The editor has no parent at this point; wrapping moves it into the new frame, which then
    // owns it. The margins are all different so that a swapped side would be noticed.
    QFrame* frame = bm::wrap_text_area(editor, QMargins(1, 2, 3, 4));
    // A second widget that can take the focus, so that the editor can lose it within the same
    // window.
    auto* other = new QLineEdit;
    layout->addWidget(frame);
    layout->addWidget(other);

    EXPECT_EQ(frame->objectName(), QLatin1String("TextAreaFrame"));
    EXPECT_EQ(editor->parentWidget(), frame);
    EXPECT_EQ(editor->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(frame->layout()->contentsMargins(), QMargins(1, 2, 3, 4));
    EXPECT_EQ(frame->layout()->spacing(), 0);
    // The helper that mirrors the focus is stored in a property, which does not own it. Being a
    // child of the frame ties its life to the frame's.
    EXPECT_EQ(frame->property("_bm_focus_sync").value<QObject*>()->parent(), frame);
    EXPECT_FALSE(frame->property("focused").toBool());

    window.show();
    window.activateWindow();
    // Qt delivers focus changes only in the active window, so setFocus() before activation would
    // leave the property unchanged.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    editor->setFocus();
    // No events are processed between setFocus() and the check: the property has to change within
    // the focus event itself.
    EXPECT_TRUE(frame->property("focused").toBool());
    other->setFocus();
    EXPECT_FALSE(frame->property("focused").toBool());
}

TEST(Blink, TimerTogglesTheAlternatePhaseAndStopsWithBothPropertiesOff)
{
    QWidget button;
    // Stopping first is allowed and still writes both properties as false. isValid() is used for
    // blinkAlt because toBool() gives false for a property that was never set as well.
    bm::set_button_blinking(&button, false);
    EXPECT_EQ(button.findChild<QTimer*>(), nullptr) << "stopping a button that never blinked makes no timer";
    EXPECT_FALSE(button.property("blinkOn").toBool());
    EXPECT_TRUE(button.property("blinkAlt").isValid());

    bm::set_button_blinking(&button, true);
    // Starting twice must reuse the running timer. Two timers would both flip the phase, and the
    // blinking would become irregular or cancel out.
    bm::set_button_blinking(&button, true);
    const QList<QTimer*> timers = button.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1) << "one timer per button";
    EXPECT_EQ(timers.front()->interval(), 320);
    EXPECT_TRUE(timers.front()->isActive());
    EXPECT_TRUE(button.property("blinkOn").toBool());
    EXPECT_FALSE(button.property("blinkAlt").toBool());
    // Fires the timer by hand instead of waiting 320 ms. The empty braces build the private
    // argument that Qt puts on this signal, whose type can't be named here. Two ticks take the
    // phase from false to true and back.
    emit timers.front()->timeout({});
    EXPECT_TRUE(button.property("blinkAlt").toBool());
    emit timers.front()->timeout({});
    EXPECT_FALSE(button.property("blinkAlt").toBool());

    // Stopping keeps the timer object and only deactivates it, so the pointer from above is still
    // valid and a later start can use it again.
    bm::set_button_blinking(&button, false);
    EXPECT_FALSE(timers.front()->isActive());
    EXPECT_FALSE(button.property("blinkOn").toBool());
    EXPECT_FALSE(button.property("blinkAlt").toBool());
}

// ---- Clipboard ----------------------------------------------------------------------------------------

TEST(Clipboard, PlainTextRoundTrips)
{
    // The bicycle lies outside the basic Unicode plane and takes two UTF-16 units, and the line
    // break could be altered on the way, so both test that the text comes back unit for unit.
    bm::clipboard_set_text(QStringLiteral("Woche 7 🚴\nZ2"));
    EXPECT_EQ(bm::clipboard_get_text(), QStringLiteral("Woche 7 🚴\nZ2"));
    // Setting an empty text has to replace the previous one, not be ignored.
    bm::clipboard_set_text({});
    EXPECT_EQ(bm::clipboard_get_text(), QString());
}

// ---- Toasts -------------------------------------------------------------------------------------------

struct ToastCall {
    // Records one received call, so that a test can check what arrived and how often.
    QString text;
    int timeout_ms = -1;
    QString kind;
    bool with_kind = false;
};

// A window that can show toasts. The kit has no knowledge of this class, so it finds show_toast
// through Qt's meta-object system; Q_OBJECT and Q_INVOKABLE are what make that possible, and the
// name and parameter types are the contract. The moc output included at the end of the source is
// needed for classes defined here.
class ToastHost : public QWidget {
    Q_OBJECT
public:
    std::vector<ToastCall> calls;
    Q_INVOKABLE void show_toast(const QString& text, int timeout_ms, const QString& kind)
    {
        calls.push_back({ text, timeout_ms, kind, true });
    }
};

// Offers the shorter signature without a kind. The kit must fit the call to it and drop the kind,
// since a meta-object call with arguments that don't match fails.
class KindlessToastHost : public QWidget {
    Q_OBJECT
public:
    std::vector<ToastCall> calls;
    Q_INVOKABLE void show_toast(const QString& text, int timeout_ms)
    {
        calls.push_back({ text, timeout_ms, {}, false });
    }
};

// Plays a window whose toast fails. The exception must not leave try_show_toast, and the toast
// must then go to the active window.
class ThrowingToastHost : public QWidget {
    Q_OBJECT
public:
    Q_INVOKABLE void show_toast(const QString&, int, const QString&) { throw std::runtime_error("broken"); }
};

// Returns void because GoogleTest's ASSERT macros need that. A failed ASSERT leaves only this
// helper, not the test that called it.
void activate(QWidget* w)
{
    w->show();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
}

TEST(Toast, ReachesTheTopLevelWindowWithTrimmedTextTimeAndKind)
{
    // The order of declaration matters: children on the stack must come after their parent, so
    // that they are destroyed first and detach themselves. In reverse order the parent would try
    // to delete stack objects.
    ToastHost host;
    QWidget inner(&host);
    QWidget leaf(&inner);
    bm::try_show_toast(&leaf, QStringLiteral("  Gespeichert \n"), 2600, QStringLiteral("success"));
    // Nothing is left of this text after trimming, so the count below stays at one. The trimming
    // comes before the decision whether to show anything.
    bm::try_show_toast(&leaf, QStringLiteral(" \t\n"));
    ASSERT_EQ(host.calls.size(), 1u) << "a blank text shows nothing";
    EXPECT_EQ(host.calls[0].text, QLatin1String("Gespeichert"));
    EXPECT_EQ(host.calls[0].timeout_ms, 2600);
    EXPECT_EQ(host.calls[0].kind, QLatin1String("success"));

    KindlessToastHost kindless;
    QWidget child(&kindless);
    bm::try_show_toast(&child, QStringLiteral("Hallo"), 1000, QStringLiteral("info"));
    ASSERT_EQ(kindless.calls.size(), 1u) << "a toast operation without kind gets text and time";
    EXPECT_EQ(kindless.calls[0].timeout_ms, 1000);
}

TEST(Toast, FallsBackToTheActiveWindowWhenTheOwnWindowHasNoneOrFails)
{
    ToastHost active;
    activate(&active);

    // Neither this window nor the throwing one is shown, so the first host stays the active window
    // all the way through and can collect the toasts.
    QWidget plain;
    QWidget leaf(&plain);
    bm::try_show_toast(&leaf, QStringLiteral("eins"));
    ThrowingToastHost throwing;
    QWidget inside(&throwing);
    bm::try_show_toast(&inside, QStringLiteral("zwei"));
    bm::try_show_toast(nullptr, QStringLiteral("drei"));

    // One call for each way to the fallback: a window without show_toast, a window whose
    // show_toast throws, and no widget at all. The first also shows the defaults, 3000 ms and an
    // empty kind.
    ASSERT_EQ(active.calls.size(), 3u);
    EXPECT_EQ(active.calls[0].text, QLatin1String("eins"));
    EXPECT_EQ(active.calls[0].timeout_ms, 3000);
    EXPECT_TRUE(active.calls[0].kind.isEmpty());
    EXPECT_EQ(active.calls[1].text, QLatin1String("zwei"));
}

TEST(Toast, AModalDialogWithoutToastsSwallowsItsWidgetsToasts)
{
    ToastHost main_window;
    main_window.show();
    // The dialog has the main window as parent but is a window of its own, so the page's window is
    // the dialog. The search does not climb on to the dialog's parent, although that one could
    // show the toast.
    QDialog dialog(&main_window);
    QWidget page(&dialog);
    dialog.setModal(true);
    activate(&dialog);
    // The result means something only if the dialog really is active; with the main window active,
    // the fallback would reach it.
    ASSERT_EQ(QApplication::activeWindow(), &dialog);

    bm::try_show_toast(&page, QStringLiteral("nicht sichtbar"));
    EXPECT_TRUE(main_window.calls.empty()) << "the dialog is the widget's window and the active window";
}

// ---- Painted action icons -----------------------------------------------------------------------------

TEST(ActionIcons, EachKindDrawsItsShapeInTheColourOnTransparency)
{
    // Each kind is checked at two points of the 20 by 20 image: one that its lines must cover and
    // one that must stay fully transparent. Moving a shape means picking new points.
    struct Case {
        const char* kind;
        QPoint inked;
        QPoint clear;
    };
    const Case cases[] = {
        { "send", { 10, 9 }, { 5, 5 } }, // the diagonal; the upper left stays clear
        { "receive", { 10, 9 }, { 15, 15 } }, { "export", { 10, 6 }, { 2, 2 } }, // the arrow's shaft
        { "menu", { 10, 14 }, { 5, 10 } }, // the lowest dot; nothing beside the column
        { "edit", { 10, 16 }, { 3, 3 } }, // the base line
        { "unknown", { 10, 10 }, { 5, 5 } }, // a small dot
    };
    const QColor colour(0x12, 0x34, 0x56);
    for (const Case& c : cases) {
        const QImage image = bm::action_icon_image(QLatin1String(c.kind), colour);
        EXPECT_EQ(image.size(), QSize(20, 20)) << c.kind;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << c.kind;
        EXPECT_EQ(image.pixelColor(c.clear).alpha(), 0) << c.kind;
        const QColor ink = image.pixelColor(c.inked);
        // Antialiasing can leave a line pixel partly transparent, so a fair amount of ink is asked
        // for, not full opacity. The colour is then compared without alpha.
        EXPECT_GT(ink.alpha(), 100) << c.kind;
        EXPECT_EQ(QColor(ink.red(), ink.green(), ink.blue()).name(), colour.name()) << c.kind;
    }
    // Called without a colour, so the default applies. Only the amount of ink is checked here, not
    // where it lies.
    const QImage json = bm::action_icon_image(QStringLiteral("json"));
    int inked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            inked += json.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(inked, 10) << "the braces are drawn";
    EXPECT_FALSE(bm::make_action_icon(QStringLiteral("edit")).isNull());
}

// ---- SVG assets ---------------------------------------------------------------------------------------

TEST(SvgAsset, DeviceSideRoundsHalvesToEvenAndIsAtLeastOne)
{
    struct Case {
        int size;
        qreal dpr;
        int side;
    };
    // Halves go to the even neighbour: 18 * 1.25 = 22.5 gives 22 and 3 * 1.5 = 4.5 gives 4, where
    // rounding up would give 23 and 5, while 5 * 1.5 = 7.5 gives 8. The last two rows round to 0
    // and are lifted to 1, so a pixmap never has an empty side.
    const Case cases[] = { { 34, 1.0, 34 }, { 34, 1.5, 51 }, { 18, 1.25, 22 }, { 3, 1.5, 4 }, { 5, 1.5, 8 },
        { 1, 0.1, 1 }, { 0, 2.0, 1 } };
    for (const Case& c : cases)
        EXPECT_EQ(bm::device_pixel_side(c.size, c.dpr), c.side) << c.size << " at " << c.dpr;
}

TEST(SvgAsset, DrawsAtTheRatioAndShowsAtTheLogicalSize)
{
    // The size is in logical pixels: 34 at a ratio of 1.5 is drawn on 51 device pixels, yet a
    // layout still sees 34. The ratio must be set on the pixmap for that, or it would show at 51.
    const QPixmap pixmap = bm::render_svg_asset(QStringLiteral("assets/link.svg"), 34, {}, 1.5);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), QSize(51, 51));
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 1.5);
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(34, 34));
    const QImage image = pixmap.toImage();
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the square starts transparent";
    // The drawing keeps its own stroke colour without a tint.
    bool stroke_seen = false;
    // Both loops end at the first fully opaque pixel in the stroke's colour. Edge pixels are
    // skipped by the alpha test, since blending can shift their colour.
    for (int y = 0; y < image.height() && !stroke_seen; ++y)
        for (int x = 0; x < image.width() && !stroke_seen; ++x) {
            const QColor c = image.pixelColor(x, y);
            stroke_seen = c.alpha() == 255 && c.name() == QStringLiteral("#64748b");
        }
    EXPECT_TRUE(stroke_seen);
}

TEST(SvgAsset, TintKeepsTheShapeAndMultipliesItsAlpha)
{
    // Same file, size and ratio as the tinted drawing, so the two images can be compared pixel by
    // pixel.
    const QImage plain = bm::render_svg_asset(QStringLiteral("assets/link.svg"), 24, {}, 1.0).toImage();
    const QImage tinted
        = bm::render_svg_asset(QStringLiteral("assets/link.svg"), 24, QColor(255, 0, 0, 200), 1.0).toImage();
    ASSERT_EQ(plain.size(), tinted.size());
    int max_alpha = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QColor p = plain.pixelColor(x, y);
            const QColor t = tinted.pixelColor(x, y);
            ASSERT_EQ(p.alpha() == 0, t.alpha() == 0) << x << "," << y;
            if (t.alpha() == 0)
                continue;
            // The tint's alpha of 200 scales the drawing's own: 255 becomes 200 and 128 becomes
            // 100. The margin of 2 covers rounding in 8-bit channels.
            EXPECT_NEAR(t.alpha(), p.alpha() * 200 / 255, 2) << x << "," << y;
            // Faint pixels are left out of the colour check, because converting them back from
            // premultiplied form loses too much precision.
            if (t.alpha() > 100) {
                EXPECT_GE(t.red(), 250) << x << "," << y;
                EXPECT_LE(std::max(t.green(), t.blue()), 5) << x << "," << y;
            }
            max_alpha = std::max(max_alpha, t.alpha());
        }
    // Shows that the drawing had practically opaque pixels and that they were scaled. A blank
    // image would pass all the checks in the loop.
    EXPECT_NEAR(max_alpha, 200, 1);
}

// Drawings are kept per file, size, ratio and tint: a repeat shares the first drawing, and another tint (the
// other theme's colour) is drawn anew in that colour, also after the first one was kept.
TEST(SvgAsset, KeptDrawingsAreSharedPerTintAndAnotherTintIsDrawnInItsColour)
{
    // Equal cache keys mean that two pixmaps share the same data, which is how the test tells a
    // kept drawing from a new one with equal pixels.
    const QString rel = QStringLiteral("assets/dots.svg");
    const QPixmap light = bm::render_svg_asset(rel, 20, QColor(QStringLiteral("#0f172a")), 1.0);
    const QPixmap again = bm::render_svg_asset(rel, 20, QColor(QStringLiteral("#0f172a")), 1.0);
    const QPixmap dark = bm::render_svg_asset(rel, 20, QColor(QStringLiteral("#e2e8f0")), 1.0);
    // Asked for again after the dark drawing, to show that the second tint is kept beside the
    // first and does not push it out.
    const QPixmap light_after = bm::render_svg_asset(rel, 20, QColor(QStringLiteral("#0f172a")), 1.0);
    ASSERT_FALSE(light.isNull());
    ASSERT_FALSE(dark.isNull());
    EXPECT_EQ(again.cacheKey(), light.cacheKey());
    EXPECT_EQ(light_after.cacheKey(), light.cacheKey());
    EXPECT_NE(dark.cacheKey(), light.cacheKey());
    // Finds the pixel with the highest alpha, where the tint is least distorted by antialiasing.
    // If nothing is drawn it returns transparent, which fails the colour checks.
    const auto strongest = [](const QImage& image) {
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha())
                    best = image.pixelColor(x, y);
        return best;
    };
    EXPECT_EQ(strongest(light.toImage()).name(), QStringLiteral("#0f172a"));
    EXPECT_EQ(strongest(dark.toImage()).name(), QStringLiteral("#e2e8f0"));
    EXPECT_NE(bm::render_svg_asset(rel, 24, QColor(QStringLiteral("#0f172a")), 1.0).size(), light.size());
}

// One shared icon per file; a file that was missing is looked for again, and a moved asset base starts afresh.
TEST(SvgAsset, FileIconsAreSharedPerFileAndAMissingFileIsLookedForAgain)
{
    const QIcon first = bm::asset_file_icon(QStringLiteral("assets/summary_clean.svg"));
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(bm::asset_file_icon(QStringLiteral("assets/summary_clean.svg")).cacheKey(), first.cacheKey());

    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("assets")));
    bm::set_asset_base_override(bm::AssetBase { dir.path(), true });
    // The icon kept from the usual base must not be handed out under the new one, where the file
    // does not exist yet.
    EXPECT_TRUE(bm::asset_file_icon(QStringLiteral("assets/summary_clean.svg")).isNull());
    EXPECT_TRUE(bm::render_svg_asset(QStringLiteral("assets/summary_clean.svg"), 20).isNull());
    // The file appears after two failed lookups and no cache is cleared in between, so a miss must
    // not be remembered.
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/summary_clean.svg"),
        dir.filePath(QStringLiteral("assets/summary_clean.svg"))));
    const QIcon copied = bm::asset_file_icon(QStringLiteral("assets/summary_clean.svg"));
    EXPECT_FALSE(copied.isNull());
    EXPECT_NE(copied.cacheKey(), first.cacheKey());
    EXPECT_FALSE(bm::render_svg_asset(QStringLiteral("assets/summary_clean.svg"), 20).isNull());
    bm::set_asset_base_override(std::nullopt);
}

// An icon whose images a worker decoded ahead is the icon read in place: the same sizes and pixels, kept once.
TEST(SvgAsset, AnIconDecodedAheadIsTheIconReadInPlace)
{
    for (const char* rel : { "assets/app.ico", "assets/brindlemar_splash.png", "assets/summary_clean.svg" }) {
        SCOPED_TRACE(rel);
        const QString name = QLatin1String(rel);
        // The reference: Qt reads the file directly, past the kit's caches.
        const QIcon in_place(bm::asset_path(name));
        // Empties the caches, so that the prefetch has to decode and can't fall back on an icon
        // kept earlier.
        bm::clear_asset_icon_caches();
        bm::prefetch_asset_file_icon(name);
        bm::prefetch_asset_file_icon(name); // a second ask while it decodes changes nothing
        // Asked for right after the prefetch, which may still be running. The icon returned must
        // be complete in either case.
        const QIcon ahead = bm::asset_file_icon(name);
        ASSERT_FALSE(ahead.isNull());
        EXPECT_EQ(ahead.availableSizes(), in_place.availableSizes());
        // An icon can report no fixed sizes, as a scalable one may; a single size of 48 by 48 then
        // stands in, so that pixels are still compared.
        const QList<QSize> sizes = in_place.availableSizes().isEmpty() ? QList<QSize> { QSize(48, 48) }
                                                                       : in_place.availableSizes();
        for (const QSize& size : sizes)
            EXPECT_EQ(ahead.pixmap(size).toImage(), in_place.pixmap(size).toImage()) << size.width();
        bm::prefetch_asset_file_icon(name); // kept: nothing to decode again
        // The equal key shows that the third prefetch did not replace the icon already kept.
        EXPECT_EQ(bm::asset_file_icon(name).cacheKey(), ahead.cacheKey());
    }
    bm::clear_asset_icon_caches();
}

TEST(SvgAsset, AMissingOrInvalidFileGivesNoPixmap)
{
    QTemporaryDir dir;
    QFile bad(dir.path() + QStringLiteral("/assets/bad.svg"));
    // The folder has to exist before the file is opened, because QFile creates the file but not
    // its directories.
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/assets")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("<svg this is not");
    // Closing writes out the buffered bytes, so the renderer reads the broken markup and not an
    // empty file.
    bad.close();
    bm::set_asset_base_override(bm::AssetBase { dir.path(), true });
    EXPECT_TRUE(bm::render_svg_asset(QStringLiteral("assets/bad.svg"), 20).isNull());
    // With a tint given, a missing file must still yield a null pixmap and not a square filled
    // with the tint.
    EXPECT_TRUE(bm::render_svg_asset(QStringLiteral("assets/missing.svg"), 20, Qt::red).isNull());
    bm::set_asset_base_override(std::nullopt);
}

} // namespace

#include "test_ui_primitives.moc"
