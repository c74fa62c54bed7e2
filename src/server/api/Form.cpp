/*
 * Splits a form body into pairs, percent-decodes each side as UTF-8 and keeps them in a hash. The
 * free parsers check one field's text against the layout and range the protocol fixes, and return
 * nullopt otherwise. Several check the layout with digits or a pattern before Qt converts the
 * text.
 */
#include "Form.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// One hex digit in either case ('b' and 'B' give 11), or -1, which the caller treats as a
// malformed escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<QString> decodeComponent(QByteArrayView raw)
{
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            // An escape needs two more characters, so "%4" at the end or a lone "%" fails.
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int hi = hexValue(raw[i + 1]);
            const int lo = hexValue(raw[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // Example: "%C3%A9" adds bytes 0xC3 and 0xA9, which decode below to é.
            bytes += char(hi * 16 + lo);
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Stateless decoding of the whole buffer: any invalid or truncated sequence sets hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool hasControlCharacters(const QString &text, bool allowLineBreaks)
{
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (allowLineBreaks && (u == '\n' || u == '\r' || u == '\t'))
            continue;
        // C0 controls, DEL and the C1 range U+0080 to U+009F.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            return true;
    }
    return false;
}

} // namespace

std::optional<Form> Form::parse(QByteArrayView body)
{
    Form form;
    // An empty body is a form with no fields, not an error.
    if (body.isEmpty())
        return form;
    const QByteArrayView all(body);
    qsizetype start = 0;
    // The <= lets the last pair, with no '&' after it, be read; a trailing '&' or "&&" gives empty
    // pairs, which are skipped.
    while (start <= all.size()) {
        qsizetype end = all.indexOf('&', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView pair = all.sliced(start, end - start);
        start = end + 1;
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        // A pair without '=' gives the name with an empty value.
        const auto name = decodeComponent(eq < 0 ? pair : pair.first(eq));
        const auto value = decodeComponent(eq < 0 ? QByteArrayView() : pair.sliced(eq + 1));
        // An empty or repeated name rejects the whole body, as in "id=1&id=2".
        if (!name || !value || name->isEmpty() || form.m_fields.contains(*name))
            return std::nullopt;
        form.m_fields.insert(*name, *value);
    }
    return form;
}

bool Form::has(const QString &name) const
{
    return m_fields.contains(name);
}

std::optional<QString> Form::value(const QString &name) const
{
    const auto it = m_fields.constFind(name);
    if (it == m_fields.cend())
        return std::nullopt;
    return *it;
}

std::optional<qint64> parseId(const QString &text)
{
    // At most 15 digits keeps the value far inside qint64, so toLongLong cannot overflow.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qint64 id = text.toLongLong();
    // All-zero text such as "000" parses to 0 and is refused.
    if (id <= 0)
        return std::nullopt;
    return id;
}

std::optional<QDate> parseDay(const QString &text)
{
    // The pattern fixes the layout; fromString then rejects days that do not exist, like
    // 2023-02-30.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    const QDate day = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        return std::nullopt;
    return day;
}

std::optional<QDate> parseAppointmentDay(const QString &text)
{
    const std::optional<QDate> day = parseDay(text);
    // Both bounds are inclusive: 2100-01-01 passes, 2100-01-02 does not.
    if (!day || *day < QDate(1900, 1, 1) || *day > QDate(2100, 1, 1))
        return std::nullopt;
    return day;
}

std::optional<QDate> parseDayWithOptionalTime(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})([ T]\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,9})?)?(Z|[+-]\\d{2}:?\\d{2})?)?$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The time and offset are only checked for layout and then dropped, so "2026-03-05T10:30Z"
    // gives 2026-03-05.
    return parseDay(match.captured(1));
}

std::optional<QTime> parseTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    // "24:00:00" passes the pattern but fails here.
    const QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    return time;
}

std::optional<int> parseMinutes(const QString &text)
{
    // Four digits are enough for 1440; "0000" passes the digit check and fails the range.
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int minutes = text.toInt();
    if (minutes < 1 || minutes > 24 * 60)
        return std::nullopt;
    return minutes;
}

std::optional<QString> parseName(const QString &text)
{
    // Length and content are checked after trimming, so surrounding spaces do not count toward
    // 200.
    const QString name = text.trimmed();
    if (name.isEmpty() || name.size() > 200 || hasControlCharacters(name, false))
        return std::nullopt;
    return name;
}

std::optional<bool> parseFlag(const QString &text)
{
    if (text == u"1")
        return true;
    if (text == u"0")
        return false;
    return std::nullopt;
}

std::optional<QString> parseNewPassword(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxPasswordLength)
        return std::nullopt;
    return text;
}

std::optional<QString> parseNote(const QString &text)
{
    if (text.size() > 4000 || hasControlCharacters(text, true))
        return std::nullopt;
    return text;
}
