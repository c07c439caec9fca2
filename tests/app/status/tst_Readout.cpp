// The `status` readout against the menu's composition, and the refresh rhythm of the
// command.
#include "Readout.h"
#include "RefreshProgram.h"
#include "StateFile.h"
#include "StatusOptions.h"
#include "TextClock.h"
#include "Timing.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace meterline;
using namespace Qt::StringLiterals;
// Every clock text below is in UTC, in a 24-hour English locale.
using namespace meterline::test::textclock;

namespace {

UsageState state(double week, std::optional<double> five, Plan plan = Plan::pro,
                 std::optional<Problem> problem = std::nullopt, double fetchedAgo = 120)
{
    std::optional<UsageWindow> fiveHour;
    if (five)
        fiveHour = UsageWindow{*five, at(2 * 3600 + 7 * 60 + 20)};
    return UsageState{UsageSnapshot{UsageWindow{week, at(3 * 86400 + 2 * 3600 + 17 * 60)}, fiveHour},
                      at(-fetchedAgo), problem, plan};
}

// Fills the inputs from one state and one time, so the five-hour window and the last attempt agree
// with the numbers shown. An empty UsageState has no fetch time and so leaves lastAttempt empty as
// well.
ReadoutInputs inputs(const UsageState &s, std::optional<TodayBar> today = std::nullopt, bool showDaily = true)
{
    ReadoutInputs r;
    r.menu.state = s;
    r.menu.now = now;
    r.menu.showDaily = showDaily;
    r.menu.today = today;
    r.menu.five = liveFiveHour(s, now);
    // Only a pointer is stored, so the formats object has to outlive the inputs; a temporary would
    // not do here.
    r.menu.formats = &formats();
    r.lastAttempt = s.fetchedAt;
    return r;
}

// 92% left goes with a bar filled to 8, the two adding up to 100. Tests that read both numbers can
// so tell which of them was used.
const TodayBar today92{92, 8, 30, Level::normal, 0.2};

// A team or enterprise seat: no window at all, its usage credits alone.
UsageState seat(std::optional<std::int64_t> limitMinor, std::optional<double> percent)
{
    Spend spend{QStringLiteral("USD"), {1234, 2}, std::nullopt, percent};
    if (limitMinor)
        spend.limit = MoneyAmount{*limitMinor, 2};
    return UsageState{UsageSnapshot{.spend = spend}, at(-120), std::nullopt, Plan::other};
}

} // namespace

// addColumn and QFETCH pass values through Qt's meta-type system, which has to know these types.
// The macro specialises a Qt template, so it must stand outside the namespaces.
Q_DECLARE_METATYPE(meterline::ReadoutInputs)
Q_DECLARE_METATYPE(meterline::ClientMemory)
Q_DECLARE_METATYPE(meterline::UsageState)
Q_DECLARE_METATYPE(std::optional<meterline::ClientMemory>)
Q_DECLARE_METATYPE(std::optional<meterline::Forecast>)

