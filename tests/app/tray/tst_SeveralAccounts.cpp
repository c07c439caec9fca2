// Several accounts in the tray app, over the real shared client, HTTPS transport, state
// files and histories against a provider on 127.0.0.1 that tells the accounts apart by
// their tokens: each account asks for itself, through its own gates, and shows under
// its own name.
#include "App.h"
#include "ControllerRig.h"
#include "LeakCheck.h"
#include "LoginFile.h"
#include "ScopedEnv.h"
#include "Settings.h"
#include "SharedRefresh.h"
#include "StateFile.h"
#include "TestFiles.h"
#include "Timing.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSslCertificate>
#include <QTest>

using namespace meterline;
using namespace meterline::test;

namespace {

const Instant start = instantFromUnixSeconds(1767780000); // 2026-01-07T10:00:00Z

QByteArray usageBody(double week, double five)
{
    return UsageAnswer()
        .fiveHour(five, start + Seconds(3 * 3600))
        .week(week, start + Seconds(3 * 86400))
        .json();
}

QByteArray accountFile(const QByteArray &email)
{
    return R"({"oauthAccount":{"emailAddress":")" + email + R"("},"projects":{}})";
}

// One Claude Code folder as the test lays it out.
struct Folder {
    QString path;         // relative to the home
    QByteArray tokenTail; // appended to the test token; empty: no login
    QByteArray email;     // in its account file; empty: none
    int status = 200;     // what the provider answers this account's token
    double week = 0;
    double five = 0;
};

QStringList titles(const QList<QAction *> &actions)
{
    QStringList out;
    for (QAction *action : actions)
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

QMenu *submenu(ControllerRig &rig, const QString &title)
{
    const QAction *row = rig.action(title);
    return row ? row->menu<QMenu *>() : nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Folder)

class TestSeveralAccounts : public QObject {
    Q_OBJECT

    TlsTestServer m_server;
    std::unique_ptr<KeptTemporaryDir> m_home;
    std::unique_ptr<ScopedEnv> m_envHome, m_envState, m_envData, m_envConfig;
    QList<QSslCertificate> m_ca =
        QSslCertificate::fromPath(QStringLiteral(METERLINE_TEST_DATA_DIR "/tls/ca.pem"));
    QHash<QByteArray, Folder> m_byToken; // "Bearer <token>" -> its folder

    QString home(const QString &relative = QString()) const
    {
        return relative.isEmpty() ? m_home->path() : m_home->filePath(relative);
    }

    // Lays out `folders`, the first the default one (~/.claude): their logins and account
    // files (an address, the bytes given when it is none, or a huge file). The folders the
    // settings' list is to hold, the others.
    QStringList layOut(const QList<Folder> &folders)
    {
        QStringList added;
        for (const Folder &folder : folders) {
            const QString path = home(folder.path);
            QDir().mkpath(path);
            if (!folder.tokenTail.isEmpty()) {
                const QByteArray token = testAccessToken().toUtf8() + folder.tokenTail;
                writeFile(path + QStringLiteral("/.credentials.json"),
                          loginDocument(Login{.accessToken = token}));
                m_byToken.insert("Bearer " + token, folder);
            }
            const bool isDefault = &folder == &folders.front();
            const QString accountPath =
                isDefault ? home(QStringLiteral(".claude.json")) : path + QStringLiteral("/.claude.json");
            if (folder.email == "huge file")
                putInTheWay(QStringLiteral("huge file"), accountPath);
            else if (!folder.email.isEmpty())
                writeFile(accountPath, folder.email.contains('@') ? accountFile(folder.email) : folder.email);
            if (!isDefault)
                added << path;
        }
        return added;
    }

    // The app over the real shared client for every account, as it builds them, with
    // `folders` laid out before it starts and the others added to its list.
    std::unique_ptr<ControllerRig> started(const QList<Folder> &folders)
    {
        const QStringList added = layOut(folders);
        RigOptions options{.start = start};
        const Account first = accountsFor(claudeConfigFolder(), {}, false, home()).front();
        options.readingsPath = first.readingsPath();
        options.loginFile = first.loginFile();
        options.makeClient = [this, first](const ReadingStore &) -> std::unique_ptr<UsageRefresher> {
            return sharedUsageClient(m_server.baseUrl(), m_ca, first);
        };
        options.makeAccountClient = [this](const Account &account) -> std::unique_ptr<UsageRefresher> {
            return sharedUsageClient(m_server.baseUrl(), m_ca, account);
        };
        options.chooseFolder = [this] { return m_chosen; };
        auto made = std::make_unique<ControllerRig>(std::move(options));
        // Every account's icon on its five-hour window: the highest of those is drawn.
        Settings::setIconMode(*made->settings, IconMode::fiveHour);
        // The rig's settings file is made with it: the list goes there, as the menu
        // would put it.
        setAccountFolders(*made->settings, added);
        made->controller->syncAccounts();
        return made;
    }

    QString m_chosen;
    qsizetype m_requestsBefore = 0;

    int requestsFor(const QByteArray &tokenTail) const
    {
        const QByteArray bearer = "Bearer " + testAccessToken().toUtf8() + tokenTail;
        int count = 0;
        const QList<RecordedRequest> requests = m_server.requests();
        for (qsizetype i = m_requestsBefore; i < requests.size(); ++i)
            count += requests[i].values("Authorization").contains(bearer) ? 1 : 0;
        return count;
    }

    bool allLanded(const ControllerRig &rig) const
    {
        for (std::size_t i = 0; i < rig.controller->accountCount(); ++i) {
            const UsageState &state = rig.controller->account(i).state;
            if (!state.snapshot && !state.problem)
                return false;
        }
        return true;
    }

    void answerByToken(std::chrono::milliseconds workDelay = {})
    {
        m_server.setHandler([this, workDelay](const RecordedRequest &request) {
            const Folder folder = m_byToken.value(request.values("Authorization").value(0));
            if (folder.status == 429)
                return ServerResponse::answer(429, {{"Retry-After", "600"}});
            if (folder.status != 200)
                return ServerResponse::answer(folder.status);
            ServerResponse response = ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                                             usageBody(folder.week, folder.five));
            if (folder.tokenTail == "-work")
                response.delay = workDelay;
            return response;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!m_ca.isEmpty());
        QVERIFY(m_server.listen());
    }

    void init()
    {
        m_home = std::make_unique<KeptTemporaryDir>();
        m_envHome = std::make_unique<ScopedEnv>("HOME", home().toUtf8());
        m_envState = std::make_unique<ScopedEnv>("XDG_STATE_HOME", home(QStringLiteral("state")).toUtf8());
        m_envData = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home(QStringLiteral("data")).toUtf8());
        m_envConfig = std::make_unique<ScopedEnv>("CLAUDE_CONFIG_DIR", std::nullopt);
        m_byToken.clear();
        m_chosen.clear();
        m_requestsBefore = m_server.requests().size();
        answerByToken();
    }

    void cleanup()
    {
        QList<QByteArray> sent;
        for (const RecordedRequest &request : m_server.requests())
            sent << rawRequest(request);
        keepRequests(home(), sent);
        m_envConfig.reset();
        m_envData.reset();
        m_envState.reset();
        m_envHome.reset();
    }

    void eachAccountOnItsOwn_data()
    {
        QTest::addColumn<QList<Folder>>("folders");
        QTest::addColumn<QStringList>("headings");    // the menu's sections, in order
        QTest::addColumn<QStringList>("statusLines"); // each section's status line
        QTest::addColumn<QString>("tip");
        const Folder personal{".claude", "-home", "me@example.com", 200, 40, 20};
        const Folder work{".claude-work", "-work", "work@example.com", 200, 60, 85};
        QTest::newRow("two accounts")
            << QList<Folder>{personal, work} << QStringList{"me@example.com", "work@example.com"}
            << QStringList{"Updated 0m ago", "Updated 0m ago"} << "work@example.com: 5h 85% used";
        QTest::newRow("three accounts")
            << QList<Folder>{personal, work, {"play", "-play", "play@example.com", 200, 95, 10}}
            << QStringList{"me@example.com", "work@example.com", "play@example.com"}
            << QStringList{"Updated 0m ago", "Updated 0m ago", "Updated 0m ago"}
            << "work@example.com: 5h 85% used";
        QTest::newRow("one rate-limited")
            << QList<Folder>{personal, {".claude-work", "-work", "work@example.com", 429, 0, 0}}
            << QStringList{"me@example.com", "work@example.com"}
            << QStringList{"Updated 0m ago", "slowed down by Anthropic, retrying at 10:10"}
            << "me@example.com: 5h 20% used";
        QTest::newRow("one without a login")
            << QList<Folder>{personal, {".claude-work", "", "work@example.com", 200, 0, 0}}
            << QStringList{"me@example.com", "work@example.com"}
            << QStringList{"Updated 0m ago", "Sign in to Claude Code on this computer"}
            << "me@example.com: 5h 20% used";
        QByteArray notJson = "{\"oauthAccount\":";
        QTest::newRow("an account file that is not JSON")
            << QList<Folder>{personal, {".claude-work", "-work", notJson, 200, 60, 85}}
            << QStringList{"me@example.com", ".claude-work"}
            << QStringList{"Updated 0m ago", "Updated 0m ago"} << ".claude-work: 5h 85% used";
        QTest::newRow("a huge account file")
            << QList<Folder>{personal, {".claude-work", "-work", "huge file", 200, 60, 85}}
            << QStringList{"me@example.com", ".claude-work"}
            << QStringList{"Updated 0m ago", "Updated 0m ago"} << ".claude-work: 5h 85% used";
    }
    void eachAccountOnItsOwn()
    {
        QFETCH(QList<Folder>, folders);
        QFETCH(QStringList, headings);
        QFETCH(QStringList, statusLines);
        QFETCH(QString, tip);
        auto made = started(folders);
        ControllerRig &r = *made;
        QCOMPARE(r.controller->accountCount(), std::size_t(folders.size()));
        QVERIFY(QTest::qWaitFor([&] { return allLanded(r); }, 20000));

        // One request per login, each with its own token; none without one.
        for (const Folder &folder : folders)
            QCOMPARE(requestsFor(folder.tokenTail), folder.tokenTail.isEmpty() ? 0 : 1);

        r.openMenu();
        const QStringList top = titles(r.controller->menu().actions());
        qsizetype at = 0;
        for (qsizetype i = 0; i < headings.size(); ++i) {
            at = top.indexOf(headings[i], at);
            QVERIFY2(at >= 0, qPrintable(top.join(u'|')));
            const qsizetype status = top.indexOf(statusLines[i], at);
            QVERIFY2(status > at, qPrintable(top.join(u'|')));
        }
        QCOMPARE(top.count(QStringLiteral("Refresh now")), 1);
        QCOMPARE(r.controller->tray().toolTip(), tip);
        // The Accounts submenu lists every folder and offers to remove the added ones.
        QMenu *accounts = submenu(r, QStringLiteral("Accounts"));
        QVERIFY(accounts);
        const QStringList rows = titles(accounts->actions());
        QVERIFY(rows.contains(QStringLiteral("Add Claude Code folder…")));
        QCOMPARE(rows.filter(QStringLiteral("Remove ")).size(), folders.size() - 1);
        // Each account's state file is its own; the default one keeps today's.
        for (std::size_t i = 0; i < r.controller->accountCount(); ++i) {
            const Account &account = r.controller->account(i).account();
            QCOMPARE(account.statePath() == stateFilePath(), i == 0);
            QVERIFY2(QFile::exists(account.statePath()), qPrintable(account.statePath()));
        }

        // "Refresh now", a minute on: every account through its own gates.
        r.clock->at += Seconds(61);
        const int before = r.controller->redrawCount();
        r.controller->run(RefreshNow{});
        QVERIFY(QTest::qWaitFor([&] { return r.controller->redrawCount() >= before + int(folders.size()); },
                                20000));
        for (const Folder &folder : folders) {
            const int expected = folder.tokenTail.isEmpty() ? 0 : folder.status == 429 ? 1 : 2;
            QCOMPARE(requestsFor(folder.tokenTail), expected);
        }
    }

    // A warning names its account; each account's crossings are kept apart.
    void warningsNameTheirAccount()
    {
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 95, 20}};
        auto made = started(folders);
        QVERIFY(QTest::qWaitFor([&] { return allLanded(*made); }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return !made->notifier->shown.isEmpty(); }, 5000));
        // The week past its target, and so today's budget used up: the work account's.
        QCOMPARE(made->notifier->shown.size(), 2);
        for (const Notification &shown : made->notifier->shown)
            QVERIFY2(shown.title.startsWith(QStringLiteral("work@example.com: ")), qPrintable(shown.title));
        const Account &work = made->controller->account(1).account();
        QCOMPARE(sentNotifications(*made->settings, work.sentKey()).size(), 2);
        QVERIFY(sentNotifications(*made->settings).isEmpty());
        // Once announced, a refresh with the same numbers announces nothing again.
        made->clock->at += timing::refreshInterval;
        made->controller->refresh(false);
        QVERIFY(
            QTest::qWaitFor([&] { return requestsFor("-work") == 2 && requestsFor("-home") == 2; }, 10000));
        QTest::qWait(200);
        QCOMPARE(made->notifier->shown.size(), 2);
    }

    // The menu's folder chooser, there from the first account on: a folder already shown,
    // by any path, is not added again.
    void theSameFolderAddedTwice()
    {
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 60, 10}};
        auto made = started({folders[0]});
        layOut(folders);
        QVERIFY(QFile::link(home(QStringLiteral(".claude-work")), home(QStringLiteral("link-to-work"))));
        for (const QString &chosen :
             {home(QStringLiteral(".claude-work")), home(QStringLiteral(".claude-work/")),
              home(QStringLiteral("link-to-work")), home(QStringLiteral(".claude"))}) {
            m_chosen = chosen;
            made->openMenu();
            QAction *add = made->action(QStringLiteral("Add Claude Code folder…"));
            QVERIFY(add && add->isEnabled());
            add->trigger();
            QTest::qWait(50); // the chooser opens once the menu's action has returned
        }
        QCOMPARE(accountFolders(*made->settings), QStringList{home(QStringLiteral(".claude-work"))});
        QCOMPARE(made->controller->accountCount(), std::size_t(2));
        QVERIFY(QTest::qWaitFor([&] { return allLanded(*made); }, 20000));
        QCOMPARE(requestsFor("-work"), 1);
        QCOMPARE(requestsFor("-home"), 1);
    }

    // Removed while its request is out: the account goes at once, its late answer with it,
    // and the others carry on.
    void removedWhileItsRefreshRuns()
    {
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 60, 85}};
        auto made = started({folders[0]});
        QVERIFY(QTest::qWaitFor([&] { return allLanded(*made); }, 20000));
        // The provider answers the work account's token slowly.
        answerByToken(std::chrono::milliseconds(1500));
        setAccountFolders(*made->settings, layOut(folders));
        made->controller->syncAccounts();
        QCOMPARE(made->controller->accountCount(), std::size_t(2));
        QVERIFY(QTest::qWaitFor([&] { return requestsFor("-work") == 1; }, 10000));
        made->openMenu();
        QAction *remove = made->action(QStringLiteral("Remove work@example.com"));
        QVERIFY(remove);
        remove->trigger();
        QCOMPARE(made->controller->accountCount(), std::size_t(1));
        QVERIFY(accountFolders(*made->settings).isEmpty());
        const int redraws = made->controller->redrawCount();
        QTest::qWait(2500); // past the slow answer
        QCOMPARE(made->controller->redrawCount(), redraws);
        made->openMenu();
        const QStringList top = titles(made->controller->menu().actions());
        QVERIFY(!top.contains(QStringLiteral("work@example.com")));
        // Back to one account: the menu as for one, its "Accounts" submenu to add one again.
        QMenu *accounts = submenu(*made, QStringLiteral("Accounts"));
        QVERIFY(accounts);
        QCOMPARE(titles(accounts->actions()),
                 (QStringList{QStringLiteral("me@example.com  · ~/.claude"), QStringLiteral("---"),
                              QStringLiteral("Add Claude Code folder…")}));
        QCOMPARE(made->controller->tray().toolTip(), QStringLiteral("5h 20% used"));
        // The default account refreshes as before.
        made->clock->at += Seconds(61);
        made->controller->run(RefreshNow{});
        QVERIFY(QTest::qWaitFor([&] { return requestsFor("-home") == 2; }, 10000));
        QCOMPARE(requestsFor("-work"), 1);
    }

    // An existing single-account history and state carry over: the default account reads
    // and extends them; the new account starts files of its own beside them.
    void singleAccountHistoryCarriesOver()
    {
        const QString readings = home(QStringLiteral("data/Meterline/readings.json"));
        QVERIFY(QDir().mkpath(QFileInfo(readings).absolutePath()));
        const QByteArray old = R"([{"at":"2026-01-07T08:00:00Z","util":30}])";
        writeFile(readings, old);
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 60, 85}};
        auto made = started(folders);
        QVERIFY(QTest::qWaitFor([&] { return allLanded(*made); }, 20000));
        const QList<Reading> kept = ReadingStore(readings).all();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].util, 30.0);
        QCOMPARE(kept[1].util, 40.0);
        const Account &work = made->controller->account(1).account();
        QVERIFY(work.readingsPath() != readings);
        const QList<Reading> own = ReadingStore(work.readingsPath()).all();
        QCOMPARE(own.size(), 1);
        QCOMPARE(own[0].util, 60.0);
        QCOMPARE(readStateFile(stateFilePath())->state.snapshot->week->utilization, 40.0);
        QCOMPARE(readStateFile(work.statePath())->state.snapshot->week->utilization, 60.0);
    }

    // "Icon shows" offers the accounts: a pinned one is drawn whatever the others say.
    void pinnedAccountIsDrawn()
    {
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 60, 85}};
        auto made = started(folders);
        QVERIFY(QTest::qWaitFor([&] { return allLanded(*made); }, 20000));
        QCOMPARE(made->controller->tray().toolTip(), QStringLiteral("work@example.com: 5h 85% used"));
        made->openMenu();
        QMenu *icons = submenu(*made, QStringLiteral("Icon shows"));
        QVERIFY(icons);
        QVERIFY(titles(icons->actions()).contains(QStringLiteral("me@example.com")));
        made->controller->run(PinAccount{home(QStringLiteral(".claude"))});
        QCOMPARE(made->controller->tray().toolTip(), QStringLiteral("me@example.com: 5h 20% used"));
        made->controller->run(PinAccount{});
        QCOMPARE(made->controller->tray().toolTip(), QStringLiteral("work@example.com: 5h 85% used"));
    }

    // Each section's "History…" opens that account's history, named.
    void historyPerAccount()
    {
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 60, 85}};
        auto made = started(folders);
        QVERIFY(QTest::qWaitFor([&] { return allLanded(*made); }, 20000));
        made->controller->run(OpenHistory{home(QStringLiteral(".claude-work"))});
        HistoryView view = made->controller->historyView(made->clock->at);
        QVERIFY2(view.title.startsWith(QStringLiteral("work@example.com: ")), qPrintable(view.title));
        QCOMPARE(view.chart.readings.size(), 1);
        QCOMPARE(view.chart.readings[0].util, 60.0);
        QCOMPARE(made->controller->historyWindow()->windowTitle(), view.title);
        made->controller->run(OpenHistory{});
        view = made->controller->historyView(made->clock->at);
        QVERIFY2(view.title.startsWith(QStringLiteral("me@example.com: ")), qPrintable(view.title));
        QCOMPARE(made->controller->historyWindow()->windowTitle(), view.title);
        made->controller->historyWindow()->close();
    }

    // The app's own parts (productionParts), as a new user would meet it: the default
    // folder and a second one in the settings' list, each with its own login, give two
    // requests, one per token, and a menu with both names.
    void theAppAsBuilt()
    {
        const ScopedEnv config("XDG_CONFIG_HOME", home(QStringLiteral("config")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Meterline"));
        QCoreApplication::setApplicationName(QStringLiteral("Meterline"));
        const QList<Folder> folders{{".claude", "-home", "me@example.com", 200, 40, 20},
                                    {".claude-work", "-work", "work@example.com", 200, 60, 85}};
        {
            QSettings settings;
            QCOMPARE(settings.fileName(), home(QStringLiteral("config/Meterline/Meterline.conf")));
            setAccountFolders(settings, layOut(folders));
        }
        // The app's clock is the wall clock: windows that reset from now on.
        m_server.setHandler([this](const RecordedRequest &request) {
            const Folder folder = m_byToken.value(request.values("Authorization").value(0));
            const Instant now = instantFromUnixSeconds(QDateTime::currentMSecsSinceEpoch() / 1000.0);
            return ServerResponse::answer(200, {{"Content-Type", "application/json"}},
                                          UsageAnswer()
                                              .fiveHour(folder.five, now + Seconds(3 * 3600))
                                              .week(folder.week, now + Seconds(3 * 86400))
                                              .json());
        });
        StatusController controller(productionParts(m_server.baseUrl(), m_ca));
        QCOMPARE(controller.accountCount(), std::size_t(2));
        QVERIFY(QTest::qWaitFor(
            [&] { return controller.account(0).state.snapshot && controller.account(1).state.snapshot; },
            20000));
        QCOMPARE(requestsFor("-home"), 1);
        QCOMPARE(requestsFor("-work"), 1);
        // Automatic: the five-hour window of the one at 85% of it.
        QCOMPARE(controller.tray().toolTip(), QStringLiteral("work@example.com: 5h 85% used"));
        QStringList titles;
        for (const MenuRow &row :
             controller.menuRows(instantFromUnixSeconds(QDateTime::currentSecsSinceEpoch())))
            titles << row.title;
        QVERIFY2(titles.contains(QStringLiteral("me@example.com")) &&
                     titles.contains(QStringLiteral("work@example.com")),
                 qPrintable(titles.join(u'|')));
    }
};

QTEST_MAIN(TestSeveralAccounts)
#include "tst_SeveralAccounts.moc"
