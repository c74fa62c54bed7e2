#pragma once
// core/platform/: a text as a QR code that a phone's camera reads (libqrencode).

#include <QImage>
#include <QList>
#include <QString>

namespace qr {
// The dark (true) and light modules of text's QR code, row by row, without
// the quiet zone: 8-bit mode, the smallest version that holds the text, error
// correction level M. Empty when the text cannot be encoded.
QList<QList<bool>> modules(const QString &text);

// The code as a black-on-white image, scale pixels to a module, with the
// quiet zone of four modules around it that scanners need. Null when the text
// cannot be encoded.
QImage image(const QString &text, int scale = 4);
} // namespace qr
