// One tray app per user: the first claim serves, a second hands its refresh request to
// the first over a socket only the user may reach.
#include "SingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace meterline;

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The running app takes the one request it knows and nothing else: anything longer,
    // different or unfinished is dropped without a refresh.
    void onlyTheKnownRequestIsTaken_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("taken");
        QTest::newRow("the request") << SingleInstance::refreshRequest() << true;
        QTest::newRow("another word") << QByteArray("quit\n") << false;
        QTest::newRow("the request and more") << SingleInstance::refreshRequest() + "refresh\n" << false;
        QTest::newRow("a flood") << QByteArray(1 << 20, 'r') << false;
        QTest::newRow("unfinished") << QByteArray("refr") << false;
    }
    void onlyTheKnownRequestIsTaken()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        SingleInstance instance(dir.path());
        QCOMPARE(instance.claim(), SingleInstance::Outcome::first);
        // Only the user may connect.
        const QFile::Permissions others =
            QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFileInfo(instance.socketPath()).permissions() & others, QFile::Permissions());
        QSignalSpy requests(&instance, &SingleInstance::refreshRequested);
        QLocalSocket peer;
        peer.connectToServer(instance.socketPath());
        QVERIFY(peer.waitForConnected(2000));
        peer.write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(requests.size(), taken ? 1 : 0);
        QCOMPARE(peer.readAll(), taken ? SingleInstance::acknowledgement() : QByteArray());
    }

    // A second claim, made while the first one serves, hands over its request.
    void aSecondClaimSignalsTheFirst()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Outcome::first);
        QSignalSpy requests(&first, &SingleInstance::refreshRequested);
        SingleInstance::Outcome outcome = SingleInstance::Outcome::first;
        std::unique_ptr<QThread> second(
            QThread::create([&] { outcome = SingleInstance(dir.path()).claim(); }));
        second->start();
        QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), 10000);
        QCOMPARE(outcome, SingleInstance::Outcome::signalled);
        QCOMPARE(requests.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_SingleInstance.moc"
