#include "StatusController.h"

#include "BuildConfig.h"
#include "CredentialSource.h"
#include "FileCredentialSource.h"
#include "Pictures.h"
#include "Settings.h"
#include "StateFile.h"
#include "StatusLineRecord.h"
#include "Timing.h"
#include "WindowIcon.h"
#include "platform/Tray.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMessageBox>

#include <cmath>

namespace meterline {

namespace {
// The day-change timer is coarse: fire a little after midnight, never before it.
constexpr double midnightMarginSeconds = 2;
// How long a tray host may take over a picture it has read, at its busiest (a login).
constexpr qint64 hostSettleMs = 3000;
} // namespace

StatusController::StatusController(Parts parts, QObject *parent) : QObject(parent), m_parts(std::move(parts))
{
    Q_ASSERT(m_parts.client && m_parts.clock && m_parts.settings && m_parts.loginItem && m_parts.urls);
    m_tray.setContextMenu(&m_menu);
    // The rows are made only when the menu is about to open.
    connect(&m_menu, &QMenu::aboutToShow, this, &StatusController::rebuildMenu);
    // A left click opens the same menu as the context click.
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            openMenu();
    });

    // Every redraw aims it again (the wall clock may have moved since it was set).
    m_midnightTimer.setSingleShot(true);
    m_midnightTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_midnightTimer, &QTimer::timeout, this, &StatusController::redrawNow);

    m_sinceStart.start();
    m_reannounce.setSingleShot(true);
    connect(&m_reannounce, &QTimer::timeout, this, [this] { m_tray.setIcon(m_tray.icon()); });

    redraw(m_state, m_parts.clock->now());
    m_tray.show();
    // Inotify underneath, as for the login: no wake-up while nothing is written there.
    connect(&m_stateWatch, &QFileSystemWatcher::directoryChanged, this, &StatusController::stateChanged);
    watchState();
    stateChanged();
    if (!claudeCodeStandsIn(m_parts.clock->now()))
        refresh(false);

    // The desktop theme reaches the application's palette; a change redraws.
    qApp->installEventFilter(this);
    if (m_parts.appearance)
        connect(m_parts.appearance.get(), &Appearance::changed, this, &StatusController::redrawNow);

    // Very coarse: the tick moves by up to half a second to share a wake-up.
    m_refreshTimer.setTimerType(Qt::VeryCoarseTimer);
    m_refreshTimer.setInterval(
        std::chrono::duration_cast<std::chrono::milliseconds>(timing::refreshInterval));
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        // Aimed again each tick, so a time-zone change or a clock jump moves the
        // day-change redraw within five minutes even while the refresh is out.
        armMidnight(m_parts.clock->now());
        if (!claudeCodeStandsIn(m_parts.clock->now()))
            refresh(false);
    });
    m_refreshTimer.start();

    // Precise: a coarse timer may fire a little early, before the spacing opens.
    m_heldTimer.setSingleShot(true);
    m_heldTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_heldTimer, &QTimer::timeout, this, [this] { refresh(false); });

    // Inotify underneath: no wake-up at all while nothing in the folder changes.
    connect(&m_loginWatch, &QFileSystemWatcher::fileChanged, this, &StatusController::loginChanged);
    connect(&m_loginWatch, &QFileSystemWatcher::directoryChanged, this, &StatusController::loginChanged);
    watchLogin();

    if (m_parts.wake) {
        connect(m_parts.wake.get(), &WakeWatcher::woke, this, [this] {
            // The monotonic timers stood still during sleep: aim at the right midnight.
            armMidnight(m_parts.clock->now());
            if (!claudeCodeStandsIn(m_parts.clock->now()))
                refresh(false);
        });
    }
}

StatusController::~StatusController()
{
    qApp->removeEventFilter(this);
    delete m_history.data(); // a window of its own, not a child
}

bool StatusController::isDark(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    return window.lightness() < 128 || text.lightness() > window.lightness();
}

