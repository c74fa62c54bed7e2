#pragma once

#include "core/config/records.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The small rules of the user administration, kept free of widgets.
namespace users {
// An id as the lookup lists write it, a decimal integer ("007" is 7);
// nullopt for anything else, also for a number too large for an int.
std::optional<int> readId(const QString &text);

// The shield of a users row: dark blue for the administrator type, which is
// the text "1" exactly (as at sign-in), light blue for every other value.
QColor shieldColor(const QString &userTypeId);

// A row is marked when its name is the shown instructor's; names are
// compared, not ids, and an empty or never set name marks nobody.
bool isShown(const QString &userName, const std::optional<QString> &currentUser);
// The row text: the name, followed by "  (Aktueller Benutzer)" when marked.
QString rowText(const QString &userName, bool shown);

// The add form's type: the position of the first entry with that name,
// counted from 1; nullopt when the name is not in the list.
std::optional<int> typeByPosition(const QStringList &typeNames, const QString &chosen);
// The edit form's type: the id of the last user type with that name;
// nullopt when there is none or its id is not a decimal integer.
std::optional<int> typeById(const QList<UserType> &types, const QString &chosen);
// Where the edit form's drop-down starts: user-type ids are the 1-based
// positions of the list; nullopt when the id is not one of them.
std::optional<int> startIndex(const QString &userTypeId, qsizetype typeCount);
} // namespace users
