#pragma once

#include "Appearance.h"
#include "LoginItem.h"
#include "Notifier.h"
#include "Process.h"
#include "Updater.h"
#include "UrlOpener.h"
#include "WakeWatcher.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace meterline {
class CredentialSource;
}

// What differs between desktops for the tray app, with one implementation per platform
// chosen when building.
namespace meterline::platform {

// Calls `ready` once the desktop has a tray for the icon: at once when one is there,
// else when one appears (the app may start before the panel). Make the tray icon in
// `ready`, not before: the toolkit looks for a tray only when the icon is made.
// Waits without polling; `ready` runs on the main thread.
void whenTrayAvailable(std::function<void()> ready);

// Where Claude Code keeps its login on this platform.
std::unique_ptr<CredentialSource> makeCredentialSource();

// The login item of this executable.
std::unique_ptr<LoginItem> makeLoginItem();

// Watches for wake from sleep; never fails (without a source of wake events it
// simply never signals).
std::unique_ptr<WakeWatcher> makeWakeWatcher();

// The desktop's light-or-dark preference, for the icon's colours.
std::unique_ptr<Appearance> makeAppearance();

// The default browser.
std::unique_ptr<UrlOpener> makeUrlOpener();

// The self-update component: checks `feedUrl` (an https URL, or empty for none) and
// sends the user to `downloadPage` for a new version.
std::unique_ptr<Updater> makeUpdater(const QString &feedUrl, const QUrl &downloadPage, UrlOpener &urls);

// Desktop notifications, shown under the desktop entry `appId` (its name without
// ".desktop", which is also its icon's).
std::unique_ptr<Notifier> makeNotifier(const QString &appId);

// The size of a menu row's bar picture and the height of its bar, in points: tray
// menus here give each row a square icon slot, so the bar is drawn to fit that.
QSizeF menuPictureSize();
double menuPictureBarHeight();

// Whether `tray` can show a notification itself when the desktop has no notification
// service: only where the toolkit draws a balloon of its own beside the icon.
bool trayShowsMessages(const QSystemTrayIcon &tray);

} // namespace meterline::platform
