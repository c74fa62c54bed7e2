/*
 * Keeps the last whole calendar as one compact JSON file and reads it back. write turns every
 * Event into an object through the eventMembers table and stores the objects beside the instructor
 * and the load time. read returns that array through eventsReader::readEvents, so both depend on
 * the same member names. The file is replaced through QSaveFile, so a failed write leaves the
 * previous file in place.
 */
#include "keptCalendar.h"

#include "core/appointments/eventsReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace keptCalendar {

bool write(const QString &path, const Kept &kept)
{
    // The appointments as the events reply has them, so that its reader reads them back.
    QJsonArray items;
    for (const QList<Event> &day : kept.events)
        for (const Event &e : day) {
            QJsonObject o;
            for (const EventMember &member : eventMembers)
                o.insert(QLatin1String(member.name.data(), qsizetype(member.name.size())), e.*member.field);
            items.append(o);
        }
    const QJsonObject file{{QStringLiteral("instructor"), kept.instructor},
                           {QStringLiteral("loaded_at"), kept.loadedAt.toString(Qt::ISODateWithMs)},
                           {QStringLiteral("events"), items}};

    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return false;
    // The result is ignored, so a folder whose permissions cannot be changed still gets the file.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    // Only the user may read it, from its first byte on.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    out.write(QJsonDocument(file).toJson(QJsonDocument::Compact));
    // Until commit the previous file stays untouched; commit reports false when any write failed.
    return out.commit();
}

std::optional<Kept> read(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll());
    const QJsonObject file = doc.object();
    Kept kept;
    // A missing or non-numeric instructor reads as 0.
    kept.instructor = file.value(QStringLiteral("instructor")).toInt();
    kept.loadedAt = QDateTime::fromString(file.value(QStringLiteral("loaded_at")).toString(), Qt::ISODateWithMs);
    eventsReader::DatedEvents read;
    // doc.object() of a non-object document is empty, so the reads above are harmless before this
    // check rejects it.
    if (!doc.isObject() || !kept.loadedAt.isValid() || !file.value(QStringLiteral("events")).isArray()
        || !eventsReader::readEvents(file.value(QStringLiteral("events")).toArray(), &read))
        return std::nullopt;
    for (auto &[day, e] : read)
        kept.events[day].append(std::move(e));
    return kept;
}

void remove(const QString &path)
{
    // A missing file or a failed removal is silently ignored.
    QFile::remove(path);
}

} // namespace keptCalendar
