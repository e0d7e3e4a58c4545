// An hour of use: the real nuvaki-tray on a virtual X server (Xvfb) with a window manager (openbox) and a status-bar
// host (trayer), driven by a seeded random script through real X clients: drops of files, piles, text and pictures
// from the suite's drag sources, drags out into a drop target that accepts and one that refuses, removals with the
// Delete key, undo and clear all from the status menu, splits from a cell's menu, shows, tucks, the hot key, second
// starts handing a file over, and a kill -9 and restart every few minutes. After every step items.json must match a
// model of what should be there (kinds, paths, texts, and every listed picture's file in the items folder), and
// after every restart the items folder holds nothing the list does not name and no temporary file is left.
//
// It reports the operations done, the checks passed and failed, the tray's resident memory and descriptors over
// time, and the memory's growth after the first five minutes of the longest-lived tray process, split into its
// anonymous, file and shared parts; and from /proc/PID/smaps, read every half minute, which kinds of mapping (the
// heap, the worker threads' malloc arenas, libraries, fonts, shared memory ...) and which single mappings grow. Kills
// happen only in the first half of a run (SOAK_KILL_SECONDS apart, jittered), so that the second half is one process
// whose memory can be followed. Knobs: SOAK_SECONDS (3600), SOAK_SEED (from the clock), SOAK_KILL_SECONDS (180),
// SOAK_REPORT (a file for the report besides standard output), SOAK_SCRIPT (operations to run first, by name,
// comma-separated). Exit status 0 when every check passed.

#include "support/ClientProcess.h"
#include "support/TrayLook.h"
#include "support/XClient.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

using namespace XClient;
using namespace TrayScreen;

// The bound in milliseconds on a wait for the tray or a client. until() returns as soon as its
// condition holds, so a generous value costs time only where the condition does not come.
constexpr int kWait = 15000;
// At most this many items, so that every cell stands in the tray's view without scrolling.
constexpr int kMostItems = 3;
// An undo is tried only this long after the removal: the tray keeps removals for 60 s.
constexpr double kUndoWindow = 40;
// The tray's mappings are read this often, in seconds.
constexpr double kMapsInterval = 30;
// Memory counts from this long into a process's life.
constexpr double kSettled = 300;

// The four drag sources stand in one column and the two targets in another. A source is 220 wide,
// so a pull of 24 pixels to the right from its centre still ends inside it; drop() relies on that.
const QRect kFileSource(100, 60, 220, 120);
const QRect kPileSource(100, 220, 220, 120);
const QRect kTextSource(100, 380, 220, 120);
const QRect kPictureSource(100, 540, 220, 120);
const QRect kAcceptor(500, 100, 360, 220);
const QRect kRefuser(500, 420, 360, 220);

// The form in which the drag sources and drop targets take their place after --rect, for example
// "100,60,220,120" for kFileSource.
QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Returns arguments and moves nothing yet. Callers join these lists with +, so that one xdotool
// run carries out several moves, pauses and clicks in order.
QStringList moveTo(QPoint p)
{
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

// The sleep happens inside the xdotool run, so it keeps its place between the moves and clicks
// joined around it.
QStringList pause(double seconds)
{
    return {QStringLiteral("sleep"), QString::number(seconds)};
}

// Whether another client holds the keyboard (an open menu does).
bool keyboardHeldByAnother(xcb_connection_t* c)
{
    // X has no request that asks who holds the keyboard, so this tries to take it and reads the
    // refusal. A missing reply counts as not held.
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root(c), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    // Nobody held the keyboard, so this connection does now. It must give it back at once, or the
    // probe itself would keep the keyboard from the next menu; the flush is needed because xcb
    // buffers requests.
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    std::free(grab);
    return held;
}

// Polls with the event loop running, so that the clients' output is read meanwhile.
bool until(const std::function<bool()>& condition, int ms = kWait)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so it is asked once more after the last sleep,
    // and one that already holds succeeds even with a bound of 0.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
}

qint64 envNumber(const char* name, qint64 fallback)
{
    bool ok = false;
    // Unset, empty and non-numeric values leave ok false and give the fallback. A plain "0" is a
    // value like any other and is returned.
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : fallback;
}

// One entry of the model: what items.json should say of an item, and a serial of the model's own to anchor undo.
struct Entry {
    // 0 means not yet placed: insertTop() and the recovery in check() hand out serials from 1. An
    // entry brought back by undo() keeps its old serial, so that an older removal anchored to it
    // still finds it.
    quint64 serial = 0;
    QString kind;
    // The paths of a files item, the text of a text item, nothing for a picture.
    QStringList paths;
    QString text;

    // What check() compares, for example "files:/a|/b", "text:hello" or "image:". The serial is
    // left out because items.json knows nothing of it.
    QString key() const { return kind + u':' + (kind == QLatin1String("text") ? text : paths.join(u'|')); }
};

// An entry taken from the model and where it stood: its index before the removal and the serial of
// the entry directly beneath it. No serial in below means that undo puts the entry at the bottom.
struct Removed {
    qsizetype index = 0;
    std::optional<quint64> below;
    Entry entry;
};

// One step of undo, which may hold several entries after a clear all. The timer starts when the
// model records the removal; run() holds it against kUndoWindow.
struct Removal {
    QList<Removed> items;
    QElapsedTimer since;
};

struct Sample {
    // Seconds on the run's clock, not of the process's life. The age of the process is this less
    // Life::started.
    double seconds = 0;
    qint64 rssKiB = 0;
    // VmRSS's parts: private anonymous memory, pages of mapped files (which the kernel may drop and read again under
    // the machine's load) and shared memory.
    qint64 anonKiB = 0;
    qint64 fileKiB = 0;
    qint64 shmemKiB = 0;
    int fds = 0;
};

// What one kind of mapping (or one mapping) of the tray holds, from /proc/PID/smaps, in KiB.
struct MapUse {
    // Rss counts a shared page in full for every process that maps it, while Pss divides it among
    // them. A kind whose Rss grows but whose Pss hardly does is mostly sharing pages.
    qint64 rss = 0;
    qint64 pss = 0;
    qint64 anonymous = 0;
    qint64 privateDirty = 0;
    int count = 0;

    // Sums the mappings of one kind into a total. The count adds up too, as readSmaps() gives each
    // mapping a count of 1.
    MapUse& operator+=(const MapUse& other)
    {
        rss += other.rss;
        pss += other.pss;
        anonymous += other.anonymous;
        privateDirty += other.privateDirty;
        count += other.count;
        return *this;
    }
};

// One reading of smaps, summed in two ways from the same mappings: coarsely by kind and finely by
// single mapping.
struct MapsSample {
    double seconds = 0;
    // By kind ("[heap]", "anonymous, malloc arenas", "fonts", ...).
    QMap<QString, MapUse> kinds;
    // By mapping: its start address and name, so that a mapping is followed while it grows in place.
    QMap<QString, MapUse> mappings;
};

// One tray process from its start to its end. startTray() appends one each time, so the last of
// m_lives is the current process and is the one that sample() writes to.
struct Life {
    double started = 0;
    QList<Sample> samples;
    QList<MapsSample> maps;
};

// One mapping of /proc/PID/smaps.
struct Mapping {
    quint64 start = 0;
    // The reserved address range, not what is resident. mappingKind() uses it to recognise thread
    // stacks.
    qint64 sizeKiB = 0;
    QByteArray perms;
    QString name;
    MapUse use;
};

// 67108864 bytes, or 0x4000000. It has to stay a power of two, because mappingKind() rounds
// addresses down to it with a bit mask.
constexpr quint64 kArenaSize = quint64(64) << 20;

