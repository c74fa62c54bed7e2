#pragma once
// calendar/: the calendar screen (its state and session are in core/calendar).

#include <QDateTime>
#include <QWidget>
#include <optional>

struct AppContext;
class TitleBar;
class CalendarView;
class AppointmentList;
class QDialog;
class FloatingButton;
class QLabel;
class QToolButton;

// The calendar screen: the shown instructor's calendar, the appointments of
// the selection, and the way to every other screen. Redraws whenever the
// calendar state changes.
class Home final : public QWidget {
    Q_OBJECT
public:
    explicit Home(AppContext &app, QWidget *parent = nullptr);

    // The calendar's reload (see CalendarSession::reload).
    static void getEvents(AppContext &app, QWidget *screen);

    // "<name>s Kalender", or "Kalender" while no name was ever set.
    static QString titleFor(const std::optional<QString> &currentUser);
    // The title bar's mark (empty: none): "Keine Verbindung zum Server" when
    // the server does not answer, "Nicht aktuell" when the last load failed,
    // each followed by " · Stand <time of loadedAt>" when the held
    // appointments are older than the server's (with the date when not of
    // now's day); "Kalender nicht geladen" (after the first, if any) when
    // the last load failed and nothing of the shown instructor is held.
    static QString noticeFor(bool connected, bool stale, const std::optional<QDateTime> &loadedAt,
                             const QDateTime &now);

    TitleBar *titleBar() const { return m_titleBar; }

    CalendarView *calendarView() const { return m_calendarView; }
    AppointmentList *appointmentList() const { return m_list; }
    QLabel *dayTotal() const { return m_total; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void draw();
    // Empties both stores, resets the calendar state and shows the login screen.
    void logout();
    // The "Wählen" dialog of the floating "+" button.
    void openChoice();
    // Opens the new-appointment screen for the selected day over dialog, and
    // closes dialog once that screen is gone.
    void openAdd(QDialog *dialog);
    // The line above the cards: their count and minutes, and the daily
    // limit; or that the calendar could not be loaded.
    void showTotal();
    // The title bar's mark: no connection to the server, or appointments
    // older than the server's since their last good load.
    void showNotice();

    AppContext &m_app;
    TitleBar *m_titleBar;
    QToolButton *m_print; // administrators only
    QToolButton *m_usersAction; // administrators only
    CalendarView *m_calendarView;
    QLabel *m_total;
    AppointmentList *m_list;
    QToolButton *m_studentsAction;
    QToolButton *m_practicalAction; // administrators only
    QToolButton *m_deletedAction; // administrators only
    FloatingButton *m_addButton;
};
