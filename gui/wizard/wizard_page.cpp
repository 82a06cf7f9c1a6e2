/*
 * Builds the common base of the wizard's pages and the small helpers they share. A page stacks its
 * labels in one vertical layout, and its hooks do nothing until a subclass overrides them. The
 * date helpers form a round trip around WIZARD_NO_DATE: empty text reads as that value, the field
 * shows it as a dash, and it is written back as empty text. The lookups for window services and
 * the linked athlete answer with null or empty text when they find nothing.
 */
#include "gui/wizard/wizard_page.h"

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/base/locale_format.h"
#include "core/settings/app_config.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"
#include "gui/kit/window_services.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QVBoxLayout>

namespace bm {

namespace {

const QString kIsoDate = QStringLiteral("yyyy-MM-dd");

// Turns an empty field's calendar to today's month each time it opens: the pop-up shows the field's date,
// which for "no date" is January 1900. Only the shown page moves; the selection, and so the field, stays.
class EmptyDateCalendarPage : public QObject {
public:
    // The calendar is the parent and deletes this filter; the date field is only referenced, not
    // owned.
    EmptyDateCalendarPage(InputDateEdit* edit, QCalendarWidget* calendar)
        : QObject(calendar)
        , m_edit(edit)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_edit && m_edit->date() <= WIZARD_NO_DATE)
            if (auto* calendar = qobject_cast<QCalendarWidget*>(watched)) {
                const QDate today = QDate::currentDate();
                calendar->setCurrentPage(today.year(), today.month());
            }
        // The event is never swallowed, so the calendar still handles its own Show.
        return false;
    }

private:
    InputDateEdit* m_edit;
};

} // namespace

// ---- WizardPage -------------------------------------------------------------------------------------------

WizardPage::WizardPage(const I18n* i18n, QWidget* parent)
    : QWidget(parent)
    , m_i18n(i18n)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
}

void WizardPage::on_enter(WizardState&) { }

void WizardPage::on_leave(WizardState&) { }

bool WizardPage::can_go_next(const WizardState&) const { return true; }

QLabel* WizardPage::add_title(const QString& text)
{
    auto* label = new QLabel(text, this);
    // Plain text keeps Qt from reading a text with tags in it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    set_typo(label, TYPO_LABEL);
    m_layout->addWidget(label);
    return label;
}

QLabel* WizardPage::add_explanation(const QString& text)
{
    QLabel* label = make_wizard_subtle_label(text, this);
    m_layout->addWidget(label);
    return label;
}

TitledStepPage::TitledStepPage(const I18n* i18n, const QString& title, QWidget* parent)
    : WizardPage(i18n, parent)
{
    add_title(title);
    page_layout()->addStretch(1);
}

QLabel* make_wizard_subtle_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("Subtle"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    set_typo(label, TYPO_MUTED);
    return label;
}

// ---- Module functions -------------------------------------------------------------------------------------

// The object a getter service of the window returns (`athlete_page`, `header`), when it offers one that returns
// a pointer to an object; nullptr otherwise.
QObject* object_from_getter(QObject* host, const char* getter) noexcept
{
    if (!host)
        return nullptr;
    // The function is noexcept, so an exception leaving it would end the program.
    try {
        const QMetaObject* meta = host->metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // Signals are skipped even when the name fits, and so are overloads that take
            // parameters or return something other than a QObject pointer.
            if (method.methodType() == QMetaMethod::Signal || method.name() != getter || method.parameterCount() != 0
                || !(method.returnMetaType().flags() & QMetaType::PointerToQObject))
                continue;
            QObject* out = nullptr;
            // Qt compares the return argument's type name with the method's own, so the declared
            // name is passed although out is a plain QObject pointer. When the call fails, the
            // loop goes on to the next match.
            if (method.invoke(host, Qt::DirectConnection, QGenericReturnArgument(method.typeName(), &out)))
                return out;
        }
    } catch (...) {
    }
    return nullptr;
}

QObject* find_main_window(QObject* widget) noexcept { return find_service_host(widget, "set_current_project"); }

QString get_globally_linked_own_athlete_id() noexcept
{
    try {
        const Json cfg = load_app_config();
        if (const Json* intervals = find_object(cfg, "intervals"))
            return member_trimmed(*intervals, "athlete_id");
    } catch (...) {
    }
    return {};
}

QDate qdate_from_iso(const QString& iso)
{
    const QString trimmed = py_strip(iso);
    if (trimmed.isEmpty())
        return WIZARD_NO_DATE;
    const QDate date = QDate::fromString(trimmed, kIsoDate);
    // 1899-12-31 is a valid date but lies before the minimum, so it too reads as no date.
    return date.isValid() && date > WIZARD_NO_DATE ? date : WIZARD_NO_DATE;
}

QString iso_from_qdate(const QDate& date)
{
    if (!date.isValid() || date <= WIZARD_NO_DATE)
        return {};
    // Zero padding keeps the fixed width: 7 March 2025 becomes 2025-03-07.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

InputDateEdit* make_wizard_date_edit(QWidget* parent)
{
    auto* edit = new InputDateEdit(parent);
    // Comes first, because calendarWidget() below returns null while the pop-up is off.
    edit->setCalendarPopup(true);
    const QString pattern = system_date_format().short_pattern;
    edit->setDisplayFormat(pattern.isEmpty() ? kIsoDate : pattern);
    edit->setMinimumDate(WIZARD_NO_DATE);
    // Qt shows this text only while the value equals the minimum, so the minimum and the starting
    // date must be the same value.
    edit->setSpecialValueText(QStringLiteral("\u2014"));
    edit->setDate(WIZARD_NO_DATE);
    edit->setMinimumWidth(150);
    if (auto* line = edit->findChild<QLineEdit*>())
        line->setTextMargins(10, 0, 4, 0);
    if (QCalendarWidget* calendar = edit->calendarWidget()) {
        calendar->setGridVisible(true);
        calendar->installEventFilter(new EmptyDateCalendarPage(edit, calendar));
    }
    return edit;
}

} // namespace bm
