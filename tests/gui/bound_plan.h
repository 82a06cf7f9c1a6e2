// A plan document bound to a plan file in a temporary folder, for widgets that read the live plan; unbound
// again (and the settings of the test removed) when it goes.
#pragma once

#include "core/base/data_dirs.h"
#include "core/plan/json_io.h"
#include "core/base/json_text.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace bm::test {

class BoundPlan {
public:
    BoundPlan() { QDir(app_data_dir()).removeRecursively(); }
    ~BoundPlan()
    {
        set_project_files({}, {});
        QDir(app_data_dir()).removeRecursively();
    }
    BoundPlan(const BoundPlan&) = delete;
    BoundPlan& operator=(const BoundPlan&) = delete;

    // Writes `doc` as the plan file `relative` (below the work folder) and binds the document to it; the
    // binding brings it into the current shape as an opened project would.
    void bind(const Json& doc, const QString& relative = QStringLiteral("trainingsplan.json"))
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        write_json_file(path, doc);
        set_project_files(m_dir.path(), path);
    }
    QString root() const { return m_dir.path(); }
    // The live document (changes made through it do not mark it changed).
    Json& doc() { return *project_json().as_dict(); }

private:
    QTemporaryDir m_dir;
};

} // namespace bm::test
