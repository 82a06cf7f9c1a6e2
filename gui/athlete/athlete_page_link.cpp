// AthletePage: the own Intervals link as the header shows it (the lock button, the bound-id label) and its
// removal; the login behind the button is in athlete_page_oauth.cpp.
#include "gui/athlete/athlete_page.h"

#include "core/base/data_dirs.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/settings/app_config.h"
#include "gui/intervals/intervals_logout.h"
#include "gui/kit/action_guard.h"
#include "gui/kit/brindlemar_assets.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/rounded_avatar.h"

#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace bm {

namespace {

// Whether any settings file is there to read. Without one a load hands out the defaults with a fresh
// installation id on every read: an id that is stored nowhere and would change with each refresh.
bool settings_file_exists()
{
    if (QFileInfo::exists(app_data_dir() + QLatin1Char('/') + QLatin1String(APP_CONFIG_FILENAME)))
        return true;
    for (const QString& candidate : app_config_file_candidates())
        if (QFileInfo::exists(candidate))
            return true;
    return false;
}

// The stored installation id, made and stored in one settings step when it is blank; "" while there are no
// settings yet (a plain start writes none) and when they cannot be read or written.
QString stored_installation_id() noexcept
{
    try {
        if (!settings_file_exists())
            return {};
        QString id = member_trimmed(load_app_config(), "installation_uuid");
        if (id.isEmpty())
            mutate_app_config([&id](Json& fresh) { id = ensure_installation_uuid(fresh); });
        return id;
    } catch (...) {
        return {};
    }
}

// The own link as one settings read gives it.
struct LinkView {
    bool linked = false;
    QString athlete_id;
    QString athlete_name;
};

LinkView link_view(const Json& cfg) noexcept
{
    LinkView view;
    try {
        const Json* section = find_object(cfg, "intervals");
        if (!section)
            return view;
        const Json* flag = find_member(*section, "linked");
        if (!flag || !flag->is_boolean() || !flag->get<bool>())
            return view;
        view.athlete_id = member_trimmed(*section, "athlete_id");
        view.athlete_name = member_trimmed(*section, "athlete_name");
        view.linked = !view.athlete_id.isEmpty();
    } catch (...) {
        return {};
    }
    return view;
}

Json settings_or_empty() noexcept
{
    try {
        return load_app_config();
    } catch (...) {
        return Json::object();
    }
}

} // namespace

bool AthletePage::is_intervals_linked() const { return link_view(settings_or_empty()).linked; }

QString AthletePage::get_globally_linked_intervals_athlete_id() const
{
    const Json cfg = settings_or_empty();
    const Json* flag = find_path(cfg, { "intervals", "linked" });
    return flag && flag->is_boolean() && flag->get<bool>() ? member_trimmed(cfg["intervals"], "athlete_id") : QString();
}

QString AthletePage::get_globally_linked_intervals_athlete_name() const
{
    const Json cfg = settings_or_empty();
    const Json* flag = find_path(cfg, { "intervals", "linked" });
    return flag && flag->is_boolean() && flag->get<bool>() ? member_trimmed(cfg["intervals"], "athlete_name")
                                                           : QString();
}

