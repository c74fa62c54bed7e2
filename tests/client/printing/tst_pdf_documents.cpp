// The two documents read back from their PDF bytes with poppler: the weekly
// plan and the working-time record, their texts, columns and positions,
// the standard fonts and the German letters.
#include "PdfText.h"
#include "core/calendar/calendarOperations.h"
#include "core/platform/Clock.h"
#include "core/printing/DateText.h"
#include "core/printing/WeeklyPlan.h"
#include "core/printing/WorkingTimeRecord.h"
#include "core/printing/pdf/WinAnsi.h"

#include <QFile>
#include <QTest>

using pdftext::Word;

namespace {
// Builds an event with a yyyy-MM-dd day, an hh:mm:ss hour, and by default the type "Fahrstunde"
// and 45 minutes.
Event appointment(const QString &id, const QString &day, const QString &hour, const QString &student,
                  const QString &type = QStringLiteral("Fahrstunde"), const QString &minutes = QStringLiteral("45"))
{
    Event e;
    e.activities_id = id;
    e.activities_date = day;
    e.activities_hour = hour;
    e.student_name = student;
    e.activity_type_name = type;
    e.activities_time = minutes;
    return e;
}

// clock is declared before operations, so it is built first and can be handed to it.
struct Calendar {
    Clock clock;
    calendarOperations operations{clock};

    // The selected day is midnight UTC and the user is "Anna". Events are grouped under the QDate
    // parsed from their own day, so every event must carry a yyyy-MM-dd day.
    Calendar(const QDate &selected, const QList<Event> &events)
    {
        operations.selectedDay = QDateTime(selected, QTime(0, 0), Qt::UTC);
        operations.currentUser = QStringLiteral("Anna");
        for (const Event &e : events)
            operations.events[QDate::fromString(e.activities_date, QStringLiteral("yyyy-MM-dd"))].append(e);
    }
};

// A WeeklyPlan passed in keeps its state after generation, so tests can read longestMap, cells and
// table; without one, a local plan is used. Empty bytes mean saving failed, and the document's
// error is logged.
QByteArray plan(calendarOperations &operations, WeeklyPlan *plan = nullptr)
{
    WeeklyPlan own;
    auto document = (plan ? plan : &own)->generateExampleDocument(operations);
    const QByteArray bytes = document->save();
    if (bytes.isEmpty())
        qWarning("weekly plan failed: %s", qPrintable(document->error()));
    return bytes;
}

QByteArray logo()
{
    // Reads the logo from the source tree named by KELVRA_SOURCE_DIR; without it qFatal stops the
    // whole run.
    QFile file(qEnvironmentVariable("KELVRA_SOURCE_DIR") + QStringLiteral("/assets/icons/logo.png"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("logo missing");
    return file.readAll();
}

// One entry from 08:30 to 09:15 on 8 May 2023, with 15 other minutes, student "Max Müller", plate
// "B-KV 12" and km 1200 to 1250.
PrintingOptions entry(const QString &work = QStringLiteral("45"), const QString &payment = QStringLiteral("offen"),
                      const QString &aOrS = QStringLiteral("A"),
                      const QString &activity = QStringLiteral("Autobahnfahrten"))
{
    return PrintingOptions{QStringLiteral("2023-05-08 08:30:00.000"),
                           QStringLiteral("2023-05-08 09:15:00.000"),
                           activity,
                           payment,
                           work,
                           QStringLiteral("15"),
                           QStringLiteral("Max Müller"),
                           aOrS,
                           QStringLiteral("B-KV 12"),
                           QStringLiteral("1200"),
                           QStringLiteral("1250")};
}

QByteArray record(const QList<PrintingOptions> &rows, const QString &instructor = QStringLiteral("Anna"),
                  const QString &date = QStringLiteral("2023-05-08 10:00:00.000"), QString *error = nullptr)
{
    // The two address lines are printed in the record's header.
    WorkingTimeRecord builder(logo(), {QStringLiteral("Musterstraße 1"), QStringLiteral("12345 Musterstadt")});
    QString failure;
    // generate returns null on failure and puts the reason in failure; record then returns empty
    // bytes. The reason goes to the caller only when error is given.
    auto document = builder.generate(PrintingOptionsModel{rows, instructor, date}, &failure);
    if (error)
        *error = failure;
    return document ? document->save() : QByteArray();
}

// The words of the record's sum row: the last words holding only digits in columns 7 and 8.
QList<Word> sumRow(const QList<Word> &words)
{
    QList<Word> out;
    // With no words, lastPage is 0 and top stays -1, so no word matches and the result is empty.
    const int lastPage = words.isEmpty() ? 0 : words.last().page;
    double top = -1;
    // Finds the largest top on the last page, the lowest line there, and collects every word on
    // that line.
    for (const Word &w : words)
        if (w.page == lastPage && top < w.box.top())
            top = w.box.top();
    for (const Word &w : words)
        if (w.page == lastPage && qFuzzyCompare(w.box.top(), top))
            out.append(w);
    return out;
}
} // namespace

class tst_pdf_documents : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void winAnsi_data();
    void winAnsi();
    void standardFontsNotEmbedded();
    void germanLettersSurvive();
    void namesPrintedAsTyped_data();
    void namesPrintedAsTyped();
    void winAnsiPlanIsAsItWas();

    void cellText_data();
    void cellText();
    void columnsFollowTheDays_data();
    void columnsFollowTheDays();
    void eachDayInStartOrderSortingTheStoredList();
    void bodyRowsAsManyAsTheLongestDay();
    void longPlanContinuesWithItsHeadings();

    void headerTexts_data();
    void headerTexts();
    void marks_data();
    void marks();
    void totals();
    void sumRowBelowBaseByRunningHeight_data();
    void sumRowBelowBaseByRunningHeight();
    void sumRowNeverCoversEntries();
    void longRecordKeepsSumRowOnThePage();
    void recordBreaksNamesAtBlanksAndHyphens();
    void failures_data();
    void failures();
    void titlesNameTheDocuments();
};

// Characters the encoding holds become one byte each; any other character becomes "?". A surrogate
// pair gives one "?", a tab becomes a blank, and the other control characters become "?".
void tst_pdf_documents::winAnsi_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addRow("umlauts and sharp s") << "äöüÄÖÜß" << QByteArray("\xE4\xF6\xFC\xC4\xD6\xDC\xDF");
    QTest::addRow("euro and quotes") << "€ „x“" << QByteArray("\x80 \x84x\x93");
    QTest::addRow("not in the encoding") << "a→b" << QByteArray("a?b");
    QTest::addRow("surrogate pair is one character") << QString::fromUtf8("x\xF0\x9F\x9A\x97y") << QByteArray("x?y");
    QTest::addRow("control characters") << QString("a\tb") + QChar(0) + QChar(0x1A) << QByteArray("a b??");
}

