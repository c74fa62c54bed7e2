#pragma once
// platform/: what differs per platform: folders, files, permissions, printing.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class StoragePermission;

// The kind of platform the client runs on. Every desktop build (Windows,
// Linux, macOS) is Desktop and prints; Android and iOS ask for the storage
// permission first; elsewhere nothing is printed.
enum class PlatformKind { Android, iOS, Desktop, Other };

PlatformKind currentPlatformKind();

// Where the packaged "assets" folder lies: beside the executable (a build
// folder, Windows), else in the data folder of an installation
// (<prefix>/share/kelvra beside <prefix>/bin). The executable's folder when
// neither holds it.
QString packagedAssetsBase();

// The folders the client writes to and reads its packaged assets from.
class Directories {
public:
    virtual ~Directories() = default;
    // The user's documents folder (iOS: the application's documents directory).
    virtual QString documents() const = 0;
    // The user's data folder of the client, for what it keeps between runs.
    virtual QString data() const = 0;
    // Android's per-application external files directory; answers later.
    virtual void externalStorage(std::function<void(const QString &directory)> onFound) const = 0;
    // The folder that holds the packaged "assets" folder: the running
    // executable's own folder, or an installed client's data folder.
    virtual QString executableDir() const = 0;
};

// Whole-file operations. Each returns false with *error set on failure.
class Files {
public:
    virtual ~Files() = default;
    virtual bool exists(const QString &path) const = 0;
    virtual bool remove(const QString &path, QString *error) = 0;
    // Creates an empty file, with the missing parent folders.
    virtual bool create(const QString &path, QString *error) = 0;
    // Writes bytes, replacing the content.
    virtual bool write(const QString &path, const QByteArray &bytes, QString *error) = 0;
    virtual bool read(const QString &path, QByteArray *bytes, QString *error) const = 0;
};

// The platform services of one run.
struct Platform {
    PlatformKind kind = currentPlatformKind();
    std::unique_ptr<Directories> directories;
    std::unique_ptr<Files> files;
    std::unique_ptr<StoragePermission> permission;

    Platform();
    ~Platform();
    Platform(Platform &&) noexcept;
    Platform &operator=(Platform &&) noexcept;

    // The services of a desktop installation.
    static std::unique_ptr<Platform> desktop();
};

// The desktop implementations, for tests that place them elsewhere.
class LocalFiles final : public Files {
public:
    bool exists(const QString &path) const override;
    bool remove(const QString &path, QString *error) override;
    bool create(const QString &path, QString *error) override;
    bool write(const QString &path, const QByteArray &bytes, QString *error) override;
    bool read(const QString &path, QByteArray *bytes, QString *error) const override;
};
