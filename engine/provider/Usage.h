#pragma once

#include "Instant.h"

#include <QString>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

class QDebug;

namespace meterline {

// The bounds a number must keep to be taken as usage, wherever it comes from (the
// provider's answer, the state file another process wrote): a utilization is a finite
// percentage of at most 1000 either way (a little out of 0..100 is kept as reported), and
// an instant lies within the years 1 to 9999 an Internet date-time names. Anything beyond
// is no reading, and would reach integer conversions absurd.
bool isUsageUtilization(double percent);
bool isUsageInstant(Instant at);

// The longest wait a rate limit may ask for; a longer retry-after is shortened to it.
inline constexpr double maxRetrySeconds = 3600;

// One rolling usage window as the provider reports it.
struct UsageWindow {
    double utilization = 0;
    std::optional<Instant> resetsAt;

    friend bool operator==(const UsageWindow &, const UsageWindow &) = default;
};

// A weekly window of one model's own: Sonnet and Opus from the answer's older members,
// any model from its `limits`. The name is shown as it is.
struct ModelWeek {
    QString name;
    UsageWindow window;
    bool binding = false; // the limit that binds the account now

    friend bool operator==(const ModelWeek &, const ModelWeek &) = default;
};

// A model's name as the provider gives it, fit to show: no control or format characters
// (a line break or a direction override would garble a menu row or a terminal line),
// trimmed, at most 24 characters. Empty when nothing usable is left.
QString modelName(const QString &raw);

// No more model weeks than this are kept from one answer.
inline constexpr std::size_t maxModelWeeks = 8;

// The answer's older member that holds the week of the model named `name` (any letter
// case): "seven_day_sonnet" for "Sonnet", "seven_day_opus" for "Opus"; empty for others.
QString legacyModelKey(const QString &name);
// The names the older members are shown under, in the order they are read.
inline constexpr std::pair<const char *, const char *> legacyModelWeeks[] = {{"seven_day_sonnet", "Sonnet"},
                                                                             {"seven_day_opus", "Opus"}};

// An amount of money as the provider writes it: whole minor units, of which 10^exponent
// make one unit of the currency (1234 with exponent 2: 12.34).
struct MoneyAmount {
    std::int64_t minor = 0;
    int exponent = 0;

    double value() const;

    friend bool operator==(const MoneyAmount &, const MoneyAmount &) = default;
};

// The amounts an answer can carry: up to 10^15 minor units, an exponent of 0 to 6.
inline constexpr std::int64_t maxAmountMinor = 1'000'000'000'000'000;
inline constexpr int maxAmountExponent = 6;

// The usage credits spent this month, in one currency, and the monthly cap once set.
struct Spend {
    QString currency; // the ISO 4217 code: three capital letters
    MoneyAmount used;
    std::optional<MoneyAmount> limit;
    // The used share of the cap in percent: as reported, else from the amounts; absent
    // without either.
    std::optional<double> percent;

    friend bool operator==(const Spend &, const Spend &) = default;
};

// One successful answer of the provider.
struct UsageSnapshot {
    // Absent only for a seat that reports no window at all, only its spend.
    std::optional<UsageWindow> week;
    std::optional<UsageWindow> fiveHour;
    // Only the models the answer reports a well-formed window for: those of `limits` in
    // the answer's order, then the older members' not named there. Never one name twice.
    std::vector<ModelWeek> modelWeeks;
    // Whether the week or the five-hour window is the limit that binds now.
    bool weekBinding = false;
    bool fiveHourBinding = false;
    // The used share of the usage credits in percent, when they are on and reported,
    // from the older member; only without `spend`.
    std::optional<double> credits;
    // The usage credits in money, when they are on and reported.
    std::optional<Spend> spend;

    friend bool operator==(const UsageSnapshot &, const UsageSnapshot &) = default;
};

enum class Plan { pro, other };

// The borrowed login. It has no equality, and every text form is redacted so the
// token cannot reach a log, a console or a test's failure output by accident.
class Credential {
public:
    Credential(QString accessToken, std::optional<Instant> expiresAt, Plan plan)
        : m_accessToken(std::move(accessToken)), m_expiresAt(expiresAt), m_plan(plan)
    {}

    const QString &accessToken() const { return m_accessToken; }
    std::optional<Instant> expiresAt() const { return m_expiresAt; }
    Plan plan() const { return m_plan; }

    static QString description() { return QStringLiteral("Credential(redacted)"); }
    static QString debugDescription() { return description(); }

    bool operator==(const Credential &) const = delete;

private:
    QString m_accessToken;
    std::optional<Instant> m_expiresAt;
    Plan m_plan;
};

std::ostream &operator<<(std::ostream &out, const Credential &);
QDebug operator<<(QDebug out, const Credential &);

// Why the last refresh did not produce fresh numbers.
class Problem {
public:
    enum class Kind { rateLimited, noLogin, loginExpired, unauthorized, badShape, offline };

    static Problem rateLimited(Instant until) { return Problem(Kind::rateLimited, until); }
    // `unreadableFile`: the login file that is there but could not be read, when that
    // is why; the status line names it.
    static Problem noLogin(QString unreadableFile = {})
    {
        Problem problem(Kind::noLogin);
        problem.m_file = std::move(unreadableFile);
        return problem;
    }
    static Problem loginExpired() { return Problem(Kind::loginExpired); }
    static Problem unauthorized() { return Problem(Kind::unauthorized); }
    static Problem badShape() { return Problem(Kind::badShape); }
    static Problem offline() { return Problem(Kind::offline); }

    Kind kind() const { return m_kind; }
    // Only meaningful for rateLimited.
    Instant until() const { return m_until; }
    // Only meaningful for noLogin: the login file that could not be read, or empty.
    const QString &unreadableFile() const { return m_file; }

    friend bool operator==(const Problem &a, const Problem &b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::rateLimited || a.m_until == b.m_until) &&
               a.m_file == b.m_file;
    }

private:
    explicit Problem(Kind kind, Instant until = Instant()) : m_kind(kind), m_until(until) {}
    Kind m_kind;
    Instant m_until;
    QString m_file;
};

// Where the numbers shown came from.
enum class NumbersSource {
    provider,   // the provider's answer to a request of ours
    claudeCode, // Claude Code's status line (`meterline statusline`): no request, no login
};

// What the usage client knows after its latest refresh.
struct UsageState {
    std::optional<UsageSnapshot> snapshot;
    std::optional<Instant> fetchedAt;
    std::optional<Problem> problem;
    Plan plan = Plan::other;
    // A refresh the user asked for that waits for the 60-second spacing: the instant it
    // may go out. The client sends it when refreshed at or after that instant.
    std::optional<Instant> heldUntil;
    // The folder our processes share the state through, when this process could not keep
    // its attempts there: they then bind only itself, and the status line says so.
    QString unsharedFolder;
    // Where the numbers fetched at `fetchedAt` came from.
    NumbersSource source = NumbersSource::provider;
    // With numbers from Claude Code, whose status line lacks them: when the model weeks
    // and the usage credits were last fetched from the provider.
    std::optional<Instant> providerFetchedAt;

    friend bool operator==(const UsageState &, const UsageState &) = default;
};

// One stored sample of the weekly window.
struct Reading {
    Instant at;
    double util = 0;

    friend bool operator==(const Reading &, const Reading &) = default;
};

// Text forms for test failure messages and debugging; none of them can carry a token.
QString toString(const Problem &);
QString toString(const UsageState &);
QDebug operator<<(QDebug out, const Problem &);
QDebug operator<<(QDebug out, const UsageState &);
QDebug operator<<(QDebug out, const Reading &);

} // namespace meterline
