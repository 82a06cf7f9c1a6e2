/*
 * Checks the application's look at three levels: the colour tables, the text of the generated
 * style sheet, and the pixels, palettes and fonts that widgets end up with. Installing a style
 * changes the whole application, so tests that depend on a theme install it themselves instead of
 * relying on what an earlier test left. Widgets are then given the object names and properties the
 * sheet selects on and compared with the token or sheet colour of that theme. The order of install
 * and widget creation matters in the last groups, where existing and later widgets are treated
 * differently.
 */
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/image_probes.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using bm::test::strongest_pixel;

namespace {

QString token(const char* name) { return bm::theme_token(QLatin1String(name)); }

// Drops the alpha channel, so comparisons through it see red, green and blue alone. Qt writes the
// digits in lower case, which is why token values go through lower() before they are compared.
std::string hex(const QColor& c) { return c.name(QColor::HexRgb).toStdString(); }

std::string lower(const QString& text) { return text.toLower().toStdString(); }

// Grabbing renders the widget even if it was not shown. The middle is taken from the picture's own
// size, so an 80 x 40 button is probed at (40, 20).
QColor centre_pixel(QWidget* w)
{
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Collects what the toolkit says about style sheets while it lives.
class StyleMessages {
public:
    // Empties the shared list before the handler goes in, so a capture starts from nothing.
    // Captures must not overlap, since an inner one would wipe the messages of the outer.
    StyleMessages()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&StyleMessages::handle);
    }
    ~StyleMessages() { qInstallMessageHandler(m_previous); }
    const QStringList& messages() const { return s_messages; }

private:
    // While a capture lives, messages that do not match are dropped, not passed on to the previous
    // handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        static const QRegularExpression style_words(
            QStringLiteral("stylesheet|style sheet|Unknown property|does not have a property"),
            QRegularExpression::CaseInsensitiveOption);
        if (style_words.match(msg).hasMatch())
            s_messages.append(msg);
    }
    // Static because Qt takes a plain function pointer as handler, which cannot carry an object.
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// Points the asset lookup elsewhere for one scope. The end clears the override instead of
// restoring an earlier one, so two of these must not be nested.
struct BaseOverride {
    explicit BaseOverride(bm::AssetBase base) { bm::set_asset_base_override(std::move(base)); }
    ~BaseOverride() { bm::set_asset_base_override(std::nullopt); }
};

// ---- Tokens and the current theme ----

TEST(Theme, InstallTakesTheTrimmedLowerCasedName)
{
    struct Row {
        const char* given;
        const char* current;
        const char* text_token;
    };
    // Blank names become "light". An unknown name such as "sepia" stays the current name, yet its
    // tokens come from the light table.
    const Row rows[] = {
        { " Dark ", "dark", "#E5E7EB" },
        { "DARK", "dark", "#E5E7EB" },
        { "", "light", "#0F172A" },
        { "  ", "light", "#0F172A" },
        { "Sepia ", "sepia", "#0F172A" },
        { "light", "light", "#0F172A" },
    };
    for (const Row& row : rows) {
        bm::install_app_style(qApp, QLatin1String(row.given));
        EXPECT_EQ(bm::current_theme(), QLatin1String(row.current)) << row.given;
        EXPECT_EQ(token("TEXT"), QLatin1String(row.text_token)) << row.given;
    }
}

TEST(Theme, TokenLookupFallsBackForNamesThatAreNoToken)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    EXPECT_EQ(bm::theme_token(QStringLiteral("NOPE")), QString());
    EXPECT_EQ(bm::theme_token(QStringLiteral("NOPE"), QStringLiteral("#123456")), QStringLiteral("#123456"));
    // The fallback is the light theme's text colour, so getting the dark value shows that a known
    // token ignores the fallback.
    EXPECT_EQ(bm::theme_token(QStringLiteral("TEXT"), QStringLiteral("#0F172A")), QStringLiteral("#E5E7EB"));
}

