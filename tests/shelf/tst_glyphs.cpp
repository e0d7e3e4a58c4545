/*
 * Draws the glyph set into off-screen images and judges it by the pixels: where the ink lies, what
 * colour it has and how much of it there is. Where a rule holds for the whole set, the rows come
 * from Glyphs::names(), so a new glyph is tested without a new row. drawn() paints through
 * drawSymbol() onto a transparent canvas, while other tests take the image that symbol() returns;
 * inkBounds() and coverage() boil an image down to a rectangle or a sum. Sizes and rects are in
 * points and images in device pixels, with the ratio between them.
 */
#include "shelf/Glyphs.h"
#include "shelf/Palette.h"

#include <QDir>
#include <QPainter>
#include <QTest>

#include <cmath>

using Glyphs::Weight;

// Lets the weight column of a data table hold a Weight.
Q_DECLARE_METATYPE(Glyphs::Weight)

namespace {

// Takes its size in device pixels, but a painter opened on the result works in points because of
// the ratio.
QImage transparentCanvas(QSize pixels, qreal ratio)
{
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without this the ink counts would pick up leftovers.
    canvas.fill(Qt::transparent);
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

// Device pixels with any coverage.
QRect inkBounds(const QImage& image)
{
    // Starts as a null rect, which takes on the first pixel united with it and stays empty when
    // nothing was drawn; callers test for that with isEmpty().
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        // Reads whole 32-bit pixels, so the image must be in an ARGB32 format; alpha sits in the
        // same bits whether premultiplied or not.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) > 0)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Sums alpha, so an edge pixel counts by its share: a full one adds 255, one half covered about
// 128. A larger glyph also raises the sum, so only images of one point size compare meaningfully.
qint64 coverage(const QImage& image)
{
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(row[x]);
    }
    return sum;
}

// Draws name centred on rect into a transparent canvas of the given size in points.
QImage drawn(const QString& name, QSizeF canvasPoints, const QRectF& rect, double pointSize, const QColor& color,
             Weight weight, qreal ratio)
{
    // A fractional size is cut down to whole pixels, which trims less than one pixel from the
    // right and bottom.
    QImage canvas =
        transparentCanvas(QSize(int(canvasPoints.width() * ratio), int(canvasPoints.height() * ratio)), ratio);
    QPainter painter(&canvas);
    Glyphs::drawSymbol(painter, name, rect, pointSize, color, weight);
    // The painter lets go of the canvas before it is returned.
    painter.end();
    return canvas;
}

// One row per glyph, labelled with its name, so a failure says which glyph it was.
void addNameRows()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : Glyphs::names())
        QTest::newRow(qPrintable(name)) << name;
}

} // namespace

// Keeps no state between tests: each draws into images of its own, so any of them can run alone.
class TestGlyphs : public QObject {
    Q_OBJECT

private slots:
    void setHasEveryNameTheViewsUse();
    void drawsWithinNaturalSizeOnly_data();
    void drawsWithinNaturalSizeOnly();
    void symbolIsBlackOnTransparentAtTheRatio_data();
    void symbolIsBlackOnTransparentAtTheRatio();
    void unknownNameDrawsNothing_data();
    void unknownNameDrawsNothing();
    void tintReplacesGlyphColourKeepingAntialiasing_data();
    void tintReplacesGlyphColourKeepingAntialiasing();
    void smallRectGetsCentredOverflowingGlyph();
    void naturalSizeFollowsPointSize_data();
    void naturalSizeFollowsPointSize();
    void heavierWeightCoversMore_data();
    void heavierWeightCoversMore();
    void writesContactSheet();
};

void TestGlyphs::setHasEveryNameTheViewsUse()
{
    const QStringList used = {QStringLiteral("trash"),
                              QStringLiteral("tray.and.arrow.down"),
                              QStringLiteral("xmark.circle.fill"),
                              QStringLiteral("link"),
                              QStringLiteral("questionmark.folder"),
                              QStringLiteral("text.alignleft"),
                              QStringLiteral("eye"),
                              QStringLiteral("arrow.up.forward.app"),
                              QStringLiteral("folder"),
                              QStringLiteral("doc.on.doc"),
                              QStringLiteral("square.stack.3d.down.right"),
                              QStringLiteral("xmark"),
                              QStringLiteral("sidebar.right"),
                              QStringLiteral("doc.on.clipboard"),
                              QStringLiteral("rectangle.righthalf.inset.filled"),
                              QStringLiteral("chevron.left"),
                              QStringLiteral("chevron.right"),
                              QStringLiteral("doc")};
    for (const QString& name : used)
        QVERIFY2(Glyphs::has(name), qPrintable(name));
    // With the 18 names above all different and all found, an equal count means that the set holds
    // nothing else. A glyph added to the set has to be added to the list too.
    QCOMPARE(Glyphs::names().size(), used.size());
}