bool StatusController::forDarkPanel() const
{
    PanelHints hints;
    if (m_parts.appearance) {
        hints.scheme = m_parts.appearance->colorScheme();
        hints.alwaysDarkPanel = m_parts.appearance->alwaysDarkPanel();
    }
    hints.paletteDark = isDark(QGuiApplication::palette());
    return iconForDarkPanel(Settings::iconColors(*m_parts.settings), hints);
}

std::optional<TodayBar> StatusController::today(Instant now) const
{
    if (m_landing && m_landing->today && m_landing->at == now)
        return *m_landing->today;
    std::optional<TodayBar> bar =
        todayFor(m_state, m_parts.store, now, Settings::weeklyTarget(*m_parts.settings), m_parts.calendar);
    if (m_landing)
        *m_landing = Landing{now, bar};
    return bar;
}

void StatusController::redraw(const UsageState &state, Instant now)
{
    m_state = state;
    const QSettings &settings = *m_parts.settings;
    const bool dark = forDarkPanel();
    const IconModel icon = composeIcon(
        m_state, now, Settings::iconMode(settings), Settings::showDaily(settings), liveFiveHour(m_state, now),
        [this, now] { return today(now); }, dark, m_parts.formats.locale());
    // An unchanged picture is not sent again: every change wakes the tray host.
    if (m_redraws == 0 || icon.picture != m_icon.picture)
        m_tray.setIcon(barIcon(icon.picture, [this] { pictureRead(); }));
    const QString tooltip = trayTooltip(icon, m_state, m_parts.formats.locale());
    if (m_redraws == 0 || tooltip != m_tooltip)
        m_tray.setToolTip(tooltip);
    m_tooltip = tooltip;
    m_icon = icon;
    ++m_redraws;
    // Whatever asked for this redraw (an answer, the menu, the theme), the next day
    // change is aimed from the instant just drawn: after a clock jump it lands right.
    armMidnight(now);
    // An open history window follows every redraw: a refresh landing, the theme, midnight.
    if (m_history)
        m_history->setView(historyView(now));
}

void StatusController::pictureRead()
{
    const qint64 now = m_sinceStart.elapsed();
    if (m_lastPictureRead >= 0 && now - m_lastPictureRead < hostSettleMs)
        m_reannounce.start(int(m_lastPictureRead + hostSettleMs - now));
    m_lastPictureRead = now;
}

void StatusController::redrawNow()
{
    redraw(m_state, m_parts.clock->now());
}

void StatusController::refresh(bool force)
{
    const Instant now = m_parts.clock->now();
    m_lastAsked = now;
    // The client works off the main thread; its answer is drawn back on this one.
    m_parts.client->refresh(now, force).then(this, [this](const UsageState &state) {
        m_loginRefreshOut = false;
        land(state);
        // The first refresh makes the state folder: watched from then on.
        watchState();
        // No heap trim here: the next refresh would fault the same pages back in, which
        // costs more CPU than the few pages idle between refreshes are worth.
    });
}

void StatusController::land(const UsageState &state)
{
    const Instant now = m_parts.clock->now();
    // The redraw and the notifications look at the same day: its readings are read and
    // summed once for both.
    m_landing.emplace();
    redraw(state, now);
    armHeldRefresh(state, now);
    announce(state, now);
    m_landing.reset();
}

void StatusController::watchState()
{
    if (m_parts.stateFile.isEmpty())
        return;
    // The file is replaced whole (renamed over), so its folder is what tells.
    const QString folder = QFileInfo(m_parts.stateFile).absolutePath();
    if (!m_stateWatch.directories().contains(folder) && QFileInfo(folder).isDir())
        m_stateWatch.addPath(folder);
}

