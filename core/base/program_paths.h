// Where the program and its own files are.
#pragma once

#include <QString>

namespace bm {

// The folder of the running executable (absolute, no trailing slash). Works before any application object.
QString program_dir();

// The folder that holds the program's own files (gui/i18n, assets, instructions): the executable's folder or
// its share/brindlemar in an installed program, else the source tree in a development run.
QString program_files_dir();

} // namespace bm
