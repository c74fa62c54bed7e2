#pragma once

#include "FakeBackend.h"
#include "FakePlatform.h"
#include "MemoryCredentialStore.h"
#include "core/platform/Clock.h"
#include "shell/AppContext.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <optional>

class MyApp;
class QSettings;

// A clock that says what the test sets.
class FixedClock final : public Clock {
public:
    QDateTime now() const override { return time; }
    QDateTime time = QDateTime(QDate(2026, 12, 17), QTime(9, 30));
};

// The whole client against a fake backend: a private preference file, an
// in-memory credential store, a settable clock, the test CA trusted.
class TestApp final {
public:
    struct Options {
        bool startLoggedIn = false; // else read from the stored "login"
        bool readStoredFlag = true;
    };

    TestApp();
    ~TestApp();

    // Stores what a finished sign-in would have stored.
    void presetSignedIn(bool admin = true, int id = 7, const QString &name = QStringLiteral("Anna"),
                        const QString &token = QStringLiteral("tok-1"));
    // Builds and shows the window; the first screen follows the stored flag.
    MyApp &start();
    // The same against another backend (a real server), trusting ca.
    MyApp &startAgainst(const QString &apiHost, const QSslCertificate &ca);
    // A second run over the same stores (the window of the first is closed).
    MyApp &restart();

    FakeBackend backend;
    QDateTime startTime = QDateTime(QDate(2026, 12, 17), QTime(9, 30)); // the clock's time at start
    // The window's size at start; none: the size the window takes itself.
    std::optional<QSize> windowSize = QSize(1000, 760);
    // Another backend than the fake one (a real kelvra-server), when set.
    QString apiHost;
    QList<QSslCertificate> extraCa;
    FixedClock *clock = nullptr; // owned by the window
    MemoryCredentialStore *credentials = nullptr; // owned by the window; survives restart via stored token
    std::optional<QString> token; // the credential store's content across restarts
    QHash<QString, QString> deviceProofs; // the same for the device proofs
    // Printing: jobs are kept, files go to a private documents folder, and
    // file operations and print jobs are written to one log in order.
    KeepingPrintService *printer = nullptr; // owned by the window
    RecordingFiles *files = nullptr; // owned by the window
    TestDirectories *directories = nullptr; // owned by the window
    ScriptedPermission *permission = nullptr; // owned by the window
    QStringList outputLog;
    QString settingsPath() const;
    QSettings &settings(); // a view of the preference file
    AppContext &app();
    MyApp *window() const { return m_window.get(); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_view;
    std::unique_ptr<MyApp> m_window;
};

namespace ui {
// The visible widget of type T whose accessible name is name, under root.
template <typename T>
T *find(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>())
        if (w->accessibleName() == name && w->isVisible())
            return w;
    return nullptr;
}
// Types text with real key events, umlauts included.
void type(QWidget *target, const QString &text);
void click(QWidget *target);
// Comes to the student field "Name des Schüler" under screen afresh, types
// typed and clicks name in the suggestions; true when the field then shows it.
bool pickStudent(QWidget *screen, const QString &typed, const QString &name);
// What an accessibility client finds under root: every object of the
// accessible tree whose role is role and that is not invisible, by name.
QStringList accessibleNames(QWidget *root, QAccessible::Role role);
} // namespace ui
