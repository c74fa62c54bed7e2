#pragma once

#include <QByteArray>
#include <QString>

namespace pdf {

// Text in the WinAnsi (Windows-1252) encoding of the standard PDF fonts.
// Characters the encoding cannot hold become "?", one per character (a
// surrogate pair counts as one); control characters become "?" too, so
// the result never holds a NUL and never breaks a text string.
QByteArray toWinAnsi(const QString &text);

} // namespace pdf
