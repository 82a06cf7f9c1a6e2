/*
 * Finds and reads the settings file in the application's data folder, and counts change signals
 * over a connection that ends with the counter's own context object.
 */
#include "tests/support/settings_fixtures.h"

#include "core/settings/app_config.h"
#include "core/base/data_dirs.h"
#include "tests/support/test_files.h"

namespace bm::test {

QString settings_file() { return app_data_dir() + QStringLiteral("/app_config.json"); }

QByteArray settings_bytes() { return read_all(settings_file()); }

SettingsWriteCounter::SettingsWriteCounter()
{
    QObject::connect(get_app_config_bus(), &AppConfigBus::changed, &m_context, [this](const Json&) { ++m_count; });
}

} // namespace bm::test
