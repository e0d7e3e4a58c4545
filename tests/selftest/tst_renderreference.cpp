// The --render picture against the reviewed reference in tests/data: an unintended change to any view's drawing
// fails here. After a deliberate change, look at the new picture and replace the reference with it
// (`make render-reference`).

#include <QDir>
#include <QImage>
#include <QTest>

#include "support/RenderRun.h"

#include <algorithm>
#include <cstdlib>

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
        if (differing > allowed)
            actual.save(QDir::current().filePath(QStringLiteral("render-actual.png")));
        QVERIFY2(differing <= allowed, qPrintable(QStringLiteral("%1 pixels differ (at most %2); the new picture is "
                                                                 "render-actual.png in the build folder")
                                                      .arg(differing)
                                                      .arg(allowed)));
    }
};

QTEST_GUILESS_MAIN(RenderReferenceTest)
#include "tst_renderreference.moc"