void AthletePage::refresh_intervals_link_button()
{
    // 1. One settings read serves the link state, the installation id and the avatar.
    Json cfg = settings_or_empty();
    const LinkView view = link_view(cfg);
    // 2.
    run_guarded("link button: state", [&] {
        m_btn_link_intervals->setText(QString());
        m_btn_link_intervals->setEnabled(true);
    });
    // 3.
    // Without a settings file every read hands out a fresh id that is stored nowhere: none is shown then.
    const bool stored = settings_file_exists();
    QString id = stored ? member_trimmed(cfg, "installation_uuid") : QString();
    if (id.isEmpty() && stored)
        id = stored_installation_id();
    // 4.
    const QString dash = QStringLiteral("\u2013");
    QString bound = t(m_i18n, QStringLiteral("athlete.link.bound_athlete_id_label"), QStringLiteral("Bound athlete ID"))
        + QStringLiteral(": ");
    if (view.linked) {
        bound += view.athlete_id;
        if (!view.athlete_name.isEmpty())
            bound += QStringLiteral(" (") + view.athlete_name + QStringLiteral(")");
    } else {
        bound += dash;
    }
    m_lbl_intervals_bound_athlete_id->setText(
        t(m_i18n, QStringLiteral("athlete.link.installation_id"), QStringLiteral("Installation ID"))
        + QStringLiteral(": ") + (id.isEmpty() ? dash : id) + QLatin1Char('\n') + bound);
    // 5.
    m_installation_id_for_copy = id;
    if (can_copy_installation_id()) {
        m_lbl_intervals_bound_athlete_id->setCursor(Qt::PointingHandCursor);
        m_lbl_intervals_bound_athlete_id->setToolTip(
            t(m_i18n, QStringLiteral("athlete.link.installation_id.copy"), QStringLiteral("Copy installation ID")));
    } else {
        m_lbl_intervals_bound_athlete_id->setCursor(Qt::ArrowCursor);
        m_lbl_intervals_bound_athlete_id->setToolTip(QString());
    }
    // 6. to 9.
    const bool icon_set = run_guarded("link button: icon", [&] {
        const QSize icon_size = link_button_icon_size(m_btn_link_intervals->size());
        QIcon icon;
        if (view.linked) {
            const Json* section = find_object(cfg, "intervals");
            const QPixmap avatar
                = section ? rounded_avatar_pixmap(member_trimmed(*section, "profile_medium_b64"), icon_size) : QPixmap();
            icon = avatar.isNull() ? QIcon(asset_path(QStringLiteral("assets/account.svg"))) : QIcon(avatar);
        } else {
            icon = QIcon(asset_path(QStringLiteral("assets/intervals_logo.svg")));
        }
        if (icon.isNull())
            throw std::runtime_error("no icon");
        m_btn_link_intervals->setIconSize(icon_size);
        m_btn_link_intervals->setIcon(icon);
    });
    if (!icon_set)
        run_guarded("link button: text", [&] {
            m_btn_link_intervals->setText(view.linked
                    ? t(m_i18n, QStringLiteral("athlete.link.button.linked"), QStringLiteral("\u2705 Linked"))
                    : t(m_i18n, QStringLiteral("athlete.link.button"), QStringLiteral("Link athlete")));
        });
}

void AthletePage::on_intervals_link_button_clicked()
{
    const QString bound = get_globally_linked_intervals_athlete_id();
    if (bound.isEmpty()) {
        if (!run_guarded("oauth login", [this] { start_intervals_oauth_login(); }))
            run_guarded("oauth login dialog", [this] { open_intervals_link_dialog(); });
        return;
    }
    QMessageBox box(QMessageBox::Question,
        t(m_i18n, QStringLiteral("athlete.unlink.confirm.title"), QStringLiteral("Verknüpfung trennen?")),
        t(m_i18n, QStringLiteral("athlete.unlink.confirm.body"),
            QStringLiteral("Die gebundene Athlete-ID ({bound_id}) wird entfernt. Fortfahren?"),
            { { QStringLiteral("bound_id"), bound } }),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Cancel);
    if (exec_dialog(box) != QMessageBox::Yes)
        return;
    on_clear_intervals_link_clicked();
}

void AthletePage::on_clear_intervals_link_clicked()
{
    // 1.
    const QString bound = get_globally_linked_intervals_athlete_id();
    if (bound.isEmpty())
        return;
    // 2. and 3.; each step runs even when the one before failed.
    run_guarded("unlink", [&] { logout_and_unlink(this, m_i18n, bound); });
    run_guarded("unlink: avatar", [this] { set_intervals_profile_image_placeholder(); });
    run_guarded("unlink: link button", [this] { refresh_intervals_link_button(); });
    run_guarded("unlink: project state", [this] { update_project_state_ui(); });
    run_guarded("unlink: enable rules", [this] { apply_enable_rules(); });
}

} // namespace bm
