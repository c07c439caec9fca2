#pragma once

namespace meterline {

// How the platform reports the app's login item. Only `enabled` and
// `requiresApproval` change what the menu shows.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The app as an item that the desktop starts at login.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual LoginItemStatus status() const = 0;
    // Both report success; callers drop failures (no message, no retry).
    virtual bool registerItem() = 0;
    virtual bool unregisterItem() = 0;
    // Where the user approves login items, for platforms that ask for approval.
    virtual void openSettings() = 0;
};

} // namespace meterline
