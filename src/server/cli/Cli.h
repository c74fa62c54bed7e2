#pragma once

// The command layer: the kelvra-server command line (serve, add-user, demo, backup, restore, copy,
// activity-type).

#include <QStringList>

// Runs the sub-command named in arguments (arguments[0] is the program) and
// returns the exit code. serve runs the event loop until SIGTERM or SIGINT.
int runCli(const QStringList &arguments);
