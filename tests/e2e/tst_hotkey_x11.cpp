// The hot key on a real X server (Xvfb) under a window manager (openbox): Control+Shift+9 pressed with xdotool while
// another client's window has the focus, with the lock keys on, held down, after a keyboard mapping change, and
// already grabbed by another client.

#include "support/ClientProcess.h"
#include "support/XClient.h"
#include "support/XServer.h"

#include "platform/x11/X11HotKey.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kWait = 10000;
constexpr xcb_keysym_t kNine = 0x39;

using namespace XClient;

// The first keycode that makes the "9" keysym, as xdotool picks it.
xcb_keycode_t nineKey(xcb_connection_t* c)
{
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* keys = xcb_key_symbols_get_keycode(symbols, kNine);
    const xcb_keycode_t key = keys ? keys[0] : xcb_keycode_t(0);
    std::free(keys);
    xcb_key_symbols_free(symbols);
    return key;
}

QString focusedWindow()
{
    bool ok = false;
    const qulonglong id = xdotool({QStringLiteral("getwindowfocus")}).toULongLong(&ok);
    return ok ? QStringLiteral("0x%1").arg(id, 0, 16) : QString();
}

} // namespace

class TestHotKeyX11 : public XSuiteTest {
    Q_OBJECT

public:
    using XSuiteTest::XSuiteTest;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void firesOncePerPressWhileAnotherWindowHasTheFocus_data();
    void firesOncePerPressWhileAnotherWindowHasTheFocus();
    void holdingTheKeyDownFiresOnce();
    void secondHotKeyReplacesTheAction();
    void grabsAgainAfterTheKeyMoves();
    void grabHeldByAnotherClientLeavesUsSilent_data();
    void grabHeldByAnotherClientLeavesUsSilent();
    void aChordChosenAsQtNamesItIsGrabbed_data();
    void aChordChosenAsQtNamesItIsGrabbed();

private:
    std::unique_ptr<X11HotKey> makeHotKey(int* presses);
    // Presses the chord once (with the lock keys given turned on around it) and lets the hot key see what followed.
    void press(X11HotKey& hotKey, const QStringList& locks = {});

    ClientProcess m_other;
    QString m_otherWindow;
};

void TestHotKeyX11::initTestCase()
{
    XSUITE_READY(m_suite);
    QVERIFY(m_server->startWindowManager());
    QVERIFY(m_other.start(QStringLiteral(NUVAKI_DROP_TARGET),
                          {QStringLiteral("--rect"), QStringLiteral("300,300,400,300")}));
    m_otherWindow = m_other.takeLine(QStringLiteral("ready "));
    QVERIFY(!m_otherWindow.isNull());
}

void TestHotKeyX11::cleanupTestCase()
{
    m_other.stop();
    if (m_server)
        m_server->stopWindowManager();
}

// Every test starts with the other client's window focused, and no hot key of ours.
void TestHotKeyX11::init()
{
    QCOMPARE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_otherWindow}), QString());
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), m_otherWindow, kWait);
}

std::unique_ptr<X11HotKey> TestHotKeyX11::makeHotKey(int* presses)
{
    return std::make_unique<X11HotKey>(X11HotKey::kToggleKeysym, X11HotKey::kToggleModifiers,
                                       [presses] { ++*presses; });
}

void TestHotKeyX11::press(X11HotKey& hotKey, const QStringList& locks)
{
    for (const QString& lock : locks)
        QCOMPARE(xdotool({QStringLiteral("key"), lock}), QString());
    QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")}), QString());
    for (const QString& lock : locks)
        QCOMPARE(xdotool({QStringLiteral("key"), lock}), QString());
    hotKey.sync();
}

