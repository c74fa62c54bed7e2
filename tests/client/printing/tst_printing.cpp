// The print action of the calendar: the choice "Wählen", the weekly-plan
// path with its warning and "currentDate", the storage-permission check,
// and the output procedure with its files and the print service.
#include "Endpoints.h"
#include "PdfText.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "core/calendar/calendarOperations.h"
#include "core/store/LoginState.h"
#include "printing/savePdfAndPrint.h"
#include "shell/Messenger.h"
#include "shell/Navigator.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using Status = StoragePermission::Status;

using namespace endpoint;

namespace {

// Three events on two days: one at 14:30 and one at 08:00 on the first day, and one three days
// later. The 08:00 event has a different activity type from the other two.
QByteArray eventsReply()
{
    return R"([
      {"activities_id":"1","student_name":"Jürgen","activities_date":"2026-12-14","activities_hour":"14:30:00",
       "activities_time":"45","activity_type_name":"Fahrstunde","activity_type_color":"#00ff00","activity_payment":"1"},
      {"activities_id":"2","student_name":"Özlem","activities_date":"2026-12-14","activities_hour":"08:00:00",
       "activities_time":"90","activity_type_name":"Pruefungsfahrt","activity_type_color":"#ff0000","activity_payment":"0"},
      {"activities_id":"3","student_name":"Lena","activities_date":"2026-12-17","activities_hour":"10:00:00",
       "activities_time":"45","activity_type_name":"Fahrstunde","activity_type_color":"#00ff00","activity_payment":"1"}
    ])";
}

// The whole client, signed in, its calendar loaded.
struct Signed {
    // TestApp supplies the fake backend, files, printer, permission, directories and settings that
    // the tests inspect.
    TestApp t;
    MyApp *window = nullptr;

    // By default signs in as administrator with user id 7. The constructor returns once the
    // calendar holds events on two days or the wait times out.
    explicit Signed(bool admin = true)
    {
        t.backend.setAnswer(kEvents, FakeBackend::json(eventsReply()));
        t.backend.setAnswer(kConfig, FakeBackend::json("{}"));
        t.presetSignedIn(admin, 7, QStringLiteral("Anna"));
        window = &t.start();
        // A timeout only warns, so the test then fails at its own assertions rather than here.
        if (!QTest::qWaitFor([&] { return calendar().events.size() == 2; }))
            qWarning("calendar not loaded");
    }
    calendarOperations &calendar() { return t.app().calendar; }
    QStringList routes() { return t.app().navigator.routeNames(); }
    QString documents() const { return t.directories->documents(); }
    // Sheets are dialogs found by name under the main window; the result is nullptr when none is
    // open.
    QDialog *sheet(const QString &name) { return ui::find<QDialog>(window, name); }

    // Taps the print action and a choice of "Wählen".
    void choose(const QString &entry)
    {
        // Taps "Drucken" only when the choice is not already open, so a second call reuses the
        // open sheet. A failed QVERIFY here returns only from this helper.
        if (!sheet("Wählen")) {
            QToolButton *print = ui::find<QToolButton>(window, "Drucken");
            QVERIFY(print);
            ui::click(print);
        }
        QPushButton *button = ui::find<QPushButton>(window, entry);
        QVERIFY(button);
        ui::click(button);
    }
};

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class tst_printing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void printActionForAdministratorsOnly_data();
    void printActionForAdministratorsOnly();
    void weeklyPlanWrittenReadBackAndPrinted_data();
    void weeklyPlanWrittenReadBackAndPrinted();
    void weeklyPlanFromTheDrawnMoment();
    void noSelectedDayWarnsAndWritesNothing();
    void choiceWaitsUnderTheManualScreen();
    void weeklyPlanFailuresAreTold_data();
    void weeklyPlanFailuresAreTold();
    void storagePermission_data();
    void storagePermission();
    void mobileWeeklyPlanAsksForStorageFirst();
    void readFileByte();
};

void tst_printing::printActionForAdministratorsOnly_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addRow("administrator") << true;
    QTest::addRow("instructor") << false;
}

