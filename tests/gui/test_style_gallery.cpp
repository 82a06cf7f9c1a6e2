// Renders styled sample widgets of every look of the application style sheet, in both themes, to PNG files
// in the build folder (gallery/style_gallery_<theme>.png), for people to look at after a change to the sheet,
// and every widget of the kit on a page of its own (gallery/kit_gallery_<theme>.png).
#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/flow_layout.h"
#include "gui/kit/menu_graphics.h"
#include "gui/kit/ui_primitives.h"
#include "tests/gui/image_probes.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using bm::test::strongest_pixel;

namespace {

// Returns the pointer it was given, with its own type, so that a widget can be built, named and
// passed on in one expression. The object name is what the sheet's #Name selectors match, so it is
// set before the widget is first polished. The name is read as Latin-1.
template <typename W> W* named(W* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Sets a dynamic property for the sheet's [property="value"] selectors and hands the widget back
// with its type kept, so calls nest. Qt does not restyle a widget that is already polished when
// such a property changes, so this belongs to the building phase, before the page is shown.
template <typename W> W* with(W* w, const char* property, const QVariant& value)
{
    w->setProperty(property, value);
    return w;
}

// Sets the flag that Qt's own enter and leave handling keeps, and from which the style takes the
// mouse-over state, so the hover look appears in a grab with no pointer near. The result is a
// plain QWidget, so calls that need the concrete type go inside this one.
QWidget* hovered(QWidget* w)
{
    w->setAttribute(Qt::WA_UnderMouse, true);
    return w;
}

// Disabling reaches the children too, so a container passed here shows its whole content disabled.
// Like hovered(), it gives back a plain QWidget.
QWidget* disabled(QWidget* w)
{
    w->setEnabled(false);
    return w;
}

// setDown() changes only the look: it emits neither pressed() nor clicked(), so nothing connected
// to the button runs while the gallery is built.
QPushButton* pressed(QPushButton* b)
{
    b->setDown(true);
    return b;
}

// The label has no parent yet; the layout it is added to gives it one, and with it an owner. The
// same holds for the other builders here that return a bare pointer.
QLabel* typo_label(const QString& text, QLatin1String level)
{
    auto* label = new QLabel(text);
    bm::set_typo(label, level);
    return label;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("Subtle"));
    return label;
}

// One row of the gallery: a caption above its samples laid out left to right.
class Gallery {
public:
    // Passing the page to the layout's constructor installs the layout on it and makes the page
    // its owner. The Gallery only borrows the pointer, so it may go out of scope before the page
    // does, but the page must not have a layout already.
    explicit Gallery(QWidget* page)
        : m_layout(new QVBoxLayout(page))
    {
        m_layout->setContentsMargins(18, 18, 18, 18);
        m_layout->setSpacing(8);
    }

    // The line has no parent while it is being filled; addLayout() ties it to the page's layout,
    // and only then do the widgets become children of the page. Top alignment keeps each sample at
    // its own height instead of stretching it to the tallest in the row, and the closing stretch
    // takes up the spare width on the right.
    void row(const QString& title, std::initializer_list<QWidget*> widgets)
    {
        m_layout->addWidget(caption(title));
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        for (QWidget* w : widgets)
            line->addWidget(w, 0, Qt::AlignTop);
        line->addStretch(1);
        m_layout->addLayout(line);
    }

    // Call once, after the last row: the stretch takes up spare height, which would otherwise be
    // spread between the rows.
    void finish() { m_layout->addStretch(1); }

private:
    QVBoxLayout* m_layout;
};

// Assembles a notification strip of fixed width from a coloured left part with the glyph, the text
// and a close button. Of the 456 px, 44 go to the left part, 18 to the button and 12 + 16 to the
// gaps around it, which leaves 366 for the content if the sheet adds no border. The text wraps
// inside that, so a long message makes the strip taller than its 58 px minimum, not wider.
QFrame* toast(const char* kind, const QString& glyph, const QString& prefix, const QString& message)
{
    auto* frame = named(new QFrame, "Toast");
    frame->setProperty("toastKind", QLatin1String(kind));
    // Asks Qt to paint the background that the sheet gives this widget. The left part and the
    // content set it too, as each has a surface of its own.
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setMinimumHeight(58);
    frame->setFixedWidth(456);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* left = named(new QFrame, "ToastLeft");
    left->setAttribute(Qt::WA_StyledBackground, true);
    left->setFixedWidth(44);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    auto* icon = named(new QLabel(glyph), "ToastIcon");
    icon->setFixedSize(24, 24);
    icon->setAlignment(Qt::AlignCenter);
    // Equal stretches above and below keep the icon in the middle when a wrapped message makes the
    // toast taller.
    left_layout->addStretch(1);
    left_layout->addWidget(icon, 0, Qt::AlignHCenter);
    left_layout->addStretch(1);
    auto* content = named(new QWidget, "ToastContent");
    content->setAttribute(Qt::WA_StyledBackground, true);
    auto* content_layout = new QHBoxLayout(content);
    content_layout->setContentsMargins(22, 14, 22, 14);
    content_layout->setSpacing(6);
    auto* text = named(new QLabel, "ToastText");
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    // The label reads rich text, so both parts are escaped first: "<offline>" would otherwise be
    // taken for an unknown tag and vanish. The two-argument arg() fills both places in one pass,
    // so a "%2" inside the prefix is not replaced by the message.
    text->setText(QStringLiteral("<span style=\"font-weight:700\">%1</span> <span style=\"font-weight:500\">%2</span>")
                      .arg(prefix.toHtmlEscaped(), message.toHtmlEscaped()));
    content_layout->addWidget(text, 1);
    auto* close = named(new QToolButton, "ToastClose");
    close->setText(QStringLiteral("×"));
    close->setFixedSize(18, 18);
    row->addWidget(left);
    row->addWidget(content, 1);
    row->addSpacing(12);
    row->addWidget(close, 0, Qt::AlignVCenter);
    row->addSpacing(16);
    return frame;
}

// Turns a menu into a picture without popping it up. A menu that was never shown has neither its
// style nor its size, so both are forced here, and in this order: the paddings and fonts of the
// sheet enter the size hint that adjustSize() uses.
QImage render_menu(QMenu* menu)
{
    menu->ensurePolished();
    menu->adjustSize();
    return menu->grab().toImage();
}

// The properties are set before the card is first polished, so selectors such as variant plus
// expanded match from the start. An empty list gives the plain card. The 170 by 70 px is a
// minimum, so a longer title can widen the card.
QWidget* card_with(const QString& text, std::initializer_list<std::pair<const char*, QVariant>> props = {})
{
    auto* card = named(new QFrame, "Card");
    for (const auto& [name, value] : props)
        card->setProperty(name, value);
    card->setMinimumSize(170, 70);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 10, 14, 10);
    auto* label = new QLabel(text);
    bm::set_typo(label, bm::TYPO_LABEL);
    layout->addWidget(label);
    auto* sub = new QLabel(QStringLiteral("KW 07 · 5 Trainings"));
    bm::set_typo(sub, bm::TYPO_MUTED);
    layout->addWidget(sub);
    return card;
}

