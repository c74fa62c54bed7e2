// The student's record "Schülerakte" against the fake backend: opened from
// the students list and from a card's details, its summary, unpaid list and
// sum, rows that open the details, a change shown after a poll, and the
// printed record read back.
#include "PdfText.h"
#include "SchoolFixture.h"
#include "core/calendar/notify.h"
#include "core/printing/StudentRecordDocument.h"
#include "masterdata/StudentRecordScreen.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>

using namespace school;

namespace {

// Builds one appointment as the backend's reply holds it, for student 40: the type
// "Autobahnfahrten" gets type id 2 and colour #1E88E5, and any other type gets id 1 and #112233;
// instructor "7" is named Anna and any other id Ben; payment "1" shows as "bezahlt" and "0" as
// "offen".
QJsonObject lesson(const QString &id, const QString &day, const QString &hour, const QString &minutes,
                   const QString &type, const QString &instructorId, const QString &payment)
{
    const bool motorway = type == QLatin1String("Autobahnfahrten");
    return QJsonObject{{"activities_id", id},
                       {"students_id", "40"},
                       {"student_name", "Anna Berg"},
                       {"activities_date", day},
                       {"activities_hour", hour},
                       {"activities_time", minutes},
                       {"activity_type_id", motorway ? "2" : "1"},
                       {"activity_type_name", type},
                       {"activity_type_color", motorway ? "#1E88E5" : "#112233"},
                       {"lesson_type_id", "5"},
                       {"lesson_type_name", "Fahrstunde"},
                       {"user_id", instructorId},
                       {"user_name", instructorId == QLatin1String("7") ? "Anna" : "Ben"},
                       {"meeting_place_id", "7"},
                       {"meeting_place_name", "Schule"},
                       {"info", ""},
                       {"activity_payment", payment}};
}

// Past and future (the clock says 17 December 2026, 09:30), paid and unpaid,
// two types and two instructors, in no particular order.
QJsonArray reply()
{
    return {lesson("501", "2026-12-01", "10:00:00", "90", "Autobahnfahrten", "7", "1"),
            lesson("502", "2026-12-17", "09:00:00", "45", "Autobahnfahrten", "8", "0"),
            lesson("505", "2025-06-01", "08:00:00", "30", "Stadtfahrt", "8", "0"),
            lesson("503", "2026-12-17", "09:30:00", "45", "Autobahnfahrten", "7", "0"),
            lesson("504", "2027-01-05", "14:00:00", "45", "Stadtfahrt", "8", "1")};
}

// Reads the display text of every row in one column, in model order.
QStringList column(QTableView *view, int column)
{
    QStringList out;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        out << view->model()->index(row, column).data().toString();
    return out;
}

QStringList ids(const QList<Event> &events)
{
    QStringList out;
    for (const Event &event : events)
        out << event.activities_id;
    return out;
}

// The accessible names of the summary rows, one sentence per type, in screen order.
QStringList summary(StudentRecordScreen *screen)
{
    QStringList out;
    for (QWidget *row : screen->summaryRows())
        out << row->accessibleName();
    return out;
}

// Opens the record of student 40 over the calendar and waits for its load.
StudentRecordScreen *openRecord(MyApp &window, const QString &name = QStringLiteral("Anna Berg"))
{
    // After waiting for the load, it returns the screen even when the load never finishes, so the
    // caller's own checks report what went wrong.
    auto *screen = qobject_cast<StudentRecordScreen *>(window.context().navigator.push(
        QStringLiteral("/studentrecord"), QVariant::fromValue(studentrecord::StudentRef{"40", name})));
    if (screen && !QTest::qWaitFor([&] { return screen->isLoaded(); }))
        qWarning("the record did not load");
    return screen;
}
} // namespace

