#include "ControllerRig.h"

#include <QCoreApplication>
#include <QMenu>
#include <QTimer>

#include <functional>

namespace meterline::test {

ControllerRig::ControllerRig(RigOptions options)
{
    const QString readings =
        options.readingsPath.isEmpty() ? dir.filePath(QStringLiteral("readings.json")) : options.readingsPath;
    const ReadingStore store(readings);
    std::unique_ptr<UsageRefresher> clientPart;
    if (options.makeClient) {
        clientPart = options.makeClient(store);
    } else {
        auto fake = std::make_unique<fakes::Client>();
        client = fake.get();
        clientPart = std::move(fake);
    }
    auto clockPart = std::make_unique<fakes::Clock>(options.start);
    auto loginPart = std::make_unique<fakes::LoginItem>();
    loginPart->current = options.login;
    auto urlsPart = std::make_unique<fakes::UrlOpener>();
    auto updaterPart = options.withUpdater ? std::make_unique<fakes::Updater>() : nullptr;
    std::unique_ptr<WakeWatcher> wakePart;
    if (options.makeWake) {
        wakePart = options.makeWake();
    } else if (options.withWake) {
        auto fake = std::make_unique<fakes::WakeWatcher>();
        wake = fake.get();
        wakePart = std::move(fake);
    }
    auto appearancePart = std::make_unique<fakes::Appearance>();
    auto notifierPart = std::make_unique<fakes::Notifier>();
    auto settingsPart =
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("Meterline.conf")), QSettings::IniFormat);
    clock = clockPart.get();
    login = loginPart.get();
    urls = urlsPart.get();
    updater = updaterPart.get();
    appearance = appearancePart.get();
    notifier = notifierPart.get();
    settings = settingsPart.get();
    controller = std::make_unique<StatusController>(StatusController::Parts{
        .client = std::move(clientPart),
        .clock = std::move(clockPart),
        .store = store,
        .calendar = std::move(options.calendar),
        .formats = std::move(options.formats),
        .settings = std::move(settingsPart),
        .loginItem = std::move(loginPart),
        .wake = std::move(wakePart),
        .updater = std::move(updaterPart),
        .urls = std::move(urlsPart),
        .appearance = std::move(appearancePart),
        .notifier = std::move(notifierPart),
        .siteUrl = QStringLiteral("https://meterline.app"),
        .menuPictureSize = options.menuPictureSize,
        .menuPictureBarHeight = options.menuPictureBarHeight,
        .thisComputer = platform::thisComputer(),
        .loginFile = options.loginFile,
        .stateFile = options.stateFile,
        .claudeFolder = options.claudeFolder,
        .makeAccountClient = std::move(options.makeAccountClient),
        .chooseFolder = std::move(options.chooseFolder),
    });
}

void ControllerRig::openMenu()
{
    Q_EMIT controller->menu().aboutToShow();
}

QList<QAction *> ControllerRig::actions() const
{
    QList<QAction *> all;
    const std::function<void(QMenu *)> walk = [&](QMenu *menu) {
        for (QAction *action : menu->actions()) {
            all << action;
            // A submenu is walked straight after its own row: rows A, B (holding C) and D come out
            // as A, B, C, D.
            if (QMenu *sub = action->menu<QMenu *>())
                walk(sub);
        }
    };
    walk(&controller->menu());
    return all;
}

QAction *ControllerRig::action(const QString &title) const
{
    for (QAction *action : actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QTimer deadline; // its expiry is the event that ends the last wait
    deadline.setSingleShot(true);
    deadline.start(ms);
    // `done` is looked at again only after an event has been handled, so a condition that another
    // thread changes without posting one goes unseen until the timer fires.
    while (!done() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace meterline::test