void tst_printing::printActionForAdministratorsOnly()
{
    QFETCH(bool, admin);
    Signed s(admin);
    QToolButton *print = ui::find<QToolButton>(s.window, "Drucken");
    QToolButton *logout = ui::find<QToolButton>(s.window, "Abmelden");
    QVERIFY(logout);
    // The print action exists only for administrators, and then it sits to the left of the logout
    // button.
    QCOMPARE(print != nullptr, admin);
    if (admin)
        QVERIFY(print->mapTo(s.window, QPoint()).x() < logout->mapTo(s.window, QPoint()).x());
}

void tst_printing::weeklyPlanWrittenReadBackAndPrinted_data()
{
    QTest::addColumn<bool>("earlierPrint");
    QTest::addRow("first print") << false;
    QTest::addRow("file of an earlier print") << true;
}

void tst_printing::weeklyPlanWrittenReadBackAndPrinted()
{
    QFETCH(bool, earlierPrint);
    Signed s;
    const QString written = s.documents() + "/PDFTable.pdf";
    // A file left from an earlier print is removed before the new one is created, which adds
    // "remove" to the front of the expected log.
    if (earlierPrint) {
        QDir().mkpath(s.documents());
        QFile old(written);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older plan, much longer than nothing at all");
    }
    s.calendar().onDaySelected(QDateTime(QDate(2026, 12, 14), QTime(0, 0), Qt::UTC), s.calendar().focusedDay);
    s.choose("Wochenplan");

    QTRY_COMPARE(s.t.printer->jobs.size(), 1);
    const QStringList expected = earlierPrint ? QStringList{"remove", "create", "write", "read", "print"}
                                              : QStringList{"create", "write", "read", "print"};
    // Order of file work: create and write the PDF, read it back, then hand the bytes read to the
    // printer.
    QCOMPARE(s.t.outputLog, expected);
    QCOMPARE(s.t.files->paths.first(), written);
    // The read-back path is joined with QDir::separator() while the written one uses a slash; both
    // are checked as recorded.
    QCOMPARE(s.t.files->paths.last(), s.documents() + QDir::separator() + "PDFTable.pdf");

    const KeepingPrintService::Job &job = s.t.printer->jobs.first();
    QCOMPARE(job.jobName, QStringLiteral("Document"));
    QCOMPARE(job.proposed.id(), QPageSize::A4);
    QCOMPARE(job.bytes.error, QString());
    // The job carries the bytes now in the file; with an earlier print these differ from the old
    // content written above.
    QCOMPARE(job.bytes.pdf, fileContent(written));
    const QString text = pdftext::text(job.bytes.pdf);
    QVERIFY2(text.contains("14.12.2026 - Anna's Kalender"), qPrintable(text));
    // The 08:00 event, shown with the "PF-" prefix, comes before the 14:30 one, so events of a day
    // are listed by time.
    QVERIFY(text.indexOf("PF-Özlem") < text.indexOf("Jürgen"));
    QVERIFY(text.contains("Lena"));
    // The tapped day is stored under "currentDate" in UTC with milliseconds.
    QCOMPARE(s.t.settings().value("currentDate").toString(), QStringLiteral("2026-12-14 00:00:00.000Z"));

    // The print service has returned; the choice is still there for the next print.
    QTRY_VERIFY(!s.t.printer->jobs.first().done);
    // After printing, both the choice sheet and its route stay open for another print.
    QVERIFY(s.sheet("Wählen"));
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen"}));
}

void tst_printing::weeklyPlanFromTheDrawnMoment()
{
    // No day tapped: the calendar's drawing chose the current moment.
    Signed s;
    // Without a tap, the calendar already holds a selectedDay taken from the test clock's moment
    // when it was drawn.
    QVERIFY(s.calendar().selectedDay);
    s.choose("Wochenplan");
    QTRY_COMPARE(s.t.printer->jobs.size(), 1);
    // Unlike the tapped day, this stored moment carries no UTC marker.
    QCOMPARE(s.t.settings().value("currentDate").toString(), QStringLiteral("2026-12-17 09:30:00.000"));
    const QString text = pdftext::text(s.t.printer->jobs.first().bytes.pdf);
    QVERIFY(text.contains("17.12.2026 - Anna's Kalender"));
    // The week counted from the later day leaves out the first day's events.
    QVERIFY(!text.contains("Jürgen")); // the 14th is not in the week from the 17th
}