class tst_student_record : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Called before every test function and every data row, so each of them starts with
    // config::replaceDefault({}) applied afresh.
    void init() { config::replaceDefault({}); }

    void opensFromTheStudentsListAndFromACard();
    void summaryUnpaidAndSum();
    void rowOpensTheDetailsForWhoMayChangeIt_data();
    void rowOpensTheDetailsForWhoMayChangeIt();
    void changeShownAfterAPoll();
    void refusedOrFailedLoads_data();
    void refusedOrFailedLoads();
    void printedRecordReadBack();
    void barsStartInOneColumn();
    void instructorsRecordSaysWhoseItIs_data();
    void instructorsRecordSaysWhoseItIs();
};

void tst_student_record::opensFromTheStudentsListAndFromACard()
{
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(reply())));
    // The single calendar appointment 101 belongs to student 40, so its card opens the same record
    // as the list row.
    MyApp &window = *start(t, true, school::config(),
                           {lesson("101", "2026-12-17", "08:30:00", "45", "Stadtfahrt", "8", "1")});
    Navigator &nav = window.context().navigator;

    QWidget *list = nav.push(QStringLiteral("/students"));
    QWidget *row = list->findChildren<QWidget *>("row").first(); // "Anna Berg", id 40
    ui::click(ui::find<QToolButton>(row, "Schülerakte"));
    QCOMPARE(nav.routeNames(), QStringList({"/", "/students", "/studentrecord"}));
    QTRY_COMPARE(t.backend.requestsTo(kStudentRecord).size(), 1);
    // The request carries exactly the token and the student id, in this order.
    QCOMPARE(t.backend.requestsTo(kStudentRecord).first().fields,
             (QList<std::pair<QString, QString>>{{"token", "tok-1"}, {"student_id", "40"}}));
    auto *screen = top<StudentRecordScreen>(window);
    QTRY_VERIFY(screen->isLoaded());
    QCOMPARE(screen->record().appointments.size(), 5);
    // Two pops leave only the calendar root, where the card is opened from.
    nav.pop();
    nav.pop();

    // From a card's details, over them.
    Update *details = openCard(window, 0);
    QVERIFY(details);
    ui::click(ui::find<QToolButton>(details, "Schülerakte"));
    QCOMPARE(nav.routeNames(), QStringList({"/", "/update", "/studentrecord"}));
    // The second open sends a new request instead of reusing the first load.
    QTRY_COMPARE(t.backend.requestsTo(kStudentRecord).size(), 2);
    QCOMPARE(t.backend.requestsTo(kStudentRecord).last().field("student_id"), QStringLiteral("40"));
}

