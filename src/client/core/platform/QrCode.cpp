/*
 * Turns a text into a QR code. modules asks libqrencode for the grid and copies it into nested
 * lists of booleans, and image paints that grid as black squares on a white grayscale picture with
 * a four-module margin.
 */
#include "QrCode.h"

#include <QPainter>
#include <memory>
#include <qrencode.h>

namespace qr {

QList<QList<bool>> modules(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // The unique_ptr hands the code back to QRcode_free on every return; version 0 lets the
    // library pick the smallest version that fits.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    QList<QList<bool>> rows;
    rows.reserve(code->width);
    for (int y = 0; y < code->width; ++y) {
        QList<bool> row;
        row.reserve(code->width);
        for (int x = 0; x < code->width; ++x)
            row.append(code->data[y * code->width + x] & 1); // bit 0: dark
        rows.append(row);
    }
    return rows;
}

QImage image(const QString &text, int scale)
{
    const QList<QList<bool>> dark = modules(text);
    if (dark.isEmpty() || scale < 1)
        return {};
    constexpr int quiet = 4;
    // For example, a 21-module code at scale 4 gives (21 + 2 * 4) * 4 = 116 pixels a side.
    const int side = (int(dark.size()) + 2 * quiet) * scale;
    QImage out(side, side, QImage::Format_Grayscale8);
    out.fill(Qt::white);
    QPainter painter(&out);
    for (int y = 0; y < dark.size(); ++y)
        for (int x = 0; x < dark.size(); ++x)
            if (dark[y][x])
                painter.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale, Qt::black);
    return out;
}

} // namespace qr
