#pragma once

// iCalendar text read back by libical, a strict parser of its own, for the
// tests of the written calendars and of the server's feed.
#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <libical/ical.h>

#include <memory>

namespace readical {

struct ComponentFree {
    void operator()(icalcomponent *c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// The calendar as libical reads it; null on any error it finds (parse errors
// and the standard's required properties alike), which it also prints.
inline Component parse(const QByteArray &bytes)
{
    Component calendar(icalparser_parse_string(bytes.constData()));
    if (!calendar)
        return {};
    icalrestriction_check(calendar.get());
    if (const int errors = icalcomponent_count_errors(calendar.get())) {
        qWarning("libical found %d errors in:\n%s", errors, icalcomponent_as_ical_string(calendar.get()));
        return {};
    }
    return calendar;
}

// The calendar's VEVENTs in file order.
inline QList<icalcomponent *> events(icalcomponent *calendar)
{
    QList<icalcomponent *> out;
    for (icalcomponent *c = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); c;
         c = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
        out << c;
    return out;
}

} // namespace readical
