/*
 * Puts the settings page and a close button into a modal window, and has the page save whatever is
 * still waiting each time the dialog finishes.
 */
#include "gui/settings/settings_dialog.h"

#include "core/base/i18n.h"
#include "gui/settings/brindlemar_settings_page.h"
#include "gui/kit/ui_primitives.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace bm {

SettingsDialog::SettingsDialog(const I18n* i18n, const Json& app_cfg, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setProperty("page", QStringLiteral("true"));
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(t(i18n, QStringLiteral("settings.dialog.title"), QStringLiteral("Einstellungen")));
    setModal(true);
    resize(920, 720);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 16, 16, 16);
    root->setSpacing(12);

    m_page = new SettingsPage(this, app_cfg.is_object() ? app_cfg : Json::object(), i18n);
    root->addWidget(m_page, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new GhostButton(t(i18n, QStringLiteral("common.close"), QStringLiteral("Schließen")), this);
    buttons->addWidget(m_close);
    root->addLayout(buttons);
    // Closing counts as accept because there is nothing to discard: the page saves its changes by
    // itself.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void SettingsDialog::done(int result)
{
    // Comes before the base call, which hides the window and ends exec(); code that follows exec()
    // may already read the settings.
    m_page->flush_to_memory();
    QDialog::done(result);
}

} // namespace bm