void tst_student_record::summaryUnpaidAndSum()
{
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(reply())));
    MyApp &window = *start(t);
    StudentRecordScreen *screen = openRecord(window);
    QVERIFY(screen);

    // By type: done before now, planned from now (09:30 itself is planned).
    QCOMPARE(summary(screen), QStringList({"Autobahnfahrten: 2 erledigt (135 Minuten), 1 geplant (45 Minuten)",
                                           "Stadtfahrt: 1 erledigt (30 Minuten), 1 geplant (45 Minuten)"}));
    // With the clock at 17.12.2026 09:30, 501 (90) and 502 (45, 09:00) are done motorway drives
    // (135 minutes), 503 at 09:30 is planned (45), 505 (30) is a done city drive and 504 (45) a
    // planned one.
    const studentrecord::Record &record = screen->record();
    QCOMPARE(record.types.size(), 2);
    QCOMPARE(record.types.at(0).doneMinutes, 135);
    QCOMPARE(record.types.at(0).plannedMinutes, 45);
    QCOMPARE(record.types.at(0).color, QStringLiteral("#1E88E5"));
    QCOMPARE(record.types.at(1).doneMinutes, 30);
    QCOMPARE(record.types.at(1).plannedMinutes, 45);
    // Screen readers hear the sentences.
    const QStringList heard = ui::accessibleNames(screen, QAccessible::StaticText);
    QVERIFY2(heard.contains("Autobahnfahrten: 2 erledigt (135 Minuten), 1 geplant (45 Minuten)"),
             qPrintable(heard.join('|')));

    // Unpaid: newest first, whoever's calendar.
    QCOMPARE(ids(record.unpaid), QStringList({"503", "502", "505"}));
    // The unpaid ones are 502, 503 and 505: 45 + 45 + 30 = 120 minutes.
    QVERIFY(ui::find<QLabel>(screen, "3 unbezahlte Termine, 120 Minuten"));
    QCOMPARE(column(screen->unpaidView(), 0), QStringList({"Do. 17.12.2026", "Do. 17.12.2026", "So. 01.06.2025"}));
    // All five: 90 + 45 + 30 + 45 + 45 = 255 minutes.
    QVERIFY(ui::find<QLabel>(screen, "Summe: 5 Termine, 255 Minuten"));

    // Every appointment, newest first, with its row.
    QTableView *all = screen->appointmentsView();
    // 504 (2027) is newest, then 503 at 09:30 before 502 at 09:00 on the same day, then 501, then
    // 505 from 2025.
    QCOMPARE(ids(record.appointments), QStringList({"504", "503", "502", "501", "505"}));
    QCOMPARE(all->model()->rowCount(), 5);
    QCOMPARE(column(all, 1), QStringList({"14:00", "09:30", "09:00", "10:00", "08:00"}));
    // The instructor column follows the ids above: 504, 502 and 505 are Ben's (8), and 503 and 501
    // are Anna's (7).
    QCOMPARE(column(all, 4), QStringList({"Ben", "Anna", "Ben", "Anna", "Ben"}));
    QCOMPARE(column(all, 6), QStringList({"bezahlt", "offen", "offen", "bezahlt", "offen"}));
}

void tst_student_record::rowOpensTheDetailsForWhoMayChangeIt_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<int>("row"); // of the full list, newest first
    QTest::addColumn<bool>("opens");
    QTest::addRow("administrator, a colleague's appointment") << true << 0 << true;
    QTest::addRow("instructor, own appointment") << false << 0 << true;
    // Row 0 is 504, Ben's appointment, and row 1 is 503, Anna's: Ben as instructor may open only
    // his own, while the administrator may open either.
    QTest::addRow("instructor, a colleague's appointment") << false << 1 << false;
}

void tst_student_record::rowOpensTheDetailsForWhoMayChangeIt()
{
    QFETCH(bool, admin);
    QFETCH(int, row);
    QFETCH(bool, opens);
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(reply())));
    MyApp &window = *start(t, admin); // administrator Anna (7) or instructor Ben (8)
    StudentRecordScreen *screen = openRecord(window);
    QVERIFY(screen);
    // Recording starts before the key press, so a refusal message it causes is caught.
    QSignalSpy messages(&window.context().messenger, &Messenger::shown);

    QTableView *all = screen->appointmentsView();
    all->setFocus();
    // The current index must be set on the focused view for Return to act on that row.
    all->setCurrentIndex(all->model()->index(row, 0));
    QTest::keyClick(all, Qt::Key_Return);
    if (!opens) {
        QCOMPARE(window.context().navigator.current(), screen);
        QVERIFY(!messages.isEmpty());
        return;
    }
    auto *details = top<Update>(window);
    QVERIFY(details);
    QCOMPARE(details->values().studentName, QStringLiteral("Anna Berg"));
    QCOMPARE(details->values().instructor, QStringLiteral("Ben"));
    // Row 0 is appointment 504: Ben, 5 January 2027.
    QCOMPARE(details->values().day, QDate(2027, 1, 5));

    // Saved, it is checked for overlaps against its own instructor's day,
    // not the shown calendar (the administrator's own).
    if (!admin)
        return;
    // The number of calendar requests before saving, so that at(calendars) below is the first one
    // made after the save.
    const int calendars = t.backend.requestsTo(kEvents).size();
    ui::click(ui::find<QPushButton>(details, "Aktualisieren"));
    QTRY_COMPARE(t.backend.requestsTo(kUpdateEvent).size(), 1);
    QCOMPARE(t.backend.requestsTo(kUpdateEvent).first().field("user_id"), QStringLiteral("8"));
    QVERIFY(t.backend.requestsTo(kEvents).size() > calendars);
    QCOMPARE(t.backend.requestsTo(kEvents).at(calendars).field("id"), QStringLiteral("8"));
}

