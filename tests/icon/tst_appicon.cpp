#include "support/Languages.h"

#include "icon/AppIcon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

// The application icon: its artwork in pixels, the icon set on disk, and the status-bar image.
class AppIconTest : public QObject {
    Q_OBJECT

private:
    static QImage decode(const QByteArray& png) { return QImage::fromData(png, "PNG"); }

    static QStringList setNames()
    {
        QStringList names;
        for (const AppIcon::IconsetFile& file : AppIcon::iconsetFiles())
            names.append(file.name);
        names.sort();
        return names;
    }

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // The first and last index along a line of pixels whose alpha is at least half.
    static QPair<int, int> opaqueSpan(const QImage& image, bool alongRow, int line)
    {
        int first = -1;
        int last = -1;
        for (int i = 0; i < image.width(); ++i) {
            const QRgb pixel = alongRow ? image.pixel(i, line) : image.pixel(line, i);
            if (qAlpha(pixel) >= 128) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        return {first, last};
    }

private slots:
    void initTestCase() { QVERIFY(useJapanese()); }

    void pngHasTheArtworkWhereItBelongs()
    {
        const QImage image = decode(AppIcon::png(64));
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY2(qAlpha(image.pixel(32, 32)) > 0.9 * 255, qPrintable(QString::number(qAlpha(image.pixel(32, 32)))));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // The background square spans 100/1024 to 924/1024 across (6.25 to 57.75 px) and 90/1024 to 914/1024
        // down (5.625 to 57.125 px): the pixels it covers at least half.
        QCOMPARE(opaqueSpan(image, true, 32), qMakePair(6, 57));
        QCOMPARE(opaqueSpan(image, false, 32), qMakePair(6, 56));
    }

    void shadowIsCastOnceBelowTheWholeArtwork()
    {
        const QImage image = decode(AppIcon::png(256));
        // Just below the square's bottom edge (228.5 px) lies a soft black shadow; above its top edge (22.5 px)
        // next to none, since the shadow falls downwards.
        const QRgb below = image.pixel(128, 230);
        QVERIFY2(qAlpha(below) > 20 && qAlpha(below) < 100, qPrintable(QString::number(qAlpha(below))));
        QCOMPARE(qRed(below) + qGreen(below) + qBlue(below), 0);
        QVERIFY2(qAlpha(image.pixel(128, 20)) * 4 < qAlpha(below),
                 qPrintable(QString::number(qAlpha(image.pixel(128, 20)))));
        // The paper under the tray is untouched: no shape casts a shadow of its own onto the background.
        QCOMPARE(image.pixel(128, 195), qRgb(0xF5, 0xF4, 0xF0));
    }

    void cubeFacesAreTopLeftRight()
    {
        const QList<QList<QPointF>> expected = {
            {{50, 21}, {66, 29}, {50, 37}, {34, 29}},
            {{34, 29}, {50, 37}, {50, 53}, {34, 45}},
            {{66, 29}, {50, 37}, {50, 53}, {66, 45}},
        };
        QCOMPARE(AppIcon::cubeFaces(50, 21, 16), expected);
    }

    void iconsetHoldsTheTenFilesInMissingFolders()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("made/for/icons"));
        QCOMPARE(AppIcon::writeIconset(QFile::encodeName(folder)).has_value(), false);
        QCOMPARE(entries(folder), setNames());
        const QList<QPair<QString, int>> widths = {
            {"icon_16x16.png", 16},        {"icon_16x16@2x.png", 32},    {"icon_32x32.png", 32},
            {"icon_32x32@2x.png", 64},     {"icon_128x128.png", 128},    {"icon_128x128@2x.png", 256},
            {"icon_256x256.png", 256},     {"icon_256x256@2x.png", 512}, {"icon_512x512.png", 512},
            {"icon_512x512@2x.png", 1024},
        };
        for (const auto& [name, width] : widths) {
            const QImage image(folder + u'/' + name, "PNG");
            QVERIFY2(image.width() == width && image.height() == width, qPrintable(name));
        }
    }

    void iconsetReplacesALinkAndLeavesOtherFilesAlone()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("set"));
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
        file.close();
        QFile notes(folder + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("mine") == 4);
        notes.close();
        const QString linked = folder + QStringLiteral("/icon_16x16.png");
        QVERIFY(QFile::link(victim, linked));

        QCOMPARE(AppIcon::writeIconset(QFile::encodeName(folder)).has_value(), false);
        // The link was replaced by the picture, not written through.
        QVERIFY(!QFileInfo(linked).isSymLink());
        QCOMPARE(QImage(linked, "PNG").width(), 16);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
        QStringList expected = setNames() << QStringLiteral("notes.txt");
        expected.sort();
        QCOMPARE(entries(folder), expected);
    }

    void iconsetStopsAtAFailureAndNamesIt_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QStringList>("written");
        // A plain file where a parent folder belongs: the folder cannot be made.
        QTest::newRow("folder under a file") << "file"
                                             << "file/icons"
                                             << "file/icons" << QStringList();
        // A folder at a file's name: that file cannot be written, and nothing after it is.
        QTest::newRow("folder at a file's name")
            << "set/icon_32x32.png/"
            << "set"
            << "set/icon_32x32.png" << QStringList{"icon_16x16.png", "icon_16x16@2x.png", "icon_32x32.png"};
    }

    void iconsetStopsAtAFailureAndNamesIt()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, folder);
        QFETCH(QString, failed);
        QFETCH(QStringList, written);
        QTemporaryDir dir;
        if (blocker.endsWith(u'/')) {
            QVERIFY(QDir().mkpath(dir.filePath(blocker)));
        } else {
            QFile file(dir.filePath(blocker));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        const auto failure = AppIcon::writeIconset(QFile::encodeName(dir.filePath(folder)));
        QVERIFY(failure.has_value());
        QCOMPARE(QFile::decodeName(failure->path), dir.filePath(failed));
        QVERIFY(!failure->reason.isEmpty());
        if (!written.isEmpty()) {
            // What was written before stays; no temporary file is left behind.
            QCOMPARE(entries(dir.filePath(folder)), written);
        }
    }

    void menuImageIsAMaskWithItsDescription()
    {
        const AppIcon::MenuImage image = AppIcon::menuImage();
        QVERIFY(image.icon.isMask());
        QCOMPARE(image.description, QStringLiteral("ぬばきトレイ"));
        QCOMPARE(image.icon.actualSize(QSize(18, 18)), QSize(18, 18));
        // Drawn at both ratios, not scaled from one.
        QCOMPARE(image.icon.availableSizes(), (QList<QSize>{{18, 18}, {36, 36}}));
        const QPixmap sharp = image.icon.pixmap(QSize(18, 18), 2.0);
        QCOMPARE(sharp.size(), QSize(36, 36));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        const QImage pixels = sharp.toImage();
        // The cube is solid, but its inner edge down the middle (x 18 px) is cut out; the tray is outlined only.
        QVERIFY2(qAlpha(pixels.pixel(13, 12)) > 200, qPrintable(QString::number(qAlpha(pixels.pixel(13, 12)))));
        QVERIFY2(qAlpha(pixels.pixel(17, 12)) < 100, qPrintable(QString::number(qAlpha(pixels.pixel(17, 12)))));
        QCOMPARE(qAlpha(pixels.pixel(18, 26)), 0);
        QVERIFY2(qAlpha(pixels.pixel(18, 32)) > 200, qPrintable(QString::number(qAlpha(pixels.pixel(18, 32)))));
    }

    void tintedMenuImageHasTheMaskShapeInOneColour_data()
    {
        QTest::addColumn<QColor>("tint");
        QTest::newRow("text of a light panel") << QColor(0x1D, 0x1A, 0x15);
        QTest::newRow("text of a dark panel") << QColor(0xEF, 0xE8, 0xDA);
    }

    void tintedMenuImageHasTheMaskShapeInOneColour()
    {
        QFETCH(QColor, tint);
        for (const qreal ratio : {1.0, 2.0}) {
            const QImage mask = AppIcon::menuImage().icon.pixmap(QSize(18, 18), ratio).toImage();
            const QImage tinted = AppIcon::tintedMenuImage(tint)
                                      .pixmap(QSize(18, 18), ratio)
                                      .toImage()
                                      .convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(tinted.size(), mask.size());
            for (int y = 0; y < mask.height(); ++y) {
                for (int x = 0; x < mask.width(); ++x) {
                    const QRgb pixel = tinted.pixel(x, y);
                    QCOMPARE(qAlpha(pixel), qAlpha(mask.pixel(x, y)));
                    // Straight colour is exact where coverage is high; faint edge pixels round.
                    if (qAlpha(pixel) > 200)
                        QVERIFY2(qAbs(qRed(pixel) - tint.red()) <= 2 && qAbs(qGreen(pixel) - tint.green()) <= 2 &&
                                     qAbs(qBlue(pixel) - tint.blue()) <= 2,
                                 qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                }
            }
        }
    }
};

QTEST_MAIN(AppIconTest)
#include "tst_appicon.moc"
