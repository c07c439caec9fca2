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
#include <QDir>
#include <QFileDialog>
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
    // The default account: the parts' own client, history, login and state file.
    m_accounts.push_back(makeSlot(accountsFor(claudeConfigFolder(), {}, false, QDir::homePath()).front(),
                                  std::move(m_parts.client), m_parts.store,
                                  {m_parts.loginFile, m_parts.stateFile, m_parts.claudeFolder}));
    takeAccounts(false);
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

    draw(m_parts.clock->now());
    m_tray.show();
    for (const std::unique_ptr<AccountSlot> &slot : m_accounts)
        slot->start();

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
        timedRefresh();
    });
    m_refreshTimer.start();

    if (m_parts.wake) {
        connect(m_parts.wake.get(), &WakeWatcher::woke, this, [this] {
            // The monotonic timers stood still during sleep: aim at the right midnight.
            armMidnight(m_parts.clock->now());
            timedRefresh();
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

std::optional<TodayBar> StatusController::today(const AccountSlot &slot, Instant now) const
{
    if (m_landing && m_landing->at == now) {
        for (const auto &[of, bar] : m_landing->today) {
            if (of == &slot)
                return bar;
        }
    }
    std::optional<TodayBar> bar =
        todayFor(slot.state, slot.store(), now, Settings::weeklyTarget(*m_parts.settings), m_parts.calendar);
    if (m_landing) {
        if (m_landing->at != now)
            *m_landing = Landing{now, {}};
        m_landing->today.emplace_back(&slot, bar);
    }
    return bar;
}

std::unique_ptr<AccountSlot> StatusController::makeSlot(const Account &account,
                                                        std::unique_ptr<UsageRefresher> client,
                                                        ReadingStore store, AccountSlot::Files files)
{
    return std::make_unique<AccountSlot>(
        account, std::move(client), std::move(store), std::move(files), *m_parts.clock,
        [this](AccountSlot &slot, const UsageState &state) { landed(slot, state); });
}

void StatusController::takeAccounts(bool refreshAdded)
{
    if (!m_parts.makeAccountClient)
        return; // the default account alone
    std::vector<Account> wanted = currentAccounts(*m_parts.settings, false);
    // Names only where they are shown: with one account there is nothing to tell apart.
    if (wanted.size() > 1)
        wanted = currentAccounts(*m_parts.settings, true);
    std::vector<std::unique_ptr<AccountSlot>> next;
    next.push_back(std::move(m_accounts.front()));
    next.front()->setAccount(wanted.front());
    for (std::size_t i = 1; i < wanted.size(); ++i) {
        const Account &account = wanted[i];
        const auto kept = std::find_if(m_accounts.begin() + 1, m_accounts.end(), [&](const auto &slot) {
            return slot && slot->account().resolved == account.resolved;
        });
        if (kept != m_accounts.end()) {
            (*kept)->setAccount(account);
            next.push_back(std::move(*kept));
            continue;
        }
        next.push_back(makeSlot(account, m_parts.makeAccountClient(account),
                                ReadingStore(account.readingsPath()),
                                {account.loginFile(), account.statePath(), account.claudeFolder()}));
        if (refreshAdded)
            next.back()->start();
    }
    // The slots of folders taken out end here, with any refresh of theirs still out.
    m_accounts = std::move(next);
    m_loneAccountNamed = false;
}

void StatusController::syncAccounts()
{
    takeAccounts(true);
    redrawNow();
}

void StatusController::redraw(const UsageState &state, Instant now)
{
    m_accounts.front()->state = state;
    draw(now);
}

void StatusController::draw(Instant now)
{
    const QSettings &settings = *m_parts.settings;
    const bool dark = forDarkPanel();
    const auto iconOf = [&](const AccountSlot &slot) {
        return composeIcon(
            slot.state, now, Settings::iconMode(settings), Settings::showDaily(settings),
            liveFiveHour(slot.state, now), [this, &slot, now] { return today(slot, now); }, dark,
            m_parts.formats.locale());
    };
    IconModel icon = iconOf(*m_accounts.front());
    std::size_t shown = 0;
    if (m_accounts.size() > 1) {
        // The account closest to its wall, unless one is pinned; the tooltip names it.
        QStringList folders{m_accounts.front()->account().folder};
        std::vector<IconModel> icons{icon};
        for (std::size_t i = 1; i < m_accounts.size(); ++i) {
            folders << m_accounts[i]->account().folder;
            icons.push_back(iconOf(*m_accounts[i]));
        }
        shown = iconAccount(folders, icons, Settings::iconAccount(settings));
        icon = icons[shown];
    }
    // An unchanged picture is not sent again: every change wakes the tray host.
    if (m_redraws == 0 || icon.picture != m_icon.picture)
        m_tray.setIcon(barIcon(icon.picture, [this] { pictureRead(); }));
    QString tooltip = trayTooltip(icon, m_accounts[shown]->state, m_parts.formats.locale());
    if (m_accounts.size() > 1)
        tooltip = namedTip(m_accounts[shown]->account().name, tooltip);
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
    draw(m_parts.clock->now());
}

void StatusController::refresh(bool force)
{
    for (const std::unique_ptr<AccountSlot> &slot : m_accounts)
        slot->refresh(force);
}

void StatusController::timedRefresh()
{
    for (const std::unique_ptr<AccountSlot> &slot : m_accounts)
        slot->timedRefresh();
}

void StatusController::landed(AccountSlot &slot, const UsageState &state)
{
    const Instant now = m_parts.clock->now();
    // The redraw and the notifications look at the same day: its readings are read
    // and summed once for both.
    m_landing = Landing{}; // not emplace(): clang takes Landing as not default-constructible here
    slot.state = state;
    draw(now);
    slot.armHeld(state, now);
    announce(slot, state, now);
    m_landing.reset();
    // No heap trim here: the next refresh would fault the same pages back in, which
    // costs more CPU than the few pages idle between refreshes are worth.
}

void StatusController::announce(const AccountSlot &slot, const UsageState &state, Instant now)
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
        in.today = today(slot, now);
    in.localDayStart = m_parts.calendar.startOfDay(now);
    in.weeklyTarget = Settings::weeklyTarget(settings);
    in.sent = sentNotifications(settings, slot.account().sentKey());
    in.formats = &m_parts.formats;
    const CrossingResult result = crossings(in);
    if (result.sent != in.sent) {
        setSentNotifications(settings, slot.account().sentKey(), result.sent);
        // On disk before anything shows: a restart must not announce these again.
        settings.sync();
    }
    for (Notification notification : result.notifications) {
        if (m_accounts.size() > 1)
            notification.title = namedNotificationTitle(slot.account().name, notification.title);
        m_parts.notifier->show(notification, [this](const Notification &n) { showBalloon(n); });
    }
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

MenuInputs StatusController::menuInputs(const AccountSlot &slot, Instant now) const
{
    const QSettings &settings = *m_parts.settings;
    MenuInputs in;
    in.state = slot.state;
    in.now = now;
    in.iconMode = Settings::iconMode(settings);
    in.showDaily = Settings::showDaily(settings);
    in.notifications = notificationSwitches(settings);
    in.weeklyTarget = Settings::weeklyTarget(settings);
    if (in.showDaily)
        in.today = today(slot, now);
    in.five = liveFiveHour(slot.state, now);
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
    std::vector<AccountSection> sections;
    for (const std::unique_ptr<AccountSlot> &slot : m_accounts)
        sections.push_back({slot->account().name, slot->account().folder, slot->account().isDefault,
                            menuInputs(*slot, now)});
    // Without a client for more accounts (a test's controller) none can be added.
    return composeAccountsMenu(sections, Settings::iconAccount(*m_parts.settings),
                               m_parts.makeAccountClient && int(m_accounts.size()) < maxAccounts);
}

HistoryView StatusController::historyView(Instant now) const
{
    // The account asked for, or the default one once that account is gone.
    const auto shown = std::find_if(m_accounts.begin(), m_accounts.end(), [this](const auto &slot) {
        return !m_historyFolder.isEmpty() && slot->account().folder == m_historyFolder;
    });
    const AccountSlot &slot = shown == m_accounts.end() ? *m_accounts.front() : **shown;
    MenuInputs in = menuInputs(slot, now);
    in.pictureSize = HistoryWindow::barSize;
    in.pictureBarHeight = HistoryWindow::barHeight;
    HistoryView view = composeHistory(in, slot.store().all(), m_parts.calendar);
    if (m_accounts.size() > 1)
        view.title = namedTip(slot.account().name, view.title);
    return view;
}

void StatusController::openHistory(const QString &folder)
{
    const bool other = folder != m_historyFolder;
    m_historyFolder = folder;
    if (m_history && other)
        m_history->setView(historyView(m_parts.clock->now()));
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
    draw(now); // opening the menu also freshens the icon
    m_menu.clear();
    for (const QPointer<QMenu> &submenu : m_submenus) {
        if (submenu)
            submenu->deleteLater();
    }
    m_submenus.clear();
    if (m_accounts.size() == 1 && !m_loneAccountNamed) {
        Account account = m_accounts.front()->account();
        account.name = accountsFor(account.folder, {}, true, QDir::homePath()).front().name;
        m_accounts.front()->setAccount(std::move(account));
        m_loneAccountNamed = true;
    }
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
                   [this](const OpenHistory &a) { openHistory(a.folder); },
                   [this](AddAccountFolder) {
                       // After the menu's action has returned: the chooser runs a loop of
                       // its own, and the next opening rebuilds the menu underneath it.
                       QTimer::singleShot(0, this, [this] { addAccount(); });
                   },
                   [&](const RemoveAccountFolder &a) {
                       removeAccountFolder(settings, a.folder);
                       if (Settings::iconAccount(settings) == a.folder)
                           Settings::setIconAccount(settings, QString());
                       syncAccounts();
                   },
                   [&](const PinAccount &a) {
                       Settings::setIconAccount(settings, a.folder);
                       redrawNow();
                   },
               },
               action);
}

void StatusController::addAccount()
{
    const QString folder =
        m_parts.chooseFolder
            ? m_parts.chooseFolder()
            : QFileDialog::getExistingDirectory(
                  nullptr, QCoreApplication::translate("Menu", "Add Claude Code folder"), QDir::homePath(),
                  QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    // One already shown, or one too many, changes nothing: the menu shows what counts.
    if (addAccountFolder(*m_parts.settings, folder) == AddAccount::added)
        syncAccounts();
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
