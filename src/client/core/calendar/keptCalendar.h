#pragma once

#include "core/appointments/Event.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <optional>

// The last calendar loaded whole, kept in one file that only the user may
// read, so that a start without the server still shows it.
namespace keptCalendar {

struct Kept {
    int instructor = 0; // whose calendar it is
    QDateTime loadedAt;
    QMap<QDate, QList<Event>> events;
};

// Replaces the file at path (creating its folder) with the appointments of
// instructor as loaded at loadedAt; false when it cannot be written.
bool write(const QString &path, const Kept &kept);
// The kept calendar; nullopt when there is no file or it cannot be read.
std::optional<Kept> read(const QString &path);
// Removes the file, if there is one.
void remove(const QString &path);

} // namespace keptCalendar