TEST(Theme, BothTablesHoldTheSameTwentyValidColours)
{
    const bm::ThemeTokens& light = bm::theme_tokens(QStringLiteral("light"));
    const bm::ThemeTokens& dark = bm::theme_tokens(QStringLiteral(" Dark"));
    QStringList names;
    // Entries are compared by index, so both tables have to list the names in the same order.
    for (size_t i = 0; i < light.size(); ++i) {
        EXPECT_EQ(light[i].name, dark[i].name);
        EXPECT_TRUE(QColor(QString(light[i].value)).isValid()) << light[i].name.data();
        EXPECT_TRUE(QColor(QString(dark[i].value)).isValid()) << dark[i].name.data();
        names.append(light[i].name);
    }
    // With repeated names removed, the count is that of distinct tokens; a name entered twice
    // would make it fall short of 20.
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 20);
    // Comparing addresses shows that an unknown theme gets the light table itself, not an equal
    // copy.
    EXPECT_EQ(&bm::theme_tokens(QStringLiteral("solarized")), &light);
}

TEST(Theme, EightDigitDarkValuesReadAlphaFirst)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    const QColor train(token("BADGE_TRAIN_BORDER"));
    // Qt reads eight digits as #AARRGGBB: 0x7A is 122 of 255, about 48 percent opaque. With the
    // alpha put last, the colour would come out different altogether.
    EXPECT_EQ(train.alpha(), 0x7A);
    EXPECT_EQ(hex(train), hex(QColor(token("PRIMARY"))));
    const QColor meal(token("BADGE_MEAL_BORDER"));
    EXPECT_EQ(meal.alpha(), 0x73);
    EXPECT_EQ(hex(meal), "#10b981");
    EXPECT_EQ(QColor(token("NUTRITION_DAY_HEADER_BG")).alpha(), 0x29);
}

// ---- Style sheet text ----

TEST(StyleSheet, ThemeNameSpellingsGiveTheSameSheet)
{
    const QString dark = bm::build_stylesheet(QStringLiteral("dark"));
    const QString light = bm::build_stylesheet(QStringLiteral("light"));
    EXPECT_EQ(bm::build_stylesheet(QStringLiteral("Dark")), dark);
    EXPECT_EQ(bm::build_stylesheet(QStringLiteral(" dark ")), dark);
    EXPECT_EQ(bm::build_stylesheet(QString()), light);
    EXPECT_EQ(bm::build_stylesheet(QStringLiteral("solarized")), light);
    EXPECT_NE(dark, light);
}

TEST(StyleSheet, EveryIconUrlUsesForwardSlashes)
{
    // A Windows path is the hard case, because a backslash starts an escape in a style sheet and
    // would spoil the file name.
    const BaseOverride guard({ QStringLiteral("C:\\Program Files\\Brindlemar"), true });
    for (const char* theme : { "light", "dark" }) {
        const QString sheet = bm::build_stylesheet(QLatin1String(theme));
        static const QRegularExpression url(QStringLiteral("url\\(\"([^\"]*)\"\\)"));
        QStringList files;
        for (const QRegularExpressionMatch& m : url.globalMatch(sheet)) {
            EXPECT_FALSE(m.captured(1).contains(QLatin1Char('\\'))) << m.captured(1).toStdString();
            EXPECT_TRUE(m.captured(1).startsWith(QLatin1String("C:/Program Files/Brindlemar/assets/")));
            // Keeps the part behind the last slash, so the comparison below concerns file names
            // and not the folders between.
            files.append(m.captured(1).section(QLatin1Char('/'), -1));
        }
        files.removeDuplicates();
        files.sort();
        // Holds the theme's name, which is part of the muted icons' file names: the dark sheet
        // must ask for "plus-muted-dark.svg". An icon of the other theme would make the lists
        // differ.
        const QString muted = QLatin1String(theme);
        QStringList expected { QStringLiteral("check.svg"), QStringLiteral("chevron-down.svg"),
            QStringLiteral("chevron-down-muted-%1.svg").arg(muted), QStringLiteral("plus.svg"),
            QStringLiteral("minus.svg"), QStringLiteral("plus-muted-%1.svg").arg(muted),
            QStringLiteral("minus-muted-%1.svg").arg(muted) };
        expected.sort();
        EXPECT_EQ(files, expected) << theme;
    }
}

