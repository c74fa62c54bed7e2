/*
 * Works out which address a request came from and the key its wrong-password limit counts under.
 * Every address first passes through plain, so an IPv4 peer seen on an IPv6 socket as an
 * IPv4-mapped address matches IPv4 proxy entries and limit keys. TrustedProxies keeps the
 * configured subnets. client walks the X-Forwarded-For value from the right only while each hop
 * lies in one of those subnets, reading entries with parseForwardedAddress.
 */
#include "ClientAddress.h"

namespace {

// An IPv4 peer on an IPv6 socket shows as ::ffff:a.b.c.d; it is the IPv4 address.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 && address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(v4) : address;
}

} // namespace

bool TrustedProxies::add(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    QPair<QHostAddress, int> subnet;
    if (trimmed.contains(u'/')) {
        subnet = QHostAddress::parseSubnet(trimmed);
        if (subnet.first.isNull())
            return false;
    } else {
        QHostAddress address;
        if (!address.setAddress(trimmed))
            return false;
        // A single address is stored as a subnet of full length, 32 bits for IPv4 and 128 for
        // IPv6, so contains only ever needs isInSubnet.
        subnet = {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    subnet.first = plain(subnet.first);
    m_subnets.append(subnet);
    return true;
}

bool TrustedProxies::contains(const QHostAddress &address) const
{
    const QHostAddress candidate = plain(address);
    for (const auto &[network, bits] : m_subnets) {
        if (candidate.isInSubnet(network, bits))
            return true;
    }
    return false;
}

QHostAddress TrustedProxies::client(const QHostAddress &peer, const QByteArray &forwardedFor) const
{
    QHostAddress client = plain(peer);
    if (forwardedFor.isEmpty() || !contains(client))
        return client;
    QByteArrayView rest(forwardedFor);
    while (!rest.isEmpty()) {
        const qsizetype comma = rest.lastIndexOf(',');
        const QByteArrayView entry = rest.sliced(comma + 1);
        rest = rest.first(std::max<qsizetype>(comma, 0));
        const std::optional<QHostAddress> hop = parseForwardedAddress(entry);
        // An entry that is no address leaves client at the last trusted hop, or at the peer when
        // it is the right-most entry.
        if (!hop)
            break;
        client = plain(*hop);
        if (!contains(client))
            break;
    }
    return client;
}

QString addressLimitKey(const QHostAddress &address)
{
    const QHostAddress client = plain(address);
    if (client.protocol() != QAbstractSocket::IPv6Protocol)
        return client.toString();
    Q_IPV6ADDR bytes = client.toIPv6Address();
    // Zeroing the last eight bytes keeps only the /64 prefix: 2001:db8:1:2:aa:bb:cc:dd becomes
    // "2001:db8:1:2::/64", shared by every address in that network.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

std::optional<QHostAddress> parseForwardedAddress(QByteArrayView entry)
{
    QByteArrayView text = entry.trimmed();
    if (text.startsWith('[')) {
        const qsizetype end = text.indexOf(']');
        if (end < 0)
            return std::nullopt;
        text = text.sliced(1, end - 1);
    } else if (text.count(':') == 1) {
        text = text.first(text.indexOf(':')); // IPv4 with a port
    }
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(QString::fromLatin1(text)))
        return std::nullopt;
    return address;
}
