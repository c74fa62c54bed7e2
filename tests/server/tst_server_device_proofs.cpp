// Device proofs against a real kelvra-server: a login with its device's
// proof is checked ahead of a flood of logins from many addresses and is not
// held by its address's lock; a proof that is not valid for the name (forged,
// another user's, expired, dropped by a wrong password, ended by a password
// change, pushed out by newer ones) counts as none. CTest runs the class once
// per database engine (KELVRA_TEST_ENGINE).

#include "LoginFixture.h"
#include "store/Store.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QTest>

#include <algorithm>

using namespace endpoint;
using namespace loginfixture;

class TestServerDeviceProofs : public QObject {
    Q_OBJECT

private slots:
    void knownDeviceAheadOfAFlood();
    void proofHolderPassesTheAddressLock();
    void onlyAValidProofCounts_data();
    void onlyAValidProofCounts();
};

// 64 logins under new names, each from an address of its own (behind a
// trusted proxy), fill the hashing queue. A login with its device's proof,
// sent while they wait, is checked within a second, ahead of them; one
// without a proof from a new address waits its turn behind them as before.
void TestServerDeviceProofs::knownDeviceAheadOfAFlood()
{
    Served s({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    // One login alone, for what a check takes on this machine now.
    QElapsedTimer alone;
    alone.start();
    const QString proof = proofOf(s.client->post(
        kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")), from("198.51.100.9")));
    const qint64 aloneMs = alone.elapsed();
    QVERIFY(!proof.isEmpty());

    constexpr int kFlood = 64;
    QMutex mutex;
    QStringList events;
    const auto note = [&](const QString &event) {
        const QMutexLocker lock(&mutex);
        events << event;
    };
    QList<std::function<void()>> jobs;
    for (int i = 0; i < kFlood; ++i) {
        jobs << [&, i] {
            // Each from another /48, as an IPv6 flood would come.
            s.client->post(kLogin, credentials(QStringLiteral("flood-%1").arg(i), QStringLiteral("guess")),
                           from(QByteArrayLiteral("2001:db8:") + QByteArray::number(i + 1, 16) + "::1"));
            note(QStringLiteral("flood"));
        };
    }
    const QString flooded = QStringLiteral("SELECT COUNT(*) FROM login_failures WHERE name LIKE 'flood-%'");
    ApiReply known;
    qint64 knownMs = -1;
    ApiReply unknown;
    jobs << [&] {
        // Once the whole flood is counted, that is, queued.
        if (!waitForCount(flooded, kFlood))
            return;
        note(QStringLiteral("sent"));
        QElapsedTimer clock;
        clock.start();
        known = s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret"), proof),
                               from("198.51.100.9"));
        knownMs = clock.elapsed();
        note(QStringLiteral("known"));
    };
    jobs << [&] {
        if (!waitForCount(flooded, kFlood))
            return;
        unknown = s.client->post(kLogin, credentials(QStringLiteral("admin"), QStringLiteral("admin-secret")),
                                 from("198.51.100.10"));
        note(QStringLiteral("unknown"));
    };
    together(jobs);
    QVERIFY2(!tokenOf(known).isEmpty(), known.body.constData());
    // Within a second; on a machine so busy that one check alone takes longer,
    // within the check running before it and its own.
    const qint64 bound = std::max<qint64>(1000, 3 * aloneMs);
    QVERIFY2(
        knownMs < bound,
        qPrintable(QStringLiteral("the known device waited %1 ms (a login alone: %2 ms)").arg(knownMs).arg(aloneMs)));
    // The flood still waited when the known device was answered.
    const qsizetype sent = events.indexOf(QStringLiteral("sent"));
    const qsizetype knownAt = events.indexOf(QStringLiteral("known"));
    const qsizetype unknownAt = events.indexOf(QStringLiteral("unknown"));
    QVERIFY(sent >= 0 && knownAt > sent && unknownAt > sent);
    QVERIFY2(events.size() - knownAt - 1 > kFlood / 2,
             qPrintable(QStringLiteral("%1 flood answers after the known device's").arg(events.size() - knownAt - 1)));
    // Without a proof: behind the flood's addresses, or turned away busy.
    QVERIFY2(
        unknown.status == 503 || unknownAt - sent - 1 > kFlood / 2,
        qPrintable(QStringLiteral("answered %1 after %2 flood answers").arg(unknown.status).arg(unknownAt - sent - 1)));
    // Each login on a proof gets a new one in its place.
    QVERIFY(!s.keepsProof(proof));
    QVERIFY(s.keepsProof(proofOf(known)));
}

// 30 wrong passwords from the office's address (one NAT for everybody) make
// it wait; a device with its user's proof still logs in from there, and
// its login moves no count of the address.
void TestServerDeviceProofs::proofHolderPassesTheAddressLock()
{
    Served s({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    const QByteArray office = "198.51.100.9";
    const QString proof = proofOf(
        s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")), from(office)));
    QVERIFY(!proof.isEmpty());
    inWaves(30, [&](int i) {
        s.client->post(kLogin, credentials(QStringLiteral("name-%1").arg(i), QStringLiteral("guess")), from(office));
    });
    QCOMPARE(s.addressCount(QString::fromLatin1(office)), 30);
    QVERIFY(isWrong(
        s.client->post(kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret")), from(office))));
    QVERIFY(isWrong(
        s.client->post(kLogin, credentials(QStringLiteral("admin"), QStringLiteral("admin-secret")), from(office))));
    const ApiReply known = s.client->post(
        kLogin, credentials(QStringLiteral("anna"), QStringLiteral("anna-secret"), proof), from(office));
    QVERIFY2(!tokenOf(known).isEmpty(), known.body.constData());
    QCOMPARE(s.addressCount(QString::fromLatin1(office)), 30);
    // The new proof works the same, the address still waiting.
    QVERIFY(!tokenOf(s.client->post(kLogin,
                                    credentials(QStringLiteral("anna"), QStringLiteral("anna-secret"), proofOf(known)),
                                    from(office)))
                 .isEmpty());
}

// With the office's address waiting, anna's right password gets through
// only with a valid proof of hers; every other proof counts as none.
void TestServerDeviceProofs::onlyAValidProofCounts_data()
{
    QTest::addColumn<QString>("proof"); // how the presented proof was come by
    QTest::addColumn<bool>("passes");
    QTest::addRow("her own") << "own" << true;
    QTest::addRow("none") << "none" << false;
    QTest::addRow("forged") << "forged" << false;
    QTest::addRow("another user's") << "admin's" << false;
    QTest::addRow("expired") << "expired" << false;
    QTest::addRow("dropped by a wrong password") << "dropped" << false;
    QTest::addRow("ended by a password change") << "password changed" << false;
    QTest::addRow("pushed out by ten newer") << "pushed out" << false;
    QTest::addRow("her own, her name waiting") << "name locked" << false;
}

void TestServerDeviceProofs::onlyAValidProofCounts()
{
    QFETCH(QString, proof);
    QFETCH(bool, passes);
    Served s({QStringLiteral("--trusted-proxy"), QStringLiteral("127.0.0.1")});
    QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    const QByteArray office = "198.51.100.9";
    const auto login = [&](const QString &name, const QString &password, const QString &presented = {}) {
        return s.client->post(kLogin, credentials(name, password, presented), from(office));
    };
    const ApiReply admin = login(QStringLiteral("admin"), QStringLiteral("admin-secret"));
    const QString own = proofOf(login(QStringLiteral("anna"), QStringLiteral("anna-secret")));
    QVERIFY(!own.isEmpty() && s.keepsProof(own));
    QString password = QStringLiteral("anna-secret");
    QString presented = own;
    if (proof == u"none") {
        presented.clear();
    } else if (proof == u"forged") {
        presented = QString::fromLatin1(auth::newToken());
    } else if (proof == u"admin's") {
        presented = proofOf(admin);
    } else if (proof == u"expired") {
        QVERIFY(s.exec(QStringLiteral("UPDATE device_proofs SET issued_at = issued_at - ? WHERE proof_hash = ?"),
                       {kDeviceProofSeconds + 1, QString::fromLatin1(auth::tokenHash(own.toUtf8()))}));
    } else if (proof == u"dropped") {
        QVERIFY(isWrong(login(QStringLiteral("anna"), QStringLiteral("guess"), own)));
        QTRY_VERIFY(!s.keepsProof(own));
    } else if (proof == u"password changed") {
        password = QStringLiteral("anna-new");
        QVERIFY(
            s.client
                ->post(kUpdateUser,
                       {{"token", tokenOf(admin)},
                        {"username", "anna"},
                        {"type", "2"},
                        {"id", QString::number(s.value(QStringLiteral("SELECT id FROM users WHERE name = 'anna'")))},
                        {"password", password}})
                .successful());
        QVERIFY(!s.keepsProof(own));
    } else if (proof == u"pushed out") {
        for (int i = 0; i < kDeviceProofsPerUser; ++i)
            QVERIFY(!proofOf(login(QStringLiteral("anna"), QStringLiteral("anna-secret"))).isEmpty());
        QVERIFY(!s.keepsProof(own));
        QCOMPARE(s.value(QStringLiteral("SELECT COUNT(*) FROM device_proofs d JOIN users u ON u.id = d.user_id"
                                        " WHERE u.name = 'anna'")),
                 kDeviceProofsPerUser);
    } else if (proof == u"name locked") {
        QVERIFY(s.exec(QStringLiteral("INSERT INTO login_failures (name, failures, last_failure_ms) VALUES (?, 5, ?)"),
                       {QStringLiteral("anna"), QDateTime::currentMSecsSinceEpoch()}));
    }
    QVERIFY(s.lockAddress(QString::fromLatin1(office)));
    const ApiReply reply = login(QStringLiteral("anna"), password, presented);
    if (passes) {
        QVERIFY2(!tokenOf(reply).isEmpty(), reply.body.constData());
        QVERIFY(!s.keepsProof(own)); // replaced by the reply's
        QVERIFY(s.keepsProof(proofOf(reply)));
    } else {
        QVERIFY2(isWrong(reply), reply.body.constData());
    }
}

QTEST_GUILESS_MAIN(TestServerDeviceProofs)
#include "tst_server_device_proofs.moc"
