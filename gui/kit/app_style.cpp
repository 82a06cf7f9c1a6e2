/*
 * Builds the application's style sheet from one colour table per theme and applies it together
 * with the default font, widget fix-ups and menu icons. An install normalizes the theme name,
 * stores it with its table in one process-wide state, then fills the slots of the sheet template
 * from the tokens, the derived colours and the icon urls. Lookups by token name read that state
 * and so follow the installed theme, whereas building a sheet or asking for a sheet colour takes
 * the theme as an argument and works before an install too. Widgets created later are reached
 * through an event filter on the application.
 */
#include "gui/kit/app_style.h"

#include "core/base/utils.h"
#include "gui/kit/brindlemar_assets.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSvgRenderer>
#include <QTextEdit>
#include <QToolButton>

#include <stdexcept>

namespace bm {

namespace {

// Both tables must carry the same names, because the sheet template and the derived colours use
// one set of names for either theme. A name present in only one of them would fail differently by
// route: a template slot makes fill_slots throw, theme_token quietly returns its caller's
// fallback, and an "@NAME" in a derived colour resolves to an empty string. Names are matched with
// their case, so GHOST_BG here and the derived ghost_bg are two separate colours; in the dark
// theme they even differ, one opaque and one translucent.
constexpr ThemeTokens LIGHT_TOKENS { {
    { QLatin1String("BORDER"), BORDER },
    { QLatin1String("TEXT"), TEXT },
    { QLatin1String("MUTED"), MUTED },
    { QLatin1String("CARD_BG"), CARD_BG },
    { QLatin1String("PAGE_BG"), PAGE_BG },
    { QLatin1String("GHOST_BG"), QLatin1String("#F1F5F9") },
    { QLatin1String("PRIMARY"), PRIMARY },
    { QLatin1String("BADGE_TRAIN_BG"), BADGE_TRAIN_BG },
    { QLatin1String("BADGE_TRAIN_BORDER"), BADGE_TRAIN_BORDER },
    { QLatin1String("BADGE_MEAL_BG"), BADGE_MEAL_BG },
    { QLatin1String("BADGE_MEAL_BORDER"), BADGE_MEAL_BORDER },
    { QLatin1String("NUTRITION_DAY_HEADER_BG"), NUTRITION_DAY_HEADER_BG },
    { QLatin1String("MACRO_KCAL_BG"), MACRO_KCAL_BG },
    { QLatin1String("MACRO_KCAL_BORDER"), MACRO_KCAL_BORDER },
    { QLatin1String("MACRO_PROTEIN_BG"), MACRO_PROTEIN_BG },
    { QLatin1String("MACRO_PROTEIN_BORDER"), MACRO_PROTEIN_BORDER },
    { QLatin1String("MACRO_CARBS_BG"), MACRO_CARBS_BG },
    { QLatin1String("MACRO_CARBS_BORDER"), MACRO_CARBS_BORDER },
    { QLatin1String("MACRO_FAT_BG"), MACRO_FAT_BG },
    { QLatin1String("MACRO_FAT_BORDER"), MACRO_FAT_BORDER },
} };

// The translucent values: the dark PRIMARY at 0x7A and 0x29, emerald #10B981 at 0x73.
constexpr ThemeTokens DARK_TOKENS { {
    { QLatin1String("BORDER"), QLatin1String("#2A2F36") },
    { QLatin1String("TEXT"), QLatin1String("#E5E7EB") },
    { QLatin1String("MUTED"), QLatin1String("#9CA3AF") },
    { QLatin1String("CARD_BG"), QLatin1String("#14171B") },
    { QLatin1String("PAGE_BG"), QLatin1String("#0F1115") },
    { QLatin1String("GHOST_BG"), QLatin1String("#1C2025") },
    { QLatin1String("PRIMARY"), QLatin1String("#3B82F6") },
    { QLatin1String("BADGE_TRAIN_BG"), QLatin1String("#23272E") },
    { QLatin1String("BADGE_TRAIN_BORDER"), QLatin1String("#7A3B82F6") },
    { QLatin1String("BADGE_MEAL_BG"), QLatin1String("#23272E") },
    { QLatin1String("BADGE_MEAL_BORDER"), QLatin1String("#7310B981") },
    { QLatin1String("NUTRITION_DAY_HEADER_BG"), QLatin1String("#293B82F6") },
    { QLatin1String("MACRO_KCAL_BG"), QLatin1String("#23272E") },
    { QLatin1String("MACRO_KCAL_BORDER"), QLatin1String("#FF9800") },
    { QLatin1String("MACRO_PROTEIN_BG"), QLatin1String("#23272E") },
    { QLatin1String("MACRO_PROTEIN_BORDER"), QLatin1String("#4CAF50") },
    { QLatin1String("MACRO_CARBS_BG"), QLatin1String("#23272E") },
    { QLatin1String("MACRO_CARBS_BORDER"), QLatin1String("#2196F3") },
    { QLatin1String("MACRO_FAT_BG"), QLatin1String("#23272E") },
    { QLatin1String("MACRO_FAT_BORDER"), QLatin1String("#9C27B0") },
} };

// Process-wide, written by installs on the GUI thread only.
struct ThemeState {
    // The normalized name, which need not be a known theme: after an install with "sepia" this
    // holds "sepia" while tokens points at the light table. Both fields are set together, so a
    // reader on the GUI thread sees a matching pair.
    QString name = QStringLiteral("light");
    // Points at one of the two constant tables, which live as long as the process, so it never has
    // to be freed or renewed.
    const ThemeTokens* tokens = nullptr; // none until the first install
};

// A function-local static is built on the first call, so code running during static initialization
// can ask for the theme without depending on the order in which source files are initialized. The
// language guards only that construction against races; later reads and writes have no lock, which
// is why installs have to stay on one thread.
ThemeState& state()
{
    static ThemeState s;
    return s;
}

// A linear scan that compares names with their case and returns the first hit. The result is a
// view into the table rather than a copy; that holds because the tables passed here are constants
// with static lifetime.
QLatin1String token_of(const ThemeTokens& table, QStringView name)
{
    for (const ThemeToken& token : table)
        if (token.name == name)
            return token.value;
    // An empty view stands for "no such token". Callers rely on that: theme_token swaps in its
    // fallback, sheet_colour hands the emptiness on as an empty string. A token therefore can't
    // have an empty value of its own.
    return {};
}

// The one place that decides between the two themes. The argument is normalized first, so "DARK"
// counts as dark, and each name that doesn't normalize to "dark" is treated as light.
bool is_dark(const QString& theme) { return normalize_theme_name(theme) == QLatin1String("dark"); }

// ---- Input background fix-ups ----------------------------------------------------------------------------

bool flag(const QWidget* w, const char* name) { return w->property(name).toBool(); }

// The kit's self-painting inputs draw their own body; they are told apart by class name, namespace ignored.
bool is_kit_input(const QWidget* w)
{
    // Climbing the superclass chain makes a subclass of a kit input count as one too. The names
    // come from the meta-objects, so a class without its own Q_OBJECT shows up under its nearest
    // base that has one.
    for (const QMetaObject* mo = w->metaObject(); mo; mo = mo->superClass()) {
        QLatin1String name(mo->className());
        const qsizetype sep = name.lastIndexOf(QLatin1String("::"));
        // Strips the namespace: in "bm::InputComboBox" the last "::" is at index 2, so slicing
        // from 4 leaves "InputComboBox". A name without "::" gives -1 and is compared whole.
        if (sep >= 0)
            name = name.sliced(sep + 2);
        // The comparison is by text, so the compiler won't notice when one of these classes is
        // renamed. The exemption would then silently end and fix_up_input would start changing the
        // widget. The sheet's bm--InputComboBox and bm--InputDateEdit selectors depend on the same
        // two names.
        if (name == QLatin1String("InputComboBox") || name == QLatin1String("InputDateEdit"))
            return true;
    }
    return false;
}

// Takes away the native frame of an editor named "TextArea" and lets the style sheet draw its
// background, so that the border and the rounded corners come from the sheet alone. It works once
// per widget: the colours live in the sheet, so a later theme change needs no second pass here.
void fix_up_text_area(QWidget* w)
{
    if (w->objectName() != QLatin1String("TextArea"))
        return;
    auto* frame = qobject_cast<QFrame*>(w);
    // A QTextBrowser passes as a QTextEdit, which matches the three editor classes the sheet
    // styles under this object name. The QFrame cast is there for setFrameShape; both editor
    // classes inherit it.
    if (!frame || !(qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)))
        return;
    // The filter calls this for each polish, show and style change of a widget, so most calls for
    // a finished editor should end here at the cost of two property reads. The in-progress half
    // answers a nested call for the same widget.
    if (flag(w, "_bm_textarea_fixup_in_progress") || flag(w, "_bm_textarea_fixup_done"))
        return;
    // The changes below can raise events that come back through the application's event filter.
    // With this flag up, such a nested call returns at the test above instead of starting the same
    // changes again.
    w->setProperty("_bm_textarea_fixup_in_progress", true);
    frame->setFrameShape(QFrame::NoFrame);
    w->setAttribute(Qt::WA_StyledBackground, true);
    // Auto-fill paints the whole rectangle with the palette's colour before the widget paints
    // itself, which could show behind the sheet's rounded corners.
    w->setAutoFillBackground(false);
    // Set before the in-progress flag is lowered, so there is no moment at which neither flag is
    // up and an incoming event could begin the fix-up anew. The flags are dynamic properties and
    // vanish with the widget, so no list of finished widgets has to be kept or cleaned.
    w->setProperty("_bm_textarea_fixup_done", true);
    w->update();
    w->setProperty("_bm_textarea_fixup_in_progress", false);
}

// The counterpart for combo boxes and date edits named "Input". Line edits and spin boxes share
// that object name in the sheet but are left alone by the class test. Unlike text areas, these
// widgets keep their frame settings; only the way their background is painted changes.
void fix_up_input(QWidget* w)
{
    if (w->objectName() != QLatin1String("Input"))
        return;
    // QDateEdit and QTimeEdit derive from QDateTimeEdit, so they pass this test as well.
    if (!qobject_cast<QComboBox*>(w) && !qobject_cast<QDateTimeEdit*>(w))
        return;
    // The kit check comes last because it walks the class chain and compares strings, while the
    // flags are quick to read. A kit input leaves here without a done mark, so it is examined
    // again on each later event; it must stay unchanged because it paints its own body.
    if (flag(w, "_bm_style_fixup_done") || flag(w, "_bm_style_fixup_in_progress") || is_kit_input(w))
        return;
    w->setProperty("_bm_style_fixup_in_progress", true);
    // A widget that already has the attribute is left exactly as it is, auto-fill setting
    // included, and isn't repainted. It is still marked done below, so this question is asked
    // once.
    if (!w->testAttribute(Qt::WA_StyledBackground)) {
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->setAutoFillBackground(false);
        w->update();
    }
    w->setProperty("_bm_style_fixup_done", true);
    w->setProperty("_bm_style_fixup_in_progress", false);
}

// Both helpers can be called blindly because each first tests the object name: a widget is called
// "TextArea" or "Input" or something else, so at most one of them acts on it.
void fix_up(QWidget* w)
{
    // This runs inside Qt's event delivery by way of the filter, where an exception must not
    // escape. Catching per widget also lets the loop in install_fixups go on with the remaining
    // widgets after one has failed.
    try {
        fix_up_text_area(w);
        fix_up_input(w);
    } catch (...) {
        // A widget that cannot be fixed up keeps its look.
    }
}

// Serves as the mark that the filter is already installed: install_fixups gives the filter this
// object name and searches for it on the next install.
constexpr auto FIXUP_FILTER_NAME = "_bm_input_fixup_filter";

// Fixes up widgets made after an install as they are polished or shown; never consumes an event.
class InputFixupFilter : public QObject {
public:
    using QObject::QObject;

