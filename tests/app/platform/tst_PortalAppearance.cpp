/*
 * Runs PortalAppearance against a fake settings portal on a private message bus and checks the
 * colour scheme it reports while the portal answers, signals a change, arrives late or leaves. The
 * portal tests connect twice to that bus, once as the desktop that owns the portal's name and once
 * as the app, so calls and signals really cross it. Both ends live in the test's thread, so
 * nothing arrives until a wait runs the event loop. The GNOME test needs no portal: it checks how
 * a desktop string decides on the dark panel.
 */
#include "PrivateBus.h"
#include "RequireInstalled.h"
#include "platform/linux/PortalAppearance.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace meterline;

using Scheme = std::optional<ColorScheme>;

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString appearance = QStringLiteral("org.freedesktop.appearance");

// The desktop portal's settings interface, as xdg-desktop-portal serves it: ReadOne
// (version 2) gives the value, the older Read gives it inside one more variant.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Kept as quint32 because the D-Bus type of a variant follows its C++ type: this goes out as
    // an unsigned 32-bit integer.
    quint32 scheme = 0;
    bool readOneKnown = true; // false: a portal from before ReadOne
    bool hasScheme = true;    // false: a backend that does not know the key

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &nameSpace, const QString &key)
    {
        if (!readOneKnown) {
            // Once an error reply is sent, Qt D-Bus ignores what the slot returns, so the empty
            // value below does not reach the caller.
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
            return {};
        }
        return value(nameSpace, key);
    }
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        const QDBusVariant inner = value(nameSpace, key);
        // With scheme 1 the caller gets a variant holding a variant holding 1, one layer more than
        // from ReadOne. If value() has already sent an error, this wrapper is ignored too.
        return QDBusVariant(QVariant::fromValue(inner));
    }

