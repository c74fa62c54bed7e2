#pragma once

#include <QString>
#include <QUrl>

// The backend's endpoint table: one https URI per operation under the host
// setting (host or host:port), each with the query q=%7Bhttps%7D.
struct url {
    explicit url(const QString &apiHost);

    QUrl apiLogin;
    QUrl apiConfig;
    QUrl apiEvents;
    QUrl apiCheck;
    QUrl apiAddEvents;
    QUrl apiAddEventSeries; // one appointment on several days, stored whole or not at all
    QUrl apiUpdateEvent;
    QUrl apiDeleteEvent;
    QUrl apiAddUser;
    QUrl apiUpdateUser;
    QUrl apiDeleteUser;
    QUrl apiAddStudent;
    QUrl apiUpdateStudent;
    QUrl apiDeleteStudent;
    QUrl apiAddPlate;
    QUrl apiUpdatePlate;
    QUrl apiDeletePlate;
    QUrl apiStudentRecord;
    QUrl apiCalendarFeed; // show, renew or end the shown instructor's calendar subscription
    QUrl apiUpdateActivityType; // administrators: whether a type counts as practical instruction
    QUrl apiEventHistory; // what became of one appointment, newest first
    QUrl apiDeletedEvents; // administrators: the appointments deleted within the kept days
    QUrl apiRestoreEvent; // brings a deleted appointment back under its id
};
