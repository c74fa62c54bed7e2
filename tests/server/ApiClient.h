#pragma once

// A blocking HTTPS client for server tests: posts form fields the way the
// kelvra client does and hands back status, headers and decoded JSON.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

using Fields = QList<QPair<QString, QString>>;

struct ApiReply {
    int status = 0; // 0: no HTTP reply at all
    QByteArray contentType;
    QByteArray cacheControl; // every Cache-Control header, joined
    QByteArray body;
    QJsonDocument json;
    QList<QPair<QByteArray, QByteArray>> headers; // every header field as received

    // The value of a header field (the first of that name), or empty.
    QByteArray header(QByteArrayView name) const;

    // {"successful":"true"}, exactly as text.
    bool successful() const;
    // [{"error":"invalid token"}]
    bool invalidToken() const;
    QJsonObject object() const { return json.object(); }
    QJsonArray array() const { return json.array(); }
};

class ApiClient final {
public:
    ApiClient(QUrl base, QString caFile);

    using Headers = QList<QPair<QByteArray, QByteArray>>;
    ApiReply post(const QString &path, const Fields &fields, const Headers &headers = {}) const;
    ApiReply send(const QByteArray &method, const QString &path, const QByteArray &body,
                  const Headers &headers = {}) const;
    // Logs in and returns the token, or an empty text; the user's id in
    // *userId when given.
    QString login(const QString &name, const QString &password, QString *userId = nullptr) const;
    // The id member of the row of the config reply's list whose nameMember
    // is name, as token sees it; empty when none.
    QString lookupId(const QString &token, const char *list, const char *idMember, const char *nameMember,
                     const QString &name) const;
    // The whole exchange on a fresh TLS connection, bytes as given; returns
    // what the server sent back before closing (or within 10 seconds).
    QByteArray raw(const QByteArray &bytes) const;

    static QByteArray encode(const Fields &fields);

private:
    QUrl m_base;
    QString m_caFile;
};
