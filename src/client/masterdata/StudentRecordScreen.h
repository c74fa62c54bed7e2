#pragma once

#include "core/appointments/studentRecord.h"

#include <QWidget>
#include <functional>

struct AppContext;
class QLabel;
class QTableView;
class QVBoxLayout;
class TitleBar;
class RecordTableModel;

// The student's record "Schülerakte": a summary per appointment type (done
// against planned, as sentences for screen readers and as bars in the
// type's colour), the unpaid appointments, the sum of all minutes and every
// appointment, newest first. Loads when opened and again whenever the change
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
    // The summary's rows, each named by its sentence.
    QList<QWidget *> summaryRows() const { return m_summaryRows; }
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
    QVBoxLayout *m_summary;
    QList<QWidget *> m_summaryRows;
    QLabel *m_unpaid;
    QLabel *m_total;
    RecordTableModel *m_unpaidModel;
    RecordTableModel *m_allModel;
    QTableView *m_unpaidView;
    QTableView *m_all;
};
