/*
 * Checks that colour pairs resolve to exact light and dark values, and that the appearance in
 * force comes from the right source. A Pair is asked either for a given appearance or for the
 * current one, which is that of the innermost living Scope on the calling thread or, without one,
 * the desktop's. The desktop setting is shared by all threads and outlives a test, so init puts it
 * back to light before each row.
 */
#include "shelf/Palette.h"

#include <QTest>

#include <thread>

using Palette::Appearance;

Q_DECLARE_METATYPE(Palette::Pair)

class TestPalette : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before every row, not once per function: pairsResolveForEachAppearance
    // leaves the desktop dark, and its next row expects light again.
    void init();

    void hexSplitsBytesIntoOpaqueComponents();
    void pairsResolveForEachAppearance_data();
    void pairsResolveForEachAppearance();
    void darkPaperHasExactComponents();
    void inkSoftAndGhostMeetOnlyInDark();
    void scopesNestAndRestore();
    void scopeOverridesDesktopOnItsOwnThreadOnly();
};

void TestPalette::init()
{
    Palette::setDesktopAppearance(Appearance::light);
}

void TestPalette::hexSplitsBytesIntoOpaqueComponents()
{
    const QColor color = Palette::hex(0x12A4F0);
    QCOMPARE(color.red(), 0x12);
    QCOMPARE(color.green(), 0xA4);
    QCOMPARE(color.blue(), 0xF0);
    QCOMPARE(color.alphaF(), 1.0f);
    // QColor compares the colour model as well as the components, so a colour held as Hsv would
    // not equal its own Rgb conversion.
    QCOMPARE(color, color.toRgb());
}

void TestPalette::pairsResolveForEachAppearance_data()
{
    QTest::addColumn<Palette::Pair>("pair");
    QTest::addColumn<quint32>("light");
    QTest::addColumn<quint32>("dark");

    // The u suffix makes each literal a quint32, since QTest rejects a value whose type differs
    // from its column's.
    QTest::newRow("paper") << Palette::paper << 0xF5F4F0u << 0x0F0D07u;
    QTest::newRow("surface") << Palette::surface << 0xFFFEFBu << 0x211D14u;
    QTest::newRow("surface2") << Palette::surface2 << 0xEFECE5u << 0x2B2619u;
    QTest::newRow("ink") << Palette::ink << 0x1D1A15u << 0xEFE8DAu;
    QTest::newRow("inkSoft") << Palette::inkSoft << 0x666154u << 0x9F988Au;
    QTest::newRow("ghost") << Palette::ghost << 0x887F70u << 0x9F988Au;
    QTest::newRow("line") << Palette::line << 0xE2DED4u << 0x36301Fu;
    QTest::newRow("line2") << Palette::line2 << 0xD6D1C4u << 0x443D2Bu;
    QTest::newRow("accent") << Palette::accent << 0xB06F26u << 0xD59A4Du;
    QTest::newRow("accent2") << Palette::accent2 << 0x8A5A24u << 0xE0AB63u;
    QTest::newRow("accentWash") << Palette::accentWash << 0xF0E4D1u << 0x362A19u;
}

void TestPalette::pairsResolveForEachAppearance()
{
    QFETCH(Palette::Pair, pair);
    QFETCH(quint32, light);
    QFETCH(quint32, dark);
    // rgba() carries the alpha in its top byte, so paper's 0xF5F4F0 is compared as 0xFFF5F4F0.
    const QRgb opaqueLight = 0xFF000000u | light;
    const QRgb opaqueDark = 0xFF000000u | dark;

    QCOMPARE(pair.resolved(Appearance::light).rgba(), opaqueLight);
    QCOMPARE(pair.resolved(Appearance::dark).rgba(), opaqueDark);
    // Without a scope the desktop decides, anew at every resolution.
    QCOMPARE(QColor(pair).rgba(), opaqueLight);
    Palette::setDesktopAppearance(Appearance::dark);
    QCOMPARE(QColor(pair).rgba(), opaqueDark);
    {
        // The desktop is dark by now, so light can only come from the scope, and dark must return
        // when the block ends.
        const Palette::Scope scope(Appearance::light);
        QCOMPARE(pair.resolved().rgba(), opaqueLight);
    }
    QCOMPARE(pair.resolved().rgba(), opaqueDark);
}

void TestPalette::darkPaperHasExactComponents()
{
    const QColor paper = Palette::paper.resolved(Appearance::dark);
    // 0x0F0D07 splits into 15, 13 and 7.
    QVERIFY(qFuzzyCompare(paper.redF(), 15.0f / 255));
    QVERIFY(qFuzzyCompare(paper.greenF(), 13.0f / 255));
    QVERIFY(qFuzzyCompare(paper.blueF(), 7.0f / 255));
    QCOMPARE(paper.alphaF(), 1.0f);
}

void TestPalette::inkSoftAndGhostMeetOnlyInDark()
{
    // Both are 0x9F988A in dark; in light they are 0x666154 and 0x887F70.
    QCOMPARE(Palette::inkSoft.resolved(Appearance::dark), Palette::ghost.resolved(Appearance::dark));
    QVERIFY(Palette::inkSoft.resolved(Appearance::light) != Palette::ghost.resolved(Appearance::light));
}

void TestPalette::scopesNestAndRestore()
{
    Palette::setDesktopAppearance(Appearance::dark);
    QCOMPARE(Palette::current(), Appearance::dark);
    {
        const Palette::Scope outer(Appearance::light);
        QCOMPARE(Palette::current(), Appearance::light);
        {
            const Palette::Scope inner(Appearance::dark);
            QCOMPARE(Palette::current(), Appearance::dark);
            {
                const Palette::Scope innermost(Appearance::light);
                QCOMPARE(Palette::current(), Appearance::light);
            }
            QCOMPARE(Palette::current(), Appearance::dark);
        }
        QCOMPARE(Palette::current(), Appearance::light);
        // A desktop change while a scope lives does not reach into it, and counts again after it.
        Palette::setDesktopAppearance(Appearance::light);
        {
            const Palette::Scope inner(Appearance::dark);
            // Set under two living scopes: the inner one still answers dark, then the outer one
            // light, and this dark desktop shows only when both are gone.
            Palette::setDesktopAppearance(Appearance::dark);
            QCOMPARE(Palette::current(), Appearance::dark);
        }
        QCOMPARE(Palette::current(), Appearance::light);
    }
    QCOMPARE(Palette::current(), Appearance::dark);
    Palette::setDesktopAppearance(Appearance::light);
    QCOMPARE(Palette::current(), Appearance::light);
}

void TestPalette::scopeOverridesDesktopOnItsOwnThreadOnly()
{
    Palette::setDesktopAppearance(Appearance::light);
    const Palette::Scope scope(Appearance::dark);
    // Starts as the value the other thread must not report, so that light proves the thread wrote
    // it. The join comes before the read, which would otherwise race with the write.
    Appearance elsewhere = Appearance::dark;
    std::thread other([&elsewhere] { elsewhere = Palette::current(); });
    other.join();
    QCOMPARE(elsewhere, Appearance::light);
    QCOMPARE(Palette::current(), Appearance::dark);
}

QTEST_GUILESS_MAIN(TestPalette)
#include "tst_palette.moc"