class BothThemes : public ::testing::TestWithParam<const char*> {
protected:
    QString theme() const { return QLatin1String(GetParam()); }
};

TEST_P(BothThemes, InstallingTheSheetRaisesNoStyleWarning)
{
    // The capture itself works: a broken sheet is reported.
    {
        // Without this check an empty list further down could just as well mean that nothing was
        // captured.
        StyleMessages probe;
        QLabel label;
        label.setStyleSheet(QStringLiteral("QLabel { color: red; } }}"));
        label.ensurePolished();
        ASSERT_FALSE(probe.messages().isEmpty());
    }
    // Created after the probe is gone, so it starts with an empty list, and before the window, so
    // messages from the window's destruction are still caught.
    StyleMessages messages;
    bm::install_app_style(qApp, theme());
    QWidget window;
    window.setProperty("page", true);
    auto* layout = new QVBoxLayout(&window);
    // The layout makes the window the owner of the widgets; returning the widget lets a call go on
    // to set a state or property.
    auto add = [layout](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        layout->addWidget(w);
        return w;
    };
    add(new QPushButton(QStringLiteral("p")), "Primary");
    add(new QLineEdit, "Input");
    add(new QComboBox, "Input");
    add(new bm::InputComboBox, "Input");
    add(new QSpinBox, "Input");
    // Brings the rules for disabled spin boxes into play as well.
    add(new QDoubleSpinBox, "Input")->setEnabled(false);
    static_cast<QDateEdit*>(add(new QDateEdit, "Input"))->setCalendarPopup(true);
    add(new QPlainTextEdit, "TextArea");
    add(new QPlainTextEdit, "Mono");
    add(new QTextBrowser, "TextArea");
    add(new QLabel(QStringLiteral("chip")), "Chip")->setProperty("usePalette", true);
    add(new QToolButton, "ToastClose");
    // Widgets take their rules when they are polished, which showing triggers; without it a faulty
    // rule could go unnoticed.
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages.messages().isEmpty()) << messages.messages().join(QLatin1Char('\n')).toStdString();
}

TEST_P(BothThemes, ABooleanPropertyMatchesLikeItsText)
{
    bm::install_app_style(qApp, theme());
    const std::string page_bg = lower(token("PAGE_BG"));
    // Property selectors compare text, and a boolean true converts to "true", so callers may set
    // either. The page is made anew per value because a property changed after polishing would not
    // restyle it by itself.
    for (const QVariant& value : { QVariant(true), QVariant(QStringLiteral("true")) }) {
        QWidget page;
        page.setProperty("page", value);
        page.resize(40, 40);
        EXPECT_EQ(hex(centre_pixel(&page)), page_bg);
    }
}

TEST_P(BothThemes, DisabledFilledButtonsTurnGreyButTheGhostButtonKeepsItsLook)
{
    bm::install_app_style(qApp, theme());
    auto fill_of = [](const char* name, bool enabled) {
        // The text is a single blank, so no glyph can cover the centre pixel that is read as the
        // fill.
        QPushButton button(QStringLiteral(" "));
        button.setObjectName(QLatin1String(name));
        button.setEnabled(enabled);
        button.resize(80, 40);
        return hex(centre_pixel(&button));
    };
    const std::string border = lower(token("BORDER"));
    EXPECT_EQ(fill_of("Primary", false), border);
    EXPECT_EQ(fill_of("Danger", false), border);
    EXPECT_EQ(fill_of("Danger", true), "#ef4444");
    // Compared with its own enabled look instead of a fixed colour, since the point is that
    // disabling changes nothing.
    EXPECT_EQ(fill_of("secondaryButton", false), fill_of("secondaryButton", true));
}

