#pragma once

// Reading form-encoded request bodies and checking the field formats that the
// protocol fixes (ids, days, times, durations, names).

#include <QDate>
#include <QHash>
#include <QString>
#include <QTime>

#include <optional>

class Form final {
public:
    // Decodes "a=1&b=x+y": "+" is a space, percent escapes are UTF-8 bytes.
    // nullopt for a malformed escape, invalid UTF-8 or a field given twice.
    static std::optional<Form> parse(QByteArrayView body);

    bool has(const QString &name) const;
    // The field's value, or nullopt when it was not sent.
    std::optional<QString> value(const QString &name) const;
    // Sets or replaces a field (for a request that stands for several).
    void set(const QString &name, const QString &value) { m_fields.insert(name, value); }

private:
    QHash<QString, QString> m_fields;
};

// A record id: decimal digits only, greater than zero.
std::optional<qint64> parseId(const QString &text);
// "yyyy-MM-dd", a real calendar date.
std::optional<QDate> parseDay(const QString &text);
// A day of an appointment: as above, from 1900-01-01 to 2100-01-01, the
// range the client can show.
std::optional<QDate> parseAppointmentDay(const QString &text);
// A day as above, optionally followed by a time of day ("2026-03-05 00:00:00.000"):
// the form in which the calendar asks for its appointments.
std::optional<QDate> parseDayWithOptionalTime(const QString &text);
// "HH:mm:ss", 00:00:00 to 23:59:59.
std::optional<QTime> parseTime(const QString &text);
// A duration in whole minutes, 1 to 1440.
std::optional<int> parseMinutes(const QString &text);
// A display name: surrounding white space removed; nullopt when nothing is
// left, when it holds control characters or is longer than 200 characters.
std::optional<QString> parseName(const QString &text);
// A paid flag: "0" or "1".
std::optional<bool> parseFlag(const QString &text);
// Hashing cost does not grow with a password's length, but nobody types more.
inline constexpr qsizetype kMaxPasswordLength = 1024;
// A new password: not empty, at most kMaxPasswordLength characters.
std::optional<QString> parseNewPassword(const QString &text);
// Free text (a note): at most 4000 characters, no control characters other
// than line breaks and tabs.
std::optional<QString> parseNote(const QString &text);
