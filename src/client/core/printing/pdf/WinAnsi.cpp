/*
 * Turns each UTF-16 unit of a QString into one WinAnsi byte, and each surrogate pair into one "?",
 * in a single pass. byteFor passes printable ASCII and Latin-1 through as they are and turns a tab
 * into a space. It finds bytes 0x80..0x9F through kHighBlock and gives "?" for everything else.
 */
#include "WinAnsi.h"

namespace pdf {

namespace {
// The code points of bytes 0x80..0x9F; 0 where the byte is unassigned.
constexpr char16_t kHighBlock[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char byteFor(char16_t c)
{
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    if (c == u'\t')
        return ' ';
    for (int i = 0; i < 32; ++i)
        if (kHighBlock[i] == c && c != 0)
            return char(0x80 + i);
    return '?';
}
} // namespace

QByteArray toWinAnsi(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append('?');
            ++i;
            continue;
        }
        out.append(byteFor(c.unicode()));
    }
    return out;
}

} // namespace pdf
