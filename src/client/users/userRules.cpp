/*
 * Parses ids and maps user types to positions, colours and row texts for the user screens.
 */
#include "userRules.h"

#include "components/Theme.h"

#include <QRegularExpression>

namespace users {

std::optional<int> readId(const QString &text)
{
    // Only optional sign and digits match, so "1.0", " 7" and "0x7" are rejected before toInt.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt fails on overflow, for example "99999999999", which the pattern alone lets through.
    if (!ok)
        return std::nullopt;
    return value;
}

QColor shieldColor(const QString &userTypeId)
{
    return userTypeId == QLatin1String("1") ? theme::primary : theme::fieldBackground;
}

bool isShown(const QString &userName, const std::optional<QString> &currentUser)
{
    return currentUser && !currentUser->isEmpty() && userName == *currentUser;
}

QString rowText(const QString &userName, bool shown)
{
    return shown ? userName + QStringLiteral("  (Aktueller Benutzer)") : userName;
}

std::optional<int> typeByPosition(const QStringList &typeNames, const QString &chosen)
{
    const qsizetype i = typeNames.indexOf(chosen);
    if (i < 0)
        return std::nullopt;
    // Positions count from 1: the first entry in typeNames gives 1.
    return int(i + 1);
}

std::optional<int> typeById(const QList<UserType> &types, const QString &chosen)
{
    // Searching from the end makes the last type with that name win.
    for (qsizetype i = types.size() - 1; i >= 0; --i)
        if (types.at(i).user_type_name == chosen)
            return readId(types.at(i).user_type_id);
    return std::nullopt;
}

std::optional<int> startIndex(const QString &userTypeId, qsizetype typeCount)
{
    const std::optional<int> id = readId(userTypeId);
    // For example, with three types, "2" gives index 1, while "0", "4" or "x" give nullopt.
    if (!id || *id < 1 || *id > typeCount)
        return std::nullopt;
    return *id - 1;
}

} // namespace users