void StatusController::stateChanged()
{
    if (m_parts.stateFile.isEmpty())
        return;
    watchState(); // the folder may have been made again
    // A few hundred bytes, read without blocking (StateFile.h): fine on this thread.
    bool newer = false;
    const std::optional<ClientMemory> memory = readStateFile(m_parts.stateFile, &newer);
    if (!memory || newer || !isFor(*memory, m_parts.claudeFolder))
        return;
    UsageState state = m_state;
    if (takeOnStatusLine(state, memory->state))
        land(state);
}

bool StatusController::claudeCodeStandsIn(Instant now) const
{
    if (m_state.source != NumbersSource::claudeCode)
        return false;
    const bool usable = !m_parts.loginFile.isEmpty() && hasUsableLogin(m_parts.loginFile, now);
    return claudeCodeCovers(m_state, m_lastAsked, usable, now).has_value();
}

void StatusController::watchLogin()
{
    if (m_parts.loginFile.isEmpty())
        return;
    // Claude Code replaces the file whole (a new file renamed over it): the watch on the
    // old one ends with it, and the folder's tells when the new one is there.
    const QFileInfo file(m_parts.loginFile);
    const QStringList watched = m_loginWatch.files() + m_loginWatch.directories();
    for (const QString &path : {file.absolutePath(), file.absoluteFilePath()}) {
        if (!watched.contains(path) && QFileInfo::exists(path))
            m_loginWatch.addPath(path);
    }
}

void StatusController::loginChanged()
{
    watchLogin();
    // Only a wait for a login ends with a new one; any other change is Claude Code's own.
    const bool waiting = m_state.problem && (m_state.problem->kind() == Problem::Kind::loginExpired ||
                                             m_state.problem->kind() == Problem::Kind::noLogin ||
                                             m_state.problem->kind() == Problem::Kind::unauthorized);
    if (!waiting || m_loginRefreshOut)
        return;
    // The folder changes with other files too: look at the login only when it changed.
    QFileInfo info(m_parts.loginFile);
    const QString seen =
        info.exists() ? QStringLiteral("%1 %2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch())
                      : QString();
    if (seen == m_loginSeen)
        return;
    m_loginSeen = seen;
    // Read here only to see whether it is usable; the request itself loads it again. Read
    // as the request reads it, so a named pipe or a device in its place never holds the GUI.
    if (!hasUsableLogin(m_parts.loginFile, m_parts.clock->now()))
        return;
    // Through the usual gates: within the minute of the last attempt it is held, and
    // further changes join it rather than sending more.
    m_loginRefreshOut = true;
    refresh(true);
}

void StatusController::armHeldRefresh(const UsageState &state, Instant now)
{
    if (!state.heldUntil) {
        m_heldTimer.stop();
        return;
    }
    // An unforced refresh at that instant sends the held one; should anything else go
    // out first, it is turned away and nothing extra is sent. The wait is at most the
    // spacing (a clock set back re-arms from the next answer).
    const double seconds =
        std::clamp(unixSeconds(*state.heldUntil) - unixSeconds(now), 0.0, timing::requestSpacing.count());
    m_heldTimer.start(static_cast<int>(std::ceil(seconds * 1000)));
}

void StatusController::announce(const UsageState &state, Instant now)
{
    // Only fresh numbers warn: a failed refresh keeps the old ones, already looked at.
    if (!m_parts.notifier || state.problem || !state.snapshot)
        return;
    QSettings &settings = *m_parts.settings;
    CrossingInputs in;
    in.fresh = true;
    in.now = now;
    in.fiveHour = state.snapshot->fiveHour;
    in.week = state.snapshot->week;
    in.modelWeeks = state.snapshot->modelWeeks;
    in.switches = notificationSwitches(settings);
    if (in.switches.isOn(NotificationKind::budget))
        in.today = today(now);
    in.localDayStart = m_parts.calendar.startOfDay(now);
    in.weeklyTarget = Settings::weeklyTarget(settings);
    in.sent = sentNotifications(settings);
    in.formats = &m_parts.formats;
    const CrossingResult result = crossings(in);
    if (result.sent != in.sent) {
        setSentNotifications(settings, result.sent);
        // On disk before anything shows: a restart must not announce these again.
        settings.sync();
    }
    for (const Notification &notification : result.notifications)
        m_parts.notifier->show(notification, [this](const Notification &n) { showBalloon(n); });
}

void StatusController::showBalloon(const Notification &notification)
{
    // Without a tray that shows messages there is nothing left to try.
    if (!m_tray.isVisible() || !platform::trayShowsMessages(m_tray))
        return;
    m_tray.showMessage(notification.title, notification.body,
                       notification.urgency == Urgency::critical ? QSystemTrayIcon::Warning
                                                                 : QSystemTrayIcon::Information);
}

void StatusController::armMidnight(Instant now)
{
    const Calendar &calendar = m_parts.calendar;
    const Instant next = calendar.startOfDay(calendar.addingDays(1, now));
    const double seconds = std::clamp(unixSeconds(next) - unixSeconds(now), 0.0, 26 * 3600.0);
    m_midnightTimer.start(static_cast<int>(std::ceil((seconds + midnightMarginSeconds) * 1000)));
}

bool StatusController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        redrawNow();
    return QObject::eventFilter(watched, event);
}

