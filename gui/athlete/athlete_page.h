// The athlete page: page 2 of the main window's stack, and the athlete editor the new-plan wizard embeds. It
// edits the project's `athlete` object in two tabs (Profile, Nutrition) and owns the widgets the header shows
// (the Intervals link button, the installation and bound-athlete label, the plan-for label, the name row with
// its picker button, the avatar), which the main window mounts and the page keeps current.
//
// The class spans several source files: athlete_page.cpp (construction, frame, header widgets, project state,
// texts), athlete_page_form.cpp (the two tabs and the form-wide operations), athlete_page_mapping.cpp (the form
// and the plan document's `athlete` object both ways, the own-athlete rule, the enable rules),
// athlete_page_extras.cpp (the athlete extras: local cache, server load and store). Its widget-free rules live
// in core/athlete/athlete_fields and core/athlete/athlete_extras.
//
// athlete_page_selection.cpp (the athlete choice, the header's name), athlete_page_profile.cpp (the Intervals
// profile fetch on a worker, the form filled from it, the avatar), athlete_page_link.cpp (the lock button and
// the bound-id label, the unlink), athlete_page_oauth.cpp (the login behind the lock button and the device
// registration).
//
#pragma once

#include "core/athlete/athlete_fields.h"
#include "core/intervals/intervals_oauth.h"
#include "gui/athlete/athlete_page_worker.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QThread;
class QTimer;
class QToolButton;

namespace bm {

class I18n;
class InputComboBox;
class InputDateEdit;
class AthleteExtrasBridge;
class AthleteExtrasWorker;
class StepperInt;
class UnitDoubleSpinBox;
class UnitSpinBox;

// What a profile fetch is asked to do (the link, the fields to fill, the credentials to use).
struct IntervalsAthleteFetch {
    bool set_linked = false;
    bool apply_to_form = false;
    QString api_key;
    QString access_token;
    QString oauth_scope;
    QString athlete_name;
    QString athlete_id;
    QString refresh_token;
    std::optional<int> expires_in;
};

// The quiet time after the last edit before the form is written into the plan document.
inline constexpr int ATHLETE_FLUSH_DELAY_MS = 180;
// The one-off refresh of the link button and the avatar after the page is built.
inline constexpr int ATHLETE_HEADER_REFRESH_DELAY_MS = 3000;
// The quiet time after the last flush before the athlete extras are written into the local cache.
inline constexpr int ATHLETE_EXTRAS_STORE_DELAY_MS = 1500;

// The athlete extras waiting for the cache write: whose, the record, and when it was made.
struct PendingAthleteExtras {
    QString athlete_id;
    Json extras = Json::object();
    QString updated_utc;
};

class AthletePage : public QWidget {
    Q_OBJECT

public:
    explicit AthletePage(QWidget* parent = nullptr, I18n* i18n = nullptr);
    // Asks running extras jobs and Intervals workers to stop and joins them; their results are dropped.
    ~AthletePage() override;

    // Builds the tabs card with both tabs on first need (the page's first show, or the first call that reads
    // the form or hands out one of its widgets), wires it and fills it with what the last load gave it; later
    // calls do nothing. Until then the form's share of a load waits, and nothing emits for it.
    void ensure_form();
    bool is_form_built() const noexcept { return m_form_built; }
    // Builds the page's frame (its hint, scroll area, title row and the card that holds the header's athlete
    // widgets while the header does not) on first need: the page's first show, ensure_form, or a getter of one
    // of its widgets. The header's own widgets are made at once.
    void ensure_frame();
    bool is_frame_built() const noexcept { return m_frame_built; }

    // Loads the project's athlete into the form; without a bound plan the form is cleared.
    void reload_from_project();
    // Writes the form into the in-memory plan document (never to disk). Without `force` nothing happens while
    // the form is being filled or no plan file is bound. The document is marked changed only when its content
    // changed.
    void flush_to_memory(bool force = false);
    // Redraws the link button and the header's label lines.
    void refresh_intervals_link_button();
    // Fetches the athlete's Intervals profile on a worker and applies it on the GUI thread (cached with the own
    // link or the roster entry, the form, the avatar); returns at once, intervals_fetch_finished follows. An
    // empty key or id stands for the plan document's. The printed lines hold no key, token or birthday.
    void fetch_and_print_intervals_athlete(const IntervalsAthleteFetch& request);
    // Re-applies every text in the current language; the selections and stored words stay, nothing is emitted.
    void retranslate();

