#include "XdgAutostartLoginItem.h"

#include "Process.h"

#include "MeterlineDesktopEntry.h"
#include "ReadSmallFile.h"
#include "ReplaceFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace meterline {

std::optional<QString> desktopExecArgument(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        // Control characters would need escapes that not every desktop reads back.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        // Inside double quotes these four keep a meaning and take a backslash.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // A percent sign starts a field code; a literal one is written twice.
    quoted.replace(u'%', QStringLiteral("%%"));
    // The value is a string first: its backslashes are escaped once more.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return quoted;
}

std::optional<QString> autostartEntry(const QString &launcherEntry, const QString &executable)
{
    const std::optional<QString> exec = desktopExecArgument(executable);
    if (!exec)
        return std::nullopt;
    // TryExec is a plain string, so only its backslashes are escaped. It lets the
    // session skip the entry once the program is gone.
    QString tryExec = executable;
    tryExec.replace(u'\\', QStringLiteral("\\\\"));
    const QString execLine = QStringLiteral("Exec=") + *exec;

    QStringList lines;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    bool wroteExec = false;
    const auto closeMainGroup = [&] {
        if (inMainGroup && !wroteExec) {
            lines << execLine;
            wroteExec = true;
        }
    };
    QStringList source = launcherEntry.split(u'\n');
    if (!source.isEmpty() && source.last().isEmpty())
        source.removeLast();
    for (const QString &line : std::as_const(source)) {
        if (line.startsWith(u'[')) {
            closeMainGroup();
            inMainGroup = line.trimmed() == QStringLiteral("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
        } else if (inMainGroup && line.startsWith(QStringLiteral("Exec="))) {
            lines << execLine;
            wroteExec = true;
            continue;
        } else if (inMainGroup && line.startsWith(QStringLiteral("TryExec="))) {
            lines << QStringLiteral("TryExec=") + tryExec;
            continue;
        } else if (inMainGroup && line.startsWith(QStringLiteral("Hidden="))) {
            continue;
        }
        lines << line;
    }
    closeMainGroup();
    if (!sawMainGroup)
        return std::nullopt;
    return lines.join(u'\n') + u'\n';
}

QString launcherEntry()
{
    return QString::fromUtf8(desktop::entry);
}

XdgAutostartLoginItem::XdgAutostartLoginItem(QString folder, QString executable, QString launcherEntry)
    : m_folder(std::move(folder)), m_executable(std::move(executable)),
      m_launcherEntry(std::move(launcherEntry))
{}

QString XdgAutostartLoginItem::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString loginItemProgram(const QString &appImage, const QString &appDir, const QString &running,
                         const QString &launcher)
{
    // An AppImage runs from a temporary mount; the login item must start the image.
    if (!appImage.isEmpty() && QDir::isAbsolutePath(appImage) && QFileInfo(appImage).isFile() &&
        !appDir.isEmpty() && QDir::isAbsolutePath(appDir)) {
        const QString mount = QFileInfo(appDir).canonicalFilePath();
        const QString program = QFileInfo(running).canonicalFilePath();
        if (!mount.isEmpty() && mount != QStringLiteral("/") && program.startsWith(mount + u'/'))
            return appImage;
    }
    return launcher;
}

QString XdgAutostartLoginItem::defaultExecutable()
{
    // The tray app runs as a program of its own behind the launcher users start.
    return loginItemProgram(qEnvironmentVariable("APPIMAGE"), qEnvironmentVariable("APPDIR"),
                            QCoreApplication::applicationFilePath(), platform::launcherProgram());
}

QString XdgAutostartLoginItem::entryPath() const
{
    return m_folder + QStringLiteral("/meterline.desktop");
}

LoginItemStatus XdgAutostartLoginItem::status() const
{
    // Read on the GUI thread: read as every file of ours is, so nothing in its place can
    // hold it. An entry is a few hundred bytes.
    const std::optional<QByteArray> entry = readSmallFile(entryPath(), qint64{64} * 1024, Links::refuse);
    if (!entry)
        return LoginItemStatus::notRegistered;
    bool inMainGroup = false;
    for (const QByteArray &raw : entry->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Either switches the entry off: the first by the XDG autostart rules, the second
        // as GNOME's settings write it.
        if ((key == QStringLiteral("Hidden") && value == QStringLiteral("true")) ||
            (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false")))
            return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

bool XdgAutostartLoginItem::registerItem()
{
    const std::optional<QString> entry = autostartEntry(m_launcherEntry, m_executable);
    if (!entry || !QDir().mkpath(m_folder))
        return false;
    // Whole or not at all: a cut-off entry (a full disk) would read as registered.
    return replaceFile(entryPath(), {entry->toUtf8()});
}

bool XdgAutostartLoginItem::unregisterItem()
{
    QFile file(entryPath());
    return !file.exists() || file.remove();
}

} // namespace meterline
