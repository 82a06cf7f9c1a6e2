/*
 * Shows two modal consent dialogs and keeps the acceptance of the first in a QSettings store.
 * ensure_disclaimer_accepted joins the two halves: it reads the stored value, runs
 * DisclaimerDialog only when that is no yes, and writes the key after an acceptance.
 * DisclaimerDialog unlocks its accept button from the scroll position, ConsentDialog from a check
 * box; both report through the dialog's result code, so closing the window in another way counts
 * as a refusal. The two share the Markdown view, the button helper and the surface setup.
 */
#include "gui/settings/disclaimer_dialog.h"

#include "core/base/i18n.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace bm {

// The header's extern declaration gives this constant external linkage; a namespace-level const
// would otherwise be private to this file. The raw string may hold anything except its own end
// mark. The lines of three dashes become the rules that MarkdownView draws, and each needs the
// blank line above it: dashes directly below a text line would turn that line into a heading.
const QString DEFAULT_DISCLAIMER_TEXT_DE = QStringLiteral(R"md(## Disclaimer / Haftungsausschluss – Brindlemar

**Wichtiger Hinweis zur Nutzung der Software**

Brindlemar dient ausschließlich dazu, **bereits bestehende** Trainings- und Ernährungspläne zu verwalten, zu speichern, darzustellen, auszuwerten und zu übertragen.

👉 Brindlemar **erstellt selbst keine Trainings- oder Ernährungspläne**.

👉 Brindlemar **generiert keine Inhalte, trifft keine eigenen Entscheidungen und gibt keine Empfehlungen**.

Alle Pläne, Daten und Inhalte werden **vom Nutzer selbst importiert** oder aus externen Quellen übernommen.

---

### 1. Keine medizinische, sportwissenschaftliche oder Ernährungsberatung

Brindlemar bietet **keine medizinische, sportwissenschaftliche oder ernährungswissenschaftliche Beratung** und **ersetzt keinen Arzt**. Ziehen Sie vor Beginn oder Änderung eines Trainings oder einer Ernährung **qualifizierte Fachpersonen** (Arzt, Trainer, Ernährungsberater) hinzu.

---

### 2. Keine Anbindung an künstliche Intelligenz

Brindlemar ist **weder direkt noch indirekt mit einer künstlichen Intelligenz verbunden**, die Pläne selbstständig erstellt, verändert oder bewertet. Verarbeitet werden **ausschließlich Daten, die Sie selbst bereitstellen oder importieren**.

---

### 3. Alleinige Verantwortung des Nutzers

Sie tragen die **alleinige Verantwortung** für:

- die Auswahl, den Inhalt und die Anwendung der importierten Pläne,
- die Einschätzung Ihrer eigenen körperlichen und gesundheitlichen Leistungsfähigkeit,
- die richtige Interpretation der dargestellten Daten.

---

### 4. Haftungsausschluss

Der Entwickler von Brindlemar **übernimmt keinerlei Haftung** für:

- Verletzungen und gesundheitliche Schäden sowie deren Folgen,
- materielle, finanzielle oder sonstige Schäden,
- fehlerhafte, unvollständige oder ungeeignete Inhalte importierter Pläne,
- Schäden durch falsche Anwendung oder Interpretation.

Dies gilt auch für Schäden, die durch den **Export oder die Übertragung von Daten an externe Plattformen** entstehen, zum Beispiel an die Trainingsplattform Intervals.

---

### 5. Externe Dienste

Für externe Dienste, Plattformen und Schnittstellen wird **keine Verantwortung** übernommen. Es gelten deren **eigene Nutzungsbedingungen**.

---

### 6. Keine Erfolgsgarantie

Es besteht **keine Garantie** für sportliche, gesundheitliche, körperliche oder ernährungsbezogene Ergebnisse.

---

### 7. Zustimmung

Mit der Nutzung von Brindlemar bestätigen Sie, diesen Haftungsausschluss **gelesen, verstanden und akzeptiert** zu haben.
)md");

