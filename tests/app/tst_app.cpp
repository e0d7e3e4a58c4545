// The application: its launch, the files it is asked to open before and after, and the status-bar menu, on fakes of
// every desktop service.

#include "support/FakeClock.h"
#include "support/FakeDragSource.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/Pictures.h"
#include "support/TempTree.h"

#include "app/App.h"
#include "intake/MemoryPasteboard.h"
#include "shelf/ItemActions.h"
#include "shelf/Palette.h"
#include "shelf/PreviewContent.h"
#include "shell/DragWatcher.h"
#include "shell/HotKey.h"
#include "shell/LoginItem.h"
#include "store/ItemJson.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QJsonValue>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

namespace {

// Stands in for the desktop's login entry with two flags that the test sets directly. The App
// holds the same object as m_login, so a test can turn on behind the App's back, or make the next
// switch fail with refuse.
class FakeLoginItem final : public LoginItem {
public:
    bool enabled() const override { return on; }
    bool setEnabled(bool value) override
    {
        // A refusal returns before the assignment, so a failed switch reports false and leaves the
        // state as it was.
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
    // The action goes straight to the base class; nothing in this class keeps a copy.
    explicit FakeHotKey(std::function<void()> action)
        : HotKey(std::move(action))
    {
    }
    bool isRegistered() const override { return true; }
    // Static because the instance goes to the App through the factory in makeApp() and the test
    // keeps no pointer to it.
    static void press() { pressed(); }
    // The chord the last hot key was made for.
    static inline QKeyCombination chord;
};

// The menu's entries by title, the position submenu's included.
QAction* entry(QMenu* menu, const QString& title)
{
    // Searches depth first, in menu order: an entry's own title is compared before its submenu is
    // entered, and the first match wins. Hidden entries are found too, unlike in titles().
    for (QAction* action : menu->actions()) {
        if (action->text() == title)
            return action;
        if (action->menu())
            if (QAction* inner = entry(action->menu(), title))
                return inner;
    }
    // Null tells that no entry has this title now. choose() checks for it, and some tests use it
    // to show that a title is present.
    return nullptr;
}

// Lists the top level only: a submenu appears as its own title, so the two sides under 位置 are not
// in the result.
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

// Lets QTest carry the enum as a column of a data table, in a QVariant. The macro specialises a Qt
// template and so must stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(App::Opened)

class AppTest : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the App goes before the fakes it uses, and the
    // folder tree that holds its store goes last.
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<MemorySettings> m_settings;
    std::shared_ptr<FakeDesktop> m_desktop;
    std::shared_ptr<MemoryPasteboard> m_clipboard;
    std::shared_ptr<FakeLoginItem> m_login;
    std::shared_ptr<FakeDragSource> m_drags;
    std::shared_ptr<FakePanelFactory> m_panels;
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<FaultyFiles> m_files;
    std::unique_ptr<App> m_app;

    // Builds an App over the fakes that init() made. The references and the faulty files are new
    // at each call, while the clock, settings, clipboard, panels and store folder carry over, so a
    // test can make a second App on the same state.
    void makeApp()
    {
        Platform::Parts parts;
        m_refs = std::make_shared<FakeRefs>();
        m_files = std::make_shared<FaultyFiles>();
        parts.store = StoreBacking{m_refs, m_files, m_clock};
        auto screens = std::make_shared<FakeScreens>();
        // One screen, with both of its rectangles equal. The frames expected in
        // switchesFlipAndTheSideMoves() are worked out from this same 1800 by 1130 area, so the
        // two must change together.
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        screens->at = {100, 100};
        // The environment is filled by position here: clock, screens, settings, panels. The same
        // clock also drives the store, so one advance() moves the shelf's delays and the store's
        // purge delay together.
        parts.shelf = Shelf::Environment{m_clock, screens, m_settings, m_panels};
        parts.shelf.desktop = m_desktop;
        parts.shelf.clipboard = m_clipboard;
        parts.loginItem = m_login;
        parts.drags = m_drags;
        parts.hotKey = [](QKeyCombination chord, std::function<void()> action) -> std::unique_ptr<HotKey> {
            // Recorded before the hot key is made, so that a test can compare the chord the App
            // asked for.
            FakeHotKey::chord = chord;
            return std::make_unique<FakeHotKey>(std::move(action));
        };
        // The store has its own folder in the tree, apart from the user files that tests make
        // under "u/".
        auto store = std::make_shared<Store>(m_tree->path(QStringLiteral("store")), parts.store);
        m_app = std::make_unique<App>(store, parts);
    }
    // For use after launch(), as each test here does; the pointer is dereferenced without a check.
    Shelf& shelf() { return *m_app->shelf(); }
    // Triggers an entry as a click would, by the title it has at this moment. It does not emit
    // aboutToShow, so a test that needs refreshed titles or checks emits that first. A missing
    // title fails the test, but QVERIFY2 returns only from this helper and the test goes on.
    void choose(const QString& title)
    {
        QAction* action = entry(m_app->menu(), title);
        QVERIFY2(action, qPrintable(title));
        action->trigger();
    }

private slots:
    void initTestCase()
    {
        // Points QStandardPaths at its test locations, so that nothing looked up through it lands
        // in the real user's folders.
        QStandardPaths::setTestModeEnabled(true);
        // Most tests find menu entries by their Japanese titles, so this language has to be in
        // place before the first App is made.
        QVERIFY(useJapanese());
    }

