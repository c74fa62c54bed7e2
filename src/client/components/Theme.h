#pragma once
// components/: the look (theme) and the pieces every screen shares.

#include <QColor>
#include <QIcon>
#include <QString>
#include <optional>

// The look shared by every screen.
namespace theme {
inline const QColor primary = QColor::fromRgba(0xFF042E74);
inline const QColor fieldBackground = QColor::fromRgba(0xFFD0E3FF);
inline constexpr int cornerRadius = 29;
// What needs attention: overlapping appointments, a day past the limit.
inline const QColor alert = QColor::fromRgba(0xFFD32F2F);

// An appointment type's colour "#RRGGBB" as an opaque colour; nullopt when
// the text is not a hash and six hexadecimal digits.
std::optional<QColor> getColor(const QString &text);

// Registers the packaged fonts (Poppins-Regular, the icon font); call once
// after the application object exists. Returns false when one is missing.
bool loadFonts();

// Where a packaged asset lives: in the "assets" folder beside the executable
// or in an installation's data folder (see packagedAssetsBase()); programs of
// the build folder fall back to the source tree's.
QString assetPath(const QString &relative);

// Glyphs of the packaged icon font.
namespace glyph {
inline constexpr char16_t person = 0xE7FD;
inline constexpr char16_t lock = 0xE897;
inline constexpr char16_t visibility = 0xE8F4;
inline constexpr char16_t logout = 0xE9BA;
inline constexpr char16_t print = 0xE8AD;
inline constexpr char16_t users = 0xE939; // a circle with two persons
inline constexpr char16_t personAdd = 0xE7FE;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t back = 0xE5C4;
inline constexpr char16_t save = 0xE161;
inline constexpr char16_t remove = 0xE872;
inline constexpr char16_t edit = 0xE3C9;
inline constexpr char16_t shield = 0xE8E8;
inline constexpr char16_t event = 0xE878;
inline constexpr char16_t search = 0xE8B6;
inline constexpr char16_t download = 0xE2C4; // the calendar export
inline constexpr char16_t cloudOff = 0xE2C1; // no connection to the server
inline constexpr char16_t history = 0xE889; // data older than the server's
inline constexpr char16_t rssFeed = 0xE0E5; // the calendar subscription
inline constexpr char16_t copy = 0xE14D;
inline constexpr char16_t tune = 0xE429; // the school's settings
inline constexpr char16_t restore = 0xE8B3; // the deleted appointments
} // namespace glyph

// An icon drawn from the icon font in the given colour.
QIcon icon(char16_t glyph, const QColor &color, int size = 24);
} // namespace theme