void TestGlyphs::drawsWithinNaturalSizeOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("pointSize");
    QTest::addColumn<Weight>("weight");
    QTest::addColumn<qreal>("ratio");
    // Three combinations for each glyph instead of the full product; size, weight and ratio all
    // change from one to the next, and 1.5 makes box edges fall between pixels.
    for (const QString& name : Glyphs::names()) {
        QTest::newRow(qPrintable(name + QStringLiteral(" 15pt regular 2x"))) << name << 15.0 << Weight::regular << 2.0;
        QTest::newRow(qPrintable(name + QStringLiteral(" 11pt bold 1x"))) << name << 11.0 << Weight::bold << 1.0;
        QTest::newRow(qPrintable(name + QStringLiteral(" 30pt light 1.5x"))) << name << 30.0 << Weight::light << 1.5;
    }
}

void TestGlyphs::drawsWithinNaturalSizeOnly()
{
    QFETCH(QString, name);
    QFETCH(double, pointSize);
    QFETCH(Weight, weight);
    QFETCH(qreal, ratio);
    const QSizeF size = Glyphs::naturalSize(name, pointSize, weight).value();
    // The middle cell of a canvas three natural sizes wide and high, so ink that leaves the box on
    // any side still lands on the canvas and is seen.
    const QRectF target(QPointF(size.width(), size.height()), size);
    const QImage canvas =
        drawn(name, size * 3, target, pointSize, Palette::ink.resolved(Palette::Appearance::light), weight, ratio);

    // The box widened to whole pixels. QRect counts its bottom right corner as inside, hence the -
    // 1: edges at 20.4 and 51.2 become pixels 20 to 51, 32 in all.
    const QRect natural(QPoint(std::floor(target.left() * ratio), std::floor(target.top() * ratio)),
                        QPoint(std::ceil(target.right() * ratio) - 1, std::ceil(target.bottom() * ratio) - 1));
    const QRect ink = inkBounds(canvas);
    QVERIFY2(!ink.isEmpty(), "nothing drawn");
    // The painter may place the image on the nearest device pixel.
    QVERIFY2(natural.adjusted(-1, -1, 1, 1).contains(ink),
             qPrintable(QStringLiteral("ink %1,%2 %3x%4 outside natural %5,%6 %7x%8")
                            .arg(ink.x())
                            .arg(ink.y())
                            .arg(ink.width())
                            .arg(ink.height())
                            .arg(natural.x())
                            .arg(natural.y())
                            .arg(natural.width())
                            .arg(natural.height())));
    // A glyph fills its box in at least one direction and is no speck in the other.
    const double across = double(ink.width()) / natural.width();
    const double down = double(ink.height()) / natural.height();
    // The two limits allow for narrow glyphs: 0.45 across and 0.7 down passes, while 0.3 and 0.9
    // fails on the smaller one.
    QVERIFY2(std::max(across, down) > 0.6 && std::min(across, down) > 0.4,
             qPrintable(QStringLiteral("ink covers %1 x %2 of the box").arg(across).arg(down)));
}

void TestGlyphs::symbolIsBlackOnTransparentAtTheRatio_data()
{
    addNameRows();
}

void TestGlyphs::symbolIsBlackOnTransparentAtTheRatio()
{
    QFETCH(QString, name);
    const QImage image = Glyphs::symbol(name, 14, Weight::regular, 2).value();
    QCOMPARE(image.devicePixelRatio(), 2.0);
    const QSizeF size = Glyphs::naturalSize(name, 14).value();
    // The image is rounded up so that no part of the box is cut: a height of 1.2 x 14 = 16.8
    // points is 33.6 pixels at 2x and gives 34.
    QCOMPARE(image.size(), QSize(int(std::ceil(size.width() * 2)), int(std::ceil(size.height() * 2))));
    bool anyInk = false;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Without this an image with no ink at all would pass, as the colour check skips
            // transparent pixels.
            anyInk |= qAlpha(pixel) > 0;
            // Black stays 0 in every channel at any alpha, so the check holds for edge pixels as
            // well as solid ones.
            if (qAlpha(pixel) > 0)
                QCOMPARE(pixel & 0xFFFFFF, 0u);
        }
    }
    QVERIFY(anyInk);
}

void TestGlyphs::unknownNameDrawsNothing_data()
{
    QTest::addColumn<QString>("name");
    // The lookup is exact: these rows would be found if it ignored case, trimmed spaces or
    // accepted part of a name. "xmark.circle" is the closest, lying between the known "xmark" and
    // "xmark.circle.fill".
    QTest::newRow("empty") << QString();
    QTest::newRow("another case") << QStringLiteral("Trash");
    QTest::newRow("a variant the set lacks") << QStringLiteral("trash.fill");
    QTest::newRow("a prefix of a name") << QStringLiteral("xmark.circle");
    QTest::newRow("padded") << QStringLiteral(" eye");
}

