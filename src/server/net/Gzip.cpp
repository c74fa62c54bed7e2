/*
 * Compresses a whole buffer to gzip in one zlib call, and reads an Accept-Encoding header value to
 * decide whether gzip may be sent. Neither function keeps state. The header check splits on
 * commas, then on semicolons, and admits a gzip, x-gzip or "*" entry unless its q value is zero or
 * unreadable.
 */
#include "Gzip.h"

#include <QList>

#include <zlib.h>

QByteArray gzip(const QByteArray &data, int level)
{
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Sized to deflate's worst case for this input plus 32 bytes of slack, so the single Z_FINISH
    // call can end the stream.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

bool acceptsGzip(QByteArrayView acceptEncoding)
{
    // Each item of the list: a coding and its parameters.
    const auto items = [](QByteArrayView list, char separator) {
        QList<QByteArrayView> parts;
        qsizetype start = 0;
        for (qsizetype end; (end = list.indexOf(separator, start)) >= 0; start = end + 1)
            parts.append(list.sliced(start, end - start));
        // The text after the last separator, or the whole list when there is none, is the final
        // item.
        parts.append(list.sliced(start));
        return parts;
    };
    for (const QByteArrayView item : items(acceptEncoding, ',')) {
        const QList<QByteArrayView> parts = items(item, ';');
        const QByteArray coding = parts.first().trimmed().toByteArray().toLower();
        if (coding != "gzip" && coding != "x-gzip" && coding != "*")
            continue;
        bool refused = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed().toByteArray().toLower();
            if (parameter.startsWith("q=")) {
                bool ok = false;
                // "q=0" gives 0 > 0 false, so the coding is refused; a later q parameter overrides
                // an earlier one.
                refused = !(parameter.mid(2).toDouble(&ok) > 0) || !ok;
            }
        }
        if (!refused)
            return true;
    }
    return false;
}
