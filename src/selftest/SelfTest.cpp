/*
 * Draws the tray and handle views off screen into one PNG, and makes the fixture files and the
 * sample picture that the self test uses too. render fills one store and leaves another empty,
 * both in a private temporary folder, gives each a Shelf, waits for the thumbnails and then paints
 * the views once for each palette. The views and stores live in an inner block that ends before
 * the folder under them is removed.
 */
#include "selftest/SelfTest.h"

#include "platform/Services.h"
#include "platform/files/PosixFiles.h"
#include "platform/files/UserTemp.h"
#include "shelf/HandleView.h"
#include "shelf/Palette.h"
#include "shelf/Shelf.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"
#include "store/FilePath.h"
#include "store/Store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace SelfTest {

namespace {

constexpr double kWidth = TrayView::kSize.width();
constexpr double kHeight = TrayView::kSize.height();
constexpr double kHandleWidth = HandleView::kSize.width();
constexpr double kHandleHeight = HandleView::kSize.height();
// Two trays and a handle side by side, with a gap of 24 after each tray.
constexpr double kBlockWidth = 2 * kWidth + 24 + kHandleWidth + 24;
constexpr double kCanvasHeight = kHeight + 56;
// Two blocks with 24 between them and a margin of 28 at either end, 56 together; the offsets in
// render must agree with these sums.
constexpr double kCanvasWidth = 2 * kBlockWidth + 56 + 24;
// How long the thumbnails of the fixtures may take at the most.
constexpr int kThumbnailBoundMilliseconds = 10000;

// Goes to standard error, so that standard output carries nothing but the OK line of a successful
// render.
void fail(const QString& message)
{
    std::fprintf(stderr, "nuvaki-tray: %s\n", message.toLocal8Bit().constData());
}

// Draws a view at (x, y), its bottom-left corner in the canvas's y-up coordinates, at twice its size, clipped to
// its card's rounded corners.
void put(QPainter& painter, QWidget* view, double x, double y, double radius)
{
    view->update();
    QImage image(view->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    // With DrawChildren alone the widget's window background is left out, and what the view does
    // not paint stays transparent.
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Turns the y-up coordinate into the painter's y-down one. A tray at y = 28 has its top at
    // (kHeight + 56) - 28 - kHeight = 28, so the margins above and below it are equal.
    const QRectF target(x, kCanvasHeight - y - view->height(), view->width(), view->height());
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(target, radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(target, image);
    painter.restore();
}

// Runs the event loop until the thumbnails asked for have all arrived, or the bound is reached.
void waitForThumbnails(Thumbs& thumbs)
{
    // With nothing pending, idle might not be signalled again, and the loop would run for the
    // whole bound.
    if (thumbs.pending() == 0)
        return;
    QEventLoop loop;
    QObject::connect(&thumbs, &Thumbs::idle, &loop, &QEventLoop::quit);
    QTimer::singleShot(kThumbnailBoundMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

QByteArray samplePNG(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRgb stripes[] = {0xFFB06F26, 0xFFA4492F, 0xFF2F4F6F, 0xFF5D7A4A};
    // Integer division: the default width of 120 gives stripes of 30, while a width of 10 gives
    // stripes of 2 and leaves columns 8 and 9 transparent.
    const int stripe = width / 4;
    for (int i = 0; i < 4; ++i) {
        for (int y = 0; y < height; ++y) {
            for (int x = i * stripe; x < (i + 1) * stripe; ++x)
                image.setPixel(x, y, stripes[i]);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Not shown: the fixtures' Japanese names and contents are test data, not texts of the program.
std::optional<QStringList> makeFixtures(const QString& dir)
{
    PosixFiles files;
    // Clears what an earlier call left in dir, so dir must hold nothing worth keeping.
    files.remove(dir);
    const QString folder = FilePath::join(dir, u"フォルダ_架空");
    files.makeDirs(folder);
    const QString text = FilePath::join(dir, u"見積書_架空.txt");
    const QString picture = FilePath::join(dir, u"写真_架空.png");
    if (!files.writeAtomic(text, QStringLiteral("架空の見積書です。\n金額 12,000円（架空）\n").toUtf8()) ||
        !files.write(picture, samplePNG()) ||
        !files.write(FilePath::join(folder, u"メモ_架空.txt"), QStringLiteral("中身（架空）").toUtf8()))
        return std::nullopt;
    // Callers pick these by position: 0 is the text, 1 the picture, 2 the folder.
    return QStringList{text, picture, folder};
}

bool render(const QString& path)
{
    const auto made = Platform::makePrivateTempDir(QStringLiteral("nuvaki-tray-render-"));
    if (!made) {
        fail(QCoreApplication::translate("SelfTest", "no private temporary folder for the render"));
        return false;
    }
    const QString root = *made;
    PosixFiles files;
    // Removes the folder on each way out below, the early returns included. It stands before the
    // inner block, so its destructor runs after the shelves and stores are gone.
    struct RootRemoval {
        PosixFiles& files;
        QString root;
        ~RootRemoval() { files.remove(root); }
    } removal{files, root};

    // Not shown: fixture names and contents, as in makeFixtures.
    const auto fixtures = makeFixtures(FilePath::join(root, u"架空"));
    // Lies in the folder makeFixtures has just made; when the fixtures failed, the test below
    // stops before writing it.
    const QString minutes = FilePath::join(root, u"架空/議事録_架空.txt");
    if (!fixtures || !files.writeAtomic(minutes, QStringLiteral("議事録（架空）").toUtf8())) {
        fail(QCoreApplication::translate("SelfTest", "cannot write the render's fixture files in %1").arg(root));
        return false;
    }

    {
        const Platform::Parts parts = Platform::makeParts(Platform::Session::oneShot);
        auto empty = std::make_shared<Store>(FilePath::join(root, u"empty"), parts.store);
        auto full = std::make_shared<Store>(FilePath::join(root, u"full"), parts.store);
        // Added from the bottom of the tray to the top, as new items go first: the pile of three
        // ends up at the top and the address at the bottom.
        full->addURL(QStringLiteral("https://example.com/nuvaki"));
        full->addFiles({fixtures->at(1)});
        full->addText(QStringLiteral("打ち合わせは金曜 15:00（架空）"));
        full->addFiles({fixtures->at(0), fixtures->at(1), minutes});

        Shelf emptyShelf(empty, parts.shelf);
        Shelf fullShelf(full, parts.shelf);
        for (Shelf* shelf : {&emptyShelf, &fullShelf}) {
            shelf->trayView()->reload(std::nullopt);
            // A picture that is thrown away: painting the views once lets them ask for their
            // thumbnails, which the wait below then collects. Without it the canvas could be
            // painted before they were requested.
            QImage warmUp(shelf->trayView()->size(), QImage::Format_ARGB32_Premultiplied);
            shelf->trayView()->render(&warmUp);
        }
        waitForThumbnails(*parts.shelf.thumbs);
        // The second item from the top is the text, added just before the pile.
        if (full->items().size() >= 2)
            fullShelf.trayView()->reload(full->items()[1].id);

        QImage canvas(int(kCanvasWidth * 2), int(kCanvasHeight * 2), QImage::Format_ARGB32);
        canvas.setDevicePixelRatio(2);
        canvas.fill(Qt::transparent);
        {
            // The painter has its own block because it must have finished with the canvas before
            // the canvas is saved.
            QPainter painter(&canvas);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            for (int i = 0; i < 2; ++i) {
                // In force for one turn of the loop, so the background and the three views of a
                // block are painted with the same palette.
                const Palette::Scope appearance(i == 0 ? Palette::Appearance::light : Palette::Appearance::dark);
                const double x0 = 28 + i * (kBlockWidth + 24);
                painter.fillRect(QRectF(x0 - 14, 0, kBlockWidth + 28, kCanvasHeight), QColor(Palette::paper));
                put(painter, emptyShelf.trayView(), x0, 28, 16);
                put(painter, fullShelf.trayView(), x0 + kWidth + 24, 28, 16);
                // Centres the handle's height on the trays', which stand at 28.
                put(painter, fullShelf.handleView(), x0 + 2 * kWidth + 48, (kHeight - kHandleHeight) / 2 + 28, 8);
            }
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!canvas.save(&buffer, "PNG") || !files.write(path, png)) {
            fail(QCoreApplication::translate("SelfTest", "cannot write %1").arg(path));
            return false;
        }
    }
    std::printf("OK %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
    return true;
}

} // namespace SelfTest
