// The application: its launch, the files it is asked to open before and after, and the status-bar menu, on fakes of
// every desktop service.

#include "support/FakeClock.h"
#include "support/FakeDragSource.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FaultyFiles.h"
#include "support/TempTree.h"

#include "app/App.h"
#include "app/DragWatcher.h"
#include "app/HotKey.h"
#include "app/LoginItem.h"
#include "intake/MemoryPasteboard.h"

#include <QMenu>
#include <QStandardPaths>
#include <QTest>

namespace {

class FakeLoginItem final : public LoginItem {
public:
    bool enabled() const override { return on; }
    bool setEnabled(bool value) override
    {
        if (refuse)
            return false;
        on = value;
        return true;
    }
    bool on = false;
    bool refuse = false;
};

// A hot key that the test presses.
class FakeHotKey final : public HotKey {
public:
    explicit FakeHotKey(std::function<void()> action)
        : HotKey(std::move(action))
    {
    }
    bool isRegistered() const override { return true; }
    static void press() { pressed(); }
};

// The menu's entries by title, the position submenu's included.
QAction* entry(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
        if (action->menu())
            if (QAction* inner = entry(action->menu(), title))
                return inner;
    }
    return nullptr;
}

QStringList titles(QMenu* menu)
{
    QStringList out;
    // As the menu shows them: a hidden entry is not there for the user.
    for (QAction* action : menu->actions()) {
        if (action->isVisible())
            out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return out;
}

} // namespace

class AppTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<MemorySettings> m_settings;
    std::shared_ptr<FakeDesktop> m_desktop;
    std::shared_ptr<MemoryPasteboard> m_clipboard;
    std::shared_ptr<FakeLoginItem> m_login;
    std::shared_ptr<FakeDragSource> m_drags;
    std::shared_ptr<FakePanelFactory> m_panels;
    std::unique_ptr<App> m_app;

    void makeApp()
    {
        Platform::Services services;
        services.store = StoreServices{std::make_shared<FakeRefs>(), std::make_shared<FaultyFiles>(), m_clock};
        auto screens = std::make_shared<FakeScreens>();
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        screens->at = {100, 100};
        services.shelf = Shelf::Services{m_clock, screens, m_settings, m_panels};
        services.shelf.desktop = m_desktop;
        services.shelf.clipboard = m_clipboard;
        services.loginItem = m_login;
        services.drags = m_drags;
        services.hotKey = [](std::function<void()> action) -> std::unique_ptr<HotKey> {
            return std::make_unique<FakeHotKey>(std::move(action));
        };
        auto store = std::make_shared<Store>(m_tree->path(QStringLiteral("store")), services.store);
        m_app = std::make_unique<App>(store, services);
    }
    Shelf& shelf() { return *m_app->shelf(); }
    void choose(const QString& title)
    {
        QAction* action = entry(m_app->menu(), title);
        QVERIFY2(action, qPrintable(title));
        action->trigger();
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_clock = std::make_shared<FakeClock>();
        m_settings = std::make_shared<MemorySettings>();
        m_desktop = std::make_shared<FakeDesktop>();
        m_clipboard = std::make_shared<MemoryPasteboard>();
        m_login = std::make_shared<FakeLoginItem>();
        m_drags = std::make_shared<FakeDragSource>();
        m_panels = std::make_shared<FakePanelFactory>(m_clock);
        makeApp();
    }

    void cleanup() { m_app.reset(); }

    void requestsBeforeLaunchAreTakenTogetherInOrder()
    {
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const QString c = m_tree->file(QStringLiteral("u/c.txt"));
        m_app->open({a});
        m_app->open({b, c});
        QCOMPARE(m_app->pending(), (QStringList{a, b, c}));
        QVERIFY(m_app->store().items().isEmpty());
        m_app->launch();
        QVERIFY(m_app->pending().isEmpty());
        QCOMPARE(m_app->store().items().size(), 1);
        QCOMPARE(m_app->store().items().first().paths, (QStringList{a, b, c}));
        // Not shown: announced at the handle, which blinks.
        QCOMPARE(shelf().state(), Shelf::State::tucked);
        QVERIFY(shelf().tabLit());

        // After launch a request is taken on its own, at once; one without files adds nothing.
        m_app->open({a});
        QCOMPARE(m_app->store().items().size(), 2);
        m_app->open({});
        QCOMPARE(m_app->store().items().size(), 2);
    }

    void aShowRequestBeforeLaunchShowsTheTrayAfterIt()
    {
        m_app->showRequested();
        m_app->launch();
        QCOMPARE(shelf().state(), Shelf::State::shown);
    }

    void theDragWatcherAndTheHotKeyDriveTheShelf()
    {
        m_app->launch();
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        // A drag elsewhere brings the tray out; its end lets it go.
        m_drags->press();
        m_drags->count = 8;
        m_drags->drag();
        QCOMPARE(shelf().state(), Shelf::State::shown);
        m_drags->left = false;
        m_clock->advance(0.1 + 0.4 + 0.05);
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        // The tray's own drag out is taken as the watcher's new baseline.
        m_drags->count = 9;
        shelf().dragOutEnded(TrayItem{.kind = Kind::text}, 0);
        m_drags->press();
        m_drags->drag();
        QVERIFY(!m_app->watcher()->isActive());

        FakeHotKey::press();
        QCOMPARE(shelf().state(), Shelf::State::shown);
        FakeHotKey::press();
        QCOMPARE(shelf().state(), Shelf::State::hidden);
    }

    void theMenuHasItsEntriesAndKeepsThemCurrent()
    {
        m_app->launch();
        QCOMPARE(titles(m_app->menu()),
                 (QStringList{"出す", "クリップボードを入れる", "全部消す", "-", "位置", "取り出したら消す",
                              "端にしまう", "ログイン時に開く", "-", "終了"}));
        QCOMPARE(entry(m_app->menu(), QStringLiteral("出す"))->shortcut().toString(QKeySequence::PortableText),
                 QStringLiteral("Ctrl+Shift+9"));
        QCOMPARE(entry(m_app->menu(), QStringLiteral("終了"))->shortcut().toString(QKeySequence::PortableText),
                 QStringLiteral("Ctrl+Q"));
        QVERIFY(entry(m_app->menu(), QStringLiteral("右"))->isChecked());
        QVERIFY(!entry(m_app->menu(), QStringLiteral("左"))->isChecked());
        QVERIFY(entry(m_app->menu(), QStringLiteral("端にしまう"))->isChecked());
        QVERIFY(entry(m_app->menu(), QStringLiteral("取り出したら消す"))->isChecked());
        QVERIFY(!entry(m_app->menu(), QStringLiteral("ログイン時に開く"))->isChecked());

        shelf().show();
        m_settings->setValue(QStringLiteral("side"), QStringLiteral("top"));
        m_login->on = true;
        emit m_app->menu()->aboutToShow();
        QVERIFY(entry(m_app->menu(), QStringLiteral("しまう")));
        QVERIFY(!entry(m_app->menu(), QStringLiteral("右"))->isChecked());
        QVERIFY(!entry(m_app->menu(), QStringLiteral("左"))->isChecked());
        QVERIFY(entry(m_app->menu(), QStringLiteral("ログイン時に開く"))->isChecked());
    }

    void switchesFlipAndTheSideMoves()
    {
        m_app->launch();
        choose(QStringLiteral("端にしまう"));
        QCOMPARE(m_settings->value(QStringLiteral("autoTuck")), QJsonValue(false));
        choose(QStringLiteral("端にしまう"));
        QCOMPARE(m_settings->value(QStringLiteral("autoTuck")), QJsonValue(true));
        m_settings->setValue(QStringLiteral("removeAfterDrag"), QStringLiteral("yes"));
        choose(QStringLiteral("取り出したら消す"));
        QCOMPARE(m_settings->value(QStringLiteral("removeAfterDrag")), QJsonValue(false));

        // Hidden: only the setting changes.
        choose(QStringLiteral("左"));
        QCOMPARE(m_settings->value(QStringLiteral("side")), QJsonValue(QStringLiteral("left")));
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        // Tucked: back out at once on the chosen edge.
        m_app->store().addText(QStringLiteral("t"));
        shelf().tuck();
        choose(QStringLiteral("右"));
        QCOMPARE(shelf().state(), Shelf::State::shown);
        m_clock->advance(1);
        QCOMPARE(m_panels->tray->frame(), Shelf::frames(Rect{0, 0, 1800, 1130}, true).shown);
    }

    void theClipboardAndClearing()
    {
        m_app->launch();
        choose(QStringLiteral("クリップボードを入れる"));
        QCOMPARE(m_desktop->beeps, 1);
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        m_clipboard->setData(QStringLiteral("text/plain"), "clipped");
        choose(QStringLiteral("クリップボードを入れる"));
        QCOMPARE(shelf().state(), Shelf::State::shown);
        QCOMPARE(*m_app->store().items().first().text, QStringLiteral("clipped"));
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "mine");
        m_app->store().addFiles({user});
        choose(QStringLiteral("全部消す"));
        QVERIFY(m_app->store().items().isEmpty());
        QVERIFY(QFile::exists(user));
    }

    void theUndoEntryIsThereWhileARemovalCanBeUndone()
    {
        m_app->launch();
        m_app->store().addText(QStringLiteral("below"));
        m_app->store().addText(QStringLiteral("above"));
        // Beside the first entry, which says whether the tray is out.
        const QStringList before = {"クリップボードを入れる", "全部消す", "-"};
        const QStringList offered = {"クリップボードを入れる", "全部消す", "元に戻す", "-"};
        emit m_app->menu()->aboutToShow();
        QCOMPARE(titles(m_app->menu()).mid(1, 3), before);

        choose(QStringLiteral("全部消す"));
        QVERIFY(m_app->store().items().isEmpty());
        emit m_app->menu()->aboutToShow();
        QCOMPARE(titles(m_app->menu()).mid(1, 4), offered);
        const int keys = m_panels->tray->keyRequests();
        choose(QStringLiteral("元に戻す"));
        QCOMPARE(m_app->store().items().size(), 2);
        QCOMPARE(*m_app->store().items().first().text, QStringLiteral("above"));
        // What came back is shown, the first of it selected.
        QCOMPARE(shelf().state(), Shelf::State::shown);
        QCOMPARE(shelf().selected(), std::optional<QUuid>(m_app->store().items().first().id));
        // The keyboard stays with whatever window had it.
        QCOMPARE(m_panels->tray->keyRequests(), keys);
        emit m_app->menu()->aboutToShow();
        QCOMPARE(titles(m_app->menu()).mid(1, 3), before);

        // Once the grace delay is over there is nothing to bring back.
        choose(QStringLiteral("全部消す"));
        m_clock->advance(Store::kDefaultPurgeDelay + 1);
        emit m_app->menu()->aboutToShow();
        QCOMPARE(titles(m_app->menu()).mid(1, 3), before);
    }

    void theLoginItemSwitchesOrBeeps()
    {
        m_app->launch();
        choose(QStringLiteral("ログイン時に開く"));
        QVERIFY(m_login->on);
        choose(QStringLiteral("ログイン時に開く"));
        QVERIFY(!m_login->on);
        m_login->refuse = true;
        choose(QStringLiteral("ログイン時に開く"));
        QCOMPARE(m_desktop->beeps, 1);
        QVERIFY(!m_login->on);
    }
};

QTEST_MAIN(AppTest)
#include "tst_app.moc"