void tst_pdf_documents::winAnsi()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(pdf::toWinAnsi(text), bytes);
}

void tst_pdf_documents::standardFontsNotEmbedded()
{
    Calendar c(QDate(2026, 12, 14), {appointment("1", "2026-12-14", "08:00:00", "Ben")});
    const QString fonts = pdftext::fonts(plan(c.operations));
    // The trailing blank keeps "Helvetica " from also matching "Helvetica-Bold".
    for (const char *name : {"Helvetica ", "Helvetica-Bold "}) {
        const QStringList line = fonts.split('\n').filter(QRegularExpression(QStringLiteral("^") + name));
        QCOMPARE(line.size(), 1);
        // type, encoding, embedded
        QVERIFY2(line.first().simplified().startsWith(QLatin1String(name) + "Type 1 WinAnsi no "), qPrintable(fonts));
    }
}

void tst_pdf_documents::germanLettersSurvive()
{
    Calendar c(QDate(2026, 12, 14), {appointment("1", "2026-12-14", "08:00:00", "Jürgen Öztürk-Weiß"),
                                     appointment("2", "2026-12-15", "08:00:00", QString::fromUtf8("Ä Ü € 漢字"))});
    c.operations.currentUser = QStringLiteral("Björn");
    const QString text = pdftext::text(plan(c.operations));
    QVERIFY2(text.contains("Jürgen Öztürk-Weiß"), qPrintable(text));
    QVERIFY(text.contains("Ä Ü € ??"));
    QVERIFY(text.contains("14.12.2026 - Björn's Kalender"));
}

