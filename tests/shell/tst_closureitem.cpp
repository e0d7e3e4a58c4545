/*
 * Opens a real popup menu to check that choosing a ClosureItem runs its callback, then checks that
 * the item's key becomes a Ctrl shortcut while its text stays as given.
 */
#include "shell/ClosureItem.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

// Menu items that run a stored callback.
class TestClosureItem : public QObject {
    Q_OBJECT

private slots:
    // Chosen from an open menu with the keyboard, as a user would: the callback runs once per choice.
    void choosingFromAMenuRunsTheCallbackOnce()
    {
        int runs = 0;
        QMenu menu;
        // The menu is the item's parent and deletes it. runs is declared before the menu, so the
        // captured reference outlives both.
        auto* item = new ClosureItem(
            QStringLiteral("出す"), QString(), [&runs] { ++runs; }, &menu);
        menu.addAction(item);
        // The second pass shows that the callback survives its first run: runs must be 1, then 2.
        // Choosing hides the menu, so each pass opens it again.
        for (int choice = 1; choice <= 2; ++choice) {
            menu.popup(QPoint(10, 10));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            QTest::keyClick(&menu, Qt::Key_Down);
            QCOMPARE(menu.activeAction(), item);
            QTest::keyClick(&menu, Qt::Key_Return);
            QCOMPARE(runs, choice);
            QVERIFY(!menu.isVisible());
        }
    }

    void keyIsTakenWithControl_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QKeySequence>("shortcut");
        // No key must give an empty sequence, not a bare Ctrl.
        QTest::newRow("none") << QString() << QKeySequence();
        QTest::newRow("q") << QStringLiteral("q") << QKeySequence(Qt::CTRL | Qt::Key_Q);
        QTest::newRow("9") << QStringLiteral("9") << QKeySequence(Qt::CTRL | Qt::Key_9);
    }
    void keyIsTakenWithControl()
    {
        QFETCH(QString, key);
        QFETCH(QKeySequence, shortcut);
        const ClosureItem item(QStringLiteral("終了"), key, [] {});
        QCOMPARE(item.shortcut(), shortcut);
        QCOMPARE(item.text(), QStringLiteral("終了"));
    }
};

QTEST_MAIN(TestClosureItem)
#include "tst_closureitem.moc"