namespace {

// The store the caller gave, else one of the application's per-user store for the call.
class StoreRef {
public:
    // A given store stays the caller's and must outlive this object; m_own is then empty and
    // deletes nothing. The QSettings made here takes organisation and application name from
    // QCoreApplication, so both have to be set before the first call without a store.
    explicit StoreRef(QSettings* given)
        : m_store(given)
    {
        if (!m_store) {
            m_own = std::make_unique<QSettings>();
            m_store = m_own.get();
        }
    }
    QSettings* get() const noexcept { return m_store; }
    QSettings* operator->() const noexcept { return m_store; }

private:
    std::unique_ptr<QSettings> m_own;
    QSettings* m_store;
};

// Stricter than the numeric branch of is_disclaimer_accepted: " Yes " is trimmed and lowered to
// "yes" and passes, while "on", "2", "1.0" and an empty text are false.
bool truthy_text(const QString& raw)
{
    const QString text = raw.trimmed().toLower();
    return text == u"1" || text == u"true" || text == u"yes" || text == u"y";
}

// The read-only Markdown view. It draws the text's horizontal rules itself: the toolkit draws them in a shade of
// the editor's background, and a framed text area's background is transparent, so they would not show.
class MarkdownView : public QTextEdit {
public:
    using QTextEdit::QTextEdit;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The base paints first, so the rules lie on top of the text area. The painter opens on
        // the viewport because a scroll area's content is drawn there, not on the widget itself.
        QTextEdit::paintEvent(event);
        QPainter painter(viewport());
        painter.setPen(QPen(QColor(theme_token(QStringLiteral("BORDER"), BORDER)), 1));
        // Block positions are in document coordinates. Scrolled down by 300, a block at height 500
        // has to be drawn at 200, hence the negative scroll values.
        const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            // A horizontal rule is an ordinary block that carries this property; blocks without it
            // hold text and get no line.
            if (!block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
                continue;
            const QRectF rect = layout->blockBoundingRect(block).translated(offset);
            // Centres the line on a pixel row: a centre of 207.3 becomes 207.5, and a pen of width
            // 1 then covers 207 to 208 instead of straddling two rows.
            const qreal y = std::floor(rect.center().y()) + 0.5;
            painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
        }
    }
};

QTextEdit* make_markdown_view(const QString& markdown, QWidget* parent)
{
    auto* editor = new MarkdownView(parent);
    editor->setObjectName(QStringLiteral("TextArea"));
    editor->setReadOnly(true);
    editor->setMarkdown(markdown);
    return editor;
}

QPushButton* add_button(
    QDialogButtonBox* box, const QString& text, const char* object_name, QDialogButtonBox::ButtonRole role)
{
    // Named before the box lays it out: laying out polishes the button, and a later name would not restyle it.
    auto* button = new QPushButton(text, box);
    button->setObjectName(QLatin1String(object_name));
    // The role, not the order of the calls, decides where the platform places the button and
    // whether its click raises the box's accepted or rejected signal.
    box->addButton(button, role);
    return button;
}

// The one-off text colour of the consent texts, taken when the dialog is built.
void colour_as_text(QLabel* label)
{
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(theme_token(QStringLiteral("TEXT"), QStringLiteral("#0F172A"))));
}

void prepare_surface(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("DisclaimerDialog"));
    dialog->setProperty("page", QStringLiteral("true"));
    dialog->setAttribute(Qt::WA_StyledBackground, true);
    // Has to be set before the dialog is shown; changing the modality of a visible window takes no
    // effect until it is hidden and shown again.
    dialog->setWindowModality(Qt::ApplicationModal);
}

} // namespace

// ---- The stored acceptance ------------------------------------------------------------------------------

bool is_disclaimer_accepted(QSettings* store)
{
    StoreRef settings(store);
    const QVariant value = settings->value(DISCLAIMER_SETTINGS_KEY);
    if (!value.isValid() || value.isNull())
        return false;
    // The type depends on the store's format, so the same acceptance can come back as a bool, a
    // number or text. The number 2 counts as accepted, the text "2" does not.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    default:
        // QVariant::toBool would take any text but "0" and "false" as true ("no", "off").
        return truthy_text(value.toString());
    }
}

void set_disclaimer_accepted(bool accepted, QSettings* store)
{
    // Does not sync, unlike ensure_disclaimer_accepted: a store made for this call writes its
    // change when it is destroyed, a caller's store when it is next synced.
    StoreRef settings(store);
    settings->setValue(DISCLAIMER_SETTINGS_KEY, accepted);
}

