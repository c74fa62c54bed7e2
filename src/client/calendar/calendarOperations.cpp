#include "calendarOperations.h"

#include "platform/Clock.h"

calendarOperations::calendarOperations(const Clock &clock, QObject *parent)
    : QObject(parent)
    , focusedDay(clock.now())
    , m_clock(clock)
{
}

void calendarOperations::clearOperations()
{
    needsReload = true;
    calendarFormat = Format::Month;
    focusedDay = m_clock.now();
}
