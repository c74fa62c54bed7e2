#pragma once

#include <QByteArray>
#include <QPageSize>
#include <QString>
#include <functional>

class QWidget;

// The platform's print service: takes a job name, a proposed page format
// and a callback that yields the PDF bytes, shows what the platform shows
// and answers when the user is done.
class PrintService {
public:
    // The PDF bytes, or the reason there are none.
    struct Bytes {
        QByteArray pdf;
        QString error;
    };
    // Called each time the service needs the document, with the page
    // format the user picked.
    using Layout = std::function<Bytes(const QPageSize &format)>;
    // error is "" when the service returned normally (printed or cancelled).
    using Done = std::function<void(const QString &error)>;

    virtual ~PrintService() = default;
    // context: the window the service's dialogs belong to (may be null).
    virtual void print(QWidget *context, const QString &jobName, const QPageSize &proposed, Layout onLayout,
                       Done done) = 0;
};
