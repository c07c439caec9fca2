#pragma once

// When to warn: the thresholds each kind of notification watches, and which crossings
// have been announced. A pure function of the numbers and the keys already sent; it
// reads no clock and keeps no state of its own, so the caller stores the keys it
// hands back (they survive a restart) and passes them in next time.

#include "DailyBudget.h"
#include "DateFormats.h"
#include "Usage.h"
#include "platform/Notifier.h"

#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace meterline {

// Every kind, in the menu's order.
inline constexpr std::array<NotificationKind, 5> allNotificationKinds{
    NotificationKind::fiveHour, NotificationKind::weekly, NotificationKind::budget,
    NotificationKind::modelWeekly, NotificationKind::fiveHourReset};

// Which kinds the user has on.
struct NotificationSwitches {
    std::array<bool, allNotificationKinds.size()> on{true, true, true, true, false};

    bool isOn(NotificationKind kind) const { return on[static_cast<std::size_t>(kind)]; }
    void set(NotificationKind kind, bool value) { on[static_cast<std::size_t>(kind)] = value; }
    friend bool operator==(const NotificationSwitches &, const NotificationSwitches &) = default;
};

struct CrossingInputs {
    // False after a failed refresh: old numbers neither warn nor repeat a warning.
    bool fresh = false;
    Instant now;
    std::optional<UsageWindow> fiveHour;
    std::optional<UsageWindow> week;
    std::vector<ModelWeek> modelWeeks; // the model-scoped weekly windows
    std::optional<TodayBar> today;     // absent: no budget for today
    Instant localDayStart;             // the start of today's local date: today's budget's instance
    double weeklyTarget = 90;
    NotificationSwitches switches;
    QStringList sent; // the keys announced before, as stored
    const DateFormats *formats = nullptr;
};

struct CrossingResult {
    std::vector<Notification> notifications; // to show, in this order
    QStringList sent;                        // the keys to store: the old ones still of use, and the new
};

// The thresholds: the five-hour window at 80% and 95%, the weekly window at the
// weekly target, today's "left" at 0%, a model's weekly window at 90%, and the reset
// of a five-hour window that was warned about. Each crossing is announced once per
// window instance (its reset instant; the local day for today's budget), so numbers
// that wobble around a threshold, a restart, or a refresh that finds the same numbers
// announce nothing new. A window jumping past several thresholds gets one warning,
// for the highest. A kind that is off announces nothing and marks nothing, so turning
// it on while above its threshold announces the crossing once.
CrossingResult crossings(const CrossingInputs &in);

// The five-hour window's thresholds, in percent.
inline constexpr std::array<double, 2> fiveHourThresholds{80, 95};
// A model's weekly window warns at this percentage.
inline constexpr double modelWeekThreshold = 90;

} // namespace meterline
