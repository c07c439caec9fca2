#include "ControllerRig.h"
#include "FakeCredentialSource.h"
#include "FileCredentialSource.h"
#include "HttpTransport.h"
#include "Iso8601.h"
#include "LeakCheck.h"
#include "TestFiles.h"
#include "Timing.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

using namespace meterline;
using namespace meterline::test;

namespace {

const Instant start = instantFromUnixSeconds(1767780000); // 2026-01-07T10:00:00Z
const Instant weekResets = start + Seconds(3 * 86400);

QByteArray usageBody(double week)
{
    return UsageAnswer().fiveHour(12, start + Seconds(3 * 3600)).week(week, weekResets).json();
}

// Waits for the controller's next redraw after `before`.
bool redrawn(const ControllerRig &rig, int before)
{
    return QTest::qWaitFor([&] { return rig.controller->redrawCount() > before; }, 20000);
}

QStringList titles(const std::vector<MenuRow> &rows)
{
    QStringList out;
    for (const MenuRow &row : rows) {
        out << row.title;
        out << titles(row.submenu);
    }
    return out;
}

} // namespace

// The files under the running app go bad: the app keeps running and its numbers, starts
// a fresh history where the old one cannot be read, and its menu tells what an app with
// exactly the history left on disk would tell.
class TestFileFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void faultWhileRunning_data();
    void faultWhileRunning();
    void loginComesBack_data();
    void loginComesBack();
};

// Claude Code's login document with this expiry, written as Claude Code writes it: a
// whole new file renamed over the old one.
static bool writeLogin(const QString &path, Instant expiresAt)
{
    const QString text =
        QStringLiteral(R"({"claudeAiOauth":{"accessToken":"%1","refreshToken":"sk-ant-ort01-PLACEHOLDER",)"
                       R"("expiresAt":%2,"subscriptionType":"pro"}})")
            .arg(testAccessToken())
            .arg(qint64(unixSeconds(expiresAt) * 1000));
    QFile file(path + QStringLiteral(".tmp"));
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) > 0 && file.flush() &&
           (file.close(), ::rename(qPrintable(path + QStringLiteral(".tmp")), qPrintable(path)) == 0);
}

void TestFileFaults::loginComesBack_data()
{
    QTest::addColumn<bool>("renewed"); // the new login is usable
    QTest::newRow("renewed") << true;
    QTest::newRow("rewritten, still expired") << false;
}

// The app waits for Claude Code to renew its login; once the login file is replaced by
// a usable one, the numbers come back with one request, without waiting for a tick.
void TestFileFaults::loginComesBack()
{
    QFETCH(bool, renewed);
    TlsTestServer server;
    QVERIFY(server.listen());
    server.setHandler([](const RecordedRequest &) {
        return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, usageBody(40));
    });
    QTemporaryDir home;
    const QString login = home.filePath(QStringLiteral(".claude/.credentials.json"));
    QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".claude"))));
    QVERIFY(writeLogin(login, start - Seconds(3600)));
    RigOptions options{.start = start};
    options.loginFile = login;
    options.makeClient = [&](const ReadingStore &store) -> std::unique_ptr<UsageRefresher> {
        return std::make_unique<UsageClient>(
            std::make_shared<FileCredentialSource>(home.path()),
            std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()), store, server.baseUrl());
    };
    ControllerRig rig(std::move(options));
    QVERIFY(QTest::qWaitFor([&] { return rig.controller->state().problem.has_value(); }, 20000));
    QCOMPARE(rig.controller->state().problem, std::optional(Problem::loginExpired()));

    // Past the minute of the first attempt; another file in the folder changes nothing.
    rig.clock->at += Seconds(90);
    QFile other(home.filePath(QStringLiteral(".claude/history.jsonl")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QVERIFY(writeLogin(login, renewed ? start + Seconds(8 * 3600) : start - Seconds(60)));
    if (!renewed) {
        QTest::qWait(500);
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(rig.controller->state().problem, std::optional(Problem::loginExpired()));
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return rig.controller->state().snapshot.has_value(); }, 10000));
    QVERIFY(!rig.controller->state().problem);
    QCOMPARE(rig.controller->state().snapshot->week->utilization, 40.0);
    // A later renewal while the numbers are good sends nothing more.
    QVERIFY(writeLogin(login, start + Seconds(9 * 3600)));
    QTest::qWait(500);
    QCOMPARE(server.requestCount(), 1);
}

enum class History { fresh, none, kept };

