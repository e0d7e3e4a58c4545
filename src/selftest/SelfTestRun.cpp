/*
 * Runs the self test from start to end against a temporary folder and prints a line for each
 * check. Run::execute calls the groups of checks in a fixed order and ends in finish, which prints
 * the summary and clears up. The groups share one store, the fixture files and the count of
 * failures, so moving a group changes what the next one finds. Groups that return bool give false
 * when a fixture operation failed, and the run then goes straight to finish. Shelf, pasteboard and
 * drag code is called directly, with no real drag.
 */
#include "selftest/SelfTest.h"

#include "icon/AppIcon.h"
#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "intake/PasteboardContent.h"
#include "platform/Services.h"
#include "platform/files/Bookmarks.h"
#include "platform/files/PosixFiles.h"
#include "platform/files/UserTemp.h"
#include "platform/qt/MimePasteboard.h"
#include "shelf/DropAnswer.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemOffer.h"
#include "shelf/Shelf.h"
#include "shelf/TrayView.h"
#include "shell/DragWatcher.h"
#include "store/FilePath.h"
#include "store/Store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QUuid>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace SelfTest {

namespace {

using Object = PasteboardContent::Object;

// The web address of the drop checks (A) and its host; the tray's own address adds a path.
const QString kHost = QStringLiteral("example.com");
const QString kAddress = QStringLiteral("https://example.com");
// Not shown: the fixtures' Japanese names and contents here and below are test data, not texts of the program.
const QString kNote = QStringLiteral("打ち合わせメモ（架空）\n2行目");
// Also the ending that originals looks for in the path the store has written back.
const QString kMovedName = QStringLiteral("見積書_架空_移動.txt");
// The fixtures are a few hundred bytes: anything larger is not one of them.
constexpr qint64 kFixtureBytes = qint64(1) << 20;

// Names of the test's own fixture operations, printed as a failed line when one fails and the run stops.
const char* const kMakeRoot = QT_TRANSLATE_NOOP("SelfTest", "Make a temporary folder");
const char* const kMakeFixtures = QT_TRANSLATE_NOOP("SelfTest", "Make the test files");
const char* const kOpenStore = QT_TRANSLATE_NOOP("SelfTest", "Open the test store");
const char* const kMoveFixture = QT_TRANSLATE_NOOP("SelfTest", "Move a test file");
const char* const kDeleteFixture = QT_TRANSLATE_NOOP("SelfTest", "Delete a test file");
const char* const kRewriteFixture = QT_TRANSLATE_NOOP("SelfTest", "Rewrite a test file");
const char* const kMakeOrphan = QT_TRANSLATE_NOOP("SelfTest", "Make contents that nothing refers to");

// Writes UTF-8 whatever the locale, because the marks and fixture names are not ASCII. Flushing
// after each line means that the lines already printed survive if a later check crashes.
void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The path with every symbolic link resolved; the path itself when that cannot be done.
QString resolved(const QString& path)
{
    // Given a null buffer, realpath allocates the result itself, which is why it is freed below.
    char* real = ::realpath(FilePath::toBytes(path).constData(), nullptr);
    if (!real)
        return path;
    const QString out = FilePath::fromBytes(QByteArrayView(real));
    std::free(real);
    return out;
}

// A file's fingerprint: its size as read, a hash of its bytes, its modification time and its file number, joined by
// "-"; each 0 when it cannot be had. Two fingerprints are equal exactly when none of the four changed.
QString fingerprint(const QString& path)
{
    // A missing file gives "0-0-0.000000000-0". An empty but readable one also has size 0, but
    // carries the real hash of no bytes, so the two differ.
    const PosixFiles::ReadResult read = PosixFiles().read(path, kFixtureBytes);
    const bool readable = read.status == PosixFiles::ReadStatus::ok;
    const QByteArray hash =
        readable ? QCryptographicHash::hash(read.bytes, QCryptographicHash::Sha256).toHex() : QByteArray("0");
    double modified = 0;
    qulonglong number = 0;
    struct stat st;
    if (::stat(FilePath::toBytes(path).constData(), &st) == 0) {
        modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
        number = qulonglong(st.st_ino);
    }
    return QStringLiteral("%1-%2-%3-%4")
        .arg(readable ? read.bytes.size() : 0)
        .arg(QString::fromLatin1(hash))
        .arg(modified, 0, 'f', 9)
        .arg(number);
}

// A new private pasteboard, named "nuvaki-tray-test-" and a fresh UUID; it is gone after its one use.
std::unique_ptr<MemoryPasteboard> tempPasteboard()
{
    // The fresh name keeps one check's pasteboard apart from another's.
    return std::make_unique<MemoryPasteboard>(QStringLiteral("nuvaki-tray-test-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// What the intake reads from a fresh private pasteboard once fill has written it.
Payload readFresh(const std::function<void(MemoryPasteboard&)>& fill)
{
    // The pasteboard lives until the intake has read it and goes when this returns, so nothing
    // written for one check can reach the next.
    const auto pasteboard = tempPasteboard();
    fill(*pasteboard);
    return Intake::read(*pasteboard);
}

// Empty when Qt has no TIFF writer, which comes as a separate image plugin. The TIFF check in
// drops reports that case with its own detail.
QByteArray sampleTIFF()
{
    const QImage picture = QImage::fromData(samplePNG(), "PNG");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "TIFF"))
        return {};
    return bytes;
}

// One run of the checks, in their order. Later checks rely on what earlier steps leave behind: the same store, new
// items at the top, fixtures put back after they were moved or deleted. A failed check is printed and counted and
// the run goes on; a failed fixture operation is printed as a failed line and stops the run, since every check
// after it would be meaningless.
class Run final {
    Q_DECLARE_TR_FUNCTIONS(SelfTest)

public:
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool execute();

private:
    void check(const QString& name, bool ok, const QString& detail = {});
    bool require(bool ok, const QString& operation, const QString& detail);
    // Opens a store on root/store with no purge delay, after the one before it (which holds the folder's lock) is
    // gone.
    bool reopen();
    std::optional<TrayItem> itemAt(int index) const;
    std::optional<QString> firstLocation(const std::optional<TrayItem>& item);
    bool exists(const QString& path) { return m_files.exists(path); }

    bool prepare();
    bool contents();
    bool originals();
    void removing();
    bool kinds();
    void drops();
    bool takingOut();
    void placement();
    void icon();
    bool finish();

    // Counts failed checks and failed fixture operations alike; finish takes its result from this
    // alone.
    int m_failed = 0;
    // Unset until execute has made the folder. Everything after that step dereferences it without
    // asking, and finish removes the folder only when it is set.
    std::optional<QString> m_root;
    // The text file, the picture and the folder, in the order makeFixtures returns them.
    QString m_f0;
    QString m_f1;
    QString m_f2;
    // Fingerprints of the text file and the picture from before any store saw them. They hold
    // until originals moves the one and rewrites the other.
    QString m_print0;
    QString m_print1;
    PosixFiles m_files;
    Platform::Parts m_platform;
    std::shared_ptr<Store> m_store;
    // Made in takingOut, after the last reopen. It is declared after the store it works on, so it
    // is destroyed first.
    std::unique_ptr<Shelf> m_shelf;
};

// The detail is printed for a failure only, so callers can pass it without testing the outcome
// first.
void Run::check(const QString& name, bool ok, const QString& detail)
{
    if (ok) {
        printLine(QStringLiteral("✓ ") + name);
        return;
    }
    printLine(QStringLiteral("✗ ") + name + u' ' + detail);
    ++m_failed;
}

// Prints nothing on success. A failure counts as one failed check, and the caller must pass the
// false on, as nothing here stops the run.
bool Run::require(bool ok, const QString& operation, const QString& detail)
{
    if (!ok)
        check(operation, false, detail);
    return ok;
}

bool Run::reopen()
{
    // Has to come before the new store is made. With a plain assignment the new Store would be
    // constructed while the old one still held the folder's lock, and the lock would not be
    // exclusive. It also needs m_store to be the last owner, which is why no Shelf exists yet at
    // any call.
    m_store.reset();
    const QString dir = FilePath::join(*m_root, u"store");
    m_store = std::make_shared<Store>(dir, m_platform.store);
    // The checks run without an event loop and look for removed contents at once, so removal
    // cannot be left to a later moment.
    m_store->setPurgeDelay(0);
    return require(m_store->lockState() == StoreFolder::Lock::exclusive, tr(kOpenStore), dir);
}

// Index 0 is the newest item. The item is returned as a copy, so one fetched before a change to
// the store does not show that change; the checks fetch it again.
std::optional<TrayItem> Run::itemAt(int index) const
{
    if (index < 0 || index >= m_store->items().size())
        return std::nullopt;
    return m_store->items()[index];
}

// Nothing in three cases: there is no item, the item has no locations, or its first file cannot be
// found. The checks treat them alike.
std::optional<QString> Run::firstLocation(const std::optional<TrayItem>& item)
{
    if (!item)
        return std::nullopt;
    const QList<std::optional<QString>> locations = m_store->urls(*item);
    return locations.isEmpty() ? std::nullopt : locations.first();
}

bool Run::execute()
{
    // The process id in the name keeps two self tests running at once in separate folders.
    m_root = Platform::makeFreshTempDir(
        QStringLiteral("nuvaki-tray-selftest-%1").arg(qulonglong(QCoreApplication::applicationPid())));
    if (!require(m_root.has_value(), tr(kMakeRoot), tr("no temporary folder private to the user")))
        return finish();
    // The parts, with the replaced refs, must be ready before prepare, since each reopen builds
    // its Store from m_platform.store.
    m_platform = Platform::makeParts(Platform::Session::oneShot);
    // Files are searched for within the root alone, never in the user's folders.
    m_platform.store.refs = std::make_shared<Bookmarks>(m_platform.store.clock, *m_root);
    if (!prepare() || !contents() || !originals())
        return finish();
    removing();
    if (!kinds())
        return finish();
    drops();
    // These two groups need no files, but they are still skipped when a fixture operation failed
    // in takingOut.
    if (takingOut()) {
        placement();
        icon();
    }
    return finish();
}

bool Run::finish()
{
    // The shelf goes before the store it uses, and both go before the folder is removed, so that
    // no open store is left working in a deleted folder.
    m_shelf.reset();
    m_store.reset();
    printLine(m_failed == 0 ? tr("Self test OK")
                            : tr("Self test ✗ %1 check(s) failed", nullptr, m_failed).arg(m_failed));
    if (m_root)
        m_files.remove(*m_root);
    return m_failed == 0;
}

bool Run::prepare()
{
    const QString dir = FilePath::join(*m_root, u"架空");
    const auto fixtures = makeFixtures(dir);
    if (!require(fixtures.has_value(), tr(kMakeFixtures), dir))
        return false;
    m_f0 = fixtures->at(0);
    m_f1 = fixtures->at(1);
    m_f2 = fixtures->at(2);
    printLine(tr("── Contents (the original files stay as they are)"));
    // Taken before the store is first opened, so that any later difference comes from the store's
    // handling of the files.
    m_print0 = fingerprint(m_f0);
    m_print1 = fingerprint(m_f1);
    return reopen();
}

bool Run::contents()
{
    check(tr("Runs in a store of its own, apart from the real tray's"),
          !m_store->dir().startsWith(Store::defaultDir()));

    m_store->addFiles({m_f0, m_f1});
    check(tr("Two files added together make one pile"),
          m_store->items().size() == 1 && m_store->items().first().count() == 2);

    // Files that cannot be located are left out, so the comparison below fails on a missing file
    // as well as on a wrong order. Both sides are resolved because the same file may be reached
    // through a symbolic link in the temporary folder's path.
    QStringList located;
    if (const auto pile = itemAt(0)) {
        for (const auto& location : m_store->urls(*pile)) {
            if (location)
                located.append(resolved(*location));
        }
    }
    check(tr("A pile's files can be located"), located == QStringList{resolved(m_f0), resolved(m_f1)});
    check(tr("Added files keep their contents, dates and file numbers"),
          fingerprint(m_f0) == m_print0 && fingerprint(m_f1) == m_print1);
    const auto copies = m_files.list(m_store->itemsDir());
    // Passes when items/ cannot be listed, as when it was not made, or when it is empty.
    check(tr("No copies of the original files in the store (items/)"), !copies || copies->isEmpty());

    if (!reopen())
        return false;
    check(tr("Still there after closing and reopening"),
          m_store->items().size() == 1 && m_store->items().first().count() == 2);
    return true;
}

bool Run::originals()
{
    printLine(tr("── When an original is moved or deleted"));
    // The new place is inside the fixture folder and so under the root, the one place where files
    // are searched for.
    const QString moved = FilePath::join(m_f2, kMovedName);
    if (!require(m_files.move(m_f0, moved), tr(kMoveFixture), m_f0 + QStringLiteral(" → ") + moved))
        return false;
    const auto found = firstLocation(itemAt(0));
    check(tr("Follows an original moved elsewhere"), found && resolved(*found) == resolved(moved),
          found ? *found : tr("not found"));
    // Fetched again after firstLocation has made the store look for the file: the copy used for
    // that call would still hold the old path.
    const auto pile = itemAt(0);
    check(tr("The new place is written back to the bookmark"),
          pile && !pile->paths.isEmpty() && pile->paths.first().endsWith(kMovedName));

    if (!require(m_files.remove(m_f1), tr(kDeleteFixture), m_f1))
        return false;
    // The list keeps a place for each file of the pile. The text file, found at its new place, has
    // a value, and the deleted picture in second place has none.
    const auto rest = itemAt(0) ? m_store->urls(*itemAt(0)) : QList<std::optional<QString>>{};
    check(tr("A deleted original is “not found” (the other can still be located)"),
          rest.size() == 2 && rest[0].has_value() && !rest[1].has_value());
    check(tr("Not dimmed while any of its files remains"), itemAt(0) && !m_store->isMissing(*itemAt(0)));

    // Puts both files back for the groups that follow. The picture has the same bytes but is a
    // newly written file, so m_print1 can no longer be compared with it.
    return require(m_files.move(moved, m_f0), tr(kMoveFixture), moved + QStringLiteral(" → ") + m_f0) &&
           require(m_files.write(m_f1, samplePNG()), tr(kRewriteFixture), m_f1);
}

void Run::removing()
{
    printLine(tr("── Removing and splitting"));
    // The pile from contents is still on the tray. Adding one file makes two items and removing it
    // leaves one, hence the size of 1 below.
    const auto single = m_store->addFiles({m_f0});
    if (single)
        m_store->remove(single->id);
    check(tr("Removing from the tray keeps the original file"), single && exists(m_f0) && m_store->items().size() == 1);

    m_store->removeAll();
    check(tr("Removing all keeps the original files"), exists(m_f0) && exists(m_f1) && exists(m_f2));

    // The tray was emptied just above, so the titles collected next come from this split alone.
    if (const auto pile = m_store->addFiles({m_f0, m_f1, m_f2}))
        m_store->split(pile->id);
    QStringList titles;
    for (const TrayItem& item : m_store->items())
        titles.append(Store::title(item));
    check(tr("Splitting a pile makes three items in the same order"),
          titles == QStringList{QStringLiteral("見積書_架空.txt"), QStringLiteral("写真_架空.png"),
                                QStringLiteral("フォルダ_架空")});
    // Splitting keeps the order of the files, which puts the folder, given last, at index 2.
    const auto folder = firstLocation(itemAt(2));
    check(tr("Folders can be added"), folder && QFileInfo(*folder).isDir());
    m_store->removeAll();
}

bool Run::kinds()
{
    printLine(tr("── Text, addresses and pictures"));
    // Added as text, address, picture, and so found from the top as picture, address, text. The
    // check after reopening expects that order, with the note at index 2.
    const TrayItem text = m_store->addText(kNote);
    const TrayItem address = m_store->addURL(kAddress + QStringLiteral("/nuvaki"));
    const auto image = m_store->addImage(samplePNG());

    // Asks the store again instead of using the returned item, so the check covers what the store
    // really holds.
    const auto textNow = m_store->item(text.id);
    check(tr("Text can be added"), textNow && textNow->kind == Kind::text &&
                                       Store::title(*textNow).startsWith(QStringLiteral("打ち合わせメモ")));
    const auto addressNow = m_store->item(address.id);
    check(tr("Addresses can be added (named after their domain)"),
          addressNow && addressNow->kind == Kind::url && Store::title(*addressNow) == kHost);
    const auto picture = image ? firstLocation(m_store->item(image->id)) : std::nullopt;
    // The slash makes this a test for a path inside the folder: without it a neighbour whose name
    // merely begins the same way would pass.
    check(tr("A picture's contents are kept in the tray's store"),
          picture && exists(*picture) && picture->startsWith(m_store->itemsDir() + u'/'));

    if (!reopen())
        return false;
    QList<Kind> kinds;
    for (const TrayItem& item : m_store->items())
        kinds.append(item.kind);
    // The comparison of kinds comes first and guarantees three items, so reading index 2 is within
    // range.
    check(tr("Text, addresses and pictures remain after reopening"),
          kinds == QList<Kind>{Kind::image, Kind::url, Kind::text} && m_store->items()[2].text == kNote);

    // Taken before the removal, because afterwards the store has no item left to ask for its
    // location.
    const auto former = image ? firstLocation(m_store->item(image->id)) : std::nullopt;
    if (image)
        m_store->remove(image->id);
    check(tr("Removing a picture removes its contents from the tray's store"), former && !exists(*former));
    m_store->removeAll();

    // A folder under a fresh UUID, which no item can have. It is made by hand while the store is
    // open, so it is the next opening that has to clear it.
    const QString orphan = m_store->ownedDir(QUuid::createUuid());
    if (!require(m_files.makeDirs(orphan), tr(kMakeOrphan), orphan) || !reopen())
        return false;
    check(tr("Contents that nothing refers to are cleared at start"), !exists(orphan));
    return true;
}

// Neither adds to the tray nor reads from it: each payload comes from a pasteboard of its own, and
// the files are named but not changed.
void Run::drops()
{
    printLine(tr("── Telling what a drop holds"));
    const QString a = kAddress;
    const Payload files = readFresh([&](MemoryPasteboard& pasteboard) {
        PasteboardContent::writeObjects(pasteboard, {Object::file(m_f0), Object::file(m_f1)});
    });
    check(tr("Two files"), files == Payload::ofFiles({m_f0, m_f1}));

    const Payload address = readFresh(
        [&](MemoryPasteboard& pasteboard) { PasteboardContent::writeObjects(pasteboard, {Object::address(a)}); });
    check(tr("A web address"), address == Payload::ofURL(a));

    const QString onlyAddress = a + QStringLiteral("/a");
    const Payload addressText =
        readFresh([&](MemoryPasteboard& pasteboard) { PasteboardContent::setString(pasteboard, onlyAddress); });
    check(tr("Text that is only an address is an address"), addressText == Payload::ofURL(onlyAddress));

    // The counterpart of the check before: with words in front of the address, the whole string
    // has to stay text.
    const QString note = QStringLiteral("メモ（架空） ") + a;
    const Payload text =
        readFresh([&](MemoryPasteboard& pasteboard) { PasteboardContent::setString(pasteboard, note); });
    check(tr("Plain text"), text == Payload::ofText(note));

    const Payload png =
        readFresh([](MemoryPasteboard& pasteboard) { pasteboard.setData(QStringLiteral("image/png"), samplePNG()); });
    // Compares the kind alone, as the bytes the intake hands on need not be those that were
    // written.
    check(tr("Picture (PNG)"), png.kind == Payload::Kind::image);

    const QByteArray tiffBytes = sampleTIFF();
    const Payload tiff =
        readFresh([&](MemoryPasteboard& pasteboard) { pasteboard.setData(QStringLiteral("image/tiff"), tiffBytes); });
    check(tr("Picture (TIFF→PNG)"), !tiffBytes.isEmpty() && tiff.kind == Payload::Kind::image,
          tiffBytes.isEmpty() ? tr("cannot write TIFF") : QString());

    const Payload empty = readFresh([](MemoryPasteboard& pasteboard) { pasteboard.clear(); });
    check(tr("Nothing happens when empty"), empty.kind == Payload::Kind::none);

    // A link whose drop also promises a file, by X Direct Save and by the Mozilla promise types: the drop carries
    // the promised file beside the address, as a drop offering these types does.
    const QString b = a + QStringLiteral("/b");
    // The address appears in three of the types and the promise stands beside it. The intake must
    // settle on the address, so the result equals that of a plain link.
    const Payload promisedLink = readFresh([&](MemoryPasteboard& pasteboard) {
        pasteboard.setData(QStringLiteral("text/uri-list"), b.toUtf8() + "\r\n");
        pasteboard.setData(QStringLiteral("text/plain;charset=utf-8"), b.toUtf8());
        pasteboard.setData(QStringLiteral("XdndDirectSave0"), {});
        pasteboard.setData(QStringLiteral("application/x-moz-file-promise-url"), b.toUtf8());
        pasteboard.addPromise(MimePasteboard::declinedPromise());
    });
    check(tr("A link with a promised file is an address"), promisedLink == Payload::ofURL(b));

    check(tr("Taken when the source allows only a link"), DropAnswer::action(Qt::LinkAction) == Qt::LinkAction);
    // With all three actions on offer the copy has to win, over the link as well as over the move.
    check(tr("Copied when the source allows a copy"),
          DropAnswer::action(Qt::CopyAction | Qt::LinkAction | Qt::MoveAction) == Qt::CopyAction);
    check(tr("Refused when the source allows only a move (the original is never deleted)"),
          DropAnswer::action(Qt::MoveAction) == Qt::IgnoreAction);
}

bool Run::takingOut()
{
    printLine(tr("── Dragging out (the originals never move)"));
    check(tr("Dragging out allows only a copy (no move, deletion or trash)"), DragOut::kAllowed == Qt::CopyAction);

    m_shelf = std::make_unique<Shelf>(m_store, m_platform.shelf);
    // Tucked away before the file is added, so that announceAdded meets the state under test.
    m_shelf->hide();
    m_store->addFiles({m_f0});
    m_shelf->announceAdded();
    check(tr("A drop while tucked away shows the handle and makes it blink (the tray stays away)"),
          m_shelf->state() == Shelf::State::tucked && m_shelf->handleLit());

    m_store->removeAll();
    m_store->addFiles({m_f0, m_f1});
    // Looks up the top item at each call, so the same function serves for the pile, the text and
    // the address as each reaches the top.
    const auto writers = [this] {
        const auto first = itemAt(0);
        return first ? ItemOffer::objects(*m_store, *first) : QList<Object>{};
    };
    check(tr("A pile goes out as two files"), writers().size() == 2);
    // The pile itself is not touched. Only its second file goes, which must take the offer from
    // two objects to one.
    if (!require(m_files.remove(m_f1), tr(kDeleteFixture), m_f1))
        return false;
    check(tr("Missing originals are left out"), writers().size() == 1);
    if (!require(m_files.write(m_f1, samplePNG()), tr(kRewriteFixture), m_f1))
        return false;

    m_store->addText(QStringLiteral("架空"));
    const auto text = writers();
    check(tr("Text goes out as text"), !text.isEmpty() && text.first().kind == Object::Kind::text);
    m_store->addURL(kAddress);
    const auto address = writers();
    check(tr("An address goes out as an address"),
          !address.isEmpty() && address.first().kind == Object::Kind::url && address.first().value == kAddress);

    // Three here: the pile, the text and the address. The drop below makes four, the finished copy
    // brings it back to three, and the cancelled drag leaves it there.
    const qsizetype n = m_store->items().size();
    bool taken = false;
    {
        const auto pasteboard = tempPasteboard();
        PasteboardContent::writeObjects(*pasteboard, {Object::file(m_f2)});
        taken = m_shelf->takeIn().take(*pasteboard);
    }
    check(tr("A drop puts it on the tray"),
          taken && m_store->items().size() == n + 1 && m_store->items().first().kind == Kind::files);
    // Reports the end of a drag without running one. The top item is now the dropped folder, so
    // that is what the copy takes off the tray, while the folder on disk has to remain.
    if (const auto dropped = itemAt(0))
        m_shelf->dragOut().ended(*dropped, Qt::CopyAction);
    check(tr("Removed once dragged out (the original stays)"), m_store->items().size() == n && exists(m_f2));
    if (const auto first = itemAt(0))
        m_shelf->dragOut().ended(*first, Qt::IgnoreAction);
    check(tr("Not removed when the drop is cancelled"), m_store->items().size() == n);
    check(tr("As many cells on screen as items on the tray"), m_shelf->trayView()->rows() == m_store->items().size());
    return true;
}

void Run::placement()
{
    printLine(tr("── Placement and watching"));
    // Left, top, width and height, so the right edge is 1800 and the middle 900 across and 565
    // down. The shown tray must end at 1792, and the tucked one must start at 1800 or beyond.
    const Rect screen{0, 0, 1800, 1130};
    const Placement::Frames right = Placement::frames(screen, true);
    check(tr("Shows at the right edge"), right.shown.maxX() == screen.maxX() - 8 && right.shown.minX() > screen.midX());
    check(tr("Centred vertically"), std::abs(right.shown.midY() - screen.midY()) <= 1);
    check(tr("Off the screen when tucked away"), right.away.minX() >= screen.maxX());
    check(tr("The handle touches the edge"), right.handle.maxX() == screen.maxX() && right.handle.w < 20);
    // On the left the shown tray starts at 8, the tucked one ends at 0 or before, and the handle
    // starts at 0.
    const Placement::Frames left = Placement::frames(screen, false);
    check(tr("Can show at the left edge too"), left.shown.minX() == screen.minX() + 8 &&
                                                   left.away.maxX() <= screen.minX() &&
                                                   left.handle.minX() == screen.minX());
    // This screen does not start at 0. Its right edge is 1800 + 1440 = 3240, so the tray must end
    // at 3232; a placement that used the width alone would end at 1432.
    const Rect second{1800, 200, 1440, 900};
    check(tr("On a second screen, at that screen's right edge"),
          Placement::frames(second, true).shown.maxX() == 1800 + 1440 - 8);
    // The cast rounds down: after 50 for the rest of the tray, three cells with a gap of 4 each
    // must fit, but not a fourth. A change to either height can fail this check.
    check(tr("Tall enough for three items at once"),
          int((Placement::kSize.height() - 50) / (ItemCell::kHeight + 4)) == 3);
    check(tr("Does not show for a drag with Fn held"),
          DragWatcher::ignored(0x800000) && !DragWatcher::ignored(0) && !DragWatcher::ignored(0x100000));
}

void Run::icon()
{
    printLine(tr("── Icon"));
    const QImage picture = QImage::fromData(AppIcon::png(64), "PNG");
    // Data that cannot be decoded gives a null picture of width 0, and the check then fails before
    // a pixel is read. The centre pixel must be nearly opaque, so an empty drawing of the right
    // size fails too.
    check(tr("The application icon can be drawn"), picture.width() == 64 && picture.pixelColor(32, 32).alphaF() > 0.9);
    check(tr("The status icon is one colour (a mask)"), AppIcon::menuImage().icon.isMask());
}

} // namespace

bool run()
{
    // A new Run for each call, so the count of failures starts at 0.
    Run pass;
    return pass.execute();
}

} // namespace SelfTest
