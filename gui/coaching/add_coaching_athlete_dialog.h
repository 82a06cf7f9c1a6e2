// The modal "Athlet hinzufügen" dialog: a managed athlete's Intervals id and API key, tested by fetching the
// athlete's profile, then stored in the coach's roster. In replace mode ("Athlet ersetzen") it puts the new
// athlete at one stored roster position instead. It ends Accepted only after the roster was written.
//
// The profile test runs on a worker; while it runs the test and save buttons are disabled, and Cancel, Escape or
// closing stop it and drop its result, so nothing is stored after a cancel.
#pragma once

#include "core/base/json_text.h"
#include "core/coaching/roster_profile_test.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace bm {

class CoachingJob;
class I18n;

class AddCoachingAthleteDialog : public QDialog {
    Q_OBJECT

public:
    // `replace_index`: std::nullopt for add mode, else the stored position in `coaching_slots.athletes` (as
    // load_coaching_athletes_from_app_config counts) whose entry is replaced.
    explicit AddCoachingAthleteDialog(
        QWidget* parent = nullptr, const I18n* i18n = nullptr, std::optional<int> replace_index = std::nullopt);
    ~AddCoachingAthleteDialog() override;

    QLineEdit* ed_athlete_id() const noexcept { return m_ed_athlete_id; }
    QLineEdit* ed_api_key() const noexcept { return m_ed_api_key; }
    QPushButton* test_button() const noexcept { return m_test; }
    QPushButton* save_button() const noexcept { return m_save; }
    QPushButton* cancel_button() const noexcept { return m_cancel; }
    QLabel* avatar_label() const noexcept { return m_avatar; }
    QLabel* name_label() const noexcept { return m_name_label; }
    QLabel* birthday_label() const noexcept { return m_birthday_label; }

    std::optional<int> replace_index() const noexcept { return m_replace_index; }
    // A profile test is under way.
    bool test_running() const noexcept;
    // The status of the last test; std::nullopt when no answer came or no test ran.
    std::optional<int> last_status() const noexcept { return m_last_status; }
    // The profile object of the last successful test (without the profile's secrets).
    const std::optional<Json>& kept_profile() const noexcept { return m_kept_profile; }

    // Stops a running test (its result is dropped) before the dialog ends.
    void done(int result) override;

signals:
    // A profile test ended and its result was applied (after its message box, if any).
    void test_finished();

private:
    void handle_test_clicked();
    void handle_save_clicked();
    // Starts the test of the fields; false when a field is empty (then only the stdout line is written).
    bool start_test(bool then_save);
    void handle_test_result(
        const RosterProfileTest& result, const QString& athlete_id, const QString& api_key, bool then_save);
    // Save from step 3 on: the refusal check, the duplicate check and the write.
    void continue_save();
    void set_test_busy(bool busy);
    void show_test_fields();

    const I18n* m_i18n;
    std::optional<int> m_replace_index;

    QLabel* m_avatar = nullptr;
    QLabel* m_name_label = nullptr;
    QLabel* m_birthday_label = nullptr;
    QLineEdit* m_ed_athlete_id = nullptr;
    QLineEdit* m_ed_api_key = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;

    std::optional<Json> m_kept_profile;
    QString m_kept_athlete_id;
    QString m_kept_api_key;
    QString m_name;
    QString m_birthday;
    QString m_profile_b64;
    std::optional<int> m_last_status;
    std::unique_ptr<CoachingJob> m_job;
};

} // namespace bm
