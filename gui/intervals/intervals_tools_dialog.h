// The calendar clean-up tools of one athlete (the own linked one or a managed one): a modal dialog around a
// panel with two destructive actions, deleting every event of a date range and deleting a plan's events by its
// uid (core/intervals/intervals_tools). Each asks first and reports in a message box; the dialog stays open for more.
// The deletions run on a worker under a modal progress dialog with Cancel, so the window keeps painting.
#pragma once

#include "core/base/json_text.h"
#include "core/intervals/intervals_tools.h"
#include "gui/kit/danger_button.h"

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <atomic>
#include <exception>
#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace bm {

class I18n;
class InputDateEdit;

// The modal progress of one clean-up: the events found and deleted so far, and Cancel, which asks the run to
// stop after the deletion under way. It closes itself when the run has ended (finish).
class ToolsProgressDialog : public QDialog {
    Q_OBJECT

public:
    ToolsProgressDialog(QWidget* parent, const I18n* i18n);

    std::atomic<bool>& stop_flag() noexcept { return m_stop; }
    bool stopped_by_user() const noexcept { return m_stopped_by_user; }
    QPushButton* cancel_button() const noexcept { return m_cancel; }
    QLabel* status_label() const noexcept { return m_label; }
    void show_progress(int found, int deleted);
    void finish();
    // Stops the run instead of closing while it is under way.
    void reject() override;

private:
    const I18n* m_i18n;
    QLabel* m_label;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    std::atomic<bool> m_stop { false };
    bool m_stopped_by_user = false;
    bool m_finished = false;
};

struct ToolsOutcome {
    int deleted = 0;
    std::exception_ptr failure; // what the job threw
    bool cancelled = false; // the user stopped it
};

// Runs `job` on a worker thread while a ToolsProgressDialog runs modally (exec_dialog) and returns when the
// worker has ended. The job gets the stop flag, a progress function and a copy of the open plan.
ToolsOutcome run_tools_job(QWidget* parent, const I18n* i18n, const std::function<int(const ToolsControl&)>& job);

class IntervalsToolsPanel : public QWidget {
    Q_OBJECT

public:
    // Names and credentials are kept as given, except that the athlete id, the display name and the plan uid
    // are trimmed.
    IntervalsToolsPanel(QWidget* parent, const I18n* i18n, const QString& athlete_id, const QString& api_key,
        const QString& oauth_access_token = {}, const QString& athlete_display_name = {},
        const QString& initial_plan_uid = {});

    InputDateEdit* start_edit() const noexcept { return m_start; }
    InputDateEdit* end_edit() const noexcept { return m_end; }
    QPushButton* range_button() const noexcept { return m_range_button; }
    QLineEdit* plan_uid_edit() const noexcept { return m_plan_uid; }
    QPushButton* plan_button() const noexcept { return m_plan_button; }

    // The service address the actions call; the service's own by default. Tests point it at a fake.
    void set_api_base_url(const QString& base_url) { m_base_url = base_url; }

private:
    void on_start_changed();
    void on_range_clicked();
    void on_plan_clicked();
    // False, after a warning, when the athlete or the credentials are missing.
    bool check_athlete();
    QString athlete_label() const;
    // Runs one box through exec_dialog; true when it was a question answered with Yes.
    bool run_box(QMessageBox::Icon icon, const QString& title, const QString& message, bool question);
    void warn(const QString& message);
    void report_failure(const QString& error);
    // What every action hands to the clean-up: the service address and the credentials as received.
    Json overrides() const;

    const I18n* m_i18n;
    QString m_athlete_id;
    QString m_api_key;
    QString m_oauth_access_token;
    QString m_display_name;
    QString m_initial_plan_uid;
    QString m_base_url;

    InputDateEdit* m_start;
    InputDateEdit* m_end;
    QPushButton* m_range_button;
    QLineEdit* m_plan_uid;
    QPushButton* m_plan_button;
};

class ManagedAthleteIntervalsToolsDialog : public QDialog {
    Q_OBJECT

public:
    ManagedAthleteIntervalsToolsDialog(QWidget* parent, const I18n* i18n, const QString& athlete_id,
        const QString& api_key, const QString& oauth_access_token = {}, const QString& athlete_display_name = {},
        const QString& initial_plan_uid = {});

    IntervalsToolsPanel* panel() const noexcept { return m_panel; }

private:
    IntervalsToolsPanel* m_panel;
};

} // namespace bm