// The kind of one mapping. glibc reserves each arena of a worker thread as a 64 MiB-aligned heap (HEAP_MAX_SIZE)
// that begins with an anonymous mapping, and a thread's stack is an 8 MiB mapping by default: anonymous mappings
// are told apart by those, as nothing else names them.
QString mappingKind(const Mapping& m, const QSet<quint64>& anonymousStarts, bool sanitized)
{
    // The order of the tests below matters, as the first match wins: specific names come before
    // the general ones they would also fit.
    const QString& name = m.name;
    if (name == QLatin1String("[heap]"))
        return name;
    if (name.startsWith(QLatin1String("[stack")))
        return QStringLiteral("[stack]");
    // Has to come before the arena test. The part of an arena that is reserved but not yet in use
    // is a nameless "---p" mapping, and would otherwise be counted among the arenas.
    if (name.isEmpty() && m.perms.startsWith("---"))
        return QStringLiteral("guard pages and reservations");
    if (name.startsWith(u'['))
        return QStringLiteral("kernel's ([vdso], [vvar] ...)");
    // The fourth letter of the permissions tells shared from private: "rw-s" against "rw-p". A
    // nameless shared mapping is thus counted as shared memory and does not reach the anonymous
    // kinds.
    const bool shared = m.perms.size() >= 4 && m.perms[3] == 's';
    if (name.startsWith(QLatin1String("/SYSV")) || name.startsWith(QLatin1String("/dev/shm/")) ||
        name.startsWith(QLatin1String("/memfd:")) || (shared && name.isEmpty()))
        return QStringLiteral("shared memory (MIT-SHM, memfd, /dev/shm)");
    // Rounds the start down to 64 MiB and asks whether a nameless mapping begins there. A mapping
    // at 0x7f1234021000 rounds to 0x7f1234000000; if that is in the set, both belong to one arena,
    // even where a change of permissions split it into several mappings.
    if (name.isEmpty()) {
        // A sanitizer's allocator keeps its own regions, also 64 MiB-aligned.
        if (anonymousStarts.contains(m.start & ~(kArenaSize - 1)))
            return sanitized ? QStringLiteral("anonymous, the sanitizer's allocator regions")
                             : QStringLiteral("anonymous, malloc arenas of threads");
        // Only an exact 8 MiB counts as a stack. A stack of another size falls through to the last
        // anonymous kind.
        if (m.sizeKiB == 8192)
            return QStringLiteral("anonymous, thread stacks");
        return QStringLiteral("anonymous, other (large blocks, caches)");
    }
    // The files in /dev/shm were taken as shared memory above, so what is left under /dev/ is
    // devices.
    if (name.startsWith(QLatin1String("/dev/")))
        return QStringLiteral("devices");
    if (name.contains(QLatin1String("/fonts/")) || name.contains(QLatin1String("fontconfig")) ||
        name.endsWith(QLatin1String(".ttf")) || name.endsWith(QLatin1String(".otf")) ||
        name.endsWith(QLatin1String(".ttc")) || name.endsWith(QLatin1String(".pfb")))
        return QStringLiteral("font files");
    // Looks anywhere in the name, since a library's version often follows the suffix, as in
    // "libc.so.6".
    if (name.contains(QLatin1String(".so")))
        return QStringLiteral("shared libraries");
    return QStringLiteral("other files");
}

// Every mapping of a process, summed by kind and kept one by one.
std::optional<MapsSample> readSmaps(qint64 pid, double seconds)
{
    // Returns nothing when the file cannot be opened, as when the process has gone. sample() then
    // leaves this reading out and tries again at its next call.
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<Mapping> mappings;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // In a header the dash of the address range comes before the colon of the device number:
        // "7f00-7f01 rw-p 0 08:01 5" has its dash at 4 and its colon at 19. A field such as
        // "Private_Dirty:" has no dash, so dash is -1.
        const qsizetype colon = line.indexOf(':');
        const qsizetype dash = line.indexOf('-');
        // A header line: "start-end perms offset dev inode [name]"; a field line: "Name:   value kB".
        if (dash > 0 && (colon < 0 || dash < colon)) {
            // simplified() collapses the padding before the name. An anonymous mapping has exactly
            // five fields, so its name comes out empty; a path with spaces was split too and is
            // joined again from the sixth field on.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5)
                continue;
            Mapping m;
            m.start = fields[0].split('-').value(0).toULongLong(nullptr, 16);
            m.perms = fields[1];
            m.name = QString::fromUtf8(fields.mid(5).join(' '));
            m.use.count = 1;
            mappings.append(m);
            continue;
        }
        // A field belongs to the header read last, so a field before any header has nowhere to go.
        if (mappings.isEmpty() || colon < 0)
            continue;
        const QByteArray field = line.left(colon);
        // Takes the number out of a field line: "Rss:     124 kB" gives 124.
        const qint64 value = line.mid(colon + 1).trimmed().split(' ').first().toLongLong();
        Mapping& m = mappings.last();
        // The names are compared whole, so that "KernelPageSize" is not taken for "Size". Fields
        // not named here are dropped.
        if (field == "Size")
            m.sizeKiB = value;
        else if (field == "Rss")
            m.use.rss = value;
        else if (field == "Pss")
            m.use.pss = value;
        else if (field == "Anonymous")
            m.use.anonymous = value;
        else if (field == "Private_Dirty")
            m.use.privateDirty = value;
    }
    // Sorting into kinds waits until the whole file is read: a mapping's kind depends on which
    // other mappings exist, both for the arena starts and for the sanitizer's library.
    QSet<quint64> anonymousStarts;
    for (const Mapping& m : std::as_const(mappings)) {
        if (m.name.isEmpty() && m.start % kArenaSize == 0)
            anonymousStarts.insert(m.start);
    }
    const bool sanitized = std::any_of(mappings.cbegin(), mappings.cend(),
                                       [](const Mapping& m) { return m.name.contains(QLatin1String("/libasan.so")); });
    MapsSample sample{seconds, {}, {}};
    for (const Mapping& m : std::as_const(mappings)) {
        // The first use of a kind creates a zeroed total, to which the mapping is then added.
        sample.kinds[mappingKind(m, anonymousStarts, sanitized)] += m.use;
        // A key looks like "7f1234000000 rw-p /path". Start and permissions are part of it, so a
        // mapping that grows at its end stays the same one, while one that moves or changes its
        // permissions appears as new.
        sample.mappings[QStringLiteral("%1 %2 %3").arg(m.start, 0, 16).arg(QString::fromLatin1(m.perms), m.name)] +=
            m.use;
    }
    return sample;
}

// The least-squares slope of values over seconds, per hour; within each group of points on its own, pooled.
double slopePerHour(const QList<QList<std::pair<double, double>>>& groups)
{
    // Numerator and denominator run across all groups, but the distances are taken from each
    // group's own mean. For (0 s, 10) and (1800 s, 10.5) the means are 900 and 10.25, num is 450
    // and den 1620000, which times 3600 gives 1 an hour.
    double num = 0;
    double den = 0;
    for (const auto& points : groups) {
        // One point says nothing of a slope, and an empty group would divide by zero below.
        if (points.size() < 2)
            continue;
        double mt = 0;
        double mv = 0;
        for (const auto& [t, v] : points) {
            mt += t;
            mv += v;
        }
        mt /= double(points.size());
        mv /= double(points.size());
        for (const auto& [t, v] : points) {
            num += (t - mt) * (v - mv);
            den += (t - mt) * (t - mt);
        }
    }
    // den stays 0 when no group has points at two different times; the slope is then given as 0.
    return den > 0 ? num / den * 3600.0 : 0;
}

// Drives the tray and keeps the model beside it. An operation acts through X, then changes m_model
// and m_removals as the tray should have changed its list, then calls check() to compare with the
// disk, and ends with the pointer parked so that the next one starts from a tray left alone. An
// operation that could not be carried out returns before it touches the model.
class Soak final {
public:
    // The generator takes the low 32 bits of the seed. The same seed gives the same draws, but not
    // surely the same run, since undo is offered by elapsed time and so depends on the machine's
    // speed.
    Soak(XSuite& suite, quint64 seed, qint64 seconds, qint64 killSeconds)
        : m_suite(suite)
        , m_random(quint32(seed))
        , m_seed(seed)
        , m_seconds(seconds)
        , m_killSeconds(killSeconds)
    {
    }

