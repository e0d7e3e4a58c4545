/*
 * Checks how screens and the pointer are converted from Qt's coordinates, where y grows downwards
 * from the top of the main screen, to the tray's, where y grows upwards from its bottom edge.
 * main() describes two screens in a temporary file and selects the offscreen platform before the
 * application object exists, because the platform is loaded when that object is made.
 */
#include "platform/qt/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>

// Lets QVariant hold a Point, which the data column and QFETCH need.
Q_DECLARE_METATYPE(Point)

namespace {

// Two offscreen screens in Qt's coordinates: the main one, and a smaller one to its right whose top edge lies 100
// pixels lower.
constexpr QRect kMain(0, 0, 1920, 1080);
constexpr QRect kSecond(1920, 100, 1440, 900);

QByteArray screensConfig()
{
    const auto screen = [](const char* name, QRect r) {
        return QByteArrayLiteral("{\"name\": \"") + name + "\", \"x\": " + QByteArray::number(r.x()) +
               ", \"y\": " + QByteArray::number(r.y()) + ", \"width\": " + QByteArray::number(r.width()) +
               ", \"height\": " + QByteArray::number(r.height()) + ", \"logicalDpi\": 96, \"dpr\": 1}";
    };
    return "{\"screens\": [" + screen("main", kMain) + ", " + screen("second", kSecond) + "]}";
}

} // namespace

class TestQtScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void listsMainScreenFirstInTrayCoordinates();
    void pointerIsMeasuredFromTheBottomOfTheMainScreen_data();
    void pointerIsMeasuredFromTheBottomOfTheMainScreen();
};

// Fails when the layout was not taken up. Qt Test then skips the remaining tests, whose numbers
// all depend on these screens.
void TestQtScreens::initTestCase()
{
    QCOMPARE(QGuiApplication::screens().size(), 2);
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), kMain);
}

void TestQtScreens::listsMainScreenFirstInTrayCoordinates()
{
    const QList<ScreenInfo> screens = QtScreens().screens();

    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens[0].frame, (Rect{0, 0, 1920, 1080}));
    QCOMPARE(screens[0].visible, screens[0].frame);
    // The second screen's bottom edge is 1080 - 100 - 900 = 80 above the main screen's.
    QCOMPARE(screens[1].frame, (Rect{1920, 80, 1440, 900}));
    QCOMPARE(screens[1].visible, screens[1].frame);
}

void TestQtScreens::pointerIsMeasuredFromTheBottomOfTheMainScreen_data()
{
    QTest::addColumn<QPoint>("qtPosition");
    QTest::addColumn<Point>("expected");

    // The new y is 1080 minus Qt's y, on the second screen too: 1080 - 950 = 130. The second
    // screen's own height plays no part.
    QTest::newRow("top left of the main screen") << QPoint(0, 0) << Point{0, 1080};
    QTest::newRow("inside the main screen") << QPoint(100, 50) << Point{100, 1030};
    QTest::newRow("on the second screen") << QPoint(2000, 950) << Point{2000, 130};
}

void TestQtScreens::pointerIsMeasuredFromTheBottomOfTheMainScreen()
{
    QFETCH(QPoint, qtPosition);
    QFETCH(Point, expected);

    QCursor::setPos(qtPosition);
    // Confirms that the cursor really moved, so a failure below lies in the conversion.
    QCOMPARE(QCursor::pos(), qtPosition);
    QCOMPARE(QtScreens().pointer(), expected);
}

int main(int argc, char** argv)
{
    // Declared before the application so that the file outlasts it. The flush matters because the
    // platform opens the file by name and would miss bytes still in the buffer.
    QTemporaryFile config;
    if (!config.open() || config.write(screensConfig()) < 0 || !config.flush())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QGuiApplication app(argc, argv);
    TestQtScreens test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtscreens.moc"
