#include "Soak.h"

#include <QTest>

using namespace meterline;
using namespace meterline::test;

// A thousand refresh cycles (about three and a half days of ticks, wake-ups and forced
// refreshes) against a provider that answers from a seeded mix of good and bad answers.
// The benchmark runs ten thousand.
class TestSoak : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rulesHoldThroughChaos_data();
    void rulesHoldThroughChaos();
};

void TestSoak::rulesHoldThroughChaos_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("seed 17") << 17u;
}

void TestSoak::rulesHoldThroughChaos()
{
    QFETCH(quint32, seed);
    const int cycles = 1000;
    Soak soak({.seed = seed, .timeouts = 0, .expectedCycles = cycles});
    Soak::Counts early;
    for (int i = 1; i <= cycles; ++i) {
        const QString broken = soak.cycle();
        if (!broken.isEmpty())
            QFAIL(qPrintable(broken));
        if (i == cycles / 10)
            early = soak.settledCounts();
    }
    const QString history = soak.checkHistory();
    QVERIFY2(history.isEmpty(), qPrintable(history));

    // Nothing piles up: no connection, file or thread left behind by a failed answer.
    const Soak::Counts late = soak.settledCounts();
    QCOMPARE(late.fds, early.fds);
    QCOMPARE(late.threads, early.threads);

    // The mix reached the client: every kind of answer came at least once.
    for (Soak::Answer answer : {Soak::Answer::good, Soak::Answer::unavailable, Soak::Answer::rateLimited,
                                Soak::Answer::unauthorized, Soak::Answer::cutOff, Soak::Answer::malformed,
                                Soak::Answer::redirect, Soak::Answer::late})
        QVERIFY2(soak.count(answer) > 0, qPrintable(toString(answer)));
    qInfo("%d cycles, %d requests, %d good answers", soak.cycles(), soak.requests(),
          soak.count(Soak::Answer::good) + soak.count(Soak::Answer::late));
}

QTEST_MAIN(TestSoak)
#include "tst_Soak.moc"
