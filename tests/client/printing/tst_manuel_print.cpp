// The manual working-time entries: instructor and date, the row editor
// with its suggestions, the list kept in order of start, removing and
// editing rows, and "Print" with its failures.
#include "Endpoints.h"
#include "PdfText.h"
#include "TestApp.h"
#include "app/MyApp.h"
#include "core/calendar/calendarOperations.h"
#include "core/config/Config.h"
#include "core/printing/DateText.h"
#include "printing/ManuelPrintOptions.h"
#include "shell/Navigator.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

using namespace endpoint;

namespace {
// The whole client, signed in, on the manual entries screen.
struct Screen {
    TestApp t;
    MyApp *window = nullptr;
    ManuelPrintOptions *screen = nullptr;

    // Answers the events request with an empty list and the config request with an empty object
    // before the client starts, so its first loads find data. It then waits for the calendar's
    // current user before pushing "/manuel_print". If that wait times out, the constructor only
    // warns and goes on. screen is null when the pushed page is not a ManuelPrintOptions.
    explicit Screen(bool admin = true, const QString &name = QStringLiteral("Anna"))
    {
        t.backend.setAnswer(kEvents, FakeBackend::json("[]"));
        t.backend.setAnswer(kConfig, FakeBackend::json("{}"));
        t.presetSignedIn(admin, 7, name);
        window = &t.start();
        if (!QTest::qWaitFor([&] { return t.app().calendar.currentUser.has_value(); }))
            qWarning("calendar not loaded");
        // qobject_cast gives null if the navigator returns some other page; the tests then fail at
        // their first lookup on screen.
        screen = qobject_cast<ManuelPrintOptions *>(t.app().navigator.push("/manuel_print"));
    }

    // Searches the whole window, not only the screen, because editors and alerts open as dialogs
    // of their own; null when no dialog has that name.
    QDialog *sheet(const QString &name) { return ui::find<QDialog>(window, name); }
    // Clicks the add button and looks for the editor at once; the result is null if the dialog is
    // not there yet.
    QDialog *openEditor()
    {
        ui::click(ui::find<QToolButton>(screen, "Hinzufügen"));
        return sheet("Edit Printing Options");
    }
    QFrame *tile(const QString &student) { return ui::find<QFrame>(screen, student); }
    // Press and release fall on one point with a 650 ms pause between them, so the gesture is a
    // hold rather than a click.
    void longPress(QWidget *w)
    {
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::qWait(650);
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(20, 10));
    }
    // Holds a row's tile until its editor opens; null when none opened.
    QDialog *holdForEditor(const QString &student)
    {
        longPress(tile(student));
        QDialog *editor = nullptr;
        // The predicate stores each lookup in editor, so the dialog found on the successful try is
        // the one returned.
        const bool opened = QTest::qWaitFor([&] { return (editor = sheet("Edit Printing Options")) != nullptr; });
        return opened ? editor : nullptr;
    }
    void save(QDialog *editor) { ui::click(ui::find<QPushButton>(editor, "Speichern")); }
    // Adds a row at the clock's time, its student picked from the suggestions.
    void addRow(const QTime &at, const QString &student)
    {
        // The editor takes its start time from the clock, so the clock is set first. For example,
        // QTime(14, 30) gives a row starting 2026-12-17 14:30.
        t.clock->time = QDateTime(QDate(2026, 12, 17), at);
        QDialog *editor = openEditor();
        // Only the first two letters are typed, e.g. "Ma" for "Max Müller". That also offers "Mara
        // Ost", so pick chooses by the full name.
        pick(ui::find<QLineEdit>(editor, "Name des Fahschülers"), student.left(2), student);
        save(editor);
    }
    // Types typed into a suggestion field and picks name from its list.
    static void pick(QLineEdit *field, const QString &typed, const QString &name)
    {
        ui::click(field);
        ui::type(field, typed);
        // Expects the field to own a QCompleter child; its popup is the list that the suggestions
        // appear in.
        QAbstractItemView *popup = field->findChild<QCompleter *>()->popup();
        // QTRY_VERIFY and QFAIL return only from pick; the calling test goes on to its own checks.
        QTRY_VERIFY(popup->isVisible());
        // Scans the popup's rows for an exact match and clicks the centre of that row, so the
        // completer's own activation sets the text.
        for (int row = 0; row < popup->model()->rowCount(); ++row) {
            const QModelIndex index = popup->model()->index(row, 0);
            if (index.data().toString() == name) {
                QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(index).center());
                return;
            }
        }
        QFAIL(qPrintable(name + " not suggested"));
    }
};

} // namespace

