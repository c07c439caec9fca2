#include "Iso8601.h"
#include "StatusLineInput.h"

#include <QTest>

using namespace meterline;

Q_DECLARE_METATYPE(std::optional<StatusLineInput>)

namespace {

QString describe(const std::optional<StatusLineInput> &input)
{
    if (!input)
        return QStringLiteral("(not an object)");
    UsageState state;
    if (input->week)
        state.snapshot = UsageSnapshot{*input->week, input->fiveHour, {}};
    return QStringLiteral("%1 five %2 model '%3'")
        .arg(toString(state), input->fiveHour ? QString::number(input->fiveHour->utilization) : "-",
             input->model);
}

std::optional<Instant> at(double seconds)
{
    return instantFromUnixSeconds(seconds);
}

} // namespace

// What Claude Code hands its status-line command: the shapes public reports show, and
// what no answer could hold.
class TestStatusLineInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<StatusLineInput>>("expected");
        const UsageWindow five{75.4, at(1797603000)};
        const UsageWindow week{52.5, at(1797858000)};
        const QByteArray model = R"("model":{"id":"claude-fable","display_name":"Fable"})";
        QTest::newRow("Unix seconds")
            << (R"({"session_id":"s",)" + model +
                R"(,"rate_limits":{"five_hour":{"used_percentage":75.4,"resets_at":1797603000},)"
                R"("seven_day":{"used_percentage":52.5,"resets_at":1797858000}}})")
            << std::optional(StatusLineInput{five, week, "Fable"});
        QTest::newRow("ISO text")
            << QByteArray(R"({"rate_limits":{"five_hour":{"used_percentage":75.4,)"
                          R"("resets_at":"2026-12-18T14:10:00Z"},"seven_day":{"used_percentage":52.5,)"
                          R"("resets_at":"2026-12-21T14:00:00.000+01:00"}}})")
            << std::optional(StatusLineInput{five, week, {}});
        QTest::newRow("rate_limits missing")
            << (R"({"cwd":"/tmp",)" + model + R"(,"cost":{"total_cost_usd":0.42}})")
            << std::optional(StatusLineInput{{}, {}, "Fable"});
        QTest::newRow("rate_limits not an object")
            << QByteArray(R"({"rate_limits":[1,2]})") << std::optional(StatusLineInput{});
        QTest::newRow("five-hour window only")
            << QByteArray(R"({"rate_limits":{"five_hour":{"used_percentage":75.4,"resets_at":1797603000}}})")
            << std::optional(StatusLineInput{five, {}, {}});
        QTest::newRow("week only, no reset time")
            << QByteArray(R"({"rate_limits":{"seven_day":{"used_percentage":52.5}}})")
            << std::optional(StatusLineInput{{}, UsageWindow{52.5, {}}, {}});
        QTest::newRow("percent out of range or not a number")
            << QByteArray(R"({"rate_limits":{"five_hour":{"used_percentage":1e308,"resets_at":1797603000},)"
                          R"("seven_day":{"used_percentage":"52.5","resets_at":1797858000}}})")
            << std::optional(StatusLineInput{});
        QTest::newRow("a little over 100 is kept as reported")
            << QByteArray(R"({"rate_limits":{"seven_day":{"used_percentage":103.2,"resets_at":1797858000}}})")
            << std::optional(StatusLineInput{{}, UsageWindow{103.2, at(1797858000)}, {}});
        QTest::newRow("resets out of range or garbage")
            << QByteArray(R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1e300},)"
                          R"("seven_day":{"used_percentage":2,"resets_at":"tomorrow"}}})")
            << std::optional(StatusLineInput{UsageWindow{1, {}}, UsageWindow{2, {}}, {}});
        QTest::newRow("model name cleaned, id as fallback")
            << QByteArray(R"({"model":{"id":"claude-\u202efable\n"}})")
            << std::optional(StatusLineInput{{}, {}, "claude-fable"});
        QTest::newRow("empty") << QByteArray() << std::optional<StatusLineInput>();
        QTest::newRow("garbage") << QByteArray("\x01\xff{not json") << std::optional<StatusLineInput>();
        QTest::newRow("array") << QByteArray("[]") << std::optional<StatusLineInput>();
        QTest::newRow("truncated") << QByteArray(R"({"rate_limits":{"seven_day":{"used_percentage":52.5)")
                                   << std::optional<StatusLineInput>();
    }

    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<StatusLineInput>, expected);
        const std::optional<StatusLineInput> parsed = parseStatusLineInput(bytes);
        QVERIFY2(parsed == expected, qPrintable(describe(parsed) + " != " + describe(expected)));
    }
};

QTEST_GUILESS_MAIN(TestStatusLineInput)
#include "tst_StatusLineInput.moc"
