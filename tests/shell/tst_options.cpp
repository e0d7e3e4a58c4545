/*
 * Feeds argument lists to parseOptions and compares the Options it returns with expected values.
 * One data-driven test covers the commands and input flags, the other the mode, its target, the
 * store and the files to open. Each test fetches by name the columns that its _data partner
 * declares, so names and types must agree on both sides. Both put a program name in front of the
 * row's arguments, so a row holds only what follows it.
 */
#include "shell/Options.h"

#include <QTest>

// QTest keeps column values by meta-type, so both enums are declared here, at global scope and
// ahead of the addColumn and QFETCH calls that use them.
Q_DECLARE_METATYPE(Options::Mode)
Q_DECLARE_METATYPE(Options::Command)

namespace QTest {
// QCOMPARE calls this to print a mode by name when a comparison fails. It frees the result with
// delete[], hence qstrdup rather than a plain literal. The specialisation has to stand before the
// first QCOMPARE of two modes.
template <>
char* toString(const Options::Mode& mode)
{
    switch (mode) {
    case Options::Mode::interactive:
        return qstrdup("interactive");
    case Options::Mode::selfTest:
        return qstrdup("selfTest");
    case Options::Mode::help:
        return qstrdup("help");
    case Options::Mode::version:
        return qstrdup("version");
    case Options::Mode::icons:
        return qstrdup("icons");
    case Options::Mode::render:
        return qstrdup("render");
    }
    return qstrdup("?");
}
} // namespace QTest

class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void parsesCommandLine_data();
    void parsesCommandLine();
    void readsTheTraysCommands_data();
    void readsTheTraysCommands();
};

void TestOptions::readsTheTraysCommands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Options::Command>("command");
    // Packs three booleans into one string: the names of those set, in the fixed order json,
    // input, nul, with a space between. A row must keep that order, since the test compares the
    // joined text.
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("open");
    using C = Options::Command;
    QTest::newRow("none") << QStringList{"a"} << C::none << "" << QStringList{"a"};
    QTest::newRow("toggle") << QStringList{"--toggle"} << C::toggle << "" << QStringList{};
    QTest::newRow("the first command counts")
        << QStringList{"--hide", "--show", "--toggle"} << C::hide << "" << QStringList{};
    // --show is taken as the store's value and does not count as a command, so --hide is the first
    // one. The mode options differ: --help in the same place still takes effect, as a row of the
    // other table shows.
    QTest::newRow("a store named as a command")
        << QStringList{"--store", "--show", "--hide"} << C::hide << "" << QStringList{};
    QTest::newRow("list as JSON") << QStringList{"--json", "--list"} << C::list << "json" << QStringList{};
    QTest::newRow("standard input") << QStringList{"-", "a"} << C::none << "input" << QStringList{"a"};
    // -0 alone sets both flags: asking for NUL separation also means reading standard input.
    QTest::newRow("NUL-separated input") << QStringList{"-0"} << C::none << "input nul" << QStringList{};
    // Here - is the store's value, so it does not switch on reading from standard input.
    QTest::newRow("a store named -") << QStringList{"--store", "-"} << C::none << "" << QStringList{};
}

void TestOptions::readsTheTraysCommands()
{
    QFETCH(QStringList, args);
    QFETCH(Options::Command, command);
    QFETCH(QString, flags);
    QFETCH(QStringList, open);
    const Options options = parseOptions(QStringList{"nuvaki-tray"} + args);
    QCOMPARE(options.command, command);
    QStringList seen;
    if (options.json)
        seen.append(QStringLiteral("json"));
    if (options.fromInput)
        seen.append(QStringLiteral("input"));
    if (options.nulSeparated)
        seen.append(QStringLiteral("nul"));
    QCOMPARE(seen.join(u' '), flags);
    QCOMPARE(options.open, open);
    // No command or input flag in these rows may change the mode.
    QCOMPARE(options.mode, Options::Mode::interactive);
}

