/*
 * Drives a D-Bus thumbnail client against a fake thumbnail service and checks which answer a
 * requested address gets, which calls reach the service and when the client gives up. A bus test
 * sets the fake's behaviour first, then creates the client, sends requests whose callbacks write
 * into an Answers, and turns the event loop until those answers are there. Two kinds of time run
 * side by side: bus messages take real time, while the client's limits follow a shared fake clock
 * that stands still until a test advances it. An answer that depends on a limit therefore needs
 * waitForTimeLimit, since the QTRY macros let real time pass only. The choice of a size name is
 * checked apart from this, as a plain function call.
 */
#include "platform/freedesktop/DBusThumbnailer.h"

#include "support/FakeClock.h"
#include "support/FakeThumbnailer.h"
#include "support/PrivateBus.h"
#include "support/TempTree.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Escaped on purpose: the fake's outcomes are keyed by the plain name "a photo.jpg", while the
// queued call must carry the address with its %20 intact.
const QByteArray kPhoto = "file:///pictures/a%20photo.jpg";
const QStringList kJpeg{QStringLiteral("image/jpeg")};
// Serves as the client's time limit in virtual time and as the longest real wait of the QTRY
// macros. The two are independent: waiting in real time does not bring the client's limit closer.
constexpr int kTimeoutMs = 10'000;

// The answers a client gave, by address.
struct Answers {
    // True means a thumbnail was made, false that the request failed. An address still waiting has
    // no entry, so tests ask contains() before they trust value(), whose default is also false.
    QHash<QByteArray, bool> made;

    // The callback holds a plain pointer to this object, so the Answers must still exist whenever
    // the client calls it. A second answer for the same address fails the test and leaves the
    // first one in place, because QFAIL returns from the lambda before the insert.
    DBusThumbnailer::Answer forUri(const QByteArray& uri)
    {
        return [this, uri](bool answer) {
            if (made.contains(uri))
                QFAIL("answered twice");
            made.insert(uri, answer);
        };
    }
};

} // namespace

// Lets the enum be stored in a QVariant, which is how QFETCH gets it out of the data table. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeThumbnailer::Outcome)

class TestDBusThumbnailer : public QObject {
    Q_OBJECT