void TestFileFaults::faultWhileRunning_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("history");
    QTest::newRow("readings replaced by garbage") << "garbage" << int(History::fresh);
    QTest::newRow("readings replaced by a folder") << "folder" << int(History::none);
    QTest::newRow("readings folder removed") << "removed" << int(History::fresh);
    QTest::newRow("readings read-only") << "read-only" << int(History::kept);
    QTest::newRow("settings file unwritable") << "settings" << int(History::kept);
}

void TestFileFaults::faultWhileRunning()
{
    QFETCH(QString, fault);
    QFETCH(int, history);

    TlsTestServer server;
    QVERIFY(server.listen());
    double week = 40;
    server.setHandler([&week](const RecordedRequest &) {
        return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, usageBody(week));
    });
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    const QString readings = data + QStringLiteral("/readings.json");
    auto credentials =
        std::make_shared<FakeCredentialSource>(Credential(testAccessToken(), std::nullopt, Plan::pro));
    RigOptions options{.start = start, .readingsPath = readings};
    options.makeClient = [&](const ReadingStore &store) -> std::unique_ptr<UsageRefresher> {
        return std::make_unique<UsageClient>(
            credentials, std::make_shared<HttpTransport>(TlsTestServer::clientConfiguration()), store,
            server.baseUrl());
    };
    ControllerRig rig(std::move(options));
    QVERIFY(redrawn(rig, 1));
    const ReadingStore store(readings);
    QCOMPARE(store.all(), QList<Reading>({Reading{start, 40}}));

    // The fault strikes while the app runs.
    if (fault == QLatin1String("garbage")) {
        QFile file(readings);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("\x01\xfe not json at all [{");
    } else if (fault == QLatin1String("folder")) {
        QVERIFY(QFile::remove(readings));
        QVERIFY(QDir().mkpath(readings));
    } else if (fault == QLatin1String("removed")) {
        QVERIFY(QDir(data).removeRecursively());
    } else if (fault == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(readings, QFileDevice::ReadOwner | QFileDevice::ReadUser));
        QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else if (fault == QLatin1String("settings")) {
        const QString conf = rig.dir.filePath(QStringLiteral("Meterline.conf"));
        QFile::remove(conf);
        QVERIFY(QDir().mkpath(conf));
    }

    // Two refreshes under the fault, and a setting changed.
    const int redraws = rig.controller->redrawCount();
    rig.clock->at += timing::refreshInterval;
    week = 42;
    rig.controller->refresh(false);
    QVERIFY(redrawn(rig, redraws));
    rig.clock->at += timing::refreshInterval;
    week = 43;
    rig.controller->refresh(false);
    QVERIFY(redrawn(rig, redraws + 1));
    rig.controller->run(SetTarget{80});
    rig.settings->sync();
    const Instant now = rig.clock->at;

    // Still running, with the latest numbers and no problem to show.
    QCOMPARE(server.requestCount(), 3);
    const UsageState &state = rig.controller->state();
    QVERIFY(state.snapshot);
    QCOMPARE(state.snapshot->week->utilization, 43.0);
    QCOMPARE(state.fetchedAt, std::optional<Instant>(now));
    QVERIFY(!state.problem);

    // The history left on disk.
    QList<Reading> expected;
    const bool writable = geteuid() == 0; // the superuser writes through read-only modes
    switch (History(history)) {
    case History::fresh:
        expected = {Reading{now - timing::refreshInterval, 42}, Reading{now, 43}};
        break;
    case History::none:
        break;
    case History::kept:
        expected = {Reading{start, 40}};
        if (fault != QLatin1String("read-only") || writable)
            expected << Reading{now - timing::refreshInterval, 42} << Reading{now, 43};
        break;
    }
    QCOMPARE(store.all(), expected);
    // Failed writes leave no temporary files behind.
    const QStringList left = meterline::test::folderEntries(data);
    QCOMPARE(left, QFileInfo::exists(data) ? QStringList{QStringLiteral("readings.json")} : QStringList{});

    // The menu is that of an app with exactly this history and these numbers.
    ControllerRig reference(RigOptions{.start = now});
    {
        ReadingStore referenceStore(reference.dir.filePath(QStringLiteral("readings.json")));
        for (const Reading &reading : expected)
            referenceStore.append(reading, reading.at);
        reference.client->answer(0, state);
        QVERIFY(redrawn(reference, 1));
        reference.controller->run(SetTarget{80});
    }
    rig.openMenu();
    QCOMPARE(titles(rig.controller->menuRows(now)), titles(reference.controller->menuRows(now)));
    QCOMPARE(rig.controller->icon().tip, reference.controller->icon().tip);

    if (fault == QLatin1String("read-only"))
        QFile::setPermissions(data, QFile::permissions(data) | QFileDevice::WriteOwner);
}

QTEST_MAIN(TestFileFaults)
#include "tst_FileFaults.moc"
