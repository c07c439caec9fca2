#pragma once

#include <QString>

#include <functional>

namespace meterline {

// What a notification warns about. Each kind is one switch in the menu, and a newer
// notification of a kind takes the place of the older one on screen.
enum class NotificationKind {
    fiveHour,      // the five-hour window at 80%, then at 95%
    weekly,        // the weekly window at the weekly target
    budget,        // today's share of the weekly target used up
    modelWeekly,   // a model's own weekly window at 90%
    fiveHourReset, // the five-hour window warned about has reset
};

// The freedesktop urgency levels, by value.
enum class Urgency { low = 0, normal = 1, critical = 2 };

struct Notification {
    NotificationKind kind = NotificationKind::fiveHour;
    QString key; // the crossing it announces, as kept among the sent keys
    QString title;
    QString body;
    Urgency urgency = Urgency::normal;

    friend bool operator==(const Notification &, const Notification &) = default;
};

// Puts notifications on the desktop. `show` never waits for the desktop; where it has
// no notification service, `fallback` gets the notification instead (on the main
// thread, at once or once the desktop has answered), and where that shows nothing
// either the notification is dropped without an error.
class Notifier {
public:
    using Fallback = std::function<void(const Notification &)>;

    virtual ~Notifier() = default;
    virtual void show(const Notification &notification, const Fallback &fallback) = 0;
};

} // namespace meterline
