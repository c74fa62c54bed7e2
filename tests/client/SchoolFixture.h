#pragma once
// A small school for the screen tests: lookup lists with duplicate names and
// defaults placed after other entries, two appointments on 17 December 2026,
// and helpers to start signed in and wait for the lists.

#include "Endpoints.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "appointments/Add.h"
#include "appointments/Update.h"
#include "calendar/AppointmentList.h"
#include "calendar/Home.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace school {
using namespace endpoint;

inline QJsonArray records(const QStringList &keys, const QList<QStringList> &rows)
{
    QJsonArray out;
    for (const QStringList &row : rows) {
        QJsonObject o;
        for (int i = 0; i < keys.size(); ++i)
            o.insert(keys.at(i), row.value(i));
        out.append(o);
    }
    return out;
}

// The lookup lists. The defaults of a new appointment ("15", "Fahrstunde",
// "Autobahnfahrten", "Schule") are never first; "Autobahnfahrten" and
// "Jan Ost" appear twice; the last student has id 41 with a higher id above.
inline QJsonObject config()
{
    QJsonObject c;
    c.insert("activity_time", records({"activities_time_id", "time"}, {{"1", "45"}, {"2", "15"}, {"3", "90"}}));
    c.insert("activity_type",
             records({"activity_type_id", "activity_type_name", "activity_type_color", "activity_type_icon"},
                     {{"1", "Stadtfahrt", "#112233"},
                      {"2", "Autobahnfahrten", "#1E88E5"},
                      {"3", "Pruefungsfahrt", "#E53935"},
                      {"9", "Autobahnfahrten", "#1E88E5"}}));
    c.insert("lesson_type", records({"lesson_type_id", "lesson_type_name", "lesson_type_icon"},
                                    {{"4", "Theorie"}, {"5", "Fahrstunde"}}));
    c.insert("meeting_place", records({"meeting_place_id", "meeting_place_name", "meeting_place_icon"},
                                      {{"6", "Bahnhof"}, {"7", "Schule"}}));
    c.insert("students", records({"student_id", "student_name"},
                                 {{"40", "Anna Berg"}, {"50", "Jan Ost"}, {"12", "ANDREAS Kurz"}, {"41", "Jan Ost"}}));
    c.insert("plates", records({"id", "plate"}, {{"1", "B-KL 123"}, {"2", "M-AB 45"}, {"3", "B-KL 123"}}));
    c.insert("users", records({"user_id", "user_name", "user_type_id"}, {{"7", "Anna", "1"}, {"8", "Ben", "2"}}));
    c.insert("user_type", records({"user_type_id", "user_type_name"}, {{"1", "Administrator"}, {"2", "Fahrlehrer"}}));
    return c;
}

inline QJsonObject event(const QString &id, const QString &student, const QString &hour, const QString &payment,
                         const QString &meetingPlace = QStringLiteral("Schule"))
{
    return QJsonObject{{"activities_id", id},
                       {"student_name", student},
                       {"activities_date", "2026-12-17"},
                       {"activities_hour", hour},
                       {"activities_time", "45"},
                       {"activity_type_name", "Stadtfahrt"},
                       {"activity_type_color", "#112233"},
                       {"lesson_type_name", "Theorie"},
                       {"user_name", "Ben"},
                       {"meeting_place_name", meetingPlace},
                       {"info", "Spiegel"},
                       {"activity_payment", payment}};
}

inline QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
inline QByteArray json(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// Signs in (user 7 "Anna" or 8 "Ben"), answers config and events, and waits
// until the calendar holds both.
inline MyApp *start(TestApp &t, bool admin = true, const QJsonObject &lists = config(),
                    const QJsonArray &events = {event("101", "Jan Ost", "08:30:45", "1"),
                                                event("102", "Anna Berg", "10:00:00", "0")})
{
    config::replaceDefault({});
    t.backend.setAnswer(kConfig, FakeBackend::json(json(lists)));
    t.backend.setAnswer(kEvents, FakeBackend::json(json(events)));
    t.presetSignedIn(admin, admin ? 7 : 8, admin ? QStringLiteral("Anna") : QStringLiteral("Ben"));
    MyApp &window = t.start();
    window.context().messenger.setDisplayMs(60); // queued messages follow quickly
    const bool ready = QTest::qWaitFor([&] {
        return config::defaultConfig.students.has_value()
               && window.context().calendar.selectedEvents().value().size() == events.size();
    });
    if (!ready)
        qWarning("the school did not load");
    return &window;
}

// The screen on top.
template <typename T>
T *top(MyApp &window)
{
    return qobject_cast<T *>(window.context().navigator.current());
}
// Taps the floating "+" and "Ereignis": the new-appointment screen.
inline Add *openAdd(MyApp &window)
{
    auto *plus = ui::find<QToolButton>(&window, "Hinzufügen");
    if (!plus)
        return nullptr;
    ui::click(plus);
    auto *choice = window.findChild<QDialog *>("choice");
    if (!choice || !choice->isVisible())
        return nullptr;
    auto *entry = ui::find<QPushButton>(choice, "Ereignis");
    if (!entry)
        return nullptr;
    ui::click(entry);
    return top<Add>(window);
}

// Taps the card at position in the calendar's list: the details screen.
inline Update *openCard(MyApp &window, int position)
{
    auto *home = window.findChild<Home *>();
    AppointmentList *list = home->appointmentList();
    const QRect card = list->visualRect(list->model()->index(position, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, card.center());
    return top<Update>(window);
}

} // namespace school