void TestOptions::parsesCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Options::Mode>("mode");
    QTest::addColumn<QString>("target");
    // Kept apart from the store text because QString compares null and empty as equal, so the text
    // alone could not tell a missing store from an empty one.
    QTest::addColumn<bool>("hasStore");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QStringList>("open");

    using M = Options::Mode;
    const QString none;

    QTest::newRow("nothing") << QStringList{} << M::interactive << none << false << none << QStringList{};

    QTest::newRow("selftest") << QStringList{"--selftest"} << M::selfTest << none << false << none << QStringList{};
    QTest::newRow("selftest after icons")
        << QStringList{"--icons", "I", "--selftest"} << M::selfTest << none << false << none << QStringList{};
    // R is dropped: the self test leaves the target empty even when another mode was given one.
    QTest::newRow("selftest before render")
        << QStringList{"--selftest", "--render", "R"} << M::selfTest << none << false << none << QStringList{};
    // --selftest counts wherever it stands, even where --icons would look for its value.
    QTest::newRow("selftest as the value of icons")
        << QStringList{"--icons", "--selftest"} << M::selfTest << none << false << none << QStringList{};

    QTest::newRow("icons") << QStringList{"--icons", "/tmp/set"} << M::icons << "/tmp/set" << false << none
                           << QStringList{};
    QTest::newRow("render") << QStringList{"--render", "/tmp/v.png"} << M::render << "/tmp/v.png" << false << none
                            << QStringList{};
    // Icons beats render by rank, not by position, so the target is B although A comes first.
    QTest::newRow("icons wins over earlier render")
        << QStringList{"--render", "A", "--icons", "B"} << M::icons << "B" << false << none << QStringList{};
    QTest::newRow("first icons wins") << QStringList{"--icons", "A", "--icons", "B"} << M::icons << "A" << false << none
                                      << QStringList{};
    QTest::newRow("first render wins") << QStringList{"--render", "A", "--render", "B"} << M::render << "A" << false
                                       << none << QStringList{};
    // A trailing --icons has no value and counts as absent, which lets the lower-ranked render
    // apply with R.
    QTest::newRow("icons last falls to render")
        << QStringList{"--render", "R", "--icons"} << M::render << "R" << false << none << QStringList{};
    QTest::newRow("icons alone at the end")
        << QStringList{"--icons"} << M::interactive << none << false << none << QStringList{};
    QTest::newRow("render alone at the end")
        << QStringList{"--render"} << M::interactive << none << false << none << QStringList{};

    QTest::newRow("store") << QStringList{"--store", "/tmp/s"} << M::interactive << none << true << "/tmp/s"
                           << QStringList{};
    QTest::newRow("relative store as given")
        << QStringList{"--store", "s/../t"} << M::interactive << none << true << "s/../t" << QStringList{};
    QTest::newRow("store last") << QStringList{"--store"} << M::interactive << none << false << none << QStringList{};
    QTest::newRow("store after a file, last")
        << QStringList{"a.txt", "--store"} << M::interactive << none << false << none << QStringList{"a.txt"};
    QTest::newRow("first store wins") << QStringList{"--store", "A", "--store", "B"} << M::interactive << none << true
                                      << "A" << QStringList{};
    // The equals form is not split: the whole argument is an unknown option, so it sets no store
    // and is not a file either.
    QTest::newRow("store with equals sign")
        << QStringList{"--store=A"} << M::interactive << none << false << none << QStringList{};
    QTest::newRow("store with icons") << QStringList{"--store", "A", "--icons", "B"} << M::icons << "B" << true << "A"
                                      << QStringList{};
    QTest::newRow("empty store value") << QStringList{"--store", ""} << M::interactive << none << true << ""
                                       << QStringList{};

    // Every option finds its own first occurrence and the argument after it, whatever that argument looks like.
    QTest::newRow("store value that is an option")
        << QStringList{"--store", "--icons"} << M::interactive << none << true << "--icons" << QStringList{};
    // --icons is read twice, as the store's value and as an option whose target is x.
    QTest::newRow("store value is also the icons option")
        << QStringList{"--store", "--icons", "x"} << M::icons << "x" << true << "--icons" << QStringList{};
    // --store is the target of --icons, but as an option it comes last and has no value, so no
    // store is set.
    QTest::newRow("icons value that is the store option")
        << QStringList{"--icons", "--store"} << M::icons << "--store" << false << none << QStringList{};
    QTest::newRow("render value that begins with dashes")
        << QStringList{"--render", "--out.png"} << M::render << "--out.png" << false << none << QStringList{};
    // x is not opened either: it follows a --store, even though that one is itself a value.
    QTest::newRow("store value is a second store")
        << QStringList{"--store", "--store", "x"} << M::interactive << none << true << "--store" << QStringList{};

    // A lone -- does not turn what follows into files: -h after it is still dropped.
    QTest::newRow("unknown options ignored")
        << QStringList{"--verbose", "-x", "--", "-", "-h"} << M::interactive << none << false << none << QStringList{};
    // Help and version answer at once, before anything is opened or written; only the self test comes first.
    QTest::newRow("help") << QStringList{"--help"} << M::help << none << false << none << QStringList{};
    QTest::newRow("version") << QStringList{"--version"} << M::version << none << false << none << QStringList{};
    QTest::newRow("selftest wins over help")
        << QStringList{"--help", "--selftest"} << M::selfTest << none << false << none << QStringList{};
    QTest::newRow("help wins over version and icons")
        << QStringList{"--icons", "I", "--version", "--help"} << M::help << none << false << none << QStringList{};
    // Only the mode is decided by rank; f is still collected as a file, and R, the value of the
    // losing option, is not.
    QTest::newRow("version wins over render")
        << QStringList{"--render", "R", "--version", "f"} << M::version << none << false << none << QStringList{"f"};
    QTest::newRow("help as the value of store")
        << QStringList{"--store", "--help"} << M::help << none << true << "--help" << QStringList{};
    QTest::newRow("help and version forms not recognised")
        << QStringList{"--Help", "--version=1", "-V", "help"} << M::interactive << none << false << none
        << QStringList{"help"};
    // A misspelt option takes no value, so A and B fall through as files.
    QTest::newRow("options are case-sensitive") << QStringList{"--Icons", "A", "--STORE", "B", "--SelfTest"}
                                                << M::interactive << none << false << none << QStringList{"A", "B"};
    // Paths stay as typed, neither sorted nor made absolute.
    QTest::newRow("files in order") << QStringList{"b.txt", "/abs/a.txt", "./c d", "é.png"} << M::interactive << none
                                    << false << none << QStringList{"b.txt", "/abs/a.txt", "./c d", "é.png"};
    // S belongs to --store and is left out, while three stays because the unknown --verbose takes
    // no value. The last --icons has none, so the mode remains interactive.
    QTest::newRow("files around options")
        << QStringList{"one", "--store", "S", "two", "--verbose", "three", "--icons"} << M::interactive << none << true
        << "S" << QStringList{"one", "two", "three"};
    QTest::newRow("values are not files") << QStringList{"--render", "R", "--icons", "I", "f", "--store", "S"}
                                          << M::icons << "I" << true << "S" << QStringList{"f"};
    QTest::newRow("selftest takes no value")
        << QStringList{"--selftest", "f"} << M::selfTest << none << false << none << QStringList{"f"};
}

void TestOptions::parsesCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(Options::Mode, mode);
    QFETCH(QString, target);
    QFETCH(bool, hasStore);
    QFETCH(QString, store);
    QFETCH(QStringList, open);

    // The program's path comes first and is neither an option nor a file to open.
    const Options options = parseOptions(QStringList{"/usr/bin/nuvaki-tray"} + args);
    QCOMPARE(options.mode, mode);
    QCOMPARE(options.target, target);
    QCOMPARE(options.store.has_value(), hasStore);
    // Reading an empty optional is undefined, so the text is compared only when a store is
    // expected. The check above has already returned if the two disagree.
    if (hasStore)
        QCOMPARE(*options.store, store);
    QCOMPARE(options.open, open);
}

// Parsing needs no window, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