    // Whether a plan file is bound (no project: edits emit `changed` but nothing is flushed).
    bool has_project_loaded() const noexcept;
    // Restarts the flush timer, unless the form is being filled or no project is loaded.
    void schedule_flush_to_memory();
    // The page's project state: the hint, the link button while the header holds it, the hidden fields.
    void update_project_state_ui();
    // Empties the form without emitting (except a hidden field that held text).
    void clear_form();
    // Blocks or unblocks the signals of the form's widgets (the two hidden fields are not among them).
    void block_form_signals(bool blocked);
    // Refills `combo` with `items` (translated labels carrying stored words) and selects `current`, by default
    // the word selected now; a word none of the items carries gets an entry of its own. Emits nothing.
    void set_combo_items(
        QComboBox* combo, std::span<const ChoiceEntry> items, const std::optional<QString>& current = std::nullopt);

    // ---- The form and the plan document's `athlete` object (athlete_page_mapping.cpp) -------------------

    // The form as a record, and the record into the form (with the form's signals blocked).
    AthleteModel get_model() const;
    void set_model(const AthleteModel& model);
    // Reads the plan document's athlete object, migrates what older versions wrote, fills the form.
    void load_from_json();
    // The 29 nutrition keys from the nutrition tab, in their order.
    Json build_nutrition_payload() const;
    // Fills the nutrition tab; anything but an object counts as empty.
    void set_nutrition_widgets(const Json& nutrition);
    // When another athlete is chosen: what the form and the object still hold of the previous one goes.
    void clear_intervals_synced_fields();
    void clear_intervals_profile_image_cache();

    // The own athlete (from a fresh settings read), the hidden managed id and the project's choice.
    QString get_own_intervals_athlete_id() const;
    QString get_own_intervals_athlete_name() const;
    QString get_selected_intervals_athlete_id() const;
    QString get_selected_plan_athlete_id() const;
    // Makes `athlete_id` (trimmed; blank removes the choice) the project's athlete. Emits nothing.
    void set_selected_plan_athlete_id(const QString& athlete_id);
    // Whether the project's athlete is the own one: not a managed athlete (the project's choice, else the
    // hidden id). One fresh settings read, or the document given.
    bool is_selected_own_athlete() const;
    bool is_selected_own_athlete(const Json& cfg) const;
    // The form's widgets enabled; the nutrition tab's only while a project is loaded.
    void apply_enable_rules();

    // Installation id shown in the bound-id label: a press on it copies the id.
    bool can_copy_installation_id() const noexcept;
    void copy_installation_id_to_clipboard();
    const QString& installation_id_for_copy() const noexcept { return m_installation_id_for_copy; }

    // ---- Athlete extras: the local cache and the server's load and store (athlete_page_extras.cpp) --------

    // The two extras buttons.
    void on_load_athlete_extras_from_server_clicked();
    void on_write_athlete_extras_to_server_clicked();
    // Makes the athlete object's extras the pending record and restarts the 1500 ms timer.
    void persist_athlete_extras_best_effort(const Json& athlete);
    // Writes the pending record into the cache; drops it with `clear_pending`.
    void flush_athlete_extras_cache_best_effort(bool clear_pending = true);
    // At the end of each reload: a project athlete without extras is filled from the cache, once per id in a row.
    void prefill_athlete_extras_for_selected_athlete_best_effort();
    // The hidden managed id, else the project's athlete id, else the own athlete's id; "" for none.
    QString get_effective_selected_athlete_id_for_extras() const;
    std::optional<Json> read_athlete_extras_cache_payload(const QString& athlete_id) const;
    // One cache entry in one settings step; failures are swallowed.
    void write_athlete_extras_cache_payload(
        const QString& athlete_id, const Json& payload, const QString& updated_utc = {});
    // Merges a record into the project's athlete object; true when the object changed.
    bool apply_athlete_extras_payload_to_project(const Json& payload, bool overwrite_existing = false);
    void set_extras_buttons_enabled(bool enabled);
    static QString server_error_from_response(const Json& reply);
    static QString now_utc_iso();

