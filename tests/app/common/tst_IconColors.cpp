/*
 * Table test for iconForDarkPanel, which decides from the user's choice and three desktop hints
 * whether the icon suits a dark panel. choice_data fills the rows, and Qt Test runs choice once
 * per row. The rows written by hand follow the order in which the hints are weighed: stated
 * scheme, then GNOME, then palette. The generated rows pair a fixed choice with combinations of
 * hints that must not change the result.
 */
#include "IconColors.h"

#include <QTest>

using namespace meterline;

using Scheme = std::optional<ColorScheme>;

class TestIconColors : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<IconColors>("choice");
        QTest::addColumn<Scheme>("scheme");
        QTest::addColumn<bool>("gnome");
        QTest::addColumn<bool>("paletteDark");
        QTest::addColumn<bool>("dark");
        const auto a = IconColors::automatic;
        // An empty optional means no portal answered. It is kept apart from noPref, an answer
        // without a preference, though both fall through to the next hint.
        const Scheme none;
        const Scheme noPref = ColorScheme::noPreference;
        const Scheme darkPref = ColorScheme::preferDark;
        const Scheme lightPref = ColorScheme::preferLight;

        // The desktop's stated preference wins over everything after it.
        QTest::newRow("prefers dark, light palette") << a << darkPref << false << false << true;
        QTest::newRow("prefers dark, GNOME") << a << darkPref << true << false << true;
        QTest::newRow("prefers light, dark palette") << a << lightPref << false << true << false;
        // Both later hints point to dark here, so a false result can come from the stated
        // preference alone.
        QTest::newRow("prefers light, GNOME") << a << lightPref << true << true << false;
        // No preference, or no portal: GNOME's top bar is dark whatever the palette.
        QTest::newRow("no preference, GNOME, light palette") << a << noPref << true << false << true;
        QTest::newRow("no portal, GNOME, light palette") << a << none << true << false << true;
        // Then the palette.
        QTest::newRow("no preference, light palette") << a << noPref << false << false << false;
        QTest::newRow("no preference, dark palette") << a << noPref << false << true << true;
        QTest::newRow("no portal, light palette") << a << none << false << false << false;
        QTest::newRow("no portal, dark palette") << a << none << false << true << true;

        // The user's own choice needs no hint at all.
        for (const auto &[scheme, name] : {std::pair{none, "no portal"}, std::pair{darkPref, "prefers dark"},
                                           std::pair{lightPref, "prefers light"}}) {
            // Three schemes, two desktops and two palettes make 12 combinations, so the two addRow
            // calls add 24 rows.
            for (const bool gnome : {false, true}) {
                for (const bool palette : {false, true}) {
                    const char *where = gnome ? "GNOME" : "elsewhere";
                    const char *tone = palette ? "dark palette" : "light palette";
                    QTest::addRow("for a dark panel, %s, %s, %s", name, where, tone)
                        << IconColors::forDarkPanel << scheme << gnome << palette << true;
                    QTest::addRow("for a light panel, %s, %s, %s", name, where, tone)
                        << IconColors::forLightPanel << scheme << gnome << palette << false;
                }
            }
        }
    }
    void choice()
    {
        QFETCH(IconColors, choice);
        QFETCH(Scheme, scheme);
        QFETCH(bool, gnome);
        QFETCH(bool, paletteDark);
        QFETCH(bool, dark);
        // The braces take scheme, GNOME and palette in that order; the two bools could be swapped
        // without a compile error.
        QCOMPARE(iconForDarkPanel(choice, {scheme, gnome, paletteDark}), dark);
    }
};

QTEST_APPLESS_MAIN(TestIconColors)
#include "tst_IconColors.moc"
