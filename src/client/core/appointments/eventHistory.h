#pragma once

#include "Event.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class Backend;

// What became of one appointment ("Verlauf"): the history the backend keeps
// of each create, change, delete and restore, and the German words for it.
namespace eventHistory {

// One field of a change, as the backend names it, from what to what
// (display texts: names for ids).
struct Change {
    QString field; // "activity_payment", "student_id", …
    QString from;
    QString to;
};

struct Entry {
    QDateTime at; // local time
    QString user;
    QString action; // "created", "changed", "deleted", "restored", "removed"
    QList<Change> changes;
};

// The German label of a field ("Datum", "bezahlt", …); the name itself when unknown.
QString labelOf(const QString &field);
// A value as the user reads it: a date "dd.MM.yyyy", a start "HH:mm", a
// payment "ja"/"nein", nothing "–".
QString valueText(const QString &field, const QString &value);
// "bezahlt: nein → ja".
QString changeText(const Change &change);
// "18.12.2026 10:15 · anna: bezahlt: nein → ja"; an action without changes
// in words ("angelegt", "gelöscht", "wiederhergestellt", "endgültig entfernt").
QString lineOf(const Entry &entry);

// The values of shown that current has otherwise, field by field, as the
// form shows them (names, not ids).
QList<Change> differences(const Event &shown, const Event &current);

// Reads a history reply: nullopt when it is no array of such objects.
std::optional<QList<Entry>> read(const QJsonValue &reply);
// Fetches the history of the appointment with id; done(nullopt) when it
// could not be read (no answer, refused, unreadable).
void fetch(Backend &backend, const QString &id, std::function<void(const std::optional<QList<Entry>> &)> done);

} // namespace eventHistory