void tst_pdf_documents::namesPrintedAsTyped_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("printed");
    QTest::addRow("Polish") << "Łukasz Żółć"
                            << "Łukasz Żółć";
    QTest::addRow("Turkish") << "Şükrü Yılmaz"
                             << "Şükrü Yılmaz";
    QTest::addRow("Croatian and Czech") << "Đorđe Šimić-Dvořák"
                                        << "Đorđe Šimić-Dvořák";
    QTest::addRow("Greek and Cyrillic") << "Νίκος Дмитрий"
                                        << "Νίκος Дмитрий";
    QTest::addRow("not in the font either") << "Łi 漢字"
                                            << "Łi ??";
}

// Names outside WinAnsi come out exactly, in both documents, from an
// embedded font laid out like the standard one.
void tst_pdf_documents::namesPrintedAsTyped()
{
    QFETCH(QString, name);
    QFETCH(QString, printed);
    Calendar c(QDate(2026, 12, 14),
               {appointment("1", "2026-12-14", "08:00:00", name), appointment("2", "2026-12-15", "09:00:00", "Ben")});
    c.operations.currentUser = name;
    const QByteArray weekly = plan(c.operations);
    const QString weeklyText = pdftext::text(weekly);
    // The name must be followed by its cell's start line, so it is printed whole on one line.
    QVERIFY2(weeklyText.contains(printed + "\nStart:08:00"), qPrintable(weeklyText));
    QVERIFY2(weeklyText.contains("14.12.2026 - " + printed + "'s Kalender"), qPrintable(weeklyText));

    PrintingOptions row = entry();
    row.studentName = name;
    // The same name is also the record's instructor.
    const QByteArray working = record({row}, name);
    const QString workingText = pdftext::text(working);
    QVERIFY2(workingText.contains("Name des Fahrlehrers: " + printed), qPrintable(workingText));
    // The record breaks names at blanks, so only the first word is looked for in the student cell.
    QVERIFY2(workingText.contains(printed.split(' ').first()), qPrintable(workingText));

    // Once a name needs the embedded font, neither document uses Helvetica anywhere.
    for (const QByteArray &pdf : {weekly, working}) {
        const QString fonts = pdftext::fonts(pdf);
        QVERIFY2(fonts.contains(QRegularExpression("\\+LiberationSans +CID TrueType +Identity-H +yes +yes +yes")),
                 qPrintable(fonts));
        QVERIFY2(!fonts.contains("Helvetica"), qPrintable(fonts));
    }
    // The layout is the standard fonts': Ben's cell sits where it always does.
    Calendar plain(QDate(2026, 12, 14), {appointment("1", "2026-12-14", "08:00:00", "Lukasz"),
                                         appointment("2", "2026-12-15", "09:00:00", "Ben")});
    const auto boxOf = [](const QByteArray &pdf, const QString &text) {
        for (const Word &w : pdftext::words(pdf))
            if (w.text == text)
                return w.box;
        return QRectF();
    };
    // (poppler's box starts at the font's own ascent, 1.5 higher for Liberation Sans; a
    // line is 7.4 high, so a cell moved by a line would be far outside this.)
    const QRectF embedded = boxOf(weekly, "Start:09:00"), standard = boxOf(plan(plain.operations), "Start:09:00");
    QVERIFY(!standard.isNull());
    QVERIFY2(qAbs(embedded.top() - standard.top()) < 2 && qAbs(embedded.left() - standard.left()) < 0.5,
             qPrintable(QStringLiteral("%1,%2 vs %3,%4")
                            .arg(embedded.left())
                            .arg(embedded.top())
                            .arg(standard.left())
                            .arg(standard.top())));
}

// A plan that WinAnsi holds is the very file it has always been.
void tst_pdf_documents::winAnsiPlanIsAsItWas()
{
    // Compared byte for byte against a stored file, so any change to the output, however small,
    // fails the test.
    Calendar c(QDate(2026, 12, 14),
               {appointment("1", "2026-12-14", "08:00:00", "Björn Weiß"),
                appointment("2", "2026-12-14", "10:15:00", "Anna Berg", "Pruefungsfahrt", "90"),
                appointment("3", "2026-12-16", "13:45:00", "Zoë Müller-Lüdenscheidt", "Autobahnfahrten")});
    c.operations.currentUser = QStringLiteral("Jürgen Groß");
    QFile golden(qEnvironmentVariable("KELVRA_SOURCE_DIR") + "/tests/client/printing/data/weekly-plan-winansi.pdf");
    QVERIFY(golden.open(QIODevice::ReadOnly));
    // A golden file that cannot be opened fails the test before any comparison.
    QCOMPARE(plan(c.operations), golden.readAll());
}