TEST_P(BothThemes, IconGhostOfAnotherKindLooksLikeThePlainOne)
{
    bm::install_app_style(qApp, theme());
    QWidget surface;
    surface.setProperty("page", true);
    surface.resize(200, 60);
    auto make = [&surface](const char* kind, int x) {
        auto* b = new QToolButton(&surface);
        b->setProperty("variant", "iconGhost");
        if (kind)
            b->setProperty("kind", QLatin1String(kind));
        // The buttons are 34 wide and start at x 10, 60 and 110, so their centres are at 27, 77
        // and 127, with y at 10 + 17 = 27. The probes below depend on these numbers.
        b->setGeometry(x, 10, 34, 34);
        return b;
    };
    make(nullptr, 10);
    make("default", 60);
    make("ai", 110);
    const QImage image = surface.grab().toImage();
    EXPECT_EQ(image.pixelColor(27, 27), image.pixelColor(77, 27));
    // Seeing the page colour through the button's centre is what proves the transparency.
    EXPECT_EQ(hex(image.pixelColor(127, 27)), lower(token("PAGE_BG"))) << "the ai kind is transparent";
}

TEST_P(BothThemes, AFramedTextAreaLeavesBorderAndFocusRingToItsFrame)
{
    bm::install_app_style(qApp, theme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("TextAreaFrame"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    // Set by hand because nothing in this window keeps the property in step with the focus. The
    // value must be there before the frame is polished.
    frame->setProperty("focused", true);
    auto* frame_layout = new QVBoxLayout(frame);
    frame_layout->setContentsMargins(10, 10, 10, 10);
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("TextArea"));
    frame_layout->addWidget(edit);
    layout->addWidget(frame);
    window.resize(240, 140);
    window.show();
    window.activateWindow();
    // A widget gets keyboard focus only in an active window. The focus is asserted below because
    // without it a missing ring on the editor would prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());

    const QImage framed = frame->grab().toImage();
    EXPECT_EQ(hex(framed.pixelColor(framed.width() / 2, 0)), "#93c5fd") << "frame shows the ring";
    // The editor's geometry is in the frame's coordinates, the same as the grabbed picture. Its
    // top and left edge pixels are where a border of its own would show.
    const QRect inner = edit->geometry();
    const std::string card = lower(token("CARD_BG"));
    EXPECT_EQ(hex(framed.pixelColor(inner.center().x(), inner.top())), card) << "no border of its own";
    EXPECT_EQ(hex(framed.pixelColor(inner.left(), inner.center().y())), card);
}

TEST_P(BothThemes, AFramedTextAreaWritesInTheTextColourAndDisabledOnlyWhenDisabled)
{
    bm::install_app_style(qApp, theme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("TextAreaFrame"));
    auto* frame_layout = new QVBoxLayout(frame);
    auto* edit = new QPlainTextEdit(QStringLiteral("Notizen"));
    edit->setObjectName(QStringLiteral("TextArea"));
    frame_layout->addWidget(edit);
    layout->addWidget(frame);
    window.show();
    QCoreApplication::processEvents();
    // Both colours are read from the palette of one enabled editor: the sheet must fill the active
    // and the disabled group separately, so that the disabled colour does not leak into normal
    // writing.
    EXPECT_EQ(hex(edit->palette().color(QPalette::Active, QPalette::Text)), lower(token("TEXT")));
    EXPECT_EQ(hex(edit->palette().color(QPalette::Disabled, QPalette::Text)),
        lower(bm::sheet_colour(QStringLiteral("disabled_text"), theme())));
}

TEST_P(BothThemes, SpinBoxKeepsRoomForItsButtonsWhenDisabled)
{
    bm::install_app_style(qApp, theme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* spin = new QSpinBox;
    spin->setObjectName(QStringLiteral("Input"));
    spin->setEnabled(false);
    layout->addWidget(spin);
    window.resize(200, 60);
    window.show();
    QCoreApplication::processEvents();
    // The inner line edit must end at least 34 pixels before the right edge: in a spin box 180
    // wide, at x 146 or earlier. Otherwise the number would run under the step buttons.
    EXPECT_LE(spin->findChild<QLineEdit*>()->geometry().right(), spin->width() - 34);
}

TEST_P(BothThemes, PressedPrimaryTakesThePressedShade)
{
    bm::install_app_style(qApp, theme());
    QPushButton button(QStringLiteral(" "));
    button.setObjectName(QStringLiteral("Primary"));
    button.resize(80, 40);
    // Puts the button into its pressed state without a mouse event.
    button.setDown(true);
    // In the light theme the pressed shade is the accent itself.
    EXPECT_EQ(hex(centre_pixel(&button)), theme() == QLatin1String("dark") ? "#4338ca" : "#2563eb");
}

TEST_P(BothThemes, AProgressBarsTrackIsThePageAndItsChunkTheAccent)
{
    bm::install_app_style(qApp, theme());
    QProgressBar bar;
    bar.setTextVisible(false);
    bar.setRange(0, 100);
    // A quarter of 200 pixels fills about 50, so x 20 lies in the chunk and x 150 on the bare
    // track. The percentage text is switched off to keep it out of the samples.
    bar.setValue(25);
    bar.resize(200, 20);
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(hex(image.pixelColor(20, 10)), lower(token("PRIMARY")));
    EXPECT_EQ(hex(image.pixelColor(150, 10)), lower(token("PAGE_BG")));
}

TEST_P(BothThemes, ToastTextIsDarkOnTheLightPastelsAndTheThemesTextOnTheDarkCard)
{
    bm::install_app_style(qApp, theme());
    auto text_colour = [](const char* kind) {
        QFrame toast;
        toast.setObjectName(QStringLiteral("Toast"));
        toast.setProperty("toastKind", QLatin1String(kind));
        // The label has to be a child of the toast, as the colour depends on the kind set on the
        // parent. It is not shown, so it is polished by hand before its palette is read.
        auto* text = new QLabel(QStringLiteral("Info"), &toast);
        text->setObjectName(QStringLiteral("ToastText"));
        text->ensurePolished();
        return hex(text->palette().color(QPalette::WindowText));
    };
    const std::string expected = theme() == QLatin1String("dark") ? "#e5e7eb" : "#2f2f2f";
    for (const char* kind : { "info", "success", "error" })
        EXPECT_EQ(text_colour(kind), expected) << kind;
}

TEST_P(BothThemes, ToastFillsArePastelInTheLightThemeAndTheCardInTheDark)
{
    bm::install_app_style(qApp, theme());
    auto fill_of = [](const char* kind) {
        QFrame toast;
        toast.setObjectName(QStringLiteral("Toast"));
        toast.setProperty("toastKind", QLatin1String(kind));
        toast.setAttribute(Qt::WA_StyledBackground, true);
        toast.resize(120, 40);
        return hex(centre_pixel(&toast));
    };
    const bool dark = theme() == QLatin1String("dark");
    const std::string card = lower(token("CARD_BG"));
    EXPECT_EQ(fill_of("success"), dark ? card : "#eaf7ea");
    EXPECT_EQ(fill_of("error"), dark ? card : "#fdecec");
    // Information toasts use the card colour in both themes; the pastels belong to success and
    // error.
    EXPECT_EQ(fill_of("info"), card);
}

// Brightness with the usual red, green and blue weights scaled by 10000 to stay in whole numbers;
// white gives 2550000. Good for comparing two colours, not as an absolute lightness.
int luma(const QColor& c) { return 2126 * c.red() + 7152 * c.green() + 722 * c.blue(); }

TEST(DisabledLook, DarkDisabledTextStaysBelowAnEnabledPlaceholder)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    QWidget page;
    page.setProperty("page", true);
    auto* layout = new QVBoxLayout(&page);
    auto* empty = new QLineEdit;
    empty->setObjectName(QStringLiteral("Input"));
    // Full blocks cover whole character cells, so their inner pixels carry the pure text colour,
    // free of the blending at the edges of thin letters.
    empty->setPlaceholderText(QStringLiteral("██████"));
    auto* off = new QLineEdit(QStringLiteral("██████"));
    off->setObjectName(QStringLiteral("Input"));
    off->setEnabled(false);
    layout->addWidget(empty);
    layout->addWidget(off);
    page.show();
    QCoreApplication::processEvents();
    // The point (4, 4) lies inside the field and away from the text, so it serves as the
    // background from which the strongest pixel is measured.
    const QColor placeholder = strongest_pixel(empty->grab().toImage(), QPoint(4, 4));
    const QColor disabled = strongest_pixel(off->grab().toImage(), QPoint(4, 4));
    EXPECT_EQ(hex(disabled), lower(bm::sheet_colour(QStringLiteral("disabled_text"), QStringLiteral("dark"))));
    EXPECT_LT(luma(disabled), luma(placeholder)) << hex(disabled) << " vs placeholder " << hex(placeholder);
}

// Every disabled field of the sheet and of the kit shows the same flat body, whatever paints it.
TEST_P(BothThemes, DisabledFieldsShareOneFlatBody)
{
    bm::install_app_style(qApp, theme());
    QWidget page;
    page.setProperty("page", true);
    auto* layout = new QVBoxLayout(&page);
    auto* date = new QDateEdit;
    date->setCalendarPopup(true);
    auto* kit_date = new bm::InputDateEdit;
    kit_date->setCalendarPopup(true);
    auto* kit_combo = new bm::InputComboBox;
    kit_combo->addItem(QStringLiteral("x"));
    auto* combo = new QComboBox;
    combo->addItem(QStringLiteral("x"));
    const std::vector<QWidget*> fields { new QLineEdit, combo, new QSpinBox, date, kit_date, kit_combo };
    for (QWidget* w : fields) {
        w->setObjectName(QStringLiteral("Input"));
        w->setEnabled(false);
        // One size for all fields makes the probes below comparable: (5, 19) is at half height
        // near the left edge, (150, 6) is 10 pixels from the right end.
        w->setFixedSize(160, 38);
        layout->addWidget(w);
    }
    page.show();
    QCoreApplication::processEvents();
    const std::string body = lower(bm::sheet_colour(QStringLiteral("disabled_bg"), theme()));
    for (QWidget* w : fields) {
        const QImage image = w->grab().toImage();
        // Left of the text, and inside the drop-down or step buttons at the right.
        EXPECT_EQ(hex(image.pixelColor(5, 19)), body) << w->metaObject()->className();
        EXPECT_EQ(hex(image.pixelColor(150, 6)), body) << w->metaObject()->className() << " right end";
    }
}

// Runs the tests of this fixture once per theme, with the theme as the last part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Themes, BothThemes, ::testing::Values("light", "dark"), [](const auto& info) { return std::string(info.param); });

// ---- Typography ----

TEST(Typography, LevelsSetSizeWeightAndColour)
{
    bm::install_app_style(qApp, QStringLiteral("dark"));
    struct Row {
        QLatin1String level;
        int point_size;
        int weight;
        const char* colour;
        const char* disabled_colour;
    };
    // The last two columns are names for sheet_colour, not colours. Muted text is the exception in
    // that disabling it changes nothing.
    const Row rows[] = {
        { bm::TYPO_H1, 22, 800, "TEXT", "disabled_text" },
        { bm::TYPO_H2, 14, 800, "TEXT", "disabled_text" },
        { bm::TYPO_LABEL, 10, 600, "TEXT", "disabled_text" },
        { bm::TYPO_BODY, 10, 400, "TEXT", "disabled_text" },
        { bm::TYPO_SMALL, 9, 400, "TEXT", "disabled_text" },
        { bm::TYPO_MUTED, 9, 400, "MUTED", "MUTED" },
    };
    for (const Row& row : rows) {
        for (bool enabled : { true, false }) {
            QLabel label(QStringLiteral("x"));
            // Set before the first polish, so the label picks up the disabled rules without being
            // restyled.
            label.setEnabled(enabled);
            bm::set_typo(&label, row.level);
            label.ensurePolished(); // as its show or first size hint does
            EXPECT_EQ(label.font().pointSize(), row.point_size) << row.level.data();
            EXPECT_EQ(label.font().weight(), row.weight) << row.level.data();
            const char* name = enabled ? row.colour : row.disabled_colour;
            // The label itself is asked which palette role it writes with, so the check reads the
            // colour that is really drawn.
            EXPECT_EQ(hex(label.palette().color(label.foregroundRole())),
                lower(bm::sheet_colour(QLatin1String(name), QStringLiteral("dark"))))
                << row.level.data() << (enabled ? " enabled" : " disabled");
        }
    }
}

TEST(Typography, OnlyKeyedClassesAndLevelsChangeTheFont)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    const auto typo = [](QWidget& widget, const QString& level) {
        bm::set_typo(&widget, level);
        widget.ensurePolished(); // as its show or first size hint does
    };
    // A level works for certain widget classes alone. A heading level leaves a button at 10 points
    // and normal weight, while the label level below does make a button heavier.
    QPushButton h1_button(QStringLiteral("x"));
    typo(h1_button, bm::TYPO_H1);
    EXPECT_EQ(h1_button.font().pointSize(), 10);
    EXPECT_EQ(h1_button.font().weight(), QFont::Normal);

    QPushButton label_button(QStringLiteral("x"));
    typo(label_button, bm::TYPO_LABEL);
    EXPECT_EQ(label_button.font().weight(), 600);

    // The label level has no effect on a text editor, whereas the small level does reduce its font
    // to 9 points.
    QPlainTextEdit label_edit;
    typo(label_edit, bm::TYPO_LABEL);
    EXPECT_EQ(label_edit.font().weight(), QFont::Normal);
    QPlainTextEdit small_edit;
    typo(small_edit, bm::TYPO_SMALL);
    EXPECT_EQ(small_edit.font().pointSize(), 9);

    // An unknown level is no error; the label keeps the normal 10 points.
    QLabel unknown(QStringLiteral("x"));
    typo(unknown, QStringLiteral("huge"));
    EXPECT_EQ(unknown.font().pointSize(), 10);
}

