#pragma once

#include "core/appointments/studentRecord.h"

#include <QWidget>
#include <functional>

struct AppContext;
class QGridLayout;
class QLabel;
class QTableView;
class TitleBar;
class RecordTableModel;

// The student's record "Schülerakte": a summary per appointment type (done
// against planned, counts and minutes, as sentences and as bars in the
// type's colour, the bars in one column), the unpaid appointments, the sum
// of all minutes and every appointment, newest first. An instructor sees
// only their own appointments with the student, and the screen says so. Loads when opened and again whenever the change
// poller sees the counter move. A row opens the appointment's details
// (route "/update" with the appointment) for whoever may change it.
class StudentRecordScreen final : public QWidget {
    Q_OBJECT
public:
    // How "Drucken" prints the record (the print path is app/'s to hand over).
    using Print = std::function<void(QWidget *screen, const studentrecord::Record &record, const QString &name)>;

    StudentRecordScreen(AppContext &app, studentrecord::StudentRef student, Print print, QWidget *parent = nullptr);
    ~StudentRecordScreen() override;

    void load();
    // Shows the appointments as the record of now.
    void showAppointments(QList<Event> appointments);

    const studentrecord::Record &record() const { return m_record; }
    QTableView *appointmentsView() const { return m_all; }
    QTableView *unpaidView() const { return m_unpaidView; }
    // The summary's lines, one per type, each named by its sentence.
    QList<QWidget *> summaryRows() const { return m_summaryRows; }
    // The bars beside them, in the same order.
    QList<QWidget *> summaryBars() const { return m_summaryBars; }
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    // A load has ended, whatever it brought.
    void loadFinished();

private:
    void open(const QModelIndex &index, const RecordTableModel &model);

    AppContext &m_app;
    studentrecord::StudentRef m_student;
    Print m_print;
    studentrecord::Record m_record;
    bool m_loaded = false;
    quint64 m_loads = 0; // the newest load's number: an older reply is dropped
    TitleBar *m_titleBar;
    QLabel *m_status;
    QLabel *m_scope; // instructors only: whose appointments these are
    QGridLayout *m_summary;
    QList<QWidget *> m_summaryRows;
    QList<QWidget *> m_summaryBars;
    QLabel *m_unpaid;
    QLabel *m_total;
    RecordTableModel *m_unpaidModel;
    RecordTableModel *m_allModel;
    QTableView *m_unpaidView;
    QTableView *m_all;
};