    QTimer* athlete_extras_store_timer() const noexcept { return m_athlete_extras_store_timer; }
    const std::optional<PendingAthleteExtras>& athlete_extras_store_pending() const noexcept
    {
        return m_athlete_extras_store_pending;
    }
    int athlete_extras_running_jobs() const noexcept { return int(m_athlete_extras_bg_jobs.size()); }
    // The application is quitting: the pending record is written, a running job is stopped and joined.
    void on_athlete_extras_about_to_quit();

    // ---- Widgets (the wizard and the later parts of the page address them by these names) ----------------
    // The page frame, the header widgets and the hidden fields exist from the start; every widget of the
    // tabs card is built by its getter when it is not yet.

    // Header widgets.
    QPushButton* btn_link_intervals() const noexcept { return m_btn_link_intervals; }
    QLabel* lbl_intervals_bound_athlete_id() const noexcept { return m_lbl_intervals_bound_athlete_id; }
    QLabel* lbl_intervals_profile_image() const noexcept { return m_lbl_intervals_profile_image; }
    QLabel* lbl_plan_for() const noexcept { return m_lbl_plan_for; }
    QWidget* header_athlete_form() const noexcept { return m_header_athlete_form; }
    QLineEdit* ed_name() const noexcept { return m_ed_name; }
    QLineEdit* athlete_name_field() const noexcept { return m_ed_name; }
    QToolButton* btn_pick_athlete() const noexcept { return m_btn_pick_athlete; }
    // Hidden fields: the managed athlete's Intervals id and API key (empty for the own athlete).
    QLineEdit* ed_intervals_athlete_id() const noexcept { return m_ed_intervals_athlete_id; }
    QLineEdit* ed_intervals_api_key() const noexcept { return m_ed_intervals_api_key; }

    // Page frame.
    QLabel* lbl_no_project() const { return framed().m_lbl_no_project; }
    QPushButton* btn_extras_load_from_server() const { return framed().m_btn_extras_load_from_server; }
    QPushButton* btn_extras_write_to_server() const { return framed().m_btn_extras_write_to_server; }
    QTabWidget* tabs() const { return built().m_tabs; }
    QFrame* tabs_card() const { return built().m_tabs_card; }
    QFrame* header_card() const { return framed().m_header_card; }
    QScrollArea* scroll() const { return framed().m_scroll; }

    // Profile tab.
    QGroupBox* grp_profile_intervals() const { return built().m_grp_profile_intervals; }
    QGroupBox* grp_profile_extra() const { return built().m_grp_profile_extra; }
    InputComboBox* cb_gender() const { return built().m_cb_gender; }
    InputDateEdit* de_bday() const { return built().m_de_bday; }
    UnitDoubleSpinBox* sp_height() const { return built().m_sp_height; }
    UnitDoubleSpinBox* sp_weight() const { return built().m_sp_weight; }
    UnitSpinBox* sp_ftp() const { return built().m_sp_ftp; }
    QLineEdit* ed_email() const { return built().m_ed_email; }
    InputComboBox* cb_level() const { return built().m_cb_level; }
    QLineEdit* ed_profession() const { return built().m_ed_profession; }
    QLineEdit* ed_profession_activity() const { return built().m_ed_profession_activity; }