void tst_student_record::changeShownAfterAPoll()
{
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(reply())));
    t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"17"}])"));
    MyApp &window = *start(t);
    notify &poller = window.context().poller;
    // The first check only records a baseline of 17; the record is opened after it, so its load
    // comes before any change.
    poller.check();
    QTRY_COMPARE(poller.lastValue(), std::optional<qint64>(17));
    StudentRecordScreen *screen = openRecord(window);
    QVERIFY(screen);
    const int loads = t.backend.requestsTo(kStudentRecord).size();

    // Another client pays 502 and books one more motorway drive.
    QJsonArray changed = reply();
    // Index 1 of the reply is 502, which becomes paid.
    QJsonObject paid = changed.at(1).toObject();
    paid["activity_payment"] = "1";
    changed[1] = paid;
    changed.append(lesson("506", "2026-12-20", "11:00:00", "45", "Autobahnfahrten", "7", "0"));
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(changed)));
    // A new value 18 counts as a change, and the poll reloads the open record once.
    t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"18"}])"));
    poller.check();
    QTRY_COMPARE(t.backend.requestsTo(kStudentRecord).size(), loads + 1);
    // Motorway now has 503 and the new 506 planned, 45 + 45 = 90 minutes, while the done drives
    // stay at 135.
    QTRY_COMPARE(summary(screen).value(0),
                 QStringLiteral("Autobahnfahrten: 2 erledigt (135 Minuten), 2 geplant (90 Minuten)"));
    // 502 is paid now and drops out; the new 506 is the newest unpaid one.
    QCOMPARE(ids(screen->record().unpaid), QStringList({"506", "503", "505"}));
    QCOMPARE(screen->appointmentsView()->model()->rowCount(), 6);

    // A reload that fails keeps what is shown and says so.
    t.backend.setAnswer(kStudentRecord, FakeBackend::json("{}", 500));
    t.backend.setAnswer(kNotify, FakeBackend::json(R"([{"value":"19"}])"));
    // Created before the poll, so the one finished load of the failed reload is counted.
    QSignalSpy finished(screen, &StudentRecordScreen::loadFinished);
    poller.check();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(screen->appointmentsView()->model()->rowCount(), 6);
    QVERIFY(ui::find<QLabel>(screen, "Nicht aktuell: die Schülerakte konnte nicht neu geladen werden."));
}

void tst_student_record::refusedOrFailedLoads_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown"); // the notice, or the route on top
    QTest::addRow("unknown student") << 200 << QByteArray(R"({"successful":"false","error":"unknown student"})")
                                     << "Diesen Schüler gibt es nicht mehr.";
    QTest::addRow("server error") << 500 << QByteArray(R"({"successful":"false","error":"internal error"})")
                                  << "Die Schülerakte konnte nicht geladen werden.";
    QTest::addRow("not a list") << 200 << QByteArray(R"([{"activities_id":1}])")
                                << "Die Schülerakte konnte nicht geladen werden.";
    // A list holding an error object for an invalid token; the expected result is the login route
    // on top and a cleared login flag, not a notice.
    QTest::addRow("invalid token") << 200 << QByteArray(R"([{"error":"invalid token"}])") << "/login";
}