MenuInputs StatusController::menuInputs(Instant now) const
{
    const QSettings &settings = *m_parts.settings;
    MenuInputs in;
    in.state = m_state;
    in.now = now;
    in.iconMode = Settings::iconMode(settings);
    in.showDaily = Settings::showDaily(settings);
    in.notifications = notificationSwitches(settings);
    in.weeklyTarget = Settings::weeklyTarget(settings);
    if (in.showDaily)
        in.today = today(now);
    in.five = liveFiveHour(m_state, now);
    in.login = m_parts.loginItem->status();
    in.formats = &m_parts.formats;
    in.iconColors = Settings::iconColors(settings);
    in.dark = forDarkPanel();
    in.windowDark = isDark(QGuiApplication::palette());
    in.pictureSize = m_parts.menuPictureSize;
    in.pictureBarHeight = m_parts.menuPictureBarHeight;
    in.offerUpdates = m_parts.updater != nullptr;
    in.thisComputer = m_parts.thisComputer;
    return in;
}

std::vector<MenuRow> StatusController::menuRows(Instant now) const
{
    return composeMenu(menuInputs(now));
}

HistoryView StatusController::historyView(Instant now) const
{
    MenuInputs in = menuInputs(now);
    in.pictureSize = HistoryWindow::barSize;
    in.pictureBarHeight = HistoryWindow::barHeight;
    return composeHistory(in, m_parts.store.all(), m_parts.calendar);
}

