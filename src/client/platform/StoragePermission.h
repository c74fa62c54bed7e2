#pragma once

#include <QString>
#include <functional>

// The platform's storage permissions (Android and iOS). Every answer
// arrives later, through the callback.
class StoragePermission {
public:
    enum class Kind { Storage, ManageExternalStorage };
    enum class Status { Granted, Denied, PermanentlyDenied, Restricted, Limited };
    using Answer = std::function<void(Status)>;

    virtual ~StoragePermission() = default;
    // Asks the user (when the platform still may) and answers the result.
    virtual void request(Kind kind, Answer answer) = 0;
    // The current status, without asking.
    virtual void status(Kind kind, Answer answer) = 0;
    // Opens the application's page in the platform's settings.
    virtual void openAppSettings() = 0;
};

// A desktop never restricts storage: every answer is "granted".
class GrantedStoragePermission final : public StoragePermission {
public:
    void request(Kind kind, Answer answer) override;
    void status(Kind kind, Answer answer) override;
    void openAppSettings() override { }
};

// Shows a warning "Warnung" with text and one button "OK"; onOk runs when
// "OK" closes it.
using Warn = std::function<void(const QString &text, std::function<void()> onOk)>;

inline const QString kPermanentlyDeniedText = QStringLiteral(
    "Da Sie die Anfrage dauerhaft abgelehnt haben, müssen Sie dies in den Einstellungen zulassen.");
inline const QString kDeniedText = QStringLiteral("Sie müssen dieser Anfrage zustimmen.");

// The storage-permission check before a print on Android and iOS: asks up
// to three times (and for managing external storage), warns when the user
// refused, and answers whether printing may go on.
void checkStoragePermission(StoragePermission &permission, const Warn &warn, std::function<void(bool)> done);
