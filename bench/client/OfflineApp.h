#pragma once

// The whole client window with no backend behind it, for the client
// benchmarks: a set clock, a login state in a temporary folder, credentials
// in memory, shown at 1000 x 760.

#include "MemoryCredentialStore.h"
#include "app/MyApp.h"
#include "core/store/LoginState.h"

#include <QSettings>
#include <QTemporaryDir>
#include <memory>

class SetClock final : public Clock {
public:
    explicit SetClock(QDateTime now)
        : m_now(std::move(now))
    { }
    QDateTime now() const override { return m_now; }

private:
    QDateTime m_now;
};

inline std::unique_ptr<MyApp> offlineApp(const QTemporaryDir &dir, const QDateTime &now)
{
    MyApp::Services services;
    services.loginState = std::make_unique<LoginState>(
        std::make_unique<QSettings>(dir.filePath("p.ini"), QSettings::IniFormat));
    services.credentials = std::make_unique<MemoryCredentialStore>();
    services.clock = std::make_unique<SetClock>(now);
    services.apiHost = QStringLiteral("localhost:1");
    auto window = std::make_unique<MyApp>(std::move(services), false);
    window->resize(1000, 760);
    window->show();
    return window;
}
