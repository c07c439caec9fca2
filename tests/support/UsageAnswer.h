#pragma once

// The body of a usage answer, built member by member in the order the provider writes
// them, so that a test states only what it is about: the windows, a model's week, a
// `limits` entry, a member that real answers carry and that must be ignored.
//
//   UsageAnswer().fiveHour(33, resets).week(61, weekResets).json()
//
// Answers that test the parser on one exact text (a number as text, a cut-off body)
// stay written out where they are tested.

#include "Instant.h"
#include "Iso8601.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QPair>
#include <QString>

#include <cmath>
#include <optional>

namespace meterline::test {

// A number as the provider writes it: as short as it reads back exactly.
inline QByteArray jsonNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

// A JSON string of plain text (test texts need no escapes beyond quotes and backslashes).
inline QByteArray jsonString(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

// A reset time as real answers carry it: UTC with microseconds and "+00:00".
inline QByteArray providerTime(Instant instant)
{
    const double seconds = unixSeconds(instant);
    const double whole = std::floor(seconds);
    const auto micros = qint64(std::llround((seconds - whole) * 1e6));
    const QByteArray base = formatInternetDateTimeUtc(instantFromUnixSeconds(whole)).toLatin1();
    return base.left(base.size() - 1) + '.' +
           QByteArray::number(qMin<qint64>(micros, 999999)).rightJustified(6, '0') + "+00:00";
}

// A window's or a limit's `resets_at`: an instant ("2025-03-10T00:00:00Z"), text as
// given, `null` (std::nullopt), or no member at all (Reset::absent()).
class Reset {
public:
    Reset(std::nullopt_t) : m_json("null") {}
    Reset(Instant instant) : m_json('"' + formatInternetDateTimeUtc(instant).toLatin1() + '"') {}
    Reset(const char *text) : m_json(jsonString(QString::fromUtf8(text))) {}
    Reset(const QString &text) : m_json(jsonString(text)) {}
    Reset(const QByteArray &text) : m_json(jsonString(QString::fromUtf8(text))) {}
    static Reset absent() { return Reset(QByteArray(), 0); }

    // `"resets_at":…` with a leading comma, or nothing when absent.
    QByteArray member() const { return m_json.isNull() ? QByteArray() : ",\"resets_at\":" + m_json; }

private:
    Reset(QByteArray json, int) : m_json(std::move(json)) {}
    QByteArray m_json;
};

// One entry of the answer's `limits` array.
struct Limit {
    QByteArray kind;  // "session", "weekly_all", "weekly_scoped", ...
    QByteArray group; // "session", "weekly"
    double percent = 0;
    Reset resetsAt = std::nullopt;
    QString model; // the scope's model display_name; empty: "scope": null
    bool active = false;
    QByteArray severity = "normal";

    static Limit session(double percent, Reset resetsAt = std::nullopt)
    {
        return {.kind = "session", .group = "session", .percent = percent, .resetsAt = std::move(resetsAt)};
    }
    static Limit weeklyAll(double percent, Reset resetsAt = std::nullopt)
    {
        return {.kind = "weekly_all", .group = "weekly", .percent = percent, .resetsAt = std::move(resetsAt)};
    }
    static Limit weeklyScoped(const QString &model, double percent, Reset resetsAt = std::nullopt)
    {
        return {.kind = "weekly_scoped",
                .group = "weekly",
                .percent = percent,
                .resetsAt = std::move(resetsAt),
                .model = model};
    }
    Limit &binding(bool isActive = true)
    {
        active = isActive;
        return *this;
    }

    QByteArray json() const
    {
        const QByteArray scope =
            model.isNull()
                ? QByteArray("null")
                : "{\"model\":{\"id\":null,\"display_name\":" + jsonString(model) + "},\"surface\":null}";
        return "{\"kind\":" + jsonString(QString::fromUtf8(kind)) +
               ",\"group\":" + jsonString(QString::fromUtf8(group)) + ",\"percent\":" + jsonNumber(percent) +
               ",\"severity\":" + jsonString(QString::fromUtf8(severity)) + resetsAt.member() +
               ",\"scope\":" + scope + ",\"is_active\":" + (active ? "true" : "false") + '}';
    }
};

class UsageAnswer {
public:
    UsageAnswer &fiveHour(double utilization, Reset resetsAt = std::nullopt)
    {
        return window(QStringLiteral("five_hour"), utilization, std::move(resetsAt));
    }
    UsageAnswer &week(double utilization, Reset resetsAt = std::nullopt)
    {
        return window(QStringLiteral("seven_day"), utilization, std::move(resetsAt));
    }
    // A window under any member: "seven_day_sonnet", "seven_day_opus", ...
    UsageAnswer &window(const QString &key, double utilization, Reset resetsAt = std::nullopt)
    {
        return raw(key, "{\"utilization\":" + jsonNumber(utilization) + resetsAt.member() + '}');
    }
    UsageAnswer &null(const QString &key) { return raw(key, "null"); }
    // Any member as JSON text, written as given (replaces one of the same name).
    UsageAnswer &raw(const QString &key, const QByteArray &json)
    {
        for (auto &member : m_members) {
            if (member.first == key) {
                member.second = json;
                return *this;
            }
        }
        m_members.append({key, json});
        return *this;
    }
    // The members real answers carry besides the windows, all to be ignored: the other
    // model weeks null and extra usage switched off.
    UsageAnswer &providerExtras()
    {
        null(QStringLiteral("seven_day_oauth_apps"));
        null(QStringLiteral("seven_day_opus"));
        return raw(QStringLiteral("extra_usage"),
                   R"({"is_enabled":false,"monthly_limit":null,"used_credits":null,"utilization":null})");
    }
    // One more entry of `limits` (the array follows the members, in the order given).
    UsageAnswer &limit(const Limit &entry) { return rawLimit(entry.json()); }
    UsageAnswer &rawLimit(const QByteArray &json)
    {
        m_limits.append(json);
        return *this;
    }

    QByteArray json() const
    {
        QByteArray out = "{";
        for (const auto &[key, value] : m_members)
            out += (out.size() > 1 ? "," : "") + jsonString(key) + ':' + value;
        if (!m_limits.isEmpty())
            out += QByteArray(out.size() > 1 ? "," : "") + "\"limits\":[" + m_limits.join(',') + ']';
        return out + '}';
    }

private:
    QList<QPair<QString, QByteArray>> m_members;
    QList<QByteArray> m_limits;
};

} // namespace meterline::test
