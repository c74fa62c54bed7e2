#pragma once

// An events reply of the backend's plain shape, for the client benchmarks.

#include <QByteArray>
#include <QDate>
#include <QString>

// count appointments spread over the days from first to last, both included.
inline QByteArray eventsReply(int count, const QDate &first, const QDate &last)
{
    QByteArray out = "[";
    const qint64 days = first.daysTo(last) + 1;
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out +=
            QStringLiteral(
                R"({"activities_id":"%1","students_id":"%2","student_name":"Schülerin Nummer %2",)"
                R"("activities_date":"%3","activities_hour":"%4:15:00","activities_time":"45",)"
                R"("activity_type_id":"2","activity_type_name":"Autobahnfahrten","activity_type_color":"#1E88E5",)"
                R"("lesson_type_id":"1","lesson_type_name":"Fahrstunde","user_id":"7","user_name":"Jana Becker",)"
                R"("meeting_place_id":"1","meeting_place_name":"Schule","info":"Bitte pünktlich","activity_payment":"%5"})")
                .arg(i + 1)
                .arg(i % 400)
                .arg(first.addDays(i % days).toString(Qt::ISODate))
                .arg(8 + i % 10, 2, 10, QLatin1Char('0'))
                .arg(i % 2)
                .toUtf8();
    }
    return out + "]";
}
