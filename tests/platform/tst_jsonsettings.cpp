/*
 * Checks a settings store that keeps JSON values in one file, both through its own reads and
 * writes and by looking at the file's bytes directly. Each test gets a fresh temporary home, which
 * must be set before a JsonSettings is used because the file's place follows from it. Tests then
 * either write through the store and inspect the file, or put bytes there themselves, as another
 * process would, and see what the store makes of them.
 */
#include "platform/freedesktop/JsonSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestJsonSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around each test function, and around each row of a data table
    // too, so rows do not see one another's file.
    void init();
    void cleanup();

    void keepsJsonTypesAcrossInstances_data();
    void keepsJsonTypesAcrossInstances();
    void writingOneKeyKeepsTheOthers();
    void absentKeyIsUndefined();
    void undefinedValueRemovesTheKey();
    void seesWhatAnotherProcessWroteAtTheNextRead();
    void damagedFileReadsEmptyAndIsNotClobbered_data();
    void damagedFileReadsEmptyAndIsNotClobbered();
    void writeMakesTheFolderAndLeavesNoTemporaryFiles();

private:
    // Qt's test mode puts the configuration folder under .qttest/config in the home folder. The
    // path is spelt out here rather than taken from the store, so that a change of place shows up
    // as a failure.
    QString settingsFolder() const { return m_home->path() + QStringLiteral("/.qttest/config/NuvakiTray"); }
    QString settingsFile() const { return settingsFolder() + QStringLiteral("/settings.json"); }
    bool writeFile(const QByteArray& bytes) const;
    QByteArray fileBytes() const;

    std::unique_ptr<QTemporaryDir> m_home;
};

void TestJsonSettings::initTestCase()
{
    // Also makes Qt disregard XDG_CONFIG_HOME, which could otherwise lead to the user's real
    // settings whatever HOME says.
    QStandardPaths::setTestModeEnabled(true);
}

// Every test starts with a home of its own, so that no test sees another's file or the real one.
void TestJsonSettings::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Qt looks HOME up again when it works out the path, so changing it between tests takes effect
    // within the same process.
    qputenv("HOME", QFile::encodeName(m_home->path()));
}

void TestJsonSettings::cleanup()
{
    // Deletes the folder with its contents. HOME keeps naming the deleted folder until the next
    // init.
    m_home.reset();
}

