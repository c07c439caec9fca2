// The desktop test: the real app binary (built to ask a provider on 127.0.0.1 and to
// trust the test CA, nothing else changed) in a real X or Wayland session with a real
// tray host, looked at the way a desktop looks at it.
//
// METERLINE_DESKTOP_APP=<executable> starts that program instead: the installed one,
// which asks the real provider and trusts no test CA. Then only the checks that send no
// request run (the app without a login); the others say why they skip.
//
// Every run gets its own Xvfb display, private D-Bus session bus, HOME and fake
// provider. The app's local time zone is chosen so that its clock reads about noon:
// the daily budget and every clock text are then the same whenever the test runs. The
// checks of midnights and clock jumps instead give it a wall clock of their own, under
// libfaketime, in a named zone.

#include "BarPicture.h"
#include "Calendar.h"
#include "DailyBudget.h"
#include "DesktopSession.h"
#include "LeakCheck.h"
#include "LoginFile.h"
#include "NotificationService.h"
#include "RequireTools.h"
#include "StatusNotifier.h"
#include "TlsTestServer.h"
#include "UsageAnswer.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <memory>
#include <optional>

using namespace meterline::desktoptest;
using meterline::test::Login;
using meterline::test::NotificationService;
using meterline::test::RecordedRequest;
using meterline::test::ServerResponse;
using meterline::test::TlsTestServer;
using meterline::test::UsageAnswer;
using meterline::test::writeLoginFile;

namespace {

// A stand-in for Claude Code's token; it must never show up anywhere but in the
// Authorization header.
const QByteArray token = meterline::test::testAccessToken().toUtf8();
const QByteArray betaHeader = "oauth-2025-04-20,fine-grained-tool-streaming-2025-05-14";

const QString installedApp = qEnvironmentVariable("METERLINE_DESKTOP_APP");
const QString appBinary = installedApp.isEmpty() ? QStringLiteral(METERLINE_DESKTOP_TEST_APP) : installedApp;
// The Id our tray item carries: the application's name.
const QString appId = QStringLiteral("Meterline");
const QString artefactDir = QStringLiteral(METERLINE_DESKTOP_ARTEFACTS);
constexpr quint16 providerPort = METERLINE_DESKTOP_PORT;

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// "2025-03-04T09:15:07.250000+00:00", the form the provider sends.
QString providerTime(double seconds)
{
    return QString::fromLatin1(meterline::test::providerTime(meterline::instantFromUnixSeconds(seconds)));
}

// The local clock the app is given, and the texts it should write with it.
struct AppClock {
    int offsetHours = 0;

    // A fixed offset that puts the current local time near noon.
    static AppClock nearNoon()
    {
        const int utcHour = QDateTime::currentDateTimeUtc().time().hour();
        int offset = 12 - utcHour;
        if (offset > 12)
            offset -= 24;
        return {offset};
    }
    // POSIX form: the sign says how far UTC is from local time, so it is reversed.
    QString tz() const
    {
        const int hours = std::abs(offsetHours);
        return QStringLiteral("<%1%2>%3%4")
            .arg(QChar(offsetHours < 0 ? u'-' : u'+'))
            .arg(hours, 2, 10, QLatin1Char('0'))
            .arg(QChar(offsetHours < 0 ? u'+' : u'-'))
            .arg(hours);
    }
    QDateTime local(double seconds) const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(seconds * 1000)),
                                              QTimeZone(offsetHours * 3600));
    }
    // The user's locale (en_US here) writes the short weekday and its short time.
    static QLocale locale() { return QLocale(QLocale::English, QLocale::UnitedStates); }
    QString timeText(double seconds) const
    {
        return locale().toString(local(seconds), locale().timeFormat(QLocale::ShortFormat));
    }
    QString dayText(double seconds) const
    {
        return locale().toString(local(seconds),
                                 QStringLiteral("ddd ") + locale().timeFormat(QLocale::ShortFormat));
    }
};

double roundedToMinute(double seconds)
{
    return std::round(seconds / 60) * 60;
}

// What one GET of the usage endpoint with the token `login` must look like; empty when
// it does. Never quotes the Authorization header, which holds the token.
QString checkUsageRequest(const RecordedRequest &request, const QByteArray &login = token)
{
    if (request.method != "GET" || request.target != "/api/oauth/usage")
        return QStringLiteral("the request was %1 %2")
            .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.target));
    if (request.values("Authorization") != QList<QByteArray>{"Bearer " + login})
        return QStringLiteral("the Authorization header is not exactly \"Bearer \" and the login's token");
    if (request.values("Content-Type") != QList<QByteArray>{"application/json"})
        return QStringLiteral("Content-Type is not exactly application/json");
    if (request.values("anthropic-beta") != QList<QByteArray>{betaHeader})
        return QStringLiteral("anthropic-beta is not exactly %1").arg(QString::fromUtf8(betaHeader));
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) != 0 && value.contains(login))
            return QStringLiteral("the token also travels in the %1 header").arg(QString::fromUtf8(name));
    }
    if (request.target.contains(login) || request.body.contains(login))
        return QStringLiteral("the token travels outside the Authorization header");
    return {};
}

// Where `colour` shows exactly in `image`. Text is drawn anti-aliased: its edges blend
// with the background, the pixels its strokes cover fully are the colour itself.
struct Painted {
    QRect box;
    int pixels = 0;
};
Painted painted(const QImage &image, QRgb colour)
{
    Painted found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xFF000000) == colour) {
                found.box |= QRect(x, y, 1, 1);
                ++found.pixels;
            }
        }
    }
    return found;
}

// Where `host` shows its panel on a screen of `size`: a strip along the top, Plasma's
// and Cinnamon's default panels along the bottom.
QRect panelStrip(TrayHost host, QSize size)
{
    if (isPlasma(host))
        return QRect(0, size.height() - 48, size.width(), 48);
    if (host == TrayHost::cinnamon)
        return QRect(0, size.height() - 40, size.width(), 40);
    return QRect(0, 0, size.width(), 40);
}

// The colour that covers most of `image`: a panel's background.
QRgb commonest(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000];
    QRgb best = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

// Whether a panel shows `colour` drawn at `opacity` (of 255) over its background
// somewhere: exactly when opaque, else within the rounding of the blend.
bool shows(const QImage &panel, QRgb colour, int opacity)
{
    const QRgb background = commonest(panel);
    const auto blend = [&](int c, int b) { return (c * opacity + b * (255 - opacity)) / 255.0; };
    const double red = blend(qRed(colour), qRed(background));
    const double green = blend(qGreen(colour), qGreen(background));
    const double blue = blend(qBlue(colour), qBlue(background));
    const double slack = opacity == 255 ? 0 : 1;
    for (int y = 0; y < panel.height(); ++y) {
        for (int x = 0; x < panel.width(); ++x) {
            const QRgb p = panel.pixel(x, y);
            if (std::abs(qRed(p) - red) <= slack && std::abs(qGreen(p) - green) <= slack &&
                std::abs(qBlue(p) - blue) <= slack)
                return true;
        }
    }
    return false;
}

// The processes below `ancestor` with `argument` in their command line.
QList<qint64> descendantsWith(qint64 ancestor, const QByteArray &argument)
{
    QList<qint64> found;
    for (const qint64 pid : descendantsOf(ancestor)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(argument))
            found.append(pid);
    }
    return found;
}

// One row of a menu as a desktop shows it.
struct Row {
    QString label; // empty for a separator
    bool enabled = true;
    int toggle = -1;     // -1: no check mark at all; 0 or 1: a toggle, off or on
    QList<Row> children; // a submenu
    static Row separator() { return {}; }
};

// The "Weekly target" submenu as a new user finds it: 90% chosen.
Row defaultWeeklyTarget()
{
    return {QStringLiteral("Weekly target"),
            true,
            -1,
            {{QStringLiteral("80%"), true, 0},
             {QStringLiteral("90%"), true, 1},
             {QStringLiteral("100%"), true, 0}}};
}

// The "Accounts" submenu with the default account alone, named by its folder (and
// its problem when it has no login): the way to a second one.
Row loneAccounts(const QString &problem = {})
{
    QString account = QStringLiteral(".claude  · ~/.claude");
    if (!problem.isEmpty())
        account += QStringLiteral("  · ") + problem;
    return {QStringLiteral("Accounts"),
            true,
            -1,
            {{account, false}, Row::separator(), {QStringLiteral("Add Claude Code folder…")}}};
}

QString describe(const StatusNotifier::MenuItem &item, int depth = 0)
{
    QString text;
    for (const auto &child : item.children) {
        text +=
            QString(depth * 4, u' ') +
            (child.isSeparator()
                 ? QStringLiteral("----")
                 : QStringLiteral("\"%1\"%2%3%4")
                       .arg(child.label())
                       .arg(child.enabled() ? QString() : QStringLiteral(" disabled"))
                       .arg(child.toggleType().isEmpty()
                                ? QString()
                                : QStringLiteral(" %1=%2").arg(child.toggleType()).arg(child.toggleState()))
                       .arg(child.visible() ? QString() : QStringLiteral(" hidden"))) +
            u'\n' + describe(child, depth + 1);
    }
    return text;
}

// Compares a menu with the rows a user should see, in order; empty when they match.
QString compareMenu(const StatusNotifier::MenuItem &menu, const QList<Row> &rows, const QString &where = {})
{
    QList<const StatusNotifier::MenuItem *> shown;
    for (const auto &child : menu.children) {
        if (child.visible())
            shown.append(&child);
    }
    if (shown.size() != rows.size())
        return QStringLiteral("%1%2 rows instead of %3").arg(where).arg(shown.size()).arg(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto &got = *shown[i];
        const Row &want = rows[i];
        const QString at = QStringLiteral("%1row %2: ").arg(where).arg(i + 1);
        if (want.label.isEmpty()) {
            if (!got.isSeparator())
                return at + QStringLiteral("\"%1\" instead of a separator").arg(got.label());
            continue;
        }
        if (got.isSeparator() || got.label() != want.label)
            return at + QStringLiteral("\"%1\" instead of \"%2\"").arg(got.label(), want.label);
        if (got.enabled() != want.enabled)
            return at + QStringLiteral("enabled is %1").arg(got.enabled());
        if (want.toggle < 0 && !got.toggleType().isEmpty())
            return at + QStringLiteral("has a %1 it should not have").arg(got.toggleType());
        if (want.toggle >= 0) {
            if (got.toggleType() != QStringLiteral("checkmark") &&
                got.toggleType() != QStringLiteral("radio"))
                return at + QStringLiteral("is no toggle (toggle-type \"%1\")").arg(got.toggleType());
            if (got.toggleState() != want.toggle)
                return at + QStringLiteral("toggle-state %1 instead of %2")
                                .arg(got.toggleState())
                                .arg(want.toggle);
        }
        const bool isSubmenu =
            got.properties.value(QStringLiteral("children-display")).toString() == QStringLiteral("submenu");
        if (isSubmenu != !want.children.isEmpty())
            return at + QStringLiteral("submenu: %1").arg(isSubmenu);
        if (!want.children.isEmpty()) {
            if (QString error = compareMenu(got, want.children, at); !error.isEmpty())
                return error;
        }
    }
    return {};
}

// compareMenu() from the top, with the whole menu shown when they differ.
QString checkMenu(const StatusNotifier::MenuItem &menu, const QList<Row> &rows)
{
    const QString mismatch = compareMenu(menu, rows);
    return mismatch.isEmpty() ? mismatch : mismatch + QStringLiteral("\nthe menu:\n") + describe(menu);
}