    // Nutrition tab.
    StepperInt* sp_meat_per_week() const { return built().m_sp_meat_per_week; }
    StepperInt* sp_fish_per_week() const { return built().m_sp_fish_per_week; }
    StepperInt* sp_meals_per_day() const { return built().m_sp_meals_per_day; }
    InputComboBox* cb_primary_goal() const { return built().m_cb_primary_goal; }
    InputComboBox* cb_diet_type() const { return built().m_cb_diet_type; }
    InputComboBox* cb_style() const { return built().m_cb_style; }
    QLineEdit* ed_dislikes() const { return built().m_ed_dislikes; }
    QLineEdit* ed_preferences() const { return built().m_ed_preferences; }
    QLineEdit* ed_meals_text() const { return built().m_ed_meals_text; }
    QCheckBox* chk_secondary_performance() const { return built().m_chk_secondary_performance; }
    QCheckBox* chk_secondary_muscle() const { return built().m_chk_secondary_muscle; }
    QCheckBox* chk_secondary_health() const { return built().m_chk_secondary_health; }
    QCheckBox* chk_include_training_program() const { return built().m_chk_include_training_program; }
    QCheckBox* chk_character_hearty() const { return built().m_chk_character_hearty; }
    QCheckBox* chk_character_light() const { return built().m_chk_character_light; }
    QCheckBox* chk_character_rustic() const { return built().m_chk_character_rustic; }
    QCheckBox* chk_character_modern() const { return built().m_chk_character_modern; }
    QCheckBox* chk_character_quick() const { return built().m_chk_character_quick; }
    QCheckBox* chk_character_elaborate() const { return built().m_chk_character_elaborate; }
    QCheckBox* chk_character_mealprep() const { return built().m_chk_character_mealprep; }
    QCheckBox* chk_gluten_free() const { return built().m_chk_gluten_free; }
    QCheckBox* chk_lactose_free() const { return built().m_chk_lactose_free; }
    QCheckBox* chk_low_fodmap() const { return built().m_chk_low_fodmap; }
    QCheckBox* chk_low_histamine() const { return built().m_chk_low_histamine; }
    QCheckBox* chk_low_carb() const { return built().m_chk_low_carb; }
    QCheckBox* chk_high_protein() const { return built().m_chk_high_protein; }
    QCheckBox* chk_calorie_reduced() const { return built().m_chk_calorie_reduced; }
    QCheckBox* chk_heart_healthy() const { return built().m_chk_heart_healthy; }
    QGroupBox* grp_character() const { return built().m_grp_character; }
    QGroupBox* grp_constraints() const { return built().m_grp_constraints; }
    QPlainTextEdit* txt_nutrition() const { return built().m_txt_nutrition; }

    // The labels by text key (page title, plan-for label, the 18 form labels, the remarks title) and the 19
    // check boxes of the nutrition tab by text key.
    const QHash<QString, QPointer<QLabel>>& labels() const { return built().m_labels; }
    const QHash<QString, QPointer<QCheckBox>>& checks() const { return built().m_checks; }

    // The 180 ms flush timer (single-shot), for those who watch it.
    QTimer* flush_timer() const noexcept { return m_flush_timer; }
    bool is_loading() const noexcept { return m_loading; }

    // ---- Athlete choice, Intervals profile and avatar (athlete_page_selection.cpp, athlete_page_profile.cpp) --

    // The chosen athlete's name and avatar in the header (nothing without a project).
    void sync_selected_athlete_header_from_project();
    // The picker button: runs the athlete picker and makes the picked athlete the project's.
    void on_pick_managed_athlete_clicked();
    // The own athlete made the project's athlete (also the picker's own branch). Its profile is fetched on a
    // worker only when the settings cache none; the form follows once it is stored.
    void select_own_athlete();
    // A shallow copy of the settings section `intervals` (an empty object when it cannot be read), and that
    // copy written back as the whole section in one step; an empty copy is never written back.
    Json snapshot_global_intervals_state() const;
    void restore_global_intervals_state(const Json& snapshot);
    // A forced flush, then the managed athlete's profile fetch with the hidden id and key.
    void on_load_intervals_profile_clicked();
    // The plan document's `athlete.intervals`: `api_key` and `athlete_id` as texts, `linked` false.
    Json get_intervals_settings() const;
    QString get_project_intervals_athlete_id() const;
    // Fills the form from a profile record (the widgets' signals are not blocked); anything but an object is
    // ignored, a value that cannot be read leaves only its field alone.
    void apply_intervals_athlete_profile(const Json& record);
    // Draws a Base64 avatar in the header avatar (the placeholder for an empty or broken one).
    void set_intervals_profile_image_from_base64(const QString& b64, bool refresh_lock_button = false);
    // Whether a fetch or a pick's work is still running on a worker.
    bool has_running_intervals_work() const noexcept;
    const QString& intervals_profile_b64_last() const noexcept { return m_intervals_profile_b64_last; }
    const QString& intervals_profile_image_athlete_id_last() const noexcept
    {
        return m_intervals_profile_image_athlete_id_last;
    }

