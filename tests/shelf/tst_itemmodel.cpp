/*
 * Changes a store through its own calls and checks that the list model built on it answers the
 * same rows, in the same order, as the store's list. Each test starts from a fresh store with five
 * texts and, at row 5, a pile of two files, and the model is made once these are in. The
 * table-driven test runs one operation per data row and compares at every change signal as well as
 * at the end. The other tests look at the signal for a renamed file and at the answers behind a
 * single cell.
 */
#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FaultyFiles.h"
#include "support/TempTree.h"

#include "shelf/ItemModel.h"
#include "store/Store.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>

// The list model over the store, checked by Qt's model tester through every operation of the store, row for row
// against the store's list.
class ItemModelTest : public QObject {
    Q_OBJECT

private:
    // The tree, the fakes and the store are made anew for each test. The model is built on the
    // store, so it is declared last and goes first.
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<FakeClock> m_clock;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<ItemModel> m_model;

    QUuid idAt(int row) const { return m_store->items().at(row).id; }
    // The model's rows as they are, each with the id, title and count it answers.
    QStringList rows() const
    {
        QStringList out;
        for (int r = 0; r < m_model->rowCount(); ++r) {
            const QModelIndex i = m_model->index(r);
            out.append(QStringLiteral("%1 %2 %3")
                           .arg(i.data(ItemModel::IdRole).toUuid().toString(), i.data().toString())
                           .arg(i.data(ItemModel::CountRole).toInt()));
        }
        return out;
    }
    // Built from the store alone in the same text form as rows(), so one comparison of two string
    // lists covers ids, titles, counts and order together.
    QStringList storeRows() const
    {
        QStringList out;
        for (const TrayItem& item : m_store->items())
            out.append(QStringLiteral("%1 %2 %3").arg(item.id.toString(), Store::title(item)).arg(item.count()));
        return out;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_refs = std::make_shared<FakeRefs>();
        m_clock = std::make_shared<FakeClock>();
        m_store = std::make_unique<Store>(m_tree->path(QStringLiteral("store")),
                                          StoreBacking{m_refs, std::make_shared<FaultyFiles>(), m_clock});
        // A text added without a position goes to the top, so adding from e to a gives rows 0 to 4
        // as a, b, c, d, e. The pile then goes in at position 5, below them, and the tests count
        // on finding it there.
        for (const char* t : {"e", "d", "c", "b", "a"})
            m_store->addText(QString::fromLatin1(t));
        m_store->addFiles({m_tree->file(QStringLiteral("u/one.txt")), m_tree->file(QStringLiteral("u/two.txt"))}, 5);
        m_model = std::make_unique<ItemModel>(*m_store, nullptr);
    }

    void cleanup()
    {
        // The model before the store: it was made from a reference to the store and must not
        // outlive it.
        m_model.reset();
        m_store.reset();
    }

    void followsEveryOperation_data()
    {
        QTest::addColumn<std::function<void(ItemModelTest&)>>("operation");
        using Op = std::function<void(ItemModelTest&)>;
        QTest::newRow("add at the top") << Op([](ItemModelTest& t) { t.m_store->addText(QStringLiteral("x")); });
        QTest::newRow("add at the bottom")
            << Op([](ItemModelTest& t) { t.m_store->addURL(QStringLiteral("https://example.org/"), 99); });
        QTest::newRow("remove in the middle") << Op([](ItemModelTest& t) { t.m_store->remove(t.idAt(2)); });
        QTest::newRow("remove the last") << Op([](ItemModelTest& t) { t.m_store->remove(t.idAt(5)); });
        QTest::newRow("empty the tray") << Op([](ItemModelTest& t) { t.m_store->removeAll(); });
        QTest::newRow("move down") << Op([](ItemModelTest& t) { t.m_store->move(t.idAt(0), 4); });
        QTest::newRow("move to the bottom") << Op([](ItemModelTest& t) { t.m_store->move(t.idAt(1), 99); });
        QTest::newRow("move up") << Op([](ItemModelTest& t) { t.m_store->move(t.idAt(4), 1); });
        QTest::newRow("split the pile") << Op([](ItemModelTest& t) { t.m_store->split(t.idAt(5)); });
        // Two removals are undone, the emptying first and then the single item, with a new text
        // added in between, so the undone items come back into a list that is no longer empty.
        QTest::newRow("undo removals") << Op([](ItemModelTest& t) {
            t.m_store->remove(t.idAt(1));
            t.m_store->removeAll();
            t.m_store->addText(QStringLiteral("new"));
            t.m_store->undo();
            t.m_store->undo();
        });
        // The pile is copied, so its old path is still at hand after the store has changed its own
        // item. Asking for the urls after the move gives the store the occasion to notice the new
        // place.
        QTest::newRow("a moved file followed") << Op([](ItemModelTest& t) {
            const TrayItem pile = t.m_store->items().at(5);
            t.m_refs->moved(pile.paths.first(), t.m_tree->file(QStringLiteral("w/moved.txt")));
            t.m_store->urls(pile);
        });
        QTest::newRow("read again") << Op([](ItemModelTest& t) {
            t.m_store->addText(QStringLiteral("saved"));
            t.m_store->load();
        });
    }