void tst_pdf_documents::cellText_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("student");
    QTest::addColumn<QString>("hour");
    QTest::addColumn<QString>("text");
    // Only the exact spelling "Pruefungsfahrt" adds the "PF-" prefix. The hour is cut to hh:mm,
    // and an empty hour leaves "Start:" bare.
    QTest::addRow("lesson") << "Fahrstunde"
                            << "Ben"
                            << "08:30:00"
                            << "Ben\nStart:08:30\nZeit:45";
    QTest::addRow("exam drive") << "Pruefungsfahrt"
                                << "Ben"
                                << "14:00:00"
                                << "PF-Ben\nStart:14:00\nZeit:45";
    QTest::addRow("exam spelt otherwise") << "pruefungsfahrt"
                                          << "Ben"
                                          << "14:00:00"
                                          << "Ben\nStart:14:00\nZeit:45";
    QTest::addRow("no name, no time") << "Fahrstunde"
                                      << ""
                                      << ""
                                      << "\nStart:\nZeit:45";
}

void tst_pdf_documents::cellText()
{
    QFETCH(QString, type);
    QFETCH(QString, student);
    QFETCH(QString, hour);
    QFETCH(QString, text);
    QCOMPARE(WeeklyPlan::cellText(appointment("1", "2026-12-14", hour, student, type)), text);
}

void tst_pdf_documents::columnsFollowTheDays_data()
{
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("title");
    QTest::addRow("from a Wednesday") << QDate(2026, 12, 16)
                                      << QStringList{"16 Mittwoch", "17 Donnerstag", "18 Freitag", "19 Samstag",
                                                     "20 Sontag",   "21 Montag",     "22 Dienstag"}
                                      << "16.12.2026 - Anna's Kalender";
    QTest::addRow("across the year's end")
        << QDate(2026, 12, 30)
        << QStringList{"30 Mittwoch", "31 Donnerstag", "1 Freitag", "2 Samstag", "3 Sontag", "4 Montag", "5 Dienstag"}
        << "30.12.2026 - Anna's Kalender";
    QTest::addRow("day and month without leading zero")
        << QDate(2027, 2, 5)
        << QStringList{"5 Freitag", "6 Samstag", "7 Sontag", "8 Montag", "9 Dienstag", "10 Mittwoch", "11 Donnerstag"}
        << "5.2.2027 - Anna's Kalender";
}

void tst_pdf_documents::columnsFollowTheDays()
{
    QFETCH(QDate, first);
    QFETCH(QStringList, headers);
    QFETCH(QString, title);
    // One appointment on each of the seven days, named after its day, and one the day after.
    QList<Event> events;
    // Eight days, n = 0 to 7. The plan shows seven days from the selected one, so "Tag7" must not
    // appear.
    for (int n = 0; n <= 7; ++n)
        events << appointment(QString::number(n), first.addDays(n).toString("yyyy-MM-dd"), "08:00:00",
                              QStringLiteral("Tag%1").arg(n));
    Calendar c(first, events);
    const QList<Word> words = pdftext::words(plan(c.operations));

    // Title: at the top, centred on the client area moved 25 to the right.
    QStringList titleWords;
    double titleCentre = 0;
    // The title is every word on page 0 between heights 0 and 40.
    const QList<Word> top = pdftext::wordsBetween(words, 0, 0, 40);
    for (const Word &w : top)
        titleWords << w.text;
    QCOMPARE(titleWords.join(' '), title);
    titleCentre = (top.first().box.left() + top.last().box.right()) / 2;
    // Expected centre: 40 + 25 + 762 / 2 = 446, within 1.
    QVERIFY2(qAbs(titleCentre - (40 + 25 + 762 / 2.0)) < 1, qPrintable(QString::number(titleCentre)));

    // Header row: day number above weekday name, column n for day n.
    QStringList found(7);
    // Headers lie between heights 50 and 75. Sorting by top puts the day number before the weekday
    // name within each column; the stable sort keeps the reading order for equal tops.
    QList<Word> header = pdftext::wordsBetween(words, 0, 50, 75);
    std::stable_sort(header.begin(), header.end(),
                     [](const Word &a, const Word &b) { return a.box.top() < b.box.top(); });
    for (const Word &w : header) {
        // column maps a word to one of 7 equal columns, numbered from 1.
        const int column = pdftext::column(w, 7);
        found[column - 1] += (found[column - 1].isEmpty() ? "" : " ") + w.text;
    }
    QCOMPARE(found, headers);
    for (int n = 0; n < 7; ++n) {
        // The first body row, between 75 and 100, holds each day's one appointment in its own
        // column.
        const auto body = pdftext::wordsBetween(words, 0, 75, 100);
        const auto it = std::find_if(body.cbegin(), body.cend(),
                                     [&](const Word &w) { return w.text == QStringLiteral("Tag%1").arg(n); });
        QVERIFY(it != body.cend());
        QCOMPARE(pdftext::column(*it, 7), n + 1);
    }
    QVERIFY(!pdftext::text(plan(c.operations)).contains("Tag7"));
}

