// The bar above the main window's pages: logo, name and page buttons; for the open project its folder, title,
// period and race date, UID, last export and plan version with the history menu, and the Intervals upload
// controls; two slots the window fills with the athlete page's widgets (the Intervals link, the project's
// athlete with its avatar, whose click opens the athlete's calendar tools). The edit button opens the plan
// meta editor and writes its values into the plan document.
//
// What it shows of the project comes from the live plan document (project_json); the model supplies only the
// title's fallback and the FTP, training-days and goal chips. It never writes to disk and reports to the
// window only through its signals. Every step is guarded: a failing one is skipped and logged.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/plan/plan_history.h"
#include "gui/shell/elided_label.h"

#include <QFrame>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace bm {

class Chip;
class GhostButton;
class I18n;
class NavButton;
class PrimaryButton;

class HeaderWidget : public QFrame {
    Q_OBJECT

public:
    HeaderWidget(
        std::shared_ptr<const PlanModel> model, I18n* i18n, QWidget* parent = nullptr, PlanHistory* history = nullptr);
    ~HeaderWidget() override;

    // The model the window applies; the next reload_from_project shows it.
    void set_model(std::shared_ptr<const PlanModel> model);
    const std::shared_ptr<const PlanModel>& model() const noexcept { return m_model; }
    PlanHistory* history() const noexcept { return m_history; }

    // Checks the page button of page `idx` (0 plan, 1 coaching, 2 athlete) and unchecks the others.
    void set_active_nav(int idx);
    // Shows the project-bound parts as the plan document and the model now stand.
    void reload_from_project();
    // Enables the project-bound controls and shows the chips (those with a value), or the opposite.
    void set_project_area_enabled(bool enabled);
    // Binds a history (or none): the version chip and the last-export chip follow its `changed`.
    void bind_history(PlanHistory* history);

    bool upload_wipe_enabled() const noexcept;
    // With a total the bar starts over at 0 of that total.
    void set_upload_running(bool running, std::optional<int> total = std::nullopt);
    void set_upload_progress(int total, int index);

    // Give the athlete page's widgets their places (they stay the page's: shown here, updated there). A later
    // call replaces the earlier widgets, which are hidden and handed back to the parent they had before.
    void attach_intervals_lock_widgets(QWidget* button, QWidget* bound_id_label);
    void attach_athlete_picker_widgets(QWidget* label, QWidget* row, QWidget* avatar);

    // Sets every text again in the current language; running it twice gives the same.
    void retranslate();

    // Runs the meta edit as the edit button does: the plan meta editor, then its values into the plan.
    void edit_meta();

    // The version chip's menu: the 80 newest history entries, newest first, the current one checked; each
    // reads its version, its local time in the system's short format and its label, cut (whole in the tooltip)
    // so that the menu fits the window's screen. Picking one emits history_jump_requested. nullptr without a
    // history or entries. The chip opens it modally.
    std::unique_ptr<QMenu> build_history_menu();

    // The widgets, for the window and for tests.
    NavButton* btn_plan() const noexcept { return m_btn_plan; }
    NavButton* btn_coach() const noexcept { return m_btn_coach; }
    NavButton* btn_athlete() const noexcept { return m_btn_athlete; }
    PrimaryButton* btn_upload() const noexcept { return m_btn_upload; }
    GhostButton* btn_upload_cancel() const noexcept { return m_btn_upload_cancel; }
    QCheckBox* chk_upload_wipe() const noexcept { return m_chk_upload_wipe; }
    QProgressBar* progress_upload() const noexcept { return m_progress_upload; }
    QLabel* logo_label() const noexcept { return m_logo; }
    ElidedLabel* folder_label() const noexcept { return m_folder; }
    QLabel* title_label() const noexcept { return m_title; }
    QLabel* meta_label() const noexcept { return m_meta; }
    QToolButton* meta_edit_button() const noexcept { return m_meta_edit; }
    Chip* uid_chip() const noexcept { return m_uid_chip; }
    QWidget* uid_row() const noexcept { return m_uid_row; }
    Chip* ftp_chip() const noexcept { return m_ftp_chip; }
    Chip* training_days_chip() const noexcept { return m_training_days_chip; }
    Chip* goal_chip() const noexcept { return m_goal_chip; }
    Chip* last_export_chip() const noexcept { return m_last_export_chip; }
    Chip* version_chip() const noexcept { return m_version_chip; }
    QWidget* intervals_lock_slot() const noexcept { return m_lock_slot; }
    QWidget* athlete_slot() const noexcept { return m_athlete_slot; }

signals:
    void upload_clicked();
    void upload_cancel_clicked();
    void plan_meta_changed();
    void history_jump_requested(int seq);

protected:
    void changeEvent(QEvent* event) override;

private:
    class AvatarFilter;
    // A widget mounted into a slot and the parent it goes back to when it is replaced.
    struct Mounted {
        QPointer<QWidget> widget;
        QPointer<QWidget> home;
    };

