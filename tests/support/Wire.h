#pragma once

#include "FakeBackend.h"
#include "MemoryCredentialStore.h"
#include "core/backend/Backend.h"
#include "core/store/LoginState.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

// A Backend against a fake backend, with a private login state and an
// in-memory credential store, without any window.
struct Wire {
    QTemporaryDir dir;
    FakeBackend fake;
    LoginState state{std::make_unique<QSettings>(dir.filePath("p.ini"), QSettings::IniFormat)};
    MemoryCredentialStore credentials;
    Backend backend;

    explicit Wire(QList<QSslCertificate> ca = {FakeBackend::caCertificate()})
        : backend(fake.apiHost(), ca, state, credentials)
    { }

    // Sends and waits for the reply.
    Reply send(const QUrl &endpoint, const FormFields &fields)
    {
        std::optional<Reply> got;
        backend.post(endpoint, fields, [&](const Reply &r) { got = r; });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000))
            qFatal("no reply within 10 s");
        return *got;
    }
};
