#pragma once

#include "core/appointments/deletedEvents.h"

#include <QWidget>

struct AppContext;
class QLabel;
class QVBoxLayout;
class SavingNotice;

// "Gelöschte Termine", for administrators: the appointments deleted within
// the days the server keeps them, newest deletion first, each with when and
// by whom it was deleted, its student, day and time, and "Wiederherstellen",
// which brings it back under its id after the same warnings as a new
// appointment (overlaps, the daily limit). The list and the calendar load
// again after every answer.
class DeletedEventsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit DeletedEventsScreen(AppContext &app, QWidget *parent = nullptr);

    // Fetches the list again.
    void reload();
    // Restores the appointment at position of the list, after the warnings.
    void restore(int position);

    const QList<deletedEvents::Deleted> &shown() const { return m_list; }

private:
    void draw();
    void send(const QString &id);

    AppContext &m_app;
    QLabel *m_state; // loading, failed, empty
    SavingNotice *m_notice;
    QVBoxLayout *m_body;
    QWidget *m_rows = nullptr;
    QList<deletedEvents::Deleted> m_list;
};
