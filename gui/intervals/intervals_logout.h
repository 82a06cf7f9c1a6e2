// The user's logout from the own Intervals link.
#pragma once

#include <QString>

class QWidget;

namespace bm {

class I18n;

inline constexpr int LOGOUT_TOAST_TIMEOUT_MS = 3200;

// Clears the own link in the settings (unlink_intervals_athlete, and the refresh token with it: a logout leaves
// nothing that could mint new access tokens; the API key stays) and shows `athlete.logout.toast` on the
// top-level window of `parent` when that window offers `show_toast`. A blank `bound_id` does nothing. When the
// settings step fails it is retried once, silently. Never fails; the caller refreshes its own widgets.
void logout_and_unlink(QWidget* parent, const I18n* i18n, const QString& bound_id) noexcept;

} // namespace bm