    // Installed on the application object, this sees the events of every object in the GUI thread,
    // mouse moves and timers included. The switch on the type therefore comes first and everything
    // but four event types falls straight through; costly work added outside those cases would
    // slow the whole interface.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::PolishRequest:
        case QEvent::Show:
        // Setting a new application style sheet sends this to existing widgets, so a theme change
        // passes through here as well; the done flags keep that cheap.
        case QEvent::StyleChange:
            // An application filter also receives events for objects that aren't widgets, such as
            // windows and timers' owners. The static_cast is valid only after this test.
            if (watched->isWidgetType())
                fix_up(static_cast<QWidget*>(watched));
            break;
        default:
            break;
        }
        // False lets the event travel on to its receiver. Returning true for a Polish or Show
        // event would keep the widget from handling it.
        return false;
    }
};

// Covers widgets in two ways: those that exist now are handled by the loop, those created
// afterwards by the filter. It runs on each install, so both halves have to bear repetition; the
// loop does so through the done flags, the filter through the lookup by name.
void install_fixups(QApplication* app)
{
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* w : widgets)
        fix_up(w);
    // Without this check each theme change would add one more filter, and after five installs
    // every matching event would be examined five times. The search stays among the direct
    // children, since the filter is created with the application as its parent.
    if (app->findChild<QObject*>(QLatin1String(FIXUP_FILTER_NAME), Qt::FindDirectChildrenOnly))
        return;
    // The application owns the filter and deletes it with its other children, so no pointer is
    // kept here.
    auto* filter = new InputFixupFilter(app);
    // Has to carry the very name searched for above, or the next install won't recognize the
    // filter.
    filter->setObjectName(QLatin1String(FIXUP_FILTER_NAME));
    app->installEventFilter(filter);
}

// ---- Three-dots menu icon ---------------------------------------------------------------------------------

constexpr int DOTS_SIZE = 20;

// The shared canvas of both ways to make the icon, so the two results have the same size and
// format. The premultiplied format is the one QPainter handles fastest among those with an alpha
// channel.
QImage blank_dots_image()
{
    QImage image(DOTS_SIZE, DOTS_SIZE, QImage::Format_ARGB32_Premultiplied);
    // A newly created QImage holds uninitialized pixels. Without the fill, stray colours could
    // show around the dots.
    image.fill(Qt::transparent);
    return image;
}

// The fallback when the SVG asset can't be used; it needs no file and no parser.
QImage painted_dots(const QColor& color)
{
    QImage image = blank_dots_image();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the default pen would outline each circle and make a dot of 3 pixels visibly
    // larger.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Three circles of 3 by 3 pixels: the tops at 5, 9 and 13 give dots covering 5 to 8, 9 to 12
    // and 13 to 16, with a gap of 1 pixel between neighbours. All start at x 9, so their common
    // centre line is x 10.5 in the 20 pixel image. These numbers are fixed and don't follow
    // DOTS_SIZE, so a change of that size needs new ones.
    for (int y : { 5, 9, 13 })
        painter.drawEllipse(QRectF(9, y, 3, 3));
    return image;
}

// Rewrites the fill colour in the text of the SVG before rendering, so one asset serves both
// themes. A null image means that the asset was empty or could not be parsed, and tells the caller
// to paint the dots itself.
QImage recoloured_dots(const QColor& color)
{
    const QByteArray bytes = asset_bytes(QStringLiteral("assets/dots.svg"));
    if (bytes.isEmpty())
        return {};
    QString svg = QString::fromUtf8(bytes);
    // The match is exact, including case, quotes and the lack of spaces, so this string and the
    // asset have to change together.
    const QString marker = QStringLiteral("fill=\"#334155\"");
    const qsizetype at = svg.indexOf(marker);
    // Only the first occurrence is replaced. If there is none, the drawing is rendered in its own
    // colour; that doesn't count as a failure and doesn't bring in the painted fallback. HexRgb
    // leaves out any alpha: the dark text colour becomes fill="#e5e7eb".
    if (at >= 0)
        svg.replace(at, marker.size(), QStringLiteral("fill=\"%1\"").arg(color.name(QColor::HexRgb)));
    QSvgRenderer renderer(svg.toUtf8());
    // Covers text that isn't valid SVG, including an asset that was damaged by the replacement
    // above.
    if (!renderer.isValid())
        return {};
    QImage image = blank_dots_image();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The explicit target rectangle scales the drawing to the whole canvas, whatever size the SVG
    // declares for itself.
    renderer.render(&painter, QRectF(0, 0, DOTS_SIZE, DOTS_SIZE));
    return image;
}

