/*
 * Turns the --db text into a DatabaseLocation and opens a named QtSql connection for it.
 * parseDatabaseLocation picks the engine from the URL's scheme, and display gives a password-free
 * form that openConnection's errors use. A failed open removes the connection name again, so the
 * same name can be tried once more.
 */
#include "Database.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QUrl>

QString DatabaseLocation::display() const
{
    if (engine == Engine::Sqlite)
        return path;
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += user + u'@';
    return text + host + u':' + QString::number(port) + u'/' + name;
}

std::optional<DatabaseLocation> parseDatabaseLocation(const QString &text, QString *error)
{
    DatabaseLocation location;
    // Any text without either scheme, a relative path included, is a SQLite file; only empty text
    // is refused.
    if (!text.startsWith(QLatin1String("postgresql://")) && !text.startsWith(QLatin1String("postgres://"))) {
        if (text.isEmpty()) {
            *error = QStringLiteral("no database given");
            return std::nullopt;
        }
        location.path = text;
        return location;
    }
    location.engine = Engine::Postgresql;
    const QUrl url(text, QUrl::StrictMode);
    // Say nothing of the text itself: it may hold a password.
    if (!url.isValid() || url.host().isEmpty()) {
        *error = QStringLiteral("the PostgreSQL URL is malformed; use postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    // The check on userInfo also catches "app:@db", whose empty password password() does not
    // report.
    if (!url.password().isEmpty() || url.userInfo().contains(u':')) {
        *error = QStringLiteral("the PostgreSQL URL must not hold a password; set PGPASSWORD or use ~/.pgpass");
        return std::nullopt;
    }
    if (url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("the PostgreSQL URL takes no options; use postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    location.user = url.userName();
    location.host = url.host();
    location.port = url.port(5432);
    // A path of "/school" gives "school"; "/a/b" is refused below, and so is a missing path.
    location.name = url.path().mid(1);
    if (location.name.isEmpty() || location.name.contains(u'/')) {
        *error = QStringLiteral("the PostgreSQL URL names no database; use postgresql://USER@HOST:PORT/DBNAME");
        return std::nullopt;
    }
    return location;
}

bool openConnection(const DatabaseLocation &location, const QString &connectionName, QString *error)
{
    if (location.engine == Engine::Sqlite) {
        // These checks come before the open, which would otherwise create the file.
        const QFileInfo file(location.path);
        if (!file.absoluteDir().exists()) {
            *error = QStringLiteral("the folder of %1 does not exist").arg(location.path);
            return false;
        }
        if (file.exists() && !file.isFile()) {
            *error = QStringLiteral("%1 is not a file").arg(location.path);
            return false;
        }
    }
    // The lambda ends db's scope before removeDatabase, so no handle of the connection is still
    // alive when it is removed.
    const bool opened = [&] {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            location.engine == Engine::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), connectionName);
        if (location.engine == Engine::Sqlite) {
            db.setDatabaseName(location.path);
        } else {
            db.setHostName(location.host);
            db.setPort(location.port);
            db.setUserName(location.user);
            db.setDatabaseName(location.name);
            // A server that does not answer must not hold up start-up for long.
            db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=kelvra-server"));
        }
        if (db.open())
            return true;
        *error = QStringLiteral("cannot open %1: %2").arg(location.display(), db.lastError().text().trimmed());
        return false;
    }();
    if (!opened)
        QSqlDatabase::removeDatabase(connectionName);
    return opened;
}
