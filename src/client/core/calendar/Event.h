#pragma once

#include <QList>
#include <QObject>
#include <QString>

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
