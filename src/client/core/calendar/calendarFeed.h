#pragma once
// core/calendar/: the shown instructor's calendar subscription on the server.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class Backend;
struct url;

// The calendar feed that phones and calendar programs subscribe to: whether
// the instructor has one and since when, a new address (made once, shown
// once: the server keeps only a hash of its secret), and its end.
namespace calendarFeed {

enum class Action { Show, Renew, Revoke };

struct Outcome {
    enum class Kind {
        Done, // the state below is the server's
        Refused, // the server said no (error says why)
        Failed, // an answer that is no state (a server error, an unreadable reply)
        Unreachable, // no answer
        TokenRefused, // the login screen has been asked for
    };
    Kind kind = Kind::Failed;
    bool subscribed = false;
    QDateTime created; // UTC, when subscribed
    QString path; // a renewed feed's path ("/ical/<secret>.ics"); empty otherwise
    QString error;
};

// Sends action for the instructor's calendar and calls done once with what
// came back; screen is the asking screen (replaced by the login screen when
// the token is refused).
void send(Backend &backend, int instructorId, Action action, QObject *screen,
          std::function<void(const Outcome &)> done);

// The address a calendar program subscribes to: the feed's path on the backend's host.
QUrl address(const url &endpoints, const QString &path);

} // namespace calendarFeed