class tst_manuel_print : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void instructor_data();
    void instructor();
    void dateFieldInGerman();
    void listKeepsStartOrder();
    void newRowTakesWhatTheDialogShows();
    void suggestionsCountOnlyWhenPicked_data();
    void suggestionsCountOnlyWhenPicked();
    void pickedTimeBecomesTheStart();
    void editingUntouchedKeepsTheRow();
    void removingIsImmediateAndStays();
    void printsTheRecord();
    void failedPrintShowsItsErrorAndKeepsTheRows_data();
    void failedPrintShowsItsErrorAndKeepsTheRows();
    void correctedPrintPlacesTheSumRowAsTheFirstWould();
};

// QtTest runs init before every test function, so lists changed by one test do not reach the next.
// The first items here are the editor's defaults: "45" for the working time and "Autobahnfahrten"
// for the activity.
void tst_manuel_print::init()
{
    config::publicusers = {"Ben", "Anna"};
    config::publicStudents = {"Max Müller", "Lena Klein", "Mara Ost"};
    config::publicPlates = {"B-KV 12", "M-AB 99"};
    config::publicactivityTime = {"45", "90", "15"};
    config::publicactivityType = {"Autobahnfahrten", "Nachtfahrt"};
}

// An administrator gets the drop-down, and the model takes the calendar's user even when that name
// is missing from the list. A plain instructor gets no drop-down, and the model holds the literal
// "NULL".
void tst_manuel_print::instructor_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("currentUser");
    QTest::addColumn<QString>("printed");
    QTest::addRow("administrator, name in the list") << true << "Anna"
                                                     << "Anna";
    QTest::addRow("administrator, name not in the list") << true << "Zoe"
                                                         << "Zoe";
    QTest::addRow("instructor: no choice") << false << "Anna"
                                           << "NULL";
}

void tst_manuel_print::instructor()
{
    QFETCH(bool, admin);
    QFETCH(QString, currentUser);
    QFETCH(QString, printed);
    Screen s(admin, currentUser);
    QComboBox *instructor = ui::find<QComboBox>(s.screen, "Name des Fahrlehrers");
    QCOMPARE(instructor != nullptr, admin);
    QCOMPARE(s.screen->model().instructorName, printed);
    if (!instructor)
        return;
    // What the drop-down shows first is the calendar's instructor.
    QCOMPARE(instructor->currentIndex() >= 0 ? instructor->currentText() : instructor->placeholderText(), currentUser);
    instructor->setFocus();
    // In {"Ben", "Anna"}, "Anna" is index 1, so Up moves to "Ben". With no current item, Down
    // selects index 0, which is also "Ben".
    QTest::keyClick(instructor, currentUser == "Anna" ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(s.screen->model().instructorName, QStringLiteral("Ben"));
}

void tst_manuel_print::dateFieldInGerman()
{
    Screen s;
    QDateEdit *date = ui::find<QDateEdit>(s.screen, "Datum");
    QVERIFY(date);
    // The field shows the clock's day as dd.MM.yyyy, while the model keeps the clock's full time
    // of day.
    QCOMPARE(date->text(), QStringLiteral("17.12.2026"));
    QCOMPARE(s.screen->model().date, QStringLiteral("2026-12-17 09:30:00.000"));
    date->setFocus();
    // Stepping the date resets the model's time to midnight, as the next check shows with
    // 00:00:00.000.
    QTest::keyClick(date, Qt::Key_Up); // the day
    QCOMPARE(date->text(), QStringLiteral("18.12.2026"));
    QCOMPARE(s.screen->model().date, QStringLiteral("2026-12-18 00:00:00.000"));
}

void tst_manuel_print::listKeepsStartOrder()
{
    Screen s;
    // The rows are added out of start order (14:30, 08:00, 11:15); both the list and the tiles'
    // vertical positions must come out sorted by start.
    s.addRow(QTime(14, 30), "Max Müller");
    s.addRow(QTime(8, 0), "Lena Klein");
    s.addRow(QTime(11, 15), "Mara Ost");
    QStringList order;
    for (const PrintingOptions &r : s.screen->printingList())
        order << r.studentName;
    QCOMPARE(order, (QStringList{"Lena Klein", "Mara Ost", "Max Müller"}));
    QVERIFY(s.tile("Lena Klein")->y() < s.tile("Mara Ost")->y());
    QVERIFY(s.tile("Mara Ost")->y() < s.tile("Max Müller")->y());
    // The description is the activity, then "start - end". Both read 08:00 because a new row's end
    // equals its start.
    QCOMPARE(s.tile("Lena Klein")->accessibleDescription(), QStringLiteral("Autobahnfahrten\n08:00 - 08:00"));
}

void tst_manuel_print::newRowTakesWhatTheDialogShows()
{
    Screen s;
    QDialog *editor = s.openEditor();
    QVERIFY(editor);
    // A new editor shows the first working time, the payment "bei Fahrlehrer" and the clock's
    // time.
    QCOMPARE(ui::find<QComboBox>(editor, "Arbeitszeit")->currentText(), QStringLiteral("45"));
    QCOMPARE(ui::find<QComboBox>(editor, "Zahlung der Fahrstunde bei")->currentText(),
             QStringLiteral("bei Fahrlehrer"));
    QCOMPARE(ui::find<QTimeEdit>(editor, "Uhrzeit von")->text(), QStringLiteral("09:30"));
    s.save(editor);
    QCOMPARE(s.screen->printingList().size(), 1);
    const QString now = QStringLiteral("2026-12-17 09:30:00.000");
    // Fields in order: start, end, activity, payment, working minutes, other minutes, student, A
    // or S, plate, start km, end km. The other minutes also default to "45", and the untouched
    // text fields stay empty.
    QCOMPARE(s.screen->printingList().first(),
             (PrintingOptions{now, now, "Autobahnfahrten", "bei Fahrlehrer", "45", "45", "", "A", "", "", ""}));
    // Saving closes the editor without leaving or adding a route.
    QCOMPARE(s.t.app().navigator.routeNames(), (QStringList{"/", "/manuel_print"}));
}

// A text typed but never picked from the suggestions is saved as empty, even when it spells a
// listed value exactly ("B-KV 12"). Lower-case "ma" still offers "Mara Ost".
void tst_manuel_print::suggestionsCountOnlyWhenPicked_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("picked");
    QTest::addRow("student typed") << "Name des Fahschülers"
                                   << "Max"
                                   << "";
    QTest::addRow("student picked, typed in lower case") << "Name des Fahschülers"
                                                         << "ma"
                                                         << "Mara Ost";
    QTest::addRow("plate typed") << "Kennzeichen"
                                 << "B-KV 12"
                                 << "";
    QTest::addRow("plate picked") << "Kennzeichen"
                                  << "m"
                                  << "M-AB 99";
}

