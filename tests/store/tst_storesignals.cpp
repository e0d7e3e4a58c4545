/*
 * Checks that the store's signals describe each change to its list exactly. Every test fills a
 * store with six items, attaches a Mirror, runs operations and compares the texts the Mirror noted
 * with the expected ones. The Mirror updates its own copy from the signals and compares it with
 * the store at each step, so a wrong range, a wrong moment or a missing signal shows up. FakeRefs
 * stands in for real bookmarks, so a test can simply declare that a file has moved.
 */
#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FaultyFiles.h"
#include "support/TempTree.h"

#include "store/Store.h"

#include <QStandardPaths>
#include <QTest>

#include <functional>

namespace {

// A copy of the store's list kept by its range signals alone, the way a model keeps its rows: every "about to" must
// find the copy equal to the list as it still is, and every change must leave the copy equal to the list as it is.
class Mirror final {
public:
    // Starts from the list as it is now, so anything done before this is neither told nor checked.
    // The connections have no context object and last as long as the store, which must therefore
    // send nothing more once the Mirror is gone.
    explicit Mirror(Store& store)
        : m_store(store)
        , m_rows(store.items())
    {
        QObject::connect(&store, &Store::itemsAboutToBeInserted, [this](int first, int last) {
            about(QStringLiteral("insert %1-%2").arg(first).arg(last));
            // first may equal the size, which is an insertion at the end: with six items, "insert
            // 6-6" is right.
            check(first >= 0 && first <= m_rows.size() && last >= first, "an insertion outside the list");
        });
        QObject::connect(&store, &Store::itemsInserted, [this](int first, int last) {
            // The store already holds the new items. Going upwards, each row lands at its final
            // index, because the rows before it are in place.
            for (int i = first; i <= last; ++i)
                m_rows.insert(i, m_store.items().value(i));
            done(QStringLiteral("insert %1-%2").arg(first).arg(last));
        });
        QObject::connect(&store, &Store::itemsAboutToBeRemoved, [this](int first, int last) {
            about(QStringLiteral("remove %1-%2").arg(first).arg(last));
            // Both ends are inclusive and must name existing rows, so unlike an insertion the size
            // itself is out of range.
            check(first >= 0 && last < m_rows.size() && last >= first, "a removal outside the list");
        });
        QObject::connect(&store, &Store::itemsRemoved, [this](int first, int last) {
            // Rows 0-5 are 5 - 0 + 1 = 6 rows.
            m_rows.remove(first, last - first + 1);
            done(QStringLiteral("remove %1-%2").arg(first).arg(last));
        });
        QObject::connect(&store, &Store::itemAboutToBeMoved, [this](int from, int to) {
            about(QStringLiteral("move %1>%2").arg(from).arg(to));
            // "to" is the index the item has after the move, so it has to be an existing row too.
            // QList::move counts the same way.
            check(from != to && from >= 0 && to >= 0 && from < m_rows.size() && to < m_rows.size(),
                  "a move that goes nowhere or outside the list");
        });
        QObject::connect(&store, &Store::itemMoved, [this](int from, int to) {
            m_rows.move(from, to);
            done(QStringLiteral("move %1>%2").arg(from).arg(to));
        });
        QObject::connect(&store, &Store::itemsChanged, [this](int first, int last) {
            check(m_pending.isEmpty(), "a change inside another change");
            for (int i = first; i <= last; ++i) {
                // A change in place has no "about to" and may not swap one item for another, so
                // the id has to match before the row is renewed.
                check(i < m_rows.size() && m_rows[i].id == m_store.items().value(i).id, "a change of another item");
                m_rows[i] = m_store.items().value(i);
            }
            m_told.append(QStringLiteral("change %1-%2").arg(first).arg(last));
            check(m_rows == m_store.items(), "the copy differs after a change");
        });
        QObject::connect(&store, &Store::itemsAboutToBeReset, [this] { about(QStringLiteral("reset")); });
        QObject::connect(&store, &Store::itemsReset, [this] {
            // A reset gives no range, so the whole copy is taken again.
            m_rows = m_store.items();
            done(QStringLiteral("reset"));
        });
        // The notice that saving and the views rely on comes after what the operation did.
        QObject::connect(&store, &Store::changed, [this] {
            check(m_pending.isEmpty(), "changed() before the change was complete");
            m_told.append(QStringLiteral("changed"));
        });
    }

