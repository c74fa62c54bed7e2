/*
 * Writes and reads the standard date-time text; the parser accepts a looser form than standardText
 * writes, so standardText's output reads back.
 */
#include "DateText.h"

#include <QRegularExpression>

namespace datetext {

QString standardText(const QDateTime &value)
{
    QString text = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    if (value.timeSpec() == Qt::UTC)
        text += QLatin1Char('Z');
    return text;
}

std::optional<QDateTime> parseStandardText(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,6}))?)?)?(Z)?$)"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The fraction is padded and cut to milliseconds: "5" gives 500, "12" gives 120, "123456"
    // gives 123; missing hour, minute or second groups read as 0.
    const int ms = m.captured(7).isEmpty() ? 0 : QString(m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    // Out-of-range parts such as month 13 or hour 25 match the pattern and fail only here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, m.captured(8).isEmpty() ? Qt::LocalTime : Qt::UTC);
}

} // namespace datetext
