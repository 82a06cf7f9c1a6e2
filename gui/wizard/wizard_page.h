// What every page of the new-plan wizard shares: the run's state, the page base with its three hooks, the look
// of a page (title, explanations), the date fields' no-date rule and the lookup of the main window.
//
// Pages never call the dialog back through its header: the dialog hands each page what it needs (a callback, the
// shared athlete editor), so the pages stand below the dialog and can be built and tested alone.
#pragma once

#include "core/plan/bm_project.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/window_services.h"

#include <QDate>
#include <QMetaObject>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QVBoxLayout;

namespace bm {

class I18n;
class InputDateEdit;

// The state of one wizard run, handed to every page hook.
struct WizardState {
    // The project made on the project page; none until then.
    std::optional<BrindlemarProject> project;
    // "nutrition", "training" or "both"; none until the plan type page is left with Next.
    std::optional<QString> plan_mode;
    std::optional<QString> selected_week_phase_id;
    std::optional<QString> selected_week_start_iso;
    std::optional<QString> selected_week_end_iso;
    // The athlete for whom the profile page has started its one automatic fetch.
    std::optional<QString> intervals_profile_autoload_done_for_athlete_id;
};

// The base of every page. The dialog runs the hooks guarded: a page may throw, and navigation goes on.
class WizardPage : public QWidget {
    Q_OBJECT

public:
    explicit WizardPage(const I18n* i18n, QWidget* parent = nullptr);

    virtual void on_enter(WizardState& state);
    virtual void on_leave(WizardState& state);
    virtual bool can_go_next(const WizardState& state) const;

    const I18n* i18n() const noexcept { return m_i18n; }

protected:
    // The shared look: a vertical layout without margins and with spacing 10, a title at `TYPO_LABEL`, muted
    // explanations that wrap. The caller adds the bottom stretch after its own widgets.
    QVBoxLayout* page_layout() const noexcept { return m_layout; }
    QLabel* add_title(const QString& text);
    QLabel* add_explanation(const QString& text);

private:
    const I18n* m_i18n;
    QVBoxLayout* m_layout;
};

// A page that shows only its title, standing in for a step whose content comes later; its rules stay the
// base's (nothing on entering or leaving, Next enabled).
class TitledStepPage : public WizardPage {
    Q_OBJECT

public:
    TitledStepPage(const I18n* i18n, const QString& title, QWidget* parent = nullptr);
};

// A muted explanation label of the wizard's look (object name `Subtle`, word wrap, plain text).
QLabel* make_wizard_subtle_label(const QString& text, QWidget* parent);

// ---- Module functions -------------------------------------------------------------------------------------

// The main window: the widget itself or its first ancestor offering `set_current_project`; nullptr when none does.
QObject* find_main_window(QObject* widget) noexcept;

// The object a getter service of the window returns (`left`, `athlete_page`, `header`, `i18n`), when it offers
// one without parameters that returns a pointer to an object; nullptr otherwise.
QObject* object_from_getter(QObject* host, const char* getter) noexcept;

// Calls `method` on the main window found before (skipped when there is none or it lacks the method), guarded:
// a failing service is logged and skipped. True when the call was made and returned.
template <typename... Args> bool call_main_window_service(QObject* main_window, const char* method, Args&&... args)
{
    if (!main_window || !has_invokable(main_window, method))
        return false;
    bool called = false;
    run_guarded(method, [&] {
        called = QMetaObject::invokeMethod(main_window, method, Qt::DirectConnection, std::forward<Args>(args)...);
    });
    return called;
}

// The trimmed `intervals.athlete_id` of freshly read settings; "" when it is missing or anything fails.
QString get_globally_linked_own_athlete_id() noexcept;

// Date fields: 1900-01-01 stands for "no date"; it is every wizard date field's minimum, shown as "—".
inline const QDate WIZARD_NO_DATE { 1900, 1, 1 };
// An ISO date ("YYYY-MM-DD") as a date; the no-date value for empty or unreadable text.
QDate qdate_from_iso(const QString& iso);
// "YYYY-MM-DD"; "" for a null date, the no-date value or anything before it.
QString iso_from_qdate(const QDate& date);

// A date field of the wizard: the calendar pop-up, "—" for no date, the no-date minimum. A field without a date
// opens its calendar on today's month without setting a date; one day picked there sets it.
InputDateEdit* make_wizard_date_edit(QWidget* parent);

} // namespace bm
