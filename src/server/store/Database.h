#pragma once

// Where the school's data lives: a SQLite file, or a PostgreSQL database
// named by a URL. Parses the --db argument and opens QtSql connections to it.

#include <QSqlDatabase>
#include <QString>

#include <optional>

enum class Engine { Sqlite, Postgresql };

struct DatabaseLocation {
    Engine engine = Engine::Sqlite;
    QString path; // SQLite: the database file
    // PostgreSQL. The password is never part of a location: libpq reads it
    // from PGPASSWORD or ~/.pgpass.
    QString user;
    QString host;
    int port = 5432;
    QString name;

    // For messages and logs; holds no secret.
    QString display() const;
};

// "postgresql://USER@HOST:PORT/DBNAME" (also "postgres://"; USER and PORT may
// be left out) names a PostgreSQL database; anything else is a SQLite file.
// A URL with a password, a query or a missing database name is refused with
// the reason in *error.
std::optional<DatabaseLocation> parseDatabaseLocation(const QString &text, QString *error);

// Adds a QtSql connection named connectionName for the location and opens
// it. SQLite: the file is created when missing (its folder must exist).
// On failure the connection is removed again and *error says why.
bool openConnection(const DatabaseLocation &location, const QString &connectionName, QString *error);
