/*
 * Removes the own athlete's link and refresh token from the settings, then asks the parent's
 * window for a short notice if the first attempt went through. Nothing is reported to the caller,
 * and exceptions end inside.
 */
#include "gui/intervals/intervals_logout.h"

#include "core/settings/app_config.h"
#include "core/base/app_logger.h"
#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "gui/kit/window_services.h"

#include <QMetaObject>
#include <QWidget>

namespace bm {

namespace {

// Both changes are made in one mutation, so they go into the same settings update. It may run
// twice in a logout, so it must stay repeatable.
void clear_own_link()
{
    mutate_app_config([](Json& cfg) {
        unlink_intervals_athlete(cfg);
        ensure_object(cfg, "intervals")["oauth_refresh_token"] = "";
    });
}

// The toast goes to the parent's own window only; a window without the service shows nothing.
void show_logout_toast(QWidget* parent, const I18n* i18n)
{
    QWidget* window = parent ? parent->window() : nullptr;
    if (!window || !has_invokable(window, "show_toast"))
        return;
    const QString text = t(i18n, QStringLiteral("athlete.logout.toast"), QStringLiteral("Erfolgreich ausgeloggt"));
    // The service exists in two forms, and a call must match the argument count. The exact
    // signature is looked up first (-1 means absent); only the three-argument form gets the
    // "success" kind. The direct connection runs the toast before the call returns.
    if (window->metaObject()->indexOfMethod("show_toast(QString,int,QString)") >= 0)
        QMetaObject::invokeMethod(window, "show_toast", Qt::DirectConnection, Q_ARG(QString, text),
            Q_ARG(int, LOGOUT_TOAST_TIMEOUT_MS), Q_ARG(QString, QStringLiteral("success")));
    else
        QMetaObject::invokeMethod(
            window, "show_toast", Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(int, LOGOUT_TOAST_TIMEOUT_MS));
}

} // namespace

void logout_and_unlink(QWidget* parent, const I18n* i18n, const QString& bound_id) noexcept
{
    try {
        // The id serves only as a check that something is bound; a blank one leaves the settings
        // untouched.
        if (py_strip(bound_id).isEmpty())
            return;
        try {
            clear_own_link();
        } catch (const std::exception& e) {
            log_message(QStringLiteral("[intervals] logout: clearing the link failed, trying once more: %1")
                            .arg(QString::fromUtf8(e.what())),
                LogLevel::Warning);
            try {
                clear_own_link();
            } catch (...) {
            }
            return;
        }
        // The link is already cleared at this point, so a failing toast is ignored.
        try {
            show_logout_toast(parent, i18n);
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace bm
