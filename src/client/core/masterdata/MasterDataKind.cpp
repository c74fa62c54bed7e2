/*
 * Builds the two master-data descriptors, students and licence plates, each once on first call as
 * a function-local static. The Records template binds a descriptor's function pointers to one list
 * of config::defaultConfig through member pointers. Screens can then read and rename records in
 * place without knowing which list they hold. Every read goes to the current defaultConfig, so
 * lists replaced by replaceDefault after a fetch show at once.
 */
#include "MasterDataKind.h"

#include "core/config/Config.h"

namespace {
// The accessors of one lookup list of defaultConfig.
template <auto List, auto Id, auto Text, auto Version>
struct Records {
    // The list and the record fields are chosen at compile time by member pointers, giving one
    // instantiation per list.
    static bool loaded() { return (config::defaultConfig.*List).has_value(); }
    static qsizetype count() { return loaded() ? (config::defaultConfig.*List)->size() : 0; }
    // There is no bounds or loaded() check here. Callers keep the position below count(), which is
    // 0 while the list was never fetched.
    static QString idAt(qsizetype i) { return (*(config::defaultConfig.*List))[i].*Id; }
    static QString textAt(qsizetype i) { return (*(config::defaultConfig.*List))[i].*Text; }
    // This writes straight into defaultConfig; the config::public name lists are not refilled,
    // since only replaceDefault does that.
    static void setTextAt(qsizetype i, const QString &text) { (*(config::defaultConfig.*List))[i].*Text = text; }
    static QString versionAt(qsizetype i) { return (*(config::defaultConfig.*List))[i].*Version; }
    static void setVersionAt(qsizetype i, const QString &version)
    {
        (*(config::defaultConfig.*List))[i].*Version = version;
    }

    // This fills all seven function pointers, so a descriptor built through into() has none left
    // null.
    static void into(MasterDataKind &kind)
    {
        kind.loaded = &loaded;
        kind.count = &count;
        kind.idAt = &idAt;
        kind.textAt = &textAt;
        kind.setTextAt = &setTextAt;
        kind.versionAt = &versionAt;
        kind.setVersionAt = &setVersionAt;
    }
};
} // namespace

const MasterDataKind &studentsKind()
{
    static const MasterDataKind kind = [] {
        MasterDataKind k;
        k.listTitle = QStringLiteral("Schüler");
        k.addRoute = QStringLiteral("/addstudent");
        k.addTitle = QStringLiteral("Schüler Hinzufügen");
        k.fieldLabel = QStringLiteral("Name des Schüler");
        k.textField = QStringLiteral("studentname");
        k.textMember = QStringLiteral("student_name");
        k.idMember = QStringLiteral("student_id");
        k.addedMessage = QStringLiteral("Student hinzugefügt.");
        k.textNoun = QStringLiteral("Der Name");
        k.takenText = QStringLiteral("Einen Schüler „%1“ gibt es schon.");
        k.inUseText = QStringLiteral("„%1“ hat noch Termine und kann daher nicht gelöscht werden.");
        k.goneText = QStringLiteral("Diesen Schüler gibt es nicht mehr.");
        // Students keep the add screen open after an add and get a record route. Plates close it
        // and leave recordRoute empty, which means no record screen.
        k.closeAfterAdd = false;
        k.recordRoute = QStringLiteral("/studentrecord");
        k.addEndpoint = &url::apiAddStudent;
        k.updateEndpoint = &url::apiUpdateStudent;
        k.deleteEndpoint = &url::apiDeleteStudent;
        Records<&Config::Lists::students, &Student::student_id, &Student::student_name, &Student::version>::into(k);
        return k;
    }();
    return kind;
}

const MasterDataKind &platesKind()
{
    static const MasterDataKind kind = [] {
        MasterDataKind k;
        k.listTitle = QStringLiteral("Kennzeichen");
        k.addRoute = QStringLiteral("/addplate");
        k.addTitle = QStringLiteral("Kennzeichen Hinzufügen");
        k.fieldLabel = QStringLiteral("Kennzeichen");
        k.textField = QStringLiteral("plate");
        k.textMember = QStringLiteral("plate");
        k.idMember = QStringLiteral("id");
        k.addedMessage = QStringLiteral("Kennzeichen hinzugefügt.");
        k.textNoun = QStringLiteral("Das Kennzeichen");
        k.takenText = QStringLiteral("Das Kennzeichen „%1“ gibt es schon.");
        k.inUseText = QStringLiteral("„%1“ wird noch gebraucht und kann daher nicht gelöscht werden.");
        k.goneText = QStringLiteral("Dieses Kennzeichen gibt es nicht mehr.");
        k.closeAfterAdd = true;
        k.addEndpoint = &url::apiAddPlate;
        k.updateEndpoint = &url::apiUpdatePlate;
        k.deleteEndpoint = &url::apiDeletePlate;
        Records<&Config::Lists::plates, &Plate::id, &Plate::plate, &Plate::version>::into(k);
        return k;
    }();
    return kind;
}
