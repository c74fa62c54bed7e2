#pragma once

// gzip (RFC 1952) for replies to clients that accept it: the calendar's
// large events replies shrink about tenfold, and so do the TLS work and the
// bytes on the wire.

#include <QByteArray>

// The gzip form of data, made for speed rather than the last byte (level 1;
// 9 for the smallest, for what is compressed once and sent often); empty
// when zlib fails.
QByteArray gzip(const QByteArray &data, int level = 1);

// Whether an Accept-Encoding header value admits gzip ("gzip", "gzip;q=0.5",
// "*"; not "gzip;q=0").
bool acceptsGzip(QByteArrayView acceptEncoding);
