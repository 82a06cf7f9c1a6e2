// Isolation for every test process: no test reads or writes the real profile.
#pragma once

#include <QString>

namespace bm::test {

// Points HOME, XDG_* and TMPDIR at a fresh temporary folder of this process, turns on the toolkit's test
// mode for standard paths and sets the organisation and application names. Call first thing in main,
// before the application object exists.
void isolate_environment();

// The temporary root made by isolate_environment().
QString isolated_root();

// Reads a file of tests/data.
QByteArray test_data(const QString& name);

} // namespace bm::test
