/*
 * Finds asset files, registers the packaged fonts and draws icons from the icon font. loadFonts()
 * stores the icon family that icon() paints with, so it runs before any icon is made.
 */
#include "Theme.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace theme {

namespace {
QString iconFamily;
}

QString assetPath(const QString &relative)
{
    const QString packaged = packagedAssetsBase() + QStringLiteral("/assets/") + relative;
    // Programs of the build folder without assets beside them (the tests)
    // read the source tree's; an installed client only ever its own.
    const bool inBuildFolder = QCoreApplication::applicationDirPath().startsWith(
        QStringLiteral(KELVRA_BUILD_FOLDER "/"));
    // An existing packaged file, or any program outside the build folder, gets the packaged path;
    // only build-folder programs fall back to the source tree.
    if (QFile::exists(packaged) || !inBuildFolder)
        return packaged;
    return QStringLiteral(KELVRA_SOURCE_ASSETS "/") + relative;
}

bool loadFonts()
{
    // addApplicationFont returns -1 on failure, so a negative id means that font was not
    // registered.
    const int text = QFontDatabase::addApplicationFont(assetPath(QStringLiteral("fonts/Poppins-Regular.ttf")));
    const int icons = QFontDatabase::addApplicationFont(assetPath(QStringLiteral("fonts/MaterialIcons-Regular.ttf")));
    if (icons >= 0)
        iconFamily = QFontDatabase::applicationFontFamilies(icons).value(0);
    return text >= 0 && icons >= 0;
}

QIcon icon(char16_t glyph, const QColor &color, int size)
{
    QIcon result;
    // One pixmap at scale 1 and one at 2. The device pixel ratio keeps the logical size at size,
    // so high-density screens get sharp glyphs.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(size, size) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        QFont font(iconFamily);
        font.setPixelSize(size);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(QChar(glyph)));
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace theme
