// Finding the files of the program's assets folder.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace bm {

// The folder asset_path joins onto, and how: an installed program's folder is joined as given, the source tree
// of a development run is joined and normalised.
struct AssetBase {
    QString dir;
    bool installed = false;
};

// The absolute path of `rel_path` (such as "assets/app.ico") under the program's base folder. Never fails and
// does not check that the file exists: callers with an alternative test the path themselves.
QString asset_path(const QString& rel_path);

// The base folder in use: the override when one is set, else the folder of the program's own files.
AssetBase asset_base();

// Test seam: makes asset_path use `base` until it is called again with std::nullopt.
void set_asset_base_override(std::optional<AssetBase> base);

// The bytes of the asset file `rel_path`, read once per process and base folder; empty when it cannot be read
// (and then tried again at the next call).
QByteArray asset_bytes(const QString& rel_path);

// Counts the changes of the base folder: what is cached from the assets is dropped when it moves.
quint64 asset_base_generation();

} // namespace bm