// The menu's row picture, as the host receives it (PNG in "icon-data"): the same kind
// of bar as the status icon, across the picture's full width.
QString checkRowPicture(const StatusNotifier::MenuItem &item, QRgb fillColour, QRgb rightEnd = trackLight)
{
    const QImage image = QImage::fromData(item.iconData(), "PNG").convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return QStringLiteral("\"%1\" has no picture").arg(item.label());
    for (int y = 0; y < image.height(); ++y) {
        const QRgb left = image.pixel(0, y);
        const QRgb right = image.pixel(image.width() - 1, y);
        if (qAlpha(left) != 255 || qAlpha(right) != 255)
            continue;
        // A bar row: opaque from end to end, the fill at the left end, the track grey
        // (or the day mark) at the right end.
        bool opaque = true;
        for (int x = 0; x < image.width(); ++x)
            opaque = opaque && qAlpha(image.pixel(x, y)) == 255;
        if (opaque && left == fillColour && right == rightEnd)
            return {};
    }
    return QStringLiteral("\"%1\": no row of its %2x%3 picture is the bar across the full width:\n%4")
        .arg(item.label())
        .arg(image.width())
        .arg(image.height())
        .arg(sketch(image, ExpectedBar{.fillColour = fillColour}));
}

// The app's wall clock under libfaketime: the real clock moved by an offset that the
// library reads from a file at every call, so the test can move it while the app runs.
// The monotonic clock (Qt's timers) stays real, as when a user or NTP sets the clock.
// Its thread-safe build: the plain one parses the file into shared buffers, and with the
// app's threads asking the time at once a call now and then got the real time.
const QString libfaketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");

class FakeWallClock {
public:
    explicit FakeWallClock(QString file) : m_file(std::move(file)) {}

    // Puts the app's clock at `instant` from now on; false when the file is not written.
    bool setAt(double instant) { return setOffset(std::llround(instant - nowSeconds())); }
    bool jump(qint64 seconds) { return setOffset(m_offset + seconds); }
    double now() const { return nowSeconds() + double(m_offset); }
    // The app's clock at a real instant of this process's clock.
    double at(double realSeconds) const { return realSeconds + double(m_offset); }

    // The app's environment for this clock, in the IANA time zone `zone`.
    void addTo(QProcessEnvironment &env, const QString &zone) const
    {
        env.insert(QStringLiteral("LD_PRELOAD"), libfaketime);
        env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), m_file);
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        env.insert(QStringLiteral("TZ"), zone);
    }

private:
    bool setOffset(qint64 offset)
    {
        // Renamed into place whole: the library never reads half a file.
        QSaveFile file(m_file);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray::number(offset).prepend(offset < 0 ? "" : "+")) < 0 || !file.commit())
            return false;
        m_offset = offset;
        return true;
    }

    QString m_file;
    qint64 m_offset = 0;
};

// Only a week, used to `util` and resetting three days after `now`.
ServerResponse weekOnly(double util, double now)
{
    const QByteArray body = UsageAnswer().week(util, providerTime(now + 3 * 86400)).json();
    return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
}

// A week used to 62% that resets at `weekReset`, a five-hour window at 12.4%: the same
// answer every time.
ServerResponse fixedUsage(double weekReset, double fiveReset)
{
    const QByteArray body =
        UsageAnswer().fiveHour(12.4, providerTime(fiveReset)).week(62, providerTime(weekReset)).json();
    return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
}

// The daily budget at `instant` for that week, read once at `readAt`, with the default
// target: the engine's own reckoning in the app's time zone.
meterline::TodayBar expectedToday(const QTimeZone &zone, double weekReset, double readAt, double instant)
{
    using namespace meterline;
    const double util = 62;
    const Calendar calendar = Calendar::fixed(zone);
    const Instant now = instantFromUnixSeconds(std::floor(instant));
    const Instant resets = instantFromUnixSeconds(weekReset);
    return todayFor(UsageWindow{util, resets}, {Reading{instantFromUnixSeconds(std::floor(readAt)), util}},
                    now, 90, calendar)
        .value_or(TodayBar{});
}

QString todayTip(const meterline::TodayBar &bar)
{
    return QStringLiteral("today %1% left").arg(bar.left);
}

// The status icon showing that budget, as checkIconPixmap() wants it.
ExpectedBar todayIcon(const meterline::TodayBar &bar)
{
    const QRgb fill = bar.level == meterline::Level::red     ? fillRed
                      : bar.level == meterline::Level::amber ? fillAmber
                                                             : fillNormal;
    return {.fill = int(bar.fill), .mark = int(bar.mark), .fillColour = fill};
}

} // namespace

// The checks that need the fake provider skip, saying so, when the program under test
// is the installed one: it asks the real provider and trusts no test CA.
#define REQUIRE_LOOPBACK_PROVIDER()                                                                          \
    do {                                                                                                     \
        if (!installedApp.isEmpty())                                                                         \
            QSKIP("needs the test build of the app (fake provider on 127.0.0.1); METERLINE_DESKTOP_APP "     \
                  "names another program");                                                                  \
    } while (false)

class TestDesktop : public QObject {
    Q_OBJECT

    // One run of the app: its folder, its desktop, its provider.
    struct Run {
        meterline::test::KeptTemporaryDir folder;
        std::unique_ptr<DesktopSession> session;
        TlsTestServer provider;
        AppClock clock = AppClock::nearNoon();
        double startedAt = 0;
        QList<double> requestTimes;
        std::optional<StatusNotifier> tray;
        // Adds to the app's environment just before it starts (a fake clock set then).
        std::function<void(QProcessEnvironment &)> appEnvironment;
        std::optional<FakeWallClock> wallClock;
    };
    std::unique_ptr<Run> m_run;

    // Makes the run's folder, HOME and provider; `answer` decides each response.
    bool prepare(std::function<ServerResponse(double)> answer, bool withLogin, const QString &plan)
    {
        return prepare([answer](const RecordedRequest &, double now) { return answer(now); }, withLogin,
                       plan);
    }

    // The same with the request at hand, for answers by token.
    bool prepare(std::function<ServerResponse(const RecordedRequest &, double)> answer, bool withLogin,
                 const QString &plan)
    {
        m_run = std::make_unique<Run>();
        if (!m_run->folder.isValid())
            return false;
        m_run->session = std::make_unique<DesktopSession>(m_run->folder.path());
        m_run->provider.setHandler([this, answer](const RecordedRequest &request) {
            const double now = nowSeconds();
            m_run->requestTimes.append(now);
            return answer(request, now);
        });
        if (!m_run->provider.listen(providerPort)) {
            qWarning("cannot listen on 127.0.0.1:%d, which the test build of the app asks; is another "
                     "desktop test running?",
                     providerPort);
            return false;
        }
        if (withLogin)
            return writeLoginFile(m_run->session->home(),
                                  Login{.accessToken = token,
                                        .expiresAtMs = QDateTime::currentMSecsSinceEpoch() + 8 * 3600 * 1000,
                                        .plan = plan.toLatin1(),
                                        .refreshToken = "desktop-test-refresh",
                                        .scopes = {QStringLiteral("user:inference")}});
        return true;
    }

    QString settingsPath() const
    {
        return m_run->session->home() + QStringLiteral("/.config/Meterline/Meterline.conf");
    }

    // One setting in the app's settings file, as the menu would have left it.
    void writeSetting(const QString &key, const QVariant &value) const
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    // Starts display (or compositor), bus, host and app (`onBus` runs once the bus is up);
    // empty on success. With `appFirst` the app starts before the host, as at login, and
    // must wait for it.
    QString start(TrayHost host, bool appFirst = false, const std::function<QString()> &onBus = {})
    {
        DesktopSession &session = *m_run->session;
        // GNOME and KWin on Wayland are the display themselves, started with the
        // desktop (prepareDesktop()).
        if (QString error = host == TrayHost::waybar ? session.startCompositor()
                            : onWayland(host)        ? QString()
                                                     : session.startDisplay();
            !error.isEmpty())
            return error;
        if (QString error = session.startBus(); !error.isEmpty())
            return error;
        if (onBus) {
            if (QString error = onBus(); !error.isEmpty())
                return error;
        }
        if (QString error = session.prepareDesktop(host); !error.isEmpty())
            return error;
        if (!appFirst) {
            if (QString error = session.startHost(host); !error.isEmpty())
                return error;
        }
        return startApp(host, appFirst);
    }

    // Starts (or starts again) the app on the running desktop, and with `appFirst` the
    // host after it; empty on success.
    QString startApp(TrayHost host, bool appFirst = false)
    {
        DesktopSession &session = *m_run->session;
        m_run->startedAt = nowSeconds();
        if (QString error = session.startApp(appBinary, appExtra()); !error.isEmpty())
            return error;
        if (appFirst) {
            // Long enough for an app that did not wait to have made its icon already.
            QTest::qWait(2000);
            if (!session.app()->running())
                return QStringLiteral("the app ended before the panel started: ") + session.app()->log();
            if (QString error = session.startHost(host); !error.isEmpty())
                return error;
        }
        if (hostsStatusNotifierItems(host)) {
            m_run->tray.emplace(session.bus());
            QString error;
            if (!m_run->tray->waitForItem(
                    appId, 20s, [&] { return session.app()->running(); }, &error) ||
                !session.app()->running())
                return QStringLiteral("the app's item never reached the watcher: %1\n%2")
                    .arg(error, session.app()->log());
        }
        return {};
    }

    // How opaque `host` draws tray icons, of 255: GNOME's AppIndicator extension has a
    // setting for it (240 unless changed), the others draw them as they are.
    int iconOpacity(TrayHost host) const
    {
        if (!isGnome(host))
            return 255;
        QByteArray value;
        const QString error = m_run->session->run(QStringLiteral("gsettings"),
                                                  {QStringLiteral("get"),
                                                   QStringLiteral("org.gnome.shell.extensions.appindicator"),
                                                   QStringLiteral("icon-opacity")},
                                                  &value);
        bool isNumber = false;
        const int opacity = value.trimmed().toInt(&isNumber);
        if (!error.isEmpty() || !isNumber || opacity < 0 || opacity > 255) {
            qWarning("the extension's icon-opacity reads as \"%s\" %s", value.constData(), qPrintable(error));
            return 255;
        }
        return opacity;
    }

