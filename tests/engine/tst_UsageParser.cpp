#include "Iso8601.h"
#include "Timing.h"
#include "UsageParser.h"

#include <QTest>

using namespace meterline;

namespace {

QString describe(const std::optional<UsageSnapshot> &snapshot)
{
    return snapshot ? toString(UsageState{.snapshot = snapshot}) : QStringLiteral("(rejected)");
}

// "week 61 -; five 29 2026-09-12T14:00:00Z binding; Quill 100 - binding; credits 77;
// spend USD 12.34 of 50 at 25": what a test states of a snapshot.
QString summary(const UsageSnapshot &got)
{
    const auto window = [](const UsageWindow &w, bool binding) {
        return QStringLiteral("%1 %2%3")
            .arg(w.utilization, 0, 'g', 17)
            .arg(w.resetsAt ? formatInternetDateTimeUtc(*w.resetsAt) : QStringLiteral("-"),
                 binding ? QStringLiteral(" binding") : QString());
    };
    QStringList parts{QStringLiteral("week ") +
                      (got.week ? window(*got.week, got.weekBinding) : QStringLiteral("-"))};
    if (got.fiveHour)
        parts << QStringLiteral("five ") + window(*got.fiveHour, got.fiveHourBinding);
    for (const ModelWeek &week : got.modelWeeks)
        parts << week.name + u' ' + window(week.window, week.binding);
    if (got.credits)
        parts << QStringLiteral("credits %1").arg(*got.credits, 0, 'g', 17);
    if (const std::optional<Spend> &spend = got.spend) {
        QString text =
            QStringLiteral("spend %1 %2").arg(spend->currency).arg(spend->used.value(), 0, 'g', 17);
        if (spend->limit)
            text += QStringLiteral(" of %1").arg(spend->limit->value(), 0, 'g', 17);
        if (spend->percent)
            text += QStringLiteral(" at %1").arg(*spend->percent, 0, 'g', 17);
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace

// The readers of the provider's answer: the body of a 200 and the retry-after header.
class TestUsageParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void retryDelay_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<double>("seconds");
        const double byDefault = timing::rateLimitDefault.count();
        const auto one = [](const char *name, const QString &value, double seconds) {
            QTest::newRow(name) << QStringList{QStringLiteral("retry-after")} << QStringList{value}
                                << seconds;
        };
        one("whole", "120", 120);
        one("surrounding spaces", "  120  ", 120);
        one("surrounding tabs", "\t120\t", 120);
        one("no-break space", QStringLiteral("\u00a0120"), 120);
        one("fraction", "1.5", 1.5);
        one("plus sign", "+30", 30);
        one("exponent", "1e2", 100);
        one("hexadecimal (C conversion)", "0x10", 16);
        one("zero", "0", 0);
        one("negative zero", "-0", 0);
        one("negative", "-5", 0);
        one("tiny", "1e-300", 1e-300);
        one("one hour", "3600", 3600);
        one("just over an hour", "3600.5", 3600);
        one("two hours", "7200", 3600);
        one("overflow", "1e999", byDefault);
        one("HTTP-date", "Wed, 21 Oct 2015 07:28:00 GMT", byDefault);
        one("empty", "", byDefault);
        one("only spaces", "   ", byDefault);
        one("word", "soon", byDefault);
        one("unit after", "120s", byDefault);
        one("decimal comma", "1,5", byDefault);
        one("infinity", "inf", byDefault);
        one("Infinity", "Infinity", byDefault);
        one("not a number", "nan", byDefault);
        one("leading line break", "\n120", byDefault);
        one("trailing line break", "120\r\n", byDefault);
        one("leading vertical tab", "\v120", byDefault);
        one("inner space", "1 20", byDefault);
        one("NUL inside", QString::fromLatin1("12\0", 3), byDefault);
        one("non-ASCII digit", QStringLiteral("\u0661\u0662"), byDefault);
        QTest::newRow("capitalised name") << QStringList{"Retry-After"} << QStringList{"120"} << 120.0;
        QTest::newRow("shouted name") << QStringList{"RETRY-AFTER"} << QStringList{"120"} << 120.0;
        QTest::newRow("no header") << QStringList{} << QStringList{} << byDefault;
        QTest::newRow("other headers only")
            << QStringList{"Date", "Retry-After-Ms"} << QStringList{"60", "60"} << byDefault;
        QTest::newRow("name with space") << QStringList{"retry-after "} << QStringList{"60"} << byDefault;
        QTest::newRow("first one counts") << QStringList{"Content-Type", "Retry-After", "retry-after"}
                                          << QStringList{"text/plain", "soon", "60"} << byDefault;
    }

    void retryDelay()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, values);
        QFETCH(double, seconds);
        std::vector<std::pair<QString, QString>> headers;
        for (qsizetype i = 0; i < names.size(); ++i)
            headers.emplace_back(names[i], values[i]);
        QCOMPARE(meterline::retryDelay(headers), seconds);
    }

    void parseUsage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("weekUtil");
        QTest::addColumn<QString>("weekResets"); // empty: no reset time
        QTest::addColumn<bool>("hasFiveHour");
        QTest::addColumn<double>("fiveUtil");
        QTest::addColumn<QString>("fiveResets");
        const QString weekReset = QStringLiteral("2026-04-17T00:59:59.951713+00:00");
        QTest::newRow("real answer")
            << QByteArray(
                   R"({"five_hour":{"utilization":33.0,"resets_at":"2026-04-11T07:00:00.528743+00:00"},)"
                   R"("seven_day":{"utilization":13.0,"resets_at":"2026-04-17T00:59:59.951713+00:00"},)"
                   R"("seven_day_opus":null,"extra_usage":{"is_enabled":false,"monthly_limit":null,)"
                   R"("used_credits":null,"utilization":null}})")
            << true << 13.0 << weekReset << true << 33.0
            << QStringLiteral("2026-04-11T07:00:00.528743+00:00");
        QTest::newRow("five_hour without reset time")
            << QByteArray(
                   R"({"seven_day":{"utilization":13},"five_hour":{"utilization":33,"resets_at":null}})")
            << true << 13.0 << QString() << true << 33.0 << QString();
        QTest::newRow("whole-second reset times")
            << QByteArray(R"({"seven_day":{"utilization":1,"resets_at":"2025-03-10T00:00:00Z"},)"
                          R"("five_hour":{"utilization":2,"resets_at":"2025-03-04T14:00:00-05:00"}})")
            << true << 1.0 << QStringLiteral("2025-03-10T00:00:00Z") << true << 2.0
            << QStringLiteral("2025-03-04T14:00:00-05:00");
        QTest::newRow("reset time in other forms")
            << QByteArray(R"({"seven_day":{"utilization":1,"resets_at":"2025-03-10 00:00:00Z"},)"
                          R"("five_hour":{"utilization":2,"resets_at":1741564800}})")
            << true << 1.0 << QString() << true << 2.0 << QString();
        QTest::newRow("five_hour null") << QByteArray(R"({"seven_day":{"utilization":50},"five_hour":null})")
                                        << true << 50.0 << QString() << false << 0.0 << QString();
        QTest::newRow("five_hour missing") << QByteArray(R"({"seven_day":{"utilization":50}})") << true
                                           << 50.0 << QString() << false << 0.0 << QString();
        QTest::newRow("five_hour malformed")
            << QByteArray(R"({"seven_day":{"utilization":50},"five_hour":{"utilization":"9"}})") << true
            << 50.0 << QString() << false << 0.0 << QString();
        QTest::newRow("out of range kept")
            << QByteArray(R"({"seven_day":{"utilization":130},"five_hour":{"utilization":-5}})") << true
            << 130.0 << QString() << true << -5.0 << QString();
        const auto bad = [](const char *name, const QByteArray &body) {
            QTest::newRow(name) << body << false << 0.0 << QString() << false << 0.0 << QString();
        };
        bad("seven_day missing", R"({"five_hour":{"utilization":1}})");
        bad("seven_day null", R"({"seven_day":null})");
        bad("seven_day array", R"({"seven_day":[13]})");
        bad("utilization as text", R"({"seven_day":{"utilization":"13"}})");
        bad("utilization true", R"({"seven_day":{"utilization":true}})");
        bad("utilization null", R"({"seven_day":{"utilization":null}})");
        bad("utilization missing", R"({"seven_day":{"resets_at":"2025-03-10T00:00:00Z"}})");
        bad("top level array", R"([{"seven_day":{"utilization":1}}])");
        bad("not JSON", "Service Unavailable");
        bad("cut short", R"({"seven_day":{"utilization":1})");
        bad("empty", "");
    }

    void parseUsage()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(double, weekUtil);
        QFETCH(QString, weekResets);
        QFETCH(bool, hasFiveHour);
        QFETCH(double, fiveUtil);
        QFETCH(QString, fiveResets);
        const auto resets = [](const QString &text) -> std::optional<Instant> {
            if (text.isEmpty())
                return std::nullopt;
            const auto instant = parseInternetDateTimeEitherForm(text);
            if (!instant)
                qFatal("bad test row");
            return instant;
        };
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        if (!valid) {
            QVERIFY(!got);
            return;
        }
        std::optional<UsageWindow> fiveHour;
        if (hasFiveHour)
            fiveHour = UsageWindow{fiveUtil, resets(fiveResets)};
        const UsageSnapshot want{UsageWindow{weekUtil, resets(weekResets)}, fiveHour};
        QVERIFY2(got && *got == want, qPrintable(describe(got) + " vs " + describe(want)));
    }

    // Model-scoped weekly windows: each read by the week's own rules, each optional,
    // and never a reason to refuse the rest of the answer.
    void parseModelWeeks_data()
    {
        QTest::addColumn<QByteArray>("members"); // added to a valid answer
        QTest::addColumn<QString>("want");       // "model util reset;…", reset "-" for none
        const auto row = [](const char *name, const char *members, const char *want) {
            QTest::newRow(name) << QByteArray(members) << QString::fromUtf8(want);
        };
        row("none", "", "");
        row("sonnet present, opus null",
            R"("seven_day_sonnet":{"utilization":34.0,"resets_at":"2026-04-17T00:59:59.951713+00:00"},)"
            R"("seven_day_opus":null,)",
            "sonnet 34 2026-04-17T00:59:59.951713Z");
        row("both, listed in the menu's order whatever the answer's",
            R"("seven_day_opus":{"utilization":91.5,"resets_at":"2026-04-17T00:59:59Z"},)"
            R"("seven_day_sonnet":{"utilization":0,"resets_at":"2026-04-17T00:59:59.951Z"},)",
            "sonnet 0 2026-04-17T00:59:59.951Z;opus 91.5 2026-04-17T00:59:59Z");
        row("reset missing", R"("seven_day_sonnet":{"utilization":12},)", "sonnet 12 -");
        row("reset null", R"("seven_day_sonnet":{"utilization":12,"resets_at":null},)", "sonnet 12 -");
        row("other offset",
            R"("seven_day_sonnet":{"utilization":1,"resets_at":"2026-04-17T02:59:59.951713+02:00"},)",
            "sonnet 1 2026-04-17T00:59:59.951713Z");
        row("utilization as a string", R"("seven_day_sonnet":{"utilization":"34"},)", "");
        row("utilization missing", R"("seven_day_sonnet":{"resets_at":"2026-04-17T00:59:59Z"},)", "");
        row("not an object", R"("seven_day_sonnet":34,"seven_day_opus":[1],)", "");
        row("unknown model names",
            R"("seven_day_haiku":{"utilization":5},"seven_day_oauth_apps":{"utilization":6},)", "");
        row("malformed sonnet beside a good opus",
            R"("seven_day_sonnet":{"utilization":true},"seven_day_opus":{"utilization":7},)", "opus 7 -");
    }

    void parseModelWeeks()
    {
        QFETCH(QByteArray, members);
        QFETCH(QString, want);
        const QByteArray body = "{" + members +
                                R"("seven_day":{"utilization":13,"resets_at":"2026-04-17T00:59:59Z"},)"
                                R"("five_hour":{"utilization":33}})";
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        QVERIFY2(got, body.constData());
        QCOMPARE(got->week->utilization, 13.0);
        QVERIFY(got->fiveHour && got->fiveHour->utilization == 33.0);
        std::vector<ModelWeek> expected;
        for (const QString &item : want.split(u';', Qt::SkipEmptyParts)) {
            const QStringList parts = item.split(u' ');
            std::optional<Instant> reset;
            if (parts[2] != u"-")
                reset = parseInternetDateTimeEitherForm(parts[2]);
            expected.push_back({parts[0] == u"sonnet" ? QStringLiteral("Sonnet") : QStringLiteral("Opus"),
                                UsageWindow{parts[1].toDouble(), reset}});
        }
        QVERIFY2(got->modelWeeks == expected, qPrintable(describe(got)));
    }
    // The list of limits: model weeks, the windows where the older members are
    // missing, the binding limit and usage credits, each entry standing alone.
    void parseLimits_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want"); // what `summary` makes of the snapshot; empty: rejected
        const auto row = [](const char *name, const char *body, const char *want) {
            QTest::newRow(name) << QByteArray(body) << QString::fromUtf8(want);
        };
        const char *const quill =
            R"({"kind":"weekly_scoped","group":"weekly","percent":100,"severity":"warning",)"
            R"("resets_at":"2026-09-15T08:00:00Z","scope":{"model":{"id":null,"display_name":"Quill"},)"
            R"("surface":null},"is_active":true})";
        row("the answer as it comes now",
            QByteArray(
                R"({"five_hour":{"utilization":29.5,"resets_at":null},"seven_day":{"utilization":61.25},)"
                R"("seven_day_sonnet":null,"seven_day_opus":null,"seven_day_oauth_apps":null,)"
                R"("codename_x":{"a":1},"extra_usage":{"is_enabled":false},"limits":[)"
                R"({"kind":"session","percent":29,"resets_at":"2026-09-12T14:00:00Z","is_active":false},)"
                R"({"kind":"weekly_all","percent":61,"resets_at":null,"is_active":false},)") +
                quill + "]}",
            "week 61.25 -; five 29.5 -; Quill 100 2026-09-15T08:00:00Z binding");
        row("only limits: the windows come from the list",
            R"({"limits":[{"kind":"weekly_all","percent":40.5,"resets_at":"2026-09-15T08:00:00Z","is_active":true},)"
            R"({"kind":"session","percent":12}]})",
            "week 40.5 2026-09-15T08:00:00Z binding; five 12 -");
        row("null older members give way to the list",
            R"({"seven_day":null,"five_hour":null,"limits":[{"kind":"weekly_all","percent":7},)"
            R"({"kind":"session","percent":8,"is_active":true}]})",
            "week 7 -; five 8 - binding");
        row("neither an older week nor a readable weekly_all",
            R"({"limits":[{"kind":"weekly_all","percent":"40"},{"kind":"session","percent":12}]})", "");
        row("absurd numbers in the list are read as in the older members",
            R"({"seven_day":{"utilization":1},"limits":[)"
            R"({"kind":"session","percent":9.2e18},)"
            R"({"kind":"weekly_scoped","percent":1e300,"scope":{"model":{"display_name":"Huge"}}},)"
            R"({"kind":"weekly_scoped","percent":5,"resets_at":"-292275056-01-01T00:00:00Z",)"
            R"("scope":{"model":{"display_name":"Odd date"}}}]})",
            "week 1 -; Odd date 5 -");
        row("limits not a list", R"({"seven_day":{"utilization":1},"limits":{"kind":"weekly_all"}})",
            "week 1 -");
        row("names cleaned, cut to 24 characters, unusable ones skipped",
            R"({"seven_day":{"utilization":1},"limits":[)"
            R"({"kind":"weekly_scoped","percent":5.5,"scope":{"model":{"display_name":"  Long\u0007 model\u202e name that goes on and on "}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":{"display_name":" \n\t "}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":{"display_name":42}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":null}},)"
            R"({"kind":"weekly_scoped","percent":6},)"
            R"({"kind":"weekly_scoped","percent":null,"scope":{"model":{"display_name":"NoPercent"}}},)"
            R"({"kind":"weekly_scoped","scope":{"model":{"display_name":"Missing"}}},)"
            R"({"kind":"weekly_scoped","percent":true,"scope":{"model":{"display_name":"Flag"}}},)"
            R"({"kind":"weekly_scoped","percent":3,"scope":{"model":{"display_name":"\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00\ud83d\ude00X"}}},)"
            R"({"kind":"monthly","percent":99,"scope":{"model":{"display_name":"Other kind"}}},)"
            R"(3,null,"text",{"kind":"weekly_scoped","percent":4,"scope":{"model":{"display_name":"Kept"},"surface":{"x":1}},"extra":1}]})",
            "week 1 -; Long model name that goe 5.5 -; "
            "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀 3 -; Kept 4 -");
        row("a model never twice; the list's name and place, the older member's window of the same reset",
            R"({"seven_day":{"utilization":1},"seven_day_sonnet":{"utilization":9},"seven_day_opus":{"utilization":8},)"
            R"("limits":[{"kind":"weekly_scoped","percent":50,"scope":{"model":{"display_name":"SONNET"}}},)"
            R"({"kind":"weekly_scoped","percent":60,"scope":{"model":{"display_name":"sonnet"}}}]})",
            "week 1 -; SONNET 9 -; Opus 8 -");
        row("at most eight model weeks",
            R"({"seven_day":{"utilization":1},"seven_day_opus":{"utilization":8},"limits":[)"
            R"({"kind":"weekly_scoped","percent":1,"scope":{"model":{"display_name":"A"}}},)"
            R"({"kind":"weekly_scoped","percent":2,"scope":{"model":{"display_name":"B"}}},)"
            R"({"kind":"weekly_scoped","percent":3,"scope":{"model":{"display_name":"C"}}},)"
            R"({"kind":"weekly_scoped","percent":4,"scope":{"model":{"display_name":"D"}}},)"
            R"({"kind":"weekly_scoped","percent":5,"scope":{"model":{"display_name":"E"}}},)"
            R"({"kind":"weekly_scoped","percent":6,"scope":{"model":{"display_name":"F"}}},)"
            R"({"kind":"weekly_scoped","percent":7,"scope":{"model":{"display_name":"G"}}},)"
            R"({"kind":"weekly_scoped","percent":8,"scope":{"model":{"display_name":"H"}}},)"
            R"({"kind":"weekly_scoped","percent":9,"scope":{"model":{"display_name":"I"}}}]})",
            "week 1 -; A 1 -; B 2 -; C 3 -; D 4 -; E 5 -; F 6 -; G 7 -; H 8 -");
        row("is_active only when true",
            R"({"seven_day":{"utilization":1},"limits":[)"
            R"({"kind":"weekly_scoped","percent":1,"is_active":"true","scope":{"model":{"display_name":"A"}}},)"
            R"({"kind":"weekly_scoped","percent":2,"is_active":1,"scope":{"model":{"display_name":"B"}}}]})",
            "week 1 -; A 1 -; B 2 -");
        row("usage credits on, with a number",
            R"({"seven_day":{"utilization":1},"extra_usage":{"is_enabled":true,"utilization":77.5,"monthly_limit":5000}})",
            "week 1 -; credits 77.5");
        for (const char *extra :
             {R"({"is_enabled":false,"utilization":77})", R"({"is_enabled":true})",
              R"({"is_enabled":true,"utilization":"77"})", R"({"is_enabled":"true","utilization":77})",
              R"({"is_enabled":true,"utilization":null})", R"(null)", R"([1])"}) {
            const QByteArray body =
                R"({"seven_day":{"utilization":1},"extra_usage":)" + QByteArray(extra) + "}";
            QTest::newRow(extra) << body << QStringLiteral("week 1 -");
        }
    }

    void parseLimits()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        if (want.isEmpty()) {
            QVERIFY(!got);
            return;
        }
        QVERIFY2(got, body.constData());
        QCOMPARE(summary(*got), want);
    }

    // The accounts served today: no five-hour window, the current window where a flat
    // member and its limits entry disagree, and seats whose only numbers are their spend.
    void parseAccounts_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want"); // as in parseLimits; empty: rejected
        const auto row = [](const char *name, const QByteArray &body, const char *want) {
            QTest::newRow(name) << body << QString::fromUtf8(want);
        };
        const QByteArray week = R"("seven_day":{"utilization":40,"resets_at":"2026-11-20T10:00:00Z"})";
        row("no five-hour window at all",
            R"({"five_hour":null,)" + week +
                R"(,"limits":[{"kind":"weekly_all","percent":40,"resets_at":"2026-11-20T10:00:00Z"}]})",
            "week 40 2026-11-20T10:00:00Z");
        // Right after a rollover the flat member still holds the window that is over.
        row("after a rollover the list's new window wins",
            R"({"five_hour":{"utilization":100.0,"resets_at":"2026-11-17T09:59:00Z"},)" + week +
                R"(,"limits":[{"kind":"session","percent":3,"resets_at":"2026-11-17T14:59:00Z","is_active":true}]})",
            "week 40 2026-11-20T10:00:00Z; five 3 2026-11-17T14:59:00Z binding");
        row("the same window: the flat member's fractions stand",
            R"({"five_hour":{"utilization":41.5,"resets_at":"2026-11-17T14:59:00.512+00:00"},)" + week +
                R"(,"limits":[{"kind":"session","percent":42,"resets_at":"2026-11-17T14:59:00Z"}]})",
            "week 40 2026-11-20T10:00:00Z; five 41.5 2026-11-17T14:59:00Z");
        row("under a minute later is the same window",
            R"({"five_hour":{"utilization":41.5,"resets_at":"2026-11-17T14:59:00Z"},)" + week +
                R"(,"limits":[{"kind":"session","percent":42,"resets_at":"2026-11-17T14:59:59Z"}]})",
            "week 40 2026-11-20T10:00:00Z; five 41.5 2026-11-17T14:59:00Z");
        row("the list's window older: the flat member stands",
            R"({"five_hour":{"utilization":5,"resets_at":"2026-11-17T14:59:00Z"},)" + week +
                R"(,"limits":[{"kind":"session","percent":100,"resets_at":"2026-11-17T09:59:00Z"}]})",
            "week 40 2026-11-20T10:00:00Z; five 5 2026-11-17T14:59:00Z");
        row("no reset time to compare: the flat member stands",
            R"({"five_hour":{"utilization":0,"resets_at":null},)" + week +
                R"(,"limits":[{"kind":"session","percent":7,"resets_at":"2026-11-17T14:59:00Z"}]})",
            "week 40 2026-11-20T10:00:00Z; five 0 -");
        row("the week and a model's week by the same rule",
            R"({"seven_day":{"utilization":100,"resets_at":"2026-11-13T10:00:00Z"},)"
            R"("seven_day_opus":{"utilization":99,"resets_at":"2026-11-13T10:00:00Z"},"limits":[)"
            R"({"kind":"weekly_all","percent":1,"resets_at":"2026-11-20T10:00:00Z","is_active":true},)"
            R"({"kind":"weekly_scoped","percent":2,"resets_at":"2026-11-20T10:00:00Z","scope":{"model":{"display_name":"Opus"}}}]})",
            "week 1 2026-11-20T10:00:00Z binding; Opus 2 2026-11-20T10:00:00Z");

        // Spend: amounts from minor units and exponent, the percent as given or worked out.
        const QByteArray windows = R"({"five_hour":null,)" + week + ",";
        const auto withSpend = [&](const QByteArray &spend) {
            return windows + R"("spend":)" + spend +
                   R"(,"extra_usage":{"is_enabled":true,"utilization":24.68,"used_credits":1234}})";
        };
        const QByteArray used = R"("used":{"amount_minor":1234,"currency":"USD","exponent":2})";
        const QByteArray cap = R"("limit":{"amount_minor":5000,"currency":"USD","exponent":2})";
        row("spend with a cap and a percent",
            withSpend(R"({"enabled":true,)" + used + "," + cap +
                      R"(,"cap":null,"balance":null,"percent":25,)"
                      R"("severity":"normal","disclaimer":"x"})"),
            "week 40 2026-11-20T10:00:00Z; spend USD 12.34 of 50 at 25");
        row("spend without a percent: worked out from the amounts",
            withSpend(R"({"enabled":true,)" + used + "," + cap + "}"),
            "week 40 2026-11-20T10:00:00Z; spend USD 12.34 of 50 at 24.68");
        row("spend without a cap",
            withSpend(R"({"enabled":true,)" + used + R"(,"limit":null,"percent":null})"),
            "week 40 2026-11-20T10:00:00Z; spend USD 12.34");
        row("spend in yen",
            withSpend(R"({"enabled":true,"used":{"amount_minor":1500,"currency":"JPY","exponent":0}})"),
            "week 40 2026-11-20T10:00:00Z; spend JPY 1500");
        row("spend off: the older share stands", withSpend(R"({"enabled":false,)" + used + "}"),
            "week 40 2026-11-20T10:00:00Z; credits 24.68");
        row("spend absent: the older share stands",
            windows + R"("extra_usage":{"is_enabled":true,"utilization":24.68}})",
            "week 40 2026-11-20T10:00:00Z; credits 24.68");
        // Anything malformed shows nothing, neither the spend nor the older share.
        const char *const malformed[][2] = {
            {"used missing", R"({"enabled":true})"},
            {"used null", R"({"enabled":true,"used":null})"},
            {"amount as text",
             R"({"enabled":true,"used":{"amount_minor":"1234","currency":"USD","exponent":2}})"},
            {"amount a fraction",
             R"({"enabled":true,"used":{"amount_minor":12.5,"currency":"USD","exponent":2}})"},
            {"amount negative",
             R"({"enabled":true,"used":{"amount_minor":-1,"currency":"USD","exponent":2}})"},
            {"amount beyond 10^15",
             R"({"enabled":true,"used":{"amount_minor":1e16,"currency":"USD","exponent":2}})"},
            {"exponent missing", R"({"enabled":true,"used":{"amount_minor":1,"currency":"USD"}})"},
            {"exponent 7", R"({"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":7}})"},
            {"currency lower case",
             R"({"enabled":true,"used":{"amount_minor":1,"currency":"usd","exponent":2}})"},
            {"currency not a code",
             R"({"enabled":true,"used":{"amount_minor":1,"currency":"US$","exponent":2}})"},
            {"two currencies", R"({"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2},)"
                               R"("limit":{"amount_minor":5,"currency":"EUR","exponent":2}})"},
            {"limit not an amount",
             R"({"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2},"limit":50})"},
            {"percent as text",
             R"({"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2},"percent":"25"})"},
            {"percent absurd",
             R"({"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2},"percent":1e9})"},
        };
        for (const auto &[name, spend] : malformed)
            QTest::addRow("spend malformed: %s", name)
                << withSpend(spend) << QStringLiteral("week 40 2026-11-20T10:00:00Z");

        // Seats with no window at all: their spend is the answer.
        const QByteArray seat =
            R"({"five_hour":null,"seven_day":null,"seven_day_sonnet":null,"seven_day_opus":null,"limits":[],)"
            R"("spend":{"enabled":true,"used":{"amount_minor":1234,"currency":"USD","exponent":2},)"
            R"("limit":{"amount_minor":5000,"currency":"USD","exponent":2},"cap":null,"balance":null,)"
            R"("percent":25,"severity":"normal","disclaimer":"Usage credits cover you when you hit your plan limits."},)"
            R"("extra_usage":{"is_enabled":true,"used_credits":1234,"monthly_limit":5000,"utilization":24.68,)"
            R"("currency":"USD","decimal_places":2}})";
        row("a seat with spend only", seat, "week -; spend USD 12.34 of 50 at 25");
        row("a seat, members left out rather than null",
            R"({"spend":{"enabled":true,"used":{"amount_minor":0,"currency":"EUR","exponent":2}}})",
            "week -; spend EUR 0");
        row("a seat with spend off", QByteArray(seat).replace(R"("enabled":true)", R"("enabled":false)"), "");
        row("a seat with spend malformed",
            QByteArray(seat).replace(R"("currency":"USD","exponent":2},"limit")", R"("exponent":2},"limit")"),
            "");
        row("no windows and no spend", R"({"five_hour":null,"seven_day":null,"limits":[]})", "");
        row("five hours and no week stays unknown",
            R"({"five_hour":{"utilization":5},"seven_day":null,"spend":{"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2}}})",
            "");
        row("a model's week and no week stays unknown",
            R"({"seven_day_opus":{"utilization":5},"spend":{"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2}}})",
            "");
        row("a window in the list and no week stays unknown",
            R"({"limits":[{"kind":"session","percent":5}],"spend":{"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2}}})",
            "");
        row("a malformed week is not an absent one",
            R"({"seven_day":{"utilization":"5"},"spend":{"enabled":true,"used":{"amount_minor":1,"currency":"USD","exponent":2}}})",
            "");
    }

    void parseAccounts()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        const std::optional<UsageSnapshot> got = meterline::parseUsage(body);
        if (want.isEmpty()) {
            QVERIFY2(!got, qPrintable(describe(got)));
            return;
        }
        QVERIFY2(got, body.constData());
        QCOMPARE(summary(*got), want);
    }
};

QTEST_GUILESS_MAIN(TestUsageParser)
#include "tst_UsageParser.moc"
