#include "Usage.h"

#include "Iso8601.h"

#include <QDebug>

#include <cmath>
#include <ostream>

namespace meterline {

// The parameter stays unnamed because the output is a constant: two different logins print alike.
std::ostream &operator<<(std::ostream &out, const Credential &)
{
    return out << "Credential(redacted)";
}

QDebug operator<<(QDebug out, const Credential &)
{
    // Restores the caller's quoting and spacing on return, so noquote() does not leak into the
    // rest of the caller's line.
    QDebugStateSaver saver(out);
    out.noquote() << Credential::description();
    return out;
}

namespace {
QString instantText(Instant at)
{
    // 17 significant digits tell any two doubles apart, so instants differing by a fraction of a
    // second still print differently.
    return QStringLiteral("%1(%2)").arg(formatInternetDateTimeUtc(at)).arg(unixSeconds(at), 0, 'g', 17);
}

QString windowText(const UsageWindow &w)
{
    return QStringLiteral("{util %1, resets %2}")
        .arg(w.utilization, 0, 'g', 17)
        .arg(w.resetsAt ? instantText(*w.resetsAt) : QStringLiteral("-"));
}

constexpr qsizetype modelNameLength = 24;
} // namespace

bool isUsageUtilization(double percent)
{
    return std::isfinite(percent) && std::abs(percent) <= 1000;
}

bool isUsageInstant(Instant at)
{
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    const double seconds = unixSeconds(at);
    // Both ends are inclusive, so half a second past the upper one is already out; NaN fails too.
    return std::isfinite(seconds) && seconds >= -62135596800.0 && seconds <= 253402300799.0;
}

double MoneyAmount::value() const
{
    return static_cast<double>(minor) / std::pow(10.0, exponent);
}

QString modelName(const QString &raw)
{
    QString kept;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // The category must be asked of the joined code point: each half alone counts as
        // Other_Surrogate and would be dropped below.
        if (c.isHighSurrogate() && i + 1 < raw.size() && raw[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, raw[i + 1]);
            const QChar::Category category = QChar::category(code);
            if (category != QChar::Other_Format)
                kept.append(c).append(raw[i + 1]);
            ++i;
            continue;
        }
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate: // a lone half of a pair
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            // Goes on with the for loop. The character is removed, not replaced by a space: "a",
            // line feed, "b" becomes "ab".
            continue;
        default:
            kept.append(c);
        }
    }
    // Trimmed only after the filter, since a removed mark may have hidden a space at either end.
    kept = kept.trimmed();
    // Cut by characters, never through a surrogate pair.
    qsizetype end = 0;
    // Lone halves are gone by now, so a step of 2 cannot pass the end. 24 emoji of one pair each
    // give an end of 48.
    for (qsizetype count = 0; end < kept.size() && count < modelNameLength; ++count)
        end += kept[end].isHighSurrogate() ? 2 : 1;
    // The cut may fall right after a space, which would otherwise stay at the end.
    return kept.left(end).trimmed();
}

QString legacyModelKey(const QString &name)
{
    for (const auto &[key, shown] : legacyModelWeeks) {
        if (name.compare(QLatin1StringView(shown), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(key);
    }
    return {};
}

QString toString(const Problem &problem)
{
    switch (problem.kind()) {
    case Problem::Kind::rateLimited:
        return QStringLiteral("rateLimited(until: %1)").arg(instantText(problem.until()));
    case Problem::Kind::noLogin:
        return problem.unreadableFile().isEmpty()
                   ? QStringLiteral("noLogin")
                   : QStringLiteral("noLogin(unreadable: %1)").arg(problem.unreadableFile());
    case Problem::Kind::loginExpired:
        return QStringLiteral("loginExpired");
    case Problem::Kind::unauthorized:
        return QStringLiteral("unauthorized");
    case Problem::Kind::badShape:
        return QStringLiteral("badShape");
    case Problem::Kind::offline:
        return QStringLiteral("offline");
    }
    return {};
}

QString toString(const UsageState &state)
{
    QString snapshot = QStringLiteral("-");
    if (state.snapshot) {
        snapshot =
            QStringLiteral("{week %1, fiveHour %2")
                .arg(state.snapshot->week ? windowText(*state.snapshot->week) : QStringLiteral("-"),
                     state.snapshot->fiveHour ? windowText(*state.snapshot->fiveHour) : QStringLiteral("-"));
        for (const ModelWeek &scoped : state.snapshot->modelWeeks)
            snapshot += QStringLiteral(", %1%2 %3")
                            .arg(scoped.name, scoped.binding ? QStringLiteral(" (binding)") : QString(),
                                 windowText(scoped.window));
        if (state.snapshot->weekBinding)
            snapshot += QStringLiteral(", week binding");
        if (state.snapshot->fiveHourBinding)
            snapshot += QStringLiteral(", fiveHour binding");
        if (state.snapshot->credits)
            snapshot += QStringLiteral(", credits %1").arg(*state.snapshot->credits, 0, 'g', 17);
        if (const std::optional<Spend> &spend = state.snapshot->spend) {
            snapshot += QStringLiteral(", spend %1 %2e-%3")
                            .arg(spend->currency)
                            .arg(spend->used.minor)
                            .arg(spend->used.exponent);
            if (spend->limit)
                snapshot += QStringLiteral(" of %1e-%2").arg(spend->limit->minor).arg(spend->limit->exponent);
            if (spend->percent)
                snapshot += QStringLiteral(" (%1%)").arg(*spend->percent, 0, 'g', 17);
        }
        snapshot += u'}';
    }
    QString text = QStringLiteral("UsageState(snapshot %1, fetchedAt %2, problem %3, plan %4")
                       .arg(snapshot, state.fetchedAt ? instantText(*state.fetchedAt) : QStringLiteral("-"),
                            state.problem ? toString(*state.problem) : QStringLiteral("-"),
                            state.plan == Plan::pro ? QStringLiteral("pro") : QStringLiteral("other"));
    if (state.source == NumbersSource::claudeCode)
        text += QStringLiteral(", from Claude Code");
    if (state.providerFetchedAt)
        text += QStringLiteral(", provider's rows %1").arg(instantText(*state.providerFetchedAt));
    if (state.heldUntil)
        text += QStringLiteral(", held until %1").arg(instantText(*state.heldUntil));
    if (!state.unsharedFolder.isEmpty())
        text += QStringLiteral(", unshared in %1").arg(state.unsharedFolder);
    return text + u')';
}

QDebug operator<<(QDebug out, const Problem &problem)
{
    QDebugStateSaver saver(out);
    out.noquote() << toString(problem);
    return out;
}

QDebug operator<<(QDebug out, const UsageState &state)
{
    QDebugStateSaver saver(out);
    out.noquote() << toString(state);
    return out;
}

QDebug operator<<(QDebug out, const Reading &reading)
{
    QDebugStateSaver saver(out);
    out.noquote()
        << QStringLiteral("Reading(%1, %2)").arg(instantText(reading.at)).arg(reading.util, 0, 'g', 17);
    return out;
}

} // namespace meterline
