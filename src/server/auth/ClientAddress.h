#pragma once

// Who sent a request: the peer of the connection, or, when that peer is a
// proxy the administrator trusts, the address the proxy says it served.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class TrustedProxies final {
public:
    // Adds "ADDR" or "ADDR/BITS" (IPv4 or IPv6); false when it is neither.
    bool add(const QString &text);
    bool isEmpty() const { return m_subnets.isEmpty(); }
    bool contains(const QHostAddress &address) const;

    // The client behind a request from peer with this X-Forwarded-For
    // value (possibly empty). Only a trusted peer's header counts; in it,
    // the right-most address that is not itself a trusted proxy is the
    // client (entries further left are whatever the client sent). An entry
    // that is no address ends the walk at the hop to its right.
    QHostAddress client(const QHostAddress &peer, const QByteArray &forwardedFor) const;

private:
    QList<QPair<QHostAddress, int>> m_subnets;
};

// What the wrong-password limit per address counts under: the IPv4
// address, or the /64 network of an IPv6 address (one connection, one
// household or one server usually holds a whole /64).
QString addressLimitKey(const QHostAddress &address);

// An X-Forwarded-For entry: an address, optionally in brackets or with a port.
std::optional<QHostAddress> parseForwardedAddress(QByteArrayView entry);
