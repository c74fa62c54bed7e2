/*
 * Provides the desktop permission that always grants, and the chain of asynchronous requests that
 * checkStoragePermission runs before printing. Each step starts inside the previous step's
 * callback, so requests never overlap. Every path through the chain ends in exactly one call of
 * done. The permission object is captured by reference and must outlive the whole chain.
 */
#include "StoragePermission.h"

#include <QTimer>
#include <memory>

void GrantedStoragePermission::request(Kind, Answer answer)
{
    // Posted through a zero timer, so the answer arrives after request returns, as it does on a
    // mobile platform.
    QTimer::singleShot(0, [answer = std::move(answer)] { answer(Status::Granted); });
}

void GrantedStoragePermission::status(Kind, Answer answer)
{
    QTimer::singleShot(0, [answer = std::move(answer)] { answer(Status::Granted); });
}

void checkStoragePermission(StoragePermission &permission, const Warn &warn, std::function<void(bool)> done)
{
    using Kind = StoragePermission::Kind;
    using Status = StoragePermission::Status;
    // Shared so that every copy of the nested lambdas calls the same done.
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));

    // Steps 3 and 4: read the status twice, without asking.
    auto readStatus = [&permission, warn, finish] {
        permission.status(Kind::Storage, [&permission, warn, finish](Status status) {
            // A refusal on the first read warns and answers false. Any other status, including
            // Limited or Restricted, leads to a second read, and only Granted there answers true.
            if (status == Status::Denied) {
                warn(kDeniedText, [] {});
                (*finish)(false);
                return;
            }
            permission.status(Kind::Storage, [finish](Status again) { (*finish)(again == Status::Granted); });
        });
    };

    // For example, if the first answer is Denied and the second is Denied, a third Storage request
    // and a ManageExternalStorage request follow. Their answers are ignored and the status is read
    // again. Only a PermanentlyDenied first answer skips straight to the settings warning.
    permission.request(Kind::Storage, [&permission, warn, finish, readStatus](Status first) {
        if (first == Status::PermanentlyDenied) {
            warn(kPermanentlyDeniedText, [&permission] { permission.openAppSettings(); });
            (*finish)(false);
            return;
        }
        permission.request(Kind::Storage, [&permission, readStatus](Status second) {
            if (second == Status::Granted) {
                readStatus();
                return;
            }
            permission.request(Kind::Storage, [&permission, readStatus](Status) {
                permission.request(Kind::ManageExternalStorage, [readStatus](Status) { readStatus(); });
            });
        });
    });
}
