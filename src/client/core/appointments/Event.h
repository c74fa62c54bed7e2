#pragma once

#include <QDate>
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
    // The appointment's own ids, as the reply carried them (empty when it
    // carried none): a save sends them for the fields the user left alone.
    QString students_id;
    QString activity_type_id;
    QString lesson_type_id;
    QString user_id;
    QString meeting_place_id;
    // The version of the appointment as the reply carried it ("" when it
    // carried none): a change sends it, and the server refuses the change
    // when the appointment was changed since.
    QString version;

    // The day of an appointment's date text: its first ten characters read
    // as "yyyy-MM-dd"; invalid when they are not such a date.
    static QDate parseDay(QStringView text);
};
Q_DECLARE_METATYPE(Event)

// The members of an appointment in the events reply, each with the field it
// fills: the one list that both readers of the reply (EventsReader.h) go by.
// Every member listed is text; members not listed are passed over.
struct EventMember {
    std::string_view name;
    QString Event::*field;
};
inline constexpr EventMember eventMembers[] = {
    {"activities_id", &Event::activities_id},
    {"students_id", &Event::students_id},
    {"student_name", &Event::student_name},
    {"activities_date", &Event::activities_date},
    {"activities_hour", &Event::activities_hour},
    {"activities_time", &Event::activities_time},
    {"activity_type_id", &Event::activity_type_id},
    {"activity_type_name", &Event::activity_type_name},
    {"activity_type_color", &Event::activity_type_color},
    {"lesson_type_id", &Event::lesson_type_id},
    {"lesson_type_name", &Event::lesson_type_name},
    {"user_id", &Event::user_id},
    {"user_name", &Event::user_name},
    {"meeting_place_id", &Event::meeting_place_id},
    {"meeting_place_name", &Event::meeting_place_name},
    {"info", &Event::info},
    {"activity_payment", &Event::activity_payment},
    {"version", &Event::version},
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