void TestHotKeyX11::firesOncePerPressWhileAnotherWindowHasTheFocus_data()
{
    QTest::addColumn<QStringList>("locks");
    QTest::newRow("plain") << QStringList();
    QTest::newRow("Caps Lock on") << QStringList{QStringLiteral("Caps_Lock")};
    QTest::newRow("Num Lock on") << QStringList{QStringLiteral("Num_Lock")};
    QTest::newRow("both on") << QStringList{QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")};
}

void TestHotKeyX11::firesOncePerPressWhileAnotherWindowHasTheFocus()
{
    QFETCH(QStringList, locks);
    int presses = 0;
    const auto hotKey = makeHotKey(&presses);
    QVERIFY(hotKey->isRegistered());
    press(*hotKey, locks);
    QCOMPARE(presses, 1);
    press(*hotKey, locks);
    QCOMPARE(presses, 2);
    QCOMPARE(focusedWindow(), m_otherWindow);

    // Other chords on the key are not ours.
    for (const char* chord : {"ctrl+9", "shift+9", "9", "ctrl+shift+alt+9"})
        QCOMPARE(xdotool({QStringLiteral("key"), QLatin1String(chord)}), QString());
    hotKey->sync();
    QCOMPARE(presses, 2);
}

// Autorepeat sends a release and a press with one time stamp every 40 ms once the key has been held for 660 ms.
void TestHotKeyX11::holdingTheKeyDownFiresOnce()
{
    int presses = 0;
    const auto hotKey = makeHotKey(&presses);
    QVERIFY(hotKey->isRegistered());
    QCOMPARE(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+9"), QStringLiteral("sleep"),
                      QStringLiteral("1.5"), QStringLiteral("keyup"), QStringLiteral("ctrl+shift+9")}),
             QString());
    hotKey->sync();
    QCOMPARE(presses, 1);
    // While the chord is held every key comes to the hot key's grab: another key is not the chord.
    QCOMPARE(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+9"), QStringLiteral("key"),
                      QStringLiteral("ctrl+shift+a"), QStringLiteral("keyup"), QStringLiteral("ctrl+shift+9")}),
             QString());
    hotKey->sync();
    QCOMPARE(presses, 2);
    // A new press after the release is a press again.
    press(*hotKey);
    QCOMPARE(presses, 3);
}

// The action is one for the process: the newest one runs, whichever hot key holds the grab.
void TestHotKeyX11::secondHotKeyReplacesTheAction()
{
    int first = 0;
    int second = 0;
    const auto older = makeHotKey(&first);
    QVERIFY(older->isRegistered());
    auto newer = makeHotKey(&second);
    QVERIFY(!newer->isRegistered());
    press(*older);
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);
    newer.reset();
    press(*older);
    QCOMPARE(first, 0);
    QCOMPARE(second, 2);
}

void TestHotKeyX11::grabsAgainAfterTheKeyMoves()
{
    int presses = 0;
    const auto hotKey = makeHotKey(&presses);
    QVERIFY(hotKey->isRegistered());

    const Connection connection = XClient::connect();
    xcb_connection_t* c = connection.get();
    QVERIFY(!xcb_connection_has_error(c));
    const xcb_keycode_t old = nineKey(c);
    QVERIFY(old);
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    QVERIFY(reply);
    const int perKey = reply->keysyms_per_keycode;
    const xcb_keysym_t* all = xcb_get_keyboard_mapping_keysyms(reply);
    std::vector<xcb_keysym_t> oldSyms(all + (old - setup->min_keycode) * perKey,
                                      all + (old - setup->min_keycode + 1) * perKey);
    xcb_keycode_t spare = 0;
    for (int key = setup->max_keycode; key > setup->min_keycode && !spare; --key) {
        const xcb_keysym_t* syms = all + (key - setup->min_keycode) * perKey;
        if (std::all_of(syms, syms + perKey, [](xcb_keysym_t sym) { return sym == XCB_NO_SYMBOL; }))
            spare = xcb_keycode_t(key);
    }
    std::free(reply);
    QVERIFY(spare);

    // "9" moves to a spare keycode; its old key makes nothing.
    const std::vector<xcb_keysym_t> none(size_t(perKey), XCB_NO_SYMBOL);
    xcb_change_keyboard_mapping(c, 1, spare, uint8_t(perKey), oldSyms.data());
    xcb_change_keyboard_mapping(c, 1, old, uint8_t(perKey), none.data());
    roundTrip(c);
    QCOMPARE(nineKey(c), spare);
    hotKey->sync();
    press(*hotKey);
    const int afterMove = presses;

    xcb_change_keyboard_mapping(c, 1, old, uint8_t(perKey), oldSyms.data());
    xcb_change_keyboard_mapping(c, 1, spare, uint8_t(perKey), none.data());
    roundTrip(c);
    hotKey->sync();
    QVERIFY(hotKey->isRegistered());
    press(*hotKey);
    QCOMPARE(afterMove, 1);
    QCOMPARE(presses, 2);
}