    int run();

private:
    QProcessEnvironment environment() const;
    TrayLook look() const;
    bool startTray();
    void killTray();
    QJsonArray disk() const;
    QString diskText() const;
    QString modelText() const;
    // The checks after a step: items.json, within a bound, says what the model says, and every picture it lists has
    // its file; after a restart, also no stray folder and no temporary file.
    void check(const QString& step, bool restarted = false);
    void fail(const QString& step, const QString& why);
    void sample();

    bool xdo(const QStringList& commands);
    void pressAndPull(QPoint from, QPoint direction);
    void carryAndRelease(QPoint from, QPoint to);
    bool showTray();
    void park();
    bool statusMenu(int downs);
    void insertTop(Entry entry);
    void removeAt(qsizetype index);

    // The operations.
    void drop(const QRect& source, Entry entry, const QString& name);
    void dragOut(bool accept);
    void deleteTop();
    void undo();
    void clearAll();
    void split();
    void showAndTuck();
    void hotKey();
    void secondStart();
    void restart();

    void report(double seconds);
    QStringList mapsReport(const Life& life) const;

    XSuite& m_suite;
    QRandomGenerator m_random;
    quint64 m_seed;
    qint64 m_seconds;
    qint64 m_killSeconds;
    // The run's own connection, used for looking at windows and for probing the keyboard; the
    // input goes through xdotool. It is opened in run(), once the suite is ready.
    Connection m_x{nullptr, &xcb_disconnect};
    // Declared before the processes and so destroyed after them: the store and the files stay in
    // place until the children are stopped.
    QTemporaryDir m_root;
    QString m_store;
    QString m_files;
    QString m_file;
    QStringList m_pile;
    // Holds characters outside ASCII and a line break, so a fault in encoding or in line handling
    // on the way to items.json shows as a mismatch.
    QString m_text = QStringLiteral("soak テキスト\nline 2");
    QProcess m_trayer;
    QProcess m_tray;
    ClientProcess m_sources[4];
    ClientProcess m_acceptor;
    ClientProcess m_refuser;

    // What the tray should hold, top item first, in the same order as items.json.
    QList<Entry> m_model;
    quint64 m_serial = 0;
    // The newest removal is last. It is emptied whenever the tray process is replaced, and when
    // check() rebuilds the model, as the serials it refers to are gone then.
    QList<Removal> m_removals;
    QElapsedTimer m_clock;
    // How often each operation was run, by the name used in SOAK_SCRIPT. An operation that failed
    // is counted as well.
    QMap<QString, int> m_done;
    int m_checks = 0;
    QStringList m_failures;
    QList<Life> m_lives;
    double m_nextKill = 0;
    int m_secondStarts = 0;
    // Read when the object is made. Steps are taken from the front, one in each turn of run()'s
    // loop that is not spent on a kill.
    QStringList m_script = qEnvironmentVariable("SOAK_SCRIPT").split(u',', Qt::SkipEmptyParts);
};

