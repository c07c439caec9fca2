#pragma once

#include "platform/Appearance.h"

#include <QDBusConnection>
#include <QDBusVariant>

class QDBusServiceWatcher;

namespace meterline {

// The colour scheme from the desktop portal's settings (namespace
// "org.freedesktop.appearance", key "color-scheme") on the session bus, kept up to date
// from its SettingChanged signal and read again whenever the portal (re)starts; and
// GNOME, whose top bar is dark in either theme, from XDG_CURRENT_DESKTOP.
class PortalAppearance : public Appearance {
    Q_OBJECT
public:
    // `currentDesktop`: the value of XDG_CURRENT_DESKTOP (a colon-separated list).
    PortalAppearance(const QDBusConnection &session, const QString &currentDesktop,
                     QObject *parent = nullptr);

    std::optional<ColorScheme> colorScheme() const override { return m_scheme; }
    bool alwaysDarkPanel() const override { return m_gnome; }

    // A color-scheme value as the portal sends it (a uint32, maybe inside variants).
    static std::optional<ColorScheme> schemeFrom(const QVariant &value);

private Q_SLOTS:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(bool oldMethod);
    void set(std::optional<ColorScheme> scheme);

    QDBusConnection m_session;
    QDBusServiceWatcher *m_portalWatch = nullptr;
    std::optional<ColorScheme> m_scheme;
    bool m_gnome = false;
    int m_reads = 0; // answers of earlier reads that arrive late are dropped
};

} // namespace meterline
