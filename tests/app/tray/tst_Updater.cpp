/*
 * Checks how versions are ordered, how a version is read from a feed body, and what FeedUpdater
 * reports or opens after a check. The first two are plain function calls fed from data tables. The
 * updater tests pass in a fake URL opener and usually a callback that collects results, so a
 * reported result can be told from an opened page. Checks over HTTPS run against a local
 * TlsTestServer and wait for their result with QTRY macros, because it arrives through the event
 * loop. Outcomes settled without the network are compared straight after the call.
 */
#include "AppFakes.h"

#include "TlsTestServer.h"
#include "Version.h"
#include "update/FeedUpdater.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace meterline;
using test::RecordedRequest;
using test::ServerResponse;
using test::TlsTestServer;

namespace {
const QUrl downloadPage(QStringLiteral("https://meterline.app/download"));

// Wraps a body in a 200 answer, so that a row built with it can fail only because of what the body
// holds.
ServerResponse json(const QByteArray &body)
{
    return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
}
} // namespace

// Qt Test runs each private slot as a test and first calls the slot of the same name ending in
// _data, if there is one, for its rows. The names given to QFETCH must match the column names
// there.
class TestUpdater : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void compareVersions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // -1, 0, 1; 2: not comparable
        QTest::newRow("equal") << "1.2.3"
                               << "1.2.3" << 0;
        // The shorter version is filled up with zeros before comparing, so 1.2 and 1.2.0 are the
        // same release.
        QTest::newRow("missing parts are 0") << "1.2"
                                             << "1.2.0" << 0;
        QTest::newRow("single number") << "2"
                                       << "1.9.9" << 1;
        // As text "1.10" would sort before "1.9"; as numbers 10 is greater than 9.
        QTest::newRow("numeric, not text") << "1.10"
                                           << "1.9" << 1;
        QTest::newRow("older") << "0.1.0"
                               << "0.2.0" << -1;
        QTest::newRow("leading zero") << "1.02"
                                      << "1.2" << 0;
        QTest::newRow("patch") << "0.1.1"
                               << "0.1.0" << 1;
        // A pre-release counts as older than the release with the same numbers. The labels matter
        // only when the numbers are equal, which is why 1.1.0-alpha still beats 1.0.9 below.
        QTest::newRow("pre-release before release") << "1.0.0-beta"
                                                    << "1.0.0" << -1;
        QTest::newRow("release after pre-release") << "1.0.0"
                                                   << "1.0.0-rc.1" << 1;
        QTest::newRow("pre-release after older release") << "1.1.0-alpha"
                                                         << "1.0.9" << 1;
        // When all labels of the shorter one match, the version with more labels is the later one.
        QTest::newRow("shorter label first") << "1.0.0-alpha"
                                             << "1.0.0-alpha.1" << -1;
        // Labels are compared one by one: alpha equals alpha, then the number 1 sorts before the
        // text beta.
        QTest::newRow("numeric label before text") << "1.0.0-alpha.1"
                                                   << "1.0.0-alpha.beta" << -1;
        // Compared as text, "10" would come before "2"; a label made of digits is compared by its
        // value.
        QTest::newRow("numeric labels by value") << "1.0.0-rc.2"
                                                 << "1.0.0-rc.10" << -1;
        QTest::newRow("text labels by text") << "1.0.0-beta"
                                             << "1.0.0-alpha" << 1;
        QTest::newRow("same pre-release") << "1.0-rc.1"
                                          << "1.0.0-rc.1" << 0;
        // From here on one side is malformed, so there is no order at all and the result is
        // nullopt rather than a guess.
        QTest::newRow("empty") << ""
                               << "1.0" << 2;
        QTest::newRow("v prefix") << "v1.0"
                                  << "1.0" << 2;
        QTest::newRow("double dot") << "1..2"
                                    << "1.2" << 2;
        QTest::newRow("trailing dot") << "1.2."
                                      << "1.2" << 2;
        QTest::newRow("empty label") << "1.2-"
                                     << "1.2" << 2;
        // Semantic versioning allows a + suffix, but this comparison rejects it.
        QTest::newRow("build metadata") << "1.2+abc"
                                        << "1.2" << 2;
        // Spaces are not trimmed, so a caller must pass the bare version.
        QTest::newRow("space") << "1.2 "
                               << "1.2" << 2;
        // 12345678901 does not fit in 32 bits. The part is rejected instead of wrapping round to
        // some smaller number that would compare as valid.
        QTest::newRow("huge part") << "1.12345678901"
                                   << "1.2" << 2;
        QTest::newRow("negative") << "-1.0"
                                  << "1.0" << 2;
        // The first version is valid here, which shows that the second one is checked as well.
        QTest::newRow("second invalid") << "1.0"
                                        << "latest" << 2;
    }
    void compareVersions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const std::optional<int> got = meterline::compareVersions(a, b);
        // The 2 in the table stands for nullopt, since an int column cannot hold an empty
        // optional.
        QCOMPARE(got, order == 2 ? std::nullopt : std::optional<int>(order));
        // Swapping the arguments must flip the sign, for example 1.10 against 1.9 gives 1 and 1.9
        // against 1.10 gives -1. Incomparable pairs have no sign to flip, so they are left out.
        if (got) // the order is the same read either way round
            QCOMPARE(meterline::compareVersions(b, a), std::optional<int>(-*got));
    }

    void feedVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("version"); // empty: rejected
        QTest::newRow("version") << QByteArray(R"({"version":"1.2.3"})") << "1.2.3";
        // Unknown fields are ignored, so a feed can gain fields without breaking apps already
        // installed.
        QTest::newRow("more fields") << QByteArray(R"({"version":"0.2.0-rc.1","notes":"x"})") << "0.2.0-rc.1";
        // A JSON number is not accepted in place of a string; as a number, 1.10 and 1.1 would be
        // the same.
        QTest::newRow("number") << QByteArray(R"({"version":1.2})") << "";
        // The string must be a version as a whole; a valid beginning followed by other text is
        // rejected.
        QTest::newRow("not a version") << QByteArray(R"({"version":"1.2; rm -rf"})") << "";
        QTest::newRow("missing") << QByteArray(R"({"name":"1.2"})") << "";
        QTest::newRow("array") << QByteArray(R"(["1.2"])") << "";
        QTest::newRow("not JSON") << QByteArray("<html>1.2</html>") << "";
        QTest::newRow("empty") << QByteArray() << "";
    }
    void feedVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, version);
        QCOMPARE(meterline::feedVersion(body),
                 version.isEmpty() ? std::nullopt : std::optional<QString>(version));
    }

    // Without a feed there is nothing to compare, so the check goes directly to the download page.
    // This happens inside the call, and the result callback stays silent.
    void withoutFeedTheDownloadPageOpens()
    {
        fakes::UrlOpener urls;
        QList<FeedUpdater::Result> shown;
        const QUrl page(QStringLiteral("https://meterline.app/download"));
        FeedUpdater updater(QString(), page, QStringLiteral("0.1.0"), urls,
                            [&](const FeedUpdater::Result &r) { shown << r; });
        updater.checkForUpdates();
        QCOMPARE(urls.opened, QList<QUrl>{page});
        QVERIFY(shown.isEmpty());
    }

    // The scheme is judged before any request is made, so the failure is already reported when
    // checkForUpdates returns. A failed check does not fall back to opening the download page.
    void aFeedThatIsNotHttpsFails()
    {
        fakes::UrlOpener urls;
        QList<FeedUpdater::Result> shown;
        FeedUpdater updater(QStringLiteral("http://127.0.0.1:1/feed.json"),
                            QUrl(QStringLiteral("https://meterline.app/download")), QStringLiteral("0.1.0"),
                            urls, [&](const FeedUpdater::Result &r) { shown << r; });
        updater.checkForUpdates();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].outcome, FeedUpdater::Outcome::failed);
        QVERIFY(urls.opened.isEmpty());
    }

    void checksTheFeedOverHttps_data()
    {
        QTest::addColumn<ServerResponse>("response");
        // Held as an int and cast back for the comparison, so the enum needs no registration as a
        // test data type.
        QTest::addColumn<int>("outcome"); // FeedUpdater::Outcome
        QTest::addColumn<QString>("version");
        using O = FeedUpdater::Outcome;
        QTest::newRow("newer") << json(R"({"version":"0.2.0"})") << int(O::available) << "0.2.0";
        QTest::newRow("same") << json(R"({"version":"0.1.0"})") << int(O::upToDate) << "0.1.0";
        // An older version in the feed counts as up to date, so no downgrade is offered. The
        // result still carries the version the feed named.
        QTest::newRow("older") << json(R"({"version":"0.0.9"})") << int(O::upToDate) << "0.0.9";
        QTest::newRow("pre-release of this")
            << json(R"({"version":"0.1.0-rc.1"})") << int(O::upToDate) << "0.1.0-rc.1";
        QTest::newRow("not found") << ServerResponse::answer(404) << int(O::failed) << "";
        // The body names a newer version on purpose: the status alone must make the check fail.
        QTest::newRow("server error")
            << ServerResponse::answer(503, {}, R"({"version":"9.0"})") << int(O::failed) << "";
        QTest::newRow("not a feed") << json("<html>") << int(O::failed) << "";
        QTest::newRow("no version") << json(R"({"name":"Meterline"})") << int(O::failed) << "";
        // Valid JSON with a newer version, padded by 100 * 1024 = 102400 bytes. Only its size can
        // be the reason for the failure.
        QTest::newRow("too large") << json("{\"version\":\"9.0\",\"pad\":\"" + QByteArray(100 * 1024, 'x') +
                                           "\"}")
                                   << int(O::failed) << "";
        QTest::newRow("redirect to http")
            << ServerResponse::answer(302, {{"Location", "http://127.0.0.1:1/feed.json"}}) << int(O::failed)
            << "";
    }
    void checksTheFeedOverHttps()
    {
        QFETCH(ServerResponse, response);
        QFETCH(int, outcome);
        QFETCH(QString, version);
        TlsTestServer server;
        QVERIFY(server.listen());
        // The handler refers to the fetched response, which is declared before the server and
        // therefore outlives it.
        server.setHandler([&](const RecordedRequest &) { return response; });
        fakes::UrlOpener urls;
        QList<FeedUpdater::Result> shown;
        FeedUpdater updater(
            server.url(QStringLiteral("/feed.json")).toString(), downloadPage, QStringLiteral("0.1.0"), urls,
            [&](const FeedUpdater::Result &r) { shown << r; }, TlsTestServer::clientConfiguration());
        updater.checkForUpdates();
        // The answer comes through the event loop, so this keeps processing events until the
        // callback has run or the wait times out.
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(int(shown[0].outcome), outcome);
        QCOMPARE(shown[0].version, version);
        // One check makes exactly one request to the server, and the lines below show that it
        // carries no Authorization header.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].method, QByteArray("GET"));
        QCOMPARE(server.requests()[0].target, QByteArray("/feed.json"));
        QVERIFY(server.requests()[0].values("Authorization").isEmpty());
        QVERIFY(urls.opened.isEmpty()); // nothing opens by itself
    }

    // Uses the same client configuration as the passing checks, so the server's identity is the
    // only difference. The answer would announce 9.0 if it were ever read.
    void anUntrustedFeedServerFails()
    {
        TlsTestServer server(TlsTestServer::Identity::untrusted);
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return json(R"({"version":"9.0"})"); });
        fakes::UrlOpener urls;
        QList<FeedUpdater::Result> shown;
        FeedUpdater updater(
            server.url(QStringLiteral("/feed.json")).toString(), downloadPage, QStringLiteral("0.1.0"), urls,
            [&](const FeedUpdater::Result &r) { shown << r; }, TlsTestServer::clientConfiguration());
        updater.checkForUpdates();
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown[0].outcome, FeedUpdater::Outcome::failed);
        // The TLS handshake fails before any HTTP is sent, so the server has no request on record.
        QCOMPARE(server.requests().size(), 0);
    }

    void theMessageOffersTheDownloadPage()
    {
        TlsTestServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return json(R"({"version":"1.4.2"})"); });
        fakes::UrlOpener urls;
        // With an empty callback the updater shows its own message box, which is what this test
        // looks for.
        FeedUpdater updater(server.url(QStringLiteral("/feed.json")).toString(), downloadPage,
                            QStringLiteral("0.1.0"), urls, {}, TlsTestServer::clientConfiguration());
        updater.checkForUpdates();
        QMessageBox *box = nullptr;
        // The test has no pointer to the box, so it searches the top-level windows again on each
        // try until a visible one turns up.
        QTRY_VERIFY((box = [] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                    return b;
            }
            // The cast gives both return statements the same type; a bare nullptr would stop the
            // compiler from deducing the lambda's return type.
            return static_cast<QMessageBox *>(nullptr);
        }()));
        QCOMPARE(box->text(), QStringLiteral("Version 1.4.2 is available."));
        // A modal box would block the other windows until it was answered.
        QVERIFY(!box->isModal());
        QPushButton *open = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == QStringLiteral("Open download page"))
                open = qobject_cast<QPushButton *>(b);
        }
        QVERIFY(open);
        open->click();
        // The page opened is the one given to the constructor, and it opens only after the click.
        QCOMPARE(urls.opened, QList<QUrl>{downloadPage});
    }

    // The updater is destroyed while its request is still unanswered. The result list lives
    // outside the inner block, so a late callback would be recorded there and fail the test.
    void aCheckCutShortByTheEndOfTheAppShowsNothing()
    {
        TlsTestServer server;
        QVERIFY(server.listen());
        server.setHandler([](const RecordedRequest &) { return ServerResponse::never(); });
        fakes::UrlOpener urls;
        QList<FeedUpdater::Result> shown;
        {
            FeedUpdater updater(
                server.url(QStringLiteral("/feed.json")).toString(), downloadPage, QStringLiteral("0.1.0"),
                urls, [&](const FeedUpdater::Result &r) { shown << r; },
                TlsTestServer::clientConfiguration());
            updater.checkForUpdates();
            // Waits until the request has reached the server; otherwise the updater could be gone
            // before the check had really begun.
            QTRY_COMPARE(server.requests().size(), 1);
        }
        // Gives the event loop time to deliver anything left over from the destroyed updater.
        QTest::qWait(50);
        QVERIFY(shown.isEmpty());
    }

    void anUnreachableFeedFails()
    {
        fakes::UrlOpener urls;
        QList<FeedUpdater::Result> shown;
        // Port 1 on the loopback: refused at once.
        FeedUpdater updater(QStringLiteral("https://127.0.0.1:1/feed.json"),
                            QUrl(QStringLiteral("https://meterline.app/download")), QStringLiteral("0.1.0"),
                            urls, [&](const FeedUpdater::Result &r) { shown << r; });
        updater.checkForUpdates();
        // No events are processed between the two calls, so the first check is still running and
        // the second is dropped, not queued.
        updater.checkForUpdates(); // one check at a time
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown[0].outcome, FeedUpdater::Outcome::failed);
        // A second check that had been started would report its own failure in this time.
        QTest::qWait(50);
        QCOMPARE(shown.size(), 1);
    }
};

// A full QApplication is needed, since the updater can show a QMessageBox.
QTEST_MAIN(TestUpdater)
#include "tst_Updater.moc"