QProcessEnvironment Soak::environment() const
{
    // Both starts of the tray use this, the lasting one and the short-lived second one, so they
    // see the same runtime folder. A platform plugin chosen for the test program is not passed on
    // to them, and a sanitized build skips its leak report at exit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("TMPDIR"), m_root.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

TrayLook Soak::look() const
{
    if (m_tray.state() != QProcess::Running)
        return {};
    // A new look at the screen on every call. Two calls in one step can differ while the tray
    // moves, so a caller that needs consistent numbers keeps one result, as dragOut() does with
    // the rectangle.
    return TrayLook::of(m_x.get(), m_tray.processId(), 60);
}

bool Soak::startTray()
{
    // The same QProcess serves every life of the tray, so the one before must have ended;
    // killTray() waits for that.
    m_tray.start(QStringLiteral(NUVAKI_TRAY_BINARY), {QStringLiteral("--store"), m_store});
    if (!m_tray.waitForStarted(kWait))
        return false;
    // Recorded as soon as the process runs and before its windows are there, so that the age of
    // the process counts from its real start.
    m_lives.append(Life{m_clock.elapsed() / 1000.0, {}, {}});
    return until([this] {
        const TrayLook seen = look();
        return seen.tray && seen.handle && seen.icon;
    });
}

void Soak::killTray()
{
    ::kill(pid_t(m_tray.processId()), SIGKILL);
    // Waiting collects the process and brings the QProcess back to its idle state. Without it the
    // next start() would be refused.
    m_tray.waitForFinished(kWait);
}

QJsonArray Soak::disk() const
{
    QFile file(QDir(m_store).filePath(QStringLiteral("items.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing, unreadable or malformed file and an empty list all read as an empty array.
    // check() polls, so a passing state of that kind does not count against the tray when items
    // are expected.
    return QJsonDocument::fromJson(file.readAll()).array();
}

QString Soak::diskText() const
{
    // Turns each item on disk into an Entry, so that both sides of the comparison are written by
    // the same key().
    QStringList keys;
    for (const QJsonValue& value : disk()) {
        const QJsonObject item = value.toObject();
        Entry entry;
        entry.kind = item.value(QStringLiteral("kind")).toString();
        for (const QJsonValue& path : item.value(QStringLiteral("paths")).toArray())
            entry.paths.append(path.toString());
        entry.text = item.value(QStringLiteral("text")).toString();
        // A picture's path names its own folder: only its kind is known ahead.
        if (entry.kind == QLatin1String("image"))
            entry.paths.clear();
        keys.append(entry.key());
    }
    return keys.join(QStringLiteral(" ; "));
}

QString Soak::modelText() const
{
    QStringList keys;
    for (const Entry& entry : m_model)
        keys.append(entry.key());
    return keys.join(QStringLiteral(" ; "));
}

void Soak::fail(const QString& step, const QString& why)
{
    // Records the failure and lets the run go on. One entry in m_failures is enough to make the
    // exit status 1.
    const QString line = QStringLiteral("%1 s, %2: %3").arg(m_clock.elapsed() / 1000.0, 0, 'f', 1).arg(step, why);
    std::fprintf(stderr, "soak: FAILED %s\n", qPrintable(line));
    m_failures.append(line);
}

void Soak::check(const QString& step, bool restarted)
{
    // Callers change the model first, and the disk then has kWait to catch up. Polling allows for
    // a tray that writes its list a little after the action.
    ++m_checks;
    if (!until([this] { return diskText() == modelText(); })) {
        fail(step, QStringLiteral("items.json says [%1], the model [%2]").arg(diskText(), modelText()));
        // Followed from what is there, so that one failure does not fail every later step.
        m_model.clear();
        m_removals.clear();
        for (const QJsonValue& value : disk()) {
            const QJsonObject item = value.toObject();
            // The adopted entries get new serials. A picture's paths are left empty as in the
            // model, since diskText() clears them and the next comparison would fail otherwise.
            Entry entry{++m_serial, item.value(QStringLiteral("kind")).toString(), {}, {}};
            if (entry.kind == QLatin1String("files"))
                for (const QJsonValue& path : item.value(QStringLiteral("paths")).toArray())
                    entry.paths.append(path.toString());
            entry.text = item.value(QStringLiteral("text")).toString();
            m_model.append(entry);
        }
        return;
    }
    // The ids of the items on disk, which are also the names of their folders under items/. They
    // are gathered here and used by the check for strays below.
    QSet<QString> listed;
    for (const QJsonValue& value : disk()) {
        const QJsonObject item = value.toObject();
        const QString id = item.value(QStringLiteral("id")).toString();
        for (const QJsonValue& name : item.value(QStringLiteral("owned")).toArray()) {
            const QString path = QDir(m_store).filePath(QStringLiteral("items/") + id + u'/' + name.toString());
            if (!QFile::exists(path))
                fail(step, QStringLiteral("the listed %1 is gone").arg(path));
        }
        listed.insert(id);
    }
    // While the tray runs, the folders of removed items may stay for an undo, so a stray folder
    // means something only after a restart.
    if (!restarted)
        return;
    // Hidden names are included, so that a temporary file beginning with a dot is found too.
    const QStringList temporary = QDir(m_store).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
    if (!temporary.isEmpty())
        fail(step, QStringLiteral("temporary files left: ") + temporary.join(u' '));
    for (const QString& name :
         QDir(m_store + QStringLiteral("/items")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!listed.contains(name))
            fail(step, QStringLiteral("the items folder holds %1, which no item names").arg(name));
    }
}

void Soak::sample()
{
    if (m_tray.state() != QProcess::Running || m_lives.isEmpty())
        return;
    const qint64 pid = m_tray.processId();
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // An Rss of -1 marks a reading that did not happen. A process that has just ended may still
    // have its status file but no VmRSS line, and the sample is dropped below instead of entering
    // the slopes as 0.
    Sample s{m_clock.elapsed() / 1000.0, -1, 0, 0, 0, 0};
    if (status.open(QIODevice::ReadOnly)) {
        const auto kib = [](const QByteArray& line) {
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong();
        };
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKiB = kib(line);
            else if (line.startsWith("RssAnon:"))
                s.anonKiB = kib(line);
            else if (line.startsWith("RssFile:"))
                s.fileKiB = kib(line);
            else if (line.startsWith("RssShmem:"))
                s.shmemKiB = kib(line);
        }
    }
    s.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    if (s.rssKiB < 0)
        return;
    Life& life = m_lives.last();
    life.samples.append(s);
    // smaps is costly, as the kernel walks the process's page tables to answer it, so it is read
    // less often than status. sample() runs once after an operation, which makes the interval a
    // minimum and not an exact period.
    if (life.maps.isEmpty() || s.seconds - life.maps.last().seconds >= kMapsInterval) {
        if (std::optional<MapsSample> maps = readSmaps(pid, s.seconds))
            life.maps.append(std::move(*maps));
    }
}

bool Soak::xdo(const QStringList& commands)
{
    // Anything xdotool prints counts as a failure and is recorded here, so callers may ignore the
    // result.
    const QString out = xdotool(commands);
    if (!out.isEmpty())
        fail(QStringLiteral("xdotool"), out);
    return out.isEmpty();
}

// Presses the left button and moves 6, 12, 18 and 24 pixels along the direction, which should be a
// unit vector. The separate moves with pauses let a client see real motion past its drag
// threshold. The button stays down: a caller goes on with carryAndRelease() from the point 24
// pixels along, or must release it.
void Soak::pressAndPull(QPoint from, QPoint direction)
{
    xdo(moveTo(from) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 4; ++step)
        xdo(moveTo(from + direction * step * 6) + pause(0.05));
}

void Soak::carryAndRelease(QPoint from, QPoint to)
{
    QStringList steps;
    // Covers the way in five equal parts. The multiplication comes before the division, so the
    // fifth step lands exactly on the goal.
    for (int step = 1; step <= 5; ++step)
        steps += moveTo(from + (to - from) * step / 5) + pause(0.05);
    // A small move away and back gives the target fresh motion after the pointer has arrived, and
    // over half a second to answer, before the button is let go.
    steps += moveTo(to + QPoint(3, 3)) + pause(0.3);
    steps += moveTo(to) + pause(0.3);
    xdo(steps + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")});
}

bool Soak::showTray()
{
    if (look().shown())
        return true;
    // With an empty model the first test already decides, and no time is spent waiting for a
    // handle. With items, the hot key is the way out if neither tray nor handle appears in time.
    if (m_model.isEmpty() || !until([this] { return look().shown() || look().handleOut(); })) {
        // An empty tray hides: the hot key brings it out.
        xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
        return until([this] { return look().shown(); });
    }
    // The tray may have come out while it was waited for, so the pointer goes to the handle only
    // if it is still needed there.
    if (!look().shown())
        xdo(moveTo(look().handle->rect.center() + QPoint(5, 0)));
    return until([this] { return look().shown(); });
}

void Soak::park()
{
    // Takes the pointer to a place away from the tray and waits until the tray has gone. Without
    // the wait the next operation could begin with the tray still out from the last one.
    xdo(moveTo(kParked));
    if (!until([this] { return look().away(); }))
        fail(QStringLiteral("park"), QStringLiteral("the tray stayed out with the pointer away"));
}

// Picks an entry of the status icon's menu by the number of Down presses from the freshly opened
// menu. A new entry above the one wanted shifts the counts that undo() and clearAll() pass.
bool Soak::statusMenu(int downs)
{
    if (!until([this] { return look().icon.has_value(); }))
        return false;
    xdo(moveTo(look().icon->rect.center()) + QStringList{QStringLiteral("click"), QStringLiteral("1")});
    if (!until([this] { return look().menu.has_value(); }))
        return false;
    // A pointer left over the menu could highlight an entry, and the Down presses would then count
    // from there.
    xdo(moveTo(kParked));
    // The menu's window can be on the screen before it holds the keyboard. Keys sent too early
    // would go to whichever window has the focus.
    if (!until([this] { return keyboardHeldByAnother(m_x.get()); }))
        return false;
    QStringList keys{QStringLiteral("key")};
    for (int i = 0; i < downs; ++i)
        keys.append(QStringLiteral("Down"));
    xdo(keys + QStringList{QStringLiteral("Return")});
    // The entry's action is checked by the caller; here the closed menu shows that Return was
    // taken.
    return until([this] { return !look().menu.has_value(); });
}

void Soak::insertTop(Entry entry)
{
    // Replaces whatever serial the caller gave, so callers pass 0. An item that enters the tray
    // again is a new entry to the undo anchors.
    entry.serial = ++m_serial;
    m_model.prepend(entry);
}

void Soak::removeAt(qsizetype index)
{
    Removal removal;
    removal.since.start();
    // takeAt() closes the gap, so afterwards the same index names the entry that was beneath.
    // Taking 1 from [A, B, C] leaves [A, C] and records C; taking 2 leaves nothing at index 2, and
    // below stays empty.
    Removed removed{index, std::nullopt, m_model.takeAt(index)};
    if (index < m_model.size())
        removed.below = m_model[index].serial;
    removal.items.append(removed);
    m_removals.append(removal);
}

void Soak::drop(const QRect& source, Entry entry, const QString& name)
{
    // Pulls away from the source's centre without heading for the tray, which is expected to come
    // out for a drag anywhere on the screen.
    pressAndPull(source.center(), QPoint(1, 0));
    if (!until([this] { return look().shown(); })) {
        // The button is still down from the pull. It has to be released here, or the operations
        // after this one would run in the middle of a drag.
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        fail(name, QStringLiteral("the tray did not come out for a drag elsewhere"));
        return;
    }
    // Goes on from where the pull ended. The tray's rectangle is read only now, after it has come
    // out.
    carryAndRelease(source.center() + QPoint(24, 0), look().tray->rect.center());
    insertTop(entry);
    check(name);
    park();
}

void Soak::dragOut(bool accept)
{
    if (!showTray()) {
        fail(QStringLiteral("drag out"), QStringLiteral("the tray did not come out"));
        return;
    }
    // Kept from before the drag, so that the press and the start of the carry use the same origin
    // even if the tray moves once the drag begins.
    const QRect tray = look().tray->rect;
    const QRect target = accept ? kAcceptor : kRefuser;
    pressAndPull(tray.topLeft() + kFirstCell, QPoint(-1, 0));
    carryAndRelease(tray.topLeft() + kFirstCell - QPoint(24, 0), target.center());
    ClientProcess& client = accept ? m_acceptor : m_refuser;
    // Besides the tray's list, the target's own word is checked: the action it reports must be
    // copy when it takes the drop and none when it refuses.
    const QString dropped = client.takeLine(QStringLiteral("drop "));
    if (!dropped.startsWith(accept ? QLatin1String("action=copy") : QLatin1String("action=none")))
        fail(accept ? QStringLiteral("drag out, taken") : QStringLiteral("drag out, refused"),
             QStringLiteral("the target said \"%1\"").arg(dropped));
    client.lines();
    // "取り出したら消す" is on: the item leaves once the target took it.
    if (accept)
        removeAt(0);
    // After a refusal the model is unchanged, so this check shows that the item stayed in the
    // tray.
    check(accept ? QStringLiteral("drag out, taken") : QStringLiteral("drag out, refused"));
    park();
}

void Soak::deleteTop()
{
    if (!showTray()) {
        fail(QStringLiteral("delete"), QStringLiteral("the tray did not come out"));
        return;
    }
    // The click comes first so that the cell is chosen and Delete is meant for it; the pauses give
    // the tray time to take in each step. The model must not be empty, which run() ensures by
    // offering this only with items.
    xdo(moveTo(look().tray->rect.topLeft() + kFirstCell) + pause(0.2) +
        QStringList{QStringLiteral("click"), QStringLiteral("1")} + pause(0.3) +
        QStringList{QStringLiteral("key"), QStringLiteral("Delete")});
    removeAt(0);
    check(QStringLiteral("delete"));
    park();
}

void Soak::undo()
{
    // "元に戻す", under "全部消す", is there while a removal can be undone.
    if (!statusMenu(4)) {
        fail(QStringLiteral("undo"), QStringLiteral("the status menu did not open or close"));
        return;
    }
    // The newest removal goes first, as in the tray's own undo. run() offers this only while there
    // is one; if the menu failed above, the removal stays on the list.
    const Removal removal = m_removals.takeLast();
    // Each entry goes above the entry that was below it, or to the bottom; where that one is gone, to its old index.
    QHash<quint64, QList<Entry>> above;
    QList<Entry> bottom;
    QList<Removed> byIndex;
    QSet<quint64> listed;
    for (const Entry& entry : std::as_const(m_model))
        listed.insert(entry.serial);
    for (const Removed& removed : removal.items) {
        if (!removed.below)
            bottom.append(removed.entry);
        else if (listed.contains(*removed.below))
            above[*removed.below].append(removed.entry);
        else
            byIndex.append(removed);
    }
    // First pass: the present list with the anchored entries set directly above their anchors and
    // the others added at the bottom.
    QList<Entry> anchored;
    for (const Entry& entry : std::as_const(m_model)) {
        anchored += above.value(entry.serial);
        anchored.append(entry);
    }
    anchored += bottom;
    QList<Entry> merged;
    qsizetype from = 0;
    // Second pass: fills up to each old index and then puts the entry there. An index beyond the
    // end of the list puts it last.
    for (const Removed& removed : std::as_const(byIndex)) {
        while (merged.size() < removed.index && from < anchored.size())
            merged.append(anchored[from++]);
        merged.append(removed.entry);
    }
    while (from < anchored.size())
        merged.append(anchored[from++]);
    // The entries come back with their old serials. If B was removed from above C, and then C too,
    // undoing C makes it an anchor again for the undo of B.
    m_model = merged;
    check(QStringLiteral("undo"));
    park();
}

void Soak::clearAll()
{
    if (!statusMenu(3)) {
        fail(QStringLiteral("clear all"), QStringLiteral("the status menu did not open or close"));
        return;
    }
    Removal removal;
    removal.since.start();
    // Saved without an anchor, as every neighbour goes too. undo() then puts them all at the
    // bottom, in their old order, beneath anything that has come in since.
    for (qsizetype i = 0; i < m_model.size(); ++i)
        removal.items.append(Removed{i, std::nullopt, m_model[i]});
    m_model.clear();
    // Clearing an empty list is no step of undo.
    if (!removal.items.isEmpty())
        m_removals.append(removal);
    check(QStringLiteral("clear all"));
    park();
}

void Soak::split()
{
    if (!showTray()) {
        fail(QStringLiteral("split"), QStringLiteral("the tray did not come out"));
        return;
    }
    // Button 3 opens the menu of the first cell. run() offers a split only with a pile on top, so
    // the first cell is the pile.
    xdo(moveTo(look().tray->rect.topLeft() + kFirstCell) + pause(0.2) +
        QStringList{QStringLiteral("click"), QStringLiteral("3")});
    if (!until([this] { return look().menu.has_value(); })) {
        fail(QStringLiteral("split"), QStringLiteral("the cell's menu did not open"));
        return;
    }
    // Off the menu's corner, so that the pointer highlights none of its entries while the keys
    // count down.
    xdo(moveTo(look().menu->rect.bottomRight() + QPoint(40, 40)));
    if (!until([this] { return keyboardHeldByAnother(m_x.get()); })) {
        fail(QStringLiteral("split"), QStringLiteral("the cell's menu did not take the keyboard"));
        return;
    }
    // のぞく, 開く, ファイルマネージャで表示, コピー, ばらす.
    xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
         QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")});
    // The parts take the pile's place on top in their old order. insertTop() prepends, so they go
    // in backwards: for a, b, c the order is c, b, a. They get serials of their own, and an older
    // removal anchored to the pile falls back to its old index.
    const Entry pile = m_model.takeFirst();
    for (qsizetype i = pile.paths.size() - 1; i >= 0; --i)
        insertTop(Entry{0, QStringLiteral("files"), {pile.paths[i]}, {}});
    check(QStringLiteral("split"));
    park();
}

void Soak::showAndTuck()
{
    if (!showTray())
        fail(QStringLiteral("show"), QStringLiteral("the tray did not come out at its handle"));
    park();
    // An empty tray hides altogether and leaves no handle, so the tucked state is expected only
    // with items.
    if (!m_model.isEmpty() && !until([this] { return look().tucked(); }))
        fail(QStringLiteral("tuck"), QStringLiteral("the tray did not tuck to its handle"));
    // Nothing was added or taken, so this shows that coming out and going away leave the list as
    // it was.
    check(QStringLiteral("show and tuck"));
}

void Soak::hotKey()
{
    // The same key is pressed twice: the first press must bring the tray out, the second must put
    // it away.
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
    if (!until([this] { return look().shown(); }))
        fail(QStringLiteral("hot key"), QStringLiteral("the tray did not come out"));
    // Just outside the tray's left edge at half its height, so that a pointer resting on the tray
    // has no part in whether it goes away.
    xdo(moveTo(look().tray ? look().tray->rect.topLeft() + QPoint(-6, kTraySize.height() / 2) : kParked));
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
    if (!until([this] { return look().away(); }))
        fail(QStringLiteral("hot key"), QStringLiteral("the tray did not go away"));
    xdo(moveTo(kParked));
    check(QStringLiteral("hot key"));
}

void Soak::secondStart()
{
    // The count goes up before the remainder is taken, so the names run 1, 2, 3, 4, 0 and then
    // repeat. A long run therefore writes no more than five such files.
    const QString file = QDir(m_files).filePath(QStringLiteral("handed %1.txt").arg(++m_secondStarts % 5));
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write("handed over\n");
    out.close();
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(NUVAKI_TRAY_BINARY), {QStringLiteral("--store"), m_store, file});
    // The second process must hand the file to the running tray and then end with 0. One that
    // stays open as a tray of its own runs into the time limit and fails here.
    if (!second.waitForFinished(kWait) || second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0) {
        fail(QStringLiteral("second start"), QStringLiteral("exit %1").arg(second.exitCode()));
        return;
    }
    insertTop(Entry{0, QStringLiteral("files"), {file}, {}});
    check(QStringLiteral("second start"));
    park();
}

void Soak::restart()
{
    // Runs between operations, after a check has compared the list with the disk. The model is
    // kept as it is, so the new process has to bring back the same items from the store.
    killTray();
    // What was removed can no longer be undone; the next opening clears its content.
    m_removals.clear();
    if (!startTray()) {
        fail(QStringLiteral("restart"), QStringLiteral("the tray did not come back after kill -9"));
        return;
    }
    check(QStringLiteral("kill -9 and restart"), true);
    park();
}

int Soak::run()
{
    // Exit status 2 means that the run could not be set up, as opposed to 1 for failed checks.
    if (!m_suite.ready()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(m_suite.skipReason + m_suite.failReason));
        return 2;
    }
    m_x = XClient::connect();
    if (xcb_connection_has_error(m_x.get()) || !m_suite.server.startWindowManager())
        return 2;
    // environment() points the children at these two folders, so both must exist before the first
    // child starts. A runtime folder is expected to be open to its owner alone.
    QDir().mkpath(m_root.filePath(QStringLiteral("tmp")));
    QDir().mkpath(m_root.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_store = m_root.filePath(QStringLiteral("store"));
    m_files = m_root.filePath(QStringLiteral("files"));
    QDir().mkpath(m_files);
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    m_file = QDir(m_files).filePath(QStringLiteral("見積書.txt"));
    write(m_file, "見積\n");
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) {
        m_pile.append(QDir(m_files).filePath(QString::fromLatin1(name)));
        write(m_pile.last(), name);
    }
    const QString picture = QDir(m_files).filePath(QStringLiteral("picture.png"));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    image.save(picture, "PNG");

    for (QProcess* process : {&m_trayer, &m_tray}) {
        // Runs in the child before the program is loaded and asks the kernel to kill it when this
        // process dies, so that an aborted run leaves neither of them behind. It stays set on the
        // QProcess and so holds for every restart of the tray.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->setProcessEnvironment(environment());
    }
    m_trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Appending keeps the messages of all the tray's lives in one log; a plain open would empty it
    // at each restart.
    m_tray.setStandardErrorFile(m_root.filePath(QStringLiteral("tray.log")), QIODevice::Append);
    m_trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("left"),
                    QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                    QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    // Parked before the tray starts, so that the pointer cannot hold it out from the beginning.
    xdo(moveTo(kParked));
    // Has to run before startTray(), which takes the start of the process's life from this clock.
    m_clock.start();
    if (!startTray()) {
        std::fprintf(stderr, "soak: the tray did not start\n");
        return 2;
    }
    // Drag data carries files as percent-encoded URIs, so the name 見積書.txt travels as
    // %E8%A6%8B%E7%A9%8D%E6%9B%B8.txt. The model holds the plain path, which the tray has to get
    // back from it.
    const auto uri = [](const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); };
    const QStringList common{QStringLiteral("--actions"), QStringLiteral("copy,move")};
    QStringList pileArgs;
    for (const QString& path : std::as_const(m_pile))
        pileArgs += QStringList{QStringLiteral("--uri"), uri(path)};
    const QList<QStringList> sourceArgs{
        {QStringLiteral("--uri"), uri(m_file), QStringLiteral("--rect"), rectText(kFileSource)},
        pileArgs + QStringList{QStringLiteral("--rect"), rectText(kPileSource)},
        {QStringLiteral("--text"), m_text, QStringLiteral("--rect"), rectText(kTextSource)},
        {QStringLiteral("--data"), QStringLiteral("image/png=") + picture, QStringLiteral("--rect"),
         rectText(kPictureSource)},
    };
    for (int i = 0; i < 4; ++i) {
        // Waits for the client to say that it is ready, since a press before its window is up
        // would hit the bare screen.
        if (!m_sources[i].start(QStringLiteral(NUVAKI_DRAG_SOURCE), sourceArgs[i] + common) ||
            m_sources[i].takeLine(QStringLiteral("ready ")).isNull())
            return 2;
    }
    if (!m_acceptor.start(QStringLiteral(NUVAKI_DROP_TARGET), {QStringLiteral("--accept"), QStringLiteral("copy"),
                                                               QStringLiteral("--rect"), rectText(kAcceptor)}) ||
        !m_refuser.start(QStringLiteral(NUVAKI_DROP_TARGET),
                         {QStringLiteral("--accept"), QStringLiteral("copy"), QStringLiteral("--rect"),
                          rectText(kRefuser), QStringLiteral("--refuse-drop")}) ||
        m_acceptor.takeLine(QStringLiteral("ready ")).isNull() || m_refuser.takeLine(QStringLiteral("ready ")).isNull())
        return 2;
    // The store is new and the model empty, so this shows that the tray starts with no items.
    check(QStringLiteral("start"));

    // Between half and one and a half times the interval: 180 gives 90 to 270 seconds. The kills
    // thus fall at changing points of the tray's work.
    const auto nextKillAfter = [this] { return double(m_killSeconds) * (0.5 + m_random.generateDouble()); };
    m_nextKill = nextKillAfter();
    double lastReport = 0;
    while (m_clock.elapsed() < m_seconds * 1000) {
        const double now = m_clock.elapsed() / 1000.0;
        // With 3600 seconds the last kill comes before 1800. Later due times are ignored, which
        // leaves one process to be measured to the end.
        if (now >= m_nextKill && now < m_seconds / 2.0) {
            restart();
            ++m_done[QStringLiteral("kill -9 and restart")];
            m_nextKill = now + nextKillAfter();
            sample();
            continue;
        }
        const qsizetype count = m_model.size();
        const bool undoable = !m_removals.isEmpty() && m_removals.last().since.elapsed() < kUndoWindow * 1000;
        // A split replaces one item by as many as it has paths, and the result must fit. A pile of
        // three fits alone, as 1 - 1 + 3 is 3, but not above another item. That is why a pile is
        // dropped more often into an empty tray.
        const bool pileOnTop = count >= 1 && m_model.first().kind == QLatin1String("files") &&
                               m_model.first().paths.size() >= 2 &&
                               count - 1 + m_model.first().paths.size() <= kMostItems;
        // The operations that fit the tray as it is, each with its weight.
        QList<std::pair<QString, int>> choices;
        if (count < kMostItems) {
            choices += {{QStringLiteral("drop file"), 3},
                        {QStringLiteral("drop pile"), count == 0 ? 5 : 2},
                        {QStringLiteral("drop text"), 2},
                        {QStringLiteral("drop picture"), 2},
                        {QStringLiteral("second start"), 1}};
        }
        if (count > 0) {
            choices += {{QStringLiteral("drag out, taken"), 2},
                        {QStringLiteral("drag out, refused"), 1},
                        {QStringLiteral("delete"), 2},
                        {QStringLiteral("clear all"), 1}};
        }
        if (undoable)
            choices.append({QStringLiteral("undo"), count < kMostItems ? 3 : 0});
        if (pileOnTop)
            choices.append({QStringLiteral("split"), 6});
        // These two fit any state, so the list is never empty and the draw below has a range above
        // 0.
        choices += {{QStringLiteral("show and tuck"), 1}, {QStringLiteral("hot key"), 1}};
        // Undo brings back as many as were removed: only while they fit.
        if (undoable && count + m_removals.last().items.size() > kMostItems)
            choices.removeIf([](const auto& c) { return c.first == QLatin1String("undo"); });
        // A script given ahead runs first, for as long as each of its steps fits.
        if (!m_script.isEmpty()) {
            // A step that does not fit at the moment, or is no known name, is used up all the
            // same, and a random operation takes its turn.
            const QString wanted = m_script.takeFirst();
            const bool fits =
                std::any_of(choices.cbegin(), choices.cend(), [&](const auto& c) { return c.first == wanted; });
            if (fits)
                choices = {{wanted, 1}};
        }
        int total = 0;
        for (const auto& choice : std::as_const(choices))
            total += choice.second;
        // A weighted draw: the weights are taken off the number until it falls below 0. With
        // weights 3, 5, 2 and a draw of 4, the first leaves 1 and the second -4, so the second is
        // chosen. An entry of weight 0 cannot be the one that crosses.
        int pick = int(m_random.bounded(total));
        QString op;
        for (const auto& choice : std::as_const(choices)) {
            if ((pick -= choice.second) < 0) {
                op = choice.first;
                break;
            }
        }
        if (op == QLatin1String("drop file"))
            drop(kFileSource, Entry{0, QStringLiteral("files"), {m_file}, {}}, op);
        else if (op == QLatin1String("drop pile"))
            drop(kPileSource, Entry{0, QStringLiteral("files"), m_pile, {}}, op);
        else if (op == QLatin1String("drop text"))
            drop(kTextSource, Entry{0, QStringLiteral("text"), {}, m_text}, op);
        else if (op == QLatin1String("drop picture"))
            drop(kPictureSource, Entry{0, QStringLiteral("image"), {}, {}}, op);
        else if (op == QLatin1String("second start"))
            secondStart();
        else if (op == QLatin1String("drag out, taken"))
            dragOut(true);
        else if (op == QLatin1String("drag out, refused"))
            dragOut(false);
        else if (op == QLatin1String("delete"))
            deleteTop();
        else if (op == QLatin1String("clear all"))
            clearAll();
        else if (op == QLatin1String("undo"))
            undo();
        else if (op == QLatin1String("split"))
            split();
        else if (op == QLatin1String("show and tuck"))
            showAndTuck();
        else if (op == QLatin1String("hot key"))
            hotKey();
        ++m_done[op];
        for (ClientProcess* client : {&m_sources[0], &m_sources[1], &m_sources[2], &m_sources[3]})
            client->lines();
        sample();
        // A crash is reported against the operation it followed, and a new process takes over as
        // after a kill, with the model kept and nothing left to undo.
        if (m_tray.state() != QProcess::Running) {
            fail(op, QStringLiteral("the tray ended by itself (exit %1)").arg(m_tray.exitCode()));
            m_removals.clear();
            startTray();
        }
        if (now - lastReport >= 60) {
            lastReport = now;
            int ops = 0;
            for (const int n : std::as_const(m_done))
                ops += n;
            const Sample last = m_lives.last().samples.isEmpty() ? Sample{} : m_lives.last().samples.last();
            // Progress goes to standard error, which keeps standard output for the report alone.
            std::fprintf(stderr, "soak: %.0f s, %d operations, %d checks, %lld failures, RSS %lld KiB, %d fds\n", now,
                         ops, m_checks, qlonglong(m_failures.size()), qlonglong(last.rssKiB), last.fds);
        }
    }
    report(m_clock.elapsed() / 1000.0);
    killTray();
    XPrograms::stop(m_trayer);
    m_suite.server.stopWindowManager();
    return m_failures.isEmpty() ? 0 : 1;
}

void Soak::report(double seconds)
{
    QStringList lines;
    int ops = 0;
    for (const int n : std::as_const(m_done))
        ops += n;
    lines.append(QStringLiteral("# Soak: seed %1, %2 s").arg(m_seed).arg(seconds, 0, 'f', 0));
    lines.append(QStringLiteral("operations: %1; checks: %2 passed, %3 failed")
                     .arg(ops)
                     .arg(m_checks - int(m_failures.size()))
                     .arg(m_failures.size()));
    for (auto it = m_done.cbegin(); it != m_done.cend(); ++it)
        lines.append(QStringLiteral("  %1: %2").arg(it.key()).arg(it.value()));
    lines.append(QStringLiteral("tray processes: %1 (kill -9 in the first half only)").arg(m_lives.size()));
    for (qsizetype i = 0; i < m_lives.size(); ++i) {
        const Life& life = m_lives[i];
        if (life.samples.isEmpty())
            continue;
        int mostFds = 0;
        for (const Sample& s : life.samples)
            mostFds = std::max(mostFds, s.fds);
        lines.append(QStringLiteral("  process %1: from %2 s, %3 samples, RSS %4 -> %5 KiB, descriptors %6 -> %7 "
                                    "(most %8)")
                         .arg(i + 1)
                         .arg(life.started, 0, 'f', 0)
                         .arg(life.samples.size())
                         .arg(life.samples.first().rssKiB)
                         .arg(life.samples.last().rssKiB)
                         .arg(life.samples.first().fds)
                         .arg(life.samples.last().fds)
                         .arg(mostFds));
    }
    // Memory and descriptors over time: the first sample of each five minutes.
    lines.append(QStringLiteral("over time (seconds: resident KiB, descriptors):"));
    QStringList timeline;
    double nextMark = 0;
    for (const Life& life : std::as_const(m_lives)) {
        for (const Sample& s : life.samples) {
            // The marks are on the run's clock and carry over from one process to the next. A
            // sample at 3 s is printed and sets the mark to 300; one at 304 s is the next and sets
            // it to 600.
            if (s.seconds >= nextMark) {
                timeline.append(QStringLiteral("%1: %2, %3").arg(s.seconds, 0, 'f', 0).arg(s.rssKiB).arg(s.fds));
                nextMark = (std::floor(s.seconds / 300) + 1) * 300;
            }
        }
    }
    lines.append(QStringLiteral("  ") + timeline.join(QStringLiteral("; ")));
    // The growth after a process's first five minutes: the least-squares slope of its later samples.
    const Life* longest = nullptr;
    for (const Life& life : std::as_const(m_lives)) {
        // Lives are compared by the time from the start to the last sample. On a tie the earlier
        // process stays.
        if (!life.samples.isEmpty() && (!longest || life.samples.last().seconds - life.started >
                                                        longest->samples.last().seconds - longest->started))
            longest = &life;
    }
    // Leaves out the first five minutes, in which caches and libraries fill up and would pass for
    // steady growth.
    const auto settled = [](const Life& life) {
        QList<Sample> late;
        for (const Sample& s : life.samples) {
            if (s.seconds - life.started >= kSettled)
                late.append(s);
        }
        return late;
    };
    // Turns KiB into MiB, so that the slopes made from these points come out in MiB an hour. The
    // member pointer chooses which part of the memory is followed.
    const auto points = [](const QList<Sample>& samples, qint64 Sample::*part = &Sample::rssKiB) {
        QList<std::pair<double, double>> out;
        for (const Sample& s : samples)
            out.append({s.seconds, double(s.*part) / 1024.0});
        return out;
    };
    // Needs at least one sample, as it reads the first and the last. It is called only after the
    // test for ten samples below.
    const auto parts = [&points](const QList<Sample>& samples) {
        return QStringLiteral("anonymous %1 (%2 -> %3 KiB), files %4 (%5 -> %6 KiB), shared memory %7 (%8 -> %9 KiB)")
            .arg(slopePerHour({points(samples, &Sample::anonKiB)}), 0, 'f', 3)
            .arg(samples.first().anonKiB)
            .arg(samples.last().anonKiB)
            .arg(slopePerHour({points(samples, &Sample::fileKiB)}), 0, 'f', 3)
            .arg(samples.first().fileKiB)
            .arg(samples.last().fileKiB)
            .arg(slopePerHour({points(samples, &Sample::shmemKiB)}), 0, 'f', 3)
            .arg(samples.first().shmemKiB)
            .arg(samples.last().shmemKiB);
    };
    const QList<Sample> late = longest ? settled(*longest) : QList<Sample>{};
    // Ten samples over at least five minutes, on top of the five left out, make up the ten minutes
    // named in the other branch. A shorter stretch would turn small jumps into large hourly rates.
    if (late.size() >= 10 && late.last().seconds - late.first().seconds >= 300) {
        // The goal is only reported: a missed one adds no failure and leaves the exit status
        // alone.
        const double perHourMiB = slopePerHour({points(late)});
        lines.append(QStringLiteral("memory growth after the first five minutes of the longest-lived process "
                                    "(%1 s of it, %2 samples): %3 MiB an hour (RSS %4 -> %5 KiB); goal at most 1: %6")
                         .arg(late.last().seconds - late.first().seconds, 0, 'f', 0)
                         .arg(late.size())
                         .arg(perHourMiB, 0, 'f', 3)
                         .arg(late.first().rssKiB)
                         .arg(late.last().rssKiB)
                         .arg(perHourMiB <= 1.0 ? QStringLiteral("met") : QStringLiteral("missed")));
        lines.append(QStringLiteral("  of which, in MiB an hour: ") + parts(late));
    } else {
        lines.append(QStringLiteral("memory growth: no process lived ten minutes, not measured"));
    }
    // Every process after its first five minutes, each against its own mean: a restart's drop counts for nothing.
    QList<QList<std::pair<double, double>>> groups;
    double span = 0;
    for (const Life& life : std::as_const(m_lives)) {
        const QList<Sample> after = settled(life);
        if (after.size() >= 10) {
            groups.append(points(after));
            span += after.last().seconds - after.first().seconds;
        }
    }
    if (span >= 300)
        lines.append(QStringLiteral("memory growth after the first five minutes of every process, pooled (%1 of %2 "
                                    "processes, %3 s): %4 MiB an hour")
                         .arg(groups.size())
                         .arg(m_lives.size())
                         .arg(span, 0, 'f', 0)
                         .arg(slopePerHour(groups), 0, 'f', 3));
    if (span >= 300) {
        // Uses the same processes as the pooled figure above, so that the two can be compared.
        QList<QList<std::pair<double, double>>> anonymous;
        for (const Life& life : std::as_const(m_lives)) {
            const QList<Sample> after = settled(life);
            if (after.size() >= 10)
                anonymous.append(points(after, &Sample::anonKiB));
        }
        lines.append(QStringLiteral("  of which anonymous: %1 MiB an hour").arg(slopePerHour(anonymous), 0, 'f', 3));
    }
    if (longest)
        lines += mapsReport(*longest);
    for (const QString& failure : std::as_const(m_failures))
        lines.append(QStringLiteral("FAILED ") + failure);
    const QString text = lines.join(u'\n') + u'\n';
    std::fputs(qPrintable(text), stdout);
    std::fflush(stdout);
    // The file gets the same text in UTF-8 and replaces an earlier report, while standard output
    // uses the locale's encoding.
    const QString path = qEnvironmentVariable("SOAK_REPORT");
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
    }
}