void tst_manuel_print::suggestionsCountOnlyWhenPicked()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, picked);
    Screen s;
    QDialog *editor = s.openEditor();
    QLineEdit *input = ui::find<QLineEdit>(editor, field);
    QVERIFY(input);
    // The fields that take suggestions are shown in bold.
    QVERIFY(input->font().bold());
    if (picked.isEmpty()) {
        ui::click(input);
        ui::type(input, typed);
        QCOMPARE(input->text(), typed);
    } else {
        Screen::pick(input, typed, picked);
        QCOMPARE(input->text(), picked);
    }
    s.save(editor);
    const PrintingOptions &saved = s.screen->printingList().first();
    QCOMPARE(field == "Kennzeichen" ? saved.plate : saved.studentName, picked);
}

void tst_manuel_print::pickedTimeBecomesTheStart()
{
    Screen s;
    QDialog *editor = s.openEditor();
    QTimeEdit *from = ui::find<QTimeEdit>(editor, "Uhrzeit von");
    ui::click(from);
    // Home moves to the hour section; Up then turns 09:30 into 10:30.
    QTest::keyClick(from, Qt::Key_Home); // the hours
    QTest::keyClick(from, Qt::Key_Up);
    QCOMPARE(from->text(), QStringLiteral("10:30"));
    s.save(editor);
    QCOMPARE(s.screen->printingList().first().startTime, QStringLiteral("2026-12-17 10:30:00.000"));
    // The end stays at the clock's 09:30: changing the start does not move the end, even past it.
    QCOMPARE(s.screen->printingList().first().endTime, QStringLiteral("2026-12-17 09:30:00.000"));
}