TEST(Typography, SetTypoRestylesAStyledLabelAtOnceAndAFreshOneOnceAtItsFirstPolish)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    QLabel label(QStringLiteral("x"));
    bm::set_typo(&label, bm::TYPO_BODY);
    label.show();
    QCoreApplication::processEvents();
    // The label is already polished, and Qt does not apply the sheet again when a property
    // changes, so set_typo has to trigger the restyling itself.
    bm::set_typo(&label, bm::TYPO_H1);
    EXPECT_EQ(label.font().pointSize(), 22);

    // A fresh widget is not styled by set_typo, only by its first polish, which sees the last level given.
    QLabel fresh(QStringLiteral("x"));
    bm::set_typo(&fresh, bm::TYPO_H1);
    // The flag shows that the first level caused no polish, which leaves the second call free to
    // replace it at no cost.
    EXPECT_FALSE(fresh.testAttribute(Qt::WA_WState_Polished));
    bm::set_typo(&fresh, bm::TYPO_SMALL);
    // Asking for the size polishes the label. The twin has had the small level alone, so equal
    // sizes mean that the heading level set first left no trace.
    EXPECT_EQ(fresh.sizeHint(), [] {
        QLabel twin(QStringLiteral("x"));
        bm::set_typo(&twin, bm::TYPO_SMALL);
        twin.ensurePolished();
        return twin.sizeHint();
    }());
    EXPECT_EQ(fresh.font().pointSize(), 9);
}