void reset_disclaimer_acceptance(QSettings* store) noexcept
{
    // The function is noexcept, so an exception that got past this block would end the program.
    try {
        StoreRef settings(store);
        settings->remove(DISCLAIMER_SETTINGS_KEY);
        // QSettings also reads from fallback places such as system-wide settings, and remove
        // deletes only from the store's own place. A key that is still found comes from such a
        // fallback; the false written here hides it.
        if (settings->contains(DISCLAIMER_SETTINGS_KEY))
            settings->setValue(DISCLAIMER_SETTINGS_KEY, false);
        settings->sync();
    } catch (...) {
    }
}

bool ensure_disclaimer_accepted(QWidget* parent, const QString& program_name, const I18n* i18n, QSettings* store)
{
    // One store serves the check and the write. It is handed on to is_disclaimer_accepted, which
    // therefore wraps the same object instead of opening a second one.
    StoreRef settings(store);
    if (is_disclaimer_accepted(settings.get()))
        return true;
    if (!DisclaimerDialog::run(parent, program_name, i18n).accepted)
        return false;
    settings->setValue(DISCLAIMER_SETTINGS_KEY, true);
    // Written out at once, so that a crash later in the session does not make the next start ask
    // again.
    settings->sync();
    return true;
}

// ---- DisclaimerDialog -----------------------------------------------------------------------------------

DisclaimerDialog::DisclaimerDialog(
    QWidget* parent, const QString& program_name, const std::optional<QString>& markdown, const I18n* i18n)
    : QDialog(parent)
{
    prepare_surface(this);
    setWindowTitle(t(i18n, QStringLiteral("disclaimer.window_title"), program_name + QStringLiteral(" – Hinweis"),
        { { QStringLiteral("program"), program_name } }));
    setMinimumSize(640, 840);
    resize(720, 900);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(12);

    auto* title
        = new QLabel(t(i18n, QStringLiteral("disclaimer.title"), QStringLiteral("Bitte lesen und bestätigen")), this);
    title->setTextFormat(Qt::PlainText);
    set_typo(title, TYPO_H2);
    root->addWidget(title);

    // An optional keeps "not given" apart from "given but empty": an empty text is shown as it is
    // and does not bring up the built-in one.
    const QString text
        = markdown ? *markdown : t(i18n, QStringLiteral("disclaimer.body_md"), DEFAULT_DISCLAIMER_TEXT_DE);
    m_editor = make_markdown_view(text, this);
    root->addWidget(wrap_text_area(m_editor, QMargins(10, 8, 10, 8)), 1);

    m_hint = new QLabel(t(i18n, QStringLiteral("disclaimer.scroll_hint"),
                            QStringLiteral("Hinweis: Bitte bis zum Ende scrollen, um ‚Akzeptieren‘ zu aktivieren.")),
        this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    set_typo(m_hint, TYPO_MUTED);
    root->addWidget(m_hint);

    auto* buttons = new QDialogButtonBox(this);
    add_button(buttons, t(i18n, QStringLiteral("disclaimer.exit"), QStringLiteral("Beenden")), "secondaryButton",
        QDialogButtonBox::RejectRole);
    m_accept = add_button(buttons, t(i18n, QStringLiteral("disclaimer.accept"), QStringLiteral("Akzeptieren")),
        "Primary", QDialogButtonBox::AcceptRole);
    // Locked until apply_scroll_rule has looked at the scroll bar for the first time.
    m_accept->setEnabled(false);
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QScrollBar* bar = m_editor->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { apply_scroll_rule(); });
    // A larger window or a finished layout can bring the end into view without the value moving.
    connect(bar, &QScrollBar::rangeChanged, this, [this] { apply_scroll_rule(); });
    // Text that fits without scrolling may move neither value nor range, and Accept would stay
    // locked. This check runs once the event loop turns, after the constructor is through.
    QTimer::singleShot(0, this, [this] { apply_scroll_rule(); });
}

DisclaimerResult DisclaimerDialog::run(QWidget* parent, const QString& program_name, const I18n* i18n)
{
    // The nullopt makes the constructor look the text up in the table. The dialog lives on the
    // stack and is gone when the result is returned.
    DisclaimerDialog dialog(parent, program_name, std::nullopt, i18n);
    return DisclaimerResult { exec_dialog(dialog) == QDialog::Accepted };
}