    // Lets virtual time pass in small steps, while the bus traffic goes on in real time, until the answer for uri
    // comes (its time limit starts only once the service's reply arrived); false when it never does.
    bool waitForTimeLimit(const Answers& answers, const QByteArray& uri)
    {
        // Virtual time runs on in steps, each leaving the bus a moment of real time to deliver what it carries: on a
        // loaded machine a reply may take longer than a burst of steps would.
        for (int step = 0; step < 4000 && !answers.made.contains(uri); ++step) {
            // A limit of 10 s takes 200 of these steps. The bound of 4000 steps allows 200 virtual
            // seconds, so the time before the service's reply, which does not count towards the
            // limit, has ample room.
            m_clock->advance(0.05);
            QEventLoop loop;
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return answers.made.contains(uri);
    }

private slots:
    // Qt Test finds these slots by name: initTestCase runs once before the tests, and a slot
    // ending in _data fills the table for the test it is named after. A helper such as
    // waitForTimeLimit must stay out of this section, or it could be taken for a test.
    void initTestCase();
    void answersFollowTheService_data();
    void answersFollowTheService();
    void requestsOfOneTurnShareACallPerSize();
    void onlyTypesTheServiceTakesAreSent_data();
    void onlyTypesTheServiceTakesAreSent();
    void missingServiceFailsAndIsNotAskedAgainAtOnce();
    void unconnectedBusAnswersAtOnce();
    void pendingAnswersAreDroppedWithTheClient();
    void onABusOnlyTheServiceOwnerIsHeard();
    void flavorFits_data();
    void flavorFits();

private:
    // Shared by the tests that pass its path to the fake as cacheRoot; nothing here empties it
    // between them.
    TempTree m_cache;
    // Time limits pass when a test advances it; D-Bus traffic itself is waited for.
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();
};

void TestDBusThumbnailer::initTestCase()
{
    // A failure here makes Qt Test skip the tests altogether, so they need not check the folder
    // again.
    QVERIFY(m_cache.isValid());
}

void TestDBusThumbnailer::answersFollowTheService_data()
{
    QTest::addColumn<FakeThumbnailer::Outcome>("outcome");
    QTest::addColumn<bool>("beforeReply");
    QTest::addColumn<bool>("decodedUris");
    QTest::addColumn<bool>("stranger");
    QTest::addColumn<bool>("made");
    using O = FakeThumbnailer::Outcome;
    QTest::newRow("ready") << O::ready << false << false << false << true;
    QTest::newRow("error") << O::error << false << false << false << false;
    QTest::newRow("batch finished without a word") << O::skipped << false << false << false << false;
    // Signals refer to a request by its handle, which the client learns from the reply to its
    // call. In the "before the reply" rows the signal comes while that handle is still unknown,
    // and its result must count all the same.
    QTest::newRow("ready before the reply") << O::ready << true << false << false << true;
    QTest::newRow("error before the reply") << O::error << true << false << false << false;
    QTest::newRow("finished before the reply") << O::skipped << true << false << false << false;
    QTest::newRow("ready, address spelt unescaped") << O::ready << false << true << false << true;
    // The expected false is what proves the foreign signal was passed over: had it been accepted,
    // the first answer recorded would have been true.
    QTest::newRow("another client's ready, then error") << O::error << false << false << true << false;
    QTest::newRow("another client's ready before the reply") << O::error << true << false << true << false;
    QTest::newRow("no answer in time") << O::silent << false << false << false << false;
}

// Runs one request through each way the service can behave. The silent row is the one that needs
// virtual time to pass; in the others the clock stands still, so their answers cannot come from
// the time limit.
void TestDBusThumbnailer::answersFollowTheService()
{
    QFETCH(FakeThumbnailer::Outcome, outcome);
    QFETCH(bool, beforeReply);
    QFETCH(bool, decodedUris);
    QFETCH(bool, stranger);
    QFETCH(bool, made);
    ThumbnailerPeer peer;
    QVERIFY(peer.connected());
    FakeThumbnailer::Behaviour behaviour;
    behaviour.outcomes.insert(QStringLiteral("a photo.jpg"), outcome);
    behaviour.signalsBeforeReply = beforeReply;
    behaviour.decodedUris = decodedUris;
    behaviour.strangerFirst = stranger;
    behaviour.cacheRoot = m_cache.path();
    // Has to be in place before the request goes out, since the fake acts on it as the calls
    // arrive.
    peer.service().setBehaviour(behaviour);

    const bool silent = outcome == FakeThumbnailer::Outcome::silent;
    DBusThumbnailer client(peer.bus(), QString(), kTimeoutMs, m_clock);
    Answers answers;
    client.request(kPhoto, kJpeg, 224, answers.forUri(kPhoto));
    if (silent) {
        // Nothing comes back: the answer waits for the time limit, not a moment less.
        const double start = m_clock->now();
        QVERIFY(waitForTimeLimit(answers, kPhoto));
        // The small allowance absorbs rounding: 10 s is reached by adding 0.05 many times, and
        // 0.05 has no exact binary form.
        QVERIFY(m_clock->now() - start >= kTimeoutMs / 1000.0 - 1e-9);
    }
    // For the silent row this holds already and passes at once; for the others it is the actual
    // wait for the bus.
    QTRY_VERIFY_WITH_TIMEOUT(answers.made.contains(kPhoto), kTimeoutMs);
    QCOMPARE(answers.made.value(kPhoto), made);

    const auto queued = peer.service().queued();
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued[0].uris, QStringList{QString::fromLatin1(kPhoto)});
    QCOMPARE(queued[0].mimeTypes, kJpeg);
    // 224 pixels exceed the 128 of "normal", so the next size up is asked for.
    QCOMPARE(queued[0].flavor, QStringLiteral("large"));
    QCOMPARE(queued[0].scheduler, QStringLiteral("default"));
    // A request the service never finished is taken back from it.
    QTRY_COMPARE_WITH_TIMEOUT(peer.service().dequeued().size(), silent ? 1 : 0, kTimeoutMs);
}

