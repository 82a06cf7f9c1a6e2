// Process entry of Brindlemar.
#include <QCoreApplication>

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    // Organisation and application names decide where the per-user settings live; they are set before
    // anything reads a setting so that start-up and the GUI share one folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Quelva GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Brindlemar"));
    // The start-up sequence and the GUI start are not built yet.
    return 0;
}