void TestGlyphs::unknownNameDrawsNothing()
{
    QFETCH(QString, name);
    QVERIFY(!Glyphs::has(name));
    QVERIFY(!Glyphs::naturalSize(name, 15));
    QVERIFY(!Glyphs::symbol(name, 15));

    QImage canvas = transparentCanvas(QSize(80, 80), 2);
    // A half-transparent ground with an opaque square on it, so that clearing, blending or
    // replacing pixels would each leave a trace.
    canvas.fill(QColor(30, 200, 90, 128));
    {
        QPainter painter(&canvas);
        painter.fillRect(QRectF(5, 5, 20, 20), Qt::blue);
    }
    // Holds its own pixels, apart from the canvas that is painted on next.
    const QImage before = canvas.copy();
    QPainter painter(&canvas);
    // 40 points at 2x are the full 80 pixels, so the rect covers both the ground and the square.
    Glyphs::drawSymbol(painter, name, QRectF(0, 0, 40, 40), 15, Qt::red);
    painter.end();
    QCOMPARE(canvas, before);
}

void TestGlyphs::tintReplacesGlyphColourKeepingAntialiasing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("tint");
    // Two tints for each glyph, one taken from the light appearance and one from the dark.
    for (const QString& name : Glyphs::names()) {
        QTest::newRow(qPrintable(name + QStringLiteral(" ghost light")))
            << name << Palette::ghost.resolved(Palette::Appearance::light);
        QTest::newRow(qPrintable(name + QStringLiteral(" accent2 dark")))
            << name << Palette::accent2.resolved(Palette::Appearance::dark);
    }
}

void TestGlyphs::tintReplacesGlyphColourKeepingAntialiasing()
{
    QFETCH(QString, name);
    QFETCH(QColor, tint);
    const QImage canvas = drawn(name, QSizeF(40, 40), QRectF(0, 0, 40, 40), 17, tint, Weight::regular, 2);
    int solid = 0;
    int partial = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            // Premultiplied: each channel is the tint's scaled by coverage; rounding allows one step.
            const QRgb pixel = row[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            (alpha == 255 ? solid : partial) += 1;
            // A channel of 200 at alpha 128 should read 200 x 128 / 255 = 100.4, so 100 and 101
            // both pass.
            const auto expect = [alpha](int channel) { return channel * alpha / 255.0; };
            QVERIFY2(std::abs(qRed(pixel) - expect(tint.red())) <= 1 &&
                         std::abs(qGreen(pixel) - expect(tint.green())) <= 1 &&
                         std::abs(qBlue(pixel) - expect(tint.blue())) <= 1,
                     qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(pixel, 8, 16)));
        }
    }
    // Alpha can reach 255 only with an opaque tint, so a translucent colour in the rows would fail
    // here.
    QVERIFY2(solid > 0, "no fully covered pixel");
    QVERIFY2(partial > 0, "antialiasing lost");
}

void TestGlyphs::smallRectGetsCentredOverflowingGlyph()
{
    const qreal ratio = 2;
    // Far smaller than the glyph and off the whole points; its centre is (33.25, 29.25), with room
    // on the canvas for the overflow on every side.
    const QRectF rect(31.25, 27.75, 4, 3);
    const QImage canvas = drawn(QStringLiteral("trash"), QSizeF(70, 60), rect, 20, Qt::black, Weight::regular, ratio);
    const QRect ink = inkBounds(canvas);
    QVERIFY(!ink.isEmpty());
    // Back from device pixels to points, to compare with rect. At this ratio the 0.5 allowed
    // across is one pixel and the 1.0 allowed down is two.
    const QRectF inkPoints(ink.x() / ratio, ink.y() / ratio, ink.width() / ratio, ink.height() / ratio);
    // The trash glyph is drawn left-right symmetric and a little taller than its middle; a pixel of slack for each.
    QVERIFY2(std::abs(inkPoints.center().x() - rect.center().x()) <= 0.5,
             qPrintable(QString::number(inkPoints.center().x())));
    QVERIFY2(std::abs(inkPoints.center().y() - rect.center().y()) <= 1.0,
             qPrintable(QString::number(inkPoints.center().y())));
    // A glyph shrunk to fit would also be centred, so the ink has to stick out on all four sides.
    // At 20 points the natural height is 24, against 3 for the rect.
    QVERIFY(inkPoints.left() < rect.left() && inkPoints.right() > rect.right());
    QVERIFY(inkPoints.top() < rect.top() && inkPoints.bottom() > rect.bottom());
    // Not scaled to the rect: the glyph keeps the height of its natural size, less its margins.
    QVERIFY(inkPoints.height() > 0.8 * Glyphs::naturalSize(QStringLiteral("trash"), 20)->height());
}

