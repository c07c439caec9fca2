#pragma once

#include "AppFakes.h"
#include "StatusController.h"
#include "platform/Tray.h"

#include <QAction>
#include <QList>
#include <QSettings>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace meterline::test {

// How a rig's controller is put together; the defaults suit a test: UTC days and British
// English dates on a 24-hour clock, an updater and a wake watch, the platform's menu pictures.
struct RigOptions {
    Instant start;        // the fake clock's time
    QString readingsPath; // empty: a readings file in the rig's folder
    Calendar calendar = Calendar::fixed(QTimeZone::utc());
    DateFormats formats = DateFormats(QLocale(QLocale::English, QLocale::UnitedKingdom), QTimeZone::utc());
    bool withUpdater = true;
    bool withWake = true;
    LoginItemStatus login = LoginItemStatus::notRegistered;
    QSizeF menuPictureSize = platform::menuPictureSize();
    double menuPictureBarHeight = platform::menuPictureBarHeight();
    // Makes the client behind the controller, given the controller's store of the readings
    // file (which keeps what it last read, as the app's does); unset: the fake client,
    // which waits for the test to answer each refresh.
    std::function<std::unique_ptr<UsageRefresher>(const ReadingStore &store)> makeClient;
    // The login file the controller watches; empty: none.
    QString loginFile;
    // The state file whose folder the controller watches, and the Claude Code folder it
    // takes numbers for; empty: no watch.
    QString stateFile;
    QString claudeFolder;
    // Makes the wake watch; unset: the fake one when `withWake`.
    std::function<std::unique_ptr<WakeWatcher>()> makeWake;
    // Makes the clients of the accounts besides the default one; unset: the default
    // account alone.
    std::function<std::unique_ptr<UsageRefresher>(const Account &)> makeAccountClient;
    // What the folder chooser answers; unset: the desktop's chooser.
    std::function<QString()> chooseFolder;
};

// The real status controller over fakes at every seam, with its settings (and, unless
// told otherwise, its readings) in a temporary folder. The fakes stay reachable here
// for driving and inspecting it. Tests and the benchmark build their controllers here
// and nowhere else.
struct ControllerRig {
    explicit ControllerRig(RigOptions options);

    QTemporaryDir dir;
    fakes::Client *client = nullptr; // absent with a client of the options' making
    fakes::Clock *clock = nullptr;
    fakes::LoginItem *login = nullptr;
    fakes::UrlOpener *urls = nullptr;
    fakes::Updater *updater = nullptr;  // absent without an updater
    fakes::WakeWatcher *wake = nullptr; // absent without a (fake) wake watch
    fakes::Appearance *appearance = nullptr;
    fakes::Notifier *notifier = nullptr;
    QSettings *settings = nullptr;
    std::unique_ptr<StatusController> controller;

    // What the tray does when the menu is about to show.
    void openMenu();
    // The menu's actions as the user meets them, submenus' rows after their own.
    QList<QAction *> actions() const;
    // The first action titled `title`, or null.
    QAction *action(const QString &title) const;
};

// Runs this thread's event loop until `done` holds or `ms` have passed, asleep while no
// event comes: a busy wait would spend the very CPU time the benchmarks measure.
bool waitFor(const std::function<bool()> &done, int ms);

} // namespace meterline::test
