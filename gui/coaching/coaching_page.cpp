/*
 * Builds the card where a coach picks a day range around today, fetches the athlete's data and
 * gets it on the clipboard. The steppers and the checkbox hold the settings: the constructor loads
 * them from config.json, and each click on them writes them back. A press on the fetch button
 * gathers the inputs on the GUI thread, hands them to a job in m_job and returns; the outcome
 * comes back to handle_fetch_outcome, which fills the status line and emits fetch_finished. m_job
 * and m_fetch_waiting together decide whether a press starts a fetch at once or waits for the
 * running one.
 */
#include "gui/coaching/coaching_page.h"

#include "core/base/failure_kinds.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/intervals/intervals_endpoints.h"
#include "core/plan/json_io.h"
#include "core/settings/app_config.h"
#include "gui/coaching/coaching_jobs.h"
#include "gui/coaching/day_stepper.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace bm {

namespace {

// A stored day count as a whole number within 0 to 365: numbers cut towards zero, truth values 1 and 0,
// text of a whole number read; anything else is refused (the load then keeps what is shown).
int whole_days(const Json* value, int fallback)
{
    // Only an absent member takes the fallback; one that is present with an unusable type, such as
    // a list, throws further down.
    if (!value)
        return fallback;
    double number = 0;
    if (value->is_boolean()) {
        number = value->get<bool>() ? 1 : 0;
    } else if (value->is_number()) {
        number = value->get<double>();
        // NaN would pass through the clamp below unchanged, and converting it to int is undefined;
        // infinity is refused here as well instead of turning into 365.
        if (!std::isfinite(number))
            throw std::invalid_argument("day count is not a finite number");
    } else if (value->is_string()) {
        bool ok = false;
        // Text must be a whole number after stripping: " 30 " gives 30, while "12.9" is refused
        // although the number 12.9 is accepted and cut to 12.
        const qlonglong parsed = py_strip(qtext_of(*value)).toLongLong(&ok);
        if (!ok)
            throw std::invalid_argument("day count is no whole number: " + value->get<std::string>());
        number = double(parsed);
    } else {
        throw std::invalid_argument("day count is no number");
    }
    // The clamp comes before the cast, so a huge stored number cannot overflow int: 12.9 gives 12,
    // -3 gives 0 and 4000 gives 365.
    return int(std::clamp(std::trunc(number), 0.0, double(CoachingPage::MAX_DAYS)));
}

QString config_path(const QString& root) { return QDir(root).filePath(QStringLiteral("config.json")); }

} // namespace

