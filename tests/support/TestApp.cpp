/*
 * Builds the whole client for a test. Each start creates fresh services over the same temporary
 * directory: a login state on the private preference file, an in-memory credential store seeded
 * from token and deviceProofs, a fixed clock, a desktop platform with recording files and scripted
 * permission, and a keeping print service. Raw pointers to these are kept so the test can steer
 * them. restart copies the store's content back before destroying the window, so the next run sees
 * the same credentials. The ui helpers drive widgets with real input events and walk the
 * accessible tree.
 */
#include "TestApp.h"

#include "app/MyApp.h"
#include "components/SuggestionField.h"
#include "components/Theme.h"
#include "core/calendar/notify.h"
#include "core/store/LoginState.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCompleter>
#include <QSettings>
#include <QTest>

TestApp::TestApp()
{
    // The static makes the fonts load once per process, however many TestApps are built.
    static const bool fonts = theme::loadFonts();
    Q_UNUSED(fonts);
    m_view = std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat);
}

TestApp::~TestApp()
{
    m_window.reset();
}

QString TestApp::settingsPath() const
{
    return m_dir.filePath(QStringLiteral("prefs.ini"));
}

QSettings &TestApp::settings()
{
    // sync writes pending changes and rereads the file, so this view shows what the window's own
    // QSettings has stored.
    m_view->sync();
    return *m_view;
}

void TestApp::presetSignedIn(bool admin, int id, const QString &name, const QString &tok)
{
    // This LoginState exists only to write the file; the next start reads the sign-in from there.
    LoginState state(std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat));
    state.signIn(admin, id, name);
    // The token reaches the credential store only at the next start.
    token = tok;
}

MyApp &TestApp::start()
{
    // A set apiHost replaces the fake backend, but the fake's CA is still passed; extraCa can add
    // more.
    return startAgainst(apiHost.isEmpty() ? backend.apiHost() : apiHost, FakeBackend::caCertificate());
}

MyApp &TestApp::startAgainst(const QString &apiHost, const QSslCertificate &ca)
{
    MyApp::Services services;
    services.loginState = std::make_unique<LoginState>(
        std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat));
    auto store = std::make_unique<MemoryCredentialStore>();
    store->stored = token;
    store->proofs = deviceProofs;
    // The store is owned by the window; this pointer is valid only while that window lives.
    credentials = store.get();
    services.credentials = std::move(store);
    auto fixed = std::make_unique<FixedClock>();
    fixed->time = startTime;
    clock = fixed.get();
    services.clock = std::move(fixed);
    auto platform = std::make_unique<Platform>();
    platform->kind = PlatformKind::Desktop;
    auto dirs = std::make_unique<TestDirectories>();
    directories = dirs.get();
    // Under the temporary directory, the data folder outlives each window.
    directories->dataDir = m_dir.filePath(QStringLiteral("data")); // kept across restarts
    platform->directories = std::move(dirs);
    auto recording = std::make_unique<RecordingFiles>();
    files = recording.get();
    files->log = &outputLog;
    platform->files = std::move(recording);
    auto scripted = std::make_unique<ScriptedPermission>();
    permission = scripted.get();
    platform->permission = std::move(scripted);
    services.platform = std::move(platform);
    auto keeping = std::make_unique<KeepingPrintService>();
    printer = keeping.get();
    printer->log = &outputLog;
    services.printService = std::move(keeping);
    services.apiHost = apiHost;
    services.extraCa = QList<QSslCertificate>{ca} + extraCa;
    // The stored login flag is read before the window exists and decides its first screen.
    const bool loggedIn = services.loginState->login();
    m_window = std::make_unique<MyApp>(std::move(services), loggedIn);
    // No change poll unless a test asks for one (with a period of its own):
    // a poll arriving in the middle of a slow test would add requests.
    m_window->context().poller.setPeriodMs(60 * 60 * 1000);
    if (windowSize)
        m_window->resize(*windowSize);
    m_window->show();
    // A window that is never exposed only logs a warning; the test goes on.
    if (!QTest::qWaitForWindowExposed(m_window.get()))
        qWarning("window not exposed");
    return *m_window;
}

MyApp &TestApp::restart()
{
    // Before any start, credentials is null and the preset token and deviceProofs stay as they
    // are.
    if (credentials) {
        token = credentials->stored;
        deviceProofs = credentials->proofs;
    }
    m_window.reset();
    return start();
}

AppContext &TestApp::app()
{
    return m_window->context();
}

namespace ui {
void type(QWidget *target, const QString &text)
{
    for (const QChar c : text) {
        // The key code comes from the upper-case character, e.g. 'a' gives Qt::Key_A; the event
        // text carries the character itself, so umlauts arrive through the text.
        const auto key = Qt::Key(c.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, target, key, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, target, key, QString(c), Qt::NoModifier);
    }
}

bool pickStudent(QWidget *screen, const QString &typed, const QString &name)
{
    auto *field = find<SuggestionField>(screen, QStringLiteral("Name des Schüler"));
    // Clearing focus first makes the click below a fresh arrival at the field.
    field->clearFocus();
    field->clear();
    click(field); // coming to the field offers every name
    type(field, typed);
    QAbstractItemView *popup = field->completer()->popup();
    if (!QTest::qWaitFor([&] { return popup->isVisible(); }))
        return false;
    // Only the first exact match of the display text counts; no popup or no match returns false.
    const QModelIndexList hits = popup->model()->match(popup->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                       Qt::MatchExactly);
    if (hits.isEmpty())
        return false;
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(hits.first()).center());
    return field->text() == name;
}

void click(QWidget *target)
{
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
}

namespace {
void collect(QAccessibleInterface *node, QAccessible::Role role, QStringList *out, int depth)
{
    // The depth limit ends the walk on cyclic or very deep trees.
    if (!node || depth > 64)
        return;
    // An invisible node is left out, but its children are still visited.
    if (node->role() == role && !node->state().invisible)
        out->append(node->text(QAccessible::Name));
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), role, out, depth + 1);
}
} // namespace

QStringList accessibleNames(QWidget *root, QAccessible::Role role)
{
    QStringList names;
    collect(QAccessible::queryAccessibleInterface(root), role, &names, 0);
    return names;
}
} // namespace ui
