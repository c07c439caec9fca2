#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QDBusArgument;

namespace meterline::desktoptest {

// The IconPixmap wire form, a(iiay) with each picture ARGB32 in network byte order, as
// images of their own size; a malformed entry shows as a null image.
QList<QImage> decodeIconPixmaps(const QDBusArgument &argument);

// What a StatusNotifierItem host reads of a tray item, read the way a host reads it:
// through the watcher, the item's properties and its com.canonical.dbusmenu menu.
class StatusNotifier {
public:
    explicit StatusNotifier(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Whether the watcher is up with a host registered.
    bool hostRegistered(QString *error) const;
    // The items the watcher has registered ("service" or "service/path" each).
    QStringList registeredItems(QString *error) const;
    // Picks the registered item whose Id is `id` (an app's name); false (with `error`)
    // when there is none or more than one. Other items (a panel's own) are left alone.
    bool attach(const QString &id, QString *error);
    // Waits until an item with this Id is registered and picks it: looks again at every
    // registration the watcher announces, and once a second in case one was missed.
    // Gives up early once `keepWaiting` turns false (the app has ended).
    bool waitForItem(const QString &id, std::chrono::milliseconds timeout,
                     const std::function<bool()> &keepWaiting, QString *error);

    struct ToolTip {
        QString iconName;
        QList<QImage> images;
        QString title;
        QString subTitle;
    };

    // IconPixmap: every picture the item offers, as ARGB32 images of their own size.
    std::optional<QList<QImage>> iconPixmaps(QString *error) const;
    std::optional<ToolTip> toolTip(QString *error) const;
    QVariant property(const QString &name, QString *error) const;

    struct MenuItem {
        int id = 0;
        QVariantMap properties;
        QList<MenuItem> children;

        QString label() const { return properties.value(QStringLiteral("label")).toString(); }
        QString type() const { return properties.value(QStringLiteral("type")).toString(); }
        bool isSeparator() const { return type() == QStringLiteral("separator"); }
        // Absent properties take the dbusmenu defaults, as a host reads them.
        bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
        bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
        QString toggleType() const { return properties.value(QStringLiteral("toggle-type")).toString(); }
        int toggleState() const { return properties.value(QStringLiteral("toggle-state"), -1).toInt(); }
        QByteArray iconData() const { return properties.value(QStringLiteral("icon-data")).toByteArray(); }
        // The first child (at any depth) with this label.
        const MenuItem *find(const QString &label) const;
    };

    // What a host does when the user opens the menu: AboutToShow(0), then the whole
    // layout with GetLayout(0, -1, []).
    std::optional<MenuItem> openMenu(QString *error) const;
    // A click on the item, as the host sends it.
    bool click(int id, QString *error) const;

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
};

} // namespace meterline::desktoptest
