#include "gui/coaching/coaching_page.h"

#include "core/base/i18n.h"
#include "core/plan/json_io.h"
#include "core/base/json_text.h"
#include "gui/kit/brindlemar_typography.h"

#include <QDir>
#include <QLabel>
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
    if (!value)
        return fallback;
    double number = 0;
    if (value->is_boolean()) {
        number = value->get<bool>() ? 1 : 0;
    } else if (value->is_number()) {
        number = value->get<double>();
        if (!std::isfinite(number))
            throw std::invalid_argument("day count is not a finite number");
    } else if (value->is_string()) {
        bool ok = false;
        const qlonglong parsed = py_strip(qtext_of(*value)).toLongLong(&ok);
        if (!ok)
            throw std::invalid_argument("day count is no whole number: " + value->get<std::string>());
        number = double(parsed);
    } else {
        throw std::invalid_argument("day count is no number");
    }
    return int(std::clamp(std::trunc(number), 0.0, double(CoachingPage::MAX_DAYS)));
}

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
    m_no_project->hide();
    layout->addWidget(m_no_project);
    layout->addStretch(1);

    load_settings();
    if (i18n)
        connect(i18n, &I18n::languageChanged, this, [this] { retranslate(); });
    retranslate();
}

void CoachingPage::load_settings()
{
    try {
        const QString root = get_project_root();
        if (!root.isEmpty()) {
            const Json cfg = read_json(QDir(root).filePath(QStringLiteral("config.json")));
            if (const Json* sync = find_object(cfg, "coach_sync")) {
                const int past = whole_days(find_member(*sync, "days_past"), DEFAULT_DAYS_PAST);
                const int future = whole_days(find_member(*sync, "days_future"), DEFAULT_DAYS_FUTURE);
                m_days_past = past;
                m_days_future = future;
                m_include_training_plan = is_truthy(find_member(*sync, "include_training_plan"));
            }
        }
    } catch (const std::exception& e) {
        std::cout << "Fehler beim Laden der Coaching-Einstellungen: " << e.what() << std::endl;
    }
    update_project_state_ui();
}

void CoachingPage::update_project_state_ui() { m_no_project->setVisible(get_project_root().isEmpty()); }

void CoachingPage::retranslate()
{
    m_no_project->setText(t(m_i18n.data(), QStringLiteral("toast.no_project_loaded"),
        QStringLiteral("No project loaded. Please create or open a project first.")));
}

} // namespace bm
