// Fixtures the settings-heavy benchmarks share: a temporary per-user data folder and avatar-sized text.
#pragma once

#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

namespace bm::bench {

// Points the per-user data folder at a temporary folder for the benchmark's lifetime.
class ScopedDataHome {
public:
    ScopedDataHome()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_saved = old;
        ::setenv("XDG_DATA_HOME", m_dir.path().toStdString().c_str(), 1);
    }
    ~ScopedDataHome()
    {
        if (m_saved)
            ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    QTemporaryDir m_dir;
    std::optional<std::string> m_saved;
};

// Deterministic Base64-looking text of `n` characters.
inline std::string avatar_text(int seed, std::size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out(n, 'A');
    unsigned state = 2166136261u ^ unsigned(seed);
    for (char& c : out) {
        state = state * 16777619u + 12345u;
        c = alphabet[(state >> 16) % 64];
    }
    return out;
}

} // namespace bm::bench
