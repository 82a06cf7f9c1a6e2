// The coaching page: page 1 of the main window's stack, where a coach copies an athlete's recent and coming
// days as one JSON text (core/coaching/coach_json). It keeps the range around today in the work folder's
// config.json (`coach_sync`).
//
// The fetch resolves whom to fetch on the GUI thread and waits for Intervals on a worker; the window stays
// responsive. The button stays enabled: a press during a fetch starts the next one when it ends (at most one
// waits). A running fetch is stopped and joined when the page goes or the application quits.
#pragma once

#include "core/coaching/coach_json.h"

#include <QFrame>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace bm {

class CoachingJob;
class DayStepper;
class I18n;

class CoachingPage : public QFrame {
    Q_OBJECT

public:
    static constexpr int DEFAULT_DAYS_PAST = 14;
    static constexpr int DEFAULT_DAYS_FUTURE = 4;
    static constexpr int MAX_DAYS = 365;

    explicit CoachingPage(QWidget* parent = nullptr, I18n* i18n = nullptr);
    ~CoachingPage() override;

    // Reads `coach_sync` of the bound work folder's config.json and shows it (a missing file or section leaves
    // the values as they are; a failure is printed), then updates the project state.
    void load_settings();
    // Writes the steppers and the checkbox into `coach_sync` of the bound work folder's config.json, keeping the
    // file's other keys. Nothing without a project, and nothing over a file that cannot be read or parsed.
    void save_settings();
    // Shows the no-project line and disables the fetch button while no work folder is bound.
    void update_project_state_ui();
    // Every text again from the translation table, except the status line's last message.
    void retranslate();
    // The day counts into the steppers, clamped to 0 to MAX_DAYS.
    void set_params(int days_past = DEFAULT_DAYS_PAST, int days_future = DEFAULT_DAYS_FUTURE);

    // Test seam: the Intervals base address of the fetch; empty for the program's (intervals_addresses).
    void set_intervals_base_url(const QString& base_url) { m_base_url = base_url; }

    int days_past() const noexcept;
    int days_future() const noexcept;
    bool include_training_plan() const noexcept;
    // A fetch waits for Intervals.
    bool fetch_running() const noexcept;

    QLabel* no_project_label() const noexcept { return m_no_project; }
    QLabel* title_label() const noexcept { return m_title; }
    QLabel* subtitle_label() const noexcept { return m_subtitle; }
    QLabel* range_label() const noexcept { return m_range; }
    DayStepper* past_stepper() const noexcept { return m_past; }
    DayStepper* future_stepper() const noexcept { return m_future; }
    QPushButton* fetch_button() const noexcept { return m_fetch; }
    QCheckBox* include_plan_box() const noexcept { return m_include_plan; }
    QLabel* status_label() const noexcept { return m_status; }

signals:
    // A fetch ended (copied or failed) and its status is shown.
    void fetch_finished();

private:
    void handle_fetch_clicked();
    void start_fetch();
    void handle_fetch_outcome(const CoachFetchOutcome& outcome, const QDate& start, const QDate& end);
    void show_failure(const QString& error_line);

    QPointer<I18n> m_i18n;
    QString m_base_url;
    QLabel* m_no_project = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_range = nullptr;
    DayStepper* m_past = nullptr;
    DayStepper* m_future = nullptr;
    QPushButton* m_fetch = nullptr;
    QCheckBox* m_include_plan = nullptr;
    QLabel* m_status = nullptr;
    std::unique_ptr<CoachingJob> m_job;
    bool m_fetch_waiting = false;
};

} // namespace bm