void tst_pdf_documents::eachDayInStartOrderSortingTheStoredList()
{
    const QDate day(2026, 12, 14);
    // The day's events are stored out of order (14:30, 08:00, 09:15) and must print from top to
    // bottom in start order.
    Calendar c(day,
               {appointment("1", "2026-12-14", "14:30:00", "Spät"), appointment("2", "2026-12-14", "08:00:00", "Früh"),
                appointment("3", "2026-12-14", "09:15:00", "Mitte")});
    const QList<Word> words = pdftext::words(plan(c.operations));
    const auto yOf = [&](const QString &name) {
        for (const Word &w : words)
            if (w.text == name)
                return w.box.top();
        return -1.0;
    };
    QVERIFY(yOf("Früh") > 0);
    QVERIFY(yOf("Früh") < yOf("Mitte"));
    QVERIFY(yOf("Mitte") < yOf("Spät"));
    // The calendar's own list of the day is in that order now.
    QStringList stored;
    // Generating the plan sorts the calendar's own list of the day in place.
    for (const Event &e : c.operations.events.value(day))
        stored << e.student_name;
    QCOMPARE(stored, (QStringList{"Früh", "Mitte", "Spät"}));
}

void tst_pdf_documents::bodyRowsAsManyAsTheLongestDay()
{
    // The only event falls outside the week, so no day has entries. The headers are still drawn,
    // and no cell text is.
    Calendar empty(QDate(2026, 12, 14), {appointment("9", "2026-12-21", "08:00:00", "Später")});
    WeeklyPlan none;
    const QString emptyText = pdftext::text(plan(empty.operations, &none));
    QCOMPARE(none.longestMap(), 0);
    QVERIFY(emptyText.contains("Sontag"));
    QVERIFY(!emptyText.contains("Start:"));

    Calendar c(QDate(2026, 12, 14),
               {appointment("1", "2026-12-15", "08:00:00", "A1"), appointment("2", "2026-12-15", "09:00:00", "A2"),
                appointment("3", "2026-12-15", "10:00:00", "A3"), appointment("4", "2026-12-17", "08:00:00", "B1")});
    WeeklyPlan built;
    plan(c.operations, &built);
    // Tuesday the 15th has three entries and Thursday the 17th one, so the body has three rows.
    QCOMPARE(built.longestMap(), 3);
    QCOMPARE(built.cells(2),
             (QStringList{"A1\nStart:08:00\nZeit:45", "A2\nStart:09:00\nZeit:45", "A3\nStart:10:00\nZeit:45"}));
    QCOMPARE(built.cells(4).size(), 1);
    // Four rows: one header row and three body rows. Column index 3 is the 17th, whose single
    // entry fills only the first body row.
    const pdf::Table table = built.table(QDate(2026, 12, 14));
    QCOMPARE(table.rows.size(), 4);
    QCOMPARE(table.rows.at(3).cells.at(3).text, QString()); // the shorter day ends in empty cells
}