// Reads the text colour of the installed theme, so it has to run after the install has stored its
// tokens; called earlier, it would draw with the colours of the previous theme. One icon is made
// and then shared by all buttons found.
void recolour_menu_dots()
{
    QColor color(theme_token(QStringLiteral("TEXT"), QStringLiteral("#0F172A")));
    // QColor doesn't throw on text it can't read but becomes invalid. The replacement is the same
    // colour as the fallback string above, #0F172A, written as numbers so that it needs no
    // parsing.
    if (!color.isValid())
        color = QColor(0x0F, 0x17, 0x2A);
    QImage image = recoloured_dots(color);
    if (image.isNull())
        image = painted_dots(color);
    // The pixmap has 20 pixels a side and no other sizes are added to the icon, so a larger icon
    // size on a button doesn't get a sharper drawing.
    const QIcon icon(QPixmap::fromImage(image));
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        auto* button = qobject_cast<QToolButton*>(w);
        // A button opts in by setting the dynamic property menuDots to true; a missing property
        // reads as false. The loop reaches only buttons that exist at this moment, so one created
        // later isn't touched before the next install.
        if (button && button->property("menuDots").toBool())
            button->setIcon(icon);
    }
}

} // namespace

// ---- Theme state and install ------------------------------------------------------------------------------

QString normalize_theme_name(const QString& theme)
{
    // The cleaned name is lowered before it is compared anywhere, so "Dark" and "dark" are one
    // theme. Blank input becomes "light", but an unknown name is passed on instead of being
    // rejected; it is theme_tokens that settles such a name on the light table. Normalizing a
    // result again changes nothing, which matters because is_dark does so with names that were
    // normalized before.
    const QString name = py_strip(theme).toLower();
    return name.isEmpty() ? QStringLiteral("light") : name;
}

// Returns a reference to a constant table with static lifetime, which is why install_typography
// may store its address.
const ThemeTokens& theme_tokens(const QString& theme) { return is_dark(theme) ? DARK_TOKENS : LIGHT_TOKENS; }

// Looks a token up in the theme that is installed now. The fallback covers two cases: no install
// has taken place yet, or the table has no such name. Because the second is silent, a misspelled
// name shows up only as a colour that doesn't change with the theme.
QString theme_token(const QString& name, const QString& fallback)
{
    const ThemeTokens* table = state().tokens;
    if (!table)
        return fallback;
    const QLatin1String value = token_of(*table, name);
    // The conversion to QString copies the text, so callers hold no view into the table.
    return value.isEmpty() ? fallback : QString(value);
}

// Before the first install this already answers "light", while theme_token still returns its
// callers' fallbacks at that point. The name alone therefore doesn't tell whether a style has been
// installed.
QString current_theme() { return state().name; }

// Adds the locale to what install_typography does; calling the latter alone changes the theme and
// leaves the locale as it is. The call sets the default for QLocale objects constructed from then
// on, so it belongs at start-up, before other threads begin to use locales. It takes effect even
// when app is null, because only the second step checks for that.
void install_app_style(QApplication* app, const QString& theme)
{
    QLocale::setDefault(QLocale::system());
    install_typography(app, theme);
}

// Installs a theme, and can be called again to switch to another. The order counts: the state is
// stored first because the menu icons read it, and the sheet is set before the fix-ups go over the
// existing widgets.
void install_typography(QApplication* app, const QString& theme)
{
    // Returns before the state is touched, so without an application the earlier theme stays in
    // force for lookups.
    if (!app)
        return;
    ThemeState& s = state();
    // From here on, current_theme and theme_token answer for the new theme, although the widgets
    // still show the old sheet until it is replaced further down.
    s.name = normalize_theme_name(theme);
    s.tokens = &theme_tokens(s.name);

    // Starts from the current application font, so the family and the other attributes stay and
    // only the size changes. Repeating it on a theme change gives the same font again. Text whose
    // sheet rule names no font size gets its 10 points from here, unless its widget has a font of
    // its own.
    QFont font = QApplication::font();
    font.setPointSize(10);
    QApplication::setFont(font);

    // The sheet is built completely before it is set. If build_stylesheet throws over an unknown
    // slot, the exception goes on to the caller and the application keeps its former sheet, but
    // the state and the font have already changed.
    app->setStyleSheet(build_stylesheet(s.name));
    install_fixups(app);
    // The icons are decoration and come last, so a failure here must not undo or report as failed
    // an install whose sheet is already in place.
    try {
        recolour_menu_dots();
    } catch (...) {
        // Buttons keep the icon they had.
    }
}

// ---- The style sheet --------------------------------------------------------------------------------------