// ---- Three-dots icon ----

QColor dot_colour(const QToolButton& button)
{
    // The drawing is asked for at 20 x 20, which puts the middle dot at the centre point read
    // below.
    const QImage image = button.icon().pixmap(20, 20).toImage();
    return image.pixelColor(10, 10); // the middle dot
}

TEST(MenuDots, ThemeSwitchRecoloursExistingButtonsOnly)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    QToolButton before;
    before.setProperty("menuDots", true);
    QToolButton plain;
    bm::install_app_style(qApp, QStringLiteral("dark"));
    // Created after the dark install, so that install could not reach it; the button made before
    // it gets the dark text colour.
    QToolButton after;
    after.setProperty("menuDots", true);

    ASSERT_FALSE(before.icon().isNull());
    EXPECT_EQ(hex(dot_colour(before)), "#e5e7eb");
    EXPECT_TRUE(plain.icon().isNull());
    EXPECT_TRUE(after.icon().isNull()) << "made after the install: keeps its maker's icon";

    // This install finds the later button among the existing ones and gives it the icon in the
    // light text colour.
    bm::install_app_style(qApp, QStringLiteral("light"));
    EXPECT_EQ(hex(dot_colour(after)), "#0f172a");
}

TEST(MenuDots, MissingDrawingGivesPaintedDotsInTheTextColour)
{
    QTemporaryDir empty;
    // The folder exists but holds no drawings, which forces the painted substitute. The guard is
    // declared after the folder and so is released before the folder is deleted.
    const BaseOverride guard({ empty.path(), true });
    QToolButton button;
    button.setProperty("menuDots", true);
    bm::install_app_style(qApp, QStringLiteral("dark"));
    ASSERT_FALSE(button.icon().isNull());
    EXPECT_EQ(hex(dot_colour(button)), "#e5e7eb");
    // A point above the middle dot must stay transparent, otherwise a solid square of the right
    // colour would pass too.
    EXPECT_EQ(button.icon().pixmap(20, 20).toImage().pixelColor(10, 2).alpha(), 0);
}