    void followsEveryOperation()
    {
        QFETCH(std::function<void(ItemModelTest&)>, operation);
        QAbstractItemModelTester tester(m_model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The rows before the operation ended are checked too: each signal leaves the model as the store is.
        QStringList faults;
        // Differences are collected, not checked on the spot: a failing QCOMPARE returns from the
        // function it stands in, which here would be the lambda, and the test would run on.
        const auto compare = [&] {
            if (rows() != storeRows())
                faults.append(QStringLiteral("rows differ from the store"));
        };
        connect(m_model.get(), &QAbstractItemModel::rowsInserted, this, compare);
        connect(m_model.get(), &QAbstractItemModel::rowsRemoved, this, compare);
        connect(m_model.get(), &QAbstractItemModel::rowsMoved, this, compare);
        connect(m_model.get(), &QAbstractItemModel::dataChanged, this, compare);
        connect(m_model.get(), &QAbstractItemModel::modelReset, this, compare);
        // What a view holds on to: an index follows its item wherever it goes, and becomes invalid when it leaves.
        const QByteArray tag = QTest::currentDataTag();
        // Taken before the operation, each with the id its row had then. Afterwards a valid index
        // must still give that id, and an invalid one must belong to an item the model no longer
        // finds.
        QList<std::pair<QPersistentModelIndex, QUuid>> held;
        for (int r = 0; r < m_model->rowCount(); ++r)
            held.append({QPersistentModelIndex(m_model->index(r)), idAt(r)});
        operation(*this);
        QCOMPARE(faults, QStringList());
        QCOMPARE(rows(), storeRows());
        for (const auto& [index, id] : std::as_const(held)) {
            if (index.isValid())
                QCOMPARE(index.data(ItemModel::IdRole).toUuid(), id);
            // Undone removals bring items back as new rows, and a list read again may be another list.
            else if (!tag.startsWith("undo") && !tag.startsWith("read"))
                QVERIFY2(m_model->rowOf(id) < 0, "an index lost an item that stayed");
        }
    }

    // A moved file's new name reaches the views as a change of its row alone.
    void aRenamedFileChangesItsRow()
    {
        QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy removed(m_model.get(), &QAbstractItemModel::rowsRemoved);
        const TrayItem pile = m_store->items().at(5);
        m_refs->moved(pile.paths.first(), m_tree->file(QStringLiteral("w/renamed.txt")));
        m_store->urls(pile);
        // One signal whose first and last row are both 5. A removal followed by an insertion would
        // show the same text, but a view would lose its selection on that row.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 5);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 5);
        QCOMPARE(removed.size(), 0);
        QCOMPARE(m_model->index(5).data().toString(), QStringLiteral("renamed.txt"));
    }

    void answersWhatACellDraws()
    {
        const QModelIndex text = m_model->index(0);
        QCOMPARE(text.data(ItemModel::KindRole).toInt(), int(Kind::text));
        QCOMPARE(text.data(ItemModel::TextRole).toString(), QStringLiteral("a"));
        QCOMPARE(text.data(Qt::AccessibleTextRole).toString(), QStringLiteral("a"));
        QCOMPARE(text.data(ItemModel::ItemRole).value<TrayItem>(), m_store->items().first());
        const QModelIndex pile = m_model->index(5);
        QCOMPARE(pile.data(ItemModel::CountRole).toInt(), 2);
        QCOMPARE(pile.data(ItemModel::LookRole).value<ItemSource::Look>().title, QStringLiteral("one.txt"));
        QCOMPARE(m_model->rowOf(idAt(3)), 3);
        // An id the model does not hold gives -1; followsEveryOperation reads a negative row as
        // "gone".
        QCOMPARE(m_model->rowOf(QUuid::createUuid()), -1);
        // Read-only for the views.
        QVERIFY(!(m_model->flags(text) & Qt::ItemIsEditable));
        QVERIFY(!m_model->setData(text, QStringLiteral("x")));
    }
};

// No widget is made here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ItemModelTest)
#include "tst_itemmodel.moc"
