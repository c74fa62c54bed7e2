#pragma once

// What a new school starts with: the lookup lists every database holds, and
// the optional demo school for trying kelvra out.

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

class QSqlDatabase;

class Store;

// User types ("1" the administrators), lesson types, appointment types with
// colours, meeting places and durations. Part of the first schema migration.
bool insertLookupData(QSqlDatabase &db);

struct DemoAccount {
    QString name;
    QByteArray password;
    bool admin = false;
};

// Fills an empty school with instructors, students, plates and appointments
// around `today`. Every account gets a random password, returned once here.
// Slow: hashes each password.
bool createDemoSchool(Store &store, const QDate &today, QList<DemoAccount> *accounts, QString *error);