void TestHotKeyX11::grabHeldByAnotherClientLeavesUsSilent_data()
{
    QTest::addColumn<int>("held");
    QTest::newRow("the chord alone") << 0;
    QTest::newRow("with Caps Lock") << int(XCB_MOD_MASK_LOCK);
    QTest::newRow("with Num Lock") << int(XCB_MOD_MASK_2);
    QTest::newRow("with both") << int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
}

// Refused one of its grabs, the hot key lets go of the others: the plain chord then reaches the focused window,
// whichever variant the other client holds. Nothing is said about it.
void TestHotKeyX11::grabHeldByAnotherClientLeavesUsSilent()
{
    QFETCH(int, held);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    const Connection other = XClient::connect();
    xcb_connection_t* c = other.get();
    QVERIFY(!xcb_connection_has_error(c));
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_grab_key_checked(c, 1, root(c), uint16_t(X11HotKey::kToggleModifiers | held),
                                                  nineKey(c), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    QVERIFY(!error);

    int presses = 0;
    const auto hotKey = makeHotKey(&presses);
    QVERIFY(!hotKey->isRegistered());
    press(*hotKey);
    QCOMPARE(presses, 0);
    // None of our grabs is left: the other client can take every variant.
    for (const int lock : {0, int(XCB_MOD_MASK_LOCK), int(XCB_MOD_MASK_2), int(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
        error = xcb_request_check(c, xcb_grab_key_checked(c, 1, root(c), uint16_t(X11HotKey::kToggleModifiers | lock),
                                                          nineKey(c), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY2(!error, qPrintable(QStringLiteral("variant 0x%1 still held").arg(lock, 0, 16)));
    }
}

// A chord chosen in the settings, in Qt's portable text, is grabbed as the keys xdotool names; a key X11 has no
// keysym for here is none.
void TestHotKeyX11::aChordChosenAsQtNamesItIsGrabbed_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("pressed");
    QTest::newRow("the default") << "Ctrl+Shift+9"
                                 << "ctrl+shift+9";
    QTest::newRow("a letter") << "Ctrl+Alt+T"
                              << "ctrl+alt+t";
    QTest::newRow("a function key with Meta") << "Meta+F12"
                                              << "super+F12";
    QTest::newRow("a cursor key") << "Shift+Home"
                                  << "shift+Home";
    QTest::newRow("no keysym") << "Ctrl+VolumeUp"
                               << "";
}

void TestHotKeyX11::aChordChosenAsQtNamesItIsGrabbed()
{
    QFETCH(QString, chosen);
    QFETCH(QString, pressed);
    const QKeySequence sequence = QKeySequence::fromString(chosen, QKeySequence::PortableText);
    QCOMPARE(sequence.count(), 1);
    const auto chord = X11HotKey::chordOf(sequence[0]);
    if (pressed.isEmpty()) {
        QVERIFY(!chord);
        return;
    }
    QVERIFY(chord);
    int presses = 0;
    X11HotKey hotKey(chord->first, chord->second, [&presses] { ++presses; });
    QVERIFY(hotKey.isRegistered());
    QCOMPARE(xdotool({QStringLiteral("key"), pressed}), QString());
    hotKey.sync();
    QCOMPARE(presses, 1);
}

int main(int argc, char** argv)
{
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xdotool")});
    QGuiApplication app(argc, argv);
    TestHotKeyX11 test(suite);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hotkey_x11.moc"
