// Fixtures of the plan page's widget tests: a small plan, a window that records toasts, and a stand-in for the
// phases panel that holds phase cards, rebuilds them as the real panel does and lists them for the rail.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "core/base/json_text.h"
#include "gui/plan/cards.h"
#include "gui/plan/gpt_clipboard_popup.h"
#include "gui/plan/timelines.h"

#include <QColor>
#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace bm {
class I18n;
class PlanHistory;
class PreviewPanel;
} // namespace bm

namespace bm::test {

// Two phases of two weeks each in March 2025:
// - "p1" Grundlage, 2025-03-03 .. 2025-03-16, a description and one run per day Monday 3 to Sunday 9 March
//   (ids t1 .. t7, start time 07:00, training load 40);
// - "p2" Aufbau, 2025-03-17 .. 2025-03-30, no trainings.
Json two_phase_plan();

// The phase colours of the panel, by position.
QColor phase_color(int position);

// The training plan's assistant popup with one further action, every action doing nothing.
GptClipboardPopup::Options training_plan_popup_options();

struct ToastCall {
    QString text;
    int timeout_ms = -1;
    QString kind;
};

// A top-level window that offers show_toast as the main window does and records each call.
class ToastHost : public QWidget {
    Q_OBJECT

public:
    std::vector<ToastCall> calls;
    Q_INVOKABLE void show_toast(const QString& text, int timeout_ms, const QString& kind)
    {
        calls.push_back({ text, timeout_ms, kind });
    }
};

// A preview panel over `model` in `host`, made anew: a toast-recording window shown off screen, which owns it.
PreviewPanel* show_preview_panel(std::unique_ptr<ToastHost>& host, std::shared_ptr<PlanModel> model, I18n* i18n);

// The phases panel as far as cards and the rail use it (a panel surface as the real one): a column of cards beside the
// rail, the selected week, a rebuild that detaches the old cards and deletes them at the next turn of the event loop,
// and counters.
class StubPanel : public QFrame, public PhaseCardPanel, public TimelineRailOwner {
    Q_OBJECT

public:
    StubPanel(std::shared_ptr<PlanModel> model, I18n* i18n, PlanHistory* history, QWidget* parent = nullptr);

    // PhaseCardPanel
    void rebuild_phase_cards(
        const std::optional<QString>& preferred_week_key, const std::optional<QString>& preferred_phase_id) override;
    const std::optional<WeekRef>& selected_week() const override { return m_selected; }
    void emit_changed() override;

    // TimelineRailOwner
    std::vector<PhaseCard*> phase_cards() const override;

    void select_week(const QString& key);
    TimelineRail* rail() const noexcept { return m_rail; }
    PhaseCard* card(int i) const { return m_cards.at(std::size_t(i)); }

    int rebuilds = 0;
    int changed_count = 0;
    std::vector<std::optional<QString>> rebuild_week_keys;
    std::vector<std::optional<QString>> rebuild_phase_ids;

signals:
    void changed();

private:
    void build_cards(const std::optional<QString>& preferred_phase_id);

    std::shared_ptr<PlanModel> m_model;
    I18n* m_i18n;
    PlanHistory* m_history;
    TimelineRail* m_rail = nullptr;
    QVBoxLayout* m_column = nullptr;
    std::vector<PhaseCard*> m_cards;
    std::vector<WeekRef> m_weeks;
    std::optional<WeekRef> m_selected;
};

// A bound plan: the document store holds `plan` and the model is built over that same document.
std::shared_ptr<PlanModel> bind_plan(Json plan);

// Runs the deletions the event loop would run at its next turn.
void flush_deferred_deletes();

// A modal run the dialog seam answered: its title and parent, and for a message box its text and whether No was
// preselected.
struct Question {
    QString title;
    QString text;
    bool no_is_default = false;
    QWidget* parent = nullptr;
};

// Sets the dialog seam to record every modal run into `questions` and answer it with `answer` as it stands then;
// both must outlive the seam (set_dialog_exec_hook({}) removes it).
void record_questions(std::vector<Question>& questions, const QMessageBox::StandardButton& answer);

} // namespace bm::test
