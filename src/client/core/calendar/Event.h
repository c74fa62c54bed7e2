#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <string_view>

// One appointment as the events reply delivers it; every field is text.
struct Event {
    QString activities_id;
    QString student_name;
    QString activities_date; // "yyyy-MM-dd"
    QString activities_hour; // "HH:mm:ss"
    QString activities_time; // minutes
    QString activity_type_name; // "Pruefungsfahrt" marks an exam drive
    QString activity_type_color; // "#RRGGBB"
    QString lesson_type_name;
    QString user_name;
    QString meeting_place_name;
    QString info;
    QString activity_payment; // "1" when paid
};

// The members of an appointment in the events reply, each with the field it
// fills: the one list that both readers of the reply (EventsReader.h) go by.
// The five ids are read (they must be text like every member here) but not
// kept; members not listed are passed over.
struct EventMember {
    std::string_view name;
    QString Event::*field; // nullptr: read, not kept
};
inline constexpr EventMember eventMembers[] = {
    {"activities_id", &Event::activities_id},
    {"students_id", nullptr},
    {"student_name", &Event::student_name},
    {"activities_date", &Event::activities_date},
    {"activities_hour", &Event::activities_hour},
    {"activities_time", &Event::activities_time},
    {"activity_type_id", nullptr},
    {"activity_type_name", &Event::activity_type_name},
    {"activity_type_color", &Event::activity_type_color},
    {"lesson_type_id", nullptr},
    {"lesson_type_name", &Event::lesson_type_name},
    {"user_id", nullptr},
    {"user_name", &Event::user_name},
    {"meeting_place_id", nullptr},
    {"meeting_place_name", &Event::meeting_place_name},
    {"info", &Event::info},
    {"activity_payment", &Event::activity_payment},
};

// An observable list of appointments: changed() fires when the value is set.
class EventList final : public QObject {
    Q_OBJECT
public:
    explicit EventList(QList<Event> value, QObject *parent = nullptr)
        : QObject(parent)
        , m_value(std::move(value))
    { }
    const QList<Event> &value() const { return m_value; }
    void setValue(QList<Event> value)
    {
        m_value = std::move(value);
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    QList<Event> m_value;
};
