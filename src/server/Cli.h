#pragma once

// The kelvra-server command line: serve, add-user, demo, backup, restore.

#include <QStringList>

namespace kelvra::server {

// Runs the sub-command named in arguments (arguments[0] is the program) and
// returns the exit code. serve runs the event loop until SIGTERM or SIGINT.
int runCli(const QStringList &arguments);

} // namespace kelvra::server
