// The modal editor of the open plan's frame: its period, training days and notes, the A race and the optional
// B and C races, and on a second tab the plan's Intervals settings (phase notes on the fitness line, a colour
// per phase type). It validates nothing. OK stores the second tab itself (the option into the settings, the
// colours into the live plan document) while a plan file is bound; the caller reads the rest from values().
#pragma once

#include "core/base/json_text.h"

#include <QDialog>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace bm {

class I18n;
class InputComboBox;
class InputDateEdit;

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