CoachingPage::CoachingPage(QWidget* parent, I18n* i18n)
    : QFrame(parent)
    , m_i18n(i18n)
{
    setProperty("page", true);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->setAlignment(Qt::AlignTop);
    m_no_project = new QLabel(this);
    m_no_project->setTextFormat(Qt::PlainText);
    m_no_project->setWordWrap(true);
    set_typo(m_no_project, TYPO_H2);
    // Hidden until update_project_state_ui(), reached through load_settings() below, knows whether
    // a work folder is bound.
    m_no_project->hide();
    layout->addWidget(m_no_project);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(18, 16, 18, 16);
    lay->setSpacing(10);
    m_title = new QLabel(card);
    set_typo(m_title, TYPO_H1);
    m_subtitle = new QLabel(card);
    m_subtitle->setWordWrap(true);
    set_typo(m_subtitle, TYPO_SMALL);
    lay->addWidget(m_title);
    lay->addWidget(m_subtitle);

    auto* range_row = new QHBoxLayout;
    range_row->setSpacing(14);
    m_range = new QLabel(card);
    set_typo(m_range, TYPO_H2);
    // The steppers start at the defaults, which stay in place when no stored settings can be
    // loaded. Their labels are empty until retranslate() sets them.
    m_past = new DayStepper(QString(), DEFAULT_DAYS_PAST, 0, MAX_DAYS, card);
    m_future = new DayStepper(QString(), DEFAULT_DAYS_FUTURE, 0, MAX_DAYS, card);
    for (DayStepper* stepper : { m_past, m_future })
        stepper->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_fetch = new PrimaryButton(QString(), card);
    range_row->addWidget(m_range);
    range_row->addWidget(m_past);
    range_row->addSpacing(5);
    range_row->addWidget(m_future);
    range_row->addStretch(1);
    range_row->addWidget(m_fetch);
    lay->addLayout(range_row);

    auto* plan_row = new QHBoxLayout;
    m_include_plan = new QCheckBox(card);
    set_typo(m_include_plan, TYPO_SMALL);
    plan_row->addWidget(m_include_plan);
    plan_row->addStretch(1);
    lay->addLayout(plan_row);

    // The status may carry a server's text: plain text, wrapped so it never widens the window.
    m_status = new QLabel(card);
    m_status->setObjectName(QStringLiteral("Subtle"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    set_typo(m_status, TYPO_SMALL);
    lay->addWidget(m_status);
    layout->addWidget(card);
    layout->addStretch(1);

    // Needs the steppers, the checkbox, the no-project label and the fetch button to exist, since
    // it writes to all of them. It triggers no save: saving hangs on clicked, which neither
    // setValue() nor setChecked() emits.
    load_settings();
    // After the stepper's own change of its value (it connected first).
    for (DayStepper* stepper : { m_past, m_future })
        for (QPushButton* button : { stepper->minus_button(), stepper->plus_button() })
            connect(button, &QPushButton::clicked, this,
                [this] { run_guarded("coaching settings save", [this] { save_settings(); }); });
    // The box alone saves too, so that it is remembered.
    connect(m_include_plan, &QCheckBox::clicked, this,
        [this] { run_guarded("coaching settings save", [this] { save_settings(); }); });
    // The extra handler puts an error from the click itself into the status line; failures of the
    // fetch proper arrive through handle_fetch_outcome().
    connect(m_fetch, &QPushButton::clicked, this, [this] {
        run_guarded(
            "coaching fetch", [this] { handle_fetch_clicked(); },
            [this](const QString& error) { show_failure(QStringLiteral("Error: ") + error); });
    });
    if (i18n)
        connect(i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    // The title, the buttons and the other fixed texts were created empty, so this first call is
    // what fills them, with or without a translator.
    retranslate();
}

// Defaulted here because the header only forward-declares CoachingJob, and unique_ptr needs the
// complete type to delete it. m_job is destroyed before the QFrame base, so the child widgets
// still exist while the job is stopped and waited for.
CoachingPage::~CoachingPage() = default;

int CoachingPage::days_past() const noexcept { return m_past->value(); }
int CoachingPage::days_future() const noexcept { return m_future->value(); }
bool CoachingPage::include_training_plan() const noexcept { return m_include_plan->isChecked(); }
// Turns false as soon as the work has returned, which can be shortly before its result is handled
// on the GUI thread; m_job is still set in between.
bool CoachingPage::fetch_running() const noexcept { return m_job && m_job->running(); }

void CoachingPage::set_params(int days_past, int days_future)
{
    m_past->setValue(std::clamp(days_past, 0, MAX_DAYS));
    m_future->setValue(std::clamp(days_future, 0, MAX_DAYS));
}

void CoachingPage::load_settings()
{
    try {
        const QString root = get_project_root();
        if (!root.isEmpty()) {
            const Json cfg = read_json(config_path(root));
            if (const Json* sync = find_object(cfg, "coach_sync")) {
                // Both counts are read before either is shown, so one bad value changes nothing:
                // with days_past 30 and days_future "abc", the second call throws and the steppers
                // and the checkbox keep what they had.
                const int past = whole_days(find_member(*sync, "days_past"), DEFAULT_DAYS_PAST);
                const int future = whole_days(find_member(*sync, "days_future"), DEFAULT_DAYS_FUTURE);
                set_params(past, future);
                m_include_plan->setChecked(is_truthy(find_member(*sync, "include_training_plan")));
            }
        }
    } catch (const std::exception& e) {
        std::cout << "Fehler beim Laden der Coaching-Einstellungen: " << e.what() << std::endl;
    }
    // Placed after the try block so that the no-project line and the fetch button are brought up
    // to date even when reading the settings failed.
    update_project_state_ui();
}

void CoachingPage::save_settings()
{
    const QString root = get_project_root();
    if (root.isEmpty())
        return;
    const QString path = config_path(root);
    // Starts as an empty object, so a work folder without a config.json gets one that holds just
    // `coach_sync`.
    Json cfg = Json::object();
    try {
        // A file that is there but cannot be read or parsed stays as it is: writing over it would lose its
        // other keys.
        const QFileInfo info(path);
        // exists() follows links and is false for a link whose target is gone. The second test
        // sends such a link to the read as well, instead of treating it as a missing file and
        // writing.
        if (info.exists() || info.isSymLink()) {
            const QByteArray bytes = read_file_bytes(path);
            cfg = parse_json(std::string_view(bytes.constData(), std::size_t(bytes.size())));
            // Valid JSON of another kind, such as a list, has no place for `coach_sync` without
            // replacing the whole content, so it ends in the same catch and nothing is written.
            if (!cfg.is_object())
                throw std::runtime_error("config.json holds no JSON object");
        }
    } catch (const std::exception& e) {
        std::cout << "Fehler beim Speichern der Coaching-Einstellungen: " << e.what() << std::endl;
        return;
    }
    // A reference into cfg: the three assignments change the document that write_json() stores
    // below.
    Json& sync = ensure_object(cfg, "coach_sync");
    sync["days_past"] = m_past->value();
    sync["days_future"] = m_future->value();
    sync["include_training_plan"] = m_include_plan->isChecked();
    // Outside the try block: an exception from the write leaves this method and, after a click,
    // ends up in the run_guarded() around the handler.
    write_json(path, cfg);
}

void CoachingPage::update_project_state_ui()
{
    const bool bound = !get_project_root().isEmpty();
    m_no_project->setVisible(!bound);
    m_fetch->setEnabled(bound);
}

void CoachingPage::retranslate()
{
    // m_i18n is a QPointer and reads null once the translator has been destroyed, so no dangling
    // pointer is passed on.
    const I18n* i18n = m_i18n.data();
    m_no_project->setText(t(i18n, QStringLiteral("toast.no_project_loaded"),
        QStringLiteral("No project loaded. Please create or open a project first.")));
    m_title->setText(t(i18n, QStringLiteral("coaching.title"), QStringLiteral("Coaching")));
    m_subtitle->setText(t(i18n, QStringLiteral("coaching.subtitle"),
        QStringLiteral("Fetch data around 'today' and export as JSON for coaching.")));
    m_range->setText(t(i18n, QStringLiteral("coaching.range_label"), QStringLiteral("Range around today:")));
    // At least 120 px, and never narrower than its text (in the typography the style sheet gives it).
    m_range->ensurePolished();
    m_range->setMinimumWidth(std::max(120, m_range->sizeHint().width()));
    m_past->set_label(t(i18n, QStringLiteral("coaching.past_label"), QStringLiteral("Past")));
    m_future->set_label(t(i18n, QStringLiteral("coaching.future_label"), QStringLiteral("Future")));
    m_fetch->setText(t(i18n, QStringLiteral("coaching.fetch_button"), QStringLiteral("Fetch around today")));
    m_include_plan->setText(t(i18n, QStringLiteral("coaching.include_plan"), QStringLiteral("inkl. Trainingsplan")));
}

void CoachingPage::handle_fetch_clicked()
{
    // The wait is a flag and not a counter: three presses during one fetch lead to a single
    // further fetch.
    if (fetch_running()) {
        // As the blocked window did: the press is handled when the running fetch has ended.
        m_fetch_waiting = true;
        return;
    }
    start_fetch();
}

// Takes everything the fetch needs from widgets, project and configuration before the job starts,
// so the worker works on its own copy and touches no widget. Each way out that starts no job sets
// the status and emits fetch_finished itself, because no outcome will follow.
void CoachingPage::start_fetch()
{
    const QString root = get_project_root();
    if (root.isEmpty()) {
        m_status->setText(t(m_i18n.data(), QStringLiteral("toast.no_project_loaded"),
            QStringLiteral("No project loaded. Please create or open a project first.")));
        emit fetch_finished();
        return;
    }
    CoachFetchInputs inputs;
    // Read once, so both ends of the range refer to the same day even around midnight. With 14
    // past and 4 future days the range runs from 14 days before today to 4 days after it, 19 days
    // with both ends counted.
    inputs.today = coach_today();
    inputs.days_past = m_past->value();
    inputs.days_future = m_future->value();
    inputs.start = inputs.today.addDays(-inputs.days_past);
    inputs.end = inputs.today.addDays(inputs.days_future);
    inputs.include_training_plan = m_include_plan->isChecked();
    inputs.plan_path = get_trainingsplan_path();
    inputs.base_url = m_base_url.isEmpty() ? intervals_addresses().api_base_url : m_base_url;
    QString selected;
    // A project that cannot be read does not end the fetch: the selection stays empty and
    // resolve_coach_fetch() decides with that.
    try {
        if (const JsonPtr doc = project_json().as_dict())
            selected = coach_selected_athlete_id(*doc);
    } catch (...) {
        selected.clear();
    }
    // A failure to resolve the request is reported on the console and in the status line, and
    // m_job is left as it was.
    try {
        inputs.request = resolve_coach_fetch(load_app_config(), selected);
    } catch (const std::exception& e) {
        const QString line = qs(failure_line(e));
        print_coach_fetch_failed(std::nullopt, QString(), line);
        show_failure(line);
        emit fetch_finished();
        return;
    }

    const QDate start = inputs.start;
    const QDate end = inputs.end;
    // The inputs are captured by value, since this method returns while the worker still reads
    // them. The worker part leaves `this` alone; only the returned function uses it, back on the
    // GUI thread.
    m_job = CoachingJob::start(this, "bm-coach-fetch", [this, inputs, start, end](const std::atomic<bool>& stop) {
        const CoachFetchOutcome outcome = run_coach_fetch(inputs, &stop);
        return CoachingJob::Apply([this, outcome, start, end] {
            run_guarded("coaching fetch result", [&] { handle_fetch_outcome(outcome, start, end); });
        });
    });
}

void CoachingPage::handle_fetch_outcome(const CoachFetchOutcome& outcome, const QDate& start, const QDate& end)
{
    // Dropped first, so that fetch_running() is false for whoever listens to fetch_finished and a
    // waiting press finds no old job.
    m_job.reset();
    if (outcome.ok) {
        clipboard_set_text(outcome.text);
        m_status->setText(t(m_i18n.data(), QStringLiteral("coaching.status.fetched"),
            QStringLiteral("Abruf erfolgreich ({s} bis {e}) \u2013 in Zwischenablage kopiert."),
            { { QStringLiteral("s"), start.toString(Qt::ISODate) },
                { QStringLiteral("e"), end.toString(Qt::ISODate) } }));
        print_coach_fetch_done(outcome);
    } else {
        show_failure(outcome.error_line);
    }
    // Sent before a waiting press is served, so listeners see this fetch's status and not one that
    // the next start may set.
    emit fetch_finished();
    if (m_fetch_waiting) {
        // Cleared before the restart, so only a press made during the new fetch can queue another.
        // That fetch reads the steppers and the checkbox as they are now, not as they were when
        // the button was pressed.
        m_fetch_waiting = false;
        start_fetch();
    }
}

// Shared by the click guard, the resolving step and the fetch outcome. The text stays in the
// language of the moment, because retranslate() does not touch the status line.
void CoachingPage::show_failure(const QString& error_line)
{
    m_status->setText(t(m_i18n.data(), QStringLiteral("coaching.status.failed"),
        QStringLiteral("Abruf fehlgeschlagen: {err}"), { { QStringLiteral("err"), error_line } }));
}

} // namespace bm