    // ---- The own Intervals link (athlete_page_link.cpp) ----------------------------------------------------

    // The link of the settings: `linked` true with a non-empty athlete id; the id and name while linked.
    bool is_intervals_linked() const;
    QString get_globally_linked_intervals_athlete_id() const;
    QString get_globally_linked_intervals_athlete_name() const;
    // The lock button: while linked asks whether to remove the link, then removes it; else starts the login.
    void on_intervals_link_button_clicked();
    void on_clear_intervals_link_clicked();
    // Sets `intervals.api_key` to the trimmed key in one settings step; failures are ignored.
    void set_intervals_link_settings(const QString& api_key);
    // The OAuth client of the loopback flow (resolve_oauth_client_credentials).
    OAuthClientCredentials get_intervals_oauth_credentials() const;
    // The login driver: the broker flow through the maker's server when it answers, else the loopback flow;
    // returns at once, the login runs on a worker. A second call while a login runs does nothing.
    void start_intervals_oauth_login();
    // The login through the login dialog; its result takes the same steps as the driver's.
    void open_intervals_link_dialog();
    bool intervals_oauth_login_running() const noexcept { return m_oauth_login_running; }
    // The steps after a login, the driver's and the dialog's: the minimal link, the refresh, the device
    // registration and, one turn later, the profile fetch.
    void on_intervals_oauth_finished(const OAuthResult& result);
    // The login's addresses, port and clock (the clock also paces the broker's polling); tests set their fakes'.
    void set_intervals_oauth_options(const LoopbackLoginOptions& options) { m_oauth_options = options; }

signals:
    // On every user edit of the form and after programmatic changes of the project's athlete.
    void changed();
    // A profile fetch's steps are done (on the GUI thread); `ok` is whether the fetch itself succeeded.
    void intervals_fetch_finished(bool ok);

public:
    // The form is built before the first show, so that it takes part in the show and its layout.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    class InstallationIdCopyFilter;
    friend class AthleteExtrasBridge;

    // Construction (athlete_page.cpp).
    void build_frame();
    void build_header_widgets();
    void build_header_card();
    // Construction of the two tabs (athlete_page_form.cpp), each into its page already in the tab widget.
    void build_profile_tab(QWidget* page);
    void build_nutrition_tab(QWidget* page);
    void build_tabs_card();
    void connect_header_changes();
    void connect_form_changes();
    // The tabs card's share of set_model and apply_enable_rules.
    void set_form_fields(const AthleteModel& model);
    void apply_form_enable_rules(bool loaded);
    // The page with its frame built, for the const getters.
    const AthletePage& framed() const
    {
        if (!m_frame_built)
            const_cast<AthletePage*>(this)->ensure_frame();
        return *this;
    }
    // The page with its form built, for the const getters.
    const AthletePage& built() const
    {
        if (!m_form_built)
            const_cast<AthletePage*>(this)->ensure_form();
        return *this;
    }

    // A form label of TYPO_LABEL, at least `label_width` wide, registered in labels() under `key`.
    QLabel* pair(const char* key, const char* fallback, int label_width = 92);
    // A check box registered in checks() under `key`.
    QCheckBox* mk_check(const char* key, const char* fallback);
    void hook_changed();
    // The chosen athlete's cached avatar.
    void load_intervals_profile_image_from_json();
    void delayed_intervals_header_refresh();
    // assets/user.svg, clipped as the avatar, where there is no picture (nothing for a label without area).
    void set_intervals_profile_image_placeholder();

    // Toasts of the page: the text trimmed, nothing for an empty one, never a failure.
    void toast_error(const QString& text, int timeout_ms = 4500);
    void toast_success(const QString& text, int timeout_ms = 2600);
    void toast_info(const QString& text, int timeout_ms = 1800);
    // Sets a top-level member of the plan document only when its value differs.
    static bool set_document_member(std::string_view key, const Json& value);
    // One choice box filled for a stored `word`: its entry, else the entry showing that text, else an entry of
    // the word itself; no selection for a blank word.
    void select_choice(QComboBox* combo, std::span<const ChoiceEntry> items, const QString& word);