class tst_Readout : public QObject {
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<ReadoutInputs>("in");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pro with a live 5h window and today")
            << inputs(state(53.4, 75), today92)
            << QStringList{QStringLiteral("5h     75%  · resets in 2h 7m"),
                           QStringLiteral("Week   53%  · resets Sat 12:17"),
                           QStringLiteral("Today  92% left"), QStringLiteral("Updated 2m ago")};
        QTest::newRow("daily bar off")
            << inputs(state(53.4, std::nullopt, Plan::other), today92, false)
            << QStringList{QStringLiteral("Week  53%  · resets Sat 12:17"), QStringLiteral("Updated 2m ago")};
        QTest::newRow("offline, older numbers")
            << inputs(state(53.4, std::nullopt, Plan::other, Problem::offline(), 3600 * 3))
            << QStringList{QStringLiteral("Week  53%  · resets Sat 12:17"),
                           QStringLiteral("offline · numbers from 3h ago")};
        QTest::newRow("never fetched")
            << inputs(UsageState{}) << QStringList{QStringLiteral("Not updated yet")};
        // Usage credits follow the weeks, their label in the same column.
        UsageState spending = state(53.4, 75);
        spending.snapshot->spend = seat(5000, 25).snapshot->spend;
        QTest::newRow("usage credits beside the windows")
            << inputs(spending, today92)
            << QStringList{QStringLiteral("5h             75%  · resets in 2h 7m"),
                           QStringLiteral("Week           53%  · resets Sat 12:17"),
                           QStringLiteral("Usage credits  $12.34 of $50.00 · 25%"),
                           QStringLiteral("Today          92% left"), QStringLiteral("Updated 2m ago")};
        QTest::newRow("a seat: its usage credits, never a daily budget")
            << inputs(seat(std::nullopt, std::nullopt), today92)
            << QStringList{QStringLiteral("Usage credits  $12.34 used"), QStringLiteral("Updated 2m ago")};
        QTest::newRow("no login") << inputs(UsageState{std::nullopt, std::nullopt, Problem::noLogin(),
                                                       Plan::other})
                                  << QStringList{QStringLiteral("Sign in to Claude Code on this computer")};
    }

    // The lines are the menu's own rows (number rows and status line), aligned.
    void lines()
    {
        QFETCH(ReadoutInputs, in);
        QFETCH(QStringList, expected);
        QCOMPARE(readoutLines(in), expected);
        QStringList menu;
        for (const MenuRow &row : composeMenu(in.menu)) {
            // Keeps rows with a picture and disabled rows that are not separators, which leaves
            // out separators and the enabled rows without a picture.
            if (row.picture || (!row.enabled && !row.separator))
                menu << row.title;
        }
        // The readout pads its columns and the menu need not, so runs of spaces are reduced to one
        // on both sides: "5h     75%" becomes "5h 75%". Wording and order must still match
        // exactly.
        QStringList squeezed = expected;
        for (QString &line : squeezed)
            line = line.simplified();
        for (QString &line : menu)
            line = line.simplified();
        QCOMPARE(squeezed, menu);
    }

    void json()
    {
        const QJsonObject full = readoutJson(inputs(state(53.4, 75), today92));
        QCOMPARE(full.value(QLatin1String("version")).toInt(), 1);
        QCOMPARE(full.value(QLatin1String("plan")).toString(), QStringLiteral("pro"));
        const QJsonObject windows = full.value(QLatin1String("windows")).toObject();
        QCOMPARE(windows.value(QLatin1String("seven_day"))
                     .toObject()
                     .value(QLatin1String("utilization"))
                     .toDouble(),
                 53.4);
        // Shown in the system's zone with its offset; read back, the same instant.
        const QString resets =
            windows.value(QLatin1String("seven_day")).toObject().value(QLatin1String("resets_at")).toString();
        QVERIFY2(resets.size() == 25 && (resets[19] == u'+' || resets[19] == u'-'), qPrintable(resets));
        QCOMPARE(QDateTime::fromString(resets, Qt::ISODate).toSecsSinceEpoch(),
                 qint64(unixSeconds(at(3 * 86400 + 2 * 3600 + 17 * 60))));
        QCOMPARE(windows.value(QLatin1String("five_hour"))
                     .toObject()
                     .value(QLatin1String("utilization"))
                     .toDouble(),
                 75.0);
        const QJsonObject today = full.value(QLatin1String("today")).toObject();
        QCOMPARE(today.value(QLatin1String("left")).toInt(), 92);
        QCOMPARE(today.value(QLatin1String("fill")).toInt(), 8);
        QCOMPARE(today.value(QLatin1String("mark")).toInt(), 30);
        QCOMPARE(today.value(QLatin1String("level")).toString(), QStringLiteral("normal"));
        QCOMPARE(full.value(QLatin1String("weekly_target")).toDouble(), 90.0);
        QCOMPARE(full.value(QLatin1String("age_minutes")).toInt(), 2);
        QCOMPARE(full.value(QLatin1String("stale")).toBool(), false);
        const QJsonObject status = full.value(QLatin1String("status")).toObject();
        QVERIFY(status.value(QLatin1String("problem")).isNull());
        QCOMPARE(status.value(QLatin1String("text")).toString(), QStringLiteral("Updated 2m ago"));
        QCOMPARE(full.value(QLatin1String("lines")).toArray().size(), 4);

        const QJsonObject limited =
            readoutJson(inputs(state(53.4, std::nullopt, Plan::other, Problem::rateLimited(at(600)))));
        const QJsonObject limitedStatus = limited.value(QLatin1String("status")).toObject();
        QCOMPARE(limitedStatus.value(QLatin1String("problem")).toString(), QStringLiteral("rate_limited"));
        QCOMPARE(limitedStatus.value(QLatin1String("text")).toString(),
                 QStringLiteral("slowed down by Anthropic, retrying at 10:10 · numbers from 2m ago"));
        QVERIFY(!limitedStatus.value(QLatin1String("retry_at")).toString().isEmpty());
        QCOMPARE(limited.value(QLatin1String("stale")).toBool(), true);
        QVERIFY(
            limited.value(QLatin1String("windows")).toObject().value(QLatin1String("five_hour")).isNull());
        QVERIFY(limited.value(QLatin1String("today")).isNull());

        UsageState scoped = state(53, std::nullopt);
        scoped.snapshot->modelWeeks = {{QStringLiteral("Sonnet"), {91.5, at(3600)}}};
        const QJsonObject withSonnet = readoutJson(inputs(scoped)).value(QLatin1String("windows")).toObject();
        QCOMPARE(withSonnet.value(QLatin1String("seven_day_sonnet"))
                     .toObject()
                     .value(QLatin1String("utilization"))
                     .toDouble(),
                 91.5);
        QVERIFY(!withSonnet.contains(QLatin1String("seven_day_opus"))); // not reported: no member
        auto sonnetFormat = ReadoutTemplate::parse(QStringLiteral("S{sonnet} O{opus}"));
        QCOMPARE(std::get<ReadoutTemplate>(sonnetFormat).render(inputs(scoped)), QStringLiteral("S92 O"));

        // Every model week under "models", the binding one marked, the older members kept;
        // the lines and the template carry them as the menu does.
        UsageState blocked = state(61, 29);
        blocked.snapshot->modelWeeks = {{QStringLiteral("Quill"), {100, at(7200)}, true},
                                        {QStringLiteral("Sonnet"), {34, std::nullopt}},
                                        {QStringLiteral("Verse"), {5, at(-1)}}};
        const QJsonObject blockedWindows = readoutJson(inputs(blocked)).value(u"windows").toObject();
        const QJsonArray models = blockedWindows.value(u"models").toArray();
        QCOMPARE(models.size(), 3);
        const QJsonObject quill = models[0].toObject();
        QCOMPARE(quill.value(u"name").toString(), QStringLiteral("Quill"));
        QCOMPARE(quill.value(u"utilization").toDouble(), 100.0);
        QCOMPARE(QDateTime::fromString(quill.value(u"resets_at").toString(), Qt::ISODate).toSecsSinceEpoch(),
                 qint64(unixSeconds(at(7200))));
        QCOMPARE(quill.value(u"binding").toBool(), true);
        QVERIFY(models[1].toObject().value(u"resets_at").isNull());
        QCOMPARE(models[1].toObject().value(u"binding").toBool(), false);
        QCOMPARE(models[2].toObject().value(u"past").toBool(), true);
        QCOMPARE(blockedWindows.value(u"seven_day_sonnet").toObject().value(u"utilization").toDouble(), 34.0);
        const QStringList blockedLines = readoutLines(inputs(blocked));
        QVERIFY2(std::any_of(blockedLines.begin(), blockedLines.end(),
                             [](const QString &line) {
                                 return line.startsWith(QStringLiteral("Quill   100%  · resets ")) &&
                                        line.endsWith(QStringLiteral("  · limiting"));
                             }),
                 qPrintable(blockedLines.join(u'|')));
        auto modelsFormat = ReadoutTemplate::parse(QStringLiteral("[{models}]"));
        QCOMPARE(std::get<ReadoutTemplate>(modelsFormat).render(inputs(blocked)),
                 QStringLiteral("[Quill 100%, Sonnet 34%]"));
        QCOMPARE(std::get<ReadoutTemplate>(modelsFormat).render(inputs(state(5, 1))), QStringLiteral("[]"));

        // Usage credits in numbers; a seat has no week. An unusable state folder has a
        // problem code of its own, under any problem that stands.
        const QJsonObject seatJson = readoutJson(inputs(seat(std::nullopt, std::nullopt)));
        QCOMPARE(seatJson.value(u"spend").toObject(), (QJsonObject{{u"used"_s, 12.34},
                                                                   {u"limit"_s, QJsonValue::Null},
                                                                   {u"currency"_s, u"USD"_s},
                                                                   {u"percent"_s, QJsonValue::Null}}));
        QVERIFY(seatJson.value(u"windows").toObject().value(u"seven_day").isNull());
        QVERIFY(seatJson.value(u"windows").toObject().value(u"five_hour").isNull());
        QVERIFY(full.value(u"spend").isNull());
        UsageState unshared = state(53.4, 75);
        unshared.unsharedFolder = QStringLiteral("/home/u/.local/state/Meterline");
        QCOMPARE(readoutJson(inputs(unshared)).value(u"status").toObject().value(u"problem").toString(),
                 u"state_folder_unusable"_s);
        unshared.problem = Problem::offline();
        QCOMPARE(readoutJson(inputs(unshared)).value(u"status").toObject().value(u"problem").toString(),
                 u"offline"_s);

        // Where the numbers came from: a request of ours or Claude Code's status line.
        QCOMPARE(full.value(u"source").toString(), u"provider"_s);
        UsageState fromClaudeCode = state(53.4, 75);
        fromClaudeCode.source = NumbersSource::claudeCode;
        QCOMPARE(readoutJson(inputs(fromClaudeCode)).value(u"source").toString(), u"claude_code"_s);

        const QJsonObject none = readoutJson(inputs(UsageState{}));
        QVERIFY(none.value(QLatin1String("fetched_at")).isNull());
        QVERIFY(none.value(QLatin1String("source")).isNull());
        QVERIFY(none.value(QLatin1String("age_minutes")).isNull());
        QVERIFY(none.value(QLatin1String("windows")).toObject().value(QLatin1String("seven_day")).isNull());
    }

    // The history window's forecast, with its numbers; null without enough readings.
    void forecast_data()
    {
        QTest::addColumn<std::optional<Forecast>>("forecast");
        QTest::addColumn<QString>("want"); // "reaches_100_at | at_reset", or "null"
        QTest::newRow("none") << std::optional<Forecast>() << "null";
        // A forecast object without a result must give the same null as no forecast at all.
        QTest::newRow("not enough readings") << std::optional<Forecast>(Forecast{}) << "null";
        QTest::newRow("reaches 100") << std::optional<Forecast>(
                                            Forecast{Forecast::Kind::reachesFull, at(86400), 0})
                                     << "yes | null";
        // 77.5 is expected as 78. The JSON value must itself be whole, since toInt() returns 0 for
        // a number with a fraction.
        QTest::newRow("lasts to the reset")
            << std::optional<Forecast>(Forecast{Forecast::Kind::lastsToReset, {}, 77.5}) << "null | 78";
    }

    void forecast()
    {
        QFETCH(std::optional<Forecast>, forecast);
        QFETCH(QString, want);
        ReadoutInputs in = inputs(state(50, 1));
        in.forecast = forecast;
        const QJsonValue got = readoutJson(in).value(u"forecast");
        // The return matters for the "none" row: its optional is empty, and the code below
        // dereferences it.
        if (want == u"null") {
            QVERIFY(got.isNull());
            return;
        }
        const QJsonObject object = got.toObject();
        const QJsonValue reaches = object.value(u"reaches_100_at");
        if (!reaches.isNull())
            QCOMPARE(QDateTime::fromString(reaches.toString(), Qt::ISODate).toSecsSinceEpoch(),
                     qint64(unixSeconds(forecast->at)));
        // The full name is needed because this class has a test slot called formats(), which hides
        // the helper of that name inside member functions.
        QCOMPARE(object.value(u"text").toString(),
                 forecastText(*forecast, meterline::test::textclock::formats()));
        // Folds both members into one text for the want column, such as "yes | null". The instant
        // itself was compared above, so "yes" merely records that one was given.
        QCOMPARE(QStringList({reaches.isNull() ? QStringLiteral("null") : QStringLiteral("yes"),
                              object.value(u"at_reset").isNull()
                                  ? QStringLiteral("null")
                                  : QString::number(object.value(u"at_reset").toInt())})
                     .join(QStringLiteral(" | ")),
                 want);
    }

    void waybar_data()
    {
        QTest::addColumn<ReadoutInputs>("in");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<int>("percentage");
        QTest::newRow("automatic shows today") << inputs(state(53.4, 10), today92) << "today 92% left"
                                               << "normal" << 8;
        QTest::newRow("week, amber") << inputs(state(84, std::nullopt, Plan::other), std::nullopt, false)
                                     << "week 84% used"
                                     << "amber" << 84;
        QTest::newRow("busy 5h window wins") << inputs(state(20, 95.2), today92) << "5h 95% used"
                                             << "red" << 95;
        UsageState blocked = state(61, 29, Plan::other);
        blocked.snapshot->modelWeeks = {{QStringLiteral("Quill"), {100, at(7200)}, true}};
        QTest::newRow("a model week used up: named, red")
            << inputs(blocked, today92) << "Quill week 100% used"
            << "red" << 100;
        QTest::newRow("used up, week mode: still red") <<
            [&] {
                ReadoutInputs r = inputs(blocked, std::nullopt, false);
                r.menu.iconMode = IconMode::week;
                return r;
            }() << "week 61% used"
                                                       << "red" << 61;
        QTest::newRow("stale numbers")
            << inputs(state(53.4, std::nullopt, Plan::other, Problem::offline(), 3600), std::nullopt, false)
            << "week 53% used"
            << "stale" << 53;
        QTest::newRow("a seat: its usage credits")
            << inputs(seat(5000, 25)) << "usage credits $12.34 of $50.00 · 25%"
            << "normal" << 25;
        QTest::newRow("a seat past its cap: red")
            << inputs(seat(1000, 123.4)) << "usage credits $12.34 of $10.00 · 123%"
            << "red" << 123;
        QTest::newRow("a seat without a cap: an empty bar")
            << inputs(seat(std::nullopt, std::nullopt)) << "usage credits $12.34 used"
            << "normal" << 0;
        QTest::newRow("no numbers") << inputs(UsageState{std::nullopt, std::nullopt, Problem::loginExpired(),
                                                         Plan::other})
                                    << "waiting for Claude Code to refresh login"
                                    << "error" << 0;
    }

    void waybar()
    {
        QFETCH(ReadoutInputs, in);
        QFETCH(QString, text);
        QFETCH(QString, cls);
        QFETCH(int, percentage);
        const QJsonObject line = waybarJson(in);
        QCOMPARE(line.value(QLatin1String("text")).toString(), text);
        QCOMPARE(line.value(QLatin1String("class")).toString(), cls);
        QCOMPARE(line.value(QLatin1String("percentage")).toInt(), percentage);
        // The tooltip is the full readout, compared with readoutLines() itself so that both forms
        // must change together.
        QCOMPARE(line.value(QLatin1String("tooltip")).toString(), readoutLines(in).join(u'\n'));
    }

    // Waybar reads both texts as Pango markup: a model's name from the provider shows as
    // written, and can neither restyle the bar nor break waybar's parsing of the line.
    void waybarEscapesMarkup()
    {
        UsageState marked = state(61, 29, Plan::other);
        marked.snapshot->modelWeeks = {{QStringLiteral("<b>Q&A</b> >"), {100, at(7200)}, true}};
        const QJsonObject line = waybarJson(inputs(marked, today92));
        QCOMPARE(line.value(QLatin1String("text")).toString(),
                 QStringLiteral("&lt;b&gt;Q&amp;A&lt;/b&gt; &gt; week 100% used"));
        const QString tooltip = line.value(QLatin1String("tooltip")).toString();
        QVERIFY2(tooltip.contains(QStringLiteral("&lt;b&gt;Q&amp;A&lt;/b&gt; &gt;")), qPrintable(tooltip));
        QVERIFY2(!tooltip.contains(u'<') && !tooltip.contains(u'>'), qPrintable(tooltip));
        QVERIFY2(!tooltip.contains(QRegularExpression(QStringLiteral("&(?!amp;|lt;|gt;)"))),
                 qPrintable(tooltip));
    }

    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected"); // or the error
        QTest::newRow("every placeholder")
            << "W {week}% ({week_resets}) 5h {five_hour}% in {five_hour_resets} T {today_left}% | {status} | "
               "{age} [{spend}]"
            << "W 53% (Sat 12:17) 5h 75% in 2h 7m T 92% | Updated 2m ago | 2m []";
        QTest::newRow("braces") << "{{week}} {week}}}"
                                << "{week} 53}";
        QTest::newRow("no placeholder") << "plain"
                                        << "plain";
        QTest::newRow("unknown") << "{week} {weak}"
                                 << "error: unknown placeholder {weak}";
        QTest::newRow("empty name") << "{}"
                                    << "error: unknown placeholder {}";
        QTest::newRow("open") << "{week"
                              << "error: unmatched '{' in the format";
        QTest::newRow("close") << "week}"
                               << "error: unmatched '}' in the format";
    }

    void formats()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        auto parsed = ReadoutTemplate::parse(format);
        // An error gets the prefix "error: ", so that one column can hold either outcome and a
        // rendered text is not mistaken for a message.
        if (const QString *error = std::get_if<QString>(&parsed)) {
            QCOMPARE(QStringLiteral("error: ") + *error, expected);
            return;
        }
        QCOMPARE(std::get<ReadoutTemplate>(parsed).render(inputs(state(53.4, 75), today92)), expected);
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("json follow") << QStringList{"--json", "--follow"} << "";
        QTest::newRow("format=") << QStringList{"--format={week}"} << "";
        QTest::newRow("two forms") << QStringList{"--json", "--waybar"}
                                   << "choose one of --json, --waybar and --format";
        QTest::newRow("format without template") << QStringList{"--format"} << "--format needs a template";
        QTest::newRow("unknown placeholder")
            << QStringList{"--format", "{nope}"} << "unknown placeholder {nope}";
        QTest::newRow("unknown argument") << QStringList{"--jsn"} << "unknown argument --jsn";
    }

    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        const auto parsed = parseStatusArguments(args);
        // get_if gives null when the arguments were accepted, which counts as no error text below.
        // What the accepted arguments were parsed into is not compared.
        const QString *got = std::get_if<QString>(&parsed);
        QCOMPARE(got ? *got : QString(), error);
    }

    // "stale" is true whenever a problem stands, numbers or not, and for numbers whose age
    // cannot be told; the status line names a state folder that cannot be used.
    void staleWheneverAProblemStands_data()
    {
        QTest::addColumn<UsageState>("state");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("status");
        QTest::newRow("fresh numbers") << state(5, std::nullopt) << false << QStringLiteral("Updated 2m ago");
        const double line = timing::staleAfter.count();
        QTest::newRow("numbers just at the staleness line")
            << state(5, std::nullopt, Plan::pro, std::nullopt, line) << false
            << QStringLiteral("Updated %1m ago").arg(line / 60);
        QTest::newRow("numbers a second past it") << state(5, std::nullopt, Plan::pro, std::nullopt, line + 1)
                                                  << true << QStringLiteral("Updated %1m ago").arg(line / 60);
        QTest::newRow("numbers 11m old") << state(5, std::nullopt, Plan::pro, std::nullopt, 660) << true
                                         << QStringLiteral("Updated 11m ago");
        QTest::newRow("offline with numbers") << state(5, std::nullopt, Plan::pro, Problem::offline()) << true
                                              << QStringLiteral("offline · numbers from 2m ago");
        QTest::newRow("no login, no numbers")
            << UsageState{std::nullopt, std::nullopt, Problem::noLogin(), Plan::pro} << true
            << QStringLiteral("Sign in to Claude Code on this computer");
        QTest::newRow("never fetched") << UsageState{} << false << QStringLiteral("Not updated yet");
        QTest::newRow("fetched after now (clock set back)")
            << state(5, std::nullopt, Plan::pro, std::nullopt, -7200) << true
            << QStringLiteral("Updated 0m ago");
        UsageState unshared{};
        unshared.unsharedFolder = QStringLiteral("/home/u/.local/state/Meterline");
        QTest::newRow("state folder unusable")
            << unshared << true
            << QStringLiteral("Not updated yet · cannot write to /home/u/.local/state/Meterline");
    }

    void staleWheneverAProblemStands()
    {
        // This local variable hides the helper function state() for the rest of the test, so
        // inputs() below receives the row's value.
        QFETCH(UsageState, state);
        QFETCH(bool, stale);
        QFETCH(QString, status);
        const QJsonObject json = readoutJson(inputs(state));
        QCOMPARE(json.value(QLatin1String("stale")).toBool(), stale);
        QCOMPARE(json.value(QLatin1String("status")).toObject().value(QLatin1String("text")).toString(),
                 status);
    }

    void refreshRhythm_data()
    {
        QTest::addColumn<std::optional<ClientMemory>>("memory");
        QTest::addColumn<bool>("due");
        QTest::newRow("no file") << std::optional<ClientMemory>() << true;
        QTest::newRow("never attempted") << std::optional(ClientMemory{}) << true;
        const double interval = timing::refreshInterval.count();
        QTest::newRow("attempt a second short of the interval ago")
            << std::optional(ClientMemory{state(5, std::nullopt), at(1 - interval)}) << false;
        QTest::newRow("attempt an interval ago")
            << std::optional(ClientMemory{state(5, std::nullopt), at(-interval)}) << true;
        QTest::newRow("failed attempt 1m ago")
            << std::optional(
                   ClientMemory{state(5, std::nullopt, Plan::pro, Problem::offline(), 3600), at(-60)})
            << false;
        // The clock ran ahead at that attempt and was set right: the gate opens, and the
        // client counts its spacing (and a rate limit) from now.
        QTest::newRow("attempt 2h after now")
            << std::optional(ClientMemory{state(5, std::nullopt, Plan::pro, std::nullopt, -7200), at(7200)})
            << true;
        QTest::newRow("rate limited at an attempt after now")
            << std::optional(
                   ClientMemory{state(5, std::nullopt, Plan::pro, Problem::rateLimited(at(7800))), at(7200)})
            << true;
        QTest::newRow("rate limited beyond the interval")
            << std::optional(
                   ClientMemory{state(5, std::nullopt, Plan::pro, Problem::rateLimited(at(1))), at(-400)})
            << false;
    }

    void refreshRhythm()
    {
        QFETCH(std::optional<ClientMemory>, memory);
        QFETCH(bool, due);
        // now is passed in and is the same fixed time that at() counts from, so rows one second
        // apart, such as 299 and 300, give the same result on every run.
        QCOMPARE(refreshDue(memory, now), due);
    }

    // Several accounts: a block each under its name; the JSON keeps the first's members
    // and lists every one; the waybar line shows the one closest to its wall.
    void severalAccounts()
    {
        const AccountReadout personal{QStringLiteral("me@example.com"), QStringLiteral("/home/me/.claude"),
                                      inputs(state(53, 20))};
        const AccountReadout work{QStringLiteral("work@example.com"), QStringLiteral("/home/me/.claude-work"),
                                  inputs(state(10, 85))};
        QCOMPARE(accountsLines({personal}), readoutLines(personal.inputs));
        QCOMPARE(accountsWaybarJson({personal}), waybarJson(personal.inputs));
        const QStringList lines = accountsLines({personal, work});
        const QStringList blocks =
            QStringList{QStringLiteral("me@example.com")} + readoutLines(personal.inputs) +
            QStringList{QString(), QStringLiteral("work@example.com")} + readoutLines(work.inputs);
        QCOMPARE(lines, blocks);

        const QJsonObject json = accountsJson({personal, work});
        QJsonObject members = json;
        members.remove(QStringLiteral("accounts"));
        QCOMPARE(members, readoutJson(personal.inputs));
        const QJsonArray accounts = json.value(u"accounts").toArray();
        QCOMPARE(accounts.size(), 2);
        QJsonObject second = accounts[1].toObject();
        QCOMPARE(second.take(QStringLiteral("name")).toString(), work.name);
        QCOMPARE(second.take(QStringLiteral("folder")).toString(), work.folder);
        QJsonObject expected = readoutJson(work.inputs);
        expected.remove(QStringLiteral("version"));
        QCOMPARE(second, expected);

        const QJsonObject line = accountsWaybarJson({personal, work});
        QCOMPARE(line.value(u"text").toString(), QStringLiteral("work@example.com: 5h 85% used"));
        QCOMPARE(line.value(u"percentage").toInt(), 85);
        QCOMPARE(line.value(u"tooltip").toString(), lines.join(u'\n'));
        // A name is shown as written, never read as markup.
        const AccountReadout odd{QStringLiteral("a<b>@example.com"), QStringLiteral("/x"),
                                 inputs(state(99, 99))};
        QCOMPARE(accountsWaybarJson({personal, odd}).value(u"text").toString(),
                 QStringLiteral("a&lt;b&gt;@example.com: 5h 99% used"));
    }
};

QTEST_GUILESS_MAIN(tst_Readout)
#include "tst_Readout.moc"