    // What was told since the last call, in order.
    QStringList take() { return std::exchange(m_told, {}); }
    // Faults are gathered and compared by the test at the end, because a QVERIFY inside a slot
    // would return from that slot alone and let the test run on.
    QStringList faults() const { return m_faults; }
    // Catches a change to the list for which no signal was sent at all.
    bool matches() const { return m_rows == m_store.items(); }

private:
    // Remembers the announced change with its range. It runs while the list must still be the old
    // one, which is what a model's begin calls rely on.
    void about(const QString& what)
    {
        check(m_pending.isEmpty(), "an \"about to\" inside another change");
        check(m_rows == m_store.items(), "an \"about to\" after the list changed");
        m_pending = what;
    }
    void done(const QString& what)
    {
        // Comparing the full text means that the kind and the range must both agree: "insert 2-2"
        // is not completed by "insert 2-3".
        check(m_pending == what, "a change without its \"about to\"");
        m_pending.clear();
        // Noted only on completion, so an announcement that is never followed up does not appear
        // among what was told.
        m_told.append(what);
        check(m_rows == m_store.items(), "the copy differs after a change");
    }
    void check(bool ok, const char* fault)
    {
        if (!ok)
            m_faults.append(QString::fromLatin1(fault));
    }

    Store& m_store;
    QList<TrayItem> m_rows;
    // Empty when no change is under way.
    QString m_pending;
    QStringList m_told;
    QStringList m_faults;
};

} // namespace