Q_SIGNALS:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    QDBusVariant value(const QString &nameSpace, const QString &key)
    {
        if (!hasScheme || nameSpace != appearance || key != QStringLiteral("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(scheme));
    }
};

// Serves `portal` under the portal's name on `bus`.
bool serve(QDBusConnection &bus, FakePortal &portal)
{
    // The object goes up before the name is taken, so a client that reacts to the name's arrival
    // already finds something to ask. If the first step fails, && leaves the name alone.
    return bus.registerObject(portalPath, &portal,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus.interface()->registerService(portalService).value() ==
               QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

class TestPortalAppearance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // QTest calls this before every data row as well as every plain test, so no name or object
        // from an earlier row is still on the bus.
        m_bus = std::make_unique<test::PrivateBus>();
        if (!m_bus->isUp())
            METERLINE_MISSING(QStringLiteral("dbus-daemon"));
    }
    void cleanup() { m_bus.reset(); }

    void readsTheScheme_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<bool>("readOneKnown");
        QTest::addColumn<Scheme>("scheme");
        // Both methods share the same expected values: the rows with readOne false pass only if
        // the app falls back to Read and unwraps the extra variant.
        for (const bool readOne : {true, false}) {
            const char *method = readOne ? "ReadOne" : "Read only";
            QTest::addRow("%s, 0", method) << 0u << readOne << Scheme(ColorScheme::noPreference);
            QTest::addRow("%s, 1", method) << 1u << readOne << Scheme(ColorScheme::preferDark);
            QTest::addRow("%s, 2", method) << 2u << readOne << Scheme(ColorScheme::preferLight);
            // A value from a later version of the setting says nothing we know.
            QTest::addRow("%s, 3", method) << 3u << readOne << Scheme(ColorScheme::noPreference);
        }
    }
    void readsTheScheme()
    {
        QFETCH(quint32, value);
        QFETCH(bool, readOneKnown);
        QFETCH(Scheme, scheme);
        QDBusConnection desktop = m_bus->connect(QStringLiteral("desktop"));
        FakePortal portal;
        portal.scheme = value;
        portal.readOneKnown = readOneKnown;
        QVERIFY(serve(desktop, portal));

        PortalAppearance watched(m_bus->connect(QStringLiteral("app")), QString());
        QSignalSpy changed(&watched, &Appearance::changed);
        QCOMPARE(watched.colorScheme(), std::nullopt); // never waits for the answer
        // The fake portal can answer only from here on. The spy was attached after the constructor
        // but misses nothing, and going from no value to noPreference counts as a change too.
        QVERIFY(changed.wait(5000));
        QCOMPARE(watched.colorScheme(), scheme);
        QVERIFY(!watched.alwaysDarkPanel());
    }

    void followsSettingChanged()
    {
        QDBusConnection desktop = m_bus->connect(QStringLiteral("desktop"));
        FakePortal portal;
        QVERIFY(serve(desktop, portal));
        PortalAppearance watched(m_bus->connect(QStringLiteral("app")), QString());
        QSignalSpy changed(&watched, &Appearance::changed);
        QTRY_COMPARE(watched.colorScheme(), Scheme(ColorScheme::noPreference));
        QCOMPARE(changed.size(), 1);

        // portal.scheme stays 0 throughout this test, so preferDark can come only from the value
        // the signal carries, not from reading the setting again.
        Q_EMIT portal.SettingChanged(appearance, QStringLiteral("color-scheme"), QDBusVariant(1u));
        QTRY_COMPARE(watched.colorScheme(), Scheme(ColorScheme::preferDark));
        QCOMPARE(changed.size(), 2);
        // Other settings change nothing, nor does the same value again.
        Q_EMIT portal.SettingChanged(appearance, QStringLiteral("accent-color"), QDBusVariant(2u));
        Q_EMIT portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"),
                                     QStringLiteral("color-scheme"), QDBusVariant(QStringLiteral("default")));
        Q_EMIT portal.SettingChanged(appearance, QStringLiteral("color-scheme"), QDBusVariant(1u));
        // This real change closes the series. Signals from one sender arrive in order, so once
        // preferLight shows, the three before it have been handled, and a count of 3 proves they
        // were ignored.
        Q_EMIT portal.SettingChanged(appearance, QStringLiteral("color-scheme"), QDBusVariant(2u));
        QTRY_COMPARE(watched.colorScheme(), Scheme(ColorScheme::preferLight));
        QCOMPARE(changed.size(), 3);
    }

    void portalStartingLaterAndLeaving()
    {
        PortalAppearance watched(m_bus->connect(QStringLiteral("app")), QString());
        QSignalSpy changed(&watched, &Appearance::changed);
        QTest::qWait(200); // no portal: nothing to tell, and nothing is started for it
        QCOMPARE(changed.size(), 0);
        QCOMPARE(watched.colorScheme(), std::nullopt);

        QDBusConnection desktop = m_bus->connect(QStringLiteral("desktop"));
        FakePortal portal;
        portal.scheme = 1;
        QVERIFY(serve(desktop, portal));
        QTRY_COMPARE(watched.colorScheme(), Scheme(ColorScheme::preferDark));

        // Only the name goes; the object stays registered. The value must therefore be dropped
        // because the name lost its owner.
        QVERIFY(desktop.interface()->unregisterService(portalService).value());
        QTRY_COMPARE(watched.colorScheme(), std::nullopt);
    }

    void portalWithoutTheSetting()
    {
        QDBusConnection desktop = m_bus->connect(QStringLiteral("desktop"));
        FakePortal portal;
        portal.hasScheme = false;
        QVERIFY(serve(desktop, portal));
        PortalAppearance watched(m_bus->connect(QStringLiteral("app")), QString());
        QSignalSpy changed(&watched, &Appearance::changed);
        // A signal that should not come gives nothing to wait for, so a fixed time has to pass for
        // the error replies to arrive.
        QTest::qWait(300);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(watched.colorScheme(), std::nullopt);
    }

    void gnome_data()
    {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<bool>("gnome");
        QTest::newRow("GNOME") << "GNOME" << true;
        // The string is a colon-separated list and one entry equal to GNOME is enough. The last
        // row shows that a substring is not: GNOME-Flashback must give false.
        QTest::newRow("Ubuntu") << "ubuntu:GNOME" << true;
        QTest::newRow("KDE") << "KDE" << false;
        QTest::newRow("XFCE") << "XFCE" << false;
        QTest::newRow("sway") << "sway" << false;
        QTest::newRow("unset") << "" << false;
        QTest::newRow("a name containing it") << "GNOME-Flashback" << false;
    }
    void gnome()
    {
        QFETCH(QString, currentDesktop);
        QFETCH(bool, gnome);
        const PortalAppearance watched(m_bus->connect(QStringLiteral("app")), currentDesktop);
        QCOMPARE(watched.alwaysDarkPanel(), gnome);
    }

private:
    std::unique_ptr<test::PrivateBus> m_bus;
};

QTEST_GUILESS_MAIN(TestPortalAppearance)
#include "tst_PortalAppearance.moc"