// Replaces the file behind the store's back, making the folder if needed. A short write counts as
// failure, and the file is closed on return, so the bytes are there for the next reader.
bool TestJsonSettings::writeFile(const QByteArray& bytes) const
{
    if (!QDir().mkpath(settingsFolder()))
        return false;
    QFile file(settingsFile());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The marker keeps a file that cannot be opened apart from an empty one; the "empty file" row
// would otherwise pass even if the file had vanished.
QByteArray TestJsonSettings::fileBytes() const
{
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void TestJsonSettings::keepsJsonTypesAcrossInstances_data()
{
    QTest::addColumn<QJsonValue>("value");

    QTest::newRow("boolean true") << QJsonValue(true);
    QTest::newRow("boolean false") << QJsonValue(false);
    // Paired with the boolean rows: a store that turned values into text would give back the same
    // thing for true and "true".
    QTest::newRow("string that reads like a boolean") << QJsonValue(QStringLiteral("true"));
    QTest::newRow("string false") << QJsonValue(QStringLiteral("false"));
    QTest::newRow("plain string") << QJsonValue(QStringLiteral("left"));
    QTest::newRow("number") << QJsonValue(1);
    QTest::newRow("empty string") << QJsonValue(QString());
}

void TestJsonSettings::keepsJsonTypesAcrossInstances()
{
    QFETCH(QJsonValue, value);

    // This temporary is gone at the end of the statement and the read below uses a new one, so the
    // value has to make the trip through the file.
    JsonSettings().setValue(QStringLiteral("key"), value);

    const QJsonValue back = JsonSettings().value(QStringLiteral("key"));
    QCOMPARE(back.type(), value.type());
    QCOMPARE(back, value);
    // The file itself holds the typed value, so any other reader of the file sees the same.
    QCOMPARE(QJsonDocument::fromJson(fileBytes()).object().value(QStringLiteral("key")), value);
}

void TestJsonSettings::writingOneKeyKeepsTheOthers()
{
    JsonSettings settings;
    settings.setValue(QStringLiteral("side"), QStringLiteral("left"));
    settings.setValue(QStringLiteral("autoTuck"), false);
    settings.setValue(QStringLiteral("side"), QStringLiteral("right"));

    QCOMPARE(settings.value(QStringLiteral("side")), QJsonValue(QStringLiteral("right")));
    QCOMPARE(settings.value(QStringLiteral("autoTuck")), QJsonValue(false));
}

void TestJsonSettings::absentKeyIsUndefined()
{
    JsonSettings settings;
    QVERIFY(settings.value(QStringLiteral("side")).isUndefined());
    // Reading alone must not create the file.
    QVERIFY(!QFile::exists(settingsFile()));

    settings.setValue(QStringLiteral("autoTuck"), true);
    QVERIFY(settings.value(QStringLiteral("side")).isUndefined());
}

void TestJsonSettings::undefinedValueRemovesTheKey()
{
    JsonSettings settings;
    settings.setValue(QStringLiteral("side"), QStringLiteral("left"));
    settings.setValue(QStringLiteral("autoTuck"), false);
    // Undefined has to be spelt out: a default-constructed QJsonValue is null, which is a value
    // JSON can store.
    settings.setValue(QStringLiteral("side"), QJsonValue(QJsonValue::Undefined));

    QVERIFY(settings.value(QStringLiteral("side")).isUndefined());
    QCOMPARE(settings.value(QStringLiteral("autoTuck")), QJsonValue(false));
    QVERIFY(!QJsonDocument::fromJson(fileBytes()).object().contains(QStringLiteral("side")));
}

// Keeps one instance throughout and reads before the file changes, so a value remembered from the
// first read would be caught. Deleting the file counts as a change as well and leaves the key
// undefined.
void TestJsonSettings::seesWhatAnotherProcessWroteAtTheNextRead()
{
    JsonSettings settings;
    settings.setValue(QStringLiteral("side"), QStringLiteral("right"));
    QCOMPARE(settings.value(QStringLiteral("side")), QJsonValue(QStringLiteral("right")));

    QVERIFY(writeFile(R"({"side": "left", "removeAfterDrag": false})"));
    QCOMPARE(settings.value(QStringLiteral("side")), QJsonValue(QStringLiteral("left")));
    QCOMPARE(settings.value(QStringLiteral("removeAfterDrag")), QJsonValue(false));

    QVERIFY(QFile::remove(settingsFile()));
    QVERIFY(settings.value(QStringLiteral("side")).isUndefined());
}

void TestJsonSettings::damagedFileReadsEmptyAndIsNotClobbered_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("not JSON") << QByteArray("side=left\n");
    QTest::newRow("cut short") << QByteArray(R"({"side": "le)");
    // Begins with a complete object, yet the content as a whole is not valid JSON, so "side" must
    // not be picked out of it.
    QTest::newRow("trailing garbage") << QByteArray(R"({"side": "left"} x)");
    // This row and the next are valid JSON but hold no object, so there are no keys to look up.
    QTest::newRow("array") << QByteArray(R"(["side", "left"])");
    QTest::newRow("bare string") << QByteArray(R"("left")");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("invalid UTF-8") << QByteArray("{\"side\": \"l\xff\"}");
}

void TestJsonSettings::damagedFileReadsEmptyAndIsNotClobbered()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(content));
    JsonSettings settings;

    QVERIFY(settings.value(QStringLiteral("side")).isUndefined());
    QVERIFY(settings.value(QStringLiteral("autoTuck")).isUndefined());
    // The two reads must leave the damaged content byte for byte as it was, so it can still be
    // repaired by hand.
    QCOMPARE(fileBytes(), content);

    // Only a write replaces the file, with a fresh object: nothing could be read from the old one.
    settings.setValue(QStringLiteral("autoTuck"), false);
    const QJsonObject written = QJsonDocument::fromJson(fileBytes()).object();
    // Comparing the whole object also shows that no "side" was carried over. The parentheses are
    // needed because the macro would otherwise split its arguments at the comma inside the braces.
    QCOMPARE(written, (QJsonObject{{QStringLiteral("autoTuck"), false}}));
}

void TestJsonSettings::writeMakesTheFolderAndLeavesNoTemporaryFiles()
{
    // Holds because init has just made a new home; without it the test could not show that the
    // write creates the folder.
    QVERIFY(!QFileInfo::exists(settingsFolder()));
    JsonSettings settings;
    QCOMPARE(settings.path(), settingsFile());

    // Several writes, so that both creating the file and replacing an existing one are covered.
    for (int i = 0; i < 3; ++i)
        settings.setValue(QStringLiteral("n"), i);

    // Hidden entries are listed too, since a temporary file may have a name that starts with a
    // dot.
    QCOMPARE(QDir(settingsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("settings.json")});
    QCOMPARE(settings.value(QStringLiteral("n")), QJsonValue(2));
}

// Needs no display: this variant creates a QCoreApplication only.
QTEST_GUILESS_MAIN(TestJsonSettings)
#include "tst_jsonsettings.moc"
