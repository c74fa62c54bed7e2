#pragma once
// core/config/: the lookup lists of the school, fetched with every calendar reload.

#include "records.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

// The lookup lists: their shape (Lists) and their reading and writing as
// JSON. An instance is the shared holder whose changed() says that the lists
// were fetched again; the lists themselves are config::defaultConfig.
class Config final : public QObject {
    Q_OBJECT
public:
    explicit Config(QObject *parent = nullptr);

    // The eight lists, each absent until fetched; named construction leaves
    // the ones not named absent.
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

    // Reads the eight arrays of a config reply; nullopt when a member is
    // missing, an element is not an object or a value is not text.
    static std::optional<Lists> fromJson(const QJsonObject &json);
    // The same eight members, each record as an object of its members.
    static QJsonObject toJson(const Lists &lists);

    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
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

// Fetches the lists with the stored token: a readable reply replaces them;
// holder is told after any reply with a status (also one other than 200),
// not after an unreadable one or when the backend cannot be reached.
void getConfig(Backend &backend, Config &holder);
// The same, then done(replaced) once the reply was read or the backend
// could not be reached; replaced tells whether the lists are new.
void getConfig(Backend &backend, Config &holder, std::function<void(bool replaced)> done);
// The same fetch with the token given.
void getConfig(Backend &backend, const QString &token, Config &holder);
} // namespace config
