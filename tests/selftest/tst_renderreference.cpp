// The --render picture against the reviewed reference in tests/data: an unintended change to any view's drawing
// fails here. After a deliberate change, look at the new picture and replace the reference with it
// (`make render-reference`).

#include <QDir>
#include <QImage>
#include <QTest>

#include "support/RenderRun.h"

#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kTile = 24;

// The colours that fill something solid in each tile: a pixel counts when the 2 x 2 block it starts is one colour
// (within a few levels), and a colour counts when at least three such pixels have it, quantized to 32 levels. Every
// filled element, stroke, symbol and the cores of the glyphs has such pixels; a font of another version moves
// glyph edges but not the colours of their cores.
QList<QSet<QRgb>> solidColours(const QImage& image, int columns, int rows)
{
    QList<QSet<QRgb>> tiles(columns * rows);
    const auto near = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                         std::abs(qAlpha(a) - qAlpha(b))}) <= 3;
    };
    for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < columns; ++tx) {
            QHash<QRgb, int> counts;
            for (int y = ty * kTile; y < std::min((ty + 1) * kTile, image.height() - 1); ++y) {
                for (int x = tx * kTile; x < std::min((tx + 1) * kTile, image.width() - 1); ++x) {
                    const QRgb p = image.pixel(x, y);
                    if (near(p, image.pixel(x + 1, y)) && near(p, image.pixel(x, y + 1)) &&
                        near(p, image.pixel(x + 1, y + 1)))
                        ++counts[qRgba(qRed(p) >> 3, qGreen(p) >> 3, qBlue(p) >> 3, qAlpha(p) >> 3)];
                }
            }
            for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
                if (it.value() >= 3)
                    tiles[ty * columns + tx].insert(it.key());
            }
        }
    }
    return tiles;
}

// The solid colours of the tiles of a that neither the same tile of b nor a neighbour of it has, as text.
QStringList unmatched(const QList<QSet<QRgb>>& a, const QList<QSet<QRgb>>& b, int columns, int rows)
{
    QStringList found;
    for (int ty = 0; ty < rows; ++ty) {
        for (int tx = 0; tx < columns; ++tx) {
            for (const QRgb colour : a[ty * columns + tx]) {
                bool seen = false;
                for (int dy = -1; dy <= 1 && !seen; ++dy) {
                    for (int dx = -1; dx <= 1 && !seen; ++dx) {
                        const int x = tx + dx, y = ty + dy;
                        seen = x >= 0 && y >= 0 && x < columns && y < rows && b[y * columns + x].contains(colour);
                    }
                }
                if (!seen)
                    found.append(
                        QStringLiteral("#%1 near (%2, %3)")
                            .arg(qRgba(qRed(colour) << 3, qGreen(colour) << 3, qBlue(colour) << 3, qAlpha(colour) << 3),
                                 8, 16, QLatin1Char('0'))
                            .arg(tx * kTile)
                            .arg(ty * kTile));
            }
        }
    }
    return found;
}

} // namespace

class RenderReferenceTest : public QObject {
    Q_OBJECT

private slots:
    void matchesTheReference()
    {
        const QImage reference(QStringLiteral(NUVAKI_RENDER_REFERENCE));
        QVERIFY2(!reference.isNull(), "the reference picture is missing");

        RenderRun render;
        const QString out = render.home().filePath(QStringLiteral("views.png"));
        QVERIFY(render.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--render", out}));
        QCOMPARE(render.exitCode(), 0);
        const QImage actual = QImage(out).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(actual.size(), reference.size());

        // Antialiasing may differ by a few levels; a changed drawing changes whole shapes.
        const QImage expected = reference.convertToFormat(QImage::Format_ARGB32);
        qint64 differing = 0;
        for (int y = 0; y < actual.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
            const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
            for (int x = 0; x < actual.width(); ++x) {
                const int d = std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                                        std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
                if (d > 32)
                    ++differing;
            }
        }
        const qint64 allowed = qint64(actual.width()) * actual.height() / 1000;

        // Every solid colour of every part of the picture is where the reference has it, and the other way round: a
        // wrongly coloured element, however small, shows here.
        const int columns = (actual.width() + kTile - 1) / kTile;
        const int rows = (actual.height() + kTile - 1) / kTile;
        const auto actualColours = solidColours(actual, columns, rows);
        const auto expectedColours = solidColours(expected, columns, rows);
        const QStringList added = unmatched(actualColours, expectedColours, columns, rows);
        const QStringList lost = unmatched(expectedColours, actualColours, columns, rows);

        if (differing > allowed || !added.isEmpty() || !lost.isEmpty())
            actual.save(QDir::current().filePath(QStringLiteral("render-actual.png")));
        QVERIFY2(differing <= allowed, qPrintable(QStringLiteral("%1 pixels differ (at most %2); the new picture is "
                                                                 "render-actual.png in the build folder")
                                                      .arg(differing)
                                                      .arg(allowed)));
        QVERIFY2(added.isEmpty() && lost.isEmpty(),
                 qPrintable(
                     QStringLiteral("colours that the reference does not have: %1; colours missing: %2; the "
                                    "new picture is render-actual.png in the build folder")
                         .arg(added.mid(0, 8).join(QStringLiteral(", ")), lost.mid(0, 8).join(QStringLiteral(", ")))));
    }
};

QTEST_GUILESS_MAIN(RenderReferenceTest)
#include "tst_renderreference.moc"