void tst_pdf_documents::longPlanContinuesWithItsHeadings()
{
    QList<Event> events;
    // Forty entries on one day, four per hour from 06:00 to 15:00, named Schüler00 to Schüler39.
    for (int i = 0; i < 40; ++i)
        events << appointment(QString::number(i), "2026-12-14",
                              QStringLiteral("%1:00:00").arg(6 + i / 4, 2, 10, QChar('0')),
                              QStringLiteral("Schüler%1").arg(i, 2, 10, QChar('0')));
    Calendar c(QDate(2026, 12, 14), events);
    const QByteArray bytes = plan(c.operations);
    const int pages = pdftext::pageCount(bytes);
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages)));
    const QList<Word> words = pdftext::words(bytes);
    // Every page after the first repeats the weekday headings between heights 0 and 25.
    for (int page = 1; page < pages; ++page) {
        QStringList heading;
        for (const Word &w : pdftext::wordsBetween(words, page, 0, 25))
            heading << w.text;
        QVERIFY2(heading.contains("14") && heading.contains("Montag") && heading.contains("Sontag"),
                 qPrintable(heading.join(' ')));
    }
    // Each name appears exactly once: nothing is lost or repeated at a page break.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("Schüler%1").arg(i, 2, 10, QChar('0'));
        QCOMPARE(std::count_if(words.cbegin(), words.cend(), [&](const Word &w) { return w.text == name; }), 1);
    }
    // No word's bottom may pass 595 - 40, with 0.5 of slack.
    for (const Word &w : words)
        QVERIFY2(w.box.bottom() <= 595 - 40 + 0.5, qPrintable(w.text));
}

void tst_pdf_documents::headerTexts_data()
{
    QTest::addColumn<QString>("instructor");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QStringList>("texts");
    // A date with a trailing "Z" is read as well. "Dez." shows that some months are abbreviated.
    // The header prints even with no rows.
    QTest::addRow("May") << "Anna Groß"
                         << "2023-05-08 10:00:00.000"
                         << QStringList{"Arbeitszeitnachweis des Fahrlehrers", "Datum : 8. Mai 2023",
                                        "Name des Fahrlehrers: Anna Groß", "Musterstraße 1", "12345 Musterstadt"};
    QTest::addRow("no instructor chosen")
        << "NULL"
        << "2023-03-08 00:00:00.000Z" << QStringList{"Datum : 8. März 2023", "Name des Fahrlehrers: NULL"};
    QTest::addRow("abbreviated month") << "Ben"
                                       << "2026-12-17 09:30:00.000" << QStringList{"Datum : 17. Dez. 2026"};
}

void tst_pdf_documents::headerTexts()
{
    QFETCH(QString, instructor);
    QFETCH(QString, date);
    QFETCH(QStringList, texts);
    const QString text = pdftext::text(record({}, instructor, date));
    for (const QString &expected : texts)
        QVERIFY2(text.contains(expected), qPrintable(expected + " not in:\n" + text));
}

void tst_pdf_documents::marks_data()
{
    QTest::addColumn<QString>("payment");
    QTest::addColumn<QString>("aOrS");
    QTest::addColumn<QList<int>>("columns");
    // An "X" marks the payment column: 4 for "bei Fahrlehrer", 5 for "Büro", 6 for anything else.
    // A second "X" marks column 10 only for an exact upper-case "A", and column 11 otherwise,
    // lower-case "a" included.
    QTest::addRow("paid at the instructor, A") << "bei Fahrlehrer"
                                               << "A" << QList<int>{4, 10};
    QTest::addRow("paid at the office") << "Büro"
                                        << "A" << QList<int>{5, 10};
    QTest::addRow("open, S") << "offen"
                             << "S" << QList<int>{6, 11};
    QTest::addRow("anything else counts as open and S") << "bar"
                                                        << "a" << QList<int>{6, 11};
}

void tst_pdf_documents::marks()
{
    QFETCH(QString, payment);
    QFETCH(QString, aOrS);
    QFETCH(QList<int>, columns);
    const QList<Word> words = pdftext::words(record({entry("45", payment, aOrS, "Fahrt")}));
    // The entry row: the words at the height of its start time.
    const auto start = std::find_if(words.cbegin(), words.cend(), [](const Word &w) { return w.text == "08:30"; });
    QVERIFY(start != words.cend());
    QList<int> marked;
    QStringList cells(14);
    // Words in each column are joined without blanks, so "Max Müller" reads "MaxMüller". The
    // payment and A-or-S cells are compared with themselves, since only the X columns are checked
    // there.
    for (const Word &w : pdftext::wordsBetween(words, 0, start->box.top() - 41, start->box.top() - 39)) {
        cells[pdftext::column(w, 14) - 1] += w.text;
        if (w.text == "X")
            marked << pdftext::column(w, 14);
    }
    QCOMPARE(marked, columns);
    QCOMPARE(cells, (QStringList{"08:30", "09:15", "Fahrt", cells[3], cells[4], cells[5], "45", "15", "MaxMüller",
                                 cells[9], cells[10], "B-KV12", "1200", "1250"}));
}

