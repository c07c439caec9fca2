// The clock texts of the menu and the notifications in the user's locale, never with
// seconds.
#include "DateFormats.h"
#include "TextClock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

using namespace meterline;
// Every clock text below is in UTC, in a 24-hour English locale.
using namespace meterline::test::textclock;

class TestDateFormats : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clockTexts()
    {
        // Wednesday 14:05:59.9 UTC: a short weekday and the locale's short time.
        const Instant t = instantFromUnixSeconds(1741183559.9);
        QCOMPARE(formats().dayText(t), QStringLiteral("Wed 14:05"));
        QCOMPARE(formats().timeText(t), QStringLiteral("14:05"));
        // A 12-hour locale keeps its own space before PM: a plain one in older locale
        // data, a narrow no-break space (U+202F) in newer.
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QString usFormat = us.timeFormat(QLocale::ShortFormat);
        const qsizetype marker = usFormat.indexOf(u'a', 0, Qt::CaseInsensitive);
        QVERIFY2(marker > 0, qPrintable(usFormat));
        const QString pm = QStringLiteral("2:05") + usFormat.at(marker - 1) + us.pmText();
        QVERIFY(pm.at(4) == u' ' || pm.at(4) == QChar(0x202F));
        const DateFormats american(us, QTimeZone::utc());
        QCOMPARE(american.timeText(t), pm);
        QCOMPARE(american.dayText(t), QStringLiteral("Wed ") + pm);
        const DateFormats german(QLocale(QLocale::German, QLocale::Germany), QTimeZone::utc());
        QCOMPARE(german.timeText(t), QStringLiteral("14:05"));
        QVERIFY2(german.dayText(t).startsWith(QStringLiteral("Mi")), qPrintable(german.dayText(t)));
        QVERIFY(german.dayText(t).endsWith(QStringLiteral(" 14:05")));
        // The C locale's short time has seconds; the menu never shows them.
        const DateFormats c(QLocale::c(), QTimeZone::utc());
        QCOMPARE(c.timeText(t), QStringLiteral("14:05"));
        QCOMPARE(c.dayText(t), QStringLiteral("Wed 14:05"));
    }

    // The seconds leave a locale's time format as the regular expression that states
    // the rule would take them: for every locale Qt knows, and for odd formats.
    void timeFormatsLoseTheirSeconds()
    {
        static const QRegularExpression rule(QStringLiteral("[^A-Za-z' ]?s{1,2}"));
        QStringList formats{QStringLiteral("HH:mm:ss"),
                            QStringLiteral("h:mm:ss a"),
                            QStringLiteral("H.mm.ss"),
                            QStringLiteral("ss"),
                            QStringLiteral("sss"),
                            QStringLiteral(":s"),
                            QStringLiteral("HH'h'mm'min'ss's'"),
                            QStringLiteral("mm ss"),
                            QStringLiteral("s:"),
                            QStringLiteral("t HH:mm:ss"),
                            QString()};
        for (const QLocale &locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
            formats << locale.timeFormat(QLocale::ShortFormat) << locale.timeFormat(QLocale::LongFormat);
        }
        for (const QString &format : std::as_const(formats))
            QCOMPARE(DateFormats::withoutSeconds(format), QString(format).remove(rule).trimmed());
    }
};

QTEST_GUILESS_MAIN(TestDateFormats)
#include "tst_DateFormats.moc"