void tst_manuel_print::editingUntouchedKeepsTheRow()
{
    Screen s;
    QDialog *editor = s.openEditor();
    Screen::pick(ui::find<QLineEdit>(editor, "Name des Fahschülers"), "le", "Lena Klein");
    QComboBox *payment = ui::find<QComboBox>(editor, "Zahlung der Fahrstunde bei");
    payment->setFocus();
    // Down moves the payment from "bei Fahrlehrer" to "Büro"; the same key below turns "A" into
    // "S".
    QTest::keyClick(payment, Qt::Key_Down);
    QComboBox *aOrS = ui::find<QComboBox>(editor, "A or S");
    aOrS->setFocus();
    QTest::keyClick(aOrS, Qt::Key_Down);
    ui::click(ui::find<QLineEdit>(editor, "Anfang km-Stand"));
    ui::type(ui::find<QLineEdit>(editor, "Anfang km-Stand"), "12000");
    s.save(editor);
    const PrintingOptions before = s.screen->printingList().first();
    QCOMPARE(before.paymentAt, QStringLiteral("Büro"));
    QCOMPARE(before.aOrS, QStringLiteral("S"));
    QCOMPARE(before.startKm, QStringLiteral("12000"));

    // Moves the clock one hour ahead so that any restamping of the row on a later save would show.
    s.t.clock->time = s.t.clock->time.addSecs(3600); // the current time has moved on
    editor = s.holdForEditor("Lena Klein");
    QVERIFY(editor);
    QCOMPARE(ui::find<QLineEdit>(editor, "Name des Fahschülers")->text(), QStringLiteral("Lena Klein"));
    QCOMPARE(ui::find<QComboBox>(editor, "Zahlung der Fahrstunde bei")->currentText(), QStringLiteral("Büro"));
    s.save(editor);
    // Saving an untouched editor keeps the whole row, times included, rather than taking the moved
    // clock.
    QCOMPARE(s.screen->printingList(), QList<PrintingOptions>{before});

    // Changed, then cancelled: nothing changes.
    editor = s.holdForEditor("Lena Klein");
    QVERIFY(editor);
    ui::click(ui::find<QLineEdit>(editor, "End km-Stand"));
    ui::type(ui::find<QLineEdit>(editor, "End km-Stand"), "99");
    // Cancelling throws away the typed end km.
    ui::click(ui::find<QPushButton>(editor, "Abbrechen"));
    QCOMPARE(s.screen->printingList(), QList<PrintingOptions>{before});
}

void tst_manuel_print::removingIsImmediateAndStays()
{
    Screen s;
    s.addRow(QTime(8, 0), "Lena Klein");
    s.addRow(QTime(9, 0), "Max Müller");
    // The tile's delete button removes the row at once, with no confirmation dialog. A later
    // editor that is opened and cancelled does not bring it back.
    ui::click(ui::find<QToolButton>(s.tile("Lena Klein"), "Löschen"));
    QCOMPARE(s.screen->printingList().size(), 1);
    QCOMPARE(s.screen->printingList().first().studentName, QStringLiteral("Max Müller"));
    QDialog *editor = s.openEditor();
    ui::click(ui::find<QPushButton>(editor, "Abbrechen"));
    QCOMPARE(s.screen->printingList().size(), 1);
    // Waits, since the tile need not vanish in the same event as the click.
    QTRY_VERIFY(!s.tile("Lena Klein"));
}

void tst_manuel_print::printsTheRecord()
{
    Screen s;
    s.addRow(QTime(14, 30), "Max Müller");
    s.addRow(QTime(8, 0), "Lena Klein");
    ui::click(ui::find<QPushButton>(s.screen, "Print"));
    // The print job arrives later, so the count is polled.
    QTRY_COMPARE(s.t.printer->jobs.size(), 1);
    // The logo is read first, then the record goes its way out.
    QCOMPARE(s.t.outputLog, (QStringList{"read", "create", "write", "read", "print"}));
    QCOMPARE(s.t.files->paths.first(),
             QDir::toNativeSeparators(s.t.directories->assetsBeside + "/assets/icons/logo.png"));
    QCOMPARE(s.t.files->paths.at(1), s.t.directories->documents() + "/PDFManuel.pdf");
    const KeepingPrintService::Job &job = s.t.printer->jobs.first();
    QCOMPARE(job.jobName, QStringLiteral("Document"));
    const QString text = pdftext::text(job.bytes.pdf);
    for (const char *expected :
         {"Arbeitszeitnachweis des Fahrlehrers", "Datum : 17. Dez. 2026", "Name des Fahrlehrers: Anna"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), qPrintable(text));
    // The 08:00 row was added second yet prints first: the print follows start order.
    QVERIFY(text.indexOf("Lena Klein") < text.indexOf("Max Müller"));
    QCOMPARE(s.screen->printingList().size(), 2); // printing keeps the rows
}