void tst_pdf_documents::totals()
{
    // Working times 45 + 90 + 15 = 150 go to column 7, and other minutes 3 * 15 = 45 go to column
    // 8.
    const QList<Word> sums = sumRow(pdftext::words(record({entry("45"), entry("90"), entry("15")})));
    QCOMPARE(sums.size(), 2);
    QCOMPARE(sums.at(0).text, QStringLiteral("150"));
    QCOMPARE(pdftext::column(sums.at(0), 14), 7);
    QCOMPARE(sums.at(1).text, QStringLiteral("45"));
    QCOMPARE(pdftext::column(sums.at(1), 14), 8);
}

void tst_pdf_documents::sumRowBelowBaseByRunningHeight_data()
{
    QTest::addColumn<int>("rows");
    QTest::addRow("no entries") << 0;
    QTest::addRow("one entry") << 1;
    QTest::addRow("five entries") << 5;
}

void tst_pdf_documents::sumRowBelowBaseByRunningHeight()
{
    // Each one-line entry adds its first cell's height (11.4: a Helvetica 8
    // line, 3 of leading and 0.5 above and below) and 10 to the running height.
    QFETCH(int, rows);
    const QList<Word> sums = sumRow(
        pdftext::words(record(QList<PrintingOptions>(rows, entry("45", "offen", "A", "Fahrt")))));
    QCOMPARE(sums.size(), 2);
    QCOMPARE(sums.at(0).text, QString::number(45 * rows));
    // For 0, 1 and 5 rows this is 245, 266.4 and 352; the sum for no rows is "0".
    const double top = 245 + rows * 21.4;
    // The digits' box starts clear of the row's top line, a little under it.
    QVERIFY2(sums.at(0).box.top() - 40 >= top + 1 && sums.at(0).box.top() - 40 < top + 3,
             qPrintable(QString::number(sums.at(0).box.top() - 40)));
}

void tst_pdf_documents::sumRowNeverCoversEntries()
{
    // Entries of six lines each (two words a line): their rows are far taller than what the
    // running height counts for them, so the sum row goes right under the table.
    const QString longActivity = QString("Fahrt ").repeated(12).trimmed();
    QList<PrintingOptions> rows(4, entry("45", "offen", "A", longActivity));
    const QList<Word> words = pdftext::words(record(rows));
    double lastEntry = 0;
    for (const Word &w : words)
        if (w.text == "Fahrt")
            lastEntry = std::max(lastEntry, w.box.bottom());
    const QList<Word> sums = sumRow(words);
    QCOMPARE(sums.size(), 2);
    // Four rows of 45 minutes give 180.
    QCOMPARE(sums.at(0).text, QStringLiteral("180"));
    QVERIFY2(sums.at(0).box.top() > lastEntry,
             qPrintable(QStringLiteral("%1 over %2").arg(sums.at(0).box.top()).arg(lastEntry)));
    QVERIFY(sums.at(0).box.top() - lastEntry < 5); // directly under the table
}

void tst_pdf_documents::recordBreaksNamesAtBlanksAndHyphens()
{
    PrintingOptions row = entry();
    row.studentName = QStringLiteral("Zoë Müller-Lüdenscheidt");
    QStringList texts;
    for (const Word &w : pdftext::words(record({row})))
        texts << w.text;
    // A hyphen stays with the first part: "Müller-" then "Lüdenscheidt".
    QVERIFY2(texts.contains("Zoë") && texts.contains("Müller-") && texts.contains("Lüdenscheidt"),
             qPrintable(texts.join('|')));
}

