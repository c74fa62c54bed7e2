#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The standard text form of a date-time used by the printing screens and
// the "currentDate" preference: "yyyy-MM-dd HH:mm:ss.zzz", with a trailing
// "Z" when the value is in UTC.
namespace datetext {

QString standardText(const QDateTime &value);
// Reads the standard form back (also with "T" between date and time, with
// fewer fraction digits or none, and with up to six); nullopt when it is not one.
std::optional<QDateTime> parseStandardText(const QString &text);

} // namespace datetext
