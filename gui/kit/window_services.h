// Finding the main window's services from any widget.
//
// Parts of the program call the main window by method name ("show_toast", "mark_dirty", ...) and skip the
// call when no window offers it, so a widget works inside the main window, inside a dialog and alone in a
// test. The window marks those methods Q_INVOKABLE; this is the one place that looks them up.
#pragma once

#include "core/plan/bm_project.h"
#include "core/base/json_text.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

namespace bm {

// The routine the window's settings service runs on the settings document it has just read.
using AppConfigMutator = std::function<void(Json& cfg)>;

// True when `obj`'s class has an invokable method (or slot) named `method`, whatever its arguments.
bool has_invokable(const QObject* obj, const char* method) noexcept;

// The first object, starting at `from` and walking up through its parents, that offers `method`.
// nullptr when none does.
QObject* find_service_host(QObject* from, const char* method) noexcept;

// Calls `method` on the first host found from `from`; false when there is none or the call did not match.
template <typename... Args> bool call_window_service(QObject* from, const char* method, Args&&... args)
{
    QObject* host = find_service_host(from, method);
    if (!host)
        return false;
    return QMetaObject::invokeMethod(host, method, Qt::DirectConnection, std::forward<Args>(args)...);
}

} // namespace bm

Q_DECLARE_METATYPE(bm::AppConfigMutator)
// A plan object handed to a service by value (the snapshot apply).
Q_DECLARE_METATYPE(bm::Json)
// The project a wizard created, handed to the window to bind.
Q_DECLARE_METATYPE(bm::BrindlemarProject)
