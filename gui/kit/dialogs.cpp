/*
 * Builds the modal editors for plain text, a JSON object and a list of strings, and runs dialogs
 * through one gate. Each editor's constructor calls build_frame for the shared layout, puts its
 * own widget into the returned card layout and wires the returned OK button. The text and list
 * editors accept at once and compute their values when asked; the JSON editor stores its result
 * only after the input has passed its checks. exec_dialog styles message boxes and then runs
 * either the process-wide hook or the dialog's own event loop, and the list editor's small text
 * prompt goes through it too.
 */
#include "gui/kit/dialogs.h"

#include "core/base/i18n.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace bm {

namespace {

// The hook lives in a function-local static, built at first use, so it does not depend on the
// start-up order of other globals. The reference lets the setter and exec_dialog share one object.
DialogExecHook& exec_hook()
{
    static DialogExecHook hook;
    return hook;
}

// Pointers into the dialog's widget tree, which Qt's parent ownership frees; they are valid only
// while the dialog lives.
struct DialogFrame {
    QVBoxLayout* card_layout;
    PrimaryButton* ok;
};

// The frame the three dialogs share: the page background, a card holding the caller's label and the editor,
// and the Cancel and OK buttons below it. Cancel rejects; the caller wires OK.
DialogFrame build_frame(QDialog* dialog, const QString& title, const QString& label, const I18n* i18n, QSize size)
{
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setProperty("page", true);
    dialog->resize(size);

    auto* root = new QVBoxLayout(dialog);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);
    auto* card = new QFrame(dialog);
    card->setObjectName(QStringLiteral("Card"));
    // The stretch of 1 gives the card the spare height when the dialog grows, and the button row
    // keeps its own.
    root->addWidget(card, 1);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(18, 16, 18, 16);
    card_layout->setSpacing(10);
    auto* caption = new QLabel(card);
    // The format is set before the text, so a caller's label that contains markup is shown
    // literally.
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    caption->setText(label);
    set_typo(caption, TYPO_LABEL);
    card_layout->addWidget(caption);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new GhostButton(t(i18n, QStringLiteral("common.cancel"), QStringLiteral("Abbrechen")), dialog);
    auto* ok = new PrimaryButton(t(i18n, QStringLiteral("common.ok"), QStringLiteral("OK")), dialog);
    // Enter confirms; without this the first button (Cancel) would become the dialog's default.
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    root->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return { card_layout, ok };
}

// Values that JSON text cannot hold faithfully: the writer would put null for a non-finite number and an
// object of bytes for binary data.
bool holds_unwritable(const Json& value)
{
    if (value.is_binary())
        return true;
    // Integers need no such test, since only floating-point numbers can be NaN or infinite.
    if (value.is_number_float())
        return !std::isfinite(value.get<double>());
    // Iterating an object yields its values, so {"a": [1.0, NaN]} is searched through the object
    // and the array down to the NaN, which makes the whole value unwritable.
    if (value.is_structured())
        for (const Json& child : value)
            if (holds_unwritable(child))
                return true;
    return false;
}

QString initial_json_text(const Json& initial)
{
    // One unwritable value anywhere replaces the whole text with an empty object, not just that
    // member. A writable array still passes and is shown; on_ok turns it down if it is left as an
    // array.
    if (initial.is_null() || holds_unwritable(initial))
        return QStringLiteral("{}");
    try {
        return qs(dump_pretty(initial, false));
    } catch (...) {
        return QStringLiteral("{}");
    }
}

// The reader's description without its internal exception tag ("[json.exception.parse_error.101] ").
QString parse_error_text(const char* what)
{
    // The pattern is anchored, so only a leading tag goes: "[json.exception.parse_error.101] parse
    // error" becomes "parse error", and a message without a tag is unchanged.
    static const QRegularExpression tag(QStringLiteral("^\\[json\\.exception\\.[^\\]]*\\]\\s*"));
    return QString::fromUtf8(what).remove(tag);
}

} // namespace

// Replaces the hook for the whole process; an empty one brings back the normal dialog.exec().
void set_dialog_exec_hook(DialogExecHook hook) { exec_hook() = std::move(hook); }

