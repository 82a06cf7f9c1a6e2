/*
 * Builds a wizard page of three option rows bound to the plan modes and carries the choice to and
 * from the wizard's state. The constructor fills a fixed array of options: build_row() stores each
 * row and radio button in its entry, and lookups, mouse presses and the stored mode all go through
 * that array. The checked radio button is the only record of the choice, so there is no second
 * field to keep in step with it.
 */
#include "gui/wizard/plan_type_page.h"

#include "core/base/i18n.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace bm {

namespace {

constexpr int ICON_SIZE = 22;

// The title twice its level's size. The style sheet sets the level's size, which a font set on the widget does not
// win against; the widget's own sheet does.
void double_font_size(QLabel* label)
{
    // Polishing applies the style sheet to the label now. Without it font() could still give the
    // size from before the sheet, and the doubling would start from the wrong value.
    label->ensurePolished();
    const QFont font = label->font();
    // A font holds its size in points or in pixels and reports -1 for the other unit, so each
    // branch keeps the unit it found. A level of 11 points becomes "font-size: 22pt;".
    if (font.pointSizeF() > 0)
        label->setStyleSheet(QStringLiteral("font-size: %1pt;").arg(font.pointSizeF() * 2));
    else if (font.pixelSize() > 0)
        label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(font.pixelSize() * 2));
}

} // namespace

PlanTypePage::PlanTypePage(const I18n* i18n, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    add_title(t(i18n, QStringLiteral("wizard.step.plan_type.body.title"), QStringLiteral("Was soll erstellt werden?")));

    const QString nutrition_icon = QStringLiteral("assets/nutrition.svg");
    const QString training_icon = QStringLiteral("assets/training.svg");
    // The modes must be in place before check() runs at the end of the constructor, which finds
    // its button by comparing these words.
    m_options[0].mode = QLatin1String(PLAN_MODE_NUTRITION);
    m_options[1].mode = QLatin1String(PLAN_MODE_TRAINING);
    m_options[2].mode = QLatin1String(PLAN_MODE_BOTH);
    page_layout()->addWidget(build_row(m_options[0], { nutrition_icon },
        t(i18n, QStringLiteral("wizard.plan_type.nutrition.title"), QStringLiteral("Ernährung")),
        t(i18n, QStringLiteral("wizard.plan_type.nutrition.subtitle"),
            QStringLiteral("abnehmen, gesund essen, Muskelaufbau, …"))));
    page_layout()->addWidget(build_row(m_options[1], { training_icon },
        t(i18n, QStringLiteral("wizard.plan_type.training.title"), QStringLiteral("Trainingsplan")),
        t(i18n, QStringLiteral("wizard.plan_type.training.subtitle"),
            QStringLiteral("um bis zu einem bestimmten Datum ein bestimmtes Leistungsziel zu erreichen"))));
    page_layout()->addWidget(build_row(m_options[2], { nutrition_icon, training_icon },
        t(i18n, QStringLiteral("wizard.plan_type.both.title"), QStringLiteral("Trainingsplan mit abgestimmter Ernährung")),
        t(i18n, QStringLiteral("wizard.plan_type.both.subtitle"), QStringLiteral("beide Optionen kombiniert"))));

    add_explanation(
        t(i18n, QStringLiteral("wizard.step.plan_type.hint"), QStringLiteral("Die nächsten Schritte passen sich daran an.")));
    page_layout()->addStretch(1);

    // Gives checked_mode() a checked button to find even before the page is first entered. It
    // comes after the rows because their radio buttons do not exist earlier.
    check(QLatin1String(PLAN_MODE_BOTH));
}

// Fills option.radio and option.row as a side effect, so the caller must pass the array's own
// entry and not a copy.
QWidget* PlanTypePage::build_row(Option& option, const QStringList& icons, const QString& title, const QString& subtitle)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    option.radio = new QRadioButton(row);
    option.radio->setAccessibleName(title);
    // The group is what makes the rows exclude each other: Qt's automatic exclusion covers only
    // radio buttons with the same parent, and each of these sits in its own row widget.
    m_group->addButton(option.radio);
    layout->addWidget(option.radio, 0, Qt::AlignVCenter);

    auto* icon_box = new QWidget(row);
    auto* icon_layout = new QHBoxLayout(icon_box);
    icon_layout->setContentsMargins(0, 0, 0, 0);
    icon_layout->setSpacing(4);
    for (const QString& icon : icons) {
        auto* label = new QLabel(icon_box);
        label->setFixedSize(ICON_SIZE, ICON_SIZE);
        label->setPixmap(render_svg_asset(icon, ICON_SIZE));
        // Presses pass through the icon to icon_box, which carries the event filter, so the single
        // icons need none.
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        icon_layout->addWidget(label);
    }
    layout->addWidget(icon_box, 0, Qt::AlignVCenter);

    auto* column = new QWidget(row);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    column_layout->setSpacing(2);
    auto* title_label = new QLabel(title, column);
    title_label->setTextFormat(Qt::PlainText);
    title_label->setWordWrap(true);
    set_typo(title_label, TYPO_LABEL);
    double_font_size(title_label);
    QLabel* subtitle_label = make_wizard_subtle_label(subtitle, column);
    column_layout->addWidget(title_label);
    column_layout->addWidget(subtitle_label);
    layout->addWidget(column, 1);

    option.row = row;
    // A filter sees only the events of the objects it is installed on, so the parts of the row
    // need it as well as the row itself. The radio button is left out because it handles its own
    // clicks.
    for (QWidget* target : { row, icon_box, column, static_cast<QWidget*>(title_label),
             static_cast<QWidget*>(subtitle_label) })
        target->installEventFilter(this);
    return row;
}

bool PlanTypePage::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the second row's subtitle is not a press on the row object, but that row is its
    // ancestor, so "training" gets checked. If the same press travels on to a parent and is
    // filtered again, checking a checked button changes nothing.
    if (event->type() == QEvent::MouseButtonPress)
        for (const Option& option : m_options)
            if (watched == option.row || (option.row && option.row->isAncestorOf(qobject_cast<QWidget*>(watched)))) {
                option.radio->setChecked(true);
                break;
            }
    // The press goes on as it came.
    return WizardPage::eventFilter(watched, event);
}

void PlanTypePage::on_enter(WizardState& state)
{
    const QString mode = state.plan_mode.value_or(QString());
    // An unset mode, "both" and a word that is none of the three all end at "both".
    check(mode == QLatin1String(PLAN_MODE_NUTRITION) || mode == QLatin1String(PLAN_MODE_TRAINING)
            ? mode
            : QLatin1String(PLAN_MODE_BOTH));
}

void PlanTypePage::on_leave(WizardState& state) { state.plan_mode = checked_mode(); }

QString PlanTypePage::checked_mode() const
{
    for (const Option& option : m_options)
        if (option.radio->isChecked())
            return option.mode;
    return QLatin1String(PLAN_MODE_BOTH);
}

QRadioButton* PlanTypePage::radio(const QString& mode) const
{
    for (const Option& option : m_options)
        if (option.mode == mode)
            return option.radio;
    return nullptr;
}

QWidget* PlanTypePage::row(const QString& mode) const
{
    for (const Option& option : m_options)
        if (option.mode == mode)
            return option.row;
    return nullptr;
}

void PlanTypePage::check(const QString& mode)
{
    // An unknown mode finds no button and leaves the present choice as it is.
    if (QRadioButton* button = radio(mode))
        button->setChecked(true);
}

} // namespace bm
