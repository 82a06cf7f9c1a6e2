// The process's log sent to a file of one test while the object lives.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <string>

namespace bm::test {

struct CapturedLog {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("test.log"));

    CapturedLog();
    // Back to the test process's own log folder.
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::string text() const;
};

} // namespace bm::test
