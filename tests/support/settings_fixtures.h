// What settings tests share: the settings file, a counter of its saves, and the Intervals athletes that the
// tests store in the settings and serve from the fake.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <string>

namespace bm::test {

// The own athlete and a managed one, with their API keys.
inline const std::string OWN = "i42";
inline const std::string OWN_KEY = "own-key-4242";
inline const std::string MANAGED = "i77";
inline const std::string MANAGED_KEY = "managed-key-7777";

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// app_config.json in the (test) data folder, and its bytes ("" when it cannot be read).
QString settings_file();
QByteArray settings_bytes();

// Counts the settings saves from its construction on (every save emits `changed` on the bus).
class SettingsWriteCounter {
public:
    SettingsWriteCounter();
    int count() const { return m_count; }

private:
    QObject m_context;
    std::atomic<int> m_count { 0 };
};

} // namespace bm::test