    // Runs before each test function and again before each row of a data table, so rows share no
    // settings, items or clock time. The clock comes before the panel factory that takes it, and
    // all fakes come before makeApp(), which hands them on.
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

    void cleanup()
    {
        // The App goes first, while its folder and fakes are still there. Language and appearance
        // belong to the whole process rather than to the App, so they are put back for the next
        // test.
        m_app.reset();
        QVERIFY(useJapanese());
        Palette::setDesktopAppearance(Palette::Appearance::light);
    }

    void requestsBeforeLaunchAreTakenTogetherInOrder()
    {
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const QString c = m_tree->file(QStringLiteral("u/c.txt"));
        m_app->open({a});
        m_app->open({b, c});
        // The two requests, {a} and {b, c}, are joined into one waiting list in the order they
        // came, and the store stays untouched until launch.
        QCOMPARE(m_app->pending(), (QStringList{a, b, c}));
        QVERIFY(m_app->store().items().isEmpty());
        m_app->launch();
        QVERIFY(m_app->pending().isEmpty());
        // One item with three paths: what waited becomes a single pile, not one item for each
        // request.
        QCOMPARE(m_app->store().items().size(), 1);
        QCOMPARE(m_app->store().items().first().paths, (QStringList{a, b, c}));
        // Not shown: announced at the handle, which blinks.
        QCOMPARE(shelf().state(), Shelf::State::tucked);
        QVERIFY(shelf().handleLit());

        // After launch a request is taken on its own, at once; one without files adds nothing.
        m_app->open({a});
        QCOMPARE(m_app->store().items().size(), 2);
        m_app->open({});
        QCOMPARE(m_app->store().items().size(), 2);
    }

    // A request is answered once its files are in the saved list, or with why not; a long list is bookmarked while the
    // event loop runs, and a request before launch waits for it.
    void anOpenRequestIsAnsweredOnceItsFilesAreSaved_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<App::Opened>("answer");
        // Whether the answer has already come when open() returns, before the event loop has had a
        // turn.
        QTest::addColumn<bool>("answeredAtOnce");
        QTest::newRow("two files") << QStringLiteral("two") << App::Opened::saved << true;
        QTest::newRow("none can be bookmarked") << QStringLiteral("refused") << App::Opened::nothing << true;
        QTest::newRow("the list cannot be saved") << QStringLiteral("unsaved") << App::Opened::unsaved << true;
        QTest::newRow("a long list") << QStringLiteral("long") << App::Opened::saved << false;
        QTest::newRow("before launch") << QStringLiteral("early") << App::Opened::saved << false;
    }

