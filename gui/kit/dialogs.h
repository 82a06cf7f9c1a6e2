// Small modal dialogs that edit one value each: a free text, a JSON object, a list of short texts. The caller
// gives the title and the label, runs the dialog (exec_dialog) and reads the result only when it was accepted;
// the dialogs write nothing anywhere themselves.
// And the plan meta editor (plan_meta_edit_dialog.h), which stores its settings tab itself.
#pragma once

#include "core/base/json_text.h"
#include "gui/kit/plan_meta_edit_dialog.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;

namespace bm {

class I18n;

// ---- Running a dialog modally ---------------------------------------------------------------------------

// Stands in for QDialog::exec so that tests never block: it gets the built dialog, may work its widgets
// (type into it, click its buttons) and returns the dialog code that exec would have returned.
using DialogExecHook = std::function<int(QDialog& dialog)>;

// Replaces the hook for every later exec_dialog; an empty hook restores the real modal run.
void set_dialog_exec_hook(DialogExecHook hook);

// Runs `dialog` modally (or through the hook) and returns its result code. A message box gets the kit's look
// first (style_message_box), so every box of the program reads alike in both themes.
int exec_dialog(QDialog& dialog);

// The kit's look for a stock message box: the page background, body text and the secondary buttons.
void style_message_box(QMessageBox& box);

// ---- The dialogs ----------------------------------------------------------------------------------------

// A free text in a framed plain-text editor.
class TextEditDialog : public QDialog {
    Q_OBJECT

public:
    TextEditDialog(const QString& title, const QString& label, const QString& initial_text = {},
        const I18n* i18n = nullptr, QWidget* parent = nullptr);

    // The text with blank characters cut at both ends; inner line breaks stay.
    QString text_value() const;

private:
    QPlainTextEdit* m_editor;
};

// A JSON object typed as text; OK refuses text that is not JSON or not an object, with the reason below
// the editor, and keeps the dialog open.
class JsonObjectEditDialog : public QDialog {
    Q_OBJECT

public:
    // `initial_obj` is shown with a 2-space indent; null shows "{}", and so does a value that cannot be
    // written as JSON text (non-finite numbers, binary data).
    JsonObjectEditDialog(const QString& title, const QString& label, const Json& initial_obj = Json(),
        const I18n* i18n = nullptr, QWidget* parent = nullptr);

    // The object accepted by OK; an empty object before that.
    const Json& object_value() const noexcept { return m_result; }

private:
    void on_ok();
    void show_error(const QString& message);

    const I18n* m_i18n;
    QPlainTextEdit* m_editor;
    QLabel* m_error;
    Json m_result = Json::object();
};

// A list of short texts with Add, Change and Remove (Change and Remove work on the current entry).
class StringListEditDialog : public QDialog {
    Q_OBJECT

public:
    // Starts with the items that are not blank, as they stand.
    StringListEditDialog(const QString& title, const QString& label, const QStringList& items,
        const I18n* i18n = nullptr, QWidget* parent = nullptr);

    // Every entry trimmed, blank entries left out, in list order.
    QStringList values() const;

private:
    void on_add();
    void on_edit();
    void on_remove();
    // Asks for one text; the trimmed answer, or nothing when cancelled or blank.
    std::optional<QString> prompt_text(const QString& title, const QString& initial);

    const I18n* m_i18n;
    QListWidget* m_list;
};

} // namespace bm