    void build_layout();
    void load_logo();
    QWidget* build_first_row();
    QWidget* build_project_area();
    QWidget* build_upload_column();
    void sync_upload_button_width();
    void refresh_meta_edit_icon();
    void refresh_theme_colours();
    void update_history_chips();
    void update_model_chips();
    void open_history_menu();
    void copy_plan_uid();
    // Hands the widgets of `old` that are not in `keep` back to their homes; returns the entries of `keep`
    // with their homes (known ones kept, new ones recorded now).
    std::vector<Mounted> remount(
        std::vector<Mounted>& old, std::initializer_list<QWidget*> keep, const std::vector<QWidget*>& placeholders);
    bool tools_can_open() const;
    void open_intervals_tools();

    std::shared_ptr<const PlanModel> m_model;
    I18n* m_i18n;
    QPointer<PlanHistory> m_history;
    QMetaObject::Connection m_history_connection;
    QString m_plan_uid;
    // The main race's date in the plan document, for the goal chip.
    std::optional<QDate> m_goal_date;
    // Which model chips have a value in the current model.
    bool m_has_ftp = false;
    bool m_has_training_days = false;
    bool m_has_goal = false;

    QLabel* m_logo = nullptr;
    QLabel* m_brand = nullptr;
    NavButton* m_btn_plan = nullptr;
    NavButton* m_btn_coach = nullptr;
    NavButton* m_btn_athlete = nullptr;
    QWidget* m_lock_slot = nullptr;
    QVBoxLayout* m_lock_labels = nullptr;
    QHBoxLayout* m_lock_row = nullptr;
    QWidget* m_lock_placeholder = nullptr;
    std::vector<Mounted> m_lock_mounted;

    QWidget* m_project_block = nullptr;
    ElidedLabel* m_folder = nullptr;
    QLabel* m_title = nullptr;
    QToolButton* m_meta_edit = nullptr;
    QLabel* m_meta = nullptr;
    Chip* m_uid_chip = nullptr;
    QWidget* m_uid_row = nullptr;
    QWidget* m_chips_box = nullptr;
    Chip* m_ftp_chip = nullptr;
    Chip* m_training_days_chip = nullptr;
    Chip* m_goal_chip = nullptr;

    QWidget* m_athlete_slot = nullptr;
    QHBoxLayout* m_athlete_row = nullptr;
    QWidget* m_athlete_column = nullptr;
    QVBoxLayout* m_athlete_column_layout = nullptr;
    QLabel* m_athlete_placeholder_label = nullptr;
    QWidget* m_athlete_placeholder_row = nullptr;
    QWidget* m_avatar_placeholder = nullptr;
    std::vector<Mounted> m_picker_mounted;
    AvatarFilter* m_avatar_filter = nullptr;

    Chip* m_last_export_chip = nullptr;
    Chip* m_version_chip = nullptr;
    PrimaryButton* m_btn_upload = nullptr;
    QWidget* m_upload_lower_row = nullptr;
    QCheckBox* m_chk_upload_wipe = nullptr;
    GhostButton* m_btn_upload_cancel = nullptr;
    QProgressBar* m_progress_upload = nullptr;
};

} // namespace bm