// Works on the labels and buttons the box has at the time of the call, so texts and buttons must
// be added before it.
void style_message_box(QMessageBox& box)
{
    box.setProperty("page", true);
    box.setAttribute(Qt::WA_StyledBackground, true);
    // The label is looked up by the object name Qt gives it inside the box; when none is found its
    // styling is skipped.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        set_typo(label, TYPO_BODY);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        set_typo(label, TYPO_BODY);
    for (QAbstractButton* button : box.buttons()) {
        // This is the object name GhostButton uses, so the same style rules match both.
        button->setObjectName(QStringLiteral("secondaryButton"));
        button->setCursor(Qt::PointingHandCursor);
        // A new object name does not restyle a widget by itself. The repolish also has to precede
        // the size hint read below, which depends on the style's font and padding.
        button->style()->unpolish(button);
        button->style()->polish(button);
        // The sheet's min-width is an explicit minimum, below the text's width, to which the box squeezes its
        // buttons when its text is long: each button keeps room for its whole text.
        button->setMinimumWidth(std::max(button->minimumWidth(), button->sizeHint().width()));
    }
}

int exec_dialog(QDialog& dialog)
{
    // Styling comes before the hook, so a hook receives the message box in its final look.
    if (auto* box = qobject_cast<QMessageBox*>(&dialog))
        style_message_box(*box);
    // The hook's return value stands for the result code of exec(), and the dialog is not shown by
    // this function.
    if (const DialogExecHook& hook = exec_hook())
        return hook(dialog);
    return dialog.exec();
}

// ---- TextEditDialog -------------------------------------------------------------------------------------