void tst_printing::noSelectedDayWarnsAndWritesNothing()
{
    Signed s;
    // With selectedDay cleared, the weekly plan refuses before any file work.
    s.calendar().selectedDay.reset();
    s.choose("Wochenplan");
    QDialog *warning = s.sheet("Warnung");
    QVERIFY(warning);
    QVERIFY(ui::find<QLabel>(warning, "Sie müssen einen Tag auswählen."));
    // The warning is pushed as a route above the choice and popped again by its "OK".
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen", "Warnung"}));
    ui::click(ui::find<QPushButton>(warning, "OK"));
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen"}));
    QVERIFY(s.sheet("Wählen"));
    // The short wait lets any delayed output reach the log before the log is checked to be empty.
    QTest::qWait(20);
    QCOMPARE(s.t.outputLog, QStringList());
    QVERIFY(!s.t.settings().contains("currentDate"));
}

void tst_printing::choiceWaitsUnderTheManualScreen()
{
    Signed s;
    s.choose("Manuel");
    // The manual screen is pushed above the choice, which is hidden while the screen is shown and
    // returns after "Zurück".
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen", "/manuel_print"}));
    QVERIFY(!s.sheet("Wählen"));
    ui::click(ui::find<QToolButton>(s.window, "Zurück"));
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen"}));
    QDialog *choice = s.sheet("Wählen");
    QVERIFY(choice);
    // A tap beside the panel closes the choice.
    QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(5, choice->height() - 5));
    QCOMPARE(s.routes(), QStringList{"/"});
}

void tst_printing::weeklyPlanFailuresAreTold_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("printFailure");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QString>("message");
    // Each failure message is this sentence followed by the failing step's text or the printer's
    // error.
    const QString failed = QStringLiteral("Der Wochenplan konnte nicht gedruckt werden. ");
    // A failing file step stops before printing, so no job is recorded; a printer failure still
    // records its one job.
    QTest::addRow("file cannot be made") << "create"
                                         << "" << 0 << failed + "create schlug fehl";
    QTest::addRow("file cannot be written") << "write"
                                            << "" << 0 << failed + "write schlug fehl";
    QTest::addRow("file cannot be read back") << "read"
                                              << "" << 0 << failed + "read schlug fehl";
    QTest::addRow("print fails") << ""
                                 << "Drucker nicht bereit" << 1 << failed + "Drucker nicht bereit";
    QTest::addRow("printed") << ""
                             << "" << 1 << "";
}