void DisclaimerDialog::apply_scroll_rule()
{
    bool at_end = false;
    try {
        // With a maximum of 500, position 498 is the end and 497 is not. With nothing to scroll
        // the maximum is 0, and 0 >= -2 unlocks at once. Scrolling back up locks the button again.
        if (const QScrollBar* bar = m_editor->verticalScrollBar())
            at_end = bar->value() >= bar->maximum() - 2;
    } catch (...) {
        at_end = false;
    }
    m_accept->setEnabled(at_end);
    // Hiding the hint gives its height to the text and shortens the scroll range, which calls this
    // method again. The smaller maximum still leaves the position at the end, so the two calls
    // settle.
    m_hint->setVisible(!at_end);
}

// ---- ClickableLabel -------------------------------------------------------------------------------------

ClickableLabel::ClickableLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    // Reported on the press, not on the release, and before the base class handles the event. A
    // receiver must therefore not delete the label directly.
    if (event->button() == Qt::LeftButton)
        emit clicked();
    QLabel::mousePressEvent(event);
}

// ---- ConsentDialog --------------------------------------------------------------------------------------

ConsentDialog::ConsentDialog(
    QWidget* parent, const QString& title, const QString& body_md, const QString& checkbox_label, const I18n* i18n)
    : QDialog(parent)
{
    prepare_surface(this);
    setWindowTitle(title);
    setMinimumSize(640, 760);
    resize(720, 860);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(12);

    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    set_typo(heading, TYPO_H2);
    root->addWidget(heading);

    QTextEdit* editor = make_markdown_view(body_md, this);
    QFrame* frame = wrap_text_area(editor, QMargins(10, 8, 10, 8));
    root->addWidget(frame, 1);

    auto* section = new QLabel(
        t(i18n, QStringLiteral("disclaimer.consent.section_title"), QStringLiteral("Zustimmung (Pflicht)")), this);
    section->setTextFormat(Qt::PlainText);
    section->setWordWrap(true);
    set_typo(section, TYPO_LABEL);
    colour_as_text(section);

    // The text is a label of its own because a QCheckBox cannot wrap its text; the click on it is
    // connected to the box below.
    m_label = new ClickableLabel(checkbox_label, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setCursor(Qt::PointingHandCursor);
    set_typo(m_label, TYPO_BODY);
    colour_as_text(m_label);
    m_checkbox = new QCheckBox(this);
    m_checkbox->setChecked(false);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(m_label, 1, Qt::AlignTop);
    row->addWidget(m_checkbox, 0, Qt::AlignTop);

    // Inside the editor's frame, so that text and consent read as one card; below it should the frame have no
    // box layout to take them.
    QBoxLayout* target = qobject_cast<QBoxLayout*>(frame->layout());
    if (!target)
        target = root;
    // Adding to the frame's layout also makes the section, label and box children of the frame,
    // although they were created with the dialog as parent.
    target->addSpacing(12);
    target->addWidget(section);
    target->addSpacing(6);
    target->addLayout(row);

    auto* buttons = new QDialogButtonBox(this);
    add_button(buttons, t(i18n, QStringLiteral("disclaimer.consent.cancel"), QStringLiteral("Abbrechen")),
        "secondaryButton", QDialogButtonBox::RejectRole);
    m_accept = add_button(buttons, t(i18n, QStringLiteral("disclaimer.consent.accept"), QStringLiteral("Akzeptieren")),
        "Primary", QDialogButtonBox::AcceptRole);
    m_accept->setEnabled(false);
    root->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Listens to toggled, not clicked, so a tick made through the label counts as well; removing
    // the tick locks Accept again.
    connect(m_checkbox, &QCheckBox::toggled, this, [this] { m_accept->setEnabled(m_checkbox->isChecked()); });
    connect(m_label, &ClickableLabel::clicked, m_checkbox, &QCheckBox::toggle);
}

bool ConsentDialog::run(
    QWidget* parent, const QString& title, const QString& body_md, const QString& checkbox_label, const I18n* i18n)
{
    ConsentDialog dialog(parent, title, body_md, checkbox_label, i18n);
    return exec_dialog(dialog) == QDialog::Accepted;
}

} // namespace bm