// Every operation of the store tells exactly what it did to the list, as ranges, before its one changed().
class StoreSignalsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<FaultyFiles> m_files;
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<Store> m_store;

    // Five text items a to e, top first, then a pile of two files.
    void fill()
    {
        // Each text goes in at the top, so adding e first and a last leaves a to e at indexes 0 to
        // 4.
        for (const char* t : {"e", "d", "c", "b", "a"})
            m_store->addText(QString::fromLatin1(t));
        // Index 5 puts the pile below e, which makes six items, 0 to 5. The expected ranges all
        // count from this.
        m_store->addFiles({m_tree->file(QStringLiteral("u/one.txt")), m_tree->file(QStringLiteral("u/two.txt"))}, 5);
    }
    QUuid idAt(int index) const { return m_store->items().at(index).id; }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_refs = std::make_shared<FakeRefs>();
        m_files = std::make_shared<FaultyFiles>();
        m_clock = std::make_shared<FakeClock>();
        m_store =
            std::make_unique<Store>(m_tree->path(QStringLiteral("store")), StoreBacking{m_refs, m_files, m_clock});
    }

    void cleanup() { m_store.reset(); }

    // Rows hold functions that take the test object, since the rows are built before init has made
    // the store they will run on. Each expected list ends where the operation does: one that
    // changes nothing tells nothing, not even changed().
    void eachOperationTellsWhatItDid_data()
    {
        QTest::addColumn<std::function<void(StoreSignalsTest&)>>("operation");
        QTest::addColumn<QStringList>("told");
        using Op = std::function<void(StoreSignalsTest&)>;
        const auto list = [](std::initializer_list<const char*> parts) {
            QStringList out;
            for (const char* p : parts)
                out.append(QString::fromLatin1(p));
            return out;
        };
        QTest::newRow("a text at the top") << Op([](StoreSignalsTest& t) { t.m_store->addText(QStringLiteral("x")); })
                                           << list({"insert 0-0", "changed"});
        // 99 is cut down to the end of the list, index 6.
        QTest::newRow("an address past the end")
            << Op([](StoreSignalsTest& t) { t.m_store->addURL(QStringLiteral("https://example.org/"), 99); })
            << list({"insert 6-6", "changed"});
        QTest::newRow("files in the middle")
            << Op([](StoreSignalsTest& t) { t.m_store->addFiles({t.m_tree->file(QStringLiteral("v/f.txt"))}, 2); })
            << list({"insert 2-2", "changed"});
        QTest::newRow("no file given: nothing")
            << Op([](StoreSignalsTest& t) { t.m_store->addFiles({}, 2); }) << QStringList();
        QTest::newRow("remove the third")
            << Op([](StoreSignalsTest& t) { t.m_store->remove(t.idAt(2)); }) << list({"remove 2-2", "changed"});
        QTest::newRow("remove an unknown id: nothing")
            << Op([](StoreSignalsTest& t) { t.m_store->remove(QUuid::createUuid()); }) << QStringList();
        // Six neighbouring items go as one range, not as six removals.
        QTest::newRow("empty the tray") << Op([](StoreSignalsTest& t) { t.m_store->removeAll(); })
                                        << list({"remove 0-5", "changed"});
        // The target counts places in the list before the item is taken out: 3 is the gap below
        // the third, which becomes index 2 once the first has left.
        QTest::newRow("move the first below the third")
            << Op([](StoreSignalsTest& t) { t.m_store->move(t.idAt(0), 3); }) << list({"move 0>2", "changed"});
        // A negative target is cut to 0.
        QTest::newRow("move the last to the top")
            << Op([](StoreSignalsTest& t) { t.m_store->move(t.idAt(5), -4); }) << list({"move 5>0", "changed"});
        QTest::newRow("a move to where it stands saves, and moves nothing")
            << Op([](StoreSignalsTest& t) { t.m_store->move(t.idAt(1), 1); }) << list({"changed"});
        // The pile leaves index 5 before its two files come in at 5 and 6, with one changed() for
        // both steps.
        QTest::newRow("split the pile in its place") << Op([](StoreSignalsTest& t) { t.m_store->split(t.idAt(5)); })
                                                     << list({"remove 5-5", "insert 5-6", "changed"});
        QTest::newRow("undo a removal in the middle") << Op([](StoreSignalsTest& t) {
            t.m_store->remove(t.idAt(3));
            t.m_store->undo();
        }) << list({"remove 3-3", "changed", "insert 3-3", "changed"});
        // Two removals undone one after the other: each comes back above the item that was below it.
        QTest::newRow("undo the tray emptied") << Op([](StoreSignalsTest& t) {
            t.m_store->removeAll();
            t.m_store->addText(QStringLiteral("new"));
            // Undo brings back the removal and leaves the text added since. That text stays on
            // top, so the six return at 1 to 6.
            t.m_store->undo();
        }) << list({"remove 0-5", "changed", "insert 0-0", "changed", "insert 1-6", "changed"});
        QTest::newRow("a moved file followed changes its item alone") << Op([](StoreSignalsTest& t) {
            const TrayItem pile = t.m_store->items().at(5);
            // Only the fake is told of the move; the store learns of it when urls asks.
            t.m_refs->moved(pile.paths.first(), t.m_tree->file(QStringLiteral("w/one.txt")));
            t.m_store->urls(pile);
        }) << list({"change 5-5", "changed"});
        // Reading the list again is not a change to save, so no changed() follows the reset.
        QTest::newRow("read again") << Op([](StoreSignalsTest& t) { t.m_store->load(); }) << list({"reset"});
    }

    void eachOperationTellsWhatItDid()
    {
        QFETCH(std::function<void(StoreSignalsTest&)>, operation);
        QFETCH(QStringList, told);
        // Filled before the Mirror is attached, so that the signals of filling are not among those
        // told.
        fill();
        Mirror mirror(*m_store);
        operation(*this);
        QCOMPARE(mirror.take(), told);
        // Compared with an empty list and not just tested for emptiness, so a failure prints the
        // faults themselves.
        QCOMPARE(mirror.faults(), QStringList());
        QVERIFY(mirror.matches());
    }

    // A removal undone brings its items back at several places at once: each run of them is one insertion, and the
    // list is right after each.
    void undoInsertsEachRunAtItsPlace()
    {
        fill();
        Mirror mirror(*m_store);
        // Takes b. The list is then a, c, d, e and the pile, so index 2 in the next call is d.
        m_store->remove(idAt(1));
        m_store->remove(idAt(2));
        // The last removal is undone first: d returns at 2, between c and e, and then b at 1.
        m_store->undo();
        m_store->undo();
        QCOMPARE(mirror.take(),
                 QStringList({QStringLiteral("remove 1-1"), QStringLiteral("changed"), QStringLiteral("remove 2-2"),
                              QStringLiteral("changed"), QStringLiteral("insert 2-2"), QStringLiteral("changed"),
                              QStringLiteral("insert 1-1"), QStringLiteral("changed")}));
        QCOMPARE(mirror.faults(), QStringList());
        QVERIFY(mirror.matches());
    }

    // A moved file found while a view draws is written back later: that write-back changes the item in its place.
    void aWriteBackAfterDrawingChangesTheItem()
    {
        fill();
        Mirror mirror(*m_store);
        const TrayItem pile = m_store->items().at(5);
        m_refs->moved(pile.paths.at(1), m_tree->file(QStringLiteral("w/two.txt")));
        // locate is the call for drawing: it must not change the list while a view is in the
        // middle of reading it.
        m_store->locate(pile);
        QCOMPARE(mirror.take(), QStringList());
        // Delivers the queued write-back at once, without running an event loop.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(mirror.take(), QStringList({QStringLiteral("change 5-5"), QStringLiteral("changed")}));
        QCOMPARE(mirror.faults(), QStringList());
    }
};

// A core application is enough for the posted events, with no display.
QTEST_GUILESS_MAIN(StoreSignalsTest)
#include "tst_storesignals.moc"
