#pragma once

#include <QJsonObject>
#include <QString>

// The records of the lookup lists, one field per JSON member of the config
// reply, named after it. Every value is text as the backend sends it.

struct UserType {
    QString user_type_id;
    QString user_type_name;
};

struct User {
    QString user_id;
    QString user_name;
    QString user_type_id;
    QString version; // "" when the reply carried none
};

struct Plate {
    QString id;
    QString plate;
    QString version; // "" when the reply carried none
};

struct Student {
    QString student_id;
    QString student_name;
    QString version; // "" when the reply carried none
};

struct MeetingPlace {
    QString meeting_place_id;
    QString meeting_place_name;
    QString meeting_place_icon;
};

struct LessonType {
    QString lesson_type_id;
    QString lesson_type_name;
    QString lesson_type_icon;
};

struct ActivityType {
    QString activity_type_id;
    QString activity_type_name;
    QString activity_type_color;
    QString activity_type_icon;
    // "0" when the type is no practical instruction (theory, for instance)
    // and does not count towards the daily limit; optional, "" otherwise.
    QString activity_type_practical;
};

struct ActivityTime {
    QString activities_time_id;
    QString time;
};

Q_DECLARE_METATYPE(User)
