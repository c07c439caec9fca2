#pragma once

// Fakes at the app's seams: the client behind the controller, the clock and the
// platform pieces.

#include "Clock.h"
#include "UsageClient.h"
#include "platform/Appearance.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/Updater.h"
#include "platform/UrlOpener.h"
#include "platform/WakeWatcher.h"

#include <QList>
#include <QPromise>
#include <QUrl>

#include <deque>
#include <memory>

namespace meterline::fakes {

class Clock : public meterline::Clock {
public:
    explicit Clock(Instant at) : at(at) {}
    Instant now() const override { return at; }
    Instant at;
};

// Records every refresh; each one waits until the test answers it.
class Client : public UsageRefresher {
public:
    struct Call {
        Instant now;
        bool force;
    };
    QFuture<UsageState> refresh(Instant now, bool force) override
    {
        calls.append({now, force});
        promises.emplace_back();
        QPromise<UsageState> &promise = promises.back();
        promise.start();
        return promise.future();
    }
    // Answers the `index`th call (in call order) with `state`.
    void answer(qsizetype index, const UsageState &state)
    {
        QPromise<UsageState> &promise = promises.at(index);
        promise.addResult(state);
        promise.finish();
    }
    QList<Call> calls;
    std::deque<QPromise<UsageState>> promises;
};

class LoginItem : public meterline::LoginItem {
public:
    LoginItemStatus status() const override { return current; }
    bool registerItem() override
    {
        ++registers;
        if (succeed)
            current = LoginItemStatus::enabled;
        return succeed;
    }
    bool unregisterItem() override
    {
        ++unregisters;
        if (succeed)
            current = LoginItemStatus::notRegistered;
        return succeed;
    }
    void openSettings() override { ++settingsOpened; }

    LoginItemStatus current = LoginItemStatus::notRegistered;
    bool succeed = true;
    int registers = 0;
    int unregisters = 0;
    int settingsOpened = 0;
};

class UrlOpener : public meterline::UrlOpener {
public:
    void open(const QUrl &url) override { opened.append(url); }
    QList<QUrl> opened;
};

class Updater : public meterline::Updater {
public:
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

// The desktop's colour scheme as the test sets it; `set` announces the change.
class Appearance : public meterline::Appearance {
public:
    std::optional<ColorScheme> colorScheme() const override { return scheme; }
    bool alwaysDarkPanel() const override { return gnome; }
    void set(std::optional<ColorScheme> newScheme, bool newGnome = false)
    {
        scheme = newScheme;
        gnome = newGnome;
        Q_EMIT changed();
    }
    std::optional<ColorScheme> scheme;
    bool gnome = false;
};

// Records what it is asked to show; hands it to the fallback instead when told to
// behave as a desktop without a notification service.
class Notifier : public meterline::Notifier {
public:
    void show(const Notification &notification, const Fallback &fallback) override
    {
        shown.append(notification);
        if (withoutService && fallback)
            fallback(notification);
    }
    QList<Notification> shown;
    bool withoutService = false;
};

class WakeWatcher : public meterline::WakeWatcher {
public:
    void wake() { Q_EMIT woke(); }
};

} // namespace meterline::fakes