    void set_label_text(const QString& key, const QString& fallback);
    void retranslate_form();
    std::vector<QComboBox*> choice_boxes() const;
    std::vector<QCheckBox*> all_checks() const;
    std::vector<QWidget*> form_signal_widgets() const;

    I18n* m_i18n = nullptr;
    bool m_loading = false;
    // The tabs card: whether it is built, and until then what it is to show once it is: the record of the last
    // load (none: the empty form), the enable rules' last project state, and the state of block_form_signals.
    bool m_form_built = false;
    bool m_building_form = false;
    bool m_frame_built = false;
    // What set_extras_buttons_enabled last asked, for buttons made later.
    bool m_extras_buttons_enabled = true;
    std::optional<AthleteModel> m_pending_form_model;
    std::optional<bool> m_pending_form_enabled;
    bool m_form_signals_blocked = false;
    QString m_installation_id_for_copy;
    // The avatar last shown and whose it was (forgotten when another athlete is chosen).
    QString m_intervals_profile_b64_last;
    QString m_intervals_profile_image_athlete_id_last;
    QHash<QString, QPointer<QLabel>> m_labels;
    // The form labels in the order they were made, with their fallbacks, for re-translation.
    std::vector<std::pair<QString, QString>> m_form_label_texts;
    QHash<QString, QPointer<QCheckBox>> m_checks;
    QTimer* m_flush_timer = nullptr;
    InstallationIdCopyFilter* m_install_id_copy_filter = nullptr;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_lbl_no_project = nullptr;
    QLabel* m_lbl_title = nullptr;
    QPushButton* m_btn_extras_load_from_server = nullptr;
    QPushButton* m_btn_extras_write_to_server = nullptr;
    QFrame* m_header_card = nullptr;
    QFrame* m_tabs_card = nullptr;
    QTabWidget* m_tabs = nullptr;

    QPushButton* m_btn_link_intervals = nullptr;
    QLabel* m_lbl_intervals_bound_athlete_id = nullptr;
    QLabel* m_lbl_intervals_profile_image = nullptr;
    QLabel* m_lbl_plan_for = nullptr;
    QWidget* m_header_athlete_form = nullptr;
    QLineEdit* m_ed_name = nullptr;
    QToolButton* m_btn_pick_athlete = nullptr;
    QLineEdit* m_ed_intervals_athlete_id = nullptr;
    QLineEdit* m_ed_intervals_api_key = nullptr;

    QGroupBox* m_grp_profile_intervals = nullptr;
    QGroupBox* m_grp_profile_extra = nullptr;
    InputComboBox* m_cb_gender = nullptr;
    InputDateEdit* m_de_bday = nullptr;
    UnitDoubleSpinBox* m_sp_height = nullptr;
    UnitDoubleSpinBox* m_sp_weight = nullptr;
    UnitSpinBox* m_sp_ftp = nullptr;
    QLineEdit* m_ed_email = nullptr;
    InputComboBox* m_cb_level = nullptr;
    QLineEdit* m_ed_profession = nullptr;
    QLineEdit* m_ed_profession_activity = nullptr;

    StepperInt* m_sp_meat_per_week = nullptr;
    StepperInt* m_sp_fish_per_week = nullptr;
    StepperInt* m_sp_meals_per_day = nullptr;
    InputComboBox* m_cb_primary_goal = nullptr;
    InputComboBox* m_cb_diet_type = nullptr;
    InputComboBox* m_cb_style = nullptr;
    QLineEdit* m_ed_dislikes = nullptr;
    QLineEdit* m_ed_preferences = nullptr;
    QLineEdit* m_ed_meals_text = nullptr;
    QCheckBox* m_chk_secondary_performance = nullptr;
    QCheckBox* m_chk_secondary_muscle = nullptr;
    QCheckBox* m_chk_secondary_health = nullptr;
    QCheckBox* m_chk_include_training_program = nullptr;
    QCheckBox* m_chk_character_hearty = nullptr;
    QCheckBox* m_chk_character_light = nullptr;
    QCheckBox* m_chk_character_rustic = nullptr;
    QCheckBox* m_chk_character_modern = nullptr;
    QCheckBox* m_chk_character_quick = nullptr;
    QCheckBox* m_chk_character_elaborate = nullptr;
    QCheckBox* m_chk_character_mealprep = nullptr;
    QCheckBox* m_chk_gluten_free = nullptr;
    QCheckBox* m_chk_lactose_free = nullptr;
    QCheckBox* m_chk_low_fodmap = nullptr;
    QCheckBox* m_chk_low_histamine = nullptr;
    QCheckBox* m_chk_low_carb = nullptr;
    QCheckBox* m_chk_high_protein = nullptr;
    QCheckBox* m_chk_calorie_reduced = nullptr;
    QCheckBox* m_chk_heart_healthy = nullptr;
    QGroupBox* m_grp_character = nullptr;
    QGroupBox* m_grp_constraints = nullptr;
    QLabel* m_lbl_remarks_title = nullptr;
    QPlainTextEdit* m_txt_nutrition = nullptr;

