// The coaching page: page 1 of the main window's stack, where a coach copies an athlete's recent and coming
// days as one JSON text. It keeps the range around today in the work folder's config.json (`coach_sync`).
//
// For now the page reads that range and shows the no-project line while no work folder is bound; the
// steppers, the fetch and the copy come with the coaching page proper, which fills this class in place.
#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;

namespace bm {

class I18n;

class CoachingPage : public QFrame {
    Q_OBJECT

public:
    static constexpr int DEFAULT_DAYS_PAST = 14;
    static constexpr int DEFAULT_DAYS_FUTURE = 4;
    static constexpr int MAX_DAYS = 365;

    explicit CoachingPage(QWidget* parent = nullptr, I18n* i18n = nullptr);

    // Reads `coach_sync` of the bound work folder's config.json (a missing file or section leaves the values
    // as they are; a failure is printed), then updates the project state.
    void load_settings();
    // Shows the no-project line while no work folder is bound, hides it otherwise.
    void update_project_state_ui();
    void retranslate();

    int days_past() const noexcept { return m_days_past; }
    int days_future() const noexcept { return m_days_future; }
    bool include_training_plan() const noexcept { return m_include_training_plan; }
    QLabel* no_project_label() const noexcept { return m_no_project; }

private:
    QPointer<I18n> m_i18n;
    int m_days_past = DEFAULT_DAYS_PAST;
    int m_days_future = DEFAULT_DAYS_FUTURE;
    bool m_include_training_plan = false;
    QLabel* m_no_project = nullptr;
};

} // namespace bm