void tst_manuel_print::failedPrintShowsItsErrorAndKeepsTheRows_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("alert");
    // Each row pairs a way to fail with the text the alert must contain. "logo" points the assets
    // at an empty folder, "printer" makes the print service fail, and any other value is passed to
    // the file service as the step to fail.
    QTest::addRow("logo missing") << "logo"
                                  << "logo.png kann nicht gelesen werden";
    QTest::addRow("file cannot be written") << "write"
                                            << "write schlug fehl";
    QTest::addRow("print service fails") << "printer"
                                         << "Drucker nicht bereit";
}

void tst_manuel_print::failedPrintShowsItsErrorAndKeepsTheRows()
{
    QFETCH(QString, failure);
    QFETCH(QString, alert);
    Screen s;
    s.addRow(QTime(8, 0), "Lena Klein");
    // The empty temporary folder lives until the test ends, so the logo lookup finds no logo.png
    // there.
    QTemporaryDir noAssets;
    if (failure == "logo")
        s.t.directories->assetsBeside = noAssets.path();
    else if (failure == "printer")
        s.t.printer->failure = "Drucker nicht bereit";
    else
        s.t.files->failing = failure;
    ui::click(ui::find<QPushButton>(s.screen, "Print"));
    // The alert's title is the failure's text.
    const auto alertShown = [&]() -> QDialog * {
        for (QDialog *d : s.window->findChildren<QDialog *>())
            if (d->isVisible() && d->accessibleName().contains(alert))
                return d;
        return nullptr;
    };
    QTRY_VERIFY(alertShown());
    QDialog *shown = alertShown();
    // A failed print keeps the row.
    QCOMPARE(s.screen->printingList().size(), 1);
    QTest::mouseClick(shown, Qt::LeftButton, {}, QPoint(5, 5)); // a tap outside closes it
    QCOMPARE(s.t.app().navigator.routeNames(), (QStringList{"/", "/manuel_print"}));
}

void tst_manuel_print::correctedPrintPlacesTheSumRowAsTheFirstWould()
{
    // "45 min" comes first, so every new row takes it. The editor's other-minutes box shows the
    // same list.
    config::publicactivityTime = {"45 min", "45"};
    Screen s;
    s.addRow(QTime(8, 0), "Lena Klein");
    s.addRow(QTime(9, 0), "Max Müller");
    ui::click(ui::find<QPushButton>(s.screen, "Print"));
    // The printout is refused with a sheet named after the error; no job is made.
    QTRY_VERIFY(s.sheet("Arbeitszeit „45 min“ ist keine ganze Zahl."));
    QCOMPARE(s.t.printer->jobs.size(), 0);
    // The logo is read before the minutes are checked, which is why a single read appears.
    QCOMPARE(s.t.outputLog, QStringList{"read"}); // the logo; nothing was written
    ui::find<QDialog>(s.window, "Arbeitszeit „45 min“ ist keine ganze Zahl.")->reject();

    for (const QString &student : {QStringLiteral("Lena Klein"), QStringLiteral("Max Müller")}) {
        QDialog *editor = s.holdForEditor(student);
        QVERIFY(editor);
        // In each row, Down moves both the working-time and the other-minutes box from "45 min" to
        // "45".
        for (const char *minutes : {"Arbeitszeit", "sonst. Tatig"}) {
            QComboBox *box = ui::find<QComboBox>(editor, minutes);
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Down);
        }
        s.save(editor);
    }
    ui::click(ui::find<QPushButton>(s.screen, "Print"));
    QTRY_COMPARE(s.t.printer->jobs.size(), 1);
    // As in a first print: two entries of one line put the totals 2 x 21.4 under 245.
    const QList<pdftext::Word> words = pdftext::words(s.t.printer->jobs.first().bytes.pdf);
    // The first word "90" is the sum of the two working times, 45 + 45, and sits in column 7 of
    // 14.
    const auto sum = std::find_if(words.cbegin(), words.cend(), [](const pdftext::Word &w) { return w.text == "90"; });
    QVERIFY(sum != words.cend());
    QCOMPARE(pdftext::column(*sum, 14), 7);
    // With two rows the expected top is 245 + 2 * 21.4 = 287.8. The word's top less 40 must fall
    // in [287.8, 290.8).
    const double top = sum->box.top() - 40;
    QVERIFY2(top >= 245 + 2 * 21.4 && top < 245 + 2 * 21.4 + 3, qPrintable(QString::number(top)));
}

QTEST_MAIN(tst_manuel_print)
#include "tst_manuel_print.moc"
