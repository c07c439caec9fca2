#include "Settings.h"

#include <QSettings>
#include <QVariant>

namespace meterline {

namespace {
const QString iconModeKey = QStringLiteral("iconMode");
const QString iconColorsKey = QStringLiteral("iconColors");
const QString showDailyKey = QStringLiteral("showDaily");
const QString weeklyTargetKey = QStringLiteral("weeklyTarget");
const QString launchRegisteredKey = QStringLiteral("launchRegistered");
const QString sentKey = QStringLiteral("notificationsSent");
const QString accountsKey = QStringLiteral("accounts");

// A stored list of texts: an INI file gives a list of one back as a plain text.
QStringList storedList(const QSettings &store, const QString &key)
{
    const QVariant stored = store.value(key);
    if (stored.typeId() == QMetaType::QString)
        return {stored.toString()};
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    return {};
}

// The switch has no default case, so a compiler that warns about unhandled enumerators can point
// out a new kind that still needs a key.
QString switchKey(NotificationKind kind)
{
    switch (kind) {
    case NotificationKind::fiveHour:
        return QStringLiteral("notifyFiveHour");
    case NotificationKind::weekly:
        return QStringLiteral("notifyWeekly");
    case NotificationKind::budget:
        return QStringLiteral("notifyBudget");
    case NotificationKind::modelWeekly:
        return QStringLiteral("notifyModelWeekly");
    case NotificationKind::fiveHourReset:
        return QStringLiteral("notifyFiveHourReset");
    }
    return {};
}

// A stored boolean: a real one, or the text an INI file gives back for it.
std::optional<bool> storedBool(const QVariant &stored)
{
    // The type is tested first because QVariant::toBool turns nearly any non-empty text into true.
    // Here "yes", "True" or a number gives no answer, and the caller's default applies.
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text == QStringLiteral("true"))
            return true;
        if (text == QStringLiteral("false"))
            return false;
    }
    return std::nullopt;
}

// A stored choice's text; anything but a string reads as none.
QString storedText(const QSettings &store, const QString &key)
{
    // A number would convert to text if asked, so the type is checked before toString.
    const QVariant stored = store.value(key);
    return stored.typeId() == QMetaType::QString ? stored.toString() : QString();
}
} // namespace

IconMode Settings::iconMode(const QSettings &store)
{
    return iconModeFromRawValue(storedText(store, iconModeKey)).value_or(IconMode::automatic);
}

void Settings::setIconMode(QSettings &store, IconMode mode)
{
    store.setValue(iconModeKey, rawValue(mode));
}

IconColors Settings::iconColors(const QSettings &store)
{
    return iconColorsFromRawValue(storedText(store, iconColorsKey)).value_or(IconColors::automatic);
}

void Settings::setIconColors(QSettings &store, IconColors colors)
{
    store.setValue(iconColorsKey, rawValue(colors));
}

QString Settings::iconAccount(const QSettings &store)
{
    return storedText(store, QStringLiteral("iconAccount"));
}

void Settings::setIconAccount(QSettings &store, const QString &folder)
{
    if (folder.isEmpty())
        store.remove(QStringLiteral("iconAccount"));
    else
        store.setValue(QStringLiteral("iconAccount"), folder);
}

bool Settings::showDailyFrom(const QVariant &stored)
{
    // Even a stored number 0 reads as true here, since storedBool takes numbers for no answer.
    return storedBool(stored).value_or(true);
}

bool Settings::showDaily(const QSettings &store)
{
    return showDailyFrom(store.value(showDailyKey));
}

void Settings::setShowDaily(QSettings &store, bool on)
{
    store.setValue(showDailyKey, on);
}

double Settings::weeklyTargetFrom(const QVariant &stored)
{
    // No offered target is 0, so a value that can't be read matches nothing in the loop below and
    // ends at 90.
    double value = 0; // what nothing stored reads as
    switch (stored.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        value = stored.toDouble();
        break;
    case QMetaType::QString: {
        // An INI file gives numbers back as text.
        bool ok = false;
        const double parsed = stored.toString().trimmed().toDouble(&ok);
        value = ok ? parsed : 0;
        break;
    }
    default:
        break;
    }
    // Equality is exact because 80, 90 and 100 have exact doubles: the text "80.0" matches 80.
    // Other numbers are not moved to the nearest target, so 120 gives 90, not 100.
    for (const double allowed : allowedTargets) {
        if (value == allowed)
            return allowed;
    }
    return 90;
}

double Settings::weeklyTarget(const QSettings &store)
{
    return weeklyTargetFrom(store.value(weeklyTargetKey));
}

void Settings::setWeeklyTarget(QSettings &store, double target)
{
    // Stored as given: a target of 85 would be kept in the store but read back as 90.
    store.setValue(weeklyTargetKey, target);
}

NotificationSwitches notificationSwitches(const QSettings &store)
{
    // Starts with the defaults, so isOn below still gives a kind's default when its key holds no
    // boolean.
    NotificationSwitches switches;
    for (const NotificationKind kind : allNotificationKinds)
        switches.set(kind, storedBool(store.value(switchKey(kind))).value_or(switches.isOn(kind)));
    return switches;
}

void setNotificationOn(QSettings &store, NotificationKind kind, bool on)
{
    store.setValue(switchKey(kind), on);
}

QString sentNotificationsKey()
{
    return sentKey;
}

QStringList sentNotifications(const QSettings &store, const QString &key)
{
    return storedList(store, key);
}

QStringList sentNotifications(const QSettings &store)
{
    return sentNotifications(store, sentKey);
}

void setSentNotifications(QSettings &store, const QString &key, const QStringList &keys)
{
    // Written only when it changes: every write rewrites the whole settings file.
    if (sentNotifications(store, key) != keys)
        store.setValue(key, keys);
}

void setSentNotifications(QSettings &store, const QStringList &keys)
{
    setSentNotifications(store, sentKey, keys);
}

QStringList accountFolders(const QSettings &store)
{
    return storedList(store, accountsKey);
}

void setAccountFolders(QSettings &store, const QStringList &folders)
{
    if (folders.isEmpty())
        store.remove(accountsKey);
    else
        store.setValue(accountsKey, folders);
}

bool launchRegistered(const QSettings &store)
{
    return storedBool(store.value(launchRegisteredKey)).value_or(false);
}

void setLaunchRegistered(QSettings &store)
{
    store.setValue(launchRegisteredKey, true);
}

} // namespace meterline