void tst_printing::weeklyPlanFailuresAreTold()
{
    QFETCH(QString, failing);
    QFETCH(QString, printFailure);
    QFETCH(int, jobs);
    QFETCH(QString, message);
    Signed s;
    s.t.files->failing = failing;
    s.t.printer->failure = printFailure;
    QSignalSpy shown(&s.t.app().messenger, &Messenger::shown);
    s.choose("Wochenplan");
    // A fixed wait is used because on failure no job appears that QTRY could wait for.
    QTest::qWait(50);
    QCOMPARE(s.t.printer->jobs.size(), jobs);
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen"}));
    // Exactly one message is shown on failure and none on success.
    QCOMPARE(shown.size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(shown.first().first().toString(), message);
}

void tst_printing::storagePermission_data()
{
    // requests holds the answers to successive request calls and statuses those to status calls;
    // calls is the expected call log.
    QTest::addColumn<QList<Status>>("requests");
    QTest::addColumn<QList<Status>>("statuses");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("warning");
    QTest::addRow("granted at once") << QList<Status>{Status::Granted, Status::Granted} << QList<Status>{}
                                     << QStringList{"request", "request", "status", "status"} << true << "";
    QTest::addRow("refused for good: settings warning")
        << QList<Status>{Status::PermanentlyDenied} << QList<Status>{} << QStringList{"request", "settings"} << false
        << "Da Sie die Anfrage dauerhaft abgelehnt haben, müssen Sie dies in den Einstellungen zulassen.";
    // Three plain requests and one "request manage" use up the four refusals, and a final status
    // check refuses too, so the warning is shown.
    QTest::addRow("refused again: asks twice more, then warns")
        << QList<Status>{Status::Denied, Status::Denied, Status::Denied, Status::Denied}
        << QList<Status>{Status::Denied} << QStringList{"request", "request", "request", "request manage", "status"}
        << false << "Sie müssen dieser Anfrage zustimmen.";
    // The third request grants, both status calls follow, and no warning is shown.
    QTest::addRow("granted at the third ask")
        << QList<Status>{Status::Denied, Status::Denied, Status::Granted, Status::Granted} << QList<Status>{}
        << QStringList{"request", "request", "request", "request manage", "status", "status"} << true << "";
    // Restricted statuses make the answer false, yet no warning is shown.
    QTest::addRow("restricted: no warning") << QList<Status>{} << QList<Status>{Status::Restricted, Status::Restricted}
                                            << QStringList{"request", "request", "status", "status"} << false << "";
}

void tst_printing::storagePermission()
{
    QFETCH(QList<Status>, requests);
    QFETCH(QList<Status>, statuses);
    QFETCH(QStringList, calls);
    QFETCH(bool, granted);
    QFETCH(QString, warning);
    ScriptedPermission permission;
    for (Status s : requests)
        permission.requests.enqueue(s);
    for (Status s : statuses)
        permission.statuses.enqueue(s);
    QString warned;
    std::optional<bool> answer;
    checkStoragePermission(
        permission,
        [&](const QString &text, std::function<void()> onOk) {
            warned = text;
            onOk(); // the user taps "OK"
        },
        [&](bool ok) { answer = ok; });
    QTRY_VERIFY(answer.has_value());
    // After the answer, a short wait lets any further permission call reach the log before it is
    // compared.
    QTest::qWait(10);
    QCOMPARE(*answer, granted);
    QCOMPARE(permission.calls, calls);
    QCOMPARE(warned, warning);
}

void tst_printing::mobileWeeklyPlanAsksForStorageFirst()
{
    Signed s;
    // On Android the weekly plan asks for storage permission before writing; the queued answer is
    // a permanent refusal.
    s.t.app().platform.kind = PlatformKind::Android;
    s.t.permission->requests.enqueue(Status::PermanentlyDenied);
    s.choose("Wochenplan");
    QTRY_VERIFY(s.sheet("Warnung"));
    // Stored before the permission was asked for, so also when it is refused.
    QCOMPARE(s.t.settings().value("currentDate").toString(), QStringLiteral("2026-12-17 09:30:00.000"));
    ui::click(ui::find<QPushButton>(s.sheet("Warnung"), "OK"));
    // After "OK" the permanent refusal leads to the settings call, and nothing is written.
    QCOMPARE(s.t.permission->calls, (QStringList{"request", "settings"}));
    QCOMPARE(s.routes(), (QStringList{"/", "Wählen"}));
    QCOMPARE(s.t.outputLog, QStringList());

    // Granted now: written to the external directory, read back through the same path.
    s.choose("Wochenplan");
    QTRY_COMPARE(s.t.printer->jobs.size(), 1);
    const QString written = s.t.directories->root.filePath("external") + "/PDFTable.pdf";
    // Create, write and read all use the same path under the "external" directory.
    QCOMPARE(s.t.files->paths, (QStringList{written, written, written}));
    QCOMPARE(s.t.printer->jobs.first().bytes.pdf, fileContent(written));
}

void tst_printing::readFileByte()
{
    QTemporaryDir dir;
    // The file name contains a non-ASCII letter and a blank.
    const QString path = dir.filePath("Ä b.pdf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.3");
    file.close();
    LocalFiles files;
    QCOMPARE(printing::_readFileByte(files, path).pdf, QByteArray("%PDF-1.3"));
    // A file URL is accepted as well as a plain path.
    QCOMPARE(printing::_readFileByte(files, QUrl::fromLocalFile(path).toString()).pdf, QByteArray("%PDF-1.3"));
    const PrintService::Bytes missing = printing::_readFileByte(files, dir.filePath("fehlt.pdf"));
    QVERIFY(missing.pdf.isEmpty());
    // A missing file yields no bytes and an error that names the file.
    QVERIFY(missing.error.contains("fehlt.pdf"));
}

QTEST_MAIN(tst_printing)
#include "tst_printing.moc"
