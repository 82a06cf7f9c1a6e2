/*
 * Looks up methods by name in Qt's meta-object tables and walks the QObject parent chain to the
 * nearest object that offers one.
 */
#include "gui/kit/window_services.h"

#include <QByteArray>
#include <QMetaMethod>

namespace bm {

bool has_invokable(const QObject* obj, const char* method) noexcept
{
    if (!obj || !method)
        return false;
    const QMetaObject* meta = obj->metaObject();
    const QByteArray wanted(method);
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        // Signals are passed over: calling one would run no service of the object.
        if (m.methodType() != QMetaMethod::Signal && m.name() == wanted)
            return true;
    }
    return false;
}

QObject* find_service_host(QObject* from, const char* method) noexcept
{
    for (QObject* cur = from; cur; cur = cur->parent())
        if (has_invokable(cur, method))
            return cur;
    return nullptr;
}

} // namespace bm
