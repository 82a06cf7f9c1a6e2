// Process entry of Brindlemar.
#include "core/app_config.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // Organisation and application names decide where the per-user settings live; they are set before
    // anything reads a setting so that start-up and the GUI share one folder.
    QCoreApplication::setOrganizationName(QLatin1String(bm::ORGANIZATION_NAME));
    QCoreApplication::setApplicationName(QLatin1String(bm::APPLICATION_NAME));
    // The start-up sequence and the GUI start are not built yet.
    return 0;
}
