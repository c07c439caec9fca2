#pragma once

#include "platform/LoginItem.h"

#include <QString>

#include <optional>

namespace meterline {

// `path` as one argument of a desktop entry's Exec key: always quoted, with the
// characters that keep a meaning inside quotes escaped, so that no space or special
// character in the path can change the command. Absent for a path that cannot be
// written safely (empty, relative, or holding control characters).
std::optional<QString> desktopExecArgument(const QString &path);

// The autostart entry: `launcherEntry` (the installed desktop entry's text) with its
// Exec and TryExec lines starting `executable`. Absent when the path cannot be written
// safely.
std::optional<QString> autostartEntry(const QString &launcherEntry, const QString &executable);

// The program the login item starts: the AppImage `appImage` when the running program
// (`running`) lies inside that image's mount `appDir`, else `launcher`. The variables an
// AppImage sets are inherited by everything started from inside one (an editor shipped as
// an AppImage, and its terminal): only with our program inside the mount are they ours.
QString loginItemProgram(const QString &appImage, const QString &appDir, const QString &running,
                         const QString &launcher);

// The desktop entry the app is installed with, for the login item to start the app
// the same way.
QString launcherEntry();

// The login item as an XDG autostart entry, "meterline.desktop" in the autostart
// folder. Enabled when the entry exists and is not hidden; "requires approval" does
// not occur here.
class XdgAutostartLoginItem : public LoginItem {
public:
    XdgAutostartLoginItem(QString folder, QString executable,
                          QString launcherEntry = meterline::launcherEntry());

    // $XDG_CONFIG_HOME/autostart, by default ~/.config/autostart.
    static QString defaultFolder();
    // The AppImage this program runs from ($APPIMAGE, when this program lies inside its
    // mount $APPDIR), else the launcher users start.
    static QString defaultExecutable();

    QString entryPath() const;

    LoginItemStatus status() const override;
    bool registerItem() override;
    bool unregisterItem() override;
    void openSettings() override {}

private:
    QString m_folder;
    QString m_executable;
    QString m_launcherEntry;
};

} // namespace meterline
