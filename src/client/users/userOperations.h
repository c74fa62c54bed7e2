#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

struct AppContext;
class calendarOperations;

// The instructor switch: which user's calendar the calendar screen shows.
class userOperations final {
public:
    // Stores userId (decimal text, "007" is 7) under "currentId" and userName
    // under "currentUser", asks the calendar to reload and shows that name,
    // then closes screen. The signed-in identity, token and administrator flag
    // stay. An id that is not a decimal integer changes nothing and is
    // reported with a message.
    static void changeUser(AppContext &app, const QString &userId, const QString &userName,
                           calendarOperations &calendar, QPointer<QWidget> screen);
};
