// Athlete pictures of the roster dialogs: the placeholder drawn from assets/user.svg and an avatar stored as
// Base64 fitted into its box.
#pragma once

#include "core/coaching/coaching_slots.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <optional>

namespace bm {

inline constexpr const char* USER_PLACEHOLDER_ASSET = "assets/user.svg";

// A transparent pixmap of `width` x `height` with user.svg drawn over the whole of it; a null pixmap for a width
// or height of 0 or less and when the asset is missing or no SVG. Nothing is cached.
QPixmap render_user_svg_pixmap(int width, int height) noexcept;

// The decoded image of a Base64 avatar text (blanks around it ignored); a null image when it is no Base64 or no
// picture.
QImage decoded_avatar_image(const QString& b64);

// The picture of a Base64 avatar for a box: the decoded image scaled smoothly, aspect ratio kept, to cover the
// box, centred and the excess cut off; the placeholder when the text is empty, no Base64 or no image; null when
// the placeholder cannot be drawn either (the caller then shows its text).
QPixmap athlete_avatar_pixmap(const QString& profile_medium_b64, const QSize& box) noexcept;

// The picture of a pick item (its `profile_medium_b64`) for a box, as athlete_avatar_pixmap.
QPixmap pick_item_picture(const ManagedAthletePickItem& item, const QSize& box) noexcept;

// A picture fit for the settings file: the given bytes when the picture is at most AVATAR_STORED_MAX_SIDE on each
// side, else scaled smoothly to fit (aspect kept) and encoded as PNG, or as JPEG at quality 85 when that is
// smaller and the picture is opaque; std::nullopt for bytes that are no picture. Safe on any thread.
std::optional<QByteArray> shrink_avatar_picture(const QByteArray& picture) noexcept;

// Hands shrink_avatar_picture to core (set_avatar_shrink_function); the GUI start calls it before any refresh.
void install_avatar_shrinking();

} // namespace bm
