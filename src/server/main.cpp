/*
 * Sets up Qt's core application and returns runCli's exit code for its arguments.
 */
#include "cli/Cli.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-server"));
    return runCli(QCoreApplication::arguments());
}
