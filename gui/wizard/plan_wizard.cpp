#include "gui/wizard/plan_wizard.h"

#include "core/base/i18n.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/ui_primitives.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace bm {

PlanWizardDialog::PlanWizardDialog(QWidget* parent, I18n* i18n)
    : QDialog(parent)
{
    const QString title = t(i18n, QStringLiteral("wizard.new_plan.title"), QStringLiteral("Neu mit Wizard"));
    setObjectName(QStringLiteral("PlanWizardDialog"));
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(title);
    setModal(true);
    resize(760, 520);
    setMinimumWidth(680);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("Card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(18, 16, 18, 16);
    card_layout->setSpacing(12);
    auto* heading = new QLabel(title, card);
    heading->setTextFormat(Qt::PlainText);
    set_typo(heading, TYPO_H2);
    card_layout->addWidget(heading);
    card_layout->addStretch(1);
    layout->addWidget(card, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_close = new PrimaryButton(t(i18n, QStringLiteral("wizard.close"), QStringLiteral("Schließen")), this);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);

    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace bm