namespace {

// Colours derived per theme, beside the tokens. A value "@NAME" is that token of the theme.
struct DerivedColour {
    // The slot name as the template writes it, without the "@". These names are in lower case and
    // the tokens in upper case, so the two sets can share one table of values without replacing
    // each other.
    const char* name;
    // Either a literal in style sheet syntax or "@" followed by a token name. It must not be null,
    // because resolve_derived reads its first character.
    const char* light;
    // The same two forms. A token named here is looked up in the dark table, so "@MUTED" means
    // #9CA3AF in this field.
    const char* dark;
};

// References go one step only: "@NAME" is searched among the theme's tokens and not among the
// entries of this table, so one derived colour can't be defined through another. A wrong token
// name isn't caught when the sheet is filled, because its slot does get a value, namely an empty
// one, and the property is left without a colour. Check both columns when a token is renamed.
constexpr DerivedColour DERIVED_COLOURS[] = {
    { "icon_hover_bg", "rgba(0, 0, 0, 0.05)", "rgba(255, 255, 255, 0.06)" },
    { "focus_ring", "#93C5FD", "#93C5FD" },
    { "selected_bg", "#EFF6FF", "rgba(59, 130, 246, 0.16)" },
    { "selected_border", "#BFDBFE", "rgba(59, 130, 246, 0.42)" },
    { "selected_bg_alt", "#DBEAFE", "rgba(59, 130, 246, 0.10)" },
    { "ghost_bg", "#F1F5F9", "rgba(148, 163, 184, 0.10)" },
    { "ghost_hover_bg", "#EAF1FF", "rgba(148, 163, 184, 0.16)" },
    { "ghost_pressed_bg", "#CBD5E1", "rgba(148, 163, 184, 0.22)" },
    { "primary_hover", "#60A5FA", "#4F46E5" },
    { "primary_pressed", "#2563EB", "#4338CA" },
    { "subtle_button_text", "#334155", "@MUTED" },
    { "phase_badge_bg", "@PAGE_BG", "rgba(255, 255, 255, 0.06)" },
    { "cal_pressed_bg", "#E2E8F0", "rgba(148, 163, 184, 0.16)" },
    // Disabled inputs, text areas and their frames: opaque, because a combo or date edit paints its styled
    // background twice and a translucent fill would come out lighter there than on a line edit.
    { "disabled_bg", "#F1F5F9", "@GHOST_BG" },
    // Disabled text. The dark MUTED would outshine an enabled field's placeholder (the text colour at half
    // strength); one step further down the same grey scale keeps disabled text the dimmest.
    { "disabled_text", "@MUTED", "#6B7280" },
    // The slate captions are the light MUTED at three strengths; on the dark page that slate all but vanishes
    // (2:1), so there they are the dark MUTED at the same strengths.
    { "caption_faint", "rgba(100, 116, 139, 0.55)", "rgba(156, 163, 175, 0.55)" },
    { "caption_soft", "rgba(100, 116, 139, 0.62)", "rgba(156, 163, 175, 0.62)" },
    { "caption_strong", "rgba(100, 116, 139, 0.82)", "rgba(156, 163, 175, 0.82)" },
    // The assistant popup's disabled button; in the dark theme like every other disabled filled button.
    { "popup_disabled_bg", "#CBD5E1", "@BORDER" },
    { "popup_disabled_text", "#F1F5F9", "#6B7280" },
    // Toasts: pastel success and error toasts with dark text in the light theme; in the dark theme every toast
    // sits on the card fill with the theme's text and keeps its coloured bar and glyph.
    { "toast_success_bg", "#EAF7EA", "@CARD_BG" },
    { "toast_success_border", "#BFE3BF", "@BORDER" },
    { "toast_error_bg", "#FDECEC", "@CARD_BG" },
    { "toast_error_border", "#F5B5B5", "@BORDER" },
    { "toast_text", "#2F2F2F", "@TEXT" },
    { "toast_close", "#8A8A8A", "@MUTED" },
    { "toast_close_hover", "#4F4F4F", "@TEXT" },
    { "toast_close_pressed", "#2F2F2F", "@TEXT" },
};

// Turns one column entry into the final colour text. With the dark tokens "@CARD_BG" gives
// #14171B, while "rgba(59, 130, 246, 0.16)" comes back unchanged.
QString resolve_derived(const ThemeTokens& tokens, const char* value)
{
    // Skips the "@" and looks up the rest. The caller has to pass the tokens of the same theme as
    // the column it took the value from, or a dark entry would be filled with a light colour.
    if (value[0] == '@')
        return QString(token_of(tokens, QString::fromLatin1(value + 1)));
    return QLatin1String(value);
}

// Makes the complete url(...) expression, so the template writes only the slot, as in "image:
// @icon_check;". Whether the file exists isn't checked here.
QString icon_url(const QString& file)
{
    QString path = asset_path(QStringLiteral("assets/") + file);
    // In a style sheet a backslash starts an escape sequence, so a Windows path has to be written
    // with forward slashes, which Qt accepts on each platform.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The quotes keep a path together when it contains spaces or parentheses, as an installation
    // folder may.
    return QStringLiteral("url(\"%1\")").arg(path);
}

// The sheet, section by section. "@name" is a slot for a token, a derived colour or an icon url; among rules
// of equal specificity the later wins, so the order of the sections matters.
constexpr const char* SHEET_TEMPLATE = R"QSS(
/* Page surfaces */
QWidget[page="true"], QMainWindow[page="true"] { background: @PAGE_BG; }

/* Menu bar and menus */
QMenuBar { background: @CARD_BG; color: @TEXT; border-bottom: 1px solid @BORDER; }
QMenuBar::item { background: transparent; color: @TEXT; padding: 6px 10px; }
QMenuBar::item:selected { background: @PAGE_BG; }
QMenu { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; menu-scrollable: 1; }
QMenu::item { background: transparent; color: @TEXT; padding: 6px 12px; }
QMenu::item:selected { background: @PAGE_BG; }
QMenu::item:disabled { color: @disabled_text; }
QMenu::separator { height: 1px; background: @BORDER; margin: 4px 8px; }
QMenu[variant="context"] { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 12px; padding: 6px; }
QMenu[variant="context"]::item { padding: 8px 12px; margin: 2px 6px; border-radius: 10px; background: transparent; color: @TEXT; }
QMenu[variant="context"]::item:selected { background: @PAGE_BG; }
QMenu[variant="context"]::item:disabled { background: transparent; color: @MUTED; font-weight: 800; }
QMenu[variant="context"]::separator { height: 1px; background: @BORDER; margin: 6px 10px; }

/* Widget rows inside context menus */
QWidget[role="menuHeader"] { background: transparent; }
QLabel[role="menuHeaderText"] { color: @MUTED; font-weight: 800; }
QFrame[role="menuSeparator"] { background: @BORDER; margin: 6px 10px; }
QWidget[role="menuRow"] { background: transparent; border-radius: 10px; }
QWidget[role="menuRow"][hover="true"] { background: @PAGE_BG; }
QLabel[role="menuRowText"] { color: @TEXT; }
QLabel[role="menuRowRight"] { color: @MUTED; }
QLabel[role="menuRowText"]:disabled, QLabel[role="menuRowRight"]:disabled { color: @disabled_text; }

/* Assistant popup and captions */
QFrame[variant="gptClipboardMenu"] { background: transparent; border: none; border-radius: 16px; }
QPushButton#primaryButton { background: @PRIMARY; color: white; border: none; border-radius: 12px; padding: 6px 14px; min-height: 30px; font-size: 13px; font-weight: 600; }
QPushButton#primaryButton:hover { background: @primary_hover; }
QPushButton#primaryButton:pressed { background: @primary_pressed; }
QPushButton#primaryButton:disabled { background: @popup_disabled_bg; color: @popup_disabled_text; }
QLabel#eyebrow { color: @caption_faint; font-size: 11px; font-weight: 600; letter-spacing: 1.2px; }
QToolButton[variant="eyebrow"] { background: transparent; border: 1px solid transparent; border-radius: 10px; padding: 2px 6px; color: @caption_soft; font-size: 11px; font-weight: 600; letter-spacing: 1.2px; }
QToolButton[variant="eyebrow"]:hover, QToolButton[variant="eyebrow"]:pressed { background: @PAGE_BG; border-color: transparent; }
QLabel#eyebrowHint { color: @caption_soft; font-size: 11px; font-weight: 600; }
QLabel#sectionTitle { color: @TEXT; font-size: 16px; font-weight: 500; padding-top: 2px; padding-bottom: 2px; }
QFrame[role="eyebrowLine"] { background: @BORDER; }
QToolButton[variant="gptIcon"] { background: transparent; border: 1px solid rgba(148, 163, 184, 0.55); border-radius: 16px; padding: 6px; }
QToolButton[variant="gptIcon"]:hover { background: @PAGE_BG; }

/* Typography levels */
QLabel[typo="h1"] { font-size: 22pt; font-weight: 800; color: @TEXT; }
QLabel[typo="h1"]:disabled { color: @disabled_text; }
QLabel[typo="h2"] { font-size: 14pt; font-weight: 800; color: @TEXT; }
QLabel[typo="h2"]:disabled { color: @disabled_text; }
QLabel[typo="label"], QPushButton[typo="label"], QToolButton[typo="label"] { font-size: 10pt; font-weight: 600; color: @TEXT; }
QLabel[typo="label"]:disabled, QPushButton[typo="label"]:disabled, QToolButton[typo="label"]:disabled { color: @disabled_text; }
QLabel[typo="body"] { font-size: 10pt; font-weight: 400; color: @TEXT; }
QLabel[typo="body"]:disabled { color: @disabled_text; }
QLabel[typo="small"], QPushButton[typo="small"], QToolButton[typo="small"], QPlainTextEdit[typo="small"] { font-size: 9pt; font-weight: 400; color: @TEXT; }
QLabel[typo="small"]:disabled, QPushButton[typo="small"]:disabled, QToolButton[typo="small"]:disabled, QPlainTextEdit[typo="small"]:disabled { color: @disabled_text; }
QLabel[typo="muted"] { font-size: 9pt; font-weight: 400; color: @MUTED; }

/* Check boxes, radio buttons, group boxes */
QCheckBox { color: @TEXT; spacing: 8px; }
QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid @BORDER; border-radius: 4px; background: @CARD_BG; }
QCheckBox::indicator:hover { border-color: @focus_ring; }
QCheckBox::indicator:checked { background: @PRIMARY; border-color: @PRIMARY; image: @icon_check; }
QCheckBox::indicator:disabled { background: @PAGE_BG; border-color: @BORDER; }
QCheckBox::indicator:checked:disabled { background: @disabled_text; border-color: @disabled_text; }
QCheckBox:disabled { color: @disabled_text; }
QRadioButton { color: @TEXT; spacing: 8px; }
QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid @BORDER; border-radius: 7px; background: @CARD_BG; }
QRadioButton::indicator:hover { border-color: @focus_ring; }
QRadioButton::indicator:checked { background: @PRIMARY; border-color: @PRIMARY; image: none; }
QRadioButton::indicator:disabled { background: @PAGE_BG; border-color: @BORDER; }
QRadioButton::indicator:checked:disabled { background: @disabled_text; border-color: @disabled_text; }
QRadioButton:disabled { color: @disabled_text; }
QGroupBox { color: @TEXT; border: 1px solid @BORDER; border-radius: 12px; margin-top: 14px; padding: 10px; background: transparent; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px; padding: 0 6px; }

