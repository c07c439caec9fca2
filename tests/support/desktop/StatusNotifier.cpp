/*
 * Talks over D-Bus to a tray item, in place of a tray, so a test can read what the app shows there
 * and use its menu. The watcher's list gives bus names and paths; attach() asks each listed item
 * for its Id and keeps the service and path of the single match. The property, tooltip, menu and
 * click calls all go to that pair, so attach() or waitForItem() has to succeed before them.
 * Failures travel through the `error` text, which is written on failure and not emptied on
 * success.
 */
#include "StatusNotifier.h"

#include "ChildProcess.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace meterline::desktoptest {

namespace {

// The limit for one call, not for a whole lookup: attach() makes one call per listed item, so
// three silent items can hold a single look for 15 s.
constexpr int callTimeoutMs = 5000;
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Returns the reply, or nullopt with `error` naming the method, target and D-Bus error. A success
// leaves `error` as it was, so callers that test it afterwards must pass it in empty.
std::optional<QDBusMessage> call(const QDBusConnection &bus, QDBusMessage message, QString *error)
{
    // The event loop keeps running meanwhile: servers in the caller's own process
    // (a fake provider) keep answering.
    const QDBusMessage reply = bus.call(message, QDBus::BlockWithGui, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("%1.%2 on %3%4 failed: %5 %6")
                     .arg(message.interface(), message.member(), message.service(), message.path(),
                          reply.errorName(), reply.errorMessage());
        return std::nullopt;
    }
    return reply;
}

// On failure the result is an invalid QVariant, which converts to false, an empty string or an
// empty list; only `error` tells that apart from a real value.
QVariant getProperty(const QDBusConnection &bus, const QString &service, const QString &path,
                     const QString &interface, const QString &name, QString *error)
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, path, propertiesInterface, QStringLiteral("Get"));
    get << interface << name;
    const auto reply = call(bus, get, error);
    if (!reply)
        return {};
    // Get wraps its result in a D-Bus variant, hence the two steps to the value inside. value(0)
    // yields an invalid QVariant when the reply has no arguments.
    return reply->arguments().value(0).value<QDBusVariant>().variant();
}

// Counts the watcher's announcements of new items.
class RegistrationCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    // The announced name is ignored: the count only tells waitForItem() that the list is worth
    // reading again.
    void registered(const QString &) { ++count; }
};

// Reads one menu node and, by recursion, everything below it. Reading moves the argument's
// position, so the fields must be taken in wire order: id, properties, then children.
StatusNotifier::MenuItem readMenuItem(const QDBusArgument &argument)
{
    StatusNotifier::MenuItem item;
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        // Children travel as an array of variants, each holding a node of the same shape, so each
        // is unwrapped before the recursive call.
        QDBusVariant child;
        argument >> child;
        item.children.append(readMenuItem(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return item;
}

} // namespace

// Leaves the argument just past the array, which lets toolTip() read on with the fields that
// follow the images.
QList<QImage> decodeIconPixmaps(const QDBusArgument &argument)
{
    QList<QImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        QImage image(width, height, QImage::Format_ARGB32);
        // Four bytes per pixel: a 22 by 22 icon must bring 1936 bytes. An entry that does not add
        // up becomes a null image rather than being dropped, so positions in the result still
        // match those sent. Its structure is already closed, so the loop can go on to the next
        // entry.
        if (width <= 0 || height <= 0 || data.size() != qsizetype(width) * height * 4) {
            images.append(QImage());
            continue;
        }
        const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uchar *p = bytes + 4 * (y * width + x);
                // The bytes come as alpha, red, green, blue whatever the machine's byte order, so
                // they are picked one by one: FF 10 20 30 becomes opaque with red 10, green 20,
                // blue 30.
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        images.append(image);
    }
    argument.endArray();
    return images;
}

// Searches depth first and returns the first match, so a submenu's entry wins over a later sibling
// with the same label. The item itself is not tested. The pointer leads into this tree and is
// valid only while the tree lives unchanged.
const StatusNotifier::MenuItem *StatusNotifier::MenuItem::find(const QString &wanted) const
{
    for (const MenuItem &child : children) {
        if (child.label() == wanted)
            return &child;
        if (const MenuItem *deeper = child.find(wanted))
            return deeper;
    }
    return nullptr;
}

// False means either no host or a failed call; `error` is set only for the latter.
bool StatusNotifier::hostRegistered(QString *error) const
{
    return getProperty(m_bus, watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                       QStringLiteral("IsStatusNotifierHostRegistered"), error)
        .toBool();
}

QStringList StatusNotifier::registeredItems(QString *error) const
{
    const QVariant items =
        getProperty(m_bus, watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                    QStringLiteral("RegisteredStatusNotifierItems"), error);
    // The list may arrive still marshalled or already as a string list; both are accepted.
    if (items.canConvert<QDBusArgument>()) {
        QStringList list;
        qvariant_cast<QDBusArgument>(items) >> list;
        return list;
    }
    return items.toStringList();
}

