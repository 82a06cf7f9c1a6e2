// Small file helpers for tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace bm::test {

// Writes `bytes` to `path`, making missing parent folders; a failure fails the calling test.
void write_file(const QString& path, const QByteArray& bytes);
void put_file(const QString& path, std::string_view text);

// The file's bytes, or empty when it cannot be read.
QByteArray read_all(const QString& path);
// The file's text, or "<missing>" when it cannot be read (so a missing file never equals an expected text).
std::string file_text(const QString& path);

} // namespace bm::test