// Which mappings of a process grow: by kind and one by one, from its first reading after five minutes to its last.
QStringList Soak::mapsReport(const Life& life) const
{
    QList<MapsSample> late;
    for (const MapsSample& maps : life.maps) {
        if (maps.seconds - life.started >= kSettled)
            late.append(maps);
    }
    // A short run has too few settled readings. All of them are used then, so the growth shown
    // includes the start-up.
    if (late.size() < 2)
        late = life.maps;
    if (late.size() < 2)
        return {QStringLiteral("mappings: fewer than two readings of /proc/PID/smaps")};
    const MapsSample& first = late.first();
    const MapsSample& last = late.last();
    QStringList lines;
    lines.append(QStringLiteral("mappings of the longest-lived process from /proc/PID/smaps, %1 s -> %2 s (%3 "
                                "readings), KiB at the first and last reading, Rss growth per hour by least squares:")
                     .arg(first.seconds, 0, 'f', 0)
                     .arg(last.seconds, 0, 'f', 0)
                     .arg(late.size()));
    // Gathered from all the readings, since a kind may appear or vanish on the way. Where a
    // reading lacks it, value() gives zeros.
    QSet<QString> kinds;
    for (const MapsSample& maps : std::as_const(late)) {
        for (auto it = maps.kinds.cbegin(); it != maps.kinds.cend(); ++it)
            kinds.insert(it.key());
    }
    // Slope, kind and finished text. The slope is for sorting and the kind for the timelines
    // below.
    QList<std::tuple<double, QString, QString>> rows;
    for (const QString& kind : std::as_const(kinds)) {
        QList<std::pair<double, double>> rss;
        for (const MapsSample& maps : std::as_const(late))
            rss.append({maps.seconds, double(maps.kinds.value(kind).rss) / 1024.0});
        const double slope = slopePerHour({rss});
        const MapUse a = first.kinds.value(kind);
        const MapUse b = last.kinds.value(kind);
        rows.append({slope, kind,
                     QStringLiteral("  %1: Rss %2 -> %3 (%4 MiB an hour), Pss %5 -> %6, Anonymous %7 -> %8, "
                                    "Private_Dirty %9 -> %10, mappings %11 -> %12")
                         .arg(kind)
                         .arg(a.rss)
                         .arg(b.rss)
                         .arg(slope, 0, 'f', 3)
                         .arg(a.pss)
                         .arg(b.pss)
                         .arg(a.anonymous)
                         .arg(b.anonymous)
                         .arg(a.privateDirty)
                         .arg(b.privateDirty)
                         .arg(a.count)
                         .arg(b.count)});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
    for (const auto& row : std::as_const(rows))
        lines.append(std::get<2>(row));
    // The kinds that grow, every five minutes.
    for (const auto& [slope, kind, text] : std::as_const(rows)) {
        // The rows are sorted from the steepest slope down, so the first one below 0.05 MiB an
        // hour, about 51 KiB, ends the list.
        if (slope < 0.05)
            break;
        QStringList timeline;
        double nextMark = 0;
        for (const MapsSample& maps : std::as_const(late)) {
            if (maps.seconds >= nextMark) {
                timeline.append(QStringLiteral("%1: %2").arg(maps.seconds, 0, 'f', 0).arg(maps.kinds.value(kind).rss));
                nextMark = (std::floor(maps.seconds / 300) + 1) * 300;
            }
        }
        lines.append(
            QStringLiteral("  %1 over time (seconds: Rss KiB): %2").arg(kind, timeline.join(QStringLiteral("; "))));
    }
    // Single mappings are compared only between the first and the last reading. One that exists at
    // just one end counts as 0 at the other, so a new mapping's whole Rss is growth.
    QList<std::pair<qint64, QString>> grown;
    QSet<QString> keys;
    for (auto it = first.mappings.cbegin(); it != first.mappings.cend(); ++it)
        keys.insert(it.key());
    for (auto it = last.mappings.cbegin(); it != last.mappings.cend(); ++it)
        keys.insert(it.key());
    for (const QString& key : std::as_const(keys)) {
        const MapUse a = first.mappings.value(key);
        const MapUse b = last.mappings.value(key);
        if (b.rss != a.rss)
            grown.append(
                {b.rss - a.rss, QStringLiteral("  %1: Rss %2 -> %3, Anonymous %4 -> %5, Private_Dirty %6 -> %7")
                                    .arg(key)
                                    .arg(a.rss)
                                    .arg(b.rss)
                                    .arg(a.anonymous)
                                    .arg(b.anonymous)
                                    .arg(a.privateDirty)
                                    .arg(b.privateDirty)});
    }
    std::sort(grown.begin(), grown.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    lines.append(QStringLiteral("the mappings whose Rss grew most (start address, permissions, name):"));
    // At most ten, and it stops at the first that did not grow. Those that shrank are also in the
    // list but sort to the end.
    for (qsizetype i = 0; i < std::min<qsizetype>(10, grown.size()) && grown[i].first > 0; ++i)
        lines.append(grown[i].second);
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    // QApplication takes its display and platform settings when it is constructed, so whatever the
    // suite provides for them has to come first. Soak is made last and destroyed first, which ends
    // its processes while the application and the server still exist.
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xdotool"), QStringLiteral("trayer")});
    QApplication app(argc, argv);
    // At most six digits from the clock, short enough to type again. It is printed at the start as
    // well as in the report, so that a run cut short can still be repeated with SOAK_SEED.
    const quint64 seed = quint64(envNumber("SOAK_SEED", QDateTime::currentMSecsSinceEpoch() % 1000000));
    const qint64 seconds = envNumber("SOAK_SECONDS", 3600);
    const qint64 killSeconds = envNumber("SOAK_KILL_SECONDS", 180);
    std::fprintf(stderr, "soak: seed %llu, %lld s, kill -9 about every %lld s in the first half\n", qulonglong(seed),
                 qlonglong(seconds), qlonglong(killSeconds));
    Soak soak(suite, seed, seconds, killSeconds);
    return soak.run();
}