    void anOpenRequestIsAnsweredOnceItsFilesAreSaved()
    {
        QFETCH(QString, request);
        QFETCH(App::Opened, answer);
        QFETCH(bool, answeredAtOnce);
        QStringList paths{m_tree->file(QStringLiteral("u/a.txt")), m_tree->file(QStringLiteral("u/b.txt"))};
        if (request == QLatin1String("long")) {
            // With the two files above this makes 2002 paths, enough for the answer to come later
            // from the event loop.
            for (int i = 0; i < 2000; ++i)
                paths.append(m_tree->path(QStringLiteral("u/%1-a-name-long-enough-to-make-the-list-long.txt").arg(i)));
        }
        if (request == QLatin1String("refused")) {
            // Each path has to be refused: the expected answer is that nothing was taken.
            for (const QString& path : std::as_const(paths))
                m_refs->refuse(path);
        }
        // Set before launch and the request, so that the atomic write that would save the list
        // fails.
        if (request == QLatin1String("unsaved"))
            m_files->failAlways(FaultyFiles::WriteAtomic);
        if (request != QLatin1String("early"))
            m_app->launch();

        // Empty until the answer comes, which keeps "not answered yet" apart from every possible
        // answer; the check in the callback also catches a second answer to the same request.
        std::optional<App::Opened> told;
        m_app->open(paths, [&told](App::Opened opened) {
            QVERIFY(!told);
            told = opened;
        });
        // Compared before anything runs the event loop, so an answer that was merely queued counts
        // as not given at once.
        QCOMPARE(told.has_value(), answeredAtOnce);
        if (!answeredAtOnce) {
            // Nothing is on the tray yet, and the event loop is free while the list is taken in.
            QVERIFY(m_app->store().items().isEmpty());
            // The early request has only waited until now; launching is what starts it, and the
            // wait below covers its answer.
            if (request == QLatin1String("early"))
                m_app->launch();
            // Keeps the event loop running while it polls, which the long list needs in order to
            // be finished.
            QTRY_VERIFY(told.has_value());
        }
        QCOMPARE(*told, answer);
        // Reads the list back from the file instead of asking the store, since the answer promises
        // saved bytes. A file that cannot be opened or decoded becomes an empty list, which is the
        // expected result for the refused and unsaved rows.
        QFile list(m_app->store().file());
        const QList<TrayItem> saved = ItemJson::decode(list.open(QIODevice::ReadOnly) ? list.readAll() : QByteArray())
                                          .value_or(QList<TrayItem>());
        // A request is one item however many paths it has: the 2002 paths of the long row count as
        // 1.
        QCOMPARE(saved.size(), answer == App::Opened::saved ? 1 : 0);
        if (answer == App::Opened::saved)
            QCOMPARE(saved.first().paths, paths);
    }

    void aShowRequestBeforeLaunchShowsTheTrayAfterIt()
    {
        // Nothing can be shown yet, so the request has to be remembered until launch.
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
        // The count changes between press() and drag(), which marks a new drag here. Further down
        // it becomes 9 before the tray's own drag ends and stays 9 through the next press and
        // drag, so the watcher remains inactive.
        m_drags->count = 8;
        m_drags->drag();
        QCOMPARE(shelf().state(), Shelf::State::shown);
        m_drags->left = false;
        // Moves the clock by 0.55 in all; the tray is hidden only once this time has passed after
        // the drag's end.
        m_clock->advance(0.1 + 0.4 + 0.05);
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        // The tray's own drag out is taken as the watcher's new baseline.
        m_drags->count = 9;
        // Ends a drag out directly, with no drop accepted. The item is made on the spot and is not
        // in the store.
        shelf().dragOut().ended(TrayItem{.kind = Kind::text}, Qt::IgnoreAction);
        m_drags->press();
        m_drags->drag();
        QVERIFY(!m_app->watcher()->isActive());

        // One key does both: the first press shows the hidden tray and the second hides it again.
        FakeHotKey::press();
        QCOMPARE(shelf().state(), Shelf::State::shown);
        FakeHotKey::press();
        QCOMPARE(shelf().state(), Shelf::State::hidden);
    }

