#pragma once

#include "records.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

// The eight lookup lists, each absent until set. Also the shared holder whose
// changed() says that the lists were fetched again (the lists themselves are
// in defaultConfig).
class Config final : public QObject {
    Q_OBJECT
public:
    explicit Config(QObject *parent = nullptr);

    // Named construction: any of the eight lists, the others stay absent.
    struct Lists {
        std::optional<QList<ActivityTime>> activityTime;
        std::optional<QList<ActivityType>> activityType;
        std::optional<QList<LessonType>> lessonType;
        std::optional<QList<MeetingPlace>> meetingPlace;
        std::optional<QList<Student>> students;
        std::optional<QList<Plate>> plates;
        std::optional<QList<User>> users;
        std::optional<QList<UserType>> userType;
    };
    explicit Config(Lists lists, QObject *parent = nullptr);

    // Reads the eight arrays of a config reply; nullopt when a member is
    // missing, an element is not an object or a value is not text.
    static std::optional<Lists> fromJson(const QJsonObject &json);
    // The same eight members, each record as an object of its members.
    static QJsonObject toJson(const Lists &lists);

    const Lists &lists() const { return m_lists; }
    const std::optional<QList<ActivityTime>> &activityTime() const { return m_lists.activityTime; }
    const std::optional<QList<ActivityType>> &activityType() const { return m_lists.activityType; }
    const std::optional<QList<LessonType>> &lessonType() const { return m_lists.lessonType; }
    const std::optional<QList<MeetingPlace>> &meetingPlace() const { return m_lists.meetingPlace; }
    const std::optional<QList<Student>> &students() const { return m_lists.students; }
    const std::optional<QList<Plate>> &plates() const { return m_lists.plates; }
    const std::optional<QList<User>> &users() const { return m_lists.users; }
    const std::optional<QList<UserType>> &userType() const { return m_lists.userType; }

    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    Lists m_lists;
};

class Backend;

// The lists of the latest successful fetch and the names that fill the
// suggestion and drop-down fields; position i of a name list is record i of
// the matching list.
namespace config {
extern Config::Lists defaultConfig;
extern QStringList publicPlates;
extern QStringList publicStudents;
extern QStringList publicactivityTime;
extern QStringList publiclessonType;
extern QStringList publicactivityType;
extern QStringList publicusers;
extern QStringList publicuserType;
extern QStringList publicmeetingPlace;

// Replaces defaultConfig and refills the name lists.
void replaceDefault(Config::Lists lists);

// Fetches the lists: a readable reply replaces them; holder is told after
// any reply with a status (also one other than 200), not after an
// unreadable one or when the backend cannot be reached.
void getConfig(Backend &backend, const QString &token, Config &holder);
} // namespace config