// The four requests are made without returning to the event loop, so they belong to one turn. They
// must reach the service as two calls: one with the three addresses at 224 pixels and one with the
// single address at 100.
void TestDBusThumbnailer::requestsOfOneTurnShareACallPerSize()
{
    ThumbnailerPeer peer;
    QVERIFY(peer.connected());
    FakeThumbnailer::Behaviour behaviour;
    behaviour.cacheRoot = m_cache.path();
    behaviour.outcomes.insert(QStringLiteral("b.jpg"), FakeThumbnailer::Outcome::error);
    peer.service().setBehaviour(behaviour);
    DBusThumbnailer client(peer.bus(), QString(), kTimeoutMs, m_clock);
    Answers answers;
    const QList<QByteArray> large{"file:///p/a.jpg", "file:///p/b.jpg", "file:///p/c.jpg"};
    for (const QByteArray& uri : large)
        client.request(uri, kJpeg, 224, answers.forUri(uri));
    client.request("file:///p/small.jpg", kJpeg, 100, answers.forUri("file:///p/small.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.made.size(), 4, kTimeoutMs);
    // An error for b.jpg must not spoil a.jpg and c.jpg, which travel in the same call.
    QVERIFY(answers.made.value("file:///p/a.jpg") && !answers.made.value("file:///p/b.jpg") &&
            answers.made.value("file:///p/c.jpg") && answers.made.value("file:///p/small.jpg"));

    // A copy that can be sorted, so the checks below do not depend on which of the two calls
    // arrived first; "large" sorts before "normal".
    auto queued = peer.service().queued();
    QCOMPARE(queued.size(), 2);
    std::sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) { return a.flavor < b.flavor; });
    QCOMPARE(queued[0].flavor, QStringLiteral("large"));
    QCOMPARE(queued[0].uris.size(), 3);
    QCOMPARE(queued[1].flavor, QStringLiteral("normal"));
    QCOMPARE(queued[1].uris, QStringList{"file:///p/small.jpg"});

    // What the service takes was learnt once.
    client.request("file:///p/later.jpg", kJpeg, 224, answers.forUri("file:///p/later.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.made.size(), 5, kTimeoutMs);
    QCOMPARE(peer.service().probes(), 1);
}

void TestDBusThumbnailer::onlyTypesTheServiceTakesAreSent_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QString>("sent");
    // Each list holds the names of one file's type. An empty "sent" means that no call may be made
    // and the answer is false.
    QTest::newRow("canonical name") << QStringList{"image/jpeg"} << "image/jpeg";
    // The service does not list the first name but does list the second, so the second is the one
    // that must be sent.
    QTest::newRow("by an alias") << QStringList{"image/x-canonical", "image/png"} << "image/png";
    QTest::newRow("not taken") << QStringList{"text/plain"} << QString();
    QTest::newRow("taken only for web addresses") << QStringList{"image/gif"} << QString();
    QTest::newRow("no type") << QStringList{} << QString();
}

void TestDBusThumbnailer::onlyTypesTheServiceTakesAreSent()
{
    QFETCH(QStringList, types);
    QFETCH(QString, sent);
    ThumbnailerPeer peer;
    QVERIFY(peer.connected());
    FakeThumbnailer::Behaviour behaviour;
    // Read in parallel with mimeTypes: entry 0 pairs file with image/jpeg, entry 1 file with
    // image/png, entry 2 http with image/gif. That is why a local GIF must not be sent although
    // its type is in the list. Keep both lists the same length.
    behaviour.schemes = {"file", "file", "http"};
    behaviour.mimeTypes = {"image/jpeg", "image/png", "image/gif"};
    behaviour.cacheRoot = m_cache.path();
    peer.service().setBehaviour(behaviour);
    DBusThumbnailer client(peer.bus(), QString(), kTimeoutMs, m_clock);
    Answers answers;
    client.request(kPhoto, types, 224, answers.forUri(kPhoto));
    QTRY_VERIFY_WITH_TIMEOUT(answers.made.contains(kPhoto), kTimeoutMs);
    QCOMPARE(answers.made.value(kPhoto), !sent.isEmpty());
    const auto queued = peer.service().queued();
    QCOMPARE(queued.size(), sent.isEmpty() ? 0 : 1);
    if (!sent.isEmpty())
        QCOMPARE(queued[0].mimeTypes, QStringList{sent});
}

// Checks how a failed look for the service is remembered. The first two requests share one probe;
// after it fails, further requests are refused without a new one until kRetryAfter seconds have
// passed on the fake clock.
void TestDBusThumbnailer::missingServiceFailsAndIsNotAskedAgainAtOnce()
{
    ThumbnailerPeer peer;
    QVERIFY(peer.connected());
    FakeThumbnailer::Behaviour behaviour;
    behaviour.refuseSupported = true;
    peer.service().setBehaviour(behaviour);
    DBusThumbnailer client(peer.bus(), QString(), kTimeoutMs, m_clock);
    Answers answers;
    client.request("file:///p/1.jpg", kJpeg, 224, answers.forUri("file:///p/1.jpg"));
    client.request("file:///p/2.jpg", kJpeg, 224, answers.forUri("file:///p/2.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.made.size(), 2, kTimeoutMs);
    client.request("file:///p/3.jpg", kJpeg, 224, answers.forUri("file:///p/3.jpg"));
    // Compared without turning the event loop, so the callback must have run inside request()
    // itself.
    QCOMPARE(answers.made.size(), 3);
    QVERIFY(!answers.made.value("file:///p/1.jpg") && !answers.made.value("file:///p/2.jpg") &&
            !answers.made.value("file:///p/3.jpg"));
    QCOMPARE(peer.service().probes(), 1);
    QVERIFY(peer.service().queued().isEmpty());

    // A minute later it is looked for again.
    m_clock->advance(DBusThumbnailer::kRetryAfter - 1);
    client.request("file:///p/4.jpg", kJpeg, 224, answers.forUri("file:///p/4.jpg"));
    QCOMPARE(answers.made.size(), 4);
    QCOMPARE(peer.service().probes(), 1);
    // The clock has now moved kRetryAfter - 1 + 2 seconds, one second past the retry time, so the
    // next request has to probe again. The one before it came a second too early and was refused
    // at once.
    m_clock->advance(2);
    client.request("file:///p/5.jpg", kJpeg, 224, answers.forUri("file:///p/5.jpg"));
    QTRY_COMPARE_WITH_TIMEOUT(answers.made.size(), 5, kTimeoutMs);
    QCOMPARE(peer.service().probes(), 2);
}

void TestDBusThumbnailer::unconnectedBusAnswersAtOnce()
{
    // No connection was ever opened under this name, so Qt hands back one that is not connected.
    DBusThumbnailer client(QDBusConnection(QStringLiteral("never connected")), DBusThumbnailer::kService, kTimeoutMs,
                           m_clock);
    Answers answers;
    client.request(kPhoto, kJpeg, 224, answers.forUri(kPhoto));
    // The default of true makes a missing answer fail the comparison; with the usual default of
    // false it would look like the expected refusal.
    QCOMPARE(answers.made.value(kPhoto, true), false);
}

// Destroys a client while its request is open, then frees the Answers its callback points to. The
// clock does not move until both are gone, so a limit that outlived the client would expire during
// the second client's wait.
void TestDBusThumbnailer::pendingAnswersAreDroppedWithTheClient()
{
    ThumbnailerPeer peer;
    QVERIFY(peer.connected());
    FakeThumbnailer::Behaviour behaviour;
    behaviour.outcomes.insert(QStringLiteral("a photo.jpg"), FakeThumbnailer::Outcome::silent);
    peer.service().setBehaviour(behaviour);
    // On the heap so that it can be freed at a chosen moment, before the second client starts.
    auto answers = std::make_unique<Answers>();
    {
        DBusThumbnailer client(peer.bus(), QString(), 200, m_clock);
        client.request(kPhoto, kJpeg, 224, answers->forUri(kPhoto));
        // Makes sure the request has reached the service, so the client is destroyed with an
        // answer really outstanding.
        QTRY_COMPARE_WITH_TIMEOUT(peer.service().queued().size(), 1, kTimeoutMs);
    }
    answers.reset();
    // A second client gives up later than the first would have: by then the first one's time limit is long past,
    // and it must not have reached into freed memory.
    DBusThumbnailer later(peer.bus(), QString(), 400, m_clock);
    Answers laterAnswers;
    const double start = m_clock->now();
    later.request(kPhoto, kJpeg, 224, laterAnswers.forUri(kPhoto));
    QCOMPARE(waitForTimeLimit(laterAnswers, kPhoto), true);
    QVERIFY(m_clock->now() - start >= 0.4 - 1e-9);
    QVERIFY(!laterAnswers.made.value(kPhoto));
}

// Uses a real bus with separate connections for service, stranger and client, because telling
// senders apart takes a bus that gives each connection its own name. The other tests pass an empty
// service name instead.
void TestDBusThumbnailer::onABusOnlyTheServiceOwnerIsHeard()
{
    PrivateBus bus;
    QVERIFY(bus.running());
    QDBusConnection serviceSide = bus.connect(QStringLiteral("service side"));
    QDBusConnection stranger = bus.connect(QStringLiteral("stranger"));
    QDBusConnection clientSide = bus.connect(QStringLiteral("client side"));
    QVERIFY(serviceSide.isConnected() && stranger.isConnected() && clientSide.isConnected());
    FakeThumbnailer service;
    FakeThumbnailer::Behaviour behaviour;
    behaviour.cacheRoot = m_cache.path();
    // The service itself will not answer for the photo, so an answer of true could only come from
    // the stranger's signal.
    behaviour.outcomes.insert(QStringLiteral("a photo.jpg"), FakeThumbnailer::Outcome::silent);
    service.setBehaviour(behaviour);
    QVERIFY(serviceSide.registerObject(DBusThumbnailer::kPath, &service,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    // The object is registered first, so whoever sees the name appear already finds something to
    // call.
    QVERIFY(serviceSide.registerService(DBusThumbnailer::kService));

    DBusThumbnailer client(clientSide, DBusThumbnailer::kService, kTimeoutMs, m_clock);
    Answers answers;
    // The owner's own signals are heard.
    client.request("file:///p/heard.jpg", kJpeg, 224, answers.forUri("file:///p/heard.jpg"));
    QTRY_VERIFY_WITH_TIMEOUT(answers.made.contains("file:///p/heard.jpg"), kTimeoutMs);
    QVERIFY(answers.made.value("file:///p/heard.jpg"));

    // Another sender announcing the pending request ready is not.
    client.request(kPhoto, kJpeg, 224, answers.forUri(kPhoto));
    QTRY_COMPARE_WITH_TIMEOUT(service.queued().size(), 2, kTimeoutMs);
    const uint handle = 42; // the fake's second handle
    // Path, interface, signal name, handle and address fit the pending request; the sender is the
    // one thing that differs.
    QDBusMessage forged = QDBusMessage::createSignal(DBusThumbnailer::kPath, DBusThumbnailer::kInterface, "Ready");
    forged << handle << QStringList{QString::fromLatin1(kPhoto)};
    QVERIFY(stranger.send(forged));
    // A round trip of the stranger's: the bus has passed its signal on before it answers.
    QVERIFY(stranger.interface()->isServiceRegistered(DBusThumbnailer::kService).value());
    // The owner leaving ends its pending requests as not made.
    QVERIFY(serviceSide.unregisterService(DBusThumbnailer::kService));
    // The clock has not been advanced, so this answer comes from the name losing its owner and not
    // from the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(answers.made.contains(kPhoto), kTimeoutMs);
    QVERIFY(!answers.made.value(kPhoto));
}

// The smallest offered size that covers the pixels wins: 128 still fits "normal", 224 needs
// "large", and 600 needs "xx-large". When none is big enough the largest known one offered is
// taken, as for 600 with only "normal" and "large". Without a known name the result falls back to
// "normal".
void TestDBusThumbnailer::flavorFits_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("flavor");
    const QStringList two{"normal", "large"};
    // Deliberately out of order, so that picking the first or last entry that fits by position
    // would not pass for 600 by design of the list alone.
    const QStringList all{"xx-large", "normal", "x-large", "large"};
    QTest::newRow("small") << 100 << two << "normal";
    QTest::newRow("exactly normal") << 128 << two << "normal";
    QTest::newRow("cell on a 2x screen") << 224 << two << "large";
    QTest::newRow("larger than offered") << 600 << two << "large";
    QTest::newRow("any order, all sizes") << 600 << all << "xx-large";
    QTest::newRow("only normal") << 224 << QStringList{"normal"} << "normal";
    QTest::newRow("unknown names ignored") << 224 << QStringList{"huge", "normal"} << "normal";
    QTest::newRow("nothing offered") << 224 << QStringList{} << "normal";
}

void TestDBusThumbnailer::flavorFits()
{
    QFETCH(int, pixelSize);
    QFETCH(QStringList, offered);
    QFETCH(QString, flavor);
    QCOMPARE(DBusThumbnailer::flavorFor(pixelSize, offered), flavor);
}

QTEST_MAIN(TestDBusThumbnailer)
#include "tst_dbusthumbnailer.moc"