// ---- Input background fix-ups ----

TEST(InputFixups, InputsNamedForTheSheetPaintTheirStyledBackground)
{
    QComboBox combo;
    combo.setObjectName(QStringLiteral("Input"));
    QDateEdit date;
    date.setObjectName(QStringLiteral("Input"));
    // Has the attribute from the start; it must still be marked as done, just like the inputs that
    // needed the change.
    QComboBox already;
    already.setObjectName(QStringLiteral("Input"));
    already.setAttribute(Qt::WA_StyledBackground, true);
    bm::InputComboBox kit;
    kit.setObjectName(QStringLiteral("Input"));
    QPlainTextEdit text_area;
    text_area.setObjectName(QStringLiteral("TextArea"));
    QComboBox unnamed;

    // Comes after the widgets on purpose, since this test is about the pass over widgets that
    // already exist.
    bm::install_app_style(qApp, QStringLiteral("light"));

    for (QWidget* w : std::initializer_list<QWidget*> { &combo, &date }) {
        EXPECT_TRUE(w->testAttribute(Qt::WA_StyledBackground));
        EXPECT_TRUE(w->property("_bm_style_fixup_done").toBool());
    }
    EXPECT_TRUE(already.property("_bm_style_fixup_done").toBool());
    // An invalid value means the property was not set at all, which is stricter than reading it as
    // false.
    EXPECT_FALSE(kit.property("_bm_style_fixup_done").isValid()) << "the kit's inputs are never touched";
    EXPECT_FALSE(unnamed.property("_bm_style_fixup_done").isValid());
    EXPECT_EQ(text_area.frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(text_area.testAttribute(Qt::WA_StyledBackground));
    EXPECT_TRUE(text_area.property("_bm_textarea_fixup_done").toBool());
}

TEST(InputFixups, WidgetsMadeAfterTheInstallAreFixedUpWhenShown)
{
    bm::install_app_style(qApp, QStringLiteral("light"));
    bm::install_app_style(qApp, QStringLiteral("dark"));
    // Installing twice must leave a single filter on the application, otherwise filters would pile
    // up with each change of theme.
    EXPECT_EQ(
        qApp->findChildren<QObject*>(QStringLiteral("_bm_input_fixup_filter"), Qt::FindDirectChildrenOnly).size(), 1);
    // Made after both installs, so the filter has to catch it when it is shown; the pass during
    // the install cannot have seen it.
    QTextBrowser browser;
    browser.setObjectName(QStringLiteral("TextArea"));
    browser.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.frameShape(), QFrame::NoFrame);
    EXPECT_TRUE(browser.property("_bm_textarea_fixup_done").toBool());
}

} // namespace
