// The platform credential store holds the token and the device proofs
// (needs a Secret Service, which ./test provides with a throwaway keyring).
#include "core/store/CredentialStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

class tst_credentials : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void writeReadRemove();
    void writtenTokenSurvivesANewStoreObject();
    void deviceProofsPerNameOutliveTheToken();

private:
    // Turns the callback of readToken into a return value by running the event loop for up to 10
    // s; when no callback comes it returns "<no answer>", which no test expects, so the QCOMPARE
    // fails instead of the test hanging.
    static QString read(CredentialStore &store)
    {
        std::optional<QString> got;
        store.readToken([&](const QString &t) { got = t; });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000))
            return QStringLiteral("<no answer>");
        return *got;
    }
    // Same as read, for the device proof stored under userName.
    static QString readProof(CredentialStore &store, const QString &userName)
    {
        std::optional<QString> got;
        store.readDeviceProof(userName, [&](const QString &p) { got = p; });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 10000))
            return QStringLiteral("<no answer>");
        return *got;
    }
    // True only when the Done callback arrived within 10 s and passed true; the && keeps *ok from
    // being read when no answer came.
    static bool wait(const std::function<void(CredentialStore::Done)> &call)
    {
        std::optional<bool> ok;
        call([&](bool r) { ok = r; });
        return QTest::qWaitFor([&] { return ok.has_value(); }, 10000) && *ok;
    }
    // The process id keeps this service name apart from that of any other test process running at
    // the same time.
    QString m_service = QStringLiteral("kelvra-test-%1").arg(QCoreApplication::applicationPid());
};

void tst_credentials::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered("org.freedesktop.secrets"))
        QSKIP("no Secret Service on the session bus (run through ./test)");
}

void tst_credentials::writeReadRemove()
{
    KeychainCredentialStore store(m_service);
    // The token holds a non-ASCII letter and the characters +, & and =, to show they come back
    // unchanged.
    QVERIFY(wait([&](auto done) { store.writeToken("tök+&=1", done); }));
    QCOMPARE(read(store), QStringLiteral("tök+&=1"));
    QVERIFY(wait([&](auto done) { store.removeToken(done); }));
    // After removal the read still answers, with an empty string rather than "<no answer>".
    QCOMPARE(read(store), QString());
    KeychainCredentialStore fresh(m_service);
    QCOMPARE(read(fresh), QString()); // gone from the platform store too
}

void tst_credentials::writtenTokenSurvivesANewStoreObject()
{
    {
        // The block ends this object's life before the next one is created, so the second object
        // can only read what reached the platform store.
        KeychainCredentialStore store(m_service);
        QVERIFY(wait([&](auto done) { store.writeToken("persisted", done); }));
    }
    KeychainCredentialStore next(m_service);
    QCOMPARE(read(next), QStringLiteral("persisted"));
    QVERIFY(wait([&](auto done) { next.removeToken(done); }));
}

// Kept per user name in the platform store, beside the token: removing the
// token (a logout) leaves them.
void tst_credentials::deviceProofsPerNameOutliveTheToken()
{
    {
        KeychainCredentialStore store(m_service);
        QVERIFY(wait([&](auto done) { store.writeToken("signed-in", done); }));
        QVERIFY(wait([&](auto done) { store.writeDeviceProof("anna", "proof-anna", done); }));
        // A user name with a space and non-ASCII letters works as a key.
        QVERIFY(wait([&](auto done) { store.writeDeviceProof("Jürgen Groß", "proof-j", done); }));
        // Writing the same name again replaces its proof; the read below expects the second value.
        QVERIFY(wait([&](auto done) { store.writeDeviceProof("anna", "proof-anna-2", done); }));
        QVERIFY(wait([&](auto done) { store.removeToken(done); }));
    }
    KeychainCredentialStore next(m_service);
    QCOMPARE(read(next), QString());
    QCOMPARE(readProof(next, "anna"), QStringLiteral("proof-anna-2"));
    QCOMPARE(readProof(next, "Jürgen Groß"), QStringLiteral("proof-j"));
    // A prefix of a stored name finds nothing: proofs are looked up by the whole name.
    QCOMPARE(readProof(next, "ann"), QString());
}

QTEST_MAIN(tst_credentials)
#include "tst_credentials.moc"
