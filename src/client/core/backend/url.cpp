/*
 * Builds the endpoint table: each operation's URL is https, the configured host, a fixed path and
 * the same query, made once at construction.
 */
#include "url.h"

namespace {
QUrl endpoint(const QString &apiHost, const char *path)
{
    QUrl u(QStringLiteral("https://") + apiHost);
    u.setPath(QString::fromLatin1(path));
    // StrictMode takes the query as already percent-encoded text; on a parse error Qt marks the
    // URL invalid instead of correcting it.
    u.setQuery(QStringLiteral("q=%7Bhttps%7D"), QUrl::StrictMode);
    return u;
}
} // namespace

// The members are initialised in the order url.h declares them, each from the same host, so a
// changed host needs a new url object.
url::url(const QString &apiHost)
    : apiLogin(endpoint(apiHost, "/api/login/index.php"))
    , apiConfig(endpoint(apiHost, "/api/config/index.php"))
    , apiEvents(endpoint(apiHost, "/api/events/index.php"))
    , apiCheck(endpoint(apiHost, "/api/notify/index.php"))
    , apiAddEvents(endpoint(apiHost, "/api/addevent/index.php"))
    , apiAddEventSeries(endpoint(apiHost, "/api/addevents/index.php"))
    , apiUpdateEvent(endpoint(apiHost, "/api/updateevent/index.php"))
    , apiDeleteEvent(endpoint(apiHost, "/api/deleteevent/index.php"))
    , apiAddUser(endpoint(apiHost, "/api/adduser/index.php"))
    , apiUpdateUser(endpoint(apiHost, "/api/updateuser/index.php"))
    , apiDeleteUser(endpoint(apiHost, "/api/deleteuser/index.php"))
    , apiAddStudent(endpoint(apiHost, "/api/addstudent/index.php"))
    , apiUpdateStudent(endpoint(apiHost, "/api/updatestudent/index.php"))
    , apiDeleteStudent(endpoint(apiHost, "/api/deletestudent/index.php"))
    , apiAddPlate(endpoint(apiHost, "/api/addplate/index.php"))
    , apiUpdatePlate(endpoint(apiHost, "/api/updateplate/index.php"))
    , apiDeletePlate(endpoint(apiHost, "/api/deleteplate/index.php"))
    , apiStudentRecord(endpoint(apiHost, "/api/studentrecord/index.php"))
    , apiCalendarFeed(endpoint(apiHost, "/api/calendarfeed/index.php"))
    , apiUpdateActivityType(endpoint(apiHost, "/api/updateactivitytype/index.php"))
    , apiEventHistory(endpoint(apiHost, "/api/eventhistory/index.php"))
    , apiDeletedEvents(endpoint(apiHost, "/api/deletedevents/index.php"))
    , apiRestoreEvent(endpoint(apiHost, "/api/restoreevent/index.php"))
{ }