// Builds the page row by row from plain Qt widgets that get their look from object names and
// properties alone. Samples that need several calls are made first, without a parent, and are
// owned by the page once g.row() takes them; one that is never put into a row would leak. The
// returned pointer therefore owns everything. The page is not shown here, since the caller decides
// when the theme is switched.
std::unique_ptr<QWidget> build_gallery()
{
    auto page = std::make_unique<QWidget>();
    page->setProperty("page", true);
    Gallery g(page.get());

    auto* calendar_popup = named(new QDateEdit(QDate(2025, 3, 3)), "Input");
    calendar_popup->setCalendarPopup(true);
    auto* disabled_date = named(new QDateEdit(QDate(2025, 3, 9)), "Input");
    disabled_date->setCalendarPopup(true);
    disabled_date->setEnabled(false);
    auto* combo = named(new QComboBox, "Input");
    combo->addItems({ QStringLiteral("Fortgeschrittener"), QStringLiteral("Experte") });
    auto* combo_off = named(new QComboBox, "Input");
    combo_off->addItem(QStringLiteral("Einsteiger"));
    combo_off->setEnabled(false);
    auto* spin = named(new QSpinBox, "Input");
    spin->setValue(42);
    auto* spin_off = named(new QDoubleSpinBox, "Input");
    spin_off->setValue(3.5);
    spin_off->setEnabled(false);
    auto* line = named(new QLineEdit(QStringLiteral("Marathon Berlin")), "Input");
    auto* line_off = named(new QLineEdit(QStringLiteral("gesperrt")), "Input");
    line_off->setEnabled(false);
    auto* line_empty = named(new QLineEdit, "Input");
    line_empty->setPlaceholderText(QStringLiteral("Platzhalter"));
    auto* read_only = named(new QLabel(QStringLiteral("i123456")), "Input");
    bm::set_typo(read_only, bm::TYPO_BODY);

    g.row(QStringLiteral("Buttons: Primary, hover, pressed, disabled · Danger · secondary · nav · toggle"),
        { named(new QPushButton(QStringLiteral("Speichern")), "Primary"),
            hovered(named(new QPushButton(QStringLiteral("Hover")), "Primary")),
            pressed(named(new QPushButton(QStringLiteral("Pressed")), "Primary")),
            disabled(named(new QPushButton(QStringLiteral("Disabled")), "Primary")),
            named(new QPushButton(QStringLiteral("Löschen")), "Danger"),
            disabled(named(new QPushButton(QStringLiteral("Löschen")), "Danger")),
            named(new QPushButton(QStringLiteral("Abbrechen")), "secondaryButton"),
            hovered(named(new QPushButton(QStringLiteral("Hover")), "secondaryButton")),
            disabled(named(new QPushButton(QStringLiteral("Disabled")), "secondaryButton")),
            with(new QPushButton(QStringLiteral("Plan")), "variant", "nav"),
            [] {
                // The order matters: setChecked() does nothing on a button that is not checkable
                // yet.
                auto* b = with(new QPushButton(QStringLiteral("Athlet")), "variant", "nav");
                b->setCheckable(true);
                b->setChecked(true);
                return b;
            }(),
            with(new QPushButton(QStringLiteral("Woche")), "variant", "toggle"),
            [] {
                auto* b = with(new QPushButton(QStringLiteral("Monat")), "variant", "toggle");
                b->setCheckable(true);
                b->setChecked(true);
                return b;
            }() });

    // Makes an icon or text ghost button. A null kind leaves the property unset, so only the
    // selectors without a kind apply; without an icon the button keeps its natural size and shows
    // its text. Icons are loaded from the source tree, so the pictures do not depend on installed
    // resources.
    auto ghost = [](const char* kind, const QString& text, const char* icon = nullptr) {
        auto* b = with(new QToolButton, "variant", "iconGhost");
        if (kind)
            b->setProperty("kind", QLatin1String(kind));
        b->setText(text);
        if (icon) {
            b->setIcon(QIcon(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/") + QLatin1String(icon)));
            b->setIconSize(QSize(18, 18));
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
            // The kind is tested for null before it is compared, and compared by its characters,
            // not by its address. An "ai" button becomes 32 by 26 px, while ghost("default", {},
            // "save.svg") becomes 34 by 34.
            b->setFixedSize(kind && QLatin1String(kind) == QLatin1String("ai") ? QSize(32, 26) : QSize(34, 34));
        }
        return b;
    };
    auto text_ghost = [](const QString& text) {
        auto* b = with(new QToolButton, "variant", "textGhost");
        b->setText(text);
        b->setAutoRaise(true);
        return b;
    };
    // A small popup frame laid into the row as an ordinary child, so its buttons are seen on the
    // background they have in use.
    auto* assistant = with(new QFrame, "variant", "gptClipboardMenu");
    {
        auto* layout = new QHBoxLayout(assistant);
        layout->addWidget(named(new QPushButton(QStringLiteral("Antwort einfügen")), "primaryButton"));
        layout->addWidget(disabled(named(new QPushButton(QStringLiteral("Gesperrt")), "primaryButton")));
        auto* icon = with(new QToolButton, "variant", "gptIcon");
        icon->setIcon(QIcon(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/ai.png")));
        icon->setIconSize(QSize(20, 20));
        layout->addWidget(icon);
    }
    // Blinking is frozen here: blinkOn alone gives one state, and blinkOn with blinkAlt the other,
    // so no timer is needed to catch them. Some samples pass the text "true" and others the
    // boolean; the sheet compares a property's text, and a boolean true reads "true" as well.
    g.row(QStringLiteral("Icon and text ghost buttons: default, hover, blink, blink alt · ai kind · assistant popup"),
        { ghost(nullptr, {}, "pencil.svg"), hovered(ghost("default", {}, "save.svg")),
            with(ghost(nullptr, {}, "plus.svg"), "blinkOn", true),
            with(with(ghost(nullptr, {}, "plus.svg"), "blinkOn", true), "blinkAlt", true),
            ghost("ai", {}, "ai_small.png"), hovered(ghost("ai", {}, "folder_ai.png")),
            with(ghost("ai", {}, "json_raw.png"), "blinkOn", true),
            with(with(ghost("ai", {}, "copy_ai.png"), "blinkOn", "true"), "blinkAlt", "true"),
            text_ghost(QStringLiteral("Text ghost")), hovered(text_ghost(QStringLiteral("Hover"))),
            with(text_ghost(QStringLiteral("Blink")), "blinkOn", true), assistant });

    // The optional property name is a flag set to true, so chip(text, "dense") matches a rule for
    // dense chips while chip(text) sets no flag at all.
    auto chip = [](const QString& text, const char* prop = nullptr) {
        auto* c = named(new QLabel(text), "Chip");
        bm::set_typo(c, bm::TYPO_SMALL);
        c->setAlignment(Qt::AlignCenter);
        if (prop)
            c->setProperty(prop, true);
        return c;
    };
    auto typo = [](const QString& text, QLatin1String level, bool enabled = true) {
        auto* l = new QLabel(text);
        bm::set_typo(l, level);
        l->setEnabled(enabled);
        return l;
    };
    g.row(QStringLiteral("Chips (plain, dense, meal) · typography h1, h2, label, body, small, muted, disabled h1"),
        { chip(QStringLiteral("KW 10")), chip(QStringLiteral("dense"), "dense"),
            chip(QStringLiteral("meal"), "mealChip"), typo(QStringLiteral("Heading 1"), bm::TYPO_H1),
            typo(QStringLiteral("Heading 2"), bm::TYPO_H2), typo(QStringLiteral("Label"), bm::TYPO_LABEL),
            typo(QStringLiteral("Body text"), bm::TYPO_BODY), typo(QStringLiteral("Small"), bm::TYPO_SMALL),
            typo(QStringLiteral("Muted"), bm::TYPO_MUTED), typo(QStringLiteral("Disabled h1"), bm::TYPO_H1, false),
            named(new QLabel(QStringLiteral("Title")), "Title"), named(new QLabel(QStringLiteral("Subtle")), "Subtle"),
            named(new QLabel(QStringLiteral("EYEBROW")), "eyebrow"),
            named(new QLabel(QStringLiteral("eyebrow hint")), "eyebrowHint"),
            named(new QLabel(QStringLiteral("Section title")), "sectionTitle") });

    g.row(QStringLiteral(
              "Inputs: line edits, combo boxes, date edits, spin boxes (enabled and disabled), read-only label"),
        { line, line_empty, line_off, combo, combo_off, calendar_popup, disabled_date, spin, spin_off, read_only });

    auto* check_on = new QCheckBox(QStringLiteral("Checked"));
    check_on->setChecked(true);
    // Both radio buttons of the row end up as children of the page, and radio buttons with the
    // same parent exclude one another. Exactly one is checked, so both looks can stand side by
    // side; checking a second one on this page would clear the first.
    auto* radio_on = new QRadioButton(QStringLiteral("Radio on"));
    radio_on->setChecked(true);
    auto* group = new QGroupBox(QStringLiteral("Group box"));
    {
        auto* layout = new QVBoxLayout(group);
        layout->addWidget(new QCheckBox(QStringLiteral("Inside")));
    }
    auto* stepper = named(new QFrame, "Stepper");
    auto* stepper_mini = with(named(new QFrame, "Stepper"), "variant", "mini");
    for (QFrame* frame : { stepper, stepper_mini }) {
        // property() returns an invalid QVariant for a property that was never set, which is how
        // the loop tells the two steppers apart without a second flag.
        const QVariant mini = frame->property("variant");
        auto* layout = new QHBoxLayout(frame);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* minus = named(new QPushButton(QStringLiteral("−")), "StepperBtn");
        auto* value = named(new QLabel(QStringLiteral("3")), "StepperValue");
        auto* plus = named(new QPushButton(QStringLiteral("+")), "StepperBtn");
        // The variant is copied to each child because a selector such as [variant="mini"] looks at
        // the widget's own property, not at its parent's. The plain stepper leaves its children
        // without one.
        for (QWidget* w : std::initializer_list<QWidget*> { minus, value, plus }) {
            if (mini.isValid())
                w->setProperty("variant", mini);
            layout->addWidget(w);
        }
        value->setAlignment(Qt::AlignCenter);
        // The full stepper shows both buttons enabled; the mini one shows its plus button
        // disabled, as at the upper end of a range.
        plus->setEnabled(!mini.isValid());
    }
    g.row(QStringLiteral("Check boxes, radio buttons, group box, steppers"),
        { new QCheckBox(QStringLiteral("Unchecked")), check_on, disabled(new QCheckBox(QStringLiteral("Disabled"))),
            new QRadioButton(QStringLiteral("Radio off")), radio_on, group, stepper, stepper_mini });

    auto text_area = [](const char* name, const QString& text) {
        auto* edit = named(new QPlainTextEdit(text), name);
        edit->setFixedSize(230, 90);
        return edit;
    };
    // Puts a frameless editor into a frame that carries the border. The focused look comes from a
    // property on the frame, set by hand here, so it can be shown without any editor holding the
    // keyboard focus.
    auto framed = [](bool focused, bool enabled) {
        auto* frame = named(new QFrame, "TextAreaFrame");
        frame->setAttribute(Qt::WA_StyledBackground, true);
        frame->setProperty("focused", focused);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(10, 10, 10, 10);
        auto* edit = named(
            new QPlainTextEdit(focused ? QStringLiteral("framed, focused") : QStringLiteral("framed")), "TextArea");
        edit->setFrameShape(QFrame::NoFrame);
        layout->addWidget(edit);
        frame->setFixedSize(230, 90);
        // Only the frame is disabled; the editor inside follows, since a child of a disabled
        // widget is disabled too.
        frame->setEnabled(enabled);
        return frame;
    };
    auto* browser = named(new QTextBrowser, "TextArea");
    browser->setHtml(QStringLiteral("<b>Rich</b> text browser"));
    browser->setFixedSize(200, 90);
    g.row(QStringLiteral("Text areas: plain, disabled, framed, framed focused, framed disabled"),
        { text_area("TextArea", QStringLiteral("Notizen zur Woche")),
            disabled(text_area("TextArea", QStringLiteral("disabled"))), framed(false, true), framed(true, true),
            framed(false, false) });
    g.row(QStringLiteral("Text browser, mono edit"),
        { browser, text_area("Mono", QStringLiteral("{\n  \"level\": \"Experte\"\n}")) });

    // The header's children show how the sheet treats labels, dividers and links on the header's
    // own surface, so they are built inside it and not as separate samples.
    auto* header = named(new QFrame, "Header");
    {
        header->setMinimumSize(220, 70);
        auto* layout = new QVBoxLayout(header);
        auto* brand = new QLabel(QStringLiteral("Brindlemar"));
        bm::set_typo(brand, bm::TYPO_H2);
        layout->addWidget(brand);
        auto* divider = with(new QFrame, "variant", "divider");
        divider->setFrameShape(QFrame::HLine);
        layout->addWidget(divider);
        auto* edit = with(new QToolButton, "variant", "metaEdit");
        edit->setText(QStringLiteral("Plan bearbeiten"));
        layout->addWidget(edit);
    }
    auto* badge = with(new QFrame, "variant", "phaseBadge");
    {
        auto* layout = new QHBoxLayout(badge);
        layout->setContentsMargins(10, 4, 6, 4);
        auto* text = named(new QLabel(QStringLiteral("Base 1")), "PhaseBadgeText");
        // QLabel draws its text in the WindowText role. palette() gives read-only access, so a
        // copy is changed and set back. A text colour from the sheet for this label would win over
        // the palette, so the accent appears only while the sheet names none.
        QPalette accent = text->palette();
        accent.setColor(QPalette::WindowText, QColor(0x0E, 0x74, 0x90));
        text->setPalette(accent); // the phase's accent colour
        layout->addWidget(text);
        auto* menu = with(with(new QToolButton, "variant", "phaseBadgeMenu"), "menuDots", true);
        menu->setIconSize(QSize(20, 20));
        menu->setIcon(QIcon(QStringLiteral(BRINDLEMAR_SOURCE_DIR "/assets/dots.svg")));
        layout->addWidget(menu);
        auto* expand = with(new QToolButton, "variant", "phaseExpand");
        expand->setText(QStringLiteral("▾"));
        layout->addWidget(expand);
    }
    auto* grid = with(new QFrame, "variant", "weekGrid");
    {
        auto* layout = new QHBoxLayout(grid);
        for (const char* week : { "KW 10", "KW 11" }) {
            auto* tile = with(new QToolButton, "variant", "weekTile");
            tile->setText(QLatin1String(week));
            layout->addWidget(tile);
        }
    }
    auto* icon_menu = with(with(new QToolButton, "variant", "iconMenu"), "menuDots", true);
    icon_menu->setIconSize(QSize(20, 20));
    g.row(QStringLiteral(
              "Cards: card, phase card, expanded phase card, panel card · header · phase badge, week grid, icon menu"),
        { card_with(QStringLiteral("Card")), card_with(QStringLiteral("Phase card"), { { "variant", "phaseCard" } }),
            card_with(QStringLiteral("Expanded"), { { "variant", "phaseCard" }, { "expanded", true } }),
            card_with(QStringLiteral("Panel"), { { "panel", true } }), header, badge, grid, icon_menu,
            hovered(with(with(new QToolButton, "variant", "iconMenu"), "menuDots", true)) });

    // The kind serves twice, as the property the sheet selects by and as the visible text, so the
    // picture itself says which box is which.
    auto panel_box = [](const char* kind) {
        auto* box = with(with(new QFrame, "panelBox", true), "kind", QLatin1String(kind));
        box->setMinimumSize(160, 60);
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(typo_label(QLatin1String(kind), bm::TYPO_BODY));
        return box;
    };
    // Nests the parts of a nutrition day as they depend on each other: header with toggle and
    // chip, a meal line, then the detail block. Each level has its own variant, so a rule that
    // leaks from an outer frame into an inner one shows up in the picture.
    auto* day_card = with(new QFrame, "variant", "nutritionDayCard");
    {
        auto* layout = new QVBoxLayout(day_card);
        auto* head = with(new QFrame, "variant", "nutritionDayHeader");
        auto* head_layout = new QHBoxLayout(head);
        auto* toggle = with(new QToolButton, "variant", "collapseHeader");
        toggle->setText(QStringLiteral("▾ Montag"));
        head_layout->addWidget(toggle);
        head_layout->addWidget(with(chip(QStringLiteral("2400 kcal"), "mealChip"), "macroChip", false));
        layout->addWidget(head);
        auto* meal = with(new QToolButton, "variant", "collapseMealHeader");
        meal->setText(QStringLiteral("Frühstück · Haferbrei"));
        layout->addWidget(meal);
        auto* block = with(new QFrame, "variant", "nutritionDetailBlock");
        auto* block_layout = new QVBoxLayout(block);
        block_layout->addWidget(with(new QLabel(QStringLiteral("ZUTATEN")), "variant", "nutritionDetailTitle"));
        block_layout->addWidget(typo_label(QStringLiteral("80 g Haferflocken"), bm::TYPO_BODY));
        layout->addWidget(block);
    }
    // Of the 380 px, 8 go to the handle, which leaves 372 for two cards with a minimum of 170
    // each. Both fit, and the handle stays visible between them.
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(8);
    splitter->addWidget(card_with(QStringLiteral("Left"), { { "panel", true } }));
    splitter->addWidget(card_with(QStringLiteral("Right"), { { "panel", true } }));
    splitter->setFixedSize(380, 90);
    g.row(QStringLiteral("Panel boxes (training, nutrition) · nutrition day · splitter"),
        { panel_box("training"), panel_box("nutrition"), day_card, splitter });

    auto* toasts = new QWidget;
    {
        auto* layout = new QVBoxLayout(toasts);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(3);
        layout->addWidget(toast(
            "success", QStringLiteral("✓"), QStringLiteral("Erfolgreich:"), QStringLiteral("Projekt gespeichert")));
        layout->addWidget(
            toast("info", QStringLiteral("i"), QStringLiteral("Info:"), QStringLiteral("Lade Profil von Intervals …")));
        // The angle brackets are deliberate sample text: they are readable in the picture only
        // because toast() escapes the message.
        layout->addWidget(toast("error", QStringLiteral("!"), QStringLiteral("Fehler:"),
            QStringLiteral("Upload fehlgeschlagen: <offline>")));
    }
    // The first tab added becomes the current one, so the picture shows the training page; of the
    // other two only the tabs themselves are seen.
    auto* tabs = named(new QTabWidget, "Tabs");
    {
        auto* training = new QWidget;
        auto* layout = new QVBoxLayout(training);
        layout->addWidget(panel_box("training"));
        tabs->addTab(training, QStringLiteral("Training"));
        tabs->addTab(typo_label(QStringLiteral("Ernährung"), bm::TYPO_BODY), QStringLiteral("Ernährung"));
        tabs->addTab(typo_label(QStringLiteral("Notizen"), bm::TYPO_BODY), QStringLiteral("Notizen"));
        tabs->setFixedSize(360, 160);
    }
    auto* nav = named(new QListWidget, "SettingsNav");
    {
        nav->addItems({ QStringLiteral("Allgemein"), QStringLiteral("E-Mail"), QStringLiteral("Konto") });
        // Rows count from 0, so the second entry is shown as selected, with an unselected one on
        // either side.
        nav->setCurrentRow(1);
        nav->setFixedSize(220, 170);
    }
    g.row(QStringLiteral("Toasts (success, info, error) · tabs · settings sidebar"), { toasts, tabs, nav });

    // Makes a dialog that can sit inside the page. Setting the flags to Qt::Widget takes away its
    // window type, so it is laid out and grabbed with its surroundings instead of opening apart.
    // The layout is returned with the dialog, so that each caller can add its own widget beside
    // the notes.
    auto dialog = [](const char* name) {
        auto* d = named(new QDialog, name);
        d->setWindowFlags(Qt::Widget);
        auto* layout = new QHBoxLayout(d);
        auto* notes = named(new QPlainTextEdit(QStringLiteral("Notizen zum Plan")), "TextArea");
        notes->setFixedSize(200, 90);
        layout->addWidget(notes);
        return std::pair { d, layout };
    };
    auto [meta, meta_layout] = dialog("PlanMetaEditDialog");
    auto* calendar = new QCalendarWidget;
    // A fixed date keeps the picture on March 2025 whatever the day of the run.
    calendar->setSelectedDate(QDate(2025, 3, 12));
    calendar->setCurrentPage(2025, 3);
    calendar->setFixedSize(300, 200);
    bm::theme_calendar(calendar);
    meta_layout->addWidget(calendar);
    auto [disclaimer, disclaimer_layout] = dialog("DisclaimerDialog");
    disclaimer_layout->addWidget(named(new QPushButton(QStringLiteral("Akzeptieren")), "Primary"));
    g.row(QStringLiteral("Dialogs: plan meta editor (text area, calendar) · disclaimer"), { meta, disclaimer });
    g.finish();
    return page;
}

// The menus are pop-ups, rendered apart and drawn beside the page.
std::vector<QImage> render_menus()
{
    // The menus live on the stack of this function and are gone when it returns; the images are
    // copies of their looks. Each menu is filled completely and its highlight set before
    // render_menu() takes its size and picture.
    std::vector<QImage> images;
    QMenu plain;
    plain.addAction(QStringLiteral("Projekt öffnen …"));
    plain.addAction(QStringLiteral("Speichern"));
    plain.addSeparator();
    plain.addAction(QStringLiteral("Beenden"));
    // Separators are actions too and count in the index: 0 is the open entry, 1 the save entry, 2
    // the separator and 3 the last entry. Making one active gives it the highlighted look.
    plain.setActiveAction(plain.actions().at(1));
    images.push_back(render_menu(&plain));

    QMenu context;
    context.setProperty("variant", "context");
    auto* caption_action = context.addAction(QStringLiteral("VERLAUF"));
    // Disabled, the caption cannot be chosen and takes the look of a heading. It is action 0, so
    // at(1) below is the first real entry.
    caption_action->setEnabled(false);
    context.addAction(QStringLiteral("v3 · Woche eingefügt"));
    context.addAction(QStringLiteral("v2 · Phase eingefügt"));
    context.addSeparator();
    context.addAction(QStringLiteral("v1 · Start"));
    context.setActiveAction(context.actions().at(1));
    images.push_back(render_menu(&context));

    QMenu rows;
    rows.setProperty("variant", "context");
    bm::add_menu_header(&rows, QStringLiteral("Neu erstellen:"));
    bm::add_menu_row(&rows, QStringLiteral("An KI übergeben"), QStringLiteral("Strg+K"));
    bm::add_menu_row(&rows, QStringLiteral("Antwort einfügen"));
    bm::add_menu_separator(&rows);
    bm::add_menu_row(&rows, QStringLiteral("Zusammenfassung kopieren"));
    bm::add_menu_row(&rows, QStringLiteral("Gesperrt"), {}, false);
    // The pointer rests on the first row.
    auto* hovered_row = qobject_cast<QWidgetAction*>(rows.actions().at(1))->defaultWidget();
    // The header takes index 0, so at(1) is the first row. The cast result is used unchecked: this
    // needs the rows to be QWidgetActions and the header to add exactly one action. The property
    // is set before the menu is polished, so the sheet sees it at once.
    hovered_row->setProperty("hover", "true");
    images.push_back(render_menu(&rows));
    return images;
}

// Built under the light theme, then switched, as a running program is: this also shows what a switch reaches.
QImage render_gallery(const QString& theme)
{
    const bm::I18n german; // the program's language, which the calendars speak
    bm::install_app_style(qApp, QStringLiteral("light"));
    std::unique_ptr<QWidget> page = build_gallery();
    page->show();
    // The switch comes after show(), when the widgets are already polished under the light sheet.
    // Size and events follow it, because another sheet may change fonts and paddings: adjustSize()
    // takes the new hints, and processEvents() lets pending layout work finish before the grab.
    bm::install_app_style(qApp, theme);
    page->adjustSize();
    QCoreApplication::processEvents();
    const QImage body = page->grab().toImage();
    // Unlike the page, the menus are created after the switch, so they are styled once, directly
    // under the requested theme.
    const std::vector<QImage> menus = render_menus();
    int menus_width = 0;
    int menus_height = 0;
    for (const QImage& m : menus) {
        menus_width = std::max(menus_width, m.width());
        // Each menu counts its height plus an 18 px gap. Menus of 100, 150 and 200 px add up to
        // 504, and the 18 px above the first makes 522; the picture takes that or the page's
        // height, whichever is larger. The width adds the widest menu and 18 px on either side of
        // it.
        menus_height += m.height() + 18;
    }
    QImage out(body.width() + menus_width + 36, std::max(body.height(), menus_height + 18), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the whole area is filled before drawing; the strip
    // around the menus would otherwise show garbage.
    out.fill(QColor(bm::theme_token(QStringLiteral("PAGE_BG"))));
    QPainter painter(&out);
    painter.drawImage(0, 0, body);
    int y = 18;
    for (const QImage& m : menus) {
        painter.drawImage(body.width() + 18, y, m);
        y += m.height() + 18;
    }
    return out;
}

// ---- The kit's page ---------------------------------------------------------------------------------------

QWidget* on_card(std::initializer_list<QWidget*> widgets, const char* name = "Card", const char* variant = nullptr)
{
    // Places samples on a named surface to show how they look there and not on the bare page. The
    // layout belongs to the card from the start, so each widget becomes its child as soon as it is
    // added. A null variant sets no property.
    auto* card = named(new QFrame, name);
    if (variant)
        card->setProperty("variant", QLatin1String(variant));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
    for (QWidget* w : widgets)
        layout->addWidget(w, 0, Qt::AlignVCenter);
    return card;
}

// With only a property name the value is true, which suits flags such as "dense"; the macro chips
// pass a text instead, for example "macro" with "protein". With no name the value is ignored.
bm::Chip* chip_with(const QString& text, const char* property = nullptr, const QVariant& value = true)
{
    auto* chip = new bm::Chip(text);
    if (property)
        chip->setProperty(property, value);
    return chip;
}

// Paints the icon straight into a 20 by 20 px pixmap, so the picture shows the drawing itself
// without a button's states around it. The colour is fixed at this moment and does not follow a
// later theme switch.
QLabel* icon_label(const QString& kind, const QColor& color)
{
    auto* label = new QLabel;
    label->setPixmap(bm::make_action_icon(kind, color).pixmap(20, 20));
    label->setToolTip(kind);
    return label;
}

// Does for a complete dialog what the dialog helper of the first gallery does for a bare one:
// without its window type it can be a sample in a row. The fixed size keeps the dialogs of a row
// comparable.
QWidget* embedded(QDialog* dialog, QSize size)
{
    dialog->setWindowFlags(Qt::Widget);
    dialog->setFixedSize(size);
    return dialog;
}

// Builds the second page from the kit's own widget classes. The theme must be installed before
// this runs: icon_label() and the theme_token() call below read colours while building, and their
// pixmaps keep them. Ownership works as on the first page, with each sample passing to the page
// through its row.
std::unique_ptr<QWidget> build_kit_gallery()
{
    auto page = std::make_unique<QWidget>();
    page->setProperty("page", true);
    Gallery g(page.get());

    auto* nav_off = new bm::NavButton(QStringLiteral("Coaching"));
    auto* toggle_on = new bm::ToggleButton(QStringLiteral("Monat"), true);
    auto* text_blink = new bm::TextGhostButton(QStringLiteral("Blinkt"), QStringLiteral("tip"));
    // Started before the button is shown; the other blinking samples below are prepared the same
    // way.
    bm::set_button_blinking(text_blink, true);
    g.row(QStringLiteral(
              "Kit buttons: Primary (disabled) · Ghost (hover) · Nav (active) · Toggle (on) · text ghost (blink)"),
        { new bm::PrimaryButton(QStringLiteral("Speichern")),
            disabled(new bm::PrimaryButton(QStringLiteral("Gesperrt"))),
            new bm::GhostButton(QStringLiteral("Abbrechen")), hovered(new bm::GhostButton(QStringLiteral("Hover"))),
            new bm::NavButton(QStringLiteral("Plan"), true), nav_off, new bm::ToggleButton(QStringLiteral("Woche")),
            toggle_on, new bm::TextGhostButton(QStringLiteral("Text ghost")), text_blink });

    // Collected in a vector because loops produce the buttons, while row() takes only an
    // initializer list. They are then laid into one holder widget, which goes to row() as a single
    // sample.
    std::vector<QWidget*> icon_buttons;
    for (const char* kind : { "receive", "send", "json_export", "json", "menu", "edit", "export", "other" })
        icon_buttons.push_back(new bm::IconGhostButton(QLatin1String(kind), QLatin1String(kind)));
    auto* blinking = new bm::IconGhostButton(QStringLiteral("menu"), QStringLiteral("blink"));
    bm::set_button_blinking(blinking, true);
    auto* blinking_ai = new bm::IconGhostButton(QStringLiteral("receive"), QStringLiteral("blink alt"));
    bm::set_button_blinking(blinking_ai, true);
    // Set by hand so that the picture holds the alternate blink state beside the normal one from
    // the button before it.
    blinking_ai->setProperty("blinkAlt", true);
    icon_buttons.push_back(blinking);
    icon_buttons.push_back(blinking_ai);
    icon_buttons.push_back(hovered(new bm::IconGhostButton(QStringLiteral("send"), QStringLiteral("hover"))));
    for (const char* kind : { "send", "receive", "export", "json", "menu", "edit", "other" })
        icon_buttons.push_back(icon_label(QLatin1String(kind), bm::action_icon_color()));
    icon_buttons.push_back(icon_label(QStringLiteral("edit"), QColor(bm::theme_token(QStringLiteral("TEXT")))));
    {
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        for (QWidget* w : icon_buttons)
            layout->addWidget(w, 0, Qt::AlignVCenter);
        g.row(QStringLiteral("Icon ghost buttons: receive, send, json_export, json, menu, edit, export, other · blink, "
                             "blink alt, hover · painted icons · edit in the text colour"),
            { line });
    }

    auto* palette_chip = new bm::Chip(QStringLiteral("Farbe"), QColor(Qt::white), QColor(0x0E, 0x74, 0x90));
    // The macro chips sit in a day header that itself sits on a card, two on_card() calls deep, so
    // their colours are seen on the surface they are used on. The last chip carries a macro value
    // that the row title calls unknown, to show what such a chip falls back to.
    g.row(QStringLiteral(
              "Chips on the page: plain, dense, meal, palette · in a card · macros in a day header in a card · "
              "unknown macro"),
        { chip_with(QStringLiteral("KW 07")), chip_with(QStringLiteral("dense"), "dense"),
            chip_with(QStringLiteral("Frühstück"), "mealChip"), palette_chip,
            on_card({ chip_with(QStringLiteral("Ziel: 12.10.25")), chip_with(QStringLiteral("v3"), "dense") }),
            on_card({ on_card(
                {
                    chip_with(QStringLiteral("2400 kcal"), "macro", QStringLiteral("kcal")),
                    chip_with(QStringLiteral("P 140 g"), "macro", QStringLiteral("protein")),
                    chip_with(QStringLiteral("KH 300 g"), "macro", QStringLiteral("carbs")),
                    chip_with(QStringLiteral("F 70 g"), "macro", QStringLiteral("fat")),
                },
                "dayHeader", "nutritionDayHeader") }),
            chip_with(QStringLiteral("Zucker"), "macro", QStringLiteral("sugar")) });

    // Enabled and read-only are separate states: a read-only edit stays enabled, so it may look
    // different from a disabled one. The row shows both beside the normal look.
    auto date = [](bool enabled, bool read_only) {
        auto* d = new bm::InputDateEdit;
        d->setDate(QDate(2025, 3, 3));
        d->setCalendarPopup(true);
        d->setEnabled(enabled);
        d->setReadOnly(read_only);
        return d;
    };
    auto combo = [](bool enabled, bool editable) {
        auto* c = new bm::InputComboBox;
        c->setEditable(editable);
        // The first item added to an empty combo box becomes the current one, so each combo shows
        // the longer text, which also tests its width.
        c->addItems({ QStringLiteral("Fortgeschrittener"), QStringLiteral("Experte") });
        c->setEnabled(enabled);
        return c;
    };
    g.row(QStringLiteral("Kit inputs on the page: date, read-only date, disabled date, combo, editable combo, "
                         "disabled combo · the same in a card"),
        { date(true, false), date(true, true), date(false, false), combo(true, false), combo(true, true),
            combo(false, false),
            on_card({ date(true, false), date(true, true), combo(true, false), combo(false, true) }) });

    // The editor is named before it is wrapped, and the state goes on the frame that
    // wrap_text_area() returns, not on the editor. Disabling the frame disables the editor inside.
    auto framed = [](const QString& text, bool focused, bool enabled) {
        auto* editor = new QPlainTextEdit(text);
        editor->setObjectName(QStringLiteral("TextArea"));
        QFrame* frame = bm::wrap_text_area(editor);
        frame->setProperty("focused", focused);
        frame->setEnabled(enabled);
        frame->setFixedSize(240, 90);
        return frame;
    };
    auto* flow_card = named(new QFrame, "Card");
    {
        auto* flow = new bm::FlowLayout(flow_card);
        flow->setContentsMargins(12, 12, 12, 12);
        flow->setHorizontalSpacing(10);
        flow->setVerticalSpacing(10);
        // Five tiles, weeks 10 to 14. Each is 110 px wide, plus 14 px of card margin on either
        // side, so 138 px before any border. Within 420 px less two margins of 12, which is 396,
        // two fit (138 + 10 + 138 = 286) and a third does not (434), so the row has to break.
        for (int week = 10; week < 15; ++week) {
            auto* tile = with(new QToolButton, "variant", "weekTile");
            tile->setText(QStringLiteral("KW %1\n5 Trainings").arg(week));
            tile->setFixedSize(110, 44);
            flow->addWidget(on_card({ tile }));
        }
        // The height follows from the width and from the tiles, so it is asked for only after all
        // of them have been added; before the loop it would not count them.
        flow_card->setFixedSize(420, flow->heightForWidth(420));
    }
    auto* calendar = new QCalendarWidget;
    calendar->setSelectedDate(QDate(2025, 3, 12));
    calendar->setCurrentPage(2025, 3);
    calendar->setFixedSize(320, 220);
    bm::theme_calendar(calendar);
    g.row(QStringLiteral("Framed text areas: plain, focused, disabled · flow layout of tiles in 420 px · the date "
                         "picker's calendar"),
        { framed(QStringLiteral("Notizen zur Woche"), false, true), framed(QStringLiteral("fokussiert"), true, true),
            framed(QStringLiteral("gesperrt"), false, false), flow_card, calendar });

    auto* text_dialog = new bm::TextEditDialog(QStringLiteral("Notizen"), QStringLiteral("Notizen zum Plan"),
        QStringLiteral("Woche 1: Grundlage\nWoche 2: Tempo"));
    auto* json_dialog = new bm::JsonObjectEditDialog(
        QStringLiteral("Extras"), QStringLiteral("Athleten-Extras (JSON)"), bm::Json { { "level", "Experte" } });
    // Replaces the valid object with a list: well-formed JSON, but not an object, so it is the
    // kind of the value that gets refused and not its syntax. The editor is found by its object
    // name and used at once, so renaming it in the dialog breaks this line.
    json_dialog->findChild<QPlainTextEdit*>(QStringLiteral("Mono"))->setPlainText(QStringLiteral("[1, 2]"));
    // The OK button is found by its label. If no button reads exactly "OK", nothing is clicked and
    // the picture lacks the message. click() runs the connected slots before it returns, so the
    // refusal is in place before the page is laid out.
    for (QPushButton* b : json_dialog->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("OK"))
            b->click(); // shows the refusal under the editor
    auto* list_dialog = new bm::StringListEditDialog(QStringLiteral("Zutaten"), QStringLiteral("Zutaten der Mahlzeit"),
        { QStringLiteral("80 g Haferflocken"), QStringLiteral("200 ml Milch"), QStringLiteral("1 Banane") });
    // A selected entry in the middle shows the list with neighbours above and below it.
    list_dialog->findChild<QListWidget*>()->setCurrentRow(1);
    g.row(QStringLiteral("Edit dialogs: text, JSON object (refused), list of texts (second selected)"),
        { embedded(text_dialog, QSize(420, 300)), embedded(json_dialog, QSize(420, 300)),
            embedded(list_dialog, QSize(460, 300)) });
    g.finish();
    return page;
}

// Built under the theme it shows, as a dialog opened in that theme is; the kit's own tests cover a switch.
QImage render_kit_gallery(const QString& theme)
{
    const bm::I18n german; // the program's language, which the calendars speak
    bm::install_app_style(qApp, theme);
    // The page must be shown and its events handled before the grab, so that layouts have run and
    // the widgets have their final places.
    std::unique_ptr<QWidget> page = build_kit_gallery();
    page->show();
    page->adjustSize();
    QCoreApplication::processEvents();
    return page->grab().toImage();
}

// The parameter is the theme name. Two tests in two themes give four pictures, and each run
// installs its own theme, so the order of the tests does not matter.
class StyleGallery : public ::testing::TestWithParam<const char*> { };

TEST_P(StyleGallery, RendersEverySampleToAPicture)
{
    const QString theme = QLatin1String(GetParam());
    const QImage image = render_gallery(theme);
    ASSERT_FALSE(image.isNull());
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    // mkpath() also succeeds when the folder exists already, so repeated runs pass and overwrite
    // their pictures.
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/style_gallery_%1.png").arg(theme);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    // The page surface really is the theme's page colour, so the sheet applied.
    EXPECT_EQ(image.pixelColor(3, 3).name(), bm::theme_token(QStringLiteral("PAGE_BG")).toLower());
}

TEST_P(StyleGallery, RendersEveryKitWidgetToAPicture)
{
    const QString theme = QLatin1String(GetParam());
    const QImage image = render_kit_gallery(theme);
    ASSERT_FALSE(image.isNull());
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/kit_gallery_%1.png").arg(theme);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    // Pixel (3, 3) lies in the 18 px margin that Gallery leaves around its rows, so no sample
    // covers it. QColor::name() writes lower-case hex digits, hence the token is lowered before
    // the comparison.
    EXPECT_EQ(image.pixelColor(3, 3).name(), bm::theme_token(QStringLiteral("PAGE_BG")).toLower());
}

// ---- What the pictures must show ---------------------------------------------------------------------------

// What `w` looks like on screen, with whatever its parents paint beneath it.
QImage rendered(QWidget* w)
{
    // Grabbing the widget alone would leave out what its parents paint, so the top-level window is
    // grabbed and cut to the widget's rectangle, mapped into the window's coordinates. The widget
    // must have been laid out already, or the rectangle is not its final one.
    QWidget* top = w->window();
    return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage();
}

// The most frequent colour among the pixels that differ from the one at `background_at`: the core of solid
// text, free of the fringes that antialiasing leaves.
QColor ink_colour(const QImage& image, QPoint background_at)
{
    // The point must lie inside the image and on bare background, since its colour is left out of
    // the count. With 500 pixels of text colour and fringe shades of 40 pixels each, the text
    // colour wins. An image of one colour counts nothing and gives back the background; a tie goes
    // to whichever colour the hash yields first.
    const QRgb bg = image.pixel(background_at);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QRgb c = image.pixel(x, y); c != bg)
                ++counts[c];
    QRgb best = bg;
    int best_count = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best_count) {
            best = it.key();
            best_count = it.value();
        }
    return QColor(best);
}

// Linearises the sRGB channels, each from 0 to 1, and weighs them by how bright the eye sees them.
// The weights add up to 1, so black gives 0 and white gives 1. contrast() builds on this.
double relative_luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// These tests measure pixels and save no picture. Each installs its theme before building widgets,
// as the sheet on qApp may be left over from another test.
class RenderedLook : public ::testing::TestWithParam<const char*> { };

// Solid blocks, so the core pixels of the text are exactly its colour.
TEST_P(RenderedLook, AFramedTextAreaShowsTheTextColourUnlessItsFrameIsDisabled)
{
    const QString theme = QLatin1String(GetParam());
    bm::install_app_style(qApp, theme);
    QWidget page;
    page.setProperty("page", true);
    auto* layout = new QVBoxLayout(&page);
    std::vector<QPlainTextEdit*> editors;
    // The order fixes the indices used below: editors[0] is the enabled one, editors[1] the one
    // whose frame is disabled. The editor itself is never disabled directly, so the test covers
    // the path through the frame.
    for (bool enabled : { true, false }) {
        auto* editor = named(new QPlainTextEdit(QStringLiteral("████")), "TextArea");
        QFont font = editor->font();
        // Large blocks give a solid core that far outnumbers the blended pixels at their edges,
        // which is what ink_colour() needs to find the exact colour.
        font.setPointSize(20);
        editor->setFont(font);
        QFrame* frame = bm::wrap_text_area(editor);
        frame->setFixedSize(240, 90);
        frame->setEnabled(enabled);
        layout->addWidget(frame);
        editors.push_back(editor);
    }
    page.show();
    QCoreApplication::processEvents();
    // The document margin keeps text away from the corner, so (1, 1) is plain editor background
    // and can serve as the reference.
    const QColor enabled_text = ink_colour(rendered(editors[0]), QPoint(1, 1));
    const QColor disabled_text = ink_colour(rendered(editors[1]), QPoint(1, 1));
    EXPECT_EQ(enabled_text.name(), bm::theme_token(QStringLiteral("TEXT")).toLower());
    // The disabled colour is looked up by theme name, while theme_token() above takes only a token
    // and reads the theme installed at the start.
    EXPECT_EQ(disabled_text.name(), bm::sheet_colour(QStringLiteral("disabled_text"), theme).toLower());
}

TEST_P(RenderedLook, PaintedIconsStandOutFromTheCard)
{
    const QString theme = QLatin1String(GetParam());
    bm::install_app_style(qApp, theme);
    const QColor card_bg(bm::theme_token(QStringLiteral("CARD_BG")));
    for (const char* kind : { "menu", "edit", "export", "other" }) {
        // A fresh card for each kind, on the stack: it owns its button and layout and takes them
        // along at the end of the pass. The button is found on the card's surface, so the contrast
        // is measured against what really lies behind it.
        QFrame card;
        card.setObjectName(QStringLiteral("Card"));
        auto* layout = new QHBoxLayout(&card);
        auto* button = new bm::IconGhostButton(QLatin1String(kind), {});
        layout->addWidget(button);
        card.show();
        QCoreApplication::processEvents();
        const QImage image = rendered(button);
        const QColor ink = strongest_pixel(image, QPoint(image.width() / 2, 4));
        // The two limits work together: the first asks that the icon be visible on the card, the
        // second that it be about as light or dark as the text. An icon in a faint grey could pass
        // the first and still fail the second.
        EXPECT_GE(contrast(ink, card_bg), 3.0)
            << kind << ": " << ink.name().toStdString() << " on " << card_bg.name().toStdString();
        // A ratio of 1 means equal luminance; the room up to 1.6 admits thin strokes whose
        // strongest pixel is still blended a little with the background. The ratio compares
        // brightness only, so it does not tell hues apart.
        EXPECT_LT(contrast(ink, QColor(bm::theme_token(QStringLiteral("TEXT")))), 1.6)
            << kind << " is drawn in the theme's text colour";
    }
}

// The generator uses the theme as the suffix, as in
// Themes/RenderedLook.PaintedIconsStandOutFromTheCard/dark, where a plain index would stand
// otherwise. Such suffixes may hold only letters, digits and underscores and must be unique, which
// a new theme name has to respect.
INSTANTIATE_TEST_SUITE_P(
    Themes, RenderedLook, ::testing::Values("light", "dark"), [](const auto& info) { return std::string(info.param); });

// The prefix may be the same as above because the suite name keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(
    Themes, StyleGallery, ::testing::Values("light", "dark"), [](const auto& info) { return std::string(info.param); });

} // namespace
