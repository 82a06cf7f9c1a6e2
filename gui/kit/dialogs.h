// Small modal dialogs that edit one value each: a free text, a JSON object, a list of short texts. The caller
// gives the title and the label, runs the dialog (exec_dialog) and reads the result only when it was accepted;
// the dialogs write nothing anywhere themselves. And the plan meta editor, which stores its settings tab itself.
#pragma once

#include "core/base/json_text.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace bm {

class I18n;
class InputComboBox;
class InputDateEdit;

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

// ---- The plan meta editor ---------------------------------------------------------------------------

// The date fields' range. The minimum stands for "no date" and shows as an em dash.
inline constexpr int PLAN_META_MIN_YEAR = 1900; // 1900-01-01
inline constexpr int PLAN_META_MAX_YEAR = 2100; // 2100-12-31

// What the editor opens with: texts as stored ("" when missing), dates as "yyyy-MM-dd".
struct PlanMetaEditOptions {
    QString plan_start_date;
    QString plan_end_date;
    QString plan_notes;
    QString training_days;
    QString event_a_name;
    QString event_a_date;
    QString event_a_notes;
    QString event_b_name;
    QString event_b_date;
    QString event_b_notes;
    // Unset: the race starts switched on when its name, date or goal holds text.
    std::optional<bool> event_b_active;
    QString event_c_name;
    QString event_c_date;
    QString event_c_notes;
    std::optional<bool> event_c_active;
    // The tab shown first; a value that names no tab is ignored.
    int initial_tab_index = 0;
};

// A colour the phase-colour combos offer: the stored name and its label.
struct PhaseColorChoice {
    const char* name;
    const char* label_key;
    const char* fallback;
};
inline constexpr std::array<PhaseColorChoice, 9> PHASE_COLOR_CHOICES = { {
    { "sky", "settings.phase_color.sky", "Sky" },
    { "green", "settings.phase_color.green", "Green" },
    { "yellow", "settings.phase_color.yellow", "Yellow" },
    { "orange", "settings.phase_color.orange", "Orange" },
    { "red", "settings.phase_color.red", "Red" },
    { "race", "settings.phase_color.race", "Race" },
    { "gray", "settings.phase_color.gray", "Gray" },
    { "purple", "settings.phase_color.purple", "Purple" },
    { "blue", "settings.phase_color.blue", "Blue" },
} };

// The plan's colour per phase type (`plan.phase_colors`): the form's rows in the order of PHASE_TYPES, each
// with the key older plans used for it.
struct PhaseColorSlot {
    const char* key;
    const char* older_key; // nullptr: none
    const char* label_key;
    const char* fallback;
};
inline constexpr std::array<PhaseColorSlot, 7> PHASE_COLOR_SLOTS = { {
    { "base_1", "base1", "settings.phase_colors.base1.label", "Base 1:" },
    { "base_2", "base2", "settings.phase_colors.base2.label", "Base 2:" },
    { "build_1", "build1", "settings.phase_colors.build1.label", "Build 1:" },
    { "build_2", "build2", "settings.phase_colors.build2.label", "Build 2:" },
    { "peak", nullptr, "settings.phase_colors.peak.label", "Peak:" },
    { "raceweek", nullptr, "settings.phase_colors.raceweek.label", "Raceweek:" },
    { "recovery", nullptr, "settings.phase_colors.recovery.label", "Recovery:" },
} };

// The modal editor of the open plan's frame: its period, training days and notes, the A race and the optional
// B and C races, and on a second tab the plan's Intervals settings (phase notes on the fitness line, a colour
// per phase type). It validates nothing. OK stores the second tab itself (the option into the settings, the
// colours into the live plan document) while a plan file is bound; the caller reads the rest from values().
class PlanMetaEditDialog : public QDialog {
    Q_OBJECT

public:
    explicit PlanMetaEditDialog(const I18n* i18n, const PlanMetaEditOptions& options = {}, QWidget* parent = nullptr);

    // Stores the second tab (each step on its own, failures ignored), then closes with Accepted.
    void accept() override;

    // The 16 fields in their fixed order (start_date, end_date, notes, training_days, then per race _active,
    // _name, _date, _notes). Texts trimmed; a date field gives "yyyy-MM-dd", "" for no date, and the text it
    // was filled with as long as the user has not changed it (so a stored date the field cannot show, with a
    // time part or past 2100, comes back as it was). Valid after the dialog closed.
    Json values() const;

    // Sets the seven colour combos to their phase types' defaults; nothing is stored before OK.
    void restore_default_phase_colors();

    // The widgets, for whoever drives the dialog without a pointer (tests, the dialog hook).
    QTabWidget* tabs() const noexcept { return m_tabs; }
    InputDateEdit* date_edit(const QString& field) const; // "start_date", "end_date", "event_a_date", ...
    QPlainTextEdit* notes_edit() const noexcept { return m_notes; }
    QPlainTextEdit* training_days_edit() const noexcept { return m_training_days; }
    QCheckBox* event_b_box() const noexcept { return m_event_b_box; }
    QCheckBox* event_c_box() const noexcept { return m_event_c_box; }
    QGroupBox* event_group(char slot) const; // 'a', 'b', 'c'
    QLineEdit* event_name_edit(char slot) const;
    QPlainTextEdit* event_notes_edit(char slot) const;
    QCheckBox* phase_note_box() const noexcept { return m_phase_note_box; }
    InputComboBox* phase_color_combo(int slot) const; // index into PHASE_COLOR_SLOTS
    QPushButton* restore_defaults_button() const noexcept { return m_restore_defaults; }

private:
    // A date field and the text it was filled with; `touched` once the user changed its date.
    struct DateField {
        InputDateEdit* edit = nullptr;
        QString filled_text;
        bool touched = false;
    };
    struct EventFields {
        QGroupBox* group = nullptr;
        QLineEdit* name = nullptr;
        InputDateEdit* date = nullptr;
        QPlainTextEdit* notes = nullptr;
    };

    QWidget* build_plan_tab(const PlanMetaEditOptions& options);
    QWidget* build_settings_tab();
    QGroupBox* make_event_group(const QString& title, EventFields& fields, const QString& name, const QString& date,
        const QString& notes, const QString& ai_comment);
    InputDateEdit* make_date_edit(QWidget* parent, const QString& text);
    void read_ai_comments() noexcept;
    void load_settings_tab() noexcept;
    void save_settings_tab() noexcept;
    QString date_value(const InputDateEdit* edit) const;
    const EventFields* event_fields(char slot) const;

    const I18n* m_i18n;
    bool m_plan_bound = false;
    QString m_plan_ai_comment;
    std::array<QString, 3> m_event_ai_comments;
    std::vector<DateField> m_dates;
    std::array<EventFields, 3> m_events;

    QTabWidget* m_tabs = nullptr;
    InputDateEdit* m_start = nullptr;
    InputDateEdit* m_end = nullptr;
    QPlainTextEdit* m_training_days = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QCheckBox* m_event_b_box = nullptr;
    QCheckBox* m_event_c_box = nullptr;
    QWidget* m_settings_tab = nullptr;
    QCheckBox* m_phase_note_box = nullptr;
    std::array<InputComboBox*, 7> m_color_combos {};
    QPushButton* m_restore_defaults = nullptr;
};

} // namespace bm
