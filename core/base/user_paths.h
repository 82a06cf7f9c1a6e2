// How a path that a user or a file names becomes the path the program opens: the home folder for a leading
// "~", absolute, cleaned, links resolved. One rule per platform, for the settings' recent projects, the
// project files and the history file alike.
#pragma once

#include <QString>

namespace bm {

// A leading "~" alone or followed by "/" (on Windows also by "\") becomes the home folder; every other path,
// "~name" included, stays as it is.
QString expand_user(const QString& path);

// expand_user, then made absolute against the current folder (an empty path is the current folder), cleaned,
// and links resolved in the part of the path that exists; a part that does not exist yet follows as written.
QString resolve_user_path(const QString& path);

} // namespace bm
