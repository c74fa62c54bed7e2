#include "Theme.h"

#include <QRegularExpression>

namespace theme {
std::optional<QColor> getColor(const QString &text)
{
    // "#" removed, "0xFF" in front, the part after "0x" read as hexadecimal ARGB.
    const QString prefixed = QStringLiteral("0xFF") + QString(text).remove(QLatin1Char('#'));
    const QString argb = prefixed.split(QStringLiteral("0x")).value(1);
    static const QRegularExpression eightHex(QStringLiteral("^[0-9A-Fa-f]{8}$"));
    if (!eightHex.match(argb).hasMatch())
        return std::nullopt;
    return QColor::fromRgba(argb.toUInt(nullptr, 16));
}
} // namespace theme
