// The program-wide preferences of the settings file: splash, the start-up disclaimer, the two one-time
// consents for the maker's server and how nutrition mails are sent. There is no Save button: every change is
// written 220 ms after the last edit.
#pragma once

#include "core/base/json_text.h"

#include <QFrame>
#include <QPointer>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimer;

namespace bm {

class I18n;

// How long the page waits after the last change before it writes the settings file.
inline constexpr int SETTINGS_SAVE_DEBOUNCE_MS = 220;

class SettingsPage : public QFrame {
    Q_OBJECT

public:
    // `app_cfg` is the settings document to start from (a non-object counts as an empty one); the page then
    // reads the file fresh. Without `i18n` every text is its fallback.
    explicit SettingsPage(QWidget* parent = nullptr, const Json& app_cfg = Json::object(), const I18n* i18n = nullptr);
    // A change still waiting for its save is written now.
    ~SettingsPage() override;

    // Reads the settings file fresh (keeping the page's copy when that fails) and sets every control from it.
    void reload_from_project();
    // Saves a waiting change at once.
    void flush_to_memory();
    void retranslate();

    // The page's copy of the settings document.
    const Json& app_config() const noexcept { return m_cfg; }

    QListWidget* nav() const noexcept { return m_nav; }
    QStackedWidget* pages() const noexcept { return m_pages; }
    QTimer* save_timer() const noexcept { return m_save_timer; }
    QCheckBox* splash_box() const noexcept { return m_splash; }
    QCheckBox* startup_disclaimer_box() const noexcept { return m_startup_disclaimer; }
    QCheckBox* mail_consent_box() const noexcept { return m_mail_consent; }
    QCheckBox* nutrition_upload_consent_box() const noexcept { return m_nutrition_consent; }
    QRadioButton* server_radio() const noexcept { return m_server_radio; }
    QRadioButton* own_account_radio() const noexcept { return m_own_radio; }
    QLineEdit* host_field() const noexcept { return m_host; }
    QSpinBox* port_box() const noexcept { return m_port; }
    QLineEdit* user_field() const noexcept { return m_user; }
    QLineEdit* password_field() const noexcept { return m_password; }
    QLineEdit* from_field() const noexcept { return m_from; }
    QCheckBox* tls_box() const noexcept { return m_tls; }
    QCheckBox* ssl_box() const noexcept { return m_ssl; }

private:
    // Sets the loading flag for its lifetime (and restores what it was), so no handler and no save runs.
    class Loading;

    void build();
    void wire();
    void fit_nav_width();
    void load_program_settings();
    void apply_enabled_state();
    void schedule_save();
    void flush_program_settings();
    bool ensure_brindlemar_mail_disclaimer_accepted();
    void handle_provider_toggled();
    void handle_mail_consent_toggled(bool checked);
    void handle_startup_disclaimer_toggled(bool checked);
    void handle_nutrition_consent_toggled(bool checked);
    void on_app_config_changed(const Json& cfg);

    QPointer<const I18n> m_i18n;
    Json m_cfg;
    bool m_loading = false;
    bool m_mail_prompt_open = false;
    // A consent the user changed since the last save: a save made elsewhere meanwhile does not reset it.
    bool m_mail_consent_edited = false;
    bool m_nutrition_consent_edited = false;
    QTimer* m_save_timer;

    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QListWidget* m_nav = nullptr;
    QStackedWidget* m_pages = nullptr;
    QGroupBox* m_startup_group = nullptr;
    QGroupBox* m_disclaimers_group = nullptr;
    QGroupBox* m_email_group = nullptr;
    QCheckBox* m_splash = nullptr;
    QCheckBox* m_startup_disclaimer = nullptr;
    QCheckBox* m_mail_consent = nullptr;
    QCheckBox* m_nutrition_consent = nullptr;
    QRadioButton* m_server_radio = nullptr;
    QRadioButton* m_own_radio = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_from = nullptr;
    QCheckBox* m_tls = nullptr;
    QCheckBox* m_ssl = nullptr;
    QLabel* m_provider_label = nullptr;
    QLabel* m_host_label = nullptr;
    QLabel* m_port_label = nullptr;
    QLabel* m_user_label = nullptr;
    QLabel* m_password_label = nullptr;
    QLabel* m_from_label = nullptr;
    QLabel* m_tls_label = nullptr;
    QLabel* m_ssl_label = nullptr;
};

} // namespace bm
