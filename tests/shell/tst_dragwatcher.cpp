#include "support/FakeClock.h"
#include "support/FakeDragSource.h"

#include "shell/DragSource.h"
#include "shell/DragWatcher.h"

#include <QTest>

// The drag watcher's begin and end rules on a fake desktop in virtual time.
class TestDragWatcher : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FakeDragSource> m_source;
    std::unique_ptr<DragWatcher> m_watcher;
    int m_began = 0;
    int m_ended = 0;

private slots:
    void init()
    {
        m_clock = std::make_shared<FakeClock>();
        m_source = std::make_shared<FakeDragSource>();
        m_watcher = std::make_unique<DragWatcher>(m_source, m_clock);
        m_began = 0;
        m_ended = 0;
        connect(m_watcher.get(), &DragWatcher::began, this, [this] { ++m_began; });
        connect(m_watcher.get(), &DragWatcher::ended, this, [this] { ++m_ended; });
        m_watcher->start();
    }

    void cleanup() { m_watcher.reset(); }

    void ignoresOnlyFn_data()
    {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("none") << quint64(0) << false;
        QTest::newRow("Fn") << ModifierFlag::fn << true;
        QTest::newRow("Super (Command)") << ModifierFlag::super << false;
        QTest::newRow("every other modifier")
            << (ModifierFlag::shift | ModifierFlag::control | ModifierFlag::alt | ModifierFlag::super) << false;
        QTest::newRow("Fn with Shift") << (ModifierFlag::fn | ModifierFlag::shift) << true;
    }
    void ignoresOnlyFn()
    {
        QFETCH(quint64, flags);
        QFETCH(bool, ignored);
        QCOMPARE(DragWatcher::ignored(flags), ignored);
    }

    // One letter per step of the desktop: p press the left button elsewhere, d a left drag elsewhere, D one with Fn
    // in its event's flags, F and f hold and let go of Fn, c another application's drag changes the drag
    // clipboard, o our own drag out changes it (unseen by the monitors), s the resync after our drag out ended,
    // r release the left button, t one poll interval passes.
    void beginsAndEndsAsTheDesktopDoes_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("began");
        QTest::addColumn<int>("ended");
        QTest::newRow("a real drag, reported once however many drag events") << "p d c d d d d d d r t" << 1 << 1;
        QTest::newRow("a plain mouse drag: no change, nothing") << "p d d d d t t r t" << 0 << 0;
        QTest::newRow("held for long: no end before the release") << "p c d t t t t t t d t t" << 1 << 0;
        QTest::newRow("a press during the drag does not end it") << "p c d t p d t r t" << 1 << 1;
        QTest::newRow("a change followed by no drag is absorbed at the next press") << "c p d d r t" << 0 << 0;
        QTest::newRow("a change seen only by drag events still begins") << "c d d r t" << 1 << 1;
        QTest::newRow("our drag out, resynced, then drags elsewhere") << "o s d d r t" << 0 << 0;
        QTest::newRow("our drag out without the resync would begin") << "o d d r t" << 1 << 1;
        QTest::newRow("Fn in the event: nothing, not even once Fn is let go") << "p c D d d r t" << 0 << 0;
        QTest::newRow("Fn held on the keyboard: nothing") << "F p c d d f d r t" << 0 << 0;
        QTest::newRow("the drag after an Fn drag is reported") << "p c D r t p c d d r t" << 1 << 1;
        QTest::newRow("a change during the drag is absorbed at its end, with no press after")
            << "p c d c d r t d d t" << 1 << 1;
        QTest::newRow("two drags, each reported") << "p c d r t p c d d r t t" << 2 << 2;
        QTest::newRow("a second drag's events before the first ended are one drag") << "p c d r p c d r t" << 1 << 1;
    }
    void beginsAndEndsAsTheDesktopDoes()
    {
        QFETCH(QString, steps);
        for (const QChar step : steps) {
            switch (step.toLatin1()) {
            case 'p':
                m_source->press();
                break;
            case 'd':
                m_source->drag();
                break;
            case 'D':
                m_source->drag(ModifierFlag::fn);
                break;
            case 'F':
                m_source->flags |= ModifierFlag::fn;
                break;
            case 'f':
                m_source->flags &= ~ModifierFlag::fn;
                break;
            case 'c':
            case 'o':
                ++m_source->count;
                break;
            case 's':
                m_watcher->resync();
                break;
            case 'r':
                m_source->left = false;
                break;
            case 't':
                m_clock->advance(DragWatcher::kPollInterval);
                break;
            case ' ':
                break;
            default:
                QFAIL(qPrintable(QStringLiteral("unknown step %1").arg(step)));
            }
        }
        QTEST(m_began, "began");
        QTEST(m_ended, "ended");
        QCOMPARE(m_watcher->isActive(), m_began > m_ended);
    }

    // The end comes at the first poll after the release, never while the button is down.
    void endsWithinOnePollAfterTheRelease()
    {
        double endedAt = -1;
        connect(m_watcher.get(), &DragWatcher::ended, this, [&] { endedAt = m_clock->now(); });
        m_source->press();
        ++m_source->count;
        m_source->drag();
        QCOMPARE(m_began, 1);
        m_clock->advance(2.34);
        QCOMPARE(m_ended, 0);

        m_source->left = false;
        const double releasedAt = m_clock->now();
        m_clock->advance(DragWatcher::kPollInterval);
        QCOMPARE(m_ended, 1);
        QVERIFY2(endedAt > releasedAt && endedAt <= releasedAt + DragWatcher::kPollInterval,
                 qPrintable(QStringLiteral("released at %1, ended at %2").arg(releasedAt).arg(endedAt)));
        // The poll stopped with the drag.
        m_clock->advance(5);
        QCOMPARE(m_ended, 1);
    }

    // The monitors may outlive the watcher: events and ticks after it is gone do nothing.
    void eventsAfterTheWatcherIsGoneDoNothing()
    {
        m_source->press();
        ++m_source->count;
        m_source->drag();
        QCOMPARE(m_began, 1);
        m_watcher.reset();
        m_source->left = false;
        m_clock->advance(1);
        ++m_source->count;
        m_source->press();
        m_source->drag();
        QCOMPARE(m_began, 1);
        QCOMPARE(m_ended, 0);
    }
};

QTEST_GUILESS_MAIN(TestDragWatcher)
#include "tst_dragwatcher.moc"