void tst_pdf_documents::longRecordKeepsSumRowOnThePage()
{
    QList<PrintingOptions> rows;
    // 45 entries of 10 minutes, named S00 to S44, give the sum 450 and need more than one page.
    for (int i = 0; i < 45; ++i) {
        PrintingOptions row = entry("10");
        row.studentName = QStringLiteral("S%1").arg(i, 2, 10, QChar('0'));
        rows << row;
    }
    const QByteArray bytes = record(rows);
    const int pages = pdftext::pageCount(bytes);
    QVERIFY(pages >= 2);
    const QList<Word> words = pdftext::words(bytes);
    for (int page = 1; page < pages; ++page) {
        // Every later page repeats the column heading "Uhrzeit" in its top 12.
        const auto heading = pdftext::wordsBetween(words, page, 0, 12);
        QVERIFY(std::any_of(heading.cbegin(), heading.cend(), [](const Word &w) { return w.text == "Uhrzeit"; }));
    }
    for (int i = 0; i < 45; ++i)
        QCOMPARE(
            std::count_if(words.cbegin(), words.cend(),
                          [&](const Word &w) { return w.text == QStringLiteral("S%1").arg(i, 2, 10, QChar('0')); }),
            1);
    const QList<Word> sums = sumRow(words);
    QCOMPARE(sums.size(), 2);
    QCOMPARE(sums.at(0).text, QStringLiteral("450"));
    QVERIFY(sums.at(0).box.bottom() <= 595 - 40);
    double lastEntry = 0;
    // Only the sum's page counts. The sum must sit below that page's last student and within the
    // same bottom limit as the plan.
    for (const Word &w : words)
        if (w.page == sums.at(0).page && w.text.startsWith("S"))
            lastEntry = std::max(lastEntry, w.box.bottom());
    QVERIFY(sums.at(0).box.top() > lastEntry);
}

void tst_pdf_documents::failures_data()
{
    QTest::addColumn<QString>("work");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("error");
    // The error names the field, "Arbeitszeit" or "sonst. Tatigkeit", and quotes its value in „“.
    // An empty value and a fraction fail like letters.
    QTest::addRow("letters in the working time") << "4S"
                                                 << "15"
                                                 << "Arbeitszeit „4S“ ist keine ganze Zahl.";
    QTest::addRow("empty other time") << "45"
                                      << ""
                                      << "sonst. Tatigkeit „“ ist keine ganze Zahl.";
    QTest::addRow("a fraction") << "1.5"
                                << "15"
                                << "Arbeitszeit „1.5“ ist keine ganze Zahl.";
}

void tst_pdf_documents::failures()
{
    QFETCH(QString, work);
    QFETCH(QString, other);
    QFETCH(QString, error);
    PrintingOptions bad = entry(work);
    bad.otherMinutes = other;
    QString failure;
    // A good first row does not help: one bad row fails the whole document, and no bytes come
    // back.
    QVERIFY(record({entry("45"), bad}, "Anna", "2023-05-08 10:00:00.000", &failure).isEmpty());
    QCOMPARE(failure, error);

    // Logo bytes that are not a PNG fail generation even with no rows.
    WorkingTimeRecord noLogo(QByteArray("not a picture"), {});
    QVERIFY(!noLogo.generate(PrintingOptionsModel{{}, "Anna", "2023-05-08 10:00:00.000"}, &failure));
    QCOMPARE(failure, QStringLiteral("Das Logo ist kein lesbares PNG-Bild."));
}

// A reader (and a file saved from the print dialog) names the document by
// its own title, not "Document"; names beyond WinAnsi read back as typed.
void tst_pdf_documents::titlesNameTheDocuments()
{
    Calendar c(QDate(2026, 12, 14), {appointment("1", "2026-12-14", "08:00:00", "Björn Weiß")});
    c.operations.currentUser = QStringLiteral("Jürgen Groß");
    // A plan's title is "Wochenplan " followed by its heading.
    QCOMPARE(pdftext::title(plan(c.operations)), QStringLiteral("Wochenplan 14.12.2026 - Jürgen Groß's Kalender"));
    c.operations.currentUser = QStringLiteral("Łucja");
    QCOMPARE(pdftext::title(plan(c.operations)), QStringLiteral("Wochenplan 14.12.2026 - Łucja's Kalender"));
    // A record's title joins the heading, the instructor and the date as d.M.yyyy with en dashes.
    // An instructor of "NULL" is left out.
    QCOMPARE(pdftext::title(record({entry()}, QStringLiteral("Łucja"))),
             QStringLiteral("Arbeitszeitnachweis des Fahrlehrers – Łucja – 8.5.2023"));
    QCOMPARE(pdftext::title(record({entry()}, QStringLiteral("NULL"))),
             QStringLiteral("Arbeitszeitnachweis des Fahrlehrers – 8.5.2023"));
}

QTEST_GUILESS_MAIN(tst_pdf_documents)
#include "tst_pdf_documents.moc"
