/*
 * Implements the desktop side of the platform services. It works out the platform kind when
 * compiling, finds the folder that holds the packaged assets, and builds a Platform: folders come
 * from QStandardPaths, files go straight to the local file system, and storage permission is
 * always granted. Each LocalFiles method returns true on success. Otherwise it fills *error with a
 * German message that names the path in native separators and gives the toolkit's reason.
 */
#include "Platform.h"

#include "StoragePermission.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

// The checks run in order, so Android is tested before the desktop branch, which also matches
// Linux.
PlatformKind currentPlatformKind()
{
#if defined(Q_OS_ANDROID)
    return PlatformKind::Android;
#elif defined(Q_OS_IOS)
    return PlatformKind::iOS;
#elif defined(Q_OS_WIN) || defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
    return PlatformKind::Desktop;
#else
    return PlatformKind::Other;
#endif
}

QString packagedAssetsBase()
{
    const QString executable = QCoreApplication::applicationDirPath();
    // The folder beside the binary wins, as in a build folder. Only when it lacks "assets" is the
    // installation's data folder tried.
    if (QFileInfo(executable + QStringLiteral("/assets")).isDir())
        return executable;
    // Relative to the executable, so an installation can be moved as a whole.
    const QString installed = QDir::cleanPath(executable + QStringLiteral("/" KELVRA_DATA_FROM_BINARY));
    if (QFileInfo(installed + QStringLiteral("/assets")).isDir())
        return installed;
    // When neither folder holds "assets", the executable's folder is still returned. A later read
    // of a packaged file then fails there and reports its own error.
    return executable;
}

namespace {
class StandardDirectories final : public Directories {
public:
    QString documents() const override { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
    QString data() const override { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    // A desktop has no separate external storage, so the answer is the application data folder. It
    // is posted through a zero timer, so onFound always runs after this call returns, as it does
    // where the platform answers later.
    void externalStorage(std::function<void(const QString &)> onFound) const override
    {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QTimer::singleShot(0, [dir, onFound = std::move(onFound)] { onFound(dir); });
    }
    QString executableDir() const override { return packagedAssetsBase(); }
};
} // namespace

Platform::Platform() = default;
Platform::~Platform() = default;
Platform::Platform(Platform &&) noexcept = default;
Platform &Platform::operator=(Platform &&) noexcept = default;

// Each service is a desktop implementation. The kind keeps its default from currentPlatformKind().
std::unique_ptr<Platform> Platform::desktop()
{
    auto platform = std::make_unique<Platform>();
    platform->directories = std::make_unique<StandardDirectories>();
    platform->files = std::make_unique<LocalFiles>();
    platform->permission = std::make_unique<GrantedStoragePermission>();
    return platform;
}

bool LocalFiles::exists(const QString &path) const
{
    return QFileInfo::exists(path);
}

bool LocalFiles::remove(const QString &path, QString *error)
{
    QFile file(path);
    // A path that does not exist also fails here, so it is reported as an error rather than
    // counted as removed.
    if (file.remove())
        return true;
    *error = QStringLiteral("%1 kann nicht gelöscht werden: %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

bool LocalFiles::create(const QString &path, QString *error)
{
    const QFileInfo info(path);
    // mkpath also succeeds when the folder already exists, so only a real failure to create it
    // stops here.
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("Der Ordner %1 kann nicht angelegt werden.")
                     .arg(QDir::toNativeSeparators(info.absolutePath()));
        return false;
    }
    QFile file(path);
    // Opening for writing creates the empty file, or empties an existing one. The file is closed
    // when QFile goes out of scope.
    if (file.open(QIODevice::WriteOnly))
        return true;
    *error = QStringLiteral("%1 kann nicht angelegt werden: %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

bool LocalFiles::write(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    // A short write or a failed flush counts as failure, just like a failed open.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush())
        return true;
    *error = QStringLiteral("%1 kann nicht geschrieben werden: %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

bool LocalFiles::read(const QString &path, QByteArray *bytes, QString *error) const
{
    QFile file(path);
    // Everything is read at once. An empty file gives empty bytes and still returns true.
    if (file.open(QIODevice::ReadOnly)) {
        *bytes = file.readAll();
        return true;
    }
    *error = QStringLiteral("%1 kann nicht gelesen werden: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}