    // ---- Athlete extras (athlete_page_extras.cpp) ------------------------------------------------------

    enum class ExtrasAction { Load, Store };
    // A running server job: its thread (a child of the page), worker, receiver and stop flag, and what it was
    // started for (the athlete id and the bound plan file of the click).
    struct ExtrasJob {
        quint64 id = 0;
        ExtrasAction action = ExtrasAction::Load;
        QThread* thread = nullptr;
        AthleteExtrasWorker* worker = nullptr;
        AthleteExtrasBridge* bridge = nullptr;
        std::shared_ptr<std::atomic<bool>> stop;
        QString athlete_id;
        QString project_path;
    };
    void build_athlete_extras();
    // The installation id, made and stored when blank; "" when there is none.
    static QString extras_installation_id();
    // The refusals before a job: no project, no athlete, no device token or server address. "" when all is set.
    QString extras_refusal(QString& athlete_id) const;
    void start_athlete_extras_job(ExtrasAction action, const QString& device_id, const QString& athlete_id,
        const Json& extras = Json());
    ExtrasJob* find_athlete_extras_job(quint64 id);
    void on_athlete_extras_job_result(quint64 id, const Json& reply);
    void on_athlete_extras_job_failure(quint64 id, const QString& text);
    void on_athlete_extras_thread_finished(quint64 id);
    void finish_athlete_extras_load(const ExtrasJob& job, const Json& reply);
    void finish_athlete_extras_store(const Json& reply);
    std::optional<bool> try_apply_extras_to_project(const Json& payload, bool overwrite_existing);
    void stop_athlete_extras_jobs();

    QTimer* m_athlete_extras_store_timer = nullptr;
    std::optional<PendingAthleteExtras> m_athlete_extras_store_pending;
    QString m_athlete_extras_last_prefill_athlete_id;
    std::vector<ExtrasJob> m_athlete_extras_bg_jobs;
    // The receiver of the last server load.
    QPointer<QObject> m_athlete_extras_bridge;
    quint64 m_athlete_extras_next_job = 1;

    // ---- Athlete choice, Intervals profile and avatar: the workers and the steps after them ----------------
    using FetchDone = std::function<void(bool ok)>;
    void wire_athlete_selection();
    void start_intervals_fetch(const IntervalsAthleteFetch& request, FetchDone done);
    void apply_intervals_fetch_result(const IntervalsAthleteFetch& request, const Json& result, const QString& b64);
    void apply_intervals_fetch_failure(const IntervalsAthleteFetch& request, std::optional<int> status);
    void fetch_store_and_apply_intervals_profile_image(
        const Json& data, bool set_linked, const QString& athlete_id, const QString& b64, bool show);
    void select_own_athlete_finish();
    void run_pick_link_check(const Json& snapshot);
    void start_intervals_job(const QString& name, std::function<std::function<void()>(const std::atomic<bool>&)> work);
    void stop_intervals_jobs_at_quit();
    std::vector<std::unique_ptr<AthletePageJob>> m_intervals_jobs;

    // ---- The login driver and the device registration (athlete_page_oauth.cpp) -----------------------------
    void on_intervals_oauth_failed(const QString& text);
    void cleanup_intervals_oauth_login();
    void start_device_registration(const QString& access_token);
    bool m_oauth_login_running = false;
    LoopbackLoginOptions m_oauth_options;
};

} // namespace bm
