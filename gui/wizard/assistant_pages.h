// The wizard's assistant steps: the plan structure (6), the phases it made (7), the first phase's trainings (8)
// and one week's nutrition (12). They build no prompt and merge no answer themselves: they call the prompt
// builders and the paste actions of the main window's phases panel and of its first phase card, which report
// by the window's toasts and boxes as when the user starts them there. The panel is read afresh at every use
// (every Next replaces it) and nothing of it is kept but through a guarded pointer.
#pragma once

#include "core/plan/brindlemar_model.h"
#include "gui/wizard/athlete_pages.h"

#include <QPointer>

#include <optional>

class QLabel;
class QPushButton;

namespace bm {

class PhaseCard;
class TimelinePanel;
struct PasteOutcome;

// The main window's phases panel (`left()`), or nullptr.
TimelinePanel* main_window_left(QObject* main_window) noexcept;
// The main window's translations (`i18n()`), or nullptr.
I18n* main_window_i18n(QObject* main_window) noexcept;

// The week the state names: all three week fields non-blank, both dates readable; none otherwise.
std::optional<WeekRef> weekref_from_state(const WizardState& state);
// A week key split at its first two "|" and read back into a week; none when it is malformed.
std::optional<WeekRef> weekref_from_key(const QString& key);

// One of the three assistant pages: three step cards (the status line; "KI öffnen"; "Antwort einfügen").
class AssistantExchangePage : public WizardPage {
    Q_OBJECT

public:
    AssistantExchangePage(const I18n* i18n, const QString& key_prefix, QLatin1String assistant_url,
        const WizardPageServices* services, QWidget* parent = nullptr);

    QLabel* status_label() const noexcept { return m_status; }
    QPushButton* open_button() const noexcept { return m_open; }
    QPushButton* paste_button() const noexcept { return m_paste; }

    void on_open_clicked();
    // The page's paste action; the status, and for steps 6 and 8 the next step, only after a merge.
    void on_paste_clicked();

protected:
    // Runs the page's paste action and hands back what it did (none when there was nothing to run).
    virtual std::optional<PasteOutcome> run_paste() = 0;
    // Whether the wizard moves on after a merge.
    virtual bool next_after_paste() const { return true; }

    // The page's text `suffix` with its German fallback.
    QString text(const char* suffix, const QString& fallback) const;
    void set_status(const QString& status);
    // A non-blank prompt to the clipboard with the copied status, else the failure status.
    void copy_or_fail(const QString& prompt);
    void set_copy_failed();
    QString copied_text() const;
    QObject* main_window() const;

    const WizardPageServices* m_services;
    // The copied status's fallback (step 12 words it differently).
    QString m_copied_fallback;

private:
    QString m_prefix;
    QLatin1String m_url;
    QLabel* m_status = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_paste = nullptr;
};

// Step 6: the plan-structure prompt; the paste is the panel's answer paste.
class TrainingAiStructurePage : public AssistantExchangePage {
    Q_OBJECT

public:
    TrainingAiStructurePage(const I18n* i18n, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    bool can_go_next(const WizardState& state) const override;

protected:
    std::optional<PasteOutcome> run_paste() override;
};

// Step 7: how many phases the structure made.
class TrainingPhasesReadyPage : public WizardPage {
    Q_OBJECT

public:
    explicit TrainingPhasesReadyPage(const I18n* i18n, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    QLabel* title_line() const noexcept { return m_title; }

private:
    QLabel* m_title = nullptr;
};

// Step 8: the first phase card's prompt and answer.
class TrainingAiFirstPhasePage : public AssistantExchangePage {
    Q_OBJECT

public:
    TrainingAiFirstPhasePage(const I18n* i18n, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    bool can_go_next(const WizardState& state) const override;
    PhaseCard* remembered_card() const noexcept;

protected:
    std::optional<PasteOutcome> run_paste() override;

private:
    // Rebuilds and pastes delete cards: the card is held only through this pointer.
    QPointer<PhaseCard> m_card;
};

// Step 12: the chosen week's nutrition prompt (else its trainings) and the panel's nutrition-week paste.
class NutritionAiWeekPage : public AssistantExchangePage {
    Q_OBJECT

public:
    NutritionAiWeekPage(const I18n* i18n, const WizardPageServices* services, QWidget* parent = nullptr);

    void on_enter(WizardState& state) override;
    const std::optional<QString>& remembered_week_key() const noexcept { return m_week_key; }

protected:
    std::optional<PasteOutcome> run_paste() override;
    bool next_after_paste() const override { return false; }

private:
    std::optional<QString> m_week_key;
};

} // namespace bm
