#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// The form fields of one request, in the order they are sent.
using FormFields = QList<std::pair<QString, QString>>;

// application/x-www-form-urlencoded body: every name and value is UTF-8 and
// percent-encoded, so "+", "&", "=", "%" and spaces arrive as typed.
QByteArray encodeForm(const FormFields &fields);

// What came back for one request.
struct Reply {
    bool reached = false; // false: no answer (network, certificate, time limit)
    int status = 0; // HTTP status when reached
    QJsonValue json{QJsonValue::Undefined}; // the decoded body; Undefined when it is not JSON or too large
    QByteArray body; // the raw body (empty when too large), for readers of their own
    QByteArray contentType;

    bool isOk() const { return reached && status == 200; }
    bool isJson() const { return !json.isUndefined(); }
};

// Turns a reply body into text: the charset the content type names; without
// one, UTF-8 when the bytes are valid UTF-8 and ISO-8859-1 otherwise.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// True when the content type names UTF-8 as its charset, or no charset.
bool namesUtf8OrNothing(const QByteArray &contentType);

// Decodes and parses a reply body; Undefined when it is not a JSON array or object.
QJsonValue parseBody(const QByteArray &body, const QByteArray &contentType);

// A change refused because the record was changed since the version the
// change named: nothing was written.
struct StaleChange {
    QString version; // the record's current version
    QString changedBy; // the user name of the change that made it current
    QDateTime changedAt; // when (local time); invalid when the reply named no readable time
    QJsonObject current; // the record's current values, members as in the lists
};

// The shared reading rules.
namespace replies {
// An object whose "successful" is the text "true" (a JSON true does not count).
bool isSuccessful(const Reply &reply);
// An array whose first element is an object with "error" = "invalid token".
bool isInvalidToken(const Reply &reply);
// An empty array or an object without members.
bool isEmpty(const Reply &reply);
// The first element of an array reply as an object; empty when there is none.
QJsonObject firstObject(const Reply &reply);
// Reads a member that must be a JSON string into *out; false when it is missing or not a string.
bool textMember(const QJsonObject &object, const QString &name, QString *out);
// A refusal whose "error" is "stale", read; nullopt for any other object.
std::optional<StaleChange> staleOf(const QJsonObject &object);
} // namespace replies
