// Environment variables set (or removed) for one test and restored afterwards.
#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace bm::test {

// A value to set, or none to remove the variable: nullptr and std::nullopt remove it, "" sets it empty.
struct EnvValue {
    std::optional<QByteArray> bytes;
    EnvValue(std::nullopt_t) { }
    EnvValue(const char* text)
    {
        if (text)
            bytes = QByteArray(text);
    }
    EnvValue(const QString& text)
        : bytes(text.toUtf8())
    {
    }
    EnvValue(const std::optional<QString>& text)
    {
        if (text)
            bytes = text->toUtf8();
    }
};

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, EnvValue>> values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const char* name, const EnvValue& value);
    void unset(const char* name) { set(name, std::nullopt); }

private:
    std::map<std::string, std::optional<QByteArray>> m_saved;
};

} // namespace bm::test
