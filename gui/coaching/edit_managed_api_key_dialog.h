// The modal "API-Key ändern" dialog of one roster entry: a new API key for a fixed athlete id, with a profile test.
// It writes nothing itself; after Accepted its caller stores the key and the name, birthday, avatar and profile
// the dialog fetched.
//
// The profile test runs on a worker; while it runs the test and save buttons are disabled, and Cancel, Escape or
// closing stop it and drop its result.
#pragma once

#include "core/base/json_text.h"
#include "core/coaching/roster_profile_test.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;

namespace bm {

class CoachingJob;
class I18n;

class EditManagedApiKeyDialog : public QDialog {
    Q_OBJECT

public:
    EditManagedApiKeyDialog(QWidget* parent = nullptr, const QString& athlete_id = {}, const QString& api_key = {},
        const I18n* i18n = nullptr);
    ~EditManagedApiKeyDialog() override;

    // The key field as it stands (not trimmed).
    QString api_key() const;
    const QString& athlete_id() const noexcept { return m_athlete_id; }
    // The profile object of the last test or save that fetched one (without the profile's secrets).
    const std::optional<Json>& profile() const noexcept { return m_profile; }
    const QString& name() const noexcept { return m_name; }
    const QString& birthday() const noexcept { return m_birthday; }
    const QString& profile_b64() const noexcept { return m_profile_b64; }

    QLineEdit* athlete_id_edit() const noexcept { return m_ed_athlete_id; }
    QLineEdit* api_key_edit() const noexcept { return m_ed_api_key; }
    QPushButton* test_button() const noexcept { return m_test; }
    QPushButton* save_button() const noexcept { return m_save; }
    QPushButton* cancel_button() const noexcept { return m_cancel; }
    bool test_running() const noexcept;

    // Stops a running test (its result is dropped) before the dialog ends.
    void done(int result) override;

signals:
    // A profile test ended and its result was applied (after its message box, if any).
    void test_finished();

private:
    void start_test(bool then_save);
    void handle_test_result(const RosterProfileTest& result, bool then_save);
    void take_fields(const RosterProfileTest& result);
    void show_refusal(const RosterProfileTest& result);
    void set_test_busy(bool busy);

    const I18n* m_i18n;
    QString m_athlete_id;
    QLineEdit* m_ed_athlete_id = nullptr;
    QLineEdit* m_ed_api_key = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;

    std::optional<Json> m_profile;
    QString m_name;
    QString m_birthday;
    QString m_profile_b64;
    std::unique_ptr<CoachingJob> m_job;
};

} // namespace bm
