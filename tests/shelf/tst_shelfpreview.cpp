// The preview as the shelf drives it: which files it shows for the selected item, the preview file of text and web
// items, the keys in the tray and in the preview, and what closes it.

#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/TempTree.h"

#include "shelf/ItemActions.h"
#include "shelf/PreviewWindow.h"
#include "shelf/Shelf.h"
#include "store/Store.h"

#include <QFile>
#include <QMenu>
#include <QStandardPaths>
#include <QTest>

namespace {

// A file that is missing or cannot be opened reads as empty bytes, so a comparison with expected
// text fails instead of stopping the run.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test drives a real Shelf and Store, with fakes standing in for the clock, panels, screens
// and preview text writer. Qt Test runs init and cleanup around every test slot, and around each
// data row, so no test sees another's items or selection.
class ShelfPreviewTest : public QObject {
    Q_OBJECT

private:
    // Declared first, so it is destroyed last and the directory outlives the store and shelf that
    // use paths in it.
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FakePanelFactory> m_panels;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    QString m_previewFile;
    // Counts every request to write a preview text, including those made while m_writable is
    // false.
    int m_previewWrites = 0;
    bool m_writable = true;

    // Needs a preview that has been opened at least once in the test: until then previewWindow()
    // is null and this would dereference it.
    QStringList shown() const { return m_shelf->previewWindow()->files(); }
    void key(QWidget* target, Qt::Key key) { QTest::keyClick(target, key); }
    QWidget* trayContent() { return m_panels->tray->content(); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // thePeekEntryPreviewsTheItemOfTheMenu finds its menu entry by the Japanese label, so the
        // language has to be in place before any test runs.
        QVERIFY(useJapanese());
    }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        // The panels, the store and the shelf share this one clock, so a single advance moves time
        // for all of them.
        m_clock = std::make_shared<FakeClock>();
        m_panels = std::make_shared<FakePanelFactory>(m_clock);
        m_store = std::make_shared<Store>(
            m_tree->path(QStringLiteral("store")),
            StoreBacking{std::make_shared<FakeRefs>(), std::make_shared<FaultyFiles>(), m_clock});
        auto screens = std::make_shared<FakeScreens>();
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        Shelf::Environment environment{m_clock, screens, std::make_shared<MemorySettings>(), m_panels};
        m_previewFile = m_tree->path(QStringLiteral("tmp/nuvaki-tray-preview.txt"));
        m_previewWrites = 0;
        m_writable = true;
        auto texts = std::make_shared<FakeTextFiles>();
        // The members are read through this at each call, so a test can flip m_writable after the
        // shelf has been built. The path comes back either way; only the write is skipped.
        texts->written = [this](const QString& text) -> std::optional<QString> {
            ++m_previewWrites;
            if (m_writable)
                m_tree->file(QStringLiteral("tmp/nuvaki-tray-preview.txt"), text.toUtf8());
            return m_previewFile;
        };
        environment.previewTexts = texts;
        m_shelf = std::make_unique<Shelf>(m_store, environment);
        m_shelf->show();
        m_clock->advance(1);
    }

    void cleanup()
    {
        // The shelf goes first because it works on the store; the next init then replaces the tree
        // with neither of them left.
        m_shelf.reset();
        m_store.reset();
    }

    void spaceTogglesThePreviewOfTheSelection()
    {
        const QString file = m_tree->file(QStringLiteral("u/見積書.txt"), "金額");
        const TrayItem item = *m_store->addFiles({file});
        // Nothing selected: nothing shows, and no window is made.
        key(trayContent(), Qt::Key_Space);
        QVERIFY(!m_shelf->previewShowing());
        QVERIFY(!m_shelf->previewWindow());

        m_shelf->select(item.id);
        key(trayContent(), Qt::Key_Space);
        QVERIFY(m_shelf->previewShowing());
        QCOMPARE(shown(), QStringList{file});
        // Space in the preview is the tray's too: it closes it.
        key(m_shelf->previewWindow(), Qt::Key_Space);
        QVERIFY(!m_shelf->previewShowing());
        // Closing kept the selection: the preview opens again without another select.
        key(trayContent(), Qt::Key_Space);
        QVERIFY(m_shelf->previewShowing());
        key(trayContent(), Qt::Key_Space);
        QVERIFY(!m_shelf->previewShowing());
    }

    void aPileShowsItsPresentFilesInOrder()
    {
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const QString c = m_tree->file(QStringLiteral("u/c.txt"));
        // One call with three paths makes one pile. The order c, b, a is not alphabetical, so a
        // list that had been sorted would fail the check below.
        const TrayItem pile = *m_store->addFiles({c, b, a});
        QFile::remove(b);
        m_shelf->select(pile.id);
        // Asked while the preview is closed. The pile was added as c, b, a and b is gone from
        // disk, which leaves c, a.
        QCOMPARE(m_shelf->previewURLs(), (QStringList{c, a}));
        // A pile whose files are all gone opens with nothing to show.
        QFile::remove(a);
        QFile::remove(c);
        m_shelf->togglePreview();
        QVERIFY(m_shelf->previewShowing());
        QVERIFY(shown().isEmpty());
    }

