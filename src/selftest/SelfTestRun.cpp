#include "selftest/SelfTest.h"

#include "app/DragWatcher.h"
#include "icon/AppIcon.h"
#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "intake/PasteboardContent.h"
#include "platform/Services.h"
#include "platform/files/Bookmarks.h"
#include "platform/files/PosixFiles.h"
#include "platform/files/UserTemp.h"
#include "platform/qt/MimePasteboard.h"
#include "shelf/ItemCell.h"
#include "shelf/Shelf.h"
#include "shelf/TrayView.h"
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
const QString kNote = QStringLiteral("打ち合わせメモ（架空）\n2行目");
const QString kMovedName = QStringLiteral("見積書_架空_移動.txt");
// The fixtures are a few hundred bytes: anything larger is not one of them.
constexpr qint64 kFixtureBytes = qint64(1) << 20;

// Names of the test's own fixture operations, printed as a failed line when one fails and the run stops.
const QString kMakeRoot = QStringLiteral("一時フォルダを作る");
const QString kMakeFixtures = QStringLiteral("試験用のファイルを作る");
const QString kOpenStore = QStringLiteral("試験用の置き場を開く");
const QString kMoveFixture = QStringLiteral("試験用のファイルを動かす");
const QString kDeleteFixture = QStringLiteral("試験用のファイルを消す");
const QString kRewriteFixture = QStringLiteral("試験用のファイルを書き直す");
const QString kMakeOrphan = QStringLiteral("どこからも指されていない中身を作る");

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The path with every symbolic link resolved; the path itself when that cannot be done.
QString resolved(const QString& path)
{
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
    return std::make_unique<MemoryPasteboard>(QStringLiteral("nuvaki-tray-test-") +
                                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

// What the intake reads from a fresh private pasteboard once fill has written it.
Payload readFresh(const std::function<void(MemoryPasteboard&)>& fill)
{
    const auto pasteboard = tempPasteboard();
    fill(*pasteboard);
    return Intake::read(*pasteboard);
}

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
    std::optional<TrayItem> itemWithId(const QUuid& id) const;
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

    int m_failed = 0;
    std::optional<QString> m_root;
    QString m_f0;
    QString m_f1;
    QString m_f2;
    QString m_print0;
    QString m_print1;
    PosixFiles m_files;
    Platform::Services m_services;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
};

void Run::check(const QString& name, bool ok, const QString& detail)
{
    if (ok) {
        printLine(QStringLiteral("✓ ") + name);
        return;
    }
    printLine(QStringLiteral("✗ ") + name + u' ' + detail);
    ++m_failed;
}

bool Run::require(bool ok, const QString& operation, const QString& detail)
{
    if (!ok)
        check(operation, false, detail);
    return ok;
}

bool Run::reopen()
{
    m_store.reset();
    const QString dir = FilePath::join(*m_root, u"store");
    m_store = std::make_shared<Store>(dir, m_services.store);
    m_store->setPurgeDelay(0);
    return require(m_store->lockState() == StoreFolder::Lock::exclusive, kOpenStore, dir);
}

std::optional<TrayItem> Run::itemAt(int index) const
{
    if (index < 0 || index >= m_store->items().size())
        return std::nullopt;
    return m_store->items()[index];
}

std::optional<TrayItem> Run::itemWithId(const QUuid& id) const
{
    for (const TrayItem& item : m_store->items()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

std::optional<QString> Run::firstLocation(const std::optional<TrayItem>& item)
{
    if (!item)
        return std::nullopt;
    const QList<std::optional<QString>> locations = m_store->urls(*item);
    return locations.isEmpty() ? std::nullopt : locations.first();
}

bool Run::execute()
{
    m_root = Platform::makeFreshTempDir(
        QStringLiteral("nuvaki-tray-selftest-%1").arg(qulonglong(QCoreApplication::applicationPid())));
    if (!require(m_root.has_value(), kMakeRoot, QStringLiteral("利用者専用の一時フォルダがない")))
        return finish();
    m_services = Platform::makeServices(Platform::Session::oneShot);
    // Files are searched for within the root alone, never in the user's folders.
    m_services.store.refs = std::make_shared<Bookmarks>(m_services.store.clock, *m_root);
    if (!prepare() || !contents() || !originals())
        return finish();
    removing();
    if (!kinds())
        return finish();
    drops();
    if (takingOut()) {
        placement();
        icon();
    }
    return finish();
}

bool Run::finish()
{
    m_shelf.reset();
    m_store.reset();
    printLine(m_failed == 0 ? QStringLiteral("自己テスト OK") : QStringLiteral("自己テスト ✗ %1 件").arg(m_failed));
    if (m_root)
        m_files.remove(*m_root);
    return m_failed == 0;
}

bool Run::prepare()
{
    const QString dir = FilePath::join(*m_root, u"架空");
    const auto fixtures = makeFixtures(dir);
    if (!require(fixtures.has_value(), kMakeFixtures, dir))
        return false;
    m_f0 = fixtures->at(0);
    m_f1 = fixtures->at(1);
    m_f2 = fixtures->at(2);
    printLine(QStringLiteral("── 中身の扱い（元のファイルを守る）"));
    m_print0 = fingerprint(m_f0);
    m_print1 = fingerprint(m_f1);
    return reopen();
}

bool Run::contents()
{
    check(QStringLiteral("本物のトレイとは別の置き場で試している"), !m_store->dir().startsWith(Store::defaultDir()));

    m_store->addFiles({m_f0, m_f1});
    check(QStringLiteral("2つまとめて置くと1つの山になる"),
          m_store->items().size() == 1 && m_store->items().first().count() == 2);

    QStringList located;
    if (const auto pile = itemAt(0)) {
        for (const auto& location : m_store->urls(*pile)) {
            if (location)
                located.append(resolved(*location));
        }
    }
    check(QStringLiteral("山の中身の場所が引ける"), located == QStringList{resolved(m_f0), resolved(m_f1)});
    check(QStringLiteral("置いても元のファイルは同じ中身・同じ日時・同じファイル番号"),
          fingerprint(m_f0) == m_print0 && fingerprint(m_f1) == m_print1);
    const auto copies = m_files.list(m_store->itemsDir());
    check(QStringLiteral("置き場（items/）に元のファイルの写しを作っていない"), !copies || copies->isEmpty());

    if (!reopen())
        return false;
    check(QStringLiteral("終わって開き直しても残っている"),
          m_store->items().size() == 1 && m_store->items().first().count() == 2);
    return true;
}

bool Run::originals()
{
    printLine(QStringLiteral("── 元を動かした・消したとき"));
    const QString moved = FilePath::join(m_f2, kMovedName);
    if (!require(m_files.move(m_f0, moved), kMoveFixture, m_f0 + QStringLiteral(" → ") + moved))
        return false;
    const auto found = firstLocation(itemAt(0));
    check(QStringLiteral("元を別の場所に動かしても追いかける"), found && resolved(*found) == resolved(moved),
          found ? *found : QStringLiteral("見つからない"));
    const auto pile = itemAt(0);
    check(QStringLiteral("動いた先が控えに書き戻される"),
          pile && !pile->paths.isEmpty() && pile->paths.first().endsWith(kMovedName));

    if (!require(m_files.remove(m_f1), kDeleteFixture, m_f1))
        return false;
    const auto rest = itemAt(0) ? m_store->urls(*itemAt(0)) : QList<std::optional<QString>>{};
    check(QStringLiteral("消えた元は「見つからない」になる（もう1つは引ける）"),
          rest.size() == 2 && rest[0].has_value() && !rest[1].has_value());
    check(QStringLiteral("1つでも残っていれば薄くしない"), itemAt(0) && !m_store->isMissing(*itemAt(0)));

    return require(m_files.move(moved, m_f0), kMoveFixture, moved + QStringLiteral(" → ") + m_f0) &&
           require(m_files.write(m_f1, samplePNG()), kRewriteFixture, m_f1);
}

void Run::removing()
{
    printLine(QStringLiteral("── 消す・ばらす"));
    const auto single = m_store->addFiles({m_f0});
    if (single)
        m_store->remove(single->id);
    check(QStringLiteral("トレイから消しても元のファイルは残る"),
          single && exists(m_f0) && m_store->items().size() == 1);

    m_store->removeAll();
    check(QStringLiteral("全部消しても元のファイルは残る"), exists(m_f0) && exists(m_f1) && exists(m_f2));

    if (const auto pile = m_store->addFiles({m_f0, m_f1, m_f2}))
        m_store->split(pile->id);
    QStringList titles;
    for (const TrayItem& item : m_store->items())
        titles.append(Store::title(item));
    check(QStringLiteral("山をばらすと3つになり、並びは同じ"),
          titles == QStringList{QStringLiteral("見積書_架空.txt"), QStringLiteral("写真_架空.png"),
                                QStringLiteral("フォルダ_架空")});
    const auto folder = firstLocation(itemAt(2));
    check(QStringLiteral("フォルダも置ける"), folder && QFileInfo(*folder).isDir());
    m_store->removeAll();
}

bool Run::kinds()
{
    printLine(QStringLiteral("── 文字・URL・画像"));
    const TrayItem text = m_store->addText(kNote);
    const TrayItem address = m_store->addURL(kAddress + QStringLiteral("/nuvaki"));
    const auto image = m_store->addImage(samplePNG());

    const auto textNow = itemWithId(text.id);
    check(QStringLiteral("文字を置ける"), textNow && textNow->kind == Kind::text &&
                                              Store::title(*textNow).startsWith(QStringLiteral("打ち合わせメモ")));
    const auto addressNow = itemWithId(address.id);
    check(QStringLiteral("URL を置ける（名前はドメイン）"),
          addressNow && addressNow->kind == Kind::url && Store::title(*addressNow) == kHost);
    const auto picture = image ? firstLocation(itemWithId(image->id)) : std::nullopt;
    check(QStringLiteral("画像は中身をアプリ側に持つ"),
          picture && exists(*picture) && picture->startsWith(m_store->itemsDir() + u'/'));

    if (!reopen())
        return false;
    QList<Kind> kinds;
    for (const TrayItem& item : m_store->items())
        kinds.append(item.kind);
    check(QStringLiteral("文字・URL・画像も開き直して残る"),
          kinds == QList<Kind>{Kind::image, Kind::url, Kind::text} && m_store->items()[2].text == kNote);

    const auto former = image ? firstLocation(itemWithId(image->id)) : std::nullopt;
    if (image)
        m_store->remove(image->id);
    check(QStringLiteral("画像を消すとアプリ側の中身も消える"), former && !exists(*former));
    m_store->removeAll();

    const QString orphan = m_store->ownedDir(QUuid::createUuid());
    if (!require(m_files.makeDirs(orphan), kMakeOrphan, orphan) || !reopen())
        return false;
    check(QStringLiteral("どこからも指されていない中身は起動時に片付く"), !exists(orphan));
    return true;
}

void Run::drops()
{
    printLine(QStringLiteral("── ドロップの中身の見分け"));
    const QString a = kAddress;
    const Payload files = readFresh([&](MemoryPasteboard& pasteboard) {
        PasteboardContent::writeObjects(pasteboard, {Object::file(m_f0), Object::file(m_f1)});
    });
    check(QStringLiteral("ファイル2つ"), files == Payload::ofFiles({m_f0, m_f1}));

    const Payload address = readFresh(
        [&](MemoryPasteboard& pasteboard) { PasteboardContent::writeObjects(pasteboard, {Object::address(a)}); });
    check(QStringLiteral("Web の URL"), address == Payload::ofURL(a));

    const QString onlyAddress = a + QStringLiteral("/a");
    const Payload addressText =
        readFresh([&](MemoryPasteboard& pasteboard) { PasteboardContent::setString(pasteboard, onlyAddress); });
    check(QStringLiteral("URL だけの文字は URL"), addressText == Payload::ofURL(onlyAddress));

    const QString note = QStringLiteral("メモ（架空） ") + a;
    const Payload text =
        readFresh([&](MemoryPasteboard& pasteboard) { PasteboardContent::setString(pasteboard, note); });
    check(QStringLiteral("ふつうの文字"), text == Payload::ofText(note));

    const Payload png =
        readFresh([](MemoryPasteboard& pasteboard) { pasteboard.setData(QStringLiteral("image/png"), samplePNG()); });
    check(QStringLiteral("画像（PNG）"), png.kind == Payload::Kind::image);

    const QByteArray tiffBytes = sampleTIFF();
    const Payload tiff =
        readFresh([&](MemoryPasteboard& pasteboard) { pasteboard.setData(QStringLiteral("image/tiff"), tiffBytes); });
    check(QStringLiteral("画像（TIFF→PNG）"), !tiffBytes.isEmpty() && tiff.kind == Payload::Kind::image,
          tiffBytes.isEmpty() ? QStringLiteral("TIFF に書けない") : QString());

    const Payload empty = readFresh([](MemoryPasteboard& pasteboard) { pasteboard.clear(); });
    check(QStringLiteral("空なら何もしない"), empty.kind == Payload::Kind::none);

    // A link whose drop also promises a file, by X Direct Save and by the Mozilla promise types: the drop carries
    // the promised file beside the address, as a drop offering these types does.
    const QString b = a + QStringLiteral("/b");
    const Payload promisedLink = readFresh([&](MemoryPasteboard& pasteboard) {
        pasteboard.setData(QStringLiteral("text/uri-list"), b.toUtf8() + "\r\n");
        pasteboard.setData(QStringLiteral("text/plain;charset=utf-8"), b.toUtf8());
        pasteboard.setData(QStringLiteral("XdndDirectSave0"), {});
        pasteboard.setData(QStringLiteral("application/x-moz-file-promise-url"), b.toUtf8());
        pasteboard.addPromise(MimePasteboard::declinedPromise());
    });
    check(QStringLiteral("リンク＋約束のファイルは URL"), promisedLink == Payload::ofURL(b));

    check(QStringLiteral("相手がリンクしか許さなくても受ける"), Intake::operation(2) == 2);
    check(QStringLiteral("コピーを許すならコピー"), Intake::operation(19) == 1);
    check(QStringLiteral("移動しか許さないものは受けない（元を消させない）"), Intake::operation(16) == 0);
}

bool Run::takingOut()
{
    printLine(QStringLiteral("── 取り出し（元を動かさない）"));
    check(QStringLiteral("取り出しはコピーだけを許す（移動・削除・ゴミ箱を許さない）"), Shelf::kOutgoingMask == 1);

    m_shelf = std::make_unique<Shelf>(m_store, m_services.shelf);
    m_shelf->hide();
    m_store->addFiles({m_f0});
    m_shelf->announceAdded();
    check(QStringLiteral("しまっている間に入ったら、取っ手を出してまたたく（棚は出さない）"),
          m_shelf->state() == Shelf::State::tucked && m_shelf->tabLit());

    m_store->removeAll();
    m_store->addFiles({m_f0, m_f1});
    const auto writers = [this] {
        const auto first = itemAt(0);
        return first ? m_shelf->writers(*first) : QList<Object>{};
    };
    check(QStringLiteral("山は2つのファイルとして出る"), writers().size() == 2);
    if (!require(m_files.remove(m_f1), kDeleteFixture, m_f1))
        return false;
    check(QStringLiteral("見つからない元は出さない"), writers().size() == 1);
    if (!require(m_files.write(m_f1, samplePNG()), kRewriteFixture, m_f1))
        return false;

    m_store->addText(QStringLiteral("架空"));
    const auto text = writers();
    check(QStringLiteral("文字は文字として出る"), !text.isEmpty() && text.first().kind == Object::Kind::text);
    m_store->addURL(kAddress);
    const auto address = writers();
    check(QStringLiteral("URL は URL として出る"),
          !address.isEmpty() && address.first().kind == Object::Kind::url && address.first().value == kAddress);

    const qsizetype n = m_store->items().size();
    bool taken = false;
    {
        const auto pasteboard = tempPasteboard();
        PasteboardContent::writeObjects(*pasteboard, {Object::file(m_f2)});
        taken = m_shelf->take(*pasteboard);
    }
    check(QStringLiteral("ドロップで棚に入る"),
          taken && m_store->items().size() == n + 1 && m_store->items().first().kind == Kind::files);
    if (const auto dropped = itemAt(0))
        m_shelf->dragOutEnded(*dropped, Intake::kCopy);
    check(QStringLiteral("取り出したら消える（元は残る）"), m_store->items().size() == n && exists(m_f2));
    if (const auto first = itemAt(0))
        m_shelf->dragOutEnded(*first, 0);
    check(QStringLiteral("落とすのをやめたら消えない"), m_store->items().size() == n);
    check(QStringLiteral("棚の項目の数と画面の項目の数が同じ"), m_shelf->trayView()->rows() == m_store->items().size());
    return true;
}

void Run::placement()
{
    printLine(QStringLiteral("── 位置・見張り"));
    const Rect screen{0, 0, 1800, 1130};
    const Shelf::Frames right = Shelf::frames(screen, true);
    check(QStringLiteral("右端に出る"), right.shown.maxX() == screen.maxX() - 8 && right.shown.minX() > screen.midX());
    check(QStringLiteral("縦の真ん中"), std::abs(right.shown.midY() - screen.midY()) <= 1);
    check(QStringLiteral("しまうと画面の外"), right.away.minX() >= screen.maxX());
    check(QStringLiteral("取っ手は端に接する"), right.tab.maxX() == screen.maxX() && right.tab.w < 20);
    const Shelf::Frames left = Shelf::frames(screen, false);
    check(QStringLiteral("左にも出せる"), left.shown.minX() == screen.minX() + 8 && left.away.maxX() <= screen.minX() &&
                                              left.tab.minX() == screen.minX());
    const Rect second{1800, 200, 1440, 900};
    check(QStringLiteral("2枚目の画面でもその画面の右端"), Shelf::frames(second, true).shown.maxX() == 1800 + 1440 - 8);
    check(QStringLiteral("一度に3つ見える高さ"), int((Shelf::kSize.height() - 50) / (ItemCell::kHeight + 4)) == 3);
    check(QStringLiteral("Fn を押しながらのドラッグでは出さない"),
          DragWatcher::ignored(0x800000) && !DragWatcher::ignored(0) && !DragWatcher::ignored(0x100000));
}

void Run::icon()
{
    printLine(QStringLiteral("── アイコン"));
    const QImage picture = QImage::fromData(AppIcon::png(64), "PNG");
    check(QStringLiteral("アプリのアイコンが描ける"),
          picture.width() == 64 && picture.pixelColor(32, 32).alphaF() > 0.9);
    check(QStringLiteral("メニューバーのアイコンは1色（テンプレート）"), AppIcon::menuImage().icon.isMask());
}

} // namespace

bool run()
{
    Run pass;
    return pass.execute();
}

} // namespace SelfTest