TextEditDialog::TextEditDialog(
    const QString& title, const QString& label, const QString& initial_text, const I18n* i18n, QWidget* parent)
    : QDialog(parent)
    , m_editor(new QPlainTextEdit)
{
    const DialogFrame frame = build_frame(this, title, label, i18n, QSize(700, 460));
    m_editor->setObjectName(QStringLiteral("TextArea"));
    m_editor->setPlainText(initial_text);
    frame.card_layout->addWidget(wrap_text_area(m_editor, QMargins(10, 10, 10, 10)), 1);
    // Any text is acceptable here, even none, so OK closes the dialog directly.
    connect(frame.ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Reads the editor as it stands, whether the dialog was accepted or cancelled; the caller has to
// check the exec result first.
QString TextEditDialog::text_value() const { return py_strip(m_editor->toPlainText()); }

// ---- JsonObjectEditDialog -------------------------------------------------------------------------------

JsonObjectEditDialog::JsonObjectEditDialog(
    const QString& title, const QString& label, const Json& initial_obj, const I18n* i18n, QWidget* parent)
    : QDialog(parent)
    , m_i18n(i18n)
    , m_editor(new QPlainTextEdit)
    , m_error(new QLabel)
{
    // `m_i18n` is used again when on_ok builds its messages, so the translation object must
    // outlive the dialog.
    const DialogFrame frame = build_frame(this, title, label, i18n, QSize(760, 520));
    m_editor->setObjectName(QStringLiteral("Mono"));
    m_editor->setPlainText(initial_json_text(initial_obj));
    frame.card_layout->addWidget(m_editor, 1);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    set_typo(m_error, TYPO_MUTED);
    // A hidden widget takes no room in the layout, so the editor has the full card until
    // show_error reveals the message.
    m_error->hide();
    frame.card_layout->addWidget(m_error);
    // OK goes to on_ok instead of accept, so input that fails the checks keeps the dialog open.
    connect(frame.ok, &QPushButton::clicked, this, &JsonObjectEditDialog::on_ok);
}

void JsonObjectEditDialog::on_ok()
{
    const QString text = py_strip(m_editor->toPlainText());
    // Cleared or blank text counts as an empty object, though the parser would reject it.
    if (text.isEmpty()) {
        m_result = Json::object();
        accept();
        return;
    }
    Json value;
    try {
        value = parse_json(ss(text));
    } catch (const JsonParseError& e) {
        show_error(t(m_i18n, QStringLiteral("dialog.json.invalid_fmt"), QStringLiteral("Ungültiges JSON: {err}"),
            { { QStringLiteral("err"), parse_error_text(e.what()) } }));
        return;
    }
    // Texts such as 42 or [1, 2] are valid JSON and get past the parser, but only an object may
    // become the result.
    if (!value.is_object()) {
        show_error(t(m_i18n, QStringLiteral("dialog.json.must_be_object"),
            QStringLiteral("Please enter a JSON object (dictionary).")));
        return;
    }
    // Assigned only after both checks, so a failed attempt leaves m_result untouched.
    m_result = std::move(value);
    accept();
}

void JsonObjectEditDialog::show_error(const QString& message)
{
    m_error->setText(message);
    m_error->show();
}

// ---- StringListEditDialog -------------------------------------------------------------------------------

StringListEditDialog::StringListEditDialog(
    const QString& title, const QString& label, const QStringList& items, const I18n* i18n, QWidget* parent)
    : QDialog(parent)
    , m_i18n(i18n)
    , m_list(new QListWidget)
{
    const DialogFrame frame = build_frame(this, title, label, i18n, QSize(640, 480));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(m_list, 1);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* add = new GhostButton(t(i18n, QStringLiteral("common.add"), QStringLiteral("Hinzufügen")), this);
    auto* edit = new GhostButton(t(i18n, QStringLiteral("common.edit"), QStringLiteral("Ändern")), this);
    auto* remove = new GhostButton(t(i18n, QStringLiteral("common.remove"), QStringLiteral("Entfernen")), this);
    for (QPushButton* b : { add, edit, remove })
        column->addWidget(b);
    column->addStretch(1);
    row->addLayout(column);
    frame.card_layout->addLayout(row, 1);
    // Items laid out before the list is polished keep the unstyled row height (and overlap their padded
    // rows): polish it first.
    m_list->ensurePolished();
    // Blank entries are dropped here; the others are shown with their outer spaces, which values()
    // strips later.
    for (const QString& item : items)
        if (!is_blank_text(item))
            m_list->addItem(item);

    connect(add, &QPushButton::clicked, this, &StringListEditDialog::on_add);
    connect(edit, &QPushButton::clicked, this, &StringListEditDialog::on_edit);
    connect(remove, &QPushButton::clicked, this, &StringListEditDialog::on_remove);
    connect(frame.ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Gives the rows in list order with duplicates kept: " salt ", "" and "salt" come out as "salt",
// "salt".
QStringList StringListEditDialog::values() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i) {
        const QString text = py_strip(m_list->item(i)->text());
        if (!text.isEmpty())
            out.append(text);
    }
    return out;
}

void StringListEditDialog::on_add()
{
    const std::optional<QString> text
        = prompt_text(t(m_i18n, QStringLiteral("dialog.ingredient.add"), QStringLiteral("Zutat hinzufügen")), {});
    // Nothing is added when the prompt was cancelled or left blank; otherwise the entry goes to
    // the end, even if it is already listed.
    if (text)
        m_list->addItem(*text);
}

void StringListEditDialog::on_edit()
{
    // There is no current item in an empty list, for example, and then the button does nothing.
    QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    const std::optional<QString> text = prompt_text(
        t(m_i18n, QStringLiteral("dialog.ingredient.edit"), QStringLiteral("Zutat ändern")), item->text());
    if (text)
        item->setText(*text);
}

void StringListEditDialog::on_remove()
{
    QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    // takeItem only detaches the row and passes its ownership to the caller, so the item has to be
    // deleted here.
    delete m_list->takeItem(m_list->row(item));
}

std::optional<QString> StringListEditDialog::prompt_text(const QString& title, const QString& initial)
{
    // The prompt lives on the stack and takes its child widgets with it, so the text is copied out
    // before the function returns.
    QDialog prompt(this);
    prompt.setWindowTitle(title);
    prompt.setModal(true);
    prompt.setProperty("page", true);
    prompt.resize(520, 160);
    auto* layout = new QVBoxLayout(&prompt);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    auto* input = new QLineEdit(initial, &prompt);
    input->setObjectName(QStringLiteral("Input"));
    layout->addWidget(input);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new GhostButton(t(m_i18n, QStringLiteral("common.cancel"), QStringLiteral("Abbrechen")), &prompt);
    auto* ok = new PrimaryButton(t(m_i18n, QStringLiteral("common.ok"), QStringLiteral("OK")), &prompt);
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, &prompt, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &prompt, &QDialog::accept);

    if (exec_dialog(prompt) != QDialog::Accepted)
        return std::nullopt;
    QString text = py_strip(input->text());
    // Blank input is treated like Cancel: editing an entry down to nothing keeps its old text, and
    // only the remove button takes a row away.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace bm