    // What the app's environment adds to the session's: its local clock.
    QProcessEnvironment appExtra() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("TZ"), m_run->clock.tz());
        if (m_run->appEnvironment)
            m_run->appEnvironment(env);
        return env;
    }

    bool waitForRequests(int count, std::chrono::milliseconds timeout)
    {
        return pollUntil([&] { return m_run->provider.requests().size() >= count; }, timeout);
    }

    // Waits until the tooltip reads `tip`, giving up once `clock` passes `deadline`: the
    // app's clock just after the tooltip was read so, or nothing (with `error`).
    std::optional<double> waitForTip(const QString &tip, const FakeWallClock &clock, double deadline,
                                     QString *error)
    {
        std::optional<StatusNotifier::ToolTip> got;
        double readBy = 0;
        pollUntil(
            [&] {
                error->clear();
                got = m_run->tray->toolTip(error);
                readBy = clock.now();
                return (got && got->title == tip) || readBy > deadline;
            },
            60s, 100ms);
        if (got && got->title == tip)
            return readBy;
        *error = QStringLiteral("tooltip \"%1\" instead of \"%2\" %3")
                     .arg(got ? got->title : QString(), tip, *error);
        return std::nullopt;
    }

    // When the provider saw each request, by the app's clock, in seconds from `mark`.
    QString requestsAt(const FakeWallClock &clock, double mark) const
    {
        QStringList times;
        for (double at : std::as_const(m_run->requestTimes))
            times << QString::number(clock.at(at) - mark, 'f', 1);
        return QStringLiteral("%1 requests, at %2 s").arg(times.size()).arg(times.join(QStringLiteral(", ")));
    }

    // Every picture of the status icon at its own sizes against `bar`; empty when they match.
    QString checkIcon(const ExpectedBar &bar) const
    {
        QString error;
        const auto pixmaps = m_run->tray->iconPixmaps(&error);
        if (!pixmaps)
            return error;
        int whole = 0;
        for (const QImage &picture : *pixmaps) {
            if (picture.width() != 24 && picture.width() != 48)
                continue; // Qt's scaled copy for hosts that want 22 pixels
            if (QString mismatch = checkIconPixmap(picture, bar); !mismatch.isEmpty())
                return mismatch;
            ++whole;
        }
        return whole > 0 ? QString() : QStringLiteral("no picture 24 or 48 pixels wide");
    }

    // Clicks "Refresh now" in the menu as the host opens it (which also redraws).
    QString clickRefreshNow()
    {
        QString error;
        const auto menu = m_run->tray->openMenu(&error);
        if (!menu)
            return error;
        const StatusNotifier::MenuItem *refresh = menu->find(QStringLiteral("Refresh now"));
        if (!refresh)
            return QStringLiteral("no \"Refresh now\" in the menu:\n") + describe(*menu);
        m_run->tray->click(refresh->id, &error);
        return error;
    }

    // Starts the app on a gtk-sni-tray desktop with its wall clock at `instant` in `zone`,
    // against a provider that always gives fixedUsage(); empty on success.    // The run's wallClock is that
    // clock.
    QString startUnderFakeClock(double instant, const QString &zone, double weekReset, double fiveReset)
    {
        if (!prepare([=](double) { return fixedUsage(weekReset, fiveReset); }, true, QStringLiteral("pro")))
            return QStringLiteral("could not prepare the run");
        m_run->wallClock.emplace(m_run->folder.path() + QStringLiteral("/faketime"));
        auto set = std::make_shared<bool>(false);
        m_run->appEnvironment = [this, set, instant, zone](QProcessEnvironment &env) {
            *set = m_run->wallClock->setAt(instant);
            m_run->wallClock->addTo(env, zone);
        };
        const QString started = start(TrayHost::statusNotifier);
        if (!*set)
            return QStringLiteral("could not write the fake clock's file");
        return started;
    }

    // Opens the menu the way the host does until its status line (the first row
    // without a picture that is disabled) reads as `wanted` says.
    std::optional<StatusNotifier::MenuItem> menuOnceStatus(const std::function<bool(const QString &)> &wanted,
                                                           QString *error)
    {
        std::optional<StatusNotifier::MenuItem> menu;
        pollUntil(
            [&] {
                error->clear();
                menu = m_run->tray->openMenu(error);
                return menu && wanted(statusLine(*menu));
            },
            20s);
        if (menu && !wanted(statusLine(*menu)))
            *error = QStringLiteral("the status line stayed \"%1\"; the menu:\n%2")
                         .arg(statusLine(*menu), describe(*menu));
        return menu && error->isEmpty() ? menu : std::nullopt;
    }

    static QString statusLine(const StatusNotifier::MenuItem &menu)
    {
        for (const auto &child : menu.children) {
            if (!child.isSeparator() && !child.enabled())
                return child.label();
        }
        return {};
    }

    // The token must stay in the credentials file and the Authorization header. The
    // tokens of `otherLogins` (more credentials files) begin with it and are found too.
    QString tokenLeak(const QStringList &otherLogins = {}) const
    {
        if (m_run->session->app() && m_run->session->app()->log().toUtf8().contains(token))
            return QStringLiteral("the app's output");
        const QString credentials = m_run->session->home() + QStringLiteral("/.claude/.credentials.json");
        QDirIterator files(m_run->session->home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path == credentials || otherLogins.contains(path))
                continue;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(token))
                return path;
        }
        return {};
    }

    void saveArtefact(const QImage &image, const QString &name)
    {
        QDir().mkpath(artefactDir);
        const QString path = artefactDir + u'/' + name;
        if (image.save(path))
            qInfo("screenshot kept: %s", qPrintable(path));
        else
            qWarning("could not keep the screenshot %s", qPrintable(path));
    }

    // The history file must hold exactly the readings taken at the requests.
    // The app's last attempt in Unix seconds, as its state file holds it; NaN while there
    // is none.
    double lastAttempt() const
    {
        QFile file(m_run->session->home() + QStringLiteral("/.local/state/Meterline/state.json"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nan("");
        const QJsonValue at =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("last_attempt"));
        return at.isDouble() ? at.toDouble() : std::nan("");
    }

    QString checkReadings(int count, double util)
    {
        const QString path = m_run->session->home() + QStringLiteral("/.local/share/Meterline/readings.json");
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("no %1").arg(path);
        const QJsonArray readings = QJsonDocument::fromJson(file.readAll()).array();
        if (readings.size() != count)
            return QStringLiteral("%1 readings instead of %2").arg(readings.size()).arg(count);
        for (qsizetype i = 0; i < count; ++i) {
            const QJsonObject reading = readings[i].toObject();
            const QDateTime at = QDateTime::fromString(reading[QStringLiteral("at")].toString(), Qt::ISODate);
            const double atSeconds = double(at.toSecsSinceEpoch());
            // Whole seconds, taken between the app's start and the request.
            const double earliest = i == 0 ? m_run->startedAt : m_run->requestTimes.value(i - 1);
            if (!at.isValid() || atSeconds < std::floor(earliest) ||
                atSeconds > m_run->requestTimes.value(i) ||
                reading[QStringLiteral("util")].toDouble() != util || reading.size() != 2)
                return QStringLiteral("reading %1 is %2")
                    .arg(i)
                    .arg(QString::fromUtf8(QJsonDocument(reading).toJson(QJsonDocument::Compact)));
        }
        return {};
    }

private Q_SLOTS:
    void init() { m_run.reset(); }

    void cleanup()
    {
        if (!m_run)
            return;
        // Keep what the run sent and printed where the token-leak check reads it.
        QList<QByteArray> requests;
        for (const RecordedRequest &request : m_run->provider.requests())
            requests.append(meterline::test::rawRequest(request));
        meterline::test::keepRequests(m_run->folder.path(), requests);
        if (m_run->session) {
            // The app's output is in the run's folder already (app.log), where the
            // token-leak check reads it.
            m_run->session->stopAll();
            if (QTest::currentTestFailed() && m_run->session->app()) {
                const QString log = m_run->session->app()->log();
                if (!log.toUtf8().contains(token))
                    qWarning("the app's output:\n%s", qPrintable(log.right(4000)));
            }
        }
        m_run.reset();
    }

    // A signed-in Pro user on a StatusNotifierItem desktop (KDE, GNOME with the
    // AppIndicator extension, most panels): one request with the right headers, one
    // reading, the icon and tooltip as the host receives them, the menu as the host
    // draws it, "Refresh now" asking again, and "History…" opening its window (on X11,
    // and on GNOME's Wayland session).
    //
    // The same on real panels and a real compositor, each also with the app started
    // before the panel: the app then waits for a tray and makes its icon once one is up.
    void statusNotifierHost_data()
    {
        QTest::addColumn<TrayHost>("host");
        QTest::addColumn<bool>("appFirst");
        QTest::addColumn<QString>("artefact");
        QTest::newRow("gtk-sni-tray") << TrayHost::statusNotifier << false << "sni-tray";
        QTest::newRow("sway + waybar") << TrayHost::waybar << false << "sway-waybar";
        QTest::newRow("sway + waybar, app first") << TrayHost::waybar << true << "sway-waybar-app-first";
        QTest::newRow("xfce4-panel") << TrayHost::xfcePanel << false << "xfce4-panel";
        QTest::newRow("xfce4-panel, app first") << TrayHost::xfcePanel << true << "xfce4-panel-app-first";
        QTest::newRow("GNOME Shell") << TrayHost::gnomeShell << false << "gnome-shell";
        QTest::newRow("GNOME Shell, app first") << TrayHost::gnomeShell << true << "gnome-shell-app-first";
        QTest::newRow("GNOME Shell on Wayland")
            << TrayHost::gnomeShellWayland << false << "gnome-shell-wayland";
        QTest::newRow("GNOME Shell on Wayland, app first")
            << TrayHost::gnomeShellWayland << true << "gnome-shell-wayland-app-first";
        QTest::newRow("Plasma") << TrayHost::plasma << false << "plasma";
        QTest::newRow("Plasma, app first") << TrayHost::plasma << true << "plasma-app-first";
        QTest::newRow("Plasma, Breeze Dark") << TrayHost::plasmaDark << false << "plasma-breeze-dark";
        QTest::newRow("Plasma on Wayland") << TrayHost::plasmaWayland << false << "plasma-wayland";
        QTest::newRow("Plasma on Wayland, app first")
            << TrayHost::plasmaWayland << true << "plasma-wayland-app-first";
        QTest::newRow("MATE panel") << TrayHost::matePanel << false << "mate-panel";
        // Its XEmbed tray comes up a moment before its StatusNotifierItem host.
        QTest::newRow("MATE panel, app first") << TrayHost::matePanel << true << "mate-panel-app-first";
        QTest::newRow("Cinnamon") << TrayHost::cinnamon << false << "cinnamon";
        // Its XEmbed tray too comes up before the watcher its status applet starts.
        QTest::newRow("Cinnamon, app first") << TrayHost::cinnamon << true << "cinnamon-app-first";
    }
    void statusNotifierHost()
    {
        QFETCH(TrayHost, host);
        QFETCH(bool, appFirst);
        QFETCH(QString, artefact);
        REQUIRE_LOOPBACK_PROVIDER();
        if (isFullDesktop(host) && !fullDesktopRequested(host))
            QSKIP(qPrintable(QStringLiteral("a whole desktop: runs with METERLINE_DESKTOPS=%1 (CI's desktops "
                                            "stage installs it and asks for it)")
                                 .arg(fullDesktopName(host))));
        // GNOME and KWin on Wayland take their screenshots themselves.
        QStringList tools = toolsFor(host);
        if (host == TrayHost::waybar)
            tools << QStringLiteral("grim");
        else if (!onWayland(host))
            tools << QStringLiteral("import") << QStringLiteral("xdotool");
        METERLINE_REQUIRE_TOOLS(tools);
        METERLINE_REQUIRE_FILES(filesFor(host));
        // The icon is drawn for the panel's colour by the "Automatic" rule, from what the
        // desktop tells the app.
        const bool dark = panelIsDark(host);
        const QRgb track = dark ? trackDark : trackLight;
        const QRgb mark = dark ? markDark : markLight;

        // The week began an hour ago (so the whole week's use is today's), the
        // five-hour window resets in a bit over two hours.
        double weekReset = 0;
        double fiveReset = 0;
        QVERIFY(prepare(
            [&](double now) {
                weekReset = std::floor(now / 60) * 60 + 7 * 86400 - 3600 + 20.25;
                fiveReset = now + 2 * 3600 + 7 * 60 + 30.5;
                const QByteArray body =
                    UsageAnswer()
                        .fiveHour(12.4, providerTime(fiveReset))
                        .week(5, providerTime(weekReset))
                        // A model's own week near its cap, with the week's reset.
                        .window(QStringLiteral("seven_day_sonnet"), 91.5, providerTime(weekReset))
                        .null(QStringLiteral("seven_day_opus"))
                        .json();
                // At once: the app sees to it that a host ends up with the current picture
                // even when it reads the next one while still busy with the first.
                return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
            },
            true, QStringLiteral("pro")));
        const QString started = start(host, appFirst);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;

        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");
        QString error;
        // Target 90 spread over 7 days is 12.857% a day; the week began today with 5%
        // used, so 7.857 of 12.857 are left: 61%, the bar 39% full, the day mark at its end.
        const ExpectedBar todayBar{
            .fill = 39, .mark = 100, .fillColour = fillNormal, .trackColour = track, .markColour = mark};
        const QString todayTip = QStringLiteral("today 61% left");
        std::optional<StatusNotifier::ToolTip> tip;
        QVERIFY2(pollUntil(
                     [&] {
                         error.clear();
                         tip = tray.toolTip(&error);
                         return tip && tip->title == todayTip;
                     },
                     20s),
                 qPrintable(QStringLiteral("tooltip \"%1\" instead of \"%2\" %3")
                                .arg(tip ? tip->title : QString(), todayTip, error)));

        // The icon: every picture the host may pick at the status icon's sizes is the
        // whole bar, pixel for pixel.
        const auto pixmaps = tray.iconPixmaps(&error);
        QVERIFY2(pixmaps, qPrintable(error));
        int whole = 0;
        QStringList sizes;
        for (const QImage &picture : *pixmaps) {
            sizes << QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height());
            if (picture.width() != 24 && picture.width() != 48)
                continue; // Qt adds a scaled copy at 22 pixels for hosts that want that size
            const QString mismatch = checkIconPixmap(picture, todayBar);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            ++whole;
        }
        QVERIFY2(
            whole > 0,
            qPrintable(QStringLiteral("no picture 24 or 48 pixels wide among %1").arg(sizes.join(u' '))));
        qInfo("IconPixmap offers %s", qPrintable(sizes.join(u' ')));
        // And the host draws it: its panel (along the top of the screen, Plasma's at the
        // bottom) shows the fill and the track (scaled to the panel's icon size, so only
        // their colours are compared). The screenshot is kept for a person to look at.
        // GNOME's extension draws every icon a little translucent: there the colours are
        // the bar's over the panel's own at the opacity it is set to.
        const int opacity = iconOpacity(host);
        QImage panel;
        const bool drawn = pollUntil(
            [&] {
                const QImage screen = m_run->session->screenshot(&error);
                panel = screen.isNull() ? QImage() : screen.copy(panelStrip(host, screen.size()));
                return shows(panel, fillNormal, opacity) && shows(panel, track, opacity);
            },
            isFullDesktop(host) ? 30s : 10s);
        if (!panel.isNull())
            saveArtefact(panel, artefact + QStringLiteral(".png"));
        QVERIFY2(drawn,
                 qPrintable(QStringLiteral("the host's panel never showed the bar's colours ") + error));
        // The answer crossed a notification (Sonnet past 90%), on a desktop with a
        // notification service (Cinnamon's shell is one) or without: the item never asks
        // for attention, which hosts show by swapping the bar for an attention icon.
        const QString status = tray.property(QStringLiteral("Status"), &error).toString();
        const QString attention = tray.property(QStringLiteral("AttentionIconName"), &error).toString();
        QVERIFY2(status == QStringLiteral("Active") && attention.isEmpty(),
                 qPrintable(QStringLiteral("item status \"%1\", attention icon \"%2\" %3")
                                .arg(status, attention, error)));

        // The menu, after the first refresh has come back.
        const auto menu =
            menuOnceStatus([](const QString &s) { return s == QStringLiteral("Updated 0m ago"); }, &error);
        const double menuOpenedBy = nowSeconds();
        QVERIFY2(menu, qPrintable(error));
        const AppClock &clock = m_run->clock;
        // The five-hour row counts whole minutes to the reset rounded to the minute,
        // at the instant the app built the menu (somewhere in the polling above).
        QSet<QString> fiveTitles;
        for (double at = m_run->requestTimes.first(); at <= menuOpenedBy + 1; at += 1) {
            const int minutes = int((roundedToMinute(fiveReset) - at) / 60);
            fiveTitles << QStringLiteral("5h  12%  · resets in %1h %2m").arg(minutes / 60).arg(minutes % 60);
        }
        const StatusNotifier::MenuItem &fiveRow = menu->children.value(0);
        QVERIFY2(fiveTitles.contains(fiveRow.label()),
                 qPrintable(QStringLiteral("first row \"%1\", expected one of %2")
                                .arg(fiveRow.label(), QStringList(fiveTitles.values()).join(u'|'))));
        const QString weekTitle =
            QStringLiteral("Week  5%  · resets ") + clock.dayText(roundedToMinute(weekReset));
        const QList<Row> expected{
            {fiveRow.label()},
            {weekTitle},
            {QStringLiteral("Sonnet  92%")}, // no Opus row: its window is null
            {QStringLiteral("Today  61% left")},
            Row::separator(),
            {QStringLiteral("Updated 0m ago"), false},
            {QStringLiteral("Refresh now")},
            {QStringLiteral("History…")},
            Row::separator(),
            defaultWeeklyTarget(),
            {QStringLiteral("Icon shows"),
             true,
             -1,
             {{QStringLiteral("Automatic"), true, 1},
              {QStringLiteral("Today"), true, 0},
              {QStringLiteral("Week"), true, 0},
              {QStringLiteral("5-hour"), true, 0}}},
            {QStringLiteral("Icon colours"),
             true,
             -1,
             {{QStringLiteral("Automatic"), true, 1},
              {QStringLiteral("For a dark panel"), true, 0},
              {QStringLiteral("For a light panel"), true, 0}}},
            {QStringLiteral("Show daily bar"), true, 1},
            {QStringLiteral("Notifications"),
             true,
             -1,
             {{QStringLiteral("5-hour window at 80% and 95%"), true, 1},
              {QStringLiteral("Week at the weekly target"), true, 1},
              {QStringLiteral("Today's budget used up"), true, 1},
              {QStringLiteral("A model's week at 90%"), true, 1},
              {QStringLiteral("5-hour window reset"), true, 0}}},
            loneAccounts(),
            {QStringLiteral("Tips to stretch Pro…")},
            {QStringLiteral("Check for updates…")},
            // The first launch registers the login item.
            {QStringLiteral("Launch at login"), true, 1},
            {QStringLiteral("About Meterline")},
            {QStringLiteral("Quit")},
        };
        const QString menuMismatch = checkMenu(*menu, expected);
        QVERIFY2(menuMismatch.isEmpty(), qPrintable(menuMismatch));
        // Each number row carries its bar, whole.
        for (const QString &rowError : {checkRowPicture(menu->children[0], fillNormal, track),
                                        checkRowPicture(menu->children[1], fillNormal, track),
                                        checkRowPicture(menu->children[2], fillRed, track),
                                        checkRowPicture(menu->children[3], fillNormal, mark)})
            QVERIFY2(rowError.isEmpty(), qPrintable(rowError));

        // Exactly one request, as Claude Code's own client sends it, and one reading.
        QCOMPARE(m_run->provider.requests().size(), 1);
        const QString requestError = checkUsageRequest(m_run->provider.requests().first());
        QVERIFY2(requestError.isEmpty(), qPrintable(requestError));
        const QString readingsError = checkReadings(1, 5.0);
        QVERIFY2(readingsError.isEmpty(), qPrintable(readingsError));

        // "Refresh now" is held until the spacing since the last attempt is over (five
        // seconds in this build, a minute as shipped), then sent. The spacing counts from
        // the attempt, recorded before the request goes out: on a busy start the first
        // request reaches the server a second or so after it, so the gap between the two
        // as the server sees them may be shorter than the spacing.
        double firstAttempt = std::nan("");
        QVERIFY2(pollUntil([&] { return !std::isnan(firstAttempt = lastAttempt()); }, 5s),
                 "the state file holds no attempt");
        const StatusNotifier::MenuItem *refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(tray.click(refresh->id, &error), qPrintable(error));
        QVERIFY2(waitForRequests(2, 20s), "\"Refresh now\" sent no request");
        const double refreshAfter = m_run->requestTimes.at(1) - firstAttempt;
        QVERIFY2(refreshAfter >= 4.99, qPrintable(QStringLiteral("\"Refresh now\" went out %1 s after the "
                                                                 "first attempt, within the spacing")
                                                      .arg(refreshAfter)));
        const QString secondError = checkUsageRequest(m_run->provider.requests().at(1));
        QVERIFY2(secondError.isEmpty(), qPrintable(secondError));
        QVERIFY2(pollUntil([&] { return checkReadings(2, 5.0).isEmpty(); }, 20s),
                 qPrintable(checkReadings(2, 5.0)));

        // "History…" opens the history window, drawn; Escape closes it, and the app runs on.
        // Found among the display's windows: on X11, and where the compositor lists them.
        if (m_run->session->listsWindows()) {
            DesktopSession &session = *m_run->session;
            const QList<DesktopSession::Window> before = session.viewableTopLevelWindows(&error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const StatusNotifier::MenuItem *history = menu->find(QStringLiteral("History…"));
            QVERIFY(history);
            QVERIFY2(tray.click(history->id, &error), qPrintable(error));
            std::optional<DesktopSession::Window> window;
            QVERIFY2(pollUntil(
                         [&] {
                             for (const auto &w : session.viewableTopLevelWindows(&error)) {
                                 const bool isNew =
                                     std::none_of(before.begin(), before.end(),
                                                  [&](const auto &old) { return old.id == w.id; });
                                 if (isNew && !w.overrideRedirect && w.geometry.width() > 300)
                                     window = w;
                             }
                             return window.has_value();
                         },
                         10s),
                     "no window opened from \"History…\"");
            // Drawn once the chart's background fills most of its middle: light in a light
            // window, dark where the desktop's windows are dark (Breeze Dark), whatever the
            // panel's colour.
            const bool windowDark = host == TrayHost::plasmaDark;
            QImage shot;
            const bool historyDrawn = pollUntil(
                [&] {
                    shot = session.screenshot(&error);
                    if (shot.isNull())
                        return false;
                    const QRect g = window->geometry;
                    const QImage middle =
                        shot.copy(g.x() + g.width() / 2 - 20, g.y() + g.height() / 2 - 20, 40, 40);
                    int background = 0;
                    for (int y = 0; y < middle.height(); ++y)
                        for (int x = 0; x < middle.width(); ++x)
                            background +=
                                windowDark ? qGray(middle.pixel(x, y)) < 60 : qGray(middle.pixel(x, y)) > 200;
                    return background > middle.width() * middle.height() / 2;
                },
                10s);
            if (!historyDrawn && !shot.isNull())
                saveArtefact(shot, artefact + QStringLiteral("-history-screen.png"));
            QVERIFY2(historyDrawn,
                     qPrintable(QStringLiteral("the history window was not drawn at %1,%2 %3x%4")
                                    .arg(window->geometry.x())
                                    .arg(window->geometry.y())
                                    .arg(window->geometry.width())
                                    .arg(window->geometry.height())));
            saveArtefact(shot.copy(window->geometry), QStringLiteral("history-window.png"));
            // Keys go in through the X server; GNOME on Wayland takes none from outside
            // (its virtual keyboard, driven through Eval, reached no window headless).
            if (!onWayland(host)) {
                error = session.run(QStringLiteral("xdotool"),
                                    {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window->id,
                                     QStringLiteral("key"), QStringLiteral("Escape")});
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QVERIFY2(pollUntil(
                             [&] {
                                 const auto now = session.viewableTopLevelWindows(&error);
                                 return std::none_of(now.begin(), now.end(),
                                                     [&](const auto &w) { return w.id == window->id; });
                             },
                             10s),
                         "Escape did not close the history window");
            }
        }

        QVERIFY(m_run->session->app()->running());
        const QString leak = tokenLeak();
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // waybar's custom module exactly as the README gives it (`meterline status --waybar
    // --follow`, its colours in style.css) beside the tray app: the bar shows the
    // readout's text in its class's colour, and follows the app's next refresh (red now)
    // with the same waybar and the same module process. The user chose the week bar, so
    // the text is the week's.
    void waybarCustomModule()
    {
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::waybar) << QStringLiteral("grim"));

        // 75% of the week (amber), then 95% (red).
        QVERIFY(prepare(
            [this](double now) { return weekOnly(m_run->requestTimes.size() <= 1 ? 75.0 : 95.0, now); }, true,
            QStringLiteral("max")));
        writeSetting(QStringLiteral("iconMode"), QStringLiteral("week"));
        DesktopSession &session = *m_run->session;
        // The app first, as at login: the readout finds it running and leaves every
        // request to it.
        const QString started = start(TrayHost::waybar, true, [&] {
            session.addStatusModule(appBinary, appExtra());
            return QString();
        });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");
        Child &waybar = *session.host();
        const qint64 waybarPid = waybar.pid();

        // The class and text the module prints now: the readout of the same state file,
        // with the same settings, as a one-shot.
        QString error;
        const auto readout = [&] {
            QByteArray out;
            if (QString failed =
                    session.run(appBinary, {QStringLiteral("status"), QStringLiteral("--waybar")}, &out);
                !failed.isEmpty())
                return failed;
            const QJsonObject line = QJsonDocument::fromJson(out).object();
            return line.value(QStringLiteral("class")).toString() + u' ' +
                   line.value(QStringLiteral("text")).toString();
        };
        // The README's colours for the two classes.
        constexpr QRgb amber = 0xFFE5A50A;
        constexpr QRgb red = 0xFFE01B24;
        // The bar along the top of the screen until `done` holds for it; kept as `artefact`.
        const auto barUntil = [&](const std::function<bool(const QImage &)> &done, const QString &artefact) {
            QImage bar;
            const bool shown = pollUntil(
                [&] {
                    const QImage screen = session.screenshot(&error);
                    bar = screen.isNull() ? QImage() : screen.copy(0, 0, screen.width(), 40);
                    return !bar.isNull() && done(bar);
                },
                20s);
            if (!bar.isNull())
                saveArtefact(bar, artefact);
            return shown ? bar : QImage();
        };
        // A line of text in the colour: its strokes cover a fair number of whole pixels.
        constexpr int textPixels = 20;

        const QImage amberBar =
            barUntil([&](const QImage &bar) { return painted(bar, amber).pixels >= textPixels; },
                     QStringLiteral("sway-waybar-custom.png"));
        QVERIFY2(!amberBar.isNull(),
                 qPrintable(QStringLiteral("the module's text never showed in amber ") + error));
        QCOMPARE(readout(), QStringLiteral("amber week 75% used"));
        const QList<qint64> followers = descendantsWith(waybarPid, "--follow");
        QVERIFY2(followers.size() == 1,
                 qPrintable(QStringLiteral("%1 readouts run below waybar").arg(followers.size())));
        const QRect amberText = painted(amberBar, amber).box;
        qInfo("the module's amber text at %d,%d %dx%d", amberText.x(), amberText.y(), amberText.width(),
              amberText.height());

        // "Refresh now" in the tray's menu: 95%.
        const auto menu =
            menuOnceStatus([](const QString &s) { return s == QStringLiteral("Updated 0m ago"); }, &error);
        QVERIFY2(menu, qPrintable(error));
        const StatusNotifier::MenuItem *refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(m_run->tray->click(refresh->id, &error), qPrintable(error));
        QVERIFY2(waitForRequests(2, 20s), "\"Refresh now\" sent no request");
        const QImage redBar = barUntil(
            [&](const QImage &bar) {
                return painted(bar, red).pixels >= textPixels && painted(bar, amber).pixels == 0;
            },
            QStringLiteral("sway-waybar-custom-red.png"));
        QVERIFY2(!redBar.isNull(), qPrintable(QStringLiteral("the module's text never turned red ") + error));
        QCOMPARE(readout(), QStringLiteral("red week 95% used"));
        // The same module in the same place: the texts differ in one digit only.
        const QRect redText = painted(redBar, red).box;
        QVERIFY2(std::abs(redText.left() - amberText.left()) <= 2 &&
                     std::abs(redText.right() - amberText.right()) <= 2,
                 qPrintable(QStringLiteral("red text at x %1-%2, amber at %3-%4")
                                .arg(redText.left())
                                .arg(redText.right())
                                .arg(amberText.left())
                                .arg(amberText.right())));

        // waybar ran on, and never had to restart the module or saw it fail.
        QVERIFY(waybar.running());
        QCOMPARE(waybar.pid(), waybarPid);
        QCOMPARE(descendantsWith(waybarPid, "--follow"), followers);
        const QString log = waybar.log();
        QStringList failures;
        for (const QString &line : log.split(u'\n')) {
            if (line.contains(QStringLiteral("[error]")) &&
                line.contains(QStringLiteral("meterline"), Qt::CaseInsensitive))
                failures << line;
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
        QVERIFY2(!log.toUtf8().contains(token), "the token reached waybar's log");

        // Both requests were the tray app's: the readout never asked on its own.
        QCOMPARE(m_run->provider.requests().size(), 2);
        for (const RecordedRequest &request : m_run->provider.requests()) {
            const QString requestError = checkUsageRequest(request);
            QVERIFY2(requestError.isEmpty(), qPrintable(requestError));
        }
        QVERIFY(session.app()->running());
        const QString leak = tokenLeak();
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // An XEmbed tray (trayer, like the older panels; Budgie 10.7's, also with the app
    // started before the panel): the icon shows the week's bar in its slot, and a click
    // on it opens the menu. The user chose the week bar.
    void xembedHost_data()
    {
        QTest::addColumn<TrayHost>("host");
        QTest::addColumn<bool>("appFirst");
        QTest::addColumn<QString>("trayClass"); // the WM_CLASS of the window the icon is embedded in
        QTest::addColumn<QString>("artefact");
        QTest::newRow("trayer") << TrayHost::xembed << false << "trayer"
                                << "xembed";
        QTest::newRow("Budgie panel") << TrayHost::budgiePanel << false << "budgie-panel"
                                      << "budgie-panel";
        QTest::newRow("Budgie panel, app first") << TrayHost::budgiePanel << true << "budgie-panel"
                                                 << "budgie-panel-app-first";
    }
    void xembedHost()
    {
        QFETCH(TrayHost, host);
        QFETCH(bool, appFirst);
        QFETCH(QString, trayClass);
        QFETCH(QString, artefact);
        REQUIRE_LOOPBACK_PROVIDER();
        if (isFullDesktop(host) && !fullDesktopRequested(host))
            QSKIP(qPrintable(QStringLiteral("a whole desktop: runs with METERLINE_DESKTOPS=%1 (CI's desktops "
                                            "stage installs it and asks for it)")
                                 .arg(fullDesktopName(host))));
        METERLINE_REQUIRE_TOOLS(toolsFor(host) << QStringLiteral("xdotool") << QStringLiteral("import"));
        METERLINE_REQUIRE_FILES(filesFor(host));

        QVERIFY(prepare([](double now) { return weekOnly(53.0, now); }, true, QStringLiteral("max")));
        writeSetting(QStringLiteral("iconMode"), QStringLiteral("week"));
        const QString started = start(host, appFirst);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");

        // The icon's window inside the tray, then the bar in it: 53% of the width in
        // the fill colour from the left end, the track grey to the right end.
        DesktopSession &session = *m_run->session;
        const QString appClass = QFileInfo(appBinary).fileName();
        const ExpectedBar weekBar{
            .fill = 53, .fillColour = fillNormal, .trackColour = panelIsDark(host) ? trackDark : trackLight};
        QString error;
        QRect icon;
        QImage screen;
        std::optional<ScreenBar> bar;
        const bool drawn = pollUntil(
            [&] {
                const QList<QRect> icons = session.embeddedWindows(trayClass, appClass, &error);
                if (icons.size() != 1)
                    return false;
                icon = icons.first();
                screen = session.screenshot(&error);
                if (screen.isNull())
                    return false;
                bar = measureScreenBar(screen, icon, weekBar, &error);
                return bar && bar->fillColumns + bar->blendColumns + bar->trackColumns == bar->width &&
                       bar->fillColumns > 0 && bar->trackColumns > 0;
            },
            20s);
        if (!screen.isNull())
            saveArtefact(screen, artefact + QStringLiteral("-tray.png"));
        QVERIFY2(drawn, qPrintable(QStringLiteral("no week bar in the tray: %1 %2")
                                       .arg(bar ? bar->describe() : QString(), error)));
        qInfo("tray slot %dx%d; %s", icon.width(), icon.height(), qPrintable(bar->describe()));
        // Scaled or not, the bar spans the slot, is about as high as a quarter of
        // its width, and its fill ends where 53% of the width ends.
        const double fillEnd = bar->fillColumns + bar->blendColumns / 2.0;
        QVERIFY2(std::abs(fillEnd - 0.53 * bar->width) <= 1.0, qPrintable(bar->describe()));
        QVERIFY2(bar->blendColumns <= 2, qPrintable(bar->describe()));
        QVERIFY2(std::abs(bar->solidRows - bar->width / 4.0) <= 2.0, qPrintable(bar->describe()));
        QVERIFY2(bar->cleanAround, qPrintable(bar->describe()));

        // A left click on the icon opens the menu: a new popup window over the desktop.
        const QList<DesktopSession::Window> before = session.viewableTopLevelWindows(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = session.run(QStringLiteral("xdotool"),
                            {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                             QString::number(icon.center().x()), QString::number(icon.center().y()),
                             QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        std::optional<DesktopSession::Window> popup;
        const bool opened = pollUntil(
            [&] {
                for (const auto &window : session.viewableTopLevelWindows(&error)) {
                    const bool isNew = std::none_of(before.begin(), before.end(),
                                                    [&](const auto &old) { return old.id == window.id; });
                    if (isNew && window.overrideRedirect && window.geometry.height() > 100)
                        popup = window;
                }
                return popup.has_value();
            },
            10s);
        QVERIFY2(opened, "no menu opened after a click on the tray icon");
        // The menu's rows are drawn once the screen differs inside the popup.
        QImage withMenu;
        QVERIFY(pollUntil(
            [&] {
                withMenu = session.screenshot(&error);
                if (withMenu.isNull())
                    return false;
                const QImage inside = withMenu.copy(popup->geometry);
                const QImage earlier = screen.copy(popup->geometry);
                return inside != earlier;
            },
            10s));
        saveArtefact(withMenu, artefact + QStringLiteral("-menu.png"));

        QCOMPARE(m_run->provider.requests().size(), 1);
        const QString requestError = checkUsageRequest(m_run->provider.requests().first());
        QVERIFY2(requestError.isEmpty(), qPrintable(requestError));
        const QString readingsError = checkReadings(1, 53.0);
        QVERIFY2(readingsError.isEmpty(), qPrintable(readingsError));
        QVERIFY(session.app()->running());
        const QString leak = tokenLeak();
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // The provider asks to slow down for ten minutes: the status line says until
    // when, and "Refresh now" sends nothing before then.
    void rateLimited()
    {
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));

        QVERIFY(prepare(
            [](double) {
                return ServerResponse::answer(429, {{"retry-after", "600"}});
            },
            true, QStringLiteral("pro")));
        const QString started = start(TrayHost::statusNotifier);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");

        // The app took its instant between its start and the request; the retry
        // time is that instant plus 600 seconds, written as the clock time.
        QSet<QString> texts;
        for (double at = std::floor(m_run->startedAt); at <= m_run->requestTimes.first() + 1; at += 1)
            texts << QStringLiteral("slowed down by Anthropic, retrying at ") +
                         m_run->clock.timeText(at + 600);
        QString error;
        auto menu = menuOnceStatus([&](const QString &s) { return texts.contains(s); }, &error);
        QVERIFY2(menu, qPrintable(error + QStringLiteral("\nexpected one of: ") +
                                  QStringList(texts.values()).join(u'|')));
        // No numbers yet: the menu starts with the status line.
        QVERIFY2(!menu->children.isEmpty() && !menu->children.first().enabled(), qPrintable(describe(*menu)));

        const StatusNotifier::MenuItem *refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(tray.click(refresh->id, &error), qPrintable(error));
        // The click is handled before the next menu opens; the status line still
        // says when, and over a few seconds no request follows.
        const QString statusBefore = statusLine(*menu);
        menu = tray.openMenu(&error);
        QVERIFY2(menu, qPrintable(error));
        QCOMPARE(statusLine(*menu), statusBefore);
        QVERIFY2(!pollUntil([&] { return m_run->provider.requests().size() > 1; }, 5s),
                 "\"Refresh now\" asked again before the retry time");
        QCOMPARE(m_run->provider.requests().size(), 1);
        const QString requestError = checkUsageRequest(m_run->provider.requests().first());
        QVERIFY2(requestError.isEmpty(), qPrintable(requestError));

        // No numbers: the icon is the empty track.
        const auto tip = tray.toolTip(&error);
        QVERIFY2(tip, qPrintable(error));
        QCOMPARE(tip->title, QStringLiteral("Meterline"));
        const auto pixmaps = tray.iconPixmaps(&error);
        QVERIFY2(pixmaps, qPrintable(error));
        for (const QImage &picture : *pixmaps) {
            if (picture.width() == 24 || picture.width() == 48) {
                const QString mismatch = checkIconPixmap(picture, ExpectedBar{.fill = 0});
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            }
        }
        QVERIFY2(
            !QFile::exists(m_run->session->home() + QStringLiteral("/.local/share/Meterline/readings.json")),
            "a reading was stored without numbers");
        const QString leak = tokenLeak();
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // Claude Code has never signed in on this computer: no request at all, the app
    // stays up with the empty icon and asks the user to sign in.
    void withoutLogin()
    {
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));

        QVERIFY(prepare([](double) { return ServerResponse::answer(500); }, false, QString()));
        const QString started = start(TrayHost::statusNotifier);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;

        QString error;
        const QString signIn = QStringLiteral("Sign in to Claude Code on this computer");
        auto menu = menuOnceStatus([&](const QString &s) { return s == signIn; }, &error);
        QVERIFY2(menu, qPrintable(error));
        const QList<Row> expected{
            {signIn, false},
            {QStringLiteral("Refresh now")},
            {QStringLiteral("History…")},
            Row::separator(),
            defaultWeeklyTarget(),
            {QStringLiteral("Icon shows"),
             true,
             -1,
             {{QStringLiteral("Automatic"), true, 1},
              {QStringLiteral("Today"), true, 0},
              {QStringLiteral("Week"), true, 0}}},
            {QStringLiteral("Icon colours"),
             true,
             -1,
             {{QStringLiteral("Automatic"), true, 1},
              {QStringLiteral("For a dark panel"), true, 0},
              {QStringLiteral("For a light panel"), true, 0}}},
            {QStringLiteral("Show daily bar"), true, 1},
            {QStringLiteral("Notifications"),
             true,
             -1,
             {{QStringLiteral("5-hour window at 80% and 95%"), true, 1},
              {QStringLiteral("Week at the weekly target"), true, 1},
              {QStringLiteral("Today's budget used up"), true, 1},
              {QStringLiteral("A model's week at 90%"), true, 1},
              {QStringLiteral("5-hour window reset"), true, 0}}},
            loneAccounts(signIn),
            {QStringLiteral("Check for updates…")},
            {QStringLiteral("Launch at login"), true, 1},
            {QStringLiteral("About Meterline")},
            {QStringLiteral("Quit")},
        };
        const QString menuMismatch = checkMenu(*menu, expected);
        QVERIFY2(menuMismatch.isEmpty(), qPrintable(menuMismatch));

        // "Refresh now" finds no login either, and nothing reaches the provider.
        const StatusNotifier::MenuItem *refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(tray.click(refresh->id, &error), qPrintable(error));
        QVERIFY2(!pollUntil([&] { return m_run->provider.connectionCount() > 0; }, 3s),
                 "the app connected to the provider without a login");
        menu = tray.openMenu(&error);
        QVERIFY2(menu, qPrintable(error));
        QCOMPARE(statusLine(*menu), signIn);
        QVERIFY(m_run->session->app()->running());

        const auto tip = tray.toolTip(&error);
        QVERIFY2(tip, qPrintable(error));
        QCOMPARE(tip->title, QStringLiteral("Meterline"));
        const auto pixmaps = tray.iconPixmaps(&error);
        QVERIFY2(pixmaps, qPrintable(error));
        int whole = 0;
        for (const QImage &picture : *pixmaps) {
            if (picture.width() == 24 || picture.width() == 48) {
                const QString mismatch = checkIconPixmap(picture, ExpectedBar{.fill = 0});
                QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
                ++whole;
            }
        }
        QVERIFY(whole > 0);
        QCOMPARE(m_run->provider.connectionCount(), 0);
    }

    // A team seat: every window null, only its usage credits in money. The host shows
    // the spend row and no daily budget, the icon draws the spend's share, and the status
    // line reads as after any good answer.
    void seatWithSpendOnly()
    {
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));

        QVERIFY(prepare(
            [](double) {
                return ServerResponse::answer(
                    200, {{"Content-Type", "application/json"}},
                    R"({"five_hour":null,"seven_day":null,"seven_day_sonnet":null,"seven_day_opus":null,)"
                    R"("limits":[],"spend":{"enabled":true,)"
                    R"("used":{"amount_minor":1234,"currency":"USD","exponent":2},)"
                    R"("limit":{"amount_minor":5000,"currency":"USD","exponent":2},"cap":null,"balance":null,)"
                    R"("percent":25,"severity":"normal"},"extra_usage":{"is_enabled":true,"used_credits":1234,)"
                    R"("monthly_limit":5000,"utilization":24.68,"currency":"USD","decimal_places":2}})");
            },
            true, QStringLiteral("team")));
        const QString started = start(TrayHost::statusNotifier);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");

        QString error;
        const QString spendTip = QStringLiteral("usage credits $12.34 of $50.00 · 25%");
        std::optional<StatusNotifier::ToolTip> tip;
        QVERIFY2(pollUntil(
                     [&] {
                         error.clear();
                         tip = tray.toolTip(&error);
                         return tip && tip->title == spendTip;
                     },
                     20s),
                 qPrintable(QStringLiteral("tooltip \"%1\" instead of \"%2\" %3")
                                .arg(tip ? tip->title : QString(), spendTip, error)));
        const QString mismatch = checkIcon(ExpectedBar{.fill = 25});
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        auto menu =
            menuOnceStatus([](const QString &s) { return s == QStringLiteral("Updated 0m ago"); }, &error);
        QVERIFY2(menu, qPrintable(error));
        QStringList leading;
        for (const auto &child : menu->children) {
            leading << (child.isSeparator() ? QStringLiteral("---") : child.label());
            if (!child.isSeparator() && !child.enabled())
                break; // the status line
        }
        QCOMPARE(leading, (QStringList{QStringLiteral("Usage credits  $12.34 of $50.00 · 25%"),
                                       QStringLiteral("---"), QStringLiteral("Updated 0m ago")}));
        QCOMPARE(m_run->provider.requests().size(), 1);
        const QString leak = tokenLeak();
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // Claude Code's status line hands `meterline statusline` its numbers while the app
    // runs with no login file: the line printed, the tray and `meterline status` show
    // them, and nothing reaches the provider.
    void numbersFromClaudeCode()
    {
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));

        QVERIFY(prepare([](double) { return ServerResponse::answer(500); }, false, QString()));
        const QString started = start(TrayHost::statusNotifier);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;
        QString error;
        const QString signIn = QStringLiteral("Sign in to Claude Code on this computer");
        QVERIFY2(menuOnceStatus([&](const QString &s) { return s == signIn; }, &error), qPrintable(error));

        const qint64 now = qint64(nowSeconds());
        const QByteArray input =
            QStringLiteral(R"({"session_id":"s","cwd":"/tmp","version":"2.1.290",)"
                           R"("model":{"id":"claude-x","display_name":"Fable"},)"
                           R"("rate_limits":{"five_hour":{"used_percentage":75.4,"resets_at":%1},)"
                           R"("seven_day":{"used_percentage":52.5,"resets_at":%2}}})")
                .arg(now + 2 * 3600 + 7 * 60 + 30)
                .arg(now + 3 * 86400)
                .toUtf8();
        QProcess line;
        line.setProcessEnvironment(m_run->session->appEnvironment());
        line.start(appBinary, {QStringLiteral("statusline")});
        QVERIFY(line.waitForStarted());
        line.write(input);
        line.closeWriteChannel();
        QVERIFY(line.waitForFinished(10000));
        QCOMPARE(line.exitCode(), 0);
        const QString printed = QString::fromUtf8(line.readAllStandardOutput());
        QVERIFY2(printed.startsWith(QStringLiteral("5h 75% · week 53%")), qPrintable(printed));

        // The tray notices the state file change by itself, with no request.
        std::optional<StatusNotifier::MenuItem> menu;
        QVERIFY2(pollUntil(
                     [&] {
                         menu = tray.openMenu(&error);
                         return menu &&
                                statusLine(*menu) == QStringLiteral("Updated 0m ago from Claude Code");
                     },
                     10s),
                 qPrintable(menu ? describe(*menu) : error));
        const auto hasRow = [&](const QString &start) {
            return std::any_of(
                menu->children.cbegin(), menu->children.cend(),
                [&](const StatusNotifier::MenuItem &row) { return row.label().startsWith(start); });
        };
        QVERIFY2(hasRow(QStringLiteral("5h  75%  · resets in 2h 7m")) && hasRow(QStringLiteral("Week  53%")),
                 qPrintable(describe(*menu)));

        QByteArray out;
        const QString ran = m_run->session->run(appBinary, {QStringLiteral("status")}, &out);
        QVERIFY2(ran.isEmpty(), qPrintable(ran));
        QVERIFY2(out.contains("75%") && out.contains("53%") &&
                     out.contains("Updated 0m ago from Claude Code"),
                 out.constData());
        QCOMPARE(m_run->provider.connectionCount(), 0);
    }

    // Two subscriptions, one Claude Code folder each, as a user sets them up: the default
    // ~/.claude and ~/.claude-work in the settings' "accounts" list, each with its own
    // login and account file, the provider answering each token with its own numbers.
    // One request per token; the host's menu shows a section per account under its
    // e-mail address and both in "Accounts"; the icon and tooltip are the account closer
    // to its wall, named.
    void twoAccounts()
    {
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));

        // Both weeks began an hour ago; the work account's five-hour window is past the
        // 70% at which the automatic icon shows it in place of the day.
        struct Numbers {
            double week = 0;
            double five = 0;
            double weekReset = 0; // as answered
        };
        const QByteArray workToken = token + "-work";
        QHash<QByteArray, Numbers> byToken{{"Bearer " + token, {5, 30}}, {"Bearer " + workToken, {10, 75}}};
        QVERIFY(prepare(
            [&](const RecordedRequest &request, double now) {
                const QList<QByteArray> authorization = request.values("Authorization");
                const auto found =
                    authorization.size() == 1 ? byToken.find(authorization.first()) : byToken.end();
                if (found == byToken.end())
                    return ServerResponse::answer(401);
                found->weekReset = std::floor(now / 60) * 60 + 7 * 86400 - 3600 + 20.25;
                const QByteArray body =
                    UsageAnswer()
                        .fiveHour(found->five, providerTime(now + 2 * 3600 + 7 * 60 + 30.5))
                        .week(found->week, providerTime(found->weekReset))
                        .json();
                return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
            },
            true, QStringLiteral("max")));
        const QString home = m_run->session->home();
        const QString work = home + QStringLiteral("/.claude-work");
        const QString workLogin = work + QStringLiteral("/.credentials.json");
        QVERIFY(QDir().mkpath(work));
        // The second login: Claude Code's file in the folder, owner-only.
        QFile login(workLogin);
        const QByteArray document = meterline::test::loginDocument(
            Login{.accessToken = workToken, .plan = "max", .scopes = {QStringLiteral("user:inference")}});
        QVERIFY(login.open(QIODevice::WriteOnly) &&
                login.setPermissions(QFile::ReadOwner | QFile::WriteOwner) &&
                login.write(document) == document.size());
        login.close();
        // Claude Code's account files: ~/.claude.json for ~/.claude, the folder's own for
        // the other.
        const auto accountFile = [](const QString &path, const QString &email) {
            QFile file(path);
            const QByteArray bytes =
                QJsonDocument(QJsonObject{{QStringLiteral("numStartups"), 12},
                                          {QStringLiteral("oauthAccount"),
                                           QJsonObject{{QStringLiteral("emailAddress"), email}}},
                                          {QStringLiteral("projects"), QJsonObject{}}})
                    .toJson();
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(accountFile(home + QStringLiteral("/.claude.json"), QStringLiteral("me@example.com")));
        QVERIFY(accountFile(work + QStringLiteral("/.claude.json"), QStringLiteral("work@example.com")));
        writeSetting(QStringLiteral("accounts"), QStringList{work});

        const QString started = start(TrayHost::statusNotifier);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;
        QVERIFY2(waitForRequests(2, 20s), qPrintable(QStringLiteral("the provider saw %1 requests of two")
                                                         .arg(m_run->provider.requests().size())));

        QString error;
        const QString workTip = QStringLiteral("work@example.com: 5h 75% used");
        std::optional<StatusNotifier::ToolTip> tip;
        QVERIFY2(pollUntil(
                     [&] {
                         error.clear();
                         tip = tray.toolTip(&error);
                         return tip && tip->title == workTip;
                     },
                     20s),
                 qPrintable(QStringLiteral("tooltip \"%1\" instead of \"%2\" %3")
                                .arg(tip ? tip->title : QString(), workTip, error)));
        const QString iconMismatch = checkIcon(ExpectedBar{.fill = 75, .fillColour = fillAmber});
        QVERIFY2(iconMismatch.isEmpty(), qPrintable(iconMismatch));

        // The menu once both answers are in: each section's status line fresh.
        std::optional<StatusNotifier::MenuItem> menu;
        const QString updated = QStringLiteral("Updated 0m ago");
        pollUntil(
            [&] {
                error.clear();
                menu = tray.openMenu(&error);
                return menu && std::count_if(menu->children.cbegin(), menu->children.cend(),
                                             [&](const auto &row) { return row.label() == updated; }) == 2;
            },
            20s);
        QVERIFY2(menu, qPrintable(error));
        const AppClock &clock = m_run->clock;
        // The five-hour rows count whole minutes to their reset at the instant the menu
        // was built: taken as the host shows them when they begin as they should.
        const auto shown = [&](int index, const QString &begins) {
            const QString label = menu->children.value(index).label();
            return label.startsWith(begins) ? label : begins;
        };
        const auto weekTitle = [&](const QByteArray &login) {
            const Numbers &numbers = byToken.value("Bearer " + login);
            return QStringLiteral("Week  %1%  · resets ")
                .arg(numbers.week)
                .append(clock.dayText(roundedToMinute(numbers.weekReset)));
        };
        const QList<Row> expected{
            {QStringLiteral("me@example.com"), false},
            {weekTitle(token)},
            {QStringLiteral("Today  61% left")},
            {shown(3, QStringLiteral("5h  30%  · resets in 2h "))},
            Row::separator(),
            {updated, false},
            {QStringLiteral("History…")},
            Row::separator(),
            {QStringLiteral("work@example.com"), false},
            {weekTitle(workToken)},
            {QStringLiteral("Today  22% left")},
            {shown(11, QStringLiteral("5h  75%  · resets in 2h "))},
            Row::separator(),
            {updated, false},
            {QStringLiteral("History…")},
            Row::separator(),
            {QStringLiteral("Refresh now")},
            Row::separator(),
            defaultWeeklyTarget(),
            {QStringLiteral("Icon shows"),
             true,
             -1,
             {{QStringLiteral("Automatic"), true, 1},
              {QStringLiteral("Today"), true, 0},
              {QStringLiteral("Week"), true, 0},
              {QStringLiteral("5-hour"), true, 0},
              Row::separator(),
              {QStringLiteral("Account closest to its limit"), true, 1},
              {QStringLiteral("me@example.com"), true, 0},
              {QStringLiteral("work@example.com"), true, 0}}},
            {QStringLiteral("Icon colours"),
             true,
             -1,
             {{QStringLiteral("Automatic"), true, 1},
              {QStringLiteral("For a dark panel"), true, 0},
              {QStringLiteral("For a light panel"), true, 0}}},
            {QStringLiteral("Show daily bar"), true, 1},
            {QStringLiteral("Notifications"),
             true,
             -1,
             {{QStringLiteral("5-hour window at 80% and 95%"), true, 1},
              {QStringLiteral("Week at the weekly target"), true, 1},
              {QStringLiteral("Today's budget used up"), true, 1},
              {QStringLiteral("A model's week at 90%"), true, 1},
              {QStringLiteral("5-hour window reset"), true, 0}}},
            {QStringLiteral("Accounts"),
             true,
             -1,
             {{QStringLiteral("me@example.com  · ~/.claude"), false},
              {QStringLiteral("work@example.com  · ~/.claude-work"), false},
              Row::separator(),
              {QStringLiteral("Add Claude Code folder…")},
              {QStringLiteral("Remove work@example.com")}}},
            {QStringLiteral("Check for updates…")},
            {QStringLiteral("Launch at login"), true, 1},
            {QStringLiteral("About Meterline")},
            {QStringLiteral("Quit")},
        };
        const QString menuMismatch = checkMenu(*menu, expected);
        QVERIFY2(menuMismatch.isEmpty(), qPrintable(menuMismatch));

        // Exactly one request per token, each as Claude Code's own client sends it.
        const QList<RecordedRequest> requests = m_run->provider.requests();
        QCOMPARE(requests.size(), 2);
        const bool defaultFirst = requests.first().values("Authorization").value(0) == "Bearer " + token;
        const QString firstError = checkUsageRequest(requests.at(0), defaultFirst ? token : workToken);
        QVERIFY2(firstError.isEmpty(), qPrintable(firstError));
        const QString secondError = checkUsageRequest(requests.at(1), defaultFirst ? workToken : token);
        QVERIFY2(secondError.isEmpty(), qPrintable(secondError));
        const QString leak = tokenLeak({workLogin});
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // The five-hour window climbs past 80% (75%, then 85%, then 85% again) with a
    // notification service on the desktop: exactly one warning, as the service
    // receives it; after a restart with 85% still, none; then 96%: the critical one.
    void notificationAtEighty()
    {
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));
        if (const QString missing = NotificationService::missing(); !missing.isEmpty()) {
            const QString why =
                QStringLiteral("not installed: %1 (scripts/setup.sh --tests installs it)").arg(missing);
            if (meterline::test::runningInCi())
                QFAIL(qPrintable(why + QStringLiteral("; CI=true, so this fails instead of skipping")));
            QSKIP(qPrintable(why));
        }

        // One five-hour window throughout, resetting in a bit over two hours.
        const double fiveReset = nowSeconds() + 2 * 3600 + 7 * 60 + 30.5;
        const double weekReset = nowSeconds() + 3 * 86400;
        const QList<double> utilizations{75, 85, 85, 85, 96};
        QVERIFY(prepare(
            [this, utilizations, fiveReset, weekReset](double) {
                const double util = utilizations.value(m_run->requestTimes.size() - 1, 85);
                const QByteArray body = UsageAnswer()
                                            .fiveHour(util, providerTime(fiveReset))
                                            .week(20, providerTime(weekReset))
                                            .json();
                return ServerResponse::answer(200, {{"Content-Type", "application/json"}}, body);
            },
            true, QStringLiteral("max")));
        NotificationService service;
        const QString log = QDir(m_run->folder.path()).filePath(QStringLiteral("notifications.log"));
        const QString started = start(TrayHost::statusNotifier, false, [&] {
            return service.start(
                m_run->session->environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                m_run->session->bus(), log);
        });
        QVERIFY2(started.isEmpty(), qPrintable(started));
        StatusNotifier &tray = *m_run->tray;
        const QDBusConnection bus = m_run->session->bus();
        QString error;
        const auto notifyCount = [&] {
            const auto calls = NotificationService::calls(bus, &error);
            return calls ? calls->size() : -1;
        };

        // 75%: the app has drawn it (the readings file has it), and says nothing.
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");
        QVERIFY2(pollUntil([&] { return checkReadings(1, 20.0).isEmpty(); }, 20s),
                 qPrintable(checkReadings(1, 20.0)));
        auto menu =
            menuOnceStatus([](const QString &s) { return s == QStringLiteral("Updated 0m ago"); }, &error);
        QVERIFY2(menu, qPrintable(error));
        QCOMPARE(notifyCount(), 0);

        // 85%: one warning.
        const StatusNotifier::MenuItem *refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(tray.click(refresh->id, &error), qPrintable(error));
        QVERIFY2(waitForRequests(2, 20s), "\"Refresh now\" sent no request");
        QVERIFY2(pollUntil([&] { return notifyCount() >= 1; }, 20s),
                 qPrintable(QStringLiteral("no notification ") + error));
        const double notifiedBy = nowSeconds();

        // 85% again: nothing more.
        menu = tray.openMenu(&error);
        QVERIFY2(menu, qPrintable(error));
        refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(tray.click(refresh->id, &error), qPrintable(error));
        QVERIFY2(waitForRequests(3, 20s), "\"Refresh now\" sent no request");
        QVERIFY2(pollUntil([&] { return checkReadings(3, 20.0).isEmpty(); }, 20s),
                 qPrintable(checkReadings(3, 20.0)));
        QVERIFY(!pollUntil([&] { return notifyCount() > 1; }, 3s));

        const auto calls = NotificationService::calls(bus, &error);
        QVERIFY2(calls, qPrintable(error));
        QCOMPARE(calls->size(), 1);
        const NotificationService::Call &call = calls->first();
        QCOMPARE(call.appName, QStringLiteral("Meterline"));
        QCOMPARE(call.summary, QStringLiteral("5-hour window at 80%"));
        // The app took its instant between the second request and the notification.
        QSet<QString> bodies;
        for (double at = std::floor(m_run->requestTimes.at(1)); at <= notifiedBy + 1; at += 1) {
            const double reset = roundedToMinute(fiveReset);
            const int minutes = int(std::trunc((reset - at) / 60));
            bodies << QStringLiteral("Resets in %1h %2m (%3).")
                          .arg(minutes / 60)
                          .arg(minutes % 60)
                          .arg(m_run->clock.timeText(reset));
        }
        QVERIFY2(bodies.contains(call.body), qPrintable(call.body + QStringLiteral(" is none of ") +
                                                        QStringList(bodies.values()).join(u'|')));
        // The desktop entry's name, which is also its icon's.
        const QString desktopId = QStringLiteral("app.meterline.Meterline");
        QCOMPARE(call.icon, desktopId);
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")), QVariant(desktopId));
        QCOMPARE(call.hints.value(QStringLiteral("urgency")).typeId(), int(QMetaType::UChar));
        QCOMPARE(call.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(1));
        QCOMPARE(call.replacesId, 0u);
        QVERIFY(call.actions.isEmpty());
        QCOMPARE(call.timeout, -1);

        // A restart with 85% still: the warning was given for this window. The spacing
        // holds across processes (the state file carries the last attempt), so the new
        // start asks once it is over.
        m_run->session->app()->stop();
        QTest::qWait(std::max(0, int(std::ceil((m_run->requestTimes.last() + 5.2 - nowSeconds()) * 1000))));
        const double firstStart = m_run->startedAt;
        const QString again = startApp(TrayHost::statusNotifier);
        QVERIFY2(again.isEmpty(), qPrintable(again));
        m_run->startedAt = firstStart; // the readings go back to the first start
        QVERIFY2(waitForRequests(4, 20s), "the restarted app sent no request");
        QVERIFY2(pollUntil([&] { return checkReadings(4, 20.0).isEmpty(); }, 20s),
                 qPrintable(checkReadings(4, 20.0)));
        QVERIFY2(!pollUntil([&] { return notifyCount() != 1; }, 3s),
                 qPrintable(QStringLiteral("the restarted app notified again ") + error));
        QVERIFY(m_run->session->app()->running());

        // 96%: the warning at 95%, critical.
        menu = m_run->tray->openMenu(&error);
        QVERIFY2(menu, qPrintable(error));
        refresh = menu->find(QStringLiteral("Refresh now"));
        QVERIFY(refresh);
        QVERIFY2(m_run->tray->click(refresh->id, &error), qPrintable(error));
        QVERIFY2(waitForRequests(5, 20s), "\"Refresh now\" sent no request");
        QVERIFY2(pollUntil([&] { return notifyCount() >= 2; }, 20s),
                 qPrintable(QStringLiteral("no notification at 95% ") + error));
        QVERIFY(!pollUntil([&] { return notifyCount() > 2; }, 2s));
        const auto after = NotificationService::calls(bus, &error);
        QVERIFY2(after, qPrintable(error));
        QCOMPARE(after->last().summary, QStringLiteral("5-hour window at 95%"));
        QCOMPARE(after->last().hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));

        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QByteArray logged = logFile.readAll();
        QCOMPARE(logged.count(" Notify "), 2);
        QVERIFY2(!logged.contains(token), "the token reached the notification service");
        const QString leak = tokenLeak();
        QVERIFY2(leak.isEmpty(), qPrintable(QStringLiteral("the token reached ") + leak));
    }

    // The app's clock a few seconds before a local midnight: the Today budget (tooltip
    // and icon) re-bases at the new day within seconds, to the engine's numbers for that
    // instant, and nothing is fetched for it. Besides an ordinary night, the midnights
    // that end the days of a daylight-saving change: 23 and 25 hours in Berlin, 23.5 and
    // 24.5 on Lord Howe Island (a half-hour shift).
    void midnightUnderFakeClock_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDate>("day"); // the day that ends at that midnight
        QTest::addColumn<double>("hours");
        QTest::newRow("Berlin, ordinary") << "Europe/Berlin" << QDate(2026, 6, 15) << 24.0;
        QTest::newRow("Berlin, spring forward") << "Europe/Berlin" << QDate(2026, 3, 29) << 23.0;
        QTest::newRow("Berlin, fall back") << "Europe/Berlin" << QDate(2026, 10, 25) << 25.0;
        QTest::newRow("Lord Howe, fall back") << "Australia/Lord_Howe" << QDate(2026, 4, 5) << 24.5;
        QTest::newRow("Lord Howe, spring forward") << "Australia/Lord_Howe" << QDate(2026, 10, 4) << 23.5;
    }
    void midnightUnderFakeClock()
    {
        QFETCH(QString, zone);
        QFETCH(QDate, day);
        QFETCH(double, hours);
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));
        METERLINE_REQUIRE_FILES(QStringList{libfaketime});
        const QTimeZone timeZone(zone.toUtf8());
        QVERIFY(timeZone.isValid());
        const double dayStart = double(QDateTime(day, QTime(0, 0), timeZone).toSecsSinceEpoch());
        const double midnight = double(QDateTime(day.addDays(1), QTime(0, 0), timeZone).toSecsSinceEpoch());
        QCOMPARE((midnight - dayStart) / 3600, hours);

        // Time enough to start, ask and draw before midnight.
        const double weekReset = midnight + 2 * 86400 + 19 * 3600;
        const QString started = startUnderFakeClock(midnight - 15, zone, weekReset, midnight + 3 * 3600);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const FakeWallClock &clock = *m_run->wallClock;
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");
        const double readAt = clock.at(m_run->requestTimes.first());
        const meterline::TodayBar before = expectedToday(timeZone, weekReset, readAt, midnight - 1);
        const meterline::TodayBar after = expectedToday(timeZone, weekReset, readAt, midnight);
        QVERIFY2(before != after, "the budget should change at midnight");

        QString error;
        const std::optional<double> drawn = waitForTip(todayTip(before), clock, midnight, &error);
        QVERIFY2(drawn, qPrintable(error));
        QString mismatch = checkIcon(todayIcon(before));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY2(clock.now() < midnight,
                 qPrintable(QStringLiteral("the app took until %1 s after midnight to draw its first numbers")
                                .arg(clock.now() - midnight)));

        const std::optional<double> rebased = waitForTip(todayTip(after), clock, midnight + 10, &error);
        QVERIFY2(rebased, qPrintable(error));
        qInfo("re-based by %.1f s after midnight", *rebased - midnight);
        mismatch = checkIcon(todayIcon(after));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // The new day asks for nothing: the five-minute tick is far off.
        QTest::qWait(3000);
        QVERIFY2(m_run->requestTimes.size() == 1, qPrintable(requestsAt(clock, midnight)));
    }

    // The wall clock jumps while the app runs: three hours forward to just before a
    // midnight, then three hours back over it. Each next redraw shows the budget of its
    // instant, the day change comes at the new midnight, and requests keep their spacing
    // (five seconds in this build): no burst after a jump, no hours of silence after
    // the clock went back.
    void wallClockJumps()
    {
        REQUIRE_LOOPBACK_PROVIDER();
        METERLINE_REQUIRE_TOOLS(toolsFor(TrayHost::statusNotifier));
        METERLINE_REQUIRE_FILES(QStringList{libfaketime});
        const QString zone = QStringLiteral("Europe/Berlin");
        const QTimeZone timeZone(zone.toUtf8());
        const double midnight =
            double(QDateTime(QDate(2026, 6, 16), QTime(0, 0), timeZone).toSecsSinceEpoch());
        const double weekReset = midnight + 2 * 86400 + 19 * 3600;
        const QString started =
            startUnderFakeClock(midnight - 3 * 3600 - 30, zone, weekReset, midnight + 3 * 3600);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        FakeWallClock &clock = *m_run->wallClock;
        QVERIFY2(waitForRequests(1, 20s), "the provider saw no request");
        const double readAt = clock.at(m_run->requestTimes.first());
        const meterline::TodayBar before = expectedToday(timeZone, weekReset, readAt, midnight - 1);
        const meterline::TodayBar after = expectedToday(timeZone, weekReset, readAt, midnight);
        QString error;
        QVERIFY2(waitForTip(todayTip(before), clock, midnight - 3 * 3600, &error), qPrintable(error));

        // Forward: the day-change timer was aimed three hours ahead. "Refresh now" goes
        // out at once (the last request was three hours ago by the clock), once the
        // spacing has passed in real time too.
        QTest::qWait(int(std::max(0.0, m_run->requestTimes.first() + 5.5 - nowSeconds()) * 1000));
        QVERIFY(clock.jump(3 * 3600));
        QVERIFY2(clock.now() < midnight - 10, "the app took too long to start");
        const QString clicked = clickRefreshNow();
        QVERIFY2(clicked.isEmpty(), qPrintable(clicked));
        QVERIFY2(waitForRequests(2, 10s), "\"Refresh now\" sent nothing after the clock went forward");
        QVERIFY2(waitForTip(todayTip(before), clock, midnight, &error), qPrintable(error));
        // The new midnight redraws by the timer alone.
        const std::optional<double> rebased = waitForTip(todayTip(after), clock, midnight + 10, &error);
        QVERIFY2(rebased, qPrintable(error));
        qInfo("re-based by %.1f s after the new midnight", *rebased - midnight);
        QString mismatch = checkIcon(todayIcon(after));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

        // Back over midnight: the next redraw (the menu opening) shows yesterday's budget
        // again, and "Refresh now" is held for the spacing from now, then sent.
        QVERIFY(clock.jump(-3 * 3600));
        const double backAt = clock.now();
        QVERIFY2(clickRefreshNow().isEmpty(), "could not click \"Refresh now\"");
        QVERIFY2(waitForTip(todayTip(before), clock, backAt + 5, &error), qPrintable(error));
        mismatch = checkIcon(todayIcon(before));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY2(waitForRequests(3, 15s), "\"Refresh now\" was held for hours after the clock went back");

        // No burst: past another spacing nothing more went out, and no two requests
        // came closer than the spacing.
        QTest::qWait(7000);
        QVERIFY2(m_run->requestTimes.size() == 3, qPrintable(requestsAt(clock, midnight)));
        for (qsizetype i = 1; i < m_run->requestTimes.size(); ++i) {
            const double gap = m_run->requestTimes[i] - m_run->requestTimes[i - 1];
            QVERIFY2(gap >= 4.9,
                     qPrintable(QStringLiteral("requests %1 and %2 %3 s apart").arg(i).arg(i + 1).arg(gap)));
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_Desktop.moc"