void TestGlyphs::naturalSizeFollowsPointSize_data()
{
    addNameRows();
}

void TestGlyphs::naturalSizeFollowsPointSize()
{
    QFETCH(QString, name);
    const QSizeF small = Glyphs::naturalSize(name, 11).value();
    const QSizeF large = Glyphs::naturalSize(name, 33).value();
    // The height depends on the point size alone, 13.2 at 11 points; the width differs from glyph
    // to glyph. The comparison is fuzzy because these are rounded floating-point products.
    QVERIFY(qFuzzyCompare(small.height(), 1.2 * 11));
    QVERIFY(qFuzzyCompare(large.width(), 3 * small.width()));
    QVERIFY(qFuzzyCompare(large.height(), 3 * small.height()));
    // Bounds the shape of the box: at a height of 13.2 the width has to lie between 7.92 and
    // 18.48.
    QVERIFY(small.width() > 0.6 * small.height() && small.width() < 1.4 * small.height());
    // A known name still has no size at 0 points, so callers must expect an empty result for more
    // than unknown names.
    QVERIFY(!Glyphs::naturalSize(name, 0));
    const QImage smallImage = Glyphs::symbol(name, 11, Weight::regular, 1).value();
    const QImage largeImage = Glyphs::symbol(name, 33, Weight::regular, 1).value();
    // More than 2 times and not exactly 3, because each image is rounded up to whole pixels: 13.2
    // and 39.6 become 14 and 40, a factor of about 2.86.
    QVERIFY(largeImage.width() > 2 * smallImage.width() && largeImage.height() > 2 * smallImage.height());
}

void TestGlyphs::heavierWeightCoversMore_data()
{
    addNameRows();
}

// The three images differ in weight alone, so a larger alpha sum means thicker strokes. Both steps
// must be strict: a weight that drew like its neighbour would fail.
void TestGlyphs::heavierWeightCoversMore()
{
    QFETCH(QString, name);
    const qint64 light = coverage(Glyphs::symbol(name, 20, Weight::light).value());
    const qint64 regular = coverage(Glyphs::symbol(name, 20, Weight::regular).value());
    const qint64 bold = coverage(Glyphs::symbol(name, 20, Weight::bold).value());
    QVERIFY2(light < regular && regular < bold,
             qPrintable(QStringLiteral("light %1, regular %2, bold %3").arg(light).arg(regular).arg(bold)));
}

// Every glyph large, at its use sizes, and in light and bold weights, for a person to look at.
void TestGlyphs::writesContactSheet()
{
    const QStringList all = Glyphs::names();
    const double cell = 80;
    const qreal ratio = 2;
    // One column for each pair, in this order from left to right. The largest, 48 points, is 57.6
    // high and fits the cell of 80.
    const QList<std::pair<double, Weight>> variants = {
        {48, Weight::regular}, {48, Weight::bold}, {30, Weight::light}, {15, Weight::regular}, {11, Weight::regular}};
    // Five columns of 80 points at 2x make 800 pixels across; 18 glyphs make 2880 down.
    QImage sheet(QSize(int(cell * variants.size() * ratio), int(cell * all.size() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(Palette::paper.resolved(Palette::Appearance::light));
    QPainter painter(&sheet);
    for (int row = 0; row < all.size(); ++row) {
        for (int column = 0; column < variants.size(); ++column) {
            const auto [points, weight] = variants[column];
            const QRectF box(column * cell, row * cell, cell, cell);
            const QSizeF size = Glyphs::naturalSize(all[row], points, weight).value();
            // Centred in the cell just as drawSymbol() centres the glyph, so the tinted patch
            // shows the natural box behind it and any overhang catches the eye.
            const QRectF natural(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
            painter.fillRect(natural, Palette::surface2.resolved(Palette::Appearance::light));
            // Gets the whole cell rather than natural; that changes nothing in size, since the
            // glyph is centred in its rect and not scaled to it.
            Glyphs::drawSymbol(painter, all[row], box, points, Palette::ink.resolved(Palette::Appearance::light),
                               weight);
        }
    }
    painter.end();
    // Goes to the current folder and replaces the sheet of an earlier run. How the glyphs look is
    // left to the viewer; the test itself fails if a size is missing or the file can't be saved.
    const QString path = QDir::current().filePath(QStringLiteral("glyphs-sheet.png"));
    QVERIFY2(sheet.save(path), qPrintable(path));
}

QTEST_MAIN(TestGlyphs)
#include "tst_glyphs.moc"
