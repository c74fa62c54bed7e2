#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <optional>

struct AppContext;
class QWidget;

// Moving an appointment of the shown calendar to another day, by a drag or
// by the keyboard: the same change as the details screen's save, with only
// the day new.
namespace rebook {

// Moves the appointment with id to day at its start time. Nothing is sent
// when it is there already or no longer in the calendar. Before it
// is sent, a warning names the appointments it would overlap, then one says
// when the day would pass the daily limit; each asks "Trotzdem speichern"
// or "Abbrechen". While it is under way the message bar says "Wird
// verschoben …" and screen moves nothing else. Accepted: the message bar
// says where it went ("Verschoben auf Di, 16.12. 16:00") and offers
// "Rückgängig" for 10 seconds, which moves it back; refused: the server's
// reason; no answer or an unreadable one: that it was not moved. The
// calendar reloads after every readable reply.
// start, when given, is the new start time.
void moveTo(AppContext &app, QWidget *screen, const QString &id, QDate day, std::optional<QTime> start = {});

// The keyboard's way: a small dialog "Verschieben" asking for the new day
// and start time of the appointment with id ("Datum", "Uhrzeit"), whose
// "Verschieben" moves it as moveTo does and "Abbrechen" leaves it. Not
// while a move of screen is under way.
void ask(AppContext &app, QWidget *screen, const QString &id);

} // namespace rebook