    void textAndAddressesGoThroughThePreviewFile()
    {
        const TrayItem memo = m_store->addText(QStringLiteral("打ち合わせメモ\n2行目"));
        const TrayItem second = m_store->addText(QStringLiteral("次"));
        const TrayItem web = m_store->addURL(QStringLiteral("https://example.org/見積"));
        m_shelf->select(memo.id);
        m_shelf->togglePreview();
        QCOMPARE(shown(), QStringList{m_previewFile});
        QCOMPARE(readFile(m_previewFile), QStringLiteral("打ち合わせメモ\n2行目").toUtf8());
        // Closes the preview. The checks from here on ask previewURLs() directly, and each new
        // selection overwrites the same file.
        m_shelf->togglePreview();

        m_shelf->select(second.id);
        QCOMPARE(m_shelf->previewURLs(), QStringList{m_previewFile});
        QCOMPARE(readFile(m_previewFile), QStringLiteral("次").toUtf8());
        m_shelf->select(web.id);
        QCOMPARE(m_shelf->previewURLs(), QStringList{m_previewFile});
        // The address is written as it was entered, with 見積 in UTF-8 and not percent-encoded.
        QCOMPARE(readFile(m_previewFile), QStringLiteral("https://example.org/見積").toUtf8());

        // A file that cannot be written is still named: the window shows what it holds.
        m_writable = false;
        m_shelf->select(memo.id);
        QCOMPARE(m_shelf->previewURLs(), QStringList{m_previewFile});
        // The memo is selected, but the last write that succeeded was the web address, so that is
        // what remains.
        QCOMPARE(readFile(m_previewFile), QStringLiteral("https://example.org/見積").toUtf8());
    }

    void upAndDownInThePreviewMoveTheSelectionAndItFollows()
    {
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const TrayItem first = *m_store->addFiles({a});
        // The index is the current item count, 1 here, which puts the new item after the first
        // one. The Down and Up steps below depend on that order.
        const TrayItem last = *m_store->addFiles({b}, int(m_store->items().size()));
        QCOMPARE(m_store->items().last().id, last.id);
        m_shelf->select(first.id);
        m_shelf->togglePreview();
        QCOMPARE(shown(), QStringList{a});

        key(m_shelf->previewWindow(), Qt::Key_Down);
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(last.id));
        QCOMPARE(shown(), QStringList{b});
        // On the last item the selection and the preview stay.
        key(m_shelf->previewWindow(), Qt::Key_Down);
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(last.id));
        QCOMPARE(shown(), QStringList{b});
        // The tray's own arrows move it too.
        key(trayContent(), Qt::Key_Up);
        QCOMPARE(shown(), QStringList{a});
    }

    void movingTheSelectionWhileClosedOpensNothing()
    {
        m_store->addText(QStringLiteral("one"));
        m_store->addText(QStringLiteral("two"));
        m_shelf->moveSelection(+1);
        QVERIFY(!m_shelf->previewShowing());
        // Both items are text, whose preview goes through the writer, so a count of 0 shows that
        // no preview was prepared behind the closed window.
        QCOMPARE(m_previewWrites, 0);
    }

    void theOpenPreviewFollowsTheStore()
    {
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const TrayItem item = *m_store->addFiles({a});
        m_shelf->select(item.id);
        m_shelf->togglePreview();
        QCOMPARE(shown(), QStringList{a});
        // No select follows: the removal alone has to empty the open preview, which stays open.
        m_store->remove(item.id);
        QVERIFY(m_shelf->previewShowing());
        QVERIFY(shown().isEmpty());
        // The selection has left the store: toggling closes, and then shows nothing.
        m_shelf->togglePreview();
        m_shelf->togglePreview();
        // Unlike a pile whose files are gone, which is still an item and opens empty, a removed
        // item does not open the preview at all.
        QVERIFY(!m_shelf->previewShowing());
    }

    void hidingOrEscapeCloseIt_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("hide") << false;
        QTest::newRow("escape in the preview") << true;
    }

    void hidingOrEscapeCloseIt()
    {
        QFETCH(bool, escape);
        const TrayItem item = m_store->addText(QStringLiteral("t"));
        m_shelf->select(item.id);
        m_shelf->togglePreview();
        QVERIFY(m_shelf->previewShowing());
        if (escape)
            key(m_shelf->previewWindow(), Qt::Key_Escape);
        else
            m_shelf->hide();
        // Both rows end here: hiding the shelf has to take the preview with it, and Escape is sent
        // to the preview window, not to the tray.
        QVERIFY(!m_shelf->previewShowing());
    }

    void thePeekEntryPreviewsTheItemOfTheMenu()
    {
        const TrayItem first = m_store->addText(QStringLiteral("first"));
        const TrayItem other = m_store->addText(QStringLiteral("other"));
        m_shelf->select(other.id);
        // Built for first while other is still selected, so the entry is tested against a
        // selection that changes after the menu exists. The menu has no parent, so the unique_ptr
        // owns it.
        std::unique_ptr<QMenu> menu(m_shelf->actions().contextMenu(first, nullptr));
        // The cell selects its item before its menu opens.
        m_shelf->select(first.id);
        // If no entry carries this label nothing is triggered, and the check on previewShowing()
        // fails.
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("のぞく"))
                action->trigger();
        }
        QVERIFY(m_shelf->previewShowing());
        // Text of the item the menu was built for, not "other", which was selected at that time.
        QCOMPARE(readFile(m_previewFile), QByteArray("first"));
    }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ShelfPreviewTest)
#include "tst_shelfpreview.moc"
