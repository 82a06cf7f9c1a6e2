// The legal disclaimer that each system user accepts once before the main window opens, its acceptance in
// the toolkit's per-user settings store, and the generic dialog for one-time consents with a mandatory box.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLatin1String>
#include <QString>

#include <optional>

class QCheckBox;
class QPushButton;
class QSettings;
class QTextEdit;

namespace bm {

class I18n;

// The acceptance's key in the toolkit's per-user store (QSettings under the organisation and application
// names); independent of the settings file's ui.hide_disclaimer.
inline constexpr QLatin1String DISCLAIMER_SETTINGS_KEY { "disclaimer/accepted" };

// The built-in disclaimer (German Markdown), shown when the table has no disclaimer.body_md.
extern const QString DEFAULT_DISCLAIMER_TEXT_DE;

struct DisclaimerResult {
    bool accepted = false;
};

// ---- The stored acceptance ------------------------------------------------------------------------------
// Each takes the store to use; without one, the application's per-user store.

// A stored truth value counts as it is, a number when not 0; text (an INI store gives "true" back as text in
// the next process) only when, trimmed and lower-cased, it is "1", "true", "yes" or "y". Missing: false.
bool is_disclaimer_accepted(QSettings* store = nullptr);

void set_disclaimer_accepted(bool accepted, QSettings* store = nullptr);

// Removes the key (writes false when it stays), then flushes the store. Ignores every failure.
void reset_disclaimer_acceptance(QSettings* store = nullptr) noexcept;

// True at once when the store says accepted; otherwise shows the disclaimer (through exec_dialog) and, on
// acceptance, stores it, flushes and returns true. A refusal stores nothing and gives false. A failure of the
// dialog reaches the caller.
bool ensure_disclaimer_accepted(QWidget* parent = nullptr, const QString& program_name = QStringLiteral("Brindlemar"),
    const I18n* i18n = nullptr, QSettings* store = nullptr);

// ---- Dialogs --------------------------------------------------------------------------------------------

// Accept becomes possible only once the text has been scrolled to its end.
class DisclaimerDialog : public QDialog {
    Q_OBJECT

public:
    // Shows `markdown` when given (it is not looked up), else disclaimer.body_md with the built-in text as
    // fallback.
    explicit DisclaimerDialog(QWidget* parent = nullptr, const QString& program_name = QStringLiteral("Brindlemar"),
        const std::optional<QString>& markdown = std::nullopt, const I18n* i18n = nullptr);

    // Builds the dialog with the built-in text and runs it through exec_dialog.
    static DisclaimerResult run(QWidget* parent = nullptr, const QString& program_name = QStringLiteral("Brindlemar"),
        const I18n* i18n = nullptr);

    QTextEdit* editor() const noexcept { return m_editor; }
    QPushButton* accept_button() const noexcept { return m_accept; }
    QLabel* scroll_hint() const noexcept { return m_hint; }

private:
    // Accept enabled and the hint hidden exactly while the scroll bar stands within 2 of its end.
    void apply_scroll_rule();

    QTextEdit* m_editor;
    QLabel* m_hint;
    QPushButton* m_accept;
};

// A label that reports a left press (and then handles it as any label does).
class ClickableLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClickableLabel(const QString& text = {}, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// A Markdown text and one box that must be ticked before Accept works. The caller translates title, body
// and label and stores the consent itself; the I18n supplies only the section label and the buttons.
class ConsentDialog : public QDialog {
    Q_OBJECT

public:
    ConsentDialog(QWidget* parent, const QString& title, const QString& body_md, const QString& checkbox_label,
        const I18n* i18n = nullptr);

    // Runs the dialog through exec_dialog; true when it was accepted.
    static bool run(QWidget* parent, const QString& title, const QString& body_md, const QString& checkbox_label,
        const I18n* i18n = nullptr);

    QCheckBox* checkbox() const noexcept { return m_checkbox; }
    ClickableLabel* checkbox_label() const noexcept { return m_label; }
    QPushButton* accept_button() const noexcept { return m_accept; }

private:
    QCheckBox* m_checkbox;
    ClickableLabel* m_label;
    QPushButton* m_accept;
};

} // namespace bm