/* Cards, header and scroll areas */
QFrame#Card { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 16px; }
QFrame#Card[variant="phaseCard"] { background: @CARD_BG; border: 1px solid @BORDER; border-left: 3px solid @BORDER; border-radius: 10px; }
QFrame#Card[variant="phaseCard"][expanded="true"] { background: @selected_bg; border-left: 3px solid @PRIMARY; }
QFrame#Card[panel="true"] { border-radius: 18px; }
QFrame#Header { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 18px; }
QScrollArea#MainScroll, QScrollArea#MainScroll > QWidget#qt_scrollarea_viewport { background: @PAGE_BG; }
QScrollArea#CardList, QScrollArea#CardList > QWidget#qt_scrollarea_viewport, QWidget#CardListViewport, QWidget#CardListContainer { background: @CARD_BG; }
/* Every other scroll bar (text areas, lists) in the main scroll bar's manner, slimmer: the toolkit's own is a
   light trough in both themes. */
QScrollBar:vertical { width: 10px; background: transparent; margin: 0; border: none; }
QScrollBar:horizontal { height: 10px; background: transparent; margin: 0; border: none; }
QScrollBar::handle:vertical { background: @MUTED; border-radius: 3px; min-height: 24px; margin: 0 2px; }
QScrollBar::handle:horizontal { background: @MUTED; border-radius: 3px; min-width: 24px; margin: 2px 0; }
QScrollBar::handle:hover { background: @TEXT; }
QScrollBar::handle:pressed { background: @PRIMARY; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: transparent; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
/* Message boxes and tooltips: the toolkit draws them light, with a yellow tooltip, whatever the theme. */
QMessageBox { background: @PAGE_BG; }
QMessageBox QLabel { color: @TEXT; background: transparent; }
QMessageBox QPushButton { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 8px; padding: 6px 14px; min-width: 64px; }
QMessageBox QPushButton:hover { background: @ghost_hover_bg; }
QMessageBox QPushButton:pressed { background: @ghost_pressed_bg; }
QMessageBox QPushButton:default, QMessageBox QPushButton:focus { border-color: @PRIMARY; }
QToolTip { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; padding: 4px 6px; }
/* The upload's progress bar: the toolkit's own track is white in both themes. */
QProgressBar { background: @PAGE_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 6px; text-align: center; }
QProgressBar::chunk { background: @PRIMARY; border-radius: 5px; }
QScrollArea#MainScroll QScrollBar:vertical { width: 14px; background: transparent; margin: 0; border: none; }
QScrollArea#MainScroll QScrollBar::handle:vertical { background: @MUTED; border-radius: 7px; min-height: 28px; }
QScrollArea#MainScroll QScrollBar::handle:vertical:hover { background: @TEXT; }
QScrollArea#MainScroll QScrollBar::handle:vertical:pressed { background: @PRIMARY; }
QScrollArea#MainScroll QScrollBar::add-line:vertical, QScrollArea#MainScroll QScrollBar::sub-line:vertical { height: 0px; border: none; background: transparent; }
QScrollArea#MainScroll QScrollBar::add-page:vertical, QScrollArea#MainScroll QScrollBar::sub-page:vertical { background: transparent; }
/* Lists scrolled inside the page (the phase list) keep the slim bar: the page's rules above reach every
   scroll bar below it, and its broad solid handle stood out as a bright bar on the dark card. */
QScrollArea#MainScroll QScrollArea QScrollBar:vertical { width: 10px; background: transparent; margin: 0; border: none; }
QScrollArea#MainScroll QScrollArea QScrollBar::handle:vertical { background: @caption_soft; border-radius: 3px; min-height: 24px; margin: 0 2px; }
QScrollArea#MainScroll QScrollArea QScrollBar::handle:vertical:hover { background: @MUTED; }
QScrollArea#MainScroll QScrollArea QScrollBar::handle:vertical:pressed { background: @PRIMARY; }
QFrame[variant="divider"] { color: @BORDER; }

/* Plan workspace */
QWidget[variant="phaseBadge"] { background: @phase_badge_bg; border: 1px solid @BORDER; border-radius: 12px; }
QLabel#PhaseBadgeText { background: transparent; border: none; font-weight: 700; }
QToolButton[variant="phaseBadgeMenu"] { background: transparent; border: none; padding: 0; margin: 0; }
QToolButton[variant="phaseBadgeMenu"]:hover { background: @icon_hover_bg; border-radius: 8px; }
QToolButton[variant="phaseBadgeMenu"]::menu-indicator { image: none; width: 0px; height: 0px; }
QToolButton[variant="phaseExpand"] { background: transparent; border: none; color: @MUTED; }
QFrame[variant="weekGrid"] { background: @PAGE_BG; border: 1px solid @BORDER; border-radius: 14px; }
QToolButton[variant="weekTile"] { background: transparent; border: none; padding: 0; text-align: left; font-weight: 700; color: @TEXT; }
QWidget[transparentBg="true"] { background: transparent; }
QSplitter { background: transparent; }
QSplitter::handle:horizontal { background: @PAGE_BG; width: 8px; margin: 6px 0; border-left: 1px solid @BORDER; border-right: 1px solid @BORDER; }
QSplitter::handle:horizontal:hover { background: @icon_hover_bg; }
QFrame[panelBox="true"] { background: @PAGE_BG; border-radius: 16px; }
QFrame[panelBox="true"][kind="training"] { border: 1px solid @BORDER; }
QFrame[panelBox="true"][kind="nutrition"] { border: none; }

/* Nutrition view */
QFrame[variant="nutritionDayCard"] { background: transparent; border: 1px solid @BORDER; border-radius: 12px; }
QFrame[variant="nutritionDayHeader"] { background: @NUTRITION_DAY_HEADER_BG; border: 1px solid @BORDER; border-radius: 10px; }
QToolButton[variant="collapseHeader"] { background: transparent; border: none; padding: 0; min-height: 24px; color: @TEXT; text-align: left; }
QToolButton[variant="collapseHeader"]:hover { background: transparent; }
QWidget[variant="collapseBody"] { background: transparent; }
QToolButton[variant="collapseMealHeader"] { background: transparent; border: none; padding: 4px 0; min-height: 20px; color: @TEXT; text-align: left; }
QToolButton[variant="collapseMealHeader"]:hover { background: transparent; }
QWidget[variant="collapseMealBody"] { background: transparent; }
QFrame[variant="nutritionDetailBlock"] { background: transparent; border: 1px solid @BORDER; border-left: 3px solid @BORDER; border-radius: 10px; }
QLabel[variant="nutritionDetailTitle"] { color: @MUTED; font-weight: 700; }

/* Dialog surfaces */
QDialog#PlanMetaEditDialog, QDialog#EditManagedApiKeyDialog, QDialog#PlanWizardDialog, QDialog#DisclaimerDialog { background: @PAGE_BG; }
QDialog#PlanMetaEditDialog QPlainTextEdit#TextArea, QDialog#DisclaimerDialog QTextEdit#TextArea, QDialog#DisclaimerDialog QPlainTextEdit#TextArea, QDialog#DisclaimerDialog QTextBrowser#TextArea { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 10px; padding: 8px 10px; color: @TEXT; }
QDialog#PlanMetaEditDialog QPlainTextEdit#TextArea:focus, QDialog#DisclaimerDialog QTextEdit#TextArea:focus, QDialog#DisclaimerDialog QPlainTextEdit#TextArea:focus, QDialog#DisclaimerDialog QTextBrowser#TextArea:focus { border-color: @focus_ring; }
/* Calendars: the plan meta editor's and every date picker's pop-up */
QCalendarWidget, QCalendarWidget QWidget { background: @CARD_BG; alternate-background-color: @PAGE_BG; color: @TEXT; }
QCalendarWidget QWidget#qt_calendar_navigationbar { background: @PAGE_BG; border: 1px solid @BORDER; border-radius: 10px; }
QCalendarWidget QWidget#qt_calendar_navigationbar QToolButton { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; padding: 4px 8px; margin: 3px 2px; }
QCalendarWidget QWidget#qt_calendar_navigationbar QToolButton:hover { background: @PAGE_BG; }
QCalendarWidget QWidget#qt_calendar_navigationbar QToolButton:pressed { background: @cal_pressed_bg; }
QCalendarWidget QWidget#qt_calendar_navigationbar QToolButton#qt_calendar_monthbutton { padding-right: 24px; }
QCalendarWidget QWidget#qt_calendar_navigationbar QToolButton#qt_calendar_monthbutton::menu-indicator { image: @icon_arrow; width: 12px; height: 12px; subcontrol-origin: padding; subcontrol-position: center right; right: 6px; }
QCalendarWidget QWidget#qt_calendar_navigationbar QMenu { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; }
QCalendarWidget QWidget#qt_calendar_navigationbar QSpinBox { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; padding: 2px 8px; margin: 3px 2px; }
QCalendarWidget QAbstractItemView { selection-background-color: @PRIMARY; selection-color: #FFFFFF; background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; outline: 0; }
QCalendarWidget QAbstractItemView:disabled { color: @disabled_text; }

/* Toasts */
QFrame#Toast { border-radius: 0; }
QFrame#Toast[toastKind="success"] { background: @toast_success_bg; border: 1px solid @toast_success_border; }
QFrame#Toast[toastKind="info"] { background: @CARD_BG; border: 1px solid @BORDER; }
QFrame#Toast[toastKind="error"] { background: @toast_error_bg; border: 1px solid @toast_error_border; }
QFrame#ToastLeft { min-width: 44px; max-width: 44px; border: none; border-radius: 0; }
QFrame#Toast[toastKind="success"] QFrame#ToastLeft { background: #88b45a; }
QFrame#Toast[toastKind="info"] QFrame#ToastLeft { background: @PRIMARY; }
QFrame#Toast[toastKind="error"] QFrame#ToastLeft { background: #DC2626; }
QWidget#ToastContent { padding: 0; border-radius: 0; }
QLabel#ToastIcon { min-width: 24px; max-width: 24px; min-height: 24px; max-height: 24px; border-radius: 12px; border: none; font-weight: 900; }
QFrame#Toast[toastKind="success"] QLabel#ToastIcon { background: @toast_success_bg; color: #88b45a; }
QFrame#Toast[toastKind="info"] QLabel#ToastIcon { background: @CARD_BG; color: @PRIMARY; }
QFrame#Toast[toastKind="error"] QLabel#ToastIcon { background: @toast_error_bg; color: #DC2626; }
QLabel#ToastText { color: @toast_text; font-weight: 500; }
QToolButton#ToastClose { background: transparent; border: none; color: @toast_close; font-weight: 700; padding: 0; min-width: 18px; min-height: 18px; }
QToolButton#ToastClose:hover { color: @toast_close_hover; }
QToolButton#ToastClose:pressed { color: @toast_close_pressed; }
QToolButton[variant="iconMenu"] { min-width: 32px; max-width: 32px; min-height: 32px; max-height: 32px; border-radius: 8px; border: none; background: transparent; padding: 0; }
QToolButton[variant="iconMenu"]:hover { background: @icon_hover_bg; }
QToolButton[variant="metaEdit"] { background: @PAGE_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; font-weight: 800; }
QToolButton[variant="metaEdit"]:hover, QToolButton[variant="metaEdit"]:pressed { background: @BORDER; }

/* Buttons and chips */
QPushButton#Primary { background: @PRIMARY; color: #FFFFFF; border: none; padding: 10px 14px; border-radius: 12px; font-weight: 700; }
QPushButton#Primary:hover { background: @primary_hover; }
QPushButton#Primary:pressed { background: @primary_pressed; }
QPushButton#Primary:disabled { background: @BORDER; color: @disabled_text; }
QPushButton#Primary[variant="intervalsLock"] { background: transparent; border: none; padding: 0; border-radius: 18px; font-weight: 800; }
QPushButton#Primary[variant="intervalsLock"]:focus, QPushButton#Primary[variant="intervalsLock"]:default, QPushButton#Primary[variant="intervalsLock"]:checked { background: transparent; border: none; }
QPushButton#Primary[variant="intervalsLock"]:hover { background: @icon_hover_bg; }
QPushButton#Primary[variant="intervalsLock"]:pressed { background: @selected_bg_alt; }
QPushButton#Danger { background: #EF4444; color: #FFFFFF; border: none; padding: 10px 14px; border-radius: 12px; font-weight: 800; }
QPushButton#Danger:hover { background: #DC2626; }
QPushButton#Danger:pressed { background: #B91C1C; }
QPushButton#Danger:disabled { background: @BORDER; color: @disabled_text; }
QPushButton#secondaryButton { background: @ghost_bg; color: @TEXT; border: 1px solid @BORDER; padding: 10px 14px; border-radius: 12px; font-weight: 700; }
QPushButton#secondaryButton:hover { background: @ghost_hover_bg; border-color: @selected_border; }
QPushButton#secondaryButton:disabled { color: @disabled_text; }
QToolButton#secondaryButton { background: @ghost_bg; color: @TEXT; border: 1px solid @BORDER; padding: 0; border-radius: 12px; }
QToolButton#secondaryButton:hover { background: @ghost_hover_bg; border-color: @selected_border; }
QToolButton#secondaryButton:pressed { background: @ghost_pressed_bg; }
QToolButton#secondaryButton:disabled { background: @disabled_bg; color: @disabled_text; }
QPushButton[variant="nav"] { background: @CARD_BG; border: 1px solid @BORDER; color: @TEXT; border-radius: 14px; padding: 8px 14px; font-weight: 600; }
QPushButton[variant="nav"]:hover { background: @PAGE_BG; }
QPushButton[variant="nav"]:checked { background: @selected_bg; border-color: @selected_border; color: @TEXT; }
QPushButton[variant="toggle"] { background: @CARD_BG; border: 1px solid @BORDER; color: @TEXT; border-radius: 12px; min-height: 32px; max-height: 32px; padding: 0 12px; font-weight: 700; }
QPushButton[variant="toggle"]:hover { background: @PAGE_BG; }
QPushButton[variant="toggle"]:checked { background: @selected_bg; border-color: @selected_border; color: @TEXT; }
QLabel#Chip { color: @TEXT; background: @PAGE_BG; border: 1px solid @BORDER; border-radius: 999px; padding: 4px 10px; }
QLabel#Chip[usePalette="true"] { color: palette(window-text); background: palette(window); }
QLabel#Chip[dense="true"] { padding: 2px 8px; }
QLabel#Chip[mealChip="true"] { padding: 0 8px; min-height: 16px; max-height: 16px; }
QLabel#Chip[macroChip="true"] { background: transparent; border: none; }
QToolButton[variant="iconGhost"] { background: @ghost_bg; color: @TEXT; border: 1px solid @BORDER; border-radius: 12px; padding: 0; }
QToolButton[variant="iconGhost"]:hover { background: @BORDER; }
QToolButton[variant="iconGhost"]:pressed { background: @ghost_pressed_bg; }
QToolButton[variant="iconGhost"][blinkOn="true"] { background: @selected_bg; }
QToolButton[variant="iconGhost"][blinkOn="true"][blinkAlt="true"] { background: @selected_bg_alt; }
QToolButton[variant="iconGhost"][kind="ai"] { background: transparent; color: @subtle_button_text; border: 1px solid transparent; border-radius: 10px; padding: 0; }
QToolButton[variant="iconGhost"][kind="ai"]:hover { background: @ghost_bg; border-color: @BORDER; color: @TEXT; }
QToolButton[variant="iconGhost"][kind="ai"]:pressed { background: @BORDER; border-color: @ghost_pressed_bg; color: @TEXT; }
QToolButton[variant="iconGhost"][kind="ai"][blinkOn="true"] { background: @selected_bg; border-color: @selected_border; }
QToolButton[variant="iconGhost"][kind="ai"][blinkOn="true"][blinkAlt="true"] { background: @selected_bg_alt; border-color: @focus_ring; }
QToolButton[variant="textGhost"] { background: transparent; color: @subtle_button_text; border: 1px solid transparent; border-radius: 10px; padding: 4px 8px; font-weight: 600; font-size: 9pt; }
QToolButton[variant="textGhost"]:hover { background: @ghost_bg; border-color: @BORDER; color: @TEXT; }
QToolButton[variant="textGhost"]:pressed { background: @BORDER; border-color: @ghost_pressed_bg; color: @TEXT; }
QToolButton[variant="textGhost"][blinkOn="true"] { background: @selected_bg; border-color: @selected_border; color: @TEXT; }
QToolButton[variant="textGhost"][blinkOn="true"][blinkAlt="true"] { background: @selected_bg_alt; border-color: @focus_ring; color: @TEXT; }

/* Steppers */
QFrame#Stepper { background: transparent; border: 1px solid @BORDER; border-radius: 12px; }
QFrame#Stepper[variant="mini"] { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 18px; }
QPushButton#StepperBtn { background: @PAGE_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; min-width: 26px; min-height: 26px; padding: 0; font-weight: 900; }
QPushButton#StepperBtn:hover { background: @CARD_BG; border-color: @focus_ring; }
QPushButton#StepperBtn:pressed { background: @CARD_BG; }
QPushButton#StepperBtn:disabled { color: @disabled_text; background: @PAGE_BG; }
QPushButton#StepperBtn[variant="mini"] { background: @PAGE_BG; color: @TEXT; border: none; border-radius: 14px; min-width: 28px; min-height: 28px; padding: 0; font-weight: 900; }
QPushButton#StepperBtn[variant="mini"]:hover { background: @PAGE_BG; border: 1px solid @focus_ring; }
QPushButton#StepperBtn[variant="mini"]:pressed { background: @PAGE_BG; }
QPushButton#StepperBtn[variant="mini"]:disabled { color: @disabled_text; background: @PAGE_BG; border: none; }
QLabel#StepperValue { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; padding: 2px 8px; min-width: 26px; font-weight: 800; }
QLabel#StepperValue[variant="mini"] { background: transparent; border: none; border-radius: 0; padding: 0 6px; min-width: 26px; font-weight: 800; }

/* Lists (the settings sidebar below has its own look) */
QListWidget { background: @CARD_BG; color: @TEXT; border: 1px solid @BORDER; border-radius: 10px; padding: 4px; outline: 0; }
QListWidget::item { color: @TEXT; padding: 6px 8px; border-radius: 8px; }
QListWidget::item:hover { background: @PAGE_BG; }
QListWidget::item:selected { background: @selected_bg; color: @TEXT; }
QListWidget:disabled { background: @disabled_bg; color: @disabled_text; }

/* Settings sidebar */
QListWidget#SettingsNav { background: @ghost_bg; border: 1px solid @BORDER; border-radius: 12px; padding: 6px; color: @TEXT; }
QListWidget#SettingsNav::item { background: transparent; color: @TEXT; padding: 10px; border-radius: 10px; margin: 2px 0; }
QListWidget#SettingsNav::item:hover { background: @selected_bg_alt; }
QListWidget#SettingsNav::item:selected { background: @selected_bg; border: 1px solid @selected_border; }

/* Tabs */
QTabWidget#Tabs::pane { background: @CARD_BG; border: 1px solid @BORDER; border-top-left-radius: 0; border-top-right-radius: 0; border-bottom-left-radius: 14px; border-bottom-right-radius: 14px; margin-top: -1px; }
QTabWidget#Tabs QTabBar, QTabWidget#Tabs QScrollArea, QTabWidget#Tabs QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }
QTabWidget#Tabs QFrame[panelBox="true"] { background: @CARD_BG; }
QTabWidget#Tabs QFrame[panelBox="true"][kind="training"] { border: none; }
QTabWidget#Tabs QTabBar::tab { background: @ghost_bg; color: @TEXT; border: 1px solid @BORDER; border-bottom: none; padding: 5px 18px; margin-right: 10px; min-height: 23px; font-weight: 800; border-top-left-radius: 14px; border-top-right-radius: 14px; border-bottom-left-radius: 0; border-bottom-right-radius: 0; }
QTabWidget#Tabs QTabBar::tab:hover { background: @ghost_hover_bg; }
QTabWidget#Tabs QTabBar::tab:selected { background: @CARD_BG; border-color: @BORDER; margin-bottom: -1px; }
QTabWidget#Tabs QTabBar::tab:first:selected { border-top-left-radius: 14px; }

/* Inputs */
QLabel#Input, QLineEdit#Input, QComboBox#Input, bm--InputComboBox#Input, QSpinBox#Input, QDoubleSpinBox#Input { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 10px; padding: 8px 10px; }
QLineEdit#Input, QComboBox#Input, bm--InputComboBox#Input, QSpinBox#Input, QDoubleSpinBox#Input { color: @TEXT; }
QDateEdit#Input, bm--InputDateEdit#Input, QDateTimeEdit#Input { background: @CARD_BG; border-style: solid; border-width: 1px; border-color: @BORDER; border-radius: 10px; padding: 8px 10px; color: @TEXT; }
QDateEdit#Input QLineEdit#qt_spinbox_lineedit, QDateTimeEdit#Input QLineEdit#qt_spinbox_lineedit { background: transparent; border: none; padding: 0; margin: 1px 0 1px 1px; }
QLineEdit#Input:disabled, QComboBox#Input:disabled, bm--InputComboBox#Input:disabled, QSpinBox#Input:disabled, QDoubleSpinBox#Input:disabled, QDateEdit#Input:disabled, bm--InputDateEdit#Input:disabled, QDateTimeEdit#Input:disabled { background: @disabled_bg; border-color: @BORDER; color: @disabled_text; }
QComboBox#Input:disabled, bm--InputComboBox#Input:disabled, QDateEdit#Input:disabled, bm--InputDateEdit#Input:disabled, QDateTimeEdit#Input:disabled { padding-right: 10px; }
QSpinBox#Input, QDoubleSpinBox#Input, QSpinBox#Input:disabled, QDoubleSpinBox#Input:disabled { padding: 8px 34px 8px 10px; qproperty-buttonSymbols: UpDownArrows; }
QSpinBox#Input QLineEdit#qt_spinbox_lineedit, QDoubleSpinBox#Input QLineEdit#qt_spinbox_lineedit { background: transparent; border: none; padding: 0; margin: 0; }
QLineEdit#Input:focus, QComboBox#Input:focus, bm--InputComboBox#Input:focus, QSpinBox#Input:focus, QDoubleSpinBox#Input:focus, QDateEdit#Input:focus, bm--InputDateEdit#Input:focus, QDateTimeEdit#Input:focus { border-color: @focus_ring; background: @CARD_BG; }
QComboBox#Input::drop-down, bm--InputComboBox#Input::drop-down, QDateEdit#Input::drop-down, bm--InputDateEdit#Input::drop-down, QDateTimeEdit#Input::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: 28px; border: none; border-left: 1px solid @BORDER; background: @PAGE_BG; border-top-right-radius: 10px; border-bottom-right-radius: 10px; }
QComboBox#Input::drop-down:hover, bm--InputComboBox#Input::drop-down:hover, QDateEdit#Input::drop-down:hover, bm--InputDateEdit#Input::drop-down:hover, QDateTimeEdit#Input::drop-down:hover { background: @selected_bg; }
QComboBox#Input::down-arrow, bm--InputComboBox#Input::down-arrow, QDateEdit#Input::down-arrow, bm--InputDateEdit#Input::down-arrow, QDateTimeEdit#Input::down-arrow { image: @icon_arrow; width: 12px; height: 12px; }
QComboBox#Input::drop-down:disabled, bm--InputComboBox#Input::drop-down:disabled, QDateEdit#Input::drop-down:disabled, bm--InputDateEdit#Input::drop-down:disabled, QDateTimeEdit#Input::drop-down:disabled { background: @disabled_bg; }
QComboBox#Input::down-arrow:disabled, bm--InputComboBox#Input::down-arrow:disabled, QDateEdit#Input::down-arrow:disabled, bm--InputDateEdit#Input::down-arrow:disabled, QDateTimeEdit#Input::down-arrow:disabled { image: @icon_arrow_disabled; width: 12px; height: 12px; }
QSpinBox#Input::up-button, QDoubleSpinBox#Input::up-button { subcontrol-origin: padding; subcontrol-position: top right; width: 28px; border: none; border-left: 1px solid @BORDER; background: @PAGE_BG; border-top-right-radius: 10px; image: @icon_plus; margin: 0; padding: 0; }
QSpinBox#Input::down-button, QDoubleSpinBox#Input::down-button { subcontrol-origin: padding; subcontrol-position: bottom right; width: 28px; border: none; border-left: 1px solid @BORDER; background: @PAGE_BG; border-bottom-right-radius: 10px; image: @icon_minus; margin: 0; margin-top: -1px; padding: 0; }
QSpinBox#Input::up-button:hover, QDoubleSpinBox#Input::up-button:hover, QSpinBox#Input::down-button:hover, QDoubleSpinBox#Input::down-button:hover { background: @selected_bg; }
QSpinBox#Input::up-arrow, QDoubleSpinBox#Input::up-arrow, QSpinBox#Input::down-arrow, QDoubleSpinBox#Input::down-arrow { image: none; width: 0px; height: 0px; }
QSpinBox#Input::up-button:disabled, QDoubleSpinBox#Input::up-button:disabled { image: @icon_plus_disabled; background: @disabled_bg; }
QSpinBox#Input::down-button:disabled, QDoubleSpinBox#Input::down-button:disabled { image: @icon_minus_disabled; background: @disabled_bg; }

/* Text areas */
QPlainTextEdit#TextArea, QTextEdit#TextArea, QTextBrowser#TextArea { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 12px; padding: 10px; color: @TEXT; }
QPlainTextEdit#TextArea:disabled, QTextEdit#TextArea:disabled, QTextBrowser#TextArea:disabled { background: @disabled_bg; border: 1px solid @BORDER; border-radius: 12px; color: @disabled_text; }
QPlainTextEdit#TextArea:focus, QTextEdit#TextArea:focus, QTextBrowser#TextArea:focus { border-color: @focus_ring; }
QPlainTextEdit#TextArea > QWidget#qt_scrollarea_viewport, QTextEdit#TextArea > QWidget#qt_scrollarea_viewport, QTextBrowser#TextArea > QWidget#qt_scrollarea_viewport { background: transparent; border: none; }
QFrame#TextAreaFrame { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 12px; }
QFrame#TextAreaFrame:disabled { background: @disabled_bg; border-color: @BORDER; }
QFrame#TextAreaFrame[focused="true"] { border-color: @focus_ring; }
QFrame#TextAreaFrame QPlainTextEdit#TextArea, QFrame#TextAreaFrame QTextEdit#TextArea, QFrame#TextAreaFrame QTextBrowser#TextArea { background: transparent; border: none; padding: 0; color: @TEXT; }
/* The state is matched on the editor (disabled with its frame): a state on the ancestor is not told apart. */
QFrame#TextAreaFrame QPlainTextEdit#TextArea:disabled, QFrame#TextAreaFrame QTextEdit#TextArea:disabled, QFrame#TextAreaFrame QTextBrowser#TextArea:disabled { color: @disabled_text; }
QPlainTextEdit#Mono { background: @CARD_BG; border: 1px solid @BORDER; border-radius: 12px; padding: 10px; font-family: Consolas, "Cascadia Mono", "SF Mono", monospace; font-size: 10pt; color: @TEXT; }

/* Labels of the settings page and others */
QLabel#Title { color: @TEXT; font-weight: 800; }
QLabel#Subtle { color: @MUTED; }
)QSS";

// Defines where a slot name ends: at the first character that is no letter, digit or underscore,
// for instance the ";" or the space after it. A hyphen ends it too, so names in the value table
// can't contain one.
bool is_slot_char(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Fills every "@name" slot; an unknown name is a fault in the template and fails loudly.
QString fill_slots(const QString& templ, const QHash<QString, QString>& values)
{
    // One pass from left to right: plain characters are copied, and each "@" starts a name that is
    // replaced by its value. Building a new string avoids shifting the rest of a long sheet at
    // each replacement.
    QString out;
    // Room for a quarter more than the template, 1250 characters for 1000, since slots for urls
    // grow when filled. It is only a hint; a longer result still works and merely reallocates.
    out.reserve(templ.size() + templ.size() / 4);
    qsizetype i = 0;
    while (i < templ.size()) {
        const QChar c = templ.at(i);
        if (c != QLatin1Char('@')) {
            out.append(c);
            ++i;
            continue;
        }
        // Takes the longest possible name, so "@selected_bg_alt" is never read as "@selected_bg"
        // followed by "_alt". Replacing the names one after another over the whole text would
        // depend on their order to avoid that.
        qsizetype end = i + 1;
        while (end < templ.size() && is_slot_char(templ.at(end)))
            ++end;
        // With "@ghost_bg;" at index 10, end stops at 19 on the semicolon, and the name is the 19
        // - 10 - 1 = 8 characters from index 11.
        const QString name = templ.mid(i + 1, end - i - 1);
        const auto it = values.constFind(name);
        // A lone "@" yields an empty name and ends up here as well. The template therefore can't
        // contain a literal "@" anywhere, not even within its own comments.
        if (it == values.constEnd())
            throw std::logic_error("style sheet slot without a value: " + name.toStdString());
        // The inserted value isn't scanned again. An "@" in an icon's path thus does no harm, but
        // a value can't contain slots either, which is why derived colours are resolved before
        // they enter the table.
        out.append(*it);
        // Continues at the character that ended the name, so that one is still copied, or starts
        // the next slot if it is an "@".
        i = end;
    }
    return out;
}

} // namespace

// Gives code that paints for itself the same colour the sheet uses, for the theme named and not
// the one installed. For example, "toast_text" in the dark theme is "@TEXT" and so returns
// #E5E7EB. Some results have the form "rgba(...)", which style sheets understand but QColor
// doesn't accept as a colour name.
QString sheet_colour(const QString& name, const QString& theme)
{
    const bool dark = is_dark(theme);
    const ThemeTokens& tokens = theme_tokens(theme);
    // Derived names are tried first, then tokens. As the two sets don't overlap, the order decides
    // nothing today; it would if a derived colour ever took a token's exact name.
    for (const DerivedColour& c : DERIVED_COLOURS)
        if (name == QLatin1String(c.name))
            return resolve_derived(tokens, dark ? c.dark : c.light);
    // An unknown name returns an empty string instead of throwing as fill_slots does. The icon
    // slots count as unknown here, since they are added only while a sheet is being built.
    return QString(token_of(tokens, name));
}

// Collects every slot value for one theme and fills the template; it neither reads nor changes the
// installed state. The rules find their widgets by class, object name and dynamic properties. Qt
// evaluates property selectors when a widget is polished, so code that changes a property such as
// "expanded" or "blinkOn" later has to have the widget polished again before the new look appears.
// The kit's classes appear as bm--InputComboBox because "::" introduces a subcontrol in a
// selector.
QString build_stylesheet(const QString& theme)
{
    const bool dark = is_dark(theme);
    const ThemeTokens& tokens = theme_tokens(theme);

    QHash<QString, QString> values;
    for (const ThemeToken& token : tokens)
        values.insert(QString(token.name), QString(token.value));
    // Resolved with the tokens of the same theme, so the table holds finished values only. An
    // insert with a name already present would replace the earlier value without notice, so new
    // derived names must differ from the tokens and from the icon names below.
    for (const DerivedColour& c : DERIVED_COLOURS)
        values.insert(QLatin1String(c.name), resolve_derived(tokens, dark ? c.dark : c.light));

    // Part of the file names of the disabled icons: the dark theme loads
    // chevron-down-muted-dark.svg, any other theme chevron-down-muted-light.svg. A sheet can't
    // recolour an image, so each shade needs its own file.
    const QString muted = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Captures the table by reference and is used only within this function, while the table
    // exists.
    auto put = [&values](const char* name, const QString& value) { values.insert(QLatin1String(name), value); };
    // The arrow, plus and minus of enabled inputs are the same files in both themes; only their
    // disabled versions differ.
    put("icon_arrow", icon_url(QStringLiteral("chevron-down.svg")));
    // White on the primary fill (and on the disabled fill) in both themes.
    put("icon_check", icon_url(QStringLiteral("check.svg")));
    // A new icon slot in the template needs a line in this group, or fill_slots throws when the
    // next sheet is built, whatever the theme.
    put("icon_arrow_disabled", icon_url(QStringLiteral("chevron-down-muted-%1.svg").arg(muted)));
    put("icon_plus", icon_url(QStringLiteral("plus.svg")));
    put("icon_minus", icon_url(QStringLiteral("minus.svg")));
    put("icon_plus_disabled", icon_url(QStringLiteral("plus-muted-%1.svg").arg(muted)));
    put("icon_minus_disabled", icon_url(QStringLiteral("minus-muted-%1.svg").arg(muted)));

    // Values that the template doesn't use, such as the macro colours, are simply ignored; only
    // the opposite case, a slot without a value, is an error.
    return fill_slots(QString::fromUtf8(SHEET_TEMPLATE), values);
}

} // namespace bm