void tst_student_record::refusedOrFailedLoads()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(body, status));
    MyApp &window = *start(t);
    auto *screen = qobject_cast<StudentRecordScreen *>(window.context().navigator.push(
        QStringLiteral("/studentrecord"), QVariant::fromValue(studentrecord::StudentRef{"40", "Anna Berg"})));
    QVERIFY(screen);
    if (shown.startsWith(u'/')) {
        QTRY_COMPARE(window.context().navigator.routeNames().last(), shown);
        QCOMPARE(t.settings().value("login").toBool(), false);
        return;
    }
    QSignalSpy finished(screen, &StudentRecordScreen::loadFinished);
    QTRY_COMPARE(finished.size(), 1);
    // A failed first load leaves the screen unloaded, and only the notice is shown.
    QVERIFY(!screen->isLoaded());
    QVERIFY(ui::find<QLabel>(screen, shown));
    // Nothing to print yet.
    ui::click(ui::find<QToolButton>(&window, "Drucken"));
    // With no loaded record, printing creates no job.
    QVERIFY(t.printer->jobs.isEmpty());
}

void tst_student_record::printedRecordReadBack()
{
    // 120 appointments: three pages of at most 50 rows; a name beyond WinAnsi.
    QJsonArray many;
    int minutes = 0;
    // Every third day from 5 January 2026 (the last is 28 December 2026): every third appointment
    // lasts 90 minutes, so 40 × 90 + 80 × 45 = 7200 minutes; every fourth is unpaid, 30 in all, of
    // which 10 (every twelfth) last 90, so 900 + 20 × 45 = 1800 minutes.
    for (int i = 0; i < 120; ++i) {
        const QDate day = QDate(2026, 1, 5).addDays(i * 3);
        const int length = i % 3 == 0 ? 90 : 45;
        minutes += length;
        many.append(lesson(QString::number(1000 + i), day.toString(Qt::ISODate), "10:00:00", QString::number(length),
                           i % 2 ? "Autobahnfahrten" : "Stadtfahrt", "7", i % 4 == 0 ? "0" : "1"));
    }
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(many)));
    MyApp &window = *start(t);
    StudentRecordScreen *screen = openRecord(window, QStringLiteral("Łucja Wiśniewska"));
    QVERIFY(screen);
    ui::click(ui::find<QToolButton>(&window, "Drucken"));
    QTRY_COMPARE(t.printer->jobs.size(), 1);
    const QByteArray pdf = t.printer->jobs.first().bytes.pdf;
    QVERIFY2(!pdf.isEmpty(), qPrintable(t.printer->jobs.first().bytes.error));

    // 120 rows at 50 per page: 50, 50 and 20.
    QCOMPARE(pdftext::pageCount(pdf), 3);
    // Each row prints one date as dd.mm.yyyy; the header's date is written out ("17. Dezember
    // 2026") and does not match, so the counts add up to the number of rows.
    const QRegularExpression rowDay(QStringLiteral("\\b\\d\\d\\.\\d\\d\\.\\d{4}\\b"));
    int rows = 0;
    for (int page = 0; page < 3; ++page) {
        const int onPage = int(pdftext::text(pdf, page).count(rowDay));
        QVERIFY2(onPage <= studentrecord::kRowsPerPage, qPrintable(QString::number(onPage)));
        rows += onPage;
    }
    QCOMPARE(rows, 120);
    const QString text = pdftext::text(pdf);
    QVERIFY(text.contains(QStringLiteral("Schülerakte: Łucja Wiśniewska")));
    // The document's title metadata, not just its visible text.
    QCOMPARE(pdftext::title(pdf), QStringLiteral("Schülerakte: Łucja Wiśniewska"));
    QVERIFY(text.contains(QStringLiteral("Summe: 120 Termine, %1 Minuten").arg(minutes)));
    QVERIFY(text.contains(QStringLiteral("Unbezahlt: 30 Termine, 1800 Minuten")));
    QVERIFY(text.contains(QStringLiteral("Datum: 17. Dezember 2026")));
    QVERIFY(text.contains(studentrecord::schoolAddress().line1));
    // The font must be embedded under that name for the name's characters to be printed.
    QVERIFY(pdftext::fonts(pdf).contains(QStringLiteral("LiberationSans")));
}