    // The hot key is the settings' "hotKey" when it is one chord, else the default with a warning that names the value;
    // the status menu's first entry shows the key that is grabbed.
    void theHotKeyIsChosenInTheSettings_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("key");
        // The rejected value as the warning prints it; a row without one expects no warning about
        // the hot key.
        QTest::addColumn<QString>("warned");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Ctrl+Shift+9"
                                << "";
        QTest::newRow("valid") << QJsonValue("Meta+Alt+F12") << "Meta+Alt+F12"
                               << "";
        QTest::newRow("valid, a letter") << QJsonValue("Ctrl+Alt+T") << "Ctrl+Alt+T"
                                         << "";
        QTest::newRow("empty") << QJsonValue("") << "Ctrl+Shift+9"
                               << "\"\"";
        QTest::newRow("invalid") << QJsonValue("Ctrl+Banana") << "Ctrl+Shift+9"
                                 << "\"Ctrl+Banana\"";
        // A valid key sequence for Qt, which allows several chords in a row, but a hot key is a
        // single chord.
        QTest::newRow("two chords") << QJsonValue("Ctrl+K, Ctrl+T") << "Ctrl+Shift+9"
                                    << "\"Ctrl+K, Ctrl+T\"";
        QTest::newRow("modifiers alone") << QJsonValue("Ctrl+Shift") << "Ctrl+Shift+9"
                                         << "\"Ctrl+Shift\"";
        // The warning gives the value in JSON form: strings stand in quotes, this number is bare.
        QTest::newRow("not a string") << QJsonValue(9) << "Ctrl+Shift+9"
                                      << "9";
    }

    void theHotKeyIsChosenInTheSettings()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, key);
        QFETCH(QString, warned);
        // The undefined value stands for an absent setting, so nothing is written for it.
        if (!stored.isUndefined())
            m_settings->setValue(QStringLiteral("hotKey"), stored);
        // The chord is static and would otherwise keep the previous row's value, hiding an App
        // that made no hot key.
        FakeHotKey::chord = {};
        // Both expectations are set before launch(), where the setting is read. failOnWarning
        // fails the test if a matching warning appears, ignoreMessage if the expected one does
        // not. The value is escaped because characters such as "+" have a meaning in a regular
        // expression.
        if (warned.isEmpty())
            QTest::failOnWarning(QRegularExpression(QStringLiteral("hot key")));
        else
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^the hot key ") + QRegularExpression::escape(warned) +
                                                 QStringLiteral(" in the settings .* keeping Ctrl\\+Shift\\+9$")));
        m_app->launch();
        // The portable form is the same in every language and on every platform, so it can be
        // compared with the plain text in the table.
        QCOMPARE(QKeySequence(FakeHotKey::chord).toString(QKeySequence::PortableText), key);
        QCOMPARE(entry(m_app->menu(), QStringLiteral("出す"))->shortcut().toString(QKeySequence::PortableText), key);
    }

    void theMenuHasItsEntriesAndKeepsThemCurrent()
    {
        m_app->launch();
        // The undo entry is absent from this list because nothing has been removed yet.
        QCOMPARE(titles(m_app->menu()),
                 (QStringList{"出す", "クリップボードを入れる", "全部消す", "-", "位置", "取り出したら消す",
                              "端にしまう", "ログイン時に開く", "-", "終了"}));
        QCOMPARE(entry(m_app->menu(), QStringLiteral("出す"))->shortcut().toString(QKeySequence::PortableText),
                 QStringLiteral("Ctrl+Shift+9"));
        QCOMPARE(entry(m_app->menu(), QStringLiteral("終了"))->shortcut().toString(QKeySequence::PortableText),
                 QStringLiteral("Ctrl+Q"));
        // With nothing stored, the defaults are the right side, tucking away and removing after a
        // drag out; the login entry shows the fake's state, which is off.
        QVERIFY(entry(m_app->menu(), QStringLiteral("右"))->isChecked());
        QVERIFY(!entry(m_app->menu(), QStringLiteral("左"))->isChecked());
        QVERIFY(entry(m_app->menu(), QStringLiteral("端にしまう"))->isChecked());
        QVERIFY(entry(m_app->menu(), QStringLiteral("取り出したら消す"))->isChecked());
        QVERIFY(!entry(m_app->menu(), QStringLiteral("ログイン時に開く"))->isChecked());

        shelf().show();
        // Neither "left" nor "right", so after the refresh neither side is checked.
        m_settings->setValue(QStringLiteral("side"), QStringLiteral("top"));
        m_login->on = true;
        // The menu is not really popped up, so the signal is sent by hand. It is what brings the
        // titles and checks up to date with changes made elsewhere.
        emit m_app->menu()->aboutToShow();
        QVERIFY(entry(m_app->menu(), QStringLiteral("しまう")));
        QVERIFY(!entry(m_app->menu(), QStringLiteral("右"))->isChecked());
        QVERIFY(!entry(m_app->menu(), QStringLiteral("左"))->isChecked());
        QVERIFY(entry(m_app->menu(), QStringLiteral("ログイン時に開く"))->isChecked());
    }

    // Japanese texts are the Japanese translation; every other language reads the English source, with its counted
    // words in their English forms; Qt's own texts come in the same language.
    void theMenusSpeakTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("japanese");
        QTest::newRow("Japanese") << "ja_JP" << true;
        QTest::newRow("English") << "en_US" << false;
        QTest::newRow("British English") << "en_GB" << false;
        QTest::newRow("no translation: English") << "pt_BR" << false;
        QTest::newRow("C") << "C" << false;
    }

    void theMenusSpeakTheUsersLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(bool, japanese);
        const auto either = [japanese](const auto& ja, const auto& en) { return japanese ? ja : en; };
        // The answer names the language that was really chosen: pt_BR, which has no translation,
        // gives "en".
        QCOMPARE(useLanguage(QLocale(locale)), either(QStringLiteral("ja"), QStringLiteral("en")));
        // init() made its App while Japanese was set, so it is made again in the new language. The
        // reset comes first because makeApp() builds the new App before it replaces the old one,
        // and both would then be open on the same store folder.
        m_app.reset();
        makeApp();
        m_app->launch();
        QCOMPARE(
            titles(m_app->menu()),
            either(QStringList{"出す", "クリップボードを入れる", "全部消す", "-", "位置", "取り出したら消す",
                               "端にしまう", "ログイン時に開く", "-", "終了"},
                   QStringList{"Show Tray", "Add Clipboard Contents", "Remove All", "-", "Position",
                               "Remove After Dragging Out", "Tuck Away at the Edge", "Start at Login", "-", "Quit"}));
        // Two files added together make one pile, which the menu needs in order to offer
        // splitting.
        const auto pile =
            m_app->store().addFiles({m_tree->file(QStringLiteral("u/a.txt")), m_tree->file(QStringLiteral("u/b.txt"))});
        QVERIFY(pile);
        // Made without a parent, so the test owns the menu and deletes it.
        std::unique_ptr<QMenu> context(shelf().actions().contextMenu(*pile, nullptr));
        QCOMPARE(titles(context.get()),
                 either(QStringList{"のぞく", "開く", "ファイルマネージャで表示", "コピー", "ばらす", "-", "消す"},
                        QStringList{"Preview", "Open", "Show in File Manager", "Copy", "Split Pile", "-", "Remove"}));
        // Counted words take their forms.
        QCOMPARE(PreviewContent::sizeText(1), either(QStringLiteral("1 バイト"), QStringLiteral("1 byte")));
        // One and two bytes together show that English switches from singular to plural, while the
        // Japanese word stays the same.
        QCOMPARE(PreviewContent::sizeText(2), either(QStringLiteral("2 バイト"), QStringLiteral("2 bytes")));
        // Qt's own texts, and the names of file types that the preview shows, in the same language.
        const QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(),
                 either(QStringLiteral("キャンセル"), QStringLiteral("Cancel")));
        // MIME type descriptions follow the default QLocale and not the installed translators, so
        // this checks a different part of the language switch than the button above.
        QCOMPARE(QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment(),
                 either(QStringLiteral("平文テキストドキュメント"), QStringLiteral("plain text document")));
    }

    // Hosts show the status icon as it is: it must read on a light and on a dark panel, and follow a switch.
    void theStatusIconIsTintedForTheAppearanceAndFollowsIt()
    {
        // Dark is set before launch, so the first icon has to be drawn for it. Changing the
        // appearance later does not reach the App by itself; appearanceChanged() tells it to
        // redraw.
        Palette::setDesktopAppearance(Palette::Appearance::dark);
        m_app->launch();
        QCOMPARE(Pictures::inkOf(m_app->statusItem()->icon()), Palette::ink.resolved(Palette::Appearance::dark));
        Palette::setDesktopAppearance(Palette::Appearance::light);
        m_app->appearanceChanged();
        QCOMPARE(Pictures::inkOf(m_app->statusItem()->icon()), Palette::ink.resolved(Palette::Appearance::light));
    }

    // The status menu keeps the application palette whatever the tray's appearance: its symbols read on it.
    void theStatusMenuSymbolsTakeTheMenusTextColour()
    {
        Palette::setDesktopAppearance(Palette::Appearance::dark);
        m_app->launch();
        // The symbols are refreshed while the tray is dark, and the colours are then compared with
        // the menu's own palette, so a symbol that took the tray's ink would show up here.
        emit m_app->menu()->aboutToShow();
        Palette::setDesktopAppearance(Palette::Appearance::light);
        const QPalette palette = m_app->menu()->palette();
        for (const QString& title : {QStringLiteral("出す"), QStringLiteral("全部消す"), QStringLiteral("位置")}) {
            QAction* action = entry(m_app->menu(), title);
            QVERIFY2(action && !action->icon().isNull(), qPrintable(title));
            QCOMPARE(Pictures::inkOf(action->icon()), palette.color(QPalette::Text));
            // The highlighted entry has another background, so its symbol needs a colour of its
            // own in the active mode.
            QCOMPARE(Pictures::inkOf(action->icon(), QIcon::Active), palette.color(QPalette::HighlightedText));
        }
    }

    void theFirstEntryDoesWhatItSaidWhenTheMenuOpened_data()
    {
        QTest::addColumn<QString>("atOpen");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("title");
        // The expected Shelf::State as an int, which QTest can store and print without the enum
        // being registered.
        QTest::addColumn<int>("after");
        const auto row = [](const char* name, const char* atOpen, const char* meanwhile, const char* title,
                            Shelf::State after) {
            QTest::newRow(name) << QString::fromLatin1(atOpen) << QString::fromLatin1(meanwhile)
                                << QString::fromUtf8(title) << int(after);
        };
        row("shown, still shown: tucks", "shown", "", "しまう", Shelf::State::tucked);
        // The title chosen is still しまう although the tray has been tucked by then. The entry does
        // what it says and is no plain toggle, which would bring the tray back out.
        row("shown, tucked meanwhile: stays tucked", "shown", "tucked", "しまう", Shelf::State::tucked);
        row("tucked: shows", "tucked", "", "出す", Shelf::State::shown);
        row("tucked, shown meanwhile: stays shown", "tucked", "shown", "出す", Shelf::State::shown);
        row("hidden: shows", "hidden", "", "出す", Shelf::State::shown);
    }

    void theFirstEntryDoesWhatItSaidWhenTheMenuOpened()
    {
        QFETCH(QString, atOpen);
        QFETCH(QString, meanwhile);
        QFETCH(QString, title);
        QFETCH(int, after);
        m_app->launch();
        m_app->store().addText(QStringLiteral("t"));
        // Puts the tray in the named state and lets the clock run on. A value that is neither
        // "shown" nor "tucked" changes nothing but still takes the 0.5.
        const auto put = [this](const QString& state) {
            if (state == QLatin1String("shown"))
                shelf().show();
            else if (state == QLatin1String("tucked"))
                shelf().tuck();
            m_clock->advance(0.5);
        };
        // Hidden is set explicitly after the item was added, so the row does not depend on what
        // adding did to the tray.
        if (atOpen == QLatin1String("hidden"))
            shelf().hide();
        else
            put(atOpen);
        // Fixes the first entry's title and meaning. The state changes after this, and choose()
        // then finds the entry only if its title has not changed with it.
        emit m_app->menu()->aboutToShow();
        put(meanwhile);
        choose(title);
        m_clock->advance(0.5);
        QCOMPARE(int(shelf().state()), after);
    }

    void aShowRequestAfterLaunchShowsTheTray()
    {
        m_app->launch();
        m_app->showRequested();
        QCOMPARE(shelf().state(), Shelf::State::shown);
    }

    void quittingEndsTheEventLoop()
    {
        m_app->launch();
        choose(QStringLiteral("終了"));
        // Without the quit the loop runs until this fallback ends it with another status.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(2); });
        // The entry was chosen before the loop started, and Qt ignores a quit asked for while no
        // loop is running. Status 0 therefore shows that the App's quit took effect inside the
        // loop.
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    void switchesFlipAndTheSideMoves()
    {
        m_app->launch();
        // Nothing is stored yet and the default is on, so the first choice writes false and the
        // second true.
        choose(QStringLiteral("端にしまう"));
        QCOMPARE(m_settings->value(QStringLiteral("autoTuck")), QJsonValue(false));
        choose(QStringLiteral("端にしまう"));
        QCOMPARE(m_settings->value(QStringLiteral("autoTuck")), QJsonValue(true));
        // A stored value of the wrong type counts as on, like the default, so flipping it writes a
        // proper false.
        m_settings->setValue(QStringLiteral("removeAfterDrag"), QStringLiteral("yes"));
        choose(QStringLiteral("取り出したら消す"));
        QCOMPARE(m_settings->value(QStringLiteral("removeAfterDrag")), QJsonValue(false));

        // Hidden: only the setting changes.
        choose(QStringLiteral("左"));
        QCOMPARE(m_settings->value(QStringLiteral("side")), QJsonValue(QStringLiteral("left")));
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        // Tucked: back out at once on the chosen edge.
        m_app->store().addText(QStringLiteral("t"));
        // The side stored so far is left, so choosing right both changes the edge and brings the
        // tucked tray out.
        shelf().tuck();
        choose(QStringLiteral("右"));
        QCOMPARE(shelf().state(), Shelf::State::shown);
        m_clock->advance(1);
        // The frame is compared after the clock has moved by 1, when the move is over. The flag
        // passed to frames() is true for the right edge and false for the left.
        QCOMPARE(m_panels->tray->frame(), Placement::frames(Rect{0, 0, 1800, 1130}, true).shown);
        // Shown: it moves to the chosen edge and stays out.
        choose(QStringLiteral("左"));
        m_clock->advance(1);
        QCOMPARE(shelf().state(), Shelf::State::shown);
        QCOMPARE(m_panels->tray->frame(), Placement::frames(Rect{0, 0, 1800, 1130}, false).shown);
    }

    void theClipboardAndClearing()
    {
        m_app->launch();
        // The clipboard is empty: the App beeps and the tray stays hidden.
        choose(QStringLiteral("クリップボードを入れる"));
        QCOMPARE(m_desktop->beeps, 1);
        QCOMPARE(shelf().state(), Shelf::State::hidden);
        m_clipboard->setData(QStringLiteral("text/plain"), "clipped");
        choose(QStringLiteral("クリップボードを入れる"));
        QCOMPARE(shelf().state(), Shelf::State::shown);
        QCOMPARE(*m_app->store().items().first().text, QStringLiteral("clipped"));
        // Still 1, from the empty clipboard: adding the text made no further beep.
        QCOMPARE(m_desktop->beeps, 1);
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "mine");
        // The item refers to the user's file where it lies, so removing all items must leave that
        // file in place.
        m_app->store().addFiles({user});
        choose(QStringLiteral("全部消す"));
        QVERIFY(m_app->store().items().isEmpty());
        QVERIFY(QFile::exists(user));
    }

    void theUndoEntryIsThereWhileARemovalCanBeUndone()
    {
        m_app->launch();
        m_app->store().addText(QStringLiteral("below"));
        // Added last and so first in the list; the undo below has to restore this order too.
        m_app->store().addText(QStringLiteral("above"));
        // Beside the first entry, which says whether the tray is out.
        const QStringList before = {"クリップボードを入れる", "全部消す", "-"};
        const QStringList offered = {"クリップボードを入れる", "全部消す", "元に戻す", "-"};
        emit m_app->menu()->aboutToShow();
        // Skips the first title, which changes with the tray's state, and takes three; with the
        // undo entry offered the same stretch is four long.
        QCOMPARE(titles(m_app->menu()).mid(1, 3), before);

        choose(QStringLiteral("全部消す"));
        QVERIFY(m_app->store().items().isEmpty());
        emit m_app->menu()->aboutToShow();
        QCOMPARE(titles(m_app->menu()).mid(1, 4), offered);
        // Counted just before the undo, so the comparison after it covers only requests that the
        // undo itself made.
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
        // Goes 1 past the delay on the clock that the store shares, after which the removal is
        // final and the entry disappears at the next refresh.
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
        // The entry is off at this point, so the refused switch is one to on: the App beeps once
        // and the state stays off.
        m_login->refuse = true;
        choose(QStringLiteral("ログイン時に開く"));
        QCOMPARE(m_desktop->beeps, 1);
        QVERIFY(!m_login->on);
    }
};

// Makes a QApplication before running the tests, which the menus and buttons need as widgets. The
// include after it brings in moc's output, required because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_MAIN(AppTest)
#include "tst_app.moc"
