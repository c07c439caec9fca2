#include "PortalAppearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace meterline {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");
} // namespace

PortalAppearance::PortalAppearance(const QDBusConnection &session, const QString &currentDesktop,
                                   QObject *parent)
    : Appearance(parent), m_session(session)
{
    for (const QString &desktop : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        if (desktop.compare(QStringLiteral("GNOME"), Qt::CaseInsensitive) == 0)
            m_gnome = true;
    }
    if (!m_session.isConnected())
        return;
    m_session.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(settingChanged(QString, QString, QDBusVariant)));
    // A portal that starts (or restarts) later is read then; one that goes leaves no
    // preference behind.
    m_portalWatch = new QDBusServiceWatcher(
        portalService, m_session,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_portalWatch, &QDBusServiceWatcher::serviceRegistered, this, [this] { read(false); });
    connect(m_portalWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        ++m_reads;
        set(std::nullopt);
    });
    read(false);
}

std::optional<ColorScheme> PortalAppearance::schemeFrom(const QVariant &value)
{
    QVariant v = value;
    // Read wraps the value in one variant more than ReadOne and the signal do.
    for (int depth = 0; depth < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    if (v.userType() != QMetaType::UInt && v.userType() != QMetaType::Int)
        return std::nullopt;
    switch (v.toUInt()) {
    case 1:
        return ColorScheme::preferDark;
    case 2:
        return ColorScheme::preferLight;
    default:
        return ColorScheme::noPreference;
    }
}

void PortalAppearance::read(bool oldMethod)
{
    // ReadOne came with version 2 of the interface; older portals have only Read.
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                       oldMethod ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << appearanceNamespace << schemeKey;
    // Never activates a portal that is not running: at login it may still be starting,
    // and the watch above reads it once it is there.
    call.setAutoStartService(false);
    const int serial = ++m_reads;
    auto *pending = new QDBusPendingCallWatcher(m_session.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, serial, oldMethod] {
        pending->deleteLater();
        if (serial != m_reads)
            return;
        const QDBusPendingReply<QDBusVariant> reply = *pending;
        if (reply.isError()) {
            if (!oldMethod && reply.error().type() == QDBusError::UnknownMethod)
                read(true);
            return;
        }
        set(schemeFrom(QVariant::fromValue(reply.value())));
    });
}

void PortalAppearance::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != appearanceNamespace || key != schemeKey)
        return;
    ++m_reads; // news newer than any answer still on its way
    set(schemeFrom(QVariant::fromValue(value)));
}

void PortalAppearance::set(std::optional<ColorScheme> scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT changed();
}

} // namespace meterline