void StatusController::openHistory()
{
    if (!m_history) {
        useThemeWindowIcon();
        m_history = new HistoryWindow;
        m_history->setView(historyView(m_parts.clock->now()));
        // Once it is gone (closed windows delete themselves), its memory goes back too.
        connect(m_history, &QObject::destroyed, this,
                [] { QTimer::singleShot(0, [] { platform::releaseFreedMemory(); }); });
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

void StatusController::rebuildMenu()
{
    const Instant now = m_parts.clock->now();
    redraw(m_state, now); // opening the menu also freshens the icon
    m_menu.clear();
    for (const QPointer<QMenu> &submenu : m_submenus) {
        if (submenu)
            submenu->deleteLater();
    }
    m_submenus.clear();
    fill(m_menu, menuRows(now));
}

void StatusController::fill(QMenu &menu, const std::vector<MenuRow> &rows)
{
    for (const MenuRow &row : rows) {
        if (row.separator) {
            menu.addSeparator();
            continue;
        }
        if (!row.submenu.empty()) {
            auto *submenu = new QMenu(row.title, &menu);
            m_submenus.emplace_back(submenu);
            fill(*submenu, row.submenu);
            menu.addMenu(submenu);
            continue;
        }
        // A model's name comes from the provider: an "&" in it is shown, not taken as a
        // keyboard accelerator.
        auto *action = new QAction(QString(row.title).replace(u'&', QStringLiteral("&&")), &menu);
        action->setEnabled(row.enabled);
        action->setCheckable(row.checkable);
        action->setChecked(row.checked);
        if (row.picture)
            action->setIcon(barIcon(*row.picture));
        if (row.quitShortcut)
            action->setShortcut(QKeySequence::Quit);
        if (!std::holds_alternative<NoAction>(row.action))
            connect(action, &QAction::triggered, this, [this, what = row.action] { run(what); });
        menu.addAction(action);
    }
}

void StatusController::openMenu()
{
    const QRect where = m_tray.geometry();
    QPoint at = QCursor::pos();
    if (where.isValid() && !where.contains(at))
        at = where.center();
    m_menu.popup(at);
}

namespace {
template <class... Ways> struct Overloaded : Ways... {
    using Ways::operator()...;
};
template <class... Ways> Overloaded(Ways...) -> Overloaded<Ways...>;
} // namespace

void StatusController::run(const MenuAction &action)
{
    QSettings &settings = *m_parts.settings;
    std::visit(Overloaded{
                   [](NoAction) {},
                   [this](RefreshNow) { refreshNow(); },
                   [&](SetTarget a) {
                       Settings::setWeeklyTarget(settings, a.target);
                       redrawNow();
                   },
                   [&](SetIconMode a) {
                       Settings::setIconMode(settings, a.mode);
                       redrawNow();
                   },
                   [&](SetIconColors a) {
                       Settings::setIconColors(settings, a.colors);
                       redrawNow();
                   },
                   [&](ToggleDaily) {
                       Settings::setShowDaily(settings, !Settings::showDaily(settings));
                       redrawNow();
                   },
                   [&](ToggleNotification a) {
                       setNotificationOn(settings, a.kind, !notificationSwitches(settings).isOn(a.kind));
                   },
                   [this](OpenTips) { m_parts.urls->open(QUrl(m_parts.siteUrl + QStringLiteral("/tips"))); },
                   [this](CheckForUpdates) {
                       if (m_parts.updater)
                           m_parts.updater->checkForUpdates();
                   },
                   [this](ToggleLogin) { toggleLogin(); },
                   [this](About) { about(); },
                   [](Quit) { QCoreApplication::quit(); },
                   [this](OpenHistory) { openHistory(); },
               },
               action);
}

void StatusController::toggleLogin()
{
    LoginItem &item = *m_parts.loginItem;
    // Failures are dropped: the next opening of the menu shows the status as it is.
    switch (item.status()) {
    case LoginItemStatus::requiresApproval:
        item.openSettings();
        return;
    case LoginItemStatus::enabled:
        item.unregisterItem();
        return;
    case LoginItemStatus::notRegistered:
    case LoginItemStatus::notFound:
        item.registerItem();
        return;
    }
}

void StatusController::about()
{
    // Not modal: a modal box would run a nested event loop inside the menu action,
    // whose menu the next opening rebuilds (and so deletes) underneath it.
    if (!m_about) {
        useThemeWindowIcon();
        m_about = new QMessageBox(
            QMessageBox::NoIcon, QCoreApplication::translate("About", "About Meterline"),
            QStringLiteral("<b>Meterline</b> %1").arg(QString::fromUtf8(build::version)), QMessageBox::Ok);
        m_about->setInformativeText(QCoreApplication::translate(
            "About", "Shows how much of your Claude subscription's usage allowance you have used."));
        if (!QApplication::windowIcon().isNull())
            m_about->setIconPixmap(QApplication::windowIcon().pixmap(64));
        m_about->setAttribute(Qt::WA_DeleteOnClose);
        m_about->setWindowModality(Qt::NonModal);
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

} // namespace meterline