// Succeeds only when exactly one item has the Id. With none or several, the stored service and
// path are cleared, so an earlier attachment does not survive a failed call.
bool StatusNotifier::attach(const QString &id, QString *error)
{
    error->clear();
    const QStringList items = registeredItems(error);
    if (!error->isEmpty())
        return false;
    QStringList matching;
    QStringList others;
    for (const QString &entry : items) {
        // Either a bus name alone (the item at the default path), "name/path", or
        // "name@/path" (GNOME's AppIndicator extension).
        const qsizetype slash = entry.indexOf(u'/');
        // The path keeps its leading slash: ":1.42@/org/item" splits into ":1.42@" and
        // "/org/item", and the "@" is then chopped off the name.
        QString service = slash < 0 ? entry : entry.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
        if (slash > 0 && service.endsWith(u'@'))
            service.chop(1);
        QString ignored; // an item that has just gone answers no more
        const QString itemId =
            getProperty(m_bus, service, path, itemInterface, QStringLiteral("Id"), &ignored).toString();
        if (itemId == id) {
            matching << entry;
            m_service = service;
            m_path = path;
        } else {
            others << QStringLiteral("%1 (Id \"%2\")").arg(entry, itemId);
        }
    }
    if (matching.size() == 1)
        return true;
    m_service.clear();
    m_path.clear();
    *error = matching.isEmpty() ? QStringLiteral("no item with Id \"%1\" among the watcher's %2 item(s): %3")
                                      .arg(id)
                                      .arg(items.size())
                                      .arg(others.join(QStringLiteral(", ")))
                                : QStringLiteral("%1 items with Id \"%2\": %3")
                                      .arg(matching.size())
                                      .arg(id, matching.join(QStringLiteral(", ")));
    return false;
}

// Looks at once, then again after an announcement or when a second has passed. Each look goes
// through attach(), which resets `error`, so after a timeout the text describes the last look.
bool StatusNotifier::waitForItem(const QString &id, std::chrono::milliseconds timeout,
                                 const std::function<bool()> &keepWaiting, QString *error)
{
    RegistrationCounter counter;
    // Subscribed before the first look, so an item that registers between that look and the next
    // is still noticed.
    m_bus.connect(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                  QStringLiteral("StatusNotifierItemRegistered"), &counter, SLOT(registered(QString)));
    // No count equals -1, so the first pass always looks.
    int seen = -1;
    QDeadlineTimer nextLook(0);
    bool found = false;
    pollUntil(
        [&] {
            // Returning true ends the polling while `found` is still false, for example when the
            // caller sees that the app has died.
            if (!keepWaiting())
                return true;
            if (counter.count == seen && !nextLook.hasExpired())
                return false;
            // Taken before attach(), whose calls keep the event loop running: an announcement that
            // comes in meanwhile makes the count differ and triggers another look.
            seen = counter.count;
            nextLook.setRemainingTime(1000);
            found = attach(id, error);
            return found;
        },
        timeout, 2ms);
    m_bus.disconnect(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                     QStringLiteral("StatusNotifierItemRegistered"), &counter, SLOT(registered(QString)));
    if (!found && error->isEmpty())
        *error = QStringLiteral("no item with Id \"%1\" was registered").arg(id);
    return found;
}

QVariant StatusNotifier::property(const QString &name, QString *error) const
{
    return getProperty(m_bus, m_service, m_path, itemInterface, name, error);
}

// `error` must be empty on entry here, and in toolTip(), openMenu() and click(): any text in it
// counts as a failed read.
std::optional<QList<QImage>> StatusNotifier::iconPixmaps(QString *error) const
{
    const QVariant value = property(QStringLiteral("IconPixmap"), error);
    if (!error->isEmpty())
        return std::nullopt;
    return decodeIconPixmaps(qvariant_cast<QDBusArgument>(value));
}

std::optional<StatusNotifier::ToolTip> StatusNotifier::toolTip(QString *error) const
{
    const QVariant value = property(QStringLiteral("ToolTip"), error);
    if (!error->isEmpty())
        return std::nullopt;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    ToolTip tip;
    // The order is fixed by the wire format: icon name, images, title, subtitle.
    argument.beginStructure();
    argument >> tip.iconName;
    tip.images = decodeIconPixmaps(argument);
    argument >> tip.title >> tip.subTitle;
    argument.endStructure();
    return tip;
}

std::optional<StatusNotifier::MenuItem> StatusNotifier::openMenu(QString *error) const
{
    const QVariant menuPath = property(QStringLiteral("Menu"), error);
    if (!error->isEmpty())
        return std::nullopt;
    const QString path = menuPath.value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        *error = QStringLiteral("the item offers no menu");
        return std::nullopt;
    }
    QDBusMessage aboutToShow =
        QDBusMessage::createMethodCall(m_service, path, menuInterface, QStringLiteral("AboutToShow"));
    // Item 0 is the menu's root. The app is told before the layout is fetched, as a tray does on
    // opening, so it can update its entries first.
    aboutToShow << 0;
    if (!call(m_bus, aboutToShow, error))
        return std::nullopt;
    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(m_service, path, menuInterface, QStringLiteral("GetLayout"));
    // From the root, with no depth limit (-1) and no property filter (the empty list).
    getLayout << 0 << -1 << QStringList();
    const auto reply = call(m_bus, getLayout, error);
    if (!reply)
        return std::nullopt;
    // Argument 0 is the layout's revision; the tree is argument 1.
    return readMenuItem(qvariant_cast<QDBusArgument>(reply->arguments().value(1)));
}

// `id` is a MenuItem's id from openMenu(). True means the app answered the event, not that the
// action behind the entry has finished.
bool StatusNotifier::click(int id, QString *error) const
{
    const QVariant menuPath = property(QStringLiteral("Menu"), error);
    if (!error->isEmpty())
        return false;
    QDBusMessage event = QDBusMessage::createMethodCall(m_service, menuPath.value<QDBusObjectPath>().path(),
                                                        menuInterface, QStringLiteral("Event"));
    // The types make up the call's signature: the data must be a variant and the timestamp
    // unsigned, hence QDBusVariant and 0u.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return call(m_bus, event, error).has_value();
}

} // namespace meterline::desktoptest

#include "StatusNotifier.moc"