// Each type's bar starts in one column, whatever the length of its line.
void tst_student_record::barsStartInOneColumn()
{
    QJsonArray appointments = reply();
    // A third type with a long name, so a bar placed just after its own line would start further
    // right than the others.
    appointments.append(
        lesson("506", "2026-11-02", "18:00:00", "90", "Nachtfahrt über Land und durch den Wald", "7", "1"));
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(appointments)));
    MyApp &window = *start(t);
    StudentRecordScreen *screen = openRecord(window);
    QVERIFY(screen);
    const QList<QWidget *> lines = screen->summaryRows();
    const QList<QWidget *> bars = screen->summaryBars();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(bars.size(), 3);
    // Waits until the layout has given the bars their geometry.
    QTRY_VERIFY(bars.first()->width() > 0 && bars.first()->isVisible());
    for (int i = 0; i < 3; ++i) {
        const QPoint bar = bars.at(i)->mapTo(screen, QPoint(0, 0));
        const QPoint line = lines.at(i)->mapTo(screen, QPoint(0, 0));
        QCOMPARE(bar.x(), bars.first()->mapTo(screen, QPoint(0, 0)).x());
        QVERIFY(bar.x() >= line.x() + lines.at(i)->sizeHint().width()); // beside its whole line
        // The centres of bar and line must lie within 2 pixels of each other vertically.
        QVERIFY(qAbs(bar.y() + bars.at(i)->height() / 2 - line.y() - lines.at(i)->height() / 2) <= 2);
    }
}

void tst_student_record::instructorsRecordSaysWhoseItIs_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addRow("administrator: every appointment") << true;
    QTest::addRow("instructor: their own alone") << false;
}

// The backend gives an instructor only the student's appointments in their
// own calendar: the screen and the printed record say so.
void tst_student_record::instructorsRecordSaysWhoseItIs()
{
    QFETCH(bool, admin);
    QJsonArray appointments;
    // For the instructor only Ben's (8) appointments are kept: 502, 505 and 504, three of the
    // five.
    for (const QJsonValue &one : reply())
        if (admin || one.toObject().value("user_id").toString() == QLatin1String("8"))
            appointments.append(one);
    TestApp t;
    t.backend.setAnswer(kStudentRecord, FakeBackend::json(json(appointments)));
    MyApp &window = *start(t, admin); // administrator Anna, or instructor Ben
    StudentRecordScreen *screen = openRecord(window);
    QVERIFY(screen);
    const QString said = QStringLiteral("Nur Ihre eigenen Termine mit diesem Schüler: Termine bei anderen "
                                        "Fahrlehrern sind nicht enthalten.");
    // The notice is shown, and heard by screen readers, only on the instructor's record.
    QCOMPARE(ui::find<QLabel>(screen, said) != nullptr, !admin);
    QCOMPARE(ui::accessibleNames(screen, QAccessible::StaticText).contains(said), !admin);

    ui::click(ui::find<QToolButton>(&window, "Drucken"));
    QTRY_COMPARE(t.printer->jobs.size(), 1);
    // simplified() joins text broken over lines in the PDF, so a wrapped sentence still matches.
    const QString text = pdftext::text(t.printer->jobs.first().bytes.pdf).simplified();
    QCOMPARE(text.contains(QStringLiteral("Nur die Termine bei Ben: Termine bei anderen Fahrlehrern sind nicht "
                                          "enthalten.")),
             !admin);
    QCOMPARE(text.contains(QStringLiteral("Termine bei anderen Fahrlehrern")), !admin);
    // The sum counts what the backend returned: five for the administrator, three for the
    // instructor.
    QVERIFY(text.contains(QStringLiteral("Summe: %1 Termine").arg(appointments.size())));
}

QTEST_MAIN(tst_student_record)
#include "tst_student_record.moc"
