/*
 * Builds the form-encoded bodies that requests send and turns reply bytes into text and JSON by
 * the charset the content type names, with charsetOf as the one reader of that name for
 * decodeBody, namesUtf8OrNothing and parseBody. The replies functions are the shared tests on a
 * Reply already filled in: success, refused token, emptiness, first element, text members and
 * stale refusals. isSuccessful and isInvalidToken also demand a reached 200 reply; the other
 * functions look only at the JSON.
 */
#include "Reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

// Each name and value is encoded on its own, with '&' only between pairs, so an empty list gives
// an empty body and repeated names are all sent in order; e.g. ("a","x y"),("b","1+1") gives
// a=x%20y&b=1%2B1.
QByteArray encodeForm(const FormFields &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

namespace {
// Takes the first ';'-separated part starting with charset= in any case and strips one pair of
// quotes, so text/html; Charset="ISO-8859-1" gives ISO-8859-1; the value's case is kept and
// callers lower it.
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) {
            QByteArray cs = p.mid(8).trimmed();
            // The size check keeps a lone '"' from being cut to a negative length.
            if (cs.size() >= 2 && cs.startsWith('"') && cs.endsWith('"'))
                cs = cs.mid(1, cs.size() - 2);
            return cs;
        }
    }
    return {};
}

bool decodeUtf8(const QByteArray &body, QString *out)
{
    // Stateless, so hasError reports on this body alone and a truncated sequence at the end counts
    // as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (utf8.hasError())
        return false;
    *out = std::move(text);
    return true;
}
} // namespace

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder named(charset.constData());
        // A charset the decoder does not know falls through to the UTF-8-then-Latin-1 path instead
        // of failing.
        if (named.isValid())
            return named.decode(body);
    }
    QString text;
    if (decodeUtf8(body, &text))
        return text;
    // Latin-1 maps every byte to one character, so this last step cannot fail.
    return QString::fromLatin1(body);
}

bool namesUtf8OrNothing(const QByteArray &contentType)
{
    const QByteArray charset = charsetOf(contentType).toLower();
    return charset.isEmpty() || charset == "utf-8" || charset == "utf8";
}

QJsonValue parseBody(const QByteArray &body, const QByteArray &contentType)
{
    // UTF-8 bytes (named, or unnamed and valid) go to the parser as they are;
    // anything else is decoded first.
    const QByteArray charset = charsetOf(contentType).toLower();
    // Three cases: UTF-8 named parses the raw bytes once; no charset parses raw and retries on
    // decoded text only for IllegalUTF8String; any other charset skips the raw parse and parses
    // the decoded text as UTF-8.
    const bool utf8 = charset == "utf-8" || charset == "utf8";
    QJsonParseError error{};
    QJsonDocument doc;
    if (utf8 || charset.isEmpty())
        doc = QJsonDocument::fromJson(body, &error);
    if (!utf8 && (!charset.isEmpty() || error.error == QJsonParseError::IllegalUTF8String))
        doc = QJsonDocument::fromJson(decodeBody(body, contentType).toUtf8(), &error);
    // error belongs to whichever parse ran last, so a body rescued by the second parse counts as
    // valid.
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (doc.isArray())
        return doc.array();
    if (doc.isObject())
        return doc.object();
    // A document that is neither array nor object also gives Undefined, the one value callers test
    // for "no usable JSON".
    return QJsonValue(QJsonValue::Undefined);
}

namespace replies {

bool isSuccessful(const Reply &reply)
{
    if (!reply.isOk() || !reply.json.isObject())
        return false;
    const QJsonValue v = reply.json.toObject().value(QLatin1String("successful"));
    return v.isString() && v.toString() == QLatin1String("true");
}

bool isInvalidToken(const Reply &reply)
{
    if (!reply.isOk() || !reply.json.isArray())
        return false;
    const QJsonArray a = reply.json.toArray();
    if (a.isEmpty() || !a.first().isObject())
        return false;
    const QJsonValue e = a.first().toObject().value(QLatin1String("error"));
    return e.isString() && e.toString() == QLatin1String("invalid token");
}

// Does not look at isOk, and Undefined or scalar JSON counts as not empty.
bool isEmpty(const Reply &reply)
{
    if (reply.json.isArray())
        return reply.json.toArray().isEmpty();
    if (reply.json.isObject())
        return reply.json.toObject().isEmpty();
    return false;
}

QJsonObject firstObject(const Reply &reply)
{
    if (!reply.json.isArray())
        return {};
    const QJsonArray a = reply.json.toArray();
    // A first element that is not an object also yields an empty object.
    return a.isEmpty() ? QJsonObject() : a.first().toObject();
}

bool textMember(const QJsonObject &object, const QString &name, QString *out)
{
    const QJsonValue v = object.value(name);
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}

// Missing members read as empty text; changed_at must be text holding whole seconds since the
// epoch, so a JSON number or non-digit text leaves changedAt invalid.
std::optional<StaleChange> staleOf(const QJsonObject &object)
{
    if (object.value(QLatin1String("error")).toString() != QLatin1String("stale"))
        return std::nullopt;
    StaleChange stale;
    stale.version = object.value(QLatin1String("version")).toString();
    stale.changedBy = object.value(QLatin1String("changed_by")).toString();
    bool ok = false;
    const qint64 secs = object.value(QLatin1String("changed_at")).toString().toLongLong(&ok);
    if (ok)
        stale.changedAt = QDateTime::fromSecsSinceEpoch(secs).toLocalTime();
    stale.current = object.value(QLatin1String("current")).toObject();
    return stale;
}

} // namespace replies
